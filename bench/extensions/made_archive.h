#pragma once
// A package file that a script of this folder makes once for the run, and
// bsdtar unpacking it to a folder: what installing it is set beside.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <string>

extern char** environ;

namespace bench {

struct MadeArchive {
  QTemporaryDir dir;
  QString path;
  QByteArray bytes;  // empty when the script failed
  // `script` (a file of bench/extensions) writes the archive to `name` in a folder of its own.
  MadeArchive(const char* script, const QString& name) : path(dir.filePath(name)) {
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(VELMORA_SOURCE_DIR "/bench/extensions/") + script, path});
    python.waitForFinished(-1);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  }
};

// bsdtar -xf of the archive into a new folder each turn: time, and bsdtar's peak
// resident memory as peak_MB.
inline void bsdtarExtract(benchmark::State& state, const MadeArchive& a) {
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

}  // namespace bench
