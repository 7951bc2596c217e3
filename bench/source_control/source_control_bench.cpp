// The Source Control view over a status of N changed files (half staged): the rebuild that
// every notification of the window model runs, and a frame of the change list at rest and
// while it scrolls. The rebuild grows with N; a frame must not, since only the rows in view
// are laid out and painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include "core/credentials.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/manual_timers.h"
#include "ui/docks/source_control_view.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

namespace {

struct Window {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host;
  ManualTimers timers;
  std::unique_ptr<AppState> app;
  std::unique_ptr<SourceControlView> view;

  explicit Window(int changes) {
    AppStateServices services;
    services.timers = timers.factory();
    services.platformDark = [] { return true; };
    app = std::make_unique<AppState>(host, settings, std::move(services));
    app->fs = std::make_shared<IoFs>(QStringLiteral("/work/project"));
    app->gitBackend = std::make_shared<FakeGitBackend>(QStringLiteral("git"));
    GitStatus status;
    status.branch = QStringLiteral("main");
    status.changes.reserve(changes);
    for (int i = 0; i < changes; ++i) {
      GitChange c;
      c.path = QStringLiteral("src/module-%1/file-%2.ts").arg(i / 100).arg(i, 6, 10, QChar(u'0'));
      c.kind = i % 3 == 0 ? ChangeKind::untracked : ChangeKind::modified;
      c.staged = i % 2 == 0;
      status.changes.append(c);
    }
    app->gitStatus = std::move(status);
    view = std::make_unique<SourceControlView>(*app);
    view->resize(300, 900);
    view->show();
    QCoreApplication::processEvents();
  }
  void frame(QImage& into) {
    QPainter p(&into);
    view->changeList()->viewport()->render(&p);
  }
};

// What a status refresh costs the view: AppState notifies, the view rebuilds.
void BM_SourceControlRebuild(benchmark::State& state) {
  Window w(int(state.range(0)));
  for (auto _ : state) {
    w.app->notify();
    QCoreApplication::processEvents();
  }
  state.counters["rows"] = double(w.view->changeList()->rows().size());
}
BENCHMARK(BM_SourceControlRebuild)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_SourceControlFrame(benchmark::State& state) {
  Window w(int(state.range(0)));
  QImage image(w.view->changeList()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) w.frame(image);
  state.counters["painted"] = double(w.view->changeList()->paintedRows());
}
BENCHMARK(BM_SourceControlFrame)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One row further down per frame, through the middle of the list.
void BM_SourceControlScrollFrame(benchmark::State& state) {
  Window w(int(state.range(0)));
  ChangeList* list = w.view->changeList();
  QImage image(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  QScrollBar* bar = list->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  for (auto _ : state) {
    bar->setValue(bar->value() + list->rowHeight());
    w.frame(image);
  }
}
BENCHMARK(BM_SourceControlScrollFrame)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Velmora");
  QCoreApplication::setApplicationName("Velmora");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
