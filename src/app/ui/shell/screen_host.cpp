#include "ui/shell/screen_host.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QProcess>

#include "account/account_service.h"
#include "asynckit/async.h"
#include "editor/edit_commands.h"
#include "editor_view/code_editor.h"
#include "extensions/extension_host.h"
#include "git/git_backend.h"
#include "git/github_account.h"
#include "l10n/l10n.h"
#include "lsp/lsp_manager.h"
#include "state/settings.h"
#include "terminal/terminal_manager.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/prompts.h"
#include "ui/shell/pane_hooks.h"
#include "ui/shell/side_toggles.h"
#include "ui/shell/workbench.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

void pickWithDialog(QWidget* context, bool folder, std::function<void(const QString&)> then) {
  // Not exec(): the window's loop goes on while the dialog is up.
  auto* dialog = new QFileDialog(context ? context->window() : nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
  if (folder) dialog->setOption(QFileDialog::ShowDirsOnly);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [then](const QString& path) {
    if (!path.isEmpty()) then(path);
  });
  dialog->open();
}

void launchDetached(const std::optional<QString>& path) {
  QProcess::startDetached(QCoreApplication::applicationFilePath(),
                          {path.value_or(QStringLiteral("--new-window"))});
}

}  // namespace

QCoro::Task<SaveAnswer> askToSave(QWidget* context, QString names) {
  const TarnColors colors = TarnColors::of(context);
  const auto& l = AppLocalizations::current();
  DialogBuilder builder = [=, &l](DialogRoute* route) -> QWidget* {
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
  co_return answer.value_or(SaveAnswer::cancel);
}

ScreenHost::ScreenHost(AppState& app, Workbench& screen)
    : AppStateHost(app), screen_(screen), picker_(pickWithDialog), launcher_(launchDetached) {}

ScreenHost::~ScreenHost() { *alive_ = false; }

CodeEditor* ScreenHost::activeEditor() const {
  const FileTab* tab = app_.activeFile();
  return tab ? screen_.editorFor(tab->id()) : nullptr;
}

bool ScreenHost::editorFocused(const QString& path) const {
  const CodeEditor* editor = screen_.editorFor(QStringLiteral("file:") + path);
  return editor && editor->isAncestorOf(QApplication::focusWidget());
}

std::optional<QString> ScreenHost::accountUser() const {
  AccountService* account = app_.account();
  if (!account || account->status() != AccountStatus::signedIn) return std::nullopt;
  return account->userId();
}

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
  const Snippet::Expansion expansion = Snippet{snippet.name, snippet.prefix, snippet.body}.expand();
  return {expansion.text, int(expansion.caret)};
}

void ScreenHost::palette(const QString& prefix) { screen_.showPalette(prefix); }

void ScreenHost::askText(const QString& title, const QString& action, const QString& hint,
                         std::function<void(const QString&)> then) {
  QPointer<Workbench> screen(&screen_);
  const auto alive = alive_;
  auto asking = [](QPointer<Workbench> screen, std::shared_ptr<bool> alive, QString title, QString action,
                   QString hint, std::function<void(const QString&)> then) -> QCoro::Task<void> {
    QCoro::Task<std::optional<QString>> prompt = promptText(screen, title, action, hint);
    const std::optional<QString> answer = co_await std::move(prompt);
    if (answer && *alive && screen) then(*answer);
  };
  asynckit::detach(asking(screen, alive, title, action, hint, std::move(then)),
                   QStringLiteral("asking for a text"));
}

void ScreenHost::editorAction(EditorAction action) {
  CodeEditor* editor = activeEditor();
  if (!editor || action != EditorAction::goToDefinition) return;
  // Suggestions and hovers come from a language service this window has not got.
  asynckit::detach(editor->goToDefinition(), QStringLiteral("going to a definition"));
}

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

void ScreenHost::openFile() {
  QPointer<AppState> app(&app_);
  picker_(&screen_, false, [app](const QString& path) {
    if (!app) return;
    const auto root = app->workspaceRoot();
    // A file outside the open folder opens with its own folder.
    if (root && path.startsWith(*root + u'/'))
      asynckit::detach(app->openFile(path), QStringLiteral("opening a file"));
    else
      asynckit::detach(app->openFolderPath(path), QStringLiteral("opening a file"));
  });
}

void ScreenHost::openFolder() {
  QPointer<AppState> app(&app_);
  picker_(&screen_, true, [app](const QString& path) {
    if (app) asynckit::detach(app->openFolderPath(path), QStringLiteral("opening a folder"));
  });
}

void ScreenHost::gitPull() {
  if (!app_.gitBackend) return;
  auto pulling = [](QPointer<AppState> app, std::shared_ptr<GitBackend> git) -> QCoro::Task<void> {
    QString said;
    try {
      QCoro::Task<QString> pull = git->pull();
      said = co_await std::move(pull);
    } catch (const std::exception& e) {
      said = AppState::msg(e);
    }
    if (app && !said.isEmpty()) app->toast(said);
  };
  asynckit::detach(pulling(&app_, app_.gitBackend), QStringLiteral("pulling"));
}

void ScreenHost::gitPush() {
  if (!app_.gitBackend) return;
  auto pushing = [](QPointer<AppState> app, std::shared_ptr<GitBackend> git) -> QCoro::Task<void> {
    try {
      QCoro::Task<void> push = git->push();
      co_await std::move(push);
    } catch (const std::exception& e) {
      if (app) app->toast(AppState::msg(e));
    }
  };
  asynckit::detach(pushing(&app_, app_.gitBackend), QStringLiteral("pushing"));
}

void ScreenHost::gitRefresh() {
  if (app_.fs) asynckit::detach(app_.loadGit(), QStringLiteral("refreshing source control"));
}

void ScreenHost::githubSignOut() {
  if (app_.github) app_.github->signOut();
}

void ScreenHost::checkForUpdates() { screen_.setUpdateCardHidden(false); }

void ScreenHost::closeActiveTab() { closeTab(app_.active()); }

void ScreenHost::closeTab(int index) {
  asynckit::detach(screen_.paneHooks().closeTab(index), QStringLiteral("closing a tab"));
}

void ScreenHost::openWindow(const std::optional<QString>& path) {
  if (launcher_) launcher_(path);
}

void ScreenHost::toggleView(const QString& viewId) { screen_.toggles().toggleView(viewId); }

void ScreenHost::toggleSide(DockSide side) { screen_.toggles().toggleSide(side); }

std::optional<QString> ScreenHost::terminalFolder() const {
  if (!app_.fs || app_.fs->isScratch()) return std::nullopt;
  return app_.fs->root();
}

void ScreenHost::showTerminal(bool create) {
  if (!app_.terminals) return;
  if (create && app_.terminals->sessions().isEmpty())
    app_.terminals->create(terminalFolder(), app_.settings.terminalShell());
  app_.revealView(ViewIds::terminal, true);
}

void ScreenHost::toggleTerminal() {
  if (!app_.terminals) return;
  if (!app_.isViewShowing(ViewIds::terminal)) {
    showTerminal(true);
    return;
  }
  const PaneGroupPtr group = app_.layout.groupOf(ViewIds::terminal);
  const std::optional<DockSide> side = group ? app_.layout.sideOf(group) : std::nullopt;
  // A terminal view that shows in the editor area stays.
  if (side) app_.toggleDock(*side, false);
}

void ScreenHost::newTerminal() {
  if (!app_.terminals) return;
  app_.terminals->create(terminalFolder(), app_.settings.terminalShell());
  showTerminal(false);
}

void ScreenHost::killTerminal() {
  if (terminalActive()) app_.terminals->close(app_.terminals->activeSession());
}

void ScreenHost::clearTerminal() {
  if (!terminalActive()) return;
  const auto session = app_.terminals->activeSession();
  if (session->terminal) {
    session->terminal->clearScreen();
    session->terminal->clearScrollback();
    session->terminal->moveCursor(0, 0);
  }
  // Form feed: the shell redraws its prompt on the cleared screen.
  if (session->alive()) session->send(QStringLiteral("\x0c"));
}

void ScreenHost::setFindOpen(bool open) { screen_.setFindOpen(open); }
