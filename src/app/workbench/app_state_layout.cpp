// The layout operations of the window model.
#include "workbench/app_state.h"

void AppState::selectItem(const PaneGroupPtr& group, const QString& id) {
  group->active = id;
  if (group->collapsed) layout.setCollapsed(group, false);
  layout.focus(group);
  if (tabById(id)) activeId = id;
  layoutChanged();
}
