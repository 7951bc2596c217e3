/*
 * Translates between the JSON that command-line agents send and the app's own report and reply
 * types. A body enters through cliReport, where parseHook sorts it into an event struct that is
 * then flattened into one CliReport, with describeTool giving tool calls their title, kind and
 * path. The answer goes back through cliReplyJson, which builds the shape the named event expects.
 * Apart from that path, transcriptUsage adds up tokens and limits from a transcript's text.
 * Nothing is remembered between calls; many fields of an unexpected type read as empty or zero,
 * but a few checked ones throw CliHookError.
 */
#include "agents/cli_bridge.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

#include "agents/cli_driver.h"

namespace {

// Turns a missing or wrongly typed value into an empty object, so lookups can be chained without a
// check at each level.
JsonNode map(const JsonNode& v) { return v.isObject() ? v : JsonNode::object(); }

// The first when present (missing reads as null), else the second.
const JsonNode& orElse(const JsonNode& a, const JsonNode& b) { return a.isNull() ? b : a; }

// Lenient: null becomes empty text, and numbers, lists and objects become their JSON text.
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

// Stricter than textOf: null is allowed, but any other type throws, with the field named by
// `what`.
std::optional<QString> textOrNothing(const JsonNode& v, const char* what) {
  if (v.isNull()) return std::nullopt;
  if (!v.isString()) throw CliHookError(std::string(what) + " is not a text");
  return v.string();
}

std::optional<double> numberOrNothing(const JsonNode& v, const char* what) {
  if (v.isNull()) return std::nullopt;
  if (!v.isNumber()) throw CliHookError(std::string(what) + " is not a number");
  return v.toDouble();
}

// Truncated; anything but a number counts 0.
qint64 count(const JsonNode& v) { return v.isNumber() ? v.toInteger() : 0; }

// Stable across runs, so ids read from one report match those of the next.
QString hashOf(const QString& text) {
  // Keeps 16 hex digits, the first 8 of the hash's 20 bytes.
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

std::optional<QDateTime> fromNumber(double n) {
  if (!std::isfinite(n)) return std::nullopt;
  // Tells seconds from milliseconds by size: 1700000000 is below the limit and is multiplied to
  // 1700000000000, while 1700000000000 is taken as it stands, so both give the same moment.
  // Negative numbers count as seconds.
  const double ms = n < 1000000000000.0 ? n * 1000 : n;
  // Converting a double beyond the range of qint64 is undefined, so such values give no time.
  if (!(std::fabs(ms) < 9.2e18)) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(qint64(ms));
}

}  // namespace

// Accepts a number, an ISO date or a text of digits; anything else gives nothing. Results are in
// local time whichever form came in.
std::optional<QDateTime> cliEpoch(const JsonNode& value) {
  if (value.isNumber()) return fromNumber(value.toDouble());
  if (!value.isString()) return std::nullopt;
  const QString text = value.string().trimmed();
  const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (t.isValid()) return t.toLocalTime();
  static const QRegularExpression integer(QStringLiteral("^-?[0-9]+$"));
  if (integer.match(text).hasMatch()) {
    bool ok = false;
    // A text with more digits than qint64 can hold fails here and gives nothing.
    const qint64 n = text.toLongLong(&ok);
    if (ok) return fromNumber(double(n));
  }
  return std::nullopt;
}

CliHook parseHook(const QString& agentId, const JsonNode& body) {
  // A status report carries no event name, so it is known by its fields and has to be caught
  // before the event names are compared.
  if (body["hook_event_name"].isNull() && (body.contains("rate_limits") || body.contains("context_window"))) {
    CliStatus status;
    for (const auto& [key, value] : map(body["rate_limits"]).members()) {
      if (!value.isObject() || !value["used_percentage"].isNumber()) continue;
      // Percentages are stored as fractions: 42 becomes 0.42. Entries without a numeric percentage
      // were skipped above.
      status.limits.set(key, {value["used_percentage"].toDouble() / 100, cliEpoch(value["resets_at"])});
    }
    const JsonNode window = map(body["context_window"]);
    const JsonNode usage = map(window["current_usage"]);
    // With no usage given, `used` stays unset, which differs from a used count of 0.
    if (usage.size() > 0) {
      // Adds the three input counts, missing ones as 0: 100 fresh, 20 written to the cache and 300
      // read from it give 420. Output tokens are left out.
      double sum = 0;
      for (const char* key : {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"})
        sum += numberOrNothing(usage[QLatin1String(key)], key).value_or(0);
      status.used = qint64(sum);
    }
    if (const auto size = numberOrNothing(window["context_window_size"], "context_window_size"))
      status.contextWindowSize = qint64(*size);
    return status;
  }
  const QString event = textOf(body["hook_event_name"]);
  const QString tool = textOf(body["tool_name"]);
  const JsonNode input = map(body["tool_input"]);
  const JsonNode& given = orElse(body["tool_use_id"], body["tool_call_id"]);
  // Without an id from the agent, one is made from the tool and its input. The same call reported
  // again gets the same id, but so do two separate calls with equal input.
  const QString id = given.isNull() ? tool + ':' + hashOf(writeJson(input)) : textOf(given);

  if (event == QLatin1String("SessionStart")) return CliReady{};
  // Agents name the same moment differently, so each test takes both names.
  if (event == QLatin1String("UserPromptSubmit") || event == QLatin1String("BeforeAgent"))
    return CliTurnStarted{textOf(body["prompt"])};
  if (event == QLatin1String("Stop") || event == QLatin1String("AfterAgent"))
    return CliTurnEnded{
        textOrNothing(orElse(body["last_assistant_message"], body["prompt_response"]), "message"),
        textOrNothing(body["transcript_path"], "transcript_path")};
  if (event == QLatin1String("PreToolUse") || event == QLatin1String("BeforeTool"))
    return CliToolStarted{id, tool, input};
  if (event == QLatin1String("PostToolUse") || event == QLatin1String("AfterTool")) return CliToolFinished{};
  if (event == QLatin1String("PermissionRequest"))
    return CliPermission{tool, input, textOrNothing(input["description"], "description"), false};
  // Here the permission request comes as a notification, with the tool under "details" and under
  // either of two key names. The last field, true, marks this route for whoever answers.
  if (event == QLatin1String("Notification") && agentId == QLatin1String("gemini") &&
      textOf(body["notification_type"]) == QLatin1String("ToolPermission")) {
    const JsonNode details = map(body["details"]);
    return CliPermission{textOf(orElse(details["tool_name"], details["name"])),
                         map(orElse(details["tool_input"], details["args"])), textOf(body["message"]), true};
  }
  // Unknown events are passed on as ignored instead of failing, so an agent may send events not
  // listed here.
  return CliIgnored{};
}

// Each event wants its own shape. A PermissionRequest always gets a decision, and any answer but
// deny allows it; `allow` is not looked at. For PreToolUse and BeforeTool a deny wins over
// `allow`, and with neither the empty object at the end states no decision.
JsonNode hookAnswer(const QString& event, PermissionAnswer answer, bool allow,
                    std::optional<QString> message) {
  const bool deny = answer == PermissionAnswer::deny;
  if (event == QLatin1String("PermissionRequest")) {
    JsonNode decision =
        deny ? JsonNode::object(
                   {{"behavior", "deny"}, {"message", message.value_or("The person said no in Velmora.")}})
             : JsonNode::object({{"behavior", "allow"}});
    return JsonNode::object({{"hookSpecificOutput", JsonNode::object({{"hookEventName", "PermissionRequest"},
                                                                      {"decision", std::move(decision)}})}});
  }
  if (event == QLatin1String("PreToolUse") && (deny || allow)) {
    return JsonNode::object(
        {{"hookSpecificOutput",
          JsonNode::object({{"hookEventName", "PreToolUse"},
                            {"permissionDecision", deny ? "deny" : "allow"},
                            {"permissionDecisionReason", deny ? message.value_or("Refused by Velmora.")
                                                              : QStringLiteral("Allowed in Velmora.")}})}});
  }
  if (event == QLatin1String("BeforeTool") && deny)
    return JsonNode::object({{"decision", "deny"}, {"reason", message.value_or("Refused by Velmora.")}});
  if (event == QLatin1String("BeforeTool") && allow) return JsonNode::object({{"decision", "allow"}});
  return JsonNode::object();
}

// Answers the agent's question by letting the tool run with the answers added to its own input. A
// skipped question is denied instead, with the description as the reason.
JsonNode askAnswerHook(const JsonNode& input, const AskAnswer& answer) {
  JsonNode out = JsonNode::object({{"hookEventName", "PreToolUse"}});
  if (answer.skipped()) {
    out.set("permissionDecision", "deny");
    out.set("permissionDecisionReason", answer.describe());
  } else {
    JsonNode answers = JsonNode::object();
    for (const auto& [question, labels] : answer.joined()) answers.set(question, labels);
    // The rest of the input is kept, because updatedInput takes the place of the tool's whole
    // input.
    JsonNode updated = map(input);
    updated.set("answers", std::move(answers));
    out.set("permissionDecision", "allow");
    out.set("updatedInput", std::move(updated));
  }
  return JsonNode::object({{"hookSpecificOutput", std::move(out)}});
}

ToolDescription describeTool(const QString& tool, const JsonNode& input) {
  // Stripped so that the app's own tools match the short names below, whichever prefix the agent
  // puts before them.
  static const QRegularExpression prefix(QStringLiteral("^(mcp__velmora__|mcp_velmora_)"));
  QString name = tool;
  name.remove(prefix);
  std::optional<QString> path;
  // The first key holding a text wins, so file_path goes before path when both are there.
  for (const char* key : {"file_path", "path", "absolute_path", "notebook_path"})
    if (input[QLatin1String(key)].isString()) {
      path = input[QLatin1String(key)].string();
      break;
    }
  QString command;
  // A command may come as a list: ["git", "status"] reads "git status". The joined text is for the
  // title; the borders between arguments are lost.
  if (const JsonNode& c = input["command"]; c.isArray()) {
    QStringList parts;
    for (const JsonNode& part : c.items()) parts.append(textOf(part));
    command = parts.join(' ');
  } else {
    command = textOf(c);
  }
  const auto in = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (name == QLatin1String(n)) return true;
    return false;
  };
  if (in({"Bash", "shell", "run_shell_command", "exec_command", "local_shell"}))
    return {"Run " + (command.isEmpty() ? QStringLiteral("a command") : command), "execute", std::nullopt};
  if (in({"read_file", "Read", "read_many_files"})) return {"Read " + path.value_or("a file"), "read", path};
  if (in({"edit_file", "write_file", "Edit", "Write", "replace", "apply_patch"}))
    return {"Edit " + path.value_or("files"), "edit", path};
  // Searches for the pattern, or the path when there is no pattern. With neither, trimming leaves
  // just "Search".
  if (in({"Grep", "Glob", "search_file_content", "glob", "grep", "list_directory", "LS"}))
    return {("Search " + textOf(orElse(input["pattern"], input["path"]))).trimmed(), "search", std::nullopt};
  if (in({"WebFetch", "web_fetch", "WebSearch", "google_web_search", "web_search"})) {
    const JsonNode& what = orElse(input["url"], input["query"]);
    return {"Look up " + (what.isNull() ? QStringLiteral("the web") : textOf(what)), "fetch", std::nullopt};
  }
  if (name == QLatin1String("claim_lines"))
    return {"Claim lines " + textOf(input["from"]) + QStringLiteral("–") + textOf(input["to"]) + " of " +
                path.value_or(QString()),
            "edit", path};
  if (name == QLatin1String("ask_agent")) return {"Ask " + textOf(input["agent"]), "other", std::nullopt};
  // A tool not known here is shown under its own name, with the path if one was found.
  return {name, "other", path};
}

// Compares the full name, case included, so an editing tool of the app, which carries a prefix,
// does not count as the agent's own.
bool isOwnEditTool(const QString& tool) {
  static const QSet<QString> names{"Edit",        "Write",      "MultiEdit", "NotebookEdit",
                                   "apply_patch", "write_file", "replace"};
  return names.contains(tool);
}

bool isVelmoraTool(const QString& tool) {
  for (const char* prefix : {"mcp__velmora__", "mcp_velmora_", "velmora__", "velmora."})
    if (tool.startsWith(QLatin1String(prefix))) return true;
  return false;
}

namespace {

void codexLine(const JsonNode& line, TranscriptUsage& out) {
  const JsonNode payload = map(line["payload"]);
  if (textOf(payload["type"]) != QLatin1String("token_count")) return;
  const JsonNode total = map(map(payload["info"])["total_token_usage"]);
  if (total.size() > 0) {
    // These are running totals, so they replace the earlier values: lines with 100 and then 250
    // end at 250, not 350. Lines without totals leave the last ones standing.
    out.input = count(total["input_tokens"]);
    out.output = count(total["output_tokens"]);
  }
  const JsonNode limits = map(orElse(payload["rate_limits"], payload["rate_limit"]));
  for (const QString& key : {QStringLiteral("primary"), QStringLiteral("secondary")}) {
    const JsonNode m = map(limits[key]);
    const JsonNode& used = orElse(m["used_percent"], m["usedPercent"]);
    if (!used.isNumber()) continue;
    const qint64 window = count(orElse(m["window_minutes"], m["windowMinutes"]));
    // Names the limit by its length in minutes: 300 gives "five_hour", 10080 gives "seven_day",
    // and 1440, in between, gives "1440m". With no length the key itself is the name. A later line
    // with the same name overwrites the earlier one.
    const QString name = window == 0       ? key
                         : window <= 300   ? QStringLiteral("five_hour")
                         : window >= 10080 ? QStringLiteral("seven_day")
                                           : QString::number(window) + 'm';
    out.limits.set(name, {used.toDouble() / 100, cliEpoch(orElse(m["resets_at"], m["resetsAt"]))});
  }
}

}  // namespace

TranscriptUsage transcriptUsage(const QString& agentId, const QString& text) {
  TranscriptUsage out;
  if (agentId == QLatin1String("gemini")) {
    // This transcript is one JSON document, not one per line, so if it cannot be parsed the counts
    // stay 0.
    const std::optional<JsonNode> doc = parseJsonOrdered(text);
    if (!doc || !doc->isObject() || !(*doc)["messages"].isArray()) return out;
    for (const JsonNode& m : (*doc)["messages"].items()) {
      if (!m.isObject() || !m["tokens"].isObject()) continue;
      out.input += count(m["tokens"]["input"]);
      out.output += count(m["tokens"]["output"]);
    }
    return out;
  }
  // The pair comes first so that a Windows line end is one break, not two.
  static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  const bool codex = agentId == QLatin1String("codex");
  QSet<QString> seen;
  for (const QString& raw : text.split(breaks)) {
    if (!raw.startsWith('{')) continue;
    const std::optional<JsonNode> parsed = parseJsonOrdered(raw);
    // A line that does not parse, such as a last one still being written, is skipped and the rest
    // still counts.
    if (!parsed) continue;
    const JsonNode line = map(*parsed);
    if (codex) {
      codexLine(line, out);
      continue;
    }
    if (textOf(line["type"]) != QLatin1String("assistant")) continue;
    const JsonNode message = map(line["message"]);
    const JsonNode usage = map(message["usage"]);
    if (usage.size() == 0) continue;
    // One message can fill several lines that repeat its usage, so it counts once: two lines with
    // the same id and 50 output tokens add 50. Without an id, only lines with identical text are
    // taken as the same.
    const QString identity = message["id"].isNull() ? hashOf(raw) : textOf(message["id"]);
    if (seen.contains(identity)) continue;
    seen.insert(identity);
    // Tokens written to the cache count as input; those read from it are not added.
    out.input += count(usage["input_tokens"]) + count(usage["cache_creation_input_tokens"]);
    out.output += count(usage["output_tokens"]);
  }
  return out;
}

// Lets a CliHookError from parseHook through, so callers must be ready for it. `event` stays unset
// for a status report, which has no event name.
CliReport cliReport(const QString& agentId, const JsonNode& body) {
  CliReport r;
  if (body["hook_event_name"].isString()) r.event = body["hook_event_name"].string();
  // Shared by tool starts and permissions, so both describe the same call alike.
  const auto call = [&r](const QString& tool, const JsonNode& input) {
    const ToolDescription d = describeTool(tool, input);
    r.tool = tool;
    r.input = input.toJson().toObject();
    r.title = d.title;
    r.toolKind = d.kind;
    r.path = d.path;
    r.ownEditTool = isOwnEditTool(tool);
    r.velmoraTool = isVelmoraTool(tool);
  };
  std::visit(
      [&](const auto& h) {
        using T = std::decay_t<decltype(h)>;
        // The structs have different fields, so each branch is compiled only for its own type. The
        // last branch takes whatever is left: a struct newly added to CliHook is reported as
        // ignored until it gets a branch.
        if constexpr (std::is_same_v<T, CliReady>) {
          r.kind = CliReport::Kind::ready;
        } else if constexpr (std::is_same_v<T, CliTurnStarted>) {
          r.kind = CliReport::Kind::turnStarted;
          r.prompt = h.prompt;
        } else if constexpr (std::is_same_v<T, CliTurnEnded>) {
          r.kind = CliReport::Kind::turnEnded;
          r.message = h.message;
          r.transcriptPath = h.transcriptPath;
        } else if constexpr (std::is_same_v<T, CliToolStarted>) {
          r.kind = CliReport::Kind::toolStarted;
          r.id = h.id;
          call(h.tool, h.input);
        } else if constexpr (std::is_same_v<T, CliToolFinished>) {
          r.kind = CliReport::Kind::toolFinished;
        } else if constexpr (std::is_same_v<T, CliPermission>) {
          r.kind = CliReport::Kind::permission;
          call(h.tool, h.input);
          r.description = h.description;
          r.viaNotification = h.viaNotification;
        } else if constexpr (std::is_same_v<T, CliStatus>) {
          r.kind = CliReport::Kind::status;
          r.limits = h.limits;
          r.used = h.used;
          r.contextWindowSize = h.contextWindowSize;
        } else {
          r.kind = CliReport::Kind::ignored;
        }
      },
      parseHook(agentId, body));
  return r;
}

// `event` has to be the name from the report being answered, since the shape of a decision depends
// on it.
JsonNode cliReplyJson(const QString& event, const CliReply& reply) {
  switch (reply.kind) {
    case CliReply::Kind::decision: {
      JsonNode answer = hookAnswer(event, reply.answer, reply.allow, reply.message);
      if (!reply.stop) return answer;
      // The tools end their turn on "continue": false; a permission's own
      // answer also says to interrupt.
      if (event == QLatin1String("PermissionRequest")) {
        // `out` and `decision` are copies, so each changed level is set back into the one above,
        // the inner first.
        JsonNode out = answer[QStringLiteral("hookSpecificOutput")];
        JsonNode decision = out[QStringLiteral("decision")];
        decision.set(QStringLiteral("interrupt"), true);
        out.set(QStringLiteral("decision"), decision);
        answer.set(QStringLiteral("hookSpecificOutput"), out);
      }
      // Added on top of the decision, so a stop still carries the allow or deny. Without a message
      // the reason is empty.
      answer.set(QStringLiteral("continue"), false);
      answer.set(QStringLiteral("stopReason"), reply.message.value_or(QString()));
      return answer;
    }
    case CliReply::Kind::askAnswer:
      return askAnswerHook(JsonNode::fromJson(reply.input), reply.ask);
    case CliReply::Kind::statusText:
      return JsonNode::object({{"_text", ""}});
    case CliReply::Kind::empty:
      break;
  }
  // An empty object answers the hook without deciding anything.
  return JsonNode::object();
}
