// Checkpoints and the check gate's copies on repositories of 20,000 and
// 100,000 files with one change, beside git doing the same work by itself:
// `git stash create` for the checkpoint, a bare `worktree add --detach` and
// `worktree remove --force` for the gate, alone and in shared rounds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "agents/checkpoints_io.h"
#include "agents/engine.h"
#include "agents/gate.h"
#include "agents/tasks.h"

namespace {

QByteArray git(const QString& folder, const QStringList& args) {
  QProcess p;
  p.setWorkingDirectory(folder);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("GIT_AUTHOR_NAME", "Bench");
  env.insert("GIT_AUTHOR_EMAIL", "bench@example.invalid");
  env.insert("GIT_COMMITTER_NAME", "Bench");
  env.insert("GIT_COMMITTER_EMAIL", "bench@example.invalid");
  p.setProcessEnvironment(env);
  p.start("git", args);
  p.waitForFinished(-1);
  if (p.exitCode() != 0) {
    fprintf(stderr, "git %s: %s\n", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    std::abort();
  }
  return p.readAllStandardOutput().trimmed();
}

// Files of 4 KB in folders of 200, committed, saved a while ago, one of them changed since.
struct Repo {
  QTemporaryDir dir;
  QString path() const { return dir.path(); }
};

Repo& repo(int files) {
  static std::map<int, std::unique_ptr<Repo>> made;
  std::unique_ptr<Repo>& r = made[files];
  if (r) return *r;
  r = std::make_unique<Repo>();
  const QString root = r->path();
  git(root, {"init", "-q", "-b", "main", "."});
  QByteArray bytes(4096, 'x');
  for (int i = 0; i < files; ++i) {
    const QString path = QStringLiteral("%1/d%2/f%3.txt").arg(root).arg(i / 200).arg(i);
    if (i % 200 == 0) QDir().mkpath(QFileInfo(path).path());
    memcpy(bytes.data(), &i, sizeof i);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    f.write(bytes);
    f.close();
    // Saved a while ago, so git trusts the stat data of its index.
    struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
  }
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "files"});
  QFile changed(root + "/d0/f1.txt");
  if (!changed.open(QIODevice::Append)) std::abort();
  changed.write("one change\n");
  changed.close();
  git(root, {"update-index", "-q", "--refresh"});
  return *r;
}

// Copies write hundreds of megabytes: the last one's write-back is flushed
// untimed, so it does not land on whichever copy comes next.
void settle(benchmark::State& state) {
  state.PauseTiming();
  ::sync();
  state.ResumeTiming();
}

void BM_Snapshot(benchmark::State& state, CheckpointGit::IndexStart start) {
  Repo& r = repo(int(state.range(0)));
  const QString stashTree =
      QString::fromUtf8(git(r.path(), {"rev-parse", QString::fromUtf8(git(r.path(), {"stash", "create"})) + "^{tree}"}));
  for (auto _ : state) {
    const std::optional<QString> commit =
        QCoro::waitFor(CheckpointGit::snapshot(r.path(), "refs/velmora/bench", "bench", start));
    if (!commit) state.SkipWithError("no snapshot");
    state.PauseTiming();
    if (QString::fromUtf8(git(r.path(), {"rev-parse", *commit + "^{tree}"})) != stashTree)
      state.SkipWithError("the snapshot's tree differs from git stash create's");
    state.ResumeTiming();
  }
}

void BM_SnapshotCopiedIndex(benchmark::State& state) { BM_Snapshot(state, CheckpointGit::IndexStart::copy); }
void BM_SnapshotFreshIndex(benchmark::State& state) { BM_Snapshot(state, CheckpointGit::IndexStart::fresh); }

void BM_GitStashCreate(benchmark::State& state) {
  Repo& r = repo(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(git(r.path(), {"stash", "create"}));
}

// A board with one live card that drafted a file, and the gate over it, with no commands.
struct GateRig {
  static AgentEngine::Functions functions() {
    AgentEngine::Functions f;
    f.read = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    f.write = [](QString, QString) -> QCoro::Task<void> { co_return; };
    f.delete_ = [](QString) -> QCoro::Task<void> { co_return; };
    f.run = [](QString, QString line) { return CommandRun::start(line, QDir::tempPath()); };
    f.mcp = [](QString) -> QCoro::Task<std::optional<McpServerRef>> { co_return std::nullopt; };
    return f;
  }

  explicit GateRig(const QString& root) : engine(functions()) {
    engine.setRoot(root);
    board = std::make_unique<TaskBoard>(
        engine, [](QStringList, QString) -> QCoro::Task<void> { co_return; },
        [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        [](QString, QString) -> QCoro::Task<void> { co_return; });
    gate = std::make_unique<CheckGate>(
        *board, []() -> QCoro::Task<ProjectCommands> { co_return ProjectCommands{}; }, nullptr);
    task = &board->create("bench", "manual", "bench");
    task->proposed.append(QCoro::waitFor(engine.propose("d0/f2.txt", "drafted\n")));
  }

  // The copy holding the card's changes, made and removed.
  bool pass() { return QCoro::waitFor(gate->run(*task, {}, {"d0/f2.txt"})).has_value(); }

  AgentEngine engine;
  std::unique_ptr<TaskBoard> board;
  std::unique_ptr<CheckGate> gate;
  AgentTask* task = nullptr;
};

void bareWorktreeAddRemove(const QString& root) {
  // Where the gate puts its copies, so both pay the same for the place.
  const QString copy = root + "/.velmora/gate/peer";
  git(root, {"worktree", "add", "--detach", "-q", copy, "HEAD"});
  git(root, {"worktree", "remove", "--force", copy});
}

void BM_GateWithoutCommands(benchmark::State& state) {
  Repo& r = repo(int(state.range(0)));
  GateRig rig(r.path());
  for (auto _ : state) {
    settle(state);
    if (!rig.pass()) state.SkipWithError("no gate copy");
  }
}

void BM_GitWorktreeAddRemove(benchmark::State& state) {
  Repo& r = repo(int(state.range(0)));
  for (auto _ : state) {
    settle(state);
    bareWorktreeAddRemove(r.path());
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Both in each iteration, in turns of order, so they meet the same load on a
// busy machine: the time is the pair's; "ratio" is the median over the
// iterations of the gate's time over the bare pair's.
void BM_GateBesideWorktreeAddRemove(benchmark::State& state) {
  Repo& r = repo(int(state.range(0)));
  GateRig rig(r.path());
  std::vector<double> gateMs, bareMs, ratios;
  const auto timed = [](const std::function<void()>& work) {
    ::sync();
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
  };
  const auto ours = [&] {
    gateMs.push_back(timed([&] {
      if (!rig.pass()) state.SkipWithError("no gate copy");
    }));
  };
  const auto peer = [&] { bareMs.push_back(timed([&] { bareWorktreeAddRemove(r.path()); })); };
  for (auto _ : state) {
    if (ratios.size() % 2 == 0) {
      ours();
      peer();
    } else {
      peer();
      ours();
    }
    ratios.push_back(gateMs.back() / bareMs.back());
    state.SetIterationTime((gateMs.back() + bareMs.back()) / 1000);
  }
  state.counters["gate_ms"] = median(gateMs);
  state.counters["bare_ms"] = median(bareMs);
  state.counters["ratio"] = median(ratios);
}

}  // namespace

BENCHMARK(BM_SnapshotCopiedIndex)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SnapshotFreshIndex)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GitStashCreate)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GateWithoutCommands)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GitWorktreeAddRemove)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GateBesideWorktreeAddRemove)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_GateBesideWorktreeAddRemove)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
