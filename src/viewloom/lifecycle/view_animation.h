#pragma once
// Fades that advance once per display frame, on the frames' time stamps.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "viewloom/window_options.h"

namespace viewloom {

class ViewManagerProxies;

// The display frames of the process: a request is answered once, after the
// next frame has been drawn, with that frame's time stamp in microseconds.
class FrameScheduler {
 public:
  using AfterFrame = std::function<void(qint64 timestampUs)>;
  virtual ~FrameScheduler() = default;
  virtual bool inFrame() const { return false; }
  virtual void requestFrame(AfterFrame callback) = 0;

  struct NextFrame {
    FrameScheduler* scheduler;
    qint64 timestamp = 0;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      scheduler->requestFrame([this, h](qint64 ts) {
        timestamp = ts;
        h.resume();
      });
    }
    qint64 await_resume() const noexcept { return timestamp; }
  };
  NextFrame nextFrame() { return NextFrame{this}; }
};

// Display frames at the primary screen's refresh rate; the time stamps come
// from an injectable source.
class QtFrameScheduler : public QObject, public FrameScheduler {
 public:
  using TimeSource = std::function<qint64()>;  // microseconds
  explicit QtFrameScheduler(TimeSource now = {});
  void requestFrame(AfterFrame callback) override;

 private:
  void fire();
  TimeSource now_;
  std::vector<AfterFrame> pending_;
  bool requested_ = false;
  int serial_ = 0;
};

// A scheduler for tests: frames happen when the test calls tick().
class ManualFrameScheduler : public FrameScheduler {
 public:
  void requestFrame(AfterFrame callback) override { pending_.push_back(std::move(callback)); }
  // Draws one frame `ms` after the previous one; returns how many waited on it.
  int tick(qint64 ms = 16) {
    nowUs_ += ms * 1000;
    auto callbacks = std::move(pending_);
    pending_.clear();
    for (auto& cb : callbacks) cb(nowUs_);
    return static_cast<int>(callbacks.size());
  }
  bool hasPending() const { return !pending_.empty(); }

 private:
  qint64 nowUs_ = 1000000;
  std::vector<AfterFrame> pending_;
};

enum class ViewAnimationType {
  unused0,
  setPosition,
  unused2,
  unused3,
  createWindow,
  createDialog,
  createPopup,
  closeWindow,
  closeDialog,
  closePopup
};

class ViewAnimator {
 public:
  explicit ViewAnimator(FrameScheduler& frames) : frames_(frames) {}
  ~ViewAnimator() { endAll(); }
  ViewAnimator(const ViewAnimator&) = delete;
  ViewAnimator& operator=(const ViewAnimator&) = delete;

  QCoro::Task<void> animatePerDisplayFrame(std::function<bool()> isCurrent, std::function<void(double)> apply,
                                           double from, double to, int durationMs = 150,
                                           double (*curve)(double) = easeIn);
  FrameScheduler& frames() { return frames_; }

  // Animations waiting for a frame end at once, applying nothing more: those
  // whose isCurrent() no longer holds, or all of them. A frame that comes
  // later finds nothing to resume.
  void endStale();
  void endAll();
  bool hasWaiting() const { return !waiting_.empty(); }

 private:
  struct Wait {
    std::coroutine_handle<> handle;
    const std::function<bool()>* isCurrent = nullptr;
    std::optional<qint64> timestamp;  // none: ended without a frame
    bool done = false;
  };
  struct FrameWait {
    ViewAnimator* animator;
    std::shared_ptr<Wait> wait;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    std::optional<qint64> await_resume();
  };
  void end(bool onlyStale);

  FrameScheduler& frames_;
  std::vector<std::shared_ptr<Wait>> waiting_;
};

class ViewAnimationController {
 public:
  ViewAnimationController(ViewAnimationConfig config, ViewAnimator& animator)
      : config_(config), animator_(animator) {}

  QCoro::Task<void> animateOpen(qint64 id, ViewOpenCloseAnimationPolicy policy, ViewAnimationType type);
  QCoro::Task<void> animateClose(qint64 id, ViewOpenCloseAnimationPolicy policy, ViewAnimationType type);
  QCoro::Task<void> applyAnimatedFrame(qint64 id, QRectF rect);
  void cancelAnimations(qint64 id);
  void clearOverrides(qint64 id);
  // The view has gone: its animations end now rather than at a frame that may
  // never come.
  void endAnimations(qint64 id);

  void bindProxies(ViewManagerProxies* proxies) { proxies_ = proxies; }
  // Throws "proxies is not binded" before the views manager bound them.
  ViewManagerProxies& proxies();
  const ViewAnimationConfig& config() const { return config_; }

 private:
  qint64 beginAnimation(qint64 id);
  bool isCurrentAnimation(qint64 id, qint64 generation) const { return generations_.value(id) == generation; }

  ViewAnimationConfig config_;
  ViewAnimator& animator_;
  ViewManagerProxies* proxies_ = nullptr;
  QHash<qint64, qint64> generations_;
};

}  // namespace viewloom
