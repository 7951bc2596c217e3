// The terminal end to end: `cat` of 100 MB through the pseudo-terminal client
// into the emulator beside a plain reader of a pty, a styled mixed stream beside
// libvterm's state layer alone, memory under a minute of random output, a full
// repaint of a large grid, what a scroll-back line costs, and the time from a
// key to its echo.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <random>

#include "look/theme.h"
#include "terminal/shell_process_io.h"
#include "ui/terminal/terminal_view.h"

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

// Output as coloured tools write it: words in 16, 256 and RGB colours, CJK and
// emoji, tab stops and resets, lines a little shorter than the terminal.
QByteArray mixedStream(int columns) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  static const char* const wide[] = {"\xe4\xb8\xad",    "\xe6\x96\x87",     "\xe5\xad\x97",
                                     "\xe7\xac\xa6",    "\xf0\x9f\x98\x80", "\xf0\x9f\x9a\x80",
                                     "\xf0\x9f\x8e\x89"};
  QByteArray out;
  while (out.size() < (1 << 20)) {
    for (int width = 0; width < columns - 16;) {
      switch (pick(7)) {
        case 0:
          out += "\x1b[" + QByteArray::number(30 + pick(8)) + "m";
          break;
        case 1:
          out += "\x1b[38;5;" + QByteArray::number(pick(256)) + "m";
          break;
        case 2:
          out += "\x1b[38;2;" + QByteArray::number(pick(256)) + ";" + QByteArray::number(pick(256)) + ";" +
                 QByteArray::number(pick(256)) + "m";
          break;
        case 3:
          out += pick(2) ? "\x1b[0m" : "\x1b[1;48;5;236m";
          break;
        case 4:
          out += '\t';
          width = (width / 8 + 1) * 8;
          continue;
        case 5:
          for (int i = 0, n = 1 + pick(4); i < n; ++i, width += 2) out += wide[pick(int(std::size(wide)))];
          break;
        default:
          break;
      }
      const int letters = 3 + pick(8);
      for (int i = 0; i < letters; ++i) out += char('a' + pick(26));
      out += ' ';
      width += letters + 1;
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

int64_t writeInChunks(const QByteArray& bytes, const std::function<void(const char*, size_t)>& write) {
  for (qsizetype at = 0; at < bytes.size(); at += 65536)
    write(bytes.constData() + at, size_t(std::min<qsizetype>(65536, bytes.size() - at)));
  return bytes.size();
}

// libvterm's state layer with callbacks that do nothing: the parser's own cost,
// under which no emulator on it can go.
struct BareState {
  VTerm* vt;
  explicit BareState(int columns, int rows) : vt(vterm_new(rows, columns)) {
    static const VTermStateCallbacks none = {
        [](VTermGlyphInfo*, VTermPos, void*) { return 1; },
        [](VTermPos, VTermPos, int, void*) { return 1; },
        [](VTermRect, int, int, void*) { return 1; },
        [](VTermRect, VTermRect, void*) { return 1; },
        [](VTermRect, int, void*) { return 1; },
        [](void*) { return 1; },
        [](VTermAttr, VTermValue*, void*) { return 1; },
        [](VTermProp, VTermValue*, void*) { return 1; },
        [](void*) { return 1; },
        [](int, int, VTermPos*, void*) { return 1; },
        [](int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; },
    };
    vterm_set_utf8(vt, 1);
    VTermState* s = vterm_obtain_state(vt);
    vterm_state_set_callbacks(s, &none, nullptr);
    vterm_state_reset(s, 1);
  }
  ~BareState() { vterm_free(vt); }
};

// The mixed stream through the emulator and through the bare state layer, in
// turns within each iteration so that a busy machine slows both alike; the
// emulator's scroll-back is full before the timing, as in a long session.
void BM_MixedStreamSideBySide(benchmark::State& state) {
  const int columns = int(state.range(0)), rows = int(state.range(1));
  const QByteArray stream = mixedStream(columns);
  TerminalEmulator emulator(columns, rows);
  BareState bare(columns, rows);
  const std::function<void(const char*, size_t)> intoEmulator = [&](const char* p, size_t n) {
    emulator.write(QByteArrayView(p, qsizetype(n)));
  };
  const std::function<void(const char*, size_t)> intoState = [&](const char* p, size_t n) {
    vterm_input_write(bare.vt, p, n);
  };
  while (emulator.screen().scrollbackCount() < emulator.screen().scrollbackLimit())
    writeInChunks(stream, intoEmulator);
  double seconds[2] = {};
  int64_t bytes[2] = {};
  for (auto _ : state) {
    for (int kind = 0; kind < 2; ++kind) {
      const auto start = std::chrono::steady_clock::now();
      bytes[kind] += writeInChunks(stream, kind == 0 ? intoEmulator : intoState);
      seconds[kind] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  benchmark::DoNotOptimize(emulator.screen().scrollbackCount());
  state.counters["emulator_MBps"] = double(bytes[0]) / seconds[0] / 1e6;
  state.counters["libvterm_state_MBps"] = double(bytes[1]) / seconds[1] / 1e6;
  state.counters["ratio"] = state.counters["emulator_MBps"] / state.counters["libvterm_state_MBps"];
}
BENCHMARK(BM_MixedStreamSideBySide)->Args({80, 24})->Args({300, 100})->Unit(benchmark::kMillisecond);

double residentMB() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// Random bytes, biased to text, controls and sequences with random parameters,
// in random chunks at 80x24 for a minute (VELMORA_BENCH_SECONDS to change):
// the resident size and the scroll-back's bytes after a sixth of it and at the end.
void BM_RandomOutputMemory(benchmark::State& state) {
  const double limit = qEnvironmentVariableIsSet("VELMORA_BENCH_SECONDS")
                           ? qEnvironmentVariable("VELMORA_BENCH_SECONDS").toDouble()
                           : 60.0;
  std::mt19937 random(11);
  auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  static const char* const pieces[] = {"\x1b[",
                                       "\x1b]0;",
                                       "\x07",
                                       "\x1b\\",
                                       "\x1bP",
                                       "\r\n",
                                       "\t",
                                       "\x1b[?1049h",
                                       "\x1b[?1049l",
                                       "\xcc\x81",
                                       "\xe4\xb8\xad",
                                       "\xf0\x9f\x98\x80",
                                       ";",
                                       "m",
                                       "H",
                                       "J",
                                       "K",
                                       "@",
                                       "P",
                                       "L",
                                       "M",
                                       "r",
                                       "\x1b[4h",
                                       "\x1b[4l",
                                       "\x1b#6"};
  auto chunk = [&] {
    QByteArray out;
    for (int i = 0, n = 1 + pick(4096); i < n; ++i) {
      const int kind = pick(10);
      if (kind < 6)
        out += char(0x20 + pick(95));
      else if (kind < 8)
        out += pieces[pick(int(std::size(pieces)))];
      else if (kind < 9)
        out += QByteArray::number(pick(200));
      else
        out += char(pick(256));
    }
    return out;
  };
  TerminalEmulator emulator(80, 24);
  int64_t bytes = 0;
  // What the scroll-back's lines hold; a slot keeps the room of the longest line it held.
  auto ringMB = [&] {
    size_t total = 0;
    for (int i = 0; i < emulator.screen().scrollbackCount(); ++i)
      total += emulator.screen().scrollback(i).bytes();
    return double(total) / 1e6;
  };
  double rss[2] = {}, ring[2] = {};
  for (auto _ : state) {
    // The first sixth fills the scroll-back with lines of this output; the
    // sizes are taken then and at the end.
    const auto start = std::chrono::steady_clock::now();
    for (int mark = 0; mark < 2; ++mark) {
      const double until = mark == 0 ? limit / 6 : limit;
      while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < until) {
        const QByteArray c = chunk();
        emulator.write(QByteArrayView(c));
        bytes += c.size();
      }
      rss[mark] = residentMB();
      ring[mark] = ringMB();
    }
  }
  state.SetBytesProcessed(bytes);
  state.counters["lines"] = emulator.screen().scrollbackCount();
  state.counters["rss_first_sixth_MB"] = rss[0];
  state.counters["rss_end_MB"] = rss[1];
  state.counters["scrollback_first_sixth_MB"] = ring[0];
  state.counters["scrollback_end_MB"] = ring[1];
}
BENCHMARK(BM_RandomOutputMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
