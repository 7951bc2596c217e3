// The full-page board and the panel's board: columns, their order and widths, what is shown
// of each, the empty states, and cards dragged between columns.
#include "ui/agents/task_board_page.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include "task_board_page_fixture.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/pocket_card.h"
#include "ui/agents/task_card_tile.h"
#include "ui/kit/drag_controller.h"
#include "ui/kit/empty_state.h"
#include "workbench/editor_tab.h"

namespace {

using testing_support::waitUntil;

// Keeps the order of the drops, so a comparison with the result checks the order of the columns as
// well as which ones are there.
QList<TaskColumn> columnsOf(const QList<ColumnDrop*>& drops) {
  QList<TaskColumn> out;
  for (ColumnDrop* d : drops) out << d->column();
  return out;
}

// Four columns of 270 make 1080, and the remaining 36 of 1116 are three gaps of 12. At 1516 the
// same gaps leave 1480, so each column gets 370. One pixel below 1116 the columns keep their 270
// and the row scrolls instead of shrinking them.
TEST(TaskBoardPage, TheColumnsShareTheRowFrom1116PixelsAndScrollSidewaysBelow) {
  BoardWindow win;
  win.add("One", TaskColumn::todo);
  const struct {
    const char* what;
    int width;
    int column;
    bool scrolls;
  } cases[] = {
      {"exactly 1116: four of 270, no bar", 1116, 270, false},
      {"1115: four of 270 in a sideways row", 1115, 270, true},
      {"1516: the width shared", 1516, 370, false},
  };
  for (const auto& c : cases) {
    TaskBoardPage page(win.app);
    // The page's own margins are added on both sides, so c.width is what the columns have to
    // share.
    page.resize(c.width + 2 * TaskBoardPage::kMargin, 700);
    page.show();
    win.settle();
    ASSERT_EQ(page.columns().size(), 4) << c.what;
    EXPECT_EQ(columnsOf(page.columns()),
              (QList<TaskColumn>{TaskColumn::todo, TaskColumn::working, TaskColumn::review, TaskColumn::done}));
    for (ColumnDrop* d : page.columns()) EXPECT_EQ(d->width(), c.column) << c.what;
    QScrollBar* bar = page.sideScroll()->horizontalScrollBar();
    EXPECT_EQ(bar->isVisible(), c.scrolls) << c.what;
    EXPECT_EQ(bar->maximum() > 0, c.scrolls) << c.what;
    // QRect's right() is the last pixel inside, so one is added to get the outer edge. In the
    // scrolling case the row still ends at 1116, one pixel past the 1115 that can be seen.
    EXPECT_EQ(page.columns().last()->geometry().right() + 1, c.scrolls ? 1116 : c.width) << c.what;
  }
}

TEST(TaskBoardPage, SubtitleAndEmptyStates) {
  BoardWindow win;
  {
    TaskBoardPage page(win.app);
    // Neither show() nor settle() comes first: the page has its content as soon as it is
    // constructed.
    ASSERT_TRUE(page.emptyState());
    EXPECT_EQ(page.emptyState()->titleLabel()->text(), "No tasks yet");
    EXPECT_EQ(page.subtitle(), "0 tasks");
    EXPECT_TRUE(page.columns().isEmpty());
  }
  // Proposal cards of the program count in the subtitle but show in no column.
  AgentTask& proposal = win.app.tasks().create("Add AGENTS.md", "readiness:agents", "Add AGENTS.md", "velmora");
  // Even with its column set to review the proposal gets no tile. The page does leave its empty
  // state, though, so all four columns appear and each holds only its placeholder.
  proposal.column = TaskColumn::review;
  TaskBoardPage page(win.app);
  EXPECT_FALSE(page.emptyState());
  EXPECT_EQ(page.subtitle(), "1 task");
  ASSERT_EQ(page.columns().size(), 4);
  QStringList placeholders;
  for (ColumnDrop* d : page.columns()) {
    EXPECT_TRUE(page.tiles(d->column()).isEmpty());
    // The texts are gathered column by column, so the list compared below also ties each
    // placeholder to its column, from To do to Done.
    for (EmptyColumn* e : d->findChildren<EmptyColumn*>()) placeholders << e->text();
  }
  EXPECT_EQ(placeholders, (QStringList{"Tasks waiting for an agent.", "Cards move here while an agent works on them.",
                                       "Finished work waits here for you to look over.", "Accepted work ends up here."}));
}

// With a busy session the subtitle splits into working and to review. Once nothing is busy it
// falls back to the plain total, here 3, although two cards still wait for review.
TEST(TaskBoardPage, TheHeaderCountsBusyCardsAndWhatWaitsForReview) {
  BoardWindow win;
  AgentTask& working = win.add("Working", TaskColumn::working);
  win.add("Review 1", TaskColumn::review);
  win.add("Review 2", TaskColumn::review);
  working.session = std::make_shared<AgentSession>();
  working.session->busy = true;
  TaskBoardPage page(win.app);
  EXPECT_EQ(page.subtitle(), "1 working · 2 to review");
  working.session->busy = false;
  // Read again with no events run in between, so subtitle() has to work from the tasks as they are
  // now and not from a text kept since the last build.
  EXPECT_EQ(page.subtitle(), "3 tasks");
}

TEST(TaskBoardPage, NewTaskClearsTheSelectionAndPlansOpensItsPage) {
  BoardWindow win;
  AgentTask& task = win.add("Selected", TaskColumn::todo);
  win.app.tasks().select(task);
  TaskBoardPage page(win.app);
  Pill* newTask = nullptr;
  Pill* plans = nullptr;
  for (Pill* p : page.findChildren<Pill*>()) {
    // The search covers every pill below the page, and the first one with this label is kept
    // should the label occur again further down.
    if (p->label() == "New task" && !newTask) newTask = p;
    if (p->label() == "Plans") plans = p;
  }
  ASSERT_TRUE(newTask && plans);
  EXPECT_TRUE(newTask->primary());
  page.show();
  // A press and a release at the same point make a tap. The release names no button because none
  // is held down any more by then.
  sendMouse(newTask, QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton);
  sendMouse(newTask, QEvent::MouseButtonRelease, {4, 4}, Qt::NoButton);
  // With nothing selected the agents panel is free for a new task, and the next check wants that
  // panel to have a place in the layout.
  EXPECT_EQ(win.app.tasks().selected(), nullptr);
  EXPECT_TRUE(win.app.layout.groupOf(ViewIds::agents));
  sendMouse(plans, QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton);
  sendMouse(plans, QEvent::MouseButtonRelease, {4, 4}, Qt::NoButton);
  EXPECT_TRUE(win.app.tabById("agent-plans"));
}

// The page has no limit, so all 60 cards get a tile. The panel stops at five, "Done 59" down to
// "Done 55", while the count beside its title still gives all 60.
TEST(TaskBoardPage, ThePageShowsEveryCardNewestFirstAndThePanelTheFiveNewestDone) {
  BoardWindow win;
  for (int i = 0; i < 60; ++i) win.add("Done " + QString::number(i), TaskColumn::done);
  TaskBoardPage page(win.app);
  const QList<TaskCardTile*> all = page.tiles(TaskColumn::done);
  ASSERT_EQ(all.size(), 60);
  EXPECT_EQ(all.first()->task()->title, "Done 59");
  BoardPanel panel(win.app);
  const QList<TaskCardTile*> shown = panel.tiles(TaskColumn::done);
  ASSERT_EQ(shown.size(), 5);
  EXPECT_EQ(shown.first()->task()->title, "Done 59");
  EXPECT_EQ(shown.last()->task()->title, "Done 55");
  ASSERT_TRUE(panel.titleOf(TaskColumn::done));
  EXPECT_EQ(panel.titleOf(TaskColumn::done)->text(), "DONE");
  EXPECT_EQ(panel.titleOf(TaskColumn::done)->count(), 60);
}

// The panel puts review before to do, unlike the page, and leaves out a column without cards:
// nothing is working here, so three columns remain.
TEST(BoardPanel, ColumnsWithCardsComeWhatWaitsFirst) {
  BoardWindow win;
  win.add("Todo", TaskColumn::todo);
  win.add("Review", TaskColumn::review);
  win.add("Done", TaskColumn::done);
  BoardPanel panel(win.app);
  EXPECT_FALSE(panel.emptyState());
  EXPECT_EQ(columnsOf(panel.columns()), (QList<TaskColumn>{TaskColumn::review, TaskColumn::todo, TaskColumn::done}));
  for (TaskCardTile* t : panel.tiles(TaskColumn::todo)) EXPECT_FALSE(t->fullPage());
}

// The panel counts as empty when it has neither a card to show nor an item waiting elsewhere; the
// program's own proposals don't fill it. Within the empty state, the pill to check the project
// also needs an open folder.
TEST(BoardPanel, EmptyStates) {
  struct Case {
    const char* what;
    bool open;
    bool proposal;
    bool waiting;
    bool empty;
    bool checkPill;
  };
  const Case cases[] = {
      {"no task, a folder open", true, false, false, true, true},
      {"no folder: no project to check", false, false, false, true, false},
      {"only the program's proposals", true, true, false, true, true},
      {"an item waits elsewhere", true, false, true, false, false},
  };
  for (const Case& c : cases) {
    BoardWindow win(true, c.open);
    if (c.proposal) win.app.tasks().create("Add AGENTS.md", "readiness:agents", "Add AGENTS.md", "velmora");
    if (c.waiting) win.waiting({pocketItem("other-1", "permission", "Run npm test")});
    BoardPanel panel(win.app);
    // Compared with the expected value instead of just tested, since the last case wants no empty
    // state. A failure ends the whole test, so the pointer is not followed when it is null.
    ASSERT_EQ(panel.emptyState() != nullptr, c.empty) << c.what;
    if (c.empty) {
      EXPECT_EQ(panel.emptyState()->titleLabel()->text(), "No tasks yet") << c.what;
      bool pill = false;
      for (Pill* p : panel.findChildren<Pill*>()) pill = pill || p->label() == "Check this project for agents";
      EXPECT_EQ(pill, c.checkPill) << c.what;
    } else {
      ASSERT_TRUE(panel.pocketTitle()) << c.what;
      EXPECT_EQ(panel.pocketTitle()->text(), "WAITING ON YOU ELSEWHERE");
      EXPECT_EQ(panel.pocketTitle()->count(), 1);
      ASSERT_EQ(panel.pocketCards().size(), 1);
      // An item waiting elsewhere is shown as a pocket card and brings no column with it.
      EXPECT_TRUE(panel.columns().isEmpty());
    }
  }
}

TEST(BoardPanel, CheckThisProjectOpensTheProjectCheck) {
  BoardWindow win;
  BoardPanel panel(win.app);
  panel.show();
  // If the pill were missing, the loop would click nothing and the check for the tab below would
  // fail, so its presence needs no check of its own.
  for (Pill* p : panel.findChildren<Pill*>())
    if (p->label() == "Check this project for agents") {
      sendMouse(p, QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton);
      sendMouse(p, QEvent::MouseButtonRelease, {4, 4}, Qt::NoButton);
    }
  EXPECT_TRUE(win.app.tabById("agent-readiness"));
}

// Gives null when the column is not on show, which in the panel is the case for every empty column
// outside a drag. The tests use the result without a check, so they may ask only for columns that
// are there.
ColumnDrop* dropOf(const QList<ColumnDrop*>& drops, TaskColumn column) {
  for (ColumnDrop* d : drops)
    if (d->column() == column) return d;
  return nullptr;
}

// Only the way from To do to Working starts the agent; the other moves change the column and leave
// the card without a session. A card's own column refuses it, so that drop changes nothing, yet it
// still ends the drag.
TEST(TaskBoardPage, DroppingACard) {
  struct Case {
    const char* what;
    TaskColumn from, to;
    TaskColumn after;
    bool started;
  };
  const Case cases[] = {
      {"to do onto working starts it", TaskColumn::todo, TaskColumn::working, TaskColumn::working, true},
      {"review onto working only moves it", TaskColumn::review, TaskColumn::working, TaskColumn::working, false},
      {"done onto to do only moves it", TaskColumn::done, TaskColumn::todo, TaskColumn::todo, false},
      {"to do onto done only moves it", TaskColumn::todo, TaskColumn::done, TaskColumn::done, false},
      {"onto its own column nothing", TaskColumn::review, TaskColumn::review, TaskColumn::review, false},
  };
  for (const Case& c : cases) {
    BoardWindow win;
    // The first case really starts the card's agent, so each card is given the fixture's fake one.
    AgentTask& task = win.add("Dragged", c.from, QStringLiteral("manual"), TaskPlace::live, win.fakeAgent());
    TaskBoardPage page(win.app);
    page.resize(1200, 700);
    win.showPlaced(&page);
    win.settle();
    ASSERT_EQ(page.tiles(c.from).size(), 1) << c.what;
    startDrag(page.tiles(c.from).first());
    ASSERT_TRUE(DragController::current().drag()) << c.what;
    ColumnDrop* target = dropOf(page.columns(), c.to);
    hoverOver(target);
    // highlighted() tells at once whether the column is lit, so no wait is needed here;
    // highlight() is the value that fades.
    EXPECT_EQ(target->highlighted(), c.from != c.to) << c.what;
    EXPECT_EQ(target->accepts(task), c.from != c.to) << c.what;
    dropOn(target);
    EXPECT_FALSE(TaskCardTile::dragged().task()) << c.what;
    EXPECT_EQ(task.column, c.after) << c.what;
    EXPECT_EQ(task.session != nullptr, c.started) << c.what;
    win.settle();
  }
}

// The card waits in To do but already owns a busy session, so the start caused by the drop is
// refused. The user must learn of it through one notice, worded without the "Exception: " in
// front.
TEST(TaskBoardPage, AStartThatFailsOnADropIsANotice) {
  BoardWindow win;
  AgentTask& task = win.add("Busy already", TaskColumn::todo);
  AgentSession* session = win.app.agents().newSession(task.agent, std::nullopt, false, task.id);
  // newSession() hands out a plain pointer; shared() gives the shared one that the card has to
  // hold.
  task.session = win.app.agents().shared(session);
  session->busy = true;
  TaskBoardPage page(win.app);
  page.resize(1200, 700);
  win.showPlaced(&page);
  startDrag(page.tiles(TaskColumn::todo).first());
  dropOn(dropOf(page.columns(), TaskColumn::working));
  win.settle();
  ASSERT_EQ(win.toasts.size(), 1);
  EXPECT_TRUE(win.toasts.first().contains("is busy with another turn")) << win.toasts.first().toStdString();
  EXPECT_FALSE(win.toasts.first().startsWith("Exception: "));
  // The flag was set by hand, with no turn behind it that would ever clear it, and settleTurns()
  // takes a busy session for one still at work.
  session->busy = false;
}

// highlighted() switches at once while highlight() moves between 0.0 and 1.0 over time. Going back
// over the card's own column fades the other one out and lights nothing, because that column does
// not accept the card.
TEST(TaskBoardPage, TheHighlightFadesInOverAnotherColumnAndOut) {
  BoardWindow win;
  win.add("Dragged", TaskColumn::todo);
  TaskBoardPage page(win.app);
  page.resize(1200, 700);
  win.showPlaced(&page);
  win.settle();
  startDrag(page.tiles(TaskColumn::todo).first());
  ColumnDrop* review = dropOf(page.columns(), TaskColumn::review);
  hoverOver(review);
  EXPECT_TRUE(waitUntil([&] { return review->highlight() == 1.0; }));
  ColumnDrop* todo = dropOf(page.columns(), TaskColumn::todo);
  hoverOver(todo);
  EXPECT_FALSE(review->highlighted());
  EXPECT_FALSE(todo->highlighted());
  EXPECT_TRUE(waitUntil([&] { return review->highlight() == 0.0; }));
  DragController::current().cancel();
}

TEST(BoardPanel, EveryColumnTakesADropWhileACardIsDragged) {
  BoardWindow win;
  AgentTask& task = win.add("Dragged", TaskColumn::todo);
  BoardPanel panel(win.app);
  panel.resize(360, 800);
  win.showPlaced(&panel);
  win.settle();
  EXPECT_EQ(columnsOf(panel.columns()), QList<TaskColumn>{TaskColumn::todo});
  startDrag(panel.tiles(TaskColumn::todo).first());
  ASSERT_TRUE(TaskCardTile::dragged().task());
  // The extra columns come with a rebuild that runs from the event loop. It replaces columns and
  // tiles, so pointers to them have to be fetched again afterwards, as done below.
  win.settle();
  EXPECT_EQ(columnsOf(panel.columns()),
            (QList<TaskColumn>{TaskColumn::review, TaskColumn::working, TaskColumn::todo, TaskColumn::done}));
  // The rebuilt tile of the dragged card is the dimmed one.
  ASSERT_EQ(panel.tiles(TaskColumn::todo).size(), 1);
  EXPECT_TRUE(panel.tiles(TaskColumn::todo).first()->graphicsEffect());
  ColumnDrop* done = dropOf(panel.columns(), TaskColumn::done);
  // An empty column has no cards to give it height, so it needs this minimum to be a target that
  // can be hit.
  EXPECT_GE(done->height(), BoardPanel::kDropArea);
  dropOn(done);
  win.settle();
  EXPECT_EQ(task.column, TaskColumn::done);
  // To do has lost its only card and the drag is over, so the panel is back to showing just the
  // columns with cards.
  EXPECT_EQ(columnsOf(panel.columns()), QList<TaskColumn>{TaskColumn::done});

  // A drag let go outside every column leaves the columns as they were.
  startDrag(panel.tiles(TaskColumn::done).first());
  win.settle();
  EXPECT_EQ(panel.columns().size(), 4);
  DragController::current().cancel();
  win.settle();
  EXPECT_EQ(columnsOf(panel.columns()), QList<TaskColumn>{TaskColumn::done});
}

// A notify may come with each piece of streamed text, so the boards must rebuild only if something
// they show is different. builds() counts the rebuilds, which makes a needless one visible.
TEST(TaskBoardPage, ANotifyThatChangesNothingShownBuildsNothing) {
  BoardWindow win;
  AgentTask& task = win.add("Streaming", TaskColumn::working);
  task.session = std::make_shared<AgentSession>();
  task.session->busy = true;
  task.session->status = "Thinking";
  TaskBoardPage page(win.app);
  BoardPanel panel(win.app);
  win.settle();
  // Taken after settling, so the builds from setting up are not counted as answers to the notifies
  // below.
  const int pageBuilds = page.builds(), panelBuilds = panel.builds();
  // A streamed chunk: the engine notifies, nothing the boards show changed.
  win.app.agents().notify();
  win.app.tasks().notify();
  win.settle();
  EXPECT_EQ(page.builds(), pageBuilds);
  EXPECT_EQ(panel.builds(), panelBuilds);
  // The status line changed: both show it.
  task.session->status = "Editing src/app.ts";
  win.app.agents().notify();
  win.settle();
  // Exactly one more: the change of status must not lead to several builds.
  EXPECT_EQ(page.builds(), pageBuilds + 1);
  EXPECT_EQ(panel.builds(), panelBuilds + 1);
  ASSERT_EQ(page.tiles(TaskColumn::working).size(), 1);
  EXPECT_EQ(page.tiles(TaskColumn::working).first()->status(), "Editing src/app.ts");
  // So does a selection, which changes a card's fill.
  win.app.tasks().select(task);
  win.settle();
  // Two above the starting count, one for the status and one for the selection.
  EXPECT_EQ(page.builds(), pageBuilds + 2);
}

// A rebuild makes new lists, which would start at the top. The page and the panel each have to
// carry the scroll positions over, or the user would lose their place whenever a card changes.
TEST(TaskBoardPage, ARebuildKeepsWhereTheListsWereScrolled) {
  BoardWindow win;
  for (int i = 0; i < 40; ++i) win.add("Card " + QString::number(i), TaskColumn::todo);
  TaskBoardPage page(win.app);
  page.resize(1000, 500);
  page.show();
  win.settle();
  // Looks the bars up at each call. The rebuild may replace the widgets, so a pointer kept from
  // before it could point to one that is gone.
  const auto bars = [&] {
    return std::pair{page.sideScroll()->horizontalScrollBar(),
                     page.columns().first()->findChild<QScrollArea*>()->verticalScrollBar()};
  };
  // A scroll bar cuts a value off at its maximum, so with a shorter list the 300 set below would
  // not be reached.
  ASSERT_GT(bars().second->maximum(), 300);
  // The row needs 1116 and the page is 1000 wide, margins included, so at least 116 are hidden and
  // 90 is within reach.
  bars().first->setValue(90);
  bars().second->setValue(300);
  // The card goes into another column: it forces a rebuild but leaves the length of the scrolled
  // To do list as it was.
  win.add("Newer", TaskColumn::review);
  win.settle();
  // Proves that the rebuild has happened; without it the unchanged positions below would mean
  // nothing.
  EXPECT_EQ(page.tiles(TaskColumn::review).size(), 1);
  EXPECT_EQ(bars().first->value(), 90);
  EXPECT_EQ(bars().second->value(), 300);

  BoardPanel panel(win.app);
  panel.resize(360, 400);
  panel.show();
  win.settle();
  QScrollBar* bar = panel.findChild<QScrollArea*>()->verticalScrollBar();
  bar->setValue(500);
  // Done is the panel's last column, so the new card adds its height below and nothing above the
  // scrolled position moves.
  win.add("Newest", TaskColumn::done);
  win.settle();
  ASSERT_TRUE(panel.titleOf(TaskColumn::done));
  EXPECT_EQ(panel.findChild<QScrollArea*>()->verticalScrollBar()->value(), 500);
}

}  // namespace
