// Dragging tabs and views onto the dock edge strips and the activity bar of the wide layout.
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "ui/docks/dock_edge_targets.h"
#include "ui/docks/pane_drag.h"
#include "ui/docks/pane_group_view.h"
#include "ui/docks/pane_tree_view.h"
#include "ui/shell/activity_bar.h"
#include "ui/shell/wide_layout.h"

namespace {

// Runs a whole drag on the current controller: begin, one move, the look, then the release.
// `during` has to run before the release, because the hover state it checks is gone after the
// drop. The result is what release() said, taken before the window settles.
struct Dropper {
  DragController& c = DragController::current();
  // Drags an item to a global point, lets `during` look, and drops it there.
  bool dragTo(const QString& item, QPoint at, const std::function<void()>& during = nullptr) {
    c.begin(PaneDrag{item}, QPixmap(), nullptr);
    c.moveTo(at);
    if (during) during();
    const bool taken = c.release(at);
    ScreenWindow::settle();
    return taken;
  }
};

// Global, since the drag controller and the sent mouse events take global points.
QPoint centreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

// Each row looks before the drag, while it hovers and after the drop. A refused item still brings
// the targets up, but no side counts as hovered and the band stays hidden.
TEST(DockEdgeTargets, StripsShowOnlyDuringADragAndDockWhatTheyTake) {
  struct Row {
    const char* what;
    QString item;  // "a" and "b" stand for the files opened
    DockSide side;
    bool takes;
  } rows[] = {
      {"a file tab onto the left strip", "a", DockSide::left, true},
      {"a file tab onto the right strip", "a", DockSide::right, true},
      {"a file tab onto the bottom strip", "b", DockSide::bottom, true},
      {"the explorer onto the left strip of the showing left dock", "view:explorer", DockSide::left, false},
      {"an explorer folder", "folder:/tmp", DockSide::bottom, false},
  };
  for (const Row& r : rows) {
    // A new window for each row, so a tab docked by one row can't change the layout the next
    // starts from.
    ScreenWindow win;
    win.openFolder({{"a.txt", "a"}, {"b.txt", "b"}});
    Workbench& screen = win.show();
    DockEdgeTargets* targets = screen.wideLayout()->dockEdgeTargets();
    ASSERT_NE(targets, nullptr);
    EXPECT_FALSE(targets->isVisible()) << r.what << ": nothing shows outside a drag";
    // One letter is shorthand: "a" becomes "file:" plus the path of a.txt. Longer ids such as
    // "view:explorer" pass as they are.
    const QString item = r.item.size() == 1 ? QStringLiteral("file:") + win.path(r.item + ".txt") : r.item;
    QWidget* strip = targets->strip(r.side);
    Dropper d;
    // The point is worked out before the drag begins, so the strip must have its place while the
    // targets are still hidden.
    d.dragTo(item, centreOf(strip), [&] {
      EXPECT_TRUE(targets->isVisible()) << r.what;
      EXPECT_EQ(targets->hoveredSide().has_value(), r.takes) << r.what;
      EXPECT_EQ(targets->band()->isVisible(), r.takes) << r.what;
      EXPECT_EQ(d.c.hovered() == strip, r.takes) << r.what;
      if (r.takes) {
        // Moved back by the targets' position, because bandRect() counts from the targets' own top
        // left corner.
        const QRect band = targets->band()->geometry().translated(-targets->pos());
        EXPECT_EQ(band, DockEdgeTargets::bandRect(r.side, targets->size())) << r.what;
      }
    });
    EXPECT_FALSE(targets->isVisible()) << r.what;
    EXPECT_FALSE(targets->band()->isVisible()) << r.what;
    const PaneGroupPtr holder = win.app->layout.groupOf(item);
    if (r.takes) {
      ASSERT_TRUE(holder) << r.what;
      EXPECT_EQ(win.app->layout.sideOf(holder), r.side) << r.what;
      EXPECT_TRUE(win.app->layout.docks[r.side].open) << r.what;
    }
  }
}

// The share is 30%: 800 wide gives 240. Side bands stay within 160 and 320, so 300 wide gives 160
// rather than 90, and 2000 gives 320 rather than 600. The bottom band is at least 120, where 200
// high would give 60.
TEST(DockEdgeTargets, BandsAreClampedShares) {
  EXPECT_EQ(DockEdgeTargets::bandRect(DockSide::left, {800, 500}), QRect(0, 0, 240, 500));
  EXPECT_EQ(DockEdgeTargets::bandRect(DockSide::right, {300, 500}), QRect(140, 0, 160, 500));
  EXPECT_EQ(DockEdgeTargets::bandRect(DockSide::left, {2000, 500}), QRect(0, 0, 320, 500));
  EXPECT_EQ(DockEdgeTargets::bandRect(DockSide::bottom, {800, 200}), QRect(0, 80, 800, 120));
  EXPECT_EQ(DockEdgeTargets::bandRect(DockSide::bottom, {800, 1000}), QRect(0, 700, 800, 300));
}

TEST(DockEdgeTargets, BetweenTheStripsTheEditorGroupBelowTakesTheDrag) {
  ScreenWindow win;
  win.openFolder({{"a.txt", "a"}, {"b.txt", "b"}});
  Workbench& screen = win.show();
  DockEdgeTargets* targets = screen.wideLayout()->dockEdgeTargets();
  const QString a = QStringLiteral("file:") + win.path("a.txt");
  const PaneGroupPtr editor = win.app->layout.editorGroups().first();
  Dropper d;
  // 30 px inside the centre's left edge: past the strip, in the group's left quarter.
  const QPoint at = targets->mapToGlobal(QPoint(DockEdgeTargets::kStrip + 30, targets->height() / 2));
  // Taken with no strip hovered, so the drop went to the group under the targets.
  EXPECT_TRUE(d.dragTo(a, at, [&] { EXPECT_FALSE(targets->hoveredSide()); }));
  ASSERT_EQ(win.app->layout.editorGroups().size(), 2);
  // The drop split the group, and a.txt stands alone in the first half.
  EXPECT_EQ(win.app->layout.editorGroups().first()->items, QStringList{a});
}

TEST(ActivityBarDrops, DocksAtTheLeftWhatItTakes) {
  struct Row {
    const char* what;
    QString item;
    bool takes;
  } rows[] = {
      {"the problems view docks at the left", "view:problems", true},
      {"a folder row of the explorer is refused", "folder:/tmp", false},
      {"a view already in the showing left dock is refused", "view:search", false},
  };
  for (const Row& r : rows) {
    ScreenWindow win;
    Workbench& screen = win.show();
    auto* bar = qobject_cast<ActivityBar*>(screen.wideLayout()->activityBar());
    ASSERT_NE(bar, nullptr);
    Dropper d;
    const QPoint at = bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() - 120));
    // Hover and release must agree: an item that doesn't light up the bar is refused when dropped,
    // too.
    const bool taken = d.dragTo(r.item, at, [&] { EXPECT_EQ(bar->dropHovered(), r.takes) << r.what; });
    EXPECT_EQ(taken, r.takes) << r.what;
    EXPECT_FALSE(bar->dropHovered()) << r.what;
    if (r.takes) {
      const PaneGroupPtr holder = win.app->layout.groupOf(r.item);
      ASSERT_TRUE(holder) << r.what;
      EXPECT_EQ(win.app->layout.sideOf(holder), DockSide::left) << r.what;
    }
  }
}

TEST(ActivityBarDrops, AViewButtonDragsItsViewIntoTheEditorArea) {
  ScreenWindow win;
  Workbench& screen = win.show();
  auto* bar = qobject_cast<ActivityBar*>(screen.wideLayout()->activityBar());
  ActivityButton* button = bar->button("view:search");
  ASSERT_NE(button, nullptr);
  // A move names no changed button, while press and release name the left one. `buttons` is what
  // is still held after the event, hence none for the release. Events go straight to the button
  // even when the point is over the editor.
  const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(button->mapFromGlobal(global)), QPointF(global),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(button, &e);
  };
  QWidget* editor = screen.wideLayout()->editorArea();
  const QPoint target = editor->mapToGlobal(editor->rect().center());
  send(QEvent::MouseButtonPress, centreOf(button), Qt::LeftButton);
  send(QEvent::MouseMove, target, Qt::LeftButton);
  EXPECT_TRUE(DragController::current().paneDragging());
  send(QEvent::MouseButtonRelease, target, Qt::NoButton);
  ScreenWindow::settle();
  const PaneGroupPtr holder = win.app->layout.groupOf("view:search");
  ASSERT_TRUE(holder);
  // A group in the editor area belongs to no dock, so it has no side.
  EXPECT_FALSE(win.app->layout.sideOf(holder).has_value());
}

}  // namespace
