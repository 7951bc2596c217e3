// VS Code packages: parsePlist over a property-list grammar of about 1 MB
// beside Python's plistlib reading the same file (timed inside Python, start
// excluded), and installing a .vsix of tens of MB with thousands of
// node_modules files (port, store record and the code folder on disk) beside
// bsdtar unpacking the same archive: time and peak resident memory (ours:
// what this process's high-water mark rose by; bsdtar: its whole process).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "core/blob_store_io.h"
#include "extensions/extension_host.h"
#include "extensions/plist.h"

extern char** environ;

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

struct Vsix {
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("big.vsix"));
  QByteArray bytes;
  Vsix() {
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(VELMORA_SOURCE_DIR "/bench/extensions/make_vsix.py"), path});
    python.waitForFinished(-1);
    bytes = readAll(path);
  }
};

const Vsix& vsix() {
  static const Vsix made;
  return made;
}

double statusMb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
  return 0;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void runOnLoop(QCoro::Task<void> task) {
  QEventLoop loop;
  bool done = false;
  auto driver = [](QCoro::Task<void> t, bool* d, QEventLoop* l) -> QCoro::Task<void> {
    co_await std::move(t);
    *d = true;
    l->quit();
  }(std::move(task), &done, &loop);
  if (!done) loop.exec();
}

void BM_InstallVsix(benchmark::State& state) {
  const Vsix& v = vsix();
  if (v.bytes.isEmpty()) return state.SkipWithError("the vsix was not made (python3?)");
  // The code folder goes under a home of the benchmark's own.
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  QTemporaryDir storeDir;
  ExtensionHost host{QString()};
  runOnLoop(host.load(std::make_shared<FolderBlobStore>(storeDir.path())));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QByteArray bytes = v.bytes;
    bytes.detach();
    resetPeakResident();
    const double before = statusMb("VmRSS:");
    state.ResumeTiming();
    runOnLoop([](ExtensionHost& h, QByteArray b) -> QCoro::Task<void> {
      co_await h.installFromZip(std::move(b), QStringLiteral("big.vsix"));
    }(host, std::move(bytes)));
    state.PauseTiming();
    peak = std::max(peak, statusMb("VmHWM:") - before);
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

void BM_BsdtarVsix(benchmark::State& state) {
  const Vsix& v = vsix();
  if (v.bytes.isEmpty()) return state.SkipWithError("the vsix was not made (python3?)");
  const std::string archivePath = v.path.toStdString();
  QTemporaryDir scratch;
  const std::string peakFile = scratch.filePath(QStringLiteral("peak")).toStdString();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir out;
    const std::string folder = out.path().toStdString();
    const char* args[] = {"time", "-f", "%M", "-o", peakFile.c_str(), "bsdtar", "-xf", archivePath.c_str(), "-C",
                          folder.c_str(), nullptr};
    state.ResumeTiming();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/time", nullptr, nullptr, const_cast<char**>(args), environ) != 0)
      return state.SkipWithError("/usr/bin/time is not installed (scripts/bootstrap installs it)");
    int status = 0;
    waitpid(pid, &status, 0);
    state.PauseTiming();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("bsdtar failed");
    std::ifstream reported(peakFile);
    double kb = 0;
    reported >> kb;
    peak = std::max(peak, kb / 1024);
    state.ResumeTiming();
  }
  state.counters["archive_MB"] = double(v.bytes.size()) / (1 << 20);
  state.counters["peak_MB"] = peak;
  state.SetBytesProcessed(state.iterations() * v.bytes.size());
}
BENCHMARK(BM_BsdtarVsix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
