/*
 * Runs a callback once after a wait on the Qt event loop, through a factory whose timers own a
 * QTimer.
 */
#include "workbench/workbench_timer.h"

#include <QTimer>

OneShotTimer::~OneShotTimer() = default;

namespace {
class LoopTimer : public OneShotTimer {
 public:
  explicit LoopTimer(std::function<void()> fire) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    // The connection ends with the member timer, so a destroyed LoopTimer can no longer fire.
    QObject::connect(&timer_, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
  }
  void start(int ms) override { timer_.start(ms); }
  void cancel() override { timer_.stop(); }
  bool pending() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};
}  // namespace

TimerFactory eventLoopTimers() {
  return [](std::function<void()> fire) { return std::make_unique<LoopTimer>(std::move(fire)); };
}
