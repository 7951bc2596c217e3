// A key typed into a terminal until its echo from a raw `cat` reaches the
// emulator: in a bare terminal view, and in the terminal panel of a workbench
// window (its key routing and the window's filters on the way), the latter
// also while a hidden tab of the same panel takes 100 MB of `cat` (and the bare
// view while a tab without a view takes the same). One run,
// in turns, so that a busy machine slows them alike.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "../support/bench_loop.h"
#include "../support/bench_window.h"
#include "../support/widgets_main.h"
#include "terminal/shell_process_io.h"
#include "ui/terminal/terminal_view.h"

namespace {

// Counts the 'x' bytes a shell writes before its tab sees them.
class CountingShell : public ShellProcess {
 public:
  CountingShell(std::shared_ptr<ShellProcess> inner, std::shared_ptr<int> echoed)
      : inner_(std::move(inner)), echoed_(std::move(echoed)) {}
  void listen(std::function<void(const QByteArray&)> onData, std::function<void()> onDone) override {
    inner_->listen(
        [this, onData = std::move(onData)](const QByteArray& chunk) {
          *echoed_ += int(chunk.count('x'));
          onData(chunk);
        },
        std::move(onDone));
  }
  void cancelOutput() override { inner_->cancelOutput(); }
  QCoro::Task<int> exitCode() override { return inner_->exitCode(); }
  QString title() const override { return inner_->title(); }
  void write(const QString& text) override { inner_->write(text); }
  void resize(int columns, int rows) override { inner_->resize(columns, rows); }
  QCoro::Task<void> close() override { return inner_->close(); }

 private:
  std::shared_ptr<ShellProcess> inner_;
  std::shared_ptr<int> echoed_;
};

// "echo": a raw cat that echoes every key; "load": cat of the big file.
ShellStarter starter(QString bigFile, std::shared_ptr<int> echoed) {
  return [bigFile, echoed](ShellStart start) -> QCoro::Task<std::shared_ptr<ShellProcess>> {
    const bool load = start.shell == QLatin1String("load");
    start.args = load ? QStringList{bigFile} : QStringList{"-c", "stty raw -echo; exec cat"};
    start.shell = load ? QStringLiteral("cat") : QStringLiteral("sh");
    auto started = startShell(std::move(start));
    std::shared_ptr<ShellProcess> shell = co_await std::move(started);
    if (load) co_return shell;
    co_return std::make_shared<CountingShell>(std::move(shell), echoed);
  };
}

QString makeBigFile(const QTemporaryDir& dir) {
  const QString path = dir.filePath("big.txt");
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  QByteArray line;
  for (int i = 0; i < 99; ++i) line.append(char('a' + i % 23));  // no 'x' in it
  line.append('\n');
  QByteArray block;
  for (int i = 0; i < 10000; ++i) block.append(line);
  for (qint64 written = 0; written < 100'000'000; written += block.size()) f.write(block);
  return path;
}

void settle() { bench::drainEvents(6); }

bool waitFor(const std::function<bool()>& done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents();
  }
  return true;
}

// One key into the window's focus widget, until its echo arrived; in seconds.
double keyToEcho(QWidget* window, const std::shared_ptr<int>& echoed) {
  const int before = *echoed;
  QElapsedTimer timer;
  timer.start();
  QTest::keyClick(window->windowHandle(), Qt::Key_X);
  if (!waitFor([&] { return *echoed > before; })) return -1;
  return double(timer.nsecsElapsed()) / 1e9;
}

void BM_KeyToEchoPanelBesideBareView(benchmark::State& state) {
  const auto echoed = std::make_shared<int>(0);
  bench::Window p;
  const QString big = makeBigFile(p.dir);
  p.terminals.setShellStarter(starter(big, echoed));
  p.makeApp();

  // The bare view: its own session's emulator in a window of its own.
  TerminalManager bareTabs;
  bareTabs.setShellStarter(starter(big, echoed));
  const auto bare = bareTabs.create(std::nullopt, QStringLiteral("echo"));
  QWidget bareWindow;
  bareWindow.resize(900, 300);
  auto* bareView = new TerminalView(bare->terminal.get(), &bareWindow);
  bareView->setGeometry(0, 0, 900, 300);
  bareWindow.show();

  p.show({1280, 720});
  p.app->newTerminal();  // the panel's active tab, with the keyboard
  const auto active = p.terminals.sessions().last();
  settle();
  if (!waitFor([&] { return bare->shell && active->shell; })) {
    state.SkipWithError("the shells did not start");
    return;
  }
  const auto focusOn = [](QWidget* window, const std::function<void()>& focus) {
    window->activateWindow();
    focus();
    return waitFor([] { return qobject_cast<TerminalView*>(QApplication::focusWidget()) != nullptr; });
  };
  const auto onBare = [&] { return focusOn(&bareWindow, [&] { bareView->setFocus(); }); };
  const auto onPanel = [&] { return focusOn(p.screen.get(), [&] { active->focus(); }); };
  // Warm both: the shells' stty has run once each has echoed.
  if (!onBare() || keyToEcho(&bareWindow, echoed) < 0 || !onPanel() || keyToEcho(p.screen.get(), echoed) < 0) {
    state.SkipWithError("no echo");
    return;
  }

  enum { bareKind, panelKind, loadedKind, bareLoadedKind, kinds };
  double seconds[kinds] = {};
  // Every key's time too: one stall of a busy machine moves a mean, hardly a median.
  std::vector<double> samples[kinds];
  // How long the hidden tab takes its 100 MB while keys are typed beside it.
  qint64 loadMs = 0;
  int keys[kinds] = {};
  constexpr int kBlocks = 10, kKeysPerBlock = 20;
  for (auto _ : state) {
    // Blocks of keys in turns; the focus moves between the windows outside the timing.
    for (int block = 0; block < 2 * kBlocks; ++block) {
      const int kind = (block % 2) ? bareKind : panelKind;
      QWidget* window = kind == bareKind ? &bareWindow : p.screen.get();
      if (!(kind == bareKind ? onBare() : onPanel())) {
        state.SkipWithError("no focus");
        return;
      }
      settle();
      for (int i = 0; i < kKeysPerBlock; ++i) {
        const double s = keyToEcho(window, echoed);
        if (s < 0) {
          state.SkipWithError("no echo");
          return;
        }
        seconds[kind] += s;
        ++keys[kind];
        samples[kind].push_back(s);
      }
    }
    // A hidden tab takes the file while the active one echoes keys.
    QElapsedTimer loading;
    loading.start();
    const auto load = p.terminals.create(std::nullopt, QStringLiteral("load"));
    p.terminals.activateSession(active);
    settle();
    if (!onPanel()) {
      state.SkipWithError("no focus");
      return;
    }
    settle();
    while (p.terminals.sessions().contains(load) && keys[loadedKind] < 1'000'000) {
      const double s = keyToEcho(p.screen.get(), echoed);
      if (s < 0) break;
      seconds[loadedKind] += s;
      ++keys[loadedKind];
      samples[loadedKind].push_back(s);
    }
    loadMs += loading.elapsed();
    // The same load beside the bare view, in a tab no view shows: what the load costs any view.
    const auto bareLoad = bareTabs.create(std::nullopt, QStringLiteral("load"));
    if (!onBare()) {
      state.SkipWithError("no focus");
      return;
    }
    settle();
    while (bareTabs.sessions().contains(bareLoad)) {
      const double s = keyToEcho(&bareWindow, echoed);
      if (s < 0) break;
      seconds[bareLoadedKind] += s;
      ++keys[bareLoadedKind];
      samples[bareLoadedKind].push_back(s);
    }
  }
  const auto mean = [&](int kind) { return keys[kind] ? seconds[kind] / keys[kind] * 1e6 : 0.0; };
  const auto median = [&](int kind) {
    std::vector<double>& v = samples[kind];
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2] * 1e6;
  };
  state.counters["bare_us"] = mean(bareKind);
  state.counters["panel_us"] = mean(panelKind);
  state.counters["loaded_us"] = mean(loadedKind);
  state.counters["bare_loaded_us"] = mean(bareLoadedKind);
  state.counters["hidden_load_ms"] = double(loadMs) / double(state.iterations());
  state.counters["panel_ratio"] = mean(panelKind) / mean(bareKind);
  state.counters["loaded_ratio"] = mean(loadedKind) / mean(bareKind);
  // The same side by side under the same load: the panel with its hidden tab beside the bare
  // view with a tab of no view taking as much.
  state.counters["loaded_beside_bare_loaded"] = mean(loadedKind) / mean(bareLoadedKind);
  state.counters["bare_median_us"] = median(bareKind);
  state.counters["panel_median_us"] = median(panelKind);
  state.counters["panel_median_ratio"] = median(panelKind) / median(bareKind);
  state.counters["loaded_median_ratio"] = median(loadedKind) / median(bareKind);
  p.screen.reset();
}
BENCHMARK(BM_KeyToEchoPanelBesideBareView)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("PTYWEAVE_LIBRARY")) qputenv("PTYWEAVE_LIBRARY", PTYWEAVE_BENCH_LIBRARY);
  return bench::runWidgetBenchmarks(argc, argv);
}
