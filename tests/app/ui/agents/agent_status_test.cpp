// The agent status item over the real board and engine, and the hand-off card.
#include "ui/agents/agent_status.h"

#include <gtest/gtest.h>

#include <QTest>

#include "cards_fixture.h"
#include "workbench/editor_tab.h"

namespace {

using Segments = QList<AgentStatusItem::Segment>;

// Makes the card's session run a turn with this activity.
void working(CardsWindow& w, AgentTask& t, const QString& status) {
  // Writes the card's fields and tells no model, so an item already built shows the new text only
  // after a later notification.
  t.session = w.engine().shared(w.session(t.agent));
  t.session->busy = true;
  t.session->status = status;
}

// Each row gets a fresh window, and the item is built before the cards exist. What it reads must
// therefore arrive through the models' notifications, not through its constructor.
TEST(AgentStatusItem, WhatItReadsAndWhereAClickLeads) {
  const struct {
    const char* what;
    int working;
    int review;
    QString status;  // of the one working session
    Segments segments;
    QString tooltip;
  } cases[] = {
      {"one working, two to review",
       1,
       2,
       "Reading src/a.ts",
       {{"Claude Code", true}, {" \u00B7 Reading src/a.ts", false}, {" \u00B7 2 to review", false}},
       "Claude Code is working on \"Task 0\"\n2 tasks wait for your review\nClick to show the task"},
      {"one working without an activity",
       1,
       0,
       "",
       {{"Claude Code", true}, {" \u00B7 Working", false}},
       "Claude Code is working on \"Task 0\"\nClick to show the task"},
      {"one to review", 0, 1, "", {{"1 to review", true}}, "1 task waits for your review\nClick to review the changes"},
      {"three working", 3, 0, "", {{"3 agents working", true}}, "3 agents are working\nClick to show the task"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CardsWindow w;
    AgentStatusItem item(*w.app);
    QList<AgentTask*> busy, review;
    for (int i = 0; i < c.working; ++i) {
      // The address of the card goes into a list and is compared after more cards were added, so
      // the board must not move its cards in memory.
      AgentTask& t = w.card(QStringLiteral("Task %1").arg(i), TaskColumn::working);
      working(w, t, c.status);
      busy << &t;
    }
    // In the first row three cards end up in the review column, these two and the proposal below.
    // The expected text still says 2.
    for (int i = 0; i < c.review; ++i) review << &w.card(QStringLiteral("Review %1").arg(i), TaskColumn::review);
    // The program's own proposals wait elsewhere.
    w.card("Add a safety net", TaskColumn::review, "velmora");
    // A card that no row counts is selected first, so a click that moves the selection can be told
    // from one that leaves it alone.
    AgentTask& other = w.card("Selected before", TaskColumn::todo);
    w.board().select(other);
    w.settle();
    EXPECT_EQ(item.segments(), c.segments);
    EXPECT_EQ(item.toolTip(), c.tooltip);
    // Read before show(), which clears the hidden flag and would make this check pass whatever the
    // item did.
    EXPECT_FALSE(item.isHidden());
    item.show();
    QTest::mouseClick(&item, Qt::LeftButton);
    w.settle();
    if (c.working > 0) {
      // With one agent at work the click selects its card. With three there is no single card to
      // pick, so the earlier selection stays and just the agents view comes up.
      EXPECT_EQ(w.board().selected(), c.working == 1 ? busy.first() : &other);
      EXPECT_TRUE(w.app->isViewShowing("view:agents"));
    } else {
      // With nobody working the click opens the review of the first waiting card as a tab, with no
      // file path set. The cast gives null for another kind of tab, and the assertion stops the
      // test before the pointer is used.
      auto* tab = dynamic_cast<AgentReviewTab*>(w.app->activeTab());
      ASSERT_TRUE(tab);
      EXPECT_EQ(tab->task, review.first()->id);
      EXPECT_EQ(tab->path, std::nullopt);
    }
  }
}

TEST(AgentStatusItem, NothingWorkingOrWaitingTakesNoSpace) {
  CardsWindow w;
  AgentStatusItem item(*w.app);
  EXPECT_TRUE(item.isHidden());
  EXPECT_FALSE(w.app->hasAgents());  // the status bar does not make the agents
  AgentTask& t = w.card("Later", TaskColumn::todo);
  w.settle();
  EXPECT_TRUE(item.isHidden());
  working(w, t, "Thinking");
  // The card stays in To do from here on: a busy session is enough for the item to count it,
  // whatever the column. The call is needed because the helper above changed the fields silently.
  w.board().changed();
  w.settle();
  EXPECT_FALSE(item.isHidden());
  EXPECT_EQ(item.text(), QString::fromUtf8("Claude Code \u00B7 Thinking"));
  t.session->busy = false;
  // This time the engine notifies and not the board, so the item has to follow both models.
  w.engine().notify();
  w.settle();
  EXPECT_TRUE(item.isHidden());
  EXPECT_TRUE(item.segments().isEmpty());
}

TEST(HandOff, NamesBothAgentsAndShowsTheMessageAsText) {
  CardsWindow w;
  auto item = std::make_shared<AgentHandOff>();
  item->from = "codex";
  // An id the catalogue does not know falls back to the name of the "velmora" agent, while "codex"
  // above resolves to its own display name.
  item->to = "not-in-the-catalogue";
  item->message = "<b>Check</b> the parser\nfor the empty case";
  HandOff card(*w.app, item);
  EXPECT_EQ(card.fromName(), "Codex");
  EXPECT_EQ(card.toName(), w.engine().agent("velmora")->name);
  // As plain text the tags and the line break stay as written. Rich text would swallow the <b> and
  // turn the break into a space.
  EXPECT_EQ(card.message()->textFormat(), Qt::PlainText);
  EXPECT_EQ(card.message()->text(), item->message);
  bool via = false;
  // The label is found by its text among the card's children, and |= keeps a hit when later labels
  // differ.
  for (QLabel* l : card.findChildren<QLabel*>()) via |= l->text() == "via Velmora";
  EXPECT_TRUE(via);
  EXPECT_FALSE(card.highlighted());
}

}  // namespace
