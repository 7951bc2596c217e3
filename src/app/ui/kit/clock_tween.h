#pragma once
// A value that runs towards a target over a fixed time on the program's clock, and the frame
// timer that repaints a widget while one runs. Reading the value is a function of the clock
// alone, so tests move time with ManualClock and read it without waiting.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "core/clock.h"

class ClockTween {
 public:
  enum class Curve { linear, easeOut };
  ClockTween(int durationMs, Curve curve, double start = 0)
      : durationMs_(durationMs), curve_(curve), from_(start), to_(start) {}

  // Starts from the current value whenever the target changes.
  void setTarget(double target) {
    if (target == to_) return;
    from_ = value();
    to_ = target;
    startMs_ = Clock::nowMs();
  }
  double target() const { return to_; }
  double value() const {
    if (from_ == to_) return to_;
    const double f = progress();
    const double eased = curve_ == Curve::linear ? f : 1 - (1 - f) * (1 - f) * (1 - f);
    return from_ + (to_ - from_) * eased;
  }
  bool running() const { return from_ != to_ && progress() < 1; }
  // Jumps to the target.
  void finish() { from_ = to_; }

 private:
  double progress() const {
    if (durationMs_ <= 0) return 1;
    const double f = double(Clock::nowMs() - startMs_) / durationMs_;
    return f < 0 ? 0 : (f > 1 ? 1 : f);
  }
  int durationMs_;
  Curve curve_;
  double from_;
  double to_;
  qint64 startMs_ = 0;
};

// Repaints `widget` once per frame while `running()` holds.
class RepaintTicker : public QObject {
 public:
  RepaintTicker(QWidget* widget, std::function<bool()> running)
      : QObject(widget), widget_(widget), running_(std::move(running)) {
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (widget_) widget_->update();
      if (!running_()) timer_.stop();
    });
  }
  void kick() {
    if (widget_) widget_->update();
    if (!timer_.isActive()) timer_.start();
  }

 private:
  QPointer<QWidget> widget_;
  std::function<bool()> running_;
  QTimer timer_;
};
