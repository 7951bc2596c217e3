// The plans and prompts pages and the plan item as the running screen shows them.
#include <gtest/gtest.h>

#include <QTest>

#include "agents/plans.h"
#include "agents/tasks.h"
#include "screen_fixture.h"
#include "ui/agents/plan_cards.h"
#include "ui/agents/plans_page.h"
#include "ui/agents/prompts_page.h"
#include "ui/shell/status_bar.h"
#include "ui/shell/workbench.h"

namespace {

// Follows the item from hidden, through a plan with work under way, to the page its click opens.
TEST(PlansWiring, ThePlanItemInTheStatusBarOpensThePlansPage) {
  ScreenWindow w;
  w.openFolder({{".velmora/plans/move.md", "# Move\n\n## Steps\n\n- [ ] One\n- [ ] Two\n"}});
  Workbench& screen = w.show();
  auto* bar = screen.findChild<StatusBar*>();
  ASSERT_NE(bar, nullptr);
  auto* item = bar->findChild<PlanStatusItem*>();
  ASSERT_NE(item, nullptr);
  // Nothing has been loaded and no task is running, so there is nothing to show yet.
  EXPECT_TRUE(item->isHidden());

  testing_support::run(w.app->plans().load());
  const MigrationPlan* plan = w.app->plans().byPath(".velmora/plans/move.md");
  ASSERT_NE(plan, nullptr);
  // The source ties the card to the plan's step at index 0, "One". Its column is then set directly
  // on the card, so changed() has to be called for the status bar to hear of it.
  AgentTask& card = w.app->tasks().create("goal", Plans::source(*plan, 0), "One");
  card.column = TaskColumn::working;
  w.app->tasks().changed();
  ASSERT_TRUE(testing_support::waitUntil([&] { return item->isVisible(); }));
  // Two steps, neither ticked: a card being worked on does not count as done.
  EXPECT_EQ(item->text(), "Plan 0/2");
  QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
  ASSERT_TRUE(testing_support::waitUntil([&] { return screen.findChild<PlansPage*>() != nullptr; }));
  ASSERT_NE(w.app->activeTab(), nullptr);
  EXPECT_EQ(w.app->activeTab()->id(), "agent-plans");
}

TEST(PlansWiring, ThePromptsTabShowsThePromptsPage) {
  ScreenWindow w;
  w.openFolder({{"a.txt", "a"}});
  Workbench& screen = w.show();
  // Opening the tab in the model is enough; the screen builds the page some events later, hence
  // the wait.
  w.app->openPage(std::make_unique<PromptsTab>());
  ASSERT_TRUE(testing_support::waitUntil([&] { return screen.findChild<PromptsPage*>() != nullptr; }));
}

}  // namespace
