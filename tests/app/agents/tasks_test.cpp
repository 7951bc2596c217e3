/*
 * Checks the task board in two parts. The TasksFileTest group writes .velmora/tasks.json by hand,
 * loads it and looks at which cards, ids and git refs are left, and at when the file is written
 * back. The BoardTest group runs fake agents as child processes in a real repository and takes
 * cards from start through checkpoints to roll back, accept or reject. Turns run asynchronously,
 * so tests wait for a column or for the session to become idle before they look at files, drafts
 * and refs. Tests that rebuild the board must fetch their cards again.
 */
#include "agents/tasks.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "core/clock.h"
#include "support/event_loop.h"
#include "support/fake_agent.h"
#include "support/print.h"
#include "tasks_fixture.h"

using git_fixture::read;
using git_fixture::write;
using testing_support::failure;
using testing_support::run;
using testing_support::waitUntil;

namespace {

constexpr int kTurnMs = testing_support::kEndStateMs;

class TasksFileTest : public TasksFixture {
 protected:
  QString file() const { return dir.filePath(".velmora/tasks.json"); }
  // Replaces the whole file before loading, so the board sees exactly this text. Loading again on
  // the same board keeps its id counter; a test that needs numbering from t1 has to call build
  // first.
  void load(const QByteArray& text) {
    write(file(), text);
    run(board->load());
  }
  QStringList ids() const {
    QStringList out;
    for (const auto& t : board->tasks()) out.append(t->id);
    return out;
  }
};

TEST_F(TasksFileTest, ACardIsWrittenWithItsKeysInOrderAndUnsetOnesLeftOut) {
  // The 517 milliseconds are there to show that times are written with three decimals and survive
  // reading back.
  const QDateTime created(QDate(2025, 3, 4), QTime(9, 15, 2, 517));
  AgentTask task("t1", "Title", "Goal", "claude-code", "manual", {ContextItem{ContextKind::file, "a", "a.txt", {}}},
                 TaskPlace::live, TaskColumn::todo, created);
  // The commit is unset and must be missing from the output. The summary is set but must be
  // missing too: it is not stored, and reads back empty below.
  task.checkpoints.append(Checkpoint{"Before Claude Code started", created, std::nullopt, {}, "a summary"});
  task.badges.set("checks", TaskBadge{BadgeState::pass, "Tests passed"});
  JsonWriteOptions options;
  options.indent = 2;
  // Keeps a whole number in a float field recognisable as a float: the cost is written as 0.0,
  // while the integer tokens stay 0.
  options.pointInFloats = true;
  EXPECT_EQ(writeJson(task.toJson(), options), R"({
  "id": "t1",
  "title": "Title",
  "goal": "Goal",
  "agent": "claude-code",
  "column": "todo",
  "source": "manual",
  "context": [
    {
      "kind": "file",
      "label": "a",
      "path": "a.txt"
    }
  ],
  "place": "live",
  "created": "2025-03-04T09:15:02.517",
  "checkpoints": [
    {
      "label": "Before Claude Code started",
      "at": "2025-03-04T09:15:02.517"
    }
  ],
  "badges": {
    "checks": {
      "state": "pass",
      "detail": "Tests passed"
    }
  },
  "tokens": 0,
  "cost": 0.0,
  "filesChanged": 0,
  "filesAccepted": 0
})");
  // These members were left out above because they were unset. Now they are given values, to show
  // that writing and reading again returns the same card.
  task.worktree = "/p/.velmora/worktrees/t1";
  task.rejectedAt = created;
  task.afterAccept = {"untrack:x"};
  task.cost = 1.25;
  const AgentTask back = AgentTask::fromJson(*parseJsonOrdered(writeJson(task.toJson())));
  EXPECT_EQ(back.worktree, task.worktree);
  EXPECT_EQ(back.rejectedAt, created);
  EXPECT_EQ(back.afterAccept, task.afterAccept);
  EXPECT_EQ(back.cost, 1.25);
  EXPECT_EQ(back.context, task.context);
  EXPECT_TRUE(back.checkpoints[0].summary.isEmpty());
}

TEST_F(TasksFileTest, ReadingForgivesOddValuesOfOneCard) {
  ManualClock clock;
  // Installed before the load, because a checkpoint without a time gets the current one and the
  // test compares it exactly.
  clock.install();
  load(R"({"next": 3, "tasks": [
    {"id": "t1", "title": 7, "column": "working", "place": "moon", "goal": null,
     "checkpoints": [{"label": "Before turn 2"}, 5],
     "badges": {"checks": {"state": "odd", "detail": "kept"}, "second opinion": "a string"}},
    {"id": "t2", "column": "sideways"}]})");
  ASSERT_EQ(board->tasks().size(), 2);
  const AgentTask& a = *board->tasks()[0];
  EXPECT_EQ(a.title, "7");
  EXPECT_EQ(a.column, TaskColumn::review);
  EXPECT_EQ(a.place, TaskPlace::live);
  EXPECT_EQ(a.goal, "");
  EXPECT_EQ(a.source, "manual");
  // A missing agent reads as the text "null", whereas a goal that is null reads as empty and a
  // missing source as "manual".
  EXPECT_EQ(a.agent, "null");
  // Entries of the wrong type are dropped one by one: the 5 among the checkpoints and the string
  // given as a badge. A badge with an unknown state is kept with its detail but counts as failed.
  ASSERT_EQ(a.checkpoints.size(), 1);
  EXPECT_EQ(a.checkpoints[0].at, clock.now());
  EXPECT_EQ(a.badges.keys(), QStringList{"checks"});
  EXPECT_EQ(*a.badges.find("checks"), (TaskBadge{BadgeState::fail, "kept"}));
  EXPECT_EQ(board->tasks()[1]->column, TaskColumn::todo);
}

TEST_F(TasksFileTest, ABadCardIsSkippedAloneAndIdsAreNeverReused) {
  struct Case {
    const char* what;
    QByteArray file;
    QStringList ids;
    QString nextId;
    bool backUp;
  };
  const QByteArray third = R"({"next": 5, "tasks": [{"id": "t1"}, {"id": "t2"}, {"id": "t3", "worktree": 3},
                                                     {"id": "t4"}]})";
  // The next id is the larger of the stored counter and one past the highest id read: next 2 with
  // card t7 gives t8, and four cards without a counter give t5. Text that can't be parsed gives
  // neither, so numbering starts at t1 even though a 9 can be seen in it.
  for (const Case& c : {
           Case{"a number as the third card's worktree", third, {"t1", "t2", "t4"}, "t5", true},
           Case{"no next and four cards", R"({"tasks": [{"id":"t1"},{"id":"t2"},{"id":"t3"},{"id":"t4"}]})",
                {"t1", "t2", "t3", "t4"}, "t5", false},
           Case{"a next behind the ids", R"({"next": 2, "tasks": [{"id": "t7"}]})", {"t7"}, "t8", false},
           Case{"a card that is not an object", R"({"next": 2, "tasks": [1, {"id": "t1"}]})", {"t1"}, "t2", true},
           Case{"text that is not JSON", "{\"next\": 9, \"tasks\": [", {}, "t1", true},
       }) {
    SCOPED_TRACE(c.what);
    // Rows share one folder, so each needs a new board, whose counter starts over, and no backup
    // left by the row before.
    build(dir.path());
    QFile::remove(file() + ".bak");
    load(c.file);
    EXPECT_EQ(ids(), c.ids);
    // Marking a change and saving at once overwrites the file. The backup must still hold the
    // original bytes afterwards, or what the load had to skip would be lost for good.
    board->changed();
    run(board->saveNow());
    EXPECT_EQ(board->create("g", "manual", "t").id, c.nextId);
    EXPECT_EQ(QFileInfo::exists(file() + ".bak"), c.backUp);
    if (c.backUp) EXPECT_EQ(read(file() + ".bak"), c.file);
  }
}

TEST_F(TasksFileTest, TheCounterNeverGoesBackOnReload) {
  // These cards take t1 to t3, so the board's counter stands at 4. The file loaded next says 2,
  // and following it would hand out t2 a second time.
  for (int i = 0; i < 3; ++i) board->create("g", "manual", "t");
  load(R"({"next": 2, "tasks": []})");
  EXPECT_EQ(board->create("g", "manual", "t").id, "t4");
}

TEST_F(TasksFileTest, CardsRejectedOverADayAgoGoWithTheirRefs) {
  git_fixture::init(dir.path());
  ManualClock clock;
  clock.install();
  // One hour on either side of the limit of a day: 25 hours ago is dropped, 23 hours ago is kept.
  const QString old = clock.now().addSecs(-25 * 3600).toString(Qt::ISODateWithMs);
  const QString recent = clock.now().addSecs(-23 * 3600).toString(Qt::ISODateWithMs);
  // Refs are made by hand for both cards, so the test can tell that the load deletes those of the
  // dropped card and no others.
  git("git update-ref refs/velmora/tasks/t1/1 HEAD && git update-ref refs/velmora/tasks/t2/1 HEAD");
  load(QString(R"({"next": 3, "tasks": [{"id": "t1", "column": "done", "rejectedAt": "%1"},
                                         {"id": "t2", "column": "done", "rejectedAt": "%2"}]})")
           .arg(old, recent)
           .toUtf8());
  EXPECT_EQ(ids(), QStringList{"t2"});
  EXPECT_EQ(refs(), QStringList{"refs/velmora/tasks/t2/1"});
  // The load also adds the gate folder to the repository's own exclude file, which keeps it out of
  // git status without touching the project's .gitignore.
  EXPECT_TRUE(read(dir.filePath(".git/info/exclude")).contains("/.velmora/gate/\n"));
}

TEST_F(TasksFileTest, ARejectedCardHoldingARollBacksUndoOutlivesTheDay) {
  git_fixture::init(dir.path());
  ManualClock clock;
  clock.install();
  const QString old = clock.now().addSecs(-25 * 3600).toString(Qt::ISODateWithMs);
  git("git update-ref refs/velmora/tasks/t1/undo-2 HEAD");
  const QString head = QString::fromUtf8(git("git rev-parse HEAD")).trimmed();
  // The same age as the card dropped in the test above, but with an undo record. Its ref holds the
  // files a roll back overwrote, so dropping the card would take away the way back to them.
  load(QString(R"({"next": 2, "tasks": [{"id": "t1", "column": "done", "rejectedAt": "%1",
                   "undo": {"ref": "refs/velmora/tasks/t1/undo-2", "commit": "%2", "paths": ["a.txt"], "label": "x"}}]})")
           .arg(old, head)
           .toUtf8());
  EXPECT_EQ(ids(), QStringList{"t1"});
  EXPECT_EQ(refs(), QStringList{"refs/velmora/tasks/t1/undo-2"});
}

TEST_F(TasksFileTest, ABurstOfChangesIsWrittenOnceAfterTheLoad) {
  board->changed();
  // Before the first load the board doesn't know what the file holds, and a write now could
  // replace saved cards with an empty list. The wait is twice the 250 ms checked below, so a
  // delayed write would show up.
  EXPECT_FALSE(waitUntil([&] { return !writes.isEmpty(); }, 500));
  run(board->load());
  // Read before the burst and from the same clock that stamps the writes, so the measured gap
  // can't be shorter than the real delay.
  const qint64 last = clock.elapsed();
  for (int i = 0; i < 3; ++i) board->changed();
  ASSERT_TRUE(waitUntil([&] { return !writes.isEmpty(); }));
  EXPECT_GE(writes[0].second - last, 250);
  // One write has been seen; a second within this time would mean that the three changes were not
  // gathered.
  EXPECT_FALSE(waitUntil([&] { return writes.size() > 1; }, 500));
}

TEST_F(TasksFileTest, ACardOfAClonedFileTouchesNothingVelmoraDidNotMake) {
  struct Case {
    const char* what;
    QString card;  // the card's members after its id
    bool loads;
  };
  // The card's own folder: the fixture's folder stays the same path for every row.
  const QString tree = dir.filePath(".velmora/worktrees/t1");
  // Ids, worktrees, branches and commits from the file end up in paths and git commands, so a card
  // whose values don't have the board's own form is refused whole. From .velmora/gate, for
  // example, "../../victim" leads to the project's victim folder and "../.." to the project
  // itself. The last row has the right form throughout and loads, so there the later steps must
  // notice that git knows no such worktree.
  for (const Case& c : {
           Case{"an id that climbs out of the gate folder", R"("id": "../../victim")", false},
           Case{"an id that names the project", R"("id": "../..")", false},
           Case{"an id that is a ref pattern", R"("id": "*")", false},
           Case{"a worktree outside the card's folder",
                QString(R"("id": "t1", "place": "worktree", "worktree": "%1", "branch": "velmora/t1-x")")
                    .arg(dir.filePath("victim")),
                false},
           Case{"a branch of the person's",
                QString(R"("id": "t1", "place": "worktree", "worktree": "%1", "branch": "important")").arg(tree), false},
           Case{"a base that is an option", R"("id": "t1", "base": "--output=victim/work.txt")", false},
           Case{"a checkpoint commit that is an option", R"("id": "t1", "checkpoints": [{"label": "x", "commit": "--all"}])",
                false},
           Case{"its own form, with a branch Velmora did not make",
                QString(R"("id": "t1", "place": "worktree", "worktree": "%1", "branch": "velmora/t1-x")").arg(tree), true},
       }) {
    SCOPED_TRACE(c.what);
    // Empties the folder but keeps its path, since the rows above have that path written into
    // their cards.
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    build(dir.path());
    write(dir.filePath("a.txt"), "one\n");
    git_fixture::init(dir.path());
    // The commit on important is not on main, and velmora/t1-x points at the same one. Both
    // branches thus hold work that deleting them could lose, and both must still be there at the
    // end.
    git("git branch important && git checkout -q important && echo x > i.txt && git add i.txt && git commit -qm i "
        "&& git checkout -q main && git branch velmora/t1-x important");
    write(dir.filePath("victim/work.txt"), "uncommitted work\n");
    // The folder has the card's worktree path, but it is an ordinary folder that git never
    // registered as a worktree.
    write(tree + "/keep.txt", "the person's\n");
    QStringList notices;
    QObject::connect(board.get(), &TaskBoard::noticed, [&](const QString& text) { notices.append(text); });
    const QString file = QStringLiteral(R"({"next": 2, "tasks": [{%1, "column": "review"}]})").arg(c.card);
    load(file.toUtf8());
    EXPECT_EQ(board->tasks().size(), c.loads ? 1 : 0);
    if (!c.loads) {
      EXPECT_TRUE(notices.value(0).startsWith("Skipped card 1 of .velmora/tasks.json: ")) << notices.value(0).toStdString();
    }
    // Walks a copy, because remove takes the card out of the board's list. For the refused rows
    // the list is empty, and the checks below then show that loading alone did no damage.
    for (const auto& task : QList(board->tasks())) {
      (void)failure(board->accept(*task));
      run(board->reject(*task));
      run(board->remove(*task));
    }
    EXPECT_FALSE(notices.isEmpty());
    EXPECT_EQ(read(dir.filePath("victim/work.txt")), "uncommitted work\n");
    EXPECT_EQ(read(tree + "/keep.txt"), "the person's\n");
    EXPECT_TRUE(QFileInfo(dir.filePath(".git/HEAD")).isFile());
    EXPECT_FALSE(git("git branch --list important").isEmpty());
    EXPECT_FALSE(git("git branch --list velmora/t1-x").isEmpty());
  }
}

// ---- The board over a real repository, with the fake agent as a real child.

class BoardTest : public TasksFixture {
 protected:
  // The file is committed first, so checkpoints have a HEAD to build on and worktrees start with
  // a.txt holding "one".
  BoardTest() {
    write(dir.filePath("a.txt"), "one\n");
    git_fixture::init(dir.path());
    run(board->load());
  }
  // Without a message this is the card's first turn, which sends its goal; a message makes a later
  // turn in the same session. Returning from start doesn't mean that the turn is over, hence the
  // wait.
  void startAndWait(AgentTask& task, std::optional<QString> message = std::nullopt) {
    run(board->start(task, message));
    ASSERT_TRUE(waitUntil([&] { return task.session && !task.session->busy; }, kTurnMs));
  }
};

TEST(TaskBoardText, TitlesAndSlugs) {
  struct Case {
    const char* what;
    QString title;
    QString slug;
  };
  // Runs of other characters become one hyphen, with none left at the ends, and the result stops
  // at 30 characters. A title made of signs gives an empty slug, so whoever builds a name from it
  // must cope with that.
  for (const Case& c : {Case{"punctuation and case", "Fix: the Login bug!", "fix-the-login-bug"},
                        Case{"a long title", QString(40, 'a'), QString(30, 'a')},
                        Case{"nothing but signs", "!!!", ""}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TaskBoard::slug(c.title), c.slug);
  }
}

TEST_F(BoardTest, SelectingNoTaskLetsGoOfTheSessionToo) {
  AgentTask& task = board->startNew("hello", {}, fakeAgent({QJsonArray{replyStep("hi")}}, "Fake"));
  // startNew returns before the session exists. Clearing the selection earlier would not show that
  // the session is let go as well.
  ASSERT_TRUE(waitUntil([&] { return task.session != nullptr; }, kTurnMs));
  ASSERT_EQ(board->selected(), &task);
  board->select(nullptr);
  EXPECT_EQ(board->selected(), nullptr);
  EXPECT_EQ(board->agents().selected(), nullptr);
}

TEST_F(BoardTest, EveryTurnGetsACheckpointAndTheReplyFillsItsSummary) {
  // Three turns for three kinds of summary: a reply that is too long, no reply at all, and one
  // with spaces around it.
  const QString agent =
      fakeAgent({QJsonArray{writeStep("a.txt", "one\ntwo\n"), replyStep(QString(200, 'r'))}, QJsonArray{},
                 QJsonArray{replyStep("  done  ")}},
                "Fake");
  AgentTask& task = board->startNew(QString(81, 'x') + "\nmore", {}, agent);
  // The title comes from the first line of the goal and is held to 80 characters: of 81 letters 79
  // stay and the ellipsis is the last. Summaries work the same way with 90, so 200 letters become
  // 89 and an ellipsis.
  EXPECT_EQ(task.title, QString(79, 'x') + "…");
  EXPECT_EQ(board->selected(), &task);
  ASSERT_TRUE(waitUntil([&] { return task.column == TaskColumn::review; }, kTurnMs));
  startAndWait(task, "again");
  startAndWait(task, "and again");
  ASSERT_EQ(task.checkpoints.size(), 3);
  EXPECT_EQ(task.checkpoints[0].label, "Before Fake started");
  EXPECT_EQ(task.checkpoints[2].label, "Before turn 3");
  EXPECT_EQ(task.checkpoints[0].summary, QString(89, 'r') + "…");
  EXPECT_EQ(task.checkpoints[1].summary, "");
  EXPECT_EQ(task.checkpoints[2].summary, "done");
  EXPECT_EQ(refs(), (QStringList{"refs/velmora/tasks/t1/1", "refs/velmora/tasks/t1/2", "refs/velmora/tasks/t1/3"}));
  // Checkpoint i has the ref numbered i + 1. The ref must point at the recorded commit, as it is
  // what keeps git from collecting it.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(QString::fromUtf8(git("git rev-parse refs/velmora/tasks/t1/" + QString::number(i + 1))).trimmed(),
              task.checkpoints[i].commit.value_or("none"));
  // The second checkpoint knows the draft the first turn made.
  EXPECT_FALSE(task.checkpoints[0].snapshots.contains("a.txt"));
  ASSERT_TRUE(task.checkpoints[1].snapshots.contains("a.txt"));
  EXPECT_EQ(task.checkpoints[1].snapshots.find("a.txt")->draft, "one\ntwo\n");
  EXPECT_EQ(task.filesChanged, 1);
  EXPECT_EQ(task.column, TaskColumn::review);
  EXPECT_EQ(engine->session(), task.session.get());
  // The messages of later turns go alone, without the goal.
  const QList<QJsonObject> log = fake_agent::received(logs.filePath("log-1"));
  int prompts = 0;
  // The comparison adds 1 for a match and 0 otherwise; three turns must have sent three prompts.
  for (const QJsonObject& o : log) prompts += o.value("method") == "session/prompt";
  EXPECT_EQ(prompts, 3);
}

TEST_F(BoardTest, ARetryWithAnotherAgentStartsAFreshSession) {
  auto missing = std::make_shared<AgentInfo>();
  missing->id = "custom:missing";
  missing->name = "Missing";
  missing->command = dir.filePath("no-such-agent");
  missing->launch = AgentLaunch::acp;
  engine->agents().append(missing);
  AgentTask& task = board->create("Do it", "manual", "Do it", QString("custom:missing"));
  run(board->start(task));
  EXPECT_EQ(task.column, TaskColumn::todo);
  ASSERT_TRUE(task.detail);
  EXPECT_EQ(*task.detail, task.session->status);
  // Copied now, because retry gives the card another session and the old one must then be gone
  // from the engine's list.
  const QString dead = task.session->name;

  const QString agent = fakeAgent({QJsonArray{replyStep("ok")}});
  run(board->retry(task, agent));
  ASSERT_TRUE(waitUntil([&] { return task.column == TaskColumn::review; }, kTurnMs));
  EXPECT_EQ(task.agent, agent);
  EXPECT_EQ(task.session->agent->id, agent);
  EXPECT_FALSE(task.detail);
  for (const auto& s : engine->sessions()) EXPECT_NE(s->name, dead);
}

TEST_F(BoardTest, AWorktreeCardOutsideARepositoryWorksInTheDraft) {
  QTemporaryDir plain;
  // No git init here: without a repository there can be no worktree. The card falls back to live
  // instead of failing, its edit becomes a draft, and its checkpoint has no commit.
  build(plain.path());
  run(board->load());
  board->setNewPlace(TaskPlace::worktree);
  AgentTask& task = board->startNew("Write b", {}, fakeAgent({QJsonArray{writeStep("b.txt", "b\n")}}));
  ASSERT_TRUE(waitUntil([&] { return task.column == TaskColumn::review; }, kTurnMs));
  EXPECT_EQ(task.place, TaskPlace::live);
  EXPECT_FALSE(task.branch);
  EXPECT_TRUE(engine->drafts().contains("b.txt"));
  EXPECT_FALSE(task.checkpoints[0].commit);
}

TEST_F(BoardTest, RollingBackToTheFirstOfFourCheckpointsKeepsWhatItOverwrote) {
  const QString agent = fakeAgent({QJsonArray{}, QJsonArray{writeStep("drafted.txt", "d\n")}});
  AgentTask& task = board->create("Work", "manual", "Work", agent);
  startAndWait(task);
  // These three files are written after the first checkpoint was taken, so rolling back to it has
  // to delete later.txt and restore a.txt. What lies under .velmora belongs to the board and must
  // be left alone.
  write(dir.filePath("later.txt"), "made after the first checkpoint\n");
  write(dir.filePath("a.txt"), "the person's saved edit\n");
  write(dir.filePath(".velmora/notes.txt"), "private\n");
  for (int i = 2; i <= 4; ++i) startAndWait(task, "turn " + QString::number(i));
  ASSERT_EQ(task.checkpoints.size(), 4);
  ASSERT_TRUE(engine->drafts().contains("drafted.txt"));
  // Holds on to the draft itself, since the roll back removes it from the engine's list and its
  // final state is still to be checked.
  const ProposedFilePtr drafted = *engine->drafts().find("drafted.txt");

  run(board->rollBack(task, 0));
  ASSERT_EQ(task.checkpoints.size(), 1);
  EXPECT_EQ(task.checkpoints[0].label, "Before Fake started (rolled back here)");
  // The refs of checkpoints 2 to 4 go along with their entries. In their place stands one undo ref
  // with the files as they were just before the roll back, including the person's edits read from
  // it below.
  EXPECT_EQ(refs(), (QStringList{"refs/velmora/tasks/t1/1", "refs/velmora/tasks/t1/undo-4"}));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("later.txt")));
  EXPECT_EQ(read(dir.filePath("a.txt")), "one\n");
  EXPECT_EQ(read(dir.filePath(".velmora/notes.txt")), "private\n");
  EXPECT_FALSE(engine->drafts().contains("drafted.txt"));
  EXPECT_EQ(drafted->state, ChangeState::rejected);
  EXPECT_EQ(git("git show refs/velmora/tasks/t1/undo-4:a.txt"), "the person's saved edit\n");
  EXPECT_EQ(git("git show refs/velmora/tasks/t1/undo-4:later.txt"), "made after the first checkpoint\n");
}

TEST_F(BoardTest, ACheckpointGitCannotTakeIsSaidAndOffersNoRollBack) {
  // git add refuses a nested repository without a commit.
  git("mkdir sub && cd sub && git init -q . && echo x > x.txt");
  QStringList notices;
  QObject::connect(board.get(), &TaskBoard::noticed, [&](const QString& text) { notices.append(text); });
  AgentTask& live = board->create("Work", "manual", "Work", fakeAgent({QJsonArray{}}));
  // The turn still runs although its checkpoint failed. The reason is stored on the checkpoint,
  // and the notices checked below show that nothing was announced until someone tried to roll
  // back.
  startAndWait(live);
  ASSERT_EQ(live.checkpoints.size(), 1);
  EXPECT_FALSE(live.checkpoints[0].commit);
  ASSERT_TRUE(live.checkpoints[0].failed);
  EXPECT_TRUE(live.checkpoints[0].failed->contains("does not have a commit checked out"))
      << live.checkpoints[0].failed->toStdString();
  EXPECT_FALSE(TaskBoard::canRollBack(live, 0));
  write(dir.filePath("a.txt"), "the person's\n");
  // Called in spite of canRollBack saying no: without a commit to return to, it must leave the
  // files and the label untouched and just give the reason.
  run(board->rollBack(live, 0));
  EXPECT_EQ(read(dir.filePath("a.txt")), "the person's\n");
  EXPECT_EQ(live.checkpoints[0].label, "Before Fake started");
  EXPECT_EQ(notices, QStringList{"Can't roll back to \"Before Fake started\": git couldn't take that checkpoint."});
  // The file keeps the reason.
  EXPECT_EQ(AgentTask::fromJson(live.toJson()).checkpoints[0].failed, live.checkpoints[0].failed);
}

TEST_F(BoardTest, ARollBackNamesThePersonsNewerTextAndCanBeUndoneWhileTheCardIsKept) {
  struct Case {
    const char* what;
    std::function<void()> between;  // after the agent's turn, before the next checkpoint
    QStringList notTheAgents;
    QMap<QString, QByteArray> rolledBack, undone;  // "" for a file that isn't there
  };
  // notTheAgents names the files whose present text would be lost but did not come from the agent.
  // In the third row the agent wrote a.txt too, but the person's "mine" came after it, so the file
  // is named. In the first row the accepted text is the agent's own and the list is empty.
  for (const Case& c : {
           Case{"the agent's file, accepted", [] {}, {}, {{"a.txt", "one\n"}}, {{"a.txt", "agent\n"}}},
           Case{"the person's saved edit in a file the agent never touched",
                [&] { write(dir.filePath("notes.txt"), "mine\n"); }, {"notes.txt"},
                {{"a.txt", "one\n"}, {"notes.txt", ""}}, {{"a.txt", "agent\n"}, {"notes.txt", "mine\n"}}},
           Case{"the person's edit over the agent's", [&] { write(dir.filePath("a.txt"), "mine\n"); }, {"a.txt"},
                {{"a.txt", "one\n"}}, {{"a.txt", "mine\n"}}},
       }) {
    SCOPED_TRACE(c.what);
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    write(dir.filePath("a.txt"), "one\n");
    git_fixture::init(dir.path());
    build(dir.path());
    run(board->load());
    AgentTask& task = board->create("Work", "manual", "Work", fakeAgent({QJsonArray{writeStep("a.txt", "agent\n")}, QJsonArray{}}));
    startAndWait(task);
    // The agent's write is a draft until it is accepted; accepting puts "agent" on disk, where the
    // next checkpoint and the roll back work.
    for (const ProposedFilePtr& f : board->drafts(task)) run(engine->decide(f, ChangeState::accepted));
    ASSERT_EQ(read(dir.filePath("a.txt")), "agent\n");
    c.between();
    startAndWait(task, "more");
    ASSERT_EQ(task.checkpoints.size(), 2);

    EXPECT_EQ(run(board->notTheAgents(task, 0)), c.notTheAgents);
    run(board->rollBack(task, 0));
    // read gives an empty text for a file that doesn't exist, so "" in the table stands for a
    // deleted file.
    for (auto it = c.rolledBack.cbegin(); it != c.rolledBack.cend(); ++it) EXPECT_EQ(read(dir.filePath(it.key())), *it) << it.key().toStdString();
    ASSERT_TRUE(task.undo);
    // Accepting keeps the card, and with it the ref the undo needs.
    run(board->accept(task));
    EXPECT_TRUE(refs().contains(task.undo->ref));
    // So does a reload a day after a reject.
    run(board->saveNow());
    // The new board knows just what saveNow wrote, so the undo has to work from the stored record
    // and its ref. The old task reference belongs to the destroyed board, hence the lookup by id.
    build(dir.path());
    run(board->load());
    AgentTask& again = *board->byId("t1");
    ASSERT_TRUE(again.undo);
    run(board->undoRollBack(again));
    for (auto it = c.undone.cbegin(); it != c.undone.cend(); ++it) EXPECT_EQ(read(dir.filePath(it.key())), *it) << it.key().toStdString();
    // An undo can be used once; its record is cleared after the files are back.
    EXPECT_FALSE(again.undo);
  }
}

TEST_F(BoardTest, UndoingATurnOfACardWithoutCheckpointsDoesNothing) {
  AgentTask& task = board->create("Work", "manual", "Work");
  write(dir.filePath("a.txt"), "edit\n");
  run(board->undoTurn(task));
  EXPECT_EQ(read(dir.filePath("a.txt")), "edit\n");
}

TEST_F(BoardTest, AcceptingAWorktreeCardBringsItsFilesAndEndsItsWorktree) {
  // In the second round the repository's top is one folder above the project. Paths from git then
  // start with "app/", while the board must still list and copy files relative to the project.
  for (bool below : {false, true}) {
    SCOPED_TRACE(below ? "a project below the top" : "the repository's top");
    QTemporaryDir fresh;
    const QString project = below ? fresh.path() + "/app" : fresh.path();
    write(project + "/a.txt", "one\n");
    git_fixture::init(fresh.path());
    build(project);
    run(board->load());
    board->setNewPlace(TaskPlace::worktree);
    AgentTask& task =
        board->startNew("Add a file", {}, fakeAgent({QJsonArray{writeStep("new dir/new file.txt", "new\n")}}));
    ASSERT_TRUE(waitUntil([&] { return task.column == TaskColumn::review; }, kTurnMs));
    ASSERT_EQ(task.place, TaskPlace::worktree);
    ASSERT_TRUE(task.worktree);
    EXPECT_EQ(*task.branch, "velmora/t1-add-a-file");
    const QString tree = board->folderOf(task);
    EXPECT_EQ(task.session->cwd, tree);
    EXPECT_EQ(read(tree + "/new dir/new file.txt"), "new\n");
    // The length is given because the bytes include a zero, which would otherwise end the text.
    // This file is neither the agent's nor valid UTF-8, yet accept has to bring it over unchanged.
    write(tree + "/bin.dat", QByteArray("\x00\xff\x01", 3));
    EXPECT_EQ(run(board->changedFiles(task)), (QStringList{"bin.dat", "new dir/new file.txt"}));

    // The second argument asks for a commit as well, recorded by the fixture with the card's title
    // as message. With no undo to keep, accept also clears the card's worktree, branch and
    // checkpoint refs.
    run(board->accept(task, true));
    EXPECT_EQ(read(project + "/new dir/new file.txt"), "new\n");
    EXPECT_EQ(read(project + "/bin.dat"), QByteArray("\x00\xff\x01", 3));
    EXPECT_FALSE(task.worktree);
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(git("git branch --list 'velmora/*'").isEmpty());
    EXPECT_EQ(task.column, TaskColumn::done);
    EXPECT_EQ(task.filesAccepted, 2);
    ASSERT_EQ(commits.size(), 1);
    EXPECT_EQ(commits[0].second, "Add a file");
    EXPECT_TRUE(refs().isEmpty());
  }
}

TEST_F(BoardTest, AWorktreePatchThatDoesNotApplyLeavesCardAndWorktree) {
  board->setNewPlace(TaskPlace::worktree);
  AgentTask& task = board->startNew("Edit a", {}, fakeAgent({QJsonArray{writeStep("a.txt", "agent\n")}}));
  ASSERT_TRUE(waitUntil([&] { return task.column == TaskColumn::review; }, kTurnMs));
  // The worktree's patch turns "one" into "agent", but the project now says "person", so git can't
  // apply it. Accept must then stop before it removes anything, or the agent's work would be lost
  // with the worktree.
  write(dir.filePath("a.txt"), "person\n");
  const QString error = failure(board->accept(task));
  EXPECT_TRUE(error.startsWith("git apply: ")) << error.toStdString();
  EXPECT_EQ(task.column, TaskColumn::review);
  ASSERT_TRUE(task.worktree);
  EXPECT_EQ(read(*task.worktree + "/a.txt"), "agent\n");
  EXPECT_EQ(read(dir.filePath("a.txt")), "person\n");
}

TEST_F(BoardTest, AcceptingACardWhoseWorktreeWasDeletedSaysSo) {
  board->setNewPlace(TaskPlace::worktree);
  AgentTask& task = board->startNew("Edit a", {}, fakeAgent({QJsonArray{writeStep("a.txt", "agent\n")}}));
  ASSERT_TRUE(waitUntil([&] { return task.column == TaskColumn::review; }, kTurnMs));
  const QString tree = *task.worktree;
  // Deleted behind the board's back. Accept must not take the missing folder for a card without
  // changes and finish it; the card stays in review, and reject still clears it.
  ASSERT_TRUE(QDir(tree).removeRecursively());
  EXPECT_EQ(failure(board->accept(task)),
            "This task's worktree " + tree + " is gone, so there is nothing to accept. Reject the card to clear it.");
  EXPECT_EQ(task.column, TaskColumn::review);
  EXPECT_EQ(read(dir.filePath("a.txt")), "one\n");
  run(board->reject(task));
  EXPECT_EQ(task.column, TaskColumn::done);
}

TEST_F(BoardTest, RejectingAWorktreeCardRemovesItsWorktreeAndKeepsItsRefs) {
  ManualClock clock;
  clock.install();
  board->setNewPlace(TaskPlace::worktree);
  AgentTask& task = board->startNew("Edit a", {}, fakeAgent({QJsonArray{writeStep("a.txt", "agent\n")}}));
  ASSERT_TRUE(waitUntil([&] { return task.column == TaskColumn::review; }, kTurnMs));
  const QString tree = *task.worktree;
  // Rejecting removes the worktree but leaves the checkpoint ref. The time it records is what a
  // later load compares with the limit of a day before it drops the card and its refs.
  run(board->reject(task));
  EXPECT_EQ(task.column, TaskColumn::done);
  EXPECT_EQ(task.rejectedAt, clock.now());
  EXPECT_FALSE(QFileInfo::exists(tree));
  EXPECT_EQ(refs(), QStringList{"refs/velmora/tasks/t1/1"});
  EXPECT_EQ(read(dir.filePath("a.txt")), "one\n");
}

}  // namespace
