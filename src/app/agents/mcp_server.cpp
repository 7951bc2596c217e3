/*
 * Answers the JSON-RPC messages and hook reports of agent sessions, with a token as the only sign
 * of which session is speaking. handle() resolves the token to a live session, answers the
 * protocol methods itself and passes tools/call on to call(), which works through the engine or a
 * host made for that session. Tool refusals come back as results marked isError, protocol faults
 * as JSON-RPC errors. hook() starts from the same token lookup but goes to the handler registered
 * under the session's name. A token must have gone through addToken() before either recognises its
 * bearer.
 */
#include "agents/mcp_server.h"

#include "agents/agent_host.h"
#include "agents/cli_bridge.h"
#include "agents/cli_driver.h"
#include "agents/engine.h"
#include "core/log.h"

namespace {

const QString kTag = QStringLiteral("agents");

using M = JsonNode::Member;

JsonNode obj(QList<M> members) { return JsonNode::object(std::move(members)); }
JsonNode str(const char* description) { return obj({{"type", "string"}, {"description", description}}); }
JsonNode type(const char* t) { return obj({{"type", t}}); }
// An empty `required` is left out rather than written as an empty list, so a tool without
// arguments gets just a type and an empty properties object.
JsonNode schema(QList<M> properties, QList<JsonNode> required) {
  QList<M> members{{"type", "object"}, {"properties", obj(std::move(properties))}};
  if (!required.isEmpty()) members.append({"required", JsonNode::array(std::move(required))});
  return obj(std::move(members));
}
JsonNode tool(const char* name, const char* description, JsonNode inputSchema) {
  return obj({{"name", name}, {"description", description}, {"inputSchema", std::move(inputSchema)}});
}

// isError is set only on failure; its absence means success. A refusal sent this way is still a
// JSON-RPC result, so its text reaches the agent as the tool's output.
JsonNode textResult(const QString& text, bool error = false) {
  JsonNode out = obj({{"content", JsonNode::array({obj({{"type", "text"}, {"text", text}})})}});
  if (error) out.set("isError", true);
  return out;
}

// The id goes back exactly as it came, number or string, because a JSON-RPC client matches answers
// to its requests by it.
JsonNode answer(const JsonNode& id, JsonNode result) {
  return obj({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}
JsonNode failure(const JsonNode& id, int code, const QString& message) {
  return obj({{"jsonrpc", "2.0"}, {"id", id}, {"error", obj({{"code", code}, {"message", message}})}});
}

// Reads an argument leniently instead of refusing the wrong type: null becomes the empty string,
// and a number, list or object becomes its JSON text, so an old_string given as the number 12 is
// searched for as "12".
QString textOf(const JsonNode& v) {
  switch (v.type()) {
    case JsonNode::Type::Null:
      return {};
    case JsonNode::Type::String:
      return v.string();
    case JsonNode::Type::Bool:
      return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
      return writeJson(v);
  }
}

// A whole number given as a number or its decimal text.
std::optional<int> lineNumber(const JsonNode& v) {
  // The clamp works on the 64-bit value before it is narrowed, so 3000000000 becomes 2147483647
  // instead of wrapping to a negative line.
  if (v.isNumber()) return int(std::clamp<qint64>(v.toInteger(), INT_MIN, INT_MAX));
  if (v.isString()) {
    // Text is stricter than a number: " 42 " gives 42, but "ten", "1.5" and anything too large for
    // an int leave ok false and the result empty.
    bool ok = false;
    const int n = v.string().trimmed().toInt(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

QString dash(int from, int to) { return QString::number(from) + QStringLiteral("–") + QString::number(to); }

}  // namespace

McpServer::~McpServer() = default;

TarnMcp::TarnMcp(AgentEngine& engine) : engine_(&engine) {}

void TarnMcp::addToken(const QString& token, const QString& session) {
  // Latin-1 here and UTF-8 in sessionOf() give the same bytes only for ASCII, which the hex tokens
  // from refFor() are. Entries are appended and not replaced, so one session can have several
  // tokens.
  tokens_.append({token.toLatin1(), session});
}

// Gives the session's name only. Whether the engine still has a session of that name is a separate
// question, which sessionFor() answers.
std::optional<QString> TarnMcp::sessionOf(const QString& token) const {
  const QByteArray given = token.toUtf8();
  std::optional<QString> found;
  // No early exit and no byte-wise short cut: the time taken tells nothing of
  // how much of a token was right. Every token has the same length.
  for (const auto& [issued, session] : tokens_) {
    // A wrong length marks the token as different from the start, and later steps only OR bits in,
    // so it cannot come back to 0. With "ab12" issued and "ab1" given, the three shared bytes add
    // nothing and diff stays 1.
    unsigned char diff = given.size() == issued.size() ? 0 : 1;
    const qsizetype n = std::min(given.size(), issued.size());
    for (qsizetype i = 0; i < n; ++i) diff |= static_cast<unsigned char>(given[i] ^ issued[i]);
    // If a token were listed twice, the first entry would win; the loop still runs to its end.
    if (diff == 0 && !found) found = session;
  }
  return found;
}

// Null covers a missing token, a destroyed engine, an unknown token and a session the engine no
// longer lists; handle() answers them all alike. The shared pointer keeps the session alive while
// a tool call waits.
std::shared_ptr<AgentSession> TarnMcp::sessionFor(const std::optional<QString>& token) const {
  if (!token || !engine_) return nullptr;
  const std::optional<QString> name = sessionOf(*token);
  if (!name) return nullptr;
  for (const auto& s : engine_->sessions())
    if (s->name == *name) return s;
  return nullptr;
}

JsonNode TarnMcp::toolList() {
  // Built once: every tools/list answers the same, and a batch may ask many times.
  static const JsonNode list = buildToolList();
  return list;
}

// call() reads the arguments by itself and does not consult these schemas, so renaming a tool or a
// property means changing both places. The descriptions are what an agent has to go by when it
// picks a tool.
JsonNode TarnMcp::buildToolList() {
  const JsonNode pathOnly = schema({{"path", type("string")}}, {"path"});
  return JsonNode::array({
      tool("read_file",
           "Read a file of the project as Velmora has it: the file on disk plus every unreviewed agent edit. "
           "Lines "
           "are numbered from 1. Use this instead of reading from disk.",
           schema({{"path", str("Relative to the project, or absolute.")},
                   {"offset", obj({{"type", "integer"}, {"description", "First line to read, from 1."}})},
                   {"limit", obj({{"type", "integer"}, {"description", "How many lines."}})}},
                  {"path"})),
      tool("edit_file",
           "Change a file by replacing old_string with new_string, exactly. old_string must be in the file "
           "once, "
           "unless replace_all is true. The edit goes to the shared draft the person reviews; your cursor "
           "shows in "
           "their editor.",
           schema({{"path", type("string")},
                   {"old_string", type("string")},
                   {"new_string", type("string")},
                   {"replace_all", type("boolean")}},
                  {"path", "old_string", "new_string"})),
      tool("write_file",
           "Create a file, or replace all of one. The file goes to the shared draft the person reviews.",
           schema({{"path", type("string")}, {"content", type("string")}}, {"path", "content"})),
      tool("list_agents",
           "The coding agents in this Velmora project, whether each is signed in, and what each is doing.",
           schema({}, {})),
      tool("ask_agent",
           "Ask another coding agent in this project to do or check something. It works in the same shared "
           "drafts, "
           "so it sees your unreviewed edits. Returns its reply.",
           schema({{"agent", str("claude-code, codex or gemini")}, {"message", type("string")}},
                  {"agent", "message"})),
      tool("ask_person",
           "Ask the person one to four questions, each with two to four choices shown as buttons in Velmora. "
           "They "
           "can also type their own answer. Waits for their answer and returns it. Use this whenever you "
           "need a "
           "decision, instead of asking in text.",
           schema({{"questions",
                    obj({{"type", "array"},
                         {"items",
                          schema({{"question", str("The full question.")},
                                  {"header", str("A short label, up to 12 characters.")},
                                  {"options",
                                   obj({{"type", "array"},
                                        {"items", schema({{"label", type("string")},
                                                          {"description", str("What picking it means.")}},
                                                         {"label"})}})},
                                  {"multiSelect", obj({{"type", "boolean"},
                                                       {"description", "More than one can be picked."}})}},
                                 {"question", "options"})}})}},
                  {"questions"})),
      tool("who_is_editing", "Which agents are reading or editing a file, and the lines each has claimed.",
           pathOnly),
      tool("claim_lines",
           "Claim lines of a file before editing them, so other agents work elsewhere. Fails if another "
           "agent holds "
           "any of them.",
           schema({{"path", type("string")}, {"from", type("integer")}, {"to", type("integer")}},
                  {"path", "from", "to"})),
      tool("release_lines",
           "Let go of the lines you claimed in a file, so other agents waiting on them carry on. Your claims "
           "also "
           "end with your turn.",
           pathOnly),
  });
}

// The arguments are taken by value because this coroutine can be suspended for long, and
// references to the caller's objects might not last. The session is checked before the method is
// looked at, so even initialize fails with an unknown token.
QCoro::Task<std::optional<JsonNode>> TarnMcp::handle(JsonNode message, std::optional<QString> token) {
  const JsonNode id = message["id"];
  const std::shared_ptr<AgentSession> session = sessionFor(token);
  if (!session) co_return failure(id, -32001, QStringLiteral("Unknown session"));
  // Params that are absent or not an object become an empty object, so the lookups below treat
  // both like params with nothing in them.
  const JsonNode params = message["params"].isObject() ? message["params"] : JsonNode::object();
  const QString method = textOf(message["method"]);
  if (method == QLatin1String("initialize")) {
    // The client's own protocol version is echoed back; the fixed one is used only when the client
    // names none.
    const JsonNode version =
        params.contains("protocolVersion") ? params["protocolVersion"] : JsonNode("2025-06-18");
    co_return answer(id, obj({{"protocolVersion", version},
                              {"capabilities", obj({{"tools", JsonNode::object()}})},
                              {"serverInfo", obj({{"name", "velmora"}, {"version", "0.1"}})}}));
  }
  // No value means that nothing is sent for this message; a body holding only this notification
  // ends in a 202 without content.
  if (method == QLatin1String("notifications/initialized")) co_return std::nullopt;
  if (method == QLatin1String("tools/list")) co_return answer(id, obj({{"tools", toolList()}}));
  if (method == QLatin1String("tools/call")) {
    const QString name = textOf(params["name"]);
    const JsonNode args = params["arguments"].isObject() ? params["arguments"] : JsonNode::object();
    // An exception thrown inside call() surfaces at the co_await, so the await has to be inside
    // the try as well. EditFailed becomes a tool result the agent can read and act on; other
    // exceptions become a JSON-RPC internal error.
    try {
      QCoro::Task<JsonNode> running = call(session, name, args);
      JsonNode result = co_await std::move(running);
      co_return answer(id, std::move(result));
    } catch (const EditFailed& e) {
      co_return answer(id, textResult(e.message(), true));
    } catch (const std::exception& e) {
      // Not the agent's doing; it still gets an answer instead of a request left open.
      AppLog::instance().warn(kTag, "The MCP tool " + name + " failed", ErrorValue(e));
      co_return failure(id, -32603, QString::fromUtf8(e.what()));
    }
  }
  co_return failure(id, -32601, "Unknown method " + method);
}

// Each tool's branch ends in its own co_return, so a name that matches none falls through to the
// line tools and is turned away there. Parameters are held by value to stay valid across every
// suspension.
QCoro::Task<JsonNode> TarnMcp::call(std::shared_ptr<AgentSession> session, QString name, JsonNode args) {
  // The engine can be destroyed while a tool waits. This local guarded pointer then turns null,
  // and can be tested after an await without going through the TarnMcp object. The exception
  // thrown here reaches the agent as an isError result.
  QPointer<AgentEngine> engine = engine_;
  if (!engine) throw EditFailed(QStringLiteral("Velmora is closing."));
  const QString path = textOf(args["path"]);
  const QString caller = session->agent->id;

  if (name == QLatin1String("read_file")) {
    // The conditions below assign as they test: an absent offset keeps 1, "12" becomes 12, and
    // "abc" empties it and is refused. Past them offset has a value, which the later dereference
    // relies on, while an empty limit means that none was given.
    std::optional<int> offset = 1, limit;
    if (!args["offset"].isNull() && !(offset = lineNumber(args["offset"])))
      co_return textResult(QStringLiteral("offset must be a line number."), true);
    if (!args["limit"].isNull() && !(limit = lineNumber(args["limit"])))
      co_return textResult(QStringLiteral("limit must be a number of lines."), true);
    // The host belongs to this call and lives in the coroutine's frame, so it outlasts the read
    // and can be asked afterwards for the range it served.
    std::unique_ptr<AgentHost> host = engine->hostFor(*session);
    const QString text = co_await host->readFile(path, offset, limit);
    // Number from the line the host returned: it keeps the range inside the file.
    int first = std::max(1, *offset);
    // With another kind of host, or no range reported, numbering starts from the requested offset
    // raised to at least 1, so an offset of -4 numbers from 1.
    if (auto* own = dynamic_cast<EngineHost*>(host.get()); own && own->lastRange())
      first = own->lastRange()->first;
    // Splitting gives at least one element, so an empty text still yields a numbered empty line.
    // With first at 40, "a\nb" becomes "   40", a tab and "a", then "   41", a tab and "b".
    // Numbers wider than five digits are not cut.
    QStringList lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i)
      lines[i] = QString::number(first + i).rightJustified(5, ' ') + '\t' + lines[i];
    co_return textResult(lines.join('\n'));
  }
  if (name == QLatin1String("edit_file")) {
    std::unique_ptr<AgentHost> host = engine->hostFor(*session);
    // Only a JSON true counts. The text "true" leaves this false, which keeps the stricter rule of
    // a single match.
    const bool all = args["replace_all"].isBool() && args["replace_all"].toBool();
    co_await host->editFile(path, textOf(args["old_string"]), textOf(args["new_string"]), all);
    // The engine may have gone during the edit, and inside() needs it. The edit itself returned
    // without throwing, so the empty result is not marked as an error.
    if (!engine) co_return textResult(QString());
    co_return textResult("Edited " + engine->inside(*session, path) +
                         ". The change is in the draft for review.");
  }
  if (name == QLatin1String("write_file")) {
    std::unique_ptr<AgentHost> host = engine->hostFor(*session);
    co_await host->writeFile(path, textOf(args["content"]));
    // As after an edit, the wait may have outlived the engine, and only the wording of the answer
    // depends on it.
    if (!engine) co_return textResult(QString());
    co_return textResult("Wrote " + engine->inside(*session, path) +
                         ". The file is in the draft for review.");
  }
  if (name == QLatin1String("list_agents")) {
    JsonNode list = JsonNode::array();
    for (const auto& a : engine->agents()) {
      QString status = QStringLiteral("Not started");
      const auto& sessions = engine->sessions();
      // Walking from the back takes the status of the agent's last listed session: with an earlier
      // one "Idle" and a later one "Working", "Working" is reported. An agent without a session
      // keeps "Not started".
      for (auto it = sessions.rbegin(); it != sessions.rend(); ++it)
        if ((*it)->agent->id == a->id) {
          status = (*it)->status;
          break;
        }
      list.append(obj({{"id", a->id},
                       {"name", a->name},
                       {"signedIn", a->connection == AgentConnection::connected},
                       {"status", status}}));
    }
    // The text stays the bare list; clients that read the structured part want an object.
    JsonNode result = textResult(writeJson(list));
    result.set("structuredContent", obj({{"agents", list}}));
    co_return result;
  }
  if (name == QLatin1String("ask_agent")) {
    const QString asked = textOf(args["agent"]);
    if (asked == caller) co_return textResult("You are " + caller + "; ask a different agent.", true);
    bool known = false;
    // The id must match exactly. Checking it before ask() lets a made-up name get an answer that
    // repeats it.
    for (const auto& a : engine->agents()) known = known || a->id == asked;
    if (!known) co_return textResult("No agent called " + asked + ".", true);
    const QString message = textOf(args["message"]);
    // This can wait for the other agent's whole reply. The engine is not used afterwards, so it
    // needs no second check.
    const QString reply = co_await engine->ask(caller, message, asked);
    co_return textResult(reply);
  }
  if (name == QLatin1String("ask_person")) {
    const QList<AskQuestion> questions = AskQuestion::parse(args["questions"].toJson());
    // Refused before a host is made, so the person is not shown a prompt with nothing to answer.
    if (questions.isEmpty())
      co_return textResult(QStringLiteral("Give at least one question, each with options."), true);
    std::unique_ptr<AgentHost> host = engine->hostFor(*session);
    // Suspends until the person has answered; the host stays in this frame meanwhile, and nothing
    // after it needs the engine.
    const AskAnswer reply = co_await host->askPerson(questions);
    co_return textResult(reply.describe());
  }
  const bool onLines = name == QLatin1String("who_is_editing") || name == QLatin1String("claim_lines") ||
                       name == QLatin1String("release_lines");
  // An unknown tool is turned away before its path is resolved, so the answer is about the name
  // and not about a path.
  if (!onLines) co_return textResult("Unknown tool " + name, true);
  // Claims and presence are kept by the normalised path, and only inside the project.
  const QString relative = engine->inside(*session, path);
  // From here on nothing suspends, so the engine check at the top of call() still holds, and the
  // presence and claims listed below belong to the same moment.
  if (name == QLatin1String("who_is_editing")) {
    JsonNode presence = JsonNode::array();
    for (const AgentPresence& p : engine->presenceIn(relative))
      presence.append(obj({{"agent", p.agent}, {"activity", p.activity}, {"line", p.line}}));
    JsonNode claims = JsonNode::array();
    // The engine marks the person's own claims with the agent name "person"; it is reworded here
    // so that the reader does not take it for another agent.
    for (const LineClaim& c : engine->claimsIn(relative))
      claims.append(
          obj({{"agent", c.agent == QLatin1String("person") ? QStringLiteral("the person") : c.agent},
               {"from", c.from},
               {"to", c.to}}));
    co_return textResult(writeJson(obj({{"presence", std::move(presence)}, {"claims", std::move(claims)}})));
  }
  if (name == QLatin1String("claim_lines")) {
    // Unlike offset and limit in read_file, these must be JSON numbers; the text "12" is refused.
    if (!args["from"].isNumber() || !args["to"].isNumber())
      co_return textResult(QStringLiteral("from and to must be line numbers."), true);
    const int from = int(std::clamp<qint64>(args["from"].toInteger(), INT_MIN, INT_MAX));
    const int to = int(std::clamp<qint64>(args["to"].toInteger(), INT_MIN, INT_MAX));
    // The engine returns the claim that stands in the way, or nothing once the lines are taken.
    // The refusals below quote that claim's range, not the requested one: asking for 10 to 20
    // against a claim on 15 to 30 reports 15–30.
    const std::optional<LineClaim> inWay = engine->claim(*session, relative, from, to);
    if (!inWay) co_return textResult(QStringLiteral("Claimed."));
    // The person is handled first because the branch after this one looks the holder up among the
    // agents to get a display name.
    if (inWay->agent == QLatin1String("person"))
      co_return textResult(
          "The person is typing in lines " + dash(inWay->from, inWay->to) + ". Work elsewhere for now.",
          true);
    co_return textResult(engine->agent(inWay->agent)->name + " holds lines " + dash(inWay->from, inWay->to) +
                             ". Work elsewhere, wait (an edit there waits for it), or ask it with ask_agent.",
                         true);
  }
  if (name == QLatin1String("release_lines")) {
    engine->release(*session, relative);
    co_return textResult(QStringLiteral("Released."));
  }
  // The three names let through by onLines have all returned by now; this answers a name added
  // there without a branch of its own.
  co_return textResult("Unknown tool " + name, true);
}

// Replies with plain JSON, not a JSON-RPC envelope. It starts from the session's name rather than
// the session because the hook table is keyed by name.
QCoro::Task<JsonNode> TarnMcp::hook(QString token, JsonNode report) {
  const std::optional<QString> name = sessionOf(token);
  if (!name || !engine_) co_return JsonNode::object();
  const std::shared_ptr<CliHookTable>& hooks = engine_->cliHooks();
  const auto it = hooks->constFind(*name);
  // A missing entry and an entry whose handler is empty are treated alike, since neither can be
  // called.
  if (it == hooks->constEnd() || !*it) co_return JsonNode::object();
  // Stays empty when the engine lists no session of that name; the report is still parsed and
  // delivered to the handler.
  QString agentId;
  for (const std::shared_ptr<AgentSession>& s : engine_->sessions())
    if (s->name == *name) agentId = s->agent->id;
  // A copy: the driver may drop its entry while its reply is being made.
  const CliHookHandler handler = *it;
  CliReport parsed = cliReport(agentId, report);
  // Copied out before `parsed` is moved into the handler, because shaping the reply after the wait
  // still needs the event's name.
  const QString event = parsed.event;
  QCoro::Task<CliReply> running = handler(std::move(parsed));
  const CliReply reply = co_await std::move(running);
  co_return cliReplyJson(event, reply);
}
