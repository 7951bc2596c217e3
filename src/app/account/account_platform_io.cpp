/*
 * Waits on a local port for the browser to come back from a sign-in and answers it with a small
 * page. The coroutine starts the server, has the browser opened, then sleeps until a timer tick or
 * a finished answer wakes it to look at the result, the cancel flag and the clock. Sockets, timers
 * and the coroutine share the server's fields without locks, so they must run on one thread. The
 * coroutine owns the server, so leaving it by return or exception closes the port.
 */
#include "account/account_platform_io.h"

#include <QCoro/QCoroSignal>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <memory>

#include "core/clock.h"
#include "core/user_error.h"

namespace {

// Bytes of a request head that may pile up without its closing blank line before the connection is
// dropped.
constexpr int kMaxHead = 16 * 1024;

QByteArray page(bool signedIn) {
  const QByteArray heading = signedIn ? "Signed in to Velmora" : "Sign-in didn't finish";
  const QByteArray text =
      signedIn ? "You can close this tab and go back to Velmora." : "Go back to Velmora and try again.";
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Velmora</title>"
         "<style>body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
         "text-align:center;font:16px/1.5 system-ui,sans-serif;background:#f7f9fc;color:#081932}"
         "main{max-width:26rem;padding:2rem}"
         "@media (prefers-color-scheme: dark){body{background:#081932;color:#e8eef9}}</style></head>"
         "<body><main><h1>" +
         heading + "</h1><p>" + text + "</p></main></body></html>";
}

// The callback server: each connection on its own, so a browser's idle
// pre-connect never holds up the one that carries the code.
class CallbackServer : public QObject {
  Q_OBJECT
 public:
  CallbackServer(QString state, LoopbackTimes times) : state_(std::move(state)), times_(times) {
    connect(&server_, &QTcpServer::newConnection, this, &CallbackServer::onConnection);
    connect(&tick_, &QTimer::timeout, this, &CallbackServer::poke);
    tick_.start(times_.tick);
  }
  ~CallbackServer() override {
    tick_.stop();
    server_.close();
    // Sockets that have already deleted themselves read as null here.
    for (const QPointer<QTcpSocket>& socket : sockets_)
      if (socket) socket->abort();
  }
  // Port 0 lets the system pick one, so port() has meaning only after this has succeeded.
  bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
  quint16 port() const { return server_.serverPort(); }
  bool done() const { return done_; }
  // The waiter hears of the next tick or answer once: a second signal in the
  // same turn would resume its wait again after it is over.
  void arm() { armed_ = true; }
  void poke() {
    if (!armed_) return;
    armed_ = false;
    emit moved();
  }
  const std::optional<QString>& code() const { return code_; }

 Q_SIGNALS:
  void moved();

 private:
  void onConnection() {
    // One signal can stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      sockets_.append(socket);
      auto head = std::make_shared<QByteArray>();
      auto* limit = new QTimer(socket);
      limit->setSingleShot(true);
      connect(limit, &QTimer::timeout, socket, &QTcpSocket::abort);
      limit->start(times_.readLimit);
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QTcpSocket::readyRead, this, [this, socket, head, limit] {
        head->append(socket->readAll());
        const int end = head->indexOf("\r\n\r\n");
        if (end < 0) {
          if (head->size() > kMaxHead) socket->abort();
          return;
        }
        limit->stop();
        // The first line is all that is needed; without this, later bytes would have the request
        // answered a second time.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        answer(socket, head->left(head->indexOf("\r\n")));
      });
    }
  }

  // Takes a line such as "GET /callback?state=s1&code=c1 HTTP/1.1". If s1 is the expected state,
  // c1 is stored. Without a code the page says the sign-in didn't finish, yet the wait still ends.
  // With another state or path the browser gets a 404 and the wait goes on.
  void answer(QTcpSocket* socket, const QByteArray& requestLine) {
    const QList<QByteArray> parts = requestLine.split(' ');
    const QUrl target(QString::fromLatin1(parts.value(1)));
    const QUrlQuery query(target);
    // value() gives an empty part for a short line, and hasQueryItem keeps a missing state from
    // passing as an empty one.
    const bool matches = parts.value(0) == "GET" && target.path() == QLatin1String("/callback") &&
                         query.hasQueryItem(QStringLiteral("state")) &&
                         query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == state_;
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const bool withCode = matches && !code.isEmpty();
    const QByteArray body = page(withCode);
    QByteArray out = matches ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
    out += "content-type: text/html; charset=utf-8\r\ncache-control: no-store\r\nconnection: close\r\n"
           "content-length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket->write(out);
    // Ends the wait only once the browser has its page.
    const auto settle = [this, matches, withCode, code] {
      // The first matching answer counts; a repeated callback gets its page but can't replace the
      // code.
      if (!matches || done_) return;
      done_ = true;
      if (withCode) code_ = code;
      poke();
    };
    connect(socket, &QTcpSocket::bytesWritten, this, [socket, settle] {
      if (socket->bytesToWrite() > 0) return;
      socket->disconnectFromHost();
      settle();
    });
  }

  QString state_;
  LoopbackTimes times_;
  QTcpServer server_;
  QTimer tick_;
  QList<QPointer<QTcpSocket>> sockets_;
  bool done_ = false;
  bool armed_ = false;
  std::optional<QString> code_;
};

}  // namespace

QCoro::Task<std::optional<QString>> loopback(std::function<bool()> cancelled, std::function<void(QUrl)> open,
                                             std::function<QUrl(quint16)> url, QString state,
                                             LoopbackTimes times) {
  auto server = std::make_unique<CallbackServer>(state, times);
  if (!server->listen()) throw UserError(QStringLiteral("Couldn't listen for the browser's answer."));
  const QDateTime deadline = Clock::now().addSecs(times.limit.count());
  // The port must be open before the browser is sent off, as the address carries its number.
  open(url(server->port()));
  QPointer<CallbackServer> watched(server.get());
  while (true) {
    // Looked at first, so a code that came in the same turn as a cancel or the deadline still
    // counts.
    if (server->done()) co_return server->code();
    if (cancelled()) co_return std::nullopt;
    if (Clock::now() >= deadline) throw UserError(QStringLiteral("Sign-in timed out. Try again."));
    // Armed right before the wait, so a cancel is noticed at the next tick, by default within
    // about half a second.
    server->arm();
    co_await qCoro(watched.data(), &CallbackServer::moved);
  }
}

QString deviceName() {
  const QString host = QSysInfo::machineHostName();
  return host.isEmpty() ? QStringLiteral("Linux") : QStringLiteral("Linux (") + host + u')';
}

std::optional<QUrl> takeAuthLink() { return std::nullopt; }

#include "account_platform_io.moc"
