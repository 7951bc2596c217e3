#pragma once
// The process-wide log: the newest records in memory, secrets removed from
// every text, each record mirrored as lines to the rotating log file.
#include "core/notify.h"
#include "core/user_error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

class LogFile;

enum class LogLevel { debug, info, warning, error };

// "DEBUG", "INFO", "WARN", "ERROR": the label written in the file.
QString logLevelLabel(LogLevel level);

struct LogEntry {
  qint64 time = 0;  // microseconds since the epoch
  LogLevel level = LogLevel::info;
  QString source;
  QString message;                // already redacted
  std::optional<QString> detail;  // a fault's stack, or continuation lines read back

  // The record as file lines: local time, padded label, [source], message;
  // every further line indented by four blanks.
  QString format() const;
  // True for an empty query, else when message, source or detail contains it
  // (ignoring case).
  bool matches(const QString& query) const;
  QString clock() const;       // HH:mm:ss.zzz, local
  QString shortClock() const;  // HH:mm:ss
};

// The local time in the file's form: yyyy-MM-ddTHH:mm:ss.zzz, plus three more
// digits when the microseconds are not zero.
QString formatLogTime(qint64 micros);
// Parses an ISO-8601 date-time (local when it has no zone) to microseconds.
std::optional<qint64> parseLogTime(const QString& text);

// Replaces every secret (plain text) and then the token-like patterns.
QString redact(const QString& text, const QStringList& secrets);
// Compiles the token-like patterns now (any thread), which the first record
// would otherwise pay for.
void prepareRedaction();
// An error's text for the log: trimmed, without a leading "Exception:" style label.
QString describeError(const ErrorValue& error);
// The records found in lines of a log file.
QList<LogEntry> parseLogLines(const QStringList& lines);

class AppLog : public Notifier {
  Q_OBJECT
 public:
  using Secrets = std::function<QStringList()>;
  using TimeSource = std::function<qint64()>;  // microseconds since the epoch

  static constexpr int kRingSize = 2000;

  // The one log of the process, writing to LogFile::instance().
  static AppLog& instance();
  explicit AppLog(LogFile& file, QObject* parent = nullptr);

  void add(LogLevel level, const QString& source, const QString& message, std::optional<ErrorValue> error = std::nullopt,
           std::optional<QString> stack = std::nullopt);
  void info(const QString& source, const QString& message) { add(LogLevel::info, source, message); }
  void warn(const QString& source, const QString& message, std::optional<ErrorValue> error = std::nullopt,
            std::optional<QString> stack = std::nullopt) {
    add(LogLevel::warning, source, message, std::move(error), std::move(stack));
  }
  void error(const QString& source, const QString& message, std::optional<ErrorValue> error = std::nullopt,
             std::optional<QString> stack = std::nullopt) {
    add(LogLevel::error, source, message, std::move(error), std::move(stack));
  }
  // A debug record never keeps a stack.
  void debug(const QString& source, const QString& message, std::optional<ErrorValue> error = std::nullopt) {
    add(LogLevel::debug, source, message, std::move(error));
  }

  QList<LogEntry> entries() const { return QList<LogEntry>(ring_.begin(), ring_.end()); }
  int length() const { return int(ring_.size()); }
  int errorCount() const { return errorCount_; }
  int warningCount() const { return warningCount_; }
  // Empties the ring and the counters; the file is not touched.
  void clear();
  QString export_() const { return export_(entries()); }
  QString export_(const QList<LogEntry>& entries) const;

  std::optional<QString> filePath() const;
  // Opens the file and takes in its earlier lines, once.
  QCoro::Task<void> openFile();
  // Puts records read back from the file in front of the ring.
  void addEarlier(const QStringList& lines);

  // Called anew for every record; its texts of 6 or more characters are redacted.
  void setSecrets(Secrets secrets) { secrets_ = std::move(secrets); }
  // The provider in force, so that a new one can add to it.
  const Secrets& secrets() const { return secrets_; }
  void setTimeSource(TimeSource source) { now_ = std::move(source); }
  qint64 nowMicros() const { return now_(); }

 private:
  LogFile& file_;
  std::deque<LogEntry> ring_;
  int errorCount_ = 0;
  int warningCount_ = 0;
  Secrets secrets_;
  TimeSource now_;
  bool earlierAdded_ = false;
};
