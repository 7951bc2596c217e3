// Reading a 10 MB JSON file with every node's range, beside QJsonDocument on
// the same bytes: the language service reads the whole document again at
// every pause in typing, so it must not be slower than Qt's own reader.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryFile>

#include "json/json_document.h"

namespace {

// A lock-file-like array of records of about `size` bytes: nested objects,
// strings with escapes and non-ASCII text, integers, fractions, booleans and
// nulls, indented by two.
QByteArray lockFile(qsizetype size) {
  QByteArray out;
  out.reserve(size + 4096);
  out += "{\n  \"packages\": [\n";
  for (int i = 0; out.size() < size; ++i) {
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
}

// One object of a million members of about 50 bytes, values of every kind.
QByteArray millionMembers() {
  QByteArray out;
  out.reserve(52 * 1000000 + 2);
  out += '{';
  for (int i = 0; i < 1000000; ++i) {
    if (i) out += ',';
    const qsizetype start = out.size();
    out += "\"setting.";
    out += QByteArray::number(i).rightJustified(7, '0');
    out += "\":";
    static const char* const kValues[] = {"\"a text value of some length\\n\"", "7919", "0.61803398874989484",
                                          "true", "[\"/home/u/a.txt\",\"/b\",3]", "{\"files\":[],\"on\":false,\"n\":null}"};
    out += kValues[i % 6];
    while (out.size() - start < 49) out += ' ';
  }
  out += '}';
  return out;
}

// The shapes each reader is measured on: 0 and 1 lock files of 10 and 50 MB,
// 2 a million-member object.
const QByteArray& shape(int which) {
  static const QByteArray shapes[] = {lockFile(10 * 1024 * 1024), lockFile(50 * 1024 * 1024), millionMembers()};
  return shapes[which];
}
const char* const kShapeNames[] = {"10 MB lock file", "50 MB lock file", "million-member object"};

void BM_TolerantReaderWithRanges(benchmark::State& state) {
  const QByteArray& bytes = shape(int(state.range(0)));
  for (auto _ : state) {
    // From the bytes, so the UTF-8 decoding is counted as Qt's reader counts it.
    json::Document doc = json::Document::parse(QString::fromUtf8(bytes));
    if (!doc.root() || !doc.errors().isEmpty()) state.SkipWithError("the file did not read cleanly");
    benchmark::DoNotOptimize(doc);
  }
  state.SetLabel(kShapeNames[state.range(0)]);
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_TolerantReaderWithRanges)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// JSON.parse on Node reading the same bytes, when node is on the PATH; each
// iteration's time is one read as the peer measured it.
void BM_JsonParseOnNode(benchmark::State& state) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) {
    state.SkipWithError("have node on the PATH");
    return;
  }
  const QByteArray& bytes = shape(int(state.range(0)));
  QTemporaryFile file;
  if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
    state.SkipWithError("could not write the file for the peer");
    return;
  }
  constexpr int kReads = 10;
  QProcess peer;
  peer.start(node, {QStringLiteral(VELMORA_SOURCE_DIR "/bench/json_document/json_parse_peer.mjs"), file.fileName(),
                    QString::number(kReads)});
  peer.waitForFinished(-1);
  const QJsonArray times = QJsonDocument::fromJson(peer.readAllStandardOutput()).array();
  if (peer.exitCode() != 0 || times.size() != kReads) {
    state.SkipWithError(qPrintable(u"the peer failed: "_qs + QString::fromUtf8(peer.readAllStandardError())));
    return;
  }
  qsizetype i = 0;
  for (auto _ : state) state.SetIterationTime(times[i++ % times.size()].toDouble() / 1000);
  state.SetLabel(kShapeNames[state.range(0)]);
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_JsonParseOnNode)->DenseRange(0, 2)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_QJsonDocument(benchmark::State& state) {
  const QByteArray& bytes = shape(int(state.range(0)));
  for (auto _ : state) {
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) state.SkipWithError("QJsonDocument did not read the file");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_QJsonDocument)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
