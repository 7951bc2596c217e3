// The composer's small controls: the token estimate, the tray's chips, the mode chip and the
// send button's colours.
#include "ui/agents/composer_chips.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "composer_fixture.h"
#include "look/colors.h"
#include "ui/kit/menus.h"

namespace {

using composer_test::AgentWindow;

// These tests run the composer's small widgets against a live engine and read back what they show.
// The tray tests fill the engine's pending context first, then build a tray over it, because the
// tray takes its chips and its estimate from there. Clicks are checked in the engine's context or
// mode, not in the widget. The estimate counts one token for every four characters. Widgets stand
// on the stack after the window, so they are destroyed before the parent that would otherwise
// delete them. The button test at the end needs no window.
TEST(ContextTray, TheEstimateCountsTextsOpenTabsAndFilesNotOpen) {
  const struct {
    const char* what;
    ContextItem item;
    const char* estimate;
  } cases[] = {
      {"a file not open counts 4,000 characters", {ContextKind::file, "a.ts", "src/a.ts", {}}, "about 1.0k tokens"},
      {"an open file counts its text, unsaved edits too", {ContextKind::file, "open.ts", "src/open.ts", {}},
       "about 3 tokens"},
      {"a folder counts as a file not open", {ContextKind::folder, "lib", "lib", {}}, "about 1.0k tokens"},
      {"a terminal item counts its text, not a path", {ContextKind::terminal, "Terminal: bash", "src/open.ts",
                                                      QString(41, 'x')}, "about 11 tokens"},
      {"an item with neither is nothing", {ContextKind::text, "note", {}, {}}, "about 0 tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AgentWindow win;
    FileTab& tab = win.open("src/open.ts", "12345");
    // Inserting five characters before the five on disk gives 10, which rounds up to 3 tokens; the
    // saved file alone would give 2, so the case proves that the editor's text is counted.
    tab.controller->replace(0, 0, "abcde");  // 10 characters, not saved
    win.engine().addContext(c.item);
    ContextTray tray(win.app, {}, &win.window);
    ASSERT_NE(tray.estimate(), nullptr);
    EXPECT_EQ(tray.estimate()->text(), c.estimate);
    ASSERT_EQ(tray.chips().size(), 1);
    EXPECT_FALSE(tray.chips()[0]->suggestion());
    // The tooltip is the path; an item without one, like the note, falls back to its label.
    EXPECT_EQ(tray.chips()[0]->toolTip(), c.item.path.value_or(c.item.label));
  }
}

TEST(ContextTray, TokenTotalsAreSummedPerItemAndRoundedUp) {
  AgentWindow win;
  const struct {
    int chars;
    qint64 tokens;
  } items[] = {{1, 1}, {4, 1}, {5, 2}};
  for (const auto& i : items)
    win.engine().addContext(ContextItem{ContextKind::text, QString::number(i.chars), {}, QString(i.chars, 'a')});
  // Each item is rounded up before the sum: 1 + 1 + 2 = 4. The same 10 characters counted as one
  // text would give only 3.
  EXPECT_EQ(contextTokens(win.app), 4);
  // The label changes form at 1000 and again at 10000. 9999 still takes the form with one decimal
  // and so rounds to 10.0k, while 10000 drops the decimal.
  const struct {
    qint64 tokens;
    const char* label;
  } totals[] = {{999, "999 tokens"}, {1000, "1.0k tokens"}, {9999, "10.0k tokens"}, {10000, "10k tokens"}};
  for (const auto& t : totals) {
    // Taking the context empties the pending list, so each total is made by one item alone; four
    // characters per token make it exact.
    win.engine().takeContext();
    win.engine().addContext(ContextItem{ContextKind::text, "t", {}, QString(int(t.tokens * 4), 'a')});
    ContextTray tray(win.app, {}, &win.window);
    EXPECT_EQ(tray.estimate()->text(), QStringLiteral("about ") + t.label);
  }
}

TEST(ContextTray, ASuggestionAloneHasNoEstimateAndNothingAtAllIsEmpty) {
  AgentWindow win;
  ContextTray none(win.app, {}, &win.window);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.sizeHint(), QSize(0, 0));
  EXPECT_EQ(none.estimate(), nullptr);

  const ContextItem offer{ContextKind::file, "a.ts", "src/a.ts", {}};
  // The offer is passed to the tray and is not pending in the engine, so there is nothing to
  // estimate until it is clicked.
  ContextTray only(win.app, {offer}, &win.window);
  win.shown(only);
  ASSERT_EQ(only.chips().size(), 1);
  EXPECT_EQ(only.estimate(), nullptr);
  TrayChip* chip = only.chips()[0];
  EXPECT_TRUE(chip->suggestion());
  EXPECT_EQ(chip->toolTip(), "Add to the message");
  QTest::mouseClick(chip, Qt::LeftButton);
  EXPECT_EQ(win.engine().context(), QList<ContextItem>{offer});
}

TEST(ContextTray, ScrollsOnlyWhenItsChipsPassThreeRows) {
  const struct {
    const char* what;
    int items;
    bool scrolls;
  } cases[] = {
      {"two rows of chips and the estimate fit", 5, false},
      {"more than three rows scroll", 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AgentWindow win;
    for (int i = 0; i < c.items; ++i)
      win.engine().addContext(ContextItem{ContextKind::text, "note " + QString::number(i), {}, "x"});
    ContextTray tray(win.app, {}, &win.window);
    win.shown(tray, {240, 160});
    // A scroll bar's maximum stays 0 while the content fits its viewport. The tray has to be shown
    // at its 240 pixel width first, since the width decides how many rows the chips wrap into.
    QScrollBar* bar = tray.scroller()->verticalScrollBar();
    EXPECT_EQ(bar->maximum() > 0, c.scrolls) << bar->maximum();
  }
}

TEST(ContextTray, APendingChipActsOnlyOnItsCross) {
  AgentWindow win;
  const ContextItem item{ContextKind::selection, "app.ts:3", "src/app.ts", "x"};
  win.engine().addContext(item);
  ContextTray tray(win.app, {}, &win.window);
  win.shown(tray);
  TrayChip* chip = tray.chips()[0];
  // Ten pixels from the left edge is on the chip but off its cross, so the item must stay pending.
  QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(10, chip->height() / 2));
  EXPECT_EQ(win.engine().context().size(), 1);
  QTest::mouseClick(chip, Qt::LeftButton, {}, chip->crossRect().center());
  EXPECT_TRUE(win.engine().context().isEmpty());
}

TEST(ModeChip, ShowsTheEnginesModeAndItsMenuChangesIt) {
  AgentWindow win;
  ModeChip chip(win.app, &win.window);
  win.shown(chip, {140, 26});
  EXPECT_EQ(chip.label(), "Review edits");
  EXPECT_FALSE(chip.compact());
  EXPECT_TRUE(chip.toolTip().isEmpty());
  QTest::mouseClick(&chip, Qt::LeftButton);
  ContextMenuPanel* menu = shownMenu();
  ASSERT_NE(menu, nullptr);
  QStringList labels;
  QList<bool> checks;
  for (const MenuEntry& e : menu->rows()) {
    labels << e.label;
    checks << e.checked.value_or(false);
  }
  EXPECT_EQ(labels, (QStringList{"Ask first", "Review edits", "Auto-accept"}));
  EXPECT_EQ(checks, (QList<bool>{false, true, false}));
  // The action is copied out of the row, so it can still run after the menu that held it has
  // closed.
  const auto choose = menu->rows()[2].action;
  menu->close();
  choose();
  EXPECT_EQ(win.engine().mode(), AgentMode::auto_);
  // A chip built afresh takes its label from the engine, which shows that the choice was stored
  // there and not just in the chip that was clicked.
  EXPECT_EQ(ModeChip(win.app).label(), "Auto-accept");

  // The chip turns compact somewhere between the 140 pixels it had above and these 60.
  chip.resize(60, 26);
  EXPECT_TRUE(chip.compact());
  EXPECT_EQ(chip.toolTip(), "Review edits");
}

TEST(SendButton, TheArrowIsNearBlackOnALightAccentAndWhiteOnADarkOne) {
  const struct {
    const char* what;
    QRgb accent;
    QRgb arrow;
  } cases[] = {
      {"white", qRgb(255, 255, 255), qRgb(20, 22, 26)},
      {"dark blue", qRgb(20, 40, 140), qRgb(255, 255, 255)},
      {"a light yellow", qRgb(240, 200, 80), qRgb(20, 22, 26)},
      {"a mid grey just under the line", qRgb(150, 150, 150), qRgb(255, 255, 255)},
  };
  for (const auto& c : cases) EXPECT_EQ(SendButton::arrowColor(c.accent), c.arrow) << c.what;
  SendButton idle(nightScheme(), false, 30, nullptr);
  SendButton busy(nightScheme(), true, 36, nullptr);
  EXPECT_EQ(idle.toolTip(), "Send (Enter)");
  EXPECT_EQ(busy.toolTip(), "Stop");
  EXPECT_EQ(busy.size(), QSize(36, 36));
}

}  // namespace
