/*
 * Applies the operations that change a layout, such as drops, docking, pop-out windows, merging,
 * pruning, renaming and folding, and compares the resulting pane tree with a text picture. A
 * typical case decodes a layout with layoutFrom, calls one operation and prints the tree with
 * shape, so weights, active tabs and folds are checked in one string, while focus and ids are
 * asserted separately. The operations change the layout in place, so table rows that call one
 * start from a fresh layout.
 */
#include <gtest/gtest.h>

#include "state/layout.h"
#include "support/print.h"

// From layout_test.cpp.
QString shape(const PaneNodePtr& node);
WorkbenchLayout layoutFrom(const QString& editorJson, const QString& more);

namespace {

// Each group holds one item, so taking it out empties the group and collapses the split. The
// unequal weights show whose share a drop divided.
const QString kTwoInRow =
    "{\"split\":\"row\",\"children\":[{\"id\":\"g1\",\"items\":[\"a\"]},{\"id\":\"g2\",\"items\":[\"b\"]}],"
    "\"weights\":[0.6,0.4]}";

TEST(LayoutPlace, SplitsAtEdges) {
  struct Row {
    QString editor;
    const char* item;
    const char* target;
    DropEdge edge;
    const char* expect;
  };
  // An edge drop along the row's own axis divides the target's weight, not the whole row: x to the
  // right of g1 turns 0.6 into 0.3 and 0.3, and g2 keeps its 0.4.
  const Row rows[] = {
      {"{\"id\":\"t\",\"items\":[\"a\",\"b\"]}", "b", "t", DropEdge::left, "row(0.5[b*],0.5[a*])"},
      {"{\"id\":\"t\",\"items\":[\"a\",\"b\"]}", "b", "t", DropEdge::bottom, "column(0.5[a*],0.5[b*])"},
      {"{\"id\":\"t\",\"items\":[\"a\",\"b\"]}", "x", "t", DropEdge::top, "column(0.5[x*],0.5[a*,b])"},
      {"{\"id\":\"t\",\"items\":[\"a\",\"b\"]}", "x", "t", DropEdge::center, "[a,b,x*]"},
      {kTwoInRow, "x", "g1", DropEdge::right, "row(0.3[a*],0.3[x*],0.4[b*])"},
      {kTwoInRow, "x", "g2", DropEdge::left, "row(0.6[a*],0.2[x*],0.2[b*])"},
      // Another axis: the target becomes a column keeping its weight in the row.
      {kTwoInRow, "x", "g1", DropEdge::bottom, "row(0.6column(0.5[a*],0.5[x*]),0.4[b*])"},
      // The item's old group is the target's only sibling: dropped, the split collapses first.
      {kTwoInRow, "b", "g1", DropEdge::top, "column(0.5[b*],0.5[a*])"},
      // An edge of the empty editor group takes the item in, leaving no empty group beside it.
      {"{\"id\":\"t\"}", "x", "t", DropEdge::left, "[x*]"},
      // Its own only item on its own edge changes nothing.
      {kTwoInRow, "a", "g1", DropEdge::right, "row(0.6[a*],0.4[b*])"},
  };
  for (const auto& r : rows) {
    auto l = layoutFrom(r.editor, "");
    // place must leave the focus alone, even when it creates a new group for the item.
    const QString focused = l.focused;
    auto target = l.group(r.target);
    auto result = l.place(r.item, target, r.edge);
    EXPECT_EQ(shape(l.editor), r.expect) << r.item << " on " << r.target;
    EXPECT_EQ(l.groupOf(r.item), result) << r.item << " on " << r.target;
    EXPECT_EQ(l.focused, focused);
  }
}

TEST(LayoutPlace, MovesAnItemOutOfADock) {
  auto l = layoutFrom("{\"id\":\"t\",\"items\":[\"a\"]}",
                      "\"docks\":{\"left\":{\"root\":{\"id\":\"d\",\"items\":[\"view:git\"]}}}");
  // The dock's root group stays as an empty group after losing its last item, unlike a group
  // inside a split, which is dropped.
  auto fresh = l.place("view:git", l.group("t"), DropEdge::right);
  EXPECT_EQ(shape(l.editor), "row(0.5[a*],0.5[view:git*])");
  EXPECT_EQ(shape(l.docks[DockSide::left].root), "[]");
  EXPECT_TRUE(l.isEditorGroup(fresh));
}

TEST(LayoutCanDrop, AnswersWhetherTheDropChangesAnything) {
  auto l = layoutFrom("{\"split\":\"row\",\"children\":[{\"id\":\"t\",\"items\":[\"a\",\"b\",\"c\",\"d\"]},"
                      "{\"id\":\"o\",\"items\":[\"z\"]}]}",
                      "");
  auto t = l.group("t"), o = l.group("o");
  struct Row {
    const char* item;
    PaneGroupPtr target;
    DropEdge edge;
    std::optional<int> index;
    bool expect;
  };
  // The index counts tabs before the item is taken out. c stands at 2 in t, so 2 (before itself)
  // and 3 (after itself) keep the order, while 0 and 4 move it to an end. z is alone in o, so
  // splitting o with it would give the same group again.
  const Row rows[] = {
      {"c", t, DropEdge::center, std::nullopt, false}, {"c", t, DropEdge::center, 2, false},
      {"c", t, DropEdge::center, 3, false},            {"c", t, DropEdge::center, 0, true},
      {"c", t, DropEdge::center, 4, true},             {"z", t, DropEdge::center, std::nullopt, true},
      {"c", t, DropEdge::left, std::nullopt, true},    {"z", o, DropEdge::left, std::nullopt, false},
      {"z", o, DropEdge::bottom, std::nullopt, false}, {"a", o, DropEdge::top, std::nullopt, true},
      {"new", o, DropEdge::right, std::nullopt, true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(l.canDrop(r.item, r.target, r.edge, r.index), r.expect) << r.item << " " << r.index.value_or(-1);
}

// Docking counts as a change when it would move the item or open the dock, so view:logs can be
// docked where it already is while the bottom dock is closed.
TEST(LayoutCanDock, IsFalseOnlyForTheOpenDockThatHoldsIt) {
  auto l = WorkbenchLayout::defaults();
  EXPECT_FALSE(l.canDock("view:git", DockSide::left));
  EXPECT_TRUE(l.canDock("view:git", DockSide::right));
  EXPECT_TRUE(l.canDock("view:vscode", DockSide::left));
  // The bottom dock starts closed.
  EXPECT_TRUE(l.canDock("view:logs", DockSide::bottom));
  l.docks[DockSide::left].open = false;
  EXPECT_TRUE(l.canDock("view:git", DockSide::left));
}

TEST(LayoutPopOut, MovesTheItemIntoANewWindow) {
  auto l = layoutFrom(kTwoInRow, "\"focused\":\"g2\"");
  auto w = l.popOut("b");
  ASSERT_EQ(l.windows.size(), 1);
  EXPECT_EQ(l.windows.first(), w);
  EXPECT_EQ(w->width, 900);
  EXPECT_EQ(w->height, 640);
  EXPECT_EQ(shape(w->root), "[b*]");
  // The emptied editor group went and its split collapsed; the focus moved off it.
  EXPECT_EQ(shape(l.editor), "[a*]");
  EXPECT_EQ(l.focused, "g1");
  // a is the last editor item, so the editor keeps one empty group as its root.
  auto w2 = l.popOut("a");
  EXPECT_NE(w2->id, w->id);
  EXPECT_EQ(shape(l.editor), "[]");
}

// The window's tabs part by kind. view:terminal goes to its home, the bottom dock, opens it and
// becomes active there. The files are appended to the editor in tree order and leave a active,
// although file:/x was active in the window.
TEST(LayoutDockWindow, SendsViewsHomeAndFilesToTheEditor) {
  auto l = layoutFrom("{\"id\":\"e\",\"items\":[\"a\"]}",
                      "\"docks\":{\"bottom\":{\"root\":{\"items\":[\"view:output\"]},\"open\":false}},"
                      "\"windows\":[{\"id\":\"w\",\"root\":{\"split\":\"row\",\"children\":["
                      "{\"id\":\"p\",\"items\":[\"view:terminal\",\"file:/x\"],\"active\":\"file:/x\"},"
                      "{\"items\":[\"file:/y\"]}]}}],\"focused\":\"p\"");
  l.dockWindow("nope");
  EXPECT_EQ(l.windows.size(), 1);
  l.dockWindow("w");
  EXPECT_TRUE(l.windows.isEmpty());
  EXPECT_EQ(shape(l.editor), "[a*,file:/x,file:/y]");
  EXPECT_EQ(shape(l.docks[DockSide::bottom].root), "[view:output,view:terminal*]");
  EXPECT_TRUE(l.docks[DockSide::bottom].open);
  EXPECT_EQ(l.focused, "e");

  // With no active tab in the editor to keep, the first file to arrive becomes active.
  auto empty = layoutFrom("{}", "\"windows\":[{\"id\":\"w\",\"root\":{\"items\":[\"f\",\"g\"]}}]");
  empty.dockWindow("w");
  EXPECT_EQ(shape(empty.editor), "[f*,g]");
}

TEST(LayoutJoinEditors, MergesEditorGroupsKeepingTheRightActiveItem) {
  const QString editor =
      "{\"split\":\"row\",\"children\":[{\"id\":\"e1\",\"items\":[\"a\",\"b\"],\"active\":\"b\"},"
      "{\"id\":\"e2\",\"items\":[\"c\"]}]}";
  const QString more =
      "\"docks\":{\"left\":{\"root\":{\"id\":\"d\",\"items\":[\"view:git\"]}}},"
      "\"windows\":[{\"id\":\"w\",\"root\":{\"id\":\"p\",\"items\":[\"q\"]}}]";
  struct Row {
    const char* focused;
    const char* last;  // an editor group focused before
    const char* expect;
  };
  // A focused editor group decides the active item: e2 gives c, e1 gives b. With the dock group d
  // focused, the merged group shows its first item a, even though e2 was focused before.
  const Row rows[] = {
      {"e2", nullptr, "[a,b,c*]"},
      {"e1", nullptr, "[a,b*,c]"},
      {"d", "e2", "[a*,b,c]"},
      // From a pop-out window: what the editor area showed last.
      {"p", "e1", "[a,b*,c]"},
      {"p", nullptr, "[a,b*,c]"},
  };
  for (const auto& r : rows) {
    auto l = layoutFrom(editor, more);
    // Focusing r.last first records it in lastEditorGroup, which focusing a dock or window group
    // afterwards does not overwrite.
    if (r.last) l.focus(l.group(r.last));
    l.focus(l.group(r.focused));
    l.joinEditors();
    EXPECT_EQ(shape(l.editor), r.expect) << r.focused;
    // Compares pointers: the editor root must now be the merged group itself, not a split around
    // it.
    EXPECT_EQ(l.focusedGroup(), l.editor) << r.focused;
    EXPECT_EQ(l.lastEditorGroup, l.focused);
    EXPECT_EQ(shape(l.docks[DockSide::left].root), "[view:git*]");
    EXPECT_EQ(shape(l.windows.first()->root), "[q*]");
  }
}

TEST(LayoutPrune, RemovesRejectedItemsEverywhere) {
  auto l = layoutFrom(kTwoInRow, "\"docks\":{\"left\":{\"root\":{\"items\":[\"view:git\",\"gone:1\"],"
                                 "\"active\":\"gone:1\"}}},\"focused\":\"g2\"");
  // The predicate returns true for items to keep. Losing gone:1, the active tab, makes view:git
  // active, and losing b takes the focused group g2 away.
  l.prune([](const QString& i) { return i != "b" && !i.startsWith("gone:"); });
  EXPECT_EQ(shape(l.editor), "[a*]");
  EXPECT_EQ(shape(l.docks[DockSide::left].root), "[view:git*]");
  EXPECT_EQ(l.focused, "g1");
  // The encoded text includes the group ids, so a prune with nothing to remove must not rebuild
  // groups under new ids either.
  const QString before = l.encode();
  l.prune([](const QString&) { return true; });
  EXPECT_EQ(l.encode(), before);
}

TEST(LayoutRenameItem, RenamesInPlace) {
  struct Row {
    const char* from;
    const char* to;
    const char* expect;
  };
  // A renamed item keeps its position and its active mark. When b is renamed to the existing d, b
  // is removed and the active mark passes to the previous tab a.
  const Row rows[] = {
      {"b", "n", "row(0.5[a,n*,c],0.5[d*])"},
      {"a", "n", "row(0.5[n,b*,c],0.5[d*])"},
      {"b", "b", "row(0.5[a,b*,c],0.5[d*])"},
      {"zz", "n", "row(0.5[a,b*,c],0.5[d*])"},
      // Onto an id that is already placed: the old tab goes instead of a twin appearing.
      {"b", "d", "row(0.5[a*,c],0.5[d*])"},
  };
  for (const auto& r : rows) {
    auto l = layoutFrom("{\"split\":\"row\",\"children\":[{\"items\":[\"a\",\"b\",\"c\"],\"active\":\"b\"},"
                        "{\"items\":[\"d\"]}]}",
                        "");
    l.renameItem(r.from, r.to);
    EXPECT_EQ(shape(l.editor), r.expect) << r.from << "->" << r.to;
  }
}

TEST(LayoutFocus, TracksTheLastEditorGroup) {
  auto l = layoutFrom(kTwoInRow, "\"docks\":{\"left\":{\"root\":{\"id\":\"d\",\"items\":[\"v\"]}}}");
  EXPECT_EQ(l.focusedGroup()->id, "g1");
  l.focus(l.group("g2"));
  l.focus(l.group("d"));
  EXPECT_EQ(l.focused, "d");
  EXPECT_EQ(l.lastEditorGroup, "g2");
  EXPECT_EQ(l.focusedGroup()->id, "d");
  // An id that matches no group falls back to the first editor group g1, not to g2, the last one
  // focused.
  l.focused = "stale";
  EXPECT_EQ(l.focusedGroup()->id, "g1");
}

TEST(LayoutCollapsedHeight, FoldsRowsAndStacksColumns) {
  const auto g = [](bool c) { return PaneGroup::make({"x"}, QString("x"), std::nullopt, c); };
  struct Row {
    PaneNodePtr node;
    std::optional<double> expect;
  };
  // A folded group is 40 high. A column adds its children plus 6 between neighbours: 40 + 6 + 40 =
  // 86, and 3 * 40 + 2 * 6 = 132. Two folded groups in a row stay at 40, and one open group in a
  // column leaves no collapsed height.
  const Row rows[] = {
      {g(true), 40.0},
      {g(false), std::nullopt},
      {PaneSplit::make(SplitAxis::row, {g(true), g(true)}), 40.0},
      {PaneSplit::make(SplitAxis::column, {g(true), g(true)}), 86.0},
      {PaneSplit::make(SplitAxis::column, {g(true), g(true), g(true)}), 132.0},
      {PaneSplit::make(SplitAxis::column, {g(true), g(false), g(true)}), std::nullopt},
      {PaneSplit::make(SplitAxis::column, {PaneSplit::make(SplitAxis::row, {g(true), g(true)}), g(true)}), 86.0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(collapsedHeight(rows[i].node), rows[i].expect) << i;
}

TEST(LayoutSetCollapsed, FoldsTheGroupsOfARowInADockOnly) {
  auto l = layoutFrom("{\"id\":\"e\",\"items\":[\"a\"]}",
                      "\"docks\":{\"left\":{\"root\":{\"split\":\"column\",\"children\":["
                      "{\"id\":\"top\",\"items\":[\"t\"]},"
                      "{\"split\":\"row\",\"children\":[{\"id\":\"r1\",\"items\":[\"r\"]},"
                      "{\"split\":\"column\",\"children\":[{\"id\":\"r2\",\"items\":[\"s\"]},"
                      "{\"id\":\"r3\",\"items\":[\"u\"]}]}]}]}}}");
  // A group in the editor area ignores folding, and foldsWith gives an empty list for it.
  l.setCollapsed(l.group("e"), true);
  EXPECT_FALSE(l.group("e")->collapsed);
  EXPECT_TRUE(l.foldsWith(l.group("e")).isEmpty());

  l.setCollapsed(l.group("top"), true);
  EXPECT_EQ(shape(l.docks[DockSide::left].root),
            "column(0.5~[t*],0.5row(0.5[r*],0.5column(0.5[s*],0.5[u*])))");
  EXPECT_FALSE(l.docks[DockSide::left].collapsed());

  // r1 folds with everything in its row, the column beside it included.
  l.setCollapsed(l.group("r1"), true);
  EXPECT_EQ(shape(l.docks[DockSide::left].root),
            "column(0.5~[t*],0.5row(0.5~[r*],0.5column(0.5~[s*],0.5~[u*])))");
  EXPECT_TRUE(l.docks[DockSide::left].collapsed());
  // The row is as high as its tallest child, the inner column of 86, so the dock comes to 40 + 6 +
  // 86 = 132.
  EXPECT_EQ(collapsedHeight(l.docks[DockSide::left].root), 132.0);

  // r3 sits in a column: it unfolds alone.
  l.setCollapsed(l.group("r3"), false);
  EXPECT_EQ(shape(l.docks[DockSide::left].root),
            "column(0.5~[t*],0.5row(0.5~[r*],0.5column(0.5~[s*],0.5[u*])))");
  EXPECT_FALSE(l.docks[DockSide::left].collapsed());
}

}  // namespace
