#pragma once
// The user's protected credential store. Reads are served from a copy loaded
// once (load()); writes go to the store and the copy. When no store answers,
// a value lives in memory for this process only: it is never written in the
// clear.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

class AppLog;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Reads `names` from the store into the copy. A name set while the read is
  // on its way keeps the value it was set to. The read may outlive the store.
  virtual QCoro::Task<void> load(QStringList names) = 0;
  // Stores the value (an empty one removes the entry). False when the
  // protected store did not take it and it is kept in memory only.
  virtual QCoro::Task<bool> set(QString name, QString value) = 0;

  std::optional<QString> get(const QString& name) const {
    const auto it = cache_->constFind(name);
    return it == cache_->constEnd() ? std::nullopt : std::optional<QString>(*it);
  }

  // From now on `log` keeps every value of the copy out of its records, as
  // the values are loaded and set; this also holds after the store is gone.
  void redactIn(AppLog& log) const;

 protected:
  // Shared with the log's secrets, so the log never reads a store that is gone.
  std::shared_ptr<QHash<QString, QString>> cache_ = std::make_shared<QHash<QString, QString>>();
  // The names set so far, which a read that ends later leaves alone.
  std::shared_ptr<QSet<QString>> written_ = std::make_shared<QSet<QString>>();
};

// The Secret Service through qtkeychain, under the service "Velmora".
class KeychainCredentialStore : public CredentialStore {
 public:
  explicit KeychainCredentialStore(QString service = QStringLiteral("Velmora"));
  QCoro::Task<void> load(QStringList names) override;
  QCoro::Task<bool> set(QString name, QString value) override;

 private:
  QString service_;
};

// A store in memory, for tests; `available` false acts like a missing keyring.
class MemoryCredentialStore : public CredentialStore {
 public:
  explicit MemoryCredentialStore(bool available = true) : available_(available) {}
  QCoro::Task<void> load(QStringList) override { co_return; }
  QCoro::Task<bool> set(QString name, QString value) override;
  // What the protected side holds (not the in-memory fallback).
  const QHash<QString, QString>& saved() const { return saved_; }
  void setAvailable(bool available) { available_ = available; }

 private:
  bool available_;
  QHash<QString, QString> saved_;
};
