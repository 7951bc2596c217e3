// A turn that streams message chunks from a real agent process through the
// protocol driver into the engine, and agent writes into the shared draft.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <ctime>
#include <iostream>
#include <string>

#include "agents/engine.h"

namespace {

// Measures a whole agent turn and the cost of agent writes and edits to drafts. The executable
// plays two parts: started normally it runs the benchmarks, and with --fake-agent it is the child
// that answers JSON-RPC lines on stdin. The turn benchmark launches its own binary in that second
// part, while the draft benchmarks call a session's host directly. Engine work is asynchronous, so
// drive runs an event loop until a task ends.
constexpr int kChunks = 10000;

// The agent: answers initialize and session/new, and streams kChunks chunks per prompt.
int fakeAgent() {
  std::ios::sync_with_stdio(false);
  std::string line;
  const std::string chunk =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"b","update":{"sessionUpdate":)"
      R"("agent_message_chunk","content":{"type":"text","text":"Some reply text, a word or two. "}}}})";
  while (std::getline(std::cin, line)) {
    const QJsonObject m = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const QString method = m.value("method").toString();
    // Only integer ids are echoed as they came: toInt gives 0 for a missing or non-numeric id.
    const std::string id = std::to_string(m.value("id").toInt());
    if (method == "initialize") {
      std::cout << R"({"jsonrpc":"2.0","id":)" << id << R"(,"result":{"protocolVersion":1}})" << '\n'
                << std::flush;
    } else if (method == "session/new") {
      std::cout << R"({"jsonrpc":"2.0","id":)" << id << R"(,"result":{"sessionId":"b"}})" << '\n'
                << std::flush;
    } else if (method == "session/prompt") {
      // The chunks go out without a flush each, so many small lines share a write; the result
      // follows them because it ends the turn.
      for (int i = 0; i < kChunks; ++i) std::cout << chunk << '\n';
      std::cout << R"({"jsonrpc":"2.0","id":)" << id << R"(,"result":{"stopReason":"end_turn"}})" << '\n'
                << std::flush;
    }
  }
  return 0;
}

template <typename T>
void drive(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  auto runner = [&]() -> QCoro::Task<void> {
    co_await std::move(task);
    done = true;
    loop.quit();
  }();
  // QCoro starts a task at once, so one that never suspends is done by now. Its quit came before
  // exec and had no effect, and without this check the loop would wait forever.
  if (!done) loop.exec();
}

// Counts only the calling thread's CPU time, so waiting in the loop and the child's work are left
// out. 2 s and 500,000,000 ns give 2,500 ms.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The file callbacks keep the raw pointer, so the map must outlive the engine: callers declare it
// first, and it is destroyed after the engine.
AgentEngine::Functions memoryFiles(QHash<QString, QString>* disk) {
  AgentEngine::Functions f;
  f.read = [disk](QString path) -> QCoro::Task<std::optional<QString>> {
    co_return disk->contains(path) ? std::optional(disk->value(path)) : std::nullopt;
  };
  f.write = [disk](QString path, QString text) -> QCoro::Task<void> {
    disk->insert(path, text);
    co_return;
  };
  f.delete_ = [disk](QString path) -> QCoro::Task<void> {
    disk->remove(path);
    co_return;
  };
  f.run = [](QString, QString line) { return CommandRun::start(line, QDir::tempPath()); };
  f.mcp = [](QString) -> QCoro::Task<std::optional<McpServerRef>> { co_return std::nullopt; };
  return f;
}

void BM_StreamedTurn(benchmark::State& state) {
  QTemporaryDir root;
  QHash<QString, QString> disk;
  AgentEngine engine(memoryFiles(&disk));
  engine.setRoot(root.path());
  auto info = std::make_shared<AgentInfo>();
  info->id = "custom:bench";
  info->name = "Bench";
  info->command = QCoreApplication::applicationFilePath();
  info->args = {"--fake-agent"};
  info->launch = AgentLaunch::acp;
  info->routing = EditRouting::clientFs;
  engine.agents().append(info);
  AgentSession* s = engine.newSession(info->id, std::nullopt, false, std::nullopt);
  drive(engine.open(info->id, s));
  double cpu = 0;
  for (auto _ : state) {
    const double before = threadCpuMs();
    drive(engine.sendTo(s, "go", {}));
    cpu += threadCpuMs() - before;
    if (s->reply.size() < kChunks) state.SkipWithError("the reply is short");
  }
  state.counters["chunks"] = kChunks;
  state.counters["main_thread_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  // The sum becomes microseconds per chunk and is then averaged over the iterations: 300 ms in 3
  // turns gives 30, then 10.
  state.counters["per_chunk_us"] =
      benchmark::Counter(cpu * 1000 / kChunks, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StreamedTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DraftWrites(benchmark::State& state) {
  QTemporaryDir root;
  QString content;
  for (int i = 0; i < 50; ++i) content += QStringLiteral("line %1 of a generated file\n").arg(i);
  for (auto _ : state) {
    // The map and engine are made anew inside the loop, so each pass writes to its own engine and
    // their setup counts in the time.
    QHash<QString, QString> disk;
    AgentEngine engine(memoryFiles(&disk));
    engine.setRoot(root.path());
    AgentSession* s = engine.newSession("claude-code", std::nullopt, false, std::nullopt);
    auto host = engine.hostFor(*s);
    auto writes = [&]() -> QCoro::Task<void> {
      for (int i = 0; i < 1000; ++i) {
        const QString path = QStringLiteral("src/file%1.txt").arg(i);
        co_await host->writeFile(path, content);
      }
    };
    drive(writes());
    if (engine.drafts().size() != 1000) state.SkipWithError("the draft is short");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DraftWrites)->Unit(benchmark::kMillisecond);

void BM_DraftEditsOfOneFile(benchmark::State& state) {
  QTemporaryDir root;
  QString content;
  for (int i = 0; i < 2000; ++i) content += QStringLiteral("line %1\n").arg(i);
  for (auto _ : state) {
    QHash<QString, QString> disk{{"big.txt", content}};
    AgentEngine engine(memoryFiles(&disk));
    engine.setRoot(root.path());
    AgentSession* s = engine.newSession("claude-code", std::nullopt, false, std::nullopt);
    auto host = engine.hostFor(*s);
    auto edits = [&]() -> QCoro::Task<void> {
      for (int i = 0; i < 1000; ++i) {
        const QString from = QStringLiteral("line %1\n").arg(i * 2);
        const QString to = QStringLiteral("edited %1\n").arg(i * 2);
        co_await host->editFile("big.txt", from, to, false);
      }
    };
    drive(edits());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DraftEditsOfOneFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Comes before Qt and the benchmark library are set up, so the child's stdout carries nothing
  // but protocol lines.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--fake-agent") return fakeAgent();
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Velmora");
  QCoreApplication::setApplicationName("Velmora");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
