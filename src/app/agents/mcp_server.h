#pragma once
// The program's own MCP server, one per window process: agents read and edit
// through the shared draft, see who holds which lines, and ask other agents
// and the person. The same loopback listener takes the hook reports of the
// command-line agents and hands each to its session's driver. A request
// names its session only by its bearer token.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <memory>
#include <optional>
#include <utility>

#include "agents/agent_values.h"
#include "agents/mcp_http.h"
#include "core/json_writer.h"

class AgentEngine;
struct AgentSession;

// The tool handler and hook router behind the listener.
class TarnMcp {
 public:
  explicit TarnMcp(AgentEngine& engine);

  // Ties a token to a session for the life of the process.
  void addToken(const QString& token, const QString& session);
  // The session of a token; every issued token is compared, in constant time each.
  std::optional<QString> sessionOf(const QString& token) const;

  // The JSON-RPC answer to one message, none for a notification.
  QCoro::Task<std::optional<JsonNode>> handle(JsonNode message, std::optional<QString> token);
  // The reply to a hook report: {} without a session or a registered handler.
  QCoro::Task<JsonNode> hook(QString token, JsonNode report);

  // What tools/list tells the agents.
  static JsonNode toolList();

 private:
  static JsonNode buildToolList();
  QCoro::Task<JsonNode> call(std::shared_ptr<AgentSession> session, QString name, JsonNode args);
  std::shared_ptr<AgentSession> sessionFor(const std::optional<QString>& token) const;

  QPointer<AgentEngine> engine_;
  QList<std::pair<QByteArray, QString>> tokens_;  // token -> session name
};

class McpServer {
 public:
  virtual ~McpServer();
  // A new token for the session on every call; earlier ones stay valid.
  virtual McpServerRef refFor(const QString& session) = 0;
};

// The HTTP/1.1 listener on 127.0.0.1. Connections are kept alive; requests are
// read as they trickle in, answered in order per connection, and a request
// that waits (a question to the person) holds only its own connection. A head
// is judged before its body is read; what peers can make it hold or keep
// open is bounded by McpLimits.
class HttpMcp : public QObject, public McpServer {
  Q_OBJECT
 public:
  explicit HttpMcp(std::shared_ptr<TarnMcp> handler, McpLimits limits = {}, QObject* parent = nullptr);
  ~HttpMcp() override;

  // Binds a port of the system's choice; throws UserError with the socket error.
  void listen();
  quint16 port() const { return server_.serverPort(); }
  McpServerRef refFor(const QString& session) override;

 private:
  class Connection;
  void accept();
  // Closes a connection that is not being answered, preferring one that has
  // had no answer yet, and the one idle longest; false when every one is.
  bool makeRoom();
  // Takes `bytes` more of the budget held over all connections; false when it is spent.
  bool hold(qsizetype bytes);
  void release(qsizetype bytes) { held_ -= bytes; }

  std::shared_ptr<TarnMcp> handler_;
  McpLimits limits_;
  QTcpServer server_;
  QList<Connection*> connections_;
  qsizetype held_ = 0;
  quint64 ticks_ = 0;  // orders connections by their last activity
  int acceptedThisTurn_ = 0;
};

// Binds the listener and starts serving; fails with the socket error.
QCoro::Task<std::unique_ptr<HttpMcp>> startMcpServer(std::shared_ptr<TarnMcp> handler, McpLimits limits = {});
