#include "core/user_env_io.h"

#include "core/process_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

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

[[noreturn]] void failErrno(const QString& what, const QString& path) {
  throw std::runtime_error(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno))).toStdString());
}

// stat() with "nothing there" as nullopt and any other failure thrown.
std::optional<struct stat> statOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0) return st;
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  failErrno(QStringLiteral("Cannot look at"), path);
}

bool existsNoFollow(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isClutter(const QString& name) {
  static const QStringList names{".DS_Store", "Thumbs.db", "desktop.ini", "ehthumbs.db", ".localized", "Icon\r"};
  return names.contains(name);
}

bool copyTree(const QString& source, const QString& target) {
  struct stat st {};
  if (::lstat(QFile::encodeName(source).constData(), &st) != 0) return false;
  const QString parent = QFileInfo(target).absolutePath();
  if (S_ISLNK(st.st_mode)) {
    // A link to a parent would recurse without end: recreate the link as it is.
    std::vector<char> buffer(size_t(st.st_size > 0 ? st.st_size : 4096) + 1);
    const ssize_t n = ::readlink(QFile::encodeName(source).constData(), buffer.data(), buffer.size() - 1);
    if (n < 0 || !QDir().mkpath(parent)) return false;
    const QByteArray text(buffer.data(), qsizetype(n));
    const QByteArray dest = QFile::encodeName(target);
    if (existsNoFollow(target) && ::unlink(dest.constData()) != 0) return false;
    return ::symlink(text.constData(), dest.constData()) == 0;
  }
  if (S_ISDIR(st.st_mode)) {
    if (!QDir().mkpath(target)) return false;
    const QStringList entries =
        QDir(source).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : entries) {
      if (isClutter(name)) continue;
      copyTree(source + QLatin1Char('/') + name, target + QLatin1Char('/') + name);  // a failed part is left out
    }
    return true;
  }
  if (!S_ISREG(st.st_mode)) return false;  // a pipe would block, a device never end
  if (!QDir().mkpath(parent)) return false;
  // Removing the target first would delete a source copied onto itself.
  if (QFileInfo(target).canonicalFilePath() == QFileInfo(source).canonicalFilePath()) return true;
  if (existsNoFollow(target) && !QFile::remove(target)) return false;
  return QFile::copy(source, target);
}
}  // namespace

QString appSupportFolder() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (!folder.isEmpty()) return folder;
  return temporaryRoot();
}

QCoro::Task<bool> isFile(QString path) {
  const auto st = statOf(path);
  co_return st && S_ISREG(st->st_mode);
}

QCoro::Task<bool> isDirectory(QString path) {
  const auto st = statOf(path);
  co_return st && S_ISDIR(st->st_mode);
}

QCoro::Task<void> makeFolder(QString path) {
  if (QFileInfo(path).isDir()) co_return;
  if (!QDir().mkpath(path)) {
    if (QFileInfo::exists(path)) throw std::runtime_error(QStringLiteral("Cannot create %1: File exists").arg(path).toStdString());
    // mkpath does not say why; the parent usually does.
    QString probe = QFileInfo(path).absolutePath();
    while (!QFileInfo::exists(probe) && probe != QLatin1String("/")) probe = QFileInfo(probe).absolutePath();
    const bool writable = ::access(QFile::encodeName(probe).constData(), W_OK) == 0;
    throw std::runtime_error(
        QStringLiteral("Cannot create %1: %2").arg(path, writable ? QStringLiteral("Not a directory") : QStringLiteral("Permission denied")).toStdString());
  }
}

QCoro::Task<QString> freeFolder(QString parent, QString name) {
  QString candidate = parent + QLatin1Char('/') + name;
  for (int n = 2; QFileInfo::exists(candidate); ++n) candidate = parent + QLatin1Char('/') + name + QLatin1Char('-') + QString::number(n);
  co_return candidate;
}

QCoro::Task<bool> copyIn(QString source, QString target) {
  // Copying a folder into itself would go on until the disk is full.
  const QFileInfo info(source);
  if (info.isDir() && !info.isSymLink()) {
    const QString into = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    for (const QString& from : {info.canonicalFilePath(), QDir::cleanPath(info.absoluteFilePath())})
      if (!from.isEmpty() && (into == from || into.startsWith(from + QLatin1Char('/')))) co_return false;
  }
  co_return copyTree(source, target);
}

QCoro::Task<bool> moveToTrash(QString path) {
  if (!existsNoFollow(path)) co_return true;
  QString inTrash;
  if (!QFile::moveToTrash(path, &inTrash)) co_return false;
  // When no Trash folder can be made, Qt 6 still answers true, with the entry moved to "files/"
  // under the working folder and its record to "info/" there. That is no Trash: the entry goes
  // back to where it was, and the move failed.
  if (!inTrash.isEmpty() && QDir::isRelativePath(inTrash)) {
    const QString name = QFileInfo(inTrash).fileName();
    const QString stray = QDir::current().absoluteFilePath(inTrash);
    if (!existsNoFollow(path) && QFile::rename(stray, path)) {
      const QString base = QFileInfo(stray).absolutePath();
      QFile::remove(QDir(base).filePath(QStringLiteral("../info/") + name + QStringLiteral(".trashinfo")));
      // Only what that move made, and only while empty.
      QDir(base).rmdir(base);
      QDir(base).rmdir(QDir::cleanPath(base + QStringLiteral("/../info")));
    }
    co_return false;
  }
  co_return !existsNoFollow(path);
}

QCoro::Task<bool> hasGitProgram() {
  static std::optional<bool> answer;
  if (answer) co_return *answer;
  ProcessSpec job;
  job.program = QStringLiteral("git");
  job.arguments = QStringList{QStringLiteral("--version")};
  const ProcessResult result = co_await runProcess(job);
  answer = result.ok();
  co_return *answer;
}

QCoro::Task<std::optional<QString>> defaultProjectsFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) co_return std::nullopt;
  const QString folder = documents + QStringLiteral("/Velmora Projects");
  if (!QDir().mkpath(folder)) co_return std::nullopt;
  co_return folder;
}
