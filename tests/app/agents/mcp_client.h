#pragma once
// A small MCP client over raw HTTP/1.1 for the tests: it can send any bytes,
// split a request at any point, and read the answers off one keep-alive
// connection. It waits on the event loop, so a server in this thread runs.
#include <QByteArray>
#include <QHash>
#include <QTcpSocket>
#include <optional>

#include "core/json_writer.h"
#include "support/event_loop.h"

struct HttpAnswer {
  int status = 0;
  QHash<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;
  JsonNode json() const;
};

class McpTestClient {
 public:
  explicit McpTestClient(quint16 port);

  void send(const QByteArray& bytes);
  // The next answer on the connection; none when none came in time.
  std::optional<HttpAnswer> next(int timeoutMs = testing_support::kEndStateMs);
  // True once the server has closed the connection.
  bool closedByServer(int timeoutMs = testing_support::kEndStateMs);
  bool hasAnswerWaiting() const;

  // A whole POST with the usual headers; `extra` is added to them raw.
  QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                     const QByteArray& extra = {}) const;
  HttpAnswer exchange(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                      const QByteArray& extra = {});
  // One JSON-RPC message (or batch) to /mcp with this bearer token.
  HttpAnswer rpc(const QString& token, const JsonNode& message);
  // tools/call, answering the tool result object.
  JsonNode call(const QString& token, const QString& tool, const JsonNode& arguments);

  quint16 port() const { return port_; }

 private:
  std::optional<HttpAnswer> parse();
  quint16 port_;
  QTcpSocket socket_;
  QByteArray buffer_;
  int nextId_ = 1;
};

// The text of a tool result, and whether it is an error.
QString resultText(const JsonNode& result);
bool resultIsError(const JsonNode& result);
