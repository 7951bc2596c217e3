#pragma once
// What the language-server manager reaches of its window. The window's model
// ranks above the language services, so it is handed in through this interface
// (the built-in JSON service likewise, through lsp/json_service.h).
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "core/insertion_ordered_map.h"
#include "extensions/contributions.h"
#include "extensions/json_schema_association.h"
#include "extensions/setup.h"
#include "lsp/json_service.h"

class AppLog;
class EditableDocuments;
class RunSession;

// The open workspace as the servers see it.
struct LspWorkspace {
  std::optional<QString> folder;  // on disk; none for an in-memory workspace
  QString name;                   // the folder's base name, or the in-memory workspace's name
};

class LspWindow {
 public:
  virtual ~LspWindow();
  // None when no workspace is open.
  virtual std::optional<LspWorkspace> workspace() const = 0;
  // Where language servers run now; none when nowhere.
  virtual std::optional<SetupTarget> lspTarget() = 0;
  // Puts the session first in the window's sessions / shows it in the Output view.
  virtual void addSession(std::shared_ptr<RunSession> session) = 0;
  virtual void showSession(const std::shared_ptr<RunSession>& session) = 0;
  // Workspace-relative path ("/") to text, with the editors' unsaved text.
  virtual QCoro::Task<InsertionOrderedMap<QString>> workspaceSnapshot() = 0;
  // The installed tool's executable for the command, or none.
  virtual QCoro::Task<std::optional<QString>> toolPathFor(QString command, QString path) = 0;
  // The diagnostics of the path changed, or (none) those of any paths.
  virtual void diagnosticsChanged(const std::optional<QString>& path) = 0;
  // The extension host's answers.
  virtual QList<LanguageServerContribution> languageServersFor(const QString& languageId) const = 0;
  virtual std::optional<QString> languageForPath(const QString& path) const = 0;
  virtual QList<JsonSchemaAssociation> jsonSchemas() const = 0;
  // A file of the open workspace; fails when none is open.
  virtual QCoro::Task<QString> readFile(QString path) = 0;
  virtual AppLog& log() = 0;
  // What servers' edits change; none where nothing may be edited.
  virtual EditableDocuments* documents() { return nullptr; }
};
