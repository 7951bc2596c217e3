#pragma once
// The top of a pane group: the tab-strip header (tabs, the shown item's header
// buttons, the collapse button of dock groups and the layout menu), the pane
// title of side-dock groups, the collapse button with its turning chevron, and
// the entries of the layout menu.
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "look/colors.h"
#include "state/layout.h"
#include "ui/docks/pane_group_shape.h"
#include "ui/docks/pane_host.h"
#include "ui/kit/menus.h"
#include "ui/kit/motion.h"

class AppState;
class PaneTabStrip;
struct PaneTitle;

// The glyphs of the pane chrome (Material Icons code points).
namespace pane_glyph {
MaterialGlyph moreHoriz();
MaterialGlyph chevron();
}  // namespace pane_glyph

// The layout menu of a group as it stands now: dividers trimmed, in menu order.
std::vector<MenuEntry> paneLayoutEntries(AppState& app, const PaneHost& host, const PaneGroupPtr& group,
                                         const std::optional<QString>& shown);

// The chevron that folds and unfolds a dock group; it turns over 160 ms.
class PaneCollapseButton : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSide = 32;
  static constexpr int kTurnMs = 160;
  PaneCollapseButton(AppState& app, DockSide side, QWidget* parent = nullptr);
  void setGroup(const PaneGroupPtr& group, const TarnColors& colors);
  // Whether the chevron points down once it settles; turned half a turn otherwise.
  bool pointsDown() const;
  // 0 pointing down, 1 half a turn (pointing up), and between while it turns.
  double turn() const { return turn_.value(); }
  QSize sizeHint() const override { return {kSide, kSide}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  AppState& app_;
  DockSide side_;
  PaneGroupPtr group_;
  TarnColors colors_;
  bool hovered_ = false;
  bool pressed_ = false;
  bool settled_ = false;
  Motion turn_;
};

// The 32 by 32 three-dot button that opens the layout menu.
TarnMenuButton* makePaneLayoutButton(AppState& app, const PaneHost& host, const TarnColors& colors,
                                     QWidget* parent = nullptr);
// Points an existing layout button at a group and its shown item.
void setPaneLayoutTarget(TarnMenuButton* button, AppState& app, const PaneHost& host,
                         const PaneGroupPtr& group, const std::optional<QString>& shown,
                         const TarnColors& colors);

// The tab-strip header of editor, pop-out and bottom-dock groups: 44 px high in
// the editor area and pop-out windows, 38 in docks.
class PaneHeader : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kEditorHeight = 44;
  static constexpr int kDockHeight = 38;

  PaneHeader(PaneHost& host, AppState& app, std::optional<DockSide> side, QWidget* parent = nullptr);
  void setGroup(const PaneGroupPtr& group, const PaneGroupShape& shape, const TarnColors& colors);

  PaneTabStrip* strip() const { return strip_; }
  PaneCollapseButton* collapseButton() const { return collapse_; }
  TarnMenuButton* layoutButton() const { return menu_; }
  QList<QWidget*> actions() const;
  bool folded() const { return shape_.folded; }
  // Whether the strip draws the tab of an item compact at the strip's width now.
  bool compactTab(const QString& item) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  void refreshTabs();
  // Makes each tab a drag source and a drop target, and the strip the target after the last tab.
  void wireDrags();
  void setActions(const QList<QWidget*>& actions);

  PaneHost& host_;
  AppState& app_;
  std::optional<DockSide> side_;
  PaneGroupPtr group_;
  PaneGroupShape shape_;
  TarnColors colors_;
  PaneTabStrip* strip_;
  QWidget* actionsBox_;
  QList<QPointer<QWidget>> actions_;
  // What the actions were made for; they are made again only when it changes.
  std::optional<QString> actionsFor_;
  QString actionsKey_;
  bool actionsFolded_ = false;
  PaneCollapseButton* collapse_ = nullptr;
  TarnMenuButton* menu_;
  bool compactStrip_ = false;
};

// The pane title of a side-dock group: the shown item's title, and as trailing
// controls an icon button per other item (in the left dock not for views), the
// collapse button and the layout menu.
// `collapse` keeps the collapse button across titles, so its chevron turns
// when a new title follows a fold.
std::shared_ptr<const PaneTitle> makePaneTitle(
    PaneHost& host, AppState& app, DockSide side, const PaneGroupPtr& group, const PaneGroupShape& shape,
    const TarnColors& colors, std::shared_ptr<QPointer<PaneCollapseButton>> collapse = nullptr);
// The items that get an icon button in a side-dock title.
QStringList paneTitleButtonItems(DockSide side, const PaneGroupShape& shape);
