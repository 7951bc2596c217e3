#include "extensions/vscode_folders.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "core/user_error.h"
#include "extensions/off_loop.h"

namespace {


QString extensionsFolder(const QString& root) { return root + QStringLiteral("/extensions"); }

// A fresh partial folder beside the target, so that the swap is a rename on one file system.
QString preparePartial(const QString& target) {
  const QString partial = target + QStringLiteral(".partial");
  if (!removePath(partial)) throw UserError(QStringLiteral("Couldn't clear ") + partial);
  if (!QDir().mkpath(partial)) throw UserError(QStringLiteral("Couldn't make ") + partial);
  return partial;
}

void writeFile(const QString& path, const char* data, qint64 size, mode_t mode) {
  QDir().mkpath(QFileInfo(path).path());
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data, size) != size || !out.flush())
    throw UserError(QStringLiteral("Couldn't write %1: %2").arg(path, out.errorString()));
  out.close();
  ::chmod(QFile::encodeName(path).constData(), mode);
}

// Owner read and write, everyone read, and the execute bits an entry had:
// a bundled server must still start; setuid, setgid and sticky never survive.
mode_t modeOf(mode_t entryPerm) { return 0644 | (entryPerm & 0111); }

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

// The segments an entry name stands for below the prefix, or none to skip it.
std::optional<QStringList> entrySegments(QString name, const QString& prefix) {
  name.replace(u'\\', u'/');
  if (!name.startsWith(prefix)) return std::nullopt;
  const QString rest = name.mid(prefix.size());
  if (rest.isEmpty() || rest.startsWith(u'/')) return std::nullopt;
  const QStringList segments = rest.split(u'/');
  for (const QString& segment : segments)
    if (segment == QLatin1String("..") || segment.isEmpty() || segment == QLatin1String(".")) return std::nullopt;
  return segments;
}

void unpackInto(const QByteArray& package, const QString& prefix, const QString& target) {
  // Read once to refuse a broken archive before any folder is touched.
  {
    ArchiveReader probe;
    archive_read_support_format_zip(probe.a);
    if (archive_read_open_memory(probe.a, package.constData(), size_t(package.size())) != ARCHIVE_OK)
      throw UserError(QString::fromUtf8(archive_error_string(probe.a)));
    archive_entry* entry = nullptr;
    for (;;) {
      const int r = archive_read_next_header(probe.a, &entry);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) throw UserError(QString::fromUtf8(archive_error_string(probe.a)));
    }
  }
  const QString partial = preparePartial(target);
  ArchiveReader reader;
  archive_read_support_format_zip(reader.a);
  if (archive_read_open_memory(reader.a, package.constData(), size_t(package.size())) != ARCHIVE_OK)
    throw UserError(QString::fromUtf8(archive_error_string(reader.a)));
  archive_entry* entry = nullptr;
  QByteArray content;
  for (;;) {
    const int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) throw UserError(QString::fromUtf8(archive_error_string(reader.a)));
    // Links and folders are never made: a link entry could carry later
    // entries outside the folder, and folders come from the files in them.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) continue;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const std::optional<QStringList> segments =
        entrySegments(QString::fromUtf8(utf8 ? utf8 : archive_entry_pathname(entry)), prefix);
    if (!segments) continue;
    content.clear();
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int d = archive_read_data_block(reader.a, &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) throw UserError(QString::fromUtf8(archive_error_string(reader.a)));
      if (qint64(offset) > content.size()) content.append(QByteArray(qint64(offset) - content.size(), '\0'));
      content.append(static_cast<const char*>(block), qsizetype(size));
    }
    writeFile(partial + u'/' + segments->join(u'/'), content.constData(), content.size(),
              modeOf(archive_entry_perm(entry)));
  }
  swapInFolder(partial, target);
}

void copyInto(const QString& source, const QString& target) {
  const QString partial = preparePartial(target);
  const QString from = QFileInfo(source).absoluteFilePath();
  QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString full = it.next();
    const QFileInfo info = it.fileInfo();
    const QString relative = full.mid(from.size() + 1);
    if (relative.section(u'/', 0, 0) == QLatin1String(".git")) continue;
    if (info.isSymLink() || !info.isFile()) continue;
    QFile in(full);
    if (!in.open(QIODevice::ReadOnly))
      throw UserError(QStringLiteral("Couldn't read %1: %2").arg(full, in.errorString()));
    const QByteArray bytes = in.readAll();
    struct stat st {};
    const mode_t perm = ::lstat(QFile::encodeName(full).constData(), &st) == 0 ? st.st_mode : 0644;
    writeFile(partial + u'/' + relative, bytes.constData(), bytes.size(), modeOf(perm));
  }
  swapInFolder(partial, target);
}

}  // namespace

bool removePath(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink() || (info.exists() && !info.isDir())) return QFile::remove(path);
  if (!info.exists()) return true;
  return QDir(path).removeRecursively();
}

bool renameFolder(const QString& from, const QString& to) {
  return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void swapInFolder(const QString& partial, const QString& target, const FolderRename& rename) {
  const QString old = target + QStringLiteral(".old");
  removePath(old);
  const bool hadOld = QFileInfo(target).isSymLink() || QFileInfo::exists(target);
  if (hadOld && !rename(target, old)) {
    removePath(partial);
    throw UserError(QStringLiteral("Couldn't move %1 aside").arg(target));
  }
  if (!rename(partial, target)) {
    // Put the old copy back, so that a failed swap leaves one that works.
    if (hadOld) rename(old, target);
    removePath(partial);
    throw UserError(QStringLiteral("Couldn't move %1 into place").arg(target));
  }
  if (hadOld) removePath(old);
}

std::optional<QString> vscodeRoot() {
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) return std::nullopt;
  return home + QStringLiteral("/.velmora/tools/velmora.vscode");
}

std::optional<QString> vscodeStorageFolder() {
  const std::optional<QString> root = vscodeRoot();
  if (!root) return std::nullopt;
  return *root + QStringLiteral("/storage");
}

std::optional<QString> vscodeExtensionFolder(const QString& id) {
  const std::optional<QString> root = vscodeRoot();
  if (!root) return std::nullopt;
  const QString folder = extensionsFolder(*root) + u'/' + id;
  if (!QFileInfo(folder).isDir()) return std::nullopt;
  return folder;
}

QCoro::Task<std::optional<QString>> copyVsCodeExtension(QString id, QString folder) {
  const std::optional<QString> root = vscodeRoot();
  if (!root) co_return std::nullopt;
  const QString target = extensionsFolder(*root) + u'/' + id;
  QCoro::Task<void> copying = offLoop([folder, target] { copyInto(folder, target); });
  co_await std::move(copying);
  co_return target;
}

QCoro::Task<std::optional<QString>> unpackVsCodeExtension(QString id, QByteArray package, QString rootPrefix) {
  const std::optional<QString> root = vscodeRoot();
  if (!root) co_return std::nullopt;
  const QString target = extensionsFolder(*root) + u'/' + id;
  QCoro::Task<void> unpacking = offLoop([package, rootPrefix, target] { unpackInto(package, rootPrefix, target); });
  co_await std::move(unpacking);
  co_return target;
}

QCoro::Task<void> removeVsCodeExtension(QString id) {
  const std::optional<QString> root = vscodeRoot();
  if (!root) co_return;
  const QString target = extensionsFolder(*root) + u'/' + id;
  QCoro::Task<void> removing = offLoop([target] {
    if (!removePath(target)) throw UserError(QStringLiteral("Couldn't delete ") + target);
  });
  co_await std::move(removing);
}
