// The HTTP/1.1 side of the MCP server: reading requests off loopback
// connections, routing them to the tool handler and the hook route, and
// writing the answers back.
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include "agents/mcp_server.h"
#include "asynckit/async.h"
#include "core/log.h"
#include "core/user_error.h"

namespace {

const QString kTag = QStringLiteral("agents");

struct Reply {
  int status = 200;
  QByteArray type;  // empty: no body type
  QByteArray body;
  bool allowPost = false;
};

QByteArray reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

const QByteArray kJson = "application/json; charset=utf-8";

// Read from the socket at a time; also the most Qt buffers for a connection
// that is being answered.
constexpr qint64 kReadChunk = 64 << 10;
// Answers not yet taken by the peer past which its next request waits.
constexpr qint64 kMaxUnsent = 1 << 20;
// Read from one connection in one turn of the event loop.
constexpr qint64 kPumpSlice = 256 << 10;
// What a closing connection drops of a client still sending, at most.
constexpr qint64 kMaxDrain = 64 << 20;
constexpr int kDrainMs = 2000;
// Connections taken in one turn; more wait in the listener's queue.
constexpr int kAcceptSlice = 16;

QCoro::Task<Reply> hookRoute(std::shared_ptr<TarnMcp> handler, QString token, QByteArray body) {
  JsonNode reply = JsonNode::object();
  try {
    const std::optional<QString> text = strictUtf8(body);
    if (!text) throw std::runtime_error("the report is not UTF-8");
    QString error;
    const std::optional<JsonNode> report = parseJsonOrdered(*text, &error);
    if (!report) throw std::runtime_error(error.toStdString());
    if (report->isObject()) {
      const JsonNode& event = (*report)["hook_event_name"];
      const JsonNode& type = (*report)["type"];
      const QString name = event.isString() ? event.string() : type.isString() ? type.string() : "(status)";
      AppLog::instance().debug(kTag, "Hook " + name);
      QCoro::Task<JsonNode> running = handler->hook(token, *report);
      reply = co_await std::move(running);
    }
  } catch (const std::exception& e) {
    AppLog::instance().error(kTag, QStringLiteral("A CLI hook failed"), ErrorValue(e));
    reply = JsonNode::object();
  }
  if (reply.isObject() && reply["_text"].isString())
    co_return Reply{200, "text/plain; charset=utf-8", reply["_text"].string().toUtf8()};
  co_return Reply{200, kJson, writeJson(reply).toUtf8()};
}

QCoro::Task<Reply> mcpRoute(std::shared_ptr<TarnMcp> handler, std::optional<QString> token, QByteArray body,
                            McpLimits limits) {
  RpcHandle handle = [handler, token](JsonNode message) {
    return handler->handle(std::move(message), token);
  };
  QCoro::Task<RpcReply> running = answerRpc(std::move(body), handle, limits.maxBatch, limits.maxBatchAnswer);
  const RpcReply r = co_await std::move(running);
  if (r.status == 400 && r.body.isEmpty()) {
    AppLog::instance().warn(kTag, QStringLiteral("The MCP server got a request it couldn't read"),
                            ErrorValue::exception(r.error));
    co_return Reply{400, {}, {}};
  }
  co_return Reply{r.status, r.body.isEmpty() ? QByteArray() : kJson, r.body};
}

}  // namespace

// One client connection: reads requests as their bytes come, one at a time,
// and answers each before reading the next, as HTTP/1.1 wants. A head is
// judged as soon as it is whole; a body the request may not have is dropped
// as it comes, or the connection closes.
class HttpMcp::Connection : public QObject {
 public:
  Connection(QTcpSocket* socket, HttpMcp* server)
      : QObject(server), socket_(socket), server_(server), reader_(server->limits_.maxHead) {
    socket_->setParent(this);
    // While a request is answered nothing more is read, and Qt's own buffer
    // must not grow meanwhile.
    socket_->setReadBufferSize(kReadChunk);
    idle_.setSingleShot(true);
    request_.setSingleShot(true);
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::pump);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
      if (closing_) {
        halfCloseOnceSent();
        return;
      }
      touch();
      pump();
    });
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(&idle_, &QTimer::timeout, this, &Connection::idleOut);
    connect(&request_, &QTimer::timeout, this, &Connection::requestOut);
    touch();
  }
  ~Connection() override {
    release();
    server_->connections_.removeOne(this);
  }

  bool busy() const { return busy_; }
  // Which to close first for a newcomer: one closing anyway, then one that
  // has had no answer yet (a flood of connections that send nothing), then
  // any other; the one idle longest among them.
  int keepRank() const { return closing_ ? 0 : served_ ? 2 : 1; }
  quint64 lastActive() const { return lastActive_; }

  // Closes at once, to make room for another connection.
  void drop() {
    server_->connections_.removeOne(this);
    closing_ = true;
    socket_->abort();
    deleteLater();
  }

  void pump() {
    pumpQueued_ = false;
    if (closing_) {
      // Drained, not read: a client still sending after its answer.
      drained_ += socket_->readAll().size();
      if (drained_ > kMaxDrain) {
        socket_->abort();
        deleteLater();
      }
      return;
    }
    qint64 taken = 0;
    while (!busy_ && !closing_) {
      const HttpReader::Step step = reader_.read(in_.constData(), in_.size(), at_);
      if (reader_.inRequest() && !request_.isActive()) request_.start(server_->limits_.requestMs);
      if (!countMessages() || !holdBody()) return;
      switch (step) {
        case HttpReader::Step::more:
          // An answer the peer has not taken yet holds back its next request.
          if (socket_->bytesToWrite() > kMaxUnsent) return;
          // A peer that sends without pause gets a slice of the loop, not all of it.
          if (taken >= kPumpSlice) {
            pumpLater();
            return;
          }
          // Into the same buffer each time: a flood of bytes makes no garbage.
          in_.resize(kReadChunk);
          in_.resize(std::max<qint64>(0, socket_->read(in_.data(), kReadChunk)));
          at_ = 0;
          if (in_.isEmpty()) return;
          taken += in_.size();
          touch();
          break;
        case HttpReader::Step::head:
          judge();
          break;
        case HttpReader::Step::done:
          finishRequest();
          break;
        case HttpReader::Step::failed:
          if (answered_) {
            close();
          } else {
            fail(admitted_ && admission_.route == McpAdmission::Route::refused ? admission_.status
                                                                               : reader_.failure());
          }
          return;
      }
    }
  }

 private:
  struct Request {
    McpAdmission admission;
    QByteArray body;
  };

  void pumpLater() {
    if (pumpQueued_) return;
    pumpQueued_ = true;
    QMetaObject::invokeMethod(this, &Connection::pump, Qt::QueuedConnection);
  }

  // The head alone says whether the body is wanted, and how much of it.
  void judge() {
    const HttpHead& head = reader_.head();
    const std::shared_ptr<TarnMcp>& handler = server_->handler_;
    admission_ = admitRequest(head, server_->port(), server_->limits_, [&handler](const QString& token) {
      return handler->sessionOf(token).has_value();
    });
    admitted_ = true;
    keepAlive_ = head.keepAlive;
    if (admission_.route == McpAdmission::Route::refused) {
      // A body asked to wait for a go-ahead may never come, and one past the
      // bound is not worth reading: either way the connection ends here.
      if (head.expectContinue || head.length > admission_.bodyLimit) keepAlive_ = false;
      answerEarly(Reply{admission_.status, {}, {}, admission_.allowPost});
      if (closing_) return;
      reader_.takeBody(admission_.bodyLimit, false);
      return;
    }
    if (head.length > admission_.bodyLimit) {
      fail(413);
      return;
    }
    if (!reserve(head.length)) return;
    reader_.takeBody(admission_.bodyLimit, true);
    if (admission_.route == McpAdmission::Route::mcp) counter_.emplace();
    scanned_ = 0;
    if (head.expectContinue && (head.chunked || head.length > 0))
      socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
  }

  // A batch is refused as soon as its body shows too many messages; false once the connection ends.
  bool countMessages() {
    if (!counter_ || answered_) return !closing_;
    const QByteArray& body = reader_.body();
    if (body.size() <= scanned_) return true;
    counter_->feed(body.constData() + scanned_, body.size() - scanned_);
    scanned_ = body.size();
    if (counter_->messages() <= server_->limits_.maxBatch) return true;
    counter_.reset();
    reader_.dropBody();
    release();
    answerEarly(Reply{400, kJson, batchTooLong(server_->limits_.maxBatch)});
    return !closing_;
  }

  // A chunked body takes from the shared budget as it grows; false once the connection ends.
  bool holdBody() {
    if (closing_) return false;
    const qsizetype size = reader_.body().size();
    if (size <= reserved_) return true;
    return reserve(size);
  }

  // Holds `total` bytes for the request being read; a refusal ends the connection.
  bool reserve(qsizetype total) {
    if (total <= reserved_) return true;
    if (!server_->hold(total - reserved_)) {
      fail(503);
      return false;
    }
    reserved_ = total;
    return true;
  }
  void release() {
    server_->release(reserved_);
    reserved_ = 0;
  }

  void finishRequest() {
    request_.stop();
    if (answered_) {
      release();
      nextRequest();
      return;
    }
    Request request{admission_, reader_.takeRequestBody()};
    nextRequest();
    busy_ = true;
    idle_.stop();
    asynckit::detach(respond(std::move(request)), QStringLiteral("answering an MCP request"));
  }

  void nextRequest() {
    reader_.next();
    admitted_ = false;
    answered_ = false;
    counter_.reset();
    scanned_ = 0;
  }

  QCoro::Task<void> respond(Request request) {
    QPointer<Connection> self(this);
    QCoro::Task<Reply> running = serve(server_->handler_, std::move(request), server_->limits_);
    const Reply reply = co_await std::move(running);
    if (!self || closing_) co_return;
    write(reply);
    busy_ = false;
    served_ = true;
    release();
    if (!keepAlive_) {
      close();
      co_return;
    }
    touch();
    pump();
  }

  static QCoro::Task<Reply> serve(std::shared_ptr<TarnMcp> handler, Request request, McpLimits limits) {
    const std::optional<QString> token = request.admission.token;
    if (request.admission.route == McpAdmission::Route::hook) {
      QCoro::Task<Reply> running = hookRoute(handler, token.value_or(QString()), std::move(request.body));
      co_return co_await std::move(running);
    }
    QCoro::Task<Reply> running = mcpRoute(handler, token, std::move(request.body), limits);
    co_return co_await std::move(running);
  }

  void answerEarly(const Reply& reply) {
    answered_ = true;
    write(reply);
    if (!keepAlive_) close();
  }

  void write(const Reply& reply) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    if (!reply.type.isEmpty()) out += "Content-Type: " + reply.type + "\r\n";
    if (reply.allowPost) out += "Allow: POST\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // Told, a keep-alive client drops the connection before the server does,
    // instead of sending into a close.
    if (keepAlive_)
      out += "Connection: keep-alive\r\nKeep-Alive: timeout=" +
             QByteArray::number(server_->limits_.idleMs / 1000) + "\r\n\r\n";
    else
      out += "Connection: close\r\n\r\n";
    out += reply.body;
    socket_->write(out);
  }

  // A request that cannot be read ends the connection: what follows cannot be framed.
  void fail(int status) {
    keepAlive_ = false;
    write(Reply{status, {}, {}});
    close();
  }

  // Ends the connection once what was written has gone; a peer that takes
  // nothing more is cut off when the idle time has passed again.
  // Half-closes once the answer has gone and drops what the client still
  // sends, for a bounded time and amount, until it closes too: a full close
  // with its bytes unread would reset the connection, and a client still
  // sending its body (a 413's) would lose the answer with it.
  void close() {
    closing_ = true;
    request_.stop();
    release();
    in_.clear();
    at_ = 0;
    if (socket_->state() != QAbstractSocket::ConnectedState) {
      socket_->abort();
      deleteLater();
      return;
    }
    idle_.start(std::min(server_->limits_.idleMs, kDrainMs));
    halfCloseOnceSent();
    pumpLater();
  }

  void halfCloseOnceSent() {
    if (halfClosed_ || socket_->bytesToWrite() > 0) return;
    halfClosed_ = true;
    ::shutdown(int(socket_->socketDescriptor()), SHUT_WR);
  }

  void touch() {
    lastActive_ = ++server_->ticks_;
    if (!busy_ && !closing_) idle_.start(server_->limits_.idleMs);
  }

  void idleOut() {
    if (busy_) return;
    if (closing_) {
      socket_->abort();
      deleteLater();
      return;
    }
    if (reader_.inRequest()) {
      requestOut();
      return;
    }
    close();
  }

  // A request still coming when its time is up: slow or stalled on purpose alike.
  void requestOut() {
    if (busy_ || closing_ || !reader_.inRequest()) return;
    if (answered_) {
      close();
      return;
    }
    fail(408);
  }

  QTcpSocket* socket_;
  HttpMcp* server_;
  HttpReader reader_;
  QByteArray in_;  // read from the socket, from at_ on not yet taken by the reader
  qsizetype at_ = 0;
  McpAdmission admission_;
  bool admitted_ = false;
  bool answered_ = false;  // the request was answered before its body ended
  std::optional<BatchCounter> counter_;
  qsizetype scanned_ = 0;
  qsizetype reserved_ = 0;
  QTimer idle_, request_;
  quint64 lastActive_ = 0;
  bool keepAlive_ = true;
  bool halfClosed_ = false;
  qint64 drained_ = 0;
  bool busy_ = false;
  bool pumpQueued_ = false;
  bool served_ = false;
  bool closing_ = false;
};

HttpMcp::HttpMcp(std::shared_ptr<TarnMcp> handler, McpLimits limits, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), limits_(limits) {
  // The listener makes no more sockets ahead than one turn takes.
  server_.setMaxPendingConnections(kAcceptSlice);
  connect(&server_, &QTcpServer::newConnection, this, &HttpMcp::accept);
  // Out of descriptors, the listener stops accepting; it tries again shortly
  // instead of never.
  connect(&server_, &QTcpServer::acceptError, this,
          [this] { QTimer::singleShot(100, this, [this] { server_.resumeAccepting(); }); });
}

HttpMcp::~HttpMcp() {
  // Before the members they reach are gone, those closed for room included.
  const QObjectList children = this->children();
  for (QObject* child : children)
    if (auto* c = dynamic_cast<Connection*>(child)) delete c;
}

void HttpMcp::listen() {
  if (!server_.listen(QHostAddress(QHostAddress::LocalHost), 0)) throw UserError(server_.errorString());
}

void HttpMcp::accept() {
  while (server_.hasPendingConnections()) {
    // A flood of connections gets a slice of each turn of the loop, not all
    // of it; the listener holds the rest, and stops taking more meanwhile.
    if (acceptedThisTurn_ == kAcceptSlice) return;
    if (acceptedThisTurn_++ == 0)
      QMetaObject::invokeMethod(
          this,
          [this] {
            acceptedThisTurn_ = 0;
            accept();
          },
          Qt::QueuedConnection);
    QTcpSocket* socket = server_.nextPendingConnection();
    if (connections_.size() >= limits_.maxConnections && !makeRoom()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* c = new Connection(socket, this);
    connections_.append(c);
    // Bytes may have come with the connection itself.
    if (socket->bytesAvailable() > 0) c->pump();
  }
}

bool HttpMcp::makeRoom() {
  Connection* victim = nullptr;
  for (Connection* c : std::as_const(connections_)) {
    if (c->busy()) continue;
    if (!victim || c->keepRank() < victim->keepRank() ||
        (c->keepRank() == victim->keepRank() && c->lastActive() < victim->lastActive()))
      victim = c;
  }
  if (!victim) return false;
  victim->drop();
  return true;
}

bool HttpMcp::hold(qsizetype bytes) {
  if (held_ + bytes > limits_.maxHeld) return false;
  held_ += bytes;
  return true;
}

McpServerRef HttpMcp::refFor(const QString& session) {
  quint32 words[3];
  QRandomGenerator::system()->fillRange(words);
  const QString token =
      QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
  handler_->addToken(token, session);
  McpServerRef ref;
  ref.name = QStringLiteral("velmora");
  ref.url = QStringLiteral("http://127.0.0.1:") + QString::number(port()) + QStringLiteral("/mcp");
  ref.headers = {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
  return ref;
}

QCoro::Task<std::unique_ptr<HttpMcp>> startMcpServer(std::shared_ptr<TarnMcp> handler, McpLimits limits) {
  auto server = std::make_unique<HttpMcp>(std::move(handler), limits);
  server->listen();
  co_return server;
}
