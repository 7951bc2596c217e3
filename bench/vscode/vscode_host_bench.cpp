// Host start: node running assets/vscode/host.js from its spawn to the answer
// of "initialize" and the activation of merge-conflict (which starts with the
// workspace), with references-view loaded too; beside it `node -e 0`.
#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

namespace {

// Each iteration starts a fresh node process, sends it two framed JSON-RPC messages and runs an
// event loop until its output reports an activation or 30 seconds pass. The process is shut down
// with the clock paused. A second benchmark times a bare node run, as a measure of how much of the
// start is node itself.
const QString kFixtures = QStringLiteral(VELMORA_SOURCE_DIR "/tests/fixtures/vscode");

// The length counts the bytes of the UTF-8 body, not characters, and excludes the header: {"id":1}
// is sent with Content-Length: 8.
QByteArray frame(const QJsonObject& message) {
  const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
  return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void BM_HostStartToActivated(benchmark::State& state) {
  QTemporaryDir dir;
  // Built once outside the loop, so all iterations share one storage folder and later ones may
  // find what earlier ones left there.
  const QJsonObject options{
      {"extensions", QJsonObject{{"vscode.merge-conflict", kFixtures + "/merge-conflict"},
                                 {"vscode.references-view", kFixtures + "/references-view"}}},
      {"storage", dir.filePath("storage")},
      {"languages", QJsonArray()},
      {"settings", QJsonObject()},
      {"theme", "dark"}};
  const QString root = QUrl::fromLocalFile(dir.path()).toString();
  for (auto _ : state) {
    QProcess node;
    QEventLoop loop;
    QByteArray out;
    bool activated = false;
    QObject::connect(&node, &QProcess::readyReadStandardOutput, [&] {
      // Output arrives in arbitrary pieces, so it is accumulated and searched as a whole; a
      // message split over two reads is still found.
      out += node.readAllStandardOutput();
      if (out.contains(R"("method":"velmora/activated")")) {
        activated = true;
        loop.quit();
      }
    });
    // The loop is the timer's context object, so a timer still pending when the iteration ends is
    // dropped with it.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    node.start("node", {QStringLiteral(VELMORA_SOURCE_DIR "/assets/vscode/host.js")});
    node.write(frame({{"jsonrpc", "2.0"},
                      {"id", 1},
                      {"method", "initialize"},
                      {"params", QJsonObject{{"rootUri", root},
                                             {"workspaceFolders", QJsonArray{QJsonObject{{"uri", root}, {"name", "w"}}}},
                                             {"initializationOptions", options},
                                             {"capabilities", QJsonObject()}}}}));
    // Sent without waiting for the answer to initialize; it has no id because it is a
    // notification.
    node.write(frame({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", QJsonObject()}}));
    loop.exec();
    if (!activated) state.SkipWithError("the host did not activate merge-conflict");
    state.PauseTiming();
    // Closing the channel gives the host end of input, and up to five seconds are allowed for it
    // to exit.
    node.closeWriteChannel();
    node.waitForFinished(5000);
    state.ResumeTiming();
  }
}

void BM_NodeAlone(benchmark::State& state) {
  for (auto _ : state) {
    QProcess node;
    node.start("node", {"-e", "0"});
    node.waitForFinished(30000);
  }
}

BENCHMARK(BM_HostStartToActivated)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_NodeAlone)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
