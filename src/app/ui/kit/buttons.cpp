/*
 * Paints the kit's buttons and turns mouse and key input into their actions. KitPressable tracks
 * hover and press, starts the press effect and calls activate() for a click or key; the subclasses
 * say whether they act, what runs and which shape the ink takes. setParams() replaces all
 * parameters at once and derives focus policy, cursor, accessible name and size from them, so a
 * change of parameters has to go through it. The size hints and the paint code use the same
 * paddings and gaps, and must be changed together.
 */
#include "ui/kit/buttons.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "look/press.h"
#include "look/theme.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/surface.h"

namespace {

using kitdraw::uiFont;

constexpr int kExtraBold = 800;

// The first byte is alpha: 0x14 is 20 of 255, so about 8 % white on dark themes, and 0x0F about 6
// % of a dark tone on light ones.
QRgb plainFill(const TarnColors& c) { return c.dark() ? 0x14FFFFFF : 0x0F1E2227; }
QRgb plainBorder(const TarnColors& c) { return c.dark() ? 0x24FFFFFF : 0x261E2227; }

// A 13 × 13 ring with a gap that turns once a second.
void paintSpinner(QPainter& p, QRectF box, QRgb color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor::fromRgba(color), 1.6);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // The angle comes from the clock, not from a counter, so uneven frames don't change the speed:
  // 250 ms into a second gives 90 degrees. drawArc() counts sixteenths of a degree
  // counter-clockwise, hence the factor 16 and the minus sign for a clockwise turn. The 270 degree
  // span leaves the gap.
  const int start = static_cast<int>((Clock::nowMs() % 1000) * 360 / 1000);
  p.drawArc(box.adjusted(0.8, 0.8, -0.8, -0.8), -start * 16, 270 * 16);
  p.restore();
}

}  // namespace

// ---- pressable

KitPressable::KitPressable(QWidget* parent) : QWidget(parent) {
  trackFocusReasons();
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
}

QPainterPath KitPressable::inkShape() const {
  QPainterPath path;
  path.addRect(QRectF(rect()));
  return path;
}

// Layers the hover wash, the focus wash and the running press effects, in that order, all within
// inkShape(). The hover wash drops the ink colour's own alpha first, so it is 6 % for any button.
void KitPressable::paintInk(QPainter& p) const {
  const QPainterPath shape = inkShape();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (acts() && hovered_)
    p.fillPath(shape, QColor::fromRgba(
                          withAlpha(qRgb(qRed(inkColor()), qGreen(inkColor()), qBlue(inkColor())), 0.06)));
  if (acts() && showsFocus(this) && focusPolicy() != Qt::NoFocus) {
    p.fillPath(shape, QColor::fromRgba(withAlpha(TarnColors::of(this).accent(), 0.14)));
  }
  // Replaces a clip the caller has set, such as CoralButton's stadium, until restore() brings it
  // back.
  p.setClipPath(shape);
  if (PressLayer* layer = PressLayer::find(this)) layer->paint(p);
  p.restore();
}

void KitPressable::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void KitPressable::leaveEvent(QEvent*) {
  hovered_ = false;
  // With the press forgotten, a later release no longer counts as a tap.
  pressed_ = false;
  if (PressLayer* layer = PressLayer::find(this)) {
    for (const auto& e : layer->effects()) e->confirm();
  }
  update();
}

void KitPressable::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Accepted before the acts() check, so a disabled button also keeps the click from reaching its
  // parent.
  e->accept();
  if (!acts()) return;
  pressed_ = true;
  PressParams params;
  params.layer = PressLayer::of(this);
  params.box = QRectF(rect());
  params.color = QColor::fromRgba(inkColor());
  // The border is worked out when the effect asks for it, so it follows the button's current size
  // and parameters.
  params.customBorder = [this](const QRectF&, Qt::LayoutDirection) { return inkShape(); };
  TarnPress::create(std::move(params));
  update();
}

void KitPressable::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // A tap needs a press that began here and a release inside the button; dragging off before
  // letting go cancels it.
  const bool tap = pressed_ && rect().contains(e->position().toPoint());
  pressed_ = false;
  if (PressLayer* layer = PressLayer::find(this)) {
    for (const auto& effect : layer->effects()) effect->confirm();
  }
  update();
  // Comes last, after the press state is cleared, because the action may change this button's
  // parameters.
  if (tap && acts()) activate();
}

void KitPressable::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
    if (acts()) activate();
    // Accepted even when the button doesn't act, so Enter on it doesn't travel on to a parent such
    // as a dialog.
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void KitPressable::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  update();
}

void KitPressable::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  update();
}

// ---- TarnButton

TarnButton::TarnButton(Params params, QWidget* parent) : KitPressable(parent), fill_(this, 200) {
  setParams(std::move(params));
}

void TarnButton::setParams(Params params) {
  params_ = std::move(params);
  refresh();
}

// Brings everything derived from params_ up to date. A button that doesn't act also leaves the tab
// order.
void TarnButton::refresh() {
  setFocusPolicy(acts() ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(acts() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setAccessibleName(params_.label);
  fill_.setTarget(fillColor());
  setFixedHeight(isTouchFirst(this) ? 42 : 32);
  // spinning_ keeps a second ticker from starting when setParams() is called again while busy. The
  // tick itself clears it once busy is off, so a button that goes idle and busy again between two
  // frames carries on with the same ticker.
  if (params_.busy && !spinning_) {
    // The spinner turns on every frame while the button is busy.
    spinning_ = true;
    FrameTicker::instance()->run(this, [this] {
      update();
      spinning_ = params_.busy;
      return spinning_;
    });
  }
  // Only a new size is news to the layout: a re-colour (a slider's step re-colours every button
  // a frame) would lay out all around the button again.
  if (sizeHint() != hinted_) {
    // hinted_ starts as an invalid size, so the first refresh always reports to the layout.
    hinted_ = sizeHint();
    updateGeometry();
  }
  update();
}

// The order decides: not acting beats danger, and danger beats primary. A primary button has an
// accent label only on light themes; on dark ones it keeps the text colour.
QRgb TarnButton::labelColor() const {
  const TarnColors& c = params_.colors;
  if (!acts()) return c.textDim();
  if (params_.danger) return c.error();
  if (params_.primary && !c.dark()) return c.accent();
  return c.text();
}

QRgb TarnButton::fillColor() const {
  const TarnColors& c = params_.colors;
  if (!params_.primary && !params_.danger) return plainFill(c);
  const QRgb tone = params_.danger ? c.error() : c.accent();
  // Not acting halves the tint, from 0.24 to 0.12 on dark themes and from 0.14 to 0.07 on light
  // ones.
  return withAlpha(tone, (c.dark() ? 0.24 : 0.14) * (acts() ? 1.0 : 0.5));
}

QRgb TarnButton::borderColor() const {
  const TarnColors& c = params_.colors;
  if (!params_.primary && !params_.danger) return plainBorder(c);
  const QRgb tone = params_.danger ? c.error() : c.accent();
  return withAlpha(tone, acts() ? 0.5 : 0.25);
}

// Adds up the same parts paintEvent() lays out. With an icon and a label 60.3 wide: 11 + 14
// padding, 15 + 7 for the icon and the label make 107.3, rounded up to 108 so the label isn't
// elided at its own hint. The spinner takes the icon's place, it doesn't add to it.
QSize TarnButton::sizeHint() const {
  const bool lead = params_.busy || params_.icon;
  double w = (lead ? 11 : 14) + (params_.trailing ? 10 : 14);
  if (params_.busy)
    w += 13 + 8;
  else if (params_.icon)
    w += 15 + 7;
  w += QFontMetricsF(uiFont(12.5, kExtraBold)).horizontalAdvance(params_.label);
  if (params_.trailing) w += 6 + 14;
  return {static_cast<int>(std::ceil(w)), isTouchFirst(this) ? 42 : 32};
}

// Lets a tight layout squeeze the button well below its hint; paintEvent() then elides the label.
QSize TarnButton::minimumSizeHint() const { return {32, sizeHint().height()}; }

void TarnButton::activate() {
  // Runs a copy, since the callback may call setParams(), which would replace the function while
  // it is still running.
  auto f = params_.onPressed;
  if (f) f();
}

QPainterPath TarnButton::inkShape() const { return roundedPath(QRectF(rect()), allCorners(radius())); }

QRgb TarnButton::inkColor() const {
  const TarnColors& c = params_.colors;
  return withAlpha(c.text(), c.dark() ? 0.1 : 0.08);
}

void TarnButton::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Autofocus gets one chance, at the first show. A button that doesn't act then won't take focus
  // when it is enabled or shown again later.
  if (!shownOnce_) {
    shownOnce_ = true;
    if (params_.autofocus && acts()) setFocus(Qt::OtherFocusReason);
  }
}

void TarnButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  const QPainterPath shape = roundedPath(r, allCorners(radius()));
  p.fillPath(shape, QColor::fromRgba(fill_.value()));
  paintInk(p);
  p.setPen(QPen(QColor::fromRgba(borderColor()), 1));
  p.setBrush(Qt::NoBrush);
  // Moved in by half the pen's width, so the one pixel line falls inside the widget and isn't cut
  // at its edge. The radius shrinks by the same half to stay parallel to the fill.
  p.drawPath(roundedPath(r.adjusted(0.5, 0.5, -0.5, -0.5), allCorners(std::max(0.0, radius() - 0.5))));

  // One run of minimal width, centred.
  const QRgb label = labelColor();
  const bool tinted = params_.primary || params_.danger;
  const QFont font = uiFont(12.5, kExtraBold);
  const QFontMetricsF fm(font);
  const double lead = params_.busy ? 13 + 8 : params_.icon ? 15 + 7 : 0;
  const double trail = params_.trailing ? 6 + 14 : 0;
  const double padL = (params_.busy || params_.icon) ? 11 : 14;
  const double padR = params_.trailing ? 10 : 14;
  // What is left for the label: a button 100 wide with an icon and no trailing glyph has 100 - 11
  // - 14 - 22 = 53.
  const double room = std::max(0.0, r.width() - padL - padR - lead - trail);
  const QString text = fm.elidedText(params_.label, Qt::ElideRight, room);
  const double run = lead + fm.horizontalAdvance(text) + trail;
  // Centres the run between the paddings. In that same button a label 30 wide makes a run of 52,
  // so it starts at 11 + (75 - 52) / 2 = 22.5. A run that fills the room starts at the padding.
  double x = padL + std::max(0.0, (r.width() - padL - padR - run) / 2);
  const double mid = r.height() / 2;
  if (params_.busy) {
    paintSpinner(p, QRectF(x, mid - 6.5, 13, 13), params_.colors.textDim());
    x += 13 + 8;
  } else if (params_.icon) {
    paintGlyph(p, *params_.icon, QRectF(x, mid - 9, 15, 18), 15, tinted ? label : params_.colors.textMuted());
    x += 15 + 7;
  }
  p.setFont(font);
  p.setPen(QColor::fromRgba(label));
  const double tw = fm.horizontalAdvance(text);
  p.drawText(QRectF(x, 0, tw + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
  x += tw;
  if (params_.trailing)
    paintGlyph(p, *params_.trailing, QRectF(x + 6, mid - 8, 14, 16), 14, params_.colors.textDim());
}

// ---- TarnIconButton

TarnIconButton::TarnIconButton(Params params, QWidget* parent) : KitPressable(parent) {
  setParams(std::move(params));
}

void TarnIconButton::setParams(Params params) {
  params_ = std::move(params);
  setFixedSize(side(), side());
  setToolTip(params_.tooltip);
  // The button shows only a glyph, so the tooltip is also the name a screen reader gets.
  setAccessibleName(params_.tooltip);
  setFocusPolicy(acts() ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(acts() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

// Touch wins over compact: the small side of 30 is used only where the pointer isn't touch first.
int TarnIconButton::side() const { return params_.compact && !isTouchFirst(this) ? 30 : 44; }

void TarnIconButton::activate() {
  auto f = params_.onPressed;
  if (f) f();
}

QPainterPath TarnIconButton::inkShape() const { return roundedPath(QRectF(rect()), allCorners(6)); }

QRgb TarnIconButton::inkColor() const {
  const TarnColors& c = params_.colors;
  return withAlpha(c.text(), c.dark() ? 0.1 : 0.08);
}

void TarnIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintInk(p);
  // Disabled glyphs take the theme's disabled tone: the text at 38 %.
  const QRgb color = acts() ? params_.color : withAlpha(params_.colors.text(), 0.38);
  paintGlyph(p, params_.icon, QRectF(rect()), params_.size, color);
}

// ---- CoralButton

CoralButton::CoralButton(Params params, QWidget* parent) : KitPressable(parent), fill_(this, 200) {
  setParams(std::move(params));
}

void CoralButton::setParams(Params params) {
  params_ = std::move(params);
  setToolTip(params_.tooltip);
  setAccessibleName(params_.label.isEmpty() ? params_.tooltip : params_.label);
  setFocusPolicy(acts() ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  fill_.setTarget(kCoral);
  // Before the new size is set, so that menu_ exists when the resize event places it.
  rebuildMenu();
  setFixedSize(sizeHint());
  update();
}

// An explicit height wins, then compact; only without either does touch make a difference.
double CoralButton::buttonHeight() const {
  if (params_.height) return *params_.height;
  if (params_.compact) return 30;
  return isTouchFirst(this) ? 44 : 34;
}

// Without a label the glyph is centred in a circle: at height 34 the padding is 7, and 7 + 20 + 7
// gives a width of 34 again.
double CoralButton::leftPadding() const { return params_.label.isEmpty() ? (buttonHeight() - 20) / 2 : 14; }

double CoralButton::rightPadding() const {
  if (hasMenu()) return params_.label.isEmpty() ? 4 : 8;
  return leftPadding();
}

// Leaves out the menu part and one pixel for the divider: a width of 100 with a menu of 28 gives
// 71.
QRectF CoralButton::mainRect() const {
  const double w = hasMenu() ? width() - menuWidth() - 1 : width();
  return QRectF(0, 0, w, height());
}

// Without a label but with a menu, at height 34 and not compact, this is 7 + 20 + 4 for the main
// part, 1 for the divider and 28 for the menu: 60.
QSize CoralButton::sizeHint() const {
  double w = leftPadding() + 20 + rightPadding();
  if (!params_.label.isEmpty())
    w += 4 + QFontMetricsF(uiFont(13.5, kExtraBold)).horizontalAdvance(params_.label);
  if (hasMenu()) w += 1 + menuWidth();
  return {static_cast<int>(std::ceil(w)), static_cast<int>(std::lround(buttonHeight()))};
}

void CoralButton::rebuildMenu() {
  if (!hasMenu()) {
    // With fewer than two choices the menu part goes. The pointer is cleared because resizeEvent()
    // tests it and a later call creates the menu anew.
    delete menu_;
    menu_ = nullptr;
    return;
  }
  TarnMenuButton::Params mp;
  mp.colors = params_.colors;
  mp.tooltip = params_.menuTooltip;
  mp.gap = 6;
  const double h = buttonHeight();
  mp.borderRadius = CornerRadii{0, h / 2, h / 2, 0};
  // The entries are built later, from this copy, and so don't reach back into params_.
  const std::vector<Choice> choices = params_.choices;
  mp.entries = [choices] {
    std::vector<MenuEntry> out;
    for (const Choice& c : choices) {
      MenuEntry e;
      e.label = c.label;
      // A choice without an action gets an empty function, so the entry always holds something
      // callable.
      e.action = c.action ? c.action : [] {};
      e.icon = kit_glyph::play();
      out.push_back(std::move(e));
    }
    return out;
  };
  if (!menu_) {
    // The face: the expand-more glyph centred in the menu part.
    class Face : public QWidget {
     public:
      using QWidget::QWidget;
      void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintGlyph(p, kit_glyph::expandMore(), QRectF(rect()), 18, CoralButton::kInk);
      }
    };
    menu_ = new TarnMenuButton(mp, new Face, this);
    // Qt doesn't show a child added to a parent that is already visible, so it is shown here.
    menu_->show();
  } else {
    menu_->setParams(mp);
  }
  menu_->setAccessibleName(params_.menuTooltip);
}

void CoralButton::resizeEvent(QResizeEvent*) {
  if (menu_)
    menu_->setGeometry(static_cast<int>(width() - menuWidth()), 0, static_cast<int>(menuWidth()), height());
}

void CoralButton::mousePressEvent(QMouseEvent* e) {
  // Presses right of the main part start no press, so the release that follows doesn't run the
  // main action.
  if (!mainRect().contains(e->position())) return;
  KitPressable::mousePressEvent(e);
}

void CoralButton::activate() {
  auto f = params_.onPressed;
  if (f) f();
}

// With a menu the right end is square, so hover, focus and press ink stop in a straight line at
// the divider.
QPainterPath CoralButton::inkShape() const {
  const QRectF r = mainRect();
  const double h = r.height() / 2;
  if (!hasMenu()) return roundedPath(r, allCorners(h));
  return roundedPath(r, CornerRadii{h, 0, 0, h});
}

QRgb CoralButton::inkColor() const { return withAlpha(kInk, 0.14); }

void CoralButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  const QPainterPath stadium = roundedPath(r, allCorners(r.height() / 2));
  // Keeps the fill and the divider inside the rounded outline; paintInk() sets its own narrower
  // clip for the main part.
  p.setClipPath(stadium);
  p.fillPath(stadium, QColor::fromRgba(fill_.value()));
  paintInk(p);
  const double h = r.height();
  double x = leftPadding();
  paintGlyph(p, params_.icon, QRectF(x, (h - 20) / 2, 20, 20), 20, kInk);
  x += 20;
  if (!params_.label.isEmpty()) {
    x += 4;
    p.setFont(uiFont(13.5, kExtraBold));
    p.setPen(QColor::fromRgba(kInk));
    p.drawText(QRectF(x, 0, mainRect().width() - x, h), Qt::AlignVCenter | Qt::AlignLeft, params_.label);
  }
  if (hasMenu()) {
    // For a QRectF, right() is x plus width, so the divider starts exactly where the main part
    // ends. It covers the middle half of the height, from 8.5 to 25.5 at height 34.
    const double dx = mainRect().right();
    p.fillRect(QRectF(dx, h * 0.25, 1, h * 0.5), QColor::fromRgba(withAlpha(kInk, 0.25)));
  }
}
