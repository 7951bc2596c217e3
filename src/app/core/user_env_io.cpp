#include "core/user_env_io.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cstdlib>

namespace {
QString temporaryRoot() {
  // Made once per process: a fixed name under /tmp could be taken over by
  // another user.
  static const QString root = [] {
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/velmora-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) return QDir::tempPath() + QStringLiteral("/velmora");
    return QFile::decodeName(pattern);
  }();
  return root;
}
}  // namespace

QString appSupportFolder() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (!folder.isEmpty()) return folder;
  return temporaryRoot();
}
