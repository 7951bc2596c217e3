#pragma once
// The title row of the wide and medium layouts: the brand mark, the menu bar,
// the command bar, the layout menu and the caption buttons, over an area that
// moves and zooms the window (the main window has no system title bar). From
// 760 px on the command bar sits in the middle; below, the menu bar folds into
// one button and the command bar takes the free width.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "look/colors.h"
#include "state/layout.h"
#include "ui/kit/menus.h"

class AppState;
class TarnMark;
class WorkbenchHost;

// What the bar asks of the window frame; an empty hook leaves its part out.
struct TopBarFrame {
  std::function<void()> startDrag = nullptr;  // a press on a free part of the bar starts moving
  std::function<void()> zoom = nullptr;       // a double click: maximise or restore
  // The minimise, maximise and close buttons, drawn in `icon` with `hover` behind.
  std::function<QWidget*(QRgb icon, QRgb hover, QWidget* parent)> captionButtons = nullptr;
};

// The text the closed command bar shows: the active tab's title and the
// workspace's name, those there are, joined by " — ".
QString commandBarHint(const AppState& app);

// Whether a dock side counts as shown: open with an item in it, or the side
// that floats over the editor.
bool sideShown(const AppState& app, DockSide side, std::optional<DockSide> floatingSide);

// The layout menu's rows as they stand now.
std::vector<MenuEntry> layoutMenuEntries(AppState& app, WorkbenchHost& host,
                                         std::optional<DockSide> floatingSide);

class TopBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 44;
  static constexpr int kWideFrom = 760;
  static constexpr int kCommandBarMax = 420;
  static constexpr double kCommandBarShare = 0.34;
  static constexpr int kCommandBarHeight = 34;

  // Builds the menu bar in its full or compact form; called again when the
  // bar changes form.
  using MenuBarFactory = std::function<QWidget*(bool compact, QWidget* parent)>;

  TopBar(AppState& app, WorkbenchHost& host, QWidget* parent = nullptr);

  void setMenuBar(MenuBarFactory make);
  // The bar is re-parented into the top bar; `setHint` is given the hint text
  // now and whenever it changes.
  void setCommandBar(QWidget* bar, std::function<void(const QString&)> setHint = nullptr);
  void setFrame(TopBarFrame frame);
  // The side dock floating over the editor in the medium layout.
  void setFloatingSide(std::optional<DockSide> side);

  bool wide() const { return wide_; }
  QWidget* menuBar() const { return menuBar_; }
  QWidget* commandBar() const { return commandBar_; }
  TarnMenuButton* layoutButton() const { return layoutButton_; }
  QWidget* captionButtons() const { return caption_; }
  TarnMark* mark() const { return mark_; }
  QString hint() const { return hint_; }
  // The colour the layout button's icon is drawn in now.
  QRgb layoutIconColor() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void refresh();
  TarnMenuButton::Params layoutParams() const;
  void buildMenuBar();
  void buildCaption();
  void place();

  AppState& app_;
  WorkbenchHost& host_;
  MenuBarFactory makeMenuBar_;
  std::function<void(const QString&)> setHint_;
  TopBarFrame frame_;
  std::optional<DockSide> floatingSide_;
  TarnColors colors_;
  bool wide_ = true;
  bool formBuilt_ = false;  // the menu bar was built for the current form
  QString hint_;
  TarnMark* mark_ = nullptr;
  QPointer<QWidget> menuBar_;
  QPointer<QWidget> commandBar_;
  TarnMenuButton* layoutButton_ = nullptr;
  QPointer<QWidget> caption_;
  std::optional<QPoint> pressAt_;
  bool dragStarted_ = false;
};
