#pragma once
// The explorer side view: its header with the workspace actions, then the placeholder of a
// window without a folder, the root row over the placeholder of an empty folder, or the tree.
// It refreshes itself from AppState; expansion and listings stay in the model, so a rebuilt or
// moved explorer shows the same tree.
#include <QPointer>
#include <QWidget>

#include "look/colors.h"
#include "ui/docks/sidebar.h"

class EmptyState;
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

 private:
  void refresh();
  void rebuildHeader(const TarnColors& colors, bool workspace);
  void rebuildPlaceholder(const TarnColors& colors);
  void startEdit(ExplorerEditKind kind, const QString& folder);

  AppState& app_;
  SidebarHooks hooks_;
  SidebarHeader* header_ = nullptr;
  ExplorerTree* tree_ = nullptr;
  EmptyState* placeholder_ = nullptr;
  Shows shows_ = Shows::noFolder;
  bool built_ = false;
  bool headerForWorkspace_ = false;
  TarnColors colors_;  // what the header and the placeholder were built with
};
