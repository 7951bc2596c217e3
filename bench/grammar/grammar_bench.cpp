// Tokenizing real grammars over large files: a first full pass (lines per second) and the
// pass after a one-line edit (time per edit).
#include <benchmark/benchmark.h>

#include <QFile>
#include <QJsonDocument>
#include <map>

#include "grammar/textmate.h"
#include "heap_counter.h"
#include "../support/typescript_lines.h"

namespace {

const QString kFixtures = QStringLiteral(VELMORA_SOURCE_DIR "/tests/fixtures/grammars/");

QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
  return file.readAll();
}

// A fresh grammar of the fixture folder; the JavaScript and TypeScript grammars include no
// other scope that matters for these files.
std::shared_ptr<Grammar> loadGrammar(const char* file) {
  return std::make_shared<Grammar>(
      QJsonDocument::fromJson(readFile(kFixtures + QLatin1String(file))).object());
}

// A real source file repeated until the document has `count` lines. Each copy's lines end in
// their own short run of blanks and tabs (the copy number in binary), so that no line is a
// cache hit of an earlier copy.
QStringList documentOf(const char* sample, int count) {
  const QStringList lines =
      QString::fromUtf8(readFile(kFixtures + QStringLiteral("samples/") + QLatin1String(sample)))
          .split(u'\n');
  QStringList out;
  out.reserve(count);
  for (int copy = 0; out.size() < count; ++copy) {
    QString suffix = copy == 0 ? QString() : QString::number(copy, 2);
    suffix.replace(u'0', u' ').replace(u'1', u'\t');
    for (qsizetype i = 0; i < lines.size() && out.size() < count; ++i) out << lines[i] + suffix;
  }
  return out;
}

struct Input {
  const char* grammar;
  const char* sample;
};
const Input kJs{"javascript.json", "textwrap.js"};
const Input kTs{"typescript.json", "argparse.d.ts"};

// First pass over the document with a new grammar and tokenizer. The first iteration also
// compiles every pattern (the process-wide pattern cache starts empty); later ones reuse them.
void firstPass(benchmark::State& state, const Input& input) {
  const QStringList lines = documentOf(input.sample, int(state.range(0)));
  for (auto _ : state) {
    DocumentTokenizer tokenizer(loadGrammar(input.grammar));
    benchmark::DoNotOptimize(tokenizer.tokenize(lines));
  }
  state.counters["lines/s"] =
      benchmark::Counter(double(lines.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// One character typed into a line in the middle, then the whole document asked for again.
void editPass(benchmark::State& state, const Input& input) {
  QStringList lines = documentOf(input.sample, int(state.range(0)));
  DocumentTokenizer tokenizer(loadGrammar(input.grammar));
  tokenizer.tokenize(lines);
  const qsizetype middle = lines.size() / 2;
  const QString original = lines[middle];
  qint64 retokenized = 0;
  int edit = 0;
  for (auto _ : state) {
    lines[middle] = original + QString::number(edit++);
    benchmark::DoNotOptimize(tokenizer.tokenize(lines));
    retokenized += tokenizer.linesTokenizedLastPass();
  }
  state.counters["lines tokenized per edit"] =
      double(retokenized) / double(std::max<qint64>(1, state.iterations()));
}

// One 10 KB line of 5,000 nested brackets, from the document start: what the tokenizer holds
// at its peak (state and tokens) must grow with the depth, not with its square.
void nestedBrackets(benchmark::State& state, const char* grammarFile, char16_t open, char16_t close) {
  const QString line = QString(5000, QChar(open)) + QString(5000, QChar(close));
  const std::shared_ptr<Grammar> grammar = loadGrammar(grammarFile);
  int depth = grammar->tokenizeLine(line, RuleStack::root()).stack->depth();
  std::ptrdiff_t peak = 0;
  for (auto _ : state) {
    heap::resetPeak();
    const std::ptrdiff_t before = heap::inUse();
    {
      const LineResult result = grammar->tokenizeLine(line, RuleStack::root());
      benchmark::DoNotOptimize(result);
    }
    peak = std::max(peak, heap::peak() - before);
  }
  state.counters["peak MiB"] = double(peak) / (1024.0 * 1024.0);
  state.counters["depth"] = depth;
}

// Lines like those of the editor view's benchmark text: long TypeScript lines with template
// strings, arrow functions and type annotations.
void BM_TypeScriptLongLines(benchmark::State& state) {
  const auto& kLines = kTypeScriptLines;
  QStringList lines;
  for (int i = 0; i < 7000; ++i) {
    const char* l = kLines[i % 7];
    lines << QString::fromLatin1(l).replace(QLatin1String("%1"), QString::number(i)) +
                 QString(std::max(0, 52 - int(strlen(l))), u' ');
  }
  const std::shared_ptr<Grammar> grammar = loadGrammar("typescript.json");
  for (auto _ : state) {
    RuleStack::Ptr stack = RuleStack::root();
    for (const QString& line : lines) stack = grammar->tokenizeLine(line, stack).stack;
    benchmark::DoNotOptimize(stack);
  }
  state.counters["lines/s"] =
      benchmark::Counter(double(lines.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// One minified line of 100,000 characters, tokenized whole by Grammar::tokenizeLine (the editor
// leaves lines this long plain; stand-alone use and the step budget must still cope with them).
QString minifiedLine(const char* open, const char* piece) {
  QString line = QString::fromLatin1(open);
  for (int i = 0; line.size() < 100000; ++i)
    line += QString::fromLatin1(piece).replace(QLatin1String("%1"), QString::number(i));
  line.truncate(100000);
  return line;
}

void minified(benchmark::State& state, const char* grammarFile, const char* open, const char* piece) {
  const QString line = minifiedLine(open, piece);
  const std::shared_ptr<Grammar> grammar = loadGrammar(grammarFile);
  LineResult result = grammar->tokenizeLine(line, RuleStack::root());
  for (auto _ : state) {
    result = grammar->tokenizeLine(line, RuleStack::root());
    benchmark::DoNotOptimize(result);
  }
  state.counters["tokens"] = double(result.tokens.size());
  // Where the last token that is more than the open scopes starts: the end, when all of it was
  // tokenized.
  state.counters["last token at"] = result.tokens.isEmpty() ? 0.0 : double(result.tokens.last().start);
}

void BM_MinifiedJavaScriptLine(benchmark::State& state) {
  minified(state, "javascript.json", "",
           "!function(e,t){\"use strict\";var n%1={version:\"1.2.%1\",items:[1,2,3,4.5e3,null,!0],"
           "map:function(r){return r.map(function(o,i){return o*i+t.length})}};e.lib%1=n%1;"
           "for(var a=0;a<10;a++){n%1.items.push(a%3?\"x\"+a:'y'+a)}if(t&&t.length>0){n%1.re=/[a-z]+\\d*/gi}"
           "else{n%1.re=null}}(window,[]);");
}
void BM_MinifiedJsonLine(benchmark::State& state) {
  minified(
      state, "json.json", "[",
      "{\"id\":%1,\"name\":\"item %1\",\"tags\":[\"a\",\"b\\n\"],\"price\":12.5,\"ok\":true,\"next\":null},");
}

void BM_NestedBracketsJson(benchmark::State& state) { nestedBrackets(state, "json.json", u'[', u']'); }
void BM_NestedBracketsJavaScript(benchmark::State& state) {
  nestedBrackets(state, "javascript.json", u'[', u']');
}
void BM_FirstPassJavaScriptCold(benchmark::State& state) { firstPass(state, kJs); }
void BM_FirstPassTypeScriptCold(benchmark::State& state) { firstPass(state, kTs); }
void BM_FirstPassJavaScript(benchmark::State& state) { firstPass(state, kJs); }
void BM_FirstPassTypeScript(benchmark::State& state) { firstPass(state, kTs); }
void BM_EditJavaScript(benchmark::State& state) { editPass(state, kJs); }
void BM_EditTypeScript(benchmark::State& state) { editPass(state, kTs); }

}  // namespace

// The cold runs come first, while no pattern has been compiled yet.
BENCHMARK(BM_FirstPassJavaScriptCold)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPassTypeScriptCold)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPassJavaScript)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPassTypeScript)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditJavaScript)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditTypeScript)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeScriptLongLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedBracketsJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinifiedJavaScriptLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinifiedJsonLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedBracketsJavaScript)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
