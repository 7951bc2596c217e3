/*
 * Turns one toggle request into the action that fits the current layout. Wide hands views and
 * sides to AppState, compact goes through the drawer, and medium floats one side at a time. The
 * floating side lives in a variable of the caller, held here by reference, and setOverlay changes
 * it and then asks for a rebuild.
 */
#include "ui/shell/side_toggles.h"

#include "workbench/app_state.h"

SideToggles::SideToggles(AppState& app, ScreenLayout layout, std::optional<DockSide>& overlaySide,
                         std::function<void()> openDrawer, std::function<void()> rebuild)
    : app_(app),
      layout_(layout),
      overlaySide_(overlaySide),
      openDrawer_(std::move(openDrawer)),
      rebuild_(std::move(rebuild)) {}

// The side is written first because the rebuild is meant to draw the new value.
void SideToggles::setOverlay(std::optional<DockSide> side) {
  overlaySide_ = side;
  if (rebuild_) rebuild_();
}

void SideToggles::toggleView(const QString& viewId) {
  switch (layout_) {
    case ScreenLayout::compact: {
      static const QList<std::pair<QString, SideView>> drawerViews{
          {ViewIds::explorer, SideView::explorer},
          {ViewIds::search, SideView::search},
          {ViewIds::git, SideView::git},
          {ViewIds::run, SideView::run},
          {ViewIds::extensions, SideView::extensions}};
      for (const auto& [id, view] : drawerViews) {
        if (id != viewId) continue;
        app_.sideView = view;
        app_.notify();
        if (openDrawer_) openDrawer_();
        return;
      }
      // Views outside the drawer's list are revealed, not toggled.
      app_.revealView(viewId);
      return;
    }
    case ScreenLayout::medium: {
      const PaneGroupPtr group = app_.layout.groupOf(viewId);
      // A view that is in no group yet uses its home side.
      const std::optional<DockSide> side = group ? app_.layout.sideOf(group) : ViewIds::home(viewId);
      if (!side || *side == DockSide::bottom) {
        app_.toggleView(viewId);
        return;
      }
      // Left and right docks float here: the view closes its float when it shows in it.
      const bool shown = overlaySide_ == side && group && group->active == viewId;
      // `shown` is read before this call, which can make the view active. Read afterwards,
      // switching from one view to another in the same float would look like a second tap and
      // close it.
      app_.revealView(viewId, true);
      setOverlay(shown ? std::nullopt : side);
      return;
    }
    case ScreenLayout::wide:
      app_.toggleView(viewId);
      return;
  }
}

void SideToggles::toggleSide(DockSide side) {
  if (side == DockSide::bottom || layout_ == ScreenLayout::wide) {
    app_.toggleDock(side);
    return;
  }
  if (layout_ == ScreenLayout::compact) {
    if (openDrawer_) openDrawer_();
    return;
  }
  // One group with an item is enough to let the side open.
  bool holdsItems = false;
  for (const auto& group : WorkbenchLayout::groupsIn(app_.layout.docks[side].root))
    holdsItems = holdsItems || !group->items.isEmpty();
  // An empty side does not open.
  setOverlay(overlaySide_ != side && holdsItems ? std::optional<DockSide>(side) : std::nullopt);
}
