#pragma once
// The pocket inbox: a window mirrors what waits for the person (permission
// requests of agents, cards in review) into the account's inbox on the
// maker's relay, so another device can answer, and applies the answers that
// come back for its own items; it lists the other devices' open items for
// the pocket card. A change notifier; held by the window model for its whole
// life, its coroutines check a QPointer after every wait.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/insertion_ordered_map.h"
#include "core/net_log.h"
#include "core/notify.h"

class AccountService;
class AgentEngine;
class TaskBoard;
struct AgentItem;
struct AgentPermission;
struct AgentTask;

struct PocketOption {
  QString id;
  QString label;
  QString tone;  // "primary", "danger" or plain ""
  bool operator==(const PocketOption&) const = default;
};

struct PocketItem {
  QString id;
  QString kind;  // "permission" or "review"
  QString device;
  QString project;
  QString agent;
  QString title;
  QString detail;
  QList<PocketOption> options;
  std::optional<QString> answer;
  bool operator==(const PocketItem&) const = default;

  static QList<PocketOption> permissionOptions();
  static QList<PocketOption> reviewOptions();
  // Throws PocketError on a value of the wrong type.
  static PocketItem fromJson(const QJsonValue& value);
  // The body of a put: the id travels in the address.
  QByteArray toJson() const;
};

// A listing or a put the relay refused, or an answer that does not read as one.
class PocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PocketListing {
  QList<PocketItem> items;
  qint64 version = 0;
};

// The relay inbox as the pocket inbox uses it; every call may throw.
class PocketApi {
 public:
  virtual ~PocketApi();
  // Waits until the inbox changed after `since` (the relay holds it up to 25 s).
  virtual QCoro::Task<PocketListing> list(qint64 since) = 0;
  // Creates or replaces the item under its id.
  virtual QCoro::Task<void> put(PocketItem item) = 0;
  virtual QCoro::Task<void> remove(QString id) = 0;
  // True when the relay took the answer.
  virtual QCoro::Task<bool> answer(QString id, QString option, QString device) = 0;
  // Ends a listing the relay still holds: it fails at once.
  virtual void abort() {}
};

class RelayPocketApi : public PocketApi {
 public:
  struct Reply {
    int status = 0;
    QString body;
  };
  using Headers = std::function<HttpHeaders()>;
  using Get = std::function<QCoro::Task<Reply>(QUrl address, HttpHeaders headers)>;
  // "PUT" and "POST" send the body; any other method is a DELETE without one.
  using Send = std::function<QCoro::Task<Reply>(QByteArray method, QUrl address, HttpHeaders headers,
                                                QByteArray body)>;

  static constexpr int kListTimeoutMs = 40000;
  static constexpr int kSendTimeoutMs = 15000;
  static constexpr int kWaitSeconds = 25;

  RelayPocketApi(QString base, Headers headers, Get get, Send send, std::function<void()> abort = {});

  // Over the account's own HTTP client, with the account's bearer; none
  // unless the account is signed in and has a client.
  static std::shared_ptr<PocketApi> forAccount(AccountService& account);

  QCoro::Task<PocketListing> list(qint64 since) override;
  QCoro::Task<void> put(PocketItem item) override;
  QCoro::Task<void> remove(QString id) override;
  QCoro::Task<bool> answer(QString id, QString option, QString device) override;
  void abort() override;

  // The inbox address with `path` below it and the query, when given.
  QUrl _u(const QString& path, const QList<std::pair<QString, QString>>& query = {}) const;
  // Reads a listing's body; throws PocketError when it does not read as one.
  static PocketListing parseListing(const QString& body);

 private:
  QString base_;
  Headers headers_;
  Get get_;
  Send send_;
  std::function<void()> abort_;
};

class PocketInbox : public Notifier {
  Q_OBJECT
 public:
  using ApiProvider = std::function<std::shared_ptr<PocketApi>()>;
  using Text = std::function<QString()>;
  // Waits that many milliseconds; every timer of the inbox goes through it, so tests drive them.
  using Wait = std::function<QCoro::Task<void>(int ms)>;

  static constexpr int kSyncDelayMs = 400;
  static constexpr int kSignedOutWaitMs = 5000;
  static constexpr int kMaxBackOffSeconds = 60;

  PocketInbox(AgentEngine& agents, TaskBoard& tasks, ApiProvider api, Text device, QString key, Text project,
              QObject* parent = nullptr);
  ~PocketInbox() override;

  void setWait(Wait wait) { wait_ = std::move(wait); }

  void start();
  // Removes this window's items from the relay; a listing still held is aborted and dropped.
  QCoro::Task<void> stop();
  bool running() const { return running_; }
  // No poll and no pending sync is left, not even one a stop made moot: what
  // ends the process waits for this, so no wait outlives it.
  bool settled() const { return inFlight_ == 0; }
  // The other devices' open items, as last listed.
  const QList<PocketItem>& items() const { return items_; }
  QCoro::Task<bool> answer(PocketItem item, QString option);

  // The inner steps, open to tests.
  QCoro::Task<void> sync();
  QCoro::Task<void> received(QList<PocketItem> items, qint64 version);
  QCoro::Task<void> apply(QList<PocketItem> items);
  // The ids this window has put and not removed, in order.
  QStringList mine() const;
  qint64 version() const { return version_; }
  // Made once per process: two windows of one installation never make the same id.
  static const QString& processTag();

  // A wait of the inbox's loops; ended by its timer or when the inbox goes.
  struct Pause {
    bool done = false;
    std::coroutine_handle<> handle;
    void end();
  };

 private:
  QCoro::Task<void> pause(int ms);
  std::vector<std::shared_ptr<Pause>> pauses_;
  struct Mine {
    AgentPermission* permission = nullptr;
    std::weak_ptr<AgentItem> permissionItem;
    std::shared_ptr<AgentTask> card;
  };
  struct IdEntry {
    std::weak_ptr<AgentItem> item;
    QString id;
  };
  QString _idFor(const std::shared_ptr<AgentItem>& item, AgentPermission* permission);
  QString _idForCard(const AgentTask& card) const;
  void _changed();
  QCoro::Task<void> _loop(int run);
  QCoro::Task<void> debounced(int run);

  AgentEngine& agents_;
  TaskBoard& tasks_;
  ApiProvider api_;
  Text device_;
  QString key_;
  Text project_;
  Wait wait_;
  bool going_ = false;
  bool running_ = false;
  // Counts starts and stops: a loop, listing or pending sync of an earlier run drops what it gets.
  int run_ = 0;
  bool syncPending_ = false;
  int inFlight_ = 0;  // the loops and pending syncs started and not yet ended
  QList<PocketItem> items_;
  InsertionOrderedMap<Mine> mine_;
  QHash<const AgentPermission*, IdEntry> ids_;
  qint64 version_ = 0;
  std::shared_ptr<PocketApi> listing_;
  QMetaObject::Connection engineLink_, boardLink_;
};
