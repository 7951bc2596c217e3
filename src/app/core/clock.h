#pragma once
// The program's clock, and a manual one for tests.
#include <QDateTime>
#include <functional>

// The time source of everything that counts seconds, so tests can move time.
class Clock {
 public:
  using Source = std::function<QDateTime()>;
  static QDateTime now() { return source() ? source()() : QDateTime::currentDateTime(); }
  // Without the local time zone, which each reading of the local time looks up again.
  static qint64 nowMs() { return source() ? source()().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch(); }
  // Installs a source; an empty one restores the system clock.
  static void setSource(Source s) { source() = std::move(s); }

 private:
  static Source& source() {
    static Source s;
    return s;
  }
};

// A manual clock for tests: install() it, then advance().
class ManualClock {
 public:
  explicit ManualClock(QDateTime start = QDateTime(QDate(2025, 3, 4), QTime(9, 15, 2, 31)))
      : now_(std::move(start)) {}
  ~ManualClock() { Clock::setSource({}); }
  void install() {
    Clock::setSource([this] { return now_; });
  }
  void advance(qint64 ms) { now_ = now_.addMSecs(ms); }
  void set(const QDateTime& t) { now_ = t; }
  QDateTime now() const { return now_; }

 private:
  QDateTime now_;
};
