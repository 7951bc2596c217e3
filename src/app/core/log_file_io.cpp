#include "core/log_file_io.h"

#include "core/user_env_io.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString copyName(int n) { return QStringLiteral("velmora.%1.log").arg(n); }

// Writes everything or fails (a full disk, a size limit).
bool writeAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

LogFile* theFile = nullptr;
std::terminate_handler previousTerminate = nullptr;

// The process is about to end: what waits for the next flush would be lost,
// most likely the very lines that say why.
[[noreturn]] void flushAndTerminate() {
  try {
    if (theFile) theFile->flushNow();
  } catch (...) {
  }
  if (previousTerminate) previousTerminate();
  std::abort();
}
}  // namespace

LogFile& LogFile::instance() {
  static LogFile* file = [] {
    theFile = new LogFile([] { return appSupportFolder() + QStringLiteral("/logs"); });
    previousTerminate = std::set_terminate(flushAndTerminate);
    return theFile;
  }();
  return *file;
}

LogFile::LogFile(std::function<QString()> findFolder, QObject* parent)
    : QObject(parent), findFolder_(std::move(findFolder)) {
  timer_.setSingleShot(true);
  timer_.setInterval(kFlushDelayMs);
  connect(&timer_, &QTimer::timeout, this, &LogFile::flushNow);
}

QCoro::Task<void> LogFile::open() {
  if (!opening_) {
    opening_ = true;
    // Lines of the last 400 ms would be lost at a normal exit otherwise. Tied
    // to the opening, as the log may be used before the application exists.
    if (auto* app = QCoreApplication::instance()) connect(app, &QCoreApplication::aboutToQuit, this, &LogFile::flushNow);
    openNow();
    opened_.complete();
  }
  co_await opened_.wait();
}

void LogFile::openNow() {
  const QString folder = findFolder_ ? findFolder_() : QString();
  if (folder.isEmpty() || !QDir().mkpath(folder)) return;
  folder_ = folder;
  path_ = folder + QStringLiteral("/velmora.log");
  const QFileInfo info(path_);
  if (info.exists() && !info.isFile()) return;
  size_ = info.exists() ? info.size() : 0;
  if (size_ > 0) earlier_ = tail();
  isOpen_ = true;
  if (size_ >= kRotateBytes) rotateAtOpen();
  schedule();
}

QStringList LogFile::tail() const {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const qint64 length = file.size();
  const qint64 start = length <= kTailBytes ? 0 : length - kTailBytes;
  if (!file.seek(start)) return {};
  const QByteArray bytes = file.readAll();
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(bytes);
  QStringList lines = text.split(QLatin1Char('\n'));
  if (start > 0 && !lines.isEmpty()) lines.removeFirst();
  return lines;
}

void LogFile::write(const QString& line) {
  pending_.push_back(line);
  while (pending_.size() > size_t(kMaxPending)) pending_.pop_front();
  if (isOpen_) schedule();
}

void LogFile::schedule() {
  if (!isOpen_ || timer_.isActive() || pending_.empty()) return;
  timer_.start();
}

QCoro::Task<void> LogFile::flush() {
  flushNow();
  co_return;
}

void LogFile::flushNow() {
  if (!isOpen_ || flushing_ || pending_.empty()) return;
  flushing_ = true;
  timer_.stop();
  QByteArray bytes;
  for (const QString& line : pending_) {
    bytes += line.toUtf8();
    bytes += '\n';
  }
  pending_.clear();
  append(std::move(bytes));
  flushing_ = false;
  schedule();
}

void LogFile::append(QByteArray bytes) {
  // Every window process appends to the same file: the lock spans the append,
  // the look at the real size and the rotation, so no process rotates a file
  // another is writing to, or rotates twice.
  QLockFile lock(folder_ + QStringLiteral("/velmora.log.lock"));
  const bool locked = lock.tryLock(2000);
  const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    ++writeFailures_;
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) st.st_size = 0;
  const off_t before = st.st_size;
  // A record cut short (a full disk, a process that died while writing) ends
  // its line here, so the next record starts on a line of its own.
  char last = '\n';
  if (before > 0 && ::pread(fd, &last, 1, before - 1) == 1 && last != '\n') bytes.prepend('\n');
  if (!writeAll(fd, bytes)) {
    ++writeFailures_;
    // Whole records or none: take back the part that made it. Only under the
    // lock, as otherwise another process may have appended after it.
    if (locked) {
      const int cut = ::ftruncate(fd, before);
      Q_UNUSED(cut);  // then the fresh-line rule above still separates the next record
    }
  }
  if (::fstat(fd, &st) == 0) {
    size_ = st.st_size;
    if (locked && size_ >= kRotateBytes) rotate(st);
  }
  if (locked) lock.unlock();
  ::fsync(fd);
  ::close(fd);
}

void LogFile::rotateAtOpen() {
  QLockFile lock(folder_ + QStringLiteral("/velmora.log.lock"));
  if (!lock.tryLock(2000)) return;
  struct stat st {};
  if (::stat(QFile::encodeName(path_).constData(), &st) != 0) return;
  size_ = st.st_size;
  if (size_ >= kRotateBytes) rotate(st);
}

void LogFile::rotate(const struct stat& file) {
  // Only the file that was measured: when another process rotated it already,
  // the path names a newer file, and shifting again would drop a copy.
  struct stat current {};
  if (::stat(QFile::encodeName(path_).constData(), &current) != 0) return;
  if (current.st_dev != file.st_dev || current.st_ino != file.st_ino) {
    size_ = current.st_size;
    return;
  }
  QDir dir(folder_);
  const QString oldest = copyName(kOldCopies);
  if (dir.exists(oldest) && !dir.remove(oldest)) return;
  for (int n = kOldCopies - 1; n >= 1; --n) {
    if (dir.exists(copyName(n)) && !dir.rename(copyName(n), copyName(n + 1))) return;
  }
  if (!dir.rename(QStringLiteral("velmora.log"), copyName(1))) return;
  size_ = 0;
}
