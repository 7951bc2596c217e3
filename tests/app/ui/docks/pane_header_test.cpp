/*
 * Drives pane headers through real widgets: the layout menu, tabs and their buttons, the collapse
 * chevron, and the title bars of side docks. A test arranges the fixture's layout, shows a
 * PaneTreeView over one part of it, sends mouse events and then reads both the layout and the
 * widgets. Layout changes can be read at once, while widgets catch up with them in settle(), so
 * checks on rebuilt headers or bodies come after it. Animations run on a ManualClock, where
 * advancing the time has to be followed by FrameTicker::tickAll() for a frame to be computed.
 */
#include "ui/docks/pane_header.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "core/clock.h"
#include "pane_fixture.h"
#include "ui/docks/tab_strip.h"
#include "ui/kit/menus.h"
#include "ui/kit/motion.h"
#include "ui/kit/panels.h"

namespace {

// The menu as one line: labels in order, "(off)" after disabled ones, "-" for dividers.
QString picture(const std::vector<MenuEntry>& entries) {
  QStringList parts;
  for (const MenuEntry& e : entries)
    parts.append(e.isDivider() ? QStringLiteral("-") : e.label + (e.enabled ? "" : " (off)"));
  return parts.join(", ");
}

// Adds to the shared fixture a switch for separate windows and a record of the tab menus asked
// for, both reached by the host through callbacks that capture this.
struct HeaderTest : ::testing::Test, PaneFixture {
  bool multiWindow = true;
  QStringList menus;
  HeaderTest() {
    // Reads the member at each call, so a test can flip multiWindow long after the constructor
    // ran.
    host.multiWindow = [this] { return multiWindow; };
    host.tabMenu = [this](const QString& item, QPoint at) {
      // Records the request instead of opening a menu, with the position so that a test can
      // compare it with the click.
      menus.append(item + QStringLiteral(" at %1,%2").arg(at.x()).arg(at.y()));
    };
  }
  // Shows the view at a fixed size and settles it, so callers can look up headers and tabs
  // straight away. The root is a function because the layout may put another node there later.
  std::unique_ptr<PaneTreeView> tree(std::function<PaneNodePtr()> root, QSize size,
                                     PaneTreeOptions options = {}) {
    auto view = std::make_unique<PaneTreeView>(host, app, std::move(root), nullptr, options);
    view->resize(size);
    view->show();
    settle();
    return view;
  }
  PaneGroupPtr dockGroup(DockSide side, const QStringList& items) {
    // Replaces whatever the dock held. For an empty list value(0) gives a null string, where
    // items[0] would be out of range.
    app.layout.docks[side].root = PaneGroup::make(items, items.value(0));
    app.layout.docks[side].open = true;
    for (const QString& item : items) known.insert(item);
    // The cast holds because the root was set to a group a few lines above.
    return std::static_pointer_cast<PaneGroup>(app.layout.docks[side].root);
  }
};

}  // namespace

// Compares the whole menu as text, so an entry that is added, lost, reordered or wrongly enabled
// fails the case.
TEST_F(HeaderTest, TheLayoutMenuOffersWhatFitsTheGroup) {
  struct Case {
    const char* what;
    // Returns the group with the item shown in it, the two things the menu depends on besides the
    // app and the host. No item means the group shows nothing.
    std::function<std::pair<PaneGroupPtr, std::optional<QString>>(HeaderTest&)> setUp;
    bool multiWindow;
    const char* expected;
  };
  const Case cases[] = {
      {"an editor group with one tab",
       [](HeaderTest& t) {
         const auto g = t.editorGroup({"doc:a"});
         return std::pair{g, std::optional<QString>("doc:a")};
       },
       true,
       "Split right (off), Split down (off), -, Move to left panel, Move to right panel, Move to bottom "
       "panel, "
       "Open in new window, -, Close, Reset layout"},
      {"the same without windows of their own",
       [](HeaderTest& t) {
         const auto g = t.editorGroup({"doc:a"});
         return std::pair{g, std::optional<QString>("doc:a")};
       },
       false,
       "Split right (off), Split down (off), -, Move to left panel, Move to right panel, Move to bottom "
       "panel, -, "
       "Close, Reset layout"},
      {"two groups in the editor area; a hidden item counts for splitting",
       [](HeaderTest& t) {
         const auto g = t.editorGroup({"doc:a", "doc:b"});
         t.app.moveItem("doc:b", g, DropEdge::right);
         // "doc:gone" is not a known item, so the group shows one tab but holds two. Splitting is
         // enabled on the count of held items, unlike in the one-tab case above.
         t.app.layout.add(g, "doc:gone", false);
         return std::pair{g, std::optional<QString>("doc:a")};
       },
       false,
       "Split right, Split down, -, Move to left panel, Move to right panel, Move to bottom panel, -, Close, "
       "Join all editors, Reset layout"},
      {"an empty bottom-dock group",
       [](HeaderTest& t) {
         // With no item to split, move or close, what remains are the panel's own entries and the
         // reset.
         return std::pair{t.dockGroup(DockSide::bottom, {}), std::optional<QString>()};
       },
       true, "Collapse panel, Hide panel, Reset layout"},
      {"a collapsed left-dock group",
       [](HeaderTest& t) {
         const auto g = t.dockGroup(DockSide::left, {"view:search"});
         // Set directly on the group, so that the entry reads "Expand panel". The left dock also
         // leaves out a move to itself and offers the editor area instead.
         g->collapsed = true;
         return std::pair{g, std::optional<QString>("view:search")};
       },
       true,
       "Split right (off), Split down (off), -, Move to right panel, Move to bottom panel, Move to editor "
       "area, "
       "Open in new window, -, Close, Expand panel, Hide panel, Reset layout"},
      {"the only group of a pop-out window, holding one item",
       [](HeaderTest& t) {
         t.editorGroup({"doc:a", "doc:b"});
         // The item now sits alone in a window of its own. "Open in new window" is therefore
         // absent although multiWindow is true, and the way back to the main window is offered.
         t.app.popOutItem("doc:b");
         return std::pair{t.app.layout.groupOf("doc:b"), std::optional<QString>("doc:b")};
       },
       true,
       "Split right (off), Split down (off), -, Move to left panel, Move to right panel, Move to bottom "
       "panel, "
       "Move to editor area, Move all back to main window, -, Close, Reset layout"},
  };
  for (const Case& c : cases) {
    // Starts each case from the default layout, since moves, pop-outs and open docks of the
    // previous one would change the entries.
    app.layout = WorkbenchLayout::defaults();
    multiWindow = c.multiWindow;
    const auto [group, shown] = c.setUp(*this);
    EXPECT_EQ(picture(paneLayoutEntries(app, host, group, shown)), c.expected) << c.what;
  }
  // The collapse entry names its key.
  const auto bottom = dockGroup(DockSide::bottom, {});
  // An empty dock group is used because its menu has no split or move entries in front, which
  // makes the collapse entry the first.
  const auto entries = paneLayoutEntries(app, host, bottom, std::nullopt);
  EXPECT_EQ(entries.front().keyText(), "Ctrl+Shift+J");
}

TEST_F(HeaderTest, ChoosingFromTheLayoutMenuActs) {
  const auto bottom = dockGroup(DockSide::bottom, {"view:output"});
  auto view = tree([this] { return app.layout.docks[DockSide::bottom].root; }, {600, 240},
                   {.side = DockSide::bottom});
  // The layout button belongs to the group's tab header, so the view is asked for the group by id
  // first.
  TarnMenuButton* button = view->groupView(bottom->id)->tabHeader()->layoutButton();
  EXPECT_EQ(button->toolTip(), "Layout");
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  ContextMenuPanel* menu = shownMenu();
  ASSERT_NE(menu, nullptr);
  MenuRow* hide = nullptr;
  // The list can hold null pointers, hence the check before a row's entry is read.
  for (MenuRow* row : menu->rowWidgets())
    if (row && row->entry().label == "Hide panel") hide = row;
  ASSERT_NE(hide, nullptr);
  QTest::mouseClick(hide, Qt::LeftButton, {}, hide->rect().center());
  // Read without settle(): the click changes the layout itself, and the menu has closed by the
  // time the click returns.
  EXPECT_FALSE(app.layout.docks[DockSide::bottom].open);
  EXPECT_EQ(shownMenu(), nullptr);
}

// Runs four kinds of click on the inactive tab "doc:b" and checks three outcomes each time: the
// active item, the items closed and the menus requested. Checking all three also catches a click
// that does something extra.
TEST_F(HeaderTest, TabsAnswerTheirButtons) {
  struct Case {
    const char* what;
    Qt::MouseButton button;
    // Sends the click to the tab's close button instead of the tab.
    bool onClose;
    const char* active;
    // Closed items joined by commas, so an empty string means that nothing was closed.
    const char* closedItem;
    bool menu;
  };
  const Case cases[] = {
      {"a click selects the tab", Qt::LeftButton, false, "doc:b", "", false},
      {"a middle click closes it", Qt::MiddleButton, false, "doc:a", "doc:b", false},
      {"a right click opens its menu", Qt::RightButton, false, "doc:a", "", true},
      {"its close button closes it", Qt::LeftButton, true, "doc:a", "doc:b", false},
  };
  // Real time would make the close button's fade depend on the machine's speed.
  ManualClock clock;
  clock.install();
  for (const Case& c : cases) {
    app.layout = WorkbenchLayout::defaults();
    closed.clear();
    menus.clear();
    const auto g = editorGroup({"doc:a", "doc:b"});
    auto view = tree([this] { return app.layout.editor; }, {600, 300});
    auto* tab = qobject_cast<PaneTab*>(view->groupView(g->id)->tabHeader()->strip()->tab("doc:b"));
    ASSERT_NE(tab, nullptr) << c.what;
    // The tab has to start inactive, or the case of a click that selects it would pass without any
    // effect.
    EXPECT_FALSE(tab->params().active) << c.what;
    QWidget* target = tab;
    if (c.onClose) {
      // The button fades in while the pointer is over the tab.
      QEnterEvent enter(QPointF(5, 5), tab->mapToGlobal(QPointF(5, 5)), tab->mapToGlobal(QPointF(5, 5)));
      QApplication::sendEvent(tab, &enter);
      EXPECT_FALSE(tab->closeOverlay()->buttonShown()) << c.what;
      // At the moment of entering the button is not shown yet; 120 ms later, with a frame ticked,
      // it is and can take the click.
      clock.advance(120);
      FrameTicker::tickAll();
      EXPECT_TRUE(tab->closeOverlay()->buttonShown()) << c.what;
      target = tab->closeOverlay()->button();
    }
    QTest::mouseClick(target, c.button, {}, target->rect().center());
    settle();
    EXPECT_EQ(g->active.value_or(""), c.active) << c.what;
    EXPECT_EQ(closed.join(","), c.closedItem) << c.what;
    EXPECT_EQ(menus.size(), c.menu ? 1 : 0) << c.what;
    if (c.menu) {
      // The click went to the tab's centre, so the menu must be requested at that same point in
      // screen coordinates.
      const QPoint at = tab->mapToGlobal(tab->rect().center());
      EXPECT_EQ(menus.value(0), QStringLiteral("doc:b at %1,%2").arg(at.x()).arg(at.y())) << c.what;
    }
  }
}

TEST_F(HeaderTest, ActiveTabsAndFocusedGroupsAreMarked) {
  const auto g1 = editorGroup({"doc:a", "doc:b"});
  // Each group now holds one tab that is active in its own group, so the two bars differ by the
  // groups' focus alone.
  app.moveItem("doc:b", g1, DropEdge::right);
  app.focusGroup(g1);
  auto view = tree([this] { return app.layout.editor; }, {800, 300});
  const auto g2 = app.layout.groupOf("doc:b");
  auto* a = qobject_cast<PaneTab*>(view->groupView(g1->id)->tabHeader()->strip()->tab("doc:a"));
  auto* b = qobject_cast<PaneTab*>(view->groupView(g2->id)->tabHeader()->strip()->tab("doc:b"));
  const TarnColors colors = app.colors();
  // The focused group's active tab carries the accent; the other group's the line colour.
  EXPECT_EQ(a->barColor(), colors.accent());
  EXPECT_EQ(b->barColor(), colors.line());
  EXPECT_EQ(a->titleColor(), colors.text());
  EXPECT_EQ(view->groupView(g1->id)->tabHeader()->height(), PaneHeader::kEditorHeight);
}

// Narrow dock strips shrink inactive tabs and keep the active one full. The first item is the
// active one here, so items[0] and items[1] are read as active and other.
TEST_F(HeaderTest, DockTabsGoCompactWhenTheStripIsNarrow) {
  struct Case {
    const char* what;
    std::optional<DockSide> side;
    int width;
    bool activeCompact;
    bool otherCompact;
  };
  const Case cases[] = {
      {"a dock 200 px wide with two tabs", DockSide::bottom, 200, false, true},
      {"a dock wide enough", DockSide::bottom, 600, false, false},
      {"the editor area never", std::nullopt, 200, false, false},
  };
  for (const Case& c : cases) {
    PaneGroupPtr group;
    if (c.side) {
      group = dockGroup(*c.side, {"view:output", "view:problems"});
    } else {
      app.layout = WorkbenchLayout::defaults();
      group = editorGroup({"doc:a", "doc:b"});
    }
    // Returns the group itself rather than a root from the layout, so one call serves docks and
    // the editor area. The captured pointer also keeps the group alive.
    auto view = tree([group] { return group; }, {c.width, 200}, {.side = c.side});
    PaneTabStrip* strip = view->groupView(group->id)->tabHeader()->strip();
    const QStringList items = strip->items();
    ASSERT_EQ(items.size(), 2) << c.what;
    auto* active = qobject_cast<PaneTab*>(strip->tab(items[0]));
    auto* other = qobject_cast<PaneTab*>(strip->tab(items[1]));
    EXPECT_EQ(active->params().compact, c.activeCompact) << c.what;
    EXPECT_EQ(other->params().compact, c.otherCompact) << c.what;
    // A compact tab has a fixed width, and its title moves to the tooltip so that it can still be
    // read.
    if (c.otherCompact) {
      EXPECT_EQ(other->width(), PaneTab::kCompactWidth) << c.what;
      EXPECT_EQ(other->toolTip(), "problems") << c.what;
    }
  }
}

// Follows one group through open, folded and open again, using the chevron to fold it and the
// strip's empty area to unfold it. The same view and button pointers are used throughout, so both
// have to survive the refreshes.
TEST_F(HeaderTest, CollapsingABottomDockGroup) {
  ManualClock clock;
  clock.install();
  const auto group = dockGroup(DockSide::bottom, {"view:output"});
  auto view = tree([this] { return app.layout.docks[DockSide::bottom].root; }, {600, 240},
                   {.side = DockSide::bottom});
  PaneGroupView* g = view->groupView(group->id);
  PaneCollapseButton* button = g->tabHeader()->collapseButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(g->tabHeader()->height(), PaneHeader::kDockHeight);
  EXPECT_TRUE(button->pointsDown());
  // A turn of 0 is the chevron pointing down, and 1 is pointing up.
  EXPECT_DOUBLE_EQ(button->turn(), 0);
  EXPECT_EQ(button->toolTip(), "Collapse panel");

  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_TRUE(group->collapsed);
  // The collapsed flag changes with the click; the header, body and tooltip follow with the
  // refresh.
  settle();
  // Folded: the header alone, the chevron turning up over 160 ms.
  EXPECT_TRUE(g->tabHeader()->folded());
  EXPECT_EQ(g->body(), nullptr);
  EXPECT_EQ(button->toolTip(), "Expand panel");
  EXPECT_FALSE(button->pointsDown());
  clock.advance(80);
  FrameTicker::tickAll();
  // Halfway through the 160 ms the turn is already past 0.5, so the motion is fast at first and
  // slows towards the end. A linear turn would give exactly 0.5 and fail.
  EXPECT_GT(button->turn(), 0.5);
  EXPECT_LT(button->turn(), 1);
  clock.advance(80);
  FrameTicker::tickAll();
  EXPECT_DOUBLE_EQ(button->turn(), 1);

  // A tap on the header's free area unfolds it.
  PaneHeader* header = g->tabHeader();
  // Five pixels from the strip's right end lies beyond the one tab. The click goes to the
  // viewport, which is the widget that receives mouse events in a scroll area.
  const QPoint free(header->strip()->width() - 5, header->height() / 2);
  QTest::mouseClick(header->strip()->viewport(), Qt::LeftButton, {}, free);
  EXPECT_FALSE(group->collapsed);
  settle();
  EXPECT_NE(g->body(), nullptr);
}

// Walks one left-dock group through its title forms: drawn by the view, drawn by the dock, and
// folded. What decides between them is whether the shown item is listed in ownHeader and whether
// the group is collapsed.
TEST_F(HeaderTest, SideDockGroupsShowAPaneTitle) {
  // Set before the tree is built, because the first refresh already chooses between a title bar
  // and a title handed to the view.
  ownHeader = {"view:explorer"};
  host.actions = [](const QString& item) {
    auto* action = new QLabel("action");
    // The object name carries the item, so a later findChild proves not just that a button exists
    // but whose it is.
    action->setObjectName("action:" + item);
    return QList<QWidget*>{action};
  };
  const auto group = dockGroup(DockSide::left, {"view:explorer", "view:search", "doc:notes"});
  auto view =
      tree([this] { return app.layout.docks[DockSide::left].root; }, {300, 500}, {.side = DockSide::left});
  PaneGroupView* g = view->groupView(group->id);
  // The explorer draws the title itself: no header, the title handed to its view.
  EXPECT_EQ(g->header(), nullptr);
  ASSERT_NE(g->itemBody(), nullptr);
  const auto title = g->itemBody()->title();
  ASSERT_NE(title, nullptr);
  QList<QWidget*> trailing = title->actions();
  // In the left dock only the file gets a button; then collapse and the layout menu.
  ASSERT_EQ(trailing.size(), 3);
  EXPECT_EQ(trailing[0]->toolTip(), "notes");
  EXPECT_NE(qobject_cast<PaneCollapseButton*>(trailing[1]), nullptr);
  EXPECT_NE(qobject_cast<TarnMenuButton*>(trailing[2]), nullptr);
  QTest::mouseClick(trailing[0], Qt::LeftButton, {}, trailing[0]->rect().center());
  EXPECT_EQ(group->active.value_or(""), "doc:notes");
  // The test asked for these widgets itself and so deletes them, after the click that needed the
  // first one.
  qDeleteAll(trailing);
  settle();
  // The file draws no title: the dock's title bar, with the item's buttons first.
  ASSERT_NE(g->titleBar(), nullptr);
  EXPECT_EQ(g->header(), g->titleBar());
  EXPECT_TRUE(g->titleBar()->divider());
  EXPECT_NE(g->titleBar()->findChild<QLabel*>("action:doc:notes"), nullptr);

  // Folded, a view that would draw its title shows the dock's bar instead, without the line, and no body.
  app.selectItem(group, "view:explorer");
  // One settle() covers both changes, so the widgets go from the open file straight to the folded
  // explorer.
  app.toggleCollapsed(group, true);
  settle();
  ASSERT_EQ(g->header(), g->titleBar());
  EXPECT_FALSE(g->titleBar()->divider());
  EXPECT_EQ(g->body(), nullptr);
  EXPECT_NE(g->titleBar()->findChild<QLabel*>("action:view:explorer"), nullptr);
  // A tap on the bar's free part unfolds it.
  QTest::mouseClick(g->titleBar(), Qt::LeftButton, {}, QPoint(4, g->titleBar()->height() / 2));
  EXPECT_FALSE(group->collapsed);
}

// Needs no tree: the shape is filled in by hand. The right dock lists the items other than the
// shown one, while the left dock also drops views, which leaves "doc:notes".
TEST_F(HeaderTest, RightDockTitlesOfferEveryOtherItem) {
  PaneGroupShape shape;
  shape.visible = {"view:agents", "view:search", "doc:notes"};
  shape.shown = "view:agents";
  EXPECT_EQ(paneTitleButtonItems(DockSide::right, shape), (QStringList{"view:search", "doc:notes"}));
  EXPECT_EQ(paneTitleButtonItems(DockSide::left, shape), QStringList{"doc:notes"});
}

// The item draws no title of its own, so the chevron sits in the dock's title bar. That bar's
// content is renewed on folding, and the animation can run on because the button itself is kept.
TEST_F(HeaderTest, ASideDockChevronTurnsAcrossTheNewTitle) {
  ManualClock clock;
  clock.install();
  const auto group = dockGroup(DockSide::right, {"doc:notes"});
  auto view =
      tree([this] { return app.layout.docks[DockSide::right].root; }, {300, 500}, {.side = DockSide::right});
  PaneGroupView* g = view->groupView(group->id);
  ASSERT_NE(g->titleBar(), nullptr);
  auto* button = g->titleBar()->findChild<PaneCollapseButton*>();
  ASSERT_NE(button, nullptr);
  // Open in a side dock the chevron points up; folded, down.
  EXPECT_FALSE(button->pointsDown());
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  settle();
  ASSERT_TRUE(group->collapsed);
  // The same pointer before and after the refresh. A new button would start at its final angle and
  // show no turn.
  EXPECT_EQ(g->titleBar()->findChild<PaneCollapseButton*>(), button);
  clock.advance(80);
  FrameTicker::tickAll();
  // The turn runs from 1 down to 0 here, the reverse of the bottom dock. Halfway through the time
  // it is below 0.5, again more than half done.
  EXPECT_GT(button->turn(), 0);
  EXPECT_LT(button->turn(), 0.5);
  clock.advance(80);
  FrameTicker::tickAll();
  EXPECT_DOUBLE_EQ(button->turn(), 0);
  EXPECT_TRUE(button->pointsDown());
}

// The shown item's header buttons are kept across refreshes, and made again when what they are
// drawn with or show changes: a new scheme, or the host's key for them.
TEST_F(HeaderTest, HeaderButtonsAreMadeAgainForANewSchemeOrKey) {
  QString key = "one";
  host.actions = [this, &key](const QString&) {
    // The text holds both things the button depends on, so a stale widget shows by its old scheme
    // or key.
    return QList<QWidget*>{new QLabel(app.colors().id() + " " + key)};
  };
  host.actionsKey = [&key](const QString&) { return key; };
  const auto group = editorGroup({"doc:a"});
  auto view = tree([this] { return app.layout.editor; }, {600, 300});
  PaneHeader* header = view->groupView(group->id)->tabHeader();
  // Asks the header anew each time, since a refresh may have replaced the label. Any count other
  // than one gives an empty string, which matches no expected text.
  const auto shown = [&] {
    const QList<QWidget*> actions = header->actions();
    return actions.size() == 1 ? qobject_cast<QLabel*>(actions[0])->text() : QString();
  };
  ASSERT_EQ(shown(), "tesselo-night one");
  QWidget* kept = header->actions().value(0);
  app.notify();
  settle();
  EXPECT_EQ(header->actions().value(0), kept) << "a refresh keeps them";
  // The rows build on each other: the second expects "tesselo-day two" because the scheme set by
  // the first stays.
  struct Row {
    const char* what;
    std::function<void()> change;
    QString shown;
  } rows[] = {
      {"the scheme changes", [&] { testing_support::run(settings.setThemeId("tesselo-day")); }, "tesselo-day one"},
      {"the host's key changes", [&] { key = "two"; }, "tesselo-day two"},
  };
  for (const Row& r : rows) {
    r.change();
    // Changing the key variable signals nothing by itself, so the app has to notify before the
    // header asks for the key again.
    app.notify();
    settle();
    EXPECT_EQ(shown(), r.shown) << r.what;
  }
}
