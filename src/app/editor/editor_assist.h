#pragma once
// What a code editor asks of whoever serves its file: completion, signature
// help, hover, definitions, quick fixes and semantic colouring. Offsets count
// UTF-16 code units of the editor's current text.
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "lsp/lsp_protocol.h"

// A completion answer; `incomplete`: the source wants to be asked again as typing goes on
// instead of having its list narrowed.
struct CompletionAnswer {
  QList<CompletionSuggestion> suggestions;
  bool incomplete = false;
};

class EditorAssist {
 public:
  virtual ~EditorAssist();
  virtual bool canComplete() const = 0;
  // `trigger` is the character typed that asked for it, none when asked by hand.
  virtual QCoro::Task<CompletionAnswer> complete(qsizetype offset, std::optional<QString> trigger) = 0;
  virtual QSet<QString> triggerCharacters() const = 0;
  virtual QSet<QString> signatureTriggerCharacters() const = 0;
  virtual QCoro::Task<std::optional<SignatureHint>> signatureHelp(qsizetype offset, bool retrigger,
                                                                  std::optional<QString> trigger) = 0;
  // Markdown text; none when there is nothing to show.
  virtual QCoro::Task<std::optional<QString>> hover(qsizetype offset) = 0;
  virtual bool canFindDefinition() const = 0;
  virtual QCoro::Task<bool> hasDefinition(qsizetype offset) = 0;
  virtual QCoro::Task<void> goToDefinition(qsizetype offset) = 0;
  virtual bool canQuickFix() const = 0;
  virtual QCoro::Task<void> quickFix(qsizetype offset) = 0;
  // None when the file is not coloured by a server.
  virtual QCoro::Task<std::optional<QList<SemanticSpan>>> semanticTokens() = 0;
};
