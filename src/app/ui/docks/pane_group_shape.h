#pragma once
// What a pane group shows on a rebuild, decided apart from its widgets: the
// items that exist, the one shown, whether it is folded, which header it
// gets; and the keys that let views follow their groups and items.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "state/layout.h"

enum class PaneHeaderKind { tabStrip, titleBar, none };
enum class PaneBodyKind { item, emptyEditor, emptySpace, none };

struct PaneGroupShape {
  QStringList visible;
  std::optional<QString> shown;
  bool focused = false;
  // Only groups of a dock fold.
  bool folded = false;
  // The shown item's view draws the pane title itself.
  bool viewDrawsTitle = false;
  PaneHeaderKind header = PaneHeaderKind::none;
  PaneBodyKind body = PaneBodyKind::none;
};

// `side` is the dock holding the tree, none for the editor area and pop-out
// windows. The layout is not changed.
PaneGroupShape paneGroupShape(const PaneGroup& group, std::optional<DockSide> side,
                              const QString& focusedGroupId,
                              const std::function<bool(const QString&)>& exists,
                              const std::function<bool(const QString&)>& ownHeader);

// A split child's key: its group id, or "split:" + the id of the first group
// of a nested split, so per-view state stays with its group when the tree
// around it changes.
QString paneChildKey(const PaneNodePtr& node);
// The body of an item: a new item never reuses another item's view.
inline QString paneBodyKey(const QString& item) { return QStringLiteral("body:") + item; }
