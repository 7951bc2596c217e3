/*
 * Runs AcpDriver against a real child process: the test binary starts itself again as a fake
 * agent, which plays a JSON scenario and logs what it receives. A test builds the scenario with
 * the fixture's driver(), calls start() and then prompt(), and checks both ends: the events,
 * reads, writes and commands gathered in RecordingHost, and the answers found in the agent's log.
 * start() has to come before a prompt, since it hands over the host and opens the session.
 * Scenario and log lie in the fixture's temporary folder, and their paths reach the child through
 * its environment.
 */
#include "agents/acp_driver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "support/fake_agent.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/print.h"
#include "velmora_version.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// A host that records what the driver hands it.
class RecordingHost : public AgentHost {
 public:
  QCoro::Task<QString> readFile(QString path, std::optional<int> line, std::optional<int> limit) override {
    reads.append(path + ':' + QString::number(line.value_or(0)) + ':' + QString::number(limit.value_or(0)));
    // Thrown inside a coroutine, so it surfaces where the driver awaits the task. The turn test
    // expects this text as the message of a JSON-RPC error.
    if (path.contains("hidden")) throw EditFailed(path + " is hidden from agents by the agent rules.");
    co_return QStringLiteral("text of ") + path;
  }
  QCoro::Task<void> writeFile(QString path, QString content) override {
    writes.append(path + '=' + content);
    co_return;
  }
  QCoro::Task<void> editFile(QString, QString, QString, bool) override { co_return; }
  // Takes answers from the front of the queue, one per request, so a test fills `answers` in the
  // order the agent will ask and before it sends the prompt. An empty queue gives nullopt, which
  // the driver passes on as cancelled.
  QCoro::Task<std::optional<PermissionAnswer>> requestPermission(PermissionRequest request) override {
    permissions.append(request);
    co_return answers.isEmpty() ? std::nullopt : std::optional(answers.takeFirst());
  }
  QCoro::Task<AskAnswer> askPerson(QList<AskQuestion>) override { co_return AskAnswer{}; }
  // Builds one shell line in which the command word stays as it is and the arguments are quoted,
  // so `$(x)` remains text. The command then really runs, in the system's temporary folder.
  std::shared_ptr<CommandRun> startCommand(const QString& command, const QStringList& args) override {
    QStringList words{command};
    for (const QString& a : args) words.append(shellQuote(a));
    commands.append(words.join(' '));
    return CommandRun::start(words.join(' '), QDir::tempPath());
  }
  QCoro::Task<CommandResult> runCommand(QString command, QStringList args) override {
    auto r = startCommand(command, args);
    co_return co_await r->result();
  }
  void emit_(const AgentEvent& event) override { events.append(event); }
  std::optional<RuleAnswer> ruleFor(const PermissionRequest&) override { return std::nullopt; }
  void agentStopped() override { ++stopped; }

  template <typename T>
  QList<T> of() const {
    QList<T> out;
    for (const AgentEvent& e : events)
      if (const T* t = std::get_if<T>(&e)) out.append(*t);
    return out;
  }

  QStringList reads, writes, commands;
  QList<PermissionRequest> permissions;
  QList<PermissionAnswer> answers;
  QList<AgentEvent> events;
  int stopped = 0;
};

class AcpDriverTest : public testing::Test {
 protected:
  std::unique_ptr<AcpDriver> driver(const QJsonObject& scenario,
                                    std::optional<QString> preamble = std::nullopt,
                                    std::optional<JsonNode> meta = std::nullopt) {
    const QString file = dir.filePath("scenario.json");
    testing_support::writeFile(file, QJsonDocument(scenario).toJson());
    const QMap<QString, QString> env{{"FAKE_AGENT_SCENARIO", file}, {"FAKE_AGENT_LOG", log()}};
    const QString folder = dir.path();
    // The driver gets a launcher rather than a process, because a start after the agent has exited
    // needs a new one. The captures are copies since the launcher is still called when this
    // function has long returned.
    return std::make_unique<AcpDriver>(
        [env, folder] {
          return spawnAgent(QCoreApplication::applicationFilePath(), {"--child=fake_agent"}, folder, env);
        },
        preamble, meta);
  }
  QString log() const { return dir.filePath("agent.log"); }
  QList<QJsonObject> received() const { return fake_agent::received(log()); }
  QJsonObject params(const QString& method) const {
    return fake_agent::request(received(), method).value("params").toObject();
  }
  // The answer the agent got to its request number n (counted from 0).
  QJsonObject answer(int n) const { return fake_agent::answerTo(received(), 1000 + n); }

  QTemporaryDir dir;
  // The driver holds a plain pointer to the host, so the host must outlive it: drivers are locals
  // of a test body and are destroyed before the fixture's members.
  RecordingHost host;
};

// A scenario step in which the agent asks something of the driver. These steps count from 0 in the
// order they are played, and answer(n) takes that number, so a request added in the middle shifts
// the checks after it.
QJsonObject request(const QString& method, const QJsonObject& params) {
  return {{"request", method}, {"params", params}};
}

QJsonObject update(const QJsonObject& u) { return {{"update", u}}; }

TEST_F(AcpDriverTest, PlaysAWholeTurnAndAnswersEveryRequest) {
  const QJsonObject toolCall{{"toolCallId", "t1"},
                             {"title", "rm it"},
                             {"kind", "execute"},
                             {"rawInput", QJsonObject{{"command", QJsonArray{"rm", "-rf", "x"}}}},
                             {"locations", QJsonArray{QJsonObject{{"path", "$CWD/x"}}}}};
  // The ids differ from the kinds, so finding the right id shows that the driver chose by kind:
  // allowOnce has to give `yes` and not `always`.
  const QJsonArray options{QJsonObject{{"optionId", "yes"}, {"kind", "allow_once"}},
                           QJsonObject{{"optionId", "always"}, {"kind", "allow_always"}},
                           QJsonObject{{"optionId", "no"}, {"kind", "reject_once"}}};
  // The first six steps are input the driver must pass over: a blank line, text that isn't JSON,
  // an array, answers whose ids match no open request, and raw bytes. The requests after them are
  // numbered 0 and 1 for the reads, 2 for the write, 3 to 5 for the permissions, 6 to 11 for the
  // first terminal, 12 to 14 for the second, 15 for the unknown method and 16 to 18 for the flood.
  const QJsonArray steps{
      QJsonObject{{"raw", ""}},
      QJsonObject{{"raw", "this is not json"}},
      QJsonObject{{"raw", "[1, 2]"}},
      QJsonObject{{"raw", R"({"jsonrpc":"2.0","id":"7","result":{}})"}},
      QJsonObject{{"raw", R"({"jsonrpc":"2.0","id":999,"result":{}})"}},
      QJsonObject{{"rawHex", "ff fe 7b"}},
      QJsonObject{{"chunks", 3}, {"text", "ab"}},
      update({{"sessionUpdate", "plan"}, {"entries", QJsonArray{}}}),
      update({{"sessionUpdate", "tool_call"},
              {"toolCallId", "t1"},
              {"title", "Read"},
              {"kind", "read"},
              {"locations", QJsonArray{QJsonObject{{"path", "src/a.c"}, {"line", 4}}}}}),
      update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t1"}, {"status", "completed"}}),
      update({{"sessionUpdate", "usage_update"},
              {"used", 10},
              {"size", 100},
              {"cost", QJsonObject{{"amount", 0.5}, {"currency", "USD"}}}}),
      request("fs/read_text_file",
              {{"sessionId", "fake-1"}, {"path", "$CWD/a.txt"}, {"line", 2}, {"limit", 3}}),
      request("fs/read_text_file", {{"sessionId", "fake-1"}, {"path", "hidden.txt"}}),
      request("fs/write_text_file", {{"sessionId", "fake-1"}, {"path", "b.txt"}, {"content", "new"}}),
      request("session/request_permission",
              {{"sessionId", "fake-1"}, {"toolCall", toolCall}, {"options", options}}),
      request("session/request_permission",
              {{"sessionId", "fake-1"}, {"toolCall", toolCall}, {"options", options}}),
      request("session/request_permission",
              {{"sessionId", "fake-1"}, {"toolCall", toolCall}, {"options", options}}),
      request("terminal/create", {{"sessionId", "fake-1"},
                                  {"command", "sh"},
                                  {"args", QJsonArray{"-c", "echo started; read x; echo done; exit 4"}}}),
      request("terminal/output", {{"sessionId", "fake-1"}, {"terminalId", "term-1"}}),
      request("terminal/kill", {{"sessionId", "fake-1"}, {"terminalId", "term-1"}}),
      request("terminal/wait_for_exit", {{"sessionId", "fake-1"}, {"terminalId", "term-1"}}),
      request("terminal/release", {{"sessionId", "fake-1"}, {"terminalId", "term-1"}}),
      request("terminal/output", {{"sessionId", "fake-1"}, {"terminalId", "term-1"}}),
      request("terminal/create",
              {{"sessionId", "fake-1"}, {"command", "echo"}, {"args", QJsonArray{"a b", "$(x)"}}}),
      request("terminal/wait_for_exit", {{"sessionId", "fake-1"}, {"terminalId", "term-2"}}),
      request("terminal/output", {{"sessionId", "fake-1"}, {"terminalId", "term-2"}}),
      request("x/unknown", {}),
      request("terminal/create",
              {{"sessionId", "fake-1"}, {"command", "seq"}, {"args", QJsonArray{"1", "300000"}}}),
      request("terminal/wait_for_exit", {{"sessionId", "fake-1"}, {"terminalId", "term-3"}}),
      request("terminal/output", {{"sessionId", "fake-1"}, {"terminalId", "term-3"}}),
  };
  host.answers = {PermissionAnswer::allowOnce, PermissionAnswer::deny};  // the third is cancelled
  auto d = driver({{"prompts", QJsonArray{steps}}});
  const McpServerRef mcp{"velmora", "http://127.0.0.1:5/mcp", {{"Authorization", "Bearer abc"}}};
  run(d->start(&host, dir.path(), {mcp}));
  run(d->prompt("hello", {}));

  const QJsonObject init = params("initialize");
  // QJsonObject keeps its keys sorted, so the compact text has the fixed order name, title,
  // version and can be compared whole.
  EXPECT_EQ(QJsonDocument(init.value("clientInfo").toObject()).toJson(QJsonDocument::Compact),
            QByteArray(R"({"name":"velmora","title":"Velmora","version":")") + VELMORA_VERSION + "\"}");
  EXPECT_TRUE(init.value("clientCapabilities").toObject().value("terminal").toBool());
  const QJsonObject created = params("session/new");
  EXPECT_EQ(created.value("cwd").toString(), dir.path());
  EXPECT_EQ(
      created.value("mcpServers").toArray().at(0).toObject().value("headers").toArray().at(0).toObject(),
      (QJsonObject{{"name", "Authorization"}, {"value", "Bearer abc"}}));

  EXPECT_EQ(host.of<MessageChunk>().size(), 3);
  ASSERT_EQ(host.of<ToolStarted>().size(), 1);
  EXPECT_EQ(host.of<ToolStarted>()[0].line, 4);
  EXPECT_EQ(host.of<ToolFinished>().size(), 1);
  EXPECT_EQ(host.of<ToolUpdated>().size(), 0);  // no title, no location
  // value(0) gives a default element for an empty list, so a missing event fails the check instead
  // of crashing the test.
  EXPECT_EQ(host.of<UsageUpdate>().value(0).cost, 0.5);
  EXPECT_EQ(host.of<UsageUpdate>().value(0).currency, "USD");
  EXPECT_EQ(host.of<AgentIdentity>().value(0).version, "9.1");
  ASSERT_EQ(host.of<TurnEnded>().size(), 1);
  EXPECT_EQ(host.of<TurnEnded>()[0].stopReason, "end_turn");
  // The scenario's usage step carries no token counts. The 34 is the fake agent's own and comes in
  // a later usage event, hence last().
  EXPECT_EQ(host.of<UsageUpdate>().last().outputTokens, 34);

  EXPECT_EQ(answer(0).value("result").toObject().value("content").toString(),
            "text of " + dir.path() + "/a.txt");
  EXPECT_EQ(host.reads.value(0), dir.path() + "/a.txt:2:3");
  // -32603 is JSON-RPC's internal error. The host's exception turns into such an answer, and the
  // turn goes on to the next request.
  EXPECT_EQ(answer(1).value("error").toObject().value("code").toInt(), -32603);
  EXPECT_EQ(answer(1).value("error").toObject().value("message").toString(),
            "hidden.txt is hidden from agents by the agent rules.");
  EXPECT_EQ(answer(2).value("result").toObject(), QJsonObject());
  EXPECT_EQ(host.writes, QStringList({"b.txt=new"}));
  const auto outcome = [&](int n) {
    return answer(n).value("result").toObject().value("outcome").toObject();
  };
  // The first queued answer picks the allow_once option and the second the reject_once option. The
  // third request finds the queue empty and gets an outcome without an option.
  EXPECT_EQ(outcome(3).value("optionId").toString(), "yes");
  EXPECT_EQ(outcome(4).value("optionId").toString(), "no");
  EXPECT_EQ(outcome(5).value("outcome").toString(), "cancelled");
  ASSERT_EQ(host.permissions.size(), 3);
  EXPECT_EQ(host.permissions[0].command, "rm -rf x");
  EXPECT_EQ(host.permissions[0].paths, QStringList({dir.path() + "/x"}));

  EXPECT_EQ(answer(6).value("result").toObject().value("terminalId").toString(), "term-1");
  // The output request answers at once, while the command still waits for input.
  EXPECT_TRUE(answer(7).value("result").toObject().value("exitStatus").isNull());
  EXPECT_EQ(answer(8).value("result").toObject(), QJsonObject());
  // Exit code 4 would mean that the script ran to its last command. The kill has to end it at
  // `read x`, and the wait still has to be answered.
  EXPECT_FALSE(answer(9).value("result").toObject().value("exitCode").toInt() == 4);  // killed, never "done"
  EXPECT_EQ(answer(10).value("result").toObject(), QJsonObject());
  EXPECT_EQ(answer(11).value("error").toObject().value("code").toInt(), -32603);  // released
  EXPECT_EQ(host.commands.value(1), "echo 'a b' '$(x)'");
  EXPECT_EQ(answer(13).value("result").toObject().value("exitCode").toInt(), 0);
  EXPECT_EQ(answer(14).value("result").toObject().value("output").toString(), "a b $(x)\n");
  EXPECT_FALSE(answer(14).value("result").toObject().value("truncated").toBool());
  EXPECT_EQ(answer(15).value("error").toObject().value("message").toString(),
            "Velmora does not handle x/unknown");
  // A flood reaches the agent as its tail.
  const QJsonObject flood = answer(18).value("result").toObject();
  // `seq 1 300000` writes 1,988,895 bytes, and the agent waits for its exit before it asks for the
  // output. The ending checked below shows that the last lines are the ones kept.
  EXPECT_TRUE(flood.value("truncated").toBool());
  EXPECT_LE(flood.value("output").toString().size(), CommandRun::kOutputTail + 200);
  EXPECT_TRUE(flood.value("output").toString().endsWith("\n300000\n"));
}

// The file link goes out alike in both passes. The selection changes its form: a resource block if
// the agent takes embedded context, otherwise a text block with the title and a fence.
TEST_F(AcpDriverTest, ContextBlocksFollowTheAgentsCapabilities) {
  const ContextItem link{ContextKind::file, "a.c", "src/a.c", std::nullopt};
  const ContextItem inline_{ContextKind::selection, "my pick", std::nullopt, "x = 1"};
  for (const bool embedded : {true, false}) {
    SCOPED_TRACE(embedded);
    // Both passes share one folder, so without this the first pass's two prompts would still be in
    // the log and the count below would be 4.
    QFile::remove(log());
    auto d =
        driver({{"embeddedContext", embedded}, {"prompts", QJsonArray{QJsonArray{}, QJsonArray{}}}}, "PRE");
    run(d->start(&host, dir.path(), {}));
    run(d->prompt("first", {link, inline_}));
    run(d->prompt("second", {}));
    QList<QJsonArray> prompts;
    for (const QJsonObject& o : received())
      if (o.value("method") == "session/prompt")
        prompts.append(o.value("params").toObject().value("prompt").toArray());
    ASSERT_EQ(prompts.size(), 2);
    ASSERT_EQ(prompts[0].size(), 4);
    EXPECT_EQ(prompts[0][0].toObject().value("text").toString(), "PRE");
    // The item's path is relative; the URI puts it under the folder given to start().
    EXPECT_EQ(prompts[0][1].toObject(),
              (QJsonObject{
                  {"type", "resource_link"}, {"uri", "file://" + dir.path() + "/src/a.c"}, {"name", "a.c"}}));
    if (embedded) {
      // A selection has no path, so its URI is made from the kind and the title, with the blank in
      // `my pick` percent-encoded.
      EXPECT_EQ(prompts[0][2].toObject().value("resource").toObject(),
                (QJsonObject{
                    {"uri", "velmora:selection/my%20pick"}, {"text", "x = 1"}, {"mimeType", "text/plain"}}));
    } else {
      EXPECT_EQ(prompts[0][2].toObject(),
                (QJsonObject{{"type", "text"}, {"text", "my pick:\n```\nx = 1\n```"}}));
    }
    // The preamble went out with the first prompt and isn't repeated, which leaves the typed text
    // alone.
    EXPECT_EQ(prompts[1].size(), 1);
  }
}

// For an agent that doesn't take MCP over HTTP the server is dropped from the request, and the
// session starts without an error.
TEST_F(AcpDriverTest, WithoutHttpMcpNoServerIsOffered) {
  auto d = driver({{"mcpHttp", false}});
  run(d->start(&host, dir.path(), {McpServerRef{"velmora", "http://127.0.0.1:5/mcp", {}}}));
  EXPECT_EQ(params("session/new").value("mcpServers").toArray(), QJsonArray());
}

// signIn names the exception start() must throw: AgentSignInNeeded when true, AcpError when false.
struct SignInCase {
  int code;
  const char* message;
  bool signIn;
};

// GoogleTest finds this through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const SignInCase& c, std::ostream* os) { *os << c.code << " " << c.message; }

class AcpSignIn : public AcpDriverTest, public testing::WithParamInterface<SignInCase> {};

TEST_P(AcpSignIn, SessionErrorsThatAskForSignIn) {
  auto d =
      driver({{"newSessionError", QJsonObject{{"code", GetParam().code}, {"message", GetParam().message}}}});
  // The handler that runs tells which type was thrown, and its check compares that with the row.
  // An error that isn't about sign-in must keep the agent's code and message.
  try {
    run(d->start(&host, dir.path(), {}));
    FAIL() << "start succeeded";
  } catch (const AgentSignInNeeded&) {
    EXPECT_TRUE(GetParam().signIn);
  } catch (const AcpError& e) {
    EXPECT_FALSE(GetParam().signIn);
    EXPECT_EQ(e.code(), GetParam().code);
    EXPECT_EQ(e.message(), GetParam().message);
  }
}

// -32000 is enough whatever the message says. With -1 it is the wording that asks for sign-in, and
// -32602 with neither sign stays an ordinary error.
INSTANTIATE_TEST_SUITE_P(Acp, AcpSignIn,
                         testing::Values(SignInCase{-32000, "whatever", true},
                                         SignInCase{-1, "Missing API Key", true},
                                         SignInCase{-1, "Please authenticate", true},
                                         SignInCase{-32602, "bad cwd", false}));

// signIn() follows the failed start on the same driver, and a second start() then opens the
// session. Of the two methods offered, the first in the agent's list is taken.
TEST_F(AcpDriverTest, SignInAuthenticatesWithTheFirstMethodThenStartWorks) {
  auto d = driver({{"newSessionError", QJsonObject{{"code", -32000}, {"message", "x"}}},
                   {"authMethods", QJsonArray{QJsonObject{{"id", "login"}, {"name", "Log in"}},
                                              QJsonObject{{"id", "key"}}}}});
  EXPECT_THROW(run(d->start(&host, dir.path(), {})), AgentSignInNeeded);
  run(d->signIn());
  EXPECT_EQ(params("authenticate").value("methodId").toString(), "login");
  run(d->start(&host, dir.path(), {}));
  EXPECT_EQ(d->sessionId(), "fake-1");
}

// The second option has no name, so its value `m2` is shown instead. setModel() takes what the
// list shows and has to turn it back: `Model One` goes out as `m1`.
TEST_F(AcpDriverTest, ModelOptionGivesModelsAndSetModelSendsTheValue) {
  const QJsonArray config{QJsonObject{
      {"id", "model"},
      {"currentValue", "m2"},
      {"options",
       QJsonArray{QJsonObject{{"value", "m1"}, {"name", "Model One"}}, QJsonObject{{"value", "m2"}}}}}};
  auto d = driver({{"configOptions", config}});
  run(d->start(&host, dir.path(), {}));
  const AgentIdentity id = host.of<AgentIdentity>().last();
  EXPECT_EQ(id.models, QStringList({"Model One", "m2"}));
  EXPECT_EQ(id.model, "m2");
  run(d->setModel("Model One"));
  EXPECT_EQ(params("session/set_config_option").value("value").toString(), "m1");
}

// The process exits in the middle of a turn. The open prompt must fail rather than wait for an
// answer that can't come, the host is told once, and no TurnEnded is emitted. A further prompt
// fails as well and doesn't revive the agent; that takes another start().
TEST_F(AcpDriverTest, AgentExitFailsOpenRequestsAndTheNextStartSpawnsAgain) {
  auto d = driver(
      {{"prompts", QJsonArray{QJsonArray{QJsonObject{{"chunks", 1}, {"text", "x"}}, QJsonObject{{"exit", 3}}},
                              QJsonArray{}}}});
  run(d->start(&host, dir.path(), {}));
  EXPECT_EQ(testing_support::failure(d->prompt("go", {})), "The agent stopped.");
  EXPECT_EQ(host.stopped, 1);
  EXPECT_TRUE(host.of<TurnEnded>().isEmpty());
  EXPECT_EQ(testing_support::failure(d->prompt("again", {})), "The agent is not running.");
  // A new process plays the scenario from the start.
  run(d->start(&host, dir.path(), {}));
  EXPECT_TRUE(d->running());
}

TEST_F(AcpDriverTest, ASecondPromptWhileOneRunsIsRefused) {
  auto d = driver({{"prompts", QJsonArray{QJsonArray{QJsonObject{{"waitCancel", true}}}}}});
  run(d->start(&host, dir.path(), {}));
  auto first = std::make_shared<testing_support::Outcome>();
  // Tracked and not run, because run() would block on a turn that ends when cancel() arrives, and
  // the second prompt has to come while this one is open.
  auto task = testing_support::track(d->prompt("one", {}), first);
  EXPECT_EQ(testing_support::failure(d->prompt("two", {})), "A turn is already running in this session.");
  run(d->cancel());
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  EXPECT_EQ(host.of<TurnEnded>().value(0).stopReason, "cancelled");
  // The refusal must come from the driver itself, so the agent's log may hold just the one prompt.
  int prompts = 0;
  for (const QJsonObject& o : received()) prompts += o.value("method") == "session/prompt";
  EXPECT_EQ(prompts, 1);
}

}  // namespace
