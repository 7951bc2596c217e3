// The agent status item in the running screen's status bar.
#include <gtest/gtest.h>

#include <QTest>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "screen_fixture.h"
#include "ui/agents/agent_status.h"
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
  task.session->busy = true;
  task.session->status = "Reading a.txt";
  board.changed();
  ASSERT_TRUE(testing_support::waitUntil([&] { return item->isVisible(); }));
  EXPECT_EQ(item->text(), QString::fromUtf8("Claude Code \u00B7 Reading a.txt"));
  QTest::mouseClick(item, Qt::LeftButton);
  w.settle();
  EXPECT_EQ(board.selected(), &task);
  EXPECT_TRUE(w.app->isViewShowing("view:agents"));
}

}  // namespace
