/*
 * Turns one TarnColors scheme into what Qt needs to draw stock widgets in it: derived colours,
 * palettes, fonts and a style layered over Fusion. TarnThemeData works out the colours and the
 * rules for each widget state, and TarnStyle reads them whenever it measures or paints, passing on
 * to Fusion what it does not handle. applyTheme installs the set on the application, or only swaps
 * the data of the running style when no more than frost, glow or roundness changed. The measuring
 * and drawing methods rely on the same paddings and thicknesses, so a change to one side has to be
 * made on the other too. Text set in the bundled font names needs loadApplicationFonts to have
 * run, since it maps them to the families Qt reports.
 */
#include "look/theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadialGradient>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "look/press.h"
#include "look/woff.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so this function has to stay outside the
// unnamed one below.
static void initThemeResources() { Q_INIT_RESOURCE(theme); }

namespace {

struct BundledFont {
  const char* path;
  const char* ourName;  // nullptr: referred to by the family Qt reports
};

const BundledFont kFonts[] = {
    {":/fonts/NunitoSans-Regular.ttf", "NunitoSans"},
    {":/fonts/NunitoSans-SemiBold.ttf", "NunitoSans"},
    {":/fonts/NunitoSans-Bold.ttf", "NunitoSans"},
    {":/fonts/NunitoSans-ExtraBold.ttf", "NunitoSans"},
    {":/fonts/JetBrainsMono-Regular.ttf", "JetBrainsMono"},
    {":/fonts/JetBrainsMono-SemiBold.ttf", "JetBrainsMono"},
    {":/fonts/JetBrainsMono-Bold.ttf", "JetBrainsMono"},
    {":/fonts/MaterialIcons-Regular.ttf", nullptr},
    {":/fonts/MaterialIconsOutlined-Regular.ttf", nullptr},
    {":/fonts/MaterialIconsRound-Regular.ttf", nullptr},
};

// A function-local static is built on first use, so the map exists however early a caller asks for
// it.
QHash<QString, QString>& familyMap() {
  static QHash<QString, QString> map;
  return map;
}

// The stock widgets drawn as text fields, and every class with a palette of its own.
const QByteArrayView kFieldClasses[] = {"QLineEdit", "QAbstractSpinBox", "QComboBox", "QPlainTextEdit",
                                        "QTextEdit"};
// applyTheme sets one application palette per name listed here. A class that has a branch in
// palette(className) but is absent from this list would never get that palette.
const char* const kPaletteClasses[] = {"QLineEdit", "QAbstractSpinBox",  "QComboBox", "QPlainTextEdit",
                                       "QTextEdit", "QAbstractItemView", "QDialog"};

bool isTextBox(const QWidget* w) {
  return qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w);
}

bool on(QStyle::State s, QStyle::StateFlag f) { return s.testFlag(f); }
// Checked buttons report State_On while rows and similar items report State_Selected; the colour
// rules treat the two alike.
bool selected(QStyle::State s) { return on(s, QStyle::State_On) || on(s, QStyle::State_Selected); }
bool disabled(QStyle::State s) { return !on(s, QStyle::State_Enabled); }

QPainterPath roundedRect(const QRectF& r, double radius) {
  QPainterPath path;
  // Capping the radius at half the shorter side keeps the corners circular: a radius of 10 on a
  // box 40 wide and 12 high becomes 6.
  const double rr = std::min(radius, std::min(r.width(), r.height()) / 2);
  path.addRoundedRect(r, rr, rr);
  return path;
}

// A kind stored by setButtonKind wins over the option's Flat flag, and a button with neither
// counts as Elevated. Both arguments may be null, since the cast of a null option gives null;
// polish relies on that.
TarnButtonKind kindOf(const QWidget* w, const QStyleOption* opt) {
  if (w) {
    QVariant v = w->property("tarnButtonKind");
    if (v.isValid()) return static_cast<TarnButtonKind>(v.toInt());
  }
  if (auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt)) {
    if (b->features & QStyleOptionButton::Flat) return TarnButtonKind::Text;
  }
  return TarnButtonKind::Elevated;
}

// A text field's box: the fill inside its rounded outline, then the outline when it has one.
void paintFieldBox(QPainter* p, const QRect& rect, const QBrush& fill, std::optional<QRgb> border,
                   double radius) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(Qt::NoPen);
  // The fill covers the whole rectangle, while the outline below runs half a pixel inside it so
  // that its 1 px pen lands on whole pixels. Its radius shrinks by the same half, so a box of
  // radius 8 gets an outline of radius 7.5 and both curves share a centre.
  p->fillPath(roundedRect(QRectF(rect), radius), fill);
  if (border) {
    p->setPen(QPen(QColor::fromRgba(*border), 1));
    p->setBrush(Qt::NoBrush);
    p->drawPath(roundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, radius - 0.5)));
  }
  p->restore();
}

void fillRounded(QPainter* p, const QRectF& r, double radius, const QBrush& fill) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->fillPath(roundedRect(r, radius), fill);
  p->restore();
}

// Qt's tooltip label is a private class with no public header, so it can only be recognised by its
// class name.
bool isTipLabel(const QWidget* w) { return w && w->inherits("QTipLabel"); }

}  // namespace

bool loadApplicationFonts() {
  static std::optional<bool> done;
  // The first result is kept for the life of the process. A failed load is not tried again, and
  // later calls report the same failure.
  if (done) return *done;
  initThemeResources();
  bool ok = true;
  for (const BundledFont& f : kFonts) {
    const int id = QFontDatabase::addApplicationFontFromData(fontFileBytes(QString::fromLatin1(f.path)));
    // A negative id means Qt rejected the data. The loop notes the failure and carries on, so one
    // bad file does not cost the program its other fonts.
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
      qWarning("Could not load the font %s", f.path);
      ok = false;
      continue;
    }
    if (f.ourName) {
      // Several files share one of our names, so this entry is rewritten for each and the last one
      // loaded decides the reported family. The substitution on the next line lets a QFont built
      // with our name find the real family.
      familyMap().insert(QString::fromLatin1(f.ourName), families.first());
      QFont::insertSubstitution(QString::fromLatin1(f.ourName), families.first());
    }
  }
  done = ok;
  return ok;
}

// A name that is not in the map comes back unchanged. That covers fonts listed without a name of
// ours, and every name before the fonts are loaded.
QString reportedFontFamily(const QString& ourName) { return familyMap().value(ourName, ourName); }

TarnThemeData::TarnThemeData(const TarnColors& c) : extension{c} {
  // The literals below are 0xAARRGGBB. 0x24FFFFFF, for example, is white at 36/255, about 14 %
  // strength, so it tints whatever lies beneath; values starting with 0xFF are opaque.
  const bool d = c.dark();
  pageBackground = c.glass() ? (d ? 0xFF0E1014 : 0xFFF4F5F7) : c.sidebar();
  divider = c.line();
  hoverColor = withAlpha(c.text(), 0.06);
  focusColor = withAlpha(c.accent(), 0.14);
  pressColor = withAlpha(c.text(), d ? 0.1 : 0.08);
  highlightColor = 0;
  outline = d ? 0x24FFFFFF : 0x261E2227;
  outlineVariant = c.line();
  primaryContainer = withAlpha(c.accent(), d ? 0.2 : 0.14);
  plainFill = d ? 0x14FFFFFF : 0x0F1E2227;
  plainBorder = d ? 0x24FFFFFF : 0x261E2227;

  tooltipBox = d ? 0xFF2A2D33 : 0xFF2B3036;
  textFieldFill = d ? 0x660B0D10 : 0xB3FFFFFF;
  snackBarBackground = d ? 0xFF2A2D33 : 0xFF2B3036;
  snackBarAction = d ? c.accent() : 0xFFB7C8E0;
  scrollBarThumb = withAlpha(c.muted(), 0.4);
  sliderActiveTrack = c.accent();
  sliderInactiveTrack = d ? 0x24FFFFFF : 0x1F1E2227;
  sliderDisabledActiveTrack = withAlpha(c.muted(), 0.4);
  sliderDisabledInactiveTrack = d ? 0x14FFFFFF : 0x0F1E2227;
  sliderThumb = d ? 0xFFF4F6F8 : 0xFFFFFFFF;
  sliderOverlay = withAlpha(c.accent(), 0.12);
  progressTrack = d ? 0x14FFFFFF : 0x0F1E2227;
}

// Hover wins over focus when both hold, and an empty result means nothing is painted. The pressed
// state is not handled here because PressLayer draws it.
StateColor TarnThemeData::buttonOverlay(QStyle::State s) const {
  if (on(s, QStyle::State_MouseOver)) return hoverColor;
  if (on(s, QStyle::State_HasFocus)) return focusColor;
  return std::nullopt;
}

QRgb TarnThemeData::switchThumb(QStyle::State s) const {
  // Tested first, so a disabled switch gets the muted thumb whether it is on or off.
  if (disabled(s)) return withAlpha(colors().muted(), 0.4);
  if (selected(s)) return dark() ? 0xFFF4F6F8 : 0xFFFFFFFF;
  return dark() ? 0xFFAEB3BB : 0xFFFFFFFF;
}

QRgb TarnThemeData::switchTrack(QStyle::State s) const {
  // The combined case must come before the plain selected one, which would otherwise catch
  // disabled switches as well. A disabled switch that is off uses the ordinary off track.
  if (selected(s) && disabled(s)) return withAlpha(colors().accent(), 0.3);
  if (selected(s)) return withAlpha(colors().accent(), dark() ? 0.75 : 0.9);
  return dark() ? 0x14FFFFFF : 0x241E2227;
}

QRgb TarnThemeData::switchTrackOutline(QStyle::State s) const {
  if (selected(s)) return 0;
  return plainBorder;
}

QRgb TarnThemeData::switchOverlay(QStyle::State s) const {
  if (on(s, QStyle::State_HasFocus) || on(s, QStyle::State_MouseOver))
    return withAlpha(colors().accent(), 0.1);
  return 0;
}

QRgb TarnThemeData::segmentBackground(QStyle::State s) const {
  if (selected(s)) return withAlpha(colors().accent(), dark() ? 0.3 : 0.2);
  return plainFill;
}

QRgb TarnThemeData::segmentForeground(QStyle::State s) const {
  return selected(s) ? colors().text() : colors().subtext();
}

QRgb TarnThemeData::chipColor(QStyle::State s) const {
  if (selected(s)) return withAlpha(colors().accent(), dark() ? 0.2 : 0.14);
  return plainFill;
}

QRgb TarnThemeData::chipBorder(QStyle::State s) const {
  if (selected(s)) return withAlpha(colors().accent(), 0.55);
  return plainBorder;
}

QRgb TarnThemeData::checkBoxFill(QStyle::State s) const { return selected(s) ? colors().accent() : 0; }

std::optional<QRgb> TarnThemeData::checkBoxSide(QStyle::State s) const {
  // No value, rather than a transparent colour, tells drawPrimitive to skip the outline and let
  // the accent fill take the full box.
  if (selected(s)) return std::nullopt;
  return colors().muted();
}

QRgb TarnThemeData::radioFill(QStyle::State s) const {
  return selected(s) ? colors().accent() : colors().muted();
}

QRgb TarnThemeData::fieldBorder(QStyle::State s) const {
  return on(s, QStyle::State_HasFocus) ? withAlpha(colors().accent(), 0.7) : colors().line();
}

QFont TarnThemeData::font() const {
  QFont f(fontFamily);
  f.setPixelSize(14);
  return f;
}

QPalette TarnThemeData::palette() const {
  const TarnColors& c = colors();
  QPalette p;
  // Setting a role without naming a group writes it for the active, inactive and disabled groups
  // at once.
  auto set = [&](QPalette::ColorRole role, QRgb rgb) { p.setColor(role, QColor::fromRgba(rgb)); };
  set(QPalette::Window, pageBackground);
  set(QPalette::WindowText, c.text());
  set(QPalette::Base, c.surface());
  set(QPalette::AlternateBase, plainFill);
  set(QPalette::Text, c.text());
  set(QPalette::Button, plainFill);
  set(QPalette::ButtonText, c.text());
  set(QPalette::BrightText, c.onAccent());
  set(QPalette::Highlight, c.selection());
  set(QPalette::HighlightedText, c.text());
  set(QPalette::ToolTipBase, tooltipBox);
  set(QPalette::ToolTipText, 0xFFFFFFFF);
  set(QPalette::PlaceholderText, c.muted());
  set(QPalette::Link, c.accent());
  set(QPalette::LinkVisited, c.accent());
  set(QPalette::Light, plainBorder);
  set(QPalette::Midlight, plainBorder);
  set(QPalette::Mid, c.line());
  set(QPalette::Dark, c.line());
  set(QPalette::Shadow, 0x33000000);
  // This has to follow the calls above, since each of them also wrote the disabled group and would
  // overwrite the muted colour.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, QColor::fromRgba(c.muted()));
  }
  return p;
}

QPalette TarnThemeData::palette(const char* className) const {
  // Starts from the general palette and changes only the roles that differ for the class. A name
  // that matches no branch gets the general palette as it is.
  QPalette p = palette();
  auto set = [&](QPalette::ColorRole role, QRgb rgb) { p.setColor(role, QColor::fromRgba(rgb)); };
  // The view compares characters. Comparing the raw pointers would compare addresses and could
  // miss an equal name.
  const QByteArrayView name(className);
  if (std::find(std::begin(kFieldClasses), std::end(kFieldClasses), name) != std::end(kFieldClasses)) {
    set(QPalette::Base, textFieldFill);
    // Hints in the text colour at half strength, muted ones when disabled.
    p.setColor(QPalette::PlaceholderText, QColor::fromRgba(withAlpha(colors().text(), 0.5)));
    // Comes after the line above because that one set the disabled group too.
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText,
               QColor::fromRgba(withAlpha(colors().muted(), 0.5)));
  } else if (name == "QAbstractItemView") {
    set(QPalette::Base, 0);
    set(QPalette::Highlight, colors().selectedFill());
    set(QPalette::HighlightedText, colors().text());
  } else if (name == "QDialog") {
    set(QPalette::Window, colors().surface());
  }
  return p;
}

void RimmedThumbShape::paint(QPainter& p, QPointF center, double activation, std::optional<QRgb> thumb) {
  const double r = radius(activation);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Shadow: a circle blurred with sigma 2, approximated by a radial falloff over ±2 sigma.
  const QPointF shadowCenter = center + QPointF(0, 1);
  const double sigma = 2;
  // The gradient reaches 4 px beyond the thumb. For a radius of 8 it is 12 px wide, with full
  // strength up to 4/12 ≈ 0.33, about half strength at the thumb's edge (8/12 ≈ 0.67) and nothing
  // at 1.
  QRadialGradient g(shadowCenter, r + 2 * sigma);
  // A thumb radius below 4 would make this stop negative, outside the 0 to 1 range a gradient
  // accepts.
  const double inner = std::max(0.0, (r - 2 * sigma) / (r + 2 * sigma));
  const double mid = r / (r + 2 * sigma);
  g.setColorAt(0, QColor::fromRgba(0x33000000));
  g.setColorAt(inner, QColor::fromRgba(0x33000000));
  g.setColorAt(mid, QColor::fromRgba(0x1A000000));
  g.setColorAt(1, QColor::fromRgba(0x00000000));
  p.setBrush(g);
  p.drawEllipse(shadowCenter, r + 2 * sigma, r + 2 * sigma);
  // Body.
  p.setBrush(QColor::fromRgba(thumb.value_or(0xFFFFFFFF)));
  p.drawEllipse(center, r, r);
  // Rim.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor::fromRgba(0x1F000000), 1));
  // Half a pixel smaller than the body, so the 1 px rim stays within the thumb and does not widen
  // it.
  p.drawEllipse(center, r - 0.5, r - 0.5);
  p.restore();
}

TarnStyle::TarnStyle(const TarnThemeData& theme)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), theme_(theme) {}

// Qt calls this when a widget starts using the style, and setButtonKind calls it again, so each
// step must bear being repeated.
void TarnStyle::polish(QWidget* w) {
  QProxyStyle::polish(w);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    // With WA_Hover Qt repaints the widget when the pointer enters or leaves. Without it the
    // State_MouseOver colours would appear only at the next unrelated repaint.
    b->setAttribute(Qt::WA_Hover);
    // Taking the filter off first leaves it installed exactly once, however often the button is
    // polished.
    b->removeEventFilter(PressFilter::instance());
    b->installEventFilter(PressFilter::instance());
  }
  if (qobject_cast<QSlider*>(w)) w->setAttribute(Qt::WA_Hover);
  if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
    // Rows show a hover fill.
    view->setAttribute(Qt::WA_Hover);
    view->viewport()->setAttribute(Qt::WA_Hover);
  }
  if (isTipLabel(w)) {
    // The label's margin gives the vertical padding (see PM_ToolTipLabelFrameWidth); this the rest.
    const int extra = theme_.tooltipPaddingX - theme_.tooltipPaddingY;
    w->setContentsMargins(extra, 0, extra, 0);
  }
  if (auto* b = qobject_cast<QPushButton*>(w)) {
    QFont f = b->font();
    f.setFamily(theme_.fontFamily);
    // There is no style option at this point, so only the stored property can tell the kind. An
    // Elevated button keeps the weight and size its font already has.
    const TarnButtonKind kind = kindOf(b, nullptr);
    if (kind == TarnButtonKind::Text) {
      f.setPixelSize(13);
      f.setWeight(QFont::Bold);
    } else if (kind != TarnButtonKind::Elevated) {
      f.setWeight(QFont::ExtraBold);
    }
    b->setFont(f);
  }
}

void TarnStyle::unpolish(QWidget* w) {
  // Without this, buttons that have moved on to another style would go on starting press effects.
  if (qobject_cast<QAbstractButton*>(w)) w->removeEventFilter(PressFilter::instance());
  QProxyStyle::unpolish(w);
}

void TarnStyle::drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p,
                              const QWidget* w) const {
  const TarnColors& c = theme_.colors();
  const QStyle::State s = opt->state;
  // A case that returns has dealt with the whole element. One that breaks hands it to Fusion after
  // the switch, mostly because the option is not of the expected type.
  switch (pe) {
    case PE_IndicatorCheckBox: {
      p->save();
      p->setRenderHint(QPainter::Antialiasing);
      const QRectF r = QRectF(opt->rect).adjusted(1, 1, -1, -1);
      const double radius = theme_.radius(4);
      if (auto overlay = theme_.buttonOverlay(s)) {
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromRgba(*overlay));
        // The halo's radius is the full width of the box, so a 16 px box gets a 32 px circle that
        // reaches past its own rectangle. It is drawn first so that the box lies on top.
        p->drawEllipse(r.center(), r.width(), r.width());
      }
      p->setBrush(QColor::fromRgba(theme_.checkBoxFill(s)));
      if (auto side = theme_.checkBoxSide(s)) {
        p->setPen(QPen(QColor::fromRgba(*side), 1.5));
        // The inset is half of the 1.5 px pen, which keeps the stroke inside r. The filled box has
        // no pen and uses r as it is, so both states come out the same size.
        p->drawPath(roundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), radius));
      } else {
        p->setPen(Qt::NoPen);
        p->drawPath(roundedRect(r, radius));
      }
      if (selected(s)) {
        // The points are fractions of the box so the tick scales with it. In a 16 px box it runs
        // from about (3.8, 8.3) down to (6.7, 11.2) and up to (12.2, 5.1).
        QPainterPath mark;
        mark.moveTo(r.left() + r.width() * 0.24, r.top() + r.height() * 0.52);
        mark.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.70);
        mark.lineTo(r.left() + r.width() * 0.76, r.top() + r.height() * 0.32);
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(QColor::fromRgba(c.onAccent()), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p->drawPath(mark);
      }
      p->restore();
      return;
    }
    case PE_IndicatorRadioButton: {
      p->save();
      p->setRenderHint(QPainter::Antialiasing);
      const QRectF r = QRectF(opt->rect).adjusted(1, 1, -1, -1);
      if (auto overlay = theme_.buttonOverlay(s)) {
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromRgba(*overlay));
        p->drawEllipse(r.center(), r.width(), r.width());
      }
      const QColor fill = QColor::fromRgba(theme_.radioFill(s));
      p->setBrush(Qt::NoBrush);
      p->setPen(QPen(fill, 2));
      // The 1 px inset is half the pen, so the ring's outer edge touches r. The dot of a selected
      // button has a radius of 16 / 4.5 ≈ 3.6 px when r is 16 px wide.
      p->drawEllipse(r.adjusted(1, 1, -1, -1));
      if (selected(s)) {
        p->setPen(Qt::NoPen);
        p->setBrush(fill);
        p->drawEllipse(r.center(), r.width() / 4.5, r.width() / 4.5);
      }
      p->restore();
      return;
    }
    case PE_PanelButtonTool: {
      p->save();
      p->setRenderHint(QPainter::Antialiasing);
      const QPainterPath shape = roundedRect(QRectF(opt->rect), theme_.radius());
      if (auto overlay = theme_.buttonOverlay(s)) p->fillPath(shape, QColor::fromRgba(*overlay));
      // find rather than of, since painting must not create a layer. The clip holds the effect
      // inside the button's rounded shape, and the restore below removes it again.
      if (PressLayer* layer = PressLayer::find(w)) {
        p->setClipPath(shape);
        layer->paint(*p);
      }
      p->restore();
      return;
    }
    case PE_FrameFocusRect:
      return;  // focus shows as the overlay colour instead
    case PE_PanelLineEdit:
      if (auto* f = qstyleoption_cast<const QStyleOptionFrame*>(opt)) {
        // A frameless field (inside a combo or spin box, or bare on a panel) draws nothing.
        if (f->lineWidth > 0) {
          paintFieldBox(p, opt->rect, opt->palette.base(), theme_.fieldBorder(s), theme_.fieldRadius());
        }
        return;
      }
      break;
    case PE_FrameLineEdit:
      paintFieldBox(p, opt->rect, Qt::NoBrush, theme_.fieldBorder(s), theme_.fieldRadius());
      return;
    case PE_Frame:
      // Item views have no frame; pixelMetric reports a frame width of 0 for them to match.
      if (qobject_cast<const QAbstractItemView*>(w)) return;
      if (isTextBox(w)) {
        // Square: the viewport fills its own rectangle inside the frame.
        paintFieldBox(p, opt->rect, Qt::NoBrush, theme_.fieldBorder(s), 0);
        return;
      }
      break;
    case PE_PanelTipLabel:
      p->fillRect(opt->rect, opt->palette.toolTipBase());  // the window mask rounds it
      return;
    case PE_PanelItemViewItem:
      if (auto* vo = qstyleoption_cast<const QStyleOptionViewItem*>(opt)) {
        QBrush fill = vo->backgroundBrush;
        // Selection beats hover, and hover beats the row's own background. The brush is always
        // taken from the Normal group, so a selected row keeps its colour when the window is
        // inactive.
        if (on(s, State_Selected))
          fill = vo->palette.brush(QPalette::Normal, QPalette::Highlight);
        else if (on(s, State_MouseOver) && !disabled(s))
          fill = QColor::fromRgba(theme_.hoverColor);
        if (fill.style() != Qt::NoBrush) fillRounded(p, QRectF(vo->rect), theme_.radius(), fill);
        return;
      }
      break;
    case PE_PanelMenu: {
      const QRectF r(opt->rect);
      fillRounded(p, r, theme_.menuRadius, QColor::fromRgba(c.surface()));
      return;
    }
    case PE_FrameMenu:
      // A call without a widget is treated as a menu. Any other widget that asks for this frame
      // gets Fusion's.
      if (qobject_cast<const QMenu*>(w) || !w) {
        paintFieldBox(p, opt->rect, Qt::NoBrush, c.line(), theme_.menuRadius);
        return;
      }
      break;
    default:
      break;
  }
  QProxyStyle::drawPrimitive(pe, opt, p, w);
}

void TarnStyle::drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p, const QWidget* w) const {
  const TarnColors& c = theme_.colors();
  const QStyle::State s = opt->state;
  if (ce == CE_PushButtonBevel) {
    const TarnButtonKind kind = kindOf(w, opt);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1 px outline on whole pixels. A button 32 px high gives a
    // shape 31 px high and a radius of 15.5, so its ends are half circles.
    const QRectF r = QRectF(opt->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = roundedRect(r, r.height() / 2);
    const bool enabled = !disabled(s);
    switch (kind) {
      case TarnButtonKind::Filled:
        p->fillPath(shape,
                    QColor::fromRgba(enabled ? theme_.filledButton : withAlpha(theme_.filledButton, 0.4)));
        if (enabled && on(s, State_MouseOver))
          p->fillPath(shape, QColor::fromRgba(withAlpha(theme_.onFilledButton, 0.08)));
        break;
      // The cases build on each other through the fallthroughs: Elevated paints fill, outline and
      // overlay, Outlined the last two, and Text only the overlay. Filled stands alone and has its
      // own hover tint.
      case TarnButtonKind::Elevated:
        p->fillPath(shape, QColor::fromRgba(theme_.plainFill));
        [[fallthrough]];
      case TarnButtonKind::Outlined:
        p->setPen(QPen(QColor::fromRgba(theme_.plainBorder), 1));
        p->drawPath(shape);
        [[fallthrough]];
      case TarnButtonKind::Text:
        if (enabled) {
          if (auto overlay = theme_.buttonOverlay(s)) p->fillPath(shape, QColor::fromRgba(*overlay));
        }
        break;
    }
    // Painted after the fill so the press shows on it, and before the label, which Qt requests as
    // a separate element and which therefore stays on top.
    if (PressLayer* layer = PressLayer::find(w)) {
      p->setClipPath(shape);
      layer->paint(*p);
    }
    p->restore();
    return;
  }
  if (ce == CE_PushButtonLabel) {
    if (auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt)) {
      // Fusion takes the label colour from the palette's ButtonText role, so the colour goes into
      // a copy of the option; the caller's option is const.
      QStyleOptionButton copy(*b);
      QRgb fg = c.text();
      switch (kindOf(w, opt)) {
        case TarnButtonKind::Filled:
          fg = theme_.onFilledButton;
          break;
        case TarnButtonKind::Text:
          fg = c.subtext();
          break;
        default:
          break;
      }
      if (disabled(s)) fg = c.muted();
      copy.palette.setColor(QPalette::ButtonText, QColor::fromRgba(fg));
      copy.palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor::fromRgba(fg));
      QProxyStyle::drawControl(ce, &copy, p, w);
      return;
    }
  }
  if (ce == CE_ItemViewItem) {
    if (auto* vo = qstyleoption_cast<const QStyleOptionViewItem*>(opt)) {
      // The fill is drawn over the full row before the contents are inset, so it also covers the
      // side padding. Going through proxy() lets a style wrapped around this one replace it.
      proxy()->drawPrimitive(PE_PanelItemViewItem, vo, p, w);
      // The row's contents inside its padding, over the fill already drawn.
      QStyleOptionViewItem inner(*vo);
      inner.rect = vo->rect.adjusted(theme_.itemPaddingX, 0, -theme_.itemPaddingX, 0);
      // Already used for the panel; left in place it would be painted a second time inside the
      // padding.
      inner.backgroundBrush = Qt::NoBrush;
      // The selected flag is removed below, after which Fusion picks the plain Text role. Copying
      // HighlightedText into it first keeps the selected text colour.
      if (on(s, State_Selected)) {
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
          inner.palette.setBrush(g, QPalette::Text, vo->palette.brush(g, QPalette::HighlightedText));
        }
      }
      // With these flags set Fusion would draw its own selection, hover and focus marks over the
      // fill.
      inner.state &= ~(State_Selected | State_MouseOver | State_HasFocus);
      QProxyStyle::drawControl(ce, &inner, p, w);
      return;
    }
  }
  if (ce == CE_ProgressBar) {
    if (auto* pb = qstyleoption_cast<const QStyleOptionProgressBar*>(opt)) {
      // A thin track with the done part in the accent; no text.
      const bool horizontal = on(s, State_Horizontal);
      const int t = theme_.progressThickness;
      // The bar is centred in whatever space it is given. With a thickness of 4 in a rectangle 20
      // px high it starts 8 px down.
      QRect band = pb->rect;
      if (horizontal && band.height() > t)
        band = QRect(band.left(), band.top() + (band.height() - t) / 2, band.width(), t);
      if (!horizontal && band.width() > t)
        band = QRect(band.left() + (band.width() - t) / 2, band.top(), t, band.height());
      const QRectF track(band);
      const double radius = t / 2.0;
      fillRounded(p, track, radius, QColor::fromRgba(theme_.progressTrack));
      double done = 1;  // busy: the whole track
      if (pb->maximum > pb->minimum) {
        // The 64-bit step keeps the subtraction from overflowing for extreme ranges. A value of 50
        // between 0 and 200 gives 0.25; a reset bar, whose value lies below the minimum, is
        // clamped to 0 and draws only its track.
        done = std::clamp(
            double(qint64(pb->progress) - pb->minimum) / (double(qint64(pb->maximum) - pb->minimum)), 0.0,
            1.0);
      }
      if (done <= 0) return;
      // For a horizontal bar, inverted appearance and a right-to-left layout cancel each other
      // out. A vertical bar ignores the layout direction and fills from the bottom unless it is
      // inverted.
      const bool reversed = pb->invertedAppearance != (horizontal && pb->direction == Qt::RightToLeft);
      QRectF chunk = track;
      if (horizontal) {
        chunk.setWidth(track.width() * done);
        if (reversed) chunk.moveRight(track.right());
      } else {
        chunk.setHeight(track.height() * done);
        if (!reversed) chunk.moveBottom(track.bottom());
      }
      fillRounded(p, chunk, radius, QColor::fromRgba(c.accent()));
      return;
    }
  }
  if (ce == CE_MenuItem) {
    if (auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt)) {
      const QRect r = mi->rect;
      if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
        // The line sits 4 px down in the 9 px that sizeFromContents gives a separator, leaving 4
        // px above it and 4 px below.
        p->fillRect(QRect(r.left() + 8, r.top() + 4, r.width() - 16, 1), QColor::fromRgba(c.line()));
        return;
      }
      const bool enabled = !disabled(s);
      if (enabled && on(s, State_Selected))
        fillRounded(p, QRectF(r), theme_.radius(6), QColor::fromRgba(theme_.hoverColor));
      const QColor fg = QColor::fromRgba(enabled ? c.text() : c.muted());
      const int padX = theme_.menuItemPaddingX;
      QRect text = r.adjusted(padX, 0, -padX, 0);
      // A checked item that also has an icon shows only the icon. The 12 px square is centred
      // across the left padding, so a padding of 24 leaves 6 px on either side of it.
      if (mi->checked || !mi->icon.isNull()) {
        // The mark or icon stands in the left padding.
        const QRect mark(r.left() + (padX - 12) / 2, r.center().y() - 6, 12, 12);
        if (!mi->icon.isNull()) {
          mi->icon.paint(p, mark, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
        } else {
          p->save();
          p->setRenderHint(QPainter::Antialiasing);
          p->setPen(QPen(fg, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
          QPainterPath tick;
          tick.moveTo(mark.left() + 1.5, mark.top() + 6.5);
          tick.lineTo(mark.left() + 4.5, mark.top() + 9.5);
          tick.lineTo(mark.left() + 10.5, mark.top() + 3);
          p->drawPath(tick);
          p->restore();
        }
      }
      QString label = mi->text;
      // The text before a tab is the label and the text after it is the shortcut, as in
      // "Copy\tCtrl+C". The shortcut is drawn right-aligned in the secondary colour, then cut off
      // before the label is drawn.
      const qsizetype tab = label.indexOf(QLatin1Char('\t'));
      p->save();
      p->setPen(fg);
      p->setFont(mi->font);
      if (tab >= 0) {
        p->setPen(QColor::fromRgba(enabled ? c.subtext() : c.muted()));
        p->drawText(text, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, label.mid(tab + 1));
        p->setPen(fg);
        label.truncate(tab);
      }
      p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, label);
      p->restore();
      if (mi->menuItemType == QStyleOptionMenuItem::SubMenu) {
        QStyleOption arrow(*mi);
        arrow.rect = QRect(r.right() - padX + 2, r.center().y() - 5, 10, 10);
        arrow.palette.setColor(QPalette::ButtonText, fg);
        proxy()->drawPrimitive(
            mi->direction == Qt::RightToLeft ? PE_IndicatorArrowLeft : PE_IndicatorArrowRight, &arrow, p, w);
      }
      return;
    }
  }
  if (ce == CE_MenuEmptyArea) return;  // the panel already filled it
  QProxyStyle::drawControl(ce, opt, p, w);
}

void TarnStyle::drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                                   const QWidget* w) const {
  if (cc == CC_Slider) {
    if (auto* so = qstyleoption_cast<const QStyleOptionSlider*>(opt)) {
      const bool horizontal = so->orientation == Qt::Horizontal;
      // Taken from this class's own subControlRect, the same geometry that mouse hits are tested
      // against, so the thumb is drawn where it can be grabbed.
      const QRect groove = subControlRect(cc, so, SC_SliderGroove, w);
      const QRect handle = subControlRect(cc, so, SC_SliderHandle, w);
      const QPointF hc = QRectF(handle).center();
      const bool enabled = so->state.testFlag(State_Enabled);
      const double th = theme_.sliderTrackHeight;
      p->save();
      p->setRenderHint(QPainter::Antialiasing);
      p->setPen(Qt::NoPen);
      // The track is placed around the handle's centre and not the groove's, so the two stay
      // aligned even when the rectangle has an odd size.
      QRectF track = horizontal ? QRectF(groove.left(), hc.y() - th / 2, groove.width(), th)
                                : QRectF(hc.x() - th / 2, groove.top(), th, groove.height());
      p->setBrush(
          QColor::fromRgba(enabled ? theme_.sliderInactiveTrack : theme_.sliderDisabledInactiveTrack));
      p->drawRoundedRect(track, th / 2, th / 2);
      QRectF active = track;
      const bool reversed = so->upsideDown != (horizontal && so->direction == Qt::RightToLeft);
      if (horizontal) {
        if (!reversed)
          active.setRight(hc.x());
        else
          active.setLeft(hc.x());
      } else {
        if (reversed)
          active.setBottom(hc.y());
        else
          active.setTop(hc.y());
      }
      p->setBrush(QColor::fromRgba(enabled ? theme_.sliderActiveTrack : theme_.sliderDisabledActiveTrack));
      p->drawRoundedRect(active, th / 2, th / 2);
      // The handle must be the active part, so pressing the bare track does not enlarge the thumb.
      const bool pressed =
          so->activeSubControls.testFlag(SC_SliderHandle) && so->state.testFlag(State_Sunken);
      const bool hovered =
          so->activeSubControls.testFlag(SC_SliderHandle) && so->state.testFlag(State_MouseOver);
      if (enabled && (pressed || hovered || so->state.testFlag(State_HasFocus))) {
        p->setBrush(QColor::fromRgba(theme_.sliderOverlay));
        // The radius of 14 is tied to the 14 in the inset of subControlRect and to the 30 px
        // slider thickness. A larger halo needs both of them raised.
        p->drawEllipse(hc, 14.0, 14.0);
      }
      p->restore();
      RimmedThumbShape::paint(*p, hc, pressed ? 1.0 : 0.0, theme_.sliderThumb);
      return;
    }
  }
  if (cc == CC_ToolButton) {
    // Icon buttons draw their text and glyph in the secondary text colour.
    if (auto* to = qstyleoption_cast<const QStyleOptionToolButton*>(opt)) {
      QStyleOptionToolButton copy(*to);
      const QRgb fg = to->state.testFlag(State_Enabled) ? theme_.colors().subtext() : theme_.colors().muted();
      copy.palette.setColor(QPalette::ButtonText, QColor::fromRgba(fg));
      copy.palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor::fromRgba(fg));
      QProxyStyle::drawComplexControl(cc, &copy, p, w);
      return;
    }
  }
  if (cc == CC_ScrollBar) {
    // No groove, no arrows: only the rounded handle over whatever lies beneath.
    if (auto* sb = qstyleoption_cast<const QStyleOptionSlider*>(opt)) {
      const QRect handle = proxy()->subControlRect(cc, sb, SC_ScrollBarSlider, w);
      // A scroll bar can ask for only some of its parts, so the handle is drawn only when
      // requested and when it has a real rectangle.
      if (sb->subControls.testFlag(SC_ScrollBarSlider) && handle.isValid()) {
        fillRounded(p, QRectF(handle), theme_.scrollBarRadius, QColor::fromRgba(theme_.scrollBarThumb));
      }
      return;
    }
  }
  if (cc == CC_ComboBox) {
    if (auto* co = qstyleoption_cast<const QStyleOptionComboBox*>(opt)) {
      if (co->frame) {
        paintFieldBox(p, co->rect, co->palette.base(), theme_.fieldBorder(co->state), theme_.fieldRadius());
      } else {
        paintFieldBox(p, co->rect, co->palette.base(), std::nullopt, theme_.fieldRadius());
      }
      return;
    }
  }
  if (cc == CC_SpinBox) {
    if (auto* so = qstyleoption_cast<const QStyleOptionSpinBox*>(opt)) {
      if (so->frame)
        paintFieldBox(p, so->rect, so->palette.base(), theme_.fieldBorder(so->state), theme_.fieldRadius());
      // The box is painted above, so Fusion gets a copy with the frame turned off and adds just
      // the step buttons. With the frame left on it would paint its own over ours.
      QStyleOptionSpinBox buttons(*so);
      buttons.frame = false;
      buttons.subControls &= ~SC_SpinBoxFrame;
      QProxyStyle::drawComplexControl(cc, &buttons, p, w);
      return;
    }
  }
  QProxyStyle::drawComplexControl(cc, opt, p, w);
}

QRect TarnStyle::subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                                const QWidget* w) const {
  if (cc == CC_Slider) {
    if (auto* so = qstyleoption_cast<const QStyleOptionSlider*>(opt)) {
      const QSize thumb = RimmedThumbShape::preferredSize();
      const bool horizontal = so->orientation == Qt::Horizontal;
      // Room for the pressed thumb and its overlay at both ends.
      const int inset = 14 - thumb.width() / 2 + 1;
      // A 16 px thumb, for example, gives an inset of 14 − 8 + 1 = 7. Its centre then stops 15 px
      // from either end, which holds the 14 px halo with a pixel to spare.
      QRect groove = so->rect;
      if (horizontal)
        groove.adjust(inset, 0, -inset, 0);
      else
        groove.adjust(0, inset, 0, -inset);
      if (sc == SC_SliderGroove) return groove;
      if (sc == SC_SliderHandle) {
        // The thumb travels the groove's length less its own: 84 px for a 16 px thumb in a 100 px
        // groove, which puts the middle value at 42. A groove shorter than the thumb gives a
        // negative span, which is raised to 0.
        const int span = (horizontal ? groove.width() : groove.height()) - thumb.width();
        const int pos = sliderPositionFromValue(so->minimum, so->maximum, so->sliderPosition,
                                                std::max(0, span), so->upsideDown);
        if (horizontal) {
          // QRect::center rounds down, hence the added 1. In a rectangle 30 px high starting at 0
          // it gives 14, and a 16 px thumb is placed at 14 − 8 + 1 = 7 with 7 px free above and
          // below.
          return QRect(groove.left() + pos, so->rect.center().y() - thumb.height() / 2 + 1, thumb.width(),
                       thumb.height());
        }
        return QRect(so->rect.center().x() - thumb.width() / 2 + 1, groove.top() + pos, thumb.width(),
                     thumb.height());
      }
    }
  }
  if (cc == CC_ScrollBar) {
    if (auto* sb = qstyleoption_cast<const QStyleOptionSlider*>(opt)) {
      const QRect r = sb->rect;
      const bool horizontal = sb->orientation == Qt::Horizontal;
      const int length = horizontal ? r.width() : r.height();
      // Widened to 64 bits because the difference of two int limits may not fit in an int.
      const qint64 range = qint64(sb->maximum) - sb->minimum;
      // With nothing to scroll the handle fills the whole bar and start stays 0.
      int handle = length;
      if (range > 0) {
        // The handle is to the bar what the page is to the whole content. A 200 px bar with a
        // range of 300 and a page of 100 gives 200 × 100 / 400 = 50 px.
        handle = int(qint64(sb->pageStep) * length / (range + sb->pageStep));
        handle =
            std::clamp(handle, std::min(proxy()->pixelMetric(PM_ScrollBarSliderMin, sb, w), length), length);
      }
      // The handle moves over the length it leaves free. In that 200 px bar with a 50 px handle,
      // position 150 of 300 starts it at 75.
      const int start = range > 0 ? sliderPositionFromValue(sb->minimum, sb->maximum, sb->sliderPosition,
                                                            length - handle, sb->upsideDown)
                                  : 0;
      // Lays a stretch measured along the bar onto its real axis, over the bar's full breadth, so
      // the cases below need not care about the orientation.
      auto along = [&](int from, int size) {
        return horizontal ? QRect(r.left() + from, r.top(), size, r.height())
                          : QRect(r.left(), r.top() + from, r.width(), size);
      };
      QRect out;
      switch (sc) {
        case SC_ScrollBarGroove:
          out = r;
          break;
        case SC_ScrollBarSlider:
          out = along(start, handle);
          break;
        // The areas before the handle, the handle itself and the area after it add up to the bar
        // exactly, such as 75 + 50 + 75 = 200, so each point on it belongs to one of them.
        case SC_ScrollBarSubPage:
          out = along(0, start);
          break;
        case SC_ScrollBarAddPage:
          out = along(start + handle, length - start - handle);
          break;
        default:
          return {};  // no arrow buttons
      }
      // Mirrors horizontal bars in right-to-left layouts. Parts of a vertical bar span its full
      // width, so mirroring leaves them where they are.
      return visualRect(sb->direction, r, out);
    }
  }
  if (cc == CC_ComboBox) {
    if (auto* co = qstyleoption_cast<const QStyleOptionComboBox*>(opt)) {
      const int b = co->frame ? 1 : 0;
      const QRect inner = co->rect.adjusted(b, b, -b, -b);
      const int arrow = theme_.comboArrowWidth;
      QRect out;
      switch (sc) {
        case SC_ComboBoxFrame:
        case SC_ComboBoxListBoxPopup:
          out = co->rect;
          break;
        case SC_ComboBoxArrow:
          // QRect::right() is the last pixel inside the rectangle, so the 1 is needed to end
          // flush. An inner box covering 1 to 100 with a 20 px arrow area starts it at 81.
          out = QRect(inner.right() - arrow + 1, inner.top(), arrow, inner.height());
          break;
        case SC_ComboBoxEditField:
          // Fusion draws the label one pixel inside the field.
          out = inner.adjusted(theme_.fieldPaddingX - 1, theme_.fieldPaddingY, -arrow, -theme_.fieldPaddingY);
          break;
        default:
          return QProxyStyle::subControlRect(cc, opt, sc, w);
      }
      // The areas are worked out for left-to-right and mirrored here, which moves the arrow to the
      // left edge in right-to-left layouts.
      return visualRect(co->direction, co->rect, out);
    }
  }
  return QProxyStyle::subControlRect(cc, opt, sc, w);
}

QRect TarnStyle::subElementRect(SubElement se, const QStyleOption* opt, const QWidget* w) const {
  if (se == SE_LineEditContents) {
    if (auto* f = qstyleoption_cast<const QStyleOptionFrame*>(opt); f && f->lineWidth > 0) {
      // Takes off on each side what sizeFromContents adds for CT_LineEdit; if the two differ, the
      // text is cut short or gets too much room. A field without a frame keeps its whole
      // rectangle.
      const int x = f->lineWidth + theme_.fieldPaddingX, y = f->lineWidth + theme_.fieldPaddingY;
      return opt->rect.adjusted(x, y, -x, -y);
    }
    if (opt) return opt->rect;
  }
  return QProxyStyle::subElementRect(se, opt, w);
}

int TarnStyle::pixelMetric(PixelMetric pm, const QStyleOption* opt, const QWidget* w) const {
  switch (pm) {
    case PM_SliderLength:
    case PM_SliderControlThickness:
      return RimmedThumbShape::preferredSize().width();
    case PM_SliderThickness:
      // Wide enough for the 28 px halo around the thumb with a pixel on either side.
      return 30;
    case PM_ScrollBarExtent:
      return theme_.scrollBarThickness;
    case PM_ScrollBarSliderMin:
      return theme_.scrollBarMinLength;
    case PM_DefaultFrameWidth:
      // Views get no frame, while text fields reserve the 1 px that paintFieldBox uses for its
      // outline.
      if (qobject_cast<const QAbstractItemView*>(w)) return 0;
      if (qobject_cast<const QLineEdit*>(w) || isTextBox(w)) return 1;
      break;
    case PM_MenuPanelWidth:
      return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
      return theme_.menuPadding;
    case PM_ToolTipLabelFrameWidth:
      return theme_.tooltipPaddingY - 1;  // the label adds one
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
      // The check box and radio button drawing takes 1 px off each side, so the visible mark is 16
      // px.
      return 18;
    default:
      break;
  }
  return QProxyStyle::pixelMetric(pm, opt, w);
}

int TarnStyle::styleHint(StyleHint sh, const QStyleOption* opt, const QWidget* w,
                         QStyleHintReturn* ret) const {
  if (sh == SH_ToolTip_WakeUpDelay) return theme_.tooltipDelayMs;
  if (sh == SH_ToolTip_Mask || sh == SH_Menu_Mask) {
    // Top-level popups get their rounded corners from a window mask.
    if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(ret); mask && opt) {
      const double r = sh == SH_ToolTip_Mask ? theme_.tooltipRadius : theme_.menuRadius;
      QPainterPath path;
      path.addRoundedRect(QRectF(opt->rect), r, r);
      // A region is made of whole pixels, so the corners cut by the mask are stepped, not
      // smoothed. Returning 1 tells the caller that the mask is to be used.
      mask->region = QRegion(path.toFillPolygon().toPolygon());
      return 1;
    }
  }
  return QProxyStyle::styleHint(sh, opt, w, ret);
}

QSize TarnStyle::sizeFromContents(ContentsType ct, const QStyleOption* opt, const QSize& size,
                                  const QWidget* w) const {
  switch (ct) {
    case CT_LineEdit:
      if (auto* f = qstyleoption_cast<const QStyleOptionFrame*>(opt); f && f->lineWidth > 0) {
        // The frame and padding count twice, once per side: a 1 px frame with a padding of 9 adds
        // 20 px to that dimension.
        return size +
               QSize(2 * (f->lineWidth + theme_.fieldPaddingX), 2 * (f->lineWidth + theme_.fieldPaddingY));
      }
      return size;
    case CT_ComboBox:
      if (auto* co = qstyleoption_cast<const QStyleOptionComboBox*>(opt)) {
        // Leaves room for the same border, padding and arrow area that subControlRect takes away
        // for the edit field.
        const int b = co->frame ? 1 : 0;
        return size +
               QSize(2 * (b + theme_.fieldPaddingX) + theme_.comboArrowWidth, 2 * (b + theme_.fieldPaddingY));
      }
      break;
    case CT_ItemViewItem:
      // drawControl insets the contents of a row by this padding on both sides, so the row has to
      // be that much wider or its text would be shortened.
      return QProxyStyle::sizeFromContents(ct, opt, size, w) + QSize(2 * theme_.itemPaddingX, 0);
    case CT_ProgressBar:
      if (opt && opt->state.testFlag(State_Horizontal)) return {size.width(), theme_.progressThickness};
      return {theme_.progressThickness, size.height()};
    case CT_MenuItem:
      if (auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt)) {
        if (mi->menuItemType == QStyleOptionMenuItem::Separator) return {size.width(), 9};
        // Keeps at least 24 px more between a label and the shortcut drawn at the right edge of
        // the same row.
        const int shortcutGap = mi->text.contains(QLatin1Char('\t')) ? 24 : 0;
        const int height = std::max(size.height(), mi->fontMetrics.height());
        return {size.width() + 2 * theme_.menuItemPaddingX + shortcutGap,
                height + 2 * theme_.menuItemPaddingY};
      }
      break;
    default:
      break;
  }
  QSize s = QProxyStyle::sizeFromContents(ct, opt, size, w);
  if (ct == CT_PushButton) {
    // Stadium buttons need room for their round ends.
    s.setWidth(std::max(s.width(), size.width() + 32));
    // At the minimum height of 32 the round ends have a radius of about 16, which is what the 32
    // px of extra width provides on each side.
    s.setHeight(std::max(s.height(), 32));
  }
  return s;
}

bool applyTheme(QApplication& app, const TarnThemeData& theme) {
  // The application deletes the style when someone else replaces it.
  static QPointer<TarnStyle> installed;
  // Nothing is touched and false is returned when the same theme is already in place; any real
  // change returns true.
  if (installed && installed->theme() == theme) return false;
  // The property first: widgets polished by the new style read the scheme from it.
  app.setProperty(kTarnColorsProperty, QVariant::fromValue(theme.colors()));
  // A step of the corners, glass tint or glow slider: the palettes and the fonts hold none of
  // them, so the style takes the scheme in place. Setting a style anew polishes, re-palettes and
  // re-fonts every widget of the program (and lays each out again) at every step of the drag.
  const auto sliderFree = [](const TarnColors& c) {
    // Sets the three slider values to the same number on both schemes, so comparing the results
    // shows whether anything else differs.
    return c.copyWith({.frost = 1.0, .glow = 1.0, .roundness = 1.0});
  };
  // The shortcut applies only while our style is still the application's current one; otherwise
  // changing its data would not show anywhere.
  if (installed && QApplication::style() == installed.data() &&
      sliderFree(installed->theme().colors()) == sliderFree(theme.colors())) {
    // Must be read before setTheme, which replaces the old roundness it is compared with.
    const bool corners = installed->theme().colors().roundness() != theme.colors().roundness();
    installed->setTheme(theme);
    // The style rounds the boxes of fields, check boxes, tool buttons and item rows by the
    // scheme's roundness (the tint and the glow it paints nothing with).
    if (corners) {
      for (QWidget* w : QApplication::allWidgets()) {
        // Hidden widgets paint themselves afresh when they are shown, so they need no update now.
        if (!w->isVisible()) continue;
        // The rows of a view are painted on its viewport, and updating the view itself would not
        // redraw them.
        if (auto* view = qobject_cast<QAbstractItemView*>(w))
          view->viewport()->update();
        else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
                 qobject_cast<QCheckBox*>(w) || qobject_cast<QToolButton*>(w))
          w->update();
      }
    }
    return true;
  }
  installed = new TarnStyle(theme);
  // The application takes ownership of the style and deletes the one it replaces. It also polishes
  // the widgets again, which is why the colour property was set before.
  QApplication::setStyle(installed);
  QApplication::setPalette(theme.palette());
  // These must follow the general palette, because setting a palette without a class name
  // overrides the ones set for single classes.
  for (const char* name : kPaletteClasses) QApplication::setPalette(theme.palette(name), name);
  QApplication::setFont(theme.font());
  QFont tip = theme.font();
  tip.setPixelSize(theme.tooltipFontPx);
  QToolTip::setFont(tip);
  return true;
}

void followSchemeBackground(QWidget* root, const TarnColors& colors) {
  const QColor background = QColor::fromRgba(TarnThemeData(colors).pageBackground);
  QPalette pal = root->palette();
  // Setting a palette sends change events to the widget and its children, so it is skipped when
  // the widget already holds this background itself. A matching colour that is merely inherited
  // does not count, as it would change with the application's palette.
  if (root->testAttribute(Qt::WA_SetPalette) && pal.color(QPalette::Window) == background &&
      pal.isBrushSet(QPalette::Active, QPalette::Window))
    return;
  pal.setColor(QPalette::Window, background);
  root->setPalette(pal);
}

void setButtonKind(QWidget* button, TarnButtonKind kind) {
  // Stored before the widget is polished again, since polish reads it to choose the font. The
  // drawing code reads the same property at each paint, hence the update at the end.
  button->setProperty("tarnButtonKind", static_cast<int>(kind));
  if (button->style()) {
    button->style()->unpolish(button);
    button->style()->polish(button);
  }
  button->update();
}

TarnThemeData TarnColors::toThemeData() const { return TarnThemeData(*this); }
