#pragma once
// What a window tells its language servers: documents opening, changing,
// being saved and closing, the theme kind, and a restart of them all; and
// what it reads back: diagnostics, problems and the running servers.
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/json_writer.h"
#include "lsp/lsp_diagnostic.h"
#include "run/run_session.h"

// Where a definition lies: a workspace path, or the file outside it.
struct DefinitionTarget {
  std::optional<QString> path;
  int line = 1;    // 1-based
  int column = 1;  // 1-based
  std::optional<QString> outsidePath;
  bool operator==(const DefinitionTarget&) const = default;
};

struct LspReference {
  QString path;
  int line = 1;    // 1-based
  int column = 1;  // 1-based
  bool operator==(const LspReference&) const = default;
};

// An action a server offered; it is applied by the server that offered it,
// and by none once that server has gone.
struct LspCodeAction {
  std::weak_ptr<void> server;
  QString title;
  std::optional<QString> kind;
  bool isPreferred = false;
  QJsonObject json;  // as received: a code action or a bare command
};

// What a rename at an offset would replace, and the name shown to start from.
struct RenameTarget {
  qsizetype start = 0;
  qsizetype end = 0;
  QString placeholder;
  bool operator==(const RenameTarget&) const = default;
};

struct LspCompletions {
  QList<CompletionSuggestion> suggestions;
  bool incomplete = false;
};

class LspManager {
 public:
  virtual ~LspManager();
  // `text` gives the document's current text whenever the manager asks.
  virtual void opened(const QString& path, const std::optional<QString>& languageId,
                      std::function<QString()> text) = 0;
  virtual void closed(const QString& path) = 0;
  // The document's text changed (the manager reads it through `text`), or it was saved.
  virtual void changed(const QString& path) = 0;
  virtual void saved(const QString& path) = 0;
  // Stops every server; finishes when they are gone.
  virtual QCoro::Task<void> stopAll() = 0;
  // The VS Code host hears whether the workbench is dark.
  virtual void vscodeThemeChanged(bool dark) = 0;
  // The VS Code extension host, for a manager that carries it; the others
  // have none: it never starts and its commands fail.
  virtual QCoro::Task<bool> startVsCodeHost();
  // `editor` is {"path", "selections", "tabSize", "insertSpaces"}, or none.
  virtual QCoro::Task<JsonNode> runVsCodeCommand(QString command, JsonNode arguments, std::optional<JsonNode> editor);
  virtual void vscodeEditorChanged(const std::optional<JsonNode>& /*editor*/) {}
  virtual void vscodeSettingsChanged(const JsonNode& /*settings*/) {}
  virtual void logToVsCodeHost(const QString& /*source*/, const QString& /*text*/) {}
  virtual void showVsCodeHostLog() {}
  // The servers' diagnostics of the path, then the JSON service's.
  virtual QList<LspDiagnostic> diagnosticsFor(const QString& path) const = 0;
  // Every diagnostic but hints, as problem rows.
  virtual QList<Problem> problems() const = 0;
  // How many `problems()` there are, without building them.
  virtual int problemCount() const { return int(problems().size()); }
  // Labels of the servers that run, in start order.
  virtual QStringList running() const = 0;

  // The editor's questions about a document, with its current text.
  virtual QCoro::Task<LspCompletions> complete(QString path, QString text, qsizetype offset,
                                               std::optional<QString> trigger) = 0;
  virtual QCoro::Task<std::optional<QString>> hover(QString path, QString text, qsizetype offset) = 0;
  virtual QCoro::Task<std::optional<SignatureHint>> signatureHelp(QString path, QString text, qsizetype offset,
                                                                  bool retrigger, std::optional<QString> trigger) = 0;
  virtual QCoro::Task<std::optional<DefinitionTarget>> definition(QString path, QString text, qsizetype offset) = 0;
  virtual QCoro::Task<QList<LspReference>> references(QString path, QString text, qsizetype offset) = 0;
  virtual QCoro::Task<std::optional<QList<SemanticSpan>>> semanticTokens(QString path, QString text) = 0;
  // Failures of these reach the caller: the user is told.
  virtual QCoro::Task<std::optional<RenameTarget>> prepareRename(QString path, QString text, qsizetype offset) = 0;
  // Whether a server's edit was applied.
  virtual QCoro::Task<bool> rename(QString path, QString text, qsizetype offset, QString newName) = 0;
  virtual QCoro::Task<bool> applyCodeAction(LspCodeAction action) = 0;
  // The edits of the document as the servers hold it now; none when no server formats it.
  virtual QCoro::Task<std::optional<QJsonArray>> formatEdits(QString path, int tabSize) = 0;
  // Every server's actions over the range, preferred ones first; failures stay quiet.
  virtual QCoro::Task<QList<LspCodeAction>> codeActions(QString path, QString text, qsizetype start, qsizetype end,
                                                        std::optional<QStringList> only = std::nullopt) = 0;
  virtual bool canComplete(const QString& path) const = 0;
  virtual bool canSignatureHelp(const QString& path) const = 0;
  virtual bool canFindDefinition(const QString& path) const = 0;
  virtual bool canFindReferences(const QString& path) const = 0;
  virtual bool canColour(const QString& path) const = 0;
  virtual bool canCodeAction(const QString& path) const = 0;
  virtual bool canFormat(const QString& path) const = 0;
  virtual bool canRename(const QString& path) const = 0;
  virtual QSet<QString> triggerCharacters(const QString& path) const = 0;
  virtual QSet<QString> signatureTriggerCharacters(const QString& path) const = 0;
};
