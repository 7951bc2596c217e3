// The JSON service as the window's language services own it.
#include <QPointer>

#include "core/user_error.h"
#include "extensions/extension_host.h"
#include "json_assist/json_language_service.h"
#include "l10n/gen/app_localizations.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

// Connects the JSON service to the window through callbacks, one for the extensions' schema
// associations and one for reading files of the workspace.
QCoro::Task<QString> readThrough(std::shared_ptr<WorkspaceFs> workspace, QString path) {
  if (!workspace) throw UserError(AppLocalizations::current().noFolderIsOpen());
  QCoro::Task<QString> reading = workspace->readText(path);
  co_return co_await std::move(reading);
}

}  // namespace

std::unique_ptr<JsonLanguageService> AppState::makeJsonService() {
  JsonServiceHost host;
  QPointer<AppState> self(this);
  host.schemaAssociations = [self] {
    return self ? self->extensions.jsonSchemas() : QList<JsonSchemaAssociation>{};
  };
  // The workspace is chosen at each call, so reads follow a newly opened folder. Once the window
  // is gone, or with no folder open, readThrough gets null and throws the UserError.
  host.readFile = [self](QString path) { return readThrough(self ? self->fs : nullptr, std::move(path)); };
  host.log = &log_;
  return std::make_unique<BuiltinJsonService>(std::move(host));
}
