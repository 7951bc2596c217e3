// The agent status item in the running screen's status bar.
#include <gtest/gtest.h>

#include <QTest>

#include "agents/engine.h"
#include "agents/plans.h"
#include "agents/tasks.h"
#include "screen_fixture.h"
#include "ui/agents/agent_status.h"
#include "ui/agents/plan_cards.h"
#include "ui/shell/status_bar.h"

namespace {

TEST(AgentStatusBar, TheItemStandsInTheStatusBarAndLeadsToTheAgents) {
  ScreenWindow w;
  w.openFolder({{"a.txt", "x\n"}});
  Workbench& screen = w.show();
  auto* bar = screen.findChild<StatusBar*>();
  ASSERT_TRUE(bar);
  auto* item = bar->findChild<AgentStatusItem*>();
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->isVisible());  // nothing works or waits

  TaskBoard& board = w.app->tasks();
  ASSERT_TRUE(testing_support::waitUntil([&] { return board.loaded(); }));
  AgentTask& task = board.create("Fix it", "manual", "Fix it");
  task.session = w.app->agents().shared(w.app->agents().newSession(task.agent, std::nullopt, false, std::nullopt));
  // These are plain assignments that notify nobody; board.changed() below is what makes the status
  // item look at the task again.
  task.session->busy = true;
  task.session->status = "Reading a.txt";
  board.changed();
  ASSERT_TRUE(testing_support::waitUntil([&] { return item->isVisible(); }));
  // The text joins the agent's name and the session's status with a middle dot, so both the busy
  // flag and the status must be set above.
  EXPECT_EQ(item->text(), QString::fromUtf8("Claude Code \u00B7 Reading a.txt"));
  QTest::mouseClick(item, Qt::LeftButton);
  w.settle();
  // Compared by address: the click must select the very task created here, not an equal one.
  EXPECT_EQ(board.selected(), &task);
  EXPECT_TRUE(w.app->isViewShowing("view:agents"));
}

// The status items wait for whoever makes the agents: a window without the agents panel starts
// no agent detection, and the items follow the agents once the panel has made them.
TEST(AgentStatusBar, TheItemsWaitForTheAgentsPanelToMakeTheAgents) {
  ScreenWindow w;
  // The panel is taken out before the window is shown, so it never gets the chance to make the
  // agents.
  w.app->layout.remove("view:agents");
  w.openFolder({{".velmora/plans/move.md", "# Move\n\n## Steps\n\n- [ ] One\n- [ ] Two\n"}});
  Workbench& screen = w.show();
  ASSERT_FALSE(w.app->isViewShowing("view:agents"));
  auto* bar = screen.findChild<StatusBar*>();
  ASSERT_TRUE(bar);
  auto* agentItem = bar->findChild<AgentStatusItem*>();
  auto* planItem = bar->findChild<PlanStatusItem*>();
  ASSERT_TRUE(agentItem && planItem);
  // Runs pending events first, so that a status item which did start the agents would be caught by
  // the next line.
  w.settle();
  EXPECT_FALSE(w.app->hasAgents());

  w.app->revealView("view:agents");
  ASSERT_TRUE(testing_support::waitUntil([&] { return w.app->hasAgents(); }));
  TaskBoard& board = w.app->tasks();
  ASSERT_TRUE(testing_support::waitUntil([&] { return board.loaded(); }));
  testing_support::run(w.app->plans().load());
  const MigrationPlan* plan = w.app->plans().byPath(".velmora/plans/move.md");
  ASSERT_NE(plan, nullptr);
  // The source ties the card to step 0 of the plan, the one titled "One". Together with the
  // working column and the busy session below, this gives both status items something to show.
  AgentTask& card = board.create("goal", Plans::source(*plan, 0), "One");
  card.column = TaskColumn::working;
  card.session = w.app->agents().shared(w.app->agents().newSession(card.agent, std::nullopt, false, std::nullopt));
  card.session->busy = true;
  board.changed();
  ASSERT_TRUE(testing_support::waitUntil([&] { return agentItem->isVisible() && planItem->isVisible(); }));
  // Neither of the two steps is ticked in the file, and a step being worked on does not count as
  // done, hence 0 of 2.
  EXPECT_EQ(planItem->text(), "Plan 0/2");
  // Only the start is checked, since this session is given no status text of its own.
  EXPECT_TRUE(agentItem->text().startsWith("Claude Code")) << agentItem->text().toStdString();
}

}  // namespace
