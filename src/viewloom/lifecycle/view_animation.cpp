/*
 * Runs opacity fades one step per scheduler frame. ViewAnimationController numbers the animations
 * of each view and gives ViewAnimator callbacks that test the number, so a newer animation or a
 * cancel outdates the older one. The animator's coroutine suspends in FrameWait and is resumed
 * either by its frame or by end(), whichever comes first. Both share one Wait, whose done flag
 * keeps the second from resuming the coroutine again.
 */
#include "viewloom/lifecycle/view_animation.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "viewloom/view_manager/view_proxies.h"

namespace viewloom {

// ---- QtFrameScheduler ----

QtFrameScheduler::QtFrameScheduler(TimeSource now) : now_(std::move(now)) {
  if (!now_) {
    // Shared because the closure goes into a std::function, which must be copyable; its copies
    // then read one clock.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    now_ = [timer] { return timer->nsecsElapsed() / 1000; };
  }
}

void QtFrameScheduler::requestFrame(AfterFrame callback) {
  pending_.push_back(std::move(callback));
  // Requests made before the timer fires join the same frame.
  if (requested_) return;
  requested_ = true;
  const int serial = ++serial_;
  // A frame's worth of time later, at the screen's rate. Not through QWindow::requestUpdate():
  // a widget window answers that with a repaint of everything in it, which made every step of
  // a fade repaint the main window whole, while a fade changes only the window's opacity.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double rate = screen && screen->refreshRate() > 0 ? screen->refreshRate() : 60;
  // At 60 Hz, 1000 / 60 rounds to 17 ms; the floor of 1 covers rates so high that the result
  // rounds to 0.
  const int interval = std::max(1, int(std::lround(1000 / rate)));
  QTimer::singleShot(interval, Qt::PreciseTimer, this, [this, serial] {
    if (requested_ && serial == serial_) fire();
  });
}

void QtFrameScheduler::fire() {
  // The flag and the list are reset before the callbacks run, so a callback asking for another
  // frame starts a new timer instead of joining this batch.
  requested_ = false;
  auto callbacks = std::move(pending_);
  pending_.clear();
  const qint64 ts = now_();
  for (auto& cb : callbacks) cb(ts);
}

// ---- ViewAnimator ----

void ViewAnimator::FrameWait::await_suspend(std::coroutine_handle<> h) {
  wait->handle = h;
  animator->waiting_.push_back(wait);
  // The callback holds the Wait and not this FrameWait, which lives in the coroutine's frame and
  // may be gone when a late frame arrives.
  std::shared_ptr<Wait> w = wait;
  animator->frames_.requestFrame([w](qint64 ts) {
    if (w->done) return;
    w->done = true;
    w->timestamp = ts;
    w->handle.resume();
  });
}

std::optional<qint64> ViewAnimator::FrameWait::await_resume() {
  std::erase(animator->waiting_, wait);
  return wait->timestamp;
}

void ViewAnimator::end(bool onlyStale) {
  // A copy, because each resumed coroutine erases its own entry from waiting_ in await_resume.
  const std::vector<std::shared_ptr<Wait>> snapshot = waiting_;
  for (const std::shared_ptr<Wait>& w : snapshot) {
    // done is tested first: isCurrent points at a parameter in the coroutine's frame, which may no
    // longer exist once the coroutine has been resumed.
    if (w->done || (onlyStale && (*w->isCurrent)())) continue;
    // The timestamp stays empty, which tells the coroutine that it was ended without a frame.
    w->done = true;
    w->handle.resume();
  }
}

void ViewAnimator::endStale() { end(true); }
void ViewAnimator::endAll() { end(false); }

QCoro::Task<void> ViewAnimator::animatePerDisplayFrame(std::function<bool()> isCurrent,
                                                       std::function<void(double)> apply, double from, double to,
                                                       int durationMs, double (*curve)(double)) {
  auto wait = std::make_shared<Wait>();
  wait->isCurrent = &isCurrent;
  if (frames_.inFrame()) {
    FrameWait frameEnd{this, wait};
    const std::optional<qint64> ended = co_await frameEnd;
    if (!ended) co_return;
  }
  if (!isCurrent()) co_return;
  // Microseconds: 150 ms becomes 150000. The lower bound prevents a division by zero, the upper
  // one caps a fade at 60 seconds.
  const qint64 duration = std::clamp<qint64>(qint64(durationMs) * 1000, 1, 60000000);
  std::optional<qint64> start;
  apply(from);
  for (;;) {
    wait = std::make_shared<Wait>();
    wait->isCurrent = &isCurrent;
    FrameWait next{this, wait};
    const std::optional<qint64> frame = co_await next;
    if (!frame || !isCurrent()) co_return;
    const qint64 ts = *frame;
    // Time counts from the first frame received, not from the call, so a slow first frame skips
    // nothing. With a duration of 150000, a frame 75000 after the start gives progress 0.5.
    if (!start) start = ts;
    const double progress = std::clamp(double(ts - *start) / double(duration), 0.0, 1.0);
    apply(from + (to - from) * curve(progress));
    if (progress >= 1.0) {
      // Lands exactly on the target even if the curve does not return exactly 1 at its end.
      apply(to);
      co_return;
    }
  }
}

// ---- ViewAnimationController ----

ViewManagerProxies& ViewAnimationController::proxies() {
  if (!proxies_) throw std::logic_error("proxies is not binded");
  return *proxies_;
}

qint64 ViewAnimationController::beginAnimation(qint64 id) {
  // An id without an entry reads as 0, so its first animation gets number 1.
  const qint64 g = generations_.value(id) + 1;
  generations_.insert(id, g);
  return g;
}

void ViewAnimationController::cancelAnimations(qint64 id) { generations_.insert(id, generations_.value(id) + 1); }

void ViewAnimationController::clearOverrides(qint64 id) { cancelAnimations(id); }

void ViewAnimationController::endAnimations(qint64 id) {
  // The number has to change first, since endStale only ends waits whose isCurrent() fails.
  cancelAnimations(id);
  animator_.endStale();
}

QCoro::Task<void> ViewAnimationController::animateOpen(qint64 id, ViewOpenCloseAnimationPolicy policy,
                                                       ViewAnimationType) {
  if (!policy.fadeInOnOpen) {
    proxies().appearance.setOpacity(id, 1.0);
    proxies().windowState.show(id);
    co_return;
  }
  const qint64 g = beginAnimation(id);
  // Transparent before it is shown, so the window does not flash at full opacity before the fade.
  proxies().appearance.setOpacity(id, 0.0);
  proxies().windowState.show(id);
  std::function<bool()> current = [this, id, g] { return isCurrentAnimation(id, g); };
  std::function<void(double)> apply = [this, id, g](double v) {
    if (isCurrentAnimation(id, g)) proxies().appearance.setOpacity(id, v);
  };
  // Named first: GCC 12 destroys temporaries of a co_await expression twice.
  auto fade = animator_.animatePerDisplayFrame(std::move(current), std::move(apply), 0.0, 1.0, policy.openDurationMs,
                                               policy.curve);
  co_await std::move(fade);
}

QCoro::Task<void> ViewAnimationController::animateClose(qint64 id, ViewOpenCloseAnimationPolicy policy,
                                                        ViewAnimationType) {
  // Without a fade the opacity is left alone. In either case closing the view remains the caller's
  // job.
  if (!policy.fadeOutOnClose) co_return;
  const qint64 g = beginAnimation(id);
  std::function<bool()> current = [this, id, g] { return isCurrentAnimation(id, g); };
  std::function<void(double)> apply = [this, id, g](double v) {
    if (isCurrentAnimation(id, g)) proxies().appearance.setOpacity(id, v);
  };
  auto fade = animator_.animatePerDisplayFrame(std::move(current), std::move(apply), 1.0, 0.0, policy.closeDurationMs,
                                               policy.curve);
  co_await std::move(fade);
}

QCoro::Task<void> ViewAnimationController::applyAnimatedFrame(qint64 id, QRectF rect) {
  // Geometry changes are not animated.
  proxies().position.setFrameBounds(id, rect);
  // Makes the function a coroutine, so it can be awaited like the fades.
  co_return;
}

}  // namespace viewloom
