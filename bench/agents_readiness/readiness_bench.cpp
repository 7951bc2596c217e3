// The readiness scan over repositories of 20,000 and 100,000 files beside the
// `git ls-files` it starts from, and the project map of 3,000 source files.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "agents/project_map.h"
#include "agents/readiness_scan_io.h"

namespace {

// Times the readiness scan on real git repositories and the building of a project map from sources
// held in memory. Both are coroutines, so drive runs an event loop until the result is there and
// hands it back. A repository is built on first use of its size, before the timed loop, and kept
// for the rest of the process.
template <typename T>
T drive(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> out;
  auto runner = [&]() -> QCoro::Task<void> {
    out.emplace(co_await std::move(task));
    loop.quit();
  }();
  // A task that finished without suspending has already filled the result, and its quit would not
  // stop a loop started afterwards.
  if (!out) loop.exec();
  return std::move(*out);
}

// The identity is passed on the command line so that commit works without any git configuration. A
// failed start, a nonzero exit or ten minutes without an end gives false.
bool git(const QString& dir, const QStringList& args) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start("git", QStringList{"-c", "user.name=b", "-c", "user.email=b@example.com"} + args);
  return p.waitForFinished(600000) && p.exitCode() == 0;
}

// One repository per size, made once: files in folders of 100, one commit.
const QString& repository(int files) {
  static std::map<int, std::unique_ptr<QTemporaryDir>> made;
  auto& dir = made[files];
  if (!dir) {
    dir = std::make_unique<QTemporaryDir>();
    for (int i = 0; i < files; ++i) {
      const QString path = dir->filePath(QString("src/m%1/f%2.ts").arg(i / 100).arg(i));
      // Only the first file of a folder makes it: file 200 creates m2, and file 250 finds it
      // there.
      if (i % 100 == 0) QDir().mkpath(QFileInfo(path).path());
      QFile f(path);
      f.open(QIODevice::WriteOnly);
      f.write("export const x = 1;\n");
    }
    QFile::copy(dir->filePath("src/m0/f0.ts"), dir->filePath("package.json"));
    git(dir->path(), {"init", "-q"});
    git(dir->path(), {"add", "-A"});
    git(dir->path(), {"commit", "-q", "-m", "all"});
  }
  static QString path;
  // The returned reference is to one string shared by all sizes, which the next call overwrites,
  // so callers must copy it.
  path = dir->path();
  return path;
}

void BM_ScanBesideGitLsFiles(benchmark::State& state) {
  const QString root = repository(int(state.range(0)));
  const auto list = []() -> QCoro::Task<QStringList> { co_return QStringList{}; };
  const auto read = [](QString) -> QCoro::Task<std::optional<QString>> { co_return QString("{}"); };
  double scanMs = 0, gitMs = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    const ProjectFacts facts = drive(readiness::scan(root, list, read));
    scanMs += double(t.nsecsElapsed()) / 1e6;
    benchmark::DoNotOptimize(facts.files.size());
    // Restarted so that the scan is not counted in git's time, which does include starting the
    // process.
    t.restart();
    git(root, {"ls-files"});
    gitMs += double(t.nsecsElapsed()) / 1e6;
  }
  state.counters["scan_ms"] = scanMs / double(state.iterations());
  state.counters["git_ls_files_ms"] = gitMs / double(state.iterations());
}
BENCHMARK(BM_ScanBesideGitLsFiles)->Arg(20000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BuildProjectMap(benchmark::State& state) {
  // 3,000 TypeScript files in 60 folders, each importing two neighbours' files.
  QStringList files;
  QHash<QString, QString> texts;
  for (int i = 0; i < 3000; ++i) {
    const QString path = QString("src/m%1/f%2.ts").arg(i % 60).arg(i);
    files.append(path);
    // The first import wraps round at both limits: file 59 names m0/f60, and file 2999 names
    // m0/f0, so its target is in the list.
    texts.insert(path, QString("import { a } from '../m%1/f%2';\nimport { b } from './f%3';\n%4")
                           .arg((i + 1) % 60)
                           .arg((i + 1) % 3000)
                           .arg(i)
                           .arg(QString(2000, u'x')));
  }
  const ProjectMap::Read read = [&texts](QString path) -> QCoro::Task<std::optional<QString>> {
    co_return texts.value(path);
  };
  for (auto _ : state) {
    const ProjectMapData data = drive(ProjectMap::buildProjectMap(files, read, std::nullopt));
    benchmark::DoNotOptimize(data.modules.size());
  }
}
BENCHMARK(BM_BuildProjectMap)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
