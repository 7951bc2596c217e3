/*
 * Runs the action when a single-shot timer, restarted by each call(), expires or is flushed early.
 */
#include "core/debounce.h"

Debouncer::Debouncer(int delayMs, std::function<void()> action, QObject* parent)
    : QObject(parent), action_(std::move(action)) {
  timer_.setSingleShot(true);
  timer_.setInterval(delayMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (action_) action_();
  });
}

void Debouncer::call() { timer_.start(); }

void Debouncer::flush() {
  if (!timer_.isActive()) return;
  // Stopped before the action runs, so a call() made inside it keeps its new wait.
  timer_.stop();
  if (action_) action_();
}

void Debouncer::cancel() { timer_.stop(); }
