// Opening workspaces and files, and the folder session.
#include <QFileInfo>
#include <QPointer>

#include "asynckit/async.h"
#include "l10n/gen/app_localizations.h"
#include "lsp/lsp_manager.h"
#include "platform/permissions.h"
#include "state/settings.h"
#include "terminal/terminal_manager.h"
#include "agents/tasks.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

// Decides whether openWorkspace stores the workspace as the last folder and in the recent list.
// Another scratch id, such as "browser:notes", passes, and openFolderPath understands that prefix
// when it comes back.
bool AppState::reopenable(const WorkspaceFs& workspace) {
  const QString id = workspace.id();
  return !id.startsWith(QStringLiteral("webfolder:")) && id != QStringLiteral("browser:browser");
}

// Cuts at the last separator of either kind: "/home/me/a.c" gives "/home/me". Both "/a.c", whose
// folder part is empty, and "a.c", which has no separator, give "/".
QString AppState::folderOfFile(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  const QString folder = cut < 0 ? QString() : path.left(cut);
  return folder.isEmpty() ? QStringLiteral("/") : folder;
}

// The folder counts as under itself. The added slash keeps siblings apart: "/work/app2/x" is not
// under "/work/app". A folder that already ends in a slash, such as "/", is used as it is, since
// "//" would match no ordinary path.
bool AppState::isUnder(const QString& path, const QString& folder) {
  if (path == folder) return true;
  return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

QCoro::Task<void> AppState::openBrowserWorkspace(bool restoreTabs) {
  QPointer<AppState> self(this);
  const QString name = QStringLiteral("browser");
  std::shared_ptr<MemoryFs> scratch = co_await MemoryFs::open(name, true);
  if (!self) co_return;
  QCoro::Task<void> opening = openWorkspace(scratch, restoreTabs);
  co_await std::move(opening);
}

// Takes a "browser:" name, a folder or a file. For a file the folder around it becomes the
// workspace first, and then the file opens in it. Errors of the folder branch end as a message
// here; those of the scratch branch go to the caller.
QCoro::Task<void> AppState::openFolderPath(QString path, bool restoreTabs) {
  QPointer<AppState> self(this);
  const QString scratchPrefix = QStringLiteral("browser:");
  if (path.startsWith(scratchPrefix)) {
    const QString name = path.mid(scratchPrefix.size());
    std::shared_ptr<MemoryFs> scratch = co_await MemoryFs::open(name, name == QStringLiteral("browser"));
    if (!self) co_return;
    QCoro::Task<void> opening = openWorkspace(scratch, restoreTabs);
    co_await std::move(opening);
    co_return;
  }
  try {
    const bool isFile = QFileInfo(path).isFile();
    const QString folder = isFile ? folderOfFile(path) : path;
    std::shared_ptr<IoFs> opened = co_await openFolder(folder);
    if (!self) co_return;
    QCoro::Task<void> opening = openWorkspace(opened, restoreTabs);
    co_await std::move(opening);
    if (!self) co_return;
    if (isFile) {
      QCoro::Task<void> file = openFile(path);
      co_await std::move(file);
    }
  } catch (const std::exception& error) {
    if (!self) co_return;
    const QString text = errorText(error);
    if (Permissions::isPermissionError(text))
      postPermissionProblem(AppLocalizations::current().yourSystemDidntLetVelmoraOpen(path));
    else
      toast(AppLocalizations::current().couldntOpen2(path, msg(text)));
  }
}

// Moves the window to another workspace: lets go of what belongs to the old one, swaps `fs`,
// rebuilds tabs and layout, lists the root and reopens the session's files. Another open can start
// during any await, so `superseded` is asked after each one.
QCoro::Task<void> AppState::openWorkspace(std::shared_ptr<WorkspaceFs> next, bool restoreTabs) {
  // A pending session save belongs to the folder still open, so it runs before `fs` and the tabs
  // change.
  if (sessionTimer_->pending()) saveSessionNow();
  // If this open takes 7 and another starts during an await, the counter reads 8 when this one
  // resumes, and it stops.
  const quint64 generation = ++openGeneration_;
  opening_ = true;
  QPointer<AppState> self(this);
  // A newer open takes over: this one stops at its next step and leaves
  // `opening_` to it.
  const auto superseded = [&] { return !self || openGeneration_ != generation; };
  std::optional<FolderSession> session;
  try {
    // The board's pending save belongs to the folder being left.
    if (tasks_) {
      QCoro::Task<void> flushing = tasks_->flush();
      co_await std::move(flushing);
      if (superseded()) co_return;
    }
    // The servers stop before `fs` changes, because their view of the window reads the workspace
    // from it.
    if (lsp) {
      QCoro::Task<void> stopping = lsp->stopAll();
      co_await std::move(stopping);
      if (superseded()) co_return;
    }
    fs = next;
    const QString root = fs->root();
    if (restoreTabs) session = settings.sessionFor(fs->id(), root);
    expanded.clear();
    expanded.insert(root);
    listings.clear();
    // Clean files of the old workspace go; dirty ones stay with their text.
    for (int i = int(tabs.size()) - 1; i >= 0; --i) {
      auto* file = dynamic_cast<FileTab*>(tabs[i].get());
      if (!file || file->dirty()) continue;
      const QString id = file->id();
      // Moving the tab out keeps it alive until the end of this pass, after the list and the
      // layout have let go of it. Walking backwards keeps the lower indexes valid across the
      // erase.
      std::unique_ptr<EditorTab> closed = std::move(tabs[i]);
      tabs.erase(tabs.begin() + i);
      layout.remove(id);
    }
    activeId.reset();
    // Idle terminals move to the new folder; a layout of the folder brings its own.
    if (terminals) terminals->followFolder(terminalFolder(), settings.terminalShell());
    if (session && session->layout) {
      layout = WorkbenchLayout::decode(session->layout);
      // The decoded layout replaces the current one, so tabs kept for their unsaved text are added
      // where it lacks them.
      for (const auto& tab : tabs)
        if (!layout.contains(tab->id())) layout.add(layout.editorTarget(), tab->id(), false);
      restoreTerminals();
    }
    if (!tabs.empty()) show(*tabs.front());
    if (reopenable(*fs)) {
      QCoro::Task<void> last = settings.setLastFolder(fs->id());
      co_await std::move(last);
      if (superseded()) co_return;
      QCoro::Task<void> recent = settings.addRecent(fs->id());
      co_await std::move(recent);
      if (superseded()) co_return;
    }
    gitBackend.reset();
    gitStatus.reset();
    QCoro::Task<void> listing = refresh(root);
    co_await std::move(listing);
    if (superseded()) co_return;
    asynckit::detach(loadGit(), QStringLiteral("looking up git for the workspace"));
    agentsFollowWorkspace();
    if (session) {
      // Keeps this file system alive through the awaits, as a newer open may replace `fs`.
      const std::shared_ptr<WorkspaceFs> restoring = fs;
      for (const QString& path : session->files) {
        if (!isUnder(path, root)) continue;
        const bool there = co_await restoring->exists(path);
        if (superseded()) co_return;
        if (!there) continue;
        QCoro::Task<void> file = openFile(path, std::nullopt, std::nullopt, true);
        co_await std::move(file);
        if (superseded()) co_return;
      }
      // Done last, once the files are open; an active path whose file was not restored is passed
      // over.
      if (session->active)
        if (FileTab* tab = fileTabAt(*session->active)) show(*tab);
    }
  } catch (...) {
    // Only the newest open may clear the flag, and with the model gone there is no flag to touch.
    if (!superseded()) opening_ = false;
    throw;
  }
  opening_ = false;
  // A session marked as saved but without files leaves the window empty; the readme is only for a
  // folder that has no such session.
  if (tabs.empty() && (!session || !session->saved)) {
    for (const FsEntry& entry : listings.value(fs->root())) {
      if (entry.isDir || entry.name.toLower() != QStringLiteral("readme.md")) continue;
      QCoro::Task<void> readme = openFile(entry.path, std::nullopt, std::nullopt, true);
      co_await std::move(readme);
      if (superseded()) co_return;
      break;
    }
  }
  sideView = SideView::explorer;
  if (const auto group = layout.groupOf(ViewIds::explorer)) group->active = ViewIds::explorer;
  settleLayout();
  saveSessionNow();
  notify();
  asynckit::detach(refreshLanguagePacks(), QStringLiteral("loading the language packs of the workspace"));
  toldEditorPath_.reset();
  tellVsCodeEditor();
  if (lsp && vscode.startsWithWorkspace())
    asynckit::detach(lsp->startVsCodeHost(), QStringLiteral("starting the VS Code extensions"));
}

// Drops layout items that stand for no view, open tab or terminal. It must run after tabs and
// terminals are in place, or the items of those still to come would be pruned.
void AppState::settleLayout() {
  // Every live session counts, agent and remote ones too, which the saved list leaves out.
  layout.prune([&](const QString& item) {
    return ViewIds::all().contains(item) || tabById(item) || (terminals && terminals->byItem(item));
  });
  layoutChanged();
}
