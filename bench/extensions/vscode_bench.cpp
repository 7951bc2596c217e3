// VS Code packages: parsePlist over a property-list grammar of about 1 MB
// beside Python's plistlib reading the same file (timed inside Python, start
// excluded), and installing a .vsix of tens of MB with thousands of
// node_modules files (port, store record and the code folder on disk) beside
// bsdtar unpacking the same archive: time and peak resident memory (ours:
// what this process's high-water mark rose by; bsdtar: its whole process).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "../support/resident.h"
#include "core/blob_store_io.h"
#include "extensions/extension_host.h"
#include "extensions/plist.h"
#include "made_archive.h"
#include "support/event_loop.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The grammars of tests/fixtures written by plistlib, one after another in an
// array, to just under 1 MB.
struct PlistFile {
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("grammars.plist"));
  QString text;
  PlistFile() {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral(R"(import json, os, plistlib, sys
src, out = sys.argv[1], sys.argv[2]
grammars = [json.load(open(os.path.join(src, n), encoding='utf-8')) for n in sorted(os.listdir(src)) if n.endswith('.json')]
items, size = [], 0
while True:
    g = grammars[len(items) % len(grammars)]
    size += len(plistlib.dumps(g, sort_keys=False))
    if size > 1 << 20 and items: break
    items.append(g)
small = min(grammars, key=lambda g: len(plistlib.dumps(g, sort_keys=False)))
while len(plistlib.dumps(items + [small], sort_keys=False)) <= 1 << 20: items.append(small)
open(out, 'wb').write(plistlib.dumps(items, sort_keys=False))
)"),
                  QStringLiteral(VELMORA_SOURCE_DIR "/tests/fixtures/grammars"), path});
    python.waitForFinished(-1);
    text = QString::fromUtf8(readAll(path));
  }
};

const PlistFile& plistFile() {
  static const PlistFile made;
  return made;
}

void BM_ParsePlist(benchmark::State& state) {
  const PlistFile& f = plistFile();
  if (f.text.isEmpty()) return state.SkipWithError("the plist was not made (python3?)");
  for (auto _ : state) benchmark::DoNotOptimize(parsePlist(f.text));
  state.counters["file_MB"] = double(f.text.toUtf8().size()) / (1 << 20);
  state.SetBytesProcessed(state.iterations() * f.text.toUtf8().size());
}
BENCHMARK(BM_ParsePlist)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PythonPlistlib(benchmark::State& state) {
  const PlistFile& f = plistFile();
  if (f.text.isEmpty()) return state.SkipWithError("the plist was not made (python3?)");
  for (auto _ : state) {
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(import plistlib, sys, time
data = open(sys.argv[1], 'rb').read()
t = time.perf_counter()
plistlib.loads(data)
print(time.perf_counter() - t)
)"),
                                             f.path});
    python.waitForFinished(-1);
    state.SetIterationTime(python.readAllStandardOutput().trimmed().toDouble());
  }
  state.counters["file_MB"] = double(f.text.toUtf8().size()) / (1 << 20);
  state.SetBytesProcessed(state.iterations() * f.text.toUtf8().size());
}
BENCHMARK(BM_PythonPlistlib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

const bench::MadeArchive& vsix() {
  static const bench::MadeArchive made("make_vsix.py", QStringLiteral("big.vsix"));
  return made;
}

void BM_InstallVsix(benchmark::State& state) {
  const bench::MadeArchive& v = vsix();
  if (v.bytes.isEmpty()) return state.SkipWithError("the vsix was not made (python3?)");
  // The code folder goes under a home of the benchmark's own.
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  QTemporaryDir storeDir;
  ExtensionHost host{QString()};
  testing_support::run(host.load(std::make_shared<FolderBlobStore>(storeDir.path())));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QByteArray bytes = v.bytes;
    bytes.detach();
    bench::resetPeakResident();
    const double before = bench::statusMb("VmRSS:");
    state.ResumeTiming();
    testing_support::run([](ExtensionHost& h, QByteArray b) -> QCoro::Task<void> {
      co_await h.installFromZip(std::move(b), QStringLiteral("big.vsix"));
    }(host, std::move(bytes)));
    state.PauseTiming();
    peak = std::max(peak, bench::statusMb("VmHWM:") - before);
    if (!host.byId(QStringLiteral("bench.big-code")) ||
        !QFileInfo::exists(home.filePath(QStringLiteral(".velmora/tools/velmora.vscode/extensions/bench.big-code/out/extension.js"))))
      state.SkipWithError("not installed with its code");
    state.ResumeTiming();
  }
  qputenv("HOME", oldHome);
  state.counters["archive_MB"] = double(v.bytes.size()) / (1 << 20);
  state.counters["peak_added_MB"] = peak;
  state.SetBytesProcessed(state.iterations() * v.bytes.size());
}
BENCHMARK(BM_InstallVsix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BsdtarVsix(benchmark::State& state) { bench::bsdtarExtract(state, vsix()); }
BENCHMARK(BM_BsdtarVsix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
