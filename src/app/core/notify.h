#pragma once
// The base of observable models: change signals coalesced to one per loop turn.
#include <QObject>

// An observable model: changed() fires at most once per event-loop turn however
// often notify() is called in that turn.
class Notifier : public QObject {
  Q_OBJECT
 public:
  explicit Notifier(QObject* parent = nullptr) : QObject(parent) {}

  // Schedules one changed() for the next loop turn.
  void notify();
  // Emits changed() now and drops a pending one.
  void notifyNow();
  bool notifyPending() const { return pending_; }

 signals:
  void changed();

 private:
  bool pending_ = false;
};
