// 1,000 files dropped on the editor group of a workbench window, from the drop to the tab strip
// holding all of them, beside the same drop into a window model with no window on it and beside
// a bare QTabBar given 1,000 tabs one event-loop turn at a time; and one change of the model with
// 1,000 tabs open beside one with 10. In turns in one run, so that a busy machine slows them
// alike; the medians of the turns.
#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTabBar>
#include <algorithm>
#include <memory>
#include <vector>

#include "../support/bench_loop.h"
#include "../support/bench_window.h"
#include "../support/widgets_main.h"
#include "ui/docks/os_drop.h"
#include "ui/docks/tab_strip.h"

namespace {

constexpr int kFiles = 1000;

bool waitFor(const std::function<bool()>& done, int ms = 120000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents();
  }
  return true;
}

void settle() {
  for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

using bench::median;

// A window model over a folder of kFiles small files, with or without a workbench window on it.
struct Window : bench::Window {
  QList<OsDroppedThing> things;

  explicit Window(bool shown) {
    QDir(dir.path()).mkpath("project");
    for (int i = 0; i < kFiles; ++i) {
      const QString path = dir.filePath(QStringLiteral("project/file%1.cpp").arg(i, 4, 10, QChar('0')));
      QFile f(path);
      f.open(QIODevice::WriteOnly);
      f.write("int main() { return ");
      f.write(QByteArray::number(i));
      f.write("; }\n");
      things.append({path, false, {}});
    }
    makeApp();
    QCoro::waitFor(app->openFolderPath(dir.filePath("project"), false));
    if (shown) show(QSize(1280, 720));
    settle();
  }
  int tabsShown() const {
    int most = 0;
    for (const PaneTabStrip* strip : screen->findChildren<PaneTabStrip*>())
      most = std::max(most, int(strip->items().size()));
    return most;
  }
  // Drops every file on the editor group; in seconds, until the strip shows them all.
  double drop() {
    QElapsedTimer t;
    t.start();
    const QString group = app->layout.editorGroups().first()->id;
    QCoro::Task<void> dropping = openDropped(*app, droppedItems(things), group, DropEdge::center, nullptr);
    bool done = false;
    auto finishing = [](QCoro::Task<void> task, bool& done) -> QCoro::Task<void> {
      co_await std::move(task);
      done = true;
    }(std::move(dropping), done);
    if (!waitFor([&] { return done && int(app->tabs.size()) == kFiles && (!screen || tabsShown() == kFiles); }))
      return -1;
    return double(t.nsecsElapsed()) / 1e9;
  }
  void closeAll() {
    while (!app->tabs.empty()) app->closeTab(0, true);
    settle();
  }
};

double bareTabBar() {
  QTabBar bar;
  bar.resize(1280, 32);
  bar.show();
  settle();
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < kFiles; ++i) {
    bar.addTab(QStringLiteral("file%1.cpp").arg(i, 4, 10, QChar('0')));
    bar.setCurrentIndex(i);
    QCoreApplication::processEvents();
  }
  return double(t.nsecsElapsed()) / 1e9;
}

void BM_ThousandDroppedFilesBesideTheModelAndABareTabBar(benchmark::State& state) {
  Window shown(true), model(false);
  std::vector<double> window, alone, bar;
  for (auto _ : state) {
    const double w = shown.drop();
    const double m = model.drop();
    if (w < 0 || m < 0) {
      state.SkipWithError("the drop never showed every tab");
      return;
    }
    window.push_back(w);
    alone.push_back(m);
    bar.push_back(bareTabBar());
    state.PauseTiming();
    shown.closeAll();
    model.closeAll();
    state.ResumeTiming();
  }
  state.counters["window_s"] = median(window);
  state.counters["model_alone_s"] = median(alone);
  state.counters["bare_tab_bar_s"] = median(bar);
  state.counters["window_beside_model"] = median(window) / std::max(median(alone), 1e-9);
}
BENCHMARK(BM_ThousandDroppedFilesBesideTheModelAndABareTabBar)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one change of the window model costs the window once 1,000 tabs are open (every change
// refreshes the strips), beside the same change with 10 tabs open.
void BM_AModelChangeWithThousandTabsBesideTen(benchmark::State& state) {
  Window many(true), few(true);
  if (many.drop() < 0) {
    state.SkipWithError("the drop never showed every tab");
    return;
  }
  const QString group = few.app->layout.editorGroups().first()->id;
  QCoro::waitFor(openDropped(*few.app, droppedItems(few.things.mid(0, 10)), group, DropEdge::center, nullptr));
  settle();
  const auto change = [](Window& w) {
    QElapsedTimer t;
    t.start();
    w.app->notify();
    settle();
    return double(t.nsecsElapsed()) / 1e6;
  };
  std::vector<double> thousand, ten;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      thousand.push_back(change(many));
      ten.push_back(change(few));
    }
  }
  state.counters["thousand_tabs_ms"] = median(thousand);
  state.counters["ten_tabs_ms"] = median(ten);
  state.counters["thousand_beside_ten"] = median(thousand) / std::max(median(ten), 1e-9);
}
BENCHMARK(BM_AModelChangeWithThousandTabsBesideTen)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::runWidgetBenchmarks(argc, argv); }
