#pragma once
// The output side of a session: the child's output to one listener, with back-pressure.
#include <QByteArray>
#include <functional>
#include <memory>

namespace ptyweave {

class PtyOutputSubscription;

// The output side of a session: one listener at a time, with back-pressure. Each chunk
// is acknowledged to the library when the listener has had it, so a paused listener
// holds the library to its output window.
class PtyOutput {
 public:
  virtual ~PtyOutput() = default;
  // onData runs synchronously for every chunk, in order; onDone once when the output
  // has ended and everything was delivered (not after cancel). A second listener
  // is refused with PtyStateError.
  virtual PtyOutputSubscription listen(std::function<void(const QByteArray&)> onData,
                                       std::function<void()> onDone = {}) = 0;

 protected:
  friend class PtyOutputSubscription;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void cancel() = 0;
  virtual bool isPaused() const = 0;
};

// A handle on the one listener. Dropping it does not cancel.
class PtyOutputSubscription {
 public:
  PtyOutputSubscription() = default;
  explicit PtyOutputSubscription(std::weak_ptr<PtyOutput> output) : output_(std::move(output)) {}
  void pause() {
    if (auto o = output_.lock()) o->pause();
  }
  void resume() {
    if (auto o = output_.lock()) o->resume();
  }
  // Everything queued is dropped and the library discards further output.
  void cancel() {
    if (auto o = output_.lock()) o->cancel();
  }
  bool isPaused() const {
    auto o = output_.lock();
    return o && o->isPaused();
  }

 private:
  std::weak_ptr<PtyOutput> output_;
};

}  // namespace ptyweave
