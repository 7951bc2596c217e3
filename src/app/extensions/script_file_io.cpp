#include "extensions/script_file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <stdexcept>

namespace {
const QString kFolderPrefix = QStringLiteral("velmora-setup-");
}  // namespace

QCoro::Task<QString> writeScriptFile(QString fileName, QString text) {
  // The name comes from a package: a segment that names a folder would put
  // the file beside the new folder, or nowhere.
  if (fileName.isEmpty() || fileName == u'.' || fileName == QLatin1String("..") || fileName.contains(u'/') ||
      fileName.contains(u'\\'))
    throw std::runtime_error(QStringLiteral("%1 is no file name").arg(fileName).toStdString());
  QTemporaryDir folder(QDir(QDir::tempPath()).filePath(kFolderPrefix + QStringLiteral("XXXXXX")));
  if (!folder.isValid()) throw std::runtime_error(folder.errorString().toStdString());
  folder.setAutoRemove(false);
  QByteArray bytes;
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  if (fileName.endsWith(QLatin1String(".ps1"))) {
    text.replace(u'\n', QLatin1String("\r\n"));
    bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
  } else {
    bytes = text.toUtf8();
  }
  const QString path = folder.filePath(fileName);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() ||
      !file.flush()) {
    const QString reason = file.errorString();
    file.close();
    QDir(folder.path()).removeRecursively();
    throw std::runtime_error(reason.toStdString());
  }
  file.close();
  co_return path;
}

void removeScriptFile(const QString& path) {
  const QFileInfo script(path);
  const QDir folder = script.dir();
  // Only the folder of our own making: one of ours under the temporary folder,
  // holding nothing but the script.
  if (!folder.dirName().startsWith(kFolderPrefix) ||
      QFileInfo(folder.absolutePath()).dir().canonicalPath() != QDir(QDir::tempPath()).canonicalPath())
    return;
  if (folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) !=
      QStringList{script.fileName()})
    return;
  QFile::remove(path);
  QDir().rmdir(folder.absolutePath());
}
