// A card's review bar, checkpoint timeline and second-opinion strip: state to texts and
// pills, and what the pills do.
#include "ui/agents/card_review.h"

#include <gtest/gtest.h>

#include <QTest>

#include "agents/second_opinion.h"
#include "review_fixture.h"
#include "ui/agents/agent_parts.h"

namespace {

using testing_support::waitUntil;

// U+2212 is the typographic minus sign. The summaries are compared as exact strings, so an ASCII
// hyphen here would fail every count.
const QString kMinus = QString(QChar(0x2212));

// A click as the user makes it: pressed and released over the pill.
void tap(Pill* pill) {
  // The strips and timelines tapped here are never shown, so the pill gets its size hint first
  // instead of relying on a layout pass. The click then lands in the middle of a rectangle of the
  // right size.
  pill->resize(pill->sizeHint());
  QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
}

// Order and number are kept, so comparing with a list also proves which pill comes first and that
// there is no extra one.
QStringList labels(const QList<Pill*>& pills) {
  QStringList out;
  for (const Pill* p : pills) out << p->label();
  return out;
}

// Leaves `commit` and `failed` at their defaults; a test that needs them sets them afterwards. The
// hour and minute come back in the rows as "09:05".
Checkpoint point(const QString& label, int hour, int minute, const QString& summary = {}) {
  Checkpoint c;
  c.label = label;
  c.at = QDateTime(QDate(2026, 3, 4), QTime(hour, minute));
  c.summary = summary;
  return c;
}

// A card with a session whose last reply is `reply`.
AgentTask& withReply(ReviewWindow& win, AgentTask& task, const QString& reply, bool busy = false) {
  // The new session comes back as a raw pointer, while the card holds a shared one, so the
  // engine's shared() supplies the handle for `task.session`.
  AgentSession* session = win.engine().newSession(task.agent, std::nullopt, false, task.id);
  auto item = std::make_shared<AgentReply>();
  item->text = reply;
  session->items.append(item);
  session->busy = busy;
  task.session = win.engine().shared(session);
  return task;
}

TEST(CardReview, TheTimelineListsCheckpointsAndRollsBack) {
  ReviewWindow win;
  AgentTask& empty = win.app.tasks().create("g", "manual", "Empty", QString("claude-code"));
  Timeline none(win.app, empty.id);
  EXPECT_TRUE(none.rows().isEmpty());
  EXPECT_TRUE(none.findChild<QLabel*>()->text() == "A checkpoint is taken before each turn.");

  AgentTask& task = win.app.tasks().create("g", "manual", "Three", QString("claude-code"));
  // None of the three has a commit or a failure text, and each still gets its pill. It is a set
  // `failed` text that takes the pill away, as the next test shows.
  task.checkpoints = {point("Before turn 1", 9, 5), point("Before turn 2", 14, 30, "Added the parser"),
                      point("Before turn 3", 23, 59)};
  Timeline three(win.app, task.id);
  EXPECT_EQ(three.rows(), QStringList({"09:05|Before turn 1", "14:30|Before turn 2 \u00B7 Added the parser",
                                       "23:59|Before turn 3"}));
  EXPECT_EQ(labels(three.pills()), QStringList({"Roll back", "Roll back", "Roll back"}));
  // Rolling back to the first checkpoint drops the two later ones and relabels the one that stays.
  // The work finishes after the click returns, hence the wait for the size to go from 3 to 1.
  tap(three.pills().first());
  ASSERT_TRUE(waitUntil([&] { return task.checkpoints.size() == 1; }));
  EXPECT_EQ(task.checkpoints[0].label, "Before turn 1 (rolled back here)");
  // A timeline built afresh reads the card as it is now, so this checks the stored checkpoints and
  // not a refresh of the old widget.
  Timeline after(win.app, task.id);
  EXPECT_EQ(after.rows(), QStringList{"09:05|Before turn 1 (rolled back here)"});
}

TEST(CardReview, ACheckpointGitCouldNotTakeSaysSoAndOffersNoRollBack) {
  ReviewWindow win;
  AgentTask& task = win.app.tasks().create("g", "manual", "Failed", QString("claude-code"));
  Checkpoint failed = point("Before turn 1", 9, 5);
  failed.failed = "git add: error: 'sub/' does not have a commit checked out";
  Checkpoint taken = point("Before turn 2", 9, 30);
  taken.commit = QString(40, 'a');
  task.checkpoints = {failed, taken};
  Timeline timeline(win.app, task.id);
  EXPECT_EQ(timeline.rows(), QStringList({"09:05|Before turn 1", "09:30|Before turn 2"}));
  // Both rows are listed but only the second has a pill, so an index into pills() is not an index
  // into rows().
  EXPECT_EQ(labels(timeline.pills()), QStringList{"Roll back"});
  EXPECT_EQ(timeline.failures(),
            QStringList{"Git couldn't take this checkpoint: git add: error: 'sub/' does not have a commit checked out"});
}

TEST(CardReview, UndoRollBackStaysOnTheCardAfterItsCheckpointsGo) {
  ReviewWindow win;
  AgentTask& task = win.app.tasks().create("g", "manual", "Done", QString("claude-code"));
  // The card has no checkpoints at all, so the single pill can only come from `task.undo`.
  task.undo = RollBackUndo{"refs/velmora/tasks/t1/undo-2", QString(40, 'a'), {"a.txt", "notes.txt"}, "Before turn 1", {}};
  Timeline timeline(win.app, task.id);
  EXPECT_EQ(labels(timeline.pills()), QStringList{"Undo roll back"});
}

TEST(CardReview, FindingsDropBlanksAndOneListMarker) {
  // Each line loses at most one marker and the blanks around it: "- - nested" becomes "- nested".
  // In "1.2" a digit follows the dot, so nothing is cut. U+00A0 and U+FEFF are trimmed like
  // spaces, and a line holding just U+2028 counts as blank and is dropped.
  const struct {
    const char* what;
    QString text;
    QStringList findings;
  } cases[] = {
      {"markers", "- one\n* two\n\u2022 three\n1. four\n2) five\n  \n", {"one", "two", "three", "four", "five"}},
      {"one marker only", "- - nested\n1.2 not a marker", {"- nested", "1.2 not a marker"}},
      {"a marker needs a blank after it", "-tight\n3.x", {"-tight", "3.x"}},
      {"ECMAScript blanks", QString("\u00A0- spaced\uFEFF\n\u2028"), {"spaced"}},
      {"only the verdict", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(reviewFindings(c.text), c.findings) << c.what;
}

TEST(CardReview, TheStripsReviewBlock) {
  // With six findings the strip shows a to d and folds e and f into "and 2 more"; the verdict line
  // is not counted as a finding. A reply without findings gets no "Send to" pill, and a running
  // review gets no pills.
  const struct {
    const char* what;
    QString reply;
    bool busy;
    std::optional<BadgeState> badge;
    QStringList texts;  // after the title
    // "Send to " is just the start of the label; the loop below adds the display name of the
    // card's own agent.
    QStringList pills;
    bool sendPrimary;
  } cases[] = {
      {"running", "", true, std::nullopt, {"Reading the changes\u2026"}, {}, false},
      {"six findings, needs changes", "- a\n- b\n- c\n- d\n- e\n- f\nVerdict: needs changes", false, BadgeState::fail,
       {"Needs changes", "a", "b", "c", "d", "and 2 more"}, {"Open review", "Send to "}, true},
      {"nothing to add", "Verdict: looks good", false, BadgeState::pass, {"Looks good", "Nothing to add."},
       {"Open review"}, false},
      {"findings, no verdict yet", "- a", false, std::nullopt, {"a"}, {"Open review", "Send to "}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new window for each case, so that no review card or badge of an earlier case shows up in
    // the strip.
    ReviewWindow win;
    AgentTask& task = win.app.tasks().create("g", "manual", "Main", QString("claude-code"));
    task.column = TaskColumn::review;
    AgentTask& review = win.app.tasks().create("r", "second:review:" + task.id, "Review", QString("codex"));
    review.secondOf = task.id;
    withReply(win, review, c.reply, c.busy);
    // The verdict badge sits on the reviewed card, not on the card that did the review.
    if (c.badge) task.badges.set(SecondOpinion::kBadge, TaskBadge{*c.badge, "x"});
    SecondOpinionStrip strip(win.app, task.id);
    QStringList expected{win.name("codex") + "'s review"};
    expected += c.texts;
    EXPECT_EQ(strip.texts(), expected);
    QStringList pills = c.pills;
    for (QString& p : pills)
      if (p == "Send to ") p += win.name("claude-code");
    EXPECT_EQ(labels(strip.pills()), pills);
    // Two of the cases have fewer than two pills, and indexing past the end of a QList is not
    // allowed.
    if (strip.pills().size() > 1) {
      EXPECT_EQ(strip.pills()[1]->primary(), c.sendPrimary);
    }
    if (!strip.pills().isEmpty()) {
      tap(strip.pills()[0]);
      // Compares addresses: the selected card must be the very review card made above.
      EXPECT_EQ(win.app.tasks().selected(), &review);
    }
  }
}

TEST(CardReview, TheRaceBlockAndItsStatus) {
  ReviewWindow win;
  AgentTask& task = win.app.tasks().create("g", "manual", "Main", QString("claude-code"));
  // With no second card the strip must also take no height, or it would leave a gap on the card.
  SecondOpinionStrip nothing(win.app, task.id);
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(nothing.height(), 0);
  // `task` is used again after this call, so the board must not move existing cards when it
  // creates one. The worktree place is what the "in its own worktree" text reports.
  AgentTask& rival = win.app.tasks().create("g", "second:race:" + task.id, "Main", QString("codex"),
                                            {}, TaskPlace::worktree);
  rival.secondOf = task.id;
  const struct {
    const char* what;
    TaskColumn column;
    int files;
    QList<BadgeState> badges;
    QString status;
  } cases[] = {
      {"not started", TaskColumn::todo, 0, {}, "Not started"},
      {"one file, no badges", TaskColumn::review, 1, {}, "1 file changed"},
      {"failing", TaskColumn::review, 3, {BadgeState::pass, BadgeState::fail}, "3 files changed, checks failing"},
      {"passing", TaskColumn::review, 2, {BadgeState::pass}, "2 files changed, checks pass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rival.column = c.column;
    rival.filesChanged = c.files;
    // One rival serves all the cases, so its badges are cleared before the next ones are set.
    rival.badges = {};
    // The index is the badge's key, which keeps two badges from replacing each other. In the
    // "failing" case a pass and a fail stand together, and the fail decides the status.
    for (int i = 0; i < c.badges.size(); ++i) rival.badges.set(QString::number(i), TaskBadge{c.badges[i], ""});
    SecondOpinionStrip strip(win.app, task.id);
    EXPECT_EQ(strip.texts(), QStringList({"Racing " + win.name("codex"), c.status + " \u00B7 in its own worktree"}));
    EXPECT_EQ(labels(strip.pills()), QStringList{"Compare"});
  }
  // `secondOf` still points at the card, so it is the done column alone that ends the block.
  rival.column = TaskColumn::done;
  EXPECT_TRUE(SecondOpinionStrip(win.app, task.id).empty());
}

TEST(CardReview, TheReviewBarsSummaryAndPills) {
  ReviewWindow win;
  AgentTask& task = win.app.tasks().create("g", "manual", "Main", QString("claude-code"));
  task.column = TaskColumn::review;
  // In a.txt the line "2" gives way to "X" and "Y", which is +2 and one removed; b.txt swaps one
  // line, +1 and one removed. Together that makes the "+3" and "2" of the first summary.
  ProposedFilePtr a = win.draft("a.txt", "1\n2", "1\nX\nY");
  ProposedFilePtr b = win.draft("b.txt", "1", "2");
  task.proposed = {a, b};
  const QString name = win.name("claude-code");
  {
    CardReview bar(win.app, task.id);
    EXPECT_EQ(bar.summary(), "2 files  +3 " + kMinus + "2");
    EXPECT_EQ(labels(bar.pills()), QStringList({"Reject", "Accept"}));
    EXPECT_FALSE(bar.failing());
  }
  {
    // A bar kept on screen follows the engine by itself.
    CardReview kept(win.app, task.id);
    // Writing the state tells nobody. The bar hears of it through notify(), and may redraw later,
    // so the summary is waited for.
    b->state = ChangeState::accepted;
    win.engine().notify();
    ASSERT_TRUE(waitUntil([&] { return kept.summary() == "1 file  +2 " + kMinus + "1"; }));
  }
  EXPECT_EQ(CardReview(win.app, task.id).summary(), "1 file  +2 " + kMinus + "1");
  a->state = ChangeState::rejected;
  // The two blanks at the end separate the words from the counts, and stay when there is nothing
  // to count.
  EXPECT_EQ(CardReview(win.app, task.id).summary(), "Nothing to review  ");
  task.place = TaskPlace::worktree;
  EXPECT_EQ(CardReview(win.app, task.id).summary(), "Worktree changes  ");
  task.place = TaskPlace::live;

  task.badges.set("check", TaskBadge{BadgeState::fail, "lint"});
  // With a Git backend "Accept" becomes "Accept and commit"; the failing badge and the open race
  // below bring the failing mark and the "Keep" pill.
  win.app.gitBackend = std::make_shared<FakeGitBackend>("git");
  AgentTask& rival = win.app.tasks().create("g", "second:race:" + task.id, "Main", QString("codex"));
  rival.secondOf = task.id;
  {
    CardReview bar(win.app, task.id);
    EXPECT_TRUE(bar.failing());
    EXPECT_EQ(labels(bar.pills()), QStringList({"Reject", "Accept and commit", "Keep " + name + "'s"}));
  }
  rival.column = TaskColumn::done;
  CardReview bar(win.app, task.id);
  EXPECT_EQ(labels(bar.pills()), QStringList({"Reject", "Accept and commit", "Accept"}));

  // The summary opens the review tab on the card.
  bar.resize(600, 40);
  // Shown and laid out first, so that the summary link has its real rectangle when the click is
  // aimed at its centre.
  bar.show();
  QCoreApplication::processEvents();
  QTest::mouseClick(bar.summaryLink(), Qt::LeftButton, {}, bar.summaryLink()->rect().center());
  AgentReviewTab* tab = nullptr;
  for (const auto& t : win.app.tabs)
    if (auto* r = dynamic_cast<AgentReviewTab*>(t.get())) tab = r;
  // Must stop the test here, since the next line reads through the pointer.
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->task, task.id);
}

}  // namespace
