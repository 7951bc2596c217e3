/*
 * Answers an editor's language questions for one file by sending the file's path and the editor's
 * current text to the window's language servers. Each request first looks whether the window, and
 * where needed its server manager, is still there, and gives an empty answer if not. Text and path
 * are handed over when the request is made, before the coroutine first waits, so what follows
 * works on locals alone. Going to a definition and quick fixes lead back to the window, which
 * opens files and shows messages.
 */
#include "workbench/file_assist.h"

#include "editor/code_controller.h"
#include "l10n/l10n.h"
#include "lsp/lsp_manager.h"
#include "workbench/app_state.h"

// Window and controller are held as QPointers, which turn null when their object is destroyed. The
// path is a copy, so it stays readable without the tab.
FileAssist::FileAssist(AppState& app, FileTab& tab) : app_(&app), controller_(tab.controller.get()), path_(tab.path) {}

QString FileAssist::text() const { return controller_ ? controller_->text() : QString(); }

bool FileAssist::canComplete() const { return app_ && app_->lsp && app_->lsp->canComplete(path_); }

QCoro::Task<CompletionAnswer> FileAssist::complete(qsizetype offset, std::optional<QString> trigger) {
  if (!app_ || !app_->lsp) co_return CompletionAnswer();
  QCoro::Task<LspCompletions> asking = app_->lsp->complete(path_, text(), offset, trigger);
  LspCompletions found = co_await std::move(asking);
  co_return CompletionAnswer{std::move(found.suggestions), found.incomplete};
}

QSet<QString> FileAssist::triggerCharacters() const {
  return app_ && app_->lsp ? app_->lsp->triggerCharacters(path_) : QSet<QString>();
}

QSet<QString> FileAssist::signatureTriggerCharacters() const {
  return app_ && app_->lsp ? app_->lsp->signatureTriggerCharacters(path_) : QSet<QString>();
}

QCoro::Task<std::optional<SignatureHint>> FileAssist::signatureHelp(qsizetype offset, bool retrigger,
                                                                     std::optional<QString> trigger) {
  if (!app_ || !app_->lsp) co_return std::nullopt;
  QCoro::Task<std::optional<SignatureHint>> asking =
      app_->lsp->signatureHelp(path_, text(), offset, retrigger, trigger);
  co_return co_await std::move(asking);
}

QCoro::Task<std::optional<QString>> FileAssist::hover(qsizetype offset) {
  if (!app_ || !app_->lsp) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> asking = app_->lsp->hover(path_, text(), offset);
  co_return co_await std::move(asking);
}

bool FileAssist::canFindDefinition() const { return app_ && app_->lsp && app_->lsp->canFindDefinition(path_); }

// Sends the same request as goToDefinition but opens nothing. A target known only by its outside
// path counts as a definition too.
QCoro::Task<bool> FileAssist::hasDefinition(qsizetype offset) {
  if (!app_ || !app_->lsp) co_return false;
  QCoro::Task<std::optional<DefinitionTarget>> asking = app_->lsp->definition(path_, text(), offset);
  const std::optional<DefinitionTarget> target = co_await std::move(asking);
  co_return target.has_value();
}

QCoro::Task<void> FileAssist::goToDefinition(qsizetype offset) {
  if (!app_) co_return;
  // A copy on the coroutine's own frame: this object may be gone once the answer comes, so app_
  // must not be read after the wait.
  const QPointer<AppState> app = app_;
  const auto& l10n = AppLocalizations::current();
  // False both without a server manager and when the manager can't do it for this file. Past this
  // block app_->lsp is therefore known to be set.
  if (!canFindDefinition()) {
    const FileTab* tab = app->fileTabAt(path_);
    app->toast(tab && tab->language ? l10n.noLanguageServerForIsRunning(tab->language->label())
                                    : l10n.noLanguageServerForThisFile());
    co_return;
  }
  QCoro::Task<std::optional<DefinitionTarget>> asking = app_->lsp->definition(path_, text(), offset);
  const std::optional<DefinitionTarget> target = co_await std::move(asking);
  // The window may have closed while the server was working; there is then nobody to show a
  // message to.
  if (!app) co_return;
  if (!target) {
    app->toast(l10n.noDefinitionFound());
    co_return;
  }
  if (!target->path) {
    // A system header, say: shown by name, not opened.
    app->toast(l10n.itsDefinedInOutsideThisProject(target->outsidePath.value_or(l10n.aFileElsewhere()),
                                                    MessageNumber(target->line)));
    co_return;
  }
  QCoro::Task<void> opening = app->openFile(*target->path, target->line, target->column);
  co_await std::move(opening);
}

bool FileAssist::canQuickFix() const { return app_ && app_->lsp && app_->lsp->canCodeAction(path_); }

QCoro::Task<void> FileAssist::quickFix(qsizetype offset) {
  if (!app_) co_return;
  QCoro::Task<void> fixing = app_->quickFix(app_->fileTabAt(path_), offset);
  co_await std::move(fixing);
}

// No value means that nothing could be asked, which a caller can tell apart from an empty list of
// spans.
QCoro::Task<std::optional<QList<SemanticSpan>>> FileAssist::semanticTokens() {
  if (!app_ || !app_->lsp || !app_->lsp->canColour(path_)) co_return std::nullopt;
  QCoro::Task<std::optional<QList<SemanticSpan>>> asking = app_->lsp->semanticTokens(path_, text());
  co_return co_await std::move(asking);
}
