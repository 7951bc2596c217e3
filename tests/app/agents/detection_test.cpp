/*
 * Checks how AgentEngine learns which agents are installed, and which command is offered to
 * install one that is not. The fixture replaces the engine's lookup with a search of one temporary
 * folder, so tools on the real machine make no difference. A test puts scripts there, runs detect
 * and reads each agent's connection; setLaunch resets the connections and starts a new search on
 * its own. The install plan is tested apart from the engine, with the host described by plain
 * flags.
 */
#include "agents/detection.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "agents/custom_agents.h"
#include "agents/engine.h"
#include "core/log.h"
#include "core/user_env.h"
#include "support/event_loop.h"

using testing_support::run;

namespace {

// An engine whose lookups walk a search path made of one folder of this test.
class Detection : public testing::Test {
 protected:
  Detection() {
    AgentEngine::Functions f;
    // No agent in these tests is started, so the engine is told that there is no MCP server.
    f.mcp = [](QString) -> QCoro::Task<std::optional<McpServerRef>> { co_return std::nullopt; };
    engine = std::make_unique<AgentEngine>(f);
    // The lookup holds its own copy of the path and does not reach back into the fixture.
    const QString path = bin.path();
    engine->setLookup([path](QString command) -> QCoro::Task<bool> {
      co_return findExecutableOn(command, path).has_value();
    });
  }
  // Writes a tiny script under the given name, without the execute bit if asked. A failed assert
  // leaves only this function and not the test, but it is still reported.
  void install(const QString& name, bool executable = true) {
    QFile f(bin.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner);
  }
  // The engine answers an unknown id with velmoraAgent(), so a mistyped id would read that agent's
  // state and not crash.
  AgentConnection state(const QString& id) { return engine->agent(id)->connection; }
  QString lastLog() {
    const QList<LogEntry> entries = AppLog::instance().entries();
    return entries.isEmpty() ? QString() : entries.last().message;
  }

  QTemporaryDir bin;
  std::unique_ptr<AgentEngine> engine;
};

TEST_F(Detection, FindsTheStartCommandOfTheLaunchMode) {
  install("claude");
  install("codex-acp");
  install("gemini", false);  // not executable: not an agent here
  run(engine->detect());
  EXPECT_EQ(state("claude-code"), AgentConnection::installed);
  // In terminal mode Codex is started by another command, so the codex-acp found here does not
  // count until the mode changes.
  EXPECT_EQ(state("codex"), AgentConnection::notInstalled);
  EXPECT_EQ(state("gemini"), AgentConnection::notInstalled);
  EXPECT_TRUE(engine->detected);
  EXPECT_TRUE(engine->anyInstalled());

  engine->setLaunch(AgentLaunch::acp);
  EXPECT_EQ(state("claude-code"), AgentConnection::notInstalled);  // reset at once
  // The new search runs in the background after setLaunch returns, so its result has to be waited
  // for, unlike the reset.
  ASSERT_TRUE(testing_support::waitUntil([&] { return state("codex") == AgentConnection::installed; }));
  EXPECT_EQ(state("claude-code"), AgentConnection::notInstalled);  // "claude-agent-acp" is missing
  EXPECT_EQ(engine->launch(), AgentLaunch::acp);
}

TEST_F(Detection, NeverDemotesARunningOrSigningInAgent) {
  engine->agent("claude-code")->connection = AgentConnection::connected;
  engine->agent("codex")->connection = AgentConnection::signedOut;
  run(engine->detect());
  EXPECT_EQ(state("claude-code"), AgentConnection::connected);
  EXPECT_EQ(state("codex"), AgentConnection::signedOut);
  // The folder is empty, so this is true because of the states set by hand and not because of a
  // command that was found.
  EXPECT_TRUE(engine->anyInstalled());

  engine->setLaunch(AgentLaunch::acp);  // a change of mode resets only those not running
  EXPECT_EQ(state("claude-code"), AgentConnection::connected);
  // Being signed out survives a new search but not a change of mode, as the other mode starts a
  // different command.
  EXPECT_EQ(state("codex"), AgentConnection::notInstalled);
}

TEST_F(Detection, TheLogLineNamesEachAgentAndTheInstallers) {
  struct Case {
    bool npm, brew;
    QString ending;
  };
  // An absent npm is noted in brackets, while Homebrew is named only when it is there, so the last
  // row shows no remark on npm at all.
  const std::vector<Case> cases{
      {true, false, "Gemini CLI notInstalled"},
      {false, false, "Gemini CLI notInstalled (no npm)"},
      {false, true, "Gemini CLI notInstalled (no npm), Homebrew"},
      {true, true, "Gemini CLI notInstalled, Homebrew"},
  };
  for (const Case& c : cases) {
    // The folder is shared by the rows, so the tools of the row before must go first; otherwise
    // the npm of row one would be found in row two.
    QFile::remove(bin.filePath("npm"));
    QFile::remove(bin.filePath("brew"));
    if (c.npm) install("npm");
    if (c.brew) install("brew");
    run(engine->detect());
    EXPECT_EQ(engine->hasNpm, c.npm);
    EXPECT_EQ(engine->hasBrew, c.brew);
    EXPECT_EQ(lastLog(), "Agents found: Claude Code notInstalled, Codex notInstalled, " + c.ending);
  }
}

TEST_F(Detection, CustomAgentsJoinTheCatalogueAndAreFoundByTheirCommand) {
  install("my-acp");
  engine->putAgent(CustomAgent{"Mine", "my-acp --stdio", {}}.toInfo());
  engine->putAgent(CustomAgent{"Other", "missing-acp", {}}.toInfo());
  engine->putAgent(CustomAgent{"mine", "my-acp --v2", {}}.toInfo());  // the same id: replaced in place
  // Three built-in agents and two custom ones, although three were put in: "Mine" and "mine" fold
  // to one id.
  ASSERT_EQ(engine->agents().size(), 5);
  // Index 3 is the first place after the built-in agents, so the replacement kept the position of
  // the entry it replaced.
  EXPECT_EQ(engine->agents()[3]->args, QStringList{"--v2"});
  run(engine->detect());
  EXPECT_EQ(state("custom:mine"), AgentConnection::installed);
  EXPECT_EQ(state("custom:other"), AgentConnection::notInstalled);
  EXPECT_EQ(engine->installPlanFor(*engine->agent("custom:mine")), std::nullopt);

  // Selected first, so that the removal also has to find a new active agent; it falls back to
  // claude-code.
  engine->select("custom:other");
  engine->removeAgent("custom:other");
  EXPECT_EQ(engine->agents().size(), 4);
  EXPECT_EQ(engine->agent("custom:other"), velmoraAgent());
  EXPECT_EQ(engine->activeId(), "claude-code");
}

TEST_F(Detection, AFailedLookupCountsAsNotFound) {
  // The co_return after the throw is not reached but is needed: it makes the lambda a coroutine,
  // so the exception arrives through the awaited task and not from the call itself.
  engine->setLookup([](QString) -> QCoro::Task<bool> {
    throw std::runtime_error("no search path");
    co_return true;
  });
  // Starts as installed, so that the failed lookup has something to take back.
  engine->agent("gemini")->connection = AgentConnection::installed;
  run(engine->detect());
  EXPECT_EQ(state("gemini"), AgentConnection::notInstalled);
  EXPECT_FALSE(engine->anyInstalled());
}

// The loop takes each entry by value, so the launch mode is changed on a copy and the catalogue
// stays as it is.
AgentInfo builtIn(const QString& id, AgentLaunch launch) {
  for (AgentInfo a : builtInAgents())
    if (a.id == id) {
      a.launch = launch;
      return a;
    }
  throw std::logic_error("no such agent");
}

TEST(InstallPlan, ByAgentLaunchAndHost) {
  struct Case {
    QString id;
    AgentLaunch launch;
    bool brew, windows;
    std::optional<InstallPlan> plan;
  };
  // The second field is true for the plans that run npm and false for those that do not.
  const InstallPlan claudeSh{"curl -fsSL https://claude.ai/install.sh | bash", false};
  const InstallPlan codexNpm{"npm install -g @openai/codex", true};
  const InstallPlan geminiNpm{"npm install -g @google/gemini-cli", true};
  // Homebrew changes the outcome only for Codex in a terminal, and not on Windows, where npm is
  // used even if brew is reported. In acp mode Claude Code and Codex install their adapter
  // packages, while Gemini uses the same package in both modes.
  const std::vector<Case> cases{
      {"claude-code", AgentLaunch::terminal, false, false, claudeSh},
      {"claude-code", AgentLaunch::terminal, true, false, claudeSh},
      {"claude-code", AgentLaunch::terminal, false, true,
       InstallPlan{"powershell -NoProfile -ExecutionPolicy Bypass -Command \"irm "
                   "https://claude.ai/install.ps1 | iex\"",
                   false}},
      {"codex", AgentLaunch::terminal, true, false, InstallPlan{"brew install --cask codex", false}},
      {"codex", AgentLaunch::terminal, false, false, codexNpm},
      {"codex", AgentLaunch::terminal, true, true, codexNpm},
      {"gemini", AgentLaunch::terminal, true, false, geminiNpm},
      {"gemini", AgentLaunch::acp, false, false, geminiNpm},
      {"claude-code", AgentLaunch::acp, false, false,
       InstallPlan{"npm install -g @agentclientprotocol/claude-agent-acp", true}},
      {"codex", AgentLaunch::acp, true, false,
       InstallPlan{"npm install -g @agentclientprotocol/codex-acp", true}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(installPlan(builtIn(c.id, c.launch), c.brew, c.windows), c.plan)
        << c.id.toStdString() << " brew " << c.brew << " windows " << c.windows;

  // An agent with just an id and a command gives nothing to build an install command from, so
  // there is no plan.
  AgentInfo custom;
  custom.id = "custom:mine";
  custom.command = "mine";
  EXPECT_EQ(installPlan(custom, true, false), std::nullopt);
  EXPECT_EQ(installPlan(*velmoraAgent(), false, false), std::nullopt);
}

}  // namespace
