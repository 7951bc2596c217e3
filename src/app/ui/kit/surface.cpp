/*
 * Paints the rounded, optionally frosted surface under overlays and keeps the blurred picture of
 * what lies behind it. TarnSurface grabs that picture in window coordinates in refreshBackdrop and
 * places it anew at each paint, so small moves and size changes reuse it; larger ones schedule one
 * fresh grab through the event loop. The free painting functions hold no state, and the body has
 * to be painted before the rim, which lies on top of it.
 */
#include "ui/kit/surface.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "ui/kit/panels.h"

namespace {
const char* const kOverlayProperty = "tarnOverlay";
}  // namespace

QPainterPath roundedPath(const QRectF& a, const CornerRadii& r) {
  QPainterPath path;
  // No radius may exceed half the shorter side: a 40 by 20 rectangle with radius 30 gets 10 and
  // becomes a stadium. A radius of 0 skips the arc and leaves a square corner.
  const double maxR = std::min(a.width(), a.height()) / 2;
  const double tl = std::min(r.topLeft, maxR), tr = std::min(r.topRight, maxR);
  const double br = std::min(r.bottomRight, maxR), bl = std::min(r.bottomLeft, maxR);
  path.moveTo(a.left() + tl, a.top());
  path.lineTo(a.right() - tr, a.top());
  if (tr > 0) path.arcTo(QRectF(a.right() - 2 * tr, a.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(a.right(), a.bottom() - br);
  if (br > 0) path.arcTo(QRectF(a.right() - 2 * br, a.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(a.left() + bl, a.bottom());
  if (bl > 0) path.arcTo(QRectF(a.left(), a.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(a.left(), a.top() + tl);
  if (tl > 0) path.arcTo(QRectF(a.left(), a.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

void markOverlay(QWidget* w) { w->setProperty(kOverlayProperty, true); }
bool isOverlay(const QWidget* w) { return w && w->property(kOverlayProperty).toBool(); }

QWidget* overlayWindow(QWidget* context) { return context ? context->window() : nullptr; }

SurfaceLook surfaceLook(const TarnColors& c) {
  SurfaceLook l;
  l.glass = c.glass();
  if (c.glass()) {
    const double frost = std::clamp(c.frost(), 0.5, 1.4);
    // The fill covers more as the frost rises, within limits: frost 1 gives an alpha of 0.86,
    // frost 0.5 is raised to 0.78 and frost 1.4 lowered to 0.96.
    const double a = std::clamp(frost * 0.86, 0.78, 0.96);
    l.fill = c.dark() ? withAlpha(qRgb(26, 28, 33), a) : withAlpha(qRgb(252, 252, 253), a);
  } else {
    l.fill = c.popup();
  }
  l.border = c.dark() ? 0x1FFFFFFF : 0x1A1E2227;
  l.highlight = c.dark() ? 0x14FFFFFF : 0xB3FFFFFF;
  return l;
}

namespace {
// A soft shadow: rings growing out to half the blur, each a share of the colour, so the
// strength falls off towards the edge.
void paintShadow(QPainter& p, const QRectF& r, const CornerRadii& radii, QPointF offset, double blur,
                 QRgb color) {
  const int steps = std::max(3, static_cast<int>(blur / 2));
  const double alpha = qAlpha(color) / 255.0;
  p.save();
  p.translate(offset);
  p.setPen(Qt::NoPen);
  for (int k = steps; k >= 1; --k) {
    // For blur 24 there are 12 rings whose growth runs from 6 down to -5 px, each with a twelfth
    // of the alpha. Near the middle all of them overlap; at the outer edge just one is left.
    const double grow = blur / 2.0 * k / steps - blur / 4.0;
    const CornerRadii g{std::max(0.0, radii.topLeft + grow), std::max(0.0, radii.topRight + grow),
                        std::max(0.0, radii.bottomRight + grow), std::max(0.0, radii.bottomLeft + grow)};
    p.setBrush(QColor::fromRgba(withAlpha(color, alpha / steps)));
    p.drawPath(roundedPath(r.adjusted(-grow, -grow, grow, grow), g));
  }
  p.restore();
}
}  // namespace

void paintSurfaceBody(QPainter& p, const QRectF& r, const CornerRadii& radii, const TarnColors& colors,
                      bool elevated, const QImage* blurred, QPointF blurredAt) {
  const QPainterPath shape = roundedPath(r, radii);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (elevated) {
    // Shadows outside the shape only: the shape itself is cut out.
    QPainterPath outside;
    outside.addRect(
        r.adjusted(-kSurfaceShadowMargin, -kSurfaceShadowMargin, kSurfaceShadowMargin, kSurfaceShadowMargin));
    p.save();
    // A glass fill is translucent, so a shadow under it would darken the surface.
    p.setClipPath(outside.subtracted(shape));
    paintShadow(p, r, radii, QPointF(0, 10), 24,
                colors.dark() ? withAlpha(0xFF000000, 0.42) : withAlpha(0xFF000000, 0.12));
    paintShadow(p, r, radii, QPointF(0, 1), 4,
                colors.dark() ? withAlpha(0xFF000000, 0.25) : withAlpha(0xFF000000, 0.06));
    p.restore();
  }
  const SurfaceLook look = surfaceLook(colors);
  p.setClipPath(shape);
  if (look.glass && blurred && !blurred->isNull()) p.drawImage(blurredAt, *blurred);
  p.fillPath(shape, QColor::fromRgba(look.fill));
  p.restore();
}

void paintSurfaceRim(QPainter& p, const QRectF& r, const CornerRadii& radii, const TarnColors& colors) {
  const SurfaceLook look = surfaceLook(colors);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(look.border), 1));
  p.setBrush(Qt::NoBrush);
  // A 1 px pen is centred on its path, so the outline moves in by half a pixel to stay inside the
  // shape.
  p.drawPath(roundedPath(r.adjusted(0.5, 0.5, -0.5, -0.5), radii));
  // The highlight stops short of the round corners: with radius 10 and width 200 it runs from 8 to
  // 192.
  const double inset = 0.8 * std::max(radii.topLeft, radii.topRight);
  p.fillRect(QRectF(r.left() + inset, r.top(), std::max(0.0, r.width() - 2 * inset), 1),
             QColor::fromRgba(look.highlight));
  p.restore();
}

TarnSurface::TarnSurface(const TarnColors& colors, CornerRadii radii, bool elevated, QWidget* parent)
    : QWidget(parent), colors_(colors), radii_(radii), elevated_(elevated) {
  setAttribute(Qt::WA_TranslucentBackground);
  if (elevated_) setContentsMargins(margin(), margin(), margin(), margin());
}

void TarnSurface::setColors(const TarnColors& colors) {
  if (colors == colors_) return;
  colors_ = colors;
  refreshBackdrop();
  update();
}

void TarnSurface::setRadii(CornerRadii r) {
  radii_ = r;
  update();
}

QRectF TarnSurface::shapeRect() const {
  return QRectF(rect()).adjusted(margin(), margin(), -margin(), -margin());
}

QRect TarnSurface::shapeInWindow() const {
  QWidget* win = window();
  return shapeRect().toAlignedRect().translated(mapTo(win, QPoint(0, 0)));
}

void TarnSurface::refreshBackdrop() {
  refreshPending_ = false;
  QWidget* win = window();
  // A surface that is its own window has nothing behind it in that window to grab; a hidden one
  // grabs again in showEvent.
  if (!colors_.glass() || !isVisible() || !win || win == this) {
    blurred_ = QImage();
    return;
  }
  // A little more than the shape, so that moving and growing a few pixels (a dialog's opening
  // scale) reuses the blur.
  blurredRect_ = shapeInWindow().adjusted(-16, -16, 16, 16).intersected(win->rect());
  blurred_ = frostBackdrop(grabBehind(this, blurredRect_), 24);
  update();
}

void TarnSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Turns window coordinates into the widget's own. For an elevated surface at (100, 80), away
  // from the window's edges, the picture starts at 100 + 34 - 16 = 118 and 80 + 34 - 16 = 98, so
  // it is drawn at (18, 18).
  const QPoint at = blurredRect_.topLeft() - mapTo(window(), QPoint(0, 0));
  paintSurfaceBody(p, shapeRect(), radii_, colors_, elevated_, &blurred_, at);
  paintSurfaceRim(p, shapeRect(), radii_, colors_);
}

void TarnSurface::showEvent(QShowEvent*) { refreshBackdrop(); }

void TarnSurface::resizeEvent(QResizeEvent*) {
  if (!blurred_.isNull() && blurredRect_.contains(shapeInWindow())) return;
  if (colors_.glass() && !refreshPending_) {
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
      // Moves and resizes before the timer fires share one grab, and a refreshBackdrop called in
      // the meantime clears the flag and so cancels it.
      if (refreshPending_) refreshBackdrop();
    });
  }
}

void TarnSurface::moveEvent(QMoveEvent*) { resizeEvent(nullptr); }
