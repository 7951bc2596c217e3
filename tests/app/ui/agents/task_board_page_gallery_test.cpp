// Pictures of the task board page and the panel's board in their states, both schemes.
#include <gtest/gtest.h>

#include "look/theme.h"
#include "support/gallery.h"
#include "task_board_page_fixture.h"
#include "ui/agents/pocket_card.h"
#include "ui/agents/task_board_page.h"
#include "ui/agents/task_card_tile.h"
#include "ui/kit/drag_controller.h"

namespace {

// Fills the board with seven cards: two to do, one working, two in review, two done. The
// references taken from add() are used after later cards are added, so they must survive growth of
// the task list; review is still needed on the last line.
void fill(BoardWindow& win) {
  AgentTask& todo = win.add("Add a dark mode toggle to the settings page", TaskColumn::todo);
  // A detail on a card in To do is read as a failed start and takes the place of its usual second
  // line, in the error colour.
  todo.detail = "claude: command not found";
  win.add("Write tests for the cart totals", TaskColumn::todo, "todo:src/cart.ts:40", TaskPlace::worktree);
  AgentTask& working = win.add("Refactor the payment module into smaller files with clear names and tests",
                               TaskColumn::working, "manual", TaskPlace::worktree);
  working.session = std::make_shared<AgentSession>();
  working.session->busy = true;
  working.session->status = "Editing src/pay/stripe.ts";
  AgentTask& review = win.add("Fix the login redirect loop", TaskColumn::review, "plan:p1:2");
  review.filesChanged = 3;
  review.tokens = 18400;
  review.checkpoints.append(Checkpoint{"before turn 1", QDateTime::currentDateTimeUtc(), std::nullopt, {}, {}});
  review.badges.set("test", TaskBadge{BadgeState::fail, "2 failed"});
  review.badges.set("lint", TaskBadge{BadgeState::pass, ""});
  review.badges.set("format", TaskBadge{BadgeState::running, ""});
  win.add("Answer: where is the cache?", TaskColumn::review);
  AgentTask& done = win.add("Bump the version", TaskColumn::done);
  done.filesAccepted = 1;
  AgentTask& rejected = win.add("Rewrite in Rust", TaskColumn::done);
  // The rejection time makes the card read "Rejected" instead of "Done".
  rejected.rejectedAt = QDateTime::currentDateTimeUtc();
  win.app.tasks().select(review);
}

TEST(TaskBoardGallery, PageAndPanelInTheirStates) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "night" : "day");
    const QString scheme = dark ? "night" : "day";
    // A new window for each scheme, so the second pass starts with no tasks again. The empty
    // pictures have to be taken before fill() runs.
    BoardWindow win(dark);
    // The window's look, as the program applies it at start, for the scroll bars.
    applyTheme(*qApp, win.app.colors().toThemeData());
    const QRgb back = gallery::windowColor(dark);  // the window under the views
    gallery::Sheet sheet("task-board-" + scheme, back);
    {
      TaskBoardPage page(win.app);
      page.resize(900, 520);
      page.show();
      win.settle();
      sheet.add("page empty", gallery::onBack(&page, back));
      BoardPanel panel(win.app);
      panel.resize(360, 520);
      panel.show();
      win.settle();
      sheet.add("panel empty", gallery::onBack(&panel, back));
      panel.resize(640, 520);
      win.settle();
      sheet.add("panel empty and wide", gallery::onBack(&panel, back));
    }
    fill(win);
    {
      TaskBoardPage page(win.app);
      // The margins come on top, so the columns get exactly kWideFrom, the narrowest width at
      // which they still share the row.
      page.resize(TaskBoardPage::kWideFrom + 2 * TaskBoardPage::kMargin, 560);
      page.show();
      win.settle();
      sheet.add("page wide", gallery::onBack(&page, back));
      // This leaves the columns 301 pixels short of kWideFrom, so the row scrolls sideways.
      page.resize(TaskBoardPage::kWideFrom - 1 + 2 * TaskBoardPage::kMargin - 300, 560);
      win.settle();
      sheet.add("page narrow", gallery::onBack(&page, back));
      startDrag(page.tiles(TaskColumn::todo).first());
      ColumnDrop* working = page.columns().at(1);
      hoverOver(working);
      // The highlight fades in, so the picture waits for its full strength; otherwise it would
      // catch some shade in between.
      EXPECT_TRUE(testing_support::waitUntil([&] { return working->highlight() == 1.0; }));
      sheet.add("page dragging onto Working", gallery::onBack(&page, back));
      // The controller is reached through a static call and not owned by the page, so the drag is
      // ended while the page and its tile still exist.
      DragController::current().cancel();
    }
    PocketItem permission = pocketItem("other-1", "permission", "Run a command");
    permission.detail = "npm test -- --watch=false --reporter=verbose";
    win.waiting({permission,
                 pocketItem("other-2", "review", "Speed up the search index")});
    {
      BoardPanel panel(win.app);
      panel.resize(360, 900);
      panel.show();
      win.settle();
      sheet.add("panel filled", gallery::onBack(&panel, back));
      startDrag(panel.tiles(TaskColumn::todo).first());
      // The panel adds its empty columns during a drag, and only once events have run; without
      // this the picture would show the columns from before.
      win.settle();
      sheet.add("panel dragging", gallery::onBack(&panel, back));
      DragController::current().cancel();
      win.settle();
    }
    sheet.save();
  }
}

}  // namespace
