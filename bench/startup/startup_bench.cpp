// Process start to the first painted frame: the velmora program on a folder
// of 5,000 files beside a bare Qt window of the same size, started the same
// way in the same run. Run it under Xvfb (xvfb-run -a ...) for a real X
// server, or as it is for the offscreen platform.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "../support/bench_loop.h"

namespace {

// One sandbox for the whole run: a home of its own and the project folder.
struct Sandbox {
  QTemporaryDir dir;
  QString project = dir.filePath("project");
  Sandbox() {
    // 50 folders of 100 files: 5,000 files.
    for (int d = 0; d < 50; ++d) {
      const QString folder = QStringLiteral("%1/pkg%2").arg(project).arg(d, 2, 10, QLatin1Char('0'));
      QDir().mkpath(folder);
      for (int f = 0; f < 100; ++f) {
        QFile file(QStringLiteral("%1/mod%2.py").arg(folder).arg(f, 3, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write("def f():\n    return 1\n");
      }
    }
    QDir().mkpath(dir.filePath("home"));
  }
  QProcessEnvironment env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    const QString home = dir.filePath("home");
    e.insert("HOME", home);
    e.insert("XDG_CONFIG_HOME", home + "/.config");
    e.insert("XDG_DATA_HOME", home + "/.local/share");
    e.insert("XDG_CACHE_HOME", home + "/.cache");
    if (!e.contains("DISPLAY") && !e.contains("QT_QPA_PLATFORM")) e.insert("QT_QPA_PLATFORM", "offscreen");
    return e;
  }
};

Sandbox& sandbox() {
  static Sandbox s;
  return s;
}

QString besideThis(const char* name) { return QCoreApplication::applicationDirPath() + "/" + name; }

// Starts the program and waits for its first-frame line; the time in seconds.
double timeToFirstFrame(const QString& program, const QStringList& arguments, benchmark::State& state) {
  QProcess p;
  p.setProcessEnvironment(sandbox().env());
  p.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer clock;
  clock.start();
  p.start(program, arguments);
  while (!p.canReadLine()) {
    if (!p.waitForReadyRead(20000)) {
      state.SkipWithError("the program showed no first frame");
      p.kill();
      p.waitForFinished();
      return 0;
    }
  }
  const double seconds = clock.nsecsElapsed() / 1e9;
  p.waitForFinished(10000);
  return seconds;
}

// The two started one after the other in each round, so that both meet the machine's load alike;
// min, median and max of each in milliseconds, and the program's median over the bare window's.
void BM_FirstFrameBesideBareWindow(benchmark::State& state) {
  const QString project = sandbox().project;
  // Another build's probe (VELMORA_STARTUP_BEFORE=<path>) runs in the same rounds: a change's
  // before and after in one run.
  const QString before = qEnvironmentVariable("VELMORA_STARTUP_BEFORE");
  std::vector<double> bare, velmora, earlier;
  for (auto _ : state) {
    const double b = timeToFirstFrame(besideThis("velmora_bare_window"), {}, state);
    const double v = timeToFirstFrame(besideThis("velmora_startup_probe"), {project}, state);
    if (!before.isEmpty()) earlier.push_back(timeToFirstFrame(before, {project}, state) * 1e3);
    bare.push_back(b * 1e3);
    velmora.push_back(v * 1e3);
    state.SetIterationTime(v);
  }
  const auto figures = [&state](const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    state.counters[std::string(name) + "_min_ms"] = ms.front();
    state.counters[std::string(name) + "_median_ms"] = ms[ms.size() / 2];
    state.counters[std::string(name) + "_max_ms"] = ms.back();
  };
  if (bare.empty()) return;
  figures("bare", bare);
  figures("velmora", velmora);
  state.counters["times_bare"] = bench::median(velmora) / bench::median(bare);
  if (earlier.empty()) return;
  figures("before", earlier);
  state.counters["before_times_bare"] = bench::median(earlier) / bench::median(bare);
}
BENCHMARK(BM_FirstFrameBesideBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
