// The language servers' answers to the editor's questions about a document.
#include <QJsonArray>
#include <QJsonObject>

#include "lsp/language_servers.h"
#include "lsp/language_servers_p.h"

namespace {

constexpr int kCompletionTimeoutMs = 8000;
constexpr int kHoverTimeoutMs = 6000;
constexpr int kSignatureTimeoutMs = 6000;
constexpr int kDefinitionTimeoutMs = 10000;
constexpr int kReferencesTimeoutMs = 30000;
constexpr int kSemanticTimeoutMs = 8000;

JsonNode positionNode(const LspPosition& p) {
  return JsonNode::object({{QStringLiteral("line"), p.line}, {QStringLiteral("character"), p.character}});
}

QSet<QString> textsOf(const JsonNode& list) {
  QSet<QString> out;
  if (!list.isArray()) return out;
  for (const JsonNode& item : list.items())
    if (item.isString()) out.insert(item.string());
  return out;
}

}  // namespace

QList<LanguageServers::ServerPtr> LanguageServers::serving(const QString& path, const QString& capability) const {
  QList<ServerPtr> out;
  for (const ServerPtr& server : servers_)
    if (server->versions.contains(path) && server->has(capability) && server->live()) out.append(server);
  return out;
}

JsonNode LanguageServers::documentPosition(const Server& server, const QString& path, const QString& text,
                                           qsizetype offset) const {
  return JsonNode::object({{QStringLiteral("textDocument"), JsonNode::object({{QStringLiteral("uri"), uri(server, path)}})},
                           {QStringLiteral("position"), positionNode(positionOf(text, offset))}});
}

QCoro::Task<std::optional<JsonNode>> LanguageServers::askQuietly(QPointer<LanguageServers> self, ServerPtr server,
                                                                QString path, QString method, JsonNode params,
                                                                int timeoutMs, QString what) {
  self->flush(server, path);
  if (!server->live()) co_return std::nullopt;
  try {
    QCoro::Task<JsonNode> asking = server->client->request(method, std::move(params), timeoutMs);
    JsonNode answer = co_await std::move(asking);
    co_return answer;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (self) self->quietLog(*server, what, error);
  }
  co_return std::nullopt;
}

bool LanguageServers::canComplete(const QString& path) const {
  return jsonTexts_.contains(path) || !serving(path, QStringLiteral("completionProvider")).isEmpty();
}
bool LanguageServers::canSignatureHelp(const QString& path) const {
  return !serving(path, QStringLiteral("signatureHelpProvider")).isEmpty();
}
bool LanguageServers::canFindDefinition(const QString& path) const {
  return !serving(path, QStringLiteral("definitionProvider")).isEmpty();
}
bool LanguageServers::canFindReferences(const QString& path) const {
  return !serving(path, QStringLiteral("referencesProvider")).isEmpty();
}
bool LanguageServers::canColour(const QString& path) const {
  for (const ServerPtr& server : serving(path, QStringLiteral("semanticTokensProvider"))) {
    const JsonNode& full = server->capabilities[QStringLiteral("semanticTokensProvider")][QStringLiteral("full")];
    if ((full.isBool() && full.toBool()) || full.isObject()) return true;
  }
  return false;
}

QSet<QString> LanguageServers::triggerCharacters(const QString& path) const {
  QSet<QString> out;
  if (jsonTexts_.contains(path)) out = {QStringLiteral("\""), QStringLiteral(":")};
  for (const ServerPtr& server : serving(path, QStringLiteral("completionProvider")))
    out += textsOf(server->capabilities[QStringLiteral("completionProvider")][QStringLiteral("triggerCharacters")]);
  return out;
}

QSet<QString> LanguageServers::signatureTriggerCharacters(const QString& path) const {
  QSet<QString> out;
  for (const ServerPtr& server : serving(path, QStringLiteral("signatureHelpProvider"))) {
    const JsonNode& provider = server->capabilities[QStringLiteral("signatureHelpProvider")];
    out += textsOf(provider[QStringLiteral("triggerCharacters")]);
    out += textsOf(provider[QStringLiteral("retriggerCharacters")]);
  }
  return out;
}

QCoro::Task<LspCompletions> LanguageServers::complete(QString path, QString text, qsizetype offset,
                                                      std::optional<QString> trigger) {
  QPointer<LanguageServers> self(this);
  LspCompletions result;
  const QList<ServerPtr> servers = serving(path, QStringLiteral("completionProvider"));
  for (const ServerPtr& server : servers) {
    if (!self) break;
    JsonNode params = self->documentPosition(*server, path, text, offset);
    const QSet<QString> declared =
        textsOf(server->capabilities[QStringLiteral("completionProvider")][QStringLiteral("triggerCharacters")]);
    // A character the server did not ask for is an ordinary invocation to it.
    if (trigger && declared.contains(*trigger))
      params.set(QStringLiteral("context"),
                 JsonNode::object({{QStringLiteral("triggerKind"), 2}, {QStringLiteral("triggerCharacter"), *trigger}}));
    else
      params.set(QStringLiteral("context"), JsonNode::object({{QStringLiteral("triggerKind"), 1}}));
    QCoro::Task<std::optional<JsonNode>> asking =
        askQuietly(self, server, path, QStringLiteral("textDocument/completion"), std::move(params),
                   kCompletionTimeoutMs, QStringLiteral("completion"));
    const std::optional<JsonNode> answer = co_await std::move(asking);
    if (!answer) continue;
    const JsonNode* items = answer->isArray() ? &*answer : nullptr;
    if (answer->isObject()) {
      items = &(*answer)[QStringLiteral("items")];
      if ((*answer)[QStringLiteral("isIncomplete")].toBool()) result.incomplete = true;
    }
    if (!items || !items->isArray()) continue;
    int taken = 0;
    for (const JsonNode& item : items->items()) {
      if (!item.isObject()) continue;
      if (taken++ >= kMaxCompletionItems) break;
      result.suggestions.append(CompletionSuggestion::fromLsp(item.toJson().toObject(), text));
    }
  }
  co_return result;
}

QCoro::Task<std::optional<QString>> LanguageServers::hover(QString path, QString text, qsizetype offset) {
  QPointer<LanguageServers> self(this);
  QStringList parts;
  const QList<ServerPtr> servers = serving(path, QStringLiteral("hoverProvider"));
  for (const ServerPtr& server : servers) {
    if (!self) break;
    QCoro::Task<std::optional<JsonNode>> asking =
        askQuietly(self, server, path, QStringLiteral("textDocument/hover"),
                   self->documentPosition(*server, path, text, offset), kHoverTimeoutMs, QStringLiteral("hover"));
    const std::optional<JsonNode> answer = co_await std::move(asking);
    if (!answer || !answer->isObject()) continue;
    const QString part = hoverText((*answer)[QStringLiteral("contents")].toJson()).trimmed();
    if (!part.isEmpty()) parts.append(part);
  }
  if (parts.isEmpty()) co_return std::nullopt;
  co_return parts.join(QStringLiteral("\n\n---\n\n"));
}

QCoro::Task<std::optional<SignatureHint>> LanguageServers::signatureHelp(QString path, QString text, qsizetype offset,
                                                                         bool retrigger, std::optional<QString> trigger) {
  QPointer<LanguageServers> self(this);
  const QList<ServerPtr> servers = serving(path, QStringLiteral("signatureHelpProvider"));
  for (const ServerPtr& server : servers) {
    if (!self) break;
    JsonNode params = self->documentPosition(*server, path, text, offset);
    JsonNode context = JsonNode::object({{QStringLiteral("triggerKind"), trigger ? 2 : 3}});
    if (trigger) context.set(QStringLiteral("triggerCharacter"), *trigger);
    context.set(QStringLiteral("isRetrigger"), retrigger);
    params.set(QStringLiteral("context"), context);
    QCoro::Task<std::optional<JsonNode>> asking =
        askQuietly(self, server, path, QStringLiteral("textDocument/signatureHelp"), std::move(params),
                   kSignatureTimeoutMs, QStringLiteral("signature help"));
    const std::optional<JsonNode> answer = co_await std::move(asking);
    if (!answer) continue;
    if (std::optional<SignatureHint> hint = SignatureHint::fromLsp(answer->toJson())) co_return hint;
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<DefinitionTarget>> LanguageServers::definition(QString path, QString text, qsizetype offset) {
  QPointer<LanguageServers> self(this);
  const QList<ServerPtr> servers = serving(path, QStringLiteral("definitionProvider"));
  for (const ServerPtr& server : servers) {
    if (!self) break;
    QCoro::Task<std::optional<JsonNode>> asking =
        askQuietly(self, server, path, QStringLiteral("textDocument/definition"),
                   self->documentPosition(*server, path, text, offset), kDefinitionTimeoutMs,
                   QStringLiteral("definition"));
    const std::optional<JsonNode> answer = co_await std::move(asking);
    if (!answer || !self) continue;
    JsonNode target = *answer;
    if (target.isArray()) {
      if (target.items().isEmpty()) continue;
      const JsonNode first = target.items().first();
      target = first;
    }
    if (!target.isObject()) continue;
    const JsonNode& uriNode =
        target.contains(QStringLiteral("targetUri")) ? target[QStringLiteral("targetUri")] : target[QStringLiteral("uri")];
    const JsonNode* range = nullptr;
    for (const char* key : {"targetSelectionRange", "targetRange", "range"})
      if (target[QString::fromLatin1(key)].isObject()) {
        range = &target[QString::fromLatin1(key)];
        break;
      }
    if (!uriNode.isString() || !range) continue;
    const LspPosition start = lspPositionOf((*range)[QStringLiteral("start")]);
    DefinitionTarget out;
    out.line = start.line + 1;
    out.column = start.character + 1;
    out.path = self->pathOf(*server, uriNode.string());
    if (!out.path) out.outsidePath = uriPath(uriNode.string(), server->remote && server->windows);
    co_return out;
  }
  co_return std::nullopt;
}

QCoro::Task<QList<LspReference>> LanguageServers::references(QString path, QString text, qsizetype offset) {
  QPointer<LanguageServers> self(this);
  QList<LspReference> out;
  const QList<ServerPtr> servers = serving(path, QStringLiteral("referencesProvider"));
  for (const ServerPtr& server : servers) {
    if (!self) break;
    JsonNode params = self->documentPosition(*server, path, text, offset);
    params.set(QStringLiteral("context"), JsonNode::object({{QStringLiteral("includeDeclaration"), true}}));
    QCoro::Task<std::optional<JsonNode>> asking =
        askQuietly(self, server, path, QStringLiteral("textDocument/references"), std::move(params),
                   kReferencesTimeoutMs, QStringLiteral("references"));
    const std::optional<JsonNode> answer = co_await std::move(asking);
    if (!answer || !answer->isArray() || !self) continue;
    for (const JsonNode& item : answer->items()) {
      const JsonNode& uriNode = item[QStringLiteral("uri")];
      const JsonNode& range = item[QStringLiteral("range")];
      if (!uriNode.isString() || !range.isObject()) continue;
      const std::optional<QString> where = self->pathOf(*server, uriNode.string());
      if (!where) continue;
      const LspPosition start = lspPositionOf(range[QStringLiteral("start")]);
      const LspReference reference{*where, start.line + 1, start.character + 1};
      if (!out.contains(reference)) out.append(reference);
    }
  }
  co_return out;
}

QCoro::Task<std::optional<QList<SemanticSpan>>> LanguageServers::semanticTokens(QString path, QString text) {
  QPointer<LanguageServers> self(this);
  const QList<ServerPtr> servers = serving(path, QStringLiteral("semanticTokensProvider"));
  for (const ServerPtr& server : servers) {
    if (!self) break;
    const JsonNode& provider = server->capabilities[QStringLiteral("semanticTokensProvider")];
    const JsonNode& full = provider[QStringLiteral("full")];
    if (!((full.isBool() && full.toBool()) || full.isObject())) continue;
    const JsonNode& legend = provider[QStringLiteral("legend")];
    QStringList types;
    QStringList modifiers;
    for (const JsonNode& t : legend[QStringLiteral("tokenTypes")].isArray() ? legend[QStringLiteral("tokenTypes")].items()
                                                                             : QList<JsonNode>())
      if (t.isString()) types.append(t.string());
    for (const JsonNode& m : legend[QStringLiteral("tokenModifiers")].isArray()
                                 ? legend[QStringLiteral("tokenModifiers")].items()
                                 : QList<JsonNode>())
      if (m.isString()) modifiers.append(m.string());
    QCoro::Task<std::optional<JsonNode>> asking = askQuietly(
        self, server, path, QStringLiteral("textDocument/semanticTokens/full"),
        JsonNode::object({{QStringLiteral("textDocument"), JsonNode::object({{QStringLiteral("uri"), self->uri(*server, path)}})}}),
        kSemanticTimeoutMs, QStringLiteral("semantic tokens"));
    const std::optional<JsonNode> answer = co_await std::move(asking);
    if (!answer || !answer->isObject() || !(*answer)[QStringLiteral("data")].isArray()) continue;
    co_return decodeSemanticTokens(text, (*answer)[QStringLiteral("data")].toJson().toArray(), types, modifiers);
  }
  co_return std::nullopt;
}
