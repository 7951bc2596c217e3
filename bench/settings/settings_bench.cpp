// A slider drag writes its setting on every move: each write locks, re-reads,
// merges and renames a store that holds twenty folder sessions with layouts.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>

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

// A preference file that something filled with 80,000 keys (4.5 MB): start-up
// loads it, and every setter re-reads it under the lock.
struct LargeFile {
  LargeFile() {
    QList<JsonNode::Member> members;
    for (int i = 0; i < 80000; ++i)
      members.append(
          {QString("extension.setting.%1").arg(i), JsonNode(QString("value %1 of a setting").arg(i))});
    QFile file(path());
    file.open(QIODevice::WriteOnly);
    file.write(writeJson(JsonNode::object(members), {2}).toUtf8());
  }
  QString path() const { return dir.filePath("preferences.json"); }
  QTemporaryDir dir;
};

void BM_LoadALargePreferenceFile(benchmark::State& state) {
  LargeFile large;
  for (auto _ : state) {
    PreferenceStore store(large.path());
    store.reload();
    benchmark::DoNotOptimize(store.contains("extension.setting.79999"));
  }
}
BENCHMARK(BM_LoadALargePreferenceFile)->Unit(benchmark::kMillisecond);

void BM_SetterOnALargePreferenceFile(benchmark::State& state) {
  LargeFile large;
  PreferenceStore store(large.path());
  store.reload();
  MemoryCredentialStore credentials;
  Settings settings(store, credentials);
  double v = 8;
  for (auto _ : state) {
    QCoro::waitFor(settings.setFontSize(v));
    v = v >= 40 ? 8 : v + 0.5;
  }
}
BENCHMARK(BM_SetterOnALargePreferenceFile)->Unit(benchmark::kMillisecond);
}  // namespace

