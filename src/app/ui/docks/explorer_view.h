#pragma once
// The explorer side view: its header with the workspace actions, then the placeholder of a
// window without a folder, the root row over the placeholder of an empty folder, or the tree.
// It refreshes itself from AppState; expansion and listings stay in the model, so a rebuilt or
// moved explorer shows the same tree.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "look/colors.h"
#include "ui/docks/sidebar.h"

class EmptyState;
class ExplorerNameField;
struct MenuEntry;
class ExplorerTree;
class TarnIconButton;

class Explorer : public QWidget {
  Q_OBJECT
 public:
  enum class Shows { noFolder, emptyRoot, tree };

  Explorer(AppState& app, SidebarHooks hooks, QWidget* parent = nullptr);
  Shows shows() const { return shows_; }
  SidebarHeader* header() const { return header_; }
  ExplorerTree* tree() const { return tree_; }
  // The placeholder shown (no folder, or an empty one); null while the tree shows.
  EmptyState* placeholder() const { return placeholder_; }
  // The header button with that tooltip, null when it is not shown.
  TarnIconButton* headerButton(const QString& tooltip) const;

  // Begins an inline edit; a new entry's folder is expanded and listed first. It replaces any
  // edit under way, which is dropped without commit.
  void startEdit(ExplorerEditKind kind, const QString& dir, std::optional<FsEntry> entry = std::nullopt);
  const std::optional<ExplorerEdit>& edit() const { return edit_; }
  // The name field of the edit under way, null when there is none.
  ExplorerNameField* nameField() const;
  // The menu of an entry (the root for free space) at a global position.
  void showMenu(const FsEntry& entry, QPoint globalPos);
  std::vector<MenuEntry> menuEntries(const FsEntry& entry, bool isRoot);

 private:
  void refresh();
  void rebuildHeader(const TarnColors& colors, bool workspace);
  void rebuildPlaceholder(const TarnColors& colors);
  void beginEdit(ExplorerEdit edit);
  void commit(int serial, const QString& text);
  void cancel(int serial);
  void clearEdit();

  AppState& app_;
  SidebarHooks hooks_;
  SidebarHeader* header_ = nullptr;
  ExplorerTree* tree_ = nullptr;
  EmptyState* placeholder_ = nullptr;
  std::vector<std::function<void(const TarnColors&)>> recolourPlaceholder_;  // its buttons
  std::vector<std::function<void(const TarnColors&)>> recolourHeader_;       // the header's buttons
  Shows shows_ = Shows::noFolder;
  bool built_ = false;
  bool headerForWorkspace_ = false;
  TarnColors colors_;  // what the header and the placeholder were built with
  std::optional<ExplorerEdit> edit_;
  int editSerial_ = 0;  // tells a replaced edit's late callbacks from the active one's
};
