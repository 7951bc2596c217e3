// Installing a package file of tens of MB (text files and a few MB of fonts and
// images, made at start by make_package_zip.py) through the host into a store
// on disk, beside bsdtar unpacking the same archive to a folder: time, and the
// peak resident memory of each (ours: what this process's high-water mark
// rose by over what it held before; bsdtar: its whole process).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include "../support/resident.h"
#include "core/blob_store_io.h"
#include "extensions/extension_host.h"
#include "made_archive.h"
#include "support/event_loop.h"

namespace {

using bench::resetPeakResident;
using bench::statusMb;
using testing_support::run;

// The archive, made once for every benchmark of the run.
const bench::MadeArchive& archive() {
  static const bench::MadeArchive made("make_package_zip.py", QStringLiteral("big.zip"));
  return made;
}

void BM_InstallFromZip(benchmark::State& state) {
  const bench::MadeArchive& a = archive();
  if (a.bytes.isEmpty()) return state.SkipWithError("the archive was not made (python3?)");
  QTemporaryDir storeDir;
  ExtensionHost host{QString()};
  run(host.load(std::make_shared<FolderBlobStore>(storeDir.path())));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QByteArray bytes = a.bytes;
    bytes.detach();
    resetPeakResident();
    const double before = statusMb("VmRSS:");
    state.ResumeTiming();
    run([](ExtensionHost& h, QByteArray b) -> QCoro::Task<void> {
      co_await h.installFromZip(std::move(b), QStringLiteral("big.zip"));
    }(host, std::move(bytes)));
    state.PauseTiming();
    peak = std::max(peak, statusMb("VmHWM:") - before);
    if (!host.byId(QStringLiteral("bench.big"))) state.SkipWithError("not installed");
    state.ResumeTiming();
  }
  state.counters["archive_MB"] = double(a.bytes.size()) / (1 << 20);
  state.counters["peak_added_MB"] = peak;
  state.SetBytesProcessed(state.iterations() * a.bytes.size());
}
BENCHMARK(BM_InstallFromZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BsdtarExtract(benchmark::State& state) { bench::bsdtarExtract(state, archive()); }
BENCHMARK(BM_BsdtarExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
