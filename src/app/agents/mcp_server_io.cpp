// The HTTP/1.1 side of the MCP server: reading requests off loopback
// connections, routing them to the tool handler and the hook route, and
// writing the answers back.
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpSocket>

#include "agents/mcp_server.h"
#include "asynckit/async.h"
#include "core/log.h"
#include "core/user_error.h"

namespace {

const QString kTag = QStringLiteral("agents");

struct Request {
  QByteArray method;
  QByteArray path;                                   // without the query
  QList<std::pair<QByteArray, QByteArray>> headers;  // names lower-cased
  QByteArray body;

  std::optional<QByteArray> header(const char* name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
};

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
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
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

// Only pages of this listener may call it from a browser; agents send no Origin.
// The Host check keeps a name that rebinds to 127.0.0.1 out as well.
std::optional<Reply> refused(const Request& r, quint16 port) {
  const QByteArray p = QByteArray::number(port);
  const std::optional<QByteArray> host = r.header("host");
  if (!host) return Reply{400, {}, {}};
  const QByteArray h = host->toLower();
  if (h != "127.0.0.1:" + p && h != "localhost:" + p) return Reply{403, {}, {}};
  if (const std::optional<QByteArray> origin = r.header("origin")) {
    const QByteArray o = origin->toLower();
    if (o != "http://127.0.0.1:" + p && o != "http://localhost:" + p) return Reply{403, {}, {}};
  }
  return std::nullopt;
}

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

QCoro::Task<Reply> mcpRoute(std::shared_ptr<TarnMcp> handler, std::optional<QByteArray> authorization,
                            QByteArray body) {
  std::optional<QString> token;
  if (authorization && authorization->startsWith("Bearer ")) token = QString::fromUtf8(authorization->mid(7));
  const std::optional<QString> text = strictUtf8(body);
  QString error = QStringLiteral("not UTF-8");
  const std::optional<JsonNode> message = text ? parseJsonOrdered(*text, &error) : std::nullopt;
  if (!message) {
    AppLog::instance().warn(kTag, QStringLiteral("The MCP server got a request it couldn't read"),
                            ErrorValue::exception(error));
    co_return Reply{400, {}, {}};
  }
  const bool batch = message->isArray();
  const QList<JsonNode> elements = batch ? message->items() : QList<JsonNode>{*message};
  JsonNode answers = JsonNode::array();
  for (const JsonNode& element : elements) {
    if (!element.isObject()) continue;
    QCoro::Task<std::optional<JsonNode>> running = handler->handle(element, token);
    std::optional<JsonNode> answer = co_await std::move(running);
    if (answer) answers.append(std::move(*answer));
  }
  if (answers.size() == 0) co_return Reply{202, {}, {}};
  co_return Reply{200, kJson, writeJson(batch ? answers : answers.items().first()).toUtf8()};
}

QCoro::Task<Reply> serve(std::shared_ptr<TarnMcp> handler, quint16 port, Request request) {
  if (std::optional<Reply> no = refused(request, port)) co_return *no;
  const QList<QByteArray> segments = request.path.mid(1).split('/');
  if (request.method == "POST" && segments.size() == 2 && segments[0] == "hook" && !segments[1].isEmpty()) {
    QCoro::Task<Reply> running = hookRoute(handler, QString::fromUtf8(segments[1]), std::move(request.body));
    co_return co_await std::move(running);
  }
  if (request.path == "/mcp") {
    // No event stream is offered, and there is no protocol session to end.
    if (request.method != "POST") co_return Reply{405, {}, {}, true};
    QCoro::Task<Reply> running = mcpRoute(handler, request.header("authorization"), std::move(request.body));
    co_return co_await std::move(running);
  }
  co_return Reply{404, {}, {}};
}

}  // namespace

// One client connection: reads requests as their bytes come, one at a time,
// and answers each before reading the next, as HTTP/1.1 wants.
class HttpMcp::Connection : public QObject {
 public:
  Connection(QTcpSocket* socket, std::shared_ptr<TarnMcp> handler, quint16 port, QObject* parent)
      : QObject(parent), socket_(socket), handler_(std::move(handler)), port_(port) {
    socket_->setParent(this);
    // While a request is answered nothing more is read, and Qt's own buffer
    // must not grow without bound meanwhile.
    socket_->setReadBufferSize(qint64(1) << 20);
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::pump);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
  }

  void pump() {
    if (busy_ || closing_) return;
    buffer_ += socket_->readAll();
    while (!busy_ && !closing_) {
      if (!head_ && !readHead()) return;
      if (closing_) return;
      std::optional<QByteArray> body = readBody();
      if (!body) return;
      head_->body = std::move(*body);
      Request request = std::move(*head_);
      head_.reset();
      continued_ = false;
      busy_ = true;
      asynckit::detach(respond(std::move(request)), QStringLiteral("answering an MCP request"));
    }
  }

 private:
  // The request line and headers; false while they are incomplete.
  bool readHead() {
    while (buffer_.startsWith("\r\n")) buffer_.remove(0, 2);
    const qsizetype end = buffer_.indexOf("\r\n\r\n");
    if (end < 0) {
      if (buffer_.size() > kMaxHead) fail(431);
      return false;
    }
    if (end > kMaxHead) {
      fail(431);
      return false;
    }
    const QList<QByteArray> lines = buffer_.left(end).split('\n');
    buffer_.remove(0, end + 4);
    const QList<QByteArray> first = lines[0].trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.") || first[0].isEmpty() ||
        !first[1].startsWith('/')) {
      fail(400);
      return false;
    }
    Request r;
    r.method = first[0];
    r.path = first[1].left(first[1].indexOf('?') < 0 ? first[1].size() : first[1].indexOf('?'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) {
        fail(400);
        return false;
      }
      r.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    const QByteArray connection = r.header("connection").value_or(QByteArray()).toLower();
    keepAlive_ = first[2] == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
    chunked_ = false;
    length_ = 0;
    if (const auto te = r.header("transfer-encoding")) {
      if (te->toLower().trimmed() != "chunked") {
        fail(501);
        return false;
      }
      chunked_ = true;
    } else if (const auto cl = r.header("content-length")) {
      bool ok = false;
      length_ = cl->toLongLong(&ok);
      if (!ok || length_ < 0) {
        fail(400);
        return false;
      }
      if (length_ > kMaxBody) {
        fail(413);
        return false;
      }
    }
    if (r.header("expect").value_or(QByteArray()).toLower() == "100-continue" && !continued_) {
      continued_ = true;
      socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    head_ = std::move(r);
    return true;
  }

  // The whole body once it is here; none while it is still coming or on failure.
  std::optional<QByteArray> readBody() {
    if (!chunked_) {
      if (buffer_.size() < length_) return std::nullopt;
      QByteArray body = buffer_.left(length_);
      buffer_.remove(0, length_);
      return body;
    }
    // Walked from the start each time; the bytes of a chunk are skipped, not copied.
    qsizetype at = 0, total = 0;
    QList<std::pair<qsizetype, qsizetype>> pieces;
    while (true) {
      const qsizetype eol = buffer_.indexOf("\r\n", at);
      if (eol < 0) {
        if (buffer_.size() - at > 1024) fail(400);
        return std::nullopt;
      }
      QByteArray sizeText = buffer_.mid(at, eol - at);
      if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0) sizeText.truncate(semi);
      bool ok = false;
      const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
      if (!ok || size < 0) {
        fail(400);
        return std::nullopt;
      }
      at = eol + 2;
      if (size == 0) break;
      total += size;
      if (total > kMaxBody) {
        fail(413);
        return std::nullopt;
      }
      if (buffer_.size() < at + size + 2) return std::nullopt;
      if (buffer_.mid(at + size, 2) != "\r\n") {
        fail(400);
        return std::nullopt;
      }
      pieces.append({at, size});
      at += size + 2;
    }
    // Trailers, up to the empty line.
    while (true) {
      const qsizetype eol = buffer_.indexOf("\r\n", at);
      if (eol < 0) return std::nullopt;
      const bool last = eol == at;
      at = eol + 2;
      if (last) break;
    }
    QByteArray body;
    body.reserve(total);
    for (const auto& [from, size] : pieces) body.append(buffer_.constData() + from, size);
    buffer_.remove(0, at);
    return body;
  }

  QCoro::Task<void> respond(Request request) {
    QPointer<Connection> self(this);
    QCoro::Task<Reply> running = serve(handler_, port_, std::move(request));
    const Reply reply = co_await std::move(running);
    if (!self) co_return;
    write(reply);
    busy_ = false;
    if (!keepAlive_) {
      closing_ = true;
      socket_->disconnectFromHost();
      co_return;
    }
    pump();
  }

  void write(const Reply& reply) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    if (!reply.type.isEmpty()) out += "Content-Type: " + reply.type + "\r\n";
    if (reply.allowPost) out += "Allow: POST\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += keepAlive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    out += reply.body;
    socket_->write(out);
  }

  // A request that cannot be read ends the connection: what follows cannot be framed.
  void fail(int status) {
    keepAlive_ = false;
    write(Reply{status, {}, {}});
    closing_ = true;
    buffer_.clear();
    socket_->disconnectFromHost();
  }

  QTcpSocket* socket_;
  std::shared_ptr<TarnMcp> handler_;
  quint16 port_;
  QByteArray buffer_;
  std::optional<Request> head_;
  bool chunked_ = false;
  qsizetype length_ = 0;
  bool keepAlive_ = true;
  bool continued_ = false;
  bool busy_ = false;
  bool closing_ = false;
};

HttpMcp::HttpMcp(std::shared_ptr<TarnMcp> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
  connect(&server_, &QTcpServer::newConnection, this, &HttpMcp::accept);
}

HttpMcp::~HttpMcp() = default;

void HttpMcp::listen() {
  if (!server_.listen(QHostAddress(QHostAddress::LocalHost), 0)) throw UserError(server_.errorString());
}

void HttpMcp::accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    auto* c = new Connection(socket, handler_, port(), this);
    // Bytes may have come with the connection itself.
    if (socket->bytesAvailable() > 0) c->pump();
  }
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

QCoro::Task<std::unique_ptr<HttpMcp>> startMcpServer(std::shared_ptr<TarnMcp> handler) {
  auto server = std::make_unique<HttpMcp>(std::move(handler));
  server->listen();
  co_return server;
}
