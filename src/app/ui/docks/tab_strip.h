#pragma once
// The tabs of a pane group: one tab (icon, title, count pill, dirty dot and the
// close button that fades in on hover), and the strip that holds a group's
// tabs in a row that scrolls sideways. Tabs are kept per item across refreshes.
#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <optional>

#include "look/colors.h"
#include "ui/docks/pane_host.h"

class TabCloseOverlay;

class PaneTab : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 32;
  static constexpr int kCompactWidth = 36;
  static constexpr int kIconSize = 16;

  PaneTab(PaneTabParams params, const TarnColors& colors, QWidget* parent = nullptr);
  void setParams(PaneTabParams params, const TarnColors& colors);
  const PaneTabParams& params() const { return params_; }
  // Opens the item's menu at a global position; none: a right click does nothing.
  std::function<void(QPoint globalPosition)> onMenu = nullptr;
  bool hovered() const { return hovered_; }
  TabCloseOverlay* closeOverlay() const { return overlay_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The colours of the title and of the bottom bar for the current state.
  QRgb titleColor() const;
  std::optional<QRgb> barColor() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  friend class PaneTabFace;
  void applyParams();

  PaneTabParams params_;
  TarnColors colors_;
  bool hovered_ = false;
  QWidget* face_ = nullptr;
  TabCloseOverlay* overlay_ = nullptr;
  QSize hint_;  // measured when the look changes, read by every placement
};

// The row of tabs. Tabs that do not fit are reached by scrolling (the wheel
// scrolls sideways); 24 px of free room follow the last tab.
class PaneTabStrip : public QScrollArea {
  Q_OBJECT
 public:
  static constexpr int kTrailingSpace = 24;
  // Below this width per tab, inactive dock tabs draw compact.
  static constexpr int kFullTabWidth = 112;

  explicit PaneTabStrip(QWidget* parent = nullptr);
  // Shows one tab per params, in order, reusing the tabs made for the same items.
  // `build` makes or updates one tab (PaneHost::buildTab); empty: a PaneTab.
  void setTabs(const QList<PaneTabParams>& tabs, const TarnColors& colors,
               const std::function<QWidget*(const PaneTabParams&, QWidget*)>& build,
               const std::function<void(const QString& item, QPoint globalPosition)>& menu);
  QWidget* tab(const QString& item) const { return tabs_.value(item); }
  QStringList items() const { return order_; }
  QWidget* row() const { return row_; }
  // The mark where a dragged tab would go: before the tab of `item`, after the
  // last tab for an empty item, hidden for none.
  void showInsertMark(const std::optional<QString>& beforeItem);
  QWidget* insertMark() const { return mark_; }
  // Runs when the strip's width changed.
  std::function<void()> onResized = nullptr;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeTabs();

  QWidget* row_;
  QHash<QString, QPointer<QWidget>> tabs_;
  QStringList order_;
  QString active_;
  QWidget* mark_ = nullptr;
  std::optional<QString> markBefore_;
};
