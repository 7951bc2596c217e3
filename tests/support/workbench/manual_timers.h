#pragma once
// Timers driven by hand: time moves only in advance(), and every timer whose
// wait ends within the step fires, in the order of their ends.
#include <QList>
#include <functional>
#include <memory>

#include "workbench/workbench_timer.h"

class ManualTimers {
 public:
  ManualTimers();
  ~ManualTimers();
  TimerFactory factory();
  void advance(qint64 ms);
  qint64 now() const { return now_; }
  int pendingCount() const;

 private:
  struct Entry;
  class Timer;
  qint64 now_ = 0;
  std::shared_ptr<QList<Entry*>> entries_;
};
