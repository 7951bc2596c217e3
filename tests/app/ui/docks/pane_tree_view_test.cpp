/*
 * Checks that a PaneTreeView keeps its widgets in step with a layout tree of groups and splits.
 * The tests change the layout through the app or build a tree by hand, let the refresh run with
 * settle(), and compare widget pointers, geometry, focus or weights. Much rests on identity: group
 * views and item bodies must be the same objects after moves, even when a body passes from one
 * tree to another. The rest covers the sizes splits give their children, divider drags, focus, and
 * trees that are hidden while the layout changes.
 */
#include "ui/docks/pane_tree_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "pane_fixture.h"
#include "support/event_loop.h"
#include "ui/docks/pane_header.h"
#include "ui/docks/tab_strip.h"
#include "ui/kit/panels.h"

namespace {

// "x,y wxh" of each child of a split view, and of each divider shown ("-" where none).
QString picture(PaneSplitView* split) {
  QStringList parts;
  const auto rect = [](const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  };
  for (int i = 0; i < split->children().size(); ++i) {
    parts.append(rect(split->children()[i]->geometry()));
    // divider(i) stands between child i and the next one. A null one adds nothing, while one that
    // exists but is hidden is written as "-".
    if (Splitter* d = split->divider(i)) parts.append(d->isVisible() ? "|" + rect(d->geometry()) + "|" : "-");
  }
  return parts.join(' ');
}

struct TreeTest : ::testing::Test, PaneFixture {
  std::unique_ptr<PaneTreeView> tree(std::function<PaneNodePtr()> root, QSize size,
                                     PaneTreeOptions options = {}) {
    auto view = std::make_unique<PaneTreeView>(host, app, std::move(root), nullptr, options);
    view->resize(size);
    // There is no settle() here: show() itself brings the widgets up to the layout, so callers can
    // read them at once.
    view->show();
    return view;
  }
  std::unique_ptr<PaneTreeView> editorTree(QSize size = {800, 500}) {
    // Fetches the root at each refresh, because a split around the first group replaces the
    // editor's root node.
    return tree([this] { return app.layout.editor; }, size);
  }
};

}  // namespace

// A body may hold a user's cursor, scroll position or undo history, so moving or splitting must
// not make it again. The test keeps raw pointers and compares them after each change.
TEST_F(TreeTest, KeepsGroupViewsAndBodiesWhileTheTreeChanges) {
  const auto g1 = editorGroup({"doc:a", "doc:b", "doc:c"});
  auto view = editorTree();
  PaneGroupView* first = view->groupView(g1->id);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->parentWidget(), view.get());
  PaneHosted* bodyA = first->itemBody();
  ASSERT_NE(bodyA, nullptr);

  // Switching the shown item shows another body; switching back shows the first again.
  app.selectItem(g1, "doc:b");
  settle();
  EXPECT_NE(first->itemBody(), bodyA);
  app.selectItem(g1, "doc:a");
  settle();
  EXPECT_EQ(first->itemBody(), bodyA);

  // A split around the group: the same view, moved into the split's view.
  app.moveItem("doc:c", g1, DropEdge::right);
  settle();
  ASSERT_EQ(view->groupView(g1->id), first);
  // The split's key comes from its first group, which is g1 because the new group was added to its
  // right.
  PaneSplitView* split = view->splitView("split:" + g1->id);
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(first->parentWidget(), split);
  EXPECT_EQ(view->rootView(), split);
  const auto g2 = app.layout.groupOf("doc:c");
  PaneGroupView* second = view->groupView(g2->id);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->parentWidget(), split);

  // And back: the split view goes, the group view stays.
  app.moveItem("doc:c", g1, DropEdge::center);
  settle();
  EXPECT_EQ(view->groupView(g1->id), first);
  EXPECT_EQ(first->parentWidget(), view.get());
  EXPECT_EQ(view->splitView("split:" + g1->id), nullptr);
  app.selectItem(g1, "doc:a");
  settle();
  EXPECT_EQ(first->itemBody(), bodyA);
  // Each item's body was made once, whatever group showed it.
  EXPECT_EQ(bodiesMade, (QStringList{"doc:a", "doc:b", "doc:c"}));
}

TEST_F(TreeTest, BodiesFollowTheirItemsAcrossTrees) {
  const auto g1 = editorGroup({"doc:a", "doc:b"});
  known.insert("view:output");
  auto editor = editorTree();
  auto bottom = tree([this] { return app.layout.docks[DockSide::bottom].root; }, {800, 240},
                     {.side = DockSide::bottom});
  // Remembered as an address, so that finding it in the other tree proves it was moved and not
  // made twice. The count of bodies made for "doc:a" confirms this.
  QWidget* body = editor->groupView(g1->id)->itemBody();
  app.dockItem("doc:a", DockSide::bottom);
  settle();
  const auto dockGroup = app.layout.groupOf("doc:a");
  ASSERT_EQ(app.layout.sideOf(dockGroup), DockSide::bottom);
  EXPECT_EQ(bottom->groupView(dockGroup->id)->itemBody(), body);
  EXPECT_EQ(bodiesMade.count("doc:a"), 1);

  // An item that is gone takes its body with it.
  QPointer<QWidget> kept = body;
  // The item leaves both the known items and the layout; the body is then released in the refresh
  // that notify() starts.
  known.remove("doc:a");
  app.layout.remove("doc:a");
  app.notify();
  settle();
  EXPECT_TRUE(kept.isNull());
}

TEST_F(TreeTest, LaysSplitsOutByTheirWeights) {
  struct Case {
    const char* what;
    SplitAxis axis;
    QList<double> weights;
    QList<bool> collapsed;
    std::optional<DockSide> side;
    QSize size;
    const char* expected;
  };
  // Sizes are weights times the room left after the 6 px gaps, rounded down, with the rest going
  // to the last child: 207 - 6 = 201, 0.3 of it is 60.3, so 60 and 141. A folded group in a dock
  // column takes 40 px: 400 - 6 - 40 = 354 for the upper one. The gap stays although its divider
  // is hidden.
  const Case cases[] = {
      {"three side by side in 1012 px: 1000 px of room and two 6 px gaps",
       SplitAxis::row,
       {0.5, 0.25, 0.25},
       {false, false, false},
       std::nullopt,
       {1012, 400},
       "0,0 500x400 |500,0 6x400| 506,0 250x400 |756,0 6x400| 762,0 250x400"},
      {"the last child takes what is left",
       SplitAxis::column,
       {0.3, 0.7},
       {false, false},
       std::nullopt,
       {300, 207},
       "0,0 300x60 |0,60 300x6| 0,66 300x141"},
      {"a dock column with its lower group folded: no divider, the upper takes the rest",
       SplitAxis::column,
       {0.5, 0.5},
       {false, true},
       DockSide::bottom,
       {300, 400},
       "0,0 300x354 - 0,360 300x40"},
      {"a row in a dock with a folded group is laid out by weights",
       SplitAxis::row,
       {0.5, 0.5},
       {false, true},
       DockSide::bottom,
       {406, 200},
       "0,0 200x200 |200,0 6x200| 206,0 200x200"},
      {"groups of the editor area never fold",
       SplitAxis::column,
       {0.5, 0.5},
       {false, true},
       std::nullopt,
       {300, 406},
       "0,0 300x200 |0,200 300x6| 0,206 300x200"},
  };
  for (const Case& c : cases) {
    QList<PaneNodePtr> children;
    for (int i = 0; i < c.weights.size(); ++i) {
      const QString item = QStringLiteral("doc:%1").arg(i);
      known.insert(item);
      // The collapsed flag is set in the editor case too, to show that the tree ignores it there.
      children.append(PaneGroup::make({item}, item, std::nullopt, c.collapsed[i]));
    }
    const PaneSplitPtr split = PaneSplit::make(c.axis, children, c.weights);
    auto view = tree([split] { return split; }, c.size, {.side = c.side});
    auto* splitView = qobject_cast<PaneSplitView*>(view->rootView());
    ASSERT_NE(splitView, nullptr) << c.what;
    EXPECT_EQ(picture(splitView), c.expected) << c.what;
  }
}

// Each case drags a new split's divider, checks weights and geometry while the button is still
// down, and then releases. No settle() is needed, as the drag acts on the split and its view
// directly.
TEST_F(TreeTest, DividerDragsMoveTheWeightsInPlaceAndSaveOnlyAtTheEnd) {
  struct Case {
    const char* what;
    int move;
    QList<double> weights;
    const char* expected;
  };
  // 566 px wide: 560 px of room, so no child may go under 140 px (0.25).
  const Case cases[] = {
      {"a move within bounds", 70, {0.625, 0.375}, "0,0 350x300 |350,0 6x300| 356,0 210x300"},
      {"a move to exactly the minimum", -140, {0.25, 0.75}, "0,0 140x300 |140,0 6x300| 146,0 420x300"},
      {"a move past the minimum is ignored, not cut",
       141,
       {0.5, 0.5},
       "0,0 280x300 |280,0 6x300| 286,0 280x300"},
  };
  for (const Case& c : cases) {
    known.insert("doc:l");
    known.insert("doc:r");
    const PaneSplitPtr split =
        PaneSplit::make(SplitAxis::row, {PaneGroup::make({"doc:l"}), PaneGroup::make({"doc:r"})}, {0.5, 0.5});
    auto view = tree([split] { return split; }, {566, 300});
    auto* splitView = qobject_cast<PaneSplitView*>(view->rootView());
    ASSERT_NE(splitView, nullptr);
    Splitter* divider = splitView->divider(0);
    // Held in screen coordinates because the divider moves along with the drag. Each event maps
    // the target point back into the divider's position at that moment; a local point kept from
    // the press would be off after the first move.
    const QPoint start = divider->mapToGlobal(QPoint(3, 150));
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(3, 150));
    QTest::mouseMove(divider, divider->mapFromGlobal(start + QPoint(c.move, 0)));
    EXPECT_DOUBLE_EQ(split->weights[0], c.weights[0]) << c.what;
    EXPECT_DOUBLE_EQ(split->weights[1], c.weights[1]) << c.what;
    EXPECT_EQ(picture(splitView), c.expected) << c.what;
    EXPECT_EQ(timers.pendingCount(), 0) << c.what << ": nothing is written while dragging";
    QTest::mouseRelease(divider, Qt::LeftButton, {}, divider->mapFromGlobal(start + QPoint(c.move, 0)));
    // This holds for the ignored move too: it is the release that schedules the write, not a
    // change of weight.
    EXPECT_GT(timers.pendingCount(), 0) << c.what << ": the end of the drag schedules the write";
    // Lets the scheduled write run, so that the next case starts with no timer pending.
    timers.advance(1000);
  }
}

// Two groups stand side by side with the left one focused. A press in the right body and a click
// on the left tab must each carry the focus over.
TEST_F(TreeTest, APressInsideAGroupFocusesIt) {
  const auto g1 = editorGroup({"doc:a", "doc:b"});
  app.moveItem("doc:b", g1, DropEdge::right);
  app.focusGroup(g1);
  auto view = editorTree();
  settle();
  const auto g2 = app.layout.groupOf("doc:b");
  ASSERT_EQ(app.layout.focused, g1->id);
  // On the body: the label takes the press, the group is focused all the same.
  QWidget* label = view->groupView(g2->id)->itemBody()->child();
  QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
  // Checked before the release, so it is the press that focuses and not the finished click.
  EXPECT_EQ(app.layout.focused, g2->id);
  QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(5, 5));
  // On a tab of the other group.
  settle();
  QWidget* tab = view->groupView(g1->id)->tabHeader()->strip()->tab("doc:a");
  QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(app.layout.focused, g1->id);
}

TEST_F(TreeTest, AGroupWithoutShownItems) {
  struct Case {
    const char* what;
    std::optional<DockSide> side;
    QStringList items;
    // The stored active item, which may name an item that is not known.
    std::optional<QString> active;
    bool header;
    const char* body;  // the shown body's object name, "empty" for the placeholder, "" for none
  };
  const Case cases[] = {
      {"a stored active item that is gone: the first one shown",
       std::nullopt,
       {"doc:x", "doc:a"},
       "doc:x",
       true,
       "doc:a"},
      {"an editor group of unknown items: the placeholder, no header",
       std::nullopt,
       {"doc:x"},
       std::nullopt,
       false,
       "empty"},
      {"a bottom-dock group of unknown items: a header over nothing",
       DockSide::bottom,
       {"doc:x"},
       std::nullopt,
       true,
       ""},
  };
  // "doc:x" is left unknown throughout, so a group holding just that item has nothing to show.
  known.insert("doc:a");
  for (const Case& c : cases) {
    const auto group = PaneGroup::make(c.items, c.active);
    auto view = tree([group] { return group; }, {400, 300}, {.side = c.side});
    PaneGroupView* g = view->groupView(group->id);
    ASSERT_NE(g, nullptr) << c.what;
    // True needs a tab header that exists and is the header in use; one that was made but is not
    // used counts as no header.
    EXPECT_EQ(g->tabHeader() && g->header() == g->tabHeader(), c.header) << c.what;
    QWidget* body = g->body();
    if (QString(c.body).isEmpty()) {
      EXPECT_EQ(body, nullptr) << c.what;
    } else {
      ASSERT_NE(body, nullptr) << c.what;
      // A real body is told from the placeholder by its type: a PaneHosted is named by its child,
      // the placeholder by its label text.
      auto* hosted = qobject_cast<PaneHosted*>(body);
      const QString name = hosted ? hosted->child()->objectName() : qobject_cast<QLabel*>(body)->text();
      EXPECT_EQ(name, c.body) << c.what;
    }
    // Showing the first existing item instead must not overwrite the stored choice, so "doc:x"
    // remains the group's active item.
    EXPECT_EQ(c.active ? *group->active : QString(), c.active.value_or(QString()))
        << c.what << ": layout kept";
  }
}

TEST_F(TreeTest, TheKeyboardStaysInABodyThatMoves) {
  // Replaced before the tree is shown, because bodies are made on showing. A line edit is used
  // since it can hold the keyboard focus.
  host.body = [](const QString& item, const PaneGroupPtr&) -> QWidget* {
    auto* field = new QLineEdit(item);
    field->setObjectName(item);
    return field;
  };
  const auto g1 = editorGroup({"doc:a", "doc:b"});
  auto view = editorTree();
  view->activateWindow();
  // hasFocus() is true just in the active window, so without this wait the checks could fail for
  // reasons outside the tree.
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), testing_support::kEndStateMs));
  auto* a = view->findChild<QLineEdit*>("doc:a");
  ASSERT_NE(a, nullptr);
  a->setFocus();
  ASSERT_TRUE(a->hasFocus());
  // Its group goes into a split, then the item itself into another group.
  app.moveItem("doc:b", g1, DropEdge::bottom);
  settle();
  EXPECT_TRUE(a->hasFocus());
  app.moveItem("doc:a", app.layout.groupOf("doc:b"), DropEdge::center);
  settle();
  // The field is still inside the shown tree and was not left behind as a window of its own.
  EXPECT_EQ(a->window(), view.get());
  EXPECT_TRUE(a->hasFocus());
}

TEST_F(TreeTest, ARefreshWithNothingChangedMakesNoWidgets) {
  const auto g1 = editorGroup({"doc:a", "doc:b", "doc:c"});
  app.moveItem("doc:c", g1, DropEdge::right);
  known.insert("view:output");
  known.insert("view:problems");
  app.revealView("view:output");
  auto editor = editorTree();
  auto bottom = tree([this] { return app.layout.docks[DockSide::bottom].root; }, {800, 240},
                     {.side = DockSide::bottom});
  // The first refresh may still make widgets, so it has to be finished before the list is taken.
  settle();
  const auto widgets = [&] {
    QList<QWidget*> all = editor->findChildren<QWidget*>() + bottom->findChildren<QWidget*>();
    // Sorted by address because the order of children can change when widgets are raised; what
    // counts is that the same objects are there.
    std::sort(all.begin(), all.end());
    return all;
  };
  const QList<QWidget*> before = widgets();
  // Several rounds also catch widgets that pile up or are replaced on later refreshes.
  for (int i = 0; i < 3; ++i) {
    app.notify();
    settle();
  }
  EXPECT_EQ(widgets(), before);
}

TEST_F(TreeTest, AHiddenTreeCatchesUpWithTheLayoutWhenShown) {
  const auto g1 = editorGroup({"doc:a", "doc:b"});
  auto view = editorTree();
  // Hidden before the move, so the view still holds the single group when the layout becomes a
  // split.
  view->hide();
  app.moveItem("doc:b", g1, DropEdge::right);
  settle();
  // Nothing is built for a tree nobody sees...
  EXPECT_EQ(view->findChild<PaneSplitView*>(), nullptr);
  // ...and showing it shows the layout as it is now.
  view->show();
  // Looked up right after show(), without settle(), so the catching up has to happen within the
  // call and no outdated frame appears.
  auto* split = view->findChild<PaneSplitView*>();
  ASSERT_NE(split, nullptr);
  EXPECT_TRUE(split->isVisible());
  EXPECT_EQ(split->geometry(), view->rect());
  // An assertion that ends the test, because the next line reads the second child.
  ASSERT_EQ(split->children().size(), 2);
  EXPECT_EQ(split->children()[1], view->groupView(app.layout.groupOf("doc:b")->id));
}
