#pragma once
// The wide and medium forms of the workbench: the top bar over the activity
// bar, the editor area with the bottom dock under it and the side docks
// beside it, and the status bar. In the medium form the side docks never
// stand beside the editor: one of them floats over it, 300 px wide, above a
// dimming scrim. All geometry is laid out here by hand from the dock sizes.
#include <QWidget>
#include <functional>
#include <optional>

#include "look/colors.h"
#include "state/layout.h"

class AppState;
class CodingKeys;
class DockEdgeTargets;
enum class SideView;
class Splitter;
class Workbench;

// What the screen builds the layouts from: the view of a pane tree (the
// editor area without a side, or a dock), the bars, and the agent rail.
struct ShellParts {
  std::function<QWidget*(std::optional<DockSide> side, QWidget* parent)> tree;
  std::function<QWidget*(QWidget* parent)> topBar;
  std::function<QWidget*(QWidget* parent)> activityBar;
  std::function<QWidget*(QWidget* parent)> statusBar;
  // None: no rail.
  std::function<QWidget*(QWidget* parent)> agentRail;
  // The content of an item of the editor area (a tab's body), for the compact layout.
  std::function<QWidget*(const QString& itemId, QWidget* parent)> body;
  // Takes a body back when its layout goes, so that it outlives the layout.
  std::function<void(QWidget* body, QWidget* from)> releaseBody;
  // The side bar of one side view, for the compact layout's drawer.
  std::function<QWidget*(SideView view, QWidget* parent)> sidebar;
};

class WideLayout : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTopBarHeight = 44;
  static constexpr int kActivityBarWidth = 52;
  static constexpr int kStatusBarHeight = 26;
  static constexpr int kFloatWidth = 300;
  static constexpr double kSideMin = 180;
  static constexpr double kSideMax = 640;
  static constexpr double kBottomMin = 100;

  struct BottomLimits {
    double min = 0;
    double max = 0;
  };
  // 0.75 of a window at least 700 high, else 0.4 of it; the minimum is 100
  // or the maximum when that is smaller.
  static BottomLimits bottomLimits(double windowHeight);
  static double sideWidth(double size);

  WideLayout(AppState& app, Workbench& screen, const ShellParts& parts, QWidget* parent = nullptr);

  void setMedium(bool medium);
  bool medium() const { return medium_; }
  // Follows the model: which docks show, where everything stands.
  void refresh();

  QWidget* topBar() const { return topBar_; }
  QWidget* activityBar() const { return activityBar_; }
  QWidget* statusBar() const { return statusBar_; }
  QWidget* editorArea() const { return editor_; }
  QWidget* dockView(DockSide side) const { return docks_[int(side)]; }
  // Null while the side has no divider on screen.
  Splitter* splitter(DockSide side) const;
  QWidget* scrim() const { return scrim_; }
  QWidget* agentRail() const { return rail_; }
  // The drop strips over the centre during a drag.
  DockEdgeTargets* dockEdgeTargets() const { return edgeTargets_; }
  // The right dock is closed (or empty) and its tree is one group that holds the agents view.
  bool agentRailWanted() const;
  // Under the editor area on a touch device while the keyboard is up over a file.
  CodingKeys* codingKeys() const { return codingKeys_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  void dragSide(DockSide side, double delta);
  void dragBottom(double delta);
  bool shows(DockSide side) const;

  AppState& app_;
  Workbench& screen_;
  bool medium_ = false;
  QWidget* topBar_ = nullptr;
  QWidget* activityBar_ = nullptr;
  QWidget* statusBar_ = nullptr;
  QWidget* editor_ = nullptr;
  QWidget* docks_[3] = {};
  Splitter* splitters_[3] = {};
  QWidget* floatBack_ = nullptr;
  QWidget* scrim_ = nullptr;
  QWidget* rail_ = nullptr;
  CodingKeys* codingKeys_ = nullptr;
  DockEdgeTargets* edgeTargets_ = nullptr;
  std::optional<TarnColors> refreshedWith_;
};
