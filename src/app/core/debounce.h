#pragma once
// Debounced actions: the delayed writes of settings, sessions and stores.
#include <QObject>
#include <QTimer>
#include <functional>

// Runs an action once after `delayMs` of quiet: each call() restarts the wait.
class Debouncer : public QObject {
  Q_OBJECT
 public:
  Debouncer(int delayMs, std::function<void()> action, QObject* parent = nullptr);

  void call();           // (re)starts the wait
  void flush();          // runs a pending action now
  void cancel();         // drops a pending action
  bool pending() const { return timer_.isActive(); }
  int delayMs() const { return timer_.interval(); }

 private:
  QTimer timer_;
  std::function<void()> action_;
};
