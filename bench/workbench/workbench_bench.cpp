// A keystroke in one of 200 open tabs: what the window model does when the
// editor reports the change. Only the delivery of the editor's change (the
// model's edit handler and whatever it notifies) is timed; the edit itself is
// the editor's cost. The target is well under 0.1 ms, with no scan of the
// other tabs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "core/credentials.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/manual_timers.h"
#include "workbench/app_state.h"

namespace {
struct Window {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host;
  FakeLspManager lsp;
  ManualTimers timers;
  std::unique_ptr<AppState> app;
  int redraws = 0;

  explicit Window(int tabs) {
    AppStateServices services;
    services.lsp = [this](AppState&) { return std::make_unique<LspManagerRef>(lsp); };
    services.timers = timers.factory();
    services.platformDark = [] { return true; };
    app = std::make_unique<AppState>(host, settings, std::move(services));
    // A listener as cheap as possible, so that only the model's own work counts.
    QObject::connect(app.get(), &AppState::changed, [this] { ++redraws; });
    QString text;
    for (int line = 0; line < 40; ++line)
      text += QStringLiteral("    int value%1 = compute(%1);\n").arg(line);
    for (int i = 0; i < tabs; ++i)
      app->addFileTab(QStringLiteral("/work/project/src/file%1.cpp").arg(i), text);
    QCoreApplication::processEvents();
  }
};

// Typing on: the tab stays dirty, so the model only compares revisions.
void BM_KeystrokeIn200Tabs(benchmark::State& state) {
  Window w(int(state.range(0)));
  FileTab* tab = w.app->activeFile();
  tab->controller->replace(0, 0, QStringLiteral("x"), EditKind::Typing);
  QCoreApplication::processEvents();
  qsizetype at = 1;
  for (auto _ : state) {
    state.PauseTiming();
    tab->controller->replace(at, at, QStringLiteral("y"), EditKind::Typing);
    ++at;
    state.ResumeTiming();
    QCoreApplication::processEvents();
  }
  state.counters["redraws"] = w.redraws;
}
BENCHMARK(BM_KeystrokeIn200Tabs)->Arg(200)->Unit(benchmark::kMicrosecond);

// Each change flips the dirty marker (type, undo, type ...), so each one also
// schedules and delivers one model notification.
void BM_DirtyFlipIn200Tabs(benchmark::State& state) {
  Window w(int(state.range(0)));
  FileTab* tab = w.app->activeFile();
  bool typed = false;
  for (auto _ : state) {
    state.PauseTiming();
    if (typed)
      tab->controller->undo();
    else
      tab->controller->replace(0, 0, QStringLiteral("z"), EditKind::Other);
    typed = !typed;
    state.ResumeTiming();
    // The editor's change, then the model's coalesced one.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  state.counters["redraws"] = w.redraws;
}
BENCHMARK(BM_DirtyFlipIn200Tabs)->Arg(200)->Unit(benchmark::kMicrosecond);
}  // namespace
