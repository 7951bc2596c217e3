// Reading a 10 MB JSON file with every node's range, beside QJsonDocument on
// the same bytes: the language service reads the whole document again at
// every pause in typing, so it must not be slower than Qt's own reader.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include "json/json_document.h"

namespace {

// A lock-file-like array of records: nested objects, strings with escapes and
// non-ASCII text, integers, fractions, booleans and nulls, indented by two.
const QByteArray& tenMegabytes() {
  static const QByteArray bytes = [] {
    QByteArray out;
    out.reserve(10 * 1024 * 1024 + 4096);
    out += "{\n  \"packages\": [\n";
    for (int i = 0; out.size() < 10 * 1024 * 1024; ++i) {
      if (i) out += ",\n";
      out += "    {\n      \"name\": \"package-";
      out += QByteArray::number(i);
      out += "\",\n      \"version\": \"1.";
      out += QByteArray::number(i % 97);
      out += ".0\",\n      \"resolved\": \"https://registry.example/p/-/p-";
      out += QByteArray::number(i);
      out += ".tgz\",\n      \"size\": ";
      out += QByteArray::number(qint64(i) * 7919);
      out += ",\n      \"ratio\": 0.";
      out += QByteArray::number(i % 1000 + 1000);
      out += ",\n      \"dev\": ";
      out += i % 3 ? "false" : "true";
      out += ",\n      \"license\": null,\n      \"description\": \"caf\xc3\xa9 \\\"quoted\\\" \\u00e9 line\\nnext\",";
      out += "\n      \"dependencies\": {\"a\": \"^1.0.0\", \"b\": [1, 2, 3]}\n    }";
    }
    out += "\n  ]\n}\n";
    return out;
  }();
  return bytes;
}

void BM_TolerantReaderWithRanges(benchmark::State& state) {
  const QByteArray& bytes = tenMegabytes();
  for (auto _ : state) {
    // From the bytes, so the UTF-8 decoding is counted as Qt's reader counts it.
    json::Document doc = json::Document::parse(QString::fromUtf8(bytes));
    if (!doc.root() || !doc.errors().isEmpty()) state.SkipWithError("the file did not read cleanly");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_TolerantReaderWithRanges)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QJsonDocument(benchmark::State& state) {
  const QByteArray& bytes = tenMegabytes();
  for (auto _ : state) {
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) state.SkipWithError("QJsonDocument did not read the file");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_QJsonDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10 MB of digits as one number: whole, and after "0.". A reader of long
// numbers must stay linear in their length.
void BM_TenMegabyteNumber(benchmark::State& state) {
  const QString digits(10 * 1024 * 1024, u'7');
  const QString text = state.range(0) ? QStringLiteral("0.") + digits : digits;
  for (auto _ : state) {
    json::Document doc = json::Document::parse(text);
    if (!doc.root() || !doc.errors().isEmpty()) state.SkipWithError("the number did not read cleanly");
    benchmark::DoNotOptimize(doc);
  }
  state.SetLabel(state.range(0) ? "fraction" : "integer");
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_TenMegabyteNumber)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
