/*
 * Checks how one agent's work is given to a second agent, either for review or as a race on the
 * same goal. The SecondOpinionText tests feed hand-built replies and drafts to the helpers that
 * read verdicts and findings and write diffs. The fixture tests run fake agents as child processes
 * on a git folder and follow the cards over the board. A review reports through the "second
 * opinion" badge of the card it judges, while a race ends by keeping one side. Cards are linked by
 * secondOf and by a source such as "second:review:t1", so expected strings rely on a new board
 * numbering from t1.
 */
#include "agents/second_opinion.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "support/event_loop.h"
#include "support/fake_agent.h"
#include "support/print.h"
#include "tasks_fixture.h"

using git_fixture::read;
using git_fixture::write;
using testing_support::run;
using testing_support::waitUntil;

namespace {

constexpr int kTurnMs = 60000;

// Makes a draft without an engine or an agent. base is the text before the change and draft the
// text after it; the defaults describe an edit to an existing file that is still undecided.
ProposedFilePtr draftOf(const QString& path, const QString& base, const QString& draft, bool isNew = false,
                        ChangeState state = ChangeState::pending) {
  auto f = std::make_shared<ProposedFile>();
  f->path = path;
  f->base = base;
  f->draft = draft;
  f->isNew = isNew;
  f->state = state;
  return f;
}

// Both ends are included: numbered(1, 3) gives "a1\na2\na3\n". With from greater than to the
// result is empty.
QString numbered(int from, int to) {
  QString out;
  for (int i = from; i <= to; ++i) out += "a" + QString::number(i) + "\n";
  return out;
}

// The text of every session/prompt the fake agent received, in order.
QStringList prompts(const QString& log) {
  QStringList out;
  // A message without a method gives an empty string here and is passed over. Of a prompt's
  // content blocks the last one is taken, as that is where the compared text stands.
  for (const QJsonObject& m : fake_agent::received(log))
    if (m.value("method").toString() == "session/prompt")
      out.append(m.value("params").toObject().value("prompt").toArray().last().toObject().value("text").toString());
  return out;
}

TEST(SecondOpinionText, Verdicts) {
  struct Case {
    const char* what;
    QString reply;
    std::optional<Verdict> verdict;
  };
  // The word "verdict" and its colon must be there, in either case and with or without a space or
  // bold marks after the colon. That is why "Looks good to me" gives no verdict, and neither does
  // "Verdict: fine", whose words are not one of the two known answers.
  for (const Case& c : {
           Case{"plain", "Fine.\nVerdict: looks good", Verdict::good},
           Case{"bold and capitals", "Verdict: **Needs changes**", Verdict::changes},
           Case{"the last one counts", "Verdict: looks good\nthen again\nVerdict: needs changes", Verdict::changes},
           Case{"inside a line", "my verdict:LOOKS GOOD, ship it", Verdict::good},
           Case{"none", "Looks good to me", std::nullopt},
           Case{"other words", "Verdict: fine", std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SecondOpinion::verdictOf(c.reply), c.verdict);
  }
}

TEST(SecondOpinionText, FindingsAndTheFirstOne) {
  struct Case {
    const char* what;
    QString reply;
    QString findings;
    QString first;
  };
  // Findings are the reply without outer blank lines and without a verdict on its last written
  // line. The first finding is the first line that has something left once leading marks, numbers
  // and spaces are taken off: "  - 3) lib.c leaks" becomes "lib.c leaks", and "---" leaves
  // nothing, so the search moves on. Digits go greedily, which also eats the 2024 in "1. 2024
  // release notes".
  for (const Case& c : {
           Case{"a verdict on the last line goes", "\n1. a.txt: keep line one\n2. b\n\nVerdict: needs changes\n\n",
                "1. a.txt: keep line one\n2. b", "a.txt: keep line one"},
           Case{"a verdict earlier stays", "Verdict: looks good\nbut one more thing",
                "Verdict: looks good\nbut one more thing", "Verdict: looks good"},
           Case{"a year after the list number goes too", "1. 2024 release notes are missing", "1. 2024 release notes are missing",
                "release notes are missing"},
           Case{"lines of marks only are skipped", "---\n* \n  - 3) lib.c leaks\nVerdict: needs changes",
                "---\n* \n  - 3) lib.c leaks", "lib.c leaks"},
           Case{"only a verdict", "Verdict: needs changes", "", ""},
       }) {
    SCOPED_TRACE(c.what);
    AgentTask review("t2", "Review", "", "b", "second:review:t1", {}, TaskPlace::live);
    review.session = std::make_shared<AgentSession>();
    auto early = std::make_shared<AgentReply>();
    early->text = "an earlier reply";
    auto step = std::make_shared<AgentStep>();
    auto reply = std::make_shared<AgentReply>();
    reply->text = c.reply;
    // An earlier reply and a step come before the one under test, so findings must read the last
    // reply and not join or pick the first.
    review.session->items = {early, step, reply};
    EXPECT_EQ(SecondOpinion::findings(review), c.findings);
    EXPECT_EQ(SecondOpinion::firstFinding(SecondOpinion::findings(review)), c.first);
  }
  // A card that never ran has a null session; findings must answer with an empty string instead of
  // reading through it.
  AgentTask none("t3", "Review", "", "b", "second:review:t1", {}, TaskPlace::live);
  EXPECT_EQ(SecondOpinion::findings(none), "");
}

TEST(SecondOpinionText, DraftDiffs) {
  struct Case {
    const char* what;
    QList<ProposedFilePtr> drafts;
    QString diff;
  };
  QString eightApart = numbered(1, 20), sevenApart = numbered(1, 20);
  eightApart.replace("a1\n", "a1\nN1\n").replace("a8\n", "a8\nN2\n");
  sevenApart.replace("a1\n", "a1\nN1\n").replace("a7\n", "a7\nN2\n");
  for (const Case& c : {
           Case{"changes eight apart make two hunks",
                {draftOf("f.txt", numbered(1, 20), eightApart)},
                "--- a/f.txt\n+++ b/f.txt\n@@ line 1 @@\n a1\n+N1\n a2\n a3\n a4\n"
                "@@ line 7 @@\n a6\n a7\n a8\n+N2\n a9\n a10\n a11\n"},
           Case{"seven apart share one",
                {draftOf("f.txt", numbered(1, 20), sevenApart)},
                "--- a/f.txt\n+++ b/f.txt\n@@ line 1 @@\n a1\n+N1\n a2\n a3\n a4\n a5\n a6\n a7\n+N2\n a8\n a9\n a10\n"},
           Case{"a removed first line is numbered by its old line",
                {draftOf("f.txt", "x\ny\n", "y\n")},
                "--- a/f.txt\n+++ b/f.txt\n@@ line 1 @@\n-x\n y\n \n"},
           Case{"a new file, an unchanged one and a rejected one",
                {draftOf("n.txt", "", "x", true), draftOf("s.txt", "same\n", "same\n"),
                 draftOf("r.txt", "r\n", "gone\n", false, ChangeState::rejected)},
                "--- /dev/null\n+++ b/n.txt\n@@ line 1 @@\n+x\n--- a/s.txt\n+++ b/s.txt\n"},
       }) {
    // Text is split at newlines, so a text ending in one has an empty last line, seen as the lone
    // space after " y". An unchanged draft still gets its two header lines, and a rejected draft
    // is left out altogether.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SecondOpinion::draftDiff(c.drafts), c.diff);
  }
}

class SecondOpinionTest : public TasksFixture {
 protected:
  // The base class has already built the board over dir, so the file and the first commit can be
  // added here. The repository has to exist before the cards start, as checkpoints and worktrees
  // come from git.
  SecondOpinionTest() {
    write(dir.filePath("a.txt"), "one\n");
    git_fixture::init(dir.path());
    second = std::make_unique<SecondOpinion>(*board);
    run(board->load());
  }
  // second was built on *board, so it goes first, while the base class still holds the board.
  ~SecondOpinionTest() override { second.reset(); }

  // start can return while the agent is still at work, so the end of the turn is read from the
  // session's busy flag. A failed ASSERT leaves just this helper, not the test that called it.
  void startAndWait(AgentTask& task) {
    run(board->start(task));
    ASSERT_TRUE(waitUntil([&] { return task.session && !task.session->busy; }, kTurnMs));
  }
  // The fixture uses one number for both names: agent "custom:fake2" writes to "log-2".
  QString logOf(const QString& agentId) const {
    return logs.filePath("log-" + agentId.mid(QStringLiteral("custom:fake").size()));
  }

  std::unique_ptr<SecondOpinion> second;
};

TEST_F(SecondOpinionTest, AReviewThatNeedsChangesFailsTheCardAndItsFindingsGoBack) {
  // The writer has two turns: the first makes the edit under review, the second answers the
  // findings sent back to it.
  const QString writer = fakeAgent({QJsonArray{writeStep("a.txt", "two\n")}, QJsonArray{replyStep("fixed")}}, "Writer");
  const QString reviewer = fakeAgent(
      {QJsonArray{replyStep("\n1. 2024 a.txt loses its first line; keep it\n- nit: spacing\n\n"
                            "Verdict: **Needs changes**")}},
      "Reviewer");
  AgentTask& first = board->create("Edit a", "manual", "Edit a", writer);
  startAndWait(first);
  ASSERT_EQ(first.column, TaskColumn::review);

  // askReview returns once the review card is started, so the badge can be seen as running before
  // the reviewer's verdict arrives.
  AgentTask* review = run(second->askReview(first, reviewer));
  ASSERT_TRUE(review);
  EXPECT_EQ(review->source, "second:review:t1");
  EXPECT_EQ(review->secondOf, "t1");
  EXPECT_EQ(review->title, "Review: Edit a");
  EXPECT_EQ(review->place, TaskPlace::live);
  EXPECT_TRUE(SecondOpinion::isReview(*review));
  EXPECT_EQ(*first.badges.find("second opinion"), (TaskBadge{BadgeState::running, "Reviewer is reviewing"}));
  EXPECT_TRUE(review->goal.startsWith("Review another agent's work. Writer was asked to do this task:\n\nEdit a\n\n"));
  EXPECT_TRUE(review->goal.contains("```diff\n--- a/a.txt\n+++ b/a.txt\n@@ line 1 @@\n-one\n+two\n \n```\n\n")) << review->goal.toStdString();
  EXPECT_EQ(second->reviewsOf(first), QList<AgentTask*>{review});
  EXPECT_EQ(second->firstOf(*review), &first);
  EXPECT_EQ(second->rivalOf(first), nullptr);

  // The reviewer changed no file, so its own card goes straight to done, while the card it judged
  // stays in review with a failing badge. The detail is the first finding with "1. 2024 " taken
  // off.
  ASSERT_TRUE(waitUntil([&] { return review->column == TaskColumn::done; }, kTurnMs));
  EXPECT_EQ(first.badges.find("second opinion")->detail, "Reviewer: a.txt loses its first line; keep it");
  EXPECT_EQ(first.badges.find("second opinion")->state, BadgeState::fail);
  EXPECT_EQ(first.column, TaskColumn::review);

  // The findings go to the writer's existing session as a second prompt, with the verdict line
  // dropped and the list numbers kept. That turn takes its own checkpoint, which makes two.
  run(second->sendBack(*review));
  const QStringList sent = prompts(logOf(writer));
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[1],
            "Reviewer reviewed your changes and found:\n\n1. 2024 a.txt loses its first line; keep "
            "it\n- nit: spacing\n\nFix what you agree with, and say briefly why you left anything.");
  EXPECT_EQ(first.checkpoints.size(), 2);
}

TEST_F(SecondOpinionTest, TheDiffIsCutAfterSixtyThousandCharacters) {
  // A new file's diff is its headers, one hunk line and the text as one added line.
  const int overhead = int(SecondOpinion::draftDiff({draftOf("big.txt", "", "", true)}).size()) +
                       int(QString("@@ line 1 @@\n+\n").size());
  for (const int size : {60000, 60001}) {
    SCOPED_TRACE(size);
    AgentTask& task = board->create("Big", "manual", "Big");
    // The draft is put on the card directly, so diffOf has something to show although no agent
    // worked on it.
    task.proposed.append(draftOf("big.txt", "", QString(size - overhead, 'x'), true));
    const QString diff = run(second->diffOf(task));
    ASSERT_EQ(diff.size(), size);
    AgentTask* review = run(second->askReview(task, fakeAgent({QJsonArray{replyStep("Verdict: looks good")}})));
    ASSERT_TRUE(review);
    const QString cut = "\n… (the rest of the diff is cut; read the files for more)```";
    // At 60000 the diff is whole and ends in its own newline, so the closing fence follows at
    // once. At 60001 the one character lost is that newline, which is why the note begins with
    // one.
    if (size == 60000) {
      EXPECT_TRUE(review->goal.contains(diff + "```")) << size;
      EXPECT_FALSE(review->goal.contains(cut));
    } else {
      EXPECT_TRUE(review->goal.contains(diff.left(60000) + cut));
    }
    ASSERT_TRUE(waitUntil([&] { return review->column == TaskColumn::done; }, kTurnMs));
    EXPECT_EQ(*task.badges.find("second opinion"), (TaskBadge{BadgeState::pass, "Fake reviewed it: looks good"}));
  }
}

TEST_F(SecondOpinionTest, AReviewWithoutAVerdictPassesAndOneThatEditsStaysForReview) {
  AgentTask& task = board->create("Work", "manual", "Work");
  // No verdict in a finished reply counts as a pass, and the badge then has no words after
  // "reviewed it". Because this reviewer wrote b.txt, its card holds a draft someone must decide
  // on and stops in review, not in done.
  AgentTask* review = run(second->askReview(
      task, fakeAgent({QJsonArray{writeStep("b.txt", "b\n"), replyStep("I fixed it myself.")}}, "Meddler")));
  ASSERT_TRUE(waitUntil([&] { return review->column == TaskColumn::review; }, kTurnMs));
  EXPECT_EQ(*task.badges.find("second opinion"), (TaskBadge{BadgeState::pass, "Meddler reviewed it"}));
  EXPECT_TRUE(engine->drafts().contains("b.txt"));

  // A reviewer whose turn fails has not passed the card; its card is not put away as done.
  AgentTask& crashed = board->create("Crashed", "manual", "Crashed");
  // The child exits in the middle of its turn, after a reply that breaks off at "Verdict: looks".
  // The badge must leave the running state all the same, or the card would seem to be under review
  // forever.
  AgentTask* failed = run(second->askReview(
      crashed, fakeAgent({QJsonArray{replyStep("Verdict: looks"), QJsonObject{{"exit", 3}}}}, "Crasher")));
  ASSERT_TRUE(waitUntil([&] { return crashed.badges.find("second opinion")->state != BadgeState::running; }, kTurnMs));
  EXPECT_EQ(*crashed.badges.find("second opinion"),
            (TaskBadge{BadgeState::fail, "Crasher stopped before finishing the review"}));
  // The board puts a card whose agent stopped back to be started again.
  ASSERT_TRUE(waitUntil([&] { return failed->column == TaskColumn::todo; }, kTurnMs));

  // A reviewed card that is gone meanwhile gets nothing; the review still ends.
  AgentTask& gone = board->create("Gone", "manual", "Gone");
  AgentTask* late = run(second->askReview(gone, fakeAgent({QJsonArray{replyStep("Verdict: needs changes")}})));
  // The card goes while its reviewer may still be working, so the end of the review has to cope
  // with firstOf finding nothing.
  run(board->remove(gone));
  ASSERT_TRUE(waitUntil([&] { return late->column == TaskColumn::done; }, kTurnMs));
  EXPECT_EQ(second->firstOf(*late), nullptr);
}

TEST_F(SecondOpinionTest, ARaceKeepsEitherSide) {
  for (const bool keepFirst : {true, false}) {
    SCOPED_TRACE(keepFirst ? "keeping the first card" : "keeping the rival");
    // Each round needs its own folder and board: keeping a side changes a.txt, and the expected
    // source "second:race:t1" needs numbering to start again.
    QTemporaryDir fresh;
    write(fresh.filePath("a.txt"), "one\n");
    git_fixture::init(fresh.path());
    // build destroys the old board, so the object made on it has to go before that.
    second.reset();
    build(fresh.path());
    second = std::make_unique<SecondOpinion>(*board);
    run(board->load());

    AgentTask& first = board->create("Edit a", "manual", "Edit a", fakeAgent({QJsonArray{writeStep("a.txt", "A\n")}}),
                                     {ContextItem{ContextKind::text, "note", std::nullopt, "ctx"}});
    startAndWait(first);
    // The rival gets the same title, goal and context but works in a worktree, so its "B" is on
    // disk there while the first card's "A" is still a draft over the project. Neither side sees
    // the other's edit.
    AgentTask& rival = second->startRace(first, fakeAgent({QJsonArray{writeStep("a.txt", "B\n")}}));
    EXPECT_EQ(rival.source, "second:race:t1");
    EXPECT_EQ(rival.secondOf, "t1");
    EXPECT_EQ(rival.title, "Edit a");
    EXPECT_EQ(rival.goal, "Edit a");
    EXPECT_EQ(rival.context, first.context);
    ASSERT_TRUE(waitUntil([&] { return rival.column == TaskColumn::review; }, kTurnMs));
    ASSERT_EQ(rival.place, TaskPlace::worktree);
    ASSERT_TRUE(rival.worktree);
    // A copy of the path, since the worktree is removed below and the card may no longer name it.
    const QString tree = *rival.worktree;
    EXPECT_EQ(read(tree + "/a.txt"), "B\n");
    EXPECT_EQ(second->rivalOf(first), &rival);
    EXPECT_EQ(second->rivalOf(rival), &first);

    AgentTask& kept = keepFirst ? first : rival;
    AgentTask& other = keepFirst ? rival : first;
    // Keeping one side accepts it and rejects the other. Either way the rival's worktree must be
    // gone, and nothing is committed: the kept text is just written to the project.
    run(second->keep(kept));
    EXPECT_EQ(read(fresh.filePath("a.txt")), keepFirst ? "A\n" : "B\n");
    EXPECT_EQ(kept.column, TaskColumn::done);
    EXPECT_FALSE(kept.rejectedAt);
    EXPECT_EQ(other.column, TaskColumn::done);
    EXPECT_TRUE(other.rejectedAt);
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(commits.isEmpty());
    if (keepFirst) {
      EXPECT_EQ(second->rivalOf(first), nullptr);
    }
  }
}

TEST_F(SecondOpinionTest, RivalsAreTheLatestUnrejectedRaceAndADoneOneIsLeftAlone) {
  AgentTask& first = board->create("Work", "manual", "Work");
  // Makes a linked card by hand, with source and secondOf set as a started race or review would
  // have them, but without running an agent.
  auto rivalCard = [&](const QString& source) -> AgentTask& {
    AgentTask& t = board->create("Work", source + first.id, "Work");
    t.secondOf = first.id;
    return t;
  };
  AgentTask& earlier = rivalCard("second:race:");
  AgentTask& later = rivalCard("second:race:");
  rivalCard("second:review:");
  EXPECT_EQ(second->rivalOf(first), &later);
  // Rejecting the newest race card makes the one before it the rival again. The review card is
  // newer than both, yet is never picked because its source is not a race.
  later.rejectedAt = QDateTime::currentDateTime();
  EXPECT_EQ(second->rivalOf(first), &earlier);
  EXPECT_EQ(second->reviewsOf(first).size(), 1);

  // A rival that is already done was settled before, so keep accepts the first card and must not
  // mark the other as rejected.
  earlier.column = TaskColumn::done;
  run(second->keep(first));
  EXPECT_EQ(first.column, TaskColumn::done);
  EXPECT_FALSE(earlier.rejectedAt);
}

}  // namespace
