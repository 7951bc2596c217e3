#include "agents/plans.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "agents/gate.h"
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

TEST(PlanText, ParsingTheChecklist) {
  const QString text =
      "Intro before any title\n"
      "## Steps\n"
      "# Late title\n"
      "- [ ] First\n"
      "  Check: ``npm test -- a``\n"
      "  Done when: a works\n"
      "  a note\n"
      "1) [X] Second\n"
      "\n"
      "  Done when: detached\n"
      "    - [ ] indented four\n"
      "* [ ] Third\n"
      "  Check: ```\n"
      "  Check:\n"
      "### More\n"
      "  lost note\n";
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF lines" : "LF lines");
    QString file = text;
    if (crlf) file.replace("\n", "\r\n");
    const MigrationPlan plan = MigrationPlan::parse(".velmora/plans/js_to-ts.md", file);
    EXPECT_EQ(plan.title, "Js to ts");
    EXPECT_EQ(plan.intro, "Intro before any title");
    ASSERT_EQ(plan.steps.size(), 3);
    EXPECT_EQ(plan.steps[0], (PlanStep{"First", "npm test -- a", "a works", "a note", false, 3}));
    EXPECT_EQ(plan.steps[1], (PlanStep{"Second", std::nullopt, std::nullopt, "", true, 7}));
    EXPECT_EQ(plan.steps[2], (PlanStep{"Third", std::nullopt, std::nullopt, "", false, 11}));
    EXPECT_EQ(plan.doneCount(), 1);
    EXPECT_FALSE(plan.finished());
    const MigrationPlan ticked = MigrationPlan::parse(plan.path, plan.withStep(0));
    EXPECT_TRUE(ticked.steps[0].done);
    EXPECT_EQ(plan.withStep(1), QString(file).replace("[X]", "[x]"));
    EXPECT_EQ(ticked.withStep(0), ticked.text);
    EXPECT_EQ(plan.withStep(0).size(), file.size());
  }
  EXPECT_FALSE(MigrationPlan::parse("p.md", "# T\nno steps").finished());
  EXPECT_EQ(Plans::slug("Move 2 React 19 now!"), "move-2-react-19-now");
  EXPECT_EQ(Plans::slug("?!"), "plan");
  EXPECT_EQ(Plans::slug(QString(39, 'a') + " bbbbbbbbbb"), QString(39, 'a'));
}

class PlansTest : public TasksFixture {
 protected:
  PlansTest() {
    write(dir.filePath("a.txt"), "old\n");
    git_fixture::init(dir.path());
    gate = std::make_unique<CheckGate>(*board, []() -> QCoro::Task<ProjectCommands> { co_return ProjectCommands{}; },
                                       nullptr);
    plans = std::make_unique<Plans>(*board, *gate, [this](QString folder) -> QCoro::Task<QStringList> {
      QStringList out;
      for (const QString& name : QDir(dir.filePath(folder)).entryList(QDir::Files)) out.append(folder + "/" + name);
      co_return out;
    });
    run(board->load());
  }
  ~PlansTest() override {
    plans.reset();
    gate.reset();
  }
  // A plan the person wrote and trusts.
  void plan(const QString& text) {
    write(dir.filePath(".velmora/plans/p.md"), text.toUtf8());
    run(plans->load());
    ASSERT_EQ(plans->plans().size(), 1);
    board->trust().trust(board->trust().waiting());
  }
  bool settled(const AgentTask* task) const {
    return task && task->column == TaskColumn::review && task->session && !task->session->busy;
  }

  std::unique_ptr<CheckGate> gate;
  std::unique_ptr<Plans> plans;
};

TEST_F(PlansTest, AStepsCheckSendsItBackThenAcceptingTicksItAndRunsTheNext) {
  plan("# P\r\n\r\n## Steps\r\n- [ ] Write new\r\n  Check: `grep -q new a.txt`\r\n- [ ] Second\r\n");
  const QString agent = fakeAgent({QJsonArray{}, QJsonArray{writeStep("a.txt", "new\n")}, QJsonArray{}});
  engine->select(agent);
  AgentTask* first = plans->runRest(plans->plans()[0]);
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitUntil([&] { return settled(first); }, kTurnMs));
  EXPECT_EQ(*first->badges.find("done check"), (TaskBadge{BadgeState::pass, "The step's check passed"}));
  EXPECT_EQ(first->checkpoints.size(), 2);
  EXPECT_EQ(plans->stateOf(plans->plans()[0], 0), PlanStepState::review);

  run(board->accept(*first));
  EXPECT_EQ(read(dir.filePath(".velmora/plans/p.md")),
            "# P\r\n\r\n## Steps\r\n- [x] Write new\r\n  Check: `grep -q new a.txt`\r\n- [ ] Second\r\n");
  ASSERT_TRUE(waitUntil([&] { return plans->cardFor(plans->plans()[0], 1) != nullptr; }));
  AgentTask* second = plans->cardFor(plans->plans()[0], 1);
  EXPECT_EQ(second->agent, agent);
  EXPECT_TRUE(second->goal.contains("Already done:\n1. Write new\n"));
  ASSERT_TRUE(waitUntil([&] { return settled(second); }, kTurnMs));
  run(board->accept(*second));
  EXPECT_TRUE(plans->plans()[0].finished());
  EXPECT_FALSE(plans->running().contains(".velmora/plans/p.md"));
}

TEST_F(PlansTest, AStepWhoseCheckKeepsFailingPausesThePlan) {
  plan("## Steps\n- [ ] Never\n  Check: false\n- [ ] Later\n");
  engine->select(fakeAgent({}));
  AgentTask* task = plans->runRest(plans->plans()[0]);
  ASSERT_TRUE(waitUntil([&] { return settled(task); }, kTurnMs));
  EXPECT_EQ(task->badges.find("done check")->detail, "The step's check still fails after 2 tries");
  EXPECT_EQ(task->checkpoints.size(), 3);
  EXPECT_EQ(plans->stateOf(plans->plans()[0], 0), PlanStepState::paused);
  EXPECT_EQ(plans->nextStep(plans->plans()[0]), std::nullopt);
  EXPECT_EQ(plans->pausedBecause(plans->plans()[0]), "Step 1's check still fails. Look at its card, or edit the step.");
  ASSERT_TRUE(waitUntil([&] { return plans->running().isEmpty(); }));
}

TEST_F(PlansTest, ACheckTheRulesDenyIsNeverRun) {
  const QString marker = dir.filePath("ran");
  plan("## Steps\n- [ ] Step\n  Check: touch " + marker + " && git reset --hard HEAD\n");
  EXPECT_EQ(plans->plans()[0].steps[0].check, std::nullopt);
  engine->select(fakeAgent({}));
  AgentTask& task = plans->runStep(plans->plans()[0], 0);
  ASSERT_TRUE(waitUntil([&] { return settled(&task); }, kTurnMs));
  EXPECT_EQ(task.badges.find("done check"), nullptr);
  EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(PlansTest, ADraftingCardMayWriteItsPlanFileAndNothingElseOfVelmorasFolder) {
  engine->select(fakeAgent({QJsonArray{writeStep(".velmora/plans/move-to-ts.md", "# Move\n\n## Steps\n- [ ] One\n"),
                                       writeStep(".velmora/tasks.json", "{}"),
                                       writeStep(".velmora/plans/other.md", "x")}}));
  AgentTask& task = plans->draft(Playbook{"ts", "Move to TypeScript", "", "Convert file by file."}, " Move to TS ", {});
  EXPECT_EQ(task.afterAccept, QStringList{"planfile:.velmora/plans/move-to-ts.md"});
  EXPECT_EQ(task.title, "Plan: Move to TypeScript: Move to TS");
  EXPECT_TRUE(task.goal.contains("write the plan to `.velmora/plans/move-to-ts.md` and change nothing else"));
  run(board->start(task));
  ASSERT_TRUE(waitUntil([&] { return settled(&task); }, kTurnMs));
  EXPECT_EQ(engine->drafts().keys(), QStringList{".velmora/plans/move-to-ts.md"});
  run(board->accept(task));
  ASSERT_EQ(plans->plans().size(), 1);
  EXPECT_EQ(plans->plans()[0].title, "Move");
}

}  // namespace
