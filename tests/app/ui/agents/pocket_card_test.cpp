// The card of an item waiting on another device, answered from this window.
#include "ui/agents/pocket_card.h"

#include <gtest/gtest.h>

#include "task_board_page_fixture.h"
#include "ui/agents/agent_parts.h"

namespace {

TEST(PocketCard, WhatItShows) {
  BoardWindow win;
  struct Case {
    const char* what;
    PocketItem item;
    QString meta, title;
  };
  PocketItem bare = pocketItem("a", "permission", "Run rm -rf build");
  bare.agent.clear();
  bare.project.clear();
  const Case cases[] = {
      {"a permission", pocketItem("p", "permission", "Run npm test"), "Claude Code · shop · on Pixel 8",
       "Run npm test"},
      {"a review", pocketItem("r", "review", "Fix the login"), "Claude Code · shop · on Pixel 8",
       "Ready for review: Fix the login"},
      {"the missing parts left out", bare, "on Pixel 8", "Run rm -rf build"},
  };
  for (const Case& c : cases) {
    PocketCard card(win.app, c.item);
    EXPECT_EQ(card.meta(), c.meta) << c.what;
    EXPECT_EQ(card.title(), c.title) << c.what;
    ASSERT_EQ(card.pills().size(), c.item.options.size()) << c.what;
    for (int i = 0; i < card.pills().size(); ++i) {
      EXPECT_EQ(card.pills()[i]->label(), c.item.options[i].label) << c.what;
      EXPECT_EQ(card.pills()[i]->primary(), c.item.options[i].tone == "primary") << c.what;
      EXPECT_EQ(card.pills()[i]->quiet(), c.item.options[i].tone == "danger") << c.what;
    }
  }
}

TEST(PocketCard, ARefusedAnswerSaysSoAndTheCardWorksAgain) {
  BoardWindow win;
  PocketCard card(win.app, pocketItem("p", "permission", "Run npm test"));
  card.show();
  Pill* first = card.pills().first();
  sendMouse(first, QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton);
  sendMouse(first, QEvent::MouseButtonRelease, {4, 4}, Qt::NoButton);
  EXPECT_TRUE(testing_support::waitUntil([&] { return !card.sending(); }));
  win.settle();
  EXPECT_TRUE(win.toasts.contains("That was already answered, or the agent moved on.")) << win.toasts.join("|").toStdString();
  EXPECT_FALSE(first->label().endsWith(QString::fromUtf8("…")));
}

}  // namespace
