/*
 * Runs layout operations on the AppState of a Workbench and then reads the resulting docks, groups
 * and windows straight from app.layout. Items are named by strings such as file:/a or terminal:k1.
 * Change signals, notices and delayed writes can arrive after the call, so they're read through
 * settledChanges(), Toasts::settled() or timers that the test advances. The change count adds up
 * over a test, which is why several tests note it first and compare afterwards. Setup steps often
 * edit app.layout directly, to reach a state without the operation under test.
 */
#include <gtest/gtest.h>

#include "workbench_fixture.h"

namespace {
// Collects notices. Construct it before the call that may post one; the list is never emptied, so
// a second settled() still contains the earlier texts.
struct Toasts {
  QStringList texts;
  explicit Toasts(AppState& app) {
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { texts << n.text(); });
  }
  QStringList settled() {
    QCoreApplication::processEvents();
    return texts;
  }
};
PaneGroupPtr editorGroup(AppState& app) { return app.layout.editorGroups().first(); }
}  // namespace

TEST(LayoutOps, RevealViewPlacesAMissingViewAtHomeAndOpensItsDock) {
  Workbench w;
  AppState& app = *w.app;
  app.layout.remove(ViewIds::logs);
  ASSERT_FALSE(app.layout.docks[DockSide::bottom].open);
  app.revealView(ViewIds::logs);
  const auto g = app.layout.groupOf(ViewIds::logs);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(app.layout.sideOf(g), DockSide::bottom);
  EXPECT_EQ(g->active, ViewIds::logs);
  EXPECT_TRUE(app.layout.docks[DockSide::bottom].open);
  EXPECT_EQ(app.sideView, SideView::explorer);  // not a sidebar view
  app.layout.docks[DockSide::left].open = false;
  // The second argument asks for focus as well as visibility, so the view's group becomes the
  // focused one.
  app.revealView(ViewIds::search, true);
  EXPECT_TRUE(app.layout.docks[DockSide::left].open);
  EXPECT_EQ(app.sideView, SideView::search);
  EXPECT_EQ(app.layout.focused, app.layout.groupOf(ViewIds::search)->id);
  // Two reveals before events are processed make one change notification, not two.
  EXPECT_EQ(w.settledChanges(), 1);
}

TEST(LayoutOps, RevealingAViewInAPopOutAsksForItsWindow) {
  Workbench w;
  AppState& app = *w.app;
  app.popOutItem(ViewIds::problems);
  const QString windowId = app.layout.windows.first()->id;
  QStringList asked;
  QObject::connect(&app, &AppState::focusRequested, [&](const QString& id) { asked << id; });
  app.revealView(ViewIds::problems);
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, QStringList{windowId});
}

TEST(LayoutOps, ToggleViewClosesAVisibleDockOrExpandsACollapsedGroup) {
  Workbench w;
  AppState& app = *w.app;
  app.toggleView(ViewIds::explorer);
  EXPECT_FALSE(app.layout.docks[DockSide::left].open);
  EXPECT_FALSE(app.isViewShowing(ViewIds::explorer));
  app.toggleView(ViewIds::explorer);
  EXPECT_TRUE(app.isViewShowing(ViewIds::explorer));
  const auto g = app.layout.groupOf(ViewIds::explorer);
  app.layout.setCollapsed(g, true);
  EXPECT_FALSE(app.isViewShowing(ViewIds::explorer));
  // A collapsed view counts as hidden even though its dock is open, so this toggle expands and
  // focuses the group instead of closing the dock.
  app.toggleView(ViewIds::explorer);
  EXPECT_FALSE(g->collapsed);
  EXPECT_TRUE(app.layout.docks[DockSide::left].open);
  EXPECT_EQ(app.layout.focused, g->id);
}

// A view shows only if it's in the layout, is the active item of its group and, when docked, sits
// in an open dock. A view missing from the layout gives false.
TEST(LayoutOps, IsViewShowing) {
  Workbench w;
  AppState& app = *w.app;
  EXPECT_TRUE(app.isViewShowing(ViewIds::explorer));
  EXPECT_FALSE(app.isViewShowing(ViewIds::search));  // not the active item
  EXPECT_FALSE(app.isViewShowing(ViewIds::output));  // bottom dock closed
  app.layout.remove(ViewIds::git);
  EXPECT_FALSE(app.isViewShowing(ViewIds::git));
  app.dockItem(ViewIds::git, std::nullopt);  // into the editor area
  EXPECT_TRUE(app.isViewShowing(ViewIds::git));
}

TEST(LayoutOps, OpeningAnEmptyDockBringsBackItsMissingHomeViews) {
  Workbench w;
  AppState& app = *w.app;
  // The + builds a separate list, so removing items from the groups can't disturb the loop. The
  // editor group is cleared too, because a home view that still sits there isn't missing and
  // wouldn't be brought back.
  for (const QString& v : QStringList(editorGroup(app)->items) + app.layout.groupOf(ViewIds::explorer)->items)
    app.layout.remove(v);
  app.layout.docks[DockSide::left].open = false;
  ASSERT_TRUE(app.layout.docks[DockSide::left].isEmpty());
  app.toggleDock(DockSide::left);
  QStringList left;
  for (const auto& g : WorkbenchLayout::groupsIn(app.layout.docks[DockSide::left].root)) left += g->items;
  EXPECT_EQ(left, QStringList({ViewIds::explorer, ViewIds::search, ViewIds::git, ViewIds::run,
                               ViewIds::extensions, ViewIds::vscode}));
  EXPECT_TRUE(app.layout.docks[DockSide::left].open);
}

TEST(LayoutOps, AnEmptyDockWithNothingToBringBackStaysClosedWithAHint) {
  Workbench w;
  AppState& app = *w.app;
  Toasts toasts(app);
  // Adding a view to the editor group takes it out of the bottom dock. All four are still in the
  // layout, so none is missing and the dock has nothing to show.
  for (const QString& v : {ViewIds::output, ViewIds::problems, ViewIds::logs, ViewIds::terminal})
    app.layout.add(editorGroup(app), v);
  ASSERT_TRUE(app.layout.docks[DockSide::bottom].isEmpty());
  app.toggleDock(DockSide::bottom);
  EXPECT_FALSE(app.layout.docks[DockSide::bottom].open);
  EXPECT_EQ(toasts.settled(), QStringList{"Drag a tab or view to the bottom edge to put it there."});
}

TEST(LayoutOps, ToggleDockWithoutAFlagFlips) {
  Workbench w;
  AppState& app = *w.app;
  app.toggleDock(DockSide::right);
  EXPECT_FALSE(app.layout.docks[DockSide::right].open);
  app.toggleDock(DockSide::right);
  EXPECT_TRUE(app.layout.docks[DockSide::right].open);
  // With a flag the call sets the state instead of flipping it: true on an open dock leaves it
  // open.
  app.toggleDock(DockSide::right, true);
  EXPECT_TRUE(app.layout.docks[DockSide::right].open);
}

TEST(LayoutOps, ToggleCollapsedFocusedFromTheEditor) {
  Workbench w;
  AppState& app = *w.app;
  // A reference, so each check reads the dock as the latest call left it. While the focus is in
  // the editor, the toggles act on this dock.
  const Dock& bottom = app.layout.docks[DockSide::bottom];
  ASSERT_FALSE(bottom.open);
  app.toggleCollapsedFocused();  // closed: opens expanded
  EXPECT_TRUE(bottom.visible());
  EXPECT_FALSE(bottom.collapsed());
  app.toggleCollapsedFocused();  // open and expanded: collapses every group
  EXPECT_TRUE(bottom.collapsed());
  app.toggleCollapsedFocused();
  EXPECT_FALSE(bottom.collapsed());
  // With the focus in a dock, that group folds.
  const auto explorer = app.layout.groupOf(ViewIds::explorer);
  app.focusGroup(explorer);
  app.toggleCollapsedFocused();
  EXPECT_TRUE(explorer->collapsed);
}

TEST(LayoutOps, ToggleCollapsedOutsideADockDoesNothing) {
  Workbench w;
  AppState& app = *w.app;
  w.settledChanges();
  app.toggleCollapsed(editorGroup(app), true);
  EXPECT_FALSE(editorGroup(app)->collapsed);
  EXPECT_EQ(w.settledChanges(), 0);
}

TEST(LayoutOps, FocusGroupFollowsTheActiveTabAndIsQuietWhenAlreadyFocused) {
  Workbench w;
  AppState& app = *w.app;
  app.addFileTab("/a", "");
  app.addFileTab("/b", "");
  app.moveItem("file:/b", editorGroup(app), DropEdge::right);
  const auto left = app.layout.groupOf("file:/a");
  const auto right = app.layout.groupOf("file:/b");
  ASSERT_NE(left, right);
  EXPECT_EQ(app.activeId, "file:/b");
  const int before = w.settledChanges();
  // right already has the focus, so nothing may be signalled; moving to left below counts as one
  // change.
  app.focusGroup(right);
  EXPECT_EQ(w.settledChanges(), before);
  app.focusGroup(left);
  EXPECT_EQ(app.activeId, "file:/a");
  EXPECT_EQ(w.settledChanges(), before + 1);
}

TEST(LayoutOps, MoveItem) {
  Workbench w;
  AppState& app = *w.app;
  for (const char* p : {"/a", "/b", "/c"}) app.addFileTab(p, "");
  const auto main = editorGroup(app);
  // The center edge means into the group itself, and 0 is the position: a, b, c becomes c, a, b.
  // An edge such as bottom makes a new group instead.
  app.moveItem("file:/c", main, DropEdge::center, 0);
  EXPECT_EQ(main->items, QStringList({"file:/c", "file:/a", "file:/b"}));
  app.moveItem("file:/a", main, DropEdge::bottom);
  const auto below = app.layout.groupOf("file:/a");
  EXPECT_NE(below, main);
  EXPECT_EQ(app.layout.focused, below->id);
  EXPECT_EQ(app.activeId, "file:/a");
  // Into a closed dock: the dock opens.
  app.moveItem("file:/b", app.layout.groupOf(ViewIds::output), DropEdge::center);
  EXPECT_TRUE(app.layout.docks[DockSide::bottom].open);
  EXPECT_EQ(app.layout.groupOf(ViewIds::output)->active, "file:/b");
}

TEST(LayoutOps, DockItemToASideOrBackToTheEditor) {
  Workbench w;
  AppState& app = *w.app;
  app.addFileTab("/a", "");
  app.dockItem("file:/a", DockSide::right);
  EXPECT_EQ(app.layout.sideOf(app.layout.groupOf("file:/a")), DockSide::right);
  app.dockItem("file:/a", std::nullopt);
  EXPECT_TRUE(app.layout.isEditorGroup(app.layout.groupOf("file:/a")));
  EXPECT_EQ(app.activeId, "file:/a");
}

TEST(LayoutOps, PopOutAndDockBack) {
  Workbench w;
  AppState& app = *w.app;
  app.addFileTab("/a", "");
  app.addFileTab("/b", "");
  app.popOutItem("file:/a");
  ASSERT_EQ(app.layout.windows.size(), 1);
  const auto window = app.layout.windows.first();
  // The default size of a new window; WindowResizedWritesOnlyOnAChange relies on it.
  EXPECT_EQ(window->width, 900);
  EXPECT_EQ(window->height, 640);
  EXPECT_EQ(app.layout.focused, WorkbenchLayout::groupsIn(window->root).first()->id);
  EXPECT_EQ(app.activeId, "file:/a");
  const int before = w.settledChanges();
  app.dockWindow("no-such-window");
  EXPECT_EQ(w.settledChanges(), before);
  app.dockWindow(window->id);
  EXPECT_TRUE(app.layout.windows.isEmpty());
  EXPECT_TRUE(app.layout.isEditorGroup(app.layout.groupOf("file:/a")));
}

TEST(LayoutOps, SplitNeedsTwoTabs) {
  Workbench w;
  AppState& app = *w.app;
  Toasts toasts(app);
  app.addFileTab("/a", "");
  // The encoded layout serves as a snapshot, so the refused split is shown to have changed nothing
  // in it, not just the number of groups.
  const QString before = app.layout.encode();
  app.splitActive(DropEdge::right);
  EXPECT_EQ(app.layout.encode(), before);
  EXPECT_EQ(toasts.settled(), QStringList{"Open another tab first: a split needs one tab on each side."});
  app.addFileTab("/b", "");
  app.splitActive(DropEdge::right);
  EXPECT_EQ(app.layout.editorGroups().size(), 2);
  // The active tab moves, and only it.
  EXPECT_EQ(app.layout.groupOf("file:/a")->items, QStringList{"file:/a"});
  EXPECT_EQ(app.layout.groupOf("file:/b")->items, QStringList{"file:/b"});
  EXPECT_EQ(app.layout.focused, app.layout.groupOf("file:/b")->id);
  // Still the one hint from before: the split that worked posts nothing.
  EXPECT_EQ(toasts.settled().size(), 1);
}

TEST(LayoutOps, SplitWithTheFocusInADockSplitsTheEditorGroup) {
  struct Row {
    const char* what;
    const QString& view;
  };
  const Row rows[] = {
      {"the explorer's group on the left", ViewIds::explorer},
      {"the bottom dock's group", ViewIds::output},
  };
  for (const Row& row : rows) {
    Workbench w;
    AppState& app = *w.app;
    app.addFileTab("/a", "");
    app.addFileTab("/b", "");
    // Puts the focus in the dock. The split still has to act on the editor group, where /b is
    // active and moves to the new group, while the dock keeps one group with the same items.
    app.revealView(row.view, true);
    const auto dockGroup = app.layout.groupOf(row.view);
    ASSERT_EQ(app.layout.focused, dockGroup->id) << row.what;
    const DockSide side = *app.layout.sideOf(dockGroup);
    const QStringList dockItems = dockGroup->items;
    app.splitActive(DropEdge::right);
    EXPECT_EQ(WorkbenchLayout::groupsIn(app.layout.docks[side].root).size(), 1) << row.what;
    EXPECT_EQ(app.layout.groupOf(row.view)->items, dockItems) << row.what;
    ASSERT_EQ(app.layout.editorGroups().size(), 2) << row.what;
    EXPECT_EQ(app.layout.groupOf("file:/a")->items, QStringList{"file:/a"}) << row.what;
    EXPECT_EQ(app.layout.groupOf("file:/b")->items, QStringList{"file:/b"}) << row.what;
    EXPECT_EQ(app.layout.focused, app.layout.groupOf("file:/b")->id) << row.what;
  }
}

TEST(LayoutOps, JoinEditorsMergesTheGroups) {
  Workbench w;
  AppState& app = *w.app;
  app.addFileTab("/a", "");
  app.addFileTab("/b", "");
  app.splitActive(DropEdge::right);
  app.joinEditors();
  EXPECT_EQ(app.layout.editorGroups().size(), 1);
}

TEST(LayoutOps, ResetKeepsFilesAndPagesAndDropsTerminalTabs) {
  Workbench w;
  AppState& app = *w.app;
  app.addFileTab("/a", "");
  app.addFileTab("/b", "");
  app.openSettings();
  // settings was opened last, so it is the tab that the split moves away. With /a docked, logs in
  // a window and a terminal tab added, the reset has items to gather from several kinds of place.
  app.splitActive(DropEdge::right);
  app.dockItem("file:/a", DockSide::left);
  app.popOutItem(ViewIds::logs);
  app.layout.add(editorGroup(app), "terminal:t1", false);
  app.layout.docks[DockSide::right].open = false;
  app.activate(1);  // "/b"
  app.resetLayout();
  const auto groups = app.layout.editorGroups();
  ASSERT_EQ(groups.size(), 1);
  // Compared as sets, since the order of the tabs after a reset isn't part of the rule.
  EXPECT_EQ(QSet<QString>(groups[0]->items.begin(), groups[0]->items.end()),
            QSet<QString>({"file:/a", "file:/b", "settings"}));
  EXPECT_EQ(groups[0]->active, "file:/b");
  EXPECT_FALSE(app.layout.contains("terminal:t1"));
  EXPECT_TRUE(app.layout.windows.isEmpty());
  EXPECT_TRUE(app.layout.docks[DockSide::right].open);
  EXPECT_EQ(app.layout.groupOf(ViewIds::logs), app.layout.groupOf(ViewIds::output));
}

TEST(LayoutOps, WindowResizedWritesOnlyOnAChange) {
  Workbench w;
  AppState& app = *w.app;
  app.popOutItem(ViewIds::logs);
  const QString id = app.layout.windows.first()->id;
  // The pop-out has scheduled writes of its own. Running the timers through the delay leaves none
  // pending, so the counts below belong to windowResized alone.
  w.timers.advance(AppState::kLayoutWriteDelayMs);
  ASSERT_EQ(w.timers.pendingCount(), 0);
  const int before = w.settledChanges();
  // 900 by 640 is the size the window already has, and the other id doesn't exist: neither call
  // schedules a write.
  app.windowResized(id, 900, 640);
  app.windowResized("unknown", 10, 10);
  EXPECT_EQ(w.timers.pendingCount(), 0);
  app.windowResized(id, 1000, 700);
  EXPECT_EQ(w.timers.pendingCount(), 2);  // the layout, and the folder session that holds it
  EXPECT_EQ(w.settledChanges(), before);  // no redraw for a size
  w.timers.advance(AppState::kLayoutWriteDelayMs);
  EXPECT_EQ(WorkbenchLayout::decode(w.storedLayout()).windows.first()->width, 1000);
}

namespace {
// A session with a fixed key, from which item() makes terminal:k1.
struct KeyedSession : TerminalSession {
  QString key() const override { return QStringLiteral("k1"); }
};
}  // namespace

TEST(LayoutOps, ATerminalIsPlacedElsewhereWhileTheLayoutHoldsItsItem) {
  Workbench w;
  AppState& app = *w.app;
  ASSERT_TRUE(w.terminals.placedElsewhere);
  const KeyedSession session;
  EXPECT_FALSE(w.terminals.placedElsewhere(session));
  // The answer follows the layout at the time of the call: the same session turns true once its
  // item is docked and false again once the view is closed.
  app.dockItem(session.item(), DockSide::right);
  ASSERT_TRUE(app.layout.contains("terminal:k1"));
  EXPECT_TRUE(w.terminals.placedElsewhere(session));
  app.closeView(session.item());
  ASSERT_FALSE(app.layout.contains("terminal:k1"));
  EXPECT_FALSE(w.terminals.placedElsewhere(session));
}
