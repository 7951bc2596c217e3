// The language-server wire: escaping a message, framing it, and reading a
// frame that holds a 5 MB non-ASCII document back in chunks of 1 B to 64 KiB;
// and a completion round trip to clangd at one position.
// Beside each, the same work by vscode-jsonrpc on Node when VELMORA_JSONRPC_DIR
// names a folder where it is installed (scripts/bench-lsp does that).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include "core/json_writer.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "lsp/language_servers.h"
#include "lsp/lsp_client.h"
#include "run/launcher.h"

namespace {

const QString& document() {
  static const QString text = [] {
    QString out;
    for (int i = 0; out.toUtf8().size() < 5 * 1024 * 1024; ++i)
      for (int j = 0; j < 1000; ++j, ++i)
        out += QStringLiteral("Grüße aus Köln, 世界 — ещё строка %1 😀 \"quoted\"\t\\ end\n").arg(i);
    return out;
  }();
  return text;
}

const JsonNode& message() {
  static const JsonNode m = JsonNode::object(
      {{"jsonrpc", "2.0"},
       {"method", "textDocument/didChange"},
       {"params", JsonNode::object({{"textDocument", JsonNode::object({{"uri", "file:///work/big.txt"}, {"version", 2}})},
                                    {"contentChanges", JsonNode::array({JsonNode::object({{"text", document()}})})}})}});
  return m;
}

// The frame as a server writes it: the body in plain UTF-8.
const QByteArray& serverFrame() {
  static const QByteArray frame = [] {
    const QByteArray body = writeJson(message()).toUtf8();
    return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
  }();
  return frame;
}

void BM_Escape(benchmark::State& state) {
  qsizetype size = 0;
  for (auto _ : state) {
    const QByteArray body = lspEncode(message());
    size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Escape)->Unit(benchmark::kMillisecond);

void BM_Frame(benchmark::State& state) {
  qsizetype size = 0;
  for (auto _ : state) {
    const QByteArray frame = lspFrame(message());
    size = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State& state) {
  const qsizetype chunk = state.range(0);
  const QByteArray& frame = serverFrame();
  for (auto _ : state) {
    LspFramer framer;
    qsizetype got = 0;
    for (qsizetype at = 0; at < frame.size(); at += chunk)
      got += framer.add(QByteArray(frame.constData() + at, std::min(chunk, frame.size() - at))).size();
    if (got != 1) state.SkipWithError("the frame was not read");
  }
  state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(BM_Read)->Arg(1)->Arg(64)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

QString sourceFile(const char* name) { return QStringLiteral(VELMORA_SOURCE_DIR "/bench/lsp/") + QLatin1String(name); }

// One run of the peer: its times in milliseconds, or a reason it gave none.
std::variant<QJsonArray, QString> runPeer(const QString& mode, qsizetype chunk, int runs) {
  const QString folder = qEnvironmentVariable("VELMORA_JSONRPC_DIR");
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (folder.isEmpty() || node.isEmpty())
    return QStringLiteral("set VELMORA_JSONRPC_DIR to a folder with vscode-jsonrpc installed, and have node on the PATH");
  const QString frameFile = QDir(folder).filePath(QStringLiteral("frame.bin"));
  QFile file(frameFile);
  if (!file.open(QIODevice::WriteOnly) || file.write(serverFrame()) != serverFrame().size())
    return QStringLiteral("could not write the frame for the peer");
  file.close();
  QProcess peer;
  peer.start(node, {sourceFile("jsonrpc_peer.mjs"), folder, mode, frameFile, QString::number(chunk), QString::number(runs)});
  // Small chunks cost the peer time that grows with the square of their
  // number; past the bound it is stopped and the run says so.
  constexpr int kPeerBoundMs = 120000;
  if (!peer.waitForFinished(kPeerBoundMs)) {
    peer.kill();
    peer.waitForFinished();
    return QStringLiteral("the peer took over %1 s").arg(kPeerBoundMs / 1000);
  }
  const QJsonArray times = QJsonDocument::fromJson(peer.readAllStandardOutput()).array();
  if (peer.exitCode() != 0 || times.size() != runs)
    return QStringLiteral("the peer failed: ") + QString::fromUtf8(peer.readAllStandardError());
  return times;
}

void reportPeer(benchmark::State& state, const QString& mode, qsizetype chunk, int runs, qsizetype bytes) {
  const auto result = runPeer(mode, chunk, runs);
  if (const auto* why = std::get_if<QString>(&result)) {
    state.SkipWithError(qPrintable(*why));
    return;
  }
  const QJsonArray& times = std::get<QJsonArray>(result);
  qsizetype i = 0;
  for (auto _ : state) state.SetIterationTime(times[i++ % times.size()].toDouble() / 1000);
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_FramePeer(benchmark::State& state) { reportPeer(state, "write", 0, 10, serverFrame().size()); }
BENCHMARK(BM_FramePeer)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_ReadPeer(benchmark::State& state) {
  const qsizetype chunk = state.range(0);
  reportPeer(state, "read", chunk, chunk == 1 ? 2 : 10, serverFrame().size());
}
BENCHMARK(BM_ReadPeer)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPeer)->Arg(64)->Arg(4096)->Arg(65536)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// ---- A completion round trip to clangd at one position ----

namespace {

// A folder of one C++ file; this computer runs the server.
class BenchWindow : public LspWindow {
 public:
  QTemporaryDir dir;
  LogFile logFile{[] { return QString(); }};
  AppLog appLog{logFile};
  LanguageServerContribution clangd;
  BenchWindow() {
    clangd.id = QStringLiteral("bench.clangd");
    clangd.label = QStringLiteral("clangd");
    clangd.languages = {QStringLiteral("cpp")};
    clangd.command = QStringLiteral("clangd");
    clangd.args = {QStringLiteral("--log=error")};
  }
  std::optional<LspWorkspace> workspace() const override { return LspWorkspace{dir.path(), QDir(dir.path()).dirName()}; }
  std::optional<SetupTarget> lspTarget() override {
    return SetupTarget{"local", "this computer", "linux", localLauncher(), std::nullopt};
  }
  void addSession(std::shared_ptr<RunSession>) override {}
  void showSession(const std::shared_ptr<RunSession>&) override {}
  QCoro::Task<InsertionOrderedMap<QString>> workspaceSnapshot() override { co_return InsertionOrderedMap<QString>(); }
  QCoro::Task<std::optional<QString>> toolPathFor(QString, QString) override { co_return std::nullopt; }
  void diagnosticsChanged(const std::optional<QString>&) override {}
  QList<LanguageServerContribution> languageServersFor(const QString&) const override { return {clangd}; }
  std::optional<QString> languageForPath(const QString&) const override { return QStringLiteral("cpp"); }
  QList<JsonSchemaAssociation> jsonSchemas() const override { return {}; }
  QCoro::Task<QString> readFile(QString) override { co_return QString(); }
  AppLog& log() override { return appLog; }
};

const QString kCompletionSource = QStringLiteral(
    "#include <vector>\nstruct Point { int x; int y; double length() const; };\n"
    "int main() { std::vector<Point> points; points.\n}\n");

constexpr int kWarmUp = 50;
qsizetype completionOffset() { return kCompletionSource.indexOf(QStringLiteral("points.")) + 7; }

void BM_ClangdCompletion(benchmark::State& state) {
  if (QStandardPaths::findExecutable(QStringLiteral("clangd")).isEmpty()) {
    state.SkipWithError("clangd is not on the PATH");
    return;
  }
  BenchWindow window;
  const QString path = window.dir.filePath(QStringLiteral("a.cpp"));
  LanguageServers servers(window);
  servers.opened(path, QStringLiteral("cpp"), [] { return kCompletionSource; });
  // Started and parsed: the first answer with items.
  for (int i = 0; i < 200; ++i) {
    if (servers.canComplete(path) &&
        !QCoro::waitFor(servers.complete(path, kCompletionSource, completionOffset(), QStringLiteral(".")))
             .suggestions.isEmpty())
      break;
    QThread::msleep(50);
    QCoreApplication::processEvents();
  }
  // As many warm-up rounds as the peer's, so both time clangd in the same state.
  for (int i = 0; i < kWarmUp; ++i)
    QCoro::waitFor(servers.complete(path, kCompletionSource, completionOffset(), QStringLiteral(".")));
  qsizetype items = 0;
  for (auto _ : state) {
    const LspCompletions got =
        QCoro::waitFor(servers.complete(path, kCompletionSource, completionOffset(), QStringLiteral(".")));
    items = got.suggestions.size();
    benchmark::DoNotOptimize(items);
  }
  if (items == 0) state.SkipWithError("clangd offered nothing");
  state.counters["items"] = double(items);
  QCoro::waitFor(servers.stopAll());
}
BENCHMARK(BM_ClangdCompletion)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

// The same round trip by a vscode-jsonrpc client with our initialize capabilities.
void BM_ClangdCompletionPeer(benchmark::State& state) {
  const QString folder = qEnvironmentVariable("VELMORA_JSONRPC_DIR");
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  const QString clangd = QStandardPaths::findExecutable(QStringLiteral("clangd"));
  if (folder.isEmpty() || node.isEmpty() || clangd.isEmpty()) {
    state.SkipWithError("needs VELMORA_JSONRPC_DIR with vscode-jsonrpc, node and clangd");
    return;
  }
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("a.cpp"));
  const QString caps = dir.filePath(QStringLiteral("capabilities.json"));
  QFile a(source);
  QFile c(caps);
  if (!a.open(QIODevice::WriteOnly) || !c.open(QIODevice::WriteOnly)) {
    state.SkipWithError("could not write the peer's files");
    return;
  }
  a.write(kCompletionSource.toUtf8());
  a.close();
  c.write(writeJson(LanguageServers::clientCapabilities()).toUtf8());
  c.close();
  constexpr int kRuns = 200;
  const QString position = QString::number(positionOf(kCompletionSource, completionOffset()).line) + u':' +
                           QString::number(positionOf(kCompletionSource, completionOffset()).character);
  // The same position, the same warm-up, then the timed runs.
  QProcess peer;
  peer.start(node, {sourceFile("clangd_peer.mjs"), folder, clangd, source, caps, position, QString::number(kRuns), QString::number(kWarmUp)});
  if (!peer.waitForFinished(120000) || peer.exitCode() != 0) {
    state.SkipWithError(qPrintable(QStringLiteral("the peer failed: ") + QString::fromUtf8(peer.readAllStandardError())));
    return;
  }
  const QJsonObject out = QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
  const QJsonArray times = out.value(QLatin1String("times")).toArray();
  if (times.size() != kRuns) {
    state.SkipWithError("the peer gave no times");
    return;
  }
  qsizetype i = 0;
  for (auto _ : state) state.SetIterationTime(times[i++ % times.size()].toDouble() / 1000);
  state.counters["items"] = out.value(QLatin1String("items")).toDouble();
}
BENCHMARK(BM_ClangdCompletionPeer)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// Ours and the peer in turns, one round trip each, so that both meet the same load: the medians
// of both and of the difference within each pair.
void BM_ClangdCompletionInTurnsWithThePeer(benchmark::State& state) {
  const QString folder = qEnvironmentVariable("VELMORA_JSONRPC_DIR");
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  const QString clangdPath = QStandardPaths::findExecutable(QStringLiteral("clangd"));
  if (folder.isEmpty() || node.isEmpty() || clangdPath.isEmpty()) {
    state.SkipWithError("needs VELMORA_JSONRPC_DIR with vscode-jsonrpc, node and clangd");
    return;
  }
  BenchWindow window;
  const QString path = window.dir.filePath(QStringLiteral("a.cpp"));
  const QString caps = window.dir.filePath(QStringLiteral("capabilities.json"));
  QFile a(window.dir.filePath(QStringLiteral("peer.cpp")));
  QFile c(caps);
  if (!a.open(QIODevice::WriteOnly) || !c.open(QIODevice::WriteOnly)) {
    state.SkipWithError("could not write the peer's files");
    return;
  }
  a.write(kCompletionSource.toUtf8());
  a.close();
  c.write(writeJson(LanguageServers::clientCapabilities()).toUtf8());
  c.close();
  const auto at = positionOf(kCompletionSource, completionOffset());
  QProcess peer;
  peer.start(node, {sourceFile("clangd_peer.mjs"), folder, clangdPath, a.fileName(), caps,
                    QString::number(at.line) + u':' + QString::number(at.character), QStringLiteral("0"),
                    QString::number(kWarmUp)});
  const auto line = [&peer]() -> QByteArray {
    while (!peer.canReadLine())
      if (!peer.waitForReadyRead(120000)) return {};
    return peer.readLine().trimmed();
  };
  if (!line().startsWith("ready")) {
    state.SkipWithError(qPrintable(QStringLiteral("the peer did not start: ") + QString::fromUtf8(peer.readAllStandardError())));
    return;
  }
  LanguageServers servers(window);
  servers.opened(path, QStringLiteral("cpp"), [] { return kCompletionSource; });
  for (int i = 0; i < 200; ++i) {
    if (servers.canComplete(path) &&
        !QCoro::waitFor(servers.complete(path, kCompletionSource, completionOffset(), QStringLiteral(".")))
             .suggestions.isEmpty())
      break;
    QThread::msleep(50);
    QCoreApplication::processEvents();
  }
  for (int i = 0; i < kWarmUp; ++i)
    QCoro::waitFor(servers.complete(path, kCompletionSource, completionOffset(), QStringLiteral(".")));
  std::vector<double> ours, theirs, diff;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    const LspCompletions got =
        QCoro::waitFor(servers.complete(path, kCompletionSource, completionOffset(), QStringLiteral(".")));
    const double mine = t.nsecsElapsed() / 1e6;
    benchmark::DoNotOptimize(got.suggestions.size());
    peer.write("go\n");
    bool ok = false;
    const double other = line().toDouble(&ok);
    if (!ok) {
      state.SkipWithError("the peer stopped answering");
      break;
    }
    ours.push_back(mine);
    theirs.push_back(other);
    diff.push_back(mine - other);
    state.SetIterationTime(mine / 1e3);
  }
  peer.closeWriteChannel();
  peer.waitForFinished(10000);
  QCoro::waitFor(servers.stopAll());
  if (ours.empty()) return;
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["ours_median_ms"] = median(ours);
  state.counters["peer_median_ms"] = median(theirs);
  state.counters["ours_minus_peer_median_ms"] = median(diff);
}
BENCHMARK(BM_ClangdCompletionInTurnsWithThePeer)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
