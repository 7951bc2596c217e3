/*
 * Decodes saved JSON text into layouts and checks what is repaired and what is rejected, then
 * covers encoding, lookups and the basic moves of items between groups. Comparisons go through two
 * printers: shape draws one pane tree, and layoutShape adds docks, windows and focus without the
 * generated ids. layoutFrom wraps an editor tree and extra members into a full text and decodes
 * it. shape and layoutFrom stay outside the unnamed namespace because the tests of the layout
 * operations link against them.
 */
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "state/layout.h"
#include "support/print.h"

// A compact picture of a tree: a group is [a,b*] (the active item starred,
// "~" before a folded group), a split row(w[..],w[..]) or column(...).
QString shape(const PaneNodePtr& node) {
  if (auto g = std::dynamic_pointer_cast<PaneGroup>(node)) {
    QStringList parts;
    for (const auto& i : g->items) parts.append(g->active == i ? i + "*" : i);
    QString s = (g->collapsed ? "~[" : "[") + parts.join(',') + "]";
    // Makes an active item that is not in the group visible instead of just losing the star: items
    // [a] with active z print as [a]!z.
    if (g->active && !g->items.contains(*g->active)) s += "!" + *g->active;
    return s;
  }
  auto s = std::dynamic_pointer_cast<PaneSplit>(node);
  // A null tree gets a readable text here; the lines below would dereference it.
  if (!s) return "null";
  QStringList parts;
  // A child without a weight prints -1 instead of reading past the list. Four significant digits
  // turn 1/3 into 0.3333, so rounding noise does not fail a comparison.
  for (int i = 0; i < s->children.size(); ++i)
    parts.append(QString::number(s->weights.value(i, -1), 'g', 4) + shape(s->children[i]));
  return (s->axis == SplitAxis::row ? "row(" : "column(") + parts.join(',') + ")";
}

// The whole layout, without group ids: the focused group is named by its place
// in allGroups.
QString layoutShape(const WorkbenchLayout& l) {
  QStringList out{"editor=" + shape(l.editor)};
  for (DockSide side : kDockSides) {
    const Dock& d = l.docks[side];
    out.append(dockSideName(side) + "=" + (d.open ? "open " : "closed ") + QString::number(d.size) + " " +
               shape(d.root));
  }
  for (const auto& w : l.windows)
    out.append("window " + QString::number(w->width) + "x" + QString::number(w->height) + " " + shape(w->root));
  const auto groups = l.allGroups();
  // Stays -1 when the focused id names no group, so a dangling focus shows in the text.
  int focusedAt = -1;
  for (int i = 0; i < groups.size(); ++i)
    if (groups[i]->id == l.focused) focusedAt = i;
  out.append("focused=" + QString::number(focusedAt));
  return out.join("; ");
}

// A layout whose views are all closed unless the text places them.
WorkbenchLayout layoutFrom(const QString& editorJson, const QString& more) {
  // Decoding docks a view at home when the text neither places nor closes it. Listing the views as
  // closed keeps them out of the docks, so a test sees just the items it wrote.
  QStringList views;
  for (const auto& v : ViewIds::all()) views.append('"' + v + '"');
  // more holds raw object members without a leading comma; the comma is added here when there are
  // any.
  return WorkbenchLayout::decode("{\"editor\":" + editorJson + ",\"closed\":[" + views.join(',') + "]" +
                                 (more.isEmpty() ? "" : "," + more) + "}");
}

namespace {

QString readFixture(const QString& name) {
  QFile f(QStringLiteral(VELMORA_FIXTURES "/layouts/") + name);
  // ASSERT would not compile here, because it returns without a value and this function has a
  // result. A failed open is reported and the test goes on with empty text.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
  // Trimming drops a final newline in the file, which encode does not write, so the round trip can
  // compare whole strings.
  return QString::fromUtf8(f.readAll()).trimmed();
}

const QString kDefaultShape = layoutShape(WorkbenchLayout::defaults());

// view:vscode is the one view left out, as it starts closed. focused=0 is the editor group, which
// comes first in allGroups.
TEST(LayoutDefaults, HoldsTheViewsAtHome) {
  EXPECT_EQ(kDefaultShape,
            "editor=[]; "
            "left=open 280 [view:explorer*,view:search,view:git,view:run,view:extensions]; "
            "right=open 380 [view:agents*]; "
            "bottom=closed 240 [view:output*,view:problems,view:logs,view:terminal]; focused=0");
}

TEST(LayoutDefaults, EncodesInItsFixedOrderWithFloatingPointSizes) {
  const auto l = WorkbenchLayout::defaults();
  QString text = l.encode();
  // Ids are generated, so each becomes G. That hides which group is focused, hence the separate
  // check of l.focused at the end.
  text.replace(QRegularExpression("\"g[0-9a-z]+\""), "\"G\"");
  EXPECT_EQ(text,
            "{\"v\":1,\"editor\":{\"id\":\"G\",\"items\":[],\"active\":null},\"docks\":{"
            "\"left\":{\"root\":{\"id\":\"G\",\"items\":[\"view:explorer\",\"view:search\",\"view:git\","
            "\"view:run\",\"view:extensions\"],\"active\":\"view:explorer\"},\"open\":true,\"size\":280.0},"
            "\"right\":{\"root\":{\"id\":\"G\",\"items\":[\"view:agents\"],\"active\":\"view:agents\"},"
            "\"open\":true,\"size\":380.0},"
            "\"bottom\":{\"root\":{\"id\":\"G\",\"items\":[\"view:output\",\"view:problems\",\"view:logs\","
            "\"view:terminal\"],\"active\":\"view:output\"},\"open\":false,\"size\":240.0}},"
            "\"focused\":\"G\",\"windows\":[],\"closed\":[\"view:vscode\"]}");
  EXPECT_EQ(l.focused, l.editorGroups().first()->id);
}

TEST(LayoutDecode, BrokenTextGivesTheFirstLayout) {
  // Each text is given up as a whole, so one member of a wrong type discards the readable rest
  // too. A dock object without a root belongs here, while a dock that is not an object just counts
  // as missing, as MissingDockKeepsTheFirstLayoutsDock shows.
  const QStringList texts{"",
                          "null",
                          "[]",
                          "{not json",
                          "42",
                          "{}",
                          "{\"docks\":{}}",
                          "{\"editor\":5}",
                          "{\"editor\":{\"items\":\"view:x\"}}",
                          "{\"editor\":{\"items\":[],\"id\":7}}",
                          "{\"editor\":{\"split\":\"row\",\"children\":[3]}}",
                          "{\"editor\":{\"split\":\"row\",\"children\":[{}],\"weights\":[\"1\"]}}",
                          "{\"editor\":{},\"docks\":[]}",
                          "{\"editor\":{},\"docks\":{\"left\":{\"open\":true}}}",
                          "{\"editor\":{},\"docks\":{\"left\":{\"root\":{},\"open\":\"yes\"}}}",
                          "{\"editor\":{},\"windows\":{}}",
                          "{\"editor\":{},\"windows\":[{\"width\":900}]}"};
  for (const auto& t : texts) EXPECT_EQ(layoutShape(WorkbenchLayout::decode(t)), kDefaultShape) << t.toStdString();
  EXPECT_EQ(layoutShape(WorkbenchLayout::decode(std::nullopt)), kDefaultShape);
}

TEST(LayoutDecode, RoundTripsARealSavedLayoutExactly) {
  const QString text = readFixture("split-editor.json");
  const auto l = WorkbenchLayout::decode(text);
  EXPECT_EQ(l.encode(), text);
  EXPECT_EQ(l.focused, "g2");
  ASSERT_EQ(l.terminals.size(), 1);
  // The terminal record keeps its members in their saved order.
  EXPECT_EQ(writeJson(l.terminals.first()), "{\"key\":\"3\",\"name\":\"bash\",\"color\":null,\"icon\":\"terminal\"}");
}

TEST(LayoutDecode, AdaptsALayoutOfAnOlderVersion) {
  // view:git stays in the editor and is not docked a second time, while view:vscode is docked at
  // home on the left. focused=2 is the first group after the two editor groups.
  const auto l = WorkbenchLayout::decode(readFixture("older-version.json"));
  EXPECT_EQ(layoutShape(l),
            "editor=row(0.5[file:/w/a.txt*,view:git],0.5[1,file:/w/b.txt*]); "
            "left=closed 280 [view:explorer*,view:search,view:run,view:extensions,view:vscode]; "
            "right=open 420 [view:agents*]; "
            "bottom=closed 240 [view:output*,view:problems,view:logs,view:terminal]; focused=2");
}

TEST(LayoutDecode, DocksMissingViewsAtHomeWithoutOpeningClosedDocks) {
  const QString left =
      "{\"root\":{\"items\":[\"view:explorer\",\"view:search\",\"view:git\",\"view:run\",\"view:extensions\"],"
      "\"active\":\"view:search\"}%1}";
  struct Row {
    QString leftExtra;
    QString closed;
    QString expectLeft;
  };
  // view:vscode is missing from the docks. Docking it at home appends it and moves the active mark
  // from view:search to view:explorer; listing it as closed leaves view:search active. A left dock
  // without an open member is read as closed, and gaining a view does not open it.
  const Row rows[] = {
      {"", "", "closed 280 [view:explorer*,view:search,view:git,view:run,view:extensions,view:vscode]"},
      {",\"open\":false", "", "closed 280 [view:explorer*,view:search,view:git,view:run,view:extensions,view:vscode]"},
      {",\"open\":true", "", "open 280 [view:explorer*,view:search,view:git,view:run,view:extensions,view:vscode]"},
      {",\"open\":true", ",\"closed\":[\"view:vscode\"]",
       "open 280 [view:explorer,view:search*,view:git,view:run,view:extensions]"},
  };
  for (const auto& r : rows) {
    const auto l = WorkbenchLayout::decode("{\"editor\":{},\"docks\":{\"left\":" + left.arg(r.leftExtra) +
                                           ",\"right\":{\"root\":{\"items\":[\"view:agents\"]}},"
                                           "\"bottom\":{\"root\":{\"items\":[\"view:output\",\"view:problems\","
                                           "\"view:logs\",\"view:terminal\"]},\"open\":true}}" +
                                           r.closed + "}");
    EXPECT_EQ(dockSideName(DockSide::left) + "=" + (l.docks[DockSide::left].open ? "open " : "closed ") +
                  QString::number(l.docks[DockSide::left].size) + " " + shape(l.docks[DockSide::left].root),
              "left=" + r.expectLeft)
        << r.leftExtra.toStdString() << r.closed.toStdString();
  }
}

TEST(LayoutDecode, MissingDockKeepsTheFirstLayoutsDock) {
  // right is not an object, so that dock comes from the first layout with its view, open state and
  // size. left is an object, so it is read and its size repaired.
  const auto l = WorkbenchLayout::decode(
      "{\"editor\":{},\"docks\":{\"left\":{\"root\":{\"items\":[\"view:explorer\"]},\"size\":-5},\"right\":3}}");
  EXPECT_EQ(shape(l.docks[DockSide::right].root), "[view:agents*]");
  EXPECT_TRUE(l.docks[DockSide::right].open);
  EXPECT_EQ(l.docks[DockSide::right].size, 380);
  // A negative size would give a pane of negative width.
  EXPECT_EQ(l.docks[DockSide::left].size, 280);
}

TEST(LayoutDecode, RepairsItems) {
  struct Row {
    const char* editor;
    const char* more;
    const char* expect;
  };
  const Row rows[] = {
      // Saved active not among the items: the first item.
      {"{\"items\":[\"a\",\"b\"],\"active\":\"z\"}", "", "[a*,b]"},
      {"{\"items\":[\"a\",\"b\"]}", "", "[a*,b]"},
      // A number in the items is its text form.
      {"{\"items\":[1,true,\"c\"],\"active\":\"c\"}", "", "[1,true,c*]"},
      // Repeated in the same group.
      {"{\"items\":[\"a\",\"b\",\"a\"],\"active\":\"a\"}", "", "[a*,b]"},
      // An editor item again in a dock: the dock's group, not a root, is dropped.
      {"{\"items\":[\"a\"]}",
       "\"docks\":{\"left\":{\"root\":{\"split\":\"column\",\"children\":[{\"items\":[\"a\"]},{\"items\":[\"b\"]}]}}}",
       "[a*]"},
  };
  for (const auto& r : rows) {
    const auto l = layoutFrom(r.editor, r.more);
    EXPECT_EQ(shape(l.editor), r.expect) << r.editor;
  }
  // Picks the row with the dock by its index, so rows added before it would shift this check. The
  // editor keeps a, the dock's group of a goes, and the column left with one child gives way to
  // [b*].
  const auto l = layoutFrom(rows[4].editor, rows[4].more);
  EXPECT_EQ(shape(l.docks[DockSide::left].root), "[b*]");
  // A dock whose root group loses its only item keeps the empty root group.
  const auto root = layoutFrom("{\"items\":[\"a\"]}", "\"docks\":{\"left\":{\"root\":{\"items\":[\"a\"]}}}");
  EXPECT_EQ(shape(root.docks[DockSide::left].root), "[]");
}

TEST(LayoutDecode, RepairsWeights) {
  // The items are numbered because a repeated item would be dropped along with its group.
  const auto split = [](const char* weights, int children) {
    QStringList kids;
    for (int i = 0; i < children; ++i) kids.append(QString("{\"items\":[\"i%1\"]}").arg(i));
    return QString("{\"split\":\"row\",\"children\":[%1]%2}")
        .arg(kids.join(','), weights ? QString(",\"weights\":") + weights : QString());
  };
  struct Row {
    const char* weights;
    int children;
    const char* expect;
  };
  // A list whose length differs from the number of children is ignored, giving equal thirds in the
  // second row. With two children a zero or negative entry works out as 0.5: [0,1] becomes 0.5 to
  // 1, so 1/3 and 2/3, and [-1,2] becomes 0.5 to 2, so 0.2 and 0.8.
  const Row rows[] = {
      {"[2,2]", 2, "row(0.5[i0*],0.5[i1*])"},
      {"[2,2]", 3, "row(0.3333[i0*],0.3333[i1*],0.3333[i2*])"},
      {"[0,0]", 2, "row(0.5[i0*],0.5[i1*])"},
      {nullptr, 2, "row(0.5[i0*],0.5[i1*])"},
      {"[1,3]", 2, "row(0.25[i0*],0.75[i1*])"},
      // Zero and negative weights count as missing, so every pane keeps room.
      {"[0,1]", 2, "row(0.3333[i0*],0.6667[i1*])"},
      {"[-1,2]", 2, "row(0.2[i0*],0.8[i1*])"},
  };
  for (const auto& r : rows) {
    const auto l = layoutFrom(split(r.weights, r.children), "");
    EXPECT_EQ(shape(l.editor), r.expect) << (r.weights ? r.weights : "none");
  }
}

TEST(LayoutDecode, NeverLeavesATreeWithoutAGroup) {
  struct Row {
    const char* editor;
    const char* expect;
  };
  // An empty split disappears, and a split left with one child is replaced by that child, whatever
  // the weights were. In the last row the inner row melts in with weight 0.5, so b and c get 0.5 *
  // 0.5 = 0.25 each.
  const Row rows[] = {
      {"{\"split\":\"row\",\"children\":[]}", "[]"},
      {"{\"split\":\"row\"}", "[]"},
      {"{\"split\":\"row\",\"children\":[{\"split\":\"column\",\"children\":[]}]}", "[]"},
      {"{\"split\":\"row\",\"children\":[{\"items\":[\"a\"]}]}", "[a*]"},
      {"{\"split\":\"row\",\"children\":[{\"items\":[\"a\"]},{\"split\":\"column\",\"children\":[]}],"
       "\"weights\":[0.3,0.7]}",
       "[a*]"},
      // A one-child column inside a row gives way to its row child, which melts in.
      {"{\"split\":\"row\",\"children\":[{\"items\":[\"a\"]},{\"split\":\"column\",\"children\":["
       "{\"split\":\"row\",\"children\":[{\"items\":[\"b\"]},{\"items\":[\"c\"]}]}]}]}",
       "row(0.5[a*],0.25[b*],0.25[c*])"},
  };
  for (const auto& r : rows) {
    const auto l = layoutFrom(r.editor, "");
    EXPECT_EQ(shape(l.editor), r.expect) << r.editor;
    EXPECT_EQ(l.focusedGroup(), l.editorGroups().first()) << r.editor;
  }
  auto dock = layoutFrom("{}", "\"docks\":{\"bottom\":{\"root\":{\"split\":\"column\",\"children\":[]}}}");
  EXPECT_EQ(shape(dock.docks[DockSide::bottom].root), "[]");
  // Docking needs a group to take the item, so the replacement root must be a real group that
  // lookups can find.
  auto into = dock.dock("x", DockSide::bottom);
  EXPECT_EQ(into, dock.groupOf("x"));
}

TEST(LayoutDecode, WindowsAndFocus) {
  // The first window lacks an id and a size, so it gets a generated id and 900 by 640. The second
  // has no items and is dropped. In the third just the height of 0 falls back to 640; the width
  // 1200 stays.
  const auto l = layoutFrom(
      "{\"id\":\"e\",\"items\":[\"a\"]}",
      "\"windows\":[{\"root\":{\"id\":\"w1\",\"items\":[\"b\"]}},{\"id\":\"gone\",\"root\":{\"items\":[]}},"
      "{\"id\":\"x\",\"root\":{\"id\":\"w2\",\"items\":[\"c\"]},\"width\":1200,\"height\":0}],"
      "\"focused\":\"w2\"");
  ASSERT_EQ(l.windows.size(), 2);
  EXPECT_EQ(l.windows[0]->width, 900);
  EXPECT_EQ(l.windows[0]->height, 640);
  EXPECT_TRUE(l.windows[0]->id.startsWith('w'));
  EXPECT_EQ(l.windows[1]->id, "x");
  EXPECT_EQ(l.windows[1]->width, 1200);
  EXPECT_EQ(l.windows[1]->height, 640);
  EXPECT_EQ(l.focused, "w2");
  EXPECT_EQ(layoutFrom("{\"id\":\"e\"}", "\"focused\":\"nowhere\"").focused, "e");
  EXPECT_EQ(layoutFrom("{\"id\":\"e\",\"items\":[\"a\"]}", "\"focused\":7").focused, "e");
  // The editor still shows a, so a focused value of the wrong type is replaced without rejecting
  // the whole text.
  EXPECT_EQ(shape(layoutFrom("{\"id\":\"e\",\"items\":[\"a\"]}", "\"focused\":7").editor), "[a*]");
}

TEST(LayoutDecode, RepeatedGroupIdsAreMadeUnique) {
  const auto l = layoutFrom("{\"split\":\"row\",\"children\":[{\"id\":\"g\",\"items\":[\"a\"]},"
                            "{\"id\":\"g\",\"items\":[\"b\"]}]}",
                            "\"focused\":\"g\"");
  // The first group keeps the saved id and the second gets a new one, because a lookup by id can
  // return just one group.
  const auto groups = l.editorGroups();
  EXPECT_EQ(groups[0]->id, "g");
  EXPECT_NE(groups[1]->id, "g");
  EXPECT_EQ(l.group("g"), groups[0]);
  EXPECT_EQ(l.group(groups[1]->id), groups[1]);
}

TEST(LayoutDecode, KeepsTerminalRecordsOnly) {
  // Entries that are not objects are dropped. The kept records are written back as the last
  // member, with the nested array intact.
  const auto l = layoutFrom("{}", "\"terminals\":[{\"key\":\"1\"},3,\"x\",{\"key\":\"2\",\"a\":[1]}]");
  ASSERT_EQ(l.terminals.size(), 2);
  EXPECT_EQ(l.terminals[1][QStringLiteral("key")].toString(), "2");
  EXPECT_TRUE(l.encode().endsWith(",\"terminals\":[{\"key\":\"1\"},{\"key\":\"2\",\"a\":[1]}]}"));
}

TEST(LayoutQueries, FindGroupsSidesAndTargets) {
  auto l = layoutFrom("{\"split\":\"row\",\"children\":[{\"id\":\"e1\",\"items\":[\"a\"]},"
                      "{\"id\":\"e2\",\"items\":[\"b\"]}]}",
                      "\"docks\":{\"right\":{\"root\":{\"id\":\"r\",\"items\":[\"c\"]}}},"
                      "\"windows\":[{\"id\":\"w\",\"root\":{\"id\":\"p\",\"items\":[\"d\"]}}]");
  EXPECT_EQ(l.groupOf("c")->id, "r");
  EXPECT_FALSE(l.contains("z"));
  EXPECT_EQ(l.sideOf(l.group("r")), DockSide::right);
  EXPECT_EQ(l.sideOf(l.group("e1")), std::nullopt);
  EXPECT_EQ(l.sideOf(l.editor), std::nullopt);
  EXPECT_EQ(l.windowOf(l.group("p")), l.window("w"));
  EXPECT_EQ(l.windowOf(l.group("e1")), nullptr);
  EXPECT_EQ(l.window("nope"), nullptr);
  QStringList all;
  // Editor groups come first and window groups last. The focused positions in layoutShape depend
  // on this order.
  for (const auto& g : l.allGroups()) all.append(g->id);
  EXPECT_EQ(all.mid(0, 2), QStringList({"e1", "e2"}));
  EXPECT_EQ(all.last(), "p");

  EXPECT_EQ(l.editorTarget()->id, "e1");
  l.focus(l.group("e2"));
  EXPECT_EQ(l.editorTarget()->id, "e2");
  // Focusing a dock group leaves lastEditorGroup alone, so editorTarget still answers e2.
  l.focus(l.group("r"));
  EXPECT_EQ(l.lastEditorGroup, "e2");
  EXPECT_EQ(l.editorTarget()->id, "e2");
  // e2 goes with its last item. The remembered id has to be cleared with it, or it would name a
  // dropped group; editorTarget then falls back to e1.
  l.remove("b");
  EXPECT_EQ(l.lastEditorGroup, std::nullopt);
  EXPECT_EQ(l.editorTarget()->id, "e1");
}

TEST(LayoutMoves, RemoveActivatesThePreviousTab) {
  struct Row {
    const char* active;
    const char* removed;
    const char* expect;
  };
  // Removing the active tab activates the one before it, or the next one when it was first.
  // Removing another tab keeps the active one, and an unknown item changes nothing.
  const Row rows[] = {
      {"c", "c", "[a,b*,d]"},
      {"a", "a", "[b*,c,d]"},
      {"d", "b", "[a,c,d*]"},
      {"a", "zz", "[a*,b,c,d]"},
  };
  for (const auto& r : rows) {
    auto l = layoutFrom(QString("{\"items\":[\"a\",\"b\",\"c\",\"d\"],\"active\":\"%1\"}").arg(r.active), "");
    l.remove(r.removed);
    EXPECT_EQ(shape(l.editor), r.expect) << r.removed;
  }
}

TEST(LayoutMoves, RemovingTheLastItemDropsTheGroup) {
  auto l = layoutFrom("{\"split\":\"row\",\"children\":[{\"id\":\"a\",\"items\":[\"a\"]},"
                      "{\"split\":\"column\",\"children\":[{\"id\":\"b\",\"items\":[\"b\"]},"
                      "{\"split\":\"row\",\"children\":[{\"id\":\"c\",\"items\":[\"c\"]},{\"id\":\"d\",\"items\":[\"d\"]}],"
                      "\"weights\":[0.25,0.75]}],\"weights\":[0.4,0.6]}],\"weights\":[0.5,0.5]}",
                      "\"focused\":\"b\"");
  // The column's 0.4 and 0.6 vanish with it and its inner row takes over the weight 0.5, so c gets
  // 0.5 * 0.25 = 0.125 and d gets 0.5 * 0.75 = 0.375.
  l.remove("b");
  // The column gives way to its inner row, which melts into the outer row.
  EXPECT_EQ(shape(l.editor), "row(0.5[a*],0.125[c*],0.375[d*])");
  // The focus goes to c, which took the place of b, not to the first group a.
  EXPECT_EQ(l.focused, "c");
  l.focus(l.group("a"));
  // The remaining 0.125 and 0.375 are scaled back to a sum of 1, giving 0.25 and 0.75.
  l.remove("a");
  EXPECT_EQ(shape(l.editor), "row(0.25[c*],0.75[d*])");
  EXPECT_EQ(l.focused, "c");
  // The last group stays as the empty root, so the focus still has a group to name.
  l.remove("c");
  l.remove("d");
  EXPECT_EQ(shape(l.editor), "[]");
  EXPECT_EQ(l.focused, l.editorGroups().first()->id);
}

TEST(LayoutMoves, AddInsertsMovesAndActivates) {
  struct Row {
    const char* item;
    bool activate;
    std::optional<int> index;
    const char* expect;
  };
  // The index counts positions before the item is taken out. b to 3 means in front of d, so once b
  // is gone it lands at 2: a, c, b, d. By the same count a to 1 stays in place. An index out of
  // range is clamped to the nearer end.
  const Row rows[] = {
      {"b", true, 3, "[a,c,b*,d]"},
      {"c", true, 0, "[c*,a,b,d]"},
      {"x", true, std::nullopt, "[a,b,c,d,x*]"},
      {"x", false, 1, "[a*,x,b,c,d]"},
      {"x", false, 99, "[a*,b,c,d,x]"},
      {"x", false, -4, "[x,a*,b,c,d]"},
      {"d", false, 99, "[a*,b,c,d]"},
      {"a", true, 1, "[a*,b,c,d]"},
  };
  for (const auto& r : rows) {
    auto l = layoutFrom("{\"items\":[\"a\",\"b\",\"c\",\"d\"],\"active\":\"a\"}", "");
    l.add(l.editorGroups().first(), r.item, r.activate, r.index);
    EXPECT_EQ(shape(l.editor), r.expect) << r.item << " " << r.index.value_or(-99);
  }
  // An empty group makes the added item active even without activate.
  auto l = layoutFrom("{}", "");
  l.add(l.editorGroups().first(), "z", false);
  EXPECT_EQ(shape(l.editor), "[z*]");
}

TEST(LayoutMoves, AddTakesTheOnlyItemOfAnotherGroupAndCollapsesItsSplit) {
  auto l = layoutFrom("{\"split\":\"column\",\"children\":[{\"id\":\"t\",\"items\":[\"a\"]},"
                      "{\"split\":\"row\",\"children\":[{\"items\":[\"b\"]},{\"items\":[\"c\"]}]}]}",
                      "");
  // b was alone in its group, so that group goes, its row gives way to the group of c, and c takes
  // over the row's weight of 0.5.
  l.add(l.group("t"), "b");
  EXPECT_EQ(shape(l.editor), "column(0.5[a,b*],0.5[c*])");
}

TEST(LayoutMoves, DockUsesTheFirstGroupWithItemsAndOpensTheDock) {
  auto l = WorkbenchLayout::defaults();
  auto g = l.dock("view:vscode", DockSide::bottom);
  EXPECT_EQ(g, l.docks[DockSide::bottom].root);
  EXPECT_TRUE(l.docks[DockSide::bottom].open);
  EXPECT_EQ(shape(g), "[view:output,view:problems,view:logs,view:terminal,view:vscode*]");

  auto m = layoutFrom("{}", "\"docks\":{\"left\":{\"root\":{\"split\":\"column\",\"children\":["
                            "{\"items\":[\"p\"]},{\"items\":[\"q\"]}]},\"open\":false}}");
  // Removing p drops its group and makes the group of q the dock's root, which then takes x.
  m.remove("p");
  m.dock("x", DockSide::left);
  EXPECT_EQ(shape(m.docks[DockSide::left].root), "[q,x*]");
  EXPECT_TRUE(m.docks[DockSide::left].open);
}

TEST(LayoutViews, KnowTheirHomes) {
  EXPECT_EQ(ViewIds::all().size(), 11);
  EXPECT_EQ(ViewIds::all().first(), "view:explorer");
  EXPECT_EQ(ViewIds::all().last(), "view:agents");
  // An unknown view and a file both fall back to the left dock.
  const std::pair<const char*, DockSide> rows[] = {
      {"view:terminal", DockSide::bottom}, {"view:logs", DockSide::bottom}, {"view:agents", DockSide::right},
      {"view:vscode", DockSide::left},     {"view:other", DockSide::left},  {"file:/a", DockSide::left}};
  for (const auto& [id, side] : rows) EXPECT_EQ(ViewIds::home(id), side) << id;
  EXPECT_TRUE(ViewIds::isView("view:x"));
  EXPECT_FALSE(ViewIds::isView("file:view:x"));
}

TEST(LayoutIds, AreUnique) {
  // A set drops duplicates, so a count of 1000 shows that no id came twice. Group ids are not
  // compared with window ids.
  QSet<QString> groups, windows;
  for (int i = 0; i < 1000; ++i) {
    groups.insert(newGroupId());
    windows.insert(newWindowId());
  }
  EXPECT_EQ(groups.size(), 1000);
  EXPECT_EQ(windows.size(), 1000);
}

}  // namespace
