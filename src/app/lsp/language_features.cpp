// The language servers' answers to the editor's questions about a document.
#include <QJsonArray>
#include <QJsonObject>

#include "core/log.h"
#include "lsp/language_servers.h"
#include "lsp/language_servers_p.h"
#include "lsp/workspace_edit.h"

namespace {

// Milliseconds, counted for one request to one server. Servers are asked one after another, so a
// completion put to two silent servers can take 2 x 8000 ms, 16 seconds, before it gives up.
// Commands get the longest limit, five minutes, because executeCommand waits for the command's
// answer.
constexpr int kCompletionTimeoutMs = 8000;
constexpr int kHoverTimeoutMs = 6000;
constexpr int kSignatureTimeoutMs = 6000;
constexpr int kDefinitionTimeoutMs = 10000;
constexpr int kReferencesTimeoutMs = 30000;
constexpr int kSemanticTimeoutMs = 8000;
constexpr int kRenameTimeoutMs = 30000;
constexpr int kPrepareRenameTimeoutMs = 10000;
constexpr int kCodeActionTimeoutMs = 10000;
constexpr int kResolveTimeoutMs = 10000;
constexpr int kCommandTimeoutMs = 300000;
constexpr int kFormatTimeoutMs = 30000;

JsonNode positionNode(const LspPosition& p) {
  return JsonNode::object({{QStringLiteral("line"), p.line}, {QStringLiteral("character"), p.character}});
}

// A node that is not an array gives the empty set, so callers can pass an optional capability
// field without first checking that the server declared it.
QSet<QString> textsOf(const JsonNode& list) {
  QSet<QString> out;
  if (!list.isArray()) return out;
  for (const JsonNode& item : list.items())
    if (item.isString()) out.insert(item.string());
  return out;
}

// Takes a whole code point, so callers must join surrogate pairs first: half a pair is no letter
// and would end a name early.
bool isNameCharacter(char32_t c) {
  return c == U'_' || c == U'$' || QChar::isLetterOrNumber(c);
}

// The run of name characters (of any script) around the offset.
std::optional<RenameTarget> wordAround(const QString& text, qsizetype offset) {
  offset = std::clamp<qsizetype>(offset, 0, text.size());
  // Reads the code point that ends at the offset and reports its width, 2 for a surrogate pair, so
  // the walk never stops inside one. The offset must be above zero, which the loop tests before it
  // calls.
  const auto before = [&](qsizetype at, qsizetype* width) -> char32_t {
    *width = 1;
    if (at >= 2 && text[at - 1].isLowSurrogate() && text[at - 2].isHighSurrogate()) {
      *width = 2;
      return QChar::surrogateToUcs4(text[at - 2], text[at - 1]);
    }
    return text[at - 1].unicode();
  };
  // The mirror image for the code point that starts at the offset, which must lie below the text's
  // size.
  const auto after = [&](qsizetype at, qsizetype* width) -> char32_t {
    *width = 1;
    if (at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate()) {
      *width = 2;
      return QChar::surrogateToUcs4(text[at], text[at + 1]);
    }
    return text[at].unicode();
  };
  // The run grows both ways, so a caret just behind a word still finds it: in "foo_bar + 1" the
  // offsets 4 and 7 both give 0 to 7. At offset 8, between the space and the plus, neither end
  // moves and there is no target.
  qsizetype start = offset;
  qsizetype width = 0;
  while (start > 0 && isNameCharacter(before(start, &width))) start -= width;
  qsizetype end = offset;
  while (end < text.size() && isNameCharacter(after(end, &width))) end += width;
  if (start == end) return std::nullopt;
  return RenameTarget{start, end, text.mid(start, end - start)};
}

// Both ends count as inside. For a diagnostic from 3:4 to 3:8, an empty range at 3:8 touches it
// and one at 3:9 does not.
bool touches(const LspDiagnostic& d, const LspPosition& start, const LspPosition& end) {
  const auto before = [](const LspPosition& a, const LspPosition& b) {
    return a.line < b.line || (a.line == b.line && a.character < b.character);
  };
  return !before(d.end, start) && !before(end, d.start);
}

}  // namespace

// The result keeps the order of servers_, which decides who wins in the methods that take the
// first usable answer. It holds shared pointers, so a server stays allocated while a coroutine
// waits, though it may stop being live in the meantime.
QList<LanguageServers::ServerPtr> LanguageServers::serving(const QString& path, const QString& capability) const {
  QList<ServerPtr> out;
  for (const ServerPtr& server : servers_)
    if (server->versions.contains(path) && server->has(capability) && server->live()) out.append(server);
  return out;
}

// The uri depends on the server as well as the path, so these parameters are built anew for each
// server. The offset must have been taken from the very text passed in.
JsonNode LanguageServers::documentPosition(const Server& server, const QString& path, const QString& text,
                                           qsizetype offset) const {
  return JsonNode::object({{QStringLiteral("textDocument"), JsonNode::object({{QStringLiteral("uri"), uri(server, path)}})},
                           {QStringLiteral("position"), positionNode(positionOf(text, offset))}});
}

// Turns a failed request into a log entry and nullopt, so that the caller's loop goes on to the
// next server. The start uses self without a test because a QCoro task runs at once up to its
// first suspension, and the callers test the pointer just before.
QCoro::Task<std::optional<JsonNode>> LanguageServers::askQuietly(QPointer<LanguageServers> self, ServerPtr server,
                                                                QString path, QString method, JsonNode params,
                                                                int timeoutMs, QString what) {
  // The server needs the current text before it is asked about a position in it. It is tested for
  // being live again because the caller's list may be old by now: servers earlier in the loop were
  // awaited since.
  self->flush(server, path);
  if (!server->live()) co_return std::nullopt;
  try {
    QCoro::Task<JsonNode> asking = server->client->request(method, std::move(params), timeoutMs);
    JsonNode answer = co_await std::move(asking);
    co_return answer;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // The owner may be gone by the time the request fails, so the log is reached through the
    // guarded pointer. The server is held by this coroutine and needs no such test.
    if (self) self->quietLog(*server, what, error);
  }
  co_return std::nullopt;
}

// A path in jsonTexts_ counts as completable even with no server at all; triggerCharacters
// likewise adds the quote and the colon for it.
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
bool LanguageServers::canCodeAction(const QString& path) const {
  return !serving(path, QStringLiteral("codeActionProvider")).isEmpty();
}
bool LanguageServers::canFormat(const QString& path) const {
  return !serving(path, QStringLiteral("documentFormattingProvider")).isEmpty();
}
bool LanguageServers::canRename(const QString& path) const {
  return !serving(path, QStringLiteral("renameProvider")).isEmpty();
}
// Declaring the provider is not enough: semanticTokens requests the whole document, so full must
// be true or an options object. A server that offers ranges alone does not count.
bool LanguageServers::canColour(const QString& path) const {
  for (const ServerPtr& server : serving(path, QStringLiteral("semanticTokensProvider"))) {
    const JsonNode& full = server->capabilities[QStringLiteral("semanticTokensProvider")][QStringLiteral("full")];
    if ((full.isBool() && full.toBool()) || full.isObject()) return true;
  }
  return false;
}

// This is a union, so it can hold a character that one of the servers never declared. The complete
// method sorts that out for each server.
QSet<QString> LanguageServers::triggerCharacters(const QString& path) const {
  QSet<QString> out;
  if (jsonTexts_.contains(path)) out = {QStringLiteral("\""), QStringLiteral(":")};
  for (const ServerPtr& server : serving(path, QStringLiteral("completionProvider")))
    out += textsOf(server->capabilities[QStringLiteral("completionProvider")][QStringLiteral("triggerCharacters")]);
  return out;
}

// Characters that open the help and those that only refresh it share one set. The server learns
// which case applies from the retrigger argument of signatureHelp.
QSet<QString> LanguageServers::signatureTriggerCharacters(const QString& path) const {
  QSet<QString> out;
  for (const ServerPtr& server : serving(path, QStringLiteral("signatureHelpProvider"))) {
    const JsonNode& provider = server->capabilities[QStringLiteral("signatureHelpProvider")];
    out += textsOf(provider[QStringLiteral("triggerCharacters")]);
    out += textsOf(provider[QStringLiteral("retriggerCharacters")]);
  }
  return out;
}

// Suggestions are appended in server order, and a server that fails adds nothing. After each wait
// self is tested again, because the object can be destroyed while the coroutine is suspended; what
// was collected until then is still returned.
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
    // The protocol allows a bare array or an object with items. Null leaves the pointer unset, and
    // the server is passed over. A single incomplete list marks the merged result as incomplete.
    const JsonNode* items = answer->isArray() ? &*answer : nullptr;
    if (answer->isObject()) {
      items = &(*answer)[QStringLiteral("items")];
      if ((*answer)[QStringLiteral("isIncomplete")].toBool()) result.incomplete = true;
    }
    if (!items || !items->isArray()) continue;
    int taken = 0;
    for (const JsonNode& item : items->items()) {
      if (!item.isObject()) continue;
      // The cap holds for each server, not for the merged list. The old count is compared, so with
      // a cap of 3 the fourth object sees 3 and ends the loop.
      if (taken++ >= kMaxCompletionItems) break;
      result.suggestions.append(CompletionSuggestion::fromLsp(item.toJson().toObject(), text));
    }
  }
  co_return result;
}

// Unlike definition, this does not stop at the first answer: the parts of all answering servers
// are joined with a Markdown rule between them. Blank contents add no part, so no stray rule
// appears.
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

// The first server whose answer yields a hint ends the search; null or unusable answers move on to
// the next.
QCoro::Task<std::optional<SignatureHint>> LanguageServers::signatureHelp(QString path, QString text, qsizetype offset,
                                                                         bool retrigger, std::optional<QString> trigger) {
  QPointer<LanguageServers> self(this);
  const QList<ServerPtr> servers = serving(path, QStringLiteral("signatureHelpProvider"));
  for (const ServerPtr& server : servers) {
    if (!self) break;
    JsonNode params = self->documentPosition(*server, path, text, offset);
    // In the protocol 2 stands for a typed trigger character and 3 for a content or cursor change.
    // A call without a trigger is therefore never reported as an explicit invocation, which would
    // be 1.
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
    // The mapping below needs the owner, so its loss skips the answer, and the test at the top of
    // the loop then ends the search.
    if (!answer || !self) continue;
    JsonNode target = *answer;
    // Of several locations only the first is followed, and an empty array leaves the question to
    // the next server. The item is copied out first so that the assignment never reads from the
    // array it replaces.
    if (target.isArray()) {
      if (target.items().isEmpty()) continue;
      const JsonNode first = target.items().first();
      target = first;
    }
    if (!target.isObject()) continue;
    // A location link names its file in targetUri, a plain location in uri.
    const JsonNode& uriNode =
        target.contains(QStringLiteral("targetUri")) ? target[QStringLiteral("targetUri")] : target[QStringLiteral("uri")];
    // Tried from the most exact: a link's selection range marks the name itself and targetRange
    // the whole declaration, while range belongs to a plain location.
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
    // Callers must look at both fields: a file that pathOf cannot map leaves path empty and is
    // named here instead.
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
      // Places without a mapped path are dropped here, whereas definition still reports them
      // through outsidePath.
      if (!where) continue;
      const LspPosition start = lspPositionOf(range[QStringLiteral("start")]);
      const LspReference reference{*where, start.line + 1, start.character + 1};
      // Several servers can report the same place; it is kept once, where it was first found.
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
    // The same condition as in canColour, repeated because another server may have satisfied it
    // there.
    if (!((full.isBool() && full.toBool()) || full.isObject())) continue;
    // Token data refers to types by index and to modifiers by bit position in these lists, so the
    // legend has to come from the server that sends the data.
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
    // An empty data array still counts as an answer and ends the search; nullopt means that no
    // server gave one.
    if (!answer || !answer->isObject() || !(*answer)[QStringLiteral("data")].isArray()) continue;
    co_return decodeSemanticTokens(text, (*answer)[QStringLiteral("data")].toJson().toArray(), types, modifiers);
  }
  co_return std::nullopt;
}

// The lambdas may be called after a suspension. They therefore hold the server by shared pointer
// but this object only through the guarded one, and pathOf answers nullopt once the owner is gone.
QCoro::Task<bool> LanguageServers::applyServerEdit(ServerPtr server, QJsonObject edit, QHash<QString, QString> basis) {
  EditableDocuments* documents = window_.documents();
  if (!documents) co_return false;
  QPointer<LanguageServers> self(this);
  WorkspaceEditContext context;
  context.label = server->contribution.label;
  context.pathOf = [self, server](const QString& uri) -> std::optional<QString> {
    if (!self) return std::nullopt;
    return self->pathOf(*server, uri);
  };
  // The version and text the server last heard of, which a versioned edit must name.
  context.sent = [server](const QString& path) -> std::optional<SentDocument> {
    if (!server->versions.contains(path)) return std::nullopt;
    return SentDocument{server->versions.value(path), server->sentTexts.value(path)};
  };
  // Texts by path that the edit's offsets were computed from. The rename method passes the text it
  // asked about, applyCodeAction passes none.
  context.basis = std::move(basis);
  QCoro::Task<bool> applying = applyWorkspaceEdit(*documents, std::move(edit), std::move(context), window_.log());
  co_return co_await std::move(applying);
}

// Only the first server is consulted, and only if it declares prepareProvider; otherwise the word
// around the offset is the target. Failures reach the caller as exceptions, not as log entries as
// in askQuietly.
QCoro::Task<std::optional<RenameTarget>> LanguageServers::prepareRename(QString path, QString text, qsizetype offset) {
  const QList<ServerPtr> servers = serving(path, QStringLiteral("renameProvider"));
  if (!servers.isEmpty()) {
    const ServerPtr server = servers.first();
    const JsonNode& provider = server->capabilities[QStringLiteral("renameProvider")];
    if (provider[QStringLiteral("prepareProvider")].toBool()) {
      flush(server, path);
      if (!server->live()) throw LspStopped();
      QCoro::Task<JsonNode> asking = server->client->request(
          QStringLiteral("textDocument/prepareRename"), documentPosition(*server, path, text, offset),
          kPrepareRenameTimeoutMs);
      const JsonNode answer = co_await std::move(asking);
      // Null is the server's word that nothing can be renamed here, so it must not fall through to
      // wordAround.
      if (answer.isNull()) co_return std::nullopt;
      // The range comes either beside a placeholder or bare, with start and end at the top level.
      // An answer with defaultBehavior has neither form and leads to wordAround.
      const JsonNode* range = nullptr;
      if (answer[QStringLiteral("range")].isObject()) range = &answer[QStringLiteral("range")];
      else if (answer[QStringLiteral("start")].isObject()) range = &answer;
      if (range) {
        const qsizetype start = offsetOf(text, lspPositionOf((*range)[QStringLiteral("start")]));
        // An end before the start is raised to it, since mid would read a length of -1 as the rest
        // of the text.
        const qsizetype end = std::max(start, offsetOf(text, lspPositionOf((*range)[QStringLiteral("end")])));
        const JsonNode& placeholder = answer[QStringLiteral("placeholder")];
        co_return RenameTarget{start, end, placeholder.isString() ? placeholder.string() : text.mid(start, end - start)};
      }
    }
  }
  co_return wordAround(text, offset);
}

// The first server that answers with an object decides: the outcome of applying its edit is
// returned, even when false, and later servers are not asked. A stopped server or a failed request
// throws.
QCoro::Task<bool> LanguageServers::rename(QString path, QString text, qsizetype offset, QString newName) {
  QPointer<LanguageServers> self(this);
  const QList<ServerPtr> servers = serving(path, QStringLiteral("renameProvider"));
  for (const ServerPtr& server : servers) {
    if (!self) co_return false;
    self->flush(server, path);
    if (!server->live()) throw LspStopped();
    JsonNode params = self->documentPosition(*server, path, text, offset);
    params.set(QStringLiteral("newName"), newName);
    QCoro::Task<JsonNode> asking =
        server->client->request(QStringLiteral("textDocument/rename"), std::move(params), kRenameTimeoutMs);
    const JsonNode answer = co_await std::move(asking);
    if (!self) co_return false;
    if (!answer.isObject()) continue;
    // Offsets of the answer fit the text it was asked about, nothing typed since.
    QCoro::Task<bool> applying = self->applyServerEdit(server, answer.toJson().toObject(), {{path, text}});
    co_return co_await std::move(applying);
  }
  co_return false;
}

QCoro::Task<QList<LspCodeAction>> LanguageServers::codeActions(QString path, QString text, qsizetype start,
                                                               qsizetype end, std::optional<QStringList> only) {
  QPointer<LanguageServers> self(this);
  QList<LspCodeAction> out;
  const LspPosition from = positionOf(text, start);
  // A reversed selection shrinks to a caret at its start: 10 to 4 is sent as 10 to 10.
  const LspPosition to = positionOf(text, std::max(start, end));
  const QList<ServerPtr> servers = serving(path, QStringLiteral("codeActionProvider"));
  for (const ServerPtr& server : servers) {
    if (!self) break;
    // The diagnostics go back in their stored JSON form, limited to those that touch the
    // selection. One without JSON cannot be returned and is left out.
    JsonNode diagnostics = JsonNode::array();
    for (const auto& [where, list] : self->diagnostics_)
      if (where == path)
        for (const LspDiagnostic& d : list)
          if (d.json && touches(d, from, to)) diagnostics.append(*d.json);
    JsonNode context = JsonNode::object({{QStringLiteral("diagnostics"), diagnostics}, {QStringLiteral("triggerKind"), 1}});
    // Without this list the request carries no filter; an empty list would still be sent, as an
    // empty array.
    if (only) {
      JsonNode kinds = JsonNode::array();
      for (const QString& kind : *only) kinds.append(kind);
      context.set(QStringLiteral("only"), kinds);
    }
    JsonNode params = JsonNode::object(
        {{QStringLiteral("textDocument"), JsonNode::object({{QStringLiteral("uri"), self->uri(*server, path)}})},
         {QStringLiteral("range"), JsonNode::object({{QStringLiteral("start"), positionNode(from)},
                                                      {QStringLiteral("end"), positionNode(to)}})},
         {QStringLiteral("context"), context}});
    QCoro::Task<std::optional<JsonNode>> asking =
        askQuietly(self, server, path, QStringLiteral("textDocument/codeAction"), std::move(params),
                   kCodeActionTimeoutMs, QStringLiteral("code actions"));
    const std::optional<JsonNode> answer = co_await std::move(asking);
    if (!answer || !answer->isArray()) continue;
    for (const JsonNode& item : answer->items()) {
      // A disabled action is one the server lists but will not carry out, so it is not offered.
      if (!item.isObject() || item.contains(QStringLiteral("disabled"))) continue;
      LspCodeAction action;
      action.server = server;
      const JsonNode& title = item[QStringLiteral("title")];
      action.title = title.isString() ? title.string() : (title.isNull() ? QString() : writeJson(title));
      if (item[QStringLiteral("kind")].isString()) action.kind = item[QStringLiteral("kind")].string();
      action.isPreferred = item[QStringLiteral("isPreferred")].toBool(false);
      // Kept whole because applyCodeAction reads data, edit and command from it and may send it
      // back to be resolved.
      action.json = item.toJson().toObject();
      out.append(std::move(action));
    }
  }
  // Preferred actions move to the front and the order is otherwise kept: with b and d preferred, a
  // b c d becomes b d a c.
  std::stable_partition(out.begin(), out.end(), [](const LspCodeAction& a) { return a.isPreferred; });
  co_return out;
}

// The answer's value is dropped: success is true and a failure throws, so false is never returned.
// Arguments that are missing or not an array go out as an empty array.
QCoro::Task<bool> LanguageServers::executeCommand(ServerPtr server, QJsonObject command) {
  const QJsonValue arguments = command.value(QLatin1String("arguments"));
  JsonNode params = JsonNode::object(
      {{QStringLiteral("command"), JsonNode::fromJson(command.value(QLatin1String("command")))},
       {QStringLiteral("arguments"), arguments.isArray() ? JsonNode::fromJson(arguments) : JsonNode::array()}});
  if (!server->live()) throw LspStopped();
  QCoro::Task<JsonNode> asking =
      server->client->request(QStringLiteral("workspace/executeCommand"), std::move(params), kCommandTimeoutMs);
  co_await std::move(asking);
  co_return true;
}

QCoro::Task<bool> LanguageServers::applyCodeAction(LspCodeAction action) {
  // The action holds its server weakly, so one that was destroyed since the list was made gives
  // null here. The cast relies on codeActions having stored a Server.
  const ServerPtr server = std::static_pointer_cast<Server>(action.server.lock());
  if (!server || !server->live()) co_return false;
  QPointer<LanguageServers> self(this);
  QJsonObject json = action.json;
  const QJsonValue data = json.value(QLatin1String("data"));
  // Actions of this host that carry an id in their data are applied by the host: only the id is
  // sent, no edit or command is run on this side, and anything but a boolean true counts as
  // failure.
  if (server->contribution.id == kVsCodeHostId && data.isObject() && data.toObject().contains(QLatin1String("velmora"))) {
    QCoro::Task<JsonNode> asking = server->client->request(
        QStringLiteral("velmora/applyCodeAction"),
        JsonNode::object({{QStringLiteral("id"), JsonNode::fromJson(data.toObject().value(QLatin1String("velmora")))}}),
        kCommandTimeoutMs);
    const JsonNode answer = co_await std::move(asking);
    co_return answer.isBool() && answer.toBool();
  }
  // A bare command: the action is the command.
  if (json.value(QLatin1String("command")).isString()) {
    QCoro::Task<bool> running = executeCommand(server, json);
    co_return co_await std::move(running);
  }
  // Servers may leave out the edit and supply it on request. This round trip is made only when
  // both parts are absent and the server declares that it resolves. A reply that is not an object
  // leaves the action as it was.
  if (!json.contains(QLatin1String("edit")) && !json.contains(QLatin1String("command")) &&
      server->capabilities[QStringLiteral("codeActionProvider")][QStringLiteral("resolveProvider")].toBool()) {
    QCoro::Task<JsonNode> resolving =
        server->client->request(QStringLiteral("codeAction/resolve"), JsonNode::fromJson(json), kResolveTimeoutMs);
    const JsonNode resolved = co_await std::move(resolving);
    if (resolved.isObject()) json = resolved.toJson().toObject();
  }
  if (!self) co_return false;
  const QJsonValue edit = json.value(QLatin1String("edit"));
  // The edit comes before the command, as the protocol orders them, because the command may rely
  // on the edited text. If the edit is not applied, the command is not run.
  if (edit.isObject()) {
    QCoro::Task<bool> applying = self->applyServerEdit(server, edit.toObject(), {});
    if (!co_await std::move(applying)) co_return false;
  }
  const QJsonValue command = json.value(QLatin1String("command"));
  // The command is optional here, so its absence is a success.
  if (!command.isObject()) co_return true;
  QCoro::Task<bool> running = executeCommand(server, command.toObject());
  co_return co_await std::move(running);
}

// Returns the edits without applying them. An empty array says that a server answered and wants no
// change; nullopt says that none gave a list. The first list wins, and a failed request throws
// before later servers are asked.
QCoro::Task<std::optional<QJsonArray>> LanguageServers::formatEdits(QString path, int tabSize) {
  QPointer<LanguageServers> self(this);
  const QList<ServerPtr> servers = serving(path, QStringLiteral("documentFormattingProvider"));
  for (const ServerPtr& server : servers) {
    if (!self) break;
    self->flush(server, path);
    if (!server->live()) throw LspStopped();
    JsonNode params = JsonNode::object(
        {{QStringLiteral("textDocument"), JsonNode::object({{QStringLiteral("uri"), self->uri(*server, path)}})},
         {QStringLiteral("options"),
          JsonNode::object({{QStringLiteral("tabSize"), tabSize}, {QStringLiteral("insertSpaces"), true}})}});
    QCoro::Task<JsonNode> asking =
        server->client->request(QStringLiteral("textDocument/formatting"), std::move(params), kFormatTimeoutMs);
    const JsonNode answer = co_await std::move(asking);
    if (!answer.isArray()) continue;
    QJsonArray edits;
    for (const JsonNode& item : answer.items())
      if (item.isObject()) edits.append(item.toJson());
    co_return edits;
  }
  co_return std::nullopt;
}
