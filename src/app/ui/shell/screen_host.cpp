/*
 * Carries out the workbench commands that need a window: it shows dialogs over the Workbench,
 * finds the editor or tab a command is meant for, and passes the work to AppState or one of its
 * services. Longer work runs as a detached task, so a command returns before its result is there.
 * Pickers and questions answer through callbacks, which may come after the window has gone and
 * therefore test what they use first. The file also holds the question about unsaved changes and
 * the naming of copies.
 */
#include "ui/extensions/install_flow.h"
#include "ui/shell/screen_host.h"

#include "ui/runners/runners_ui.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>

#include "account/account_service.h"
#include "ui/account/account_ui.h"
#include "update/update_service.h"
#include "asynckit/async.h"
#include "editor/edit_commands.h"
#include "ui/editor/code_editor.h"
#include "extensions/extension_host.h"
#include "git/git_backend.h"
#include "git/github_account.h"
#include "l10n/gen/app_localizations.h"
#include "platform/permissions.h"
#include "l10n/l10n.h"
#include "lsp/lsp_manager.h"
#include "state/settings.h"
#include "terminal/terminal_manager.h"
#include "ui/docks/terminal_menus.h"
#include "agents/prompts.h"
#include "ui/docks/vscode_prompts.h"
#include "ui/git/clone_dialog.h"
#include "ui/git/github_sign_in_dialog.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/path_picker.h"
#include "ui/kit/prompts.h"
#include "ui/shell/pane_hooks.h"
#include "ui/shell/side_toggles.h"
#include "ui/shell/workbench.h"
#include "workbench/app_state.h"
#include "window/window_system.h"
#include "workspace/fs.h"

namespace {

// This default picker reports a path each time and neither bytes nor a failure; openFile's
// branches for those serve pickers set through setPathPicker. The name is the path's last part, so
// "/tmp/a/notes.txt" gives "notes.txt".
void pickWithDialog(QWidget* context, const PathRequest& request, std::function<void(const ScreenHost::Picked&)> then) {
  pickInWindow(context, request, [then](const QString& path) {
    then(ScreenHost::Picked{QFileInfo(path).fileName(), path, nullptr, std::nullopt});
  });
}

// The new process gets exactly one argument, the path or "--new-window", and being detached it
// goes on running when this one ends.
void launchDetached(const std::optional<QString>& path) {
  QProcess::startDetached(QCoreApplication::applicationFilePath(),
                          {path.value_or(QStringLiteral("--new-window"))});
}

// A file the system handed over as bytes only is copied into the scratch workspace under a free
// name and opened there.
QCoro::Task<void> openPickedBytes(QPointer<AppState> app, ScreenHost::Picked picked) {
  const auto& l = AppLocalizations::current();
  // The name is the system's: only its last part is taken, never a way up.
  QString name = picked.name.section(u'/', -1);
  // A name such as "a/b.txt" has become "b.txt" by now, while "a/" has become empty. Empty, "."
  // and ".." cannot name a file in the folder, so "file" stands in for them.
  if (name.isEmpty() || name == u"." || name == u"..") name = QStringLiteral("file");
  try {
    if (!picked.bytes) throw std::runtime_error("nothing to read");
    QCoro::Task<QByteArray> reading = picked.bytes();
    const QByteArray bytes = co_await std::move(reading);
    // The window can close during a wait, so the pointer is tested again before the app is next
    // used.
    if (!app) co_return;
    // A zero byte among the first 8000 marks the content as binary; one that first appears at
    // index 8000 goes unnoticed. The test comes before any switch of workspace, so a refused file
    // leaves the open workspace as it was.
    if (bytes.left(8000).contains('\0')) {
      app->toast(l.looksLikeABinaryFile(name));
      co_return;
    }
    // A scratch workspace that is already open is used as it is. After a switch the state is
    // tested again, because the task returns no result; the exception ends in the notice below.
    if (!app->fs || !app->fs->isScratch()) {
      QCoro::Task<void> switching = app->openBrowserWorkspace();
      co_await std::move(switching);
      if (!app) co_return;
      if (!app->fs || !app->fs->isScratch()) throw std::runtime_error("the scratch workspace did not open");
    }
    // This copy of the shared pointer keeps the file system alive through the waits below, and
    // keeps the name search and the write on the same one even if the app changes its workspace
    // meanwhile.
    const std::shared_ptr<WorkspaceFs> fs = app->fs;
    const QString folder = fs->root();
    QString target = fs->paths().join(folder, name);
    // Counting starts at 2 because the plain name is tried first: with "a.txt" and "a-2.txt"
    // present, the third test finds "a-3.txt" free. Each candidate is built from the original
    // name, so suffixes do not pile up.
    for (int counter = 2; co_await fs->exists(target); ++counter)
      target = fs->paths().join(folder, numberedCopyName(name, counter));
    QCoro::Task<void> writing = fs->writeText(target, QString::fromUtf8(bytes));
    co_await std::move(writing);
    if (!app) co_return;
    QCoro::Task<void> listing = app->refresh(folder);
    co_await std::move(listing);
    if (!app) co_return;
    QCoro::Task<void> opening = app->openFile(target);
    co_await std::move(opening);
  } catch (const std::exception& e) {
    // With the app gone there is nowhere to show the failure, so it is dropped.
    if (app) app->toast(l.couldntOpen2(name, AppState::msg(e)));
  }
}

}  // namespace

// Builds one candidate and looks at no folder; the caller does the testing and counting. With
// counter 2, "a.tar.gz" becomes "a.tar-2.gz".
QString numberedCopyName(const QString& name, int counter) {
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString suffix = u'-' + QString::number(counter);
  // Below 1 covers both no dot (-1) and a leading dot (0), so "Makefile" becomes "Makefile-2" and
  // ".bashrc" becomes ".bashrc-2" instead of "-2.bashrc".
  if (dot < 1) return name + suffix;
  return name.left(dot) + suffix + name.mid(dot);
}

QCoro::Task<SaveAnswer> askToSave(QWidget* context, QString names) {
  const TarnColors colors = TarnColors::of(context);
  const auto& l = AppLocalizations::current();
  DialogBuilder builder = [=, &l](DialogRoute* route) -> QWidget* {
    // The buttons hold the route through a guarded pointer, so a press that arrives after the
    // route is gone does nothing.
    QPointer<DialogRoute> guard(route);
    const auto answer = [guard](SaveAnswer a) {
      return [guard, a] {
        if (guard) guard->pop(a);
      };
    };
    auto* dontSave =
        new TarnButton({.colors = colors, .label = l.dontSave(), .onPressed = answer(SaveAnswer::discard)});
    auto* cancel =
        new TarnButton({.colors = colors, .label = l.cancel(), .onPressed = answer(SaveAnswer::cancel)});
    auto* save = new TarnButton({.colors = colors,
                                 .label = l.save(),
                                 .onPressed = answer(SaveAnswer::save),
                                 .primary = true,
                                 .autofocus = true});
    TarnDialog::Params d;
    d.title = l.saveChangesTo(names);
    d.colors = colors;
    d.body = dialogTextLabel(l.yourChangesWillBeLostIf(), tarnDialogText(colors));
    d.footerLeading = dontSave;
    d.actions = {cancel, save};
    d.width = 440;
    return new TarnDialog(d);
  };
  QCoro::Task<std::optional<SaveAnswer>> shown = showTarnDialog<SaveAnswer>(context, builder, colors);
  const std::optional<SaveAnswer> answer = co_await std::move(shown);
  // A dialog closed without one of its buttons gives no value, which counts as cancel: neither
  // saving nor discarding may happen without a clear answer.
  co_return answer.value_or(SaveAnswer::cancel);
}

// The picker and launcher start as the defaults above and can be replaced later. The prompt
// connection has the screen as its context and captures the app and the screen but not this host,
// so it lasts as long as the screen does.
ScreenHost::ScreenHost(AppState& app, Workbench& screen)
    : AppStateHost(app), screen_(screen), picker_(pickWithDialog), launcher_(launchDetached) {
  // The window shows the bridge's questions while it stands; without it they are answered null.
  QObject::connect(&app.vscode, &VsCodeBridge::prompts, &screen, [&app, &screen](std::shared_ptr<VsCodePrompt> prompt) {
    asynckit::detach(showVsCodePrompt(&screen, app, std::move(prompt)), QStringLiteral("showing a prompt"));
  });
}

// This and the next two answer false while there is no language server manager, so callers need no
// test of their own.
bool ScreenHost::canCodeAction(const QString& path) const { return app_.lsp && app_.lsp->canCodeAction(path); }
bool ScreenHost::canRename(const QString& path) const { return app_.lsp && app_.lsp->canRename(path); }
bool ScreenHost::canFindReferences(const QString& path) const {
  return app_.lsp && app_.lsp->canFindReferences(path);
}

void ScreenHost::quickFix(const QString& path) {
  asynckit::detach(app_.quickFix(app_.fileTabAt(path)), QStringLiteral("offering quick fixes"));
}
void ScreenHost::sourceAction(const QString& path, const QString& kind) {
  asynckit::detach(app_.sourceAction(app_.fileTabAt(path), kind), QStringLiteral("applying a source action"));
}
void ScreenHost::renameSymbol(const QString& path) {
  asynckit::detach(app_.renameSymbol(app_.fileTabAt(path)), QStringLiteral("renaming a symbol"));
}
void ScreenHost::findReferences(const QString& path) {
  asynckit::detach(app_.findReferences(app_.fileTabAt(path)), QStringLiteral("finding references"));
}

// A pending askText holds its own share of this flag, so the flag outlives the host, and it is the
// value written here that tells the question to drop its answer.
ScreenHost::~ScreenHost() { *alive_ = false; }

// Null when no file is active, and callers must also expect null when the screen has no editor for
// the tab.
CodeEditor* ScreenHost::activeEditor() const {
  const FileTab* tab = app_.activeFile();
  return tab ? screen_.editorFor(tab->id()) : nullptr;
}

bool ScreenHost::multiWindow() const { return WindowSystem::process().multiWindow(); }

bool ScreenHost::editorFocused(const QString& path) const {
  // Editors are looked up by tab id, which for a file is "file:" followed by its path; focusEditor
  // builds the same id.
  const CodeEditor* editor = screen_.editorFor(QStringLiteral("file:") + path);
  return editor && editor->isAncestorOf(QApplication::focusWidget());
}

std::optional<QString> ScreenHost::accountUser() const {
  AccountService* account = app_.account();
  if (!account || account->status() != AccountStatus::signedIn) return std::nullopt;
  // A signed-in account may not have its user details; the user id then stands in for the name.
  if (const std::optional<TesseloUser> user = account->user()) return user->name;
  return account->userId();
}

// Tests the index at both ends: with two sessions, 0 and 1 pass while -1 and 2 do not.
// killTerminal and clearTerminal rely on this before they ask for the active session.
bool ScreenHost::terminalActive() const {
  return app_.terminals && app_.terminals->active() >= 0 &&
         app_.terminals->active() < app_.terminals->sessions().size();
}

QList<SnippetInfo> ScreenHost::snippetsFor(const QString& languageId) const {
  QList<SnippetInfo> out;
  for (const Snippet& s : app_.extensions.snippetsFor(languageId)) out.append({s.name, s.prefix, s.body});
  return out;
}

ExpandedSnippet ScreenHost::expandSnippet(const SnippetInfo& snippet) const {
  // SnippetInfo carries just the three fields that a Snippet is rebuilt from here, so the
  // expansion needs no search through the extensions. The caret position is narrowed to int for
  // the caller.
  const Snippet::Expansion expansion = Snippet{snippet.name, snippet.prefix, snippet.body}.expand();
  return {expansion.text, int(expansion.caret)};
}

void ScreenHost::palette(const QString& prefix) { screen_.showPalette(prefix); }

void ScreenHost::askText(const QString& title, const QString& action, const QString& hint,
                         std::function<void(const QString&)> then) {
  QPointer<Workbench> screen(&screen_);
  const auto alive = alive_;
  // The lambda captures nothing and takes everything by value. A coroutine copies its parameters
  // into its own frame, whereas captures live in the lambda object, which is gone once askText
  // returns with the dialog still open.
  auto asking = [](QPointer<Workbench> screen, std::shared_ptr<bool> alive, QString title, QString action,
                   QString hint, std::function<void(const QString&)> then) -> QCoro::Task<void> {
    QCoro::Task<std::optional<QString>> prompt = promptText(screen, title, action, hint);
    const std::optional<QString> answer = co_await std::move(prompt);
    // The callback runs only with an answer given and both host and screen still there. The test
    // is for the presence of an answer, not for its text.
    if (answer && *alive && screen) then(*answer);
  };
  asynckit::detach(asking(screen, alive, title, action, hint, std::move(then)),
                   QStringLiteral("asking for a text"));
}

void ScreenHost::editorAction(EditorAction action) {
  CodeEditor* editor = activeEditor();
  if (!editor) return;
  switch (action) {
    case EditorAction::goToDefinition:
      asynckit::detach(editor->goToDefinition(), QStringLiteral("going to a definition"));
      return;
    case EditorAction::showHover:
      asynckit::detach(editor->showHoverAtCaret(), QStringLiteral("showing a hover"));
      return;
    case EditorAction::triggerSuggest:
      editor->triggerCompletion();
      return;
  }
}

// Works on the active tab's controller directly, so unlike editorAction it does not need an editor
// on screen.
void ScreenHost::editLines(LineEdit edit) {
  FileTab* tab = app_.activeFile();
  if (!tab) return;
  EditCommands commands(*tab->controller);
  switch (edit) {
    case LineEdit::toggleComment:
      commands.toggleComment();
      return;
    case LineEdit::duplicate:
      commands.duplicateLines();
      return;
    case LineEdit::delete_:
      commands.deleteLines();
      return;
  }
}

void ScreenHost::focusEditor(const QString& path) {
  if (CodeEditor* editor = screen_.editorFor(QStringLiteral("file:") + path)) editor->focus();
}

void ScreenHost::restartLanguageServers() {
  // The model's own restart: it also brings back what the window runs beside the servers.
  asynckit::detach(app_.restartLanguageServers(), QStringLiteral("restarting the language servers"));
}

namespace {

// A picker the system refused for want of permission leads to the permissions
// set-up; any other failure is a notice with its reason.
void pickerFailed(AppState& app, const QString& word, const QString& failure) {
  const AppLocalizations& l = AppLocalizations::current();
  if (Permissions::isPermissionError(failure))
    app.postPermissionProblem(l.yourSystemDidntLetVelmoraShow(word));
  else
    app.toast(l.couldntShowThePicker(word, failure));
}

}  // namespace

void ScreenHost::openFile() {
  QPointer<AppState> app(&app_);
  std::weak_ptr<bool> alive = alive_;
  picker_(&screen_, PathRequest{}, [app, alive](const Picked& picked) {
    if (!app || alive.expired()) return;
    // Failure is tested first because a failed pick may have no path either, and the next test
    // would then take it for a file handed over as bytes.
    if (picked.failure) {
      pickerFailed(*app, QStringLiteral("file"), *picked.failure);
      return;
    }
    if (!picked.path) {
      // The task takes the pick by value, so it has its own copy after this callback and its
      // argument are gone.
      asynckit::detach(openPickedBytes(app, picked), QStringLiteral("opening a picked file"));
      return;
    }
    // A disk folder takes the file as a tab wherever it lies; without one (or in a scratch
    // workspace) the file's folder becomes the workspace.
    if (app->fs && !app->fs->isScratch())
      asynckit::detach(app->openFile(*picked.path), QStringLiteral("opening a file"));
    else
      asynckit::detach(app->openFolderPath(*picked.path), QStringLiteral("opening a file"));
  });
}

void ScreenHost::openFolder() {
  QPointer<AppState> app(&app_);
  std::weak_ptr<bool> alive = alive_;
  picker_(&screen_, PathRequest{.folder = true}, [app, alive](const Picked& picked) {
    if (!app || alive.expired()) return;
    if (picked.failure) {
      pickerFailed(*app, QStringLiteral("folder"), *picked.failure);
      return;
    }
    // Folders have no route through bytes, so a pick without a path is ignored.
    if (picked.path) asynckit::detach(app->openFolderPath(*picked.path), QStringLiteral("opening a folder"));
  });
}

void ScreenHost::installExtension() {
  std::weak_ptr<bool> alive = alive_;
  PathPicker picker = [this, alive](QWidget* context, const PathRequest& request,
                                    std::function<void(const PickedPath&)> then) {
    // The host's picker is read when the flow asks for it, not when the flow starts, so one set in
    // between is the one used.
    if (!alive.expired() && picker_) picker_(context, request, std::move(then));
  };
  asynckit::detach(installExtensionFlow(&screen_, app_, std::nullopt, std::move(picker)),
                   QStringLiteral("installing an extension"));
}

void ScreenHost::clone() {
  asynckit::detach(showCloneDialog(&screen_, app_, gitHubDialogs_), QStringLiteral("the clone dialog"));
}

void ScreenHost::githubSignIn() {
  asynckit::detach(showGitHubSignIn(&screen_, app_, gitHubDialogs_), QStringLiteral("the GitHub sign-in dialog"));
}

void ScreenHost::gitPull() {
  // As in askText, the backend is a parameter and not a capture, so the coroutine's frame keeps it
  // alive while the pull runs. The text that pull itself returns is passed on as the result.
  auto pull = [](std::shared_ptr<GitBackend> git) -> QCoro::Task<std::optional<QString>> {
    QCoro::Task<QString> pulling = git->pull();
    co_return co_await std::move(pulling);
  };
  asynckit::detach(app_.gitRun(pull), QStringLiteral("pulling"));
}

void ScreenHost::gitPush() {
  // Push returns no text, so a localized message is returned in its place, and only once the push
  // has finished without throwing.
  auto push = [](std::shared_ptr<GitBackend> git) -> QCoro::Task<std::optional<QString>> {
    QCoro::Task<void> pushing = git->push();
    co_await std::move(pushing);
    co_return AppLocalizations::current().pushed();
  };
  asynckit::detach(app_.gitRun(push), QStringLiteral("pushing"));
}

void ScreenHost::gitRefresh() { asynckit::detach(app_.refreshGit(), QStringLiteral("refreshing source control")); }

void ScreenHost::githubSignOut() {
  if (app_.github) app_.github->signOut();
}

void ScreenHost::accountSignIn(bool withCode) {
  asynckit::detach(startSignIn(&screen_, app_, withCode), QStringLiteral("signing in"));
}

void ScreenHost::accountSignOut() { asynckit::detach(signOut(app_), QStringLiteral("signing out")); }

std::optional<UpdateInfo> ScreenHost::installableUpdate() const {
  // An update counts as installable in the available stage alone; any other stage, or no update
  // service, gives nothing.
  if (!app_.updates || app_.updates->stage() != UpdateStage::available) return std::nullopt;
  return app_.updates->latest();
}

void ScreenHost::installUpdate() {
  // The question also covers a missing service, so the pointer can be used after it. A second call
  // once the stage has moved on does nothing.
  if (installableUpdate()) asynckit::detach(app_.updates->install(), QStringLiteral("installing an update"));
}

void ScreenHost::addRunner() {
  asynckit::detach(showAddRunnerDialog(&screen_, app_), QStringLiteral("adding a runner"));
}

void ScreenHost::useInvite() {
  asynckit::detach(showAcceptInviteDialog(&screen_, app_), QStringLiteral("using an invite"));
}

void ScreenHost::checkForUpdates() {
  // Clears an earlier hiding of the update card before the new check begins.
  screen_.setUpdateCardHidden(false);
  asynckit::detach(app_.checkForUpdates(), QStringLiteral("checking for updates"));
}

QList<RunnerChoice> ScreenHost::runnersForActive() const {
  QList<RunnerChoice> out;
  for (const RunnerContribution& r : app_.runnersForActive()) out.append({r.id, r.label, r.kind});
  return out;
}

QList<FormatterInfo> ScreenHost::formattersFor(const std::optional<QString>& languageId) const {
  QList<FormatterInfo> out;
  for (const FormatterContribution& f : app_.extensions.formattersFor(languageId)) out.append({f.id, f.label});
  return out;
}

QStringList ScreenHost::promptNames() const {
  QStringList names;
  for (const PromptTemplate& prompt : app_.prompts().all()) names.append(prompt.name);
  return names;
}

void ScreenHost::runPrompt(const QString& name) {
  // Only the name is filled in; the other fields of the template are left empty.
  asynckit::detach(app_.runPrompt(PromptTemplate{name, QString(), {}, {}, false}), QStringLiteral("running a prompt"));
}

void ScreenHost::run(const std::optional<QString>& kind, const QStringList& extraArgs) {
  // No runner is named here, only a kind, which is "run" when the caller gives none. runRunner is
  // the way to a particular runner.
  asynckit::detach(app_.run(std::nullopt, kind.value_or(QStringLiteral("run")), extraArgs),
                   QStringLiteral("running the file"));
}

void ScreenHost::runRunner(const QString& runnerId) {
  // The id is looked up among the runners for the file active now, so an id from a list made for
  // another file may match nothing, and then nothing runs. The first match wins.
  for (const RunnerContribution& r : app_.runnersForActive())
    if (r.id == runnerId) {
      asynckit::detach(app_.run(r), QStringLiteral("running the file"));
      return;
    }
}

void ScreenHost::stop() { app_.stop(); }

void ScreenHost::format(const std::optional<QString>& formatterId) {
  FileTab* tab = app_.activeFile();
  if (!tab) return;
  std::optional<FormatterContribution> chosen;
  if (formatterId) {
    // A file without a language asks with an empty language id. The loop does not stop at a match,
    // so of two formatters with the same id the last is taken.
    for (const FormatterContribution& f :
         app_.extensions.formattersFor(tab->language ? std::optional(tab->language->id) : std::nullopt))
      if (f.id == *formatterId) chosen = f;
    // An id that matches nothing ends the command instead of falling back to another formatter;
    // only a call without an id goes on with no choice made.
    if (!chosen) return;
  }
  asynckit::detach(app_.format(tab, false, chosen), QStringLiteral("formatting"));
}

void ScreenHost::closeActiveTab() { closeTab(app_.active()); }

void ScreenHost::closeTab(int index) {
  // Goes through the screen's pane hooks and not straight to AppState, since closing a changed
  // file may need a question in its window.
  asynckit::detach(screen_.paneHooks().closeTab(index), QStringLiteral("closing a tab"));
}

void ScreenHost::openWindow(const std::optional<QString>& path) {
  if (launcher_) launcher_(path);
}

void ScreenHost::toggleView(const QString& viewId) { screen_.toggles().toggleView(viewId); }

void ScreenHost::toggleSide(DockSide side) { screen_.toggles().toggleSide(side); }

void ScreenHost::toggleTerminal() { app_.toggleTerminal(); }

void ScreenHost::newTerminal() { app_.newTerminal(); }

void ScreenHost::killTerminal() {
  if (terminalActive()) app_.terminals->close(app_.terminals->activeSession());
}

void ScreenHost::clearTerminal() {
  // The leading "::" picks the free function; without it the name would mean this method, which
  // takes no session.
  if (terminalActive()) ::clearTerminal(app_.terminals->activeSession());
}

void ScreenHost::setFindOpen(bool open) { screen_.setFindOpen(open); }
