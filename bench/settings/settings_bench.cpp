// A slider drag writes its setting on every move: each write locks, re-reads,
// merges and renames a store that holds twenty folder sessions with layouts.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>

#include "core/credentials.h"
#include "state/settings.h"

namespace {
void BM_SetterOnAFullStore(benchmark::State& state) {
  QTemporaryDir dir;
  PreferenceStore store(dir.filePath("preferences.json"));
  MemoryCredentialStore credentials;
  Settings settings(store, credentials);
  const QString layout(4800, QChar('l'));  // about 100 KB of sessions in all
  for (int i = 0; i < Settings::kMaxSessions; ++i)
    QCoro::waitFor(settings.saveSession(QString("/projects/p%1").arg(i),
                                        FolderSession{{"/projects/a.cpp", "/projects/b.h"}, std::nullopt, layout, true}));
  double v = 8;
  for (auto _ : state) {
    QCoro::waitFor(settings.setFontSize(v));
    v = v >= 40 ? 8 : v + 0.5;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetterOnAFullStore)->Unit(benchmark::kMicrosecond);
}  // namespace

