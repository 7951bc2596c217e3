// A slider drag on the settings page of a workbench window (the corner roundness, and the panel
// opacity that tints the glass): one step a frame, each the slider's write, the window's
// re-colour (the program's style included) and the page's refresh, with the file written once
// the drag pauses; beside the same step through the plain setter (a file write per step) and
// the bare setter alone, on a store that holds twenty folder sessions. In turns in one run, so that a busy machine slows them
// alike. Also the page's first show in the window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSlider>
#include <QThread>
#include <memory>

#include "../support/bench_loop.h"
#include "../support/bench_window.h"
#include "../support/widgets_main.h"
#include "look/theme.h"
#include "ui/pages/settings_page.h"
#include "workbench/editor_tab.h"

namespace {

using bench::threadCpuSeconds;

void drain() { bench::drainEvents(4); }

// Counts the window's paint passes, to tell the step's paint apart from a forced second one. On
// the window itself: the page builds its content anew when its width crosses a step, so a
// filter on a widget inside it can be left on one that is gone.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::UpdateRequest) ++paints;
    return false;
  }
};

struct Window : bench::Window {
  Window() {
    const QString layout(4800, QChar('l'));  // about 100 KB of sessions in all
    for (int i = 0; i < Settings::kMaxSessions; ++i)
      QCoro::waitFor(settings.saveSession(QString("/projects/p%1").arg(i),
                                          FolderSession{{"/projects/a.cpp", "/projects/b.h"}, std::nullopt, layout, true}));
    makeApp();
    // The program's style, set again after every change of the model as the program's start-up
    // does: a step pays for the style's re-theme too.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    applyTheme(*application, app->colors().toThemeData());
    QObject::connect(app.get(), &Notifier::changed, app.get(),
                     [this, application] { applyTheme(*application, app->colors().toThemeData()); });
    show({1280, 800});
    drain();
  }
  SettingsPage* page() const { return screen->findChild<SettingsPage*>(); }
  void closeSettings() {
    for (size_t i = 0; i < app->tabs.size(); ++i)
      if (dynamic_cast<SettingsTab*>(app->tabs[i].get())) app->closeTab(int(i), true);
    drain();
  }
};

struct Spent {
  double wall = 0, cpu = 0, worst = 0;
  int n = 0;
  void add(double w, double c) {
    wall += w;
    cpu += c;
    worst = std::max(worst, w);
    ++n;
  }
};

struct Dragged {
  const char* control;
  int positions;
  double lo, hi;
  QCoro::Task<void> (Settings::*set)(double);
};
const Dragged dragged[] = {
    {"roundness", 40, 0, 2, &Settings::setRoundness},
    {"panelOpacity", 18, 0.5, 1.4, &Settings::setPanelOpacity},
};

void BM_SliderStepBesideTheSetter(benchmark::State& state) {
  const Dragged& d = dragged[state.range(0)];
  state.SetLabel(d.control);
  Window w;
  settingsOpenOn("appearance");
  w.app->openSettings();
  drain();
  SettingsPage* page = w.page();
  QWidget* control = page ? page->findChild<QWidget*>(d.control) : nullptr;
  QSlider* slider = control ? control->findChild<QSlider*>("slider") : nullptr;
  if (!slider) {
    state.SkipWithError("no such slider on the page");
    return;
  }
  PaintCounter counter;
  w.screen->installEventFilter(&counter);
  Spent step, syncStep, setter;
  int position = 0;
  int paintedInLoop = 0, loopPaints = 0;
  auto next = [&] { return position = (position + 1) % (d.positions + 1); };
  auto valueAt = [&](int at) { return d.lo + (d.hi - d.lo) * at / d.positions; };
  const qint64 frameNs = 16'666'667;
  for (auto _ : state) {
    // A drag of 30 frames: one step a frame, the rest of the frame idle, as a hand moves.
    for (int frame = 0; frame < 30; ++frame) {
      QElapsedTimer frameTimer;
      frameTimer.start();
      const double c0 = threadCpuSeconds();
      QElapsedTimer t;
      t.start();
      const int paintsBefore = counter.paints;
      slider->setValue(next());
      drain();
      // The step's own paint comes from the event loop; force one only when it did not.
      if (counter.paints == paintsBefore) w.screen->repaint();
      else ++paintedInLoop, loopPaints += counter.paints - paintsBefore;
      step.add(double(t.nsecsElapsed()) / 1e6, (threadCpuSeconds() - c0) * 1e3);
      const qint64 left = frameNs - frameTimer.nsecsElapsed();
      if (left > 0) QThread::usleep(left / 1000);
    }
    w.settings.flushWrites();
    // The same step with a file write in it, as the plain setter does.
    for (int frame = 0; frame < 30; ++frame) {
      const double c0 = threadCpuSeconds();
      QElapsedTimer t;
      t.start();
      QCoro::waitFor((w.settings.*d.set)(valueAt(next())));
      page->refresh();
      const int paintsBefore = counter.paints;
      drain();
      if (counter.paints == paintsBefore) w.screen->repaint();
      syncStep.add(double(t.nsecsElapsed()) / 1e6, (threadCpuSeconds() - c0) * 1e3);
    }
    // The bare setter.
    for (int i = 0; i < 30; ++i) {
      const double c0 = threadCpuSeconds();
      QElapsedTimer t;
      t.start();
      QCoro::waitFor((w.settings.*d.set)(valueAt(next())));
      setter.add(double(t.nsecsElapsed()) / 1e6, (threadCpuSeconds() - c0) * 1e3);
    }
    drain();
  }
  state.counters["step_ms"] = step.wall / step.n;
  state.counters["step_cpu_ms"] = step.cpu / step.n;
  state.counters["step_worst_ms"] = step.worst;
  state.counters["sync_step_ms"] = syncStep.wall / syncStep.n;
  state.counters["sync_step_cpu_ms"] = syncStep.cpu / syncStep.n;
  state.counters["setter_ms"] = setter.wall / setter.n;
  state.counters["setter_cpu_ms"] = setter.cpu / setter.n;
  state.counters["steps_painted_by_loop"] = double(paintedInLoop) / step.n;
  // More than one pass a step: the window painted the step in pieces.
  state.counters["loop_paints_per_step"] = paintedInLoop ? double(loopPaints) / paintedInLoop : 0;
}
BENCHMARK(BM_SliderStepBesideTheSetter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SettingsPageFirstShow(benchmark::State& state) {
  Window w;
  Spent shown;
  for (auto _ : state) {
    settingsOpenOn("appearance");
    const double c0 = threadCpuSeconds();
    QElapsedTimer t;
    t.start();
    w.app->openSettings();
    drain();
    w.screen->repaint();
    shown.add(double(t.nsecsElapsed()) / 1e6, (threadCpuSeconds() - c0) * 1e3);
    if (!w.page()) {
      state.SkipWithError("the settings tab shows no page");
      return;
    }
    state.PauseTiming();
    w.closeSettings();
    state.ResumeTiming();
  }
  state.counters["show_ms"] = shown.wall / shown.n;
  state.counters["show_cpu_ms"] = shown.cpu / shown.n;
  state.counters["show_worst_ms"] = shown.worst;
}
BENCHMARK(BM_SettingsPageFirstShow)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return bench::runWidgetBenchmarks(argc, argv, {.onDisplay = true}); }
