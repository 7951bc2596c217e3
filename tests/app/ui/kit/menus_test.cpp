/*
 * Checks menus and popups from the pure helpers (divider trimming, key labels, placement) up to
 * panels opened in a real host window. The fixtures build on each other: MenuTest supplies a shown
 * 800 by 600 host and a manual clock, and the button and popup fixtures add a builder for what
 * they open. A test opens something, moves the clock past the entrance where positions matter,
 * sends clicks or keys, then asks shownMenu or shownPopup what is left. Those two report state
 * that outlives a single test, so an open menu is closed in TearDown.
 */
#include "ui/kit/menus.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <vector>

#include "kit_test_support.h"
#include "ui/kit/glyphs.h"

using namespace kit_test;

namespace {

// The default action is an empty lambda, not an empty std::function: an entry with no action at
// all counts as a divider, so a plain label would otherwise vanish from the rows.
MenuEntry row(
    const QString& label, std::function<void()> action = [] {}) {
  MenuEntry e;
  e.label = label;
  e.action = std::move(action);
  return e;
}

// Flattens entries to text so that lists can be compared and printed. It asks isDivider before
// looking at the label, so a divider that carries a label still shows as "--".
QStringList shape(const std::vector<MenuEntry>& entries) {
  QStringList out;
  for (const MenuEntry& e : entries) out << (e.isDivider() ? QStringLiteral("--") : e.label);
  return out;
}

// In the first case the outer dividers go and the inner pair shrinks to one: d A d d B d becomes A
// -- B.
TEST(TrimDividers, DropsLeadingRepeatedAndTrailingDividers) {
  const MenuEntry d = MenuEntry::divider();
  struct Case {
    const char* what;
    std::vector<MenuEntry> entries;
    QStringList kept;
  };
  const std::vector<Case> cases = {
      {"around and between", {d, row("A"), d, d, row("B"), d}, {"A", "--", "B"}},
      {"only dividers", {d, d}, {}},
      {"no dividers", {row("A"), row("B")}, {"A", "B"}},
      // A disabled row still acts as a row: the divider before it stays.
      {"disabled last row",
       {row("A"), d,
        [] {
          auto e = row("B");
          e.enabled = false;
          return e;
        }()},
       {"A", "--", "B"}},
      // Whatever else it holds, an entry without an action is a divider.
      {"labelled divider",
       {row("A"),
        [] {
          MenuEntry e;
          e.label = "not a row";
          return e;
        }(),
        row("B")},
       {"A", "--", "B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(trimDividers(c.entries)), c.kept) << c.what;
}

// The modifiers come out as Ctrl, Meta, Alt, Shift whatever the mix. Up and Down turn into arrow
// signs while Left stays a word, and Return reads as Enter.
TEST(KeyLabel, SpellsModifiersInOrderAndNamesSpecialKeys) {
  struct Case {
    KeyCombo combo;
    const char* text;
  };
  const std::vector<Case> cases = {
      {menuKey(Qt::Key_B, true), "Ctrl+Alt+B"},
      {menuKey(Qt::Key_B, false, true), "Ctrl+Shift+B"},
      {menuKey(Qt::Key_B, true, true), "Ctrl+Alt+Shift+B"},
      {KeyCombo{Qt::Key_K, true, true, true, true}, "Ctrl+Meta+Alt+Shift+K"},
      {KeyCombo{Qt::Key_F5}, "F5"},
      {KeyCombo{Qt::Key_Tab, true}, "Ctrl+Tab"},
      {menuKey(Qt::Key_Down), "Ctrl+\u2193"},
      {menuKey(Qt::Key_Up), "Ctrl+\u2191"},
      {menuKey(Qt::Key_Return), "Ctrl+Enter"},
      {menuKey(Qt::Key_QuoteLeft), "Ctrl+`"},
      {menuKey(Qt::Key_Space), "Ctrl+Space"},
      {menuKey(Qt::Key_Left), "Ctrl+Left"},
      {menuKey(Qt::Key_Slash), "Ctrl+/"},
  };
  // The arrow cases hold characters outside ASCII in plain char strings, so the text is decoded as
  // UTF-8 explicitly.
  for (const Case& c : cases) EXPECT_EQ(keyLabel(c.combo), QString::fromUtf8(c.text)) << c.text;
  // menuKey sets Ctrl by itself; its two optional arguments add Alt and then Shift.
  EXPECT_EQ(menuKey(Qt::Key_B), (KeyCombo{Qt::Key_B, true, false, false, false}));
}

TEST(MenuEntryKeys, ShortcutTextWinsOverTheShortcut) {
  MenuEntry e = row("Copy");
  e.shortcut = menuKey(Qt::Key_C);
  EXPECT_EQ(e.keyText(), "Ctrl+C");
  e.shortcutText = QStringLiteral("Ctrl+Shift+C");
  EXPECT_EQ(e.keyText(), "Ctrl+Shift+C");
}

// Each axis is settled on its own. With a 220 by 200 panel, x = 700 would end at 920, past 800, so
// the panel goes to 700 - 220 = 480; a control at y = 500 would push it to 734, so it goes above
// at 500 - 4 - 200 = 296.
TEST(PlaceMenu, FlipsAtTheEdgesAndClamps) {
  const QSize window(800, 600);
  const QSize panel(220, 200);
  struct Case {
    const char* what;
    QRect anchor;
    bool alignEnd;
    int gap;
    QSize panel;
    QPoint at;
  };
  // Where neither side fits, the panel is clamped to a margin of 8. In the last case below would
  // start at 650 and above at -150, so the top is 600 - 8 - 300 = 292. Aligning ends uses the
  // control's true right edge: 300 + 60 - 220 = 140, while 10 + 60 - 220 = -150 is clamped to 8.
  const std::vector<Case> cases = {
      {"at a point", QRect(100, 100, 0, 0), false, 0, panel, {100, 100}},
      {"near the right edge opens to the left", QRect(700, 100, 0, 0), false, 0, panel, {480, 100}},
      {"near the bottom opens above", QRect(100, 500, 0, 0), false, 0, panel, {100, 300}},
      {"taller than the window stands at 8", QRect(100, 300, 0, 0), false, 0, QSize(220, 900), {100, 8}},
      {"below a control", QRect(50, 40, 60, 30), false, 4, panel, {50, 74}},
      {"below a control near the bottom opens gap px above it",
       QRect(50, 500, 60, 30),
       false,
       4,
       panel,
       {50, 296}},
      {"align end lines up the right edges", QRect(300, 40, 60, 30), true, 4, panel, {140, 74}},
      {"align end never flips, it is clamped", QRect(10, 40, 60, 30), true, 4, panel, {8, 74}},
      {"above would leave the window: bottom less 8",
       QRect(100, 150, 0, 500),
       false,
       0,
       QSize(220, 300),
       {100, 292}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(placeMenu(c.anchor, c.alignEnd, c.gap, c.panel, window), c.at) << c.what;
}

// The host is a member, so it is built and exposed before SetUp installs the manual clock. From
// then on the kit's animations move only when a test advances that clock.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadFontsOnce();
    clock.install();
  }
  void TearDown() override {
    // Runs while the host and the clock still exist, and keeps an open menu from being carried
    // over into the next test.
    if (shownMenu()) shownMenu()->close();
    QCoreApplication::processEvents();
  }
  // Clicks the centre of row `i` of the open menu.
  void clickRow(int i) {
    // The index counts dividers as well, so it matches the position in the list of entries,
    // provided trimming removed nothing before it.
    ContextMenuPanel* m = shownMenu();
    ASSERT_NE(m, nullptr);
    MenuRow* r = m->rowWidgets()[static_cast<size_t>(i)];
    QTest::mouseClick(r, Qt::LeftButton, {}, r->rect().center());
  }
  ManualClock clock;
  Host host;
};

// The action itself looks at shownMenu, since a check after the click could not tell whether the
// menu closed before or after the action ran.
TEST_F(MenuTest, ChoosingARowClosesTheMenuFirstThenRunsTheAction) {
  bool closedWhenRun = false;
  int runs = 0;
  std::vector<MenuEntry> entries = {row("Open",
                                        [&] {
                                          ++runs;
                                          closedWhenRun = shownMenu() == nullptr;
                                        }),
                                    row("Other")};
  ASSERT_NE(showTarnContextMenu(&host, QPoint(100, 100), entries, nightScheme()), nullptr);
  // 200 ms is more than the 120 ms entrance, so the panel has stopped moving when the row is
  // clicked.
  advance(clock, 200);
  clickRow(0);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(closedWhenRun);
}

// Only a list that is empty to begin with is refused. A lone divider passes that check and is
// trimmed away afterwards, which leaves a panel with no rows.
TEST_F(MenuTest, EmptyListOpensNothingButOnlyDividersOpenAPanelWithoutRows) {
  EXPECT_EQ(showTarnContextMenu(&host, QPoint(10, 10), {}, nightScheme()), nullptr);
  ContextMenuPanel* m = showTarnContextMenu(&host, QPoint(10, 10), {MenuEntry::divider()}, nightScheme());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->rows().empty());
}

TEST_F(MenuTest, DisabledRowsIgnoreClicksAndTakeNoKeyboardFocus) {
  int a = 0, b = 0, c = 0;
  MenuEntry disabled = row("B", [&] { ++b; });
  disabled.enabled = false;
  disabled.shortcut = menuKey(Qt::Key_B);
  std::vector<MenuEntry> entries = {row("A", [&] { ++a; }), MenuEntry::divider(), disabled,
                                    row("C", [&] { ++c; })};
  ContextMenuPanel* m = showTarnContextMenu(&host, QPoint(100, 100), entries, nightScheme());
  ASSERT_NE(m, nullptr);
  // Index 2 is the disabled row, as the divider holds index 1. The click must neither run its
  // action nor close the menu.
  clickRow(2);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(shownMenu(), m);
  MenuRow* dis = m->rowWidgets()[2];
  MenuRow* live = m->rowWidgets()[0];
  EXPECT_EQ(dis->labelColor(), nightScheme().textDim());
  EXPECT_NE(dis->keyColor(), live->keyColor());

  // Down from nothing: A; Down: C (the divider and B are skipped); Up: A again.
  QTest::keyClick(m, Qt::Key_Down);
  EXPECT_EQ(m->focusedRow(), 0);
  QTest::keyClick(m, Qt::Key_Down);
  EXPECT_EQ(m->focusedRow(), 3);
  QTest::keyClick(m, Qt::Key_Up);
  EXPECT_EQ(m->focusedRow(), 0);
  // From A, Down leads to C again, so Return has to run C and leave A's count at 0.
  QTest::keyClick(m, Qt::Key_Down);
  QTest::keyClick(m, Qt::Key_Return);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(shownMenu(), nullptr);
}

TEST_F(MenuTest, EscapeClosesWithoutRunningAnything) {
  int runs = 0;
  ContextMenuPanel* m =
      showTarnContextMenu(&host, QPoint(100, 100), {row("A", [&] { ++runs; })}, nightScheme());
  ASSERT_NE(m, nullptr);
  // The panel takes the focus when it opens, which is how it receives Escape and the arrow keys
  // without a click first.
  EXPECT_TRUE(m->hasFocus());
  QTest::keyClick(m, Qt::Key_Escape);
  EXPECT_EQ(shownMenu(), nullptr);
  EXPECT_EQ(runs, 0);
}

// The button at (500, 400) is well clear of the panel opened at (100, 100). One click has to do
// both things: its press closes the menu and is not swallowed, so the button still counts a click.
TEST_F(MenuTest, PressOutsideClosesTheMenuAndStillReachesTheWidgetUnderIt) {
  auto* button = new QPushButton(QStringLiteral("under"), &host);
  button->setGeometry(500, 400, 120, 40);
  button->show();
  QSignalSpy clicked(button, &QPushButton::clicked);
  ASSERT_NE(showTarnContextMenu(&host, QPoint(100, 100), {row("A")}, nightScheme()), nullptr);
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(60, 20));
  EXPECT_EQ(shownMenu(), nullptr);
  EXPECT_EQ(clicked.count(), 1);
}

TEST_F(MenuTest, PressJustBesideTheMenuReachesTheWidgetThere) {
  // A button in the band the menu's drop shadow will cover, right of the panel's edge.
  auto* beside = new QPushButton(QStringLiteral("beside"), &host);
  // The panel is 220 wide at x = 100, so this starts at 324, four pixels past its end.
  beside->setGeometry(100 + 220 + 4, 100, 30, 24);
  beside->show();
  QSignalSpy clicked(beside, &QPushButton::clicked);
  ContextMenuPanel* m = showTarnContextMenu(&host, QPoint(100, 100), {row("A")}, nightScheme());
  ASSERT_NE(m, nullptr);
  advance(clock, 200);
  // QRect::right is left + width - 1, so the added 1 gives the real edge, 100 + 220 = 320. This
  // confirms that the button is outside the panel but close to it.
  ASSERT_EQ(m->panelRect().right() + 1, 320);
  // Through the window system, so that whatever lies on top at that point gets the press.
  QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, beside->geometry().center());
  EXPECT_EQ(shownMenu(), nullptr);
  EXPECT_EQ(clicked.count(), 1);
}

TEST_F(MenuTest, ShowingAMenuTakesAwayTheOneBefore) {
  QPointer<ContextMenuPanel> first = showTarnContextMenu(&host, QPoint(100, 100), {row("A")}, nightScheme());
  ContextMenuPanel* second = showTarnContextMenu(&host, QPoint(200, 200), {row("B")}, nightScheme());
  // The old panel is deleted later, not at once. Flushing the pending deletions here lets the
  // QPointer turn null before it is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(shownMenu(), second);
}

TEST_F(MenuTest, ColumnsAppearOnlyWhenAnEntryNeedsThem) {
  MenuEntry plain = row("Plain");
  MenuEntry withIcon = row("Icon");
  withIcon.icon = kit_glyph::copy();
  MenuEntry check = row("Check");
  // Setting `checked` at all makes the entry a check entry. False means unchecked, which is
  // different from the plain rows, where it is left unset.
  check.checked = false;
  struct Case {
    const char* what;
    std::vector<MenuEntry> entries;
    bool checkColumn, iconColumn;
  };
  const std::vector<Case> cases = {
      {"plain rows", {plain, plain}, false, false},
      {"one icon gives every row the column", {plain, withIcon}, false, true},
      {"an unchecked check entry still makes the column", {plain, check}, true, false},
  };
  for (const Case& c : cases) {
    ContextMenuPanel* m = showTarnContextMenu(&host, QPoint(10, 10), c.entries, nightScheme());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->hasCheckColumn(), c.checkColumn) << c.what;
    EXPECT_EQ(m->hasIconColumn(), c.iconColumn) << c.what;
    m->close();
  }
}

// Danger affects only the row that has it: the row above keeps the scheme's normal text colour.
TEST_F(MenuTest, DangerRowsUseTheErrorColour) {
  MenuEntry del = row("Delete");
  del.danger = true;
  ContextMenuPanel* m = showTarnContextMenu(&host, QPoint(10, 10), {row("Keep"), del}, dayScheme());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->rowWidgets()[1]->labelColor(), dayScheme().error());
  EXPECT_EQ(m->rowWidgets()[0]->labelColor(), dayScheme().text());
}

TEST_F(MenuTest, PanelWidthStaysBetweenTheMinimumAndTheMaximum) {
  ContextMenuPanel* m = showTarnContextMenu(&host, QPoint(10, 10), {row("A")}, nightScheme());
  ASSERT_NE(m, nullptr);
  // The first width is read before the second menu opens, because opening one takes the other
  // away.
  EXPECT_EQ(m->panelRect().width(), 220);
  ContextMenuPanel* wide =
      showTarnContextMenu(&host, QPoint(10, 10), {row(QString(200, QLatin1Char('W')))}, nightScheme());
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->panelRect().width(), 380);
}

// Forty rows do not fit in 600 pixels, so the panel keeps a margin of 8 at the top and bottom and
// is 584 high. The clock is advanced first because the top is still offset during the entrance.
TEST_F(MenuTest, TallMenuStandsAtEightAndScrolls) {
  std::vector<MenuEntry> many;
  for (int i = 0; i < 40; ++i) many.push_back(row(QString::number(i)));
  ContextMenuPanel* m = showTarnContextMenu(&host, QPoint(100, 300), many, nightScheme());
  ASSERT_NE(m, nullptr);
  advance(clock, 200);
  EXPECT_EQ(m->panelRect().top(), 8);
  EXPECT_EQ(m->panelRect().height(), 600 - 16);
}

TEST_F(MenuTest, EntranceSlidesDownThreePixelsOverItsDuration) {
  ContextMenuPanel* m = showTarnContextMenu(&host, QPoint(100, 100), {row("A")}, nightScheme());
  ASSERT_NE(m, nullptr);
  // The manual clock has not moved since the menu opened, so this is the very start of the slide:
  // 100 - 3 = 97. After the full 120 ms the panel rests at 100.
  EXPECT_EQ(m->panelRect().top(), 97);
  advance(clock, 120);
  EXPECT_EQ(m->panelRect().top(), 100);
}

// Adds a menu button whose entries callback counts its calls in `asked`, so tests can tell how
// often the list was requested apart from whether a menu opened.
class MenuButtonTest : public MenuTest {
 protected:
  TarnMenuButton* button(QPoint at) {
    auto* face = new QLabel(QStringLiteral("Menu"));
    TarnMenuButton::Params p;
    p.colors = nightScheme();
    p.entries = [this] {
      ++asked;
      return std::vector<MenuEntry>{row("A")};
    };
    p.tooltip = QStringLiteral("More");
    auto* b = new TarnMenuButton(p, face, &host);
    b->setGeometry(QRect(at, QSize(60, 28)));
    b->show();
    return b;
  }
  int asked = 0;
};

TEST_F(MenuButtonTest, SecondClickClosesTheMenuAndLeavesItClosedUntilLater) {
  TarnMenuButton* b = button(QPoint(40, 40));
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_NE(shownMenu(), nullptr);
  EXPECT_EQ(asked, 1);
  // Opens under the button, 6 px below it.
  EXPECT_EQ(shownMenu()->panelRect().left(), 40);
  advance(clock, 200);
  // The button's top, its height and the gap: 40 + 28 + 6 = 74. The check comes after the advance
  // so that the entrance offset is gone.
  EXPECT_EQ(shownMenu()->panelRect().top(), 40 + 28 + 6);

  // This click must not close the menu and open it again at once. It still asks for the entries,
  // which is why the final count is 3 although only two menus were shown.
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(shownMenu(), nullptr);

  // The block on reopening depends on the clock; 301 ms later the same button opens its menu
  // again.
  advance(clock, 301);
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_NE(shownMenu(), nullptr);
  // The entries are asked for at every click, so each menu shows that moment's state.
  EXPECT_EQ(asked, 3);
}

// The clock does not move between the two clicks, so a guard shared by all buttons would still be
// in force and would stop the second menu. The left edge at 200 shows that it belongs to the
// second button.
TEST_F(MenuButtonTest, ReopenGuardAppliesOnlyToTheButtonThatOwnedTheMenu) {
  TarnMenuButton* first = button(QPoint(40, 40));
  TarnMenuButton* second = button(QPoint(200, 40));
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_NE(shownMenu(), nullptr);
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_NE(shownMenu(), nullptr);
  EXPECT_EQ(shownMenu()->panelRect().left(), 200);
}

// Again no time passes between the close and the next opening: a menu without an owning button
// leaves nothing behind that could block it.
TEST_F(MenuButtonTest, ContextMenuClosedOutsideDoesNotGuardALaterOne) {
  ASSERT_NE(showTarnContextMenu(&host, QPoint(100, 100), {row("A")}, nightScheme()), nullptr);
  QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(700, 500));
  EXPECT_EQ(shownMenu(), nullptr);
  EXPECT_NE(showTarnContextMenu(&host, QPoint(100, 100), {row("A")}, nightScheme()), nullptr);
}

// Each call of popup() replaces `closePopup` and `field`, so both refer to the latest popup. The
// field is held by QPointer and reads as null once its popup has been deleted.
class PopupTest : public MenuTest {
 protected:
  // A popup holding one text field, which records the close callback it was given.
  TarnPopup* popup(QPoint at, QSize size = QSize(200, 80)) {
    return showTarnPopup(
        &host, at,
        [this, size](std::function<void()> close, QWidget* parent) {
          closePopup = std::move(close);
          auto* box = new QWidget(parent);
          // The minimum size of the content decides the size of the panel, which the placement
          // test relies on when it expects exactly 200 by 80.
          box->setMinimumSize(size);
          field = new QLineEdit(box);
          field->setGeometry(10, 10, 120, 28);
          return box;
        },
        nightScheme());
  }
  std::function<void()> closePopup;
  QPointer<QLineEdit> field;
};

// With a 200 by 80 panel, x = 700 would reach 900, so it stands at 700 - 200 = 500; y = 560 would
// reach 640, so it stands at 560 - 80 = 480.
TEST_F(PopupTest, StandsAtThePointAndFlipsAtTheWindowEdges) {
  struct Case {
    const char* what;
    QPoint at;
    QPoint topLeft;
  };
  const std::vector<Case> cases = {
      {"at the point", {100, 100}, {100, 100}},
      {"near the right edge: to the left of the point", {700, 100}, {500, 100}},
      {"near the bottom: above the point", {100, 560}, {100, 480}},
  };
  for (const Case& c : cases) {
    TarnPopup* p = popup(c.at);
    ASSERT_NE(p, nullptr);
    advance(clock, 200);
    EXPECT_EQ(p->panelRect().topLeft(), c.topLeft) << c.what;
    EXPECT_EQ(p->panelRect().size(), QSize(200, 80)) << c.what;
    p->close();
  }
}

// Menus and popups share a single place: a popup replaces a menu, a popup replaces a popup, and a
// menu replaces a popup. The deletions are flushed once at the end, after which only the last menu
// may be alive.
TEST_F(PopupTest, OnlyOneMenuOrPopupIsShownAtATime) {
  QPointer<ContextMenuPanel> menu = showTarnContextMenu(&host, QPoint(100, 100), {row("A")}, nightScheme());
  QPointer<TarnPopup> first = popup(QPoint(50, 50));
  EXPECT_EQ(shownMenu(), nullptr);
  EXPECT_EQ(shownPopup(), first);
  QPointer<TarnPopup> second = popup(QPoint(60, 60));
  QPointer<ContextMenuPanel> again = showTarnContextMenu(&host, QPoint(100, 100), {row("A")}, nightScheme());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(menu.isNull());
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(second.isNull());
  EXPECT_EQ(shownMenu(), again);
  EXPECT_EQ(shownPopup(), nullptr);
}

TEST_F(PopupTest, ClosesByItsCallbackByEscapeInsideAndByAPressOutside) {
  auto* under = new QPushButton(QStringLiteral("under"), &host);
  under->setGeometry(500, 400, 120, 40);
  under->show();
  QSignalSpy clicked(under, &QPushButton::clicked);

  TarnPopup* p = popup(QPoint(100, 100));
  ASSERT_NE(p, nullptr);
  // It does not take the focus by itself.
  EXPECT_FALSE(field->hasFocus());
  closePopup();
  EXPECT_EQ(shownPopup(), nullptr);

  popup(QPoint(100, 100));
  field->setFocus();
  // An ordinary key has to reach the field and leave the popup open; only then does Escape, sent
  // to the same field, show that the popup closes even when its content has the focus.
  QTest::keyClick(field, Qt::Key_A);
  EXPECT_EQ(field->text(), "a");
  EXPECT_NE(shownPopup(), nullptr);
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(shownPopup(), nullptr);

  p = popup(QPoint(100, 100));
  // A press inside the content must leave the popup open, so that the press outside it is shown to
  // be what closes it.
  QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(shownPopup(), p);
  QTest::mouseClick(under, Qt::LeftButton, {}, QPoint(60, 20));
  EXPECT_EQ(shownPopup(), nullptr);
  EXPECT_EQ(clicked.count(), 1);
}

}  // namespace
