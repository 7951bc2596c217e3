// Installing a package file of tens of MB (text files and a few MB of fonts and
// images, made at start by make_package_zip.py) through the host into a store
// on disk, beside bsdtar unpacking the same archive to a folder: time, and the
// peak resident memory of each (ours: what this process's high-water mark
// rose by over what it held before; bsdtar: its whole process).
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

extern char** environ;

namespace {

// The archive, made once for every benchmark of the run.
struct Archive {
  QTemporaryDir dir;
  QString path;
  QByteArray bytes;
  Archive() : path(dir.filePath(QStringLiteral("big.zip"))) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(VELMORA_SOURCE_DIR "/bench/extensions/make_package_zip.py"), path});
    python.waitForFinished(-1);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  }
};

const Archive& archive() {
  static const Archive made;
  return made;
}

// A line of /proc/self/status, in MB.
double statusMb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
  return 0;
}

// Starts the high-water mark again from what is resident now.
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

void BM_InstallFromZip(benchmark::State& state) {
  const Archive& a = archive();
  if (a.bytes.isEmpty()) return state.SkipWithError("the archive was not made (python3?)");
  QTemporaryDir storeDir;
  ExtensionHost host{QString()};
  runOnLoop(host.load(std::make_shared<FolderBlobStore>(storeDir.path())));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QByteArray bytes = a.bytes;
    bytes.detach();
    resetPeakResident();
    const double before = statusMb("VmRSS:");
    state.ResumeTiming();
    runOnLoop([](ExtensionHost& h, QByteArray b) -> QCoro::Task<void> {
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

void BM_BsdtarExtract(benchmark::State& state) {
  const Archive& a = archive();
  if (a.bytes.isEmpty()) return state.SkipWithError("the archive was not made (python3?)");
  const std::string archivePath = a.path.toStdString();
  QTemporaryDir scratch;
  const std::string peakFile = scratch.filePath(QStringLiteral("peak")).toStdString();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir out;
    const std::string folder = out.path().toStdString();
    // GNU time reports bsdtar's own peak: a child spawned from this process
    // would be charged this process's peak too, which it shares until exec.
    const char* args[] = {"time", "-f", "%M", "-o", peakFile.c_str(), "bsdtar", "-xf", archivePath.c_str(), "-C",
                          folder.c_str(), nullptr};
    state.ResumeTiming();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/time", nullptr, nullptr, const_cast<char**>(args), environ) != 0)
      return state.SkipWithError("/usr/bin/time is not installed (scripts/bootstrap installs it)");
    int status = 0;
    waitpid(pid, &status, 0);
    state.PauseTiming();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return state.SkipWithError("bsdtar failed (scripts/bootstrap installs it)");
    std::ifstream reported(peakFile);
    double kb = 0;
    reported >> kb;
    peak = std::max(peak, kb / 1024);
    state.ResumeTiming();
  }
  state.counters["archive_MB"] = double(a.bytes.size()) / (1 << 20);
  state.counters["peak_MB"] = peak;
  state.SetBytesProcessed(state.iterations() * a.bytes.size());
}
BENCHMARK(BM_BsdtarExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
