#pragma once
// The window's one WebSocket to the maker's relay, over which streams to
// remote runners (runs and shells) are multiplexed. Each stream's outgoing
// data waits behind a send window the peer frees with acknowledgements; what
// arrives is acknowledged at once and buffered until someone listens.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "asynckit/async.h"
#include "core/json_writer.h"

class AccountService;
class AppLog;
class QWebSocket;
class RelayConnection;

// One direction of a stream's output: chunks held until the one listener comes.
class RelayOutput {
 public:
  void listen(std::function<void(const QByteArray&)> onData, std::function<void()> onDone = {});
  void cancel();
  bool closed() const { return closed_; }

 private:
  friend class RelayStream;
  void add(const QByteArray& bytes);
  void close();
  QList<QByteArray> held_;
  std::function<void(const QByteArray&)> onData_;
  std::function<void()> onDone_;
  bool listening_ = false;
  bool closed_ = false;
};

class RelayStream : public std::enable_shared_from_this<RelayStream> {
 public:
  // Data pieces are cut at this size; the window holds pieces plus their overhead.
  static constexpr int kPiece = 65536;
  static constexpr int kOverhead = 64;
  static constexpr qint64 kWindow = 262144;

  RelayStream(RelayConnection* connection, quint32 id);
  ~RelayStream();

  quint32 id() const { return id_; }
  bool finished() const { return finished_; }
  // The exit code once finished.
  int code() const { return code_; }
  qint64 unacked() const { return unacked_; }
  qsizetype queued() const { return queue_.size(); }

  void write(const QByteArray& bytes);
  void closeStdin();
  void signal();
  void resize(int cols, int rows);
  // Abandons the stream: "close" goes out and it ends with -1 at once.
  void close();

  RelayOutput stdout_;
  RelayOutput stderr_;
  asynckit::SharedCompletion<void> opened;
  asynckit::SharedCompletion<int> exit;

 private:
  friend class RelayConnection;
  void onData(quint8 channel, const QByteArray& payload);
  void onControl(const QJsonObject& frame);
  void flush();
  void fail(const QString& message);
  void finish(int code);
  void send(JsonNode frame);

  QPointer<RelayConnection> connection_;
  quint32 id_;
  QList<QByteArray> queue_;
  qint64 unacked_ = 0;
  bool finished_ = false;
  bool openedDone_ = false;
  int code_ = -1;
};

class RelayConnection : public QObject {
  Q_OBJECT
 public:
  explicit RelayConnection(AccountService& account, QObject* parent = nullptr);
  RelayConnection(AccountService& account, AppLog& log, QObject* parent = nullptr);
  ~RelayConnection() override;

  // Opens a stream of `kind` ("run" or "shell") on the runner and waits until
  // the relay reports it opened. Fails with the relay's text, with the lost
  // connection's message, or with the reason no socket could be opened.
  QCoro::Task<std::shared_ptr<RelayStream>> open(QString runner, QString kind, JsonNode job,
                                                 std::optional<int> cols = std::nullopt,
                                                 std::optional<int> rows = std::nullopt);
  // Closes the socket; the streams still open end as on a lost connection.
  QCoro::Task<void> close();

  bool connected() const { return channel_ != nullptr; }
  quint32 nextId() const { return nextId_; }
  // The endpoint derived from the account's service address.
  QUrl uri() const;

 signals:
  void runnerStatus(const QString& runner, bool online);

 private:
  friend class RelayStream;
  QCoro::Task<void> ensure();
  void sendFrame(const JsonNode& frame);
  void sendData(quint32 id, const QByteArray& bytes);
  void onText(const QString& text);
  void onBinary(const QByteArray& bytes);
  void onClosed();
  void forget(quint32 id);

  AccountService& account_;
  AppLog& log_;
  QWebSocket* channel_ = nullptr;
  std::optional<asynckit::SharedCompletion<void>> connecting_;
  std::map<quint32, std::shared_ptr<RelayStream>> streams_;
  quint32 nextId_ = 1;
  QTimer ping_;
};
