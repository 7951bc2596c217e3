/*
 * Supplies the default forms of the operations on status entries, and the lookup that picks a
 * backend for a workspace. The defaults reduce entries to their shown paths and call the
 * path-based operations, so a backend that works on name bytes has to override them. The registry
 * awaits its factories one after another until one yields a backend, and shares the runner
 * settings with git on a runner through process-wide hooks.
 */
#include "git/git_backend.h"

#include "git/runner_git.h"

#include "workspace/fs.h"

GitBackend::~GitBackend() = default;

namespace {
QStringList shownPaths(const QList<GitChange>& changes) {
  QStringList paths;
  for (const GitChange& c : changes) paths << c.path;
  return paths;
}
}  // namespace

QCoro::Task<void> GitBackend::stageChanges(QList<GitChange> changes) {
  const QStringList paths = shownPaths(changes);
  co_await stage(paths);
}

QCoro::Task<void> GitBackend::unstageChanges(QList<GitChange> changes) {
  const QStringList paths = shownPaths(changes);
  co_await unstage(paths);
}

QCoro::Task<void> GitBackend::discardChanges(QList<GitChange> changes) {
  const QStringList paths = shownPaths(changes);
  co_await discard(paths);
}

QCoro::Task<void> GitBackend::commitChanges(QString message, QList<GitChange> only) {
  // Holds a list even when no entry was given, so commit does not get the "none" that stands for
  // its own choice of changes.
  const std::optional<QStringList> paths = shownPaths(only);
  co_await commit(message, paths);
}

QCoro::Task<std::optional<QString>> GitBackend::committedTextOf(GitChange change) {
  const std::optional<QString> text = co_await committedText(change.path);
  co_return text;
}
GitBackends::~GitBackends() = default;

// Of several factories put in front, the last one registered is asked first.
void GitBackendRegistry::register_(GitBackendFactory factory, bool first) {
  if (first)
    factories_.prepend(std::move(factory));
  else
    factories_.append(std::move(factory));
}

QCoro::Task<std::shared_ptr<GitBackend>> GitBackendRegistry::find(std::shared_ptr<WorkspaceFs> fs,
                                                                  GitHubAccount* github) {
  // A copy: a registration while a lookup waits does not disturb the walk.
  const QList<GitBackendFactory> factories = factories_;
  for (const auto& factory : factories) {
    std::shared_ptr<GitBackend> backend;
    try {
      const GitContext context{github};
      // An exception from the factory's task surfaces at this co_await, so it is caught here and
      // the walk goes on.
      backend = co_await factory(fs, context);
    } catch (const std::exception&) {
      backend = nullptr;
    }
    if (backend) co_return backend;
  }
  co_return std::shared_ptr<GitBackend>();
}

void GitBackendRegistry::setRunner(RunnerService* runners,
                                   std::function<std::optional<QString>()> workspaceName) {
  runners_ = runners;
  workspaceName_ = std::move(workspaceName);
  // Git on a runner finds both through the process-wide hooks.
  RunnerGit::sharedRunners() = runners;
  // The parameter was moved from above, so the hook is filled from the member.
  RunnerGit::workspaceName() = workspaceName_;
}

std::optional<QString> GitBackendRegistry::runnerWorkspace() const {
  // The name is asked for anew on each call; calling an empty std::function would throw.
  return workspaceName_ ? workspaceName_() : std::nullopt;
}
