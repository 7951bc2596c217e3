/*
 * Turns bytes from loopback sockets into requests, and handlers' answers into HTTP/1.1 text. Each
 * connection has a buffer of its own: onConnection adds what arrives, takes complete requests off
 * the front, records them, and offers each to the stream handler before the plain one. All of it
 * is driven by Qt signals and timers, so the server's thread needs a running event loop. A stream
 * sends its head once, then chunks, and sends nothing more after end or abort.
 */
#include "http_server.h"

#include <QTcpSocket>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace testing_support {

namespace {

// A code not listed, such as 422, gets a filler phrase; clients go by the number.
QByteArray reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Parses one request from the front of buf; returns false while incomplete.
bool parseRequest(QByteArray& buf, HttpRequest& out) {
  const int headerEnd = buf.indexOf("\r\n\r\n");
  if (headerEnd < 0) return false;
  // Splitting at the line feed leaves a carriage return on each line, which the trimming below
  // removes.
  const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
  if (lines.isEmpty()) return false;
  const QList<QByteArray> first = lines.first().trimmed().split(' ');
  HttpRequest req;
  req.method = first.value(0);
  req.target = first.value(1);
  for (int i = 1; i < lines.size(); ++i) {
    const int colon = lines[i].indexOf(':');
    if (colon <= 0) continue;
    // A header sent twice keeps its last value.
    req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  const int length = req.headers.value("content-length", "0").toInt();
  // The 4 is the blank line's "\r\n\r\n". With headerEnd at 60 and a length of 10, 74 bytes must
  // be there; until then the buffer is left untouched for the next read.
  if (buf.size() < headerEnd + 4 + length) return false;
  req.body = buf.mid(headerEnd + 4, length);
  // Only this request is removed; bytes after it already belong to the next one.
  buf.remove(0, headerEnd + 4 + length);
  out = req;
  return true;
}

}  // namespace

HttpStream::HttpStream(QTcpSocket* socket) : QObject(socket), socket_(socket) {}

void HttpStream::begin(int status, const QList<QPair<QByteArray, QByteArray>>& headers) {
  if (begun_) return;
  begun_ = true;
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonFor(status) + "\r\n";
  bool hasType = false;
  for (const auto& [name, value] : headers) {
    hasType = hasType || name.toLower() == "content-type";
    out += name + ": " + value + "\r\n";
  }
  if (!hasType) out += "Content-Type: application/x-ndjson\r\n";
  out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  socket_->write(out);
}

void HttpStream::write(const QByteArray& bytes) {
  // A chunk of size zero marks the end of a chunked body, so empty writes must not go out.
  if (ended_ || bytes.isEmpty()) return;
  begin();
  // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
  socket_->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
}

void HttpStream::end() {
  if (ended_) return;
  begin();
  ended_ = true;
  socket_->write("0\r\n\r\n");
  // Qt sends what is still waiting to be written before it closes the socket.
  socket_->disconnectFromHost();
}

void HttpStream::abort() {
  if (ended_) return;
  ended_ = true;
  // Closed without the last chunk: the body never ends as it should.
  begin();
  socket_->disconnectFromHost();
}

qint64 HttpStream::pendingBytes() const { return socket_->bytesToWrite(); }

HttpServer::HttpServer(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {
  connect(&server_, &QTcpServer::newConnection, this, &HttpServer::onConnection);
  // Port 0 lets the system pick a free one, so several servers can run side by side.
  server_.listen(QHostAddress::LocalHost, 0);
}

HttpServer::~HttpServer() { server_.close(); }

QString HttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void HttpServer::onConnection() {
  // One signal may stand for several waiting connections, so the queue is emptied.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    // Shared with the lambda below, so a request that arrives in pieces is gathered over several
    // readyRead signals.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
      buffer->append(socket->readAll());
      HttpRequest req;
      while (parseRequest(*buffer, req)) {
        requests_.append(req);
        // A stream that the handler turns down stays a child of the socket and is deleted with it.
        if (streamHandler_ && streamHandler_(req, new HttpStream(socket))) continue;
        HttpResponse resp;
        if (handler_) handler_(req, resp);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ' +
                         (resp.reason.isEmpty() ? reasonFor(resp.status) : resp.reason) + "\r\n";
        bool hasType = false;
        for (const auto& [name, value] : resp.headers) {
          hasType = hasType || name.toLower() == "content-type";
          out += name + ": " + value + "\r\n";
        }
        if (!hasType) out += "Content-Type: application/json\r\n";
        out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
        const bool keepAlive = req.headers.value("connection").toLower() == "keep-alive";
        out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        out += resp.body;
        // The client may hang up during a delay and the socket be deleted; the pointer is then
        // null and the answer is dropped.
        QPointer<QTcpSocket> guard(socket);
        auto send = [guard, out, keepAlive] {
          if (!guard) return;
          guard->write(out);
          if (!keepAlive) guard->disconnectFromHost();
        };
        // A timer rather than a sleep, so other connections are served in the meantime.
        if (resp.delayMs > 0) QTimer::singleShot(resp.delayMs, socket, send);
        else send();
      }
    });
  }
}

}  // namespace testing_support
