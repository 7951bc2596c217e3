// The setup guide and the failed-start card: their rows and pills by the catalogue's state,
// and what each pill does through the window's model and the board.
#include "ui/agents/agent_setup.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "composer_fixture.h"
#include "agents/transport.h"
#include "ui/agents/agent_parts.h"
#include "ui/pages/settings_page.h"
#include "workbench/editor_tab.h"

namespace {

using composer_test::AgentWindow;
using testing_support::run;
using testing_support::waitUntil;

// Takes the list itself rather than a widget, and keeps its order, because the position of each
// pill matters in the tests below.
QStringList pillLabels(const QList<Pill*>& pills) {
  QStringList out;
  for (Pill* p : pills) out << p->label();
  return out;
}

AgentInfo custom(AgentWindow& win, const QString& name, const QString& command) {
  // Waits for the coroutine to finish, so the agent is in the catalogue before a test builds its
  // widgets.
  return run(win.app.addCustomAgent(CustomAgent{name, command, {}}));
}

TEST(AgentSetup, ARowPerCatalogueAgentWithItsInstallLineAndOnlyClaudeCodePrimary) {
  AgentWindow win;
  custom(win, "Goose", "goose acp");
  AgentSetup setup(win.app, &win.window);
  win.shown(setup, {460, 900});
  const QList<SetupRow*> rows = setup.rows();
  ASSERT_EQ(rows.size(), 4);
  const struct {
    const char* what;
    bool install;
    bool primary;
    bool notFound;
  } cases[] = {
      {"Claude Code", true, true, false},
      {"Codex", true, false, false},
      {"Gemini CLI", true, false, false},
      {"a user's own agent", false, false, true},
  };
  // Rows, catalogue agents and cases share one index, so the order of the table must match the
  // catalogue's, with the user's own agent last.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(rows[i]->installPill() != nullptr, cases[i].install);
    if (rows[i]->installPill()) {
      EXPECT_EQ(rows[i]->installPill()->primary(), cases[i].primary);
      // The expected tooltip is taken from the engine's plan for the same agent, so the test holds
      // no copy of the install lines.
      const std::optional<InstallPlan> plan = win.engine().installPlanFor(*win.engine().agents()[i]);
      ASSERT_TRUE(plan);
      EXPECT_EQ(rows[i]->installPill()->toolTip(), plan->command);
    }
    EXPECT_EQ(rows[i]->notFound() != nullptr, cases[i].notFound);
    // The not-found mark and the remove button go together: both belong to the user's own agent,
    // which has no install plan.
    EXPECT_EQ(rows[i]->removeButton() != nullptr, cases[i].notFound);
  }
  EXPECT_EQ(rows[3]->notFound()->toolTip(), "Not found on your PATH yet");
  EXPECT_EQ(rows[3]->removeButton()->toolTip(), "Remove Goose");
  QTest::mouseClick(rows[3]->removeButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return win.engine().agents().size() == 3; }));
  // Removal must reach the stored list as well as the catalogue.
  EXPECT_TRUE(win.app.customAgents().isEmpty());

  QStringList steps;
  for (SetupStep* s : setup.findChildren<SetupStep*>()) steps << QString::number(s->number()) + " " + s->text();
  EXPECT_EQ(steps, (QStringList{"1 Install an agent above. It runs in the Terminal panel, so you can follow along.",
                                "2 Sign in once in its terminal tab, with the account and plan you use it with.",
                                "3 Come back here and describe a task."}));
}

TEST(AgentSetup, InstallRunsThePlanThroughTheWindowsRunner) {
  AgentWindow win;
  // The vendors' servers are out of reach: the plan's line goes to a local script instead.
  const QString marker = win.folder.path("installed.txt");
  QStringList ran;
  // The order list is captured by reference and the path by value. The captures live in the
  // closure kept in installRunner, so they are still there when the coroutine resumes after its
  // co_await.
  win.app.installRunner = [&ran, marker](QString command, QString folder) -> QCoro::Task<CommandResult> {
    ran << command;
    // Runs a harmless shell line that writes the shell's $0 into the marker file. Its content
    // isn't checked; the file's existence shows that the runner's command really ran.
    co_return co_await runAgentCommand(QStringLiteral("printf '%s' \"$0\" > '") + marker + "'", folder);
  };
  AgentSetup setup(win.app, &win.window);
  win.shown(setup, {460, 900});
  QTest::mouseClick(setup.rows()[0]->installPill(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker); }));
  EXPECT_EQ(ran, QStringList{win.engine().installPlanFor(*win.engine().agents()[0])->command});
}

TEST(AgentSetup, AFailedInstallIsANoticeWithoutItsExceptionPrefix) {
  AgentWindow win;
  win.app.installRunner = [](QString, QString) -> QCoro::Task<CommandResult> {
    throw std::runtime_error("Exception: curl: (6) Could not resolve host");
    // Never reached, but it makes the lambda a coroutine, so the exception travels in the returned
    // task like that of a real failed run.
    co_return CommandResult{};
  };
  AgentSetup setup(win.app, &win.window);
  win.shown(setup, {460, 900});
  QTest::mouseClick(setup.rows()[0]->installPill(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !win.texts().isEmpty(); }));
  // Comparing the whole list also proves that a single notice is shown.
  EXPECT_EQ(win.texts(), QStringList{"curl: (6) Could not resolve host"});
}

TEST(AgentSetup, OtherOpensTheCustomAgentDialogWithTheWindowsModel) {
  AgentWindow win;
  AgentSetup setup(win.app, &win.window);
  win.shown(setup, {460, 900});
  auto* other = setup.findChild<SetupOther*>();
  ASSERT_NE(other, nullptr);
  QList<std::pair<QWidget*, AppState*>> opened;
  SetupOther::setCustomAgentDialog([&](QWidget* context, AppState& state) { opened.append({context, &state}); });
  QTest::mouseClick(other->addPill(), Qt::LeftButton);
  // The opener is static and captures the local list by reference, so it is reset before that list
  // goes out of scope. The click calls it directly, which is why nothing is waited for.
  SetupOther::setCustomAgentDialog(nullptr);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].first, other);
  EXPECT_EQ(opened[0].second, &win.app);
}

TEST(AgentSetup, CheckAgainNamesEveryStartCommandWhileNothingIsFound) {
  AgentWindow win;
  custom(win, "Goose", "goose acp");
  AgentSetup setup(win.app, &win.window);
  win.shown(setup, {460, 900});
  QTest::mouseClick(setup.checkAgainPill(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !win.texts().isEmpty(); }));
  // The list names the first word of each start command, so "goose acp" appears as "goose".
  EXPECT_EQ(win.texts(), QStringList{"Still no agent found on your PATH (claude, codex, gemini, goose)."});

  win.notices.clear();
  // From here the look-up finds codex and nothing else, which is enough for the check to succeed.
  win.engine().setLookup([](QString command) -> QCoro::Task<bool> { co_return command == "codex"; });
  setup.checkAgain();
  ASSERT_TRUE(waitUntil([&] { return win.engine().anyInstalled(); }));
  // Lets a late notice arrive before the test claims that there is none.
  win.settle();
  EXPECT_TRUE(win.texts().isEmpty());
}

TEST(AgentSetup, AnApiKeyOpensTheSettingsOnTheirAgentsSection) {
  AgentWindow win;
  AgentSetup setup(win.app, &win.window);
  win.shown(setup, {460, 900});
  // Another section is remembered first, so that "agents" afterwards can only come from the click.
  settingsOpenOn(QStringLiteral("look"));
  QTest::mouseClick(setup.apiKeyPill(), Qt::LeftButton);
  EXPECT_EQ(settingsRemembered(), "agents");
  ASSERT_NE(win.app.activeTab(), nullptr);
  EXPECT_NE(dynamic_cast<SettingsTab*>(win.app.activeTab()), nullptr);
}

TEST(FailedStart, ItsPillsFollowTheAgentsFoundAndTheTasksAgent) {
  const struct {
    const char* what;
    const char* taskAgent;
    // connection of claude-code, codex, gemini
    AgentConnection claude, codex, gemini;
    std::optional<QString> detail;
    QStringList pills;
  } cases[] = {
      {"no other agent found", "claude-code", AgentConnection::installed, AgentConnection::notInstalled,
       AgentConnection::notInstalled, "Sign in to Claude Code", {"Open Logs", "Retry"}},
      {"a signed-out agent still counts as found", "claude-code", AgentConnection::installed,
       AgentConnection::signedOut, AgentConnection::installed, "Claude Code didn't start: boom",
       {"Open Logs", "Use Codex", "Use Gemini CLI", "Retry"}},
      {"an agent gone from the catalogue gets no Retry", "custom:gone", AgentConnection::connected,
       AgentConnection::notInstalled, AgentConnection::installed, std::nullopt,
       {"Open Logs", "Use Claude Code", "Use Gemini CLI"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AgentWindow win;
    auto& agents = win.engine().agents();
    // The catalogue's first three entries are claude-code, codex and gemini, in the order of the
    // table's columns.
    agents[0]->connection = c.claude;
    agents[1]->connection = c.codex;
    agents[2]->connection = c.gemini;
    AgentTask& task = win.board().create("Goal", "manual", "Goal", QString::fromLatin1(c.taskAgent));
    task.detail = c.detail;
    FailedStart card(win.app, task.id, &win.window);
    // "Open Logs" comes first, then a "Use" pill for each other agent that is found, then "Retry"
    // if the task's agent is still in the catalogue. In the second case codex is signed out and
    // gemini installed, so both are offered; in the third "custom:gone" is unknown, so the card
    // ends with "Use Gemini CLI".
    EXPECT_EQ(pillLabels(card.pills()), c.pills);
    // A task without a detail shows as an empty text.
    EXPECT_EQ(card.detail(), c.detail.value_or(QString()));
    EXPECT_TRUE(card.pills().first()->quiet());
    if (c.pills.last() == "Retry") EXPECT_TRUE(card.pills().last()->primary());
  }
}

TEST(FailedStart, ItsPillsRevealTheLogsAndRetryWithTheAgentChosen) {
  AgentWindow win;
  // One other agent must count as found, or the card would have no "Use" pill to click.
  win.engine().agents()[1]->connection = AgentConnection::installed;
  AgentTask& task = win.board().create("Goal", "manual", "Goal", QStringLiteral("claude-code"));
  task.detail = QStringLiteral("Claude Code didn't start: not found");
  FailedStart card(win.app, task.id, &win.window);
  win.shown(card);
  ASSERT_EQ(pillLabels(card.pills()), (QStringList{"Open Logs", "Use Codex", "Retry"}));

  QTest::mouseClick(card.pills()[0], Qt::LeftButton);
  EXPECT_TRUE(win.app.isViewShowing(QStringLiteral("view:logs")));

  QTest::mouseClick(card.pills()[1], Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !win.log.prompts.isEmpty(); }));
  // Choosing another agent moves the same task over to it: the task and its session now name
  // codex, the old failure text is cleared, and the goal is sent again as the prompt.
  EXPECT_EQ(task.agent, "codex");
  EXPECT_EQ(task.session->agent->id, "codex");
  EXPECT_FALSE(task.detail);
  EXPECT_EQ(win.log.prompts[0].message, "Goal");

  // A second task is used for Retry, since the first has already started; this one must keep
  // claude-code as its agent.
  AgentTask& again = win.board().create("Other goal", "manual", "Other goal", QStringLiteral("claude-code"));
  again.detail = QStringLiteral("Sign in to Claude Code");
  FailedStart second(win.app, again.id, &win.window);
  win.shown(second);
  QTest::mouseClick(second.pills().last(), Qt::LeftButton);
  // The log still holds the first task's prompt, so the retry is the second entry, at index 1.
  ASSERT_TRUE(waitUntil([&] { return win.log.prompts.size() == 2; }));
  EXPECT_EQ(again.agent, "claude-code");
  EXPECT_EQ(win.log.prompts[1].message, "Other goal");
  EXPECT_FALSE(again.detail);
}

}  // namespace
