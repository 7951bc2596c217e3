#pragma once
// Named per-user collections of text values, one file per key.
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

class BlobStore {
 public:
  virtual ~BlobStore() = default;

  // The value under `key`, or nothing when it has none.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  // Replaces the value under `key`; done when the new value is in place.
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removes the value; a missing key is no error.
  virtual QCoro::Task<void> delete_(QString key) = 0;
  // The keys that have a value, in the order the folder lists them.
  virtual QCoro::Task<QStringList> keys() = 0;
};

// A store over the folder `name` in the application-support folder (created
// when missing). Every call gives a new object; objects of one name share the
// folder. A name that is not a single path segment is refused.
QCoro::Task<std::shared_ptr<BlobStore>> openStore(QString name);

// The file name of a key: its UTF-8 bytes percent-encoded like
// encodeURIComponent, then ".json".
QString blobFileName(const QString& key);
// The key of a file name, or nothing for a name that this store never writes
// (not ".json", bad percent-encoding, not UTF-8, not in canonical encoding).
std::optional<QString> blobKeyOf(const QString& fileName);
