#include "core/atomic_file.h"

#include <QFileInfo>
#include <QSaveFile>

bool writeFileAtomic(const QString& path, const QByteArray& data, QString* error) {
  QSaveFile file(path);
  // Writing straight to a file we cannot replace (a read-only folder) would not
  // be atomic; fail instead.
  file.setDirectWriteFallback(false);
  const QFileInfo before(path);
  const bool existed = before.exists();
  const QFileDevice::Permissions permissions = existed ? before.permissions() : QFileDevice::Permissions();
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  if (file.write(data) != data.size()) {
    if (error) *error = file.errorString();
    file.cancelWriting();
    return false;
  }
  if (existed) file.setPermissions(permissions);
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}
