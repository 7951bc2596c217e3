/*
 * Runs the highlight a control shows while it is pressed. PressFilter turns a button's mouse and
 * state events into TarnPress effects, and a PressLayer kept on the widget owns them, advances
 * them from a 16 ms timer and paints them when asked. An effect fades in at once, but its fade-out
 * starts only after confirm has been called and the fade-in has ended. When the fade-out ends the
 * effect disposes itself and asks its layer to let it go. All times are readings of one clock,
 * Clock::nowMs().
 */
#include "look/press.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

#include "core/clock.h"
#include "look/colors.h"

namespace {

// The segment starts at (0, 0) and ends at (1, 1), so 0 and 1 map to themselves and only the pace
// between them changes.
QEasingCurve bezier(QPointF c1, QPointF c2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
  return curve;
}

const QEasingCurve& easeOut() {
  static const QEasingCurve c = bezier({0, 0}, {0.58, 1});
  return c;
}

const QEasingCurve& easeIn() {
  static const QEasingCurve c = bezier({0.42, 0}, {1, 1});
  return c;
}

// PressLayer::of writes this property and PressLayer::find reads it, which is what keeps a widget
// to one layer.
const char* const kLayerProperty = "tarnPressLayer";

}  // namespace

void PressAnimation::start(qint64 nowMs) {
  started_ = true;
  running_ = true;
  startMs_ = nowMs;
  from_ = 0;
  value_ = 0;
}

void PressAnimation::forward(qint64 nowMs) {
  if (completed()) return;
  started_ = true;
  if (running_) return;
  running_ = true;
  startMs_ = nowMs;
  from_ = value_;
}

bool PressAnimation::tick(qint64 nowMs) {
  if (!running_) return false;
  // The time left shrinks with the distance left. A 70 ms run resumed at 0.4 has 42 ms to go, and
  // after 21 ms it stands at 0.4 + 0.6 × 0.5 = 0.7.
  const double remaining = (1.0 - from_) * durationMs_;
  const double elapsed = static_cast<double>(nowMs - startMs_);
  value_ = remaining <= 0 ? 1.0 : std::clamp(from_ + (1.0 - from_) * elapsed / remaining, 0.0, 1.0);
  if (value_ >= 1.0) {
    running_ = false;
    return true;
  }
  return false;
}

PressLayer::PressLayer(QWidget* surface) : QObject(surface), surface_(surface) {
  frame_.setInterval(16);
  connect(&frame_, &QTimer::timeout, this, &PressLayer::tick);
}

PressLayer::~PressLayer() {
  // The surface is going away too: nothing left to repaint.
  surface_ = nullptr;
  frame_.stop();
  disposeAll();
}

// A null widget, or one that has no layer yet, gives null; unlike of, this never creates one.
PressLayer* PressLayer::find(const QWidget* surface) {
  if (!surface) return nullptr;
  return qobject_cast<PressLayer*>(surface->property(kLayerProperty).value<QObject*>());
}

PressLayer* PressLayer::of(QWidget* surface) {
  if (PressLayer* layer = find(surface)) return layer;
  auto* layer = new PressLayer(surface);
  surface->setProperty(kLayerProperty, QVariant::fromValue<QObject*>(layer));
  return layer;
}

void PressLayer::add(std::unique_ptr<TarnPress> effect) {
  effects_.push_back(std::move(effect));
  schedule();
}

void PressLayer::remove(TarnPress* effect) {
  auto it = std::find_if(effects_.begin(), effects_.end(), [&](const auto& e) { return e.get() == effect; });
  if (it == effects_.end()) return;
  // Kept alive until the current tick or paint has finished with it.
  retired_.push_back(std::move(*it));
  // The move left a null entry behind, and it must go at once because tick and paint dereference
  // each entry.
  effects_.erase(it);
  if (surface_) surface_->update();
  // An effect gets here from its own dispose, so deleting it now would free an object whose method
  // is still running. The queued call has the layer as its context and is dropped if the layer
  // dies first.
  QMetaObject::invokeMethod(this, [this] { retired_.clear(); }, Qt::QueuedConnection);
}

void PressLayer::schedule() {
  if (!frame_.isActive()) frame_.start();
}

void PressLayer::tick() {
  const qint64 now = Clock::nowMs();
  // Effects can leave effects_ while they are ticked, which would break iteration over it. The
  // plain pointers stay valid because remove parks the objects in retired_.
  std::vector<TarnPress*> snapshot;
  for (const auto& e : effects_) snapshot.push_back(e.get());
  for (TarnPress* e : snapshot) {
    if (!e->disposed()) e->tick(now);
  }
  bool running = std::any_of(effects_.begin(), effects_.end(),
                             [](const auto& e) { return e->in().running() || e->out().running(); });
  if (!running) frame_.stop();
  if (surface_) surface_->update();
}

void PressLayer::disposeAll() {
  std::vector<TarnPress*> snapshot;
  for (const auto& e : effects_) snapshot.push_back(e.get());
  for (TarnPress* e : snapshot) e->dispose();
}

void PressLayer::paint(QPainter& p, const QTransform& transform) const {
  for (const auto& e : effects_) e->paintFeature(p, transform);
}

TarnPress::TarnPress(PressParams params) : params_(std::move(params)) {
  if (!params_.radii) params_.radii = CornerRadii{};
}

TarnPress::~TarnPress() = default;

TarnPress* TarnPress::create(PressParams params) {
  // Read before params is moved from. The layer must not be null; it owns the effect, so the
  // returned pointer dies some time after the effect is disposed.
  PressLayer* layer = params.layer;
  std::unique_ptr<TarnPress> effect(new TarnPress(std::move(params)));
  effect->in_.start(Clock::nowMs());
  TarnPress* raw = effect.get();
  layer->add(std::move(effect));
  return raw;
}

// A release 30 ms into the fade-in only sets the flags, and the tick that completes the 70 ms then
// starts the fade-out. If the fade-in is already complete, the fade-out starts right here.
void TarnPress::confirm() {
  if (leaving_ || disposed_) return;
  leaving_ = true;
  awaitingIn_ = true;
  in_.forward(Clock::nowMs());
  if (in_.completed()) inFinished();
}

void TarnPress::inFinished() {
  if (!awaitingIn_) return;
  awaitingIn_ = false;
  if (!disposed_ && !out_.started()) out_.start(Clock::nowMs());
}

void TarnPress::tick(qint64 nowMs) {
  // The fade-out may start at a clock reading slightly later than nowMs. The negative elapsed time
  // this gives on the next line is clamped to 0 by PressAnimation::tick.
  if (in_.tick(nowMs)) inFinished();
  if (out_.tick(nowMs)) dispose();
}

void TarnPress::dispose() {
  if (disposed_) return;
  // Set before the callback, so a dispose call made from onRemoved returns at once.
  disposed_ = true;
  in_.stop();
  out_.stop();
  if (params_.onRemoved) params_.onRemoved();
  if (params_.layer) params_.layer->remove(this);
}

double TarnPress::opacity() const {
  return easeOut().valueForProgress(in_.value()) * (1.0 - easeIn().valueForProgress(out_.value()));
}

void TarnPress::paintFeature(QPainter& p, const QTransform& transform) const {
  const double t = opacity();
  if (t <= 0 || disposed_) return;
  QColor c = params_.color;
  c.setAlphaF(std::clamp(c.alphaF() * t, 0.0, 1.0));
  // Without a callback only the size of the box counts; its position has to come from the
  // transform.
  const QRectF area = params_.rectCallback ? params_.rectCallback() : QRectF(QPointF(0, 0), params_.box.size());

  p.save();
  p.setTransform(transform, true);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  if (params_.contained) {
    if (params_.customBorder) {
      p.drawPath(params_.customBorder(area, params_.direction));
    } else if (!params_.radii->isZero()) {
      const CornerRadii& r = *params_.radii;
      QPainterPath path;
      path.moveTo(area.left() + r.topLeft, area.top());
      path.arcTo(QRectF(area.right() - 2 * r.topRight, area.top(), 2 * r.topRight, 2 * r.topRight), 90, -90);
      path.arcTo(QRectF(area.right() - 2 * r.bottomRight, area.bottom() - 2 * r.bottomRight, 2 * r.bottomRight,
                        2 * r.bottomRight), 0, -90);
      path.arcTo(QRectF(area.left(), area.bottom() - 2 * r.bottomLeft, 2 * r.bottomLeft, 2 * r.bottomLeft), 270, -90);
      path.arcTo(QRectF(area.left(), area.top(), 2 * r.topLeft, 2 * r.topLeft), 180, -90);
      path.closeSubpath();
      p.drawPath(path);
    } else {
      p.drawRect(area);
    }
  } else {
    const double radius = params_.radius.value_or(std::min(area.width(), area.height()) / 2.0);
    p.drawEllipse(area.center(), radius, radius);
  }
  p.restore();
}

PressFilter* PressFilter::instance() {
  static PressFilter* filter = new PressFilter();
  return filter;
}

bool PressFilter::eventFilter(QObject* watched, QEvent* event) {
  auto* button = qobject_cast<QAbstractButton*>(watched);
  if (!button) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton || !button->isEnabled()) break;
      TarnColors colors = TarnColors::of(button);
      PressParams params;
      params.layer = PressLayer::of(button);
      params.box = QRectF(button->rect());
      params.color = QColor::fromRgba(withAlpha(colors.text(), colors.dark() ? 0.1 : 0.08));
      params.direction = button->layoutDirection();
      const double h = button->height();
      params.radii = CornerRadii{h / 2, h / 2, h / 2, h / 2};
      TarnPress::create(std::move(params));
      break;
    }
    case QEvent::MouseButtonRelease:
      if (PressLayer* layer = PressLayer::find(button)) {
        // confirm does not change the effect list, so the layer's own vector can be walked here.
        for (const auto& e : layer->effects()) e->confirm();
      }
      break;
    case QEvent::Leave:
    case QEvent::EnabledChange:
    case QEvent::Hide:
      if (PressLayer* layer = PressLayer::find(button)) {
        for (const auto& e : layer->effects()) {
          if (!e->leaving()) e->confirm();
        }
      }
      break;
    default:
      break;
  }
  return false;
}
