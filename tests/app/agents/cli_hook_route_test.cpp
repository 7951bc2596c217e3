// A fake command-line tool in a real terminal tab reports through the MCP
// server's hook route with curl, as the session files tell the real tools to,
// and edits through the server's tools: the whole path from the tool's hooks
// to the turn and the draft.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "agents/cli_driver.h"
#include "agents/mcp_server.h"
#include "engine_fixture.h"
#include "support/event_loop.h"
#include "support/fake_cli.h"
#include "support/files.h"
#include "terminal/terminal_manager.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

constexpr int kWaitMs = testing_support::kEndStateMs;

// Setup joins two paths. The engine gets its MCP address from server, and its terminals from a
// callback that runs the Python script in a tab. Each test then drives a turn with send() and
// reads the script's side of it through replies().
class CliHookRoute : public EngineFixture {
 protected:
  CliHookRoute() {
    script = tools.filePath("fake_cli.py");
    testing_support::writeFile(script, fake_cli::kHooks);
    record = tools.filePath("record");
    transcript = tools.filePath("transcript.jsonl");
    // One JSON line with the usage figures 40 and 7, which the test later expects to find in the
    // session's usage.
    testing_support::writeFile(
        transcript, R"({"type":"assistant","message":{"usage":{"input_tokens":40,"output_tokens":7}}})"
                    "\n");
    tarn = std::make_shared<TarnMcp>(*engine);
    server = run(startMcpServer(tarn));
    engine->functions().mcp = [this](QString session) -> QCoro::Task<std::optional<McpServerRef>> {
      co_return server->refFor(session);
    };
    // The script path goes ahead of launch.args because python3 takes its first argument as the
    // program and passes the rest on to it. The tab is also kept in a member, so that the test can
    // read its exit code and the destructor can dispose of it.
    engine->setCliTerminals([this](AgentInfo agent, CliLaunch launch,
                                   QString cwd) -> QCoro::Task<std::shared_ptr<CliTerminal>> {
      QList<QPair<QString, QString>> env{{"FAKE_CLI_RECORD", record}, {"FAKE_CLI_TRANSCRIPT", transcript}};
      for (auto it = launch.env.cbegin(); it != launch.env.cend(); ++it) env.append({it.key(), it.value()});
      tab = terminals.agentProcess(agent.id, agent.name, "python3", QStringList{script} + launch.args, cwd,
                                   env);
      co_return std::make_shared<TerminalTabCli>(terminals, tab);
    });
    session = engine->newSession("claude-code", std::nullopt, false, std::nullopt);
  }
  // This body runs before the members are destroyed, so the tab is disposed of while terminals
  // still exists. The tab is null if no terminal was ever asked for.
  ~CliHookRoute() override {
    if (tab && !tab->disposed) run(tab->dispose());
  }
  // Returns without waiting for the turn to end; callers poll outcome. An exception ends up there
  // as its text, so a failed turn also ends the wait.
  void send(const QString& text) {
    // The lambda captures nothing and takes its state as parameters, since those are copied into
    // the coroutine frame, while captures would die with the temporary lambda at the first
    // suspension.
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
  // What the tool was told, by report.
  QHash<QString, QString> replies() {
    // A later report of the same kind replaces the earlier one. A line that is not valid JSON
    // parses to an empty object and lands under the empty key.
    QHash<QString, QString> out;
    for (const QByteArray& line : testing_support::readFile(record).split('\n'))
      if (!line.isEmpty()) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        out.insert(o["kind"].toString(), o["reply"].toString());
      }
    return out;
  }

  // Declared first so that it is destroyed last of these members, keeping the directory in place
  // until the tab and server are gone.
  QTemporaryDir tools;
  QString script, record, transcript;
  std::shared_ptr<TarnMcp> tarn;
  std::unique_ptr<HttpMcp> server;
  TerminalManager terminals;
  std::shared_ptr<TerminalSession> tab;
  AgentSession* session = nullptr;
  // Empty while a turn runs, then "ok" or the exception's text. It must be reset before another
  // send(), or the next wait would return at once on the old value.
  std::optional<QString> outcome;
};

TEST_F(CliHookRoute, AWholeTurnThroughTheHooksAndAnExitInTheMiddleOfTheNext) {
  disk.insert("src/a.txt", "old\n");
  send("Fix the bug in a.txt");
  ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, kWaitMs))
      << replies().keys().join(' ').toStdString();
  EXPECT_EQ(*outcome, "ok");
  EXPECT_FALSE(session->busy);
  EXPECT_EQ(session->reply, "Fixed it.");
  // An assertion that stops the test, because the next line dereferences the result.
  ASSERT_TRUE(engine->drafts().find("src/a.txt"));
  EXPECT_EQ((*engine->drafts().find("src/a.txt"))->draft, "new\n");
  EXPECT_EQ(disk.value("src/a.txt"), "old\n");  // waiting for review
  bool stepShown = false;
  for (auto* step : items<AgentStep>(session)) stepShown |= step->text.contains("src/a.txt");
  EXPECT_TRUE(stepShown);
  EXPECT_EQ(session->usage.inputTokens, 40);
  EXPECT_EQ(session->usage.outputTokens, 7);

  struct Case {
    const char* report;
    QString reply;
  } cases[] = {
      {"SessionStart", "{}"},
      {"UserPromptSubmit", "{}"},
      // The tool's own edit tool would bypass the draft.
      {"own edit",
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
       R"("permissionDecisionReason":"Edit files with Velmora's edit_file and write_file tools, so the edit )"
       R"(goes to the shared draft for review."}})"},
      {"PreToolUse", "{}"},
      {"tools/call", "Wrote src/a.txt. The file is in the draft for review."},
      {"PostToolUse", "{}"},
      {"status", ""},
      {"Stop", "{}"},
  };
  // The reply to the last report is noted after the turn has ended.
  ASSERT_TRUE(waitUntil([&] { return replies().contains("Stop"); }, kWaitMs));
  const QHash<QString, QString> told = replies();
  // The default "(none)" tells a report that never came from one answered with an empty reply, as
  // "status" is expected to be.
  for (const Case& c : cases) EXPECT_EQ(told.value(c.report, "(none)"), c.reply) << c.report;

  // The tool quits in the middle of the next turn.
  outcome.reset();
  send("now quit");
  // Either outcome will do here, success or error; what matters is that the turn ends although the
  // tool has gone.
  ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, kWaitMs));
  EXPECT_FALSE(session->busy);
  EXPECT_FALSE(session->started);
  EXPECT_FALSE(engine->cliHooks()->contains(session->name));
  EXPECT_EQ(tab->exitCode, 3);
}

}  // namespace
