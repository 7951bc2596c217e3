#include "agents/engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "agents/acp_driver.h"
#include "core/clock.h"
#include "engine_fixture.h"
#include "support/fake_agent.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/print.h"

using testing_support::failure;
using testing_support::run;
using testing_support::waitUntil;

namespace {

class EngineTest : public EngineFixture {
 protected:
  // A session of a custom agent whose driver is the fake agent playing `scenario`.
  AgentSession* fakeSession(const QJsonObject& scenario) {
    const QString file = dir.filePath(QStringLiteral("scenario-%1.json").arg(++fakes));
    testing_support::writeFile(file, QJsonDocument(scenario).toJson());
    auto info = std::make_shared<AgentInfo>();
    info->id = QStringLiteral("custom:fake%1").arg(fakes);
    info->name = QStringLiteral("Fake %1").arg(fakes);
    info->command = QCoreApplication::applicationFilePath();
    info->args = {"--child=fake_agent"};
    info->env = {{"FAKE_AGENT_SCENARIO", file}, {"FAKE_AGENT_LOG", log()}};
    info->routing = EditRouting::clientFs;
    info->launch = AgentLaunch::acp;
    engine->agents().append(info);
    return engine->newSession(info->id, std::nullopt, false, std::nullopt);
  }
  QString log() const { return logs.filePath("agent.log"); }
  QJsonObject answer(int n) const { return fake_agent::answerTo(fake_agent::received(log()), 1000 + n); }
  QString error(int n) const { return answer(n).value("error").toObject().value("message").toString(); }

  QTemporaryDir logs;
  int fakes = 0;
};

QJsonObject request(const QString& method, const QJsonObject& params) {
  return {{"request", method}, {"params", params}};
}

// ---- Scripted sessions with the fake agent.

TEST_F(EngineTest, AgentFileRequestsGoIntoTheDraftAndStayInsideTheProject) {
  disk.insert("a.txt", "one\ntwo");
  QDir(dir.path()).mkdir("sub");
  QFile::link(QDir::tempPath(), dir.filePath("sub/out"));
  engine->setRules(AgentRules::defaults());
  const QJsonArray steps{
      request("fs/read_text_file", {{"sessionId", "fake-1"}, {"path", "$CWD/a.txt"}}),
      request("fs/write_text_file", {{"sessionId", "fake-1"}, {"path", "$CWD/a.txt"}, {"content", "one\n2"}}),
      request("fs/write_text_file",
              {{"sessionId", "fake-1"}, {"path", "$CWD/./sub//../b.txt"}, {"content", "b"}}),
      request("fs/write_text_file", {{"sessionId", "fake-1"}, {"path", "$CWD/../x.txt"}, {"content", "x"}}),
      request("fs/write_text_file", {{"sessionId", "fake-1"}, {"path", "/etc/x.txt"}, {"content", "x"}}),
      request("fs/write_text_file", {{"sessionId", "fake-1"}, {"path", "sub/out/x.txt"}, {"content", "x"}}),
      request("fs/write_text_file",
              {{"sessionId", "fake-1"}, {"path", "src/../.git/hooks/pre-commit"}, {"content", "x"}}),
      request("fs/read_text_file", {{"sessionId", "fake-1"}, {"path", "$CWD/.env"}}),
      QJsonObject{{"chunks", 2}, {"text", "done."}},
  };
  AgentSession* s = fakeSession({{"prompts", QJsonArray{steps}}});
  run(engine->sendTo(s, "edit a", {}));

  EXPECT_EQ(answer(0).value("result").toObject().value("content").toString(), "one\ntwo");
  EXPECT_EQ(answer(1).value("result").toObject(), QJsonObject());
  EXPECT_EQ(answer(2).value("result").toObject(), QJsonObject());
  EXPECT_EQ(error(3), dir.path() + "/../x.txt is outside the project. Work only on files inside it.");
  EXPECT_EQ(error(4), "/etc/x.txt is outside the project. Work only on files inside it.");
  EXPECT_EQ(error(5), "sub/out/x.txt is outside the project. Work only on files inside it.");
  EXPECT_EQ(error(6), ".git/hooks/pre-commit is off-limits to agents by the agent rules.");
  EXPECT_EQ(error(7), ".env is hidden from agents by the agent rules.");
  // Nothing reached the files; the edits wait in the draft.
  EXPECT_TRUE(writes.isEmpty());
  EXPECT_EQ(disk.value("a.txt"), "one\ntwo");
  EXPECT_EQ(engine->drafts().keys(), QStringList({"a.txt", "b.txt"}));
  const ProposedFilePtr a = *engine->drafts().find("a.txt");
  EXPECT_EQ(a->draft, "one\n2");
  EXPECT_EQ(a->lineAuthors, (QList<std::optional<QString>>{std::nullopt, s->agent->id}));
  EXPECT_EQ(s->reply, "done.done.");
  EXPECT_EQ(s->status, "Waiting for review");
  EXPECT_FALSE(s->busy);
  ASSERT_TRUE(s->changes);
  EXPECT_EQ(s->changes->files.size(), 2);
}

TEST_F(EngineTest, PermissionsAreAnsweredAllowDenyAndCancelled) {
  const QJsonObject toolCall{{"toolCallId", "t"},
                             {"title", "Run tests"},
                             {"kind", "execute"},
                             {"rawInput", QJsonObject{{"command", "make test"}}}};
  const QJsonObject denied{{"toolCallId", "t"},
                           {"title", "Wipe"},
                           {"kind", "execute"},
                           {"rawInput", QJsonObject{{"command", "rm -rf ~/x"}}}};
  const QJsonArray options{QJsonObject{{"optionId", "y"}, {"kind", "allow_once"}},
                           QJsonObject{{"optionId", "n"}, {"kind", "reject_once"}}};
  const QJsonObject ask{{"sessionId", "fake-1"}, {"toolCall", toolCall}, {"options", options}};
  const QJsonArray steps{request("session/request_permission", ask),
                         request("session/request_permission", ask),
                         request("session/request_permission",
                                 {{"sessionId", "fake-1"}, {"toolCall", denied}, {"options", options}}),
                         request("session/request_permission", ask)};
  engine->setRules(AgentRules::defaults());
  AgentSession* s = fakeSession({{"prompts", QJsonArray{steps}}});
  auto outcome = std::make_shared<testing_support::Outcome>();
  auto task = testing_support::track(engine->sendTo(s, "go", {}), outcome);

  const auto nextCard = [&](int n) {
    EXPECT_TRUE(
        waitUntil([&] { return engine->waiting().size() == 1 && items<AgentPermission>(s).size() == n; }));
    return engine->waiting().value(0).second;
  };
  AgentPermission* first = nextCard(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->command, "make test");
  EXPECT_EQ(s->status, "Waiting for you");
  engine->answer(first, PermissionAnswer::allowOnce);
  engine->answer(nextCard(2), PermissionAnswer::deny);
  // The denied command gets no card; the fourth request is cancelled with the turn.
  AgentPermission* last = nextCard(3);
  ASSERT_TRUE(last);
  run(engine->cancel(s));
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->errorText(), "");

  const auto chosen = [&](int n) { return answer(n).value("result").toObject().value("outcome").toObject(); };
  EXPECT_EQ(chosen(0).value("optionId").toString(), "y");
  EXPECT_EQ(chosen(1).value("optionId").toString(), "n");
  EXPECT_EQ(chosen(2).value("optionId").toString(), "n");
  EXPECT_EQ(chosen(3).value("outcome").toString(), "cancelled");
  EXPECT_EQ(last->allowed, false);
  EXPECT_TRUE(engine->waiting().isEmpty());
  bool refused = false;
  for (AgentStep* step : items<AgentStep>(s)) refused |= step->text == "Agent rules refused: rm -rf ~/x";
  EXPECT_TRUE(refused);
  EXPECT_EQ(s->status, "Done");
}

TEST_F(EngineTest, TheFirstAnswerToAPermissionWins) {
  // The card and the pocket inbox (or a double click before the refresh) may
  // both answer one request: what the agent was told is what the card says.
  const struct {
    const char* what;
    PermissionAnswer first, second;
    bool allowed;
  } cases[] = {
      {"allowed, then denied", PermissionAnswer::allowOnce, PermissionAnswer::deny, true},
      {"denied, then allowed always", PermissionAnswer::deny, PermissionAnswer::allowAlways, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine->setMode(AgentMode::ask);
    AgentSession* s = writer("claude-code");
    auto chosen = std::make_shared<std::optional<PermissionAnswer>>();
    auto asking = [](AgentHost& host, std::shared_ptr<std::optional<PermissionAnswer>> out) -> QCoro::Task<void> {
      PermissionRequest request;
      request.title = QStringLiteral("Fetch the page");
      request.kind = QStringLiteral("fetch");
      *out = co_await host.requestPermission(request);
    };
    auto outcome = std::make_shared<testing_support::Outcome>();
    auto task = testing_support::track(asking(hostOf(s), chosen), outcome);
    ASSERT_TRUE(waitUntil([&] { return items<AgentPermission>(s).size() == 1; }));
    AgentPermission* item = items<AgentPermission>(s)[0];
    engine->answer(item, c.first);
    engine->answer(item, c.second);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(*chosen, c.first);
    EXPECT_EQ(item->allowed, c.allowed);
  }
}

TEST_F(EngineTest, TerminalsRunRealCommandsAndDeniedLinesNeverRun) {
  engine->setRules(AgentRules::defaults());
  const QString marker = dir.filePath("ran");
  const QJsonArray steps{
      request("terminal/create",
              {{"sessionId", "fake-1"}, {"command", "echo"}, {"args", QJsonArray{"hi there"}}}),
      request("terminal/wait_for_exit", {{"sessionId", "fake-1"}, {"terminalId", "term-1"}}),
      request("terminal/output", {{"sessionId", "fake-1"}, {"terminalId", "term-1"}}),
      request("terminal/release", {{"sessionId", "fake-1"}, {"terminalId", "term-1"}}),
      request("terminal/create", {{"sessionId", "fake-1"}, {"command", "rm -rf ~/nothing; touch " + marker}}),
  };
  AgentSession* s = fakeSession({{"prompts", QJsonArray{steps}}});
  run(engine->sendTo(s, "go", {}));
  EXPECT_EQ(answer(1).value("result").toObject().value("exitCode").toInt(-1), 0);
  EXPECT_EQ(answer(2).value("result").toObject().value("output").toString(), "hi there\n");
  EXPECT_EQ(answer(4).value("error").toObject().value("code").toInt(), -32603);
  EXPECT_FALSE(QFile::exists(marker));
  const QList<AgentCommand*> commands = items<AgentCommand>(s);
  ASSERT_EQ(commands.size(), 1);
  EXPECT_EQ(commands[0]->command, "echo 'hi there'");
  EXPECT_EQ(commands[0]->output, QStringList({"hi there"}));
  EXPECT_EQ(commands[0]->exitCode, 0);
}

// An agent that runs what it counts as read-only without asking still meets
// the person's rules: its terminal refuses what they deny and asks what they
// ask about, as its own permission request would.
TEST_F(EngineTest, AnAgentsCommandsMeetTheRulesWhetherItAsksOrNot) {
  engine->setRules(routeRules());
  QFile::remove(logs.filePath("copied.txt"));
  testing_support::writeFile(dir.filePath(".env"), "SECRET=1\n");
  testing_support::writeFile(dir.filePath("seed.txt"), "seed\n");
  const QString outside = logs.filePath("copied.txt");
  const QList<RouteCase> cases = routeCases(outside);
  const QJsonArray options{QJsonObject{{"optionId", "y"}, {"kind", "allow_once"}},
                           QJsonObject{{"optionId", "n"}, {"kind", "reject_once"}}};
  QJsonArray prompts;
  for (const RouteCase& c : cases) {
    const QJsonObject toolCall{{"toolCallId", "t"},
                               {"title", "Run"},
                               {"kind", "execute"},
                               {"rawInput", QJsonObject{{"command", c.line()}}}};
    prompts.append(QJsonArray{
        request("terminal/create",
                {{"sessionId", "fake-1"}, {"command", c.command}, {"args", QJsonArray::fromStringList(c.args)}}),
        request("session/request_permission", {{"sessionId", "fake-1"}, {"toolCall", toolCall}, {"options", options}}),
    });
  }
  AgentSession* s = fakeSession({{"prompts", prompts}});
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const RouteCase& c = cases[i];
    SCOPED_TRACE(c.what);
    auto outcome = std::make_shared<testing_support::Outcome>();
    auto task = testing_support::track(engine->sendTo(s, "go", {}), outcome);
    // Every question is answered no.
    int cards = 0;
    while (!outcome->done) {
      ASSERT_TRUE(waitUntil([&] { return outcome->done || !engine->waiting().isEmpty(); }, 20000));
      if (!engine->waiting().isEmpty()) {
        ++cards;
        engine->answer(engine->waiting().first().second, PermissionAnswer::deny);
      }
    }
    EXPECT_EQ(outcome->errorText(), "");
    const QJsonObject terminal = answer(int(2 * i));
    const QString chosen =
        answer(int(2 * i + 1)).value("result").toObject().value("outcome").toObject().value("optionId").toString();
    EXPECT_EQ(cards, c.answer == RuleAnswer::ask ? 2 : 0);
    EXPECT_EQ(terminal.contains("error"), c.answer != RuleAnswer::allow) << QJsonDocument(terminal).toJson().toStdString();
    EXPECT_EQ(chosen, c.answer == RuleAnswer::allow ? "y" : "n");
  }
  EXPECT_FALSE(QFile::exists(outside));
}

// Claude Code runs what it counts as read-only without asking: its session is
// started with the person's denials among its disallowed tools.
TEST(AgentMeta, ClaudeCodeIsHandedTheDenialsAsDisallowedTools) {
  std::optional<AgentInfo> claude;
  for (const AgentInfo& a : builtInAgents())
    if (a.id == "claude-code") claude = a;
  ASSERT_TRUE(claude);
  const std::optional<JsonNode> meta = agentMeta(*claude, routeRules());
  ASSERT_TRUE(meta);
  const JsonNode disallowed = (*meta)["claudeCode"]["options"]["disallowedTools"];
  QStringList tools;
  for (const JsonNode& t : disallowed.items()) tools.append(t.toString());
  for (const char* tool : {"Edit", "Read", "Bash(ls:*)", "Bash(cat seed.txt)", "Read(./.env)"})
    EXPECT_TRUE(tools.contains(tool)) << tool << " in " << writeJson(disallowed).toStdString();
  EXPECT_EQ(agentMeta(*claude, AgentRules()), claude->meta);
}

TEST_F(EngineTest, AgentCrashMidTurnStopsTheSessionAndTheNextTurnStartsItAgain) {
  const QJsonArray steps{QJsonObject{{"chunks", 1}, {"text", "half"}},
                         QJsonObject{{"exitOnce", logs.filePath("crashed")}},
                         QJsonObject{{"chunks", 1}, {"text", " whole"}}};
  AgentSession* s = fakeSession({{"prompts", QJsonArray{steps}}});
  run(engine->sendTo(s, "one", {}));
  EXPECT_FALSE(s->started);
  EXPECT_FALSE(s->busy);
  EXPECT_EQ(s->status, "Stopped");
  EXPECT_EQ(items<AgentReply>(s).last()->text, "Stopped: The agent stopped.");
  EXPECT_EQ(s->agent->connection, AgentConnection::connected);
  // The next turn starts a new process, whose turn runs to its end.
  run(engine->sendTo(s, "two", {}));
  EXPECT_TRUE(s->started);
  EXPECT_EQ(s->status, "Done");
  EXPECT_EQ(s->reply, "half whole");
  EXPECT_EQ(items<UserTurn>(s).size(), 2);
  int starts = 0;
  for (const QJsonObject& o : fake_agent::received(log())) starts += o.value("method") == "initialize";
  EXPECT_EQ(starts, 2);
}

TEST_F(EngineTest, ASecondPromptToABusySessionIsRefused) {
  AgentSession* s = fakeSession({{"prompts", QJsonArray{QJsonArray{QJsonObject{{"waitCancel", true}}}}}});
  auto outcome = std::make_shared<testing_support::Outcome>();
  auto task = testing_support::track(engine->sendTo(s, "one", {}), outcome);
  ASSERT_TRUE(waitUntil([&] { return s->busy; }));
  EXPECT_EQ(failure(engine->sendTo(s, "two", {})),
            s->agent->name + " is busy with another turn; try again later, or carry on without it.");
  run(engine->cancel(s));
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(items<UserTurn>(s).size(), 1);
  EXPECT_EQ(s->status, "Done");
}

TEST_F(EngineTest, PickingAnAgentClosesThePickerAndUnknownIdsChangeNothing) {
  engine->togglePicker();
  EXPECT_TRUE(engine->pickerOpen());
  engine->notifyNow();
  engine->select("no-such-agent");
  EXPECT_TRUE(engine->pickerOpen());
  EXPECT_FALSE(engine->notifyPending());
  engine->select(engine->agents().first()->id);
  EXPECT_FALSE(engine->pickerOpen());
  engine->togglePhone();
  EXPECT_TRUE(engine->phone());
  engine->togglePhone(true);
  EXPECT_TRUE(engine->phone());
  engine->togglePhone(false);
  EXPECT_FALSE(engine->phone());
}

TEST_F(EngineTest, PseudoAgentNeverStarts) {
  AgentSession* s = run(engine->open("velmora"));
  EXPECT_FALSE(s->started);
  EXPECT_EQ(s->status, "Pick an agent to do this: Velmora only proposes its own fixes.");
  run(engine->sendTo(s, "hi", {}));
  EXPECT_TRUE(s->items.isEmpty());
}

TEST_F(EngineTest, MissingAgentCommandTellsWhyItDidNotStart) {
  auto info = std::make_shared<AgentInfo>();
  info->id = "custom:none";
  info->name = "Nobody";
  info->command = "no-such-agent-anywhere";
  info->launch = AgentLaunch::acp;
  engine->agents().append(info);
  AgentSession* s = run(engine->open("custom:none"));
  EXPECT_FALSE(s->started);
  EXPECT_EQ(s->status, "Nobody didn't start: no-such-agent-anywhere isn't installed, or isn't on your PATH");
  EXPECT_EQ(info->connection, AgentConnection::notInstalled);
}

// ---- Paths agents name.

struct PathCase {
  const char* path;
  std::optional<QString> relative;  // none: refused
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.path; }

class Inside : public EngineTest, public testing::WithParamInterface<PathCase> {};

TEST_P(Inside, HoldsPathsInsideTheRoot) {
  QDir(dir.path()).mkpath("src/deep");
  QFile::link("/etc", dir.filePath("etc-link"));
  QFile::link(dir.filePath("src"), dir.filePath("src-link"));
  AgentSession* s = engine->newSession("claude-code", std::nullopt, false, std::nullopt);
  QString path = QString::fromUtf8(GetParam().path);
  path.replace("$ROOT", dir.path());
  path.replace("$NUL", QChar(0));
  try {
    EXPECT_EQ(engine->inside(*s, path), GetParam().relative);
  } catch (const EditFailed& e) {
    EXPECT_FALSE(GetParam().relative) << e.message().toStdString();
    EXPECT_EQ(e.message(), path + " is outside the project. Work only on files inside it.");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, Inside,
    testing::Values(PathCase{"a.txt", "a.txt"}, PathCase{"./src//deep/../x.c", "src/x.c"},
                    PathCase{"$ROOT/src/new/file.c", "src/new/file.c"}, PathCase{"src\\win.c", "src/win.c"},
                    PathCase{"src-link/y", "src/y"}, PathCase{"../x", std::nullopt},
                    PathCase{"src/../../x", std::nullopt}, PathCase{"/etc/passwd", std::nullopt},
                    PathCase{"etc-link/passwd", std::nullopt}, PathCase{"$ROOT", std::nullopt},
                    PathCase{"", std::nullopt}, PathCase{"$ROOT-sibling/x", std::nullopt},
                    // The file system would stop at the NUL and write another file.
                    PathCase{"notes.txt$NUL.pem", std::nullopt}, PathCase{"$ROOT/a$NUL", std::nullopt}));

TEST_F(EngineTest, WithoutAProjectAgentsWorkInAPrivateFolder) {
  engine->setRoot("/");
  const QString folder = engine->workFolder();
  EXPECT_NE(folder, "/");
  EXPECT_TRUE(QDir::isAbsolutePath(folder));
  EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
  AgentSession* s = engine->newSession("claude-code", std::nullopt, false, std::nullopt);
  EXPECT_EQ(engine->inside(*s, "x.txt"), "x.txt");
  EXPECT_THROW(engine->inside(*s, "/home/x"), EditFailed);
}

}  // namespace
