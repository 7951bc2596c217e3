// The layout operations of the window model.
#include "l10n/gen/app_localizations.h"
#include "workbench/app_state.h"

namespace {
// Rearranges the window's docks, editor groups and floating windows by changing `layout`, after
// which layoutChanged is called. Moving and docking an item both finish in selectItem, which
// brings it to the front, expands its group and focuses it. activeId follows only when the item is
// a tab, so selecting a view leaves the last active tab in place.
bool isTerminalItem(const QString& id) { return id.startsWith(QStringLiteral("terminal:")); }

std::optional<SideView> sideViewOf(const QString& id) {
  if (id == ViewIds::explorer) return SideView::explorer;
  if (id == ViewIds::search) return SideView::search;
  if (id == ViewIds::git) return SideView::git;
  if (id == ViewIds::run) return SideView::run;
  if (id == ViewIds::extensions) return SideView::extensions;
  return std::nullopt;
}
}  // namespace

void AppState::revealView(const QString& id, bool focus) {
  auto group = layout.groupOf(id);
  // A view that is nowhere in the layout is docked at its home side first, so the steps below have
  // a group to work on.
  if (!group) group = layout.dock(id, ViewIds::home(id));
  group->active = id;
  if (const auto side = layout.sideOf(group)) layout.docks[*side].open = true;
  // Without `focus` a collapsed group stays collapsed, even though its dock is opened.
  if (focus) {
    layout.focus(group);
    if (group->collapsed) layout.setCollapsed(group, false);
  }
  if (const auto window = layout.windowOf(group)) postFocusRequest(window->id);
  if (const auto view = sideViewOf(id)) sideView = *view;
  layoutChanged();
}

void AppState::toggleView(const QString& id) {
  const auto group = layout.groupOf(id);
  const auto side = group ? layout.sideOf(group) : std::nullopt;
  // Hides only a view that is in front and expanded. With search in front, toggling explorer in
  // the same dock brings explorer forward, and toggling it again closes the whole dock. A view
  // outside the docks has no side and is revealed each time.
  if (side && group->active == id && layout.docks[*side].visible() && !group->collapsed) {
    layout.docks[*side].open = false;
    layoutChanged();
    return;
  }
  revealView(id, true);
}

bool AppState::isViewShowing(const QString& id) const {
  const auto group = layout.groupOf(id);
  if (!group || group->active != id || group->collapsed) return false;
  const auto side = layout.sideOf(group);
  // Only a dock can be hidden as a whole, so a group outside the docks counts as showing once the
  // checks above pass.
  return !side || layout.docks[*side].visible();
}

void AppState::closeView(const QString& id) {
  layout.remove(id);
  layoutChanged();
}

void AppState::toggleDock(DockSide side, std::optional<bool> open) {
  const bool opening = open ? *open : !layout.docks[side].visible();
  layout.docks[side].open = opening;
  // An empty dock would open with nothing in it, so it gets its home views, except those placed
  // elsewhere. If none are left, it is closed again and a toast says how to fill it.
  if (opening && layout.docks[side].isEmpty()) {
    for (const QString& view : ViewIds::all())
      if (ViewIds::home(view) == side && !layout.contains(view)) layout.dock(view, side);
    if (layout.docks[side].isEmpty()) {
      layout.docks[side].open = false;
      toast(AppLocalizations::current().dragATabOrViewTo(dockSideName(side)));
    }
  }
  layoutChanged();
}

void AppState::toggleCollapsed(const PaneGroupPtr& group, std::optional<bool> collapsed) {
  const auto side = layout.sideOf(group);
  // Only groups in docks collapse; for an editor group or a floating window this does nothing.
  if (!side) return;
  layout.setCollapsed(group, collapsed ? *collapsed : !group->collapsed);
  layout.docks[*side].open = true;
  layoutChanged();
}

void AppState::toggleCollapsedFocused() {
  const auto focused = layout.focusedGroup();
  if (focused && layout.sideOf(focused)) {
    toggleCollapsed(focused);
    return;
  }
  const Dock& bottom = layout.docks[DockSide::bottom];
  const auto groups = WorkbenchLayout::groupsIn(bottom.root);
  if (bottom.visible()) {
    // Decided once before the loop, so that all groups end in the same state.
    const bool collapse = !bottom.collapsed();
    for (const auto& g : groups) layout.setCollapsed(g, collapse);
    layoutChanged();
    return;
  }
  // The bottom dock is hidden here: its groups are expanded first, so that it doesn't open
  // collapsed.
  for (const auto& g : groups) layout.setCollapsed(g, false);
  toggleDock(DockSide::bottom, true);
}

void AppState::selectItem(const PaneGroupPtr& group, const QString& id) {
  group->active = id;
  if (group->collapsed) layout.setCollapsed(group, false);
  layout.focus(group);
  if (tabById(id)) activeId = id;
  layoutChanged();
}

void AppState::focusGroup(const PaneGroupPtr& group) {
  if (layout.focused == group->id) return;
  layout.focus(group);
  if (group->active && tabById(*group->active)) activeId = *group->active;
  layoutChanged();
}

void AppState::moveItem(const QString& id, const PaneGroupPtr& group, DropEdge edge,
                        std::optional<int> index) {
  // When openFirst returns true the move stops here; the callback repeats the call with the same
  // arguments.
  if (openFirst(id, [this, id, group, edge, index] { moveItem(id, group, edge, index); })) return;
  PaneGroupPtr target = group;
  if (edge == DropEdge::center)
    layout.add(group, id, true, index);
  else
    target = layout.place(id, group, edge);
  // place may give no group, and then there is nothing to select.
  if (!target) return;
  if (const auto side = layout.sideOf(target)) layout.docks[*side].open = true;
  selectItem(target, id);
}

void AppState::dockItem(const QString& id, std::optional<DockSide> side) {
  if (openFirst(id, [this, id, side] { dockItem(id, side); })) return;
  PaneGroupPtr group;
  if (side) {
    group = layout.dock(id, *side);
  } else {
    group = layout.editorTarget();
    layout.add(group, id);
  }
  selectItem(group, id);
}

void AppState::popOutItem(const QString& id) {
  if (openFirst(id, [this, id] { popOutItem(id); })) return;
  const auto window = layout.popOut(id);
  if (!window) return;
  layout.focus(WorkbenchLayout::groupsIn(window->root).first());
  if (tabById(id)) activeId = id;
  layoutChanged();
}

void AppState::dockWindow(const QString& windowId) {
  // An id without a window is ignored, and no layout change is announced.
  if (!layout.window(windowId)) return;
  layout.dockWindow(windowId);
  layoutChanged();
}

void AppState::joinEditors() {
  layout.joinEditors();
  layoutChanged();
}

void AppState::splitActive(DropEdge edge) {
  // The command splits an editor: with the focus in a dock (after a click in the explorer,
  // say) it acts on the editor group last focused, not on the dock's views.
  auto group = layout.focusedGroup();
  if (group && layout.sideOf(group)) group = layout.editorTarget();
  if (!group || !group->active) return;
  // A copy: the move changes the group's active item under a reference.
  const QString item = *group->active;
  // Splitting off a group's only item would leave nothing behind in it, so at least two are
  // needed.
  if (group->items.size() > 1)
    moveItem(item, group, edge);
  else
    toast(AppLocalizations::current().openAnotherTabFirstASplit());
}

void AppState::resetLayout() {
  // Gathered before `layout` is replaced: editor items first, then those of docks and floating
  // windows. Terminals are left out.
  QStringList kept;
  for (const auto& g : layout.editorGroups())
    for (const QString& item : g->items)
      if (!isTerminalItem(item)) kept.append(item);
  QList<PaneNodePtr> others;
  for (const auto& d : layout.docks) others.append(d.root);
  for (const auto& w : layout.windows) others.append(w->root);
  for (const auto& root : others)
    for (const auto& g : WorkbenchLayout::groupsIn(root))
      for (const QString& item : g->items)
        if (!ViewIds::isView(item) && !isTerminalItem(item)) kept.append(item);
  layout = WorkbenchLayout::defaults();
  const auto first = layout.editorGroups().first();
  // The loop over the editor groups also kept views placed among the tabs. They are dropped here,
  // since their place comes from the defaults.
  for (const QString& item : kept)
    if (!item.startsWith(QStringLiteral("view:"))) layout.add(first, item, false);
  // The active tab comes to the front only if it was kept.
  if (activeId && first->items.contains(*activeId)) first->active = *activeId;
  layoutChanged();
}

void AppState::windowResized(const QString& windowId, double width, double height) {
  const auto window = layout.window(windowId);
  // An unchanged size returns early, so repeated resize events don't save the layout again.
  if (!window || (window->width == width && window->height == height)) return;
  window->width = width;
  window->height = height;
  saveLayout();
}
