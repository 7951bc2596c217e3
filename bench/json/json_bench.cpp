// Reading large objects with the order-keeping reader: preference files,
// layouts and scratch workspaces are read with it at start-up, and every
// preference write re-reads the whole file.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include "core/json_writer.h"

namespace {

// An object of `members` members of about 50 bytes each, with values of every
// kind a preference file holds.
QByteArray objectText(qsizetype members) {
  QByteArray out;
  out.reserve(members * 52 + 2);
  out += '{';
  for (qsizetype i = 0; i < members; ++i) {
    if (i) out += ',';
    const qsizetype start = out.size();
    out += "\"setting.";
    out += QByteArray::number(i).rightJustified(7, '0');
    out += "\":";
    switch (i % 6) {
      case 0:
        out += "\"a text value of some length\\n\"";
        break;
      case 1:
        out += QByteArray::number(i * 7919);
        break;
      case 2:
        out += "0.61803398874989484";
        break;
      case 3:
        out += "true";
        break;
      case 4:
        out += "[\"/home/u/a.txt\",\"/b\",3]";
        break;
      case 5:
        out += "{\"files\":[],\"on\":false,\"n\":null}";
        break;
    }
    while (out.size() - start < 49) out += ' ';
  }
  out += '}';
  return out;
}

void read(benchmark::State& state, qsizetype members) {
  const QByteArray bytes = objectText(members);
  for (auto _ : state) {
    // From the file's bytes, as the stores read it.
    auto parsed = parseJsonOrdered(QString::fromUtf8(bytes));
    if (!parsed || parsed->size() != members) state.SkipWithError("the object did not read back whole");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
  state.SetItemsProcessed(state.iterations() * members);
  state.SetComplexityN(members);
}

// A 50 MB object of a million members must read in well under a second.
void BM_ReadMillionMemberObject(benchmark::State& state) { read(state, 1000000); }
BENCHMARK(BM_ReadMillionMemberObject)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time per size: the fitted order must be linear.
void BM_ReadObjectBySize(benchmark::State& state) { read(state, state.range(0)); }
BENCHMARK(BM_ReadObjectBySize)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Lookups and in-place replacement in a large object (the preference copy in
// memory serves every getter this way).
void BM_LookUpAndReplaceInLargeObject(benchmark::State& state) {
  JsonNode o = *parseJsonOrdered(QString::fromUtf8(objectText(100000)));
  const QString key = QStringLiteral("setting.0077777");
  qint64 n = 0;
  for (auto _ : state) {
    o.set(key, JsonNode(++n));
    benchmark::DoNotOptimize(o[key].toInteger());
  }
}
BENCHMARK(BM_LookUpAndReplaceInLargeObject);

}  // namespace

BENCHMARK_MAIN();
