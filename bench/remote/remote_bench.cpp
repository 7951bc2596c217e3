// Streams through the relay and git on a runner, beside what bounds them:
// - a run's output through a loopback relay with acknowledgements held 0 and
//   10 ms, beside the send window's bound at that delay (three 64 KiB pieces
//   per round trip);
// - the resident size while 100 MB arrive at a reader that takes nothing
//   until the end (every frame is acknowledged and held);
// - `status` of git on a runner (mirroring compares both trees: files unchanged since the
//   last walk here and clean in the runner's index are not hashed again) on 5,000 and
//   50,000 files, beside `git status` run through the same runner.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "core/credentials.h"
#include "git/runner_git.h"
#include "remote/runner_service.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/fake_relay.h"
#include "workspace/fs_io.h"

namespace {

using testing_support::run;

class RelayAccount : public AccountService {
 public:
  AccountStatus status() const override { return AccountStatus::signedIn; }
  QString serviceUrl() const override { return url; }
  QString url;
};

class ChosenRunner : public RunnerService {
 public:
  using RunnerService::RunnerService;
  std::optional<RunnerInfo> selected() const override { return chosen; }
  std::optional<RunnerInfo> chosen;
};

RunnerInfo box() {
  RunnerInfo r;
  r.id = "r1";
  r.name = "box";
  r.online = true;
  r.isOwner = true;
  return r;
}

qint64 residentKb() {
  QFile f("/proc/self/status");
  f.open(QIODevice::ReadOnly);
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return 0;
}

// Output of `bytes` through the relay; gives the bytes the reader saw.
qint64 stream(RelayConnection& conn, qint64 bytes, bool readAtEnd) {
  LaunchSpec job;
  job.command = "generate";
  job.args = {QString::number(bytes)};
  RelayLauncher launcher(&conn, box(), std::nullopt);
  auto process = run(launcher.start(job));
  qint64 seen = 0;
  if (!readAtEnd)
    QObject::connect(process.get(), &RunningProcess::stdoutBytes, [&](const QByteArray& b) { seen += b.size(); });
  if (readAtEnd) {
    // Nobody listens until every byte has arrived and been acknowledged.
    testing_support::waitUntil([&] { return process->hasEnded(); }, 600000);
    QObject::connect(process.get(), &RunningProcess::stdoutBytes, [&](const QByteArray& b) { seen += b.size(); });
  }
  run(process->outputEnded());
  return seen;
}

struct Relay {
  RelayAccount account;
  testing_support::FakeRelay relay;
  std::unique_ptr<RelayConnection> conn;
  Relay() {
    account.url = relay.baseUrl();
    relay.generated = [](const QJsonObject& job) -> std::optional<qint64> {
      if (job.value("command").toString() != "generate") return std::nullopt;
      return job.value("args").toArray().at(0).toString().toLongLong();
    };
    conn = std::make_unique<RelayConnection>(account);
  }
};

void BM_RelayThroughput(benchmark::State& state) {
  Relay r;
  r.relay.ackDelayMs = int(state.range(0));
  const qint64 bytes = state.range(0) == 0 ? 64 << 20 : 16 << 20;
  qint64 total = 0;
  for (auto _ : state) total += stream(*r.conn, bytes, false);
  state.SetBytesProcessed(total);
  // Three pieces of 65,536 bytes per round trip, when the delay is the round trip.
  if (state.range(0) > 0) state.counters["window_bound_MBps"] = 196608.0 / (double(state.range(0)) / 1000.0) / 1e6;
}
BENCHMARK(BM_RelayThroughput)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_RelayResidentAtASlowReader(benchmark::State& state) {
  Relay r;
  stream(*r.conn, 1 << 20, false);  // connected and warm
  for (auto _ : state) {
    const qint64 before = residentKb();
    QElapsedTimer clock;
    clock.start();
    const qint64 seen = stream(*r.conn, 100 << 20, true);
    state.counters["rss_growth_MB"] = double(residentKb() - before) / 1024.0;
    state.counters["arrived_MB"] = double(seen) / 1e6;
  }
}
BENCHMARK(BM_RelayResidentAtASlowReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A committed repository of `files` small files, cloned into the runner's workspace folder.
struct RunnerTree {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  RelayAccount account;
  testing_support::FakeRelay relay;
  ChosenRunner runners{account, settings};
  std::shared_ptr<GitBackend> backend;

  explicit RunnerTree(int files) {
    account.url = relay.baseUrl();
    runners.chosen = box();
    const QString local = dir.filePath("local");
    for (int i = 0; i < files; ++i) {
      const QString path = QStringLiteral("%1/d%2/f%3.txt").arg(local).arg(i / 100).arg(i);
      QDir().mkpath(QFileInfo(path).absolutePath());
      QFile f(path);
      f.open(QIODevice::WriteOnly);
      f.write(QByteArray("line of file ") + QByteArray::number(i) + "\n");
      f.close();
      // A project's files were mostly written long before the status.
      f.open(QIODevice::ReadOnly);
      f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    }
    const QString there = relay.workspaceFolder("ws");
    QDir().mkpath(QFileInfo(there).absolutePath());
    auto git = [](const QString& cwd, const QStringList& args) {
      QProcess p;
      p.setWorkingDirectory(cwd);
      p.start("git", QStringList{"-c", "user.name=b", "-c", "user.email=b@example.com"} + args);
      p.waitForFinished(600000);
    };
    git(local, {"init", "-q"});
    git(local, {"add", "-A"});
    git(local, {"commit", "-q", "-m", "files"});
    git(dir.path(), {"clone", "-q", local, there});
    QDir(local + "/.git").removeRecursively();  // the workspace here has no git of its own
    RunnerGit::sharedRunners() = &runners;
    RunnerGit::workspaceName() = [] { return std::optional<QString>("ws"); };
    RunnerGit::localGit() = []() -> QCoro::Task<bool> { co_return false; };
    backend = run(RunnerGit::forWorkspace(std::make_shared<IoFs>(local), GitContext{}));
  }
};

void BM_RunnerStatus(benchmark::State& state) {
  RunnerTree tree(int(state.range(0)));
  if (!tree.backend) {
    state.SkipWithError("no backend");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(tree.backend->status()));
}
BENCHMARK(BM_RunnerStatus)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GitStatusThroughTheRunner(benchmark::State& state) {
  RunnerTree tree(int(state.range(0)));
  RelayLauncher launcher(&tree.runners.connection(), box(), QStringLiteral("ws"));
  LaunchSpec job;
  job.command = "git";
  job.args = {"status", "--porcelain=v1", "-b", "-uall"};
  job.cwd = "${workspaceFolder}";
  for (auto _ : state) {
    auto process = run(launcher.start(job));
    QObject::connect(process.get(), &RunningProcess::stdoutText, [](const QString&) {});
    run(process->outputEnded());
  }
}
BENCHMARK(BM_GitStatusThroughTheRunner)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
