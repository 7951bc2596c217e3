/*
 * Gives a manager without a VS Code host its defaults: starting yields false, commands fail with a
 * UserError.
 */
#include "lsp/lsp_manager.h"

#include "core/user_error.h"
#include "l10n/l10n.h"

LspManager::~LspManager() = default;

QCoro::Task<bool> LspManager::startVsCodeHost() { co_return false; }

QCoro::Task<JsonNode> LspManager::runVsCodeCommand(QString, JsonNode, std::optional<JsonNode>) {
  // The co_return below is never reached but makes this a coroutine, so the error travels in the
  // task.
  throw UserError(AppLocalizations::current().vsCodeExtensionsArentRunning());
  co_return JsonNode();
}
