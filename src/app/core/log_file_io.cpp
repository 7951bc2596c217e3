#include "core/log_file_io.h"

#include "core/user_env_io.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringDecoder>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace {
QString copyName(int n) { return QStringLiteral("velmora.%1.log").arg(n); }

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
  if (size_ >= kRotateBytes) rotate();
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
  QString text;
  for (const QString& line : pending_) {
    text += line;
    text += QLatin1Char('\n');
  }
  pending_.clear();
  const QByteArray bytes = text.toUtf8();
  QFile file(path_);
  // Append mode: every window process adds to the same file.
  if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    const qint64 written = file.write(bytes);
    file.flush();
    ::fsync(file.handle());
    file.close();
    if (written > 0) size_ += written;
    if (size_ >= kRotateBytes) rotate();
  }
  flushing_ = false;
  schedule();
}

void LogFile::rotate() {
  // Other processes append too and may have rotated already: decide on the
  // real length, under a lock, so a stale count never rotates a fresh file.
  QLockFile lock(folder_ + QStringLiteral("/velmora.log.lock"));
  if (!lock.tryLock(2000)) return;
  const QFileInfo current(path_);
  if (current.exists() && current.size() < kRotateBytes) {
    size_ = current.size();
    return;
  }
  QDir dir(folder_);
  const QString oldest = copyName(kOldCopies);
  if (dir.exists(oldest) && !dir.remove(oldest)) return;
  for (int n = kOldCopies - 1; n >= 1; --n) {
    if (dir.exists(copyName(n)) && !dir.rename(copyName(n), copyName(n + 1))) return;
  }
  if (current.exists() && !dir.rename(QStringLiteral("velmora.log"), copyName(1))) return;
  size_ = 0;
}
