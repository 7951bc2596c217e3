#include "core/blob_store_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/log.h"
#include "core/user_env_io.h"

namespace {
[[noreturn]] void fail(const QString& what, const QString& path, const QString& why) {
  throw std::runtime_error(QStringLiteral("%1 %2: %3").arg(what, path, why).toStdString());
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A writer that is killed leaves its temporary file behind, and no later
// write reuses the name. A file of that name untouched for a minute has no
// writer any more: a live one writes and renames it within one call.
constexpr qint64 kStaleTemporaryMs = 60 * 1000;

// Removes the temporary files of our own writes ("<key file>.<16 hex
// digits>.tmp") that are older than kStaleTemporaryMs; anything else stays.
void removeStaleTemporaries(const QString& folder) {
  static const QRegularExpression pattern(QStringLiteral("^(.+\\.json)\\.[0-9a-f]{16}\\.tmp$"));
  const QDateTime cutoff = QDateTime::currentDateTimeUtc().addMSecs(-kStaleTemporaryMs);
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
  while (it.hasNext()) {
    it.next();
    const QRegularExpressionMatch match = pattern.match(it.fileName());
    if (!match.hasMatch() || !blobKeyOf(match.captured(1))) continue;
    if (it.fileInfo().lastModified().toUTC() >= cutoff) continue;
    if (::unlink(QFile::encodeName(it.filePath()).constData()) != 0 && errno != ENOENT)
      AppLog::instance().warn(
          QStringLiteral("app"),
          QStringLiteral("Cannot remove the stale temporary file %1: %2").arg(it.filePath(), errnoText()));
  }
}

bool isSingleSegment(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}
}  // namespace

FolderBlobStore::FolderBlobStore(QString folder) : folder_(std::move(folder)) {}

QString FolderBlobStore::pathOf(const QString& key) const {
  return folder_ + QLatin1Char('/') + blobFileName(key);
}

QCoro::Task<std::optional<QString>> FolderBlobStore::read(QString key) {
  const QString path = pathOf(key);
  // Decided on the open itself: a separate existence check could see a value
  // that another process renamed into place in between.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) co_return std::nullopt;
    fail(QStringLiteral("Cannot read"), path, errnoText());
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    fail(QStringLiteral("Cannot read"), path, file.errorString());
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) fail(QStringLiteral("Cannot read"), path, file.errorString());
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) fail(QStringLiteral("Cannot read"), path, QStringLiteral("not valid UTF-8"));
  co_return text;
}

QCoro::Task<void> FolderBlobStore::write(QString key, QString value) {
  // The whole write runs without suspending, so writes of one key in this
  // process never overlap. The temporary name is unique per write so that
  // another process writing the same key never shares it; it ends in ".tmp",
  // which keys() ignores.
  const QString path = pathOf(key);
  const QByteArray data = value.toUtf8();
  QString temp;
  QFile file;
  for (int attempt = 0;; ++attempt) {
    temp = path +
           QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    file.setFileName(temp);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) break;
    // Only a name taken by chance is worth another try.
    if (attempt >= 8 || !QFileInfo(temp).isFile())
      fail(QStringLiteral("Cannot write"), path, file.errorString());
  }
  const bool written = file.write(data) == data.size() && file.flush() && ::fsync(file.handle()) == 0;
  const QString why =
      written ? QString() : (file.error() != QFileDevice::NoError ? file.errorString() : errnoText());
  file.close();
  if (!written) {
    QFile::remove(temp);
    fail(QStringLiteral("Cannot write"), path, why);
  }
  if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
    const QString renameWhy = errnoText();
    QFile::remove(temp);
    fail(QStringLiteral("Cannot write"), path, renameWhy);
  }
  co_return;
}

QCoro::Task<void> FolderBlobStore::delete_(QString key) {
  const QString path = pathOf(key);
  if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
    fail(QStringLiteral("Cannot delete"), path, errnoText());
  co_return;
}

QCoro::Task<QStringList> FolderBlobStore::keys() {
  QDir dir(folder_);
  if (!dir.exists())
    fail(QStringLiteral("Cannot list"), folder_, QStringLiteral("No such file or directory"));
  if (!dir.isReadable()) fail(QStringLiteral("Cannot list"), folder_, QStringLiteral("Permission denied"));
  QStringList out;
  QDirIterator it(folder_, QDir::Files | QDir::Hidden | QDir::System);
  while (it.hasNext()) {
    it.next();
    const QString name = it.fileName();
    if (!name.endsWith(QLatin1String(".json"))) continue;
    // A file we did not write (say "100%.json") is skipped: one stray name
    // must not make the whole store unreadable.
    if (auto key = blobKeyOf(name))
      out.append(*key);
    else
      AppLog::instance().warn(QStringLiteral("app"),
                              QStringLiteral("Skipped a file that names no key: %1").arg(it.filePath()));
  }
  co_return out;
}

QCoro::Task<std::shared_ptr<BlobStore>> openStore(QString name) {
  if (!isSingleSegment(name))
    throw std::runtime_error(QStringLiteral("Invalid store name: %1").arg(name).toStdString());
  const QString folder = appSupportFolder() + QLatin1Char('/') + name;
  if (!QDir().mkpath(folder)) fail(QStringLiteral("Cannot create"), folder, errnoText());
  removeStaleTemporaries(folder);
  co_return std::make_shared<FolderBlobStore>(folder);
}
