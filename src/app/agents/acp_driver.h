#pragma once
// The driver that speaks the Agent Client Protocol (version 1) to one agent
// adapter process: JSON-RPC 2.0 as one line of JSON per message over the
// process's standard streams.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "agents/agent_model.h"
#include "agents/transport.h"
#include "asynckit/async.h"
#include "core/json_writer.h"

// An error answer of the agent, or the driver's own (-32099).
class AcpError : public std::runtime_error {
 public:
  AcpError(int code, const QString& message)
      : std::runtime_error(message.toStdString()), code_(code), message_(message) {}
  int code() const { return code_; }
  const QString& message() const { return message_; }

 private:
  int code_;
  QString message_;
};

class AgentSignInNeeded : public std::runtime_error {
 public:
  AgentSignInNeeded() : std::runtime_error("Sign in needed") {}
};

class AcpDriver : public QObject, public AgentDriver {
  Q_OBJECT
 public:
  using Spawn = std::function<QCoro::Task<std::shared_ptr<AgentTransport>>()>;
  AcpDriver(Spawn spawn, std::optional<QString> preamble, std::optional<JsonNode> meta);
  ~AcpDriver() override;

  QCoro::Task<void> start(AgentHost* host, QString cwd, QList<McpServerRef> mcpServers) override;
  QCoro::Task<void> prompt(QString message, QList<ContextItem> context) override;
  QCoro::Task<void> cancel() override;
  QCoro::Task<void> signIn() override;
  QCoro::Task<void> setModel(QString model) override;

  // The session's `_meta` as the agent is started, in place of the one given.
  void setMetaSource(std::function<std::optional<JsonNode>()> source) { metaSource_ = std::move(source); }

  bool running() const { return transport_ != nullptr; }
  const QString& sessionId() const { return sessionId_; }

  static constexpr int kStoppedCode = -32099;

 private:
  QCoro::Task<QJsonValue> request(QString method, JsonNode params);
  void notify(const QString& method, JsonNode params);
  void reply(const JsonNode& id, JsonNode result);
  void fail(const JsonNode& id, const QString& message);
  void send(const JsonNode& message);
  void onLine(const QString& line);
  QCoro::Task<void> handle(JsonNode id, QString method, QJsonObject params);
  QCoro::Task<JsonNode> serve(QString method, QJsonObject params);
  QCoro::Task<JsonNode> permission(QJsonObject params);
  void onUpdate(const QJsonObject& update);
  void configOptions(const QJsonValue& options);
  void closed();
  JsonNode block(const ContextItem& item) const;
  QString abs(const QString& path) const;
  std::shared_ptr<CommandRun> terminal(const QJsonObject& params) const;

  Spawn spawn_;
  std::optional<QString> preamble_;
  std::optional<JsonNode> meta_;
  std::function<std::optional<JsonNode>()> metaSource_;
  // Command lines the person allowed when the agent asked, each good for one terminal.
  QSet<QString> granted_;
  AgentHost* host_ = nullptr;
  std::shared_ptr<AgentTransport> transport_;
  QString sessionId_;
  QString cwd_ = QStringLiteral(".");
  qint64 nextId_ = 1;
  bool firstPrompt_ = true;
  bool promptOpen_ = false;
  QHash<qint64, asynckit::SharedCompletion<QJsonValue>> pending_;
  QList<std::pair<QString, QString>> signInMethods_;
  std::optional<QString> modelOption_;
  QMap<QString, QString> modelValues_;
  QMap<QString, std::shared_ptr<CommandRun>> terminals_;
  int nextTerminal_ = 1;
  bool embeddedContext_ = false;
  bool mcpHttp_ = false;
};
