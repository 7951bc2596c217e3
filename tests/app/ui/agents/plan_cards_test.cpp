// Plan cards, their step rows and the plan status item over the real plans and board.
#include "ui/agents/plan_cards.h"

#include <QLabel>

#include "plans_fixture.h"

namespace {

using namespace plans_test;

// The steps differ in what they carry: the first has a check and a done condition, the second a
// done condition alone, the third a check alone. The row texts expected below depend on this.
const QString kThree = "# Move to TypeScript\n\nThe whole app, a folder at a time.\n\n## Steps\n\n"
                       "- [ ] Add a tsconfig\n  Check: `npx tsc --noEmit`\n  Done when: it type-checks\n"
                       "- [ ] Rename src/util\n  Done when: no .js files are left there\n"
                       "- [ ] Remove allowJs\n  Check: `npm test`\n";

// Ticks the first `done` steps, from 0 to 3. Each turn finds the first box still open, so
// ticked(2) leaves just step 3 open.
QString ticked(int done) {
  QString text = kThree;
  for (int i = 0; i < done; ++i) text.replace(text.indexOf("- [ ]"), 5, "- [x]");
  return text;
}

// A row without a button gives "-", so the list keeps one entry for each step and its positions
// match the step order.
QStringList rowButtons(const PlanCard& card) {
  QStringList out;
  for (StepRow* row : card.rows()) out << (row->button() ? row->button()->label() : QString("-"));
  return out;
}

QStringList pills(const PlanCard& card) {
  QStringList out;
  for (Pill* p : card.pills()) out << p->label();
  return out;
}

TEST(PlanCards, EachStateReadsAsTheCardAndTheStatusItemShowIt) {
  // One state of a plan with what the card and the status item must show for it. `setup` runs
  // after the plan is loaded and before the widgets are built.
  struct Case {
    const char* what;
    QString text;
    std::function<void(Project&, const QString& path)> setup;
    QString count;
    QString status;
    // Stands for several things at once: an error colour and bold type on the card, and on the
    // item the paused state, the error colour and the status sentence as its tooltip.
    bool statusInError;
    QStringList pills;
    QStringList rowButtons;
    double fraction;
    bool green;
    std::optional<QString> item;  // the status item's text; none: hidden
  };
  const auto nothing = [](Project&, const QString&) {};
  const Case cases[] = {
      {"a plan without steps", "# Empty\n\nJust words.\n", nothing, "0 of 0", "A step is under way.", false, {}, {},
       0, false, std::nullopt},
      {"a fresh plan", kThree, nothing, "0 of 3", "Next: step 1.", false, {"Run next step", "Run the rest"},
       {"-", "-", "-"}, 0, false, std::nullopt},
      {"step 2 rejected", ticked(1),
       [](Project& p, const QString& path) {
         // Step indexes count from 0 and the texts from 1, so index 1 is the step that the status
         // calls step 2.
         AgentTask& t = p.card(path, 1, TaskColumn::review);
         t.rejectedAt = QDateTime::currentDateTimeUtc();
         // The rejection is written straight into the task after card() announced it, so the
         // change has to be announced again.
         p.app.tasks().changed();
       },
       "1 of 3", "Paused. Step 2 was rejected. Edit the step or run it again.", true,
       {"Run next step", "Run the rest"}, {"-", "Run again", "-"}, 1.0 / 3, false, "Plan 1/3"},
      {"step 3 in review with a failing done check", ticked(2),
       [](Project& p, const QString& path) { p.failCheck(p.card(path, 2, TaskColumn::review), "npm test: 2 failing"); },
       "2 of 3", "Paused. Step 3's check still fails. Look at its card, or edit the step.", true, {},
       {"-", "-", "Review"}, 2.0 / 3, false, "Plan 2/3"},
      {"a step under way", kThree,
       [](Project& p, const QString& path) { p.card(path, 0, TaskColumn::working); }, "0 of 3",
       "A step is under way.", false, {}, {"Open", "-", "-"}, 0, false, "Plan 0/3"},
      {"a step waiting in review", ticked(1),
       [](Project& p, const QString& path) { p.card(path, 1, TaskColumn::review); }, "1 of 3",
       "A step is under way.", false, {}, {"-", "Review", "-"}, 1.0 / 3, false, "Plan 1/3"},
      {"a finished plan", ticked(3), nothing, "3 of 3", "Every step is done.", false, {}, {"-", "-", "-"}, 1.0, true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new project for each row, so no cards or plans carry over from the row before.
    Project p;
    const QString path = p.plan("p.md", c.text).path;
    c.setup(p, path);
    PlanStatusItem item(p.app, kitdraw::uiFont(12, QFont::Bold));
    const MigrationPlan& plan = *p.app.plans().byPath(path);
    PlanCard card(p.app, plan);
    EXPECT_EQ(card.count()->text(), c.count);
    EXPECT_EQ(card.status()->text(), c.status);
    const QRgb statusColor = card.status()->palette().color(QPalette::WindowText).rgba();
    // Compares two booleans, so it also fails when the error colour appears on a plan that is not
    // paused.
    EXPECT_EQ(statusColor == p.app.colors().error(), c.statusInError);
    EXPECT_EQ(card.status()->font().bold(), c.statusInError);
    EXPECT_EQ(pills(card), c.pills);
    EXPECT_EQ(rowButtons(card), c.rowButtons);
    EXPECT_DOUBLE_EQ(card.progress()->fraction(), c.fraction);
    EXPECT_EQ(card.progress()->fill() == p.app.colors().success(), c.green);
    EXPECT_EQ(card.editButton()->toolTip(), "Edit .velmora/plans/p.md");
    // The item refreshes through the event loop. The card needs no such turn, as it was built from
    // the state already set up.
    settle();
    // The item has no parent here, so isVisibleTo() gets null and tells whether the item itself is
    // on screen, while isHidden() reads its own flag.
    EXPECT_EQ(item.isVisibleTo(item.parentWidget()) || !item.isHidden(), c.item.has_value());
    EXPECT_EQ(item.planPath().has_value(), c.item.has_value());
    // A hidden item has no text to compare. With step 2 of three rejected it reads "Plan 1/3" in
    // the error colour, and its tooltip gives the reason for the pause in place of the plan's
    // title.
    if (c.item) {
      EXPECT_EQ(item.text(), *c.item);
      EXPECT_EQ(item.paused(), c.statusInError);
      EXPECT_EQ(item.textColor(), c.statusInError ? p.app.colors().error() : p.app.colors().statusText());
      EXPECT_EQ(item.toolTip(), c.statusInError ? c.status : QString("Move to TypeScript"));
    }
  }
}

// One plan with its three steps in different states: step 1 ticked in the file, step 2 in review
// with a failed check, and step 3 in the hands of a named agent.
TEST(PlanCards, StepRowsShowStateCheckFailureAndWorkingAgent) {
  Project p;
  // The card stores the agent's id, and the row must turn it into the name "Fakey", so the agent
  // has to be in the catalogue first.
  const QString agent = p.fakeAgent("Fakey");
  const QString path = p.plan("p.md", ticked(1)).path;
  p.failCheck(p.card(path, 1, TaskColumn::review), "npm test exited with 1");
  p.card(path, 2, TaskColumn::working, agent);
  PlanCard card(p.app, *p.app.plans().byPath(path));
  ASSERT_EQ(card.rows().size(), 3);
  const TarnColors c = p.app.colors();

  StepRow* done = card.rows()[0];
  EXPECT_EQ(done->state(), PlanStepState::done);
  EXPECT_EQ(done->stateIcon()->color(), c.success());
  EXPECT_EQ(done->title()->text(), "1. Add a tsconfig");
  EXPECT_EQ(done->title()->palette().color(QPalette::WindowText).rgba(), c.subtext());
  ASSERT_NE(done->detail(), nullptr);
  // The done condition comes before the check although the plan file has them the other way round.
  EXPECT_EQ(done->detail()->text(), "Done when: it type-checks  ·  Check: npx tsc --noEmit");
  // The command in the monospace font.
  EXPECT_EQ(done->detail()->runs().last().text, "npx tsc --noEmit");
  EXPECT_TRUE(done->detail()->runs().last().font.family().contains("JetBrains"));

  StepRow* paused = card.rows()[1];
  // The card is in the review column, yet the failed check makes the step paused. Its button stays
  // "Review", since there is still work to look at.
  EXPECT_EQ(paused->state(), PlanStepState::paused);
  EXPECT_EQ(paused->stateIcon()->color(), c.error());
  EXPECT_EQ(paused->title()->palette().color(QPalette::WindowText).rgba(), c.text());
  // Step 2 has no check in the file, so the detail is the done condition with no separator.
  EXPECT_EQ(paused->detail()->text(), "Done when: no .js files are left there");
  ASSERT_NE(paused->failure(), nullptr);
  EXPECT_EQ(paused->failure()->text(), "npm test exited with 1");
  EXPECT_EQ(paused->failure()->palette().color(QPalette::WindowText).rgba(), c.error());
  EXPECT_EQ(paused->button()->label(), "Review");

  StepRow* working = card.rows()[2];
  EXPECT_EQ(working->state(), PlanStepState::working);
  EXPECT_EQ(working->stateIcon()->color(), c.accent());
  ASSERT_NE(working->agentName(), nullptr);
  EXPECT_EQ(working->agentName()->text(), "Fakey");
  EXPECT_EQ(working->detail()->text(), "Check: npm test");
  // A row without a failure has no failure label at all, not an empty one.
  EXPECT_EQ(working->failure(), nullptr);
  EXPECT_EQ(working->button()->label(), "Open");
}

TEST(PlanCards, PlanTextIsShownAsText) {
  Project p;
  // Markup, an image tag and a right-to-left override: a label left to detect rich text would draw
  // the first two as formatting and not as the words of the plan.
  const QString hostile = "<b>Bold</b> <img src=http://example.invalid/x.png> \u202Eevil";
  // The same string serves as title, description and step, so each place where a plan's own words
  // enter the card gets it.
  const QString path = p.plan("h.md", "# " + hostile + "\n\n" + hostile + "\n\n## Steps\n\n- [ ] " + hostile + "\n").path;
  PlanCard card(p.app, *p.app.plans().byPath(path));
  card.resize(2000, 400);
  // The format and the text are both checked, because text() gives back the same string even when
  // a label draws it as rich text.
  EXPECT_EQ(card.title()->textFormat(), Qt::PlainText);
  EXPECT_EQ(card.title()->text(), hostile);
  EXPECT_EQ(card.rows()[0]->title()->textFormat(), Qt::PlainText);
  EXPECT_EQ(card.rows()[0]->title()->text(), "1. " + hostile);
}

TEST(PlanCards, RunTheRestMarksThePlanAndStopLetsItRunAStepAgain) {
  Project p;
  // The step stays under way: its turn does not end by itself.
  p.fakeAgent("Fake", true);
  const QString path = p.plan("p.md", kThree).path;
  // Closed before the click, so the later check can tell that running a step did not open it.
  p.app.closeView("view:agents");
  // Held by pointer because the test builds a new card after each change to read the plan's state
  // afresh.
  auto card = std::make_unique<PlanCard>(p.app, *p.app.plans().byPath(path));
  ASSERT_EQ(card->pills().size(), 2);
  // The second pill is "Run the rest", which marks the plan as running and starts its first open
  // step.
  click(card->pills()[1]);
  EXPECT_TRUE(p.app.plans().running().contains(path));
  AgentTask* step = p.app.plans().cardFor(*p.app.plans().byPath(path), 0);
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(p.app.tasks().selected(), step);
  // Selected, yet the panel stays closed: the card is followed on the page.
  EXPECT_FALSE(p.app.isViewShowing("view:agents"));
  // The agent is a real child process, so its log is polled until the prompt for step 1 arrives.
  const bool prompted = waitUntil([&] { return p.prompted(1).join("\n").contains("Do only this step: Add a tsconfig"); });
  // On a timeout the message gives the step's detail, the session's status and the agent's raw
  // log, which tell a failed start from a wrong prompt.
  ASSERT_TRUE(prompted) << (step->detail ? step->detail->toStdString() : std::string("-")) << " / "
                        << (step->session ? step->session->status.toStdString() : std::string("no session")) << " / "
                        << testing_support::readFile(p.log(1)).toStdString();

  card = std::make_unique<PlanCard>(p.app, *p.app.plans().byPath(path));
  EXPECT_EQ(card->status()->text(), "Running: each accepted step starts the next.");
  ASSERT_EQ(pills(*card), QStringList{"Stop after this step"});
  // Stopping takes the plan off the running list, but the step at work goes on, as the next card
  // shows by offering no pills.
  click(card->pills()[0]);
  EXPECT_FALSE(p.app.plans().running().contains(path));

  // While the step is under way nothing else runs; once it was rejected it can run again.
  card = std::make_unique<PlanCard>(p.app, *p.app.plans().byPath(path));
  EXPECT_EQ(pills(*card), QStringList{});
  // Rejecting by hand stands in for the user. The step no longer counts as under way, so both ways
  // of running return.
  step->rejectedAt = QDateTime::currentDateTimeUtc();
  p.app.tasks().changed();
  card = std::make_unique<PlanCard>(p.app, *p.app.plans().byPath(path));
  EXPECT_EQ(pills(*card), (QStringList{"Run next step", "Run the rest"}));
}

TEST(PlanCards, ButtonsSelectTheirCardAndOnlyRowButtonsShowThePanel) {
  // `setup` gives the card that exists before the click, or null when the step has none. `button`
  // picks the widget to click, and `step` counts from 0.
  struct Case {
    const char* what;
    std::function<AgentTask*(Project&, const QString& path)> setup;
    std::function<QWidget*(PlanCard&)> button;
    int step;          // whose card is selected afterwards
    bool newCard;      // a card made by the click
    bool panelShown;
  };
  const Case cases[] = {
      {"Run next step", [](Project&, const QString&) -> AgentTask* { return nullptr; },
       [](PlanCard& c) { return c.pills()[0]; }, 0, true, false},
      {"Open on a working step",
       [](Project& p, const QString& path) { return &p.card(path, 0, TaskColumn::working); },
       [](PlanCard& c) { return c.rows()[0]->button(); }, 0, false, true},
      {"Review on a step in review",
       [](Project& p, const QString& path) { return &p.card(path, 0, TaskColumn::review); },
       [](PlanCard& c) { return c.rows()[0]->button(); }, 0, false, true},
      {"Run again on a rejected step",
       [](Project& p, const QString& path) {
         // The rejected card stays on the board, so running the step again must make a second one
         // for the same step.
         AgentTask* t = &p.card(path, 1, TaskColumn::review);
         t->rejectedAt = QDateTime::currentDateTimeUtc();
         p.app.tasks().changed();
         return t;
       },
       [](PlanCard& c) { return c.rows()[1]->button(); }, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Project p;
    p.fakeAgent();
    const QString path = p.plan("p.md", kThree).path;
    AgentTask* before = c.setup(p, path);
    // Closed after the setup and before the click, so a panel on show afterwards was opened by the
    // button.
    p.app.closeView("view:agents");
    PlanCard card(p.app, *p.app.plans().byPath(path));
    click(c.button(card));
    // Looked up through the plan, which gives the newest state: for a step run again this has to
    // be the new card and not the rejected one.
    AgentTask* now = p.app.plans().cardFor(*p.app.plans().byPath(path), c.step);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(p.app.tasks().selected(), now);
    // Compares addresses. Without an earlier card `before` is null, so whatever card is found
    // counts as new.
    EXPECT_EQ(now != before, c.newCard);
    EXPECT_EQ(p.app.isViewShowing("view:agents"), c.panelShown);
    if (c.newCard) {
      // The source ties a card to its plan and step; without it the plan could not find the card
      // again.
      EXPECT_EQ(now->source, Plans::source(*p.app.plans().byPath(path), c.step));
    }
  }
}

TEST(PlanCards, TheEditButtonOpensThePlanFile) {
  Project p;
  const QString path = p.plan("p.md", kThree).path;
  PlanCard card(p.app, *p.app.plans().byPath(path));
  click(card.editButton());
  // Opening reads the file through the event loop, so the active file is awaited and not read at
  // once.
  ASSERT_TRUE(waitUntil([&] { return p.app.activeFile() != nullptr; }));
  // The plan's path is relative to the project, while the open file has its full path.
  EXPECT_EQ(p.app.activeFile()->path, p.folder.path(path));
}

TEST(PlanStatusItem, ShowsTheFirstPlanUnderWayAndOpensThePlansPage) {
  Project p;
  p.fakeAgent();  // the steps that run answer and end
  p.plan("a.md", kThree);
  const QString second = p.plan("b.md", kThree).path;
  QWidget bar;
  // The bar owns the item. It is declared after the project, so bar and item are gone before the
  // app they refer to.
  auto& item = *new PlanStatusItem(p.app, kitdraw::uiFont(12, QFont::Bold), &bar);
  settle();
  // Two plans exist with open steps, but neither has a card, so there is nothing to show.
  EXPECT_TRUE(item.isHidden());
  p.card(second, 0, TaskColumn::working);
  settle();
  ASSERT_FALSE(item.isHidden());
  // Being under way counts before file order here: a.md comes first but has no card yet.
  EXPECT_EQ(item.planPath(), second);
  EXPECT_EQ(item.text(), "Plan 0/3");
  EXPECT_EQ(item.toolTip(), "Move to TypeScript");

  // Shown just before the click. The checks above read the item's own hidden flag, which does not
  // need a visible parent.
  bar.show();
  click(&item);
  ASSERT_NE(p.app.activeTab(), nullptr);
  EXPECT_EQ(p.app.activeTab()->id(), "agent-plans");

  // Running the rest of the first one puts it first.
  p.app.plans().runRest(*p.app.plans().byPath(".velmora/plans/a.md"));
  settle();
  // Both plans are now under way, as b.md still has its working card, and the item moves to a.md.
  EXPECT_EQ(item.planPath(), QString(".velmora/plans/a.md"));
}

}  // namespace
