/*
 * Fills, swaps and removes the per-user code folders of extensions, with the disk work handed to
 * offLoop as lambdas. New code is gathered by copyInto or unpackInto in a scratch folder that
 * stage prepares, so the folder in use is untouched until swapInStaged renames the new one in. The
 * replaced copy then waits in the scratch folder until finishStaged either deletes it or puts it
 * back. The two steps belong together for one id: staging the same id again in between clears the
 * scratch folder, and the waiting copy with it. Failures are thrown as UserError, while a missing
 * HOME gives an empty result.
 */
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
// Beside the extensions' folder, on its file system, so that a swap is a rename.
QString scratchFolder(const QString& root, const QString& id) { return root + QStringLiteral("/swap/") + id; }

// A fresh scratch folder with an empty "new" inside; what an earlier attempt left there goes.
StagedCode prepareStaged(const QString& root, const QString& id) {
  // For root "/r" and id "a.b" the target is "/r/extensions/a.b" and the scratch folder
  // "/r/swap/a.b"; only the scratch folder is cleared and made here.
  const StagedCode staged{extensionsFolder(root) + u'/' + id, scratchFolder(root, id)};
  if (!removePath(staged.scratch)) throw UserError(QStringLiteral("Couldn't clear ") + staged.scratch);
  if (!QDir().mkpath(staged.fresh())) throw UserError(QStringLiteral("Couldn't make ") + staged.fresh());
  return staged;
}

// Both fillers write through this, so parent folders and permission bits come out the same for a
// copied and an unpacked extension.
void writeFile(const QString& path, const char* data, qint64 size, mode_t mode) {
  // The result is not looked at, since a parent that could not be made shows up as a failed open
  // just below.
  QDir().mkpath(QFileInfo(path).path());
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data, size) != size || !out.flush())
    throw UserError(QStringLiteral("Couldn't write %1: %2").arg(path, out.errorString()));
  // The mode is set by an explicit chmod after the close, because the bits a newly created file
  // gets depend on the process's umask.
  out.close();
  ::chmod(QFile::encodeName(path).constData(), mode);
}

// Owner read and write, everyone read, and the execute bits an entry had:
// a bundled server must still start; setuid, setgid and sticky never survive.
mode_t modeOf(mode_t entryPerm) { return 0644 | (entryPerm & 0111); }

// Owns the libarchive handle, so that the throws in unpackInto still free it. The handle reads
// straight from the package's bytes, which must outlive it.
struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

// The segments an entry name stands for below the prefix, or none to skip it.
std::optional<QStringList> entrySegments(QString name, const QString& prefix) {
  // Backslashes become slashes before any check, so "extension\..\x" is split into segments and
  // refused like its slash form. The prefix itself must therefore be written with slashes.
  name.replace(u'\\', u'/');
  if (!name.startsWith(prefix)) return std::nullopt;
  const QString rest = name.mid(prefix.size());
  // With the prefix "extension/", the name "extension/out/main.js" gives "out" and "main.js". The
  // prefix folder's own entry leaves an empty rest and is skipped.
  if (rest.isEmpty() || rest.startsWith(u'/')) return std::nullopt;
  const QStringList segments = rest.split(u'/');
  // One bad segment drops the whole entry instead of being cleaned up. Joined to the target
  // folder, ".." would climb out of it; an empty segment comes from a doubled or trailing slash.
  for (const QString& segment : segments)
    if (segment == QLatin1String("..") || segment.isEmpty() || segment == QLatin1String(".")) return std::nullopt;
  return segments;
}

void unpackInto(const QByteArray& package, const QString& prefix, const QString& partial) {
  // Read once to refuse a broken archive before any folder is touched.
  {
    ArchiveReader probe;
    // Only zip support is turned on, so libarchive refuses other formats rather than detecting
    // them.
    archive_read_support_format_zip(probe.a);
    if (archive_read_open_memory(probe.a, package.constData(), size_t(package.size())) != ARCHIVE_OK)
      throw UserError(QString::fromUtf8(archive_error_string(probe.a)));
    archive_entry* entry = nullptr;
    for (;;) {
      const int r = archive_read_next_header(probe.a, &entry);
      if (r == ARCHIVE_EOF) break;
      // libarchive's codes fall with severity: warnings pass, while ARCHIVE_FAILED and
      // ARCHIVE_FATAL lie below ARCHIVE_WARN and throw. This pass walks headers only; damage found
      // while reading an entry's data throws from the second pass.
      if (r < ARCHIVE_WARN) throw UserError(QString::fromUtf8(archive_error_string(probe.a)));
    }
  }
  // A libarchive reader only moves forward, so the second pass needs a new one over the same
  // bytes.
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
      // Blocks carry their own offset and may leave holes. With 4 bytes gathered and a block at
      // offset 10, 6 zero bytes are added first so that the block lands where it belongs.
      if (qint64(offset) > content.size()) content.append(QByteArray(qint64(offset) - content.size(), '\0'));
      content.append(static_cast<const char*>(block), qsizetype(size));
    }
    writeFile(partial + u'/' + segments->join(u'/'), content.constData(), content.size(),
              modeOf(archive_entry_perm(entry)));
  }
}

void copyInto(const QString& source, const QString& partial) {
  // The absolute path makes the cut below work: with "/home/u/ext" as source,
  // "/home/u/ext/out/a.js" becomes "out/a.js".
  const QString from = QFileInfo(source).absoluteFilePath();
  QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString full = it.next();
    const QFileInfo info = it.fileInfo();
    const QString relative = full.mid(from.size() + 1);
    // The first segment is compared whole, so ".gitignore" and a nested "lib/.git" are still
    // copied.
    if (relative.section(u'/', 0, 0) == QLatin1String(".git")) continue;
    // The link test comes first because isFile follows links and would accept a link to a file.
    // Folders are skipped too, so an empty one does not appear in the copy.
    if (info.isSymLink() || !info.isFile()) continue;
    QFile in(full);
    if (!in.open(QIODevice::ReadOnly))
      throw UserError(QStringLiteral("Couldn't read %1: %2").arg(full, in.errorString()));
    const QByteArray bytes = in.readAll();
    struct stat st {};
    // A file whose mode cannot be read is still copied, as a plain 0644 one without execute bits.
    const mode_t perm = ::lstat(QFile::encodeName(full).constData(), &st) == 0 ? st.st_mode : 0644;
    writeFile(partial + u'/' + relative, bytes.constData(), bytes.size(), modeOf(perm));
  }
}

// Fills a fresh staged folder by `fill`; a failure leaves no scratch behind.
QCoro::Task<std::optional<StagedCode>> stage(QString id, std::function<void(const QString& partial)> fill) {
  const std::optional<QString> root = vscodeRoot();
  if (!root) co_return std::nullopt;
  const QString base = *root;
  // Shared between this coroutine and the lambda, which fills it in; it is read only after the
  // await, when the folders are ready.
  auto staged = std::make_shared<StagedCode>();
  QCoro::Task<void> filling = offLoop([base, id, fill, staged] {
    *staged = prepareStaged(base, id);
    try {
      fill(staged->fresh());
    } catch (...) {
      removePath(staged->scratch);
      throw;
    }
  });
  co_await std::move(filling);
  co_return *staged;
}

// Runs the three steps in order. An exception from staging or swapping passes through, and
// finishStaged is then not reached.
QCoro::Task<std::optional<QString>> swapAtOnce(QCoro::Task<std::optional<StagedCode>> staging) {
  const std::optional<StagedCode> staged = co_await std::move(staging);
  if (!staged) co_return std::nullopt;
  QCoro::Task<void> swapping = swapInStaged(*staged);
  co_await std::move(swapping);
  QCoro::Task<void> finishing = finishStaged(*staged, true);
  co_await std::move(finishing);
  co_return staged->target;
}

}  // namespace

bool removePath(const QString& path) {
  const QFileInfo info(path);
  // Links are tested first and removed themselves, not what they point to. exists() follows a
  // link, so a dangling one would otherwise count as already gone.
  if (info.isSymLink() || (info.exists() && !info.isDir())) return QFile::remove(path);
  if (!info.exists()) return true;
  return QDir(path).removeRecursively();
}

bool renameFolder(const QString& from, const QString& to) {
  // The system's rename never falls back to copying: it fails across file systems, which is why
  // both paths must be on one.
  return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool moveInFolder(const QString& partial, const QString& target, const QString& aside,
                  const FolderRename& rename) {
  // A dangling link counts as something old as well, since it still occupies the name.
  const bool hadOld = QFileInfo(target).isSymLink() || QFileInfo::exists(target);
  // When this rename fails, the target still stands where it was; only the new folder is thrown
  // away.
  if (hadOld && !rename(target, aside)) {
    removePath(partial);
    throw UserError(QStringLiteral("Couldn't move %1 aside").arg(target));
  }
  if (!rename(partial, target)) {
    // Put the old copy back, so that a failed swap leaves one that works.
    if (hadOld) rename(aside, target);
    removePath(partial);
    throw UserError(QStringLiteral("Couldn't move %1 into place").arg(target));
  }
  return hadOld;
}

void swapInFolder(const QString& partial, const QString& target, const FolderRename& rename) {
  const QString old = target + QStringLiteral(".old");
  removePath(old);
  if (moveInFolder(partial, target, old, rename)) removePath(old);
}

QCoro::Task<void> swapInStaged(StagedCode staged) {
  QCoro::Task<void> swapping = offLoop([staged] {
    // The folder of extensions may not exist before the first install, and a rename does not
    // create parents.
    QDir().mkpath(QFileInfo(staged.target).path());
    // The place for the old copy must be free, as a rename onto a folder with contents fails.
    if (!removePath(staged.aside())) throw UserError(QStringLiteral("Couldn't clear ") + staged.aside());
    moveInFolder(staged.fresh(), staged.target, staged.aside());
  });
  co_await std::move(swapping);
}

QCoro::Task<void> finishStaged(StagedCode staged, bool keep) {
  QCoro::Task<void> finishing = offLoop([staged, keep] {
    // Whether there was earlier code is read from the disk, not passed on from swapInStaged.
    // Without any, taking back a first install leaves no folder at the target.
    const bool hadOld = QFileInfo(staged.aside()).isSymLink() || QFileInfo::exists(staged.aside());
    if (!keep) {
      // The new code goes to the scratch folder, the old comes back to its place.
      if (!renameFolder(staged.target, staged.fresh()) && !removePath(staged.target))
        throw UserError(QStringLiteral("Couldn't take back ") + staged.target);
      // The throw comes before the scratch folder is deleted, so an old copy that could not be put
      // back is still there.
      if (hadOld && !renameFolder(staged.aside(), staged.target))
        throw UserError(QStringLiteral("Couldn't put back ") + staged.target + QStringLiteral(" from ") +
                        staged.aside());
    }
    removePath(staged.scratch);
  });
  co_await std::move(finishing);
}

QCoro::Task<void> dropStaged(StagedCode staged) {
  QCoro::Task<void> dropping = offLoop([staged] { removePath(staged.scratch); });
  co_await std::move(dropping);
}

std::optional<QString> vscodeRoot() {
  const QString home = qEnvironmentVariable("HOME");
  // An empty HOME counts as unset; otherwise the root would be a path directly under "/".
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
  // The disk is asked on each call, so the answer follows installs and removals.
  if (!QFileInfo(folder).isDir()) return std::nullopt;
  return folder;
}

QCoro::Task<std::optional<StagedCode>> stageVsCodeCopy(QString id, QString folder) {
  // The folder's path is captured by value because the lambda runs later, inside the staging task.
  return stage(std::move(id), [folder](const QString& partial) { copyInto(folder, partial); });
}

QCoro::Task<std::optional<StagedCode>> stageVsCodeUnpack(QString id, QByteArray package, QString rootPrefix) {
  return stage(std::move(id),
               [package, rootPrefix](const QString& partial) { unpackInto(package, rootPrefix, partial); });
}

QCoro::Task<std::optional<QString>> copyVsCodeExtension(QString id, QString folder) {
  return swapAtOnce(stageVsCodeCopy(std::move(id), std::move(folder)));
}

QCoro::Task<std::optional<QString>> unpackVsCodeExtension(QString id, QByteArray package, QString rootPrefix) {
  return swapAtOnce(stageVsCodeUnpack(std::move(id), std::move(package), std::move(rootPrefix)));
}

QCoro::Task<void> removeVsCodeExtension(QString id) {
  const std::optional<QString> root = vscodeRoot();
  if (!root) co_return;
  const QString target = extensionsFolder(*root) + u'/' + id;
  QCoro::Task<void> removing = offLoop([target] {
    // An extension without a code folder is no error, since removePath reports a missing path as
    // done.
    if (!removePath(target)) throw UserError(QStringLiteral("Couldn't delete ") + target);
  });
  co_await std::move(removing);
}
