// Logging costs: adding records, redacting long and hostile texts, flushing
// and opening the file.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>

#include "core/log.h"
#include "core/log_file_io.h"

namespace {
QString text(int size, const QString& piece) {
  QString out;
  while (out.size() < size) out += piece;
  out.truncate(size);
  return out;
}

void BM_AddRecord(benchmark::State& state) {
  LogFile file([] { return QString(); });  // never opens: lines stay pending (bounded)
  AppLog log(file);
  log.setSecrets([] { return QStringList{"secret-one-value", "secret-two-value", "secret-three-value"}; });
  const QString message = text(200, "GET https://example.com/api/items?page=2 200 OK ");
  for (auto _ : state) log.info("lsp", message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddRecord);

void BM_FormatRecord(benchmark::State& state) {
  const LogEntry entry{1741079702031000, LogLevel::info, "lsp", text(200, "x"), std::nullopt};
  for (auto _ : state) benchmark::DoNotOptimize(entry.format());
}
BENCHMARK(BM_FormatRecord);

void BM_Redact(benchmark::State& state) {
  const QString message = text(int(state.range(0)), "{\"jsonrpc\":\"2.0\",\"result\":{\"uri\":\"file:///src/a.cpp\",\"line\":12}} ");
  for (auto _ : state) benchmark::DoNotOptimize(redact(message, {"secret-one-value"}));
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_Redact)->Arg(200)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

// Texts built to make the patterns work hard.
void BM_RedactHostile(benchmark::State& state) {
  const QString pieces[] = {"-----BEGIN RSA PRIVATE KEY----- ", "authorization: " + text(1024 * 1024, "x "),
                            "a.a.a.a.a.a.a.a.", "Bearer "};
  const QString message = text(1024 * 1024, pieces[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(redact(message, {}));
}
BENCHMARK(BM_RedactHostile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Flush5000Lines(benchmark::State& state) {
  QTemporaryDir dir;
  LogFile file([&] { return dir.path(); });
  QCoro::waitFor(file.open());
  const QString line = "2025-03-04T09:15:02.031 INFO  [app] " + text(100, "y");
  for (auto _ : state) {
    for (int i = 0; i < LogFile::kMaxPending; ++i) file.write(line);
    file.flushNow();
  }
}
BENCHMARK(BM_Flush5000Lines)->Unit(benchmark::kMillisecond);

// Opening over a full file: the tail is read and parsed, the file rotated.
void BM_OpenOverAFullFile(benchmark::State& state) {
  QTemporaryDir dir;
  QByteArray content;
  while (content.size() < LogFile::kRotateBytes)
    content += "2025-03-04T09:15:02.031 INFO  [app] a line of an earlier run\n    with detail\n";
  for (auto _ : state) {
    state.PauseTiming();
    QFile f(dir.filePath("velmora.log"));
    f.open(QIODevice::WriteOnly);
    f.write(content);
    f.close();
    LogFile file([&] { return dir.path(); });
    AppLog log(file);
    state.ResumeTiming();
    QCoro::waitFor(log.openFile());
    benchmark::DoNotOptimize(log.length());
  }
}
BENCHMARK(BM_OpenOverAFullFile)->Unit(benchmark::kMillisecond);
}  // namespace

