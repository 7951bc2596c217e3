/*
 * Checks how colour strings and VS Code theme JSON turn into a TarnColors scheme, and what fills
 * the gaps. Parsing always starts from a base scheme, so many expectations compare against the
 * built-in night and day schemes, which are pinned to exact values first. Later tests adjust a
 * scheme through customised and copyWith, compare schemes by value, and look one up through widget
 * properties. Most tests walk a table of rows, so a new case is usually one more row.
 */
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWidget>
#include <gtest/gtest.h>

#include "look/colors.h"
#include "support/files.h"

using testing_support::parseJson;

namespace {

// The path is joined from adjacent string literals, so VELMORA_FIXTURES has to be defined as a
// literal itself.
QJsonObject fixture(const QString& name) {
  return parseJson(testing_support::readFile(QStringLiteral(VELMORA_FIXTURES "/themes/colour/") + name));
}

// A missing colour becomes "none", so it can be compared with a present one and reads well in a
// failure. Upper-casing reaches the prefix too (0XFFAABBCC), so compare two results of this
// function and not a result with hand-written text.
std::string hex(std::optional<QRgb> c) {
  return c ? QStringLiteral("0x%1").arg(*c, 8, 16, QLatin1Char('0')).toUpper().toStdString() : "none";
}

TEST(ParseColor, Forms) {
  struct Row {
    QString text;
    std::optional<QRgb> want;
  };
  // After "#", eight digits have their last pair moved to the front: 11223344 becomes 44 112233.
  // The four-digit form is doubled first, fff8 to ffffff88, and then reordered to 88FFFFFF. A bare
  // "1234" fits no such form and is read as a plain number, which leaves its alpha at 0. Signs are
  // refused even where the length fits, as in "#-12345".
  const Row rows[] = {
      {"#abc", 0xFFAABBCC},
      {"abc", 0xFFAABBCC},  // bare hex
      {"#112233", 0xFF112233},
      {"112233", 0xFF112233},
      {"#11223344", 0x44112233},  // RRGGBBAA after "#"
      {"11223344", 0x11223344},   // AARRGGBB without it
      {"  #112233 \t", 0xFF112233},
      {" #11223344", 0x11223344},  // ten characters before trimming: not reordered
      {"12#3456", 0xFF123456},     // the first "#" anywhere goes
      {"#fff8", 0x88FFFFFF},       // "#RGBA" is short for "#RRGGBBAA"
      {"#3994BCB3", 0xB33994BC},
      {"1234", 0x00001234},
      {"#xyz", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {QString(), std::nullopt},
      {"#-12345", std::nullopt},
      {"#+123456", std::nullopt},
      {"#12345678901234567", std::nullopt},  // does not fit
      {"red", std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(hex(parseColor(r.text)), hex(r.want)) << '"' << r.text.toStdString() << '"';
  }
}

TEST(Schemes, BuiltInValues) {
  const TarnColors& n = nightScheme();
  EXPECT_EQ(n.id(), "tesselo-night");
  EXPECT_EQ(n.label(), "Tesselo Night");
  EXPECT_TRUE(n.dark());
  EXPECT_TRUE(n.glass());
  // The night scheme has glass, so its chrome is fully transparent and its line is white at alpha
  // 0x14; tests below rely on these being replaced when glass goes off.
  EXPECT_EQ(n.chrome(), 0x00000000u);
  EXPECT_EQ(n.line(), 0x14FFFFFFu);
  EXPECT_EQ(n.accent(), 0xFF8FA9CFu);
  EXPECT_EQ(n.selection(), 0x3D8FA9CFu);
  EXPECT_EQ(n.surface(), 0xFF17191Eu);
  EXPECT_EQ(n.syntax().foreground(), QColor::fromRgba(0xFFDCE1EA));
  const TarnColors& d = dayScheme();
  EXPECT_EQ(d.id(), "tesselo-day");
  EXPECT_FALSE(d.dark());
  EXPECT_EQ(d.text(), 0xFF1E2227u);
  EXPECT_EQ(d.surface(), 0xFFFFFFFFu);
  EXPECT_EQ(d.textMuted(), d.subtext());
  EXPECT_EQ(d.textDim(), d.muted());

  // The index is a position in the scheme's rule list, so adding or moving a built-in rule shifts
  // the rows after it. An empty colour means that the rule sets no foreground.
  struct Rule {
    int index;
    const char* scope;
    std::optional<QRgb> night, day;
    bool italic, bold;
  };
  const Rule rules[] = {
      {0, "comment", 0xFF6C7480, 0xFF7F8691, true, false},
      {18, "variable.language", 0xFFB7A5F4, 0xFF7350C2, true, false},
      {28, "variable", std::nullopt, std::nullopt, false, false},
      {49, "markup.heading", 0xFFB7A5F4, 0xFF7350C2, false, true},
      {50, "markup.bold", std::nullopt, std::nullopt, false, true},
      {58, "invalid", 0xFFF08A8A, 0xFFC23B30, false, false},
  };
  // Fatal on purpose: the last row reads index 58, which must exist in both lists.
  ASSERT_EQ(n.syntax().rules().size(), 59);
  ASSERT_EQ(d.syntax().rules().size(), 59);
  for (const Rule& r : rules) {
    for (bool night : {true, false}) {
      const SyntaxRule& got = (night ? n : d).syntax().rules().at(r.index);
      const std::optional<QRgb> want = night ? r.night : r.day;
      EXPECT_EQ(got.scope, r.scope);
      EXPECT_EQ(got.foreground.has_value(), want.has_value()) << r.scope;
      // A missing colour is already reported above; this keeps the test from dereferencing an
      // empty optional.
      if (want && got.foreground) {
        EXPECT_EQ(got.foreground->rgba(), *want) << r.scope;
      }
      EXPECT_EQ(got.italic, r.italic) << r.scope;
      EXPECT_EQ(got.bold, r.bold) << r.scope;
    }
  }
}

TEST(Schemes, FromEmptyThemeOverNight) {
  // Areas and lines do not come from the base here but from opaque defaults for a dark scheme:
  // chrome goes from 0x00000000 to 0xFF0E1014 and line from 0x14FFFFFF to 0xFF262A30. Text,
  // surface, syntax and id are the base's.
  const TarnColors c = TarnColors::fromJson(QJsonObject(), nightScheme());
  EXPECT_EQ(c.id(), "tesselo-night");
  EXPECT_TRUE(c.dark());
  EXPECT_EQ(c.editor(), 0xFF17191Eu);
  EXPECT_EQ(c.line(), 0xFF262A30u);
  EXPECT_EQ(c.statusText(), 0xFFBFC4CBu);
  EXPECT_EQ(c.chrome(), 0xFF0E1014u);
  EXPECT_EQ(c.statusBar(), 0xFF0E1014u);
  EXPECT_EQ(c.sidebar(), 0xFF14161Au);
  EXPECT_EQ(c.panel(), 0xFF14161Au);
  EXPECT_EQ(c.syntax(), nightScheme().syntax());
  EXPECT_EQ(c.syntax().rules().size(), 59);
  // Glass is off although the base has it, and the three strengths come out as 1.
  EXPECT_FALSE(c.glass());
  EXPECT_EQ(c.glow(), 1.0);
  EXPECT_EQ(c.frost(), 1.0);
  EXPECT_EQ(c.roundness(), 1.0);
  EXPECT_EQ(c.text(), nightScheme().text());
  EXPECT_EQ(c.surface(), nightScheme().surface());
}

TEST(Schemes, FromJsonColoursAndFallbacks) {
  // Mixes the ways a colour can arrive: "nope" does not parse, null counts as absent, "#ddd" is
  // widened to 0xFFDDDDDD, and "#ffffff80" becomes 0x80FFFFFF. The type is light over a dark base,
  // which shows where a fallback comes from.
  const TarnColors c = TarnColors::fromJson(parseJson(R"({
    "id": "x", "label": "X", "type": "light",
    "colors": {"editor.background": "nope", "focusBorder": "#0069CC", "editorWidget.background": "#FAFAFD",
               "titleBar.background": "#ffffff80", "panel.border": "#ddd", "errorForeground": null}
  })"),
                                            nightScheme());
  EXPECT_EQ(c.id(), "x");
  EXPECT_EQ(c.label(), "X");
  EXPECT_FALSE(c.dark());
  EXPECT_EQ(c.editor(), 0xFFFFFFFFu);  // unparsable: the light default, not the base's
  EXPECT_EQ(c.accent(), 0xFF0069CCu);
  EXPECT_EQ(c.surface(), 0xFFFAFAFDu);
  EXPECT_EQ(c.chrome(), 0x80FFFFFFu);
  EXPECT_EQ(c.line(), 0xFFDDDDDDu);
  EXPECT_EQ(c.sidebar(), 0xFFF6F7F9u);  // light fallbacks follow the new scheme's darkness
  EXPECT_EQ(c.statusText(), 0xFF3D434Bu);
  EXPECT_EQ(c.error(), nightScheme().error());

  const TarnColors e =
      TarnColors::fromJson(parseJson(R"({"colors": {"editor.background": "#101010"}})"), dayScheme());
  EXPECT_FALSE(e.dark());  // no type: the base's darkness
  EXPECT_EQ(e.surface(), 0xFF101010u);  // editor background when there is no widget background
}

TEST(Schemes, ThemeTypeDecidesDarkness) {
  struct Row {
    const char* json;
    bool baseDark;
    bool dark;
  };
  // Only the exact text "dark" gives a dark scheme; "Dark" and "hc-black" come out light. Without
  // a type the base decides, which is why the empty object appears once over each base.
  const Row rows[] = {
      {R"({"type": "dark"})", false, true},
      {R"({"type": "light"})", true, false},
      {R"({"type": "hc-black"})", true, false},
      {R"({"type": "Dark"})", true, false},
      {R"({})", true, true},
      {R"({})", false, false},
  };
  for (const Row& r : rows) {
    const TarnColors c = TarnColors::fromJson(parseJson(r.json), r.baseDark ? nightScheme() : dayScheme());
    EXPECT_EQ(c.dark(), r.dark) << r.json;
  }
}

TEST(Schemes, TokenRules) {
  // Each entry tries one rule of reading: a comma list is split and its empty parts dropped, an
  // array gives one rule per scope, and an entry without settings is read from its own keys. A
  // numeric scope and a bare string are skipped without an error.
  const TarnColors c = TarnColors::fromJson(parseJson(R"({"tokenColors": [
    {"scope": "a, b,,", "settings": {"foreground": "#112233"}},
    {"scope": ["c.d", "e"], "settings": {"fontStyle": "italic bold"}},
    {"scope": "f", "foreground": "#445566", "fontStyle": "underline"},
    {"scope": 5, "settings": {"foreground": "#000"}},
    "not a map",
    {"scope": "g", "settings": {"foreground": "junk", "fontStyle": "bold"}}
  ]})"),
                                            dayScheme());
  const QList<SyntaxRule>& rules = c.syntax().rules();
  // Order matters in this comparison. "underline" sets neither flag, and g keeps its bold although
  // its colour is junk.
  const QList<SyntaxRule> want = {
      SyntaxRule("a", QColor::fromRgba(0xFF112233), false, false),
      SyntaxRule("b", QColor::fromRgba(0xFF112233), false, false),
      SyntaxRule("c.d", std::nullopt, true, true),
      SyntaxRule("e", std::nullopt, true, true),
      SyntaxRule("f", QColor::fromRgba(0xFF445566), false, false),
      SyntaxRule("g", std::nullopt, false, true),
  };
  EXPECT_EQ(rules, want);
  EXPECT_EQ(c.syntax().foreground(), dayScheme().syntax().foreground());

  // An empty list does not clear the rules; the base's stay.
  const TarnColors empty = TarnColors::fromJson(parseJson(R"({"tokenColors": []})"), dayScheme());
  EXPECT_EQ(empty.syntax(), dayScheme().syntax());
}

TEST(Schemes, WrongKindsAreTypeErrors) {
  // A value of the wrong JSON kind throws, unlike a string that merely fails to parse as a colour,
  // which falls back quietly. Each row has a single wrong value, so a row that does not throw
  // names the check that is gone.
  const char* rows[] = {
      R"({"type": 1})",
      R"({"id": 3})",
      R"({"label": true})",
      R"({"tokenColors": {}})",
      R"({"tokenColors": [{"scope": "a", "settings": "x"}]})",
      R"({"tokenColors": [{"scope": "a", "settings": {"fontStyle": 1}}]})",
      R"({"tokenColors": [{"scope": "a", "settings": {"foreground": 255}}]})",
      R"({"colors": {"foreground": 5}})",
      R"({"colors": []})",
  };
  for (const char* json : rows) {
    EXPECT_THROW(TarnColors::fromJson(parseJson(json), nightScheme()), ThemeTypeError) << json;
  }
}

TEST(Schemes, Customised) {
  // The arguments are accent, glass, frost, glow and roundness, in that order; the three numbers
  // differ so that a swap would show. An empty accent keeps the scheme's own.
  const TarnColors off = nightScheme().customised(std::nullopt, false, 0.8, 1.5, 0.5);
  EXPECT_EQ(off.chrome(), 0xFF0E1014u);
  EXPECT_EQ(off.statusBar(), 0xFF0E1014u);
  EXPECT_EQ(off.sidebar(), 0xFF14161Au);
  EXPECT_EQ(off.panel(), 0xFF14161Au);
  EXPECT_EQ(off.editor(), 0xFF17191Eu);
  EXPECT_EQ(off.line(), 0xFF262A30u);
  EXPECT_FALSE(off.glass());
  EXPECT_EQ(off.frost(), 0.8);
  EXPECT_EQ(off.glow(), 1.5);
  EXPECT_EQ(off.roundness(), 0.5);
  EXPECT_EQ(off.accent(), nightScheme().accent());

  const TarnColors dayOff = dayScheme().customised(std::nullopt, false, 1, 1, 1);
  EXPECT_EQ(dayOff.chrome(), 0xFFECEEF1u);
  EXPECT_EQ(dayOff.sidebar(), 0xFFF6F7F9u);
  EXPECT_EQ(dayOff.editor(), 0xFFFFFFFFu);
  EXPECT_EQ(dayOff.line(), 0xFFD9DCE1u);

  const TarnColors on = nightScheme().customised(0xFF9CC5A5, true, 0.9, 0.4, 1.2);
  EXPECT_EQ(on.accent(), 0xFF9CC5A5u);
  // The selection is derived again from the new accent, at alpha 0x55 instead of the built-in
  // 0x3D.
  EXPECT_EQ(on.selection(), 0x559CC5A5u);
  // Starts from the night values and changes just five fields, so the comparison also catches a
  // change to a field that is not named here.
  TarnColorValues want = nightScheme().values();
  want.accent = 0xFF9CC5A5;
  want.selection = 0x559CC5A5;
  want.frost = 0.9;
  want.glow = 0.4;
  want.roundness = 1.2;
  EXPECT_EQ(on.values(), want);  // nothing else changes with glass on

  // A scheme without glass keeps its own opaque areas when glass is switched off.
  const TarnColors opaque = TarnColors::fromJson(QJsonObject(), nightScheme());
  const TarnColors same = opaque.customised(std::nullopt, false, 1, 1, 1);
  EXPECT_EQ(same, opaque);
}

TEST(Schemes, DerivedValues) {
  EXPECT_EQ(nightScheme().onAccent(), 0xFF14161Au);
  EXPECT_EQ(dayScheme().onAccent(), 0xFFFFFFFFu);
  // The fill is the accent with a lower alpha: 0x33 (20 %) for night and 0x24 (about 14 %) for
  // day.
  EXPECT_EQ(nightScheme().selectedFill(), 0x338FA9CFu);
  EXPECT_EQ(dayScheme().selectedFill(), 0x244F6E9Au);

  struct Row {
    double roundness;
    std::optional<double> base;
    double want;
  };
  // The radius is the base, 10 unless given, times the roundness: 4 * 0.7 = 2.8. It is held within
  // limits: 2.5 gives 20 and not 25, and -1 gives 0.
  const Row rows[] = {
      {1.0, std::nullopt, 10}, {2.5, std::nullopt, 20}, {0.7, 4, 2.8}, {-1, std::nullopt, 0}, {0, 22, 0},
  };
  for (const Row& r : rows) {
    const TarnColors c = nightScheme().copyWith({.roundness = r.roundness});
    const double got = r.base ? c.controlRadius(*r.base) : c.controlRadius();
    EXPECT_DOUBLE_EQ(got, r.want) << r.roundness;
  }
}

TEST(Schemes, EqualityAndCopyWith) {
  EXPECT_EQ(TarnColors(nightScheme().values()), nightScheme());
  EXPECT_NE(nightScheme(), dayScheme());
  const TarnColors c = nightScheme().copyWith({.accent = 0xFF112233u, .glass = false});
  EXPECT_NE(c, nightScheme());
  EXPECT_EQ(c.accent(), 0xFF112233u);
  EXPECT_FALSE(c.glass());
  EXPECT_EQ(c.id(), nightScheme().id());
  EXPECT_EQ(c.syntax(), nightScheme().syntax());
  // Setting both changed fields back gives an equal scheme, so equality depends on the values and
  // not on how the scheme was made.
  EXPECT_EQ(c.copyWith({.accent = nightScheme().accent(), .glass = true}), nightScheme());
}

TEST(Schemes, RealVsCodeThemes) {
  struct Row {
    const char* file;
    bool overDay;
    bool dark;
    std::optional<QRgb> editor;
    std::optional<QRgb> accent;
  };
  // An empty accent means that the theme should end up with the base's. The first row's alpha 0xB3
  // comes from the end of its text, "#3994BCB3".
  const Row rows[] = {
      {"2026-dark.json", false, true, 0xFF121314, 0xB33994BC},
      {"2026-light.json", true, false, 0xFFFFFFFF, 0xFF0069CC},
      {"dark_vs.json", false, true, 0xFF1E1E1E, std::nullopt},
      {"solarized-light-color-theme.json", true, false, 0xFFFDF6E3, 0xFFB49471},
  };
  for (const Row& r : rows) {
    const QJsonObject json = fixture(QString::fromLatin1(r.file));
    const TarnColors& base = r.overDay ? dayScheme() : nightScheme();
    // Declared outside the assertion, whose statement has a scope of its own, so that the checks
    // below can use the result.
    TarnColors c = base;
    ASSERT_NO_THROW(c = TarnColors::fromJson(json, base)) << r.file;
    EXPECT_EQ(c.dark(), r.dark) << r.file;
    if (r.editor) {
      EXPECT_EQ(hex(c.editor()), hex(r.editor)) << r.file;
    }
    EXPECT_EQ(hex(c.accent()), hex(r.accent.value_or(base.accent()))) << r.file;
    EXPECT_GT(c.syntax().rules().size(), 20) << r.file;
    EXPECT_NE(c.syntax(), base.syntax()) << r.file;
    // A light theme comes out light: light text on nothing, dark text on a light editor.
    const int editorLightness = QColor::fromRgba(c.editor()).lightness();
    const int textLightness = QColor::fromRgba(c.text()).lightness();
    if (r.dark) {
      EXPECT_GT(textLightness, editorLightness) << r.file;
    } else {
      EXPECT_LT(textLightness, editorLightness) << r.file;
    }
  }
}

TEST(Schemes, OfFindsTheNearestInstalledScheme) {
  QWidget root;
  auto* child = new QWidget(&root);
  auto* grandchild = new QWidget(child);
  const TarnColors custom = dayScheme().copyWith({.accent = 0xFF123456u});
  root.setProperty(kTarnColorsProperty, QVariant::fromValue(custom));
  EXPECT_EQ(TarnColors::of(grandchild), custom);
  // The child now has a scheme closer to the grandchild than the root's, and the nearest one wins.
  child->setProperty(kTarnColorsProperty, QVariant::fromValue(nightScheme()));
  EXPECT_EQ(TarnColors::of(grandchild), nightScheme());

  QWidget bare;
  QPalette light;
  light.setColor(QPalette::Window, Qt::white);
  bare.setPalette(light);
  // A scheme on the application would be found before the palette is considered, and another test
  // in the same process may have set one. Only without it does the window colour choose: white
  // gives day, 0x101010 gives night.
  if (!qApp->property(kTarnColorsProperty).isValid()) {
    EXPECT_EQ(TarnColors::of(&bare), dayScheme());
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x10, 0x10, 0x10));
    bare.setPalette(dark);
    EXPECT_EQ(TarnColors::of(&bare), nightScheme());
  }
}

}  // namespace
