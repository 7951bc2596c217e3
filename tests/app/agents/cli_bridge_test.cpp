/*
 * Checks the translation between the JSON that command-line agents exchange with their hooks and
 * the app's own types, in both directions. Each body goes in through json(), the function under
 * test runs on it, and the result is compared as a value or as the exact text from writeJson, so
 * that key order counts too. Reports come in by parseHook and cliReport, replies go out by
 * hookAnswer, askAnswerHook and cliReplyJson, and transcriptUsage adds up the tokens of a saved
 * conversation. The tests share no state, and table cases print their label, tool or body when
 * they fail.
 */
#include "agents/cli_bridge.h"

#include <gtest/gtest.h>

#include "agents/cli_driver.h"
#include "support/print.h"

namespace {

// Throws on bad input, so a typo in a test's own JSON ends that test with the text in the message
// and isn't mistaken for a result of the code under test. The ordered parser matters: the limits
// and the written replies are compared in the order in which their keys stand in the text.
JsonNode json(const char* text) {
  const std::optional<JsonNode> v = parseJsonOrdered(QString::fromUtf8(text));
  if (!v) throw std::runtime_error(std::string("bad test JSON: ") + text);
  return *v;
}

// The bodies below give this same instant in seconds, 1766140200, so comparing with this constant
// also checks the scaling by 1000.
const qint64 kInstantMs = 1766140200000;  // 2025-12-19T10:30:00Z

// The unit has to be told from the number alone: 1766140200 and 1766140200000 both mean
// kInstantMs. A fraction of a second is kept, so .5 adds 500 ms, and a text of digits counts like
// the number. An offset is applied: 11:30 at +01:00 is 10:30 UTC. Other input gives no time, not
// the start of the epoch.
TEST(CliEpoch, ReadsSecondsMillisecondsAndTexts) {
  struct Case {
    const char* what;
    JsonNode value;
    // Empty where cliEpoch must give no time.
    std::optional<qint64> ms;
  } cases[] = {
      {"seconds", JsonNode(qint64(1766140200)), kInstantMs},
      {"milliseconds", JsonNode(kInstantMs), kInstantMs},
      {"fractional seconds", JsonNode(1766140200.5), kInstantMs + 500},
      {"seconds as a decimal text", JsonNode("1766140200"), kInstantMs},
      {"an ISO time", JsonNode("2025-12-19T10:30:00Z"), kInstantMs},
      {"an ISO time with an offset", JsonNode("2025-12-19T11:30:00.000+01:00"), kInstantMs},
      {"neither", JsonNode("soon"), std::nullopt},
      {"a truth value", JsonNode(true), std::nullopt},
      {"null", JsonNode(), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<QDateTime> t = cliEpoch(c.value);
    // Has to end the test on a mismatch: *c.ms is read below whenever t holds a time, which is
    // valid only if both agree.
    ASSERT_EQ(t.has_value(), c.ms.has_value()) << c.what;
    if (t) {
      EXPECT_EQ(t->toMSecsSinceEpoch(), *c.ms) << c.what;
    }
  }
}

// A body with no event name, or a null one, is read as a status line if it has context_window or
// rate_limits. The used count is the sum of the three input counts without its fraction: 1 + 2 +
// 3.9 gives 6. An empty usage object leaves the count unset, which is not the same as 0. Limits
// whose entry isn't an object or has no numeric percentage are dropped without failing the rest.
TEST(ParseHook, StatusLines) {
  struct Case {
    const char* what;
    const char* body;
    std::optional<qint64> used;
    std::optional<qint64> size;
    // The utilization is a share and not a percentage: a used_percentage of 42.5 is expected as
    // 0.425.
    QStringList limits;  // name=utilization
  } cases[] = {
      {"empty usage", R"({"context_window":{"current_usage":{}}})", std::nullopt, std::nullopt, {}},
      {"input only",
       R"({"context_window":{"current_usage":{"input_tokens":1200},"context_window_size":200000}})",
       1200,
       200000,
       {}},
      {"all three, cache reads included",
       R"({"context_window":{"current_usage":{"input_tokens":1,"cache_creation_input_tokens":2,)"
       R"("cache_read_input_tokens":3.9}}})",
       6,
       std::nullopt,
       {}},
      {"limits in their order, odd entries skipped",
       R"({"rate_limits":{"seven_day":{"used_percentage":10},"bad":5,"none":{"used_percentage":"x"},)"
       R"("five_hour":{"used_percentage":42.5,"resets_at":1766140200}}})",
       std::nullopt,
       std::nullopt,
       {"seven_day=0.1", "five_hour=0.425"}},
      {"a null event name",
       R"({"hook_event_name":null,"context_window":{}})",
       std::nullopt,
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    const CliHook h = parseHook("claude-code", json(c.body));
    const auto* s = std::get_if<CliStatus>(&h);
    // get_if gives null for another alternative of the variant, so the test must stop here before
    // s is dereferenced.
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->used, c.used) << c.what;
    EXPECT_EQ(s->contextWindowSize, c.size) << c.what;
    QStringList limits;
    // The value pairs the utilization with an optional reset time. Only the first half goes into
    // the text; reset times are checked after the loop.
    for (const auto& [name, value] : s->limits) limits.append(name + '=' + QString::number(value.first));
    EXPECT_EQ(limits, c.limits) << c.what;
  }
  // A reset time that can't be read doesn't cost the limit itself: "b" stays in the list, just
  // without a time.
  const CliHook h =
      parseHook("claude-code", json(R"({"rate_limits":{"a":{"used_percentage":1,"resets_at":1766140200},)"
                                    R"("b":{"used_percentage":1,"resets_at":"x"}}})"));
  // This refers into h, so h has to be a named variable; std::get on a temporary would leave the
  // reference dangling.
  const auto& limits = std::get<CliStatus>(h).limits;
  // find gives access to the value pair itself, not to a map entry, so second is the reset time.
  EXPECT_EQ(limits.find("a")->second->toMSecsSinceEpoch(), kInstantMs);
  EXPECT_FALSE(limits.find("b")->second.has_value());
}

// The tools use different event names for the same moments, such as AfterAgent where another says
// Stop. The permission shape of a Notification counts only when the agent is gemini; from codex it
// ends at 7. So does an unknown event, or a body with neither an event nor status fields: it is a
// result of its own, not an exception.
TEST(ParseHook, EventsOfTheThreeTools) {
  struct Case {
    const char* what;
    const char* agent;
    const char* body;
    // The position of the expected alternative in the CliHook variant. Reordering the variant's
    // types changes these numbers even when parsing stays the same.
    size_t kind;
  } cases[] = {
      {"nothing to go by", "claude-code", R"({"session_id":"x"})", 7},
      {"session start", "gemini", R"({"hook_event_name":"SessionStart"})", 0},
      {"Gemini's prompt", "gemini", R"({"hook_event_name":"BeforeAgent","prompt":"hi"})", 1},
      {"Gemini's turn end", "gemini", R"({"hook_event_name":"AfterAgent","prompt_response":"done"})", 2},
      {"Gemini's tool", "gemini", R"({"hook_event_name":"BeforeTool","tool_name":"x"})", 3},
      {"Gemini's tool ran", "gemini", R"({"hook_event_name":"AfterTool"})", 4},
      {"Gemini's permission", "gemini",
       R"({"hook_event_name":"Notification","notification_type":"ToolPermission","details":{}})", 5},
      {"another Gemini notification", "gemini",
       R"({"hook_event_name":"Notification","notification_type":"Idle"})", 7},
      {"Gemini's permission shape from another tool", "codex",
       R"({"hook_event_name":"Notification","notification_type":"ToolPermission"})", 7},
      {"an unknown event", "codex", R"({"hook_event_name":"PreCompact"})", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(parseHook(c.agent, json(c.body)).index(), c.kind) << c.what;
}

// Several fields can come from more than one key, and the first usable one wins. The bodies here
// hold both keys, then only the later one, then none, to fix that order.
TEST(ParseHook, FieldsAndTheirFallbacks) {
  // std::get throws if the body was parsed as another alternative, so a wrong kind fails the test
  // before a field is compared.
  const auto started = [](const char* body) {
    return std::get<CliToolStarted>(parseHook("codex", json(body)));
  };
  EXPECT_EQ(started(R"({"hook_event_name":"PreToolUse","tool_use_id":"a","tool_call_id":"b"})").id, "a");
  // A number is accepted as an id and turned into its text.
  EXPECT_EQ(started(R"({"hook_event_name":"PreToolUse","tool_call_id":7})").id, "7");
  // With no id in the body, one is made from the tool's name and its input. Equal calls get equal
  // ids, so this id can't tell two identical calls apart.
  const QString one =
      started(R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})").id;
  const QString same =
      started(R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})").id;
  const QString other =
      started(R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"pwd"}})").id;
  // "Bash:" has five characters, so a size above 5 shows that something follows the prefix.
  EXPECT_TRUE(one.startsWith("Bash:") && one.size() > 5) << one.toStdString();
  EXPECT_EQ(one, same);
  EXPECT_NE(one, other);
  // An input that isn't an object, here an array, becomes an empty object, so later code can count
  // on having one.
  EXPECT_EQ(writeJson(started(R"({"hook_event_name":"BeforeTool","tool_input":[1]})").input), "{}");

  const auto ended = [](const char* body) {
    return std::get<CliTurnEnded>(parseHook("claude-code", json(body)));
  };
  const CliTurnEnded both =
      ended(R"({"hook_event_name":"Stop","last_assistant_message":"a","prompt_response":"b",)"
            R"("transcript_path":"/t.jsonl"})");
  EXPECT_EQ(both.message, "a");
  EXPECT_EQ(both.transcriptPath, "/t.jsonl");
  // A null counts as absent and lets the fallback through, while a value of the wrong kind, such
  // as a number, fails the report as the next test shows.
  EXPECT_EQ(
      ended(R"({"hook_event_name":"Stop","last_assistant_message":null,"prompt_response":"b"})").message,
      "b");
  // A turn that ends without a message gives no value, which callers can tell from an empty text.
  EXPECT_EQ(ended(R"({"hook_event_name":"Stop"})").message, std::nullopt);

  // In this shape the call sits under details: tool_name wins over name, args becomes the input,
  // and the message next to details becomes the description.
  const CliPermission gemini = std::get<CliPermission>(parseHook(
      "gemini", json(R"({"hook_event_name":"Notification","notification_type":"ToolPermission",)"
                     R"("message":"Allow?","details":{"tool_name":"a","name":"b","args":{"x":1}}})")));
  EXPECT_EQ(gemini.tool, "a");
  EXPECT_EQ(writeJson(gemini.input), R"({"x":1})");
  EXPECT_EQ(gemini.description, "Allow?");
  EXPECT_TRUE(gemini.viaNotification);
  // Here the description comes from the tool's input. viaNotification stays false, which marks a
  // request that is answered by the hook's reply and not by a key typed in the terminal.
  const CliPermission claude = std::get<CliPermission>(parseHook(
      "claude-code",
      json(
          R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"description":"d"}})")));
  EXPECT_EQ(claude.description, "d");
  EXPECT_FALSE(claude.viaNotification);
}

// Fallbacks cover missing fields, not wrong ones. A field that is present with the wrong kind
// rejects the whole body with CliHookError. Counts are strict as well: the text "12" is refused as
// a token count, although cliEpoch accepts digits in a text.
TEST(ParseHook, FieldsOfTheWrongKindFailTheReport) {
  const char* bodies[] = {
      R"({"hook_event_name":"Stop","last_assistant_message":5})",
      R"({"hook_event_name":"Stop","transcript_path":["x"]})",
      R"({"hook_event_name":"PermissionRequest","tool_input":{"description":false}})",
      R"({"context_window":{"current_usage":{"input_tokens":"12"}}})",
      R"({"context_window":{"context_window_size":"big"}})",
  };
  for (const char* body : bodies) EXPECT_THROW(parseHook("claude-code", json(body)), CliHookError) << body;
}

// The event name picks the shape of the reply, and an event that takes no decision gets an empty
// object whatever the answer. A refusal is written out with allow false. An approval at PreToolUse
// or BeforeTool is written out only when allow is set: allowOnce gives "allow" with true but {}
// with false. A PermissionRequest is approved explicitly even with allow false.
TEST(HookAnswer, RepliesByEventAndAnswer) {
  using A = PermissionAnswer;
  struct Case {
    const char* event;
    A answer;
    bool allow;
    // When this is empty, a refused PermissionRequest and a refused PreToolUse each get their own
    // default text.
    std::optional<QString> message;
    const char* reply;
  } cases[] = {
      {"PermissionRequest", A::deny, false, std::nullopt,
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"The person said no in Velmora."}}})"},
      {"PermissionRequest", A::deny, false, "Not that folder.",
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"Not that folder."}}})"},
      {"PermissionRequest", A::allowAlways, false, std::nullopt,
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"},
      {"PreToolUse", A::deny, false, std::nullopt,
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Refused by Velmora."}})"},
      {"PreToolUse", A::allowOnce, true, std::nullopt,
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","permissionDecisionReason":"Allowed in Velmora."}})"},
      {"PreToolUse", A::allowOnce, false, std::nullopt, "{}"},
      {"BeforeTool", A::deny, false, "No.", R"({"decision":"deny","reason":"No."})"},
      {"BeforeTool", A::allowOnce, true, std::nullopt, R"({"decision":"allow"})"},
      {"BeforeTool", A::allowAlways, false, std::nullopt, "{}"},
      {"UserPromptSubmit", A::deny, true, std::nullopt, "{}"},
      {"UserPromptSubmit", A::allowOnce, true, std::nullopt, "{}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(writeJson(hookAnswer(c.event, c.answer, c.allow, c.message)), c.reply) << c.event;
}

// The reply repeats the call's input with its keys in place and appends an answers object. Several
// picks for one question are joined, so "a" and "b" become "a, b". Answers aren't matched with the
// questions: "Why?" isn't in the input and is still written.
TEST(AskAnswerHook, FillsTheAnswersIntoTheToolInput) {
  const JsonNode input = json(R"({"questions":[{"question":"Which?"}],"z":1})");
  AskAnswer answer;
  answer.answers = {{"Which?", {"a", "b"}}, {"Why?", {"c"}}};
  EXPECT_EQ(
      writeJson(askAnswerHook(input, answer)),
      R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
      R"("updatedInput":{"questions":[{"question":"Which?"}],"z":1,"answers":{"Which?":"a, b","Why?":"c"}}}})");
  // Without any answer the call is refused, with describe() as the reason. That text is pasted
  // into the expected JSON as it is, so the comparison holds only while it contains nothing that
  // JSON escapes.
  EXPECT_EQ(writeJson(askAnswerHook(input, AskAnswer{})),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
            R"("permissionDecisionReason":")" +
                AskAnswer{}.describe() + R"("}})");
}

// The title is built from the tool's main argument, with a general wording when it is missing.
// Both mcp spellings of the prefix are removed before the lookup, but a bare velmora__ isn't, so
// that name stays "other". file_path wins over path. Search tools report no path even when given
// one, while an unknown tool such as NotebookEdit still does.
TEST(DescribeTool, TitlesKindsAndPaths) {
  struct Case {
    const char* tool;
    const char* input;
    ToolDescription description;
  } cases[] = {
      {"Bash", R"({"command":"npm test"})", {"Run npm test", "execute", std::nullopt}},
      {"exec_command", R"({"command":["bash","-lc","ls"]})", {"Run bash -lc ls", "execute", std::nullopt}},
      {"shell", "{}", {"Run a command", "execute", std::nullopt}},
      {"mcp__velmora__read_file", R"({"path":"src/a.ts"})", {"Read src/a.ts", "read", "src/a.ts"}},
      {"mcp_velmora_read_file", R"({"path":"a"})", {"Read a", "read", "a"}},
      {"velmora__read_file", R"({"path":"a"})", {"velmora__read_file", "other", "a"}},
      {"Read", R"({"file_path":"/x/y","path":"no"})", {"Read /x/y", "read", "/x/y"}},
      {"read_many_files", "{}", {"Read a file", "read", std::nullopt}},
      {"apply_patch", "{}", {"Edit files", "edit", std::nullopt}},
      {"NotebookEdit", R"({"notebook_path":"n.ipynb"})", {"NotebookEdit", "other", "n.ipynb"}},
      {"Grep", "{}", {"Search", "search", std::nullopt}},
      {"Glob", R"({"pattern":"**/*.ts","path":"src"})", {"Search **/*.ts", "search", std::nullopt}},
      {"list_directory", R"({"path":"src"})", {"Search src", "search", std::nullopt}},
      {"WebFetch", R"({"url":"https://x.test"})", {"Look up https://x.test", "fetch", std::nullopt}},
      {"google_web_search", R"({"query":"qt"})", {"Look up qt", "fetch", std::nullopt}},
      {"web_search", "{}", {"Look up the web", "fetch", std::nullopt}},
      {"mcp__velmora__claim_lines",
       R"({"path":"a.ts","from":3,"to":9})",
       {"Claim lines 3–9 of a.ts", "edit", "a.ts"}},
      {"mcp__velmora__ask_agent", R"({"agent":"codex"})", {"Ask codex", "other", std::nullopt}},
      {"TodoWrite", "{}", {"TodoWrite", "other", std::nullopt}},
  };
  for (const Case& c : cases) {
    const ToolDescription d = describeTool(c.tool, json(c.input));
    EXPECT_EQ(d.title, c.description.title) << c.tool;
    EXPECT_EQ(d.kind, c.description.kind) << c.tool;
    EXPECT_EQ(d.path, c.description.path) << c.tool;
  }
}

// Names are matched exactly and by case: "Edit" is an own edit tool, "edit" isn't. A Velmora tool
// is known by its prefix including the separator, so "velmoraread" doesn't count. The two groups
// stay apart even for tools that edit: mcp__velmora__edit_file isn't an own edit tool.
TEST(ToolNames, OwnEditToolsAndVelmoraTools) {
  struct Case {
    const char* name;
    bool ownEdit;
    bool velmora;
  } cases[] = {
      {"Edit", true, false},
      {"MultiEdit", true, false},
      {"replace", true, false},
      {"edit", false, false},
      {"Bash", false, false},
      {"write_file", true, false},
      {"mcp__velmora__edit_file", false, true},
      {"mcp_velmora_write_file", false, true},
      {"velmora__claim_lines", false, true},
      {"velmora.read_file", false, true},
      {"mcp__other__edit_file", false, false},
      {"velmoraread", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isOwnEditTool(c.name), c.ownEdit) << c.name;
    EXPECT_EQ(isVelmoraTool(c.name), c.velmora) << c.name;
  }
}

// Message m1 stands on three lines but counts once, by its first: 10 + 5 = 15 in and 3 out. Cache
// reads are left out here, unlike in the status line's count. The message without an id adds 1 and
// 2, which makes 16 and 5. The user's 999 and the lines that aren't JSON objects add nothing.
TEST(TranscriptUsage, ClaudeCountsEachMessageOnce) {
  // Written with escapes and not as a raw string, since it needs real \r\n and lone \r line ends
  // among the \n ones.
  const QString text =
      "{\"type\":\"user\",\"message\":{\"usage\":{\"input_tokens\":999}}}\n"
      "{\"type\":\"assistant\",\"message\":{\"id\":\"m1\",\"usage\":{\"input_tokens\":10,"
      "\"cache_creation_input_tokens\":5,\"cache_read_input_tokens\":1000,\"output_tokens\":3}}}\r\n"
      "{\"type\":\"assistant\",\"message\":{\"id\":\"m1\",\"usage\":{\"input_tokens\":10,\"output_tokens\":3}"
      "}}\r"
      "{\"type\":\"assistant\",\"message\":{\"id\":\"m1\",\"usage\":{\"input_tokens\":10,\"output_tokens\":3}"
      "}}\n"
      "not json\n{broken\n[1]\n"
      "{\"type\":\"assistant\",\"message\":{\"usage\":{}}}\n"
      "{\"type\":\"assistant\",\"message\":{\"usage\":{\"input_tokens\":1,\"output_tokens\":2}}}\n";
  const TranscriptUsage u = transcriptUsage("claude-code", text);
  EXPECT_EQ(u.input, 16);
  EXPECT_EQ(u.output, 5);
  EXPECT_EQ(u.limits.size(), 0);
}

// The totals in these lines are running ones, so the last replaces the earlier: 250, not 350. A
// null info leaves them alone, and so does a line that isn't a token_count. Limits are read in
// both spellings and collected over all lines. The window gives the name: 300 minutes is
// five_hour, 10080 is seven_day, another length such as 301 becomes "301m", and without a window
// the key itself is used.
TEST(TranscriptUsage, CodexTakesTheLastTotalsAndNamesLimitsByWindow) {
  const QString text =
      R"({"payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":100,"output_tokens":10}}}})"
      "\n"
      R"({"payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":250,"output_tokens":30}},)"
      R"("rate_limits":{"primary":{"used_percent":50,"window_minutes":300,"resets_at":1766140200},)"
      R"("secondary":{"used_percent":20,"window_minutes":10080}}}})"
      "\n"
      R"({"payload":{"type":"token_count","info":null,"rate_limit":{"primary":{"usedPercent":7,"windowMinutes":301},)"
      R"("secondary":{"usedPercent":9}}}})"
      "\n"
      R"({"payload":{"type":"message","info":{"total_token_usage":{"input_tokens":1}}}})"
      "\n";
  const TranscriptUsage u = transcriptUsage("codex", text);
  EXPECT_EQ(u.input, 250);
  EXPECT_EQ(u.output, 30);
  QStringList limits;
  for (const auto& [name, value] : u.limits) limits.append(name + '=' + QString::number(value.first));
  EXPECT_EQ(limits, QStringList({"five_hour=0.5", "seven_day=0.2", "301m=0.07", "secondary=0.09"}));
  EXPECT_EQ(u.limits.find("five_hour")->second->toMSecsSinceEpoch(), kInstantMs);
}

// Here the transcript is one JSON document, not one object per line. Inputs are summed and lose
// their fraction: 10 + 5.9 gives 15. Entries without tokens are skipped, a missing output adds 0,
// and a document of another shape gives zeros instead of an error.
TEST(TranscriptUsage, GeminiSumsTheMessagesOfItsDocument) {
  struct Case {
    const char* what;
    const char* text;
    qint64 input;
    qint64 output;
  } cases[] = {
      {"messages",
       R"({"messages":[{"tokens":{"input":10,"output":2}},{"type":"user"},7,{"tokens":{"input":5.9}}]})", 15,
       2},
      {"not JSON", "{", 0, 0},
      {"not an object", "[1]", 0, 0},
      {"no messages", R"({"messages":{}})", 0, 0},
  };
  for (const Case& c : cases) {
    const TranscriptUsage u = transcriptUsage("gemini", c.text);
    EXPECT_EQ(u.input, c.input) << c.what;
    EXPECT_EQ(u.output, c.output) << c.what;
  }
}

// cliReport flattens a parsed hook into one struct and adds what describeTool and the two name
// checks would say about the call. It keeps the tool's own event name, because cliReplyJson needs
// it later to choose the shape of the reply.
TEST(CliReport, CarriesWhatTheDriverNeedsToKnowOfACall) {
  using K = CliReport::Kind;
  struct Case {
    const char* agent;
    const char* body;
    K kind;
    QString toolKind;
    std::optional<QString> path;
    bool own, velmora;
  } cases[] = {
      {"claude-code",
       R"({"hook_event_name":"PreToolUse","tool_name":"Edit","tool_use_id":"t","tool_input":{"file_path":"a.txt"}})",
       K::toolStarted, "edit", "a.txt", true, false},
      {"claude-code",
       R"({"hook_event_name":"PreToolUse","tool_name":"mcp__velmora__read_file","tool_use_id":"t",)"
       R"("tool_input":{"path":"b.txt"}})",
       K::toolStarted, "read", "b.txt", false, true},
      {"codex",
       R"({"hook_event_name":"PermissionRequest","tool_name":"apply_patch","tool_input":{"path":"m.rs"}})",
       K::permission, "edit", "m.rs", true, false},
      {"gemini",
       R"({"hook_event_name":"BeforeTool","tool_name":"run_shell_command","tool_input":{"command":"ls"}})",
       K::toolStarted, "execute", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    const CliReport r = cliReport(c.agent, json(c.body));
    EXPECT_EQ(r.kind, c.kind) << c.body;
    EXPECT_EQ(r.event, json(c.body)["hook_event_name"].string()) << c.body;
    EXPECT_EQ(r.toolKind, c.toolKind) << c.body;
    EXPECT_EQ(r.path, c.path) << c.body;
    EXPECT_EQ(r.ownEditTool, c.own) << c.body;
    EXPECT_EQ(r.velmoraTool, c.velmora) << c.body;
    // The report holds its input as a Qt JSON object, so the expected input takes the same way
    // through Qt's types before the comparison and key order makes no difference.
    EXPECT_EQ(JsonNode::fromJson(r.input), JsonNode::fromJson(json(c.body)["tool_input"].toJson())) << c.body;
  }
}

// The reply has to bring the call's input along, since updatedInput is that input with the answers
// added. Leaving reply.input unset would send the tool its call back without the questions.
TEST(CliReplyJson, AnswersAQuestionWithTheCallsInput) {
  CliReply reply;
  reply.kind = CliReply::Kind::askAnswer;
  reply.input = json(R"({"questions":[{"question":"Which?"}]})").toJson().toObject();
  reply.ask.answers = {{"Which?", {"a"}}};
  EXPECT_EQ(writeJson(cliReplyJson("PreToolUse", reply)),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
            R"("updatedInput":{"questions":[{"question":"Which?"}],"answers":{"Which?":"a"}}}})");
}

// A refusal that stops the turn says so in each tool's terms.
TEST(CliReplyJson, AStopEndsTheToolsTurn) {
  // One reply serves all three events, so the differences in the expected texts come from the
  // event name alone.
  CliReply reply;
  reply.kind = CliReply::Kind::decision;
  reply.answer = PermissionAnswer::deny;
  reply.message = "Stopped.";
  // Adds continue and stopReason at the top level for each event, with the message as the reason.
  // Only the PermissionRequest form also gets interrupt, inside its decision.
  reply.stop = true;
  struct Case {
    const char* event;
    const char* json;
  };
  const Case cases[] = {
      {"PermissionRequest",
       R"j({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"Stopped.","interrupt":true}},"continue":false,"stopReason":"Stopped."})j"},
      {"PreToolUse",
       R"j({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Stopped."},"continue":false,"stopReason":"Stopped."})j"},
      {"BeforeTool", R"j({"decision":"deny","reason":"Stopped.","continue":false,"stopReason":"Stopped."})j"},
  };
  for (const Case& c : cases) EXPECT_EQ(writeJson(cliReplyJson(c.event, reply)), c.json) << c.event;
}

}  // namespace
