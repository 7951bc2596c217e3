/*
 * Connects the window model to its language servers and carries out the editor commands that need
 * them. An adapter answers the manager's questions from the live AppState, and the factory builds
 * the manager over it and passes its changes on as window notifications. The commands share one
 * shape: they read path, text and position from the tab before the first suspension, await the
 * server, check through a QPointer that the model still exists, and then show a toast or ask the
 * user. A chosen code action goes through one helper that turns failure into a toast.
 */
#include "workbench/app_state_lsp.h"

#include <QDir>

#include "asynckit/async.h"
#include "core/log.h"
#include "core/user_error.h"
#include "editor/code_controller.h"
#include "extensions/extension_host.h"
#include "l10n/l10n.h"
#include "lsp/language_servers.h"
#include "lsp/lsp_manager.h"
#include "run/launcher.h"
#include "run/run_session.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

// The window as its language servers see it: where they run, the session
// list their logs join, the workspace snapshot and tool paths, all the model's.
class AppStateLspWindow final : public LspWindow {
 public:
  explicit AppStateLspWindow(AppState& app) : app_(app) {}

  // No open folder gives no workspace. A scratch workspace has a name but no root path, so the
  // first field stays empty. A folder gives its root and the last segment of it: "/home/me/app" is
  // named "app".
  std::optional<LspWorkspace> workspace() const override {
    if (!app_.fs) return std::nullopt;
    if (app_.fs->isScratch()) {
      const auto* memory = dynamic_cast<const MemoryFs*>(app_.fs.get());
      return LspWorkspace{std::nullopt, memory ? memory->name() : app_.fs->label()};
    }
    return LspWorkspace{app_.fs->root(), QDir(app_.fs->root()).dirName()};
  }

  std::optional<SetupTarget> lspTarget() override { return app_.lspTarget(); }
  void addSession(std::shared_ptr<RunSession> session) override { app_.addSession(std::move(session)); }
  void showSession(const std::shared_ptr<RunSession>& session) override { app_.showSession(session.get()); }
  // The task is a named local, so it lives in this coroutine's frame until the await is over.
  QCoro::Task<InsertionOrderedMap<QString>> workspaceSnapshot() override {
    QCoro::Task<InsertionOrderedMap<QString>> taking = app_.workspaceSnapshot();
    co_return co_await std::move(taking);
  }
  QCoro::Task<std::optional<QString>> toolPathFor(QString command, QString path) override {
    QCoro::Task<std::optional<QString>> finding = app_.toolPathFor(std::move(command), std::move(path));
    co_return co_await std::move(finding);
  }

  void diagnosticsChanged(const std::optional<QString>& path) override { app_.diagnosticsChanged(path); }

  QList<LanguageServerContribution> languageServersFor(const QString& languageId) const override {
    return app_.extensions.languageServersFor(languageId);
  }
  std::optional<QString> languageForPath(const QString& path) const override {
    const auto language = app_.extensions.languageForPath(path);
    return language ? std::optional<QString>(language->id) : std::nullopt;
  }
  QList<JsonSchemaAssociation> jsonSchemas() const override { return app_.extensions.jsonSchemas(); }
  // The shared pointer keeps the file system alive through the read, even if the window moves to
  // another folder meanwhile. With no folder open the UserError reaches the caller when it awaits
  // the task.
  QCoro::Task<QString> readFile(QString path) override {
    const std::shared_ptr<WorkspaceFs> fs = app_.fs;
    if (!fs) throw UserError(AppLocalizations::current().noFolderIsOpen());
    QCoro::Task<QString> reading = fs->readText(path);
    co_return co_await std::move(reading);
  }
  AppLog& log() override { return app_.log(); }
  EditableDocuments* documents() override { return &app_.editableDocuments(); }

 private:
  // Held by reference, so the model must outlive the manager that owns this adapter.
  AppState& app_;
};

}  // namespace

std::unique_ptr<LspManager> makeLanguageServers(AppState& app) {
  // JSON documents are checked by the built-in service, over the extensions' schemas.
  auto servers = std::make_unique<LanguageServers>(std::make_unique<AppStateLspWindow>(app),
                                                   [&app](LanguageServers&) { return app.makeJsonService(); });
  // The model is the context object, so the connection ends when either side is destroyed.
  QObject::connect(servers.get(), &Notifier::changed, &app, [&app] { app.notify(); });
  return servers;
}

QString AppState::languageServerKey() const {
  QStringList entries;
  for (const PackagePtr& package : extensions.active()) {
    const QString version = package->manifest.version;
    for (const LanguageServerContribution& server : package->manifest.languageServers)
      entries.append(server.id + u'@' + version);
    if (package->manifest.vscode) entries.append(QStringLiteral("vscode:") + package->id() + u'@' + version);
  }
  return entries.join(u',');
}

// An invalid selection becomes the empty range at offset 0, so a request still carries a position.
std::pair<qsizetype, qsizetype> AppState::selectionOf(const FileTab& tab) {
  const TextSelection s = tab.controller->selection();
  if (!s.isValid()) return {0, 0};
  return {s.start(), s.end()};
}

namespace {

// Takes the extent of the selection rather than its start; an invalid selection gives offset 0.
qsizetype caretOf(const FileTab& tab) {
  const TextSelection s = tab.controller->selection();
  return s.isValid() ? s.extent : 0;
}

}  // namespace

// Turns each reference into a pick item labelled with its source line and opens the one the user
// picks. The items are appended in the order of `found`, so the index in the answer leads straight
// back into that list.
QCoro::Task<void> AppState::findReferences(FileTab* tab) {
  if (!tab || !tab->controller || !lsp) co_return;
  QPointer<AppState> self(this);
  const QString path = tab->path;
  const QString text = tab->controller->text();
  QCoro::Task<QList<LspReference>> asking = lsp->references(path, text, caretOf(*tab));
  const QList<LspReference> found = co_await std::move(asking);
  // The model may be destroyed during an await, so this check comes before its members are used
  // again.
  if (!self) co_return;
  const auto& l10n = AppLocalizations::current();
  if (found.isEmpty()) {
    toast(l10n.noReferencesFound());
    co_return;
  }
  // Each file's lines once: an open tab's text as it stands, else the file.
  QHash<QString, QStringList> lines;
  auto prompt = std::make_shared<VsCodeQuickPick>();
  for (const LspReference& reference : found) {
    if (!lines.contains(reference.path)) {
      QString content;
      if (FileTab* open = self->fileTabAt(reference.path)) {
        content = open->controller->text();
      } else if (const std::shared_ptr<WorkspaceFs> workspace = self->fs) {
        // A file that can't be read still gets an entry with empty content: its references are
        // then labelled by line number, and the read isn't tried again for each of them.
        try {
          QCoro::Task<QString> reading = workspace->readText(reference.path);
          content = co_await std::move(reading);
        } catch (const std::exception&) {
        }
        if (!self) co_return;
      }
      lines.insert(reference.path, content.split(u'\n'));
    }
    // This reference into the hash is good for one pass only, since the next insert may move the
    // entries.
    const QStringList& fileLines = lines[reference.path];
    QString label = reference.line >= 1 && reference.line <= fileLines.size() ? fileLines[reference.line - 1].trimmed()
                                                                               : QString();
    if (label.isEmpty()) label = QString::number(reference.line);
    const QString where = self->fs ? self->fs->relative(reference.path) : reference.path;
    prompt->items.append(VsCodeQuickPickItem{
        label, where + u':' + QString::number(reference.line) + u':' + QString::number(reference.column),
        std::nullopt, false, false});
  }
  prompt->placeHolder = l10n.referencesCount(found.size());
  QCoro::Task<JsonNode> asking2 = vscode.ask(prompt);
  const JsonNode answer = co_await std::move(asking2);
  // An answer that isn't an integer ends the command without opening a file.
  if (!self || !answer.isInteger()) co_return;
  const qint64 index = answer.toInteger();
  if (index < 0 || index >= found.size()) co_return;
  const LspReference& chosen = found[index];
  QCoro::Task<void> opening = self->openFile(chosen.path, chosen.line, chosen.column);
  co_await std::move(opening);
}

// Asks the server whether the caret stands on something it can rename, then the user for the new
// name, then the server to rename. Both requests use the path, text and offset taken at the start,
// and the tab pointer isn't touched after the first await, because the tab may be closed by then.
QCoro::Task<void> AppState::renameSymbol(FileTab* tab) {
  if (!tab || !tab->controller || !lsp) co_return;
  QPointer<AppState> self(this);
  const QString path = tab->path;
  const QString text = tab->controller->text();
  const qsizetype offset = caretOf(*tab);
  const auto& l10n = AppLocalizations::current();
  try {
    QCoro::Task<std::optional<RenameTarget>> preparing = lsp->prepareRename(path, text, offset);
    const std::optional<RenameTarget> target = co_await std::move(preparing);
    if (!self) co_return;
    if (!target) {
      toast(l10n.nothingToRenameHere());
      co_return;
    }
    auto prompt = std::make_shared<VsCodeInputBox>();
    prompt->title = l10n.renameSymbol();
    prompt->prompt = l10n.pressEnterToConfirmOrEscape();
    prompt->value = target->placeholder;
    QCoro::Task<JsonNode> asking = vscode.ask(prompt);
    const JsonNode answer = co_await std::move(asking);
    if (!self || !answer.isString()) co_return;
    const QString name = answer.string().trimmed();
    // The answer is trimmed first, so " total " against the placeholder "total" counts as
    // unchanged and ends the command quietly.
    if (name.isEmpty() || name == target->placeholder) co_return;
    QCoro::Task<bool> renaming = self->lsp->rename(path, text, offset, name);
    const bool renamed = co_await std::move(renaming);
    // A refusal and a thrown error end in the same toast; the error adds its message.
    if (self && !renamed) self->toast(l10n.couldntRename());
  } catch (const std::exception& e) {
    if (self) self->toast(l10n.couldntRename() + u' ' + msg(e));
  }
}

namespace {

// The parameters are values, so they live in this coroutine's frame through the await and into the
// toast that names the action. Standard exceptions end here, and the callers need no handler of
// their own for them.
QCoro::Task<void> applyChosen(QPointer<AppState> self, LspCodeAction action) {
  const auto& l10n = AppLocalizations::current();
  try {
    QCoro::Task<bool> applying = self->lsp->applyCodeAction(action);
    const bool applied = co_await std::move(applying);
    if (self && !applied) self->toast(l10n.couldntApply(action.title));
  } catch (const std::exception& e) {
    if (self) self->toast(l10n.couldntApply(action.title + QStringLiteral(": ") + AppState::msg(e)));
  }
}

}  // namespace

// Asks for one kind of action over the whole text, from 0 to its length, and applies the first
// match without a prompt.
QCoro::Task<void> AppState::sourceAction(FileTab* tab, QString kind) {
  if (!tab || !tab->controller || !lsp) co_return;
  QPointer<AppState> self(this);
  const QString text = tab->controller->text();
  QCoro::Task<QList<LspCodeAction>> asking = lsp->codeActions(tab->path, text, 0, text.size(), QStringList{kind});
  const QList<LspCodeAction> actions = co_await std::move(asking);
  if (!self) co_return;
  // A kind below the one asked for counts ("source.fixAll.eslint"), one that only shares its letters does not.
  const auto chosen = std::find_if(actions.begin(), actions.end(), [&](const LspCodeAction& a) {
    // An action that came without a kind is passed over.
    return a.kind && (*a.kind == kind || a.kind->startsWith(kind + u'.'));
  });
  const auto& l10n = AppLocalizations::current();
  if (chosen == actions.end()) {
    toast(kind == QLatin1String("source.organizeImports") ? l10n.nothingToOrganize() : l10n.nothingToFixAutomatically());
    co_return;
  }
  QCoro::Task<void> applying = applyChosen(self, *chosen);
  co_await std::move(applying);
}

// Offers the actions at a given offset, or over the selection when none is given. With `at` = 42
// the range runs from 42 to 42, an empty range at that place. The prompt keeps the order of
// `actions`, so the picked index selects the action to apply.
QCoro::Task<void> AppState::quickFix(FileTab* tab, std::optional<qsizetype> at) {
  if (!tab || !tab->controller || !lsp) co_return;
  QPointer<AppState> self(this);
  const auto [start, end] = at ? std::pair(*at, *at) : selectionOf(*tab);
  QCoro::Task<QList<LspCodeAction>> asking = lsp->codeActions(tab->path, tab->controller->text(), start, end);
  const QList<LspCodeAction> actions = co_await std::move(asking);
  if (!self) co_return;
  const auto& l10n = AppLocalizations::current();
  if (actions.isEmpty()) {
    toast(l10n.noQuickFixesHere());
    co_return;
  }
  auto prompt = std::make_shared<VsCodeQuickPick>();
  for (const LspCodeAction& action : actions)
    prompt->items.append(VsCodeQuickPickItem{
        action.title, action.isPreferred ? std::optional(l10n.preferred()) : std::nullopt, std::nullopt, false, false});
  prompt->placeHolder = l10n.quickFix();
  QCoro::Task<JsonNode> picking = vscode.ask(prompt);
  const JsonNode answer = co_await std::move(picking);
  if (!self || !answer.isInteger()) co_return;
  const qint64 index = answer.toInteger();
  if (index < 0 || index >= actions.size()) co_return;
  QCoro::Task<void> applying = applyChosen(self, actions[index]);
  co_await std::move(applying);
}
