/*
 * Draws and drives two controls, an on/off switch and a row of segments of which one is selected.
 * Neither changes its own value: a click or key calls onChanged with the wanted value, and the
 * control shows it only once the owner passes it back through setParams. setParams also starts the
 * animations, whose current values paintEvent reads. Sizes come from the same helpers that
 * painting and hit testing use, so what is drawn and what is clicked agree.
 */
#include "ui/kit/switches.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "look/theme.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/surface.h"

namespace {

using kitdraw::uiFont;

QRgb plainFill(const TarnColors& c) { return c.dark() ? 0x14FFFFFF : 0x0F1E2227; }
QRgb plainBorder(const TarnColors& c) { return c.dark() ? 0x24FFFFFF : 0x261E2227; }

constexpr double kTrackW = 38, kTrackH = 22, kKnob = 16, kInset = 2;

}  // namespace

// ---- TarnSwitch

TarnSwitch::TarnSwitch(Params params, QWidget* parent)
    : QWidget(parent),
      position_(this, 160, easeOutCurve(), params.value ? 1 : 0),
      fill_(this, 160, easeOutCurve()),
      border_(this, 160, easeOutCurve()) {
  installKitAccessibility();
  trackFocusReasons();
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // position_ already starts at the end that fits the initial value, so a switch created on has no
  // distance to slide here.
  setParams(std::move(params));
}

void TarnSwitch::setParams(Params params) {
  // Compared before params_ is overwritten, otherwise the change would not be seen.
  const bool changed = params.value != params_.value;
  params_ = std::move(params);
  if (changed) position_.animateTo(params_.value ? 1 : 0);
  fill_.setTarget(trackFill());
  border_.setTarget(trackBorder());
  setFixedSize(sizeHint());
  QAccessible::State s;
  // In a state change event the set bits name the states that changed, not their new values, so
  // checked is true here for a switch turned off as well.
  s.checked = true;
  QAccessibleStateChangeEvent ev(this, s);
  if (QAccessible::isActive()) QAccessible::updateAccessibility(&ev);
  update();
}

int TarnSwitch::padding() const { return isTouchFirst(this) ? 11 : 4; }

QSize TarnSwitch::sizeHint() const {
  // The 38 by 22 px track plus padding on all sides gives 46 by 30, or 60 by 44 when touch comes
  // first and a finger needs a larger target.
  const int p = padding();
  return {static_cast<int>(kTrackW) + 2 * p, static_cast<int>(kTrackH) + 2 * p};
}

QRectF TarnSwitch::trackRect() const { return QRectF(padding(), padding(), kTrackW, kTrackH); }

QRgb TarnSwitch::trackFill() const {
  const TarnColors& c = params_.colors;
  if (params_.value) return withAlpha(c.accent(), c.dark() ? 0.8 : 0.9);
  return c.dark() ? 0x14FFFFFF : 0x1F1E2227;
}

QRgb TarnSwitch::trackBorder() const {
  // The switched-on border is the same colour with alpha 0, so the animation fades it without a
  // shift in hue.
  return params_.value ? withAlpha(plainBorder(params_.colors), 0) : plainBorder(params_.colors);
}

QRgb TarnSwitch::knobColor() const {
  return !params_.value && params_.colors.dark() ? 0xFFAEB3BB : 0xFFFFFFFF;
}

QPointF TarnSwitch::knobCenter() const {
  const QRectF t = trackRect();
  // With padding 4 the track runs from x = 4 to 42, so the knob's centre travels from 4 + 2 + 8 =
  // 14 to 42 - 2 - 8 = 32; a position of 0.5 puts it at 23.
  const double left = t.left() + kInset + kKnob / 2, right = t.right() - kInset - kKnob / 2;
  return {left + (right - left) * position_.value(), t.center().y()};
}

void TarnSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF t = trackRect();
  const TarnColors& c = params_.colors;
  const double r = std::min(22.0, t.height() / 2);
  // The accent tint for focus shows only while the pointer is elsewhere; under the pointer the
  // text colour is used, stronger during a press.
  if (hovered_ || pressed_ || showsFocus(this)) {
    // The stadium-shaped ink around the track.
    const QRgb ink = showsFocus(this) && !hovered_
                         ? withAlpha(c.accent(), 0.14)
                         : withAlpha(c.text(), pressed_ ? (c.dark() ? 0.1 : 0.08) : 0.06);
    const QRectF area(rect());
    p.fillPath(roundedPath(area, allCorners(area.height() / 2)), QColor::fromRgba(ink));
  }
  p.fillPath(roundedPath(t, allCorners(r)), QColor::fromRgba(fill_.value()));
  p.setPen(QPen(QColor::fromRgba(border_.value()), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedPath(t.adjusted(0.5, 0.5, -0.5, -0.5), allCorners(r - 0.5)));
  const QPointF k = knobCenter();
  // Shadow (0, 1) blur 2, then the knob, then the light scheme's ring.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0x1A000000));
  p.drawEllipse(k + QPointF(0, 1), kKnob / 2 + 1, kKnob / 2 + 1);
  p.setBrush(QColor::fromRgba(0x33000000));
  p.drawEllipse(k + QPointF(0, 1), kKnob / 2, kKnob / 2);
  p.setBrush(QColor::fromRgba(blendRgba(c.dark() ? 0xFFAEB3BB : 0xFFFFFFFF, 0xFFFFFFFF, position_.value())));
  p.drawEllipse(k, kKnob / 2, kKnob / 2);
  if (!c.dark()) {
    p.setPen(QPen(QColor::fromRgba(0x1F000000), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(k, kKnob / 2 - 0.5, kKnob / 2 - 0.5);
  }
}

void TarnSwitch::toggle() {
  // The callback is copied because it may call setParams, which replaces params_, or destroy the
  // switch while it runs.
  auto f = params_.onChanged;
  const bool next = !params_.value;
  if (f) f(next);
}

void TarnSwitch::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
}

void TarnSwitch::mouseReleaseEvent(QMouseEvent* e) {
  // The press has to begin here and the release has to fall inside, so dragging off the switch
  // cancels the tap. toggle() comes last since the callback may destroy the switch.
  const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  update();
  if (tap) toggle();
}

void TarnSwitch::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    toggle();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TarnSwitch::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void TarnSwitch::leaveEvent(QEvent*) {
  hovered_ = false;
  pressed_ = false;
  update();
}

// ---- TarnSegmented

TarnSegmented::TarnSegmented(Params params, QWidget* parent) : QWidget(parent) {
  installKitAccessibility();
  trackFocusReasons();
  setAttribute(Qt::WA_Hover);
  // Without tracking, move events arrive only while a button is held, and hover_ would not follow
  // the pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setParams(std::move(params));
}

void TarnSegmented::setParams(Params params) {
  const size_t before = selection_.size();
  params_ = std::move(params);
  const int sel = selectedIndex();
  // paintEvent reads selection_[i] for each option, so the two must keep the same length. A new
  // number of options gets new motions resting at their end values; with the same number the
  // highlight fades from the old segment to the new.
  if (selection_.size() != params_.options.size()) {
    selection_.clear();
    for (size_t i = 0; i < params_.options.size(); ++i)
      selection_.push_back(
          std::make_unique<Motion>(this, 160, easeOutCurve(), static_cast<int>(i) == sel ? 1 : 0));
  } else {
    for (size_t i = 0; i < selection_.size(); ++i)
      selection_[i]->animateTo(static_cast<int>(i) == sel ? 1 : 0);
  }
  (void)before;
  QStringList names;
  for (const Option& o : params_.options) names << o.label;
  setAccessibleName(names.join(QStringLiteral(", ")));
  setAccessibleDescription(sel >= 0 ? params_.options[static_cast<size_t>(sel)].label : QString());
  setFixedSize(sizeHint());
  update();
}

// The first match wins if a value occurs twice; -1 means that no option has the current value, and
// then no segment counts as selected.
int TarnSegmented::selectedIndex() const {
  for (size_t i = 0; i < params_.options.size(); ++i)
    if (params_.options[i].value == params_.value) return static_cast<int>(i);
  return -1;
}

int TarnSegmented::segmentHeight() const { return isTouchFirst(this) ? 40 : 30; }

double TarnSegmented::segmentWidth(int i) const {
  const Option& o = params_.options[static_cast<size_t>(i)];
  const bool sel = i == selectedIndex();
  double w = 24 + QFontMetricsF(uiFont(12.5, sel ? 800 : 700)).horizontalAdvance(o.label);
  // Room for the heavier weight either way, so selecting never shifts the row.
  w = std::max(w, 24 + QFontMetricsF(uiFont(12.5, 800)).horizontalAdvance(o.label));
  if (o.icon) w += 15 + 7;
  // A label 40.3 px wide with an icon needs 24 + 40.3 + 22 = 86.3, rounded up to 87. Whole widths
  // keep the segment edges on whole pixels.
  return std::ceil(w);
}

std::vector<QRectF> TarnSegmented::segmentRects() const {
  std::vector<QRectF> out;
  // A frame of 3 px surrounds the segments: widths of 60 and 80 start at x = 3 and 63, and
  // sizeHint adds 6 for both sides to reach 146.
  double x = 3;
  for (size_t i = 0; i < params_.options.size(); ++i) {
    const double w = segmentWidth(static_cast<int>(i));
    out.emplace_back(x, 3, w, segmentHeight());
    x += w;
  }
  return out;
}

QSize TarnSegmented::sizeHint() const {
  double w = 6;
  for (size_t i = 0; i < params_.options.size(); ++i) w += segmentWidth(static_cast<int>(i));
  return {static_cast<int>(std::ceil(w)), segmentHeight() + 6};
}

QRgb TarnSegmented::segmentFill(int i) const {
  const TarnColors& c = params_.colors;
  // The resting colour of a segment; paintEvent scales the same alphas by the animation, so a
  // change has to be made in both places.
  return i == selectedIndex() ? withAlpha(c.accent(), c.dark() ? 0.22 : 0.14) : withAlpha(c.accent(), 0);
}

QRgb TarnSegmented::segmentBorder(int i) const {
  const TarnColors& c = params_.colors;
  return i == selectedIndex() ? withAlpha(c.accent(), c.dark() ? 0.45 : 0.35) : withAlpha(c.accent(), 0);
}

void TarnSegmented::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TarnColors& c = params_.colors;
  const QRectF outer(rect());
  p.fillPath(roundedPath(outer, allCorners(c.controlRadius(12))), QColor::fromRgba(plainFill(c)));
  p.setPen(QPen(QColor::fromRgba(plainBorder(c)), 1));
  p.drawPath(roundedPath(outer.adjusted(0.5, 0.5, -0.5, -0.5), allCorners(c.controlRadius(12) - 0.5)));
  const std::vector<QRectF> rects = segmentRects();
  const double r = c.controlRadius(9);
  for (size_t i = 0; i < rects.size(); ++i) {
    const Option& o = params_.options[i];
    const double t = selection_[i]->value();
    const QRectF s = rects[i];
    const QPainterPath shape = roundedPath(s, allCorners(r));
    if (t > 0) {
      // Shadow 0x1F000000 at (0, 1), blur 6, faded with the selection.
      // Outside the shape only: the translucent fill must not show it.
      QPainterPath around;
      around.addRect(s.adjusted(-8, -8, 8, 8));
      p.save();
      p.setClipPath(around.subtracted(shape));
      for (int k = 3; k >= 1; --k) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(withAlpha(0xFF000000, 0.12 * t / (k + 1))));
        p.drawPath(roundedPath(s.adjusted(-k, -k + 1, k, k + 1), allCorners(r + k)));
      }
      p.restore();
      p.fillPath(shape, QColor::fromRgba(withAlpha(c.accent(), (c.dark() ? 0.22 : 0.14) * t)));
      p.setPen(QPen(QColor::fromRgba(withAlpha(c.accent(), (c.dark() ? 0.45 : 0.35) * t)), 1));
      p.setBrush(Qt::NoBrush);
      p.drawPath(roundedPath(s.adjusted(0.5, 0.5, -0.5, -0.5), allCorners(r - 0.5)));
    }
    const bool selected = static_cast<int>(i) == selectedIndex();
    if (!selected && (static_cast<int>(i) == hover_ || static_cast<int>(i) == pressed_))
      p.fillPath(shape, QColor::fromRgba(withAlpha(c.text(), static_cast<int>(i) == pressed_ ? 0.1 : 0.06)));
    if (showsFocus(this) && static_cast<int>(i) == focus_) {
      p.setPen(QPen(QColor::fromRgba(withAlpha(c.accent(), 0.7)), 1));
      p.setBrush(Qt::NoBrush);
      p.drawPath(roundedPath(s.adjusted(1.5, 1.5, -1.5, -1.5), allCorners(std::max(0.0, r - 1.5))));
    }
    const QFont font = uiFont(12.5, selected ? 800 : 700);
    const QFontMetricsF fm(font);
    double run = fm.horizontalAdvance(o.label) + (o.icon ? 15 + 7 : 0);
    double x = s.left() + (s.width() - run) / 2;
    if (o.icon) {
      const QRgb g = selected ? (c.dark() ? c.text() : c.accent()) : c.textDim();
      paintGlyph(p, *o.icon, QRectF(x, s.top(), 15, s.height()), 15, g);
      x += 15 + 7;
    }
    p.setFont(font);
    p.setPen(QColor::fromRgba(selected ? c.text() : c.textMuted()));
    p.drawText(QRectF(x, s.top(), fm.horizontalAdvance(o.label) + 1, s.height()),
               Qt::AlignVCenter | Qt::AlignLeft, o.label);
  }
}

// Returns -1 over the frame. A point on the edge shared by two segments counts for the left one,
// as contains() includes the edges and the search runs from the left.
int TarnSegmented::segmentAt(QPointF pos) const {
  const std::vector<QRectF> rects = segmentRects();
  for (size_t i = 0; i < rects.size(); ++i)
    if (rects[i].contains(pos)) return static_cast<int>(i);
  return -1;
}

void TarnSegmented::pick(int index) {
  if (index < 0 || index == selectedIndex()) return;  // the selected segment has no action
  // Callback and value are both copied, since the callback may replace params_ before it is done
  // with the value.
  auto f = params_.onChanged;
  const QVariant v = params_.options[static_cast<size_t>(index)].value;
  if (f) f(v);
}

void TarnSegmented::mouseMoveEvent(QMouseEvent* e) {
  const int h = segmentAt(e->position());
  if (h != hover_) {
    hover_ = h;
    update();
  }
}

void TarnSegmented::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed_ = segmentAt(e->position());
  if (pressed_ == selectedIndex()) pressed_ = -1;
  update();
}

void TarnSegmented::mouseReleaseEvent(QMouseEvent* e) {
  const int at = segmentAt(e->position());
  const int was = pressed_;
  pressed_ = -1;
  update();
  // Press and release must hit the same segment. If both missed, -1 equals -1 and pick turns the
  // index away.
  if (e->button() == Qt::LeftButton && at == was) pick(at);
}

void TarnSegmented::leaveEvent(QEvent*) {
  hover_ = pressed_ = -1;
  update();
}

void TarnSegmented::focusInEvent(QFocusEvent*) {
  // The first focus starts at the selected segment, or at the first if none is selected; a later
  // one returns to where the keys left off.
  if (focus_ < 0) focus_ = std::max(0, selectedIndex());
  update();
}

void TarnSegmented::keyPressEvent(QKeyEvent* e) {
  const int n = static_cast<int>(params_.options.size());
  switch (e->key()) {
    case Qt::Key_Left:
      // The arrows move only the focus ring and stop at the ends; onChanged is called when Space
      // or Enter picks the focused segment.
      if (n) focus_ = std::max(0, focus_ - 1);
      break;
    case Qt::Key_Right:
      if (n) focus_ = std::min(n - 1, focus_ + 1);
      break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      pick(focus_);
      break;
    default:
      QWidget::keyPressEvent(e);
      return;
  }
  update();
}
