#pragma once
// The model's one-shot timers (debounced writes), behind a factory so that a
// test can drive time by hand.
#include <functional>
#include <memory>

class OneShotTimer {
 public:
  virtual ~OneShotTimer();
  // (Re)starts the wait; a pending run is dropped.
  virtual void start(int ms) = 0;
  virtual void cancel() = 0;
  virtual bool pending() const = 0;
};

// Makes a timer that runs `fire` when its wait ends.
using TimerFactory = std::function<std::unique_ptr<OneShotTimer>(std::function<void()> fire)>;

// Timers on the event loop.
TimerFactory eventLoopTimers();
