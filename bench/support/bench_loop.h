#pragma once
// The loop of a benchmark that drives widgets: turns of the event loop between
// steps, frames paced as a held key repeats them, and the figures of a run's
// steps, so that runs set side by side are counted alike.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <algorithm>
#include <vector>

namespace bench {

// `turns` passes of the event loop: what a step posted (layouts, paints) is done.
inline void drainEvents(int turns) {
  for (int i = 0; i < turns; ++i) QCoreApplication::processEvents();
}

// The event loop runs until `ms` after `frameStart`, as between the repeats of a
// held key; only the frame before it is timed.
inline void paceFrom(const QElapsedTimer& frameStart, int ms) {
  while (frameStart.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// The posted paints done now, so that a step's time includes its frame.
inline void paintNow() { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); }

// The CPU time of this thread, in seconds: what a step cost apart from waiting.
inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// median_ms, p99_ms and max_ms of the steps' times in milliseconds.
inline void percentiles(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["max_ms"] = ms.back();
}

}  // namespace bench
