/*
 * Tests the bar of view buttons on three levels: the free functions that work out the button ids
 * and the git count, the live widget on a BarWindow, and the button size on touch platforms.
 * Layout tests change the model through w.app, let queued notifications run with settle(), and
 * then look the buttons up again. Clicks are judged by the calls the fake host records as text,
 * and badge numbers come from callbacks that the bar asks.
 */
#include "ui/shell/activity_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "bar_fixture.h"
#include "ui/kit/pointer_kind.h"

namespace {

// Each dock gets one group, with left and right open and bottom closed. The group passed beside
// the docks is empty, so a view missing from all three lists is held nowhere in the layout.
WorkbenchLayout layoutWith(QStringList left, QStringList right, QStringList bottom = {}) {
  QMap<DockSide, Dock> docks;
  docks[DockSide::left] = Dock{PaneGroup::make(left), true, 280};
  docks[DockSide::right] = Dock{PaneGroup::make(right), true, 380};
  docks[DockSide::bottom] = Dock{PaneGroup::make(bottom), false, 240};
  return WorkbenchLayout(std::move(docks), PaneGroup::make());
}

TEST(ActivityViewIds, FollowTheLeftDockThenTheLeftHomeViews) {
  using namespace ViewIds;
  struct Case {
    const char* what;
    QStringList left, right, bottom;
    bool offered;
    QStringList expected;
  };
  // Views in the left dock come first, in dock order, followed by the left-home views that no dock
  // holds. With search and output on the left, that gives search, output, then explorer, git, run,
  // extensions, and vscode last if offered is true. Git in the right dock is left out rather than
  // appended.
  const Case cases[] = {
      {"the defaults",
       {explorer, search, git, run, extensions},
       {agents},
       {output, problems, logs, terminal},
       false,
       {explorer, search, git, run, extensions}},
      {"left dock first, in its order",
       {search, output},
       {agents},
       {problems, logs, terminal},
       false,
       {search, output, explorer, git, run, extensions}},
      {"extension views when offered",
       {search, output},
       {agents},
       {problems, logs, terminal},
       true,
       {search, output, explorer, git, run, extensions, vscode}},
      {"a view moved to the right goes",
       {explorer, search, run, extensions},
       {agents, git},
       {},
       false,
       {explorer, search, run, extensions}},
      {"agents has no button, terminal does",
       {agents, terminal},
       {},
       {},
       false,
       {terminal, explorer, search, git, run, extensions}},
      {"items that are no views are skipped",
       {"file:/a.txt", explorer},
       {},
       {},
       false,
       {explorer, search, git, run, extensions}},
      {"bottom-home views stay out when no group holds them",
       {},
       {},
       {},
       false,
       {explorer, search, git, run, extensions}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(activityViewIds(layoutWith(c.left, c.right, c.bottom), c.offered), c.expected);
  }
}

TEST(ActivityViewIds, ReadGroupsOfASplitLeftDockDepthFirst) {
  using namespace ViewIds;
  WorkbenchLayout layout = layoutWith({}, {});
  // The split is nested on purpose: logs is the first child, and the second child is itself a
  // split of git and explorer. Depth first that reads logs, git, explorer; the left-home views not
  // yet seen follow in their usual order.
  layout.docks[DockSide::left].root = PaneSplit::make(
      SplitAxis::column,
      {PaneGroup::make({logs}),
       PaneSplit::make(SplitAxis::row, {PaneGroup::make({git}), PaneGroup::make({explorer})})});
  EXPECT_EQ(activityViewIds(layout, false), (QStringList{logs, git, explorer, search, run, extensions}));
}

TEST(ChangedPathCount, CountsEachFileOnce) {
  GitStatus status;
  // The file a.txt has two entries that differ only in the last flag, so three entries make two
  // paths.
  status.changes = {{"a.txt", ChangeKind::modified, true},
                    {"a.txt", ChangeKind::modified, false},
                    {"b.txt", ChangeKind::untracked, false}};
  EXPECT_EQ(changedPathCount(status), 2);
  EXPECT_EQ(changedPathCount(GitStatus()), 0);
}

// Member order matters: the window is built before the bar, which takes its app and host. The
// callbacks capture this, so a test only assigns problems or git, and the bar sees the new value
// when it next asks.
struct ActivityBarTest : ::testing::Test {
  BarWindow w;
  ActivityBar bar{*w.app, w.host};
  int problems = 0;
  std::optional<GitStatus> git;

  ActivityBarTest() {
    bar.resize(ActivityBar::kWidth, 600);
    bar.show();
    bar.setSources({.gitStatus = [this] { return git; }, .problemCount = [this] { return problems; }});
  }
};

TEST_F(ActivityBarTest, ButtonsToggleTheirViews) {
  for (const QString& id : bar.viewIds()) {
    ActivityButton* b = bar.button(id);
    ASSERT_TRUE(b);
    QTest::mouseClick(b, Qt::LeftButton);
    // Exactly one call is expected per click, so take() must also empty the record; otherwise the
    // second button would see the first one's call too.
    EXPECT_EQ(w.host.take(), QStringList{"toggleView:" + id});
  }
  QTest::mouseClick(bar.settingsButton(), Qt::LeftButton);
  EXPECT_EQ(w.host.take(), QStringList{"page:" + QString::number(int(PageKind::settings))});
}

TEST_F(ActivityBarTest, MarksTheShownViewActive) {
  // The left dock shows the explorer; the others wait behind it.
  EXPECT_TRUE(bar.button(ViewIds::explorer)->active());
  EXPECT_FALSE(bar.button(ViewIds::search)->active());
  w.app->revealView(ViewIds::search);
  BarWindow::settle();
  EXPECT_TRUE(bar.button(ViewIds::search)->active());
  EXPECT_FALSE(bar.button(ViewIds::explorer)->active());

  // A new predicate applies at once, without settle(), and overrides the layout: git is marked
  // although search is still the view in front.
  bar.setIsActive([](const QString& id) { return id == ViewIds::git; });
  EXPECT_TRUE(bar.button(ViewIds::git)->active());
  EXPECT_FALSE(bar.button(ViewIds::search)->active());
}

TEST_F(ActivityBarTest, FollowsTheLayout) {
  w.app->dockItem(ViewIds::git, DockSide::right);
  BarWindow::settle();
  // A view outside the left dock has no button and button() gives null, so pointers are looked up
  // afresh after each layout change.
  EXPECT_EQ(bar.button(ViewIds::git), nullptr);
  EXPECT_FALSE(bar.viewIds().contains(ViewIds::git));
  w.app->dockItem(ViewIds::problems, DockSide::left);
  BarWindow::settle();
  ASSERT_TRUE(bar.button(ViewIds::problems));
  QTest::mouseClick(bar.button(ViewIds::problems), Qt::LeftButton);
  EXPECT_EQ(w.host.take(), QStringList{"toggleView:" + ViewIds::problems});
}

TEST_F(ActivityBarTest, BadgesCountWhatTheServicesReport) {
  problems = 3;
  git = GitStatus();
  git->changes = {{"a", ChangeKind::modified, true}, {"a", ChangeKind::modified, false}};
  bar.setSources({.gitStatus = [this] { return git; },
                  .extensionUpdates = [] { return 4; },
                  .problemCount = [this] { return problems; }});
  // The problems view must be in the left dock to have a button; without this move the lookup
  // below would give null.
  w.app->dockItem(ViewIds::problems, DockSide::left);
  BarWindow::settle();
  EXPECT_EQ(bar.button(ViewIds::git)->badge(), 1);
  EXPECT_EQ(bar.button(ViewIds::extensions)->badge(), 4);
  EXPECT_EQ(bar.button(ViewIds::problems)->badge(), 3);
  EXPECT_EQ(bar.button(ViewIds::explorer)->badge(), 0);

  problems = 0;
  // Assigning the variable does not notify the bar; this call makes it ask its callbacks again.
  bar.sourcesChanged();
  EXPECT_EQ(bar.button(ViewIds::problems)->badge(), 0);
  // Without the services nothing is counted.
  bar.setSources({});
  EXPECT_EQ(bar.button(ViewIds::git)->badge(), 0);
  EXPECT_EQ(bar.button(ViewIds::extensions)->badge(), 0);
}

TEST_F(ActivityBarTest, SettingsDotOnlyWhileAnUpdateIsAvailable) {
  struct Case {
    UpdateStage stage;
    bool dot;
  };
  // The available stage stands between stages without a dot, so the dot has to go off again as
  // well as come on.
  const Case cases[] = {
      {UpdateStage::idle, false},        {UpdateStage::available, true}, {UpdateStage::ready, false},
      {UpdateStage::downloading, false}, {UpdateStage::checking, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.stage));
    w.updates.set(c.stage, "2.0.0");
    BarWindow::settle();
    EXPECT_EQ(bar.settingsButton()->dotShown(), c.dot);
    EXPECT_EQ(bar.settingsButton()->toolTip(), c.dot ? "Settings · update available" : "Settings (Ctrl+,)");
  }
}

TEST_F(ActivityBarTest, AccountButtonSitsAboveSettings) {
  auto* account = new QLabel("A");
  account->setFixedSize(52, 48);
  bar.setAccountButton(account);
  QCoreApplication::processEvents();
  // QRect::bottom() is top + height - 1, so the added 1 gives the first row below the account
  // button.
  EXPECT_EQ(account->geometry().bottom() + 1, bar.settingsButton()->geometry().top());
}

}  // namespace

namespace {

TEST(ActivityButtonSize, TallerOnTouchFirstDevices) {
  struct Case {
    bool phone;
    int height;
  };
  for (const Case& c : {Case{false, 48}, Case{true, 56}}) {
    SCOPED_TRACE(c.phone);
    // The platform and the seen-mouse state are set before the bar is built, so the button is
    // created under the case's conditions.
    setTouchPlatform(c.phone);
    resetMouseSeenForTest();
    BarWindow w;
    ActivityBar bar(*w.app, w.host);
    EXPECT_EQ(bar.button(ViewIds::explorer)->height(), c.height);
    EXPECT_EQ(bar.button(ViewIds::explorer)->width(), ActivityBar::kWidth);
  }
  // The flag outlives this test, so it is put back for the tests that run after it in the same
  // process.
  setTouchPlatform(false);
}

}  // namespace
