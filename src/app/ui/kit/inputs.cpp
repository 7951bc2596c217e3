/*
 * Draws and drives two hand-painted controls. The stepper holds text and two callbacks, not a
 * number: a press notes which part was hit, a release on that same part calls its callback, and
 * the owner answers with new text through setParams. The row keeps hover, press and focus flags; a
 * handler that changes one calls refresh, which turns them into two target colours for the
 * animations, and painting uses the eased values.
 */
#include "ui/kit/inputs.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "look/theme.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/surface.h"

namespace {
// Both colours are translucent, so what lies behind the control shows through: 0x14 is 20 of 255,
// about 8% white on a dark scheme.
QRgb plainFill(const TarnColors& c) { return c.dark() ? 0x14FFFFFF : 0x0F1E2227; }
QRgb plainBorder(const TarnColors& c) { return c.dark() ? 0x24FFFFFF : 0x261E2227; }
}  // namespace

// ---- TarnStepper

TarnStepper::TarnStepper(Params params, QWidget* parent) : QWidget(parent) {
  trackFocusReasons();
  setAttribute(Qt::WA_Hover);
  // Without tracking, move events come only while a button is held, and hover_ would not follow
  // the pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setParams(std::move(params));
}

void TarnStepper::setParams(Params params) {
  params_ = std::move(params);
  setAccessibleName(params_.value);
  // The width depends on the text, so it is fixed anew for each value; a longer value can widen
  // the control.
  setFixedSize(sizeHint());
  update();
}

// The part rectangles, the hit test and the width all derive from this side, so what is drawn and
// what can be clicked stay the same area.
int TarnStepper::buttonSide() const { return isTouchFirst(this) ? 44 : 34; }

QSize TarnStepper::sizeHint() const {
  // Must match the font paintEvent sets, or the measured width no longer fits the drawn text.
  QFont f(reportedFontFamily(QStringLiteral("NunitoSans")));
  f.setPixelSize(14);
  f.setWeight(static_cast<QFont::Weight>(800));
  // A value 20.3 wide needs 21 + 12 = 33 and gets the minimum of 40; with 34-pixel buttons the
  // control is 68 + 2 + 40 = 110 wide. The 2 is room for the dividers.
  const double valueW = std::max(40.0, std::ceil(QFontMetricsF(f).horizontalAdvance(params_.value)) + 12);
  return {static_cast<int>(2 * buttonSide() + 2 + valueW), buttonSide()};
}

QRectF TarnStepper::minusRect() const { return QRectF(0, 0, buttonSide(), buttonSide()); }
QRectF TarnStepper::plusRect() const { return QRectF(width() - buttonSide(), 0, buttonSide(), buttonSide()); }
// Starts past the left divider and stops before the right one: at width 110 and side 34 it runs
// from x 35 for 40 pixels.
QRectF TarnStepper::valueRect() const {
  return QRectF(buttonSide() + 1, 0, width() - 2 * buttonSide() - 2, buttonSide());
}

QRgb TarnStepper::minusColor() const {
  return params_.onDecrement ? params_.colors.textMuted() : params_.colors.textDim();
}
QRgb TarnStepper::plusColor() const {
  return params_.onIncrement ? params_.colors.textMuted() : params_.colors.textDim();
}

void TarnStepper::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TarnColors& c = params_.colors;
  const double r = c.controlRadius(10);
  const QRectF box(rect());
  p.fillPath(roundedPath(box, allCorners(r)), QColor::fromRgba(plainFill(c)));
  // The buttons' ink uses the box's radius.
  auto ink = [&](int part, const QRectF& area, bool live) {
    // hover_ and pressed_ are set for inert buttons too; this check is what keeps them from
    // lighting up.
    if (!live) return;
    QRgb fill = 0;
    // Press is tested first, because a pressed part is normally hovered as well.
    if (pressed_ == part)
      fill = withAlpha(c.text(), c.dark() ? 0.1 : 0.08);
    else if (hover_ == part)
      fill = withAlpha(c.text(), 0.06);
    if (fill) p.fillPath(roundedPath(area, allCorners(r)), QColor::fromRgba(fill));
  };
  ink(-1, minusRect(), bool(params_.onDecrement));
  ink(1, plusRect(), bool(params_.onIncrement));
  if (showsFocus(this)) {
    p.setPen(QPen(QColor::fromRgba(withAlpha(c.accent(), 0.7)), 1));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the half-pixel inset keeps the 1-pixel line inside the
    // widget, and the radius shrinks by the same half to follow the fill.
    p.drawPath(roundedPath(box.adjusted(0.5, 0.5, -0.5, -0.5), allCorners(r - 0.5)));
  } else {
    p.setPen(QPen(QColor::fromRgba(plainBorder(c)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedPath(box.adjusted(0.5, 0.5, -0.5, -0.5), allCorners(r - 0.5)));
  }
  const double side = buttonSide();
  const QColor line = QColor::fromRgba(c.line());
  // The dividers take the middle half of the height: with side 34 they start at 8.5 and are 17
  // long.
  p.fillRect(QRectF(side, side / 4, 1, side / 2), line);
  p.fillRect(QRectF(width() - side - 1, side / 4, 1, side / 2), line);
  paintGlyph(p, kit_glyph::remove(), minusRect(), 16, minusColor());
  paintGlyph(p, kit_glyph::add(), plusRect(), 16, plusColor());
  QFont f(reportedFontFamily(QStringLiteral("NunitoSans")));
  f.setPixelSize(14);
  f.setWeight(static_cast<QFont::Weight>(800));
  p.setFont(f);
  p.setPen(QColor::fromRgba(c.text()));
  p.drawText(valueRect(), Qt::AlignCenter, params_.value);
}

int TarnStepper::partAt(QPointF pos) const {
  if (minusRect().contains(pos)) return -1;
  if (plusRect().contains(pos)) return 1;
  return 0;
}

void TarnStepper::mouseMoveEvent(QMouseEvent* e) {
  const int h = partAt(e->position());
  if (h != hover_) {
    hover_ = h;
    update();
  }
}

void TarnStepper::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // A press on the value stores 0, which no callback answers to.
  pressed_ = partAt(e->position());
  update();
}

void TarnStepper::mouseReleaseEvent(QMouseEvent* e) {
  const int at = partAt(e->position());
  const int was = pressed_;
  pressed_ = 0;
  update();
  // Sliding from minus to plus before letting go changes nothing, since the two parts differ.
  if (e->button() != Qt::LeftButton || at != was) return;
  // The callback is copied because it may call setParams, which replaces the stored function while
  // it is still running.
  auto f = at < 0 ? params_.onDecrement : at > 0 ? params_.onIncrement : nullptr;
  if (f) f();
}

void TarnStepper::leaveEvent(QEvent*) {
  // Dropping the press as well means a release that comes after leaving matches no button.
  hover_ = pressed_ = 0;
  update();
}

void TarnStepper::keyPressEvent(QKeyEvent* e) {
  std::function<void()> f;
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
    case Qt::Key_Minus:
      f = params_.onDecrement;
      break;
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Plus:
      f = params_.onIncrement;
      break;
    default:
      // Other keys go to the base class so that parents can have them; the keys above are consumed
      // even when their callback is empty.
      QWidget::keyPressEvent(e);
      return;
  }
  if (f) f();
}

// ---- TarnHoverRow

TarnHoverRow::TarnHoverRow(Params params, QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child), fill_(this, 120, easeOutCurve()), border_(this, 120, easeOutCurve()) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  auto* l = new QVBoxLayout(this);
  if (child_) {
    child_->setParent(this);
    // The child and everything inside it let the mouse through, so a click anywhere lands on the
    // row.
    child_->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(child_);
  }
  // Comes last because setParams needs the layout to exist.
  setParams(std::move(params));
}

void TarnHoverRow::setParams(Params params) {
  params_ = std::move(params);
  layout()->setContentsMargins(params_.padding);
  // The child's name is borrowed only while the row has none, so a name set by the owner stays.
  if (child_ && accessibleName().isEmpty()) setAccessibleName(child_->accessibleName());
  refresh();
}

// Press outranks hover and focus, which look alike. At rest the base colour stays with zero alpha,
// so the fade changes only the opacity.
QRgb TarnHoverRow::targetFill() const {
  const bool dark = params_.colors.dark();
  const QRgb base = dark ? 0xFFFFFFFF : 0xFF081932;
  if (pressed_) return withAlpha(base, dark ? 0.10 : 0.08);
  if (hovered_ || focused_) return withAlpha(base, dark ? 0.06 : 0.045);
  return withAlpha(base, 0);
}

// Here focus outranks hover, and a press alone has no effect.
QRgb TarnHoverRow::targetBorder() const {
  const bool dark = params_.colors.dark();
  const QRgb base = dark ? 0xFFFFFFFF : 0xFF081932;
  if (focused_) return withAlpha(params_.colors.accent(), 0.7);
  if (hovered_) return withAlpha(base, dark ? 0.08 : 0.06);
  return withAlpha(base, 0);
}

void TarnHoverRow::refresh() {
  fill_.setTarget(targetFill());
  border_.setTarget(targetBorder());
  update();
}

void TarnHoverRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  p.fillPath(roundedPath(r, allCorners(8)), QColor::fromRgba(fill_.value()));
  p.setPen(QPen(QColor::fromRgba(border_.value()), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedPath(r.adjusted(0.5, 0.5, -0.5, -0.5), allCorners(7.5)));
}

void TarnHoverRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  refresh();
}

void TarnHoverRow::leaveEvent(QEvent*) {
  hovered_ = false;
  pressed_ = false;
  refresh();
}

void TarnHoverRow::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  refresh();
}

void TarnHoverRow::mouseReleaseEvent(QMouseEvent* e) {
  // Worked out before pressed_ is cleared; the release must also fall inside the row.
  const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  // The highlight is settled before onTap runs the owner's code.
  refresh();
  if (tap && params_.onTap) params_.onTap();
}

void TarnHoverRow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
    if (params_.onTap) params_.onTap();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TarnHoverRow::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // Only keyboard focus highlights; a click focuses too, without the ring.
  focused_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
             e->reason() == Qt::OtherFocusReason || e->reason() == Qt::ShortcutFocusReason;
  refresh();
}

void TarnHoverRow::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  focused_ = false;
  refresh();
}
