// The terminal end to end: `cat` of 100 MB through the pseudo-terminal client
// into the emulator beside a plain reader of a pty, a full repaint of a large
// grid, what a scroll-back line costs, and the time from a key to its echo.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include "look/theme.h"
#include "terminal/shell_process_io.h"
#include "terminal_view/terminal_view.h"

namespace {

constexpr qint64 kFileBytes = 100 * 1000 * 1000;

QString makeFile(int columns) {
  static QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("lines-%1").arg(columns));
  QFile file(path);
  if (file.exists()) return path;
  file.open(QIODevice::WriteOnly);
  QByteArray line;
  for (int i = 0; i < columns - 1; ++i) line += char('!' + (i * 13) % 90);
  line += '\n';
  QByteArray block;
  while (block.size() < (1 << 20)) block += line;
  for (qint64 written = 0; written < kFileBytes; written += block.size()) file.write(block);
  return path;
}

template <typename T>
T await(QCoro::Task<T> task) {
  std::optional<T> out;
  std::exception_ptr error;
  QEventLoop loop;
  auto driver = [](QCoro::Task<T> t, std::optional<T>* o, std::exception_ptr* e,
                   QEventLoop* l) -> QCoro::Task<void> {
    try {
      o->emplace(co_await std::move(t));
    } catch (...) {
      *e = std::current_exception();
    }
    l->quit();
  }(std::move(task), &out, &error, &loop);
  if (!out && !error) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

void awaitVoid(QCoro::Task<void> task) {
  bool done = false;
  QEventLoop loop;
  auto driver = [](QCoro::Task<void> t, bool* d, QEventLoop* l) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
    }
    *d = true;
    l->quit();
  }(std::move(task), &done, &loop);
  if (!done) loop.exec();
}

// `cat` of the file through the pseudo-terminal client into an emulator, or, without
// `emulate`, into a listener that only counts; gives the bytes read.
int64_t catThroughClient(const QString& file, int columns, int rows, bool emulate = true) {
  int64_t bytes = 0;
  TerminalEmulator emulator(columns, rows);
  auto shell = await(startShell({QStringLiteral("cat"), std::nullopt, {}, QStringList{file}, columns, rows}));
  bool done = false;
  QEventLoop loop;
  shell->listen(
      [&](const QByteArray& chunk) {
        bytes += chunk.size();
        if (emulate) emulator.write(QByteArrayView(chunk));
      },
      [&] {
        done = true;
        loop.quit();
      });
  if (!done) loop.exec();
  awaitVoid(shell->close());
  benchmark::DoNotOptimize(emulator.screen().scrollbackCount());
  return bytes;
}

// The same `cat` in a pty of the same size, read by a plain loop: the ceiling.
int64_t catRawPty(const QByteArray& file, int columns, int rows) {
  int64_t bytes = 0;
  std::vector<char> buffer(65536);
  winsize size{uint16_t(rows), uint16_t(columns), 0, 0};
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    execlp("cat", "cat", file.constData(), nullptr);
    _exit(127);
  }
  for (;;) {
    const ssize_t n = read(master, buffer.data(), buffer.size());
    if (n <= 0) break;
    bytes += n;
  }
  close(master);
  waitpid(pid, nullptr, 0);
  return bytes;
}

void BM_CatIntoEmulator(benchmark::State& state) {
  const int columns = int(state.range(0)), rows = int(state.range(1));
  const QString file = makeFile(columns);
  int64_t bytes = 0;
  for (auto _ : state) bytes += catThroughClient(file, columns, rows);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CatIntoEmulator)->Args({80, 24})->Args({300, 100})->Unit(benchmark::kMillisecond)->UseRealTime();

// The emulator alone: the same lines from memory in 64 KiB writes, with the
// carriage returns a pty adds. A long `cat` spends nearly all its time with the
// scroll-back full, so the emulator is filled once before the timing.
void BM_EmulatorFromMemory(benchmark::State& state) {
  const int columns = int(state.range(0)), rows = int(state.range(1));
  QFile file(makeFile(columns));
  file.open(QIODevice::ReadOnly);
  const QByteArray block = file.read(1 << 20).replace("\n", "\r\n");
  TerminalEmulator emulator(columns, rows);
  auto writeBlock = [&] {
    for (qsizetype at = 0; at < block.size(); at += 65536)
      emulator.write(QByteArrayView(block.constData() + at, std::min<qsizetype>(65536, block.size() - at)));
  };
  while (emulator.screen().scrollbackCount() < emulator.screen().scrollbackLimit()) writeBlock();
  for (auto _ : state) {
    writeBlock();
    benchmark::DoNotOptimize(emulator.screen().scrollbackCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * block.size());
}
BENCHMARK(BM_EmulatorFromMemory)->Args({80, 24})->Args({300, 100})->Unit(benchmark::kMillisecond);

void BM_CatRawPty(benchmark::State& state) {
  const int columns = int(state.range(0)), rows = int(state.range(1));
  const QByteArray file = QFile::encodeName(makeFile(columns));
  int64_t bytes = 0;
  for (auto _ : state) bytes += catRawPty(file, columns, rows);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CatRawPty)->Args({80, 24})->Args({300, 100})->Unit(benchmark::kMillisecond)->UseRealTime();

// The raw reader, the client with a listener that only counts, and the client
// into the emulator, in turns within each iteration (each iteration starting
// with the next one), so that a busy machine slows them alike: their rates in
// MB/s and the emulator's share of raw.
void BM_CatSideBySide(benchmark::State& state) {
  const int columns = int(state.range(0)), rows = int(state.range(1));
  const QString file = makeFile(columns);
  const QByteArray encoded = QFile::encodeName(file);
  enum { raw, client, emulator, kinds };
  double seconds[kinds] = {};
  int64_t bytes[kinds] = {};
  int first = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < kinds; ++turn) {
      const int kind = (first + turn) % kinds;
      QElapsedTimer timer;
      timer.start();
      bytes[kind] += kind == raw ? catRawPty(encoded, columns, rows)
                                 : catThroughClient(file, columns, rows, kind == emulator);
      seconds[kind] += double(timer.nsecsElapsed()) / 1e9;
    }
    first = (first + 1) % kinds;
  }
  auto rate = [&](int kind) { return double(bytes[kind]) / seconds[kind] / 1e6; };
  state.counters["raw_MBps"] = rate(raw);
  state.counters["client_MBps"] = rate(client);
  state.counters["emulator_MBps"] = rate(emulator);
  state.counters["ratio"] = rate(emulator) / rate(raw);
}
BENCHMARK(BM_CatSideBySide)
    ->Args({80, 24})
    ->Args({300, 100})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every cell of a 200x60 grid written in colour, painted at once.
void BM_FullRepaint(benchmark::State& state) {
  loadApplicationFonts();
  TerminalEmulator emulator(200, 60);
  QByteArray text;
  for (int r = 0; r < 60; ++r) {
    text += "\x1b[" + QByteArray::number(r + 1) + ";1H";
    for (int c = 0; c < 200; c += 10) text += "\x1b[3" + QByteArray::number(c / 10 % 8) + "mabcdefghij";
  }
  emulator.write(QByteArrayView(text));
  TerminalView view(&emulator);
  view.setTheme(terminalThemeFor(nightScheme()));
  view.setFontSize(12.5);
  view.resize(int(view.cellSize().width() * 200) + 1, int(view.cellSize().height() * 60) + 1);
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  // render() paints the view's background before its cells, as a repaint in a window does.
  for (auto _ : state) view.render(&image);
  state.counters["columns"] = emulator.columns();
  state.counters["rows"] = emulator.rows();
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

// Memory of a full 10,000-line scroll-back of 200-column lines.
void BM_ScrollbackBytesPerLine(benchmark::State& state) {
  const bool coloured = state.range(0);
  QByteArray line;
  for (int c = 0; c < 200; c += 10)
    line += (coloured ? "\x1b[3" + QByteArray::number(c / 10 % 8) + "m" : QByteArray()) + "abcdefghij";
  line += "\r\n";
  double perLine = 0;
  for (auto _ : state) {
    TerminalEmulator emulator(200, 60);
    for (int i = 0; i < 10100; ++i) emulator.write(QByteArrayView(line));
    const TerminalScreen& s = emulator.screen();
    size_t total = 0;
    for (int i = 0; i < s.scrollbackCount(); ++i) total += s.scrollback(i).bytes();
    perLine = double(total) / s.scrollbackCount();
  }
  state.counters["bytes_per_line"] = perLine;
}
BENCHMARK(BM_ScrollbackBytesPerLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// A key typed into the emulator until its echo from a raw child is on the screen.
void BM_KeyToEcho(benchmark::State& state) {
  auto emulator = std::make_unique<TerminalEmulator>(80, 24);
  auto shell = await(startShell({QStringLiteral("sh"),
                                 std::nullopt,
                                 {},
                                 QStringList{"-c", "stty raw -echo; echo ready; exec cat"},
                                 80,
                                 24}));
  QEventLoop loop;
  bool ready = false;
  int echoed = 0;
  shell->listen([&](const QByteArray& chunk) {
    emulator->write(QByteArrayView(chunk));
    if (!ready && emulator->bufferText().contains("ready")) ready = true;
    echoed += int(chunk.count('x'));
    loop.quit();
  });
  emulator->onOutput = [&](const QByteArray& b) { shell->write(QString::fromUtf8(b)); };
  while (!ready) loop.exec();
  for (auto _ : state) {
    const int before = echoed;
    emulator->textInput(QStringLiteral("x"));
    while (echoed == before) loop.exec();
  }
  awaitVoid(shell->close());
}
BENCHMARK(BM_KeyToEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("PTYWEAVE_LIBRARY")) qputenv("PTYWEAVE_LIBRARY", PTYWEAVE_BENCH_LIBRARY);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
