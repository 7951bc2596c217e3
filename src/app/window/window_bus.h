#pragma once
// The bus between the window processes of one user: each process publishes a
// peer file (port and token) in the bus folder and answers one JSON line per
// loopback connection. Through it a process asks the others for their windows,
// tells one that a dragged tab hovers over it, and hands a tab over. The
// session file keeps the folders that were open, for the next start.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/json_writer.h"

class QTcpServer;
class QTcpSocket;

// One window of one process. Bounds are in the bus's screen units: logical
// pixels times the owning process's own scale factor, so processes started with
// different factors agree.
struct BusView {
  qint64 pid = 0;
  QString key;  // "main", or the layout id of a pop-out window
  QRectF bounds;
  qint64 active = 0;
  QString label;

  bool operator==(const BusView& o) const { return pid == o.pid && key == o.key; }
  QString toString() const;
  JsonNode toJson() const;
  // None unless `json` holds a text "key" and numbers "x", "y", "w" > 0, "h" > 0.
  static std::optional<BusView> fromJson(qint64 pid, qint64 active, const QString& label, const QJsonValue& json);
};
size_t qHash(const BusView& view, size_t seed = 0);

// What the bus needs of the process it serves: its windows, its activation
// time, and the hover and take requests of other processes.
class BusHost {
 public:
  virtual ~BusHost() = default;
  virtual QList<BusView> views() const = 0;
  virtual qint64 active() const = 0;
  virtual void hover(const std::optional<QString>& key, const std::optional<QString>& label) = 0;
  // `stillWanted` says whether the sender still waits; unsaved text is applied
  // only while it does.
  virtual QCoro::Task<bool> take(QString key, QJsonObject tab, std::function<bool()> stillWanted) = 0;
};

class WindowBus : public QObject {
  Q_OBJECT
 public:
  // The request line a server reads at most; a hand-over whose line is longer
  // is refused by the sender.
  static constexpr qsizetype kMaxRequestLine = 48 * 1024 * 1024;
  static constexpr qsizetype kMaxReply = 4 * 1024 * 1024;
  // What a request line may hold before the token shows; what Qt buffers of a
  // connection beside it.
  static constexpr qsizetype kMaxUnknownPrefix = 64 * 1024;
  static constexpr qsizetype kReadBuffer = 256 * 1024;
  static constexpr int kMaxConnections = 64;
  static constexpr int kListenBacklog = 1024;
  // Connections of other users held unread at once.
  static constexpr int kMaxParked = 256;
  static constexpr int kRequestMs = 1000;
  static constexpr int kTakeMs = 10000;
  static constexpr int kServeMs = 2000;

  // A bus over `folder` (none: no bus) for the process `pid`.
  WindowBus(std::optional<QString> folder, qint64 pid, QObject* parent = nullptr);
  ~WindowBus() override;
  // The process's bus: $HOME/.velmora/windows, the process id.
  static WindowBus& process();
  // $HOME/.velmora/windows; none without HOME.
  static std::optional<QString> defaultFolder();

  std::optional<QString> folder() const { return folder_; }
  qint64 pid() const { return pid_; }

  // On already, a bus whose host went takes the new one.
  QCoro::Task<void> start(BusHost* host);
  // The host goes away: the bus stays on but answers nobody until a new start.
  void leave(BusHost* host) {
    if (host_ == host) host_ = nullptr;
  }
  QCoro::Task<void> stop();
  void setFolder(const std::optional<QString>& folder, const QString& label);
  QCoro::Task<QList<BusView>> views();
  QCoro::Task<void> refresh();
  QCoro::Task<bool> send(BusView view, QJsonObject tab);
  void hover(const std::optional<BusView>& target, const QString& label, const std::optional<BusView>& previous);
  QCoro::Task<QStringList> lastSession();
  // Start-up's: under the bus folder's start lock, the last session (as
  // lastSession), then the bus starts without a host, so that a start after
  // this one sees it alive while its window is still being made.
  QCoro::Task<QStringList> join();
  static constexpr int kStartLockMs = 10000;
  // Session writes under way (each may wait out a busy peer's ping).
  int sessionWrites() const { return *sessionWrites_; }
  bool canLocate() const { return server_ != nullptr; }
  // The other processes' main windows as the last `views` saw them.
  const QList<BusView>& peers() const { return peers_; }
  // Whether a hand-over record fits in one request line.
  static bool fits(const QJsonObject& tab);

  static bool desktopWindows() { return true; }
  // The topmost of `views` under a point: the greatest `active`; on a tie a
  // pop-out window before a main window, else the earlier.
  static std::optional<BusView> viewAt(const QList<BusView>& views, QPointF point);

  // The port the server listens on; 0 while off.
  quint16 port() const;
  // How long a hand-over waits for the receiver (kTakeMs unless changed).
  void setTakeTimeout(int ms) { takeMs_ = ms; }

 signals:
  void peersChanged();

 private:
  struct Entry {
    qint64 pid = 0;
    quint16 port = 0;
    QString token;
    std::optional<QString> folder;
  };
  std::optional<Entry> readEntry(const QString& path) const;
  QList<Entry> entries() const;
  void forget(const Entry& entry) const;
  QCoro::Task<std::optional<QJsonObject>> request(Entry entry, JsonNode request, int timeoutMs);
  QCoro::Task<QList<Entry>> livePeers();
  void writeEntry();
  QCoro::Task<void> writeSession(std::optional<QList<Entry>> peers = std::nullopt);
  QCoro::Task<void> serve(QPointer<QTcpSocket> socket);
  void accept();
  // Whether a new connection is of our own user; another's is parked or closed.
  bool admit(qintptr fd);
  void unparkAll();
  QString entryPath(qint64 pid) const;

  std::optional<QString> folder_;
  qint64 pid_;
  QTcpServer* server_ = nullptr;
  BusHost* host_ = nullptr;
  QString token_;
  std::optional<QString> ownFolder_;
  QString label_;
  QList<BusView> peers_;
  int connections_ = 0;
  QList<int> parked_;
  int takeMs_ = kTakeMs;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<int> sessionWrites_ = std::make_shared<int>(0);
};

// Makes the bus folder and its parent (0700, a wider mode of ours tightened);
// refuses a folder that is a symbolic link or belongs to another user. An
// error text, or none when the folder is fit for the token.
std::optional<QString> prepareBusFolder(const QString& folder);
// Whether a LISTEN socket on 127.0.0.1:port belongs to this user and the process
// `pid` is alive and ours.
bool listenerIsOurs(quint16 port, qint64 pid);
// Writes `data` to `path` through `temporary` (made exclusively, 0600, never
// through a link) and a rename. An error text, or none.
std::optional<QString> writeThroughTemporary(const QString& path, const QString& temporary, const QByteArray& data);
