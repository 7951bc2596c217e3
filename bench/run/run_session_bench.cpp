// A progress bar redrawn with "\r" keeps growing one output line. Fed in
// 100-byte chunks, the run session must cost the same per byte at 1 MB as at
// 4 MB: each chunk is parsed once, never the whole line again.
#include <benchmark/benchmark.h>

#include <QString>

#include "run/run_session.h"

namespace {

// Coloured progress frames, "\r" between them, no line break at all.
QString progress(qsizetype bytes) {
  QString out;
  out.reserve(bytes + 64);
  for (int i = 0; out.size() < bytes; ++i) {
    const int done = i % 41;
    out += QStringLiteral("\x1b[32m[") + QString(done, u'#') + QString(40 - done, u' ') +
           QStringLiteral("]\x1b[0m \x1b[1m%1%\x1b[22m\r").arg(done * 100 / 40, 3);
  }
  out.truncate(bytes);
  return out;
}

void feed(benchmark::State& state, const RunnerTraits& runner) {
  const qsizetype bytes = state.range(0) * 1024 * 1024;
  const QString text = progress(bytes);
  for (auto _ : state) {
    RunSession session(localLauncher(), runner, LaunchSpec{}, QStringLiteral("progress"));
    for (qsizetype at = 0; at < text.size(); at += 100) session.log(text.mid(at, 100), OutputKind::stdout_);
    benchmark::DoNotOptimize(session.lines().back().spans().size());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_ProgressLine(benchmark::State& state) { feed(state, RunnerTraits{}); }

// With a compiler's problem pattern, sought again at every chunk of the line.
void BM_ProgressLineWithProblemPattern(benchmark::State& state) {
  RunnerTraits runner;
  runner.problemPattern = QStringLiteral("^(?<file>[^:\\s]+):(?<line>\\d+):(?:(?<column>\\d+):)?");
  feed(state, runner);
}

}  // namespace

BENCHMARK(BM_ProgressLine)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgressLineWithProblemPattern)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
