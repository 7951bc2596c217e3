// velmora_fake_service --port N --key publisher.pem --marker FILE [--version V]
//
// Serves the test fakes of the maker's service on http://127.0.0.1:N: the
// account (the browser's sign-in page and the device code, approved by a GET
// of its verification address), the runners API, the relay with its runner
// (real `sh`, a pty shell) and a release index whose installer, signed with
// the given key, writes FILE. Runs until killed; one line on stdout once it
// listens.
#include <QCoreApplication>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <cstdio>
#include <memory>

#include "support/fake_maker_service.h"
#include "support/fake_relay.h"
#include "support/fake_runners_api.h"
#include "support/http_server.h"

using namespace testing_support;

namespace {

QByteArray pathOf(const HttpRequest& request) { return request.target.split('?').value(0); }

// A detached signature of `bytes` by the private key at `keyPath`.
QByteArray sign(const QString& keyPath, const QByteArray& bytes) {
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                            QStringLiteral("-sign"), keyPath});
  openssl.write(bytes);
  openssl.closeWriteChannel();
  if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0) {
    std::fprintf(stderr, "velmora_fake_service: openssl could not sign with %s: %s\n", qPrintable(keyPath),
                 openssl.readAllStandardError().constData());
    std::exit(2);
  }
  return openssl.readAllStandardOutput();
}

// Hands each connection whole to the relay or to the HTTP side by its first
// request line: the WebSocket upgrade has a connection of its own, so one
// look is enough.
class Front : public QObject {
 public:
  Front(quint16 port, quint16 http, quint16 relay) : http_(http), relay_(relay) {
    connect(&server_, &QTcpServer::newConnection, this, &Front::onConnection);
    if (!server_.listen(QHostAddress::LocalHost, port)) {
      std::fprintf(stderr, "velmora_fake_service: can't listen on 127.0.0.1:%u: %s\n", port,
                   qPrintable(server_.errorString()));
      std::exit(2);
    }
  }

 private:
  void onConnection() {
    while (QTcpSocket* in = server_.nextPendingConnection()) {
      auto head = std::make_shared<QByteArray>();
      connect(in, &QTcpSocket::readyRead, this, [this, in, head] {
        head->append(in->readAll());
        if (!head->contains('\n')) return;
        in->disconnect(this);
        pipe(in, head->startsWith("GET /relay/") ? relay_ : http_, *head);
      });
      connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
    }
  }

  void pipe(QTcpSocket* in, quint16 port, const QByteArray& first) {
    auto* out = new QTcpSocket(in);
    out->connectToHost(QHostAddress::LocalHost, port);
    out->write(first);
    connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
    connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
    connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
    connect(in, &QTcpSocket::disconnected, out, [out] { out->disconnectFromHost(); });
    if (in->bytesAvailable()) out->write(in->readAll());
  }

  QTcpServer server_;
  quint16 http_;
  quint16 relay_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser options;
  options.addHelpOption();
  options.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1."), QStringLiteral("port")});
  options.addOption({QStringLiteral("key"), QStringLiteral("Private key that signs the installer."),
                     QStringLiteral("pem")});
  options.addOption({QStringLiteral("marker"), QStringLiteral("File the installer writes."), QStringLiteral("file")});
  options.addOption({QStringLiteral("version"), QStringLiteral("Version the index offers."), QStringLiteral("v"),
                     QStringLiteral("99.0.0")});
  options.addOption({QStringLiteral("asset"), QStringLiteral("Installer asset name."), QStringLiteral("name"),
                     QStringLiteral("velmora-linux-x64.run")});
  options.process(app);
  if (!options.isSet(QStringLiteral("port")) || !options.isSet(QStringLiteral("key")) ||
      !options.isSet(QStringLiteral("marker")))
    options.showHelp(1);

  FakeMakerService maker;
  FakeRunnersApi runners;
  FakeRelay relay;
  runners.token = maker.token;
  runners.runners = {FakeRunnersApi::runner(QStringLiteral("build-box"), QStringLiteral("Build box")),
                     FakeRunnersApi::runner(QStringLiteral("ada-gpu"), QStringLiteral("GPU rig"), true, false),
                     FakeRunnersApi::runner(QStringLiteral("old-laptop"), QStringLiteral("Old laptop"), false)};
  runners.shares.insert(QStringLiteral("build-box"),
                        {QJsonObject{{"sub", "user-2"}, {"name", "Grace Hopper"}}});
  runners.runners[0].insert(QStringLiteral("shares"), 1);
  runners.invites.insert(QStringLiteral("join-1"),
                         FakeRunnersApi::runner(QStringLiteral("lab"), QStringLiteral("Lab machine"), true, false));

  // The device code's page: a GET of it approves the code, as the user would.
  const quint16 port = quint16(options.value(QStringLiteral("port")).toUInt());
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
  maker.deviceCode.insert(QStringLiteral("verification_uri"), base + QStringLiteral("/activate"));
  maker.deviceCode.insert(QStringLiteral("verification_uri_complete"),
                          base + QStringLiteral("/activate?code=WDJB-MJHT"));
  maker.deviceCode.insert(QStringLiteral("interval"), 1);

  const QString asset = options.value(QStringLiteral("asset"));
  const QByteArray installer = "#!/bin/sh\necho installed > '" + options.value(QStringLiteral("marker")).toUtf8() +
                               "'\n";
  maker.files.insert("/releases/files/" + asset.toUtf8(), {200, {}, {}, installer, 0});
  maker.files.insert("/releases/files/" + asset.toUtf8() + ".sig",
                     {200, {}, {}, sign(options.value(QStringLiteral("key")), installer), 0});
  maker.index = releaseIndex({QJsonObject{
      {"version", options.value(QStringLiteral("version"))},
      {"notes", "A release of the local feed."},
      {"assets", QJsonArray{QJsonObject{{"name", asset}, {"url", "files/" + asset}},
                            QJsonObject{{"name", asset + ".sig"}, {"url", "files/" + asset + ".sig"}}}}}});

  QTextStream log(stderr);
  HttpServer http([&](const HttpRequest& rq, HttpResponse& rs) {
    const QByteArray path = pathOf(rq);
    log << rq.method << ' ' << rq.target << Qt::endl;
    if (path == "/activate") {
      maker.deviceTokenAnswers.append(maker.signedInAnswer());
      rs.headers = {{"Content-Type", "text/plain"}};
      rs.body = "Approved.\n";
    } else if (path.startsWith("/api/runners") || path.startsWith("/api/invites")) {
      runners.answer(rq, rs);
    } else {
      maker.answer(rq, rs);
    }
  });
  Front front(port, http.port(), QUrl(relay.baseUrl()).port());
  std::printf("velmora_fake_service: %s (runner workspaces in %s)\n", qPrintable(base),
              qPrintable(relay.workspaceFolder(QString())));
  std::fflush(stdout);
  return app.exec();
}
