// What the window shows of the picker's area: the rail while the agents panel is closed, the
// usage page in its tab and the usage item in the status bar.
#include <gtest/gtest.h>

#include <QTest>

#include "agents/engine.h"
#include "agents/usage.h"
#include "core/clock.h"
#include "screen_fixture.h"
#include "support/event_loop.h"
#include "ui/agents/agent_picker.h"
#include "ui/agents/usage_page.h"
#include "ui/shell/wide_layout.h"
#include "workbench/editor_tab.h"

namespace {

using testing_support::waitUntil;

TEST(AgentPickerShell, TheRailStandsForTheClosedPanelAndOpensIt) {
  ScreenWindow win;
  // A reference into the live layout: closing the dock before show() makes the window start with
  // the rail, and the last expectation reads the same dock after the click has reopened it.
  auto& right = win.app->layout.docks[DockSide::right];
  right.open = false;
  win.show(1280, 720);
  ASSERT_TRUE(win.screen->wideLayout()->agentRailWanted());
  auto* rail = qobject_cast<AgentRail*>(win.screen->wideLayout()->agentRail());
  ASSERT_NE(rail, nullptr);
  ASSERT_TRUE(waitUntil([&] { return rail->isVisible(); }));
  EXPECT_EQ(rail->width(), AgentRail::kWidth);
  // The click goes to the centre of the tile, not of the rail, and the view shows only some event
  // loop turns later, hence the wait.
  QTest::mouseClick(rail->tile(), Qt::LeftButton, {}, rail->tile()->rect().center());
  ASSERT_TRUE(waitUntil([&] { return win.app->isViewShowing(ViewIds::agents); }));
  EXPECT_TRUE(right.open);
}

TEST(AgentPickerShell, TheUsageTabShowsTheUsagePageAndTheBarItsItem) {
  ScreenWindow win;
  InsertionOrderedMap<PlanLimits> all;
  PlanLimits of;
  // A used share of 0.9 is what the status item later prints as "90%". The limits reach the window
  // as encoded settings, stored before show(), so no agent has to run.
  of.set("five_hour", PlanLimit{0.9, std::nullopt, Clock::now()});
  all.set("codex", of);
  win.settings.setAgentLimits(UsageBook::encode(all));
  win.show(1280, 720);
  win.app->openPage(std::make_unique<UsageTab>());
  ASSERT_TRUE(waitUntil([&] { return win.screen->findChild<UsagePage*>() != nullptr; }));
  auto* item = win.screen->findChild<UsageStatusItem*>();
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(waitUntil([&] { return item->isVisible(); }));
  EXPECT_EQ(item->text(), "90%");
  EXPECT_TRUE(win.screen->wideLayout()->statusBar()->isAncestorOf(item));
}

}  // namespace
