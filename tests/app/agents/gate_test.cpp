/*
 * Drives cards through turns of a scripted agent in a temporary git repository, then checks what
 * the gate and the safety nets leave behind: badges, prompts, checkpoints and files. The gate and
 * nets fetch their commands through a callback that reads one fixture member, so a test sets that
 * member before the turn that should use it. Tests of whole turns start a card and pump the event
 * loop until it rests in review; others call the gate directly on a card with a drafted file. The
 * pure text and scope rules are tested without a board.
 */
#include "agents/gate.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "agents/checkpoints_io.h"
#include "agents/plans.h"
#include "agents/safety_net.h"
#include "core/clock.h"
#include "support/event_loop.h"
#include "support/fake_agent.h"
#include "support/print.h"
#include "tasks_fixture.h"

using git_fixture::read;
using git_fixture::write;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// Upper limit for one wait, in milliseconds. A single wait may span several agent turns with a
// check run after each, so it is far longer than one step needs.
constexpr int kTurnMs = 60000;

class GateTest : public TasksFixture {
 protected:
  // The commands are copied on return: GCC 12 moves out of a member that co_return names.
  GateTest() {
    // Written before the repository is made, so the first commit holds it. That gives the tests a
    // base at which `grep -q good a.txt` succeeds.
    write(dir.filePath("a.txt"), "good\n");
    git_fixture::init(dir.path());
    // The callback captures the fixture and reads `commands` when called, so values set after
    // construction still count.
    nets = std::make_unique<SafetyNets>(*board, [this]() -> QCoro::Task<ProjectCommands> { co_return ProjectCommands(commands); });
    gate = std::make_unique<CheckGate>(*board, [this]() -> QCoro::Task<ProjectCommands> { co_return ProjectCommands(commands); },
                                       nets.get());
    run(board->load());
  }
  ~GateTest() override {
    // The gate was given a raw pointer to the nets, so it goes first; both go before the base
    // fixture lets go of the board they were built on.
    gate.reset();
    nets.reset();
  }

  // The prompts the agent was sent, in order.
  QStringList prompts(int agent = 1) const {
    // Reads the log of the agent with the given number and keeps only session/prompt requests,
    // taking the text of each one's first content block. The size of the list is therefore the
    // number of turns asked for, send-backs included.
    QStringList out;
    for (const QJsonObject& o : fake_agent::received(logs.filePath(QStringLiteral("log-%1").arg(agent))))
      if (o.value("method") == "session/prompt")
        out.append(o.value("params").toObject().value("prompt").toArray().at(0).toObject().value("text").toString());
    return out;
  }
  // Null when the card has no badge of that key. Several tests dereference the result directly, so
  // there a missing badge crashes instead of failing an expectation.
  const TaskBadge* badge(const AgentTask& task, const QString& key) const { return task.badges.find(key); }
  // The column alone isn't enough: the session must exist and be idle too, so a card whose agent
  // is still working doesn't count as done.
  bool settled(const AgentTask& task) const {
    return task.column == TaskColumn::review && task.session && !task.session->busy;
  }

  ProjectCommands commands;
  std::unique_ptr<SafetyNets> nets;
  std::unique_ptr<CheckGate> gate;
};

TEST_F(GateTest, ANewFailureGoesBackTwiceThenTheCardMovesOn) {
  commands.test = "grep -q good a.txt";
  // The script holds one turn, which breaks the file, and nothing later repairs it. Each check
  // therefore fails: the first and second send the card back, the third lets it move on to review
  // with a failed badge.
  AgentTask& task = board->startNew("Break it", {}, fakeAgent({QJsonArray{writeStep("a.txt", "bad\n")}}));
  ASSERT_TRUE(waitUntil([&] { return settled(task); }, kTurnMs));
  EXPECT_EQ(badge(task, "checks")->state, BadgeState::fail);
  EXPECT_EQ(badge(task, "checks")->detail, "Tests still failing after 2 tries");
  // One checkpoint for each of the three turns: the original one and two send-backs.
  EXPECT_EQ(task.checkpoints.size(), 3);
  EXPECT_EQ(task.sendBacks, 2);
  const QStringList sent = prompts();
  ASSERT_EQ(sent.size(), 3);
  EXPECT_TRUE(sent[1].startsWith("Velmora ran the project's checks on your changes and some failed."));
  EXPECT_TRUE(sent[1].contains("### Tests: `grep -q good a.txt`\n```\n"));
  // The prompt names the check that will follow, not the one that just failed: after check 1 it
  // says 2, after check 2 it says 3.
  EXPECT_TRUE(sent[1].endsWith("\n\n(Check 2.)"));
  EXPECT_TRUE(sent[2].endsWith("\n\n(Check 3.)"));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(".velmora/gate/t1")));
}

TEST_F(GateTest, AFixAfterASendBackPasses) {
  commands.test = "grep -q good a.txt";
  AgentTask& task = board->startNew(
      "Break it", {}, fakeAgent({QJsonArray{writeStep("a.txt", "bad\n")}, QJsonArray{writeStep("a.txt", "good\n")}}));
  ASSERT_TRUE(waitUntil([&] { return settled(task); }, kTurnMs));
  EXPECT_EQ(*badge(task, "checks"), (TaskBadge{BadgeState::pass, "Tests passed"}));
  // One send-back did happen, as the two prompts below show, but passing sets the count back to
  // zero.
  EXPECT_EQ(task.sendBacks, 0);
  EXPECT_EQ(prompts().size(), 2);
}

TEST_F(GateTest, AFailureAtTheBaseIsNotTheCardsDoing) {
  // The file exists neither in the first commit nor after the edit, so the command fails on both
  // sides. The failure is shown on the badge, but the agent gets no second prompt for it.
  commands.test = "test -f missing.txt";
  AgentTask& task = board->startNew("Edit", {}, fakeAgent({QJsonArray{writeStep("a.txt", "edited\n")}}));
  ASSERT_TRUE(waitUntil([&] { return settled(task); }, kTurnMs));
  EXPECT_EQ(*badge(task, "checks"), (TaskBadge{BadgeState::fail, "Tests already failed before this card started"}));
  EXPECT_EQ(prompts().size(), 1);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(".velmora/gate/t1-before")));
}

TEST_F(GateTest, AFormatterThatRewritesAChangedFileFails) {
  // Exits with success, yet turns the drafted "x" into "y". The format step fails because a
  // changed file was rewritten, not because of an exit code.
  commands.format = "sed -i s/x/y/ a.txt";
  commands.lint = "true";
  AgentTask& task = board->create("Edit", "manual", "Edit");
  const ProposedFilePtr file = run(engine->propose("a.txt", "x\n"));
  // The draft is what makes the card count as having changed a.txt; without it the list of changed
  // files passed to the run would lack it.
  task.proposed.append(file);
  const std::optional<QList<GateResult>> results =
      run(gate->run(task, CheckGate::steps(commands), run(board->changedFiles(task))));
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2);
  EXPECT_FALSE((*results)[0].passed);
  EXPECT_EQ((*results)[0].changed, QStringList{"a.txt"});
  EXPECT_TRUE((*results)[1].passed);
  // The second argument counts earlier send-backs, so 1 here yields "(Check 2.)".
  EXPECT_TRUE(CheckGate::report({(*results)[0]}, 1)
                  .contains("### Format: `sed -i s/x/y/ a.txt`\nThese files aren't formatted the way the project's "
                            "formatter wants: a.txt. Run the formatter on them.\n\n(Check 2.)"));
}

TEST_F(GateTest, NothingRunsWhenOffOrWhenNothingChanged) {
  // This command can't succeed, so a true answer from the gate below means it was never run or its
  // result didn't count.
  commands.test = "false";
  AgentTask& task = board->create("Edit", "manual", "Edit");
  task.badges.set("checks", TaskBadge{BadgeState::pass, "old"});
  gate->setOn(false);
  EXPECT_TRUE(run(gate->check(task)));
  // Switched off, the gate leaves an earlier badge as it was.
  EXPECT_EQ(badge(task, "checks")->detail, "old");
  gate->setOn(true);
  EXPECT_TRUE(run(gate->check(task)));
  // Switched on with nothing changed, the card still passes, but the stale badge is cleared
  // because it no longer describes any check.
  EXPECT_EQ(badge(task, "checks"), nullptr);
}

TEST_F(GateTest, OutsideARepositoryTheCardPassesWithoutBadges) {
  QTemporaryDir plain;
  // Both refer to the board that `build` is about to replace, so they must be gone before it.
  gate.reset();
  nets.reset();
  build(plain.path());
  gate = std::make_unique<CheckGate>(*board, [this]() -> QCoro::Task<ProjectCommands> { co_return ProjectCommands(commands); }, nullptr);
  commands.test = "false";
  AgentTask& task = board->create("Edit", "manual", "Edit");
  // Gives the card a real change, so the pass below comes from the absence of a repository and not
  // from having nothing to check.
  task.proposed.append(run(engine->propose("a.txt", "x\n")));
  EXPECT_TRUE(run(gate->check(task)));
  EXPECT_TRUE(task.badges.keys().isEmpty());
}

TEST_F(GateTest, AProjectBelowTheTopIsCheckedInItsOwnFolderOfEachCopy) {
  // A repository of its own inside the fixture's, so it outlives the board.
  const QString top = dir.filePath("top");
  const QString project = top + "/app";
  write(project + "/a.txt", "good\n");
  write(project + "/node_modules/lib/index.js", "module\n");
  // Ignored by git, the dependencies aren't in any commit, so a copy made from one has them only
  // if the gate links them in.
  write(top + "/.gitignore", "node_modules/\n");
  git_fixture::init(top);
  gate.reset();
  nets.reset();
  build(project);
  run(board->load());
  gate = std::make_unique<CheckGate>(*board, [this]() -> QCoro::Task<ProjectCommands> { co_return ProjectCommands(commands); }, nullptr);
  // Both run where the project's files are, with its dependencies linked; the
  // tests fail at the card's base as well.
  const QString here = "test \"$(basename \"$(pwd)\")\" = app && test -L node_modules && ";
  // The word "draft" exists only in the proposed text, so passing proves that the draft was laid
  // over the checked copy.
  commands.lint = here + "grep -q draft a.txt";
  commands.test = here + "test -f missing.txt";
  AgentTask& task = board->create("Edit", "manual", "Edit");
  Checkpoint start;
  // Stands in for the start of a turn, giving the card a base commit that holds "good". The tests
  // step is run against that base to find out whether it failed before.
  start.commit = run(CheckpointGit::snapshot(project, "refs/velmora/tasks/t1/1", "start"));
  task.checkpoints.append(start);
  task.proposed.append(run(engine->propose("a.txt", "draft\n")));

  const std::optional<QList<GateResult>> results = run(gate->run(task, CheckGate::steps(commands), {"a.txt"}));
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2);
  EXPECT_TRUE((*results)[0].passed) << (*results)[0].output.toStdString();
  EXPECT_FALSE((*results)[1].passed);
  EXPECT_TRUE((*results)[1].failedBefore);
  EXPECT_FALSE(QFileInfo::exists(project + "/.velmora/gate/t1"));
  EXPECT_FALSE(QFileInfo::exists(project + "/.velmora/gate/t1-before"));
  // The copies only link to this folder, so removing them must not follow the link and delete the
  // real dependencies.
  EXPECT_EQ(read(project + "/node_modules/lib/index.js"), "module\n");
  // Porcelain output has one such line per worktree; a count of 1 means only the main one is left
  // registered.
  EXPECT_EQ(git_fixture::must(top, "git worktree list --porcelain").count("worktree "), 1);
}

TEST(GateText, TailsAndLists) {
  QStringList hundred;
  for (int i = 1; i <= 100; ++i) hundred.append(QString::number(i));
  // Trailing blank lines are dropped first. Of the 100 lines the last 60 stay, 41 to 100, and a
  // line telling of the 40 left out goes on top, which makes 61.
  const QStringList tail = CheckGate::tail(hundred.join('\n') + "\n\n").split('\n');
  ASSERT_EQ(tail.size(), 61);
  EXPECT_EQ(tail[0], "… 40 lines before");
  EXPECT_EQ(tail[1], "41");
  // A limit on characters applies as well, since a single line can be huge: of 5000 the last 4000
  // stay, behind an ellipsis.
  EXPECT_EQ(CheckGate::tail(QString(5000, 'x')), "…" + QString(4000, 'x'));
  EXPECT_EQ(CheckGate::list({"Format", "Lint", "Tests"}), "Format, Lint and Tests");
  EXPECT_EQ(CheckGate::list({"Lint"}), "Lint");
}

// ---- Safety nets.

TEST_F(GateTest, AnAcceptedSafetyNetCardRecordsItsCommandAndLaterTurnsRunIt) {
  AgentTask& net = nets->card("src", commands);
  EXPECT_EQ(net.afterAccept, QStringList{"safetynet:src"});
  EXPECT_EQ(net.title, "Add a safety net for src/");
  // The reply names two commands, one in backticks and one bare. The later one must win, so `sh
  // wrong.sh` is never recorded.
  net.agent = fakeAgent({QJsonArray{writeStep("src/tests/pin_test.sh", "grep -q one src/code.txt\n"),
                                    writeStep("src/code.txt", "one\n"),
                                    replyStep("Done.\nSafety net command: `sh wrong.sh`\nSafety net command: sh "
                                              "src/tests/pin_test.sh")}});
  run(board->start(net));
  ASSERT_TRUE(waitUntil([&] { return settled(net); }, kTurnMs));
  EXPECT_EQ(badge(net, "safety net"), nullptr);  // a card writing a net runs none
  run(board->accept(net));
  ASSERT_EQ(nets->nets().size(), 1);
  EXPECT_EQ(nets->nets()[0].command, "sh src/tests/pin_test.sh");
  // The card also wrote src/code.txt, but only the test file is listed as belonging to the net.
  EXPECT_EQ(nets->nets()[0].tests, QStringList{"src/tests/pin_test.sh"});
  EXPECT_TRUE(read(dir.filePath(".velmora/safety-nets.json")).endsWith("]\n}\n"));

  // Replacing "one" with "two" makes the recorded grep fail. The card still settles in review,
  // with the failure shown on a badge of its own.
  AgentTask& change = board->startNew("Change the code", {},
                                      fakeAgent({QJsonArray{writeStep("src/code.txt", "two\n")}}));
  ASSERT_TRUE(waitUntil([&] { return settled(change); }, kTurnMs));
  EXPECT_EQ(*badge(change, "safety net"),
            (TaskBadge{BadgeState::fail, "Behaviour changed in src/: the safety net's tests fail. Check that was meant."}));

  // A second instance loads from disk, so equality shows that each compared field survives saving
  // and loading.
  SafetyNets again(*board, [this]() -> QCoro::Task<ProjectCommands> { co_return ProjectCommands(commands); });
  run(again.load());
  EXPECT_EQ(again.nets(), nets->nets());
}

TEST_F(GateTest, ASafetyNetCommandTheRulesDenyIsNeitherRecordedNorRun) {
  const QString marker = dir.filePath("ran");
  // The harmless touch comes first, so even a partial run of the line would leave the marker file
  // behind.
  const QString denied = "touch " + marker + " && git reset --hard HEAD";
  AgentTask& net = nets->card("", commands);
  net.agent = fakeAgent({QJsonArray{writeStep("pin_test.sh", "true\n"), replyStep("Safety net command: " + denied)}});
  run(board->start(net));
  ASSERT_TRUE(waitUntil([&] { return settled(net); }, kTurnMs));
  run(board->accept(net));
  EXPECT_TRUE(nets->nets().isEmpty());

  // A net written into the file by hand is judged before each run.
  write(dir.filePath(".velmora/safety-nets.json"),
        QString(R"({"nets": [{"scope": "", "command": "%1", "tests": []}]})").arg(denied).toUtf8());
  run(nets->load());
  // Proves the handwritten net was loaded and applies to a.txt; otherwise the missing badge below
  // could just mean that no net matched.
  ASSERT_EQ(nets->covering({"a.txt"}).size(), 1);
  AgentTask& change = board->startNew("Change", {}, fakeAgent({QJsonArray{writeStep("a.txt", "x\n")}}));
  ASSERT_TRUE(waitUntil([&] { return settled(change); }, kTurnMs));
  EXPECT_EQ(badge(change, "safety net"), nullptr);
  EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(GateTest, WhatAClonedProjectsFilesNameRunsOnlyOnceThePersonTrustsIt) {
  Plans plans(*board, *gate, [this](QString folder) -> QCoro::Task<QStringList> {
    QStringList out;
    for (const QString& name : QDir(dir.filePath(folder)).entryList(QDir::Files)) out.append(folder + "/" + name);
    co_return out;
  });
  QStringList notices;
  QObject::connect(board.get(), &TaskBoard::noticed, [&](const QString& text) { notices.append(text); });
  const QString marker = dir.filePath("ran");
  // One way in which a project file can name something to run. Each row is planted, acted on while
  // untrusted, then trusted and acted on again; only the second act may have an effect.
  struct Case {
    const char* what;
    const char* file;
    std::function<void()> plant;  // the cloned file, loaded
    std::function<void()> act;    // what would run it
    std::function<bool()> ran;
  };
  // Shared by the turn helper and the plan row, so file names never repeat across the whole table.
  int turns = 0;
  // Each turn changes a file of its own: a file another card drafts is that card's.
  const auto turn = [&] {
    const QString file = QString("f%1.txt").arg(++turns);
    AgentTask& change = board->startNew("Change", {}, fakeAgent({QJsonArray{writeStep(file, "x\n")}}));
    ASSERT_TRUE(waitUntil([&] { return settled(change); }, kTurnMs));
  };
  const QByteArray cards = R"({"next": 2, "tasks": [{"id": "t1", "title": "Tidy", "column": "review",
                                                      "afterAccept": ["untrack:a.txt"]}]})";
  for (const Case& c : {
           Case{"a safety net's command", ".velmora/safety-nets.json",
                [&] {
                  write(dir.filePath(".velmora/safety-nets.json"),
                        QString(R"({"nets": [{"scope": "", "command": "touch %1", "tests": []}]})").arg(marker).toUtf8());
                  run(nets->load());
                },
                turn, [&] { return QFileInfo::exists(marker); }},
           Case{"a plan step's check", ".velmora/plans/p.md",
                [&] {
                  write(dir.filePath(".velmora/plans/p.md"), ("## Steps\n- [ ] Step\n  Check: touch " + marker + "\n").toUtf8());
                  run(plans.load());
                },
                [&] {
                  const QString file = QString("f%1.txt").arg(++turns);
                  AgentTask& step = plans.runStep(plans.plans()[0], 0, fakeAgent({QJsonArray{writeStep(file, "x\n")}}));
                  ASSERT_TRUE(waitUntil([&] { return settled(step); }, kTurnMs));
                },
                [&] { return QFileInfo::exists(marker); }},
           Case{"a card's untrack marker", ".velmora/tasks.json",
                [&] {
                  write(dir.filePath(".velmora/tasks.json"), cards);
                  run(board->load());
                },
                [&] {
                  // The cloned card again, as the file has it.
                  write(dir.filePath(".velmora/tasks.json"), cards);
                  // Accepting changes the card, so the file is rewritten and loaded before each
                  // attempt; the second try then starts from the same card as the first.
                  run(board->load());
                  run(board->accept(*board->tasks().first()));
                },
                [&] { return git("git ls-files a.txt").isEmpty(); }},
       }) {
    SCOPED_TRACE(c.what);
    // Clears what the previous row left: its marker would make `ran` true at once, and its trusted
    // net would run again in this row's turns.
    QFile::remove(marker);
    QFile::remove(dir.filePath(".velmora/safety-nets.json"));
    run(nets->load());
    notices.clear();
    c.plant();
    // Planting alone must already put the file on the waiting list, before anything tries to use
    // it.
    ASSERT_FALSE(board->trust().waiting().isEmpty());
    EXPECT_EQ(board->trust().waiting()[0].file, c.file);
    c.act();
    EXPECT_FALSE(c.ran());
    if (QString(c.file).endsWith("tasks.json")) EXPECT_TRUE(notices.join("\n").contains("Didn't stop git tracking a.txt"));
    board->trust().trust(board->trust().waiting());
    EXPECT_TRUE(board->trust().waiting().isEmpty());
    c.act();
    EXPECT_TRUE(c.ran());
  }
}

TEST(SafetyNetText, CommandsFromReplies) {
  struct Case {
    const char* what;
    QString reply;
    std::optional<QString> command;
  };
  // The last marker wins. A backticked command must end its line, so a full stop after it voids
  // the match, while a bare command runs to the end of the line with its full stop included.
  for (const Case& c : {
           Case{"in backticks", "Safety net command: `npm test -- pins`", "npm test -- pins"},
           Case{"the last of two", "Safety net command: a\nmore\nSafety net command: b", "b"},
           Case{"a full stop after the backtick", "Safety net command: `make pins`.", std::nullopt},
           Case{"a bare command keeps its full stop", "Safety net command: make pins.", "make pins."},
           Case{"no marker", "All done.", std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SafetyNets::commandFrom(c.reply), c.command);
  }
}

TEST(SafetyNetText, Scopes) {
  struct Case {
    const char* what;
    QString scope;
    QString path;
    bool covered;
  };
  // The sibling row guards against a plain prefix test: "srcx/a.txt" starts with "src" but isn't
  // inside that folder.
  for (const Case& c : {Case{"the whole project", "", "any/file.txt", true},
                        Case{"the folder itself", "src", "src", true},
                        Case{"below it", "src", "src/a/b.txt", true},
                        Case{"a sibling with a longer name", "src", "srcx/a.txt", false}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((SafetyNetEntry{c.scope, "t", {}, {}}.covers(c.path)), c.covered);
  }
}

TEST_F(GateTest, ASafetyNetFileWithABadEntryKeepsTheOthersAndItsOriginal) {
  // The first entry is dropped because its tests aren't a list, and the third because it isn't an
  // object. The second has only an unreadable time, so it is kept and given a valid one.
  const QByteArray text = R"({"nets": [{"scope": "a", "command": "x", "tests": "no list"},
                                        {"scope": "b", "command": "y", "at": "soon"}, 5]})";
  write(dir.filePath(".velmora/safety-nets.json"), text);
  run(nets->load());
  ASSERT_EQ(nets->nets().size(), 1);
  EXPECT_EQ(nets->nets()[0].scope, "b");
  EXPECT_TRUE(nets->nets()[0].at.isValid());
  // Removing the net changes the stored list, which no longer knows the dropped entries; the
  // backup must still hold the original bytes.
  run(nets->remove(nets->nets()[0]));
  EXPECT_EQ(read(dir.filePath(".velmora/safety-nets.json.bak")), text);
}

}  // namespace
