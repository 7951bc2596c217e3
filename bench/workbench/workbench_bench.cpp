// A keystroke in one of 200 open tabs: what the window model does when the
// editor reports the change. Only the delivery of the editor's change (the
// model's edit handler and whatever it notifies) is timed; the edit itself is
// the editor's cost. The target is well under 0.1 ms, with no scan of the
// other tabs. Also: what every git operation costs the model afterwards.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "../support/bench_model.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/workbench/fake_services.h"
#include "workspace/fs_io.h"
#include "workbench/app_state.h"

namespace {
struct Window : bench::Model {
  int redraws = 0;

  explicit Window(int tabs) {
    makeApp();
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
// What follows every git operation: each expanded folder listed again, each
// clean tab read from disk again, the status read. N expanded folders of 20
// files, M clean tabs of K lines; the operation itself does nothing.
struct Repository {
  QTemporaryDir dir;
  QTemporaryDir prefs;
  PreferenceStore store{prefs.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host;
  ManualTimers timers;
  std::unique_ptr<AppState> app;

  Repository(int folders, int tabs, int lines) {
    AppStateServices services;
    services.timers = timers.factory();
    services.platformDark = [] { return true; };
    app = std::make_unique<AppState>(host, settings, std::move(services));
    const QString root = dir.path();
    QByteArray text;
    for (int line = 0; line < lines; ++line) text += "    int value = compute(" + QByteArray::number(line) + ");\n";
    for (int f = 0; f < folders; ++f)
      for (int i = 0; i < 20; ++i)
        testing_support::writeFile(QStringLiteral("%1/dir%2/file%3.cpp").arg(root).arg(f).arg(i), text);
    testing_support::run(app->openWorkspace(std::make_shared<IoFs>(root), false));
    for (int f = 0; f < folders; ++f) app->expanded.insert(QStringLiteral("%1/dir%2").arg(root).arg(f));
    for (int t = 0; t < tabs; ++t)
      testing_support::run(app->openFile(QStringLiteral("%1/dir%2/file%3.cpp").arg(root).arg(t % folders).arg(t / folders)));
    app->gitBackend = std::make_shared<FakeGitBackend>(QStringLiteral("git"));
    QCoreApplication::processEvents();
  }
};

void BM_AfterGitOperation(benchmark::State& state) {
  Repository r(int(state.range(0)), int(state.range(1)), int(state.range(2)));
  auto nothing = [](std::shared_ptr<GitBackend>) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  for (auto _ : state) {
    if (!testing_support::run(r.app->gitRun(nothing))) state.SkipWithError("the operation was refused");
  }
  state.counters["tabs"] = double(r.app->tabs.size());
}
BENCHMARK(BM_AfterGitOperation)
    ->Args({10, 20, 1000})
    ->Args({50, 20, 1000})
    ->Args({10, 50, 5000})
    ->Unit(benchmark::kMillisecond);

// A server's publish of N diagnostics for one 20,000-line file: what the window model does for
// it (each one turned into a range of the open tab and handed to its editor), beside the
// editor taking the same number of ranges already made. Past the per-file bound the rest is
// counted, so 100,000 costs what the bound costs.
LspDiagnostic spreadDiagnostic(int i, int lines) {
  LspDiagnostic d;
  d.start = {(i * 7919) % lines, 4};
  d.end = {d.start.line, 9};
  d.severity = i % 3 == 0 ? ProblemSeverity::error : ProblemSeverity::warning;
  d.message = QStringLiteral("unused variable");
  return d;
}

void BM_PublishDiagnostics(benchmark::State& state) {
  constexpr int kLines = 20000;
  Window w(0);
  QString text;
  for (int line = 0; line < kLines; ++line) text += QStringLiteral("    int value%1 = compute(%1);\n").arg(line);
  const QString path = QStringLiteral("/work/project/src/big.cpp");
  FileTab& tab = w.app->addFileTab(path, text);
  QList<LspDiagnostic> list;
  for (int i = 0; i < int(state.range(0)); ++i) list.append(spreadDiagnostic(i, kLines));
  for (auto _ : state) {
    w.lsp.diagnostics[path] = list;
    w.app->diagnosticsChanged(path);
    QCoreApplication::processEvents();
  }
  state.counters["drawn"] = double(tab.controller->diagnostics().size());
}
BENCHMARK(BM_PublishDiagnostics)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_EditorTakesReadyRanges(benchmark::State& state) {
  Window w(0);
  QString text;
  for (int line = 0; line < 20000; ++line) text += QStringLiteral("    int value%1 = compute(%1);\n").arg(line);
  FileTab& tab = w.app->addFileTab(QStringLiteral("/work/project/src/big.cpp"), text);
  QList<EditorDiagnostic> ranges;
  const int count = int(std::min<qsizetype>(state.range(0), kShownDiagnosticsPerFile));
  for (int i = 0; i < count; ++i) ranges.append(EditorDiagnostic{i * 10, i * 10 + 5, "unused variable", Qt::red, {}});
  for (auto _ : state) {
    tab.controller->setDiagnostics(ranges);
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_EditorTakesReadyRanges)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
}  // namespace
