// Rearranging the docking layout: drops on groups and their edges, pop-out
// windows, joining editors, pruning, renaming, focus and folding.
#include <algorithm>

#include "state/layout.h"

namespace {

constexpr double kFoldedHeader = 40.0;
constexpr double kSplitterGap = 6.0;

bool onlyHolds(const PaneGroupPtr& g, const QString& item) { return g->items.size() == 1 && g->items.first() == item; }

}  // namespace

// Recurses to the leaves and gives up at the first unfolded group, so a single open tab group
// makes the whole tree count as unfolded. A null node or a split without children also gives
// nothing. Children of a row stand side by side and the tallest one counts; those of a column are
// stacked and add up with a gap between neighbours. Two folded groups give 40 in a row, but 40 +
// 40 + 6 = 86 in a column.
std::optional<double> collapsedHeight(const PaneNodePtr& node) {
  if (auto g = std::dynamic_pointer_cast<PaneGroup>(node)) {
    if (g->collapsed) return kFoldedHeader;
    return std::nullopt;
  }
  auto s = std::dynamic_pointer_cast<PaneSplit>(node);
  if (!s || s->children.isEmpty()) return std::nullopt;
  double largest = 0, sum = 0;
  for (const auto& c : s->children) {
    const auto h = collapsedHeight(c);
    if (!h) return std::nullopt;
    largest = std::max(largest, *h);
    sum += *h;
  }
  if (s->axis == SplitAxis::row) return largest;
  return sum + double(s->children.size() - 1) * kSplitterGap;
}

PaneGroupPtr WorkbenchLayout::place(const QString& item, const PaneGroupPtr& target, DropEdge edge) {
  // An edge of an empty group would leave that group empty beside the new one,
  // where only a root group may be empty: it takes the item instead.
  if (edge == DropEdge::center || target->items.isEmpty()) {
    add(target, item);
    return target;
  }
  // Splitting off the only tab would leave the target with nothing to stand beside the new group.
  if (onlyHolds(target, item)) return target;
  remove(item);
  auto fresh = PaneGroup::make({item}, item);
  const SplitAxis axis = edge == DropEdge::left || edge == DropEdge::right ? SplitAxis::row : SplitAxis::column;
  const bool before = edge == DropEdge::left || edge == DropEdge::top;
  // The parent is looked up after remove(), so that the index and weights used below belong to the
  // tree as the removal left it.
  auto parent = parentOf(target);
  if (parent && parent->axis == axis) {
    const int i = int(parent->children.indexOf(target));
    // The target shares its own weight with the new group, so the total and the other children's
    // sizes stay the same: 0.4 becomes 0.2 and 0.2.
    const double w = parent->weights[i] / 2;
    parent->weights[i] = w;
    const int at = before ? i : i + 1;
    parent->children.insert(at, fresh);
    parent->weights.insert(at, w);
  } else {
    replaceNode(target, [&](const PaneNodePtr&) -> PaneNodePtr {
      QList<PaneNodePtr> kids = before ? QList<PaneNodePtr>{fresh, target} : QList<PaneNodePtr>{target, fresh};
      return PaneSplit::make(axis, kids, {0.5, 0.5});
    });
  }
  return fresh;
}

bool WorkbenchLayout::canDrop(const QString& item, const PaneGroupPtr& target, DropEdge edge,
                              std::optional<int> index) const {
  if (edge != DropEdge::center) return !onlyHolds(target, item);
  // Positions are gaps between tabs, so for a tab at 2 both gap 2 and gap 3 would leave it in
  // place and are refused, while 1 and 4 are accepted. Without an index, a group that already
  // holds the item refuses it.
  const int p = int(target->items.indexOf(item));
  if (p < 0) return true;
  return index && *index != p && *index != p + 1;
}

bool WorkbenchLayout::canDock(const QString& item, DockSide side) const {
  auto g = groupOf(item);
  return !(g && sideOf(g) == side && docks[side].open);
}

PopOutWindowPtr WorkbenchLayout::popOut(const QString& item) {
  remove(item);
  auto w = PopOutWindow::make(PaneGroup::make({item}, item), 900, 640);
  windows.append(w);
  return w;
}

void WorkbenchLayout::dockWindow(const QString& id) {
  auto w = window(id);
  if (!w) return;
  QStringList items;
  // The ids are collected before the window goes, because its groups can no longer be found
  // through the layout afterwards.
  for (const auto& g : groupsIn(w->root)) items += g->items;
  windows.removeAll(w);
  if (!group(focused)) focused = editorTarget()->id;
  for (const auto& item : items) {
    if (ViewIds::isView(item)) dock(item, ViewIds::home(item));
    else add(editorTarget(), item, false);
  }
}

void WorkbenchLayout::joinEditors() {
  QStringList items;
  for (const auto& g : editorGroups()) items += g->items;
  const auto fg = focusedGroup();
  std::optional<QString> active;
  if (isEditorGroup(fg)) {
    active = fg->active;
  } else if (!sideOf(fg)) {
    // The focus is in a pop-out window, whose active tab the joined group does
    // not hold: keep what the editor area showed last.
    const auto target = editorTarget();
    if (target->active && items.contains(*target->active)) active = target->active;
  }
  if (!active && !items.isEmpty()) active = items.first();
  auto joined = PaneGroup::make(items, active);
  // The new tree must be in place before focus(), which records lastEditorGroup only for a group
  // of the editor area.
  editor = joined;
  focus(joined);
}

void WorkbenchLayout::prune(const std::function<bool(const QString&)>& keep) {
  for (const auto& g : allGroups()) {
    // Rejected ids are gathered first, since remove() changes the list being walked.
    QStringList rejected;
    for (const auto& i : g->items)
      if (!keep(i)) rejected.append(i);
    for (const auto& i : rejected) remove(i);
  }
}

void WorkbenchLayout::renameItem(const QString& oldId, const QString& newId) {
  if (oldId == newId) return;
  // Renaming onto an id that is already placed would show that item twice.
  if (contains(newId)) {
    remove(oldId);
    return;
  }
  for (const auto& g : allGroups()) {
    const auto i = g->items.indexOf(oldId);
    if (i >= 0) g->items[i] = newId;
    if (g->active == oldId) g->active = newId;
  }
}

void WorkbenchLayout::focus(const PaneGroupPtr& g) {
  focused = g->id;
  if (isEditorGroup(g)) lastEditorGroup = g->id;
}

// An id in `focused` may outlive its group; the first editor group then stands in, which relies on
// the editor tree holding at least one group.
PaneGroupPtr WorkbenchLayout::focusedGroup() const {
  if (auto g = group(focused)) return g;
  return editorGroups().first();
}

// Climbs through enclosing rows and stops below the first column, because groups side by side
// share one height. In a column of row(A, B) and C, folding A takes B along, while C folds alone.
// Nodes outside the docks give an empty list, which makes setCollapsed() do nothing for them.
QList<PaneGroupPtr> WorkbenchLayout::foldsWith(const PaneNodePtr& node) const {
  if (!sideOf(node)) return {};
  PaneNodePtr at = node;
  while (auto parent = parentOf(at)) {
    if (parent->axis != SplitAxis::row) break;
    at = parent;
  }
  return groupsIn(at);
}

void WorkbenchLayout::setCollapsed(const PaneNodePtr& node, bool collapsed) {
  for (const auto& g : foldsWith(node)) g->collapsed = collapsed;
}
