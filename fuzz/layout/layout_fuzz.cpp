// Feeds a random saved layout to the decoder, then random operations, and
// checks after each step what every caller relies on.
#include <fuzzer/FuzzedDataProvider.h>

#include <QSet>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "state/layout.h"

namespace {

// Prints the layout in its saved form as it stands at the failure, not the input that led there.
void fail(const char* what, const WorkbenchLayout& l) {
  std::fprintf(stderr, "layout invariant broken: %s\n%s\n", what, qPrintable(l.encode()));
  std::abort();
}

// Groups are the leaves, where the walk stops; a split is checked for its own shape before its
// children are visited.
void checkTree(const PaneNodePtr& node, bool isRoot, const WorkbenchLayout& l) {
  if (!node) fail("null node", l);
  if (auto g = std::dynamic_pointer_cast<PaneGroup>(node)) {
    // The active item follows the items: an empty group must have none, and a filled group must
    // have one that it really holds.
    if (g->items.isEmpty()) {
      if (g->active) fail("an empty group has an active item", l);
    } else if (!g->active || !g->items.contains(*g->active)) {
      fail("the active item is not one of the group's items", l);
    }
    (void)isRoot;
    return;
  }
  auto s = std::dynamic_pointer_cast<PaneSplit>(node);
  if (!s) fail("unknown node", l);
  // A split left with a single child has to be replaced by that child, so removals must tidy the
  // tree above them.
  if (s->children.size() < 2) fail("a split with fewer than two children", l);
  if (s->weights.size() != s->children.size()) fail("weights do not match the children", l);
  double sum = 0;
  for (double w : s->weights) {
    // Written as a negation so that NaN fails too, because NaN > 0 is false. Infinity passes that
    // half and is caught by isfinite.
    if (!(w > 0) || !std::isfinite(w)) fail("a weight that is not positive", l);
    sum += w;
  }
  // The tolerance allows for rounding: ten weights of 0.1 add up to slightly less than 1.
  if (std::fabs(sum - 1) > 1e-9) fail("weights do not sum to 1", l);
  for (const auto& c : s->children) checkTree(c, false, l);
}

void check(const WorkbenchLayout& l) {
  checkTree(l.editor, true, l);
  if (l.editorGroups().isEmpty()) fail("the editor tree holds no group", l);
  // Collects the roots that may be an empty group, the editor's and the docks'. Window roots are
  // left out, because a window with nothing in it has to disappear.
  QList<PaneNodePtr> roots{l.editor};
  for (DockSide side : kDockSides) {
    // Each side must have its entry even when nothing is docked there; its root is then an empty
    // group.
    if (!l.docks.contains(side)) fail("a dock is missing", l);
    const Dock& d = l.docks[side];
    checkTree(d.root, true, l);
    if (WorkbenchLayout::groupsIn(d.root).isEmpty()) fail("a dock tree holds no group", l);
    roots.append(d.root);
  }
  QSet<QString> windowIds;
  for (const auto& w : l.windows) {
    checkTree(w->root, true, l);
    if (WorkbenchLayout::groupsIn(w->root).isEmpty()) fail("a window tree holds no group", l);
    if (w->isEmpty()) fail("an empty pop-out window stayed", l);
    if (windowIds.contains(w->id)) fail("two windows share an id", l);
    windowIds.insert(w->id);
  }
  // One set serves the groups of the whole layout, so it catches an item shared by two groups as
  // well as one listed twice in the same group.
  QSet<QString> items, ids;
  for (const auto& g : l.allGroups()) {
    if (ids.contains(g->id)) fail("two groups share an id", l);
    ids.insert(g->id);
    // This compares pointers, so only the root object itself is excused, not another empty group
    // that looks the same.
    if (g->items.isEmpty() && !roots.contains(g)) fail("an empty group that is not a root", l);
    for (const auto& i : g->items) {
      if (items.contains(i)) fail("an item is in two places", l);
      items.insert(i);
    }
  }
  // Holds after each step, so an operation that removes the focused group must move the focus to
  // one that exists.
  if (!l.group(l.focused)) fail("focused names no group", l);
}

// The pool is small so that steps keep hitting the same items, which makes moves, repeats and name
// clashes likely. Items that are not in the layout get picked too.
const QStringList& pool() {
  static const QStringList p = [] {
    QStringList p = ViewIds::all();
    p << "a" << "b" << "c" << "d" << "file:/x" << "terminal:1" << "view:new";
    return p;
  }();
  return p;
}

QString pickItem(FuzzedDataProvider& in) { return pool()[in.ConsumeIntegralInRange<int>(0, int(pool().size()) - 1)]; }

PaneGroupPtr pickGroup(FuzzedDataProvider& in, const WorkbenchLayout& l) {
  // The range needs at least one group. That holds because check has passed before each step and
  // demands a group in the editor tree.
  const auto groups = l.allGroups();
  return groups[in.ConsumeIntegralInRange<int>(0, int(groups.size()) - 1)];
}

DockSide pickSide(FuzzedDataProvider& in) { return kDockSides[in.ConsumeIntegralInRange<int>(0, 2)]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The provider takes strings from the front of the data and numbers from the back, so the layout
  // text and the choice of steps grow from opposite ends.
  const std::string text = in.ConsumeRandomLengthString(4096);
  WorkbenchLayout l = WorkbenchLayout::decode(QString::fromUtf8(text.data(), int(text.size())));
  // Any text has to decode to a valid layout, garbage included, since decode has no way to report
  // failure here.
  check(l);
  // Once the data is used up each choice would be its minimum, which repeats case 0, so the loop
  // stops there.
  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      // The position runs from -2 to 8 on purpose, so add also gets places before the start and
      // past the end.
      case 0: l.add(pickGroup(in, l), pickItem(in), in.ConsumeBool(),
                    in.ConsumeBool() ? std::optional<int>(in.ConsumeIntegralInRange<int>(-2, 8)) : std::nullopt);
        break;
      case 1: l.remove(pickItem(in)); break;
      case 2: l.dock(pickItem(in), pickSide(in)); break;
      case 3: {
        auto g = pickGroup(in, l);
        const auto item = pickItem(in);
        const auto edge = static_cast<DropEdge>(in.ConsumeIntegralInRange<int>(0, 4));
        // The question and the saved form are taken before place, which may change both. A refused
        // edge drop must leave the saved form as it was; a center drop is exempt. Either way the
        // item must be in the group that place returns.
        const bool could = l.canDrop(item, g, edge);
        const QString before = l.encode();
        auto result = l.place(item, g, edge);
        if (!result->items.contains(item)) fail("place lost the item", l);
        if (!could && edge != DropEdge::center && l.encode() != before) fail("canDrop said no, place changed", l);
        break;
      }
      case 4: l.popOut(pickItem(in)); break;
      case 5:
        if (!l.windows.isEmpty())
          l.dockWindow(l.windows[in.ConsumeIntegralInRange<int>(0, int(l.windows.size()) - 1)]->id);
        break;
      case 6: l.joinEditors(); break;
      case 7: {
        // Picked once, outside the predicate, so that it gives a consistent answer for the whole
        // pass.
        const auto drop = pickItem(in);
        l.prune([&](const QString& i) { return i != drop; });
        break;
      }
      // Both names come from the pool, so the new one may be taken already or equal the old one.
      // The check after the step would find a duplicate.
      case 8: l.renameItem(pickItem(in), pickItem(in)); break;
      case 9: l.focus(pickGroup(in, l)); break;
      case 10: l.setCollapsed(pickGroup(in, l), in.ConsumeBool()); break;
      case 11: l.dockWindow(QStringLiteral("no-such-window")); break;
      case 12: {
        auto g = pickGroup(in, l);
        l.canDock(pickItem(in), pickSide(in));
        collapsedHeight(g);
        l.editorTarget();
        l.focusedGroup();
        break;
      }
      case 13: {
        // The saved form reads back to the same arrangement.
        const WorkbenchLayout back = WorkbenchLayout::decode(l.encode());
        check(back);
        // Compares the groups by position, with their ids and the order of their items. Split
        // weights are not compared.
        const auto a = l.allGroups(), b = back.allGroups();
        if (a.size() != b.size()) fail("the saved form lost groups", l);
        for (int i = 0; i < a.size(); ++i)
          if (a[i]->items != b[i]->items || a[i]->id != b[i]->id) fail("the saved form changed a group", l);
        if (back.focused != l.focused) fail("the saved form changed the focus", l);
        break;
      }
      case 14: l.place(pickItem(in), pickGroup(in, l), DropEdge::center); break;
      // Later steps go on from the decoded copy, so a difference that the comparison above does
      // not see can still show up.
      default: l = WorkbenchLayout::decode(l.encode()); break;
    }
    check(l);
  }
  return 0;
}
