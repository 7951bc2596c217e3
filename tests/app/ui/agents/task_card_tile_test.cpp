// The task card tile: what it reads for each column, its tag row, the tap and the drag.
#include "ui/agents/task_card_tile.h"

#include <gtest/gtest.h>

#include "agents/second_opinion.h"
#include "state/layout.h"
#include "task_board_page_fixture.h"
#include "ui/agents/agent_parts.h"
#include "ui/kit/drag_controller.h"
#include "ui/kit/menus.h"

namespace {

// The part before the first colon picks the label and has to match whole: "planning:x" is not
// taken for "plan". Only "second" looks further, where "race" has a label of its own and anything
// else, even nothing, is a second opinion. A source typed by hand or not known gives an empty
// label.
TEST(TaskCardTile, SourceLabels) {
  const struct {
    const char* source;
    const char* label;
  } cases[] = {
      {"readiness:agents-md", "Readiness fix"},  {"plan:p1:2", "Plan step"},
      {"planfile:auth", "Drafting a plan"},      {"template:fix", "From a template"},
      {"phone", "Started from phone"},           {"todo:src/a.ts:3", "From a TODO"},
      {"second:race:t1", "Race"},                {"second:review:t1", "Second opinion"},
      {"second", "Second opinion"},              {"map:core", "From the project map"},
      {"safety:tests", "Safety net"},            {"manual", ""},
      {"", ""},                                  {"planning:x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sourceLabel(c.source), QString::fromUtf8(c.label)) << c.source;
}

// The line is the agent's name, a dot and a status chosen by the column. In To do a detail from a
// failed start replaces the place of work, and in Done a rejection wins over the number of
// accepted files.
TEST(TaskCardTile, TheSecondLineReadsTheColumnAndTheFailure) {
  BoardWindow win;
  const QString name = win.agentName();
  struct Case {
    const char* what;
    TaskColumn column;
    // Changes a fresh card into the state of the case, before the tile is built from it.
    std::function<void(AgentTask&)> set;
    QString status;
    bool error;
  };
  const QDateTime when = QDateTime::currentDateTimeUtc();
  const Case cases[] = {
      {"to do, live", TaskColumn::todo, [](AgentTask&) {}, "Will work live in your files", false},
      {"to do, worktree", TaskColumn::todo, [](AgentTask& t) { t.place = TaskPlace::worktree; },
       "Will work in a worktree", false},
      {"to do, failed start", TaskColumn::todo, [](AgentTask& t) { t.detail = "claude: command not found"; },
       "claude: command not found", true},
      {"working without a session", TaskColumn::working, [](AgentTask&) {}, "Working", false},
      {"review, no files", TaskColumn::review, [](AgentTask&) {}, "Answered, no file changes", false},
      {"review, one file", TaskColumn::review, [](AgentTask& t) { t.filesChanged = 1; }, "1 file changed", false},
      {"review, three files", TaskColumn::review, [](AgentTask& t) { t.filesChanged = 3; }, "3 files changed",
       false},
      {"done, nothing accepted", TaskColumn::done, [](AgentTask&) {}, "Done", false},
      {"done, one accepted", TaskColumn::done, [](AgentTask& t) { t.filesAccepted = 1; }, "1 file accepted", false},
      {"done, two accepted", TaskColumn::done, [](AgentTask& t) { t.filesAccepted = 2; }, "2 files accepted", false},
      {"done, rejected whatever was accepted", TaskColumn::done,
       [when](AgentTask& t) {
         t.filesAccepted = 4;
         t.rejectedAt = when;
       },
       "Rejected", false},
  };
  for (const TarnColors* scheme : {&nightScheme()}) {
    for (const Case& c : cases) {
      AgentTask& task = win.add("Fix the login", c.column);
      c.set(task);
      TaskCardTile tile(win.app, win.keep(task), true);
      EXPECT_EQ(tile.secondLine(), name + QStringLiteral(" · ") + c.status) << c.what;
      // The expected colours come from the night scheme, so the window has to use that scheme when
      // it is made without arguments.
      EXPECT_EQ(tile.secondLineColor(), c.error ? scheme->error() : scheme->subtext()) << c.what;
      // The border stays neutral in every case: a failure shows in the colour of the text and not
      // around the card.
      EXPECT_EQ(tile.borderColor(), Glass::neutralBorder(*scheme)) << c.what;
    }
  }
}

// The order is fixed: badges as they were set, the number of checkpoints, the tokens, then the
// source. Tokens are shortened from the thousands on, so 12345 reads "12k tokens" while 999 is
// written out. A part with nothing to tell adds no tag, so a plain card has an empty row.
TEST(TaskCardTile, TheTagRowHoldsBadgesCheckpointsTokensAndTheSource) {
  BoardWindow win;
  struct Case {
    const char* what;
    std::function<void(AgentTask&)> set;
    QStringList tags;
  };
  const Case cases[] = {
      {"a hand-typed task has no tag row", [](AgentTask&) {}, {}},
      {"badges first, in their order, then the rest",
       [](AgentTask& t) {
         t.badges.set("test", TaskBadge{BadgeState::fail, "2 failed"});
         t.badges.set("lint", TaskBadge{BadgeState::pass, ""});
         t.checkpoints.append(Checkpoint{"before turn 1", QDateTime::currentDateTimeUtc(), std::nullopt, {}, {}});
         t.checkpoints.append(Checkpoint{"before turn 2", QDateTime::currentDateTimeUtc(), std::nullopt, {}, {}});
         t.tokens = 12345;
         t.source = "plan:p1:1";
       },
       {"test", "lint", "checkpoint 2", "12k tokens", "Plan step"}},
      {"tokens alone", [](AgentTask& t) { t.tokens = 999; }, {"999 tokens"}},
  };
  for (const Case& c : cases) {
    AgentTask& task = win.add("Tags", TaskColumn::review);
    c.set(task);
    TaskCardTile tile(win.app, win.keep(task), false);
    EXPECT_EQ(tile.tagTexts(), c.tags) << c.what;
  }
}

TEST(TaskCardTile, ARaceShowsOnBothCardsUntilTheRivalIsRejected) {
  BoardWindow win;
  // The rival runs on the agent at index 1, so the fixture has to offer at least two.
  ASSERT_GE(win.app.agents().agents().size(), 2);
  AgentTask& first = win.add("Speed up search", TaskColumn::review);
  AgentTask& rival = win.app.tasks().create(first.goal, "second:race:" + first.id, first.title, win.agentId(1), {},
                                            TaskPlace::worktree);
  // This id is the link between the two cards. The rival's "Race" comes from its own source, but
  // the first card has no such source and must find its rival through the link.
  rival.secondOf = first.id;
  rival.column = TaskColumn::review;

  TaskCardTile rivalTile(win.app, win.keep(rival), true);
  EXPECT_EQ(rivalTile.tagTexts(), QStringList{"Race"});
  TaskCardTile firstTile(win.app, win.keep(first), true);
  EXPECT_EQ(firstTile.tagTexts(), QStringList{"Racing " + win.agentName(1)});

  // A rejected rival no longer races, so a tile built for the first card from now on has no tag at
  // all.
  rival.rejectedAt = QDateTime::currentDateTimeUtc();
  TaskCardTile after(win.app, win.keep(first), true);
  EXPECT_TRUE(after.tagTexts().isEmpty());
}

// The same long title is cut at three lines on the page and at two in the panel, so the two
// heights differ by one line of text. This holds only while everything else on the card is equally
// high in both forms.
TEST(TaskCardTile, TheTitleIsCutAfterThreeLinesOnThePageAndTwoInThePanel) {
  BoardWindow win;
  AgentTask& task = win.add(QString("word ").repeated(80), TaskColumn::todo);
  TaskCardTile page(win.app, win.keep(task), true);
  TaskCardTile panel(win.app, win.keep(task), false);
  EXPECT_EQ(page.titleLines(), 3);
  EXPECT_EQ(panel.titleLines(), 2);
  // One line of title more or less is the whole difference in height.
  AgentTask& shortTask = win.add("Short", TaskColumn::todo);
  TaskCardTile one(win.app, win.keep(shortTask), true);
  const int line = page.heightForWidth(260) - panel.heightForWidth(260);
  EXPECT_GT(line, 10);
  // Three lines against one: the short title must save exactly two lines, so the card may not keep
  // room for lines it doesn't use.
  EXPECT_EQ(page.heightForWidth(260) - one.heightForWidth(260), 2 * line);
}

TEST(TaskCardTile, ATapSelectsTheTaskAndShowsTheAgentsPanel) {
  BoardWindow win;
  AgentTask& task = win.add("Open me", TaskColumn::review);
  auto* tile = new TaskCardTile(win.app, win.keep(task), true);
  // No layout holds this tile, so it is given the height it asks for at that width before it is
  // clicked.
  tile->resize(260, tile->heightForWidth(260));
  tile->show();
  sendMouse(tile, QEvent::MouseButtonPress, {20, 10}, Qt::LeftButton);
  sendMouse(tile, QEvent::MouseButtonRelease, {20, 10}, Qt::NoButton);
  EXPECT_EQ(win.app.tasks().selected(), &task);
  // A tap has to do more than select: the agents view must be the active tab of its group, and the
  // dock that holds the group must be open, or the user would see nothing happen.
  const auto group = win.app.layout.groupOf(ViewIds::agents);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->active, ViewIds::agents);
  EXPECT_TRUE(win.app.layout.docks[*win.app.layout.sideOf(group)].open);
  // Selected, the card takes the selected-row fill.
  TaskCardTile again(win.app, win.keep(task), true);
  EXPECT_EQ(again.fillColor(), win.app.colors().selectedFill());
  delete tile;
}

// fillColor() is the colour a tile is heading for and shownFill() the one it shows at the moment.
// Boards replace their tiles on a rebuild, so a fade has to go on across two tile objects.
TEST(TaskCardTile, ARebuiltCardFadesToItsNewFill) {
  BoardWindow win;
  AgentTask& task = win.add("Fade", TaskColumn::review);
  const QRgb plain = Glass::cardFill(win.app.colors());
  {
    // This tile is gone at the end of the block, so the colour it showed has to be remembered
    // outside it for the next tile to start from.
    TaskCardTile before(win.app, win.keep(task), true);
    EXPECT_EQ(before.shownFill(), plain);
  }
  win.app.tasks().select(task);
  TaskCardTile after(win.app, win.keep(task), true);
  EXPECT_EQ(after.fillColor(), win.app.colors().selectedFill());
  EXPECT_EQ(after.shownFill(), plain);
  EXPECT_TRUE(testing_support::waitUntil([&] { return after.shownFill() == after.fillColor(); }));
  // Built again with nothing changed, it starts where it is.
  TaskCardTile again(win.app, win.keep(task), true);
  // No wait here: the last colour shown is already the target, so an unchanged card must not flash
  // when it is rebuilt.
  EXPECT_EQ(again.shownFill(), again.fillColor());
}

// Start is offered because the card is in To do, and the moves name the three other columns but
// not its own.
TEST(TaskCardTile, TheMenuOffersStartOnlyInToDoAndMovesToTheOtherColumns) {
  BoardWindow win;
  AgentTask& todo = win.add("Menu", TaskColumn::todo);
  auto* tile = new TaskCardTile(win.app, win.keep(todo), true);
  tile->resize(260, 80);
  tile->show();
  // The menu event is sent straight to the tile, with the global position worked out from the same
  // point as the local one.
  QContextMenuEvent e(QContextMenuEvent::Mouse, {20, 20}, tile->mapToGlobal(QPoint(20, 20)));
  QApplication::sendEvent(tile, &e);
  ContextMenuPanel* menu = shownMenu();
  ASSERT_TRUE(menu);
  QStringList labels;
  // Rows that carry no action can't be chosen, so they are left out of the comparison.
  for (const MenuEntry& entry : menu->rows())
    if (entry.action) labels << entry.label;
  // The card's one menu: the second opinions sit between starting and moving.
  EXPECT_EQ(labels, (QStringList{"Start", "Race Codex on this task", "Race Gemini CLI on this task", "Move to Working",
                                 "Move to Needs review", "Move to Done", "Delete task"}));
  for (const MenuEntry& entry : menu->rows())
    if (entry.label == "Move to Done") entry.action();
  // Moving the card to Done through the menu changes its column only; no session may come of it.
  EXPECT_EQ(todo.column, TaskColumn::done);
  EXPECT_FALSE(todo.session);
  menu->close();
  delete tile;
}

// The dragged task is shared by all tiles, as dragged() is static. Each way a drag can end, by
// release or by cancel, has to clear it, or the boards would go on showing a card as dragged.
TEST(TaskCardTile, ADragCarriesTheTaskAndEndsWithNoneDragged) {
  BoardWindow win;
  AgentTask& task = win.add("Drag me", TaskColumn::todo);
  auto* tile = new TaskCardTile(win.app, win.keep(task), false);
  tile->resize(300, tile->heightForWidth(300));
  // The position of the picture is checked in global coordinates below, so the tile needs a
  // settled place on the screen.
  win.showPlaced(tile);
  EXPECT_FALSE(TaskCardTile::dragged().task());
  startDrag(tile);
  ASSERT_TRUE(DragController::current().drag());
  EXPECT_EQ(TaskCardTile::dragged().task().get(), &task);
  // The tile stays where it was, dimmed; the picture is a card as wide as the tile.
  EXPECT_TRUE(tile->graphicsEffect());
  ASSERT_TRUE(DragController::current().chip());
  EXPECT_EQ(DragController::current().chip()->width(), 300);
  // It hangs from the pointer where the tile was grabbed (startDrag presses at the centre).
  sendMouse(tile, QEvent::MouseMove, {40, 10}, Qt::LeftButton);
  // The picture keeps the offset of the grab. A tile 300 wide has its centre at x 149, so with the
  // pointer at 40 the picture starts 109 pixels to the left of the tile.
  EXPECT_EQ(DragController::current().chip()->pos(), tile->mapToGlobal(QPoint(40, 10)) - tile->rect().center());
  // Released where no column is: the card stays in its column.
  sendMouse(tile, QEvent::MouseButtonRelease, {-500, -500}, Qt::NoButton);
  EXPECT_FALSE(DragController::current().drag());
  EXPECT_FALSE(TaskCardTile::dragged().task());
  EXPECT_FALSE(tile->graphicsEffect());
  EXPECT_EQ(task.column, TaskColumn::todo);
  // A press that became a drag must not count as a tap when it is released, so the task stays
  // unselected.
  EXPECT_EQ(win.app.tasks().selected(), nullptr);

  // Escape cancels: nothing is dragged any more either.
  startDrag(tile);
  EXPECT_TRUE(TaskCardTile::dragged().task());
  DragController::current().cancel();
  EXPECT_FALSE(TaskCardTile::dragged().task());
  delete tile;
}

// A tile without a layout has no useful width of its own, so the picture falls back to 260. A
// pixmap's width is in device pixels, hence the factor: at a ratio of 2 it is 520.
TEST(TaskCardTile, ATileNeverLaidOutDragsA260PixelPicture) {
  BoardWindow win;
  AgentTask& task = win.add("Unbounded", TaskColumn::todo);
  TaskCardTile tile(win.app, win.keep(task), false);
  EXPECT_EQ(tile.dragWidth(), 260);
  EXPECT_EQ(tile.dragPicture().width(), 260 * tile.dragPicture().devicePixelRatio());
}

TEST(TaskCardTile, ACardIsNoTabToOpen) {
  // Panes, docks and the activity bar take what opens as a tab; a card dropped there must not
  // become an item of the layout.
  EXPECT_FALSE(PaneDrag{taskDragItem("t1")}.opensAsTab());
  // The id has to come back unchanged from the drag item, as that is how a drop finds its task.
  EXPECT_EQ(taskOfDragItem(taskDragItem("t1")), "t1");
  // "task:" stands in the middle of this path. Only an item that begins as a task item may count,
  // or a dropped file could be taken for a card.
  EXPECT_FALSE(taskOfDragItem("file:/a/task:1").has_value());
}

// The chip shows the place for new tasks and its menu changes it. The choice is kept with the
// tasks and not in the chip, so another chip made later shows it too.
TEST(TaskCardTile, ThePlaceChipNamesAndSetsWhereNewTasksWork) {
  BoardWindow win;
  auto* chip = new PlaceChip(win.app);
  EXPECT_EQ(chip->label(), "Live in my files");
  chip->resize(chip->sizeHint());
  chip->show();
  sendMouse(chip, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
  sendMouse(chip, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
  ContextMenuPanel* menu = shownMenu();
  ASSERT_TRUE(menu);
  QStringList labels;
  // A star marks the checked row, so one list compares both the labels and the current choice. A
  // row without a check mark has no value and counts as unchecked.
  for (const MenuEntry& entry : menu->rows()) labels << entry.label + (entry.checked.value_or(false) ? "*" : "");
  EXPECT_EQ(labels, (QStringList{"Live in my files*", "In a worktree"}));
  menu->rows().at(1).action();
  EXPECT_EQ(win.app.tasks().newPlace(), TaskPlace::worktree);
  EXPECT_EQ(PlaceChip(win.app).label(), "In a worktree");
  menu->close();
  delete chip;
}

// Qt shows a tooltip as rich text when it looks like HTML, and a badge's detail can hold any text.
// The tags in it have to be escaped, so that "<img" arrives as "&lt;img" and is read as plain
// characters.
TEST(TaskCardTile, ABadgeShowsItsDetailAsText) {
  BoardWindow win;
  AgentTask& task = win.add("Badge", TaskColumn::review);
  task.badges.set("test", TaskBadge{BadgeState::fail, "<img src=http://example.invalid/x.png><b>2</b> failed"});
  task.badges.set("lint", TaskBadge{BadgeState::running, ""});
  TaskCardTile tile(win.app, win.keep(task), true);
  // Badges lead the tag row in the order they were set, so "test" is at 0 and "lint" at 1. The
  // cast gives null for any other kind of tag, which the assertion below catches.
  auto* fail = dynamic_cast<Badge*>(tile.tags().at(0));
  auto* running = dynamic_cast<Badge*>(tile.tags().at(1));
  ASSERT_TRUE(fail && running);
  EXPECT_EQ(fail->color(), win.app.colors().error());
  // A check still running is neither good nor bad, so it takes the quiet colour of secondary text.
  EXPECT_EQ(running->color(), win.app.colors().subtext());
  EXPECT_FALSE(fail->toolTip().contains("<img")) << fail->toolTip().toStdString();
  EXPECT_TRUE(fail->toolTip().contains("&lt;img")) << fail->toolTip().toStdString();
}

}  // namespace
