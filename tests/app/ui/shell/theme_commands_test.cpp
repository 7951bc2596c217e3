/*
 * Checks, in a whole window, that a theme from an installed package takes effect and can be undone
 * again. Both tests load the same theme package from an in-memory store, then pick from it, one by
 * typing in the palette and the other through the settings. A pick takes effect through the event
 * loop, so the tests wait for the new id before they look at anything derived from it.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "screen_fixture.h"
#include "support/packages/package_record.h"
#include "support/stores/memory_store.h"
#include "ui/docks/command_palette.h"
#include "ui/shell/screen_host.h"

using testing_support::waitUntil;

namespace {

// The colours come from a dynamic property of the screen, so this is what the window was given and
// not what the settings ask for.
TarnColors shownColors(const Workbench& screen) {
  return screen.property(kTarnColorsProperty).value<TarnColors>();
}

}  // namespace

// The palette lists an installed package's colour theme; choosing it repaints
// the running window with it, and disabling the package puts the night scheme back.
TEST(ThemeCommands, ChoosingAnExtensionsThemeAppliesItToTheWindow) {
  ScreenWindow win;
  auto store = std::make_shared<MemoryStore>();
  store->values = {
      {"acme.looks", testing_support::packageRecord(QStringLiteral(VELMORA_FIXTURES "/theme-pack"))}};
  testing_support::run(win.host.load(store));
  Workbench& screen = win.showFramed();
  QWidget* window = win.frame.get();
  ASSERT_EQ(shownColors(screen).id(), "tesselo-night");

  screen.host().palette(">");
  PaletteOverlay* open = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (open = PaletteOverlay::of(window)) != nullptr; }));
  // The keys go to the native window, which passes them to the focused widget, so the field must
  // have the focus before the first letter.
  ASSERT_TRUE(waitUntil([&] { return open->palette()->field()->hasFocus(); }));
  for (const char c : std::string("theme acme paper")) QTest::keyClick(window->windowHandle(), c);
  // Return is held back until the wanted theme leads the list, as a list still being filtered
  // could have another row first.
  ASSERT_TRUE(waitUntil([&] {
    const auto& items = open->palette()->items();
    return !items.empty() && items[0].id == "theme:acme.paper";
  }));
  QTest::keyClick(window->windowHandle(), Qt::Key_Return);

  ASSERT_TRUE(waitUntil([&] { return shownColors(screen).id() == "acme.paper"; }));
  EXPECT_EQ(win.settings.themeId(), "acme.paper");
  EXPECT_FALSE(shownColors(screen).dark());
  EXPECT_EQ(shownColors(screen).editor(), 0xFFFBF8F0u);

  testing_support::run(win.host.setEnabled("acme.looks", false));
  EXPECT_TRUE(waitUntil([&] { return shownColors(screen).id() == "tesselo-night"; }));
}

// An installed package's icon theme, chosen in the settings, draws the window's file icons.
TEST(ThemeCommands, AnExtensionsIconThemeChosenInTheSettingsDrawsTheFileIcons) {
  ScreenWindow win;
  auto store = std::make_shared<MemoryStore>();
  store->values = {
      {"acme.looks", testing_support::packageRecord(QStringLiteral(VELMORA_FIXTURES "/theme-pack"))}};
  testing_support::run(win.host.load(store));
  win.show();
  testing_support::run(win.settings.setIconThemeId(QStringLiteral("acme.looks/boxes")));
  ASSERT_TRUE(waitUntil([] { return currentFileIcons().value()->id == "acme.looks/boxes"; }));
  const auto icon = currentFileIcons().value()->forFile(QStringLiteral("a.json"));
  ASSERT_TRUE(icon && icon->fontFamily);
  EXPECT_TRUE(iconFontLoaded(*icon->fontFamily));
  testing_support::run(win.settings.setIconThemeId(QStringLiteral("velmora")));
  EXPECT_TRUE(waitUntil([] { return currentFileIcons().value()->id == "velmora"; }));
}
