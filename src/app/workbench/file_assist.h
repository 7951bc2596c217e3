#pragma once
// What a file tab's editor asks of the window's language servers: the
// editor's assist over LspManager, with the tab's current text.
#include <QPointer>
#include <QString>

#include "editor/editor_assist.h"

class AppState;
class CodeController;
class FileTab;

// Safe to outlive its tab or window: it then answers nothing. Nothing of it
// is read after a request was sent.
class FileAssist : public EditorAssist {
 public:
  FileAssist(AppState& app, FileTab& tab);

  bool canComplete() const override;
  QCoro::Task<CompletionAnswer> complete(qsizetype offset, std::optional<QString> trigger) override;
  QSet<QString> triggerCharacters() const override;
  QSet<QString> signatureTriggerCharacters() const override;
  QCoro::Task<std::optional<SignatureHint>> signatureHelp(qsizetype offset, bool retrigger,
                                                          std::optional<QString> trigger) override;
  QCoro::Task<std::optional<QString>> hover(qsizetype offset) override;
  bool canFindDefinition() const override;
  QCoro::Task<bool> hasDefinition(qsizetype offset) override;
  // Opens the target when it lies in the workspace.
  QCoro::Task<void> goToDefinition(qsizetype offset) override;
  bool canQuickFix() const override;
  // Offers the actions at the offset in the window's quick pick.
  QCoro::Task<void> quickFix(qsizetype offset) override;
  QCoro::Task<std::optional<QList<SemanticSpan>>> semanticTokens() override;

 private:
  QString text() const;

  QPointer<AppState> app_;
  QPointer<CodeController> controller_;
  QString path_;
};
