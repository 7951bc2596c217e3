#include "workspace/fs_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_names.h"
#include "core/user_error.h"
#include "workspace/fs_errors.h"
#include "workspace/fs_messages.h"

namespace {

// Names keep the bytes they were listed with (core/file_names.h).
QByteArray native(const QString& path) { return nameToBytes(path); }

struct Dir {
  explicit Dir(const QString& path) : d(::opendir(native(path).constData())) {}
  ~Dir() {
    if (d) ::closedir(d);
  }
  DIR* d;
};

struct Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

bool fitsLatin1(const QString& text) {
  for (QChar c : text)
    if (c.unicode() > 0xFF) return false;
  return true;
}

// Opens a regular file for reading; anything else (a FIFO would block the event
// loop, a device could read without end) is refused.
int openRegular(const QString& path, struct stat* st) {
  const int fd = ::open(native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileSystemError(path, errno);
  if (::fstat(fd, st) != 0) {
    const int e = errno;
    ::close(fd);
    throw FileSystemError(path, e);
  }
  if (!S_ISREG(st->st_mode)) {
    ::close(fd);
    throw FileSystemError(path, QStringLiteral("not a regular file"));
  }
  return fd;
}

// Reads at most `max` bytes.
QByteArray readUpTo(int fd, const QString& path, qint64 max) {
  QByteArray out;
  char buf[65536];
  while (out.size() < max) {
    const qint64 want = std::min<qint64>(sizeof buf, max - out.size());
    const ssize_t n = ::read(fd, buf, size_t(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(path, errno);
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

void makeDirs(const QString& path) {
  if (path.isEmpty() || path == QLatin1String("/")) return;
  struct stat st;
  if (::stat(native(path).constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw FileSystemError(path, ENOTDIR);
  }
  const QString parent = QFileInfo(path).path();
  if (parent != path) makeDirs(parent);
  if (::mkdir(native(path).constData(), 0777) != 0 && errno != EEXIST) throw FileSystemError(path, errno);
}

void writeAll(int fd, const QByteArray& bytes, const QString& path) {
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FileSystemError(path, n < 0 ? errno : EIO);
    done += n;
  }
}

// What QSaveFile does, for a name it cannot hold (it names files through
// QFile): a temporary file beside the target, then a rename over it.
void writeByBytes(const QString& path, const QByteArray& bytes) {
  QByteArray target = native(path);
  struct stat st;
  if (::lstat(target.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Through a link the file it points to is written, and the link stays.
    char* resolved = ::realpath(target.constData(), nullptr);
    if (!resolved) throw FileSystemError(path, errno);
    target = resolved;
    ::free(resolved);
  }
  const bool existed = ::stat(target.constData(), &st) == 0;
  const QByteArray folder = target.left(std::max<qsizetype>(target.lastIndexOf('/'), 1));
  QByteArray temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp = folder + (folder == "/" ? "" : "/") + ".velmora-save-" +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // A writable file in a folder where no temporary file can be made is still written.
    const int e = errno;
    if (!existed || (e != EACCES && e != EPERM && e != EROFS)) throw FileSystemError(path, e);
    Fd direct(::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (direct.fd < 0) throw FileSystemError(path, errno);
    writeAll(direct.fd, bytes, path);
    return;
  }
  try {
    Fd file(fd);
    writeAll(file.fd, bytes, path);
    if (existed) ::fchmod(file.fd, st.st_mode & 07777);
    if (::fsync(file.fd) != 0) throw FileSystemError(path, errno);
    if (::rename(temp.constData(), target.constData()) != 0) throw FileSystemError(path, errno);
  } catch (...) {
    ::unlink(temp.constData());  // ours: made above
    throw;
  }
}

void writeFile(const QString& path, const QByteArray& bytes) {
  makeDirs(QFileInfo(path).path());
  if (holdsRawBytes(path)) {
    writeByBytes(path, bytes);
    return;
  }
  QSaveFile file(path);
  // A writable file in a folder where no temporary file can be made is still written.
  file.setDirectWriteFallback(true);
  struct stat st;
  const bool existed = ::stat(native(path).constData(), &st) == 0;
  if (!file.open(QIODevice::WriteOnly)) throw FileSystemError(path, file.errorString());
  if (file.write(bytes) != bytes.size()) {
    const QString reason = file.errorString();
    file.cancelWriting();
    throw FileSystemError(path, reason);
  }
  if (existed) ::fchmod(file.handle(), st.st_mode & 07777);
  if (!file.commit()) throw FileSystemError(path, file.errorString());
}

void removeTree(const QString& path) {
  struct stat st;
  if (::lstat(native(path).constData(), &st) != 0) {
    if (errno == ENOENT) return;
    throw FileSystemError(path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    // A link is removed as a link, whatever it points to.
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT) throw FileSystemError(path, errno);
    return;
  }
  {
    Dir dir(path);
    if (!dir.d) throw FileSystemError(path, errno);
    QStringList names;
    while (true) {
      errno = 0;
      dirent* e = ::readdir(dir.d);
      if (!e) {
        if (errno != 0) throw FileSystemError(path, errno);
        break;
      }
      const QString name = nameFromBytes(e->d_name);
      if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
      names.append(name);
    }
    for (const QString& name : names) removeTree(path + u'/' + name);
  }
  if (::rmdir(native(path).constData()) != 0 && errno != ENOENT) throw FileSystemError(path, errno);
}

}  // namespace

IoFs::IoFs(QString root) : root_(std::move(root)) {}

QString IoFs::name() const {
  const QString n = paths().basename(root_);
  return n.isEmpty() ? root_ : n;
}

QCoro::Task<QList<FsEntry>> IoFs::doList(QString dir) {
  QList<FsEntry> out;
  Dir d(dir);
  // A folder that cannot be listed lists as what could be read of it.
  if (!d.d) co_return out;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d.d);
    if (!e) {
      if (errno != 0) co_return out;
      break;
    }
    const QString name = nameFromBytes(e->d_name);
    if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
    const QString path = paths().join(dir, name);
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.append(FsEntry{path, name, isDir});
  }
  sortEntries(out);
  co_return out;
}

QCoro::Task<QString> IoFs::doReadText(QString path) {
  const QString name = paths().basename(path);
  struct stat st;
  Fd fd(openRegular(path, &st));
  // Checked before reading, so a huge file never reaches memory.
  if (st.st_size > kMaxTextBytes) throw UserError(fs_messages::isOver8MbTooBig(name));
  const QByteArray bytes = readUpTo(fd.fd, path, kMaxTextBytes + 1);
  if (bytes.size() > kMaxTextBytes) throw UserError(fs_messages::isOver8MbTooBig(name));
  if (QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), kBinaryProbeBytes)).contains('\0'))
    throw UserError(fs_messages::looksLikeABinaryFile(name));
  const QString key = paths().normalize(path);
  // A leading byte-order mark stays in the text, so that saving keeps it.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) {
    latin1_.remove(key);
    co_return text;
  }
  latin1_.insert(key);
  co_return QString::fromLatin1(bytes);
}

QCoro::Task<TextPiece> IoFs::doReadTextPiece(QString path, qint64 offset, qint64 bytes) {
  // A line longer than this is cut where it reaches it.
  constexpr qint64 kLongestLine = 32 * 1024 * 1024;
  struct stat st;
  Fd fd(openRegular(path, &st));
  if (offset > 0 && ::lseek(fd.fd, offset, SEEK_SET) < 0) throw FileSystemError(path, errno);
  bytes = std::max<qint64>(bytes, kBinaryProbeBytes);
  QByteArray read = readUpTo(fd.fd, path, std::min<qint64>(bytes, st.st_size - offset + 1));
  if (offset == 0 && QByteArrayView(read).first(std::min<qsizetype>(read.size(), kBinaryProbeBytes)).contains('\0'))
    throw UserError(fs_messages::looksLikeABinaryFile(paths().basename(path)));
  TextPiece piece;
  piece.end = read.size() < bytes;
  qsizetype cut = read.size();
  if (!piece.end) {
    // Whole lines only, so that no line is counted twice or matched in halves.
    qsizetype nl = read.lastIndexOf('\n');
    while (nl < 0 && !piece.end && read.size() < kLongestLine) {
      const qsizetype from = read.size();
      const QByteArray more = readUpTo(fd.fd, path, bytes);
      piece.end = more.size() < bytes;
      read += more;
      nl = read.indexOf('\n', from);
    }
    if (nl >= 0 && !piece.end) cut = nl + 1;
    else cut = read.size();
  }
  piece.next = offset + cut;
  const QByteArrayView kept = QByteArrayView(read).first(cut);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  piece.text = utf8.decode(kept);
  if (utf8.hasError()) piece.text = QString::fromLatin1(kept);
  piece.decoded = true;
  co_return piece;
}

QCoro::Task<void> IoFs::doWriteText(QString path, QString text) {
  const QString key = paths().normalize(path);
  // A file read as Latin-1 stays Latin-1 while its text fits, so saving changes
  // no byte that was not edited.
  if (latin1_.contains(key) && fitsLatin1(text)) {
    writeFile(path, text.toLatin1());
    co_return;
  }
  writeFile(path, text.toUtf8());
  latin1_.remove(key);
}

QCoro::Task<QByteArray> IoFs::doReadBytes(QString path) {
  struct stat st;
  Fd fd(openRegular(path, &st));
  co_return readUpTo(fd.fd, path, std::numeric_limits<qint64>::max());
}

QCoro::Task<void> IoFs::doWriteBytes(QString path, QByteArray bytes) {
  writeFile(path, bytes);
  latin1_.remove(paths().normalize(path));
  co_return;
}

QCoro::Task<bool> IoFs::doExists(QString path) {
  struct stat st;
  co_return ::stat(native(path).constData(), &st) == 0;
}

QCoro::Task<void> IoFs::doCreateDir(QString path) {
  makeDirs(path);
  co_return;
}

QCoro::Task<void> IoFs::doRename(QString from, QString to) {
  if (paths().normalize(from) == paths().normalize(to)) co_return;
  const QByteArray a = native(from), b = native(to);
  // Never replaces what is at the new name, file or folder.
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
      // A file system without RENAME_NOREPLACE: check, then rename.
      struct stat st;
      if (::lstat(b.constData(), &st) == 0) e = EEXIST;
      else e = ::rename(a.constData(), b.constData()) == 0 ? 0 : errno;
    }
    if (e == EEXIST) throw UserError(fs_messages::alreadyExists(paths().basename(to)));
    if (e != 0) throw FileSystemError(from, e);
  }
  const QString oldKey = paths().normalize(from), prefix = oldKey + u'/';
  const QString newKey = paths().normalize(to);
  for (const QString& k : QSet<QString>(latin1_)) {
    if (k == oldKey || k.startsWith(prefix)) {
      latin1_.remove(k);
      latin1_.insert(newKey + k.mid(oldKey.size()));
    }
  }
}

QCoro::Task<void> IoFs::doDelete(QString path) {
  removeTree(path);
  const QString key = paths().normalize(path), prefix = key + u'/';
  latin1_.removeIf([&](const QString& k) { return k == key || k.startsWith(prefix); });
  co_return;
}

namespace {

std::optional<QString> realPath(const QString& path) {
  char* resolved = ::realpath(native(path).constData(), nullptr);
  if (!resolved) return std::nullopt;
  const QString out = nameFromBytes(resolved);
  ::free(resolved);
  return out;
}

}  // namespace

bool landsInside(const QString& path, const QString& root, Reach reach) {
  const std::optional<QString> base = realPath(root);
  // ".." after a link climbs from the link's target, not from the text before it.
  if (!base || !path.startsWith(u'/') || path.split(u'/').contains(QLatin1String(".."))) return false;
  QString head = QDir::cleanPath(path);
  QString rest;
  const auto climb = [&] {
    const qsizetype slash = head.lastIndexOf(u'/');
    const QString name = head.mid(slash + 1);
    rest = rest.isEmpty() ? name : name + u'/' + rest;
    head = slash <= 0 ? QStringLiteral("/") : head.left(slash);
  };
  if (reach == Reach::entry && head != QLatin1String("/")) climb();
  for (;;) {
    struct stat st;
    if (::lstat(native(head).constData(), &st) == 0) {
      // A dangling link: a write would create its target, wherever that is.
      if (S_ISLNK(st.st_mode) && ::stat(native(head).constData(), &st) != 0) return false;
      break;
    }
    if (errno != ENOENT || head == QLatin1String("/")) return false;
    climb();
  }
  const std::optional<QString> real = realPath(head);
  if (!real) return false;
  const QString landed =
      rest.isEmpty() ? *real : (*real == QLatin1String("/") ? QString() : *real) + u'/' + rest;
  return landed == *base || landed.startsWith(*base == QLatin1String("/") ? *base : *base + u'/');
}

QCoro::Task<std::shared_ptr<IoFs>> openFolder(QString path) {
  WorkspaceFs::checkPath(path);
  struct stat st;
  if (::stat(native(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw UserError(fs_messages::doesntExist(path));
  {
    // Reading one entry shows at once whether the system lets us in.
    Dir d(path);
    if (!d.d) throw FileSystemError(path, errno);
    errno = 0;
    if (!::readdir(d.d) && errno != 0) throw FileSystemError(path, errno);
  }
  co_return std::make_shared<IoFs>(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}
