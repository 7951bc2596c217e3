// The VS Code extension host's side of the language-server manager: its
// start on demand, the bridge's requests, commands with the editor's state,
// the notifications to the host and its output log.
#include "core/user_error.h"
#include "l10n/l10n.h"
#include "lsp/language_servers.h"
#include "lsp/language_servers_p.h"
#include "lsp/lsp_protocol.h"

// The extension host is an ordinary entry among the servers, told apart by its contribution id
// alone.
bool LanguageServers::isHost(const Server& server) const { return server.contribution.id == kVsCodeHostId; }

// The message for a caller that found no live host. "Stopped" needs both a host listed in
// `stopped_` and an open workspace; in the other cases the text says that the extensions aren't
// running.
QString LanguageServers::hostDown() const {
  const AppLocalizations& l10n = AppLocalizations::current();
  // A host that exited stays down until a restart, folder or not.
  return stopped_.contains(kVsCodeHostId) && window_.workspace() ? l10n.vsCodeExtensionsStopped()
                                                                  : l10n.vsCodeExtensionsArentRunning();
}

// Connects the bridge to this manager through two closures. Both hold a QPointer, as the bridge
// may call them after the manager is gone: a request then throws a UserError, a notification is
// dropped. With a null bridge startVsCodeHost() gives false from then on.
void LanguageServers::setVsCode(VsCodeBridge* bridge) {
  vscode_ = bridge;
  if (!bridge) return;
  QPointer<LanguageServers> self(this);
  // `self` belongs to the closure and not to the coroutine's frame, so it is read only before the
  // `co_await`; a read after it would need the closure to be still in place.
  bridge->request = [self](QString method, JsonNode params) -> QCoro::Task<JsonNode> {
    if (!self) throw UserError(AppLocalizations::current().vsCodeExtensionsArentRunning());
    QCoro::Task<JsonNode> asking = self->vscodeRequest(std::move(method), std::move(params));
    co_return co_await std::move(asking);
  };
  bridge->notify = [self](const QString& method, const JsonNode& params) {
    if (!self) return;
    // Unlike a request, a notification never starts the host: without a live one it is lost.
    if (const ServerPtr host = self->host(); host && host->live()) host->client->notify(method, params);
  };
}

// Starts the host when needed and waits until it is ready. False without a bridge, a contribution
// or an open workspace, or when the host fails to come up.
QCoro::Task<bool> LanguageServers::startVsCodeHost() {
  QPointer<LanguageServers> self(this);
  if (!vscode_) co_return false;
  const std::optional<LanguageServerContribution> contribution = vscode_->server();
  const std::optional<LspWorkspace> workspace = window_.workspace();
  if (!contribution || !workspace) co_return false;
  // An in-memory workspace has no folder, so its host gets "/" as the root.
  const ServerPtr server = serverFor(*contribution, workspace->folder.value_or(QStringLiteral("/")));
  if (!server) co_return false;
  const asynckit::SharedCompletion<bool> ready = server->ready;
  const bool ok = co_await ready.wait();
  // Being ready once is not enough: during the wait the manager may have been destroyed or the
  // host may have exited, so both are looked at again.
  co_return ok && self && server->live();
}

// Sends one request to the host, starting it first. Errors reach the caller as exceptions: a
// UserError when there is no live host, otherwise what the client's request throws.
QCoro::Task<JsonNode> LanguageServers::vscodeRequest(QString method, JsonNode params) {
  QPointer<LanguageServers> self(this);
  QCoro::Task<bool> starting = startVsCodeHost();
  const bool started = co_await std::move(starting);
  if (!self) throw UserError(AppLocalizations::current().vsCodeExtensionsArentRunning());
  // startVsCodeHost() only answers yes or no, so the host is looked up afresh after the wait.
  const ServerPtr server = self->host();
  if (!started || !server || !server->live()) throw UserError(self->hostDown());
  QCoro::Task<JsonNode> asking = server->client->request(method, std::move(params), kHostRequestTimeoutMs);
  co_return co_await std::move(asking);
}

// The editor's state in the form the host takes: the path becomes a URI of this host and the
// selections pass through unchanged.
JsonNode LanguageServers::editorParams(const Server& host, const JsonNode& editor) {
  JsonNode out = JsonNode::object({{QStringLiteral("uri"), uri(host, editor[QStringLiteral("path")].toString())},
                                   {QStringLiteral("selections"), editor[QStringLiteral("selections")]}});
  // Left out when the editor didn't give them, so the host can tell "not set" from a value.
  for (const char* key : {"tabSize", "insertSpaces"})
    if (editor.contains(QLatin1String(key))) out.set(QLatin1String(key), editor[QLatin1String(key)]);
  return out;
}

// Runs an extension's command with the same start and checks as vscodeRequest(), but under the
// command timeout. Arguments that aren't an array are replaced by an empty one.
QCoro::Task<JsonNode> LanguageServers::runVsCodeCommand(QString command, JsonNode arguments,
                                                        std::optional<JsonNode> editor) {
  QPointer<LanguageServers> self(this);
  QCoro::Task<bool> starting = startVsCodeHost();
  const bool started = co_await std::move(starting);
  const AppLocalizations& l10n = AppLocalizations::current();
  if (!self) throw UserError(l10n.vsCodeExtensionsArentRunning());
  const ServerPtr server = self->host();
  if (!started || !server || !server->live()) throw UserError(self->hostDown());
  JsonNode params = JsonNode::object({{QStringLiteral("command"), command},
                                      {QStringLiteral("arguments"), arguments.isArray() ? arguments : JsonNode::array()}});
  if (editor) {
    const JsonNode& path = (*editor)[QStringLiteral("path")];
    // The command reads the document as the editor holds it now.
    if (path.isString()) self->flush(server, path.string());
    params.set(QStringLiteral("velmoraEditor"), self->editorParams(*server, *editor));
  }
  QCoro::Task<JsonNode> asking =
      server->client->request(QStringLiteral("workspace/executeCommand"), std::move(params), kHostCommandTimeoutMs);
  co_return co_await std::move(asking);
}

// Tells the host which editor is active; an empty object stands for none. It never starts the
// host.
void LanguageServers::vscodeEditorChanged(const std::optional<JsonNode>& editor) {
  const ServerPtr server = host();
  if (!server || !server->live()) return;
  if (!editor) {
    server->client->notify(QStringLiteral("velmora/editor"), JsonNode::object());
    return;
  }
  const QString path = (*editor)[QStringLiteral("path")].toString();
  // A document without an entry in `versions` is not reported at all, so the host keeps the editor
  // it was last told of.
  if (!server->versions.contains(path)) return;
  // The text goes before the selections, whose positions refer to it.
  flush(server, path);
  server->client->notify(QStringLiteral("velmora/editor"), editorParams(*server, *editor));
}

void LanguageServers::vscodeThemeChanged(bool dark) {
  const ServerPtr server = host();
  if (!server || !server->live()) return;
  server->client->notify(QStringLiteral("velmora/theme"),
                         JsonNode::object({{QStringLiteral("kind"), dark ? QStringLiteral("dark") : QStringLiteral("light")}}));
}

void LanguageServers::vscodeSettingsChanged(const JsonNode& settings) {
  const ServerPtr server = host();
  if (!server || !server->live()) return;
  server->client->notify(QStringLiteral("workspace/didChangeConfiguration"),
                         JsonNode::object({{QStringLiteral("settings"), settings}}));
}

// Ends each entry with one newline whether or not the text brought its own: "a" and "a\n" both
// give "[source] a\n", while "a\n\n" keeps its blank line. The host need not be live, only known.
void LanguageServers::logToVsCodeHost(const QString& source, const QString& text) {
  const ServerPtr server = host();
  if (!server || text.isEmpty()) return;
  QString line = text;
  if (line.endsWith(u'\n')) line.chop(1);
  server->session->log(u'[' + source + QStringLiteral("] ") + line + u'\n', OutputKind::stdout_);
}

void LanguageServers::showVsCodeHostLog() {
  if (const ServerPtr server = host()) window_.showSession(server->session);
}

// Rewrites the host's flat list of features as the capabilities a language server would declare,
// so that it can be treated like one. Each call sets every key below again: a feature missing from
// `params` is switched off. For example, {"rename": true} gives a rename provider with prepare
// support, empty trigger lists and false for the rest.
void LanguageServers::hostCapabilities(const ServerPtr& server, const JsonNode& params) {
  if (!params.isObject()) return;
  const auto list = [&](const char* key) {
    const JsonNode& v = params[QLatin1String(key)];
    return v.isArray() ? v : JsonNode::array();
  };
  // Only a real true counts; a missing key or another type reads as false.
  const auto flag = [&](const char* key) { return params[QLatin1String(key)].isBool() && params[QLatin1String(key)].toBool(); };
  // Builds on the capabilities already there, so keys not set below survive.
  JsonNode caps = server->capabilities.isObject() ? server->capabilities : JsonNode::object();
  caps.set(QStringLiteral("completionProvider"),
           JsonNode::object({{QStringLiteral("triggerCharacters"), list("completionTriggerCharacters")}}));
  caps.set(QStringLiteral("signatureHelpProvider"),
           JsonNode::object({{QStringLiteral("triggerCharacters"), list("signatureHelpTriggerCharacters")},
                             {QStringLiteral("retriggerCharacters"), list("signatureHelpRetriggerCharacters")}}));
  caps.set(QStringLiteral("documentFormattingProvider"), flag("formatting"));
  caps.set(QStringLiteral("codeActionProvider"), flag("codeActions"));
  caps.set(QStringLiteral("renameProvider"),
           flag("rename") ? JsonNode::object({{QStringLiteral("prepareProvider"), true}}) : JsonNode(false));
  caps.set(QStringLiteral("referencesProvider"), flag("references"));
  caps.set(QStringLiteral("documentHighlightProvider"), flag("highlights"));
  caps.set(QStringLiteral("documentSymbolProvider"), flag("symbols"));
  server->capabilities = caps;
  // Comes after the assignment, so whatever it sets off sees the new capabilities.
  notify();
}
