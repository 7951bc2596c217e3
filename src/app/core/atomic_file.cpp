#include "core/atomic_file.h"

#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

namespace {
// Qt keeps the reason only of a write that fails at once; after a partial
// write (a disk filling up) it says "Unknown error" while errno holds it.
QString reasonOf(const QFileDevice& file, int savedErrno) {
  const QString text = file.errorString();
  if (savedErrno != 0 && text == QFile().errorString())
    return QString::fromLocal8Bit(std::strerror(savedErrno));
  return text;
}
}  // namespace

bool writeFileAtomic(const QString& path, const QByteArray& data, QString* error) {
  QSaveFile file(path);
  // Writing straight to a file we cannot replace (a read-only folder) would not
  // be atomic; fail instead.
  file.setDirectWriteFallback(false);
  const QFileInfo before(path);
  const bool existed = before.exists();
  const QFileDevice::Permissions permissions = existed ? before.permissions() : QFileDevice::Permissions();
  errno = 0;
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = reasonOf(file, errno);
    return false;
  }
  // Flushed here, where errno still tells why; commit() would flush again.
  errno = 0;
  if (file.write(data) != data.size() || !file.flush()) {
    if (error) *error = reasonOf(file, errno);
    file.cancelWriting();
    return false;
  }
  if (existed) file.setPermissions(permissions);
  errno = 0;
  if (!file.commit()) {
    if (error) *error = reasonOf(file, errno);
    return false;
  }
  return true;
}
