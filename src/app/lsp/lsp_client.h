#pragma once
// JSON-RPC with one started program over its standard input and output,
// framed with Content-Length headers: requests matched to their answers by id,
// and the other side's requests and notifications handed to two callbacks.
// The client knows nothing of what the methods mean.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "asynckit/async.h"
#include "core/json_writer.h"
#include "lsp/lsp_wire.h"

class QTimer;
class RunningProcess;

// The error answer of the other side.
class LspError : public std::runtime_error {
 public:
  LspError(int code, QString message);
  const int code;
  const QString message;
};

// A request that got no answer in time: "<method> took too long".
class LspTimeout : public std::runtime_error {
 public:
  LspTimeout(const QString& method, int milliseconds);
  const QString method;
  const int milliseconds;
};

// A request to a client whose program has ended or is shutting down.
class LspStopped : public std::runtime_error {
 public:
  LspStopped();
};

// Owned by its server record; the manager is its only user. Objects awaited by
// its tasks are held through shared state, so a client destroyed meanwhile
// fails nothing it should not.
class LspClient : public QObject {
  Q_OBJECT
 public:
  // Params are null when the message has none.
  using NotificationHandler = std::function<void(const QString& method, const JsonNode& params)>;
  // Answers a request of the other side; what it throws becomes error -32603.
  using RequestHandler = std::function<QCoro::Task<JsonNode>(QString method, JsonNode params)>;

  static constexpr int kShutdownTimeoutMs = 3000;
  static constexpr int kKillDelayMs = 300;
  // A message begun but not whole after this long: the server is stuck or the
  // length it declared is a lie.
  static constexpr int kMessageTimeoutMs = 30000;

  LspClient(std::shared_ptr<RunningProcess> process, NotificationHandler onNotification,
            RequestHandler onRequest, QObject* parent = nullptr);
  ~LspClient() override;

  // The result (null included). Fails with LspError on an error answer,
  // LspTimeout after `timeoutMs`, LspStopped when the client is closed.
  QCoro::Task<JsonNode> request(QString method, std::optional<JsonNode> params, int timeoutMs);
  // Nothing happens when closed.
  void notify(const QString& method, std::optional<JsonNode> params = std::nullopt);
  // "shutdown", "exit" when it was answered, then the program is killed. Never fails.
  QCoro::Task<void> shutdown();

  bool closed() const { return closed_; }
  void setMessageTimeout(int ms) { messageTimeoutMs_ = ms; }

 signals:
  // A message did not come whole within the message time-out.
  void messageStalled();

 public:
  const std::shared_ptr<RunningProcess>& process() const { return process_; }

 private:
  struct Pending {
    asynckit::SharedCompletion<JsonNode> done;
    QTimer* timer = nullptr;
  };

  void received(const QByteArray& bytes);
  void handle(const JsonNode& message);
  void send(const JsonNode& message);
  void timedOut(qint64 id, const QString& method, int timeoutMs);
  void outputClosed();
  void disconnectOutput();
  static QCoro::Task<void> answer(QPointer<LspClient> self, RequestHandler handler, JsonNode id, QString method,
                                  JsonNode params);

  std::shared_ptr<RunningProcess> process_;
  NotificationHandler onNotification_;
  RequestHandler onRequest_;
  LspFramer framer_;
  QHash<qint64, Pending> pending_;
  QMetaObject::Connection sub_;
  qint64 nextId_ = 1;
  bool closed_ = false;
  QTimer* messageTimer_ = nullptr;
  int messageTimeoutMs_ = kMessageTimeoutMs;
};
