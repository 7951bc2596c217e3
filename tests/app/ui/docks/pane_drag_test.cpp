/*
 * Checks where a dragged pane item would land and what dropping it does to the layout. Two tests
 * cover the plain geometry; the others put a pane tree on screen and drag through the shared
 * DragController, either directly with begin, moveTo and release or by mouse events sent to a
 * widget. Previews and marks are read from the widgets during the hover, results from the layout
 * after settle. As the controller is shared, a drag must end in release or cancel before the next
 * one starts.
 */
#include "ui/docks/pane_drag.h"

#include <gtest/gtest.h>

#include <QTest>

#include "pane_fixture.h"
#include "support/event_loop.h"
#include "ui/docks/pane_group_view.h"
#include "ui/docks/pane_header.h"
#include "ui/docks/tab_strip.h"

namespace {

TEST(PaneZoneAt, NearestEdgeWithinAQuarterElseCentre) {
  const QSize box(200, 100);
  struct Row {
    const char* what;
    QPointF at;
    std::optional<DropEdge> zone;
  } rows[] = {
      {"10 % of the width, half height", {20, 50}, DropEdge::left},
      {"20 % width, 22 % height: 0.20 < 0.22", {40, 22}, DropEdge::left},
      {"22 % width, 20 % height", {44, 20}, DropEdge::top},
      {"exactly 25 % from the left", {50, 50}, DropEdge::center},
      {"just inside 25 %", {49.8, 50}, DropEdge::left},
      {"right quarter", {180, 50}, DropEdge::right},
      {"bottom edge", {100, 95}, DropEdge::bottom},
      {"corner tie: left before top", {10, 10}, DropEdge::left},
      {"corner tie: right before bottom", {190, 90}, DropEdge::right},
      {"the middle", {100, 50}, DropEdge::center},
      {"on the far border", {200, 100}, DropEdge::right},
      {"just outside to the left", {-0.5, 50}, std::nullopt},
      {"just outside below", {100, 100.5}, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(paneZoneAt(box, r.at), r.zone) << r.what;
  EXPECT_EQ(paneZoneAt(QSize(0, 100), {0, 0}), std::nullopt) << "an empty box has no zone";
}

// The centre previews the whole box because a drop there joins the group instead of splitting it.
TEST(DropPreviewRect, FillsTheHalfAtTheEdge) {
  const QRect box(0, 0, 200, 100);
  EXPECT_EQ(dropPreviewRect(box, DropEdge::center), box);
  EXPECT_EQ(dropPreviewRect(box, DropEdge::left), QRect(0, 0, 100, 100));
  EXPECT_EQ(dropPreviewRect(box, DropEdge::right), QRect(100, 0, 100, 100));
  EXPECT_EQ(dropPreviewRect(box, DropEdge::top), QRect(0, 0, 200, 50));
  EXPECT_EQ(dropPreviewRect(box, DropEdge::bottom), QRect(0, 50, 200, 50));
}

// The view is destroyed before the PaneFixture base, so the app and host it was given outlive it.
struct DragTest : ::testing::Test, PaneFixture {
  std::unique_ptr<PaneTreeView> view;
  // Calling this again replaces the view, and widget pointers taken from the old one become
  // invalid. The wait and the settle let the widgets get their final geometry, which the point
  // helpers below depend on.
  void show(QSize size = {800, 500}) {
    // The root is read afresh on each call, since a split can put another node in its place.
    view = std::make_unique<PaneTreeView>(host, app, [this] { return app.layout.editor; });
    view->resize(size);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), testing_support::kEndStateMs));
    settle();
  }
  PaneGroupView* groupView(const PaneGroupPtr& g) { return view->groupView(g->id); }
  // A global point at fractions of a group's body.
  QPoint bodyAt(const PaneGroupPtr& g, double fx, double fy) {
    // Shares keep a test independent of the real body size: 0.9 across and 0.5 down lies in the
    // right quarter, 0.5 and 0.5 in the centre.
    PaneGroupView* v = groupView(g);
    const QRect body = v->bodyRect();
    return v->mapToGlobal(body.topLeft() + QPoint(int(body.width() * fx), int(body.height() * fy)));
  }
  QPoint tabCentre(const PaneGroupPtr& g, const QString& item) {
    QWidget* tab = groupView(g)->tabHeader()->strip()->tab(item);
    return tab->mapToGlobal(tab->rect().center());
  }
  QPoint afterLastTab(const PaneGroupPtr& g) {
    // The group needs at least one tab. The point is 10 pixels past the last one and at half its
    // height, so it stays in the strip's row.
    PaneTabStrip* strip = groupView(g)->tabHeader()->strip();
    QWidget* last = strip->tab(strip->items().last());
    return last->mapToGlobal(QPoint(last->width() + 10, last->height() / 2));
  }
  // Drags an item to a point and drops it there.
  bool dragTo(const QString& item, QPoint at) {
    DragController& c = DragController::current();
    c.begin(PaneDrag{item}, QPixmap(), nullptr);
    c.moveTo(at);
    // The result tells whether a target took the item. The trees follow the layout only after
    // settle.
    const bool taken = c.release(at);
    settle();
    return taken;
  }
};

TEST_F(DragTest, ATabOntoAnEdgeSplitsTheGroup) {
  const auto g = editorGroup({"doc:a", "doc:b"});
  show();
  // While hovering the right quarter the preview shows the right half.
  DragController& c = DragController::current();
  c.begin(PaneDrag{"doc:b"}, QPixmap(), nullptr);
  c.moveTo(bodyAt(g, 0.9, 0.5));
  EXPECT_EQ(groupView(g)->paneZone(), DropEdge::right);
  ASSERT_TRUE(groupView(g)->preview()->isVisible());
  const QRect body = groupView(g)->bodyRect();
  // The target is relative to the body, so it starts at y 0 and not at body.top(). It has to be
  // read before the release, which ends the hover.
  EXPECT_EQ(groupView(g)->preview()->target(), QRect(body.width() / 2, 0, body.width() / 2, body.height()));
  c.release(bodyAt(g, 0.9, 0.5));
  settle();
  EXPECT_FALSE(groupView(g)->preview()->isVisible()) << "the drop clears the zone";
  // The old group keeps its place at index 0 and the new one to its right follows at index 1.
  const auto groups = app.layout.editorGroups();
  ASSERT_EQ(groups.size(), 2);
  EXPECT_EQ(groups[0]->items, QStringList{"doc:a"});
  EXPECT_EQ(groups[1]->items, QStringList{"doc:b"});
}

// Moving the only item to an edge would just leave an empty group behind, and the centre of its
// own group offers an item nothing new. The layout must stay the same even though the release
// still happens.
TEST_F(DragTest, CanDropRefusalsShowNoPreviewAndChangeNothing) {
  struct Row {
    const char* what;
    QStringList items;
    QString dragged;
    double fx, fy;
  } rows[] = {
      {"only item, onto an edge", {"doc:a"}, "doc:a", 0.1, 0.5},
      {"only item, onto the centre", {"doc:a"}, "doc:a", 0.5, 0.5},
      {"already in the group, onto the centre", {"doc:a", "doc:b"}, "doc:b", 0.5, 0.5},
      {"a folder from the explorer", {"doc:a"}, "folder:/w/src", 0.5, 0.5},
  };
  for (const Row& r : rows) {
    // The rows share one layout and editorGroup only adds, so the items of the previous row must
    // go first.
    app.layout.editorGroups().first()->items.clear();
    const auto g = editorGroup(r.items);
    show();
    // The key of the whole tree shows whether a split appeared; the items of the group are
    // compared separately below.
    const QString before = paneChildKey(app.layout.editor);
    DragController& c = DragController::current();
    c.begin(PaneDrag{r.dragged}, QPixmap(), nullptr);
    c.moveTo(bodyAt(g, r.fx, r.fy));
    EXPECT_FALSE(groupView(g)->preview()->isVisible()) << r.what;
    c.release(bodyAt(g, r.fx, r.fy));
    settle();
    EXPECT_EQ(paneChildKey(app.layout.editor), before) << r.what;
    EXPECT_EQ(g->items, r.items) << r.what;
  }
}

// A tab accepts a drop only if placing the item before it changes the order. doc:a already stands
// before doc:b, so dropping it there falls through to the strip, which moves it to the end. doc:b
// onto itself does the same, but doc:d is already last, so nothing is left to do and no mark
// shows.
TEST_F(DragTest, TabStripPlacesBeforeATabOrAtTheEnd) {
  struct Row {
    const char* what;
    QString dragged;
    QString onto;  // empty: after the last tab
    QStringList want;
    bool markAfterLast;
  } rows[] = {
      {"onto an earlier tab: before it", "doc:c", "doc:a", {"doc:c", "doc:a", "doc:b", "doc:d"}, false},
      {"onto the next tab: the strip takes it, to the end",
       "doc:a",
       "doc:b",
       {"doc:b", "doc:c", "doc:d", "doc:a"},
       true},
      {"onto itself: to the end", "doc:b", "doc:b", {"doc:a", "doc:c", "doc:d", "doc:b"}, true},
      {"the last one onto itself: nothing", "doc:d", "doc:d", {"doc:a", "doc:b", "doc:c", "doc:d"}, false},
      {"after the last tab", "doc:a", "", {"doc:b", "doc:c", "doc:d", "doc:a"}, true},
  };
  for (const Row& r : rows) {
    const auto g = app.layout.editorGroups().first();
    g->items.clear();
    const auto group = editorGroup({"doc:a", "doc:b", "doc:c", "doc:d"});
    show();
    const QPoint at = r.onto.isEmpty() ? afterLastTab(group) : tabCentre(group, r.onto);
    DragController& c = DragController::current();
    c.begin(PaneDrag{r.dragged}, QPixmap(), nullptr);
    c.moveTo(at);
    // The same pointer is used again after the drop, so the check relies on the strip surviving a
    // reorder within its group.
    PaneTabStrip* strip = groupView(group)->tabHeader()->strip();
    if (r.markAfterLast) {
      ASSERT_TRUE(strip->insertMark()->isVisible()) << r.what;
      QWidget* last = strip->tab("doc:d");
      // The mark may overlap the last tab by a pixel or so, hence the allowance of 1.
      EXPECT_GE(strip->insertMark()->x(), last->geometry().right() - 1) << r.what;
    }
    c.release(at);
    settle();
    EXPECT_EQ(group->items, r.want) << r.what;
    EXPECT_FALSE(strip->insertMark()->isVisible()) << r.what;
  }
}

TEST_F(DragTest, ATabFromAnotherGroupLandsBeforeTheTabItIsDroppedOn) {
  const auto left = editorGroup({"doc:a", "doc:b"});
  show();
  // The host's exists callback answers from this set, so an item is registered before the layout
  // holds it.
  known.insert("doc:x");
  const auto right = app.layout.place("doc:x", left, DropEdge::right);
  known.insert("doc:y");
  app.layout.add(right, "doc:y", false);
  // add changed the layout directly, so the change is announced by hand; after settle the tree has
  // the second group and its tabs.
  app.layoutChanged();
  settle();
  EXPECT_TRUE(dragTo("doc:y", tabCentre(left, "doc:b")));
  // doc:y takes index 1 and pushes doc:b back. The right group keeps doc:x and so stays in the
  // layout.
  EXPECT_EQ(left->items, (QStringList{"doc:a", "doc:y", "doc:b"}));
  EXPECT_EQ(right->items, QStringList{"doc:x"});
}

TEST_F(DragTest, TheTabItselfIsTheDragSource) {
  const auto g = editorGroup({"doc:a", "doc:b"});
  show();
  QWidget* tab = groupView(g)->tabHeader()->strip()->tab("doc:a");
  // The events go straight to the tab, as Qt sends moves and the release to the widget that got
  // the press. A move names no button of its own but lists the left one as held; the release names
  // the left button and lists none.
  const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(tab->mapFromGlobal(global)), QPointF(global),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(tab, &e);
  };
  const QPoint start = tab->mapToGlobal(tab->rect().center());
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  settle();  // the press selects the tab, which refreshes the strip
  const QPoint bottom = bodyAt(g, 0.5, 0.95);
  // One long move does two things: it passes the distance that starts a drag, and it already
  // hovers at 0.95 of the body's height, within the bottom quarter.
  send(QEvent::MouseMove, bottom, Qt::LeftButton);
  ASSERT_TRUE(DragController::current().paneDragging());
  EXPECT_EQ(DragController::current().drag()->item, "doc:a");
  EXPECT_EQ(groupView(g)->paneZone(), DropEdge::bottom);
  send(QEvent::MouseButtonRelease, bottom, Qt::NoButton);
  settle();
  EXPECT_FALSE(DragController::current().paneDragging());
  ASSERT_EQ(app.layout.editorGroups().size(), 2);
  // The lower group comes second, so the dragged tab is found at index 1.
  EXPECT_EQ(app.layout.editorGroups()[1]->items, QStringList{"doc:a"});
}

TEST_F(DragTest, ASideDockTitleDragsItsShownItem) {
  const auto g = app.layout.docks[DockSide::left].root;
  // The root of a dock may be a split instead of a group, in which case the cast gives null.
  auto dockGroup = std::dynamic_pointer_cast<PaneGroup>(g);
  ASSERT_TRUE(dockGroup);
  dockGroup->items.clear();
  for (const QString& item : {QStringLiteral("doc:a"), QStringLiteral("doc:b")}) {
    known.insert(item);
    app.layout.add(dockGroup, item, false);
  }
  // The second item is made active so that the test can tell the shown item from the first in the
  // list.
  dockGroup->active = QStringLiteral("doc:b");
  PaneTreeView dock(host, app, [this] { return app.layout.docks[DockSide::left].root; }, nullptr,
                    PaneTreeOptions{.side = DockSide::left});
  dock.resize(300, 500);
  dock.show();
  settle();
  PaneGroupView* v = dock.groupView(dockGroup->id);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->titleBar(), nullptr);
  // The helper object is a child of the widget it watches, so its parent is the title text that
  // must receive the mouse events.
  QObject* watcher = v->titleBar()->findChild<QObject*>(QStringLiteral("velmora-drag-source"));
  ASSERT_NE(watcher, nullptr) << "the title text is a drag source";
  auto* text = qobject_cast<QWidget*>(watcher->parent());
  const QPoint from = text->mapToGlobal(text->rect().center());
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(text->rect().center()), QPointF(from), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(text, &down);
  // 30 pixels each way is well past Qt's usual start distance of 10.
  QMouseEvent move(QEvent::MouseMove, QPointF(text->rect().center() + QPoint(30, 30)),
                   QPointF(from + QPoint(30, 30)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(text, &move);
  ASSERT_TRUE(DragController::current().paneDragging());
  EXPECT_EQ(DragController::current().drag()->item, "doc:b");
  // Cancelling ends the drag without a drop, before the local dock and its widgets go away.
  DragController::current().cancel();
}

}  // namespace
