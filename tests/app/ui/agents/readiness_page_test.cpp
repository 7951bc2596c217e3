// The project check page over the window's real readiness check, board and safety nets: the
// check on first open, the score, the finding rows with their fixes, the commands and the nets.
#include "ui/agents/readiness_page.h"

#include <gtest/gtest.h>

#include "agents/readiness_check.h"
#include "agents/tasks.h"
#include "map_fixture.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/project_map_page.h"
#include "ui/kit/buttons.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Checks the project check page from its small parts up to the whole: the score ring and the
// finding rows are built directly with chosen values, then the page runs the real check on a
// temporary folder. A click on a fix, on a command to check again or on a safety net leads to work
// in the app's readiness check, task board or net list, and the tests wait for the state there
// before reading the page. Findings, cards and nets live in the app, so new rows and pages made
// over the same window pick up what earlier ones caused.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// The title is derived from the id, so rows can be told apart in failures without each case naming
// one.
Finding finding(QString id, FindingState state, FixKind fix = FixKind::none,
                std::optional<QString> label = {}, QString detail = {}) {
  Finding f;
  f.id = std::move(id);
  f.state = state;
  f.title = QStringLiteral("Title of ") + f.id;
  f.detail = std::move(detail);
  f.fix = fix;
  f.fixLabel = std::move(label);
  return f;
}

// Null unless the active tab is a review, that review has a task and the board still knows it, so
// it can be polled until the review opens.
AgentTask* reviewTask(AppState& app) {
  auto* review = dynamic_cast<AgentReviewTab*>(app.activeTab());
  return review && review->task ? app.tasks().byId(*review->task) : nullptr;
}

TEST(ReadinessPage, TheScoreRingCountsTheReadyFindings) {
  const TarnColors& c = nightScheme();
  struct Case {
    const char* what;
    int ready, total;
    double fraction;
    QRgb color;
    const char* caption;
  };
  // Green means that ready equals total, which also holds for 0 of 0. That case must give a
  // fraction of 0 and not divide by the total: 3 of 5 gives 0.6, 0 of 0 gives 0.
  const Case cases[] = {
      {"3 of 5: accent, filled to 60 %", 3, 5, 0.6, c.accent(), "of 5 ready"},
      {"all ready: green", 4, 4, 1.0, c.green(), "of 4 ready"},
      {"no findings: green and empty", 0, 0, 0.0, c.green(), "of 0 ready"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Score score(c, k.ready, k.total);
    EXPECT_DOUBLE_EQ(score.fraction(), k.fraction);
    EXPECT_EQ(score.ringColor(), k.color);
    EXPECT_EQ(score.caption(), k.caption);
  }
}

TEST(ReadinessPage, AFindingRowShowsItsStateAndItsFix) {
  PageWindow win;
  const TarnColors c = win.app.colors();
  struct Case {
    const char* what;
    Finding finding;
    QRgb icon;
    bool mono;
    const char* action;  // "" for none
    bool primary;
  };
  // The state picks the colour and whether the pill is primary. An action needs both a fix kind
  // and a label, so the last two cases, each with one of them, show none.
  const Case cases[] = {
      {"ok: green, what was found in the monospace font",
       finding("ok", FindingState::ok, FixKind::none, {}, "npm test"), c.green(), true, "", false},
      {"warn with a fix: accent, a plain pill",
       finding("w", FindingState::warn, FixKind::task, "Add tests", "Few"), c.accent(), false, "Add tests",
       false},
      {"bad with a fix: error colour, a primary pill",
       finding("b", FindingState::bad, FixKind::writeInstructions, "Write AGENTS.md", "None"), c.error(),
       false, "Write AGENTS.md", true},
      {"a fix kind without a label offers nothing", finding("n", FindingState::bad, FixKind::task), c.error(),
       false, "", false},
      {"a label without a fix kind offers nothing", finding("l", FindingState::warn, FixKind::none, "Do it"),
       c.accent(), false, "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FindingRow row(win.app, k.finding);
    EXPECT_EQ(row.iconColor(), k.icon);
    EXPECT_EQ(row.detailMonospace(), k.mono);
    EXPECT_EQ(row.action() ? row.action()->label() : QString(), k.action);
    // Guarded because a row without a fix has no pill to ask.
    if (row.action()) EXPECT_EQ(row.action()->primary(), k.primary);
  }
}

TEST(ReadinessPage, AProposedFixOpensItsReviewAndADoneOneIsOfferedAgain) {
  PageWindow win(PageWindow::Workspace::folder, {{"package.json", R"({"scripts": {"test": "jest"}})"}});
  const Finding missing =
      finding("agents-md", FindingState::bad, FixKind::writeInstructions, "Write AGENTS.md");
  auto row = std::make_unique<FindingRow>(win.app, missing);
  row->resize(600, 60);
  row->show();
  click(row->action());
  ASSERT_TRUE(waitUntil([&] { return reviewTask(win.app) != nullptr; })) << "the proposal's review opens";
  AgentTask* card = reviewTask(win.app);
  // This fix is a proposal made by the app itself, so its card goes straight to review without an
  // agent working on it.
  EXPECT_TRUE(card->byVelmora());
  EXPECT_EQ(card->column, TaskColumn::review);

  // The same finding leads to the existing card, so the row offers its review and not a second
  // proposal.
  row = std::make_unique<FindingRow>(win.app, missing);
  ASSERT_TRUE(row->action());
  EXPECT_EQ(row->action()->label(), "Review fix");
  // The column is set by hand and a new row is built after each change, so the label is read from
  // the card's state at that moment: working gives "Open task", and done gives the fix's own label
  // again.
  card->column = TaskColumn::working;
  EXPECT_EQ(FindingRow(win.app, missing).action()->label(), "Open task");
  card->column = TaskColumn::done;
  EXPECT_EQ(FindingRow(win.app, missing).action()->label(), "Write AGENTS.md");
}

TEST(ReadinessPage, AnAgentFixIsSelectedOnTheBoard) {
  PageWindow win(PageWindow::Workspace::folder, {{"package.json", R"({"scripts": {"test": "jest"}})"}});
  Finding untested = finding("tests", FindingState::warn, FixKind::task, "Add tests");
  untested.path = QStringLiteral("src");
  FindingRow row(win.app, untested);
  row.resize(600, 60);
  row.show();
  click(row.action());
  ASSERT_TRUE(waitUntil([&] { return win.app.tasks().selected() != nullptr; }));
  // The counterpart of the proposal above: this card is for an agent and is selected on the board
  // instead of opening a review.
  EXPECT_FALSE(win.app.tasks().selected()->byVelmora());
  EXPECT_TRUE(win.app.isViewShowing("view:agents"));
  // The check must find the card again from the finding alone, as rows depend on this to offer the
  // running task.
  EXPECT_EQ(win.app.readiness().cardFor(untested), win.app.tasks().selected());
}

TEST(ReadinessPage, AFreshPageChecksOnceAndShowsTheResult) {
  PageWindow win(
      PageWindow::Workspace::slowFolder,
      {{"package.json", R"({"scripts": {"test": "jest", "lint": "eslint ."}})"}, {"src/a.ts", "x\n"}});
  ReadinessCheck& check = win.app.readiness();
  auto* page = win.show(new ReadinessPage(win.app));
  // Read right after showing and without a wait, because the busy state is gone once the check has
  // finished.
  EXPECT_TRUE(check.busy());
  EXPECT_TRUE(page->showsSpinner());
  EXPECT_EQ(page->checkPill()->label(), QString::fromUtf8("Checking\u2026"));
  EXPECT_FALSE(page->checkPill()->acts());
  ASSERT_TRUE(waitUntil([&] { return !page->findingRows().isEmpty(); }));
  EXPECT_FALSE(page->showsSpinner());
  EXPECT_EQ(page->checkPill()->label(), "Check again");
  ASSERT_TRUE(page->score());
  EXPECT_EQ(page->findingRows().size(), check.readiness()->findings.size());
  EXPECT_EQ(page->score()->caption(), QStringLiteral("of %1 ready").arg(check.readiness()->findings.size()));
  EXPECT_EQ(page->titleText(), QString::fromUtf8("Project check \u00b7 ") + QDir(win.folder.root).dirName());
  QStringList kinds;
  // A tag holds the kind and the command with two spaces between them; only the part before the
  // first pair is compared.
  for (const QString& tag : page->commandTags()) kinds << tag.section("  ", 0, 0);
  // Only the two scripts in package.json give commands, so no other kind may appear.
  EXPECT_EQ(kinds, QStringList({"Test", "Lint"})) << page->commandTags().join(" | ").toStdString();

  // Another page shows the kept result and checks nothing.
  int runs = 0;
  // Adds one for each change told while the check is busy, so it stays 0 only if the second page
  // starts none. It has to be read before the click below, which starts a real run.
  QObject::connect(&check, &Notifier::changed, [&] { runs += check.busy(); });
  ReadinessPage again(win.app);
  win.settle();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(again.showsSpinner());

  // "Check again" runs it.
  click(page->checkPill());
  EXPECT_TRUE(check.busy());
  // Waits for both, since the check can be over before the page has redrawn its pill.
  ASSERT_TRUE(waitUntil([&] { return !check.busy() && page->checkPill()->label() == "Check again"; }));
}

TEST(ReadinessPage, WithoutAWorkspaceNothingIsCheckedAndTheTitleEndsAfterTheDot) {
  PageWindow win(PageWindow::Workspace::none);
  ReadinessPage page(win.app);
  win.settle();
  EXPECT_FALSE(win.app.readiness().busy());
  // With no result to show the page keeps its spinner although nothing is running, and the failed
  // check further down leaves it so.
  EXPECT_TRUE(page.showsSpinner());
  EXPECT_EQ(page.titleText(), QString::fromUtf8("Project check \u00b7 "));
  // A check that fails is told, and "Check again" is offered again.
  page.resize(800, 500);
  page.show();
  click(page.checkPill());
  ASSERT_TRUE(waitUntil([&] { return !win.texts().isEmpty(); }));
  EXPECT_EQ(win.texts(), QStringList({"No workspace is open"}));
  EXPECT_FALSE(win.app.readiness().busy());
  ASSERT_TRUE(waitUntil([&] { return page.checkPill()->label() == "Check again"; }));
  EXPECT_TRUE(page.showsSpinner());
}

TEST(ReadinessPage, CommandsAndSafetyNetsReadAsTheyShould) {
  PageWindow win(PageWindow::Workspace::folder, {{"go.mod", "module m\n"}, {"main.go", "package main\n"}});
  auto* page = win.show(new ReadinessPage(win.app));
  ASSERT_TRUE(waitUntil([&] { return !page->findingRows().isEmpty(); }));
  EXPECT_TRUE(page->showsNoNets()) << "None yet.";
  EXPECT_TRUE(labelTexts(page).contains("None yet."));
  QStringList kinds;
  // The five kinds must come in this fixed order, whatever the order in which they were found.
  for (const QString& tag : page->commandTags()) kinds << tag.section("  ", 0, 0);
  EXPECT_EQ(kinds, QStringList({"Build", "Test", "Lint", "Format", "Run"})) << "in their order";

  win.nets(R"({"nets": [{"scope": "src", "command": "go test ./src/...", "tests": ["src/a_test.go"]},
                        {"scope": "", "command": "go test ./...", "tests": ["a_test.go", "b_test.go"]}]})");
  ASSERT_TRUE(waitUntil([&] { return !page->showsNoNets(); }));
  // Each net gives two texts, its scope and its tests with the command. A scope "src" gets a
  // slash, an empty one reads as the whole project, and the count picks "file" or "files".
  EXPECT_EQ(page->netTexts(),
            QStringList({"src/", QString::fromUtf8("1 test file \u00b7 go test ./src/..."),
                         "The whole project", QString::fromUtf8("2 test files \u00b7 go test ./...")}));

  // Removing one saves the file without it.
  TarnIconButton* remove = nullptr;
  // The last match is taken, so the test does not assume which of the two nets goes and asks the
  // app afterwards which was kept.
  for (TarnIconButton* b : page->findChildren<TarnIconButton*>())
    if (b->toolTip() == "Remove this safety net" || b->accessibleName() == "Remove this safety net")
      remove = b;
  ASSERT_TRUE(remove);
  click(remove);
  ASSERT_TRUE(waitUntil([&] { return win.app.safetyNets().nets().size() == 1; }));
  // Two texts are one net. The list in the app changes first and the page follows, so each has its
  // own wait.
  ASSERT_TRUE(waitUntil([&] { return page->netTexts().size() == 2; }));
  const QString kept = win.app.safetyNets().nets().first().command;
  const QByteArray file = win.folder.read(SafetyNets::kFile);
  // The quotes are part of the search, so only the key is counted: one key means that one net is
  // left in the file.
  EXPECT_EQ(file.count("\"command\""), 1) << file.toStdString();
  EXPECT_TRUE(file.contains(kept.toUtf8()));
}

TEST(ReadinessPage, AddingANetForTheProjectSelectsItsTask) {
  PageWindow win(PageWindow::Workspace::folder, {{"go.mod", "module m\n"}});
  auto* page = win.show(new ReadinessPage(win.app));
  Pill* add = nullptr;
  for (Pill* p : page->findChildren<Pill*>())
    if (p->label() == "Add one for the project") add = p;
  ASSERT_TRUE(add);
  click(add);
  ASSERT_TRUE(waitUntil([&] { return win.app.tasks().selected() != nullptr; }));
  // The net is not there yet: the task carries a note of what to do once its result is accepted,
  // and that note must name a safety net.
  EXPECT_TRUE(win.app.tasks().selected()->afterAccept.contains("safetynet:"));
  EXPECT_TRUE(win.app.isViewShowing("view:agents"));
}

}  // namespace
