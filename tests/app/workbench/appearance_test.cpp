/*
 * Checks how settings, platform brightness and installed packages turn into what the workbench
 * shows: colour scheme, editor theme, indentation, language, grammar and file icons. The tests
 * change a setting or enable a package, then read the model directly or wait for the open tab or
 * the current icon theme to follow. Colours are computed on reading, so they need no waiting,
 * while open tabs, the language server host and the shared file icons are updated through
 * notifications. Counts of those notifications are compared only after earlier ones have settled.
 */
#include <gtest/gtest.h>

#include "grammar/textmate.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"

using testing_support::run;
using testing_support::waitUntil;


TEST(Appearance, TheSchemeFollowsThemeIdWithTheNightSchemeAsFallback) {
  struct Row {
    QString themeId;
    bool followSystem;
    bool platformDark;
    QString expected;
  };
  // Without following the system the platform's brightness has no say, as the second row shows
  // with a day scheme on a dark platform. An id that no scheme has gives the night scheme.
  const Row rows[] = {
      {"tesselo-night", false, false, "tesselo-night"}, {"tesselo-day", false, true, "tesselo-day"},
      {"uninstalled.theme", false, false, "tesselo-night"},
      {"tesselo-night", true, false, "tesselo-day"},  // following the system ignores the id
      {"tesselo-day", true, true, "tesselo-night"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.themeId.toStdString());
    Workbench w;
    run(w.settings.setThemeId(row.themeId));
    run(w.settings.setFollowSystemTheme(row.followSystem));
    w.platformDark = row.platformDark;
    EXPECT_EQ(w.app->baseColors().id(), row.expected);
    EXPECT_EQ(w.app->colors().id(), row.expected);
  }
}

TEST(Appearance, SwitchingThePlatformToLightShowsOnTheNextRead) {
  Workbench w;
  run(w.settings.setFollowSystemTheme(true));
  // The fixture's platform starts out dark; no signal is sent when the flag flips below, so the
  // second read must ask the platform again.
  EXPECT_TRUE(w.app->darkTheme());
  w.platformDark = false;
  EXPECT_FALSE(w.app->darkTheme());
}

TEST(Appearance, AccentColourWithItsAlphaFromTheTopByte) {
  Workbench w;
  const QRgb schemeAccent = w.app->colors().accent();
  EXPECT_EQ(schemeAccent, nightScheme().accent());
  // The setting is a 64-bit number because 0x80FF2010 does not fit a signed 32-bit one. Its bytes
  // are alpha 80, red FF, green 20 and blue 10.
  run(w.settings.setAccentColor(qint64(0x80FF2010)));
  const TarnColors c = w.app->colors();
  EXPECT_EQ(c.accent(), QRgb(0x80FF2010));
  EXPECT_EQ(qAlpha(c.accent()), 0x80);
  // The last three numbers are what untouched settings give: panel opacity 1.0, glow 0.6 and
  // roundness 0.7.
  EXPECT_EQ(c, nightScheme().customised(QRgb(0x80FF2010), true, 1.0, 0.6, 0.7));
  // Zero means no accent of the user's own, not a transparent black, so the scheme's accent
  // returns.
  run(w.settings.setAccentColor(0));
  EXPECT_EQ(w.app->colors().accent(), schemeAccent);
}

TEST(Appearance, TheUsersAdjustmentsReachTheScheme) {
  Workbench w;
  run(w.settings.setGlassEffect(false));
  run(w.settings.setRoundness(1.5));
  run(w.settings.setGlowStrength(0.2));
  run(w.settings.setPanelOpacity(0.8));
  // The arguments stand in another order than the setters above: accent, glass, opacity, glow,
  // roundness. Distinct values reveal a swap.
  EXPECT_EQ(w.app->colors(), nightScheme().customised(std::nullopt, false, 0.8, 0.2, 1.5));
}

TEST(Appearance, ASettingsChangeNotifiesOnceAndTellsTheHostOnlyOfADarkFlip) {
  Workbench w;
  AppState& app = *w.app;
  FileTab& tab = app.addFileTab("/a.c", "int x;");
  w.settledChanges();
  run(w.settings.setThemeId("tesselo-day"));
  w.settledChanges();
  // One entry, false for light: the dark start itself was not reported, only the flip to the day
  // scheme.
  EXPECT_EQ(w.lsp.themeKinds, QList<bool>{false});
  EXPECT_EQ(tab.controller->theme(), dayScheme().syntax());
  const int before = w.settledChanges();
  run(w.settings.setTabSize(4));
  EXPECT_EQ(w.settledChanges(), before + 1);
  EXPECT_EQ(tab.controller->indentUnit(), QString(4, u' '));
  // A new tab size notifies the listeners but leaves the brightness alone, so the host hears
  // nothing.
  EXPECT_EQ(w.lsp.themeKinds, QList<bool>{false});
  run(w.settings.setThemeId("tesselo-night"));
  w.settledChanges();
  EXPECT_EQ(w.lsp.themeKinds, QList<bool>({false, true}));
  EXPECT_EQ(tab.controller->theme(), nightScheme().syntax());
}

TEST(Appearance, AnOpenFileTakesALanguageAndGrammarInstalledLater) {
  Workbench w;
  AppState& app = *w.app;
  FileTab& tab = app.addFileTab("/src/a.zig", "const x = 1;\r\nfoo");
  EXPECT_EQ(tab.language, std::nullopt);
  EXPECT_EQ(tab.controller->grammar(), nullptr);
  loadPackages(w.host, {{R"({"id":"zig","contributes":{
                           "languages":[{"id":"zig","extensions":[".zig"],"configuration":"zig.json"}],
                           "grammars":[{"language":"zig","scopeName":"source.zig","path":"zig.tmLanguage.json"}]}})",
                         {{"zig.json", R"({"comments":{"lineComment":"//"}})"},
                          {"zig.tmLanguage.json", R"({"scopeName":"source.zig","patterns":[]})"}},
                         true}});
  w.settledChanges();
  // Loading the package is not enough; the tab gets its language only once the package is enabled.
  EXPECT_EQ(tab.language, std::nullopt);
  const int before = w.changes;
  run(w.host.setEnabled("zig", true));
  ASSERT_TRUE(waitUntil([&] { return w.changes > before; }));
  ASSERT_TRUE(tab.language);
  EXPECT_EQ(tab.language->id, "zig");
  ASSERT_TRUE(tab.controller->grammar());
  // The tab uses the very grammar object the host holds, not one of its own.
  EXPECT_EQ(tab.controller->grammar(), w.host.grammarForLanguage("zig"));
  EXPECT_EQ(tab.controller->grammar()->scopeName(), "source.zig");
  EXPECT_EQ(tab.controller->languageConfig().lineComment(), QString("//"));
}

TEST(Appearance, TheIconKeyFollowsTheIconThemeTheBrightnessAndThePackages) {
  Workbench w;
  AppState& app = *w.app;
  loadPackages(w.host, {{R"({"id":"acme.icons","version":"1.2.0"})", {}, true},
                        {R"({"id":"acme.rust","version":"0.3.1"})", {}, true}});
  const QList<std::shared_ptr<FileIconTheme>> built = app.iconThemes();
  // The key joins icon theme id, darkness and the enabled packages as id@version. Both packages
  // are loaded but not yet enabled, so the last part is empty.
  EXPECT_EQ(app.iconThemeKey(), "velmora|true|");
  EXPECT_EQ(app.iconThemes(), built);  // unchanged key: nothing rebuilt
  run(w.host.setEnabled("acme.icons", true));
  run(w.host.setEnabled("acme.rust", true));
  app.syncFileIcons();
  EXPECT_EQ(app.iconThemeKey(), "velmora|true|acme.icons@1.2.0,acme.rust@0.3.1");
  // The key now differs, so the themes are new objects even though the chosen theme id is the
  // same.
  EXPECT_NE(app.iconThemes().first(), built.first());
  run(w.settings.setThemeId("tesselo-day"));
  run(w.settings.setIconThemeId("minimal"));
  // Asking for the themes brings the key up to date, so this call has to come before the key is
  // read.
  EXPECT_EQ(app.iconThemes().size(), 3);
  EXPECT_EQ(app.iconThemeKey(), "minimal|false|acme.icons@1.2.0,acme.rust@0.3.1");
  EXPECT_TRUE(
      waitUntil([] { return currentFileIcons().value() && currentFileIcons().value()->id == "minimal"; }));
}

TEST(Appearance, AnIconThemeIdNoThemeHasSelectsTheFirst) {
  Workbench w;
  run(w.settings.setIconThemeId("minimal"));
  w.app->syncFileIcons();
  // Getting "minimal" in place first makes the later "velmora" a real change and not a leftover
  // from the start.
  ASSERT_TRUE(
      waitUntil([] { return currentFileIcons().value() && currentFileIcons().value()->id == "minimal"; }));
  run(w.settings.setIconThemeId("gone"));
  w.app->syncFileIcons();
  EXPECT_TRUE(
      waitUntil([] { return currentFileIcons().value() && currentFileIcons().value()->id == "velmora"; }));
}

TEST(Appearance, TheIconThemesGiveTheLanguageOfAPath) {
  Workbench w;
  loadPackages(w.host, {languagePackage("lang-rust", "rust", ".rs")});
  const auto themes = w.app->iconThemes();
  ASSERT_FALSE(themes.isEmpty());
  // The language comes from the package's ".rs" extension; a name without an extension that no
  // package claims gives none.
  EXPECT_EQ(themes.first()->languageOf("/x/main.rs"), QString("rust"));
  EXPECT_EQ(themes.first()->languageOf("/x/README"), std::nullopt);
}
