#pragma once
// The file mirror of the log: lines wait in memory, then go to "velmora.log"
// in one append per flush; the file rotates at 1 MiB to velmora.1.log ..
// velmora.3.log. Failures never reach the code that logs.
#include "asynckit/async.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <deque>
#include <functional>
#include <optional>

struct stat;

class LogFile : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kRotateBytes = 1048576;
  static constexpr qint64 kTailBytes = 196608;
  static constexpr int kMaxPending = 5000;
  static constexpr int kFlushDelayMs = 400;
  static constexpr int kOldCopies = 3;

  // The one file of the process, in the application-support folder's "logs".
  static LogFile& instance();
  // A file in the folder that `findFolder` names (an empty text: none found).
  explicit LogFile(std::function<QString()> findFolder, QObject* parent = nullptr);

  // Opens the file once; later calls share the first opening. Never fails:
  // when the file cannot be opened the log stays in memory.
  QCoro::Task<void> open();
  void write(const QString& line);
  QCoro::Task<void> flush();
  // Writes what is pending at once (at quit, when no later flush will come).
  void flushNow();

  std::optional<QString> path() const { return isOpen_ ? std::optional<QString>(path_) : std::nullopt; }
  const QStringList& earlierLines() const { return earlier_; }
  // The file's real length after this process last wrote to it.
  qint64 size() const { return size_; }
  int pendingCount() const { return int(pending_.size()); }
  bool isOpen() const { return isOpen_; }
  // Flushes whose text did not reach the file; that text is dropped, not
  // tried again.
  int writeFailures() const { return writeFailures_; }

 private:
  void openNow();
  void schedule();
  void append(QByteArray bytes);
  void rotateAtOpen();
  // Called under the lock with what fstat said of the file just written.
  void rotate(const struct stat& file);
  QStringList tail() const;

  std::function<QString()> findFolder_;
  QString folder_;
  QString path_;
  QStringList earlier_;
  std::deque<QString> pending_;
  QTimer timer_;
  bool opening_ = false;
  asynckit::SharedCompletion<void> opened_;
  bool isOpen_ = false;
  bool flushing_ = false;
  qint64 size_ = 0;
  int writeFailures_ = 0;
};
