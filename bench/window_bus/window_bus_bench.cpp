// The window bus between real processes: `views()` over 1 and 8 live peers and
// with one peer that never accepts (bounded by the one-second deadline), and a
// 5 MB unsaved tab handed to another process until its answer. The peers are
// this program again, started with --peer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

#include "window/window_bus.h"

namespace {

template <typename T>
T drive(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> out;
  auto run = [&]() -> QCoro::Task<void> {
    out.emplace(co_await std::move(task));
    loop.quit();
  };
  auto t = run();
  if (!out) loop.exec();
  return std::move(*out);
}

void driveVoid(QCoro::Task<void> task) {
  QEventLoop loop;
  bool done = false;
  auto run = [&]() -> QCoro::Task<void> {
    co_await std::move(task);
    done = true;
    loop.quit();
  };
  auto t = run();
  if (!done) loop.exec();
}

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
  driveVoid(bus.start(&host));
  for (auto _ : state) {
    const QList<BusView> views = drive(bus.views());
    if (views.size() != 2 + 2 * state.range(0)) state.SkipWithError("a peer did not answer");
  }
  driveVoid(bus.stop());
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
  driveVoid(bus.start(&host));
  for (auto _ : state) {
    const QList<BusView> views = drive(bus.views());
    if (views.size() != 2 + 2 * 8) state.SkipWithError("a live peer did not answer");
  }
  driveVoid(bus.stop());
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
  driveVoid(bus.start(&host));
  QString text;
  const QString line = QStringLiteral("def größe(x):  # ünïcödé ✓\r\n    return x * 2\r\n");
  while (text.size() < 5 * 1024 * 1024) text += line;
  const QJsonObject tab{{"kind", "file"}, {"path", "/p/a.py"}, {"text", text}};
  const BusView target{p.firstPid(), "main", {}, 0, {}};
  for (auto _ : state)
    if (!drive(bus.send(target, tab))) state.SkipWithError("the peer did not take it");
  state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
  driveVoid(bus.stop());
}
BENCHMARK(BM_HandOver5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

int runPeer(const QString& folder) {
  Host host;
  WindowBus bus(folder, QCoreApplication::applicationPid());
  driveVoid(bus.start(&host));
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
