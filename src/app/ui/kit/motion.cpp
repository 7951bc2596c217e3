#include "ui/kit/motion.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"

FrameTicker* FrameTicker::instance() {
  static FrameTicker* ticker = new FrameTicker();
  return ticker;
}

FrameTicker::FrameTicker() {
  frame_.setInterval(16);
  connect(&frame_, &QTimer::timeout, this, &FrameTicker::tick);
  wake_.setSingleShot(true);
  connect(&wake_, &QTimer::timeout, this, [this] {
    wakeAtMs_ = 0;
    tick();
  });
}

void FrameTicker::tickAll() { instance()->tick(); }

void FrameTicker::run(QObject* owner, std::function<bool()> onTick) {
  clients_.push_back(Client{owner, std::move(onTick)});
  if (!frame_.isActive()) frame_.start();
}

void FrameTicker::wakeAt(qint64 atMs) {
  if (wake_.isActive() && wakeAtMs_ != 0 && wakeAtMs_ <= atMs) return;
  wakeAtMs_ = atMs;
  wake_.start(static_cast<int>(std::clamp<qint64>(atMs - Clock::nowMs(), 0, 24 * 3600 * 1000)));
}

void FrameTicker::tick() {
  // A wake whose time has come is spent, whoever ticked: those still waiting ask again.
  if (wake_.isActive() && wakeAtMs_ <= Clock::nowMs()) {
    wake_.stop();
    wakeAtMs_ = 0;
  }
  // Clients may register or tick others while we walk: take the list first.
  std::vector<Client> current;
  current.swap(clients_);
  for (Client& c : current) {
    if (c.owner && c.onTick && c.onTick()) clients_.push_back(std::move(c));
  }
  if (clients_.empty()) frame_.stop();
  emit ticked();
}

Motion::Motion(QWidget* widget, int durationMs, QEasingCurve curve, double start)
    : widget_(widget),
      durationMs_(durationMs),
      curve_(curve),
      runCurve_(curve),
      from_(start),
      target_(start) {}

namespace {
// The progress at which a run on `curve` towards 1 (or towards 0 when `down`) shows `value`.
// The kit's curves only rise, so halving the interval finds it.
double progressShowing(const QEasingCurve& curve, double value, bool down) {
  const double want = down ? 1 - value : value;
  double lo = 0, hi = 1;
  for (int i = 0; i < 64 && lo < hi; ++i) {
    const double mid = (lo + hi) / 2;
    if (mid == lo || mid == hi) break;
    (curve.valueForProgress(mid) < want ? lo : hi) = mid;
  }
  const double p =
      std::abs(curve.valueForProgress(lo) - want) <= std::abs(curve.valueForProgress(hi) - want) ? lo : hi;
  return down ? 1 - p : p;
}
}  // namespace

void Motion::animateTo(double target, int durationMs, std::optional<QEasingCurve> curve) {
  const double now = progress();
  if (target == target_ && running()) return;
  if (target == target_ && now == target) return;
  const double shown = value();
  from_ = now;
  target_ = target;
  runMs_ = durationMs >= 0 ? durationMs : durationMs_;
  runCurve_ = curve ? *curve : curve_;
  startMs_ = Clock::nowMs();
  // Turning back on a curve that does not mirror the last run's would jump: start where the
  // new run shows what is on screen now.
  if (running() && value() != shown) from_ = progressShowing(runCurve_, shown, target_ < from_);
  finishedReported_ = false;
  ensureTicking();
  if (widget_) widget_->update();
}

void Motion::jumpTo(double target) {
  from_ = target;
  target_ = target;
  runMs_ = 0;
  finishedReported_ = true;
  if (widget_) widget_->update();
}

double Motion::progress() const {
  if (from_ == target_ || runMs_ <= 0) return target_;
  // A reversed run takes the share of the duration that is left to cover.
  const double span = std::abs(target_ - from_) * runMs_;
  const double t = std::clamp(static_cast<double>(Clock::nowMs() - startMs_) / span, 0.0, 1.0);
  return from_ + (target_ - from_) * t;
}

double Motion::value() const {
  const double p = progress();
  // The curve applies in the direction of travel, so a closing run eases with its own curve.
  if (target_ >= from_) return runCurve_.valueForProgress(p);
  return 1.0 - runCurve_.valueForProgress(1.0 - p);
}

bool Motion::running() const { return progress() != target_; }

void Motion::ensureTicking() {
  if (ticking_ || !widget_) return;
  ticking_ = true;
  std::weak_ptr<Motion*> self = self_;
  FrameTicker::instance()->run(widget_, [self] {
    const std::shared_ptr<Motion*> alive = self.lock();
    return alive && (*alive)->tick();
  });
}

bool Motion::tick() {
  if (widget_) widget_->update();
  if (onTick_) onTick_();
  if (running()) return true;
  ticking_ = false;
  if (!finishedReported_) {
    finishedReported_ = true;
    if (onFinished_) onFinished_();
  }
  return false;
}

ColorMotion::ColorMotion(QWidget* widget, int durationMs, QEasingCurve curve)
    : motion_(widget, durationMs, curve, 1) {}

void ColorMotion::setTarget(QRgb color) {
  if (!set_) {
    set_ = true;
    from_ = to_ = color;
    return;
  }
  if (color == to_) return;
  from_ = value();
  to_ = color;
  motion_.jumpTo(0);
  motion_.animateTo(1);
}

QRgb ColorMotion::value() const { return blendRgba(from_, to_, motion_.value()); }

QRgb blendRgba(QRgb from, QRgb to, double t) {
  auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return qRgba(mix(qRed(from), qRed(to)), mix(qGreen(from), qGreen(to)), mix(qBlue(from), qBlue(to)),
               mix(qAlpha(from), qAlpha(to)));
}

QEasingCurve easeOutCubic() { return QEasingCurve(QEasingCurve::OutCubic); }
QEasingCurve easeInCubic() { return QEasingCurve(QEasingCurve::InCubic); }

QEasingCurve easeOutCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}
