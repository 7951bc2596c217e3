#pragma once
// The part of a window's WorkbenchHost that its AppState answers by itself:
// the workspace, the active file, git and GitHub state, the themes, pages,
// saving and the layout operations. The workbench screen derives from it and
// adds what needs its widgets, dialogs or services the model does not hold.
#include <QCoro/QCoroTask>
#include <memory>

#include "ui/shell/workbench_host.h"

class AppState;

class AppStateHost : public WorkbenchHost {
 public:
  explicit AppStateHost(AppState& app) : app_(app) {}
  ~AppStateHost() override { *alive_ = false; }

  Settings& settings() const override;
  std::optional<WorkspaceInfo> workspace() const override;
  std::optional<ActiveFileInfo> activeFile() const override;
  int editorGroupCount() const override;
  bool hasGitBackend() const override;
  bool gitCommitPublishes() const override;
  bool githubSignedIn() const override;
  QList<ThemeInfo> themes() const override;

  void toast(const QString& text) override;
  void copyLogs() override;
  // Without a workspace the scratch one opens first (and stays open when the
  // name is not given); a non-empty name becomes a new file.
  void newFile() override;
  void openPage(PageKind page) override;
  void setActiveText(const QString& text, int caret) override;
  void save() override;
  void saveAll() override;
  void openFolderPath(const QString& folderId) override;
  void openScratchWorkspace() override;
  void nextTab(int delta) override;
  void focusEditorGroup(int index) override;
  void toggleCollapsedFocused() override;
  void revealView(const QString& viewId, bool focus) override;
  void splitActive(DropEdge edge) override;
  void joinEditors() override;
  void moveActiveItem(const std::optional<DockSide>& side) override;
  void popOutActiveItem() override;
  void dockAllWindows() override;
  void resetLayout() override;

 protected:
  AppState& app_;

 private:
  QCoro::Task<void> askForNewFile();
  // Cleared when the host goes: answers that arrive later are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
