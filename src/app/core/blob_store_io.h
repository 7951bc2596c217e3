#pragma once
// The blob store kept in a folder on disk, one file per key.
#include "core/blob_store.h"

// The store over one folder; the folder must exist.
class FolderBlobStore : public BlobStore {
 public:
  explicit FolderBlobStore(QString folder);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> delete_(QString key) override;
  QCoro::Task<QStringList> keys() override;

  const QString& folder() const { return folder_; }

 private:
  QString pathOf(const QString& key) const;
  QString folder_;
};
