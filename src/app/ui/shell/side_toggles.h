#pragma once
// The four toggles that keys, commands, the activity bar and the layout menu
// share: a view, a side dock, the left side and the bottom side, each as the
// layout of the moment shows docks (beside the editor, floating over it, or
// in the compact layout's drawer).
#include <functional>
#include <optional>

#include "state/layout.h"

class AppState;

enum class ScreenLayout { compact, medium, wide };

class SideToggles {
 public:
  // `overlaySide` is the side dock floating over the editor in the medium
  // layout; `openDrawer` opens the compact layout's drawer (empty: none);
  // `rebuild` redraws the screen after `overlaySide` changed.
  SideToggles(AppState& app, ScreenLayout layout, std::optional<DockSide>& overlaySide,
              std::function<void()> openDrawer, std::function<void()> rebuild);

  void toggleView(const QString& viewId);
  void toggleSide(DockSide side);
  void toggleSidebar() { toggleSide(DockSide::left); }
  void togglePanel() { toggleSide(DockSide::bottom); }

 private:
  void setOverlay(std::optional<DockSide> side);

  AppState& app_;
  ScreenLayout layout_;
  std::optional<DockSide>& overlaySide_;
  std::function<void()> openDrawer_;
  std::function<void()> rebuild_;
};
