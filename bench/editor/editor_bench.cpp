// The document model on a large TypeScript file: opening it, typing in its middle, styling the
// visible lines, and the memory it holds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <algorithm>
#include <chrono>

#include "editor/code_controller.h"
#include "grammar/textmate.h"

namespace {

const QString kFixtures = QStringLiteral(VELMORA_SOURCE_DIR "/tests/fixtures/grammars/");
constexpr qsizetype kLines = 200000;
constexpr qsizetype kVisible = 60;

QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
  return file.readAll();
}

// The sample repeated to 200,000 lines, each copy inside a namespace of its own with its lines
// indented, which brings the file to about 8 MiB of UTF-8.
const QByteArray& fileBytes() {
  static const QByteArray bytes = [] {
    const QList<QByteArray> sample =
        readFile(kFixtures + QStringLiteral("samples/argparse.d.ts")).split('\n');
    const QByteArray indent(15, ' ');
    QByteArray out;
    out.reserve(9 << 20);
    qsizetype lines = 0;
    for (int copy = 0; lines < kLines; ++copy) {
      out += "declare namespace copy" + QByteArray::number(copy) + " {\n";
      ++lines;
      for (qsizetype i = 0; i < sample.size() && lines < kLines - 1; ++i, ++lines)
        out += indent + sample[i] + '\n';
      out += "}";
      if (++lines < kLines) out += '\n';
    }
    return out;
  }();
  return bytes;
}

std::shared_ptr<Grammar> typescript() {
  static const std::shared_ptr<Grammar> grammar = std::make_shared<Grammar>(
      QJsonDocument::fromJson(readFile(kFixtures + QStringLiteral("typescript.json"))).object());
  return grammar;
}

SyntaxTheme theme() {
  return SyntaxTheme({{"keyword", QColor(0xC678DD), false, false},
                      {"storage", QColor(0xC678DD), false, false},
                      {"string", QColor(0x98C379), false, false},
                      {"comment", QColor(0x7F848E), true, false},
                      {"entity.name", QColor(0x61AFEF), false, false},
                      {"variable", QColor(0xE06C75), false, false},
                      {"support.type", QColor(0x56B6C2), false, false}},
                     QColor(0xDCE1EA));
}

qint64 residentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void tokenizeLines(CodeController& c, qsizetype first, qsizetype count) {
  for (qsizetype line = first; line < std::min(first + count, c.lineCount()); ++line)
    benchmark::DoNotOptimize(c.lineTokens(line));
}

// What the model of the file holds once opened, scrolled to its middle and typed in. It runs
// first, before other benchmarks leave freed memory in the process.
void memory(benchmark::State& state) {
  const QByteArray& bytes = fileBytes();
  typescript();
  for (auto _ : state) {
    const qint64 before = residentBytes();
    {
      CodeController c(QString::fromUtf8(bytes), theme(), 2);
      c.setGrammar(typescript());
      state.counters["opened_bytes"] = double(residentBytes() - before);
      const qsizetype middle = c.lineCount() / 2;
      tokenizeLines(c, middle, kVisible);
      state.counters["scrolled_bytes"] = double(residentBytes() - before);
      {
        const struct mallinfo2 info = mallinfo2();
        state.counters["heap_in_use"] = double(info.uordblks + info.hblkhd);
      }
      c.setSelection(TextSelection::caret(c.lineEnd(middle)));
      const QString typed = QStringLiteral("    const total = values.reduce((a, b) => a + b, 0); // sum\n");
      for (int i = 0; i < 10000; ++i) {
        const qsizetype at = c.selection().extent;
        c.replace(at, at, QString(typed[i % typed.size()]), EditKind::Typing);
        benchmark::DoNotOptimize(c.lineTokens(c.lineAt(c.selection().extent)));
      }
      const qint64 held = residentBytes() - before;
      state.counters["utf16_bytes"] = double(c.length() * 2);
      state.counters["resident_bytes"] = double(held);
      state.counters["resident_per_utf16"] = double(held) / double(c.length() * 2);
    }
  }
}
BENCHMARK(memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// From the file's bytes to a model whose first screen is tokenized.
void open(benchmark::State& state) {
  typescript();
  const QByteArray& bytes = fileBytes();
  {
    // Patterns compile on first use; an editor that opens its second TypeScript file has them.
    CodeController warm(QString::fromUtf8(bytes), theme(), 2);
    warm.setGrammar(typescript());
    tokenizeLines(warm, 0, kVisible);
  }
  for (auto _ : state) {
    auto c = std::make_unique<CodeController>(QString::fromUtf8(bytes), theme(), 2);
    c->setGrammar(typescript());
    tokenizeLines(*c, 0, kVisible);
    benchmark::DoNotOptimize(c->lineCount());
    // Closing the file is not part of opening it.
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(bytes.size());
  state.counters["lines"] = double(kLines);
}
BENCHMARK(open)->Unit(benchmark::kMillisecond);

// Typing in the middle of the file: each keystroke is an edit through the model (lines, line
// starts, marks, undo) and the tokens of the touched line, as a view asks for them.
void typing(benchmark::State& state) {
  CodeController c(QString::fromUtf8(fileBytes()), theme(), 2);
  c.setGrammar(typescript());
  const qsizetype middle = c.lineCount() / 2;
  // The view scrolled there: the lines above it were tokenized on the way.
  tokenizeLines(c, middle - kVisible / 2, kVisible);
  QList<EditorDiagnostic> diagnostics;
  for (qsizetype line = 0; line < c.lineCount(); line += 1000)
    diagnostics.append(EditorDiagnostic{c.lineStart(line), c.lineStart(line) + 5, "m", QColor(Qt::red), {}});
  c.setDiagnostics(diagnostics);
  c.setSelection(TextSelection::caret(c.lineEnd(middle)));

  const QString typed = QStringLiteral("    const total = values.reduce((a, b) => a + b, 0); // sum\n");
  constexpr int kKeys = 10000;
  std::vector<double> micros;
  micros.reserve(kKeys);
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      const QString key(typed[i % typed.size()]);
      const auto start = std::chrono::steady_clock::now();
      const qsizetype at = c.selection().extent;
      c.replace(at, at, key, EditKind::Typing);
      benchmark::DoNotOptimize(c.lineTokens(c.lineAt(c.selection().extent)));
      const auto end = std::chrono::steady_clock::now();
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  std::vector<double> breaks;
  double otherMax = 0;
  for (size_t i = 0; i < micros.size(); ++i) {
    if (typed[qsizetype(i) % typed.size()] == u'\n') {
      breaks.push_back(micros[i]);
    } else {
      otherMax = std::max(otherMax, micros[i]);
    }
  }
  state.counters["char_max_us"] = otherMax;
  std::sort(breaks.begin(), breaks.end());
  state.counters["enter_median_us"] = breaks[breaks.size() / 2];
  state.counters["enter_max_us"] = breaks.back();
  std::vector<double> sorted = micros;
  std::sort(sorted.begin(), sorted.end());
  state.counters["median_us"] = sorted[sorted.size() / 2];
  state.counters["p99_us"] = sorted[sorted.size() * 99 / 100];
  state.counters["max_us"] = sorted.back();
}
BENCHMARK(typing)->Iterations(1)->Unit(benchmark::kMillisecond);

// Styled runs of one screen in the middle, with search matches and diagnostics on it. The
// 8 MiB file is past the length that is coloured, so its runs are plain text with overlays; the
// largest file that is still coloured (the first 2,000,000 characters) shows the cost of colour.
void visibleRuns(benchmark::State& state) {
  QString text = QString::fromUtf8(fileBytes());
  if (state.range(0)) {
    text.truncate(CodeController::kMaxTokenizedLength);
    text.truncate(text.lastIndexOf(u'\n'));
  }
  CodeController c(text, theme(), 2);
  c.setGrammar(typescript());
  const qsizetype first = c.lineCount() / 2;
  QList<TextRange> matches;
  for (qsizetype line = first; line < first + kVisible; line += 3)
    matches.append(TextRange{c.lineStart(line) + 15, c.lineStart(line) + 21});
  c.setMatches(matches, 2);
  c.setDiagnostics(
      {EditorDiagnostic{c.lineStart(first + 10), c.lineStart(first + 11), "m", QColor(Qt::red), {}}});
  QTextCharFormat style;
  style.setFontFamilies({QStringLiteral("JetBrainsMono")});
  benchmark::DoNotOptimize(c.buildTextSpan(style, first, kVisible));
  qsizetype runs = 0;
  qsizetype coloured = 0;
  for (auto _ : state) {
    const QList<StyledRun> out = c.buildTextSpan(style, first, kVisible);
    runs = out.size();
    coloured = std::count_if(out.begin(), out.end(), [&](const StyledRun& run) {
      return run.style->foreground().color() != c.theme().foreground();
    });
    benchmark::DoNotOptimize(out);
  }
  state.counters["runs"] = double(runs);
  state.counters["coloured_runs"] = double(coloured);
  state.counters["lines"] = double(c.lineCount());
}
BENCHMARK(visibleRuns)->ArgName("coloured")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
