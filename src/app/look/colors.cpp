/*
 * Builds colour schemes: two fixed ones, one read from a JSON theme over a base, and copies with
 * altered accent, frost, glow and roundness. Theme colours pass through parseColor; an absent or
 * unreadable one falls back to the base or a tarn_fallback colour, while a wrongly typed one
 * throws ThemeTypeError. The built-in schemes have transparent panes for the glass look, so
 * fromJson and customised swap inherited panes that are not opaque when they turn glass off.
 * TarnColors::of finds a widget's scheme through its parents, then the application, then the
 * palette.
 */
#include "look/colors.h"

#include <QApplication>
#include <QJsonArray>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Guards the number parse in parseColor: toULongLong in base 16 would also take a sign or a "0x"
// prefix. Empty text is refused too.
bool isHexDigits(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) return false;
  }
  return true;
}

constexpr QRgb kNone = 0;
enum Style { kPlain, kItalic, kBold };

struct BuiltInRule {
  const char* scope;
  QRgb night;
  QRgb day;
  Style style;
};

// Both built-in schemes colour the same scopes; 0 marks a rule without a colour.
const BuiltInRule kRules[] = {
    {"comment", 0xFF6C7480, 0xFF7F8691, kItalic},
    {"punctuation.definition.comment", 0xFF6C7480, 0xFF7F8691, kPlain},
    {"string", 0xFF93D9A6, 0xFF2F7D45, kPlain},
    {"punctuation.definition.string", 0xFF93D9A6, 0xFF2F7D45, kPlain},
    {"string.regexp", 0xFFE99AB8, 0xFFB0447A, kPlain},
    {"constant.character.escape", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"constant.numeric", 0xFFF09A82, 0xFFC2562F, kPlain},
    {"constant.language", 0xFFF09A82, 0xFFC2562F, kPlain},
    {"constant.other", 0xFFF09A82, 0xFFC2562F, kPlain},
    {"constant", 0xFFF09A82, 0xFFC2562F, kPlain},
    {"keyword.operator.word", 0xFFB7A5F4, 0xFF7350C2, kPlain},
    {"keyword.operator.new", 0xFFB7A5F4, 0xFF7350C2, kPlain},
    {"keyword.operator", 0xFFB4BCCB, 0xFF5A6272, kPlain},
    {"keyword.other.unit", 0xFFF09A82, 0xFFC2562F, kPlain},
    {"keyword", 0xFFB7A5F4, 0xFF7350C2, kPlain},
    {"storage.type.function", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"storage.type.annotation", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"storage", 0xFFB7A5F4, 0xFF7350C2, kPlain},
    {"variable.language", 0xFFB7A5F4, 0xFF7350C2, kItalic},
    {"variable.parameter", 0xFF8EA7F5, 0xFF4A5FC1, kPlain},
    {"variable.other.zorblet", 0xFF8EA7F5, 0xFF4A5FC1, kPlain},
    {"variable.other.assignment", 0xFF8EA7F5, 0xFF4A5FC1, kPlain},
    {"variable.other.constant", 0xFFF09A82, 0xFFC2562F, kPlain},
    {"variable.other.enummember", 0xFFF09A82, 0xFFC2562F, kPlain},
    {"variable.other.property", 0xFF6FCDE0, 0xFF107A8C, kPlain},
    {"variable.other.object.property", 0xFF6FCDE0, 0xFF107A8C, kPlain},
    {"support.variable.property", 0xFF6FCDE0, 0xFF107A8C, kPlain},
    {"support.type.property-name", 0xFF8EA7F5, 0xFF4A5FC1, kPlain},
    {"variable", kNone, kNone, kPlain},
    {"support.function.builtin", 0xFFB7A5F4, 0xFF7350C2, kPlain},
    {"entity.name.function", 0xFF6FCDE0, 0xFF107A8C, kPlain},
    {"support.function", 0xFF6FCDE0, 0xFF107A8C, kPlain},
    {"meta.function-call", 0xFF6FCDE0, 0xFF107A8C, kPlain},
    {"entity.name.function.decorator", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"meta.decorator", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"entity.name.tag", 0xFFF09A82, 0xFFC2562F, kPlain},
    {"entity.other.attribute-name", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"entity.name.type", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"entity.name.class", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"entity.name.namespace", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"entity.other.inherited-class", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"support.type", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"support.class", 0xFFE8C17A, 0xFF93650C, kPlain},
    {"support.constant", 0xFFF09A82, 0xFFC2562F, kPlain},
    {"entity.name", 0xFF6FCDE0, 0xFF107A8C, kPlain},
    {"punctuation.section.embedded", 0xFF7F88A3, 0xFF7A8296, kPlain},
    {"punctuation.section.interpolation", 0xFF7F88A3, 0xFF7A8296, kPlain},
    {"punctuation.definition.template-expression", 0xFF7F88A3, 0xFF7A8296, kPlain},
    {"punctuation", 0xFF979FB0, 0xFF5E6574, kPlain},
    {"markup.heading", 0xFFB7A5F4, 0xFF7350C2, kBold},
    {"markup.bold", kNone, kNone, kBold},
    {"markup.italic", kNone, kNone, kItalic},
    {"markup.inline.raw", 0xFF93D9A6, 0xFF2F7D45, kPlain},
    {"markup.underline.link", 0xFF6FCDE0, 0xFF107A8C, kPlain},
    {"markup.quote", 0xFF6C7480, 0xFF7F8691, kItalic},
    {"markup.list", 0xFFB7A5F4, 0xFF7350C2, kPlain},
    {"markup.inserted", 0xFF93D9A6, 0xFF2F7D45, kPlain},
    {"markup.deleted", 0xFFF09A82, 0xFFC2562F, kPlain},
    {"invalid", 0xFFF08A8A, 0xFFC23B30, kPlain},
};

SyntaxTheme builtInSyntax(bool night) {
  QList<SyntaxRule> rules;
  for (const BuiltInRule& r : kRules) {
    QRgb c = night ? r.night : r.day;
    // A rule without a colour passes on an absent one, not transparent black, so "markup.bold"
    // sets only the weight.
    std::optional<QColor> fg;
    if (c != kNone) fg = QColor::fromRgba(c);
    rules.append(SyntaxRule(QString::fromLatin1(r.scope), fg, r.style == kItalic, r.style == kBold));
  }
  return SyntaxTheme(rules, QColor::fromRgba(night ? 0xFFDCE1EA : 0xFF1E2227));
}

bool opaque(QRgb c) { return qAlpha(c) == 255; }

// Undoes the sRGB curve for one channel of 0 to 255, giving 0.0 to 1.0, because luminance is a sum
// of linear light. The straight piece covers channels up to 10.
double linear(int channel) {
  double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1, the scale of the threshold in onAccent.
// Alpha plays no part.
double luminance(QRgb c) {
  return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

[[noreturn]] void typeError(const QString& what) {
  throw ThemeTypeError(QStringLiteral("colour theme: %1").arg(what).toStdString());
}

// A text member, none when absent or null, a type error for anything else.
std::optional<QString> textOf(const QJsonObject& o, const QString& key) {
  QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) typeError(QStringLiteral("\"%1\" is not a text").arg(key));
  return v.toString();
}

}  // namespace

// The result is 0xAARRGGBB. After a leading "#", eight digits carry the alpha last and it is moved
// to the front: "#11223344" gives 0x44112233. Without the "#" they are read as alpha first, so
// "11223344" gives 0x11223344.
std::optional<QRgb> parseColor(const QString& text) {
  if (text.isNull()) return std::nullopt;
  QString s = text.trimmed();
  int hash = s.indexOf(QLatin1Char('#'));
  if (hash >= 0) s.remove(hash, 1);
  const bool leadingHash = text.startsWith(QLatin1Char('#'));
  // "#RGBA" is short for "#RRGGBBAA", as VS Code themes write it.
  if (s.size() == 4 && leadingHash && text.size() == 5) {
    QString d;
    for (QChar c : s) d += QString(2, c);
    s = d.mid(6, 2) + d.left(6);
  } else {
    if (s.size() == 3) {
      QString d;
      for (QChar c : s) d += QString(2, c);
      s = d;
    }
    // Six digits have no alpha, so they are made opaque: "#abc" was doubled to "aabbcc" above and
    // ends as 0xFFAABBCC.
    if (s.size() == 6) s.prepend(QStringLiteral("FF"));
    else if (s.size() == 8 && leadingHash && text.size() == 9) s = s.right(2) + s.left(6);
  }
  if (!isHexDigits(s)) return std::nullopt;
  bool ok = false;
  qulonglong value = s.toULongLong(&ok, 16);
  if (!ok) return std::nullopt;
  return static_cast<QRgb>(value & 0xFFFFFFFFu);
}

// The clamp keeps the byte within 0 to 255; a larger one would lose bits in the shift. An alpha
// already in rgb is dropped, not multiplied: 0.2 gives 51, so 0xFF8FA9CF becomes 0x338FA9CF.
QRgb withAlpha(QRgb rgb, double a) {
  int alpha = static_cast<int>(std::lround(std::clamp(a, 0.0, 1.0) * 255.0));
  return (rgb & 0x00FFFFFFu) | (static_cast<QRgb>(alpha) << 24);
}

// Built once, from explicit values: the default constructor of TarnColors reads this scheme, so
// using it here would re-enter the static's own initialisation. The zero alpha of the panes is
// what customised looks for when glass is off.
const TarnColors& nightScheme() {
  static const TarnColors scheme(TarnColorValues{
      .id = QStringLiteral("tesselo-night"),
      .label = QStringLiteral("Tesselo Night"),
      .dark = true,
      .chrome = 0x00000000,
      .sidebar = 0x00000000,
      .editor = 0x00000000,
      .panel = 0x00000000,
      .line = 0x14FFFFFF,
      .text = 0xFFE7E9EC,
      .subtext = 0xFFBFC4CB,
      .muted = 0xFF868C95,
      .accent = 0xFF8FA9CF,
      .button = 0xFF6F8DB8,
      .selection = 0x3D8FA9CF,
      .lineHighlight = 0x0AFFFFFF,
      .statusBar = 0x00000000,
      .statusText = 0xFF868C95,
      .error = 0xFFE59A8E,
      .success = 0xFF9CC5A5,
      .syntax = builtInSyntax(true),
      .surface = 0xFF17191E,
      .glass = true,
      .glow = 1.0,
      .frost = 1.0,
      .roundness = 1.0,
  });
  return scheme;
}

const TarnColors& dayScheme() {
  static const TarnColors scheme(TarnColorValues{
      .id = QStringLiteral("tesselo-day"),
      .label = QStringLiteral("Tesselo Day"),
      .dark = false,
      .chrome = 0x00000000,
      .sidebar = 0x00000000,
      .editor = 0x00000000,
      .panel = 0x00000000,
      .line = 0x1A1E2227,
      .text = 0xFF1E2227,
      .subtext = 0xFF3D434B,
      .muted = 0xFF6B717A,
      .accent = 0xFF4F6E9A,
      .button = 0xFF4F6E9A,
      .selection = 0x334F6E9A,
      .lineHighlight = 0x081E2227,
      .statusBar = 0x00000000,
      .statusText = 0xFF6B717A,
      .error = 0xFFB5483D,
      .success = 0xFF3E7D58,
      .syntax = builtInSyntax(false),
      .surface = 0xFFFFFFFF,
      .glass = true,
      .glow = 1.0,
      .frost = 1.0,
      .roundness = 1.0,
  });
  return scheme;
}

TarnColors::TarnColors() : v_(nightScheme().values()) {}

QRgb TarnColors::selectedFill() const { return withAlpha(v_.accent, v_.dark ? 0.2 : 0.14); }

// Picks dark or white by how bright the accent is. The night accent 0xFF8FA9CF has a luminance
// near 0.39 and gets the dark colour; the day accent 0xFF4F6E9A, near 0.15, gets white.
QRgb TarnColors::onAccent() const { return luminance(v_.accent) > 0.35 ? 0xFF14161A : 0xFFFFFFFF; }

// Roundness outside 0 to 2 is held at the ends: a base of 8 with roundness 3 gives 16, and a
// negative roundness gives 0.
double TarnColors::controlRadius(double base) const {
  return base * std::clamp(v_.roundness, 0.0, 2.0);
}

// Tests whether a change is present, not its value, so a transparent 0 or a false still replaces
// the old one. Members without a line here, such as button, carry over.
TarnColors TarnColors::copyWith(const TarnColorChanges& c) const {
  TarnColorValues v = v_;
  if (c.accent) v.accent = *c.accent;
  if (c.chrome) v.chrome = *c.chrome;
  if (c.editor) v.editor = *c.editor;
  if (c.frost) v.frost = *c.frost;
  if (c.glass) v.glass = *c.glass;
  if (c.glow) v.glow = *c.glow;
  if (c.line) v.line = *c.line;
  if (c.panel) v.panel = *c.panel;
  if (c.roundness) v.roundness = *c.roundness;
  if (c.selection) v.selection = *c.selection;
  if (c.sidebar) v.sidebar = *c.sidebar;
  if (c.statusBar) v.statusBar = *c.statusBar;
  return TarnColors(std::move(v));
}

// Frost, glow and roundness apply in both looks. Glass can be turned off here but not on: a scheme
// without it returns the plain copy whatever glassEffect says.
TarnColors TarnColors::customised(std::optional<QRgb> accent, bool glassEffect, double frost,
                                  double glow, double roundness) const {
  TarnColorChanges changes{.frost = frost, .glow = glow, .roundness = roundness};
  if (accent) {
    changes.accent = *accent;
    // The selection is a tint of the accent, so a new accent must bring its own; one third gives
    // alpha 85. The button colour stays the scheme's.
    changes.selection = withAlpha(*accent, 1.0 / 3.0);
  }
  TarnColors copy = copyWith(changes);
  if (!v_.glass || glassEffect) return copy;

  const bool d = v_.dark;
  TarnColorValues v = copy.v_;
  // A pane that is already opaque keeps its colour. In the night scheme all five are transparent,
  // so four take fallbacks and the editor takes the surface, 0xFF17191E.
  if (!opaque(v.chrome)) v.chrome = tarn_fallback::chrome(d);
  if (!opaque(v.statusBar)) v.statusBar = tarn_fallback::chrome(d);
  if (!opaque(v.sidebar)) v.sidebar = tarn_fallback::sidebar(d);
  if (!opaque(v.panel)) v.panel = tarn_fallback::sidebar(d);
  if (!opaque(v.editor)) v.editor = v.surface;
  v.line = tarn_fallback::line(d);
  v.glass = false;
  return TarnColors(std::move(v));
}

TarnColors TarnColors::fromJson(const QJsonObject& json, const TarnColors& base) {
  const std::optional<QString> type = textOf(json, QStringLiteral("type"));
  // Without a type the base decides; any text other than exactly "dark" counts as light and picks
  // the light fallbacks.
  const QString effectiveType = type ? *type : (base.dark() ? QStringLiteral("dark") : QStringLiteral("light"));
  const bool dark = effectiveType == QLatin1String("dark");

  QList<SyntaxRule> rules;
  QJsonValue tokenColors = json.value(QStringLiteral("tokenColors"));
  if (!tokenColors.isUndefined() && !tokenColors.isNull()) {
    if (!tokenColors.isArray()) typeError(QStringLiteral("\"tokenColors\" is not a list"));
    for (const QJsonValue& entryValue : tokenColors.toArray()) {
      // An entry that is not a map is skipped, but inside a map a wrongly typed colour, style or
      // "settings" throws and ends the whole load.
      if (!entryValue.isObject()) continue;
      const QJsonObject entry = entryValue.toObject();
      // Starting from the entry itself lets a flat rule, with its foreground beside its scope,
      // work without a "settings" map.
      QJsonObject settings = entry;
      QJsonValue settingsValue = entry.value(QStringLiteral("settings"));
      if (!settingsValue.isUndefined() && !settingsValue.isNull()) {
        if (!settingsValue.isObject()) typeError(QStringLiteral("\"settings\" is not a map"));
        settings = settingsValue.toObject();
      }
      std::optional<QRgb> fg;
      if (auto text = textOf(settings, QStringLiteral("foreground"))) fg = parseColor(*text);
      const QString fontStyle = textOf(settings, QStringLiteral("fontStyle")).value_or(QString());

      // A text may hold several scopes: "comment, string" yields two rules with the same look. An
      // entry without a scope yields none.
      QStringList scopes;
      QJsonValue scope = entry.value(QStringLiteral("scope"));
      if (scope.isArray()) {
        for (const QJsonValue& s : scope.toArray()) {
          if (!s.isString()) typeError(QStringLiteral("a scope is not a text"));
          scopes.append(s.toString());
        }
      } else if (scope.isString()) {
        for (const QString& part : scope.toString().split(QLatin1Char(','))) scopes.append(part.trimmed());
      }
      std::optional<QColor> color;
      if (fg) color = QColor::fromRgba(*fg);
      for (const QString& s : scopes) {
        if (s.isEmpty()) continue;
        rules.append(SyntaxRule(s, color, fontStyle.contains(QLatin1String("italic")),
                                fontStyle.contains(QLatin1String("bold"))));
      }
    }
  }

  QJsonObject colors;
  QJsonValue colorsValue = json.value(QStringLiteral("colors"));
  if (!colorsValue.isUndefined() && !colorsValue.isNull()) {
    if (!colorsValue.isObject()) typeError(QStringLiteral("\"colors\" is not a map"));
    colors = colorsValue.toObject();
  }
  // An unreadable colour counts as absent, so the value_or fallbacks below cover both cases.
  auto color = [&](const char* key) -> std::optional<QRgb> {
    auto text = textOf(colors, QString::fromLatin1(key));
    return text ? parseColor(*text) : std::nullopt;
  };
  // A base pane is inherited only when opaque: the transparent chrome of the night scheme belongs
  // to glass, which is off in the result. Colours the theme itself gives skip this test.
  auto opaqueOr = [](QRgb c, QRgb fallback) { return opaque(c) ? c : fallback; };

  const TarnColorValues& b = base.values();
  TarnColorValues v;
  v.id = textOf(json, QStringLiteral("id")).value_or(b.id);
  v.label = textOf(json, QStringLiteral("label")).value_or(b.label);
  v.dark = dark;
  v.chrome = color("titleBar.background").value_or(opaqueOr(b.chrome, tarn_fallback::chrome(dark)));
  v.sidebar = color("sideBar.background").value_or(opaqueOr(b.sidebar, tarn_fallback::sidebar(dark)));
  v.editor = color("editor.background").value_or(tarn_fallback::editor(dark));
  v.panel = color("panel.background").value_or(opaqueOr(b.panel, tarn_fallback::sidebar(dark)));
  v.line = color("panel.border").value_or(tarn_fallback::line(dark));
  v.text = color("editor.foreground").value_or(b.text);
  v.subtext = color("foreground").value_or(b.subtext);
  v.muted = color("descriptionForeground").value_or(b.muted);
  v.accent = color("focusBorder").value_or(b.accent);
  v.button = color("button.background").value_or(b.button);
  v.selection = color("editor.selectionBackground").value_or(b.selection);
  v.lineHighlight = color("editor.lineHighlightBackground").value_or(b.lineHighlight);
  v.statusBar = color("statusBar.background").value_or(opaqueOr(b.statusBar, tarn_fallback::chrome(dark)));
  v.statusText = color("statusBar.foreground").value_or(tarn_fallback::statusText(dark));
  v.error = color("errorForeground").value_or(b.error);
  v.success = color("terminal.ansiGreen").value_or(b.success);
  // A theme's rules replace the base's as a set, with no merging; just the default text colour
  // comes from the base.
  v.syntax = rules.isEmpty() ? b.syntax : SyntaxTheme(rules, b.syntax.foreground());
  std::optional<QRgb> widget = color("editorWidget.background");
  v.surface = widget ? *widget : color("editor.background").value_or(b.surface);
  v.glass = false;
  v.glow = 1.0;
  v.frost = 1.0;
  v.roundness = 1.0;
  return TarnColors(std::move(v));
}

// The nearest scheme wins, starting at the widget itself, so one set on a parent covers children
// without their own. A missing property gives an invalid QVariant, which cannot convert, and the
// climb goes on.
TarnColors TarnColors::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    QVariant v = w->property(kTarnColorsProperty);
    if (v.canConvert<TarnColors>()) return v.value<TarnColors>();
  }
  if (qApp) {
    QVariant v = qApp->property(kTarnColorsProperty);
    if (v.canConvert<TarnColors>()) return v.value<TarnColors>();
  }
  // With no scheme set anywhere, the window background decides: lightness runs from 0 to 255, and
  // the darker half gets the night scheme.
  QPalette palette = widget ? widget->palette() : QGuiApplication::palette();
  return palette.color(QPalette::Window).lightness() < 128 ? nightScheme() : dayScheme();
}
