#pragma once
// Scrolling a page at a time, as a held Page Down does, for the benchmarks that
// set a view beside another.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QScrollBar>
#include <vector>

#include "bench_loop.h"

namespace bench {

// A page a turn through `bar`, back up at either end; each page's frame is the
// turn's time (the benchmark's manual time). `paceMs` 0 leaves no time between
// frames (the worst case); otherwise the event loop runs until that long after
// each frame began, as between the repeats of a held key, and only the frame is
// timed. The frames' times in ms.
inline std::vector<double> pagesOfScrolling(benchmark::State& state, QScrollBar* bar, int paceMs) {
  if (paceMs > 0) {
    // The page before the first came as long ago as the others.
    QElapsedTimer t;
    t.start();
    paceFrom(t, paceMs);
  }
  std::vector<double> ms;
  int direction = 1;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    bar->setValue(bar->value() + direction * bar->pageStep());
    paintNow();
    const double elapsed = t.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
    if (bar->value() >= bar->maximum() || bar->value() <= 0) direction = -direction;
    if (paceMs > 0) paceFrom(t, paceMs);
  }
  return ms;
}

}  // namespace bench
