#include "look/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadialGradient>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

#include <cmath>

#include "look/press.h"
#include "look/woff.h"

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
};

QHash<QString, QString>& familyMap() {
  static QHash<QString, QString> map;
  return map;
}

QString css(QRgb c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c));
}

QString px(double v) { return QString::number(std::max(0.0, v), 'f', 1) + QStringLiteral("px"); }

bool on(QStyle::State s, QStyle::StateFlag f) { return s.testFlag(f); }
bool selected(QStyle::State s) { return on(s, QStyle::State_On) || on(s, QStyle::State_Selected); }
bool disabled(QStyle::State s) { return !on(s, QStyle::State_Enabled); }

QPainterPath roundedRect(const QRectF& r, double radius) {
  QPainterPath path;
  const double rr = std::min(radius, std::min(r.width(), r.height()) / 2);
  path.addRoundedRect(r, rr, rr);
  return path;
}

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

}  // namespace

bool loadApplicationFonts() {
  static std::optional<bool> done;
  if (done) return *done;
  initThemeResources();
  bool ok = true;
  for (const BundledFont& f : kFonts) {
    const int id = QFontDatabase::addApplicationFontFromData(fontFileBytes(QString::fromLatin1(f.path)));
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
      qWarning("Could not load the font %s", f.path);
      ok = false;
      continue;
    }
    if (f.ourName) {
      familyMap().insert(QString::fromLatin1(f.ourName), families.first());
      QFont::insertSubstitution(QString::fromLatin1(f.ourName), families.first());
    }
  }
  done = ok;
  return ok;
}

QString reportedFontFamily(const QString& ourName) { return familyMap().value(ourName, ourName); }

TarnThemeData::TarnThemeData(const TarnColors& c) : extension{c} {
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

StateColor TarnThemeData::buttonOverlay(QStyle::State s) const {
  if (on(s, QStyle::State_MouseOver)) return hoverColor;
  if (on(s, QStyle::State_HasFocus)) return focusColor;
  return std::nullopt;
}

QRgb TarnThemeData::switchThumb(QStyle::State s) const {
  if (disabled(s)) return withAlpha(colors().muted(), 0.4);
  if (selected(s)) return dark() ? 0xFFF4F6F8 : 0xFFFFFFFF;
  return dark() ? 0xFFAEB3BB : 0xFFFFFFFF;
}

QRgb TarnThemeData::switchTrack(QStyle::State s) const {
  if (selected(s) && disabled(s)) return withAlpha(colors().accent(), 0.3);
  if (selected(s)) return withAlpha(colors().accent(), dark() ? 0.75 : 0.9);
  return dark() ? 0x14FFFFFF : 0x241E2227;
}

QRgb TarnThemeData::switchTrackOutline(QStyle::State s) const {
  if (selected(s)) return 0;
  return plainBorder;
}

QRgb TarnThemeData::switchOverlay(QStyle::State s) const {
  if (on(s, QStyle::State_HasFocus) || on(s, QStyle::State_MouseOver)) return withAlpha(colors().accent(), 0.1);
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
  if (selected(s)) return std::nullopt;
  return colors().muted();
}

QRgb TarnThemeData::radioFill(QStyle::State s) const {
  return selected(s) ? colors().accent() : colors().muted();
}

QFont TarnThemeData::font() const {
  QFont f(fontFamily);
  f.setPixelSize(14);
  return f;
}

QPalette TarnThemeData::palette() const {
  const TarnColors& c = colors();
  QPalette p;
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
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, QColor::fromRgba(c.muted()));
  }
  return p;
}

QString TarnThemeData::styleSheet() const {
  const TarnColors& c = colors();
  const QString family = QStringLiteral("\"%1\"").arg(fontFamily);
  QString s;
  s += QStringLiteral("QToolTip { background: %1; color: white; border: none; border-radius: %2; padding: 4px 8px;"
                      " font-family: %3; font-size: 12px; }\n")
           .arg(css(tooltipBox), px(tooltipRadius), family);
  s += QStringLiteral("QLineEdit, QAbstractSpinBox, QComboBox, QPlainTextEdit, QTextEdit { background: %1;"
                      " color: %2; border: 1px solid %3; border-radius: %4; padding: 5px 10px;"
                      " selection-background-color: %5; selection-color: %2; }\n")
           .arg(css(textFieldFill), css(c.text()), css(c.line()), px(radius(12)), css(c.selection()));
  s += QStringLiteral("QLineEdit:focus, QAbstractSpinBox:focus, QComboBox:focus, QPlainTextEdit:focus,"
                      " QTextEdit:focus { border: 1px solid %1; }\n")
           .arg(css(withAlpha(c.accent(), 0.7)));
  s += QStringLiteral("QLineEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled { color: %1; }\n")
           .arg(css(c.muted()));
  s += QStringLiteral("QComboBox::drop-down { border: none; width: 20px; }\n");
  s += QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: %4; padding: 6px;"
                      " font-family: %5; font-size: 14px; }\n")
           .arg(css(c.surface()), css(c.text()), css(c.line()), px(menuRadius), family);
  s += QStringLiteral("QMenu::item { padding: 6px 16px; border-radius: %1; background: transparent; }\n")
           .arg(px(radius(6)));
  s += QStringLiteral("QMenu::item:selected { background: %1; }\n").arg(css(hoverColor));
  s += QStringLiteral("QMenu::item:disabled { color: %1; }\n").arg(css(c.muted()));
  s += QStringLiteral("QMenu::separator { height: 1px; background: %1; margin: 4px 8px; }\n").arg(css(c.line()));
  s += QStringLiteral("QDialog { background: %1; }\n").arg(css(c.surface()));
  for (const char* axis : {"vertical", "horizontal"}) {
    const bool v = QLatin1String(axis) == QLatin1String("vertical");
    s += QStringLiteral("QScrollBar:%1 { background: transparent; border: none; margin: 0; %2: %3px; }\n")
             .arg(QLatin1String(axis), v ? QStringLiteral("width") : QStringLiteral("height"))
             .arg(scrollBarThickness);
    s += QStringLiteral("QScrollBar::handle:%1 { background: %2; border-radius: %3; %4: 24px; }\n")
             .arg(QLatin1String(axis), css(scrollBarThumb), px(scrollBarRadius),
                  v ? QStringLiteral("min-height") : QStringLiteral("min-width"));
    s += QStringLiteral("QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { width: 0; height: 0; border: none; }\n")
             .arg(QLatin1String(axis));
    s += QStringLiteral("QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { background: transparent; }\n")
             .arg(QLatin1String(axis));
  }
  s += QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; max-height: 4px;"
                      " color: transparent; text-align: center; }\n")
           .arg(css(progressTrack));
  s += QStringLiteral("QProgressBar::chunk { background: %1; border-radius: 2px; }\n").arg(css(c.accent()));
  s += QStringLiteral("QAbstractItemView { background: transparent; color: %1; border: none; outline: none;"
                      " selection-background-color: %2; selection-color: %1; }\n")
           .arg(css(c.text()), css(c.selectedFill()));
  s += QStringLiteral("QAbstractItemView::item { border-radius: %1; padding: 2px 6px; }\n").arg(px(radius()));
  s += QStringLiteral("QAbstractItemView::item:hover { background: %1; }\n").arg(css(hoverColor));
  s += QStringLiteral("QAbstractItemView::item:selected { background: %1; color: %2; }\n")
           .arg(css(c.selectedFill()), css(c.text()));
  return s;
}

void RimmedThumbShape::paint(QPainter& p, QPointF center, double activation, std::optional<QRgb> thumb) {
  const double r = radius(activation);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Shadow: a circle blurred with sigma 2, approximated by a radial falloff over ±2 sigma.
  const QPointF shadowCenter = center + QPointF(0, 1);
  const double sigma = 2;
  QRadialGradient g(shadowCenter, r + 2 * sigma);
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
  p.drawEllipse(center, r - 0.5, r - 0.5);
  p.restore();
}

TarnStyle::TarnStyle(const TarnThemeData& theme)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), theme_(theme) {}

void TarnStyle::polish(QWidget* w) {
  QProxyStyle::polish(w);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setAttribute(Qt::WA_Hover);
    b->removeEventFilter(PressFilter::instance());
    b->installEventFilter(PressFilter::instance());
  }
  if (qobject_cast<QSlider*>(w)) w->setAttribute(Qt::WA_Hover);
  if (auto* b = qobject_cast<QPushButton*>(w)) {
    QFont f = b->font();
    f.setFamily(theme_.fontFamily);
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
  if (qobject_cast<QAbstractButton*>(w)) w->removeEventFilter(PressFilter::instance());
  QProxyStyle::unpolish(w);
}

void TarnStyle::drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const {
  const TarnColors& c = theme_.colors();
  const QStyle::State s = opt->state;
  switch (pe) {
    case PE_IndicatorCheckBox: {
      p->save();
      p->setRenderHint(QPainter::Antialiasing);
      const QRectF r = QRectF(opt->rect).adjusted(1, 1, -1, -1);
      const double radius = theme_.radius(4);
      if (auto overlay = theme_.buttonOverlay(s)) {
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromRgba(*overlay));
        p->drawEllipse(r.center(), r.width(), r.width());
      }
      p->setBrush(QColor::fromRgba(theme_.checkBoxFill(s)));
      if (auto side = theme_.checkBoxSide(s)) {
        p->setPen(QPen(QColor::fromRgba(*side), 1.5));
        p->drawPath(roundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), radius));
      } else {
        p->setPen(Qt::NoPen);
        p->drawPath(roundedRect(r, radius));
      }
      if (selected(s)) {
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
      if (PressLayer* layer = PressLayer::find(w)) {
        p->setClipPath(shape);
        layer->paint(*p);
      }
      p->restore();
      return;
    }
    case PE_FrameFocusRect:
      return;  // focus shows as the overlay colour instead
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
    const QRectF r = QRectF(opt->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = roundedRect(r, r.height() / 2);
    const bool enabled = !disabled(s);
    switch (kind) {
      case TarnButtonKind::Filled:
        p->fillPath(shape, QColor::fromRgba(enabled ? theme_.filledButton : withAlpha(theme_.filledButton, 0.4)));
        if (enabled && on(s, State_MouseOver)) p->fillPath(shape, QColor::fromRgba(withAlpha(theme_.onFilledButton, 0.08)));
        break;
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
    if (PressLayer* layer = PressLayer::find(w)) {
      p->setClipPath(shape);
      layer->paint(*p);
    }
    p->restore();
    return;
  }
  if (ce == CE_PushButtonLabel) {
    if (auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt)) {
      QStyleOptionButton copy(*b);
      QRgb fg = c.text();
      switch (kindOf(w, opt)) {
        case TarnButtonKind::Filled: fg = theme_.onFilledButton; break;
        case TarnButtonKind::Text: fg = c.subtext(); break;
        default: break;
      }
      if (disabled(s)) fg = c.muted();
      copy.palette.setColor(QPalette::ButtonText, QColor::fromRgba(fg));
      copy.palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor::fromRgba(fg));
      QProxyStyle::drawControl(ce, &copy, p, w);
      return;
    }
  }
  QProxyStyle::drawControl(ce, opt, p, w);
}

void TarnStyle::drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                                   const QWidget* w) const {
  if (cc == CC_Slider) {
    if (auto* so = qstyleoption_cast<const QStyleOptionSlider*>(opt)) {
      const bool horizontal = so->orientation == Qt::Horizontal;
      const QRect groove = subControlRect(cc, so, SC_SliderGroove, w);
      const QRect handle = subControlRect(cc, so, SC_SliderHandle, w);
      const QPointF hc = QRectF(handle).center();
      const bool enabled = so->state.testFlag(State_Enabled);
      const double th = theme_.sliderTrackHeight;
      p->save();
      p->setRenderHint(QPainter::Antialiasing);
      p->setPen(Qt::NoPen);
      QRectF track = horizontal ? QRectF(groove.left(), hc.y() - th / 2, groove.width(), th)
                                : QRectF(hc.x() - th / 2, groove.top(), th, groove.height());
      p->setBrush(QColor::fromRgba(enabled ? theme_.sliderInactiveTrack : theme_.sliderDisabledInactiveTrack));
      p->drawRoundedRect(track, th / 2, th / 2);
      QRectF active = track;
      const bool reversed = so->upsideDown != (horizontal && so->direction == Qt::RightToLeft);
      if (horizontal) {
        if (!reversed) active.setRight(hc.x());
        else active.setLeft(hc.x());
      } else {
        if (reversed) active.setBottom(hc.y());
        else active.setTop(hc.y());
      }
      p->setBrush(QColor::fromRgba(enabled ? theme_.sliderActiveTrack : theme_.sliderDisabledActiveTrack));
      p->drawRoundedRect(active, th / 2, th / 2);
      const bool pressed = so->activeSubControls.testFlag(SC_SliderHandle) && so->state.testFlag(State_Sunken);
      const bool hovered = so->activeSubControls.testFlag(SC_SliderHandle) && so->state.testFlag(State_MouseOver);
      if (enabled && (pressed || hovered || so->state.testFlag(State_HasFocus))) {
        p->setBrush(QColor::fromRgba(theme_.sliderOverlay));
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
      QRect groove = so->rect;
      if (horizontal) groove.adjust(inset, 0, -inset, 0);
      else groove.adjust(0, inset, 0, -inset);
      if (sc == SC_SliderGroove) return groove;
      if (sc == SC_SliderHandle) {
        const int span = (horizontal ? groove.width() : groove.height()) - thumb.width();
        const int pos = sliderPositionFromValue(so->minimum, so->maximum, so->sliderPosition, std::max(0, span),
                                                so->upsideDown);
        if (horizontal) {
          return QRect(groove.left() + pos, so->rect.center().y() - thumb.height() / 2 + 1, thumb.width(),
                       thumb.height());
        }
        return QRect(so->rect.center().x() - thumb.width() / 2 + 1, groove.top() + pos, thumb.width(), thumb.height());
      }
    }
  }
  return QProxyStyle::subControlRect(cc, opt, sc, w);
}

int TarnStyle::pixelMetric(PixelMetric pm, const QStyleOption* opt, const QWidget* w) const {
  switch (pm) {
    case PM_SliderLength:
    case PM_SliderControlThickness:
      return RimmedThumbShape::preferredSize().width();
    case PM_SliderThickness:
      return 30;
    case PM_ScrollBarExtent:
      return theme_.scrollBarThickness;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
      return 18;
    default:
      return QProxyStyle::pixelMetric(pm, opt, w);
  }
}

int TarnStyle::styleHint(StyleHint sh, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const {
  if (sh == SH_ToolTip_WakeUpDelay) return theme_.tooltipDelayMs;
  if (sh == SH_ToolTip_Mask || sh == SH_Menu_Mask) {
    // Top-level popups get their rounded corners from a window mask.
    if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(ret); mask && opt) {
      const double r = sh == SH_ToolTip_Mask ? theme_.tooltipRadius : theme_.menuRadius;
      QPainterPath path;
      path.addRoundedRect(QRectF(opt->rect), r, r);
      mask->region = QRegion(path.toFillPolygon().toPolygon());
      return 1;
    }
  }
  return QProxyStyle::styleHint(sh, opt, w, ret);
}

QSize TarnStyle::sizeFromContents(ContentsType ct, const QStyleOption* opt, const QSize& size,
                                  const QWidget* w) const {
  QSize s = QProxyStyle::sizeFromContents(ct, opt, size, w);
  if (ct == CT_PushButton) {
    // Stadium buttons need room for their round ends.
    s.setWidth(std::max(s.width(), size.width() + 32));
    s.setHeight(std::max(s.height(), 32));
  }
  return s;
}

bool applyTheme(QApplication& app, const TarnThemeData& theme) {
  // app.style() is the style-sheet wrapper once a sheet is set, so remember ours; the
  // application deletes it when someone else replaces the style.
  static QPointer<TarnStyle> installed;
  if (installed && installed->theme() == theme) return false;
  // The property first: widgets polished by the new style read the scheme from it.
  app.setProperty(kTarnColorsProperty, QVariant::fromValue(theme.colors()));
  app.setStyleSheet(QString());
  installed = new TarnStyle(theme);
  QApplication::setStyle(installed);
  QApplication::setPalette(theme.palette());
  QApplication::setFont(theme.font());
  app.setStyleSheet(theme.styleSheet());
  return true;
}

void setButtonKind(QWidget* button, TarnButtonKind kind) {
  button->setProperty("tarnButtonKind", static_cast<int>(kind));
  if (button->style()) {
    button->style()->unpolish(button);
    button->style()->polish(button);
  }
  button->update();
}

TarnThemeData TarnColors::toThemeData() const { return TarnThemeData(*this); }
