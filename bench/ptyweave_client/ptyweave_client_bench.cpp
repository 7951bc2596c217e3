// End-to-end terminal output: a child prints a file of lines as wide as the terminal;
// the bytes cross the library, the posted events, the pump and the flow control, and
// count once they reach the application's listener (which acknowledges them). Also the
// longest time the event loop went without turning meanwhile, seen by a 10 ms timer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "ptyweave/client/pty.h"

using namespace ptyweave;

namespace {

constexpr qint64 kFileBytes = 64 * 1024 * 1024;

QString makeFile(const QTemporaryDir& dir, int columns) {
  const QString path = dir.filePath(QStringLiteral("lines-%1").arg(columns));
  QFile file(path);
  if (file.exists()) return path;
  file.open(QIODevice::WriteOnly);
  QByteArray line;
  for (int i = 0; i < columns - 1; ++i) line += static_cast<char>('!' + (i * 13) % 90);
  line += '\n';
  QByteArray block;
  while (block.size() < (1 << 20)) block += line;
  for (qint64 written = 0; written < kFileBytes; written += block.size()) file.write(block);
  return path;
}

// Runs a task to its end on a nested loop (a coroutine's parameters live in its frame).
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error,
                        QEventLoop* loop) {
  try {
    out->emplace(co_await std::move(task));
  } catch (...) {
    *error = std::current_exception();
  }
  loop->quit();
}

template <typename T>
T await(QCoro::Task<T> task) {
  std::optional<T> out;
  std::exception_ptr error;
  QEventLoop loop;
  auto driver = drive<T>(std::move(task), &out, &error, &loop);
  if (!out && !error) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

QCoro::Task<void> driveVoid(QCoro::Task<void> task, bool* done, QEventLoop* loop) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
  *done = true;
  loop->quit();
}

void awaitVoid(QCoro::Task<void> task) {
  bool done = false;
  QEventLoop loop;
  auto driver = driveVoid(std::move(task), &done, &loop);
  if (!done) loop.exec();
}

void BM_OutputToApplication(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  static QTemporaryDir dir;
  const QString file = makeFile(dir, columns);
  int64_t bytes = 0, chunks = 0;
  qint64 longestGap = 0;
  for (auto _ : state) {
    PtySpawnOptions options;
    options.executable = QStringLiteral("cat");
    options.arguments = {file};
    options.size = PtySize{columns, rows};
    auto session = await(Pty::spawn(options));
    bool done = false;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      longestGap = std::max(longestGap, clock.elapsed() - lastTick);
      lastTick = clock.elapsed();
    });
    timer.start();
    session->output()->listen(
        [&](const QByteArray& chunk) {
          bytes += chunk.size();
          ++chunks;
          benchmark::DoNotOptimize(chunk.constData());
        },
        [&] {
          done = true;
          loop.quit();
        });
    if (!done) loop.exec();
    timer.stop();
    awaitVoid(session->close());
  }
  state.SetBytesProcessed(bytes);
  state.counters["bytes_per_event"] = chunks ? static_cast<double>(bytes) / static_cast<double>(chunks) : 0;
  state.counters["longest_loop_gap_ms"] = static_cast<double>(longestGap);
}
BENCHMARK(BM_OutputToApplication)
    ->Args({80, 24})
    ->Args({300, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The library under test unless the caller names another; set before main runs.
const bool libraryChosen = [] {
  if (qEnvironmentVariableIsEmpty("PTYWEAVE_LIBRARY")) qputenv("PTYWEAVE_LIBRARY", PTYWEAVE_BENCH_LIBRARY);
  return true;
}();
