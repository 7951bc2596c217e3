// Main-thread work per frame: a glass panel repainted over a backdrop that did not change
// (beside the same panel blurring anew every frame), and the logs view with a full ring while
// records arrive at 100 a second (two per 60 Hz frame): the change, the filter, the row
// layout and the paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <memory>

#include "../support/widgets_main.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "look/theme.h"
#include "ui/kit/marks.h"
#include "ui/kit/panels.h"
#include "ui/pages/logs_view.h"

namespace {

struct GlassWindow {
  GlassWindow() {
    auto* content = new QWidget;
    sky = new Sky(nightScheme(), content, nullptr);
    auto* inside = new QWidget;
    auto* col = new QVBoxLayout(inside);
    col->addWidget(new QLabel("Saved main.cpp"));
    col->addWidget(new QLabel("2 files changed"));
    panel =
        new GlassPanel(nightScheme(), inside, {.radius = 14, .padding = QMargins(16, 12, 16, 12)}, content);
    panel->setGeometry(1460, 900, 420, 120);
    sky->resize(1920, 1080);
    sky->show();
    QApplication::processEvents();
    panel->repaint();
  }
  ~GlassWindow() { delete sky; }
  Sky* sky;
  GlassPanel* panel;
};

void BM_GlassPanelRepaintStillBackdrop(benchmark::State& state) {
  GlassWindow w;
  const int blursBefore = w.panel->blurCount();
  for (auto _ : state) w.panel->repaint();
  state.counters["blurs"] = w.panel->blurCount() - blursBefore;
}
BENCHMARK(BM_GlassPanelRepaintStillBackdrop)->Unit(benchmark::kMicrosecond);

void BM_GlassPanelRepaintChangedBackdrop(benchmark::State& state) {
  GlassWindow w;
  for (auto _ : state) {
    w.panel->invalidateBackdrop();
    w.panel->repaint();
  }
}
BENCHMARK(BM_GlassPanelRepaintChangedBackdrop)->Unit(benchmark::kMicrosecond);

QString message(int i) {
  static const QString texts[] = {
      "textDocument/didChange sent for src/main.cpp (version %1)",
      "status read in %1 ms: 3 changed, 1 untracked",
      "the extension host answered request %1 after a long wait, which kept the completion list from showing "
      "at once",
  };
  return texts[i % 3].arg(i);
}

struct LogsWindow {
  LogsWindow() {
    for (int i = 0; i < AppLog::kRingSize; ++i) log.add(LogLevel(i % 4), "lsp", message(i));
    LogsView::filter().setLevel(LogFilter::all);
    view = std::make_unique<LogsView>(nightScheme(), log);
    view->resize(1100, 700);
    view->show();
    QApplication::processEvents();
    view->repaint();
  }
  // Two records, as 100 a second bring in one 60 Hz frame; adding them is the log's cost, not
  // the view's, and is left out of the time.
  void arrive(benchmark::State& state) {
    state.PauseTiming();
    log.add(LogLevel(next % 4), "lsp", message(next));
    ++next;
    log.add(LogLevel(next % 4), "lsp", message(next));
    ++next;
    state.ResumeTiming();
  }
  LogFile file{[] { return QString(); }};
  AppLog log{file};
  std::unique_ptr<LogsView> view;
  int next = AppLog::kRingSize;
};

// One frame: the coalesced change (filter, row layout) and the repaint it asks for, as the
// event loop runs them.
void BM_LogsViewFrameWhileRecordsArrive(benchmark::State& state) {
  LogsWindow w;
  const int before = w.view->rebuilds();
  for (auto _ : state) {
    w.arrive(state);
    QApplication::processEvents();
  }
  state.counters["rebuilds/frame"] =
      benchmark::Counter(w.view->rebuilds() - before, benchmark::Counter::kAvgIterations);
  state.counters["rows painted"] = w.view->list()->rowsLaidOutByLastPaint();
}
BENCHMARK(BM_LogsViewFrameWhileRecordsArrive)->Unit(benchmark::kMillisecond);

// The worst frame: the whole view painted again on top of taking in the change.
void BM_LogsViewFrameRepaintingAll(benchmark::State& state) {
  LogsWindow w;
  for (auto _ : state) {
    w.arrive(state);
    QApplication::processEvents();
    w.view->repaint();
  }
}
BENCHMARK(BM_LogsViewFrameRepaintingAll)->Unit(benchmark::kMillisecond);

// Painting alone. 0: the whole view, 1: the rows, 2: the toolbar.
void BM_LogsViewPaint(benchmark::State& state) {
  LogsWindow w;
  QWidget* parts[] = {w.view.get(), w.view->list()->viewport(), w.view->toolbar()};
  QWidget* part = parts[state.range(0)];
  for (auto _ : state) part->repaint();
}
BENCHMARK(BM_LogsViewPaint)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_LogsFilterWithQuery(benchmark::State& state) {
  LogFile file([] { return QString(); });
  AppLog log(file);
  for (int i = 0; i < AppLog::kRingSize; ++i) log.add(LogLevel(i % 4), "lsp", message(i));
  LogsFilterState filter;
  filter.setLevel(LogFilter::all);
  filter.setQuery("Completion");
  const QList<LogEntry> entries = log.entries();
  for (auto _ : state) benchmark::DoNotOptimize(filter.apply(entries));
}
BENCHMARK(BM_LogsFilterWithQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::runWidgetBenchmarks(argc, argv, {.look = bench::WidgetsMain::Look::fonts}); }
