/*
 * Works out what a group shows from the group, its dock side and two callbacks, without touching
 * widgets. paneGroupShape() settles the existing items first, then the shown one and the folding,
 * because header and body depend on them. paneChildKey() names a tree node after its group or the
 * first group below it.
 */
#include "ui/docks/pane_group_shape.h"

PaneGroupShape paneGroupShape(const PaneGroup& group, std::optional<DockSide> side,
                              const QString& focusedGroupId,
                              const std::function<bool(const QString&)>& exists,
                              const std::function<bool(const QString&)>& ownHeader) {
  PaneGroupShape s;
  for (const auto& item : group.items)
    if (exists(item)) s.visible.append(item);
  // An active item that no longer exists gives way to the first visible one; with none visible,
  // shown stays empty.
  if (group.active && s.visible.contains(*group.active))
    s.shown = group.active;
  else if (!s.visible.isEmpty())
    s.shown = s.visible.first();
  s.focused = focusedGroupId == group.id;
  s.folded = group.collapsed && side.has_value();
  const bool sideDock = side == DockSide::left || side == DockSide::right;
  s.viewDrawsTitle = sideDock && s.shown && !s.folded && ownHeader(*s.shown);
  // An empty bottom dock keeps its tab strip, while an empty editor or pop-out group has no
  // header.
  if (!sideDock)
    s.header =
        !s.visible.isEmpty() || side == DockSide::bottom ? PaneHeaderKind::tabStrip : PaneHeaderKind::none;
  else
    s.header = s.shown && !s.viewDrawsTitle ? PaneHeaderKind::titleBar : PaneHeaderKind::none;
  if (s.folded)
    s.body = PaneBodyKind::none;
  else if (s.shown)
    s.body = PaneBodyKind::item;
  else
    s.body = side ? PaneBodyKind::emptySpace : PaneBodyKind::emptyEditor;
  return s;
}

QString paneChildKey(const PaneNodePtr& node) {
  if (auto group = std::dynamic_pointer_cast<PaneGroup>(node)) return group->id;
  const auto groups = WorkbenchLayout::groupsIn(node);
  return QStringLiteral("split:") + (groups.isEmpty() ? QString() : groups.first()->id);
}
