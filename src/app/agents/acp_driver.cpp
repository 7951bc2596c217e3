/*
 * Talks JSON-RPC 2.0 with an agent process and turns what it says into events on an AgentHost.
 * start() spawns the transport, runs initialize when there was none, and opens a session; prompt()
 * then runs one turn at a time and ends it with TurnEnded. Outgoing requests wait in pending_
 * under their id until onLine() finds the matching answer, while the agent's own requests go
 * through handle() and serve() and are answered with reply() or fail(). Coroutines that use
 * members after a wait check a QPointer first, because the driver may be destroyed meanwhile.
 * closed() fails whatever still waits, after which start() can spawn again.
 */
#include "agents/acp_driver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include "core/log.h"
#include "core/user_error.h"
#include "velmora_version.h"

namespace {

const QString kTag = QStringLiteral("agents");

// Reads loosely typed fields, so an id sent as a number still works: 3.0 gives "3", 2.5 gives
// "2.5". Null and missing give an empty string, objects and arrays their compact JSON.
QString textOf(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isDouble()) {
    const double d = v.toDouble();
    return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
  }
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (v.isNull() || v.isUndefined()) return QString();
  return QString::fromUtf8(v.isObject() ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
                                        : QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
}

// Stricter than textOf(): a number or null counts as absent instead of being turned into text.
std::optional<QString> optText(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  return std::nullopt;
}

// Cuts a fraction off: 12.9 gives 12.
std::optional<qint64> optInt(const QJsonValue& v) {
  if (v.isDouble()) return qint64(v.toDouble());
  return std::nullopt;
}

// An array is joined with plain spaces, without quoting: ["git", "status"] gives "git status".
// Without a command key there is no value, while a command that is null gives an empty string.
std::optional<QString> commandOf(const QJsonObject& toolCall) {
  const QJsonValue raw = toolCall.value("rawInput");
  if (!raw.isObject() || !raw.toObject().contains("command")) return std::nullopt;
  const QJsonValue command = raw.toObject().value("command");
  if (command.isArray()) {
    QStringList parts;
    for (const QJsonValue& p : command.toArray()) parts.append(textOf(p));
    return parts.join(' ');
  }
  return textOf(command);
}

// The last return is reached for a value outside the enum and refuses, so an unknown answer cannot
// turn into consent.
const char* optionKind(PermissionAnswer answer) {
  switch (answer) {
    case PermissionAnswer::allowOnce:
      return "allow_once";
    case PermissionAnswer::allowAlways:
      return "allow_always";
    case PermissionAnswer::deny:
      return "reject_once";
  }
  return "reject_once";
}

JsonNode exitStatus(int code) { return JsonNode::object({{"exitCode", code}, {"signal", nullptr}}); }

}  // namespace

// Starts no process; spawn_ is first called in start().
AcpDriver::AcpDriver(Spawn spawn, std::optional<QString> preamble, std::optional<JsonNode> meta)
    : spawn_(std::move(spawn)), preamble_(std::move(preamble)), meta_(std::move(meta)) {}

// A transport shared with someone else can outlive the driver, or signal while it is torn down.
// Disconnecting first keeps onLine() and closed() from running on members that are being
// destroyed.
AcpDriver::~AcpDriver() {
  if (transport_) transport_->disconnect(this);
}

// Without a transport the message is dropped silently. That suits a reply that is ready after the
// agent has stopped; request() checks for itself, or it would wait for an answer that cannot come.
void AcpDriver::send(const JsonNode& message) {
  if (transport_) transport_->send(writeJson(message));
}

// Ends with the agent's result, or throws an AcpError when the agent answers with an error or
// closed() runs. Nothing of the driver is touched after the wait, so the callers do the guarding.
QCoro::Task<QJsonValue> AcpDriver::request(QString method, JsonNode params) {
  if (!transport_) throw AcpError(kStoppedCode, QStringLiteral("The agent is not running."));
  const qint64 id = nextId_++;
  asynckit::SharedCompletion<QJsonValue> done;
  // Entered before the send, so that an answer finds its entry however soon it arrives. The
  // completion is shared: onLine() finishes the copy in the table and this one wakes up.
  pending_.insert(id, done);
  send(JsonNode::object({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}));
  co_return co_await done.wait();
}

// Carries no id, so the agent owes no answer and nothing is entered in pending_.
void AcpDriver::notify(const QString& method, JsonNode params) {
  send(JsonNode::object({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}));
}

// The id goes back just as the agent sent it, whether number or string.
void AcpDriver::reply(const JsonNode& id, JsonNode result) {
  send(JsonNode::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}));
}

// Uses JSON-RPC's "internal error" code for each failure, so the message is all that tells the
// agent one cause from another.
void AcpDriver::fail(const JsonNode& id, const QString& message) {
  send(JsonNode::object({{"jsonrpc", "2.0"},
                         {"id", id},
                         {"error", JsonNode::object({{"code", -32603}, {"message", message}})}}));
}

// With a live transport the handshake is skipped and just a new session is opened. So after
// AgentSignInNeeded a caller can run signIn() and call start() again on the same process.
QCoro::Task<void> AcpDriver::start(AgentHost* host, QString cwd, QList<McpServerRef> mcpServers) {
  QPointer<AcpDriver> guard(this);
  host_ = host;
  cwd_ = cwd;
  if (!transport_) {
    std::shared_ptr<AgentTransport> transport = co_await spawn_();
    // If the driver is gone, the new transport was not stored, and the local pointer gives up its
    // share here.
    if (!guard) co_return;
    transport_ = transport;
    connect(transport.get(), &AgentTransport::line, this, &AcpDriver::onLine);
    connect(transport.get(), &AgentTransport::closed, this, &AcpDriver::closed);
    const JsonNode clientInfo =
        JsonNode::object({{"name", "velmora"}, {"title", "Velmora"}, {"version", VELMORA_VERSION}});
    // What is promised here must match what serve() handles: both file methods and the terminal/
    // group. Change the two together.
    const JsonNode capabilities = JsonNode::object(
        {{"fs", JsonNode::object({{"readTextFile", true}, {"writeTextFile", true}})}, {"terminal", true}});
    JsonNode params = JsonNode::object(
        {{"protocolVersion", 1}, {"clientCapabilities", capabilities}, {"clientInfo", clientInfo}});
    const QString method = QStringLiteral("initialize");
    const QJsonValue answer = co_await request(method, params);
    if (!guard) co_return;
    // A null answer passes and reads as an empty object: no sign-in methods and no capabilities.
    if (!answer.isObject() && !answer.isNull())
      throw AcpError(-32603, QStringLiteral("The agent's initialize answer is not an object."));
    const QJsonObject init = answer.toObject();
    // Kept in the agent's order, since signIn() takes the first. Cleared because a respawned
    // process announces its own list.
    signInMethods_.clear();
    for (const QJsonValue& m : init.value("authMethods").toArray()) {
      if (!m.isObject()) continue;
      const QJsonObject o = m.toObject();
      const QString id = textOf(o.value("id"));
      signInMethods_.append({id, o.contains("name") ? textOf(o.value("name")) : id});
    }
    const QJsonObject caps = init.value("agentCapabilities").toObject();
    // A missing flag reads as false, which leads to the cautious forms: context as plain text, and
    // no MCP servers.
    embeddedContext_ = caps.value("promptCapabilities").toObject().value("embeddedContext").toBool();
    mcpHttp_ = caps.value("mcpCapabilities").toObject().value("http").toBool();
    if (init.value("agentInfo").isObject())
      host_->emit_(AgentIdentity{optText(init.value("agentInfo").toObject().value("version")), {}, {}, {}});
  }
  QList<JsonNode> servers;
  if (!mcpServers.isEmpty() && !mcpHttp_) {
    AppLog::instance().warn(kTag, QStringLiteral("The agent takes no MCP servers over HTTP; none offered"));
  } else {
    for (const McpServerRef& ref : mcpServers) {
      QList<JsonNode> headers;
      for (const auto& [name, value] : ref.headers)
        headers.append(JsonNode::object({{"name", name}, {"value", value}}));
      servers.append(JsonNode::object(
          {{"type", "http"}, {"name", ref.name}, {"url", ref.url}, {"headers", JsonNode::array(headers)}}));
    }
  }
  JsonNode params = JsonNode::object({{"cwd", cwd_}, {"mcpServers", JsonNode::array(servers)}});
  // When a metaSource_ is set it decides alone and is asked anew for each session; if it returns
  // nothing, meta_ is not used instead and no _meta is sent.
  if (const std::optional<JsonNode> meta = metaSource_ ? metaSource_() : meta_)
    params.set(QStringLiteral("_meta"), *meta);
  QJsonValue answer;
  try {
    const QString method = QStringLiteral("session/new");
    answer = co_await request(method, params);
  } catch (const AcpError& e) {
    // Besides the code, the wording is checked, as an agent may report a missing sign-in under
    // another code. "Invalid API key" matches through "api key", "Unauthorized" through "auth".
    // Other errors go on unchanged.
    const QString lower = e.message().toLower();
    if (e.code() == -32000 || lower.contains(QLatin1String("auth")) ||
        lower.contains(QLatin1String("api key")))
      throw AgentSignInNeeded();
    throw;
  }
  if (!guard) co_return;
  if (!answer.isObject())
    throw AcpError(-32603, QStringLiteral("The agent's session/new answer is not an object."));
  sessionId_ = textOf(answer.toObject().value("sessionId"));
  // A new session has not seen the preamble, so the next prompt() sends it again.
  firstPrompt_ = true;
  configOptions(answer.toObject().value("configOptions"));
}

// Picks one of three shapes: a link when the item has no text, a fenced text block when the agent
// lacks embeddedContext, otherwise an embedded resource.
JsonNode AcpDriver::block(const ContextItem& item) const {
  QString address;
  if (item.path) {
    address = QUrl::fromLocalFile(abs(*item.path)).toString(QUrl::FullyEncoded);
  } else {
    // Items without a path get an address of our own. Percent-encoding keeps the label a single
    // segment: "a/b c" becomes "a%2Fb%20c".
    address = QStringLiteral("velmora:") + contextKindName(item.kind) + '/' +
              QString::fromUtf8(QUrl::toPercentEncoding(item.label));
  }
  if (!item.text)
    return JsonNode::object({{"type", "resource_link"}, {"uri", address}, {"name", item.label}});
  if (!embeddedContext_) {
    // Only text and links are understood by every agent.
    QString text = item.label;
    // With label "main.cpp" and path "src/main.cpp" the block starts "main.cpp (src/main.cpp):",
    // then the text between fences.
    if (item.path) text += QStringLiteral(" (") + *item.path + ')';
    text += QStringLiteral(":\n```\n") + *item.text + QStringLiteral("\n```");
    return JsonNode::object({{"type", "text"}, {"text", text}});
  }
  return JsonNode::object(
      {{"type", "resource"},
       {"resource", JsonNode::object({{"uri", address}, {"text", *item.text}, {"mimeType", "text/plain"}})}});
}

// The colon test lets drive paths such as "C:/x" through; a path with a colon elsewhere is
// returned as it is, too. With cwd_ "/work", "src/a.cpp" becomes "/work/src/a.cpp".
QString AcpDriver::abs(const QString& path) const {
  if (path.startsWith('/') || path.contains(':')) return path;
  return cwd_ + '/' + path;
}

// Throws when a turn is still open; the flag is held from just before the request until its answer
// or failure.
QCoro::Task<void> AcpDriver::prompt(QString message, QList<ContextItem> context) {
  QPointer<AcpDriver> guard(this);
  if (promptOpen_) throw AcpError(-32600, QStringLiteral("A turn is already running in this session."));
  const bool first = firstPrompt_;
  // Cleared before the wait, so the preamble goes out with one prompt per session, even if that
  // turn fails.
  firstPrompt_ = false;
  QList<JsonNode> blocks;
  if (first && preamble_) blocks.append(JsonNode::object({{"type", "text"}, {"text", *preamble_}}));
  for (const ContextItem& item : context) blocks.append(block(item));
  // The person's message comes last, after the preamble and the context it refers to.
  blocks.append(JsonNode::object({{"type", "text"}, {"text", message}}));
  JsonNode params = JsonNode::object({{"sessionId", sessionId_}, {"prompt", JsonNode::array(blocks)}});
  promptOpen_ = true;
  QJsonValue answer;
  try {
    const QString method = QStringLiteral("session/prompt");
    answer = co_await request(method, params);
  } catch (...) {
    // Without this, one failed turn would make each later prompt() throw.
    if (guard) promptOpen_ = false;
    throw;
  }
  if (!guard) co_return;
  promptOpen_ = false;
  const QJsonObject o = answer.toObject();
  // Sent ahead of TurnEnded, so the host has the token counts before it closes the turn.
  if (o.value("usage").isObject()) {
    const QJsonObject usage = o.value("usage").toObject();
    UsageUpdate update;
    update.inputTokens = optInt(usage.value("inputTokens"));
    update.outputTokens = optInt(usage.value("outputTokens"));
    host_->emit_(update);
  }
  const QJsonValue reason = o.value("stopReason");
  // An answer without a stop reason counts as a normal end, so the host still learns that the turn
  // is over.
  host_->emit_(
      TurnEnded{reason.isUndefined() || reason.isNull() ? QStringLiteral("end_turn") : textOf(reason)});
}

// Just tells the agent and does not wait. The turn stays open until the agent answers
// session/prompt, and prompt() then reports the end.
QCoro::Task<void> AcpDriver::cancel() {
  notify(QStringLiteral("session/cancel"), JsonNode::object({{"sessionId", sessionId_}}));
  co_return;
}

// Uses the first method from initialize; when the agent named none, it returns without a request.
QCoro::Task<void> AcpDriver::signIn() {
  if (signInMethods_.isEmpty()) co_return;
  JsonNode params = JsonNode::object({{"methodId", signInMethods_.first().first}});
  const QString method = QStringLiteral("authenticate");
  co_await request(method, params);
}

// Does nothing before a session exists or when the agent offered no model option.
QCoro::Task<void> AcpDriver::setModel(QString model) {
  QPointer<AcpDriver> guard(this);
  if (sessionId_.isEmpty() || !modelOption_) co_return;
  // The host is shown names, the agent wants values. If "Fast" stands for "m-1", setModel("Fast")
  // sends "m-1"; text that is no known name goes out unchanged.
  JsonNode params = JsonNode::object(
      {{"sessionId", sessionId_}, {"configId", *modelOption_}, {"value", modelValues_.value(model, model)}});
  const QString method = QStringLiteral("session/set_config_option");
  const QJsonValue answer = co_await request(method, params);
  if (!guard) co_return;
  configOptions(answer.toObject().value("configOptions"));
}

// Sorts a line by its fields: no method means an answer to us, a method with an id is a request
// from the agent, and a method without one is a notification. Blank lines and lines that are not a
// JSON object are skipped, so stray output does not disturb the session.
void AcpDriver::onLine(const QString& line) {
  if (line.trimmed().isEmpty()) return;
  const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
  if (!doc.isObject()) return;
  const QJsonObject message = doc.object();
  const QJsonValue method = message.value("method");
  if (method.isUndefined() || method.isNull()) {
    const QJsonValue id = message.value("id");
    // Our ids are numbers, so another kind of id cannot belong to a request of ours. An unknown
    // number, such as a second answer to the same request, is ignored as well.
    if (!id.isDouble()) return;
    const auto it = pending_.find(qint64(id.toDouble()));
    if (it == pending_.end()) return;
    // Copied and taken out of the table before it is finished: a waiter that resumes may call
    // request(), which changes pending_ and would spoil the iterator.
    asynckit::SharedCompletion<QJsonValue> done = it.value();
    pending_.erase(it);
    const QJsonValue error = message.value("error");
    if (error.isObject()) {
      const QJsonObject e = error.toObject();
      done.fail(
          std::make_exception_ptr(AcpError(int(e.value("code").toDouble()), textOf(e.value("message")))));
    } else {
      done.complete(message.value("result"));
    }
    return;
  }
  const QString name = textOf(method);
  const QJsonObject params = message.value("params").toObject();
  const QJsonValue id = message.value("id");
  if (!id.isUndefined() && !id.isNull()) {
    // Detached, because a permission question or terminal/wait_for_exit can take long and later
    // lines must still be read. Answers may therefore leave in another order than the requests
    // came; the id pairs them.
    asynckit::detach(handle(JsonNode::fromJson(id), name, params),
                     QStringLiteral("answering an agent's ") + name);
    return;
  }
  if (!host_) return;
  if (name == QLatin1String("session/update")) {
    onUpdate(params.value("update").toObject());
  } else if (name == QLatin1String("auth/status_update")) {
    QJsonObject account;
    // Takes the account marked active, or the first one listed when none is marked.
    for (const QJsonValue& a : params.value("accounts").toArray()) {
      if (!a.isObject()) continue;
      if (account.isEmpty()) account = a.toObject();
      if (a.toObject().value("active").toBool()) {
        account = a.toObject();
        break;
      }
    }
    if (!account.isEmpty()) host_->emit_(AgentIdentity{{}, textOf(account.value("label")), {}, {}});
  }
}

// Gives each request one answer while the driver lives: the result, or an error with the
// exception's message. EditFailed goes back without a log entry, other exceptions are logged too.
// The arguments are taken by value because they must outlast the waits.
QCoro::Task<void> AcpDriver::handle(JsonNode id, QString method, QJsonObject params) {
  QPointer<AcpDriver> guard(this);
  std::optional<JsonNode> result;
  QString failure;
  try {
    result = co_await serve(method, params);
  } catch (const EditFailed& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    failure = errorText(e);
    AppLog::instance().warn(kTag, "An agent asked for " + method + ", which failed", ErrorValue(e));
  }
  if (!guard) co_return;
  if (result)
    reply(id, *result);
  else
    fail(id, failure);
}

// An unknown or released id throws, which handle() turns into an error answer. The returned
// pointer holds its own share of the run.
std::shared_ptr<CommandRun> AcpDriver::terminal(const QJsonObject& params) const {
  const QString id = textOf(params.value("terminalId"));
  const auto it = terminals_.find(id);
  if (it == terminals_.end()) throw UserError("There is no terminal " + id + ".");
  return it.value();
}

// Returns the result to send. Refusals and unknown methods are thrown, and handle() makes the
// error answer from them.
QCoro::Task<JsonNode> AcpDriver::serve(QString method, QJsonObject params) {
  if (!host_) throw UserError(QStringLiteral("The session has not started."));
  if (method == QLatin1String("fs/read_text_file")) {
    std::optional<int> line, limit;
    if (params.value("line").isDouble()) line = int(params.value("line").toDouble());
    if (params.value("limit").isDouble()) limit = int(params.value("limit").toDouble());
    const QString path = textOf(params.value("path"));
    const QString text = co_await host_->readFile(path, line, limit);
    co_return JsonNode::object({{"content", text}});
  }
  if (method == QLatin1String("fs/write_text_file")) {
    const QString path = textOf(params.value("path"));
    const QString content = textOf(params.value("content"));
    co_await host_->writeFile(path, content);
    co_return JsonNode::object();
  }
  if (method == QLatin1String("session/request_permission")) co_return co_await permission(params);
  if (method == QLatin1String("terminal/create")) {
    QPointer<AcpDriver> guard(this);
    const QString command = textOf(params.value("command"));
    QStringList args;
    for (const QJsonValue& a : params.value("args").toArray()) args.append(textOf(a));
    QStringList words{command};
    for (const QString& a : args) words.append(shellQuote(a));
    // This joined line serves the question, the rule check and the lookup in granted_; the command
    // itself is started from the separate command and args.
    const QString line = words.join(u' ');
    // An agent runs what it counts as harmless without asking: what the
    // person's rules say to ask about is asked here, once.
    PermissionRequest request;
    request.title = line;
    request.command = line;
    request.kind = QStringLiteral("execute");
    // A yes given in permission() is used up here, as remove() is true once per entry. If "make"
    // was allowed there, the next terminal/create for "make" asks nothing, and the one after asks
    // again. The texts must be identical for this.
    if (host_->ruleFor(request) == RuleAnswer::ask && !granted_.remove(line)) {
      const std::optional<PermissionAnswer> answer = co_await host_->requestPermission(request);
      // The driver may be gone after the wait, so this must come before host_ is used. handle()
      // then finds its own guard empty and sends nothing.
      if (!guard || !host_) throw EditFailed(QStringLiteral("The session ended."));
      // No answer counts as a refusal.
      if (!answer || *answer == PermissionAnswer::deny)
        throw EditFailed(QStringLiteral("The person did not allow ") + line + '.');
    }
    std::shared_ptr<CommandRun> run = host_->startCommand(command, args);
    // The number goes up with each terminal, so a released id is not handed out again.
    const QString id = QStringLiteral("term-") + QString::number(nextTerminal_++);
    terminals_.insert(id, run);
    co_return JsonNode::object({{"terminalId", id}});
  }
  if (method == QLatin1String("terminal/output")) {
    const std::shared_ptr<CommandRun> run = terminal(params);
    // The exit status is filled in once the run has an exit code, so the agent can poll while the
    // command works.
    const JsonNode status = run->exitCode() ? exitStatus(*run->exitCode()) : JsonNode();
    co_return JsonNode::object(
        {{"output", run->output()}, {"truncated", run->truncated()}, {"exitStatus", status}});
  }
  if (method == QLatin1String("terminal/wait_for_exit")) {
    // The local pointer keeps the run alive during the wait, even if the agent releases the
    // terminal meanwhile.
    const std::shared_ptr<CommandRun> run = terminal(params);
    const CommandResult result = co_await run->result();
    co_return exitStatus(result.exitCode);
  }
  if (method == QLatin1String("terminal/kill")) {
    // The entry stays in terminals_, so the output and exit code can still be read after a kill;
    // terminal/release is what removes it.
    terminal(params)->kill();
    co_return JsonNode::object();
  }
  if (method == QLatin1String("terminal/release")) {
    // A command that still runs is killed first, since its id is gone afterwards and the agent
    // could no longer stop it.
    const std::shared_ptr<CommandRun> run = terminal(params);
    if (run->running()) run->kill();
    terminals_.remove(textOf(params.value("terminalId")));
    co_return JsonNode::object();
  }
  throw EditFailed("Velmora does not handle " + method);
}

// Puts the agent's question to the host and translates the answer into one of the options the
// agent offered. Relies on serve() having checked host_.
QCoro::Task<JsonNode> AcpDriver::permission(QJsonObject params) {
  const QJsonObject toolCall = params.value("toolCall").toObject();
  const QJsonArray options = params.value("options").toArray();
  PermissionRequest request;
  request.title = toolCall.contains("title") ? textOf(toolCall.value("title")) : QStringLiteral("Run a tool");
  request.command = commandOf(toolCall);
  request.kind = optText(toolCall.value("kind"));
  for (const QJsonValue& l : toolCall.value("locations").toArray())
    if (l.toObject().contains("path")) request.paths.append(textOf(l.toObject().value("path")));
  for (const QJsonValue& c : toolCall.value("content").toArray())
    if (c.toObject().value("type").toString() == QLatin1String("diff"))
      request.diffs.append({textOf(c.toObject().value("path"))});
  QPointer<AcpDriver> guard(this);
  const std::optional<PermissionAnswer> answer = co_await host_->requestPermission(request);
  // Remembers the allowed command so that terminal/create does not ask about the same line a
  // second time.
  if (guard && answer && *answer != PermissionAnswer::deny && request.command) granted_.insert(*request.command);
  const JsonNode cancelled = JsonNode::object({{"outcome", JsonNode::object({{"outcome", "cancelled"}})}});
  if (!answer) co_return cancelled;
  const QString kind = QString::fromLatin1(optionKind(*answer));
  const QString family =
      *answer == PermissionAnswer::deny ? QStringLiteral("reject") : QStringLiteral("allow");
  std::optional<QJsonObject> chosen;
  // An exact kind is preferred, then the first option of the same family. A deny looks for
  // "reject_once" and settles for "reject_always" if that is all there is. An option of the
  // opposite family is not taken; with none left the outcome is "cancelled".
  for (const QJsonValue& o : options)
    if (o.toObject().value("kind").toString() == kind) {
      chosen = o.toObject();
      break;
    }
  if (!chosen)
    for (const QJsonValue& o : options)
      if (o.toObject().value("kind").toString().startsWith(family)) {
        chosen = o.toObject();
        break;
      }
  if (!chosen) co_return cancelled;
  co_return JsonNode::object(
      {{"outcome",
        JsonNode::object({{"outcome", "selected"}, {"optionId", textOf(chosen->value("optionId"))}})}});
}

// Turns one session/update into host events. Path and line come from the first location that is an
// object; kinds not listed here are ignored.
void AcpDriver::onUpdate(const QJsonObject& update) {
  const QString kind = update.value("sessionUpdate").toString();
  const QJsonArray locations = update.value("locations").toArray();
  QJsonObject first;
  for (const QJsonValue& l : locations)
    if (l.isObject()) {
      first = l.toObject();
      break;
    }
  const std::optional<QString> path =
      first.contains("path") ? std::optional(textOf(first.value("path"))) : std::nullopt;
  const std::optional<int> line =
      first.value("line").isDouble() ? std::optional(int(first.value("line").toDouble())) : std::nullopt;
  if (kind == QLatin1String("agent_message_chunk")) {
    const QJsonObject content = update.value("content").toObject();
    if (content.value("type").toString() == QLatin1String("text"))
      host_->emit_(MessageChunk{textOf(content.value("text"))});
  } else if (kind == QLatin1String("tool_call")) {
    host_->emit_(ToolStarted{textOf(update.value("toolCallId")), textOf(update.value("title")),
                             optText(update.value("kind")), path, line});
  } else if (kind == QLatin1String("tool_call_update")) {
    // An update that carries just a status has nothing new to show, so it gives no ToolUpdated.
    if (!first.isEmpty() || update.contains("title"))
      host_->emit_(
          ToolUpdated{textOf(update.value("toolCallId")), optText(update.value("title")), path, line});
    const QString status = update.value("status").toString();
    // Success and failure both end the tool for the host; other states, such as one still in
    // progress, emit nothing more.
    if (status == QLatin1String("completed") || status == QLatin1String("failed"))
      host_->emit_(ToolFinished{});
  } else if (kind == QLatin1String("usage_update")) {
    // Fields the agent left out stay unset, so the host can tell "not reported" from zero.
    UsageUpdate u;
    u.used = optInt(update.value("used"));
    u.size = optInt(update.value("size"));
    if (update.value("cost").isObject()) {
      const QJsonObject cost = update.value("cost").toObject();
      if (cost.value("amount").isDouble()) u.cost = cost.value("amount").toDouble();
      u.currency = optText(cost.value("currency"));
    }
    // An extra that not every agent sends; without it the limit fields stay unset. The reset time
    // arrives as seconds since the epoch and is passed on in local time.
    const QJsonValue limit = update.value("_meta").toObject().value("_claude/rateLimit");
    if (limit.isObject()) {
      const QJsonObject l = limit.toObject();
      if (l.value("utilization").isDouble()) u.utilization = l.value("utilization").toDouble();
      u.limit = optText(l.value("rateLimitType"));
      if (l.value("resetsAt").isDouble())
        u.resetsAt = QDateTime::fromSecsSinceEpoch(qint64(l.value("resetsAt").toDouble())).toLocalTime();
    }
    host_->emit_(u);
  } else if (kind == QLatin1String("config_option_update")) {
    configOptions(update.value("configOptions"));
  }
}

// Fed by session/new, by the answer to a model change and by config_option_update. Anything but an
// array is ignored, so an answer without options keeps the known models.
void AcpDriver::configOptions(const QJsonValue& options) {
  if (!options.isArray() || !host_) return;
  for (const QJsonValue& v : options.toArray()) {
    const QJsonObject o = v.toObject();
    if (o.value("category").toString() != QLatin1String("model") &&
        o.value("id").toString() != QLatin1String("model"))
      continue;
    modelOption_ = textOf(o.value("id"));
    QList<std::pair<QString, QString>> values;  // value -> name, in order
    for (const QJsonValue& c : o.value("options").toArray()) {
      if (!c.isObject()) continue;
      const QJsonObject choice = c.toObject();
      const QString value = textOf(choice.value("value"));
      values.append({value, choice.contains("name") ? textOf(choice.value("name")) : value});
    }
    modelValues_.clear();
    QStringList names;
    const QString current = textOf(o.value("currentValue"));
    // Starts as the raw value and becomes the name once a choice matches. With choices m1 "One"
    // and m2 without a name, and m1 current, the host gets the names "One" and "m2" and the model
    // "One".
    QString model = current;
    for (const auto& [value, name] : values) {
      modelValues_.insert(name, value);
      names.append(name);
      if (value == current) model = name;
    }
    host_->emit_(AgentIdentity{{}, {}, names, model});
  }
}

// Resets the state before anyone is told: waiters and host may call back in, and must find no
// transport, no open turn and an empty table. request() then throws at once and start() spawns
// anew.
void AcpDriver::closed() {
  // Moved out first, so that requests touched by a resumed waiter do not change the list being
  // walked below.
  const auto pending = std::exchange(pending_, {});
  // The transport is inside its own signal: let it go on the next loop turn.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [gone = std::move(transport_)] {}, Qt::QueuedConnection);
  transport_.reset();
  promptOpen_ = false;
  for (auto done : pending)
    done.fail(std::make_exception_ptr(AcpError(kStoppedCode, QStringLiteral("The agent stopped."))));
  // Told last, when each waiting request has already been failed.
  if (host_) host_->agentStopped();
}
