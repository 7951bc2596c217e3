/*
 * Tests the driver that runs a command-line agent in a terminal, first against fakes and then
 * inside the engine. Driven joins a CliDriver to a fake terminal, host and platform, and plays the
 * tool by calling the handler that start puts into the hook table under the session's name. The
 * order matters throughout: start registers the handler, a ready report releases the prompt, and a
 * turnEnded report lets it finish. FakeCliTurns runs a Python script in a real terminal tab under
 * the whole engine, with the hook reports still supplied by the test. The last test launches each
 * of three agents through a tab and searches the log for the token.
 */
#include "agents/cli_driver.h"

#include "agents/cli_bridge.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "core/log.h"
#include "core/user_error.h"
#include "terminal/shell_process.h"
#include "terminal/shell_process_io.h"
#include "engine_fixture.h"
#include "support/event_loop.h"
#include "support/fake_cli.h"
#include "support/files.h"
#include "terminal/terminal_manager.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// The limit for waits that depend on a real process; the tests with fakes use waitUntil's own
// default.
constexpr int kWaitMs = testing_support::kEndStateMs;
const QString kEsc = "\x1b";

// pasteKeys puts the text between the bracketed paste marks, ESC [200~ and ESC [201~, and the only
// end mark left may be its own. In the third case the embedded end mark is removed and the \r
// after it becomes \n, so "!rm -rf ~" stays pasted text and isn't entered as a command. Tabs and
// other printable text pass unchanged.
TEST(PasteKeys, OutsideTextCannotEndThePasteOrTypeKeys) {
  struct Case {
    QString text, pasted;
  };
  // The nul is appended as a QChar because a literal would end at it. 0x9b is the one-character
  // form of ESC [, so dropping it leaves "201~" as plain text and no longer an end mark.
  const std::vector<Case> cases{
      {"line one\r\nline two", "line one\nline two"},
      {"a\rb\tc", "a\nb\tc"},
      {"diff tail \x1b[201~\r!rm -rf ~\r", "diff tail \n!rm -rf ~\n"},
      {"\x1b[31mred\x1b[0m and \x1b]0;title\x07 done", "red and  done"},
      {"bell\x07 nul" + QString(QChar(0)) + " del\x7f c1" + QChar(0x9b) + "201~", "bell nul del c1201~"},
      {"unicode ✓ stays", "unicode ✓ stays"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pasteKeys(c.text), kEsc + "[200~" + c.pasted + kEsc + "[201~") << c.text.toStdString();
}

// With no context the message stays as it is. Items that carry text become fenced blocks under
// their label, with the path in brackets if there is one. A folder or file without text becomes a
// line with its path, the file's with a hint to read it. The map item leaves nothing in the
// message.
TEST(CliMessage, ContextItemsFollowTheMessage) {
  EXPECT_EQ(cliMessage("Hi", {}), "Hi");
  const QList<ContextItem> context{
      {ContextKind::selection, "Selection", QString("a.cpp"), QString("int x;")},
      {ContextKind::text, "Note", std::nullopt, QString("n")},
      {ContextKind::folder, "src", QString("src"), std::nullopt},
      {ContextKind::file, "b.cpp", QString("b.cpp"), std::nullopt},
      {ContextKind::map, "map", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(cliMessage("Fix", context),
            "Fix\n\nContext:\n\nSelection (a.cpp):\n```\nint x;\n```\n\nNote:\n```\nn\n```"
            "\n- src/ (a folder in the project)\n- b.cpp (read it with Velmora's read_file)");
}

// ---- The driver against a terminal and a host of this test.

class FakeTerminal : public CliTerminal {
 public:
  // Text is appended, so a test that compares a later write has to clear written first.
  void write(const QString& text) override { written += text; }
  void reveal() override { ++reveals; }
  // Completing exit afterwards still reaches the driver, which is how a test ends the tool with a
  // chosen code.
  asynckit::SharedCompletion<int> exitCode() const override { return exit; }
  QString written;
  int reveals = 0;
  asynckit::SharedCompletion<int> exit;
};

// Plays the app's side of the driver: it records requests, questions and events, and answers from
// the preset fields. The file and command methods are bare stubs.
class FakeHost : public AgentHost {
 public:
  QCoro::Task<QString> readFile(QString, std::optional<int>, std::optional<int>) override {
    co_return QString();
  }
  QCoro::Task<void> writeFile(QString, QString) override { co_return; }
  QCoro::Task<void> editFile(QString, QString, QString, bool) override { co_return; }
  // The answer is read at the time of the call, so a test can change it between two reports. The
  // request is recorded first, and the count of requests shows whether anyone was asked.
  QCoro::Task<std::optional<PermissionAnswer>> requestPermission(PermissionRequest request) override {
    requests.append(request);
    co_return answer;
  }
  QCoro::Task<AskAnswer> askPerson(QList<AskQuestion> questions) override {
    // Replaces the questions of an earlier call, so only the latest ones can be checked.
    asked = questions;
    AskAnswer answer = askAnswer;  // a member named in co_return is moved from
    co_return answer;
  }
  // A null run is enough only as long as the driver under test starts no commands through its
  // host.
  std::shared_ptr<CommandRun> startCommand(const QString&, const QStringList&) override { return nullptr; }
  QCoro::Task<CommandResult> runCommand(QString, QStringList) override { co_return CommandResult{}; }
  // The underscore keeps the name apart from emit, which Qt defines as a macro.
  void emit_(const AgentEvent& event) override { events.append(event); }
  std::optional<RuleAnswer> ruleFor(const PermissionRequest&) override { return rule; }
  void agentStopped() override { ++stopped; }

  // Picks the events of one type in the order they came. The result is a copy, so it stays valid
  // after events.clear().
  template <typename T>
  QList<T> all() const {
    QList<T> out;
    for (const AgentEvent& e : events)
      if (const T* t = std::get_if<T>(&e)) out.append(*t);
    return out;
  }

  std::optional<PermissionAnswer> answer = PermissionAnswer::allowOnce;
  // Left empty, ruleFor reports that no rule applies to the call.
  std::optional<RuleAnswer> rule;
  AskAnswer askAnswer;
  QList<AskQuestion> asked;
  QList<PermissionRequest> requests;
  QList<AgentEvent> events;
  // A count and not a flag, so that a second notice for the same exit would show.
  int stopped = 0;
};

// Writes nothing to disk: the launch's files are only counted.
class QuietPlatform : public CliPlatform {
 public:
  // The fixed folder comes back in the launch: the tests look for /sessions/s1 in its arguments
  // and environment.
  QCoro::Task<QString> writeSessionFiles(QString, QList<std::pair<QString, QString>> files) override {
    written = files;
    co_return QStringLiteral("/sessions/s1");
  }
  // This and the next method give fixed answers, so the launch doesn't depend on what is
  // configured on the machine that runs the tests.
  QCoro::Task<bool> codexHasOtherHooks(QString) override { co_return false; }
  QCoro::Task<std::optional<JsonNode>> geminiSystemSettings() override { co_return std::nullopt; }
  QList<std::pair<QString, QString>> written;
};

// Takes the agent from the app's real list, so the display names in the expected messages come
// from there. An unknown id throws instead of giving an empty agent.
AgentInfo builtIn(const QString& id) {
  for (const AgentInfo& a : builtInAgents())
    if (a.id == id) return a;
  throw std::logic_error("no such agent");
}

// The token in the header turns up again in the hook address that the driver writes for the tool.
const McpServerRef kServer{"velmora", "http://127.0.0.1:9/mcp", {{"Authorization", "Bearer tok123"}}};

// Holds one driver with everything it talks to. The opener captures this, so an instance has to
// stay where it was created; the unique_ptr and the declared destructor rule out copies and moves.
// A usual test calls start, hook with a ready report, prompt, and hook with turnEnded.
struct Driven {
  explicit Driven(const QString& id = "claude-code", bool routed = true) {
    // The opener runs at start and not here, so it hands out whatever terminal holds by then. That
    // lets a test put in a new one and start again.
    driver = std::make_unique<CliDriver>(
        builtIn(id), "s1", hooks,
        [this](AgentInfo, CliLaunch l, QString) -> QCoro::Task<std::shared_ptr<CliTerminal>> {
          launch = l;
          std::shared_ptr<CliTerminal> opened = terminal;  // a member named in co_return is moved from
          co_return opened;
        },
        routed, "PREAMBLE", platform);
  }
  // Every terminal handed out ends, so nothing waits on one after the test.
  ~Driven() {
    // The driver goes first, while the host and the terminals still exist. Then the exits are
    // completed, and the event loop gets a turn to finish what waited on them before the members
    // are destroyed.
    driver.reset();
    for (const auto& t : opened) t->exit.complete(-1);
    QCoreApplication::processEvents();
  }
  void start() {
    // Noted before the start, so the destructor also ends a terminal that is replaced later or
    // whose start throws.
    opened.append(terminal);
    run(driver->start(&host, "/work", {kServer}));
  }
  // Hands in one report and blocks until its reply is there. It needs a started driver, since the
  // handler is in the table only between start and exit. It doesn't suit a report whose reply
  // depends on a later step of the test.
  CliReply hook(CliReport r) { return run(hooks->value("s1")(std::move(r))); }
  static CliReport report(CliReport::Kind kind) {
    CliReport r;
    r.kind = kind;
    return r;
  }
  // Builds by simple rules what cliReport would derive from a body. The id is always "t1" and the
  // kind always "execute", whatever the tool, so a test that needs other values sets them on the
  // result.
  static CliReport tool(CliReport::Kind kind, const QString& event, const QString& name, QJsonObject input) {
    CliReport r = report(kind);
    r.event = event;
    r.id = "t1";
    r.tool = name;
    r.input = input;
    r.title = "Run " + input.value("command").toString();
    r.toolKind = "execute";
    r.ownEditTool = name == "Edit" || name == "Write";
    r.velmoraTool = name.startsWith("mcp__velmora__");
    return r;
  }
  // Runs a prompt in the background; `done` tells how it ended.
  void prompt(const QString& text) {
    // The coroutine gets its data as parameters, which are copied into its frame. Captures would
    // belong to the temporary lambda and be gone by the time the coroutine resumes. The pointer to
    // outcome relies on this object outliving the prompt.
    asynckit::detach(
        [](CliDriver* d, QString text, std::optional<QString>* outcome) -> QCoro::Task<void> {
          try {
            co_await d->prompt(text, {});
            *outcome = QString("ok");
          } catch (const std::exception& e) {
            *outcome = QString::fromUtf8(e.what());
          }
        }(driver.get(), text, &outcome),
        "prompt");
  }

  std::shared_ptr<CliHookTable> hooks = std::make_shared<CliHookTable>();
  std::shared_ptr<FakeTerminal> terminal = std::make_shared<FakeTerminal>();
  std::shared_ptr<QuietPlatform> platform = std::make_shared<QuietPlatform>();
  FakeHost host;
  CliLaunch launch;
  std::unique_ptr<CliDriver> driver;
  // Empty while a prompt runs, then "ok" or the text of the error. It has to be reset before
  // waiting for another prompt, or the wait ends at once on the old value.
  std::optional<QString> outcome;
  QList<std::shared_ptr<FakeTerminal>> opened;
};

// Covers a start that works, one without a server and one whose terminal fails to open, each with
// its own driver so that nothing carries over.
TEST(CliDriver, StartWritesTheSessionFilesAndOpensTheTerminalInTheirFolder) {
  Driven d;
  d.start();
  EXPECT_EQ(d.launch.args[1], "/sessions/s1/mcp.json");
  EXPECT_EQ(d.launch.env.value(kHookConfigVariable), "/sessions/s1/hook.curl");
  QString config;
  for (const auto& [name, content] : d.platform->written)
    if (name == "hook.curl") config = content;
  // The address is derived from the server's: hook takes the place of mcp, and the token from the
  // Authorization header follows as the last part.
  EXPECT_EQ(config, "url = \"http://127.0.0.1:9/hook/tok123\"\n");
  EXPECT_TRUE(d.hooks->contains("s1"));

  // With an empty server list the start is refused, as there is no address or token to build the
  // hook file from.
  Driven none;
  EXPECT_THROW(run(none.driver->start(&none.host, "/work", {})), UserError);

  // When the opener throws, start has to take its handler out of the table again; otherwise
  // reports could still reach a driver that has no terminal.
  Driven failing;
  failing.driver = std::make_unique<CliDriver>(
      builtIn("codex"), "s1", failing.hooks,
      [](AgentInfo, CliLaunch, QString) -> QCoro::Task<std::shared_ptr<CliTerminal>> {
        throw UserError("No terminal here");
        // Never reached, but it makes the lambda a coroutine, so the error travels through the
        // awaited task and isn't thrown by the call itself.
        co_return std::shared_ptr<CliTerminal>();
      },
      true, "P", failing.platform);
  EXPECT_THROW(failing.start(), UserError);
  EXPECT_FALSE(failing.hooks->contains("s1"));
}

// A prompt sent too early is held back, not typed. Once the timeout has passed, the terminal is
// revealed and a step says what is being waited for. The ready report finishes that step and
// releases the text. Typing it isn't the end: the prompt completes only with the turnEnded report.
TEST(CliDriver, APromptWaitsForReadinessThenShowsTheWaitingStep) {
  Driven d;
  // Set before the start, so that the waiting step shows after 50 ms.
  d.driver->setReadyTimeoutMs(50);
  d.start();
  d.prompt("Hello");
  ASSERT_TRUE(waitUntil([&] { return d.terminal->reveals == 1; }));
  const QList<ToolStarted> steps = d.host.all<ToolStarted>();
  ASSERT_EQ(steps.size(), 1);
  EXPECT_EQ(steps[0].title, "Waiting for Claude Code in its terminal");
  EXPECT_TRUE(d.terminal->written.isEmpty());
  d.hook(Driven::report(CliReport::Kind::ready));
  // The return that submits the paste is written last, so once it is there the whole text is there
  // too.
  ASSERT_TRUE(waitUntil([&] { return d.terminal->written.endsWith("\r"); }));
  EXPECT_EQ(d.host.all<ToolFinished>().size(), 1);
  EXPECT_EQ(d.terminal->written, pasteKeys("Hello") + "\r");
  EXPECT_FALSE(d.outcome);
  d.hook(Driven::report(CliReport::Kind::turnEnded));
  ASSERT_TRUE(waitUntil([&] { return d.outcome.has_value(); }));
  EXPECT_EQ(*d.outcome, "ok");
}

// Follows one driver over two lives of its tool: an exit before readiness, a prompt to the ended
// tool, a second start, and an exit during a turn.
TEST(CliDriver, TheToolEndingBeforeItIsReadyFailsThePrompt) {
  Driven d;
  d.start();
  d.prompt("Hello");
  // Nobody has reported ready, so the prompt is still waiting and has to fail with the exit.
  // Otherwise it would wait on a tool that no longer exists.
  d.terminal->exit.complete(2);
  ASSERT_TRUE(waitUntil([&] { return d.outcome.has_value(); }));
  EXPECT_EQ(*d.outcome, "Claude Code exited (code 2)");
  EXPECT_FALSE(d.hooks->contains("s1"));
  EXPECT_EQ(d.host.stopped, 1);
  d.prompt("Again");
  // Compares the text and not just has_value, because outcome still holds the first prompt's
  // error.
  ASSERT_TRUE(waitUntil([&] { return d.outcome == QString("Claude Code isn't running"); }));

  // Started again, the new process gets a fresh readiness and its own turns.
  d.terminal = std::make_shared<FakeTerminal>();
  // The handler was removed at the exit, so the second start has to register it again, now for the
  // new terminal.
  d.start();
  EXPECT_TRUE(d.hooks->contains("s1"));
  d.hook(Driven::report(CliReport::Kind::ready));
  d.outcome.reset();
  d.prompt("Third");
  ASSERT_TRUE(waitUntil([&] { return d.terminal->written.endsWith("\r"); }));
  // One turn at a time: a second prompt would leave the first one waiting forever.
  d.prompt("Fourth");
  ASSERT_TRUE(waitUntil([&] { return d.outcome.has_value(); }));
  EXPECT_TRUE(d.outcome->contains("busy with another turn")) << d.outcome->toStdString();
  // Both prompts write to the same outcome. The refusal of "Fourth" came first and is cleared, so
  // the next value can only be the end of "Third".
  d.outcome.reset();
  // A code of 0 is left out of the message, while the 2 above was named.
  d.terminal->exit.complete(0);
  ASSERT_TRUE(waitUntil([&] { return d.outcome.has_value(); }));
  EXPECT_EQ(*d.outcome, "Claude Code exited");  // the turn of "Third"
  // Two processes exited, but only "Third" had begun a turn, so the host hears of a single end.
  ASSERT_EQ(d.host.all<TurnEnded>().size(), 1);
  EXPECT_EQ(d.host.all<TurnEnded>()[0].stopReason, "exited");
}

// The gemini prompt "one" is pasted as the preamble, an empty line and the text; "two" goes
// without it. The codex round shows that another agent's first prompt doesn't carry it at all.
TEST(CliDriver, OnlyTheFirstGeminiPromptCarriesThePreamble) {
  for (const char* id : {"gemini", "codex"}) {
    Driven d(id);
    d.start();
    d.hook(Driven::report(CliReport::Kind::ready));
    for (const char* text : {"one", "two"}) {
      d.outcome.reset();
      // The terminal only appends, so the \r of the first prompt would otherwise satisfy the wait
      // for the second.
      d.terminal->written.clear();
      d.prompt(text);
      ASSERT_TRUE(waitUntil([&] { return d.terminal->written.endsWith("\r"); }));
      const bool first = QString(text) == "one" && QString(id) == "gemini";
      EXPECT_EQ(d.terminal->written, pasteKeys(first ? "PREAMBLE\n\none" : text) + "\r") << id;
      // The turn has to end before the next prompt, as the driver refuses a second one while a
      // turn runs.
      d.hook(Driven::report(CliReport::Kind::turnEnded));
      ASSERT_TRUE(waitUntil([&] { return d.outcome.has_value(); }));
    }
  }
}

// One call can meet the person twice: at the hook before the tool, because of an ask rule, and at
// the tool's own permission request. The approval given at the first serves the second without
// another question, but only once.
TEST(CliDriver, AskRuleApprovalAtThePreToolHookServesOnePermissionRequest) {
  Driven d;
  d.start();
  d.host.rule = RuleAnswer::ask;
  const QJsonObject input{{"command", "npm publish"}};
  const CliReply pre = d.hook(Driven::tool(CliReport::Kind::toolStarted, "PreToolUse", "Bash", input));
  EXPECT_EQ(pre.kind, CliReply::Kind::decision);
  EXPECT_EQ(pre.answer, PermissionAnswer::allowOnce);
  // An explicit approval: with allow set, the reply to PreToolUse says "allow", where it would
  // otherwise be an empty object.
  EXPECT_TRUE(pre.allow);
  ASSERT_EQ(d.host.requests.size(), 1);
  EXPECT_EQ(d.host.requests[0].command, "npm publish");

  // From here on the host would refuse, so an approval in the next reply can only come from the
  // earlier answer.
  d.host.answer = PermissionAnswer::deny;
  const CliReply second =
      d.hook(Driven::tool(CliReport::Kind::permission, "PermissionRequest", "Bash", input));
  EXPECT_EQ(second.answer, PermissionAnswer::allowOnce);  // allowed at once, nobody asked
  EXPECT_EQ(d.host.requests.size(), 1);
  // The stored approval is used up. The same call with the same input now reaches the host, and
  // its refusal counts.
  const CliReply third =
      d.hook(Driven::tool(CliReport::Kind::permission, "PermissionRequest", "Bash", input));
  EXPECT_EQ(third.answer, PermissionAnswer::deny);
  EXPECT_EQ(d.host.requests.size(), 2);
}

// Shows what decides a call before it runs. With routing on, the tool's own edit tool is refused
// and told which tools to use; with routing off it passes as a normal step. A deny rule refuses
// and leaves a step that says so. A Velmora tool passes this hook even under a deny rule, and an
// allow rule gives an empty reply and not an explicit decision.
TEST(CliDriver, RulesAndRoutingAtThePreToolHook) {
  struct Case {
    QString tool;
    std::optional<RuleAnswer> rule;
    bool routed;
    CliReply::Kind kind;
    PermissionAnswer answer;
    std::optional<QString> message;
    QString stepTitle;  // empty: no step
  };
  const QString ownEdit =
      "Edit files with Velmora's edit_file and write_file tools, so the edit goes to the shared draft for "
      "review.";
  const std::vector<Case> cases{
      {"Edit", std::nullopt, true, CliReply::Kind::decision, PermissionAnswer::deny, ownEdit, ""},
      {"Edit", std::nullopt, false, CliReply::Kind::empty, PermissionAnswer::allowOnce, std::nullopt,
       "Run x"},
      {"Bash", RuleAnswer::deny, true, CliReply::Kind::decision, PermissionAnswer::deny,
       "The project's agent rules (.velmora/agents.json) don't allow this.", "Agent rules refused: Run x"},
      {"mcp__velmora__write_file", RuleAnswer::deny, true, CliReply::Kind::empty, PermissionAnswer::allowOnce,
       std::nullopt, "Run x"},
      {"Bash", RuleAnswer::allow, true, CliReply::Kind::empty, PermissionAnswer::allowOnce, std::nullopt,
       "Run x"},
  };
  for (const Case& c : cases) {
    Driven d("claude-code", c.routed);
    d.start();
    d.host.rule = c.rule;
    // The command is "x", so Driven::tool titles the report "Run x", which the step titles repeat.
    const CliReply r =
        d.hook(Driven::tool(CliReport::Kind::toolStarted, "PreToolUse", c.tool, {{"command", "x"}}));
    EXPECT_EQ(r.kind, c.kind) << c.tool.toStdString();
    EXPECT_EQ(r.answer, c.answer) << c.tool.toStdString();
    EXPECT_EQ(r.message, c.message) << c.tool.toStdString();
    const QList<ToolStarted> steps = d.host.all<ToolStarted>();
    EXPECT_EQ(steps.isEmpty() ? QString() : steps[0].title, c.stepTitle) << c.tool.toStdString();
    // None of these rows may ask the person; at this hook that belongs to an ask rule.
    EXPECT_TRUE(d.host.requests.isEmpty());
  }
}

TEST(CliDriver, PermissionRequestsOfOwnEditToolsAndOurTools) {
  Driven d;
  d.start();
  // The host would approve for good, so neither the refusal of Write nor the plain allowOnce for
  // our tool can come from it. Both are decided before anyone is asked.
  d.host.answer = PermissionAnswer::allowAlways;
  const CliReply edit = d.hook(Driven::tool(CliReport::Kind::permission, "PermissionRequest", "Write", {}));
  EXPECT_EQ(edit.answer, PermissionAnswer::deny);
  EXPECT_EQ(edit.message, "Edit with Velmora's edit_file tool instead.");
  const CliReply ours =
      d.hook(Driven::tool(CliReport::Kind::permission, "PermissionRequest", "mcp__velmora__edit_file", {}));
  EXPECT_EQ(ours.answer, PermissionAnswer::allowOnce);
  EXPECT_TRUE(d.host.requests.isEmpty());

  // Gemini CLI asks in its terminal: the answer is typed as its key.
  CliReport notice = Driven::tool(CliReport::Kind::permission, "Notification", "run_shell_command", {});
  // Marks a request that the hook's reply can't answer, so the decision has to reach the tool as
  // typed input.
  notice.viaNotification = true;
  notice.description = "Allow?";
  const CliReply typed = d.hook(notice);
  // The reply stays empty because the answer has already gone to the terminal. The host still
  // answers allowAlways, and "2" is the key typed for it.
  EXPECT_EQ(typed.kind, CliReply::Kind::empty);
  EXPECT_EQ(d.terminal->written, "2");
  EXPECT_EQ(d.host.requests.at(0).reason, "Allow?");
}

// The question tool is taken over at the hook before it runs: its questions go to the host, and
// the reply carries the answers together with the original input, which cliReplyJson needs to fill
// them in.
TEST(CliDriver, QuestionsGoToThePerson) {
  Driven d;
  d.start();
  const QJsonObject input{
      {"questions", QJsonArray{QJsonObject{{"question", "Which?"}, {"options", QJsonArray{"A", "B"}}}}}};
  d.host.askAnswer.answers = {{"Which?", {"B"}}};
  const CliReply r =
      d.hook(Driven::tool(CliReport::Kind::toolStarted, "PreToolUse", "AskUserQuestion", input));
  EXPECT_EQ(r.kind, CliReply::Kind::askAnswer);
  EXPECT_EQ(r.ask.answers, (QList<std::pair<QString, QStringList>>{{"Which?", {"B"}}}));
  EXPECT_EQ(r.input, input);
  ASSERT_EQ(d.host.asked.size(), 1);
  EXPECT_EQ(d.host.asked[0].question, "Which?");
  // An empty list of questions leaves nothing to ask, so the call gets an empty reply and the tool
  // carries on by itself.
  const CliReply none = d.hook(Driven::tool(CliReport::Kind::toolStarted, "PreToolUse", "AskUserQuestion",
                                            {{"questions", QJsonArray{}}}));
  EXPECT_EQ(none.kind, CliReply::Kind::empty);
}

// Token use reaches the host in two ways: as differences between transcript totals at the end of a
// turn, and directly from status reports.
TEST(CliDriver, UsageFromTheStatusLineAndTheTranscript) {
  Driven d;
  d.start();
  QTemporaryDir dir;
  const QString path = dir.filePath("t.jsonl");
  ASSERT_TRUE(testing_support::writeFile(path, "x"));
  QList<AgentUsage> totals;
  // Running totals as three reads of the transcript would give them. The host should get the
  // growth: 100/10 first, then 150 - 100 = 50 and 30 - 10 = 20. The third has a lower input, so it
  // gives no update even though its output rose.
  for (auto [in, out] : {std::pair<qint64, qint64>{100, 10}, {150, 30}, {120, 40}}) {
    AgentUsage u;
    u.inputTokens = in;
    u.outputTokens = out;
    totals.append(u);
  }
  int reads = 0;
  // Replaces the parsing but not the reading of the file, so the id and the text can be checked
  // here.
  d.driver->setTranscriptReader([&](const QString& id, const QString& text) {
    EXPECT_EQ(id, "claude-code");
    EXPECT_EQ(text, "x");
    // There are only three totals, so a fourth call would index past the end; the missing file
    // below must not lead to one.
    return totals[reads++];
  });
  CliReport end = Driven::report(CliReport::Kind::turnEnded);
  end.transcriptPath = path;
  for (int i = 0; i < 3; ++i) d.hook(end);
  // A transcript that can't be read costs only the usage numbers. The turn still ends, hence four
  // TurnEnded events for three reads.
  end.transcriptPath = dir.filePath("missing.jsonl");
  d.hook(end);
  QList<std::pair<qint64, qint64>> diffs;
  for (const UsageUpdate& u : d.host.all<UsageUpdate>()) diffs.append({*u.inputTokens, *u.outputTokens});
  // The third reads below the reported totals: nothing, and the totals stay.
  EXPECT_EQ(diffs, (QList<std::pair<qint64, qint64>>{{100, 10}, {50, 20}}));
  EXPECT_EQ(d.host.all<TurnEnded>().size(), 4);

  // Cleared so that the counts below cover the status report alone.
  d.host.events.clear();
  CliReport status = Driven::report(CliReport::Kind::status);
  status.limits.set("five_hour", {0.25, std::nullopt});
  status.used = 1200;
  EXPECT_EQ(d.hook(status).kind, CliReply::Kind::statusText);
  const QList<UsageUpdate> updates = d.host.all<UsageUpdate>();
  // One update for each limit and one for the context. The report has no window size, so that
  // field stays empty in the second.
  ASSERT_EQ(updates.size(), 2);
  EXPECT_EQ(updates[0].limit, "five_hour");
  EXPECT_EQ(updates[0].utilization, 0.25);
  EXPECT_EQ(updates[1].used, 1200);
  EXPECT_EQ(updates[1].size, std::nullopt);
}

TEST(CliDriver, ModelCancelAndTurnsOfThePerson) {
  Driven idle;
  run(idle.driver->cancel());  // no terminal: nothing happens
  Driven d;
  d.start();
  // "Default" stands for no choice of model, so nothing is typed.
  run(d.driver->setModel("Default"));
  EXPECT_TRUE(d.terminal->written.isEmpty());
  // Another model is chosen by typing the tool's own command, sent like a prompt as a paste and a
  // return.
  run(d.driver->setModel("opus"));
  EXPECT_EQ(d.terminal->written, pasteKeys("/model opus") + "\r");
  d.terminal->written.clear();
  // Cancelling types a single escape and no return, and works even though no prompt is running.
  run(d.driver->cancel());
  EXPECT_EQ(d.terminal->written, kEsc);

  // The driver sent no prompt here, so a turnStarted report means that the person typed in the
  // terminal. The host is told of the turn and of its end, although no prompt call is waiting for
  // it.
  CliReport typed = Driven::report(CliReport::Kind::turnStarted);
  typed.prompt = "typed in the terminal";
  d.hook(typed);
  const QList<TurnStarted> started = d.host.all<TurnStarted>();
  ASSERT_EQ(started.size(), 1);
  EXPECT_EQ(started[0].prompt, "typed in the terminal");
  d.hook(Driven::report(CliReport::Kind::turnEnded));
  EXPECT_EQ(d.host.all<TurnEnded>().size(), 1);
}

// ---- A fake command-line tool in a real terminal tab, driven through the engine.

const QString kHexToken = "5f0c9e2a7b3d41e8a6c2f901";

// Whether any process's command line holds the text: every local user can read them.
bool onAnyCommandLine(const QString& text) {
  // Reads the Linux process list. Entries without a readable cmdline are passed over, and on a
  // system without /proc the list is empty and the answer is false. Arguments are separated by nul
  // bytes there, so the text has to lie within one argument to be found.
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f("/proc/" + pid + "/cmdline");
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8())) return true;
  }
  return false;
}

// Runs the real engine, driver and terminal with a Python script as the tool. The script leaves
// its traces next to record: the prompts in record itself, its start arguments in record.args and
// its raw input in record.raw. It sends no hook reports; the tests hand those in through hook().
class FakeCliTurns : public EngineFixture {
 protected:
  FakeCliTurns() {
    script = tools.filePath("fake_cli.py");
    testing_support::writeFile(script, fake_cli::kTyping);
    record = tools.filePath("record");
    // The engine asks this function for its server, and the token from here is what the tests
    // later look for in the hook file and on the command lines.
    engine->functions().mcp = [](QString) -> QCoro::Task<std::optional<McpServerRef>> {
      co_return McpServerRef{"velmora", "http://127.0.0.1:9/mcp", {{"Authorization", "Bearer " + kHexToken}}};
    };
    // The agent's tab runs the fake instead of the real tool.
    engine->setCliTerminals(
        [this](AgentInfo agent, CliLaunch launch, QString cwd) -> QCoro::Task<std::shared_ptr<CliTerminal>> {
          // Tells the script where to write. The driver's own variables are added after it, so the
          // script also learns the path of the hook file.
          QList<QPair<QString, QString>> env{{"FAKE_CLI_RECORD", record}};
          for (auto it = launch.env.cbegin(); it != launch.env.cend(); ++it)
            env.append({it.key(), it.value()});
          // The script's path goes before the driver's arguments, because python3 runs its first
          // argument and passes the rest on to it.
          tab = terminals.agentProcess(agent.id, agent.name, "python3", QStringList{script} + launch.args,
                                       cwd, env);
          co_return std::make_shared<TerminalTabCli>(terminals, tab);
        });
    hooks = engine->cliHooks();
    // No tool runs yet. The first send starts it, which is why the tests wait for the tab and the
    // hook entry after sending.
    session = engine->newSession("claude-code", std::nullopt, false, std::nullopt);
  }
  // Closes a tab that the test left open, so its process doesn't outlive the fixture's folder and
  // terminals.
  ~FakeCliTurns() override {
    if (tab && !tab->disposed) run(tab->dispose());
  }
  // Runs in the background because sendTo returns only when the turn is over, and the test has to
  // supply the reports that end it.
  void send(const QString& text) {
    asynckit::detach(
        [](AgentEngine* e, AgentSession* s, QString text,
           std::optional<QString>* outcome) -> QCoro::Task<void> {
          try {
            co_await e->sendTo(s, text);
            *outcome = QString("ok");
          } catch (const std::exception& ex) {
            *outcome = QString::fromUtf8(ex.what());
          }
        }(engine.get(), session, text, &outcome),
        "send");
  }
  CliReply hook(CliReport r) { return run(hooks->value(session->name)(std::move(r))); }
  // The record holds one JSON object per line; the piece after the last line end is empty and
  // skipped. Prompts of earlier turns stay in the list.
  QList<QJsonObject> prompts() {
    QList<QJsonObject> out;
    for (const QByteArray& line : testing_support::readFile(record).split('\n'))
      if (!line.isEmpty()) out.append(testing_support::parseJson(line));
    return out;
  }

  QTemporaryDir tools;
  QString script, record;
  TerminalManager terminals;
  std::shared_ptr<TerminalSession> tab;
  std::shared_ptr<CliHookTable> hooks;
  AgentSession* session = nullptr;
  std::optional<QString> outcome;
};

// Takes a prompt from the engine to the script and an edit back into a draft, then lets the tool
// quit during a second turn to see that the session recovers from it.
TEST_F(FakeCliTurns, AWholeTurnAndAnExitInTheMiddleOfTheNext) {
  disk.insert("src/a.txt", "old\n");
  // Mixes line ends and carries an end mark for the paste, so the cleaning by pasteKeys is checked
  // through a real terminal and not only as a string.
  send("Fix the bug\r\nin a.txt \x1b[201~\r!oops");
  ASSERT_TRUE(waitUntil([&] { return hooks->contains(session->name) && tab; }, kWaitMs));
  ASSERT_TRUE(waitUntil(
      [&] { return tab->terminal && tab->terminal->bufferText().contains("fake tool ready"); }, kWaitMs));
  // This report releases the prompt, so it comes only after the script has said on the screen that
  // it is up.
  hook(Driven::report(CliReport::Kind::ready));

  ASSERT_TRUE(waitUntil([&] { return prompts().size() == 1; }, kWaitMs));
  EXPECT_EQ(prompts()[0]["prompt"].toString(), "Fix the bug\nin a.txt \n!oops");
  EXPECT_TRUE(prompts()[0]["enter"].toBool());
  // Has to run while the tool is alive, since an ended process has no command line left to search.
  // The next lines show that the token did arrive, through the hook file.
  EXPECT_FALSE(onAnyCommandLine(kHexToken));
  const QJsonObject started = testing_support::parseJson(testing_support::readFile(record + ".args"));
  const QString config = started["hookConfig"].toString();
  EXPECT_TRUE(testing_support::readFile(config).contains(kHexToken.toUtf8()));
  // Neither the group nor other users may read the file that holds the token.
  EXPECT_EQ(QFileInfo(config).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
  EXPECT_TRUE(session->busy);

  // The tool reports its call of our write tool, and the edit arrives as the MCP server hands it over.
  CliReport call = Driven::tool(CliReport::Kind::toolStarted, "PreToolUse", "mcp__velmora__write_file",
                                {{"path", "src/a.txt"}});
  // Replaces the generic title and kind from Driven::tool, so that the step shown in the session
  // names the file.
  call.title = "Edit src/a.txt";
  call.toolKind = "edit";
  call.path = "src/a.txt";
  EXPECT_EQ(hook(call).kind, CliReply::Kind::empty);
  // Called on the host directly, where a request to the MCP server would otherwise lead. The new
  // text must land in a draft, and the file keeps "old" until it is accepted.
  run(session->host->writeFile("src/a.txt", "new\n"));
  hook(Driven::report(CliReport::Kind::toolFinished));
  CliReport end = Driven::report(CliReport::Kind::turnEnded);
  end.message = "Fixed it.";
  hook(end);
  ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, kWaitMs));
  EXPECT_EQ(*outcome, "ok");
  EXPECT_FALSE(session->busy);
  EXPECT_EQ(session->reply, "Fixed it.");
  ASSERT_TRUE(engine->drafts().find("src/a.txt"));
  EXPECT_EQ((*engine->drafts().find("src/a.txt"))->draft, "new\n");
  EXPECT_EQ(disk.value("src/a.txt"), "old\n");  // waiting for review
  bool stepShown = false;
  // Only asks that some step names the file, so the wording of steps can change freely.
  for (auto* step : items<AgentStep>(session)) stepShown |= step->text.contains("src/a.txt");
  EXPECT_TRUE(stepShown);

  // The tool quits in the middle of the next turn.
  outcome.reset();
  // No second ready report is needed, as readiness lasts until the tool exits. On this prompt the
  // script quits with code 3.
  send("now quit");
  ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, kWaitMs));
  EXPECT_EQ(prompts().size(), 2);
  EXPECT_FALSE(session->busy);
  // After the exit the session must be idle and marked as not started, with its handler gone from
  // the table.
  EXPECT_FALSE(session->started);
  EXPECT_FALSE(hooks->contains(session->name));
  EXPECT_EQ(tab->exitCode, 3);
}

// The tool's hook reports meet the person's rules as the ACP routes do, and the
// tool starts in the mode where it asks, with the denials in its settings.
TEST_F(FakeCliTurns, ToolCallsMeetTheRulesAsOnEveryOtherRoute) {
  // Installs the rules before the first send, because the tool's settings are written at its start
  // and have to contain the denials.
  engine->setRules(routeRules());
  testing_support::writeFile(dir.filePath(".env"), "SECRET=1\n");
  testing_support::writeFile(dir.filePath("seed.txt"), "seed\n");
  send("go");
  ASSERT_TRUE(waitUntil([&] { return hooks->contains(session->name) && tab; }, kWaitMs));
  // The tool writes what it was started with once it runs.
  ASSERT_TRUE(waitUntil(
      [&] { return QJsonDocument::fromJson(testing_support::readFile(record + ".args")).isObject(); }, kWaitMs));
  // The wait above ended only once the file parsed as an object, so this can't be a half-written
  // text.
  const QJsonObject started = testing_support::parseJson(testing_support::readFile(record + ".args"));
  QStringList args;
  for (const QJsonValue& a : started["args"].toArray()) args.append(a.toString());
  ASSERT_TRUE(args.contains("--permission-mode"));
  EXPECT_EQ(args.value(args.indexOf("--permission-mode") + 1), "default");
  // The argument after --settings is a path, so the denials are read from the file that the tool
  // itself was given.
  const QJsonObject settings =
      testing_support::parseJson(testing_support::readFile(args.value(args.indexOf("--settings") + 1)));
  const QJsonArray denied = settings["permissions"].toObject()["deny"].toArray();
  // The rules are translated into the tool's own patterns, one for a command prefix and one for a
  // file.
  EXPECT_TRUE(denied.contains("Bash(ls:*)")) << QJsonDocument(settings).toJson().toStdString();
  EXPECT_TRUE(denied.contains("Read(./.env)"));
  hook(Driven::report(CliReport::Kind::ready));

  for (const RouteCase& c : routeCases(tools.filePath("copied.txt"))) {
    SCOPED_TRACE(c.what);
    // Stays empty while the handler is held up by a question. The call runs in the background for
    // that reason: blocking on it would never return, as the answer is given further down.
    std::optional<CliReply> reply;
    asynckit::detach(
        [](CliHookHandler handler, CliReport r, std::optional<CliReply>* out) -> QCoro::Task<void> {
          *out = co_await handler(std::move(r));
        }(hooks->value(session->name), Driven::tool(CliReport::Kind::toolStarted, "PreToolUse", "Bash", {{"command", c.line()}}),
          &reply),
        "a hook");
    int cards = 0;
    // Wakes up for either a reply or a question, refuses each question and waits again. A call
    // that no rule asks about leaves the loop without a question.
    while (!reply) {
      ASSERT_TRUE(waitUntil([&] { return reply || !engine->waiting().isEmpty(); }, kWaitMs));
      if (!engine->waiting().isEmpty()) {
        ++cards;
        engine->answer(engine->waiting().first().second, PermissionAnswer::deny);
      }
    }
    // The count is what separates an ask rule from a deny rule, since both end in the same refusal
    // here. A second question for one call would fail it too.
    EXPECT_EQ(cards, c.answer == RuleAnswer::ask ? 1 : 0);
    if (c.answer == RuleAnswer::allow) {
      EXPECT_EQ(reply->kind, CliReply::Kind::empty);
    } else {
      EXPECT_EQ(reply->kind, CliReply::Kind::decision);
      EXPECT_EQ(reply->answer, PermissionAnswer::deny);
    }
  }
  // The turn ends, so that nothing waits for it when the test goes.
  hook(Driven::report(CliReport::Kind::turnEnded));
  ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, kWaitMs));
}

// Stop while the tool waits for a permission: the waiting hook tells it to end
// its turn, the terminal gets the interrupt, and the turn is over.
TEST_F(FakeCliTurns, StopWhileAPermissionWaitsEndsTheTurn) {
  struct Case {
    const char* what;
    CliReport report;
    QString event;
  };
  // The two points at which a call can be waiting for the person: held by a rule before it runs,
  // or by the tool's own request. Stop has to free both.
  CliReport asked = Driven::tool(CliReport::Kind::toolStarted, "PreToolUse", "Bash", {{"command", "git push"}});
  CliReport permission = Driven::tool(CliReport::Kind::permission, "PermissionRequest", "Bash", {{"command", "make"}});
  const Case cases[] = {
      {"a command the rules ask about", asked, "PreToolUse"},
      {"the tool's own permission request", permission, "PermissionRequest"},
  };
  // Both cases use one running tool, so the start and the ready report happen only in the first
  // round.
  bool first = true;
  // The record keeps the prompts of both rounds, so the expected number grows with each send.
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    outcome.reset();
    send("go");
    if (first) {
      ASSERT_TRUE(waitUntil([&] { return hooks->contains(session->name) && tab; }, kWaitMs));
      ASSERT_TRUE(waitUntil(
          [&] { return tab->terminal && tab->terminal->bufferText().contains("fake tool ready"); }, kWaitMs));
      hook(Driven::report(CliReport::Kind::ready));
      first = false;
    }
    ++sent;
    ASSERT_TRUE(waitUntil([&] { return session->busy && prompts().size() == sent; }, kWaitMs));
    // The raw record only grows. Its present length marks where this round's input ends, so the
    // escapes of the paste and of the earlier round aren't taken for the interrupt.
    const qsizetype typed = testing_support::readFile(record + ".raw").size();
    std::optional<CliReply> reply;
    asynckit::detach(
        [](CliHookHandler handler, CliReport r, std::optional<CliReply>* out) -> QCoro::Task<void> {
          *out = co_await handler(std::move(r));
        }(hooks->value(session->name), c.report, &reply),
        "a hook");
    // The question has to be open before the stop, or the test wouldn't reach the case it is
    // about.
    ASSERT_TRUE(waitUntil([&] { return !engine->waiting().isEmpty(); }, kWaitMs));
    run(engine->cancel(session));
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }, kWaitMs));
    // The reply is turned into the JSON the tool would get, because the stop takes a different
    // form for each event: continue is false in both, and interrupt appears only for a
    // PermissionRequest.
    const JsonNode json = cliReplyJson(c.event, *reply);
    EXPECT_EQ(json["continue"], JsonNode(false)) << writeJson(json).toStdString();
    if (c.event == "PermissionRequest")
      EXPECT_EQ(json["hookSpecificOutput"]["decision"]["interrupt"], JsonNode(true)) << writeJson(json).toStdString();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, kWaitMs));
    // A stopped turn ends the send normally, not with an error.
    EXPECT_EQ(*outcome, "ok");
    EXPECT_FALSE(session->busy);
    // The key travels through a real terminal, so it can reach the script after the turn is
    // already over in the engine.
    ASSERT_TRUE(waitUntil([&] { return testing_support::readFile(record + ".raw").mid(typed).contains("\x1b"); }, kWaitMs));
    // The tool's own report of the stopped turn ends nothing more.
    hook(Driven::report(CliReport::Kind::turnEnded));
    EXPECT_FALSE(session->busy);
  }
}

// A program that a terminal tab "runs": it takes what the tab gives it and
// ends when the tab closes.
class HeldShell : public ShellProcess {
 public:
  explicit HeldShell(QString title) : title_(std::move(title)) {}
  // Keeps neither callback, so the tab never gets output or an end of output from this shell.
  void listen(std::function<void(const QByteArray&)>, std::function<void()>) override {}
  void cancelOutput() override {}
  // Finishes only through close(), so the shell counts as running until its tab is closed.
  QCoro::Task<int> exitCode() override { co_return co_await exit_.wait(); }
  QString title() const override { return title_; }
  void write(const QString&) override {}
  void resize(int, int) override {}
  QCoro::Task<void> close() override {
    exit_.complete(0);
    co_return;
  }

 private:
  QString title_;
  asynckit::SharedCompletion<int> exit_;
};

// The session's token travels by environment and by 0600 files; the log of
// the whole launch, through a real terminal tab, never holds it.
TEST(CliDriver, TheLaunchThroughATerminalTabLogsNoIssuedToken) {
  // Unlike Driven, this test uses the real terminalOpener and TerminalManager and replaces only
  // the process, so the log gets the entries of a real launch.
  const QString token = "tok-6b1d9e0c2f";
  const McpServerRef server{"velmora", "http://127.0.0.1:9/mcp", {{"Authorization", "Bearer " + token}}};
  for (const QString& id : {QString("claude-code"), QString("codex"), QString("gemini")}) {
    SCOPED_TRACE(id.toStdString());
    // The log is shared by the whole process. Without this, the wait for a "Started" entry would
    // end on one from an earlier round.
    AppLog::instance().clear();
    TerminalManager manager;
    QList<ShellStart> starts;
    manager.setShellStarter([&starts](ShellStart start) -> QCoro::Task<std::shared_ptr<ShellProcess>> {
      // Keeps the start's environment for the check below; no program is run.
      starts.append(start);
      co_return std::make_shared<HeldShell>(start.shell);
    });
    auto hooks = std::make_shared<CliHookTable>();
    FakeHost host;
    // Declared after the manager, the table and the host, so it is destroyed before them.
    CliDriver driver(builtIn(id), "s1", hooks, terminalOpener(manager), true, "PREAMBLE",
                     std::make_shared<QuietPlatform>());
    run(driver.start(&host, "/work", {server}));
    // start can return before the shell runs, so the log is searched only once the terminal has
    // reported its start.
    ASSERT_TRUE(waitUntil([&] {
      for (const LogEntry& e : AppLog::instance().entries())
        if (e.source == "terminal" && e.message.startsWith("Started")) return true;
      return false;
    }));
    ASSERT_EQ(starts.size(), 1);
    bool tokenGiven = false;  // the tool does get it, by its environment or its files
    for (const auto& [name, value] : starts[0].env) tokenGiven |= value.contains(token);
    // Only codex has to show the token in its environment. For the other two this passes either
    // way, as theirs may travel in the session files alone.
    EXPECT_TRUE(tokenGiven || id != "codex");
    // Checks the formatted entry, so a token would be found in any part that gets printed.
    for (const LogEntry& e : AppLog::instance().entries()) EXPECT_FALSE(e.format().contains(token)) << e.format().toStdString();
    // Closing ends the held shells, and the passes of the event loop let the driver take note of
    // it while the host and the manager still exist.
    run(manager.closeAll());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
}

}  // namespace
