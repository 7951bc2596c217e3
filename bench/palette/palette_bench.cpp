// The palette's file rows as a key changes the query, over 5,000 and 100,000 paths of a real
// folder's shape (the goal: the first rows within 50 ms of a key on 100,000), beside the
// bare floor of the same work: a case-blind substring test of every name, nothing ranked.
#include <benchmark/benchmark.h>

#include <QStringList>

#include "ui/docks/palette_items.h"

namespace {

const QString kRoot = QStringLiteral("/home/user/projects/large");

QStringList paths(int count) {
  QStringList out;
  out.reserve(count);
  const char* kinds[] = {"controller", "model", "view", "service", "test", "util", "widget", "parser"};
  for (int i = 0; i < count; ++i)
    out.append(QStringLiteral("%1/src/module%2/sub%3/%4_%5.cpp")
                   .arg(kRoot)
                   .arg(i / 1000)
                   .arg((i / 50) % 20)
                   .arg(QLatin1String(kinds[i % 8]))
                   .arg(i));
  return out;
}

// A name, a part of one and letters in order that only the fuzzy test finds.
const char* kQueries[] = {"parser_99", "widget", "smsv9"};

void BM_PaletteFileRows(benchmark::State& state) {
  const QStringList files = paths(int(state.range(0)));
  const QString query = QLatin1String(kQueries[state.range(1)]);
  PaletteSource source;
  source.workspace = PaletteSource::Workspace{true, kRoot};
  size_t rows = 0;
  for (auto _ : state) rows = paletteItems({}, files, query, source).size();
  state.counters["rows"] = double(rows);
}

void BM_BareNameFilter(benchmark::State& state) {
  const QStringList files = paths(int(state.range(0)));
  const QString query = QLatin1String(kQueries[state.range(1)]);
  qsizetype hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const QString& f : files)
      if (QStringView(f).sliced(f.lastIndexOf(u'/') + 1).contains(query, Qt::CaseInsensitive)) ++hits;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = double(hits);
}

void queries(benchmark::internal::Benchmark* b) {
  for (const int count : {5000, 100000})
    for (int q = 0; q < int(std::size(kQueries)); ++q) b->Args({count, q});
}
BENCHMARK(BM_PaletteFileRows)->Apply(queries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareNameFilter)->Apply(queries)->Unit(benchmark::kMillisecond);

}  // namespace
