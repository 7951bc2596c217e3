// The plans page: playbooks, drafting a plan's card, and the plan list.
#include "ui/agents/plans_page.h"

#include <QLabel>
#include <QLineEdit>

#include "plans_fixture.h"
#include "ui/agents/plan_cards.h"
#include "ui/kit/empty_state.h"

namespace {

using namespace plans_test;

// Both steps are open, so a card on the first one is enough to change the state its row shows.
const QString kPlan = "# Swap moment\n\n## Steps\n\n- [ ] Add date-fns\n- [ ] Move src/\n";

// Marks the selected choice with a star, so one list comparison checks the labels, their order and
// the selection together.
QStringList choiceLabels(const PlansPage& page) {
  QStringList out;
  for (Choice* c : page.choices()) out << c->label() + (c->selected() ? "*" : "");
  return out;
}

TEST(PlansPage, StartsOnTypeScriptAndAChoiceChangesTheQuestion) {
  Project p;
  PlansPage page(p.app);
  EXPECT_EQ(page.selected().id, "typescript");
  EXPECT_EQ(choiceLabels(page), (QStringList{"JavaScript to TypeScript*", "Upgrade a framework or library",
                                             "Swap one library for another", "Something else"}));
  EXPECT_EQ(page.goalField()->placeholderText(), "Which folder? (empty for the whole project)");
  click(page.choices()[2]);
  settle();
  EXPECT_EQ(page.selected().id, "swap");
  EXPECT_EQ(page.goalField()->placeholderText(), "From which, to which? (e.g. moment to date-fns)");
  EXPECT_EQ(choiceLabels(page)[2], "Swap one library for another*");
  EXPECT_EQ(page.agentLine()->text(),
            p.app.agents().active()->name +
                " looks at the project and writes the plan as a card. Accept it and the plan shows here.");
}

TEST(PlansPage, DraftingMakesSelectsAndStartsThePlanCard) {
  struct Case {
    const char* what;
    const char* playbook;
    QString goal;
    bool enter;                    // Enter in the field, else the button
    // Leading and trailing blanks are dropped before the title is built: "  Drop jQuery " ends as
    // "Plan: Something else: Drop jQuery". With an empty goal the last colon goes too, as in
    // "Plan: Upgrade a framework or library".
    std::optional<QString> title;  // the card made; none: nothing happens
  };
  // Of the playbooks tried here, "goal" is the one that refuses to draft without text, and blanks
  // count as no text. The upgrade drafts with an empty field.
  const Case cases[] = {
      {"something else without a goal", "goal", "", false, std::nullopt},
      {"something else with a blank goal", "goal", "   ", true, std::nullopt},
      {"something else with a goal", "goal", "  Drop jQuery ", true, "Plan: Something else: Drop jQuery"},
      {"an upgrade without a goal", "upgrade", "", false, "Plan: Upgrade a framework or library"},
      {"TypeScript for a folder", "typescript", "src/lib", false, "Plan: JavaScript to TypeScript: src/lib"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Project p;
    p.fakeAgent();
    // Closed first, so that finding the view showing later proves that drafting opened it.
    p.app.closeView("view:agents");
    PlansPage page(p.app);
    page.select(c.playbook);
    settle();
    page.goalField()->setText(c.goal);
    if (c.enter)
      QTest::keyClick(page.goalField(), Qt::Key_Return);
    else
      click(page.draftButton());
    // There is no event to wait for when nothing should happen, so the page gets time to settle
    // before the checks. The field must still hold what was typed, blanks included.
    if (!c.title) {
      settle();
      EXPECT_TRUE(p.app.tasks().tasks().isEmpty());
      EXPECT_EQ(page.goalField()->text(), c.goal);
      EXPECT_FALSE(p.app.isViewShowing("view:agents"));
      continue;
    }
    // The card arrives some time after the click. This has to be an ASSERT, because first() on an
    // empty list is not allowed.
    ASSERT_TRUE(waitUntil([&] { return !p.app.tasks().tasks().isEmpty(); }));
    AgentTask* task = p.app.tasks().tasks().first().get();
    EXPECT_EQ(task->title, *c.title);
    EXPECT_EQ(task->source, "planfile");
    EXPECT_EQ(p.app.tasks().selected(), task);
    EXPECT_TRUE(p.app.isViewShowing("view:agents"));
    EXPECT_EQ(page.goalField()->text(), "");
    // The prompt reaches the agent later than the card reaches the board, so it needs its own
    // wait.
    ASSERT_TRUE(waitUntil([&] { return p.prompted(1).join("\n").contains("Write a migration plan for: "); }));
    EXPECT_TRUE(p.prompted(1).join("\n").contains(page.selected().instructions));
  }
}

TEST(PlansPage, EnterPressedTwiceDraftsOneCard) {
  Project p;
  p.fakeAgent();
  PlansPage page(p.app);
  page.select("upgrade");
  settle();
  page.goalField()->setText("React 19");
  QTest::keyClick(page.goalField(), Qt::Key_Return);
  // Sent with no settling in between, so it arrives before the page has had a chance to react to
  // the first card.
  QTest::keyClick(page.goalField(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !p.app.tasks().tasks().isEmpty(); }));
  // The wait above ends at the first card; a second one would get its chance to appear here.
  settle();
  EXPECT_EQ(p.app.tasks().tasks().size(), 1);
}

TEST(PlansPage, WithoutAWorkspaceNothingDrafts) {
  Project p(false);
  PlansPage page(p.app);
  EXPECT_FALSE(page.draftButton()->acts());
  // The goal is typed before the playbook changes, so the last check on the field also shows that
  // select() leaves the text alone.
  page.goalField()->setText("React 19");
  // An upgrade may be drafted even without a goal, which leaves the absent workspace as the one
  // reason for nothing to happen.
  page.select("upgrade");
  settle();
  QTest::keyClick(page.goalField(), Qt::Key_Return);
  settle();
  EXPECT_TRUE(p.app.tasks().tasks().isEmpty());
  EXPECT_EQ(page.goalField()->text(), "React 19");
  // A folder opened later brings the button.
  run(p.app.openWorkspace(p.folder.fs()));
  settle();
  EXPECT_TRUE(page.draftButton()->acts());
}

TEST(PlansPage, ListsPlansInLoadOrderElseTheEmptyState) {
  Project p;
  PlansPage page(p.app);
  ASSERT_NE(page.emptyState(), nullptr);
  EXPECT_EQ(page.emptyState()->titleLabel()->text(), "No plans yet");
  EXPECT_EQ(page.emptyState()->message(),
            "Describe a goal above. The plan comes back as steps, and each step can become a task card.");
  EXPECT_TRUE(page.cards().isEmpty());

  // Written before a-first.md yet expected second, so the order cannot come from the order of
  // writing.
  p.folder.write(".velmora/plans/b-second.md", kPlan.toUtf8());
  p.folder.write(".velmora/plans/a-first.md", "# First\n\n## Steps\n\n- [ ] One\n");
  run(p.app.plans().load());
  settle();
  EXPECT_EQ(page.emptyState(), nullptr);
  ASSERT_EQ(page.cards().size(), 2);
  EXPECT_EQ(page.cards()[0]->path(), ".velmora/plans/a-first.md");
  EXPECT_EQ(page.cards()[1]->path(), ".velmora/plans/b-second.md");
}

TEST(PlansPage, ThePageLoadsThePlansWhenMade) {
  Project p;
  // The store is created and settled while the folder has no plan. A card that appears later must
  // then come from a load started by the page.
  p.app.plans();  // made before the file exists
  settle();
  p.folder.write(".velmora/plans/x.md", kPlan.toUtf8());
  PlansPage page(p.app);
  ASSERT_TRUE(waitUntil([&] { settle(); return page.cards().size() == 1; }));
}

TEST(PlansPage, ANewSchemeRedrawsThePageAndKeepsTheGoal) {
  Project p;
  run(p.w.settings.setThemeId("tesselo-night"));
  PlansPage page(p.app);
  page.select("swap");
  settle();
  page.goalField()->setText("moment to date-fns");
  // Looks the label up again on each call, so the reading stays valid even if a redraw replaces
  // the label.
  const auto ink = [&] { return page.column()->sentence()->palette().color(QPalette::WindowText).rgba(); };
  const QRgb night = ink();
  EXPECT_EQ(night, p.app.colors().subtext());
  p.w.platformDark = false;
  run(p.w.settings.setThemeId("tesselo-day"));
  ASSERT_TRUE(waitUntil([&] { settle(); return ink() != night; }));
  EXPECT_EQ(ink(), p.app.colors().subtext());
  EXPECT_EQ(page.goalField()->text(), "moment to date-fns");
  EXPECT_EQ(page.selected().id, "swap");
}

TEST(PlansPage, ANotifyThatChangesNothingKeepsTheCards) {
  Project p;
  const QString path = p.plan("x.md", kPlan).path;
  PlansPage page(p.app);
  ASSERT_EQ(page.cards().size(), 1);
  // A QPointer turns null when its card is deleted. A rebuilt card therefore differs from it even
  // if it lands at the same address, which a raw pointer could not tell.
  QPointer<PlanCard> before = page.cards().first();
  // An unrelated card on the board, a notify of the plans.
  p.app.tasks().create("other work", "manual", "Other");
  p.app.plans().notify();
  settle();
  ASSERT_EQ(page.cards().size(), 1);
  EXPECT_EQ(page.cards().first(), before.data());
  // A step card does change it.
  p.card(path, 0, TaskColumn::working);
  // The card for step 0 changes what the plan shows, so here the page must replace its PlanCard.
  settle();
  ASSERT_EQ(page.cards().size(), 1);
  EXPECT_NE(page.cards().first(), before.data());
  EXPECT_EQ(page.cards().first()->rows()[0]->state(), PlanStepState::working);
}

}  // namespace
