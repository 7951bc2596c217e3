/*
 * Sends raw HTTP requests over one socket and cuts the answers back out of the byte stream.
 * Received bytes gather in a buffer that `next` and `closedByServer` fill and `parse` consumes,
 * one whole answer at a time. Waiting pumps the event loop, so a server on the same thread can
 * reply meanwhile. The higher calls build on each other, from tool call to JSON-RPC post to plain
 * exchange, and throw when no usable answer comes.
 */
#include "mcp_client.h"

#include <QHostAddress>
#include <stdexcept>

#include "support/event_loop.h"

JsonNode HttpAnswer::json() const {
  const std::optional<JsonNode> v = parseJsonOrdered(QString::fromUtf8(body));
  if (!v) throw std::runtime_error("not JSON: " + body.toStdString());
  return *v;
}

McpTestClient::McpTestClient(quint16 port) : port_(port) {
  // A server at its connection cap may close the connection as soon as it is made.
  bool connected = false;
  // Remembers that the connection was made even if it closes straight away; looking at the
  // socket's state later could miss it.
  const QMetaObject::Connection once =
      QObject::connect(&socket_, &QTcpSocket::connected, [&connected] { connected = true; });
  socket_.connectToHost(QHostAddress::LocalHost, port);
  const bool ok = testing_support::waitUntil([&] { return connected; });
  // The slot refers to a local variable, so it must be cut off before the constructor returns.
  QObject::disconnect(once);
  if (!ok) throw std::runtime_error("cannot connect");
}

void McpTestClient::send(const QByteArray& bytes) {
  socket_.write(bytes);
  socket_.flush();
}

// Gives nothing and leaves the buffer untouched until the headers and the full body are there, so
// it can be retried as bytes arrive.
std::optional<HttpAnswer> McpTestClient::parse() {
  const qsizetype end = buffer_.indexOf("\r\n\r\n");
  if (end < 0) return std::nullopt;
  const QList<QByteArray> lines = buffer_.left(end).split('\n');
  HttpAnswer a;
  // "HTTP/1.1 200 OK" gives 200; a line without a second word gives 0.
  a.status = lines[0].split(' ').value(1).toInt();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    a.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
  }
  const qsizetype length = a.headers.value("content-length", "0").toLongLong();
  if (buffer_.size() < end + 4 + length) return std::nullopt;
  a.body = buffer_.mid(end + 4, length);
  // Bytes past this answer stay, as they may begin the next one.
  buffer_.remove(0, end + 4 + length);
  return a;
}

bool McpTestClient::hasAnswerWaiting() const {
  return buffer_.contains("\r\n\r\n") || socket_.bytesAvailable() > 0;
}

std::optional<HttpAnswer> McpTestClient::next(int timeoutMs) {
  std::optional<HttpAnswer> out;
  testing_support::waitUntil(
      [&] {
        buffer_ += socket_.readAll();
        out = parse();
        return out.has_value();
      },
      timeoutMs);
  return out;
}

bool McpTestClient::closedByServer(int timeoutMs) {
  return testing_support::waitUntil(
      [&] {
        // Keeps reading while waiting, so an answer sent just before the close can still be
        // fetched with `next`.
        buffer_ += socket_.readAll();
        return socket_.state() == QAbstractSocket::UnconnectedState;
      },
      timeoutMs);
}

QByteArray McpTestClient::request(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                  const QByteArray& extra) const {
  QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port_) + "\r\n";
  // A POST with an empty body still states a length of 0.
  if (!body.isEmpty() || method == "POST")
    out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
  // Each header in `extra` must end with its own CRLF, since the one added here makes the blank
  // line.
  out += extra + "\r\n" + body;
  return out;
}

HttpAnswer McpTestClient::exchange(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                   const QByteArray& extra) {
  send(request(method, path, body, extra));
  std::optional<HttpAnswer> a = next();
  if (!a) throw std::runtime_error("no answer to " + method.toStdString() + ' ' + path.toStdString());
  return *a;
}

HttpAnswer McpTestClient::rpc(const QString& token, const JsonNode& message) {
  const QByteArray auth =
      "Authorization: Bearer " + token.toUtf8() + "\r\nAccept: application/json, text/event-stream\r\n";
  return exchange("POST", "/mcp", writeJson(message).toUtf8(), auth);
}

JsonNode McpTestClient::call(const QString& token, const QString& tool, const JsonNode& arguments) {
  const JsonNode message =
      JsonNode::object({{"jsonrpc", "2.0"},
                        {"id", nextId_++},
                        {"method", "tools/call"},
                        {"params", JsonNode::object({{"name", tool}, {"arguments", arguments}})}});
  const HttpAnswer a = rpc(token, message);
  if (a.status != 200) throw std::runtime_error("status " + std::to_string(a.status));
  const JsonNode answer = a.json();
  // A protocol error has no result and throws; a tool's own failure comes back as a result, for
  // `resultIsError` to tell.
  if (!answer.contains("result")) throw std::runtime_error("no result: " + a.body.toStdString());
  return answer["result"];
}

QString resultText(const JsonNode& result) { return result["content"].items().value(0)["text"].toString(); }
bool resultIsError(const JsonNode& result) { return result["isError"].toBool(); }
