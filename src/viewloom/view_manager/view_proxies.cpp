/*
 * Carries out single operations on one native view through `call`, which skips the action when the
 * view is not live. Reads then yield a fallback, such as an empty rectangle or false, and writes
 * do nothing. Animated moves go through the animation controller, while direct frame changes are
 * first checked against the view's size limits. Calls that pass true as the last argument also
 * reach dialogs and popups; restore, minimize, maximize and the state queries leave it off and
 * serve windows only.
 */
#include "viewloom/view_manager/view_proxies.h"

#include <algorithm>

#include "viewloom/lifecycle/view_animation.h"

namespace viewloom {

namespace {
constexpr double kMaxSide = 50000;
constexpr double kNoLimit = 10000000;
}  // namespace

// One side that is too small is enough. A minimum of 0 sets no limit on its side: against 400x0, a
// size of 300x50 is below and 400x50 is not.
bool ViewSizeConstraints::sizeBelowMinimum(QSizeF s, QSizeF m) {
  return (m.width() > 0 && s.width() < m.width()) || (m.height() > 0 && s.height() < m.height());
}

bool ViewSizeConstraints::sizeAboveMaximum(QSizeF s, QSizeF m) {
  // A NaN maximum fails both comparisons and so sets no limit, just like 0.
  auto limits = [](double max) { return max > 0 && max < kNoLimit; };
  return (limits(m.width()) && s.width() > m.width()) || (limits(m.height()) && s.height() > m.height());
}

QRectF ViewPositionProxy::getBounds(qint64 id) {
  return call(id, [&] { return bridge().getBounds(id); }, true).value_or(QRectF());
}

QCoro::Task<void> ViewPositionProxy::setPosition(qint64 id, QPointF point) {
  const QRectF b = getBounds(id);
  // A view that is not live reads as an empty rectangle, so there is no size to keep and nothing
  // to move.
  if (b == QRectF()) co_return;
  co_await animations_.applyAnimatedFrame(id, QRectF(point, b.size()));
}

bool ViewPositionProxy::setFrameBounds(qint64 id, const QRectF& rect) {
  // True means that the size passed the limits, not that the native call ran.
  if (!isCorrectSize(id, rect.size())) return false;
  call(id, [&] { bridge().setFrame(id, rect); }, true);
  return true;
}

bool ViewPositionProxy::isCorrectSize(qint64 id, QSizeF size) {
  if (ViewSizeConstraints::sizeBelowMinimum(size, getMinimumSize(id))) return false;
  return !ViewSizeConstraints::sizeAboveMaximum(size, getMaximumSize(id));
}

QSizeF ViewPositionProxy::getMinimumSize(qint64 id) {
  return call(id, [&] { return bridge().getMinSize(id); }, true).value_or(QSizeF(0, 0));
}

QSizeF ViewPositionProxy::getMaximumSize(qint64 id) {
  auto m = call(id, [&] { return bridge().getMaxSize(id); }, true);
  if (!m) return QSizeF(kMaxSide, kMaxSide);
  // A reported 10000000 becomes 50000, which lies under kNoLimit, so sizeAboveMaximum does enforce
  // it and a side of 60000 is refused.
  auto cap = [](double v) { return v > kMaxSide ? kMaxSide : v; };  // NaN stays NaN
  return QSizeF(cap(m->width()), cap(m->height()));
}

void ViewAppearanceProxy::setOpacity(qint64 id, double v) {
  call(id, [&] { bridge().setOpacity(id, v); }, true);
}
void ViewAppearanceProxy::setBackgroundColor(qint64 id, const QColor& c) {
  call(id, [&] { bridge().setBackgroundColor(id, c); }, true);
}
void ViewAppearanceProxy::setTitle(qint64 id, const QString& t) {
  call(id, [&] { bridge().setTitle(id, t); }, true);
}
void ViewAppearanceProxy::setBrightness(qint64 id, Brightness b) {
  call(id, [&] { bridge().setBrightness(id, b); }, true);
}

void ViewWindowStateProxy::show(qint64 id) {
  call(id, [&] { bridge().show(id); }, true);
}
void ViewWindowStateProxy::focus(qint64 id) {
  call(id, [&] { bridge().focus(id); }, true);
}
void ViewWindowStateProxy::startDragging(qint64 id) {
  call(id, [&] { bridge().startDragging(id); }, true);
}
void ViewWindowStateProxy::restore(qint64 id) {
  call(id, [&] { bridge().restore(id); });
}
void ViewWindowStateProxy::minimize(qint64 id) {
  call(id, [&] { bridge().minimize(id); });
}
void ViewWindowStateProxy::maximize(qint64 id) {
  call(id, [&] { bridge().maximize(id); });
}
void ViewWindowStateProxy::unmaximize(qint64 id) {
  call(id, [&] { bridge().unmaximize(id); });
}
bool ViewWindowStateProxy::isMinimized(qint64 id) {
  return call(id, [&] { return bridge().isMinimized(id); }).value_or(false);
}
bool ViewWindowStateProxy::isMaximized(qint64 id) {
  return call(id, [&] { return bridge().isMaximized(id); }).value_or(false);
}

void ViewTaskbarProxy::invokeMenuCallback(qint64 index) {
  // The index comes from a native event and may fit no entry: with three callbacks, 3 is ignored.
  // An empty slot is passed over as well.
  if (index < 0 || index >= static_cast<qint64>(menuCallbacks.size())) return;
  if (const auto& cb = menuCallbacks[static_cast<size_t>(index)]) cb();
}

}  // namespace viewloom
