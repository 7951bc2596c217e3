// Parsing Markdown: the preview parses on every change and the in-place
// editor on every keystroke, so a whole document's blocks and inline runs
// must cost less than cmark's parse and render of it, and no shape of input
// may make the time grow faster than the input.
#include <benchmark/benchmark.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <functional>

#include "markdown/md_document.h"

namespace {

// Inline parsing is a separate pass over each text a block holds, so this walks block text, list
// items, header cells and table rows in turn. The run total has no meaning of its own; it gives
// callers a result that depends on all that work, for DoNotOptimize to keep alive.
int parseAll(const QString& text) {
  int runs = 0;
  for (const MdBlock& b : parseMarkdown(text)) {
    runs += int(parseInline(b.text).size());
    for (const MdListItem& item : b.items) runs += int(parseInline(item.text).size());
    for (const QString& cell : b.header) runs += int(parseInline(cell).size());
    for (const QStringList& row : b.rows)
      for (const QString& cell : row) runs += int(parseInline(cell).size());
  }
  return runs;
}

QByteArray readDoc(const QString& path) {
  // If gzip can't start, the result is empty, just as for a plain file that fails to open; the
  // document then adds only the two newlines its caller appends.
  if (path.endsWith(".gz")) {
    QProcess gzip;
    gzip.start("gzip", {"-dc", path});
    gzip.waitForFinished(60000);
    return gzip.readAllStandardOutput();
  }
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The Markdown documentation on this machine, concatenated and repeated to 10 MB.
const QByteArray& manuals() {
  // Built once, on the first call. Both benchmarks make that call before their timed loop, so the
  // directory walk and the gzip processes stay out of the figures.
  static const QByteArray bytes = [] {
    QByteArray all;
    QDirIterator it("/usr/share/doc", {"*.md", "*.md.gz", "*.markdown"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all += readDoc(it.next()) + "\n\n";
    // Each file found adds at least two newlines, so this is empty only when none matched. Without
    // the fallback text the loop below would append nothing and never end.
    if (all.isEmpty()) all = "# Title\n\nSome *text* with `code` and [a link](x.md).\n\n- item\n- item\n\n";
    QByteArray out;
    while (out.size() < 10 * 1024 * 1024) out += all;
    out.truncate(10 * 1024 * 1024);
    return out;
  }();
  return bytes;
}

void BM_ParseManuals(benchmark::State& state) {
  const QByteArray& bytes = manuals();
  for (auto _ : state) {
    // Decoding is inside the loop, so the figure covers the step from raw UTF-8 bytes to blocks
    // and runs.
    const QString text = QString::fromUtf8(bytes);
    benchmark::DoNotOptimize(parseAll(text));
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseManuals)->Unit(benchmark::kMillisecond)->UseRealTime();

// cmark parses and renders the same bytes; its process start (about a
// millisecond) is inside the figure.
void BM_CmarkManuals(benchmark::State& state) {
  const QString cmark = QStandardPaths::findExecutable("cmark");
  if (cmark.isEmpty()) {
    state.SkipWithError("cmark is not installed");
    return;
  }
  QTemporaryFile file;
  file.open();
  file.write(manuals());
  // Closing flushes the buffered bytes so the child process reads them all. The file itself stays
  // until the object is destroyed, after the loop.
  file.close();
  for (auto _ : state) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(cmark, {file.fileName()});
    p.waitForFinished(-1);
  }
  state.SetBytesProcessed(state.iterations() * manuals().size());
}
// The work happens in a child process, which this process's CPU time leaves out, so wall time is
// needed.
BENCHMARK(BM_CmarkManuals)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shapes that make naive parsers quadratic, each repeated to a size.
const std::vector<std::pair<const char*, std::function<QString(int)>>>& shapes() {
  static const std::vector<std::pair<const char*, std::function<QString(int)>>> all = {
      {"nested_brackets", [](int n) { return QString(n / 2, u'[') + QString(n / 2, u']'); }},
      {"nested_links",
       [](int n) { return QString(n / 5, u'[') + u'a' + QStringLiteral("](b)").repeated(n / 5); }},
      {"emphasis_openers", [](int n) { return QStringLiteral("*a ").repeated(n / 3); }},
      {"underscore_openers", [](int n) { return QStringLiteral("_a ").repeated(n / 3); }},
      {"mixed_delimiters",
       [](int n) {
         // Each half is n / 20 copies of 10 characters: for n = 10,000, 5,000 of openers, then
         // 5,000 of closers in mirrored order.
         return QStringLiteral("*a _b ~~c ").repeated(n / 20) + QStringLiteral("c~~ b_ a* ").repeated(n / 20);
       }},
      {"backtick_runs",
       [](int n) {
         QString s;
         // Run lengths go 2, 3, up to 200, then 1, and round again, so the next run of equal
         // length is 200 runs away.
         for (int i = 1; s.size() < n; ++i) s += QString(i % 200 + 1, u'`') + u'a';
         return s;
       }},
      {"unclosed_links", [](int n) { return QStringLiteral("[a](b ").repeated(n / 6); }},
      {"link_openers", [](int n) { return QStringLiteral("[a ").repeated(n / 3); }},
      {"bracket_code", [](int n) { return QStringLiteral("[`").repeated(n / 2); }},
      {"escapes", [](int n) { return QStringLiteral("\\*").repeated(n / 2); }},
      {"nested_quotes", [](int n) { return QString(n, u'>') + QStringLiteral(" a"); }},
      {"nested_lists",
       [](int n) {
         QString s;
         // Indents climb from 0 to 499 spaces, then restart. The last line may carry the text past
         // n.
         for (int i = 0; s.size() < n; ++i) s += QString(i % 500, u' ') + QStringLiteral("- a\n");
         return s;
       }},
      {"long_blank_runs", [](int n) { return u'a' + QString(n, u' ') + u'b'; }},
      {"heading_hashes", [](int n) { return QStringLiteral("# ") + QStringLiteral(" #").repeated(n / 2); }},
  };
  return all;
}

void BM_Shape(benchmark::State& state, int shape) {
  const QString text = shapes()[shape].second(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parseAll(text));
  // Uses the real length, since the shapes round n down or overshoot it.
  state.SetBytesProcessed(state.iterations() * text.size());
}

// Runs during static initialization, so the shapes are registered before main starts. Sizes are
// tenfold apart: linear parsing takes about 10 times longer per step, quadratic about 100.
const bool registered = [] {
  for (size_t i = 0; i < shapes().size(); ++i)
    benchmark::RegisterBenchmark((std::string("BM_Shape/") + shapes()[i].first).c_str(), BM_Shape, int(i))
        ->Arg(10'000)
        ->Arg(100'000)
        ->Arg(1'000'000)
        ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
