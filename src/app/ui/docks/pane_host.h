#pragma once
// What a pane tree asks of its window about the items it shows. The dock knows
// an item only as a string id; its title, icon, body, header buttons, closing
// and tab look come from these hooks, which the window fills once and shares
// with every tree it shows (the editor area, each dock, pop-out windows).
#include <QHash>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "state/layout.h"
#include "ui/kit/menus.h"
#include "ui/kit/panels.h"

class AppState;
class QPainter;

// Draws an item's icon into a square box (a tab's, a button's, a drag chip's).
using PaneIconPainter = std::function<void(QPainter& p, const QRectF& box)>;

// What a tab shows for an item.
struct PaneTabInfo {
  QString title;
  PaneIconPainter icon = nullptr;
  bool dirty = false;  // unsaved changes; only file tabs set it
  int count = 0;       // badge; 0 shows none
};

// The values one tab of a strip is made from.
struct PaneTabParams {
  QString item;
  PaneTabInfo info;
  bool active = false;
  bool focused = false;
  bool compact = false;
  std::function<void()> onTap = nullptr;
  std::function<void()> onClose = nullptr;
};

// The item bodies of a window, kept per "body:" + item id while their items
// exist, so that a body moves between groups and trees without being made
// again. A body not shown in any group waits in a hidden holder.
class PaneBodies {
 public:
  PaneBodies();
  ~PaneBodies();
  PaneBodies(const PaneBodies&) = delete;
  PaneBodies& operator=(const PaneBodies&) = delete;

  // The carrier of an item's body, made with `make` the first time.
  PaneHosted* take(const QString& item, const std::function<QWidget*()>& make);
  // Whether a body is kept for the item.
  PaneHosted* find(const QString& item) const;
  // Takes the carrier back into the holder, unless another group took it meanwhile.
  void park(PaneHosted* body, QWidget* from);
  // Deletes the bodies of items for which `keep` says false.
  void prune(const std::function<bool(const QString&)>& keep);
  int size() const { return int(bodies_.size()); }

 private:
  std::unique_ptr<QWidget> holder_;
  QHash<QString, QPointer<PaneHosted>> bodies_;
};

// Moves a kept view under a new parent and shows it; the keyboard focus stays
// in it when it was there (a re-parented widget loses it otherwise).
void reparentKeepingFocus(QWidget* widget, QWidget* parent);

// The hooks; build once per window and keep for the life of its trees.
struct PaneHost {
  AppState* app = nullptr;
  // Whether the item exists (a known view, an open tab, a terminal session);
  // group items for which it says false are not shown.
  std::function<bool(const QString& item)> exists = nullptr;
  std::function<PaneTabInfo(const QString& item)> info = nullptr;
  // The same for a whole strip in one pass, where one is given.
  std::function<QList<PaneTabInfo>(const QStringList& items)> infos = nullptr;
  // The content of an item shown in a group; the dock keeps it (see PaneBodies).
  std::function<QWidget*(const QString& item, const PaneGroupPtr& group)> body = nullptr;
  // Header buttons of the item, made anew for each header.
  std::function<QList<QWidget*>(const QString& item)> actions = nullptr;
  // What the item's buttons depend on besides the item (an extension's buttons): a header makes
  // them again when it changes.
  std::function<QString(const QString& item)> actionsKey = nullptr;
  // Rows of the item's own that its group's layout menu shows first.
  std::function<std::vector<MenuEntry>(const QString& item)> itemMenu = nullptr;
  // Closes the item, with whatever prompt the window needs.
  std::function<void(const QString& item)> closeItem = nullptr;
  // Placeholder of an editor-area group that shows no item.
  std::function<QWidget*()> emptyEditor = nullptr;
  std::function<void(const QString& item, QPoint globalPosition)> tabMenu = nullptr;
  // The item's view draws the pane title itself (from the PaneTitle it is handed).
  std::function<bool(const QString& item)> ownHeader = nullptr;
  // The view of one tab. `reuse` is the tab made for the same item before (or
  // none): it may be updated in place and given back. Empty: the dock's PaneTab.
  std::function<QWidget*(const PaneTabParams& params, QWidget* reuse)> buildTab = nullptr;
  // Whether items may go to windows of their own (the layout menu offers it).
  std::function<bool()> multiWindow = nullptr;
  // Starts a new window on a folder (a folder dropped from the system while one is open).
  std::function<void(const QString& folder)> openWindow = nullptr;

  std::shared_ptr<PaneBodies> bodies = std::make_shared<PaneBodies>();
};
