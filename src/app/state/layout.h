#pragma once
// The docking layout of a window: an editor area and three docks of tab-group
// trees, plus pop-out windows. A plain model; every tab is an item id.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/json_writer.h"

enum class DockSide { left, right, bottom };
enum class SplitAxis { row, column };
enum class DropEdge { center, left, right, top, bottom };

QString dockSideName(DockSide side);
inline constexpr DockSide kDockSides[] = {DockSide::left, DockSide::right, DockSide::bottom};

class PaneNode;
class PaneGroup;
class PaneSplit;
using PaneNodePtr = std::shared_ptr<PaneNode>;
using PaneGroupPtr = std::shared_ptr<PaneGroup>;
using PaneSplitPtr = std::shared_ptr<PaneSplit>;

// A node of a pane tree; nodes are compared by identity.
class PaneNode : public std::enable_shared_from_this<PaneNode> {
 public:
  virtual ~PaneNode() = default;
  virtual JsonNode toJson() const = 0;
  // Reads a node; throws std::runtime_error on a member of the wrong type.
  static PaneNodePtr fromJson(const JsonNode& object);
};

// A tab group.
class PaneGroup : public PaneNode {
 public:
  // Without an id the group gets a new one.
  static PaneGroupPtr make(QStringList items = {}, std::optional<QString> active = std::nullopt,
                           std::optional<QString> id = std::nullopt, bool collapsed = false);
  JsonNode toJson() const override;

  QString id;
  QStringList items;
  std::optional<QString> active;
  bool collapsed = false;
};

class PaneSplit : public PaneNode {
 public:
  // Without weights every child gets 1/n.
  static PaneSplitPtr make(SplitAxis axis, QList<PaneNodePtr> children, QList<double> weights = {});
  JsonNode toJson() const override;
  // Rescales the weights to sum to 1; all equal when their sum is not positive.
  void normalise();

  SplitAxis axis = SplitAxis::row;
  QList<PaneNodePtr> children;
  QList<double> weights;
};

// The height of a tree when everything in it is folded, or nothing when some
// part of it is not folded.
std::optional<double> collapsedHeight(const PaneNodePtr& node);

struct Dock {
  PaneNodePtr root;
  bool open = true;
  double size = 0;

  bool isEmpty() const;
  bool visible() const { return open && !isEmpty(); }
  bool collapsed() const { return collapsedHeight(root).has_value(); }
};

class PopOutWindow {
 public:
  static std::shared_ptr<PopOutWindow> make(PaneNodePtr root, double width = 900, double height = 640,
                                            std::optional<QString> id = std::nullopt);
  JsonNode toJson() const;
  bool isEmpty() const;

  QString id;
  PaneNodePtr root;
  double width = 900;
  double height = 640;
};
using PopOutWindowPtr = std::shared_ptr<PopOutWindow>;

namespace ViewIds {
inline const QString explorer = QStringLiteral("view:explorer");
inline const QString search = QStringLiteral("view:search");
inline const QString git = QStringLiteral("view:git");
inline const QString run = QStringLiteral("view:run");
inline const QString extensions = QStringLiteral("view:extensions");
inline const QString vscode = QStringLiteral("view:vscode");
inline const QString output = QStringLiteral("view:output");
inline const QString problems = QStringLiteral("view:problems");
inline const QString logs = QStringLiteral("view:logs");
inline const QString terminal = QStringLiteral("view:terminal");
inline const QString agents = QStringLiteral("view:agents");
const QStringList& all();
bool isView(const QString& id);
DockSide home(const QString& id);
}  // namespace ViewIds

class WorkbenchLayout {
 public:
  WorkbenchLayout(QMap<DockSide, Dock> docks, PaneNodePtr editor, QList<PopOutWindowPtr> windows = {});
  // A copy would share its nodes with the original; layouts only move.
  WorkbenchLayout(const WorkbenchLayout&) = delete;
  WorkbenchLayout& operator=(const WorkbenchLayout&) = delete;
  WorkbenchLayout(WorkbenchLayout&&) = default;
  WorkbenchLayout& operator=(WorkbenchLayout&&) = default;

  // Saved form.
  // Absent, empty or broken text gives the defaults; `problem` then says what
  // was wrong with text that was there.
  static WorkbenchLayout decode(const std::optional<QString>& text, QString* problem = nullptr);
  static WorkbenchLayout defaults();
  JsonNode toJson() const;
  QString encode() const;

  // Queries.
  static QList<PaneGroupPtr> groupsIn(const PaneNodePtr& node);
  QList<PaneGroupPtr> editorGroups() const { return groupsIn(editor); }
  bool isEditorGroup(const PaneGroupPtr& group) const;
  QList<PaneGroupPtr> allGroups() const;
  PaneGroupPtr group(const QString& id) const;
  PaneGroupPtr groupOf(const QString& item) const;
  bool contains(const QString& item) const { return groupOf(item) != nullptr; }
  PopOutWindowPtr window(const QString& id) const;
  PopOutWindowPtr windowOf(const PaneGroupPtr& group) const;
  std::optional<DockSide> sideOf(const PaneNodePtr& node) const;
  PaneGroupPtr editorTarget() const;

  // Basic moves.
  void add(const PaneGroupPtr& group, const QString& item, bool activate = true,
           std::optional<int> index = std::nullopt);
  void remove(const QString& item);
  PaneGroupPtr dock(const QString& item, DockSide side);

  // Rearranging.
  PaneGroupPtr place(const QString& item, const PaneGroupPtr& target, DropEdge edge);
  bool canDrop(const QString& item, const PaneGroupPtr& target, DropEdge edge,
               std::optional<int> index = std::nullopt) const;
  bool canDock(const QString& item, DockSide side) const;
  PopOutWindowPtr popOut(const QString& item);
  void dockWindow(const QString& id);
  void joinEditors();
  void prune(const std::function<bool(const QString&)>& keep);
  void renameItem(const QString& oldId, const QString& newId);
  void focus(const PaneGroupPtr& group);
  PaneGroupPtr focusedGroup() const;
  void setCollapsed(const PaneNodePtr& node, bool collapsed);
  QList<PaneGroupPtr> foldsWith(const PaneNodePtr& node) const;

  PaneNodePtr editor;
  QMap<DockSide, Dock> docks;  // keyed in declaration order: left, right, bottom
  QList<PopOutWindowPtr> windows;
  QString focused;
  std::optional<QString> lastEditorGroup;
  QList<JsonNode> terminals;

 private:
  PaneSplitPtr parentOf(const PaneNodePtr& node) const;
  void replaceNode(const PaneNodePtr& node, const std::function<PaneNodePtr(const PaneNodePtr&)>& f);
  void dropGroup(const PaneGroupPtr& group);
  void dropChild(const PaneSplitPtr& parent, int index);
  void collapseSingle(const PaneSplitPtr& split);
  void repair();
  void repairShape();
  PaneNodePtr repairNode(const PaneNodePtr& node);
};

// New ids, unique within the process.
QString newGroupId();
QString newWindowId();
