// A tab popped out of a workbench window through the multi-window layer, from `popOutItem`
// to the pop-out's first painted frame, beside a bare top-level Qt window of the same size
// shown the same way. In turns in one run, so that a busy machine slows them alike; the medians of
// the turns and of each turn's ratio.
//
// A frame ends when the event that painted it has been handled (the window painted and flushed),
// not when the loop turn around it ends: what the loop does after that frame, in either window, is
// not part of it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "../support/bench_loop.h"
#include "../support/bench_model.h"
#include "ui/shell/workbench.h"
#include "viewloom/run_multi_app.h"
#include "viewloom/view_root.h"
#include "viewloom_plugin.h"
#include "window/window_system.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

namespace {

// The first paint of anything inside a top-level window other than `main`, and the time the
// outermost event around it was done with.
struct FirstPaint {
  QWidget* main = nullptr;
  QWidget* painted = nullptr;
  const QElapsedTimer* clock = nullptr;
  qint64 doneAt = -1;
  bool armed = false;
  int depth = 0;
};
FirstPaint* watch = nullptr;

class BenchApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* o, QEvent* e) override {
    FirstPaint* w = watch;
    if (!w || !w->armed) return QApplication::notify(o, e);
    if (e->type() == QEvent::Paint && !w->painted)
      if (auto* widget = qobject_cast<QWidget*>(o);
          widget && widget->window() != w->main && widget->isVisible())
        w->painted = widget->window();
    ++w->depth;
    const bool handled = QApplication::notify(o, e);
    if (--w->depth == 0 && w->painted && w->doneAt < 0) w->doneAt = w->clock->nsecsElapsed();
    return handled;
  }
};

// A top-level window as the multi-window layer makes and shows one: frameless, titled, with its
// minimum size and background, created before it is shown at opacity 0 (where it then fades in).
QWidget* bareWindow(QSize size) {
  auto* w = new QWidget(nullptr, Qt::Window);
  w->setWindowTitle(QStringLiteral("main.py \u2014 project"));
  w->setWindowFlag(Qt::FramelessWindowHint, true);
  w->resize(size);
  w->setMinimumSize(320, 220);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, QColor(0x0e, 0x10, 0x14));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
  w->winId();
  w->setWindowOpacity(0);
  w->show();
  return w;
}

using bench::median;

bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// The bench's model with real timers and the platform's scheme: the pop-out's own timing is the figure.
struct Window : bench::Model {
  QWidget* native = nullptr;
  Workbench* screen = nullptr;

  ~Window() {
    // The workbench and its pop-outs go with the layer's main view, while the layer still stands.
    delete native;
    pumpUntil([] { return false; }, 100);
  }

  Window() {
    QDir(dir.path()).mkpath("project");
    QFile f(dir.filePath("project/main.py"));
    f.open(QIODevice::WriteOnly);
    for (int i = 0; i < 400; ++i) f.write(QByteArray("print(") + QByteArray::number(i) + ")\n");
    f.close();
    AppStateServices services;
    services.lsp = [this](AppState&) { return std::make_unique<LspManagerRef>(lsp); };
    services.terminals = &terminals;
    makeApp(std::move(services));
    QCoro::waitFor(app->openFolderPath(dir.filePath("project"), false));
    QCoro::waitFor(app->openFile(dir.filePath("project/main.py")));
    native = new QWidget;
    native->setGeometry(10, 10, 1280, 720);
    ViewloomCreateMainView(native, 1280, 720, nullptr, nullptr);
    viewloom::WindowOptions options;
    options.backgroundColor = QColor(0x1b, 0x1d, 0x23);
    viewloom::runMultiApp(viewloom::MultiAppConfig(options), [this](QWidget* parent, qint64) {
      screen = new Workbench(*app, parent);
      return screen;
    });
    startMultiWindow();
    pumpUntil([&] { return screen && screen->isVisible(); });
    pumpUntil([] { return false; }, 300);  // the pop-out windows and the bus start after the first frame
  }
};

// The layer keeps its root for the process: one window for every run, gone before the application.
std::unique_ptr<Window> window;

void BM_PopOutToFirstFrameBesideABareWindow(benchmark::State& state) {
  if (!window) window = std::make_unique<Window>();
  Window* w = window.get();
  if (!w->screen) {
    state.SkipWithError("the workbench did not come up");
    return;
  }
  const QString item = QStringLiteral("file:") + w->dir.filePath("project/main.py");
  FirstPaint first;
  first.main = w->screen->window();
  watch = &first;
  QElapsedTimer t;
  first.clock = &t;
  auto arm = [&] {
    first.painted = nullptr;
    first.doneAt = -1;
    first.armed = true;
    t.restart();
  };
  auto frameDone = [&] { return first.doneAt >= 0; };
  std::vector<double> popOut, bare, ratios;
  for (auto _ : state) {
    arm();
    w->app->popOutItem(item);
    if (!pumpUntil(frameDone)) {
      state.SkipWithError("the pop-out never painted");
      break;
    }
    first.armed = false;
    popOut.push_back(double(first.doneAt) / 1e6);
    const QSize size = first.painted->size();
    // Docked again before the next turn, outside the measure.
    state.PauseTiming();
    for (const PopOutWindowPtr& window : QList<PopOutWindowPtr>(w->app->layout.windows))
      w->app->layout.dockWindow(window->id);
    w->app->layoutChanged();
    pumpUntil([&] { return WindowSystem::process().openIds().isEmpty(); });
    pumpUntil([] { return false; }, 50);
    state.ResumeTiming();

    arm();
    QWidget* plain = bareWindow(size);
    if (!pumpUntil(frameDone)) {
      state.SkipWithError("the bare window never painted");
      delete plain;
      break;
    }
    first.armed = false;
    bare.push_back(double(first.doneAt) / 1e6);
    ratios.push_back(popOut.back() / std::max(bare.back(), 1e-9));
    // Its going uncovers the main window, which repaints: that too before the next turn, as the
    // pop-out's close is waited for above.
    state.PauseTiming();
    delete plain;
    pumpUntil([] { return false; }, 50);
    state.ResumeTiming();
  }
  watch = nullptr;
  if (ratios.empty()) return;
  state.counters["pop_out_ms"] = median(popOut);
  state.counters["bare_window_ms"] = median(bare);
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_PopOutToFirstFrameBesideABareWindow)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  BenchApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Velmora");
  QCoreApplication::setApplicationName("Velmora");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  window.reset();
  benchmark::Shutdown();
  return 0;
}
