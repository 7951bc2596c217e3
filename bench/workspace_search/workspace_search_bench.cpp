// The workspace search over a tree of 3,000 source files (the system's
// headers of 4 to 36 KiB, about 40 MB, copied once into a temporary folder),
// beside `grep -rn` on the same tree in the same run. The goal is at most
// twice grep's time. The search runs on the event loop in slices; a zero
// timer ticking beside it measures the longest time the loop was held
// ("longest_block_ms", goal under 16 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "../support/bench_model.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

namespace {

constexpr int kFiles = 3000;

// Made once for every benchmark of the run.
struct Tree {
  QTemporaryDir dir;
  QString root = dir.path();
  qint64 bytes = 0;
  int files = 0;

  Tree() {
    QStringList headers;
    QDirIterator it("/usr/include", {"*.h"}, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const qint64 size = QFileInfo(path).size();
      if (size > 4 * 1024 && size <= 36 * 1024) headers.append(path);
    }
    std::sort(headers.begin(), headers.end());
    // A hundred files a folder, in thirty folders.
    for (const QString& source : headers.mid(0, kFiles)) {
      const QString folder = root + QStringLiteral("/d%1").arg(files / 100, 2, 10, QChar('0'));
      QDir().mkpath(folder);
      const QString target = folder + QStringLiteral("/%1_%2").arg(files).arg(QFileInfo(source).fileName());
      if (!QFile::copy(source, target)) continue;
      bytes += QFileInfo(target).size();
      ++files;
    }
  }
  static Tree& get() {
    static Tree tree;
    return tree;
  }
};

struct Window : bench::Model {
  Window() {
    makeApp();
    runToEnd([this] { return app->openWorkspace(std::make_shared<IoFs>(Tree::get().root), false); });
  }

  // Runs the task on the event loop; the longest time between two ticks of a
  // zero timer is what the loop could not do meanwhile.
  // The task is made once the clock runs: a search does its first slice before it first
  // waits, and that slice counts too.
  static double runToEnd(const std::function<QCoro::Task<void>()>& make) {
    QEventLoop loop;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    auto driver = [](QCoro::Task<void> t, bool* done, QEventLoop* loop) -> QCoro::Task<void> {
      co_await std::move(t);
      *done = true;
      loop->quit();
    }(make(), &done, &loop);
    qint64 last = 0, longest = 0;
    QTimer ticks;
    ticks.setInterval(0);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    ticks.start();
    if (!done) loop.exec();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return double(longest) / 1e6;
  }
};

void search(benchmark::State& state, const QString& query, bool regex) {
  Tree& tree = Tree::get();
  Window w;
  double longest = 0;
  qsizetype hits = 0;
  for (auto _ : state) {
    longest = std::max(longest, Window::runToEnd([&] { return w.app->searchWorkspace(query, true, regex); }));
    hits = w.app->searchHits.size();
  }
  state.counters["longest_block_ms"] = longest;
  state.counters["hits"] = double(hits);
  state.counters["files"] = tree.files;
  state.SetBytesProcessed(state.iterations() * tree.bytes);
}

void grep(benchmark::State& state, const QString& pattern, bool extended) {
  Tree& tree = Tree::get();
  qsizetype lines = 0;
  for (auto _ : state) {
    QProcess p;
    QStringList args{extended ? "-rnE" : "-rnF", "--", pattern, tree.root};
    p.start("grep", args);
    p.waitForFinished(-1);
    lines = p.readAllStandardOutput().count('\n');
  }
  state.counters["hits"] = double(lines);
  state.counters["files"] = tree.files;
  state.SetBytesProcessed(state.iterations() * tree.bytes);
}

// A word of a few hundred lines and a pattern of a few dozen, so that the
// search never stops at its 2,000-hit limit and reads every file as grep
// does; the pattern means the same to PCRE and to grep -E, and both report
// their hit counts.
const QString kLiteral = QStringLiteral("deprecated");
const QString kRegex = QStringLiteral("typedef (struct|enum) [a-z_]+ [a-z_]+_t;");

void BM_SearchLiteral(benchmark::State& state) { search(state, kLiteral, false); }
void BM_GrepLiteral(benchmark::State& state) { grep(state, kLiteral, false); }
void BM_SearchRegex(benchmark::State& state) { search(state, kRegex, true); }
void BM_GrepRegex(benchmark::State& state) { grep(state, kRegex, true); }

BENCHMARK(BM_SearchLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchRegex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRegex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
