/*
 * Holds the fakes' waiting coroutines and the starter that hands out recording shells. A wait that
 * may outlive its fake copies a shared flag first and tests it afterwards, before touching a
 * member.
 */
#include "fake_services.h"

#include "asynckit/async.h"
#include "workspace/fs.h"

// A fake may be gone when the turn comes (a test ended meanwhile).
QCoro::Task<void> FakeLspManager::stopAll() {
  const std::shared_ptr<bool> alive = alive_;
  co_await asynckit::nextLoopTurn();
  if (*alive) ++stopsDone;
}

QCoro::Task<std::shared_ptr<GitBackend>> FakeGitBackends::find(std::shared_ptr<WorkspaceFs> fs,
                                                               GitHubAccount* github) {
  const QString root = fs->root();
  // Recorded before the wait, so a lookup shows in both lists at once, whatever it finds.
  searched.append(root);
  accounts.append(github);
  const std::shared_ptr<bool> alive = alive_;
  co_await asynckit::nextLoopTurn();
  if (!*alive || withoutRepository.contains(root)) co_return std::shared_ptr<GitBackend>();
  co_return std::make_shared<FakeGitBackend>(root);
}

QCoro::Task<int> RecordingShell::exitCode() {
  auto done = exited;
  auto waiting = done.wait();
  co_return co_await waiting;
}

QCoro::Task<void> RecordingShell::close() {
  // Lets a waiting exitCode() finish with -1.
  exited.complete(-1);
  co_return;
}

FakeTerminalManager::FakeTerminalManager() {
  setShellStarter([this](ShellStart start) -> QCoro::Task<std::shared_ptr<ShellProcess>> {
    starts.append(start);
    auto shell = std::make_shared<RecordingShell>();
    shells.append(shell);
    co_return shell;
  });
}
