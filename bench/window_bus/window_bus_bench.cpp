// The window bus between real processes: `views()` over 1 and 8 live peers and
// with one peer that never accepts (bounded by the one-second deadline), and a
// 5 MB unsaved tab handed to another process until its answer. The peers are
// this program again, started with --peer. Beside them a token-carrying ping
// with 64 connections of another user held open (root only) against none, and
// a peer's peak memory while 64 senders without a token write all they can
// against the idle peer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

#include "support/event_loop.h"
#include "window/window_bus.h"

namespace {

using testing_support::run;

struct Host : BusHost {
  QList<BusView> views() const override {
    return {BusView{0, "main", QRectF(0, 0, 1200, 800), 0, {}}, BusView{0, "w1", QRectF(100, 100, 600, 400), 0, {}}};
  }
  qint64 active() const override { return 1; }
  void hover(const std::optional<QString>&, const std::optional<QString>&) override {}
  QCoro::Task<bool> take(QString, QJsonObject tab, std::function<bool()> stillWanted) override {
    co_return tab.value("text").toString().size() > 0 && stillWanted();
  }
};

// The peer processes of one bus folder, alive for the whole run.
struct Peers {
  QTemporaryDir dir;
  QString folder = dir.filePath(".velmora/windows");
  std::vector<std::unique_ptr<QProcess>> processes;
  explicit Peers(int n) {
    QDir().mkpath(folder);
    for (int i = 0; i < n; ++i) {
      auto p = std::make_unique<QProcess>();
      p->start(QCoreApplication::applicationFilePath(), {"--peer", folder});
      p->waitForStarted();
      processes.push_back(std::move(p));
    }
    // Up once every peer file is there.
    for (int tries = 0; tries < 500; ++tries) {
      if (QDir(folder).entryList({"*.json"}, QDir::Files).size() >= qsizetype(n) + 1) break;
      QThread::msleep(10);
    }
  }
  ~Peers() {
    for (auto& p : processes) {
      p->kill();
      p->waitForFinished();
    }
  }
  qint64 firstPid() const { return processes.front()->processId(); }
};

Peers& peers(int n) {
  static std::map<int, std::unique_ptr<Peers>> all;
  auto& p = all[n];
  if (!p) p = std::make_unique<Peers>(n);
  return *p;
}

void BM_ViewsLivePeers(benchmark::State& state) {
  Peers& p = peers(int(state.range(0)));
  Host host;
  WindowBus bus(p.folder, QCoreApplication::applicationPid());
  run(bus.start(&host));
  for (auto _ : state) {
    const QList<BusView> views = run(bus.views());
    if (views.size() != 2 + 2 * state.range(0)) state.SkipWithError("a peer did not answer");
  }
  run(bus.stop());
}
BENCHMARK(BM_ViewsLivePeers)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A listener whose accept queue is full: connecting never completes.
void BM_ViewsOneHung(benchmark::State& state) {
  Peers& p = peers(8);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(s);
  }
  QProcess sleeper;
  sleeper.start("sleep", {"600"});
  sleeper.waitForStarted();
  const QString hung = QDir(p.folder).filePath(QString::number(sleeper.processId()) + ".json");
  QFile f(hung);
  f.open(QIODevice::WriteOnly);
  f.write(QStringLiteral(R"({"pid":%1,"port":%2,"token":"t","folder":null})")
              .arg(sleeper.processId())
              .arg(ntohs(addr.sin_port))
              .toUtf8());
  f.close();
  Host host;
  WindowBus bus(p.folder, QCoreApplication::applicationPid());
  run(bus.start(&host));
  for (auto _ : state) {
    const QList<BusView> views = run(bus.views());
    if (views.size() != 2 + 2 * 8) state.SkipWithError("a live peer did not answer");
  }
  run(bus.stop());
  QFile::remove(hung);
  for (int s : fillers) ::close(s);
  ::close(listener);
  sleeper.kill();
  sleeper.waitForFinished();
}
BENCHMARK(BM_ViewsOneHung)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 5 MB unsaved tab (non-ASCII, CR LF lines) to another process, until it answers.
void BM_HandOver5MB(benchmark::State& state) {
  Peers& p = peers(1);
  Host host;
  WindowBus bus(p.folder, QCoreApplication::applicationPid());
  run(bus.start(&host));
  QString text;
  const QString line = QStringLiteral("def größe(x):  # ünïcödé ✓\r\n    return x * 2\r\n");
  while (text.size() < 5 * 1024 * 1024) text += line;
  const QJsonObject tab{{"kind", "file"}, {"path", "/p/a.py"}, {"text", text}};
  const BusView target{p.firstPid(), "main", {}, 0, {}};
  for (auto _ : state)
    if (!run(bus.send(target, tab))) state.SkipWithError("the peer did not take it");
  state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
  run(bus.stop());
}
BENCHMARK(BM_HandOver5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// One peer process of its own, its port and token from its file.
struct LonePeer {
  QTemporaryDir dir;
  QString folder = dir.filePath(".velmora/windows");
  QProcess process;
  quint16 port = 0;
  QByteArray token;
  LonePeer() {
    QDir().mkpath(folder);
    process.start(QCoreApplication::applicationFilePath(), {"--peer", folder});
    process.waitForStarted();
    const QString file = QDir(folder).filePath(QString::number(process.processId()) + ".json");
    for (int tries = 0; tries < 500 && port == 0; ++tries) {
      QFile f(file);
      if (f.open(QIODevice::ReadOnly)) {
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        port = quint16(o.value("port").toInt());
        token = o.value("token").toString().toLatin1();
      }
      if (port == 0) QThread::msleep(10);
    }
  }
  ~LonePeer() {
    process.kill();
    process.waitForFinished();
  }
  // Kilobytes of a /proc/<pid>/status field.
  qint64 statusKb(const char* field) const {
    QFile f(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return 0;
  }
};

sockaddr_in loopback(quint16 port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// A blocking ping with the token; whether the answer came.
bool ping(quint16 port, const QByteArray& token) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = loopback(port);
  timeval limit{2, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  const QByteArray line = "{\"token\":\"" + token + "\",\"op\":\"ping\"}\n";
  ok = ok && ::send(s, line.constData(), size_t(line.size()), MSG_NOSIGNAL) == line.size();
  char reply[64];
  ok = ok && ::recv(s, reply, sizeof reply, 0) > 0;
  ::close(s);
  return ok;
}

// A child process of user nobody holding `n` connections to `port`, each made
// again as soon as it closes. Its pid once they are connected.
pid_t holdAsNobody(quint16 port, int n) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  // Made before the fork: the child only makes async-signal-safe calls.
  std::vector<pollfd> fds(static_cast<size_t>(n));
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(2);
    const sockaddr_in addr = loopback(port);
    const auto open = [&] {
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
      return s;
    };
    for (int from = 0; from < n; from += 32) {
      for (int i = from; i < std::min(n, from + 32); ++i) fds[size_t(i)] = pollfd{open(), POLLOUT, 0};
      for (int i = from; i < std::min(n, from + 32); ++i) ::poll(&fds[size_t(i)], 1, 10000);
    }
    for (pollfd& p : fds) p.events = POLLIN;
    ::write(ready[1], "r", 1);
    while (true) {
      ::poll(fds.data(), nfds_t(n), 1000);
      for (pollfd& p : fds) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char byte;
        if (::recv(p.fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
        ::close(p.fd);
        p.fd = open();
      }
    }
  }
  ::close(ready[1]);
  char byte = 0;
  const bool up = child > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!up && child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

void BM_PingBesideForeignConnections(benchmark::State& state) {
  const int foreign = int(state.range(0));
  if (foreign > 0 && ::geteuid() != 0) {
    state.SkipWithError("needs root to connect as another user");
    return;
  }
  LonePeer peer;
  const pid_t holder = foreign > 0 ? holdAsNobody(peer.port, foreign) : 0;
  if (holder < 0) {
    state.SkipWithError("the other user's connections did not open");
    return;
  }
  qint64 missed = 0;
  for (auto _ : state) missed += !ping(peer.port, peer.token);
  state.counters["missed"] = double(missed);
  if (holder > 0) {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  }
}
BENCHMARK(BM_PingBesideForeignConnections)->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 64 senders of our own user, no token, each writing as fast as the peer reads
// for 2.5 s (past the peer's 2 s serve time); the peer's peak resident size
// against its size idle.
void BM_PeakMemoryTokenlessSenders(benchmark::State& state) {
  const int senders = int(state.range(0));
  LonePeer peer;
  for (auto _ : state) {
    const qint64 idle = peer.statusKb("VmRSS:");
    // Resets the peak to what is resident now.
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(peer.process.processId()));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
    refs.close();
    std::vector<int> fds;
    const sockaddr_in addr = loopback(peer.port);
    for (int i = 0; i < senders; ++i) {
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
      fds.push_back(s);
    }
    const QByteArray chunk(64 * 1024, 'x');
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2500) {
      bool wrote = false;
      for (int s : fds) wrote |= ::send(s, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
      if (!wrote) QThread::msleep(1);
    }
    for (int s : fds) ::close(s);
    const qint64 peak = peer.statusKb("VmHWM:");
    state.counters["idle_MB"] = double(idle) / 1024;
    state.counters["peak_MB"] = double(peak) / 1024;
    state.counters["peak_per_idle"] = idle > 0 ? double(peak) / double(idle) : 0;
  }
}
BENCHMARK(BM_PeakMemoryTokenlessSenders)->Arg(0)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int runPeer(const QString& folder) {
  Host host;
  WindowBus bus(folder, QCoreApplication::applicationPid());
  run(bus.start(&host));
  return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Velmora");
  QCoreApplication::setApplicationName("Velmora");
  if (argc == 3 && QByteArray(argv[1]) == "--peer") return runPeer(QString::fromLocal8Bit(argv[2]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
