// 1,000 MCP tool calls over keep-alive connections, sent by clients on another
// thread while the server answers on the event loop. Every agent of a window
// shares that loop with the editor, so besides calls per second the figure
// that matters is the main thread's share of the wall time. And normal calls
// timed while 10,000 connections that send nothing and a batch of a million
// messages come in beside them: any local process can reach the server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/bench_loop.h"
#include "agents/engine.h"
#include "agents/mcp_server.h"
#include "support/event_loop.h"

namespace {

constexpr int kCalls = 1000;

using bench::threadCpuSeconds;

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

  // Sends `head`, then `count` copies of `item` (the last one without its final
  // byte) and `tail`, in blocks, and reads the answer's status.
  int stream(const std::string& head, const std::string& item, int count, const std::string& tail) {
    if (!sendAll(head)) return -1;
    std::string block;
    for (int i = 0; i < 1024; ++i) block += item;
    for (int sent = 0; sent < count;) {
      const int n = std::min(1024, count - sent);
      std::string_view part(block.data(), item.size() * size_t(n));
      sent += n;
      if (sent == count) part.remove_suffix(1);
      if (!sendAll(part)) break;
    }
    sendAll(tail);
    std::string answer;
    char chunk[4096];
    while (answer.find("\r\n") == std::string::npos) {
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return -1;
      answer.append(chunk, size_t(n));
    }
    return std::atoi(answer.c_str() + 9);
  }

  // Sends one request and reads its answer; false on any failure.
  bool sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }

  bool exchange(const std::string& request) {
    if (!sendAll(request)) return false;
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
    server = testing_support::run(startMcpServer(handler));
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

// The resident memory of this process, in MB.
double residentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// Connections that connect and then send nothing; closed by the destructor.
std::vector<int> openIdle(quint16 port, int count) {
  std::vector<int> fds;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds.push_back(fd);
  }
  return fds;
}

// Normal tools/call read_file calls, one at a time, timed while 10,000 idle
// connections and a 1,000,000-message batch with a valid token arrive on other
// threads. The server's cap closes most idle connections; the batch is
// refused from its first messages.
void BM_NormalCallBesideFloods(benchmark::State& state) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 20000);
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 10100) {
    state.SkipWithError("the descriptor limit cannot be raised to 10,100");
    return;
  }
  // The idle connections share this process's descriptor table with the
  // server. Grown once here, it does not make the server's accept wait for the
  // kernel to grow it mid-flood, which a peer in another process never causes.
  if (const int high = fcntl(0, F_DUPFD, 12000); high >= 0) close(high);
  Setup setup;
  const quint16 port = setup.server->port();
  const int kIdle = 10000;
  const int kBatch = 1000000;
  const double before = residentMb();
  std::vector<double> latencies;
  double peakMb = before;
  double loopGap = 0;
  int batchStatus = 0, failures = 0, idleOpened = 0;
  for (auto _ : state) {
    std::atomic<int> floods = 0;
    std::atomic<bool> stop = false;
    // The agent's connection is open before the floods, as an agent's is.
    auto client = std::make_unique<Client>(port);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      const std::vector<int> fds = openIdle(port, kIdle);
      idleOpened = int(fds.size());
      ++floods;
      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      for (int fd : fds) close(fd);
    });
    threads.emplace_back([&] {
      const std::string item = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"},)";
      const size_t length = 2 + item.size() * kBatch - 1;
      const std::string head =
          "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
          "\r\nAuthorization: " + setup.token +
          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n[";
      Client flood(port);
      batchStatus = flood.stream(head, item, kBatch, "]");
      ++floods;
    });
    threads.emplace_back([&] {
      for (int i = 0; floods < 2 || i < 50; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = client->exchange(
            toolCall(port, setup.token, i, "read_file", R"({"path":"src/app.ts","offset":100,"limit":50})"));
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!ok) {
          ++failures;
          client = std::make_unique<Client>(port);
        }
        peakMb = std::max(peakMb, residentMb());
      }
      stop = true;
    });
    QEventLoop loop;
    QTimer poll;
    // The longest the server's loop went without reaching this timer.
    auto last = std::chrono::steady_clock::now();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      const auto now = std::chrono::steady_clock::now();
      loopGap = std::max(loopGap, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      if (stop) loop.quit();
    });
    poll.start(1);
    loop.exec();
    for (auto& t : threads) t.join();
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["normal_calls"] = double(latencies.size());
  state.counters["normal_p50_ms"] = latencies[latencies.size() / 2];
  state.counters["normal_p99_ms"] = latencies[latencies.size() * 99 / 100];
  state.counters["normal_max_ms"] = latencies.back();
  state.counters["loop_gap_max_ms"] = loopGap;
  state.counters["normal_failures"] = failures;
  state.counters["idle_opened"] = idleOpened;
  state.counters["batch_status"] = batchStatus;
  state.counters["rss_before_mb"] = before;
  state.counters["rss_peak_mb"] = peakMb;
}
BENCHMARK(BM_NormalCallBesideFloods)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
