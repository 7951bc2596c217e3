// The selected card's header, the task menu with its second opinions, and the board page's
// sideways scroll and dashed outline.
#include "ui/agents/card_header.h"

#include <gtest/gtest.h>

#include <QTest>

#include "agents/cli_driver.h"
#include "agents/second_opinion.h"
#include "cards_fixture.h"
#include "ui/agents/conversation_cards.h"
#include "ui/kit/buttons.h"

namespace {

QStringList labels(const std::vector<MenuEntry>& entries) {
  QStringList out;
  // The dividers are trimmed before they are listed, so the expected rows in this file neither
  // begin nor end with "--".
  for (const MenuEntry& e : trimDividers(entries)) out << (e.isDivider() ? QStringLiteral("--") : e.label);
  return out;
}

TEST(CardHeader, TheSubtitleReadsColumnPlaceAndTokens) {
  CardsWindow w;
  const struct {
    const char* what;
    TaskColumn column;
    TaskPlace place;
    qint64 tokens;
    QString text;
  } cases[] = {
      {"no tokens", TaskColumn::todo, TaskPlace::live, 0, "To do \u00B7 live in your files"},
      {"a few tokens", TaskColumn::working, TaskPlace::worktree, 999, "Working \u00B7 in a worktree \u00B7 999 tokens"},
      {"thousands", TaskColumn::review, TaskPlace::live, 1234, "Needs review \u00B7 live in your files \u00B7 1.2k tokens"},
      {"tens of thousands", TaskColumn::done, TaskPlace::live, 45600, "Done \u00B7 live in your files \u00B7 46k tokens"},
  };
  // Zero tokens drop the last part of the line, and 999 is written out. From a thousand on it is
  // shortened: 1234 reads 1.2k, while 45600 is rounded to 46k without a decimal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AgentTask& t = w.card("Fix the parser", c.column);
    t.place = c.place;
    t.tokens = c.tokens;
    // Built after the fields are set, as the header gets just the card's id and no notification
    // follows to refresh it. The null stands for no timeline factory.
    CardHeader header(*w.app, t.id, nullptr);
    EXPECT_EQ(header.subtitle()->text(), c.text);
    EXPECT_EQ(header.title()->text(), "Fix the parser");
  }
}

TEST(CardHeader, BackUndoAndTheTimeline) {
  CardsWindow w;
  AgentTask& t = w.card("Add tests", TaskColumn::working);
  w.board().select(t);
  int made = 0;
  // Counts how often a timeline is built. The header passed as parent owns the box, so the box
  // goes with it.
  auto timeline = [&](QWidget* parent) -> QWidget* {
    ++made;
    auto* box = new QWidget(parent);
    box->setObjectName("timeline");
    return box;
  };
  {
    // Scoped, so this header is gone before the next one is made and can pass nothing on to it
    // directly.
    CardHeader header(*w.app, t.id, timeline);
    header.show();
    EXPECT_TRUE(header.undoButton()->isHidden());  // no checkpoint yet
    EXPECT_FALSE(header.timelineOpen());
    QTest::mouseClick(header.historyButton(), Qt::LeftButton);
    EXPECT_TRUE(header.timelineOpen());
    ASSERT_TRUE(header.timeline());
    EXPECT_EQ(header.timeline()->parentWidget(), &header);
    EXPECT_EQ(made, 1);
  }
  {
    // The panel builds the header anew when a model notifies: the timeline stays open.
    CardHeader again(*w.app, t.id, timeline);
    EXPECT_TRUE(again.timelineOpen());
    // The open state survived the first header, but its widget did not, so the factory ran a
    // second time.
    EXPECT_EQ(made, 2);
    QTest::mouseClick(again.historyButton(), Qt::LeftButton);
    EXPECT_FALSE(again.timelineOpen());
    EXPECT_EQ(again.timeline(), nullptr);
  }
  {
    CardHeader open(*w.app, t.id, timeline);
    // The header goes away with its timeline open. The closed ones below therefore come from
    // changing the card, not from the click above.
    open.setTimelineOpen(true);
  }
  AgentTask& other = w.card("Other", TaskColumn::todo);
  w.board().select(other);
  w.settle();
  CardHeader fresh(*w.app, other.id, timeline);
  EXPECT_FALSE(fresh.timelineOpen());  // every card starts closed
  w.board().select(t);
  w.settle();
  CardHeader back(*w.app, t.id, timeline);
  // Returning to the first card does not bring its open timeline back.
  EXPECT_FALSE(back.timelineOpen());

  // Undo shows with a checkpoint, and does nothing while the session runs a turn.
  Checkpoint cp;
  cp.label = "Before turn 1";
  t.checkpoints.append(cp);
  t.session = w.engine().shared(w.session());
  t.session->busy = true;
  // The card is selected already, but got its session afterwards. Selecting it again is what makes
  // the engine's selection follow, as the next line checks.
  w.board().select(t);
  EXPECT_EQ(w.engine().selected(), t.session.get());
  CardHeader busy(*w.app, t.id, nullptr);
  EXPECT_FALSE(busy.undoButton()->isHidden());
  EXPECT_FALSE(busy.undoButton()->acts());
  t.session->busy = false;
  w.board().changed();
  w.settle();
  // The same header object picks up the change after the board's notification, without being built
  // anew.
  EXPECT_TRUE(busy.undoButton()->acts());

  busy.show();
  QTest::mouseClick(busy.backButton(), Qt::LeftButton);
  EXPECT_EQ(w.board().selected(), nullptr);
  EXPECT_EQ(w.engine().selected(), nullptr);  // the panel shows the board again
  EXPECT_EQ(busy.backButton()->toolTip(), "All tasks");
}

TEST(CardHeader, TheTaskMenuByColumnAndCatalogue) {
  const struct {
    const char* what;
    TaskColumn column;
    int filesChanged;
    bool oneAgent;
    QStringList rows;
  } cases[] = {
      {"to do starts with Start and offers races",
       TaskColumn::todo,
       0,
       false,
       {"Start", "--", "Race Codex on this task", "Race Gemini CLI on this task", "--", "Move to Working",
        "Move to Needs review", "Move to Done", "--", "Delete task"}},
      {"in review: reviews and races",
       TaskColumn::review,
       2,
       false,
       {"Ask Codex to review", "Ask Gemini CLI to review", "Race Codex on this task", "Race Gemini CLI on this task",
        "--", "Move to To do", "Move to Working", "Move to Done", "--", "Delete task"}},
      {"done without changes: neither",
       TaskColumn::done,
       0,
       false,
       {"Move to To do", "Move to Working", "Move to Needs review", "--", "Delete task"}},
      {"done with changes: reviews, never a race",
       TaskColumn::done,
       3,
       false,
       {"Ask Codex to review", "Ask Gemini CLI to review", "--", "Move to To do", "Move to Working",
        "Move to Needs review", "--", "Delete task"}},
      {"a single agent: no second opinion",
       TaskColumn::review,
       2,
       true,
       {"Move to To do", "Move to Working", "Move to Done", "--", "Delete task"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CardsWindow w;
    // A reference to the engine's own list, so cutting it down changes what the menu offers. The
    // expected rows then do not depend on which other agents the catalogue holds.
    auto& catalogue = w.engine().agents();
    catalogue.erase(std::remove_if(catalogue.begin(), catalogue.end(),
                                   [&](const auto& a) {
                                     // Leaves Claude Code alone, or with Codex and Gemini CLI. The
                                     // card's own agent is not offered as a reviewer or rival, so
                                     // a single agent means no such rows.
                                     return c.oneAgent ? a->id != "claude-code"
                                                       : a->id != "claude-code" && a->id != "codex" && a->id != "gemini";
                                   }),
                    catalogue.end());
    AgentTask& t = w.card("Fix it", c.column);
    // Decides the reviews in Done: with 0 files there is nothing to ask about, with 3 both agents
    // are offered.
    t.filesChanged = c.filesChanged;
    EXPECT_EQ(labels(taskMenu(*w.app, t)), c.rows);
  }
}

TEST(CardHeader, TheMenuActsOnTheCard) {
  CardsWindow w;
  AgentTask& t = w.card("Move me", TaskColumn::todo);
  // Copied, because the reference to the card must not be used once the card is deleted.
  const QString id = t.id;
  for (const MenuEntry& e : taskMenu(*w.app, t))
    if (e.label == "Move to Needs review") e.action();
  EXPECT_EQ(t.column, TaskColumn::review);
  // The menu is built anew, as its rows depend on the column the card has just moved to. The loop
  // runs over its own list of entries, so it can go on after the card is gone.
  for (const MenuEntry& e : taskMenu(*w.app, t)) {
    if (e.label == "Delete task") {
      EXPECT_TRUE(e.danger);
      e.action();
    }
  }
  // Waits for the deletion, which need not be complete when the action returns.
  EXPECT_TRUE(testing_support::waitUntil([&] { return w.board().byId(id) == nullptr; }));
  EXPECT_TRUE(w.toasts().isEmpty());
}

TEST(CardHeader, ACardWhoseAgentRunsInATerminalOffersThatTerminal) {
  CardsWindow w;
  AgentTask& t = w.card("In a terminal", TaskColumn::working);
  const QString terminal = "Show Claude Code's terminal";
  EXPECT_FALSE(labels(taskMenu(*w.app, t)).contains(terminal));  // no session yet
  t.session = w.engine().shared(w.session());
  EXPECT_FALSE(labels(taskMenu(*w.app, t)).contains(terminal));  // a session of no terminal driver
  // The driver decides whether the row appears: the same card with the same session did not have
  // it a line earlier.
  t.session->driver = std::make_unique<CliDriver>(*w.engine().agent("claude-code"), t.session->name,
                                                  w.engine().cliHooks(), nullptr, true, QString());
  const QStringList rows = labels(taskMenu(*w.app, t));
  ASSERT_GE(rows.size(), 1);
  EXPECT_EQ(rows.first(), terminal);
  for (const MenuEntry& e : taskMenu(*w.app, t))
    if (e.label == terminal) e.action();  // no tab open yet: nothing to bring forward, nothing fails
}

TEST(CardHeader, NoSecondOpinionOnAReviewOrARejectedCard) {
  CardsWindow w;
  AgentTask& rejected = w.card("Gone", TaskColumn::review);
  // Being rejected outweighs the review column. The second card differs in this one field and does
  // get entries, so the empty list comes from the rejection.
  rejected.rejectedAt = QDateTime::currentDateTimeUtc();
  EXPECT_TRUE(secondOpinionEntries(*w.app, rejected).empty());
  AgentTask& plain = w.card("Kept", TaskColumn::review);
  EXPECT_FALSE(secondOpinionEntries(*w.app, plain).empty());
  // The entries bring their own divider in front. Where they open a menu, as in the review rows
  // above, trimming takes it away.
  EXPECT_TRUE(secondOpinionEntries(*w.app, plain).front().isDivider());
}

}  // namespace
