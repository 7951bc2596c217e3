/*
 * Answers the workbench's questions and orders from one AppState: queries copy the model's current
 * values into plain structs, and orders are passed on to it. Work that takes time is started as a
 * detached task with a short description, so those calls can return before it has finished. Making
 * a new file waits for a workspace and then for a name, and a shared flag cleared by the
 * destructor keeps it from touching a host that has gone.
 */
#include "ui/shell/app_state_host.h"

#include "asynckit/async.h"
#include "core/log.h"
#include "extensions/extension_host.h"
#include "git/git_backend.h"
#include "git/github_account.h"
#include "l10n/l10n.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

Settings& AppStateHost::settings() const { return app_.settings; }

// A scratch workspace is reported too, marked as having no real folder; only a missing file system
// gives nullopt.
std::optional<WorkspaceInfo> AppStateHost::workspace() const {
  if (!app_.fs) return std::nullopt;
  return WorkspaceInfo{!app_.fs->isScratch(), app_.fs->root()};
}

std::optional<ActiveFileInfo> AppStateHost::activeFile() const {
  const FileTab* tab = app_.activeFile();
  if (!tab) return std::nullopt;
  // Base and extent are passed on as they stand and can be in either order after a backward
  // selection; snippetInsertion in commands.cpp sorts them before it cuts the text.
  const auto& selection = tab->controller->selection();
  return ActiveFileInfo{tab->path, tab->language ? std::optional<QString>(tab->language->id) : std::nullopt,
                        tab->controller->text(), int(selection.base), int(selection.extent)};
}

int AppStateHost::editorGroupCount() const { return int(app_.layout.editorGroups().size()); }

bool AppStateHost::hasGitBackend() const { return app_.gitBackend != nullptr; }

bool AppStateHost::gitCommitPublishes() const {
  // No backend also reads as false, so a caller that offers pushing has to ask hasGitBackend
  // first.
  return app_.gitBackend && app_.gitBackend->commitPublishes();
}

bool AppStateHost::githubSignedIn() const { return app_.github && app_.github->signedIn(); }

QList<ThemeInfo> AppStateHost::themes() const {
  QList<ThemeInfo> out;
  for (const auto& t : app_.extensions.themes()) out.append(ThemeInfo{t.values().id, t.values().label});
  return out;
}

void AppStateHost::toast(const QString& text) { app_.toast(text); }

void AppStateHost::copyLogs() {
  AppState::writeClipboard(AppLog::instance().export_());
  app_.toast(AppLocalizations::current().copiedTheLog());
}

void AppStateHost::newFile() { asynckit::detach(askForNewFile(), QStringLiteral("making a new file")); }

QCoro::Task<void> AppStateHost::askForNewFile() {
  // Copied into the coroutine's own frame before the first wait: once the host is destroyed,
  // alive_ itself can't be read.
  const auto alive = alive_;
  if (!app_.fs) {
    auto open = app_.openBrowserWorkspace();
    co_await open;
    // The code below uses this, which dangles if the host was destroyed while the workspace was
    // opening.
    if (!*alive) co_return;
  }
  const auto& l = AppLocalizations::current();
  askText(l.newFile(), l.create(), QStringLiteral("script.zorblet"), [this, alive](const QString& name) {
    // The name can arrive long after this coroutine has ended, so the flag is tested again, ahead
    // of app_.
    if (!*alive || name.isEmpty()) return;
    asynckit::detach(app_.newFile(name), QStringLiteral("making a new file"));
  });
}

void AppStateHost::openPage(PageKind page) {
  switch (page) {
    case PageKind::projectMap:
      app_.openPage(std::make_unique<ProjectMapTab>());
      return;
    case PageKind::prompts:
      app_.openPage(std::make_unique<PromptsTab>());
      return;
    case PageKind::settings:
      app_.openPage(std::make_unique<SettingsTab>());
      return;
    case PageKind::welcome:
      app_.openPage(std::make_unique<WelcomeTab>());
      return;
  }
}

void AppStateHost::setActiveText(const QString& text, int caret) {
  FileTab* tab = app_.activeFile();
  if (!tab) return;
  tab->controller->setValue(EditingValue{text, TextSelection::caret(caret), TextRange{}});
}

void AppStateHost::save() {
  if (FileTab* tab = app_.activeFile()) asynckit::detach(app_.save(tab), QStringLiteral("saving a file"));
}

void AppStateHost::saveAll() { asynckit::detach(app_.saveAll(), QStringLiteral("saving all files")); }

void AppStateHost::openFolderPath(const QString& folderId) {
  asynckit::detach(app_.openFolderPath(folderId), QStringLiteral("opening a folder"));
}

void AppStateHost::openScratchWorkspace() {
  asynckit::detach(app_.openBrowserWorkspace(), QStringLiteral("opening the scratch workspace"));
}

void AppStateHost::nextTab(int delta) { app_.nextTab(delta); }

void AppStateHost::focusEditorGroup(int index) {
  const auto groups = app_.layout.editorGroups();
  // The index counts from 0 in the layout's order; one past the last group, such as 2 with two
  // groups, is ignored.
  if (index >= 0 && index < groups.size()) app_.focusGroup(groups[index]);
}

void AppStateHost::toggleCollapsedFocused() { app_.toggleCollapsedFocused(); }

void AppStateHost::revealView(const QString& viewId, bool focus) { app_.revealView(viewId, focus); }

void AppStateHost::splitActive(DropEdge edge) { app_.splitActive(edge); }

void AppStateHost::joinEditors() { app_.joinEditors(); }

// Both take a copy of the active item: taking it out of its group makes another one active
// under a reference, and that one moved instead.
void AppStateHost::moveActiveItem(const std::optional<DockSide>& side) {
  const auto group = app_.layout.focusedGroup();
  if (!group || !group->active) return;
  const QString item = *group->active;
  // An empty side means the editor area, which is how the moveToEditor command calls this.
  app_.dockItem(item, side);
}

void AppStateHost::popOutActiveItem() {
  const auto group = app_.layout.focusedGroup();
  if (!group || !group->active) return;
  const QString item = *group->active;
  app_.popOutItem(item);
}

void AppStateHost::dockAllWindows() {
  // A copy: docking a window takes it out of the list.
  const auto windows = app_.layout.windows;
  for (const auto& w : windows) {
    // The list was copied before the first docking, so a window may have left the layout since;
    // its id is looked up again first.
    if (!app_.layout.window(w->id)) continue;
    app_.layout.dockWindow(w->id);
    app_.layoutChanged();
  }
}

void AppStateHost::resetLayout() { app_.resetLayout(); }
