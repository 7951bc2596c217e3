// 1,000 MCP tool calls over keep-alive connections, sent by clients on another
// thread while the server answers on the event loop. Every agent of a window
// shares that loop with the editor, so besides calls per second the figure
// that matters is the main thread's share of the wall time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "agents/engine.h"
#include "agents/mcp_server.h"

namespace {

constexpr int kCalls = 1000;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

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

// One blocking keep-alive connection; answers are framed by Content-Length.
class Client {
 public:
  explicit Client(quint16 port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { close(fd_); }

  // Sends one request and reads its answer; false on any failure.
  bool exchange(const std::string& request) {
    if (send(fd_, request.data(), request.size(), 0) != ssize_t(request.size())) return false;
    while (true) {
      const size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t at = buffer_.find("Content-Length: ");
        const size_t length = std::stoul(buffer_.substr(at + 16));
        if (buffer_.size() >= end + 4 + length) {
          const bool ok = buffer_.compare(0, 12, "HTTP/1.1 200") == 0 &&
                          buffer_.find("\"isError\"", end) == std::string::npos;
          buffer_.erase(0, end + 4 + length);
          return ok;
        }
      }
      char chunk[65536];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, size_t(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

struct Setup {
  Setup() {
    AgentEngine::Functions f;
    QString text;
    for (int i = 1; i <= 400; ++i)
      text += QStringLiteral("    const value%1 = compute(%1); // a line of code\n").arg(i);
    f.read = [text](QString) -> QCoro::Task<std::optional<QString>> { co_return text; };
    f.write = [](QString, QString) -> QCoro::Task<void> { co_return; };
    f.delete_ = [](QString) -> QCoro::Task<void> { co_return; };
    f.run = [](QString, QString) { return std::shared_ptr<CommandRun>(); };
    f.mcp = [](QString) -> QCoro::Task<std::optional<McpServerRef>> { co_return std::nullopt; };
    engine = std::make_unique<AgentEngine>(f);
    engine->setRoot(dir.path());
    session = engine->newSession(QStringLiteral("claude-code"), std::nullopt, false, std::nullopt);
    handler = std::make_shared<TarnMcp>(*engine);
    server = drive(startMcpServer(handler));
    token = server->refFor(session->name).headers.value(0).second.toStdString();
  }
  QTemporaryDir dir;
  std::unique_ptr<AgentEngine> engine;
  AgentSession* session = nullptr;
  std::shared_ptr<TarnMcp> handler;
  std::unique_ptr<HttpMcp> server;
  std::string token;
};

std::string toolCall(quint16 port, const std::string& token, int id, const std::string& tool,
                     const std::string& arguments) {
  const std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                           R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
                           arguments + "}}";
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: " + token +
         "\r\nContent-Type: application/json\r\nAccept: application/json, "
         "text/event-stream\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// range(0): connections; the calls are spread over them, each connection one at a time.
void run(benchmark::State& state, const std::string& tool, const std::string& arguments) {
  Setup setup;
  const int connections = int(state.range(0));
  const quint16 port = setup.server->port();
  double wall = 0, mainCpu = 0;
  for (auto _ : state) {
    std::atomic<int> failures = 0;
    std::atomic<int> finished = 0;
    const double cpu0 = threadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c)
      clients.emplace_back([&, c] {
        Client client(port);
        for (int i = c; i < kCalls; i += connections)
          if (!client.exchange(toolCall(port, setup.token, i, tool, arguments))) ++failures;
        ++finished;
      });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (finished == connections) loop.quit();
    });
    poll.start(1);
    loop.exec();
    for (auto& t : clients) t.join();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    mainCpu += threadCpuSeconds() - cpu0;
    if (failures) state.SkipWithError("a call failed");
  }
  state.counters["calls_per_s"] = benchmark::Counter(double(kCalls) * double(state.iterations()) / wall);
  state.counters["main_thread_share"] = benchmark::Counter(mainCpu / wall);
  state.counters["main_us_per_call"] =
      benchmark::Counter(mainCpu * 1e6 / (double(kCalls) * double(state.iterations())));
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_ReadFileCalls(benchmark::State& state) {
  run(state, "read_file", R"({"path":"src/app.ts","offset":100,"limit":50})");
}
BENCHMARK(BM_ReadFileCalls)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListAgentsCalls(benchmark::State& state) { run(state, "list_agents", "{}"); }
BENCHMARK(BM_ListAgentsCalls)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
