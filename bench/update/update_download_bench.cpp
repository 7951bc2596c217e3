// Installing a 200 MB release: the download streamed to disk and its signature
// checked, from a separate HTTP server on the loopback (python3's http.server),
// beside curl fetching the same file from the same server. Figures: time, and
// the peak resident memory (ours: what this process's high-water mark rose by
// over what it held before; curl: its whole process, by GNU time).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "core/net_log.h"
#include "update/installer_io.h"

// Two benchmarks share one lazily built Feed, which writes the file, signs a record of it and
// starts the server. Each calls feed() before its timed loop, so that setup is not measured, and
// skips itself if the Feed carries an error. The first drives prepareInstall as a coroutine on a
// local event loop and samples this process's memory from /proc; the second spawns curl under GNU
// time and reads the peak that time wrote to a file.
extern char** environ;

namespace {

// Exactly 200 pieces of 1 MiB, so the write loop in Feed ends on this size without a partial
// piece.
constexpr qint64 kSize = 200LL * 1024 * 1024;

// The release folder, its key pair and the server over it, made once for the run.
struct Feed {
  // Declared before the server, so it is destroyed after it: the folder is still there while the
  // server is being stopped.
  QTemporaryDir dir;
  QProcess server;
  QString base;
  // Empty when the constructor ran to its end. Otherwise base is unset, and callers must check
  // this before using it.
  QString error;
  Feed() {
    QFile file(dir.filePath("velmora-linux-x64.run"));
    if (!file.open(QIODevice::WriteOnly)) { error = "no temporary space"; return; }
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < piece.size(); ++i) piece[i] = char('a' + i % 26);
    for (qint64 done = 0; done < kSize; done += piece.size()) file.write(piece);
    file.close();
    // The signed record of version, name, size and digest, as the publisher writes it.
    const QString sh = "cd '" + dir.path() +
                       "' && openssl ecparam -name prime256v1 -genkey -noout -out key.pem 2>/dev/null"
                       " && openssl ec -in key.pem -pubout -out pub.pem 2>/dev/null"
                       " && printf '%s\\nversion 9.0.0\\nname velmora-linux-x64.run\\nsize %s\\nsha256 %s\\n' '" +
                       QString::fromLatin1(kSignedReleaseHeader) +
                       "' $(stat -c %s velmora-linux-x64.run) $(sha256sum velmora-linux-x64.run | cut -d' ' -f1) > record"
                       " && openssl dgst -sha256 -sign key.pem -out record.der record"
                       " && { cat record; printf 'signature %s\\n' $(base64 -w0 record.der); } > velmora-linux-x64.run.sig";
    // The steps are joined with &&, so a failing key, record or signature step gives a nonzero
    // exit here.
    if (QProcess::execute("sh", {"-c", sh}) != 0) { error = "openssl could not sign the file"; return; }
    QFile pub(dir.filePath("pub.pem"));
    pub.open(QIODevice::ReadOnly);
    // The key pair is new in each run, so its public half has to be registered before
    // prepareInstall is called.
    UpdateBuild::set("velmora-linux-x64.run", pub.readAll());
    // Port 0 lets the system pick a free port, which is then known only from the server's output;
    // -u keeps python from holding that line back in its buffer.
    server.start("python3", {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir.path()});
    if (!server.waitForStarted()) { error = "python3 did not start"; return; }
    QByteArray said;
    // The line can arrive in pieces. Waiting for its closing ") ..." as well ensures the port
    // number is not cut short.
    while (!said.contains("port ") || !said.contains(") ...")) {
      if (!server.waitForReadyRead(10000)) { error = "the server did not say its port"; return; }
      said += server.readAllStandardOutput();
    }
    // Skips the five characters of "port " and takes the digits up to the next space: "port 41873
    // (" gives 41873.
    const int at = said.indexOf("port ") + 5;
    base = "http://127.0.0.1:" + QString::fromLatin1(said.mid(at, said.indexOf(' ', at) - at));
  }
  ~Feed() {
    server.kill();
    server.waitForFinished();
  }
};

Feed* made = nullptr;
// Built on the first call and kept even if it failed, so the second benchmark reports the same
// error rather than repeating the setup.
Feed& feed() {
  if (!made) {
    made = new Feed;
    // Gone with the application object: its processes cannot outlive it.
    qAddPostRoutine([] {
      delete made;
      made = nullptr;
    });
  }
  return *made;
}

// Finds the line starting with the key, which must include its colon. stod skips the padding and
// stops before the unit, so "VmRSS:  204800 kB" gives 200. Returns 0 when no line matches.
double statusMb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
  return 0;
}

// Writing 5 makes the kernel lower VmHWM to what is resident now; without it the mark would still
// hold the peak of earlier work.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_InstallDownload(benchmark::State& state) {
  Feed& f = feed();
  if (!f.error.isEmpty()) return state.SkipWithError(f.error.toStdString().c_str());
  LoggingClient client(QStringLiteral("updates"));
  ReleaseInfo release;
  release.tag = "v9.0.0";
  release.installer = ReleaseAsset{"velmora-linux-x64.run", QUrl(f.base + "/velmora-linux-x64.run"), kSize};
  release.signature = ReleaseAsset{"velmora-linux-x64.run.sig", QUrl(f.base + "/velmora-linux-x64.run.sig"), 0};
  double peak = 0;
  double rise = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeakResident();
    // Read after the reset, as the baseline that both the midway and the peak figures subtract.
    const double before = statusMb("VmRSS:");
    int progressCalls = 0;
    double midway = 0;
    state.ResumeTiming();
    QEventLoop loop;
    std::optional<HandOver> handOver;
    QString failure;
    // Everything is passed as a parameter instead of captured: the lambda object is gone after
    // this statement, while the coroutine may still be suspended, and parameters live in its
    // frame. The pointers lead to locals of this iteration, which stay alive while loop.exec()
    // waits.
    auto driver = [](ReleaseInfo r, LoggingClient& c, std::optional<HandOver>* out, QString* failed, int* calls,
                     double* mid, double before, QEventLoop* l) -> QCoro::Task<void> {
      std::function<void(double)> progress = [calls, mid, before](double fraction) {
        ++*calls;
        // What is resident halfway through, over what was there before.
        if (fraction >= 0.5 && *mid == 0) *mid = statusMb("VmRSS:") - before;
      };
      try {
        QCoro::Task<std::optional<HandOver>> preparing = prepareInstall(r, QStringLiteral("1.0.0"), c, progress, {});
        *out = co_await std::move(preparing);
      } catch (const std::exception& e) {
        *failed = QString::fromUtf8(e.what());
      }
      // Reached after success and after a caught exception alike, so a failed install also ends
      // the wait.
      l->quit();
    }(release, client, &handOver, &failure, &progressCalls, &midway, before, &loop);
    // A coroutine that finished without suspending has already called quit(), which does nothing
    // to a loop not yet running; entering exec() then would never return.
    if (!handOver && failure.isEmpty()) loop.exec();
    state.PauseTiming();
    if (!handOver) return state.SkipWithError(("the install failed: " + failure).toStdString().c_str());
    // The largest value over the iterations is kept, not the mean.
    peak = std::max(peak, statusMb("VmHWM:") - before);
    rise = std::max(rise, midway);
    // Deletes the folder holding the script while the clock is paused, so cleanup does not count
    // and does not pile up between iterations.
    QDir(QFileInfo(handOver->script).absolutePath()).removeRecursively();
    state.ResumeTiming();
  }
  state.counters["file_MB"] = double(kSize) / (1 << 20);
  state.counters["peak_added_MB"] = peak;
  state.counters["halfway_added_MB"] = rise;
  state.SetBytesProcessed(state.iterations() * kSize);
}
// Real time, because much of the work is waiting on another process, which this process's CPU time
// would leave out.
BENCHMARK(BM_InstallDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlDownload(benchmark::State& state) {
  Feed& f = feed();
  if (!f.error.isEmpty()) return state.SkipWithError(f.error.toStdString().c_str());
  QTemporaryDir scratch;
  const std::string peakFile = scratch.filePath("peak").toStdString();
  const std::string out = scratch.filePath("got").toStdString();
  const std::string url = (f.base + "/velmora-linux-x64.run").toStdString();
  double peak = 0;
  for (auto _ : state) {
    // The first -o belongs to time and names the file for %M, the peak resident size in kilobytes;
    // the second belongs to curl. The pointers borrow from strings declared outside the loop.
    const char* args[] = {"time", "-f", "%M", "-o", peakFile.c_str(), "curl", "-s", "-o", out.c_str(), url.c_str(),
                          nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/time", nullptr, nullptr, const_cast<char**>(args), environ) != 0)
      return state.SkipWithError("/usr/bin/time is not installed (scripts/bootstrap installs it)");
    int status = 0;
    // The wait is inside the timed part, so the figure covers starting time and curl as well as
    // the transfer.
    waitpid(pid, &status, 0);
    state.PauseTiming();
    // GNU time exits with the status of the command it ran, so a curl failure shows up here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("curl failed");
    std::ifstream reported(peakFile);
    double kb = 0;
    reported >> kb;
    peak = std::max(peak, kb / 1024);
    state.ResumeTiming();
  }
  state.counters["file_MB"] = double(kSize) / (1 << 20);
  state.counters["peak_MB"] = peak;
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
