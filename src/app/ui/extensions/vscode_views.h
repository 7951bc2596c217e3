#pragma once
// The views VS Code extensions add, in one panel: a collapsible section per visible view, its
// tree asked of the extension host as it opens, or an offer to open its page; below them the
// host's pages that fill no view. What it shows comes from the window's bridge; the panel keeps
// only which sections the user closed and, per open tree, which items are open.
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "extensions/vscode_bridge.h"
#include "look/colors.h"
#include "ui/kit/menus.h"

class AppState;
class QScrollArea;
class QVBoxLayout;
class TarnIconButton;

// One line of a tree or a page list.
class VsCodeRow : public QWidget {
 public:
  static constexpr int kHeight = 26;
  static constexpr int kLongPressMs = 500;
  static constexpr int kTooltipMs = 600;
  struct Params {
    int depth = 0;
    QString label = {};
    std::optional<QString> description = std::nullopt;
    std::optional<QString> tooltip = std::nullopt;
    std::function<void(QPainter&, const QRectF&)> leading = nullptr;  // a 15-px icon, or none
    std::optional<bool> expanded = std::nullopt;                        // none: it cannot expand
    std::function<void()> onTap = nullptr;
    std::function<void(QPoint global)> onMenu = nullptr;
    TarnIconButton* trailing = nullptr;  // shown while hovered; the row takes it
  };
  VsCodeRow(const TarnColors& colors, QWidget* parent = nullptr);
  void setParams(Params params);
  const Params& params() const { return params_; }
  QSize sizeHint() const override { return {200, kHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent*) override;

 private:
  void placeTrailing();
  TarnColors colors_;
  QTimer tip_;
  Params params_;
  bool hovered_ = false;
  quint64 pressedAt_ = 0;
  bool pressed_ = false;
};

// The body of an open tree section: the items the host gives, loaded again whenever the host
// raises the view's tree version.
class VsCodeTree : public QWidget {
 public:
  VsCodeTree(AppState& app, QString view, QWidget* parent = nullptr);
  ~VsCodeTree() override;
  const QString& view() const { return view_; }
  bool loading() const { return loading_; }
  const std::optional<QString>& error() const { return error_; }
  int loads() const { return loads_; }
  // The rows shown, in order.
  QList<VsCodeRow*> rows() const { return order_; }
  VsCodeRow* rowFor(const QString& handle) const { return rows_.value(handle); }
  // The items loaded under a handle; the top level under the empty text.
  QList<VsCodeTreeItem> children(const QString& parent) const { return children_.value(parent); }
  bool isOpen(const VsCodeTreeItem& item) const;
  // By value: the row whose callback calls it is rebuilt meanwhile.
  void tap(VsCodeTreeItem item);
  // The entries of the item's context menu; none opens nothing.
  std::vector<MenuEntry> menuFor(const VsCodeTreeItem& item) const;

 private:
  void changed();
  void reload();
  void toggle(VsCodeTreeItem item);
  void refresh();
  std::function<void(QPainter&, const QRectF&)> icon(const VsCodeTreeItem& item) const;

  AppState& app_;
  QString view_;
  QHash<QString, QList<VsCodeTreeItem>> children_;
  QSet<QString> expanded_, collapsed_;
  bool loading_ = true;
  std::optional<QString> error_;
  int version_ = -1;
  int loads_ = 0;
  QVBoxLayout* column_ = nullptr;
  QWidget* message_ = nullptr;
  QHash<QString, VsCodeRow*> rows_;
  QList<VsCodeRow*> order_;
};

class VsCodeViewsPanel : public QWidget {
 public:
  explicit VsCodeViewsPanel(AppState& app, QWidget* parent = nullptr);
  const QSet<QString>& closed() const { return closed_; }
  // Opens or closes a section as a tap on its header does.
  void toggleSection(const QString& view);
  VsCodeTree* treeFor(const QString& view) const { return trees_.value(view); }
  // The section headers in order as drawn, "TITLE (subtitle)"; "OPEN PAGES" last when there are pages.
  QStringList headers() const;
  // A header's action buttons.
  QList<TarnIconButton*> actionsOf(const QString& view) const;
  // The glyph names of those buttons.
  QStringList actionIcons(const QString& view) const;
  QWidget* emptyState() const { return empty_; }
  // The rows of webview sections and of the page list, in order.
  QList<VsCodeRow*> pageRows() const;

 private:
  void refresh();
  void retire(VsCodeTree* tree);

  AppState& app_;
  TarnColors colors_;
  QSet<QString> closed_;
  QString built_;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> empty_;
  QHash<QString, VsCodeTree*> trees_;
  QList<QWidget*> made_;  // headers and webview rows of the last refresh
  QHash<QString, QList<TarnIconButton*>> actions_;
  QHash<QString, QStringList> actionIcons_;
};
