/*
 * Keeps a blurred picture of what the window shows behind the panel and paints it, clipped to
 * rounded corners, under the child view. Invalidating marks the picture stale; the grab and the
 * blur wait for the next paint, which does them when the picture is stale or no longer covers the
 * visible part of the panel. The picture is stored in window coordinates, so a panel that moves
 * within it draws the same image at another offset.
 */
#include "ui/docks/frosted_panel.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/kit_paint.h"
#include "ui/kit/panels.h"
#include "ui/kit/surface.h"

namespace {
constexpr double kBlurSigma = 22;
constexpr double kSaturation = 1.1;
}  // namespace

FrostedPanel::FrostedPanel(QWidget* panel, double radius, QWidget* parent)
    : QWidget(parent), panel_(panel), radius_(radius) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (panel) layout->addWidget(panel);
  setAttribute(Qt::WA_NoSystemBackground);
}

void FrostedPanel::setReach(QMargins reach) {
  reach_ = reach;
  invalidateBackdrop();
}

void FrostedPanel::invalidateBackdrop() {
  stale_ = true;
  update();
}

QRect FrostedPanel::rectInWindow() const { return QRect(mapTo(window(), QPoint(0, 0)), size()); }

void FrostedPanel::refresh() {
  stale_ = false;
  // The grab stops at the window's edge. paintEvent clips its coverage test the same way; without
  // that, a panel partly outside the window would blur again at every paint.
  const QRect wanted = rectInWindow().marginsAdded(reach_) & window()->rect();
  if (wanted.isEmpty()) {
    frosted_ = QImage();
    frostedRect_ = QRect();
    return;
  }
  frosted_ = frostBackdrop(grabBehind(this, wanted), kBlurSigma, kSaturation);
  frostedRect_ = wanted;
  ++blurCount_;
}

void FrostedPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Growing inside the reach keeps the picture; paintEvent checks.
  update();
}

void FrostedPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The panel can be shown in another window than before: the filter leaves the old one, so the
  // panel follows resizes of its present window.
  if (window_ != window()) {
    if (window_) window_->removeEventFilter(this);
    window_ = window();
    window_->installEventFilter(this);
  }
  invalidateBackdrop();
}

bool FrostedPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize) invalidateBackdrop();
  return QWidget::eventFilter(watched, event);
}

void FrostedPanel::paintEvent(QPaintEvent*) {
  const QRect here = rectInWindow();
  if (stale_ || !frostedRect_.contains(here & window()->rect())) refresh();
  if (frosted_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipPath(kitdraw::rounded(rect(), radius_));
  p.drawImage(frostedRect_.topLeft() - here.topLeft(), frosted_);
}

FrostedPanel* frostedPanel(QWidget* panel, double radius, QWidget* parent) {
  return new FrostedPanel(panel, radius, parent);
}

void paintFrostedFace(QPainter& p, const QRectF& r, double radius, const TarnColors& colors) {
  const SurfaceLook look = surfaceLook(colors);
  const QRgb fill = colors.glass() ? look.fill : withAlpha(colors.popup(), 0.9);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(look.border), 1));
  p.setBrush(QColor::fromRgba(fill));
  p.drawPath(kitdraw::rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), radius));
}

