// The agents panel's frame: which regions each state shows, and which views live on across
// the models' notifications.
#include "ui/agents/agents_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "cards_fixture.h"
#include "state/layout.h"
#include "ui/agents/agent_picker.h"
#include "ui/agents/agent_setup.h"
#include "ui/agents/card_review.h"
#include "ui/agents/composer.h"
#include "ui/agents/conversation_cards.h"
#include "ui/agents/conversation_list.h"
#include "ui/agents/reply.h"
#include "ui/markdown_preview/md_preview.h"
#include "ui/agents/task_board_page.h"
#include "workbench/app_state.h"

namespace {

// The order of the members matters: they are destroyed in reverse, so the view goes while the
// window and the app it was built on still exist.
struct Panel {
  CardsWindow win;
  std::unique_ptr<AgentsView> view;
  // Detection is over before the panel is built: every agent found, or none.
  explicit Panel(bool phone = false, bool installed = true) {
    // The lookup has to be in place before detect() runs, as its answer decides whether the panel
    // has agents to show.
    win.engine().setLookup([installed](QString) -> QCoro::Task<bool> { co_return installed; });
    testing_support::run(win.engine().detect());
    view = std::make_unique<AgentsView>(*win.app, phone, [this] { ++hidden; });
    view->resize(360, 720);
    view->show();
    settle();
  }
  int hidden = 0;
  void settle() {
    // Several rounds, since a notification can lead to a rebuild and the rebuild to a layout, each
    // through events posted by the one before.
    for (int i = 0; i < 6; ++i) QApplication::processEvents();
  }
  // A card with a session of the given items, selected.
  AgentTask& task(QList<AgentItemPtr> items = {}, TaskColumn column = TaskColumn::working, bool busy = false) {
    // Each call adds another card and selects it, so a second call in a test also means switching
    // away from the first card.
    AgentTask& t = win.board().create("Make it faster", "manual", "Faster");
    AgentSession* s = win.session();
    s->items = std::move(items);
    s->busy = busy;
    // Finds the engine's shared pointer for the plain session pointer, for the card to hold.
    for (const auto& kept : win.engine().sessions())
      if (kept.get() == s) t.session = kept;
    t.column = column;
    // Selected last, when session, items and column are set, so the panel meets the finished card.
    win.board().select(t);
    settle();
    return t;
  }
  template <typename T>
  QList<T*> entriesOf() const {
    QList<T*> out;
    for (QWidget* w : view->entries())
      if (auto* v = dynamic_cast<T*>(w)) out.append(v);
    return out;
  }
};

std::shared_ptr<AgentReply> reply(const QString& text) {
  auto r = std::make_shared<AgentReply>();
  r->text = text;
  return r;
}

// An item kind of the test's own, for which the panel can have no view.
struct OtherItem : AgentItem {};

}  // namespace

TEST(AgentsView, EachStateShowsItsRegions) {
  const struct {
    const char* what;
    bool detected;
    bool task;
    TaskColumn column;
    AgentsView::State state;
    bool bar, composer, strip, review;
  } cases[] = {
      {"before the first detection: the board", false, false, TaskColumn::todo, AgentsView::State::board, true, true,
       false, false},
      {"detected, nothing installed: the setup guide", true, false, TaskColumn::todo, AgentsView::State::setup, false,
       false, false, false},
      {"a card in To do", true, true, TaskColumn::todo, AgentsView::State::task, false, true, false, false},
      {"a card at work", true, true, TaskColumn::working, AgentsView::State::task, false, true, true, false},
      {"a card to review", true, true, TaskColumn::review, AgentsView::State::task, false, true, true, true},
  };
  for (const auto& c : cases) {
    Panel p(false, false);
    // The constructor has already run detection, so the flag is set by hand. That is how the first
    // row gets the state before any detection.
    p.win.engine().detected = c.detected;
    p.win.engine().notify();
    // The rows with a card run without an installed agent too, and still expect the task state: a
    // selected card goes before the setup guide.
    if (c.task) p.task({}, c.column);
    p.settle();
    EXPECT_EQ(p.view->state(), c.state) << c.what;
    EXPECT_EQ(p.view->agentBar() != nullptr, c.bar) << c.what;
    EXPECT_EQ(p.view->composer() != nullptr, c.composer) << c.what;
    EXPECT_EQ(p.view->strip() != nullptr, c.strip) << c.what;
    EXPECT_EQ(p.view->reviewBar() != nullptr, c.review) << c.what;
    EXPECT_EQ(p.view->cardHeader() != nullptr, c.task) << c.what;
    if (c.state == AgentsView::State::setup) EXPECT_TRUE(dynamic_cast<AgentSetup*>(p.view->body())) << c.what;
    if (c.state == AgentsView::State::board) EXPECT_TRUE(dynamic_cast<BoardPanel*>(p.view->body())) << c.what;
  }
}

TEST(AgentsView, ACardThatHasNotStartedShowsItsGoalAndABusyOneTheWorkingRow) {
  Panel p;
  p.task({}, TaskColumn::todo);
  // An assertion and not an expectation, because the next line indexes the list and must not run
  // on an empty one.
  ASSERT_EQ(p.view->entries().size(), 1);
  EXPECT_TRUE(dynamic_cast<Reply*>(p.view->entries()[0]));

  Panel busy;
  busy.task({}, TaskColumn::working, true);
  ASSERT_EQ(busy.view->entries().size(), 2);
  EXPECT_TRUE(dynamic_cast<Reply*>(busy.view->entries()[0]));
  EXPECT_TRUE(dynamic_cast<Working*>(busy.view->entries()[1]));
}

TEST(AgentsView, ItemsKeepTheirViewsAcrossNotificationsAndUnknownKindsLeaveAnEmptySlot) {
  Panel p;
  auto first = reply("one");
  AgentTask& t = p.task({first, std::make_shared<OtherItem>()});
  ASSERT_EQ(p.view->entries().size(), 2);
  QWidget* shown = p.view->entries()[0];
  QWidget* composer = p.view->composer();
  // The unknown item still takes a place, so entries and items share their indexes: the reply
  // added next is entry 2 and the command after it entry 3.
  EXPECT_EQ(p.view->entries()[1]->objectName(), "emptySlot");

  // A new reply streams in: the old entry and the composer stay the same widgets.
  t.session->items.append(reply("two"));
  // Both models notify, as either could make the panel rebuild. Neither may replace a widget whose
  // item is the same.
  p.win.engine().notify();
  p.win.board().notify();
  p.settle();
  ASSERT_EQ(p.view->entries().size(), 3);
  EXPECT_EQ(p.view->entries()[0], shown);
  EXPECT_EQ(p.view->composer(), composer);

  // The reply streams on: the same view shows the longer text. A command that ends is drawn anew.
  first->text = "one and more";
  auto command = std::make_shared<AgentCommand>();
  command->command = "make";
  t.session->items.append(command);
  p.win.engine().notify();
  p.settle();
  EXPECT_EQ(p.view->entries()[0], shown);
  EXPECT_EQ(static_cast<Reply*>(shown)->text(), "one and more");
  // QPointer turns null when its widget is destroyed. Comparing plain addresses could mislead
  // here, as a new card may be given the address of the old one.
  QPointer<QWidget> running = p.view->entries()[3];
  EXPECT_TRUE(dynamic_cast<CommandCard*>(running.data()));
  command->output = {"ok 1"};
  // The exit code marks the command as ended. Unlike the growing reply, which keeps its widget,
  // this card is replaced.
  command->exitCode = 0;
  p.win.engine().notify();
  p.settle();
  EXPECT_TRUE(running.isNull());
  EXPECT_TRUE(dynamic_cast<CommandCard*>(p.view->entries()[3]));

  // Another card: everything of the first goes.
  AgentTask& other = p.task({reply("else")});
  (void)other;
  ASSERT_EQ(p.view->entries().size(), 1);
  EXPECT_NE(p.view->composer(), composer);
}

TEST(AgentsView, NewTaskReturnsToTheBoardAndThePhoneHeaderStays) {
  Panel phone(true);
  // The desktop panel has an agent bar in the board state, see the table above. On the phone the
  // header stands in both states and the bar in neither.
  EXPECT_EQ(phone.view->agentBar(), nullptr);
  EXPECT_TRUE(dynamic_cast<PhoneHeader*>(phone.view->header()));
  phone.task();
  EXPECT_TRUE(dynamic_cast<PhoneHeader*>(phone.view->header()));
  // Selecting null clears the selection, which is what leads back to the board.
  phone.win.board().select(nullptr);
  phone.settle();
  EXPECT_EQ(phone.view->state(), AgentsView::State::board);
  EXPECT_EQ(phone.view->agentBar(), nullptr);
}

TEST(AgentsView, TheToolsMenuOpensEachAgentPage) {
  Panel p;
  QStringList labels;
  for (const auto& [label, action] : p.view->tools()) {
    // A tool without an action is a divider and is written as "--", whatever its label.
    labels << (action ? label : QString("--"));
    if (action) action();
  }
  EXPECT_EQ(labels, (QStringList{"Project check", "Project map", "Agent rules", "--", "Plans", "Prompts",
                                 "Usage and limits"}));
  QStringList opened;
  // Six actions leave six tabs in the order they ran, so no page replaces another. The tab title
  // can differ from the menu label: "Usage and limits" opens "Usage".
  for (const auto& tab : p.win.app->tabs) opened << tab->title();
  EXPECT_EQ(opened, (QStringList{"Project check", "Project map", "Agent rules", "Plans", "Prompts", "Usage"}));
}

TEST(AgentsView, CollapseShowsOnlyWhenTheRightDockHoldsThePanelAlone) {
  Panel p;
  WorkbenchLayout& layout = p.win.app->layout;
  // Replaces the content of the right dock and its open flag together, then notifies the app,
  // since writing to the layout tells nobody.
  const auto set = [&](PaneNodePtr root, bool open) {
    layout.docks[DockSide::right].root = std::move(root);
    layout.docks[DockSide::right].open = open;
    p.win.app->notify();
    p.settle();
  };
  set(PaneGroup::make({ViewIds::agents}), true);
  EXPECT_TRUE(p.view->collapseShown());
  set(PaneGroup::make({ViewIds::agents}), false);
  EXPECT_FALSE(p.view->collapseShown());
  set(PaneGroup::make({ViewIds::search}), true);
  EXPECT_FALSE(p.view->collapseShown());
  // The panel is on screen here, but shares the dock with the search view, so it may not offer to
  // collapse the dock.
  auto split = std::make_shared<PaneSplit>();
  split->children = {PaneGroup::make({ViewIds::agents}), PaneGroup::make({ViewIds::search})};
  // One weight for each child, in the same order.
  split->weights = {0.5, 0.5};
  set(split, true);
  EXPECT_FALSE(p.view->collapseShown());
}

TEST(AgentsView, EscapeStopsTheSelectedCardsTurnAndThePickerFloatsWhileOpen) {
  Panel p;
  p.win.engine().togglePicker();
  p.settle();
  // Has to stop the test on null, as the next lines go through the pointer.
  ASSERT_TRUE(p.view->picker());
  EXPECT_EQ(p.view->picker()->geometry().top(), 82);
  EXPECT_EQ(p.view->picker()->geometry().left(), 10);
  p.win.engine().togglePicker();
  p.settle();
  EXPECT_EQ(p.view->picker(), nullptr);

  AgentTask& t = p.task({}, TaskColumn::working, true);
  // A QKeyEvent starts out accepted, and QWidget's own handler ignores a key it has no use for. If
  // the flag is still set afterwards, the panel took the Escape.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(p.view.get(), &escape);
  EXPECT_TRUE(escape.isAccepted());
  (void)t;
}

namespace {

std::shared_ptr<AgentStep> step(const QString& text) {
  auto s = std::make_shared<AgentStep>();
  s->icon = "document";
  s->text = text;
  return s;
}

QList<AgentItemPtr> steps(int n) {
  QList<AgentItemPtr> out;
  // The text carries the row's index, so a row can be checked against its item: row 7 must read
  // "call 7".
  for (int i = 0; i < n; ++i) out.append(step(QString("call %1").arg(i)));
  return out;
}

// The step text of every row that has a view, by its place in the list.
QMap<qsizetype, QString> shownSteps(AgentsView& view) {
  // QMap sorts by key, so walking it goes down the list and lastKey() is the lowest row on screen
  // that has a view.
  QMap<qsizetype, QString> out;
  ConversationList* list = view.conversation();
  for (qsizetype i = 0; i < list->count(); ++i)
    if (auto* s = qobject_cast<Step*>(list->viewAt(i))) out.insert(i, s->text()->text());
  return out;
}

}  // namespace

TEST(AgentsView, AConversationOfManyCallsHasViewsOnlyNearWhatShowsAndEachRowShowsItsOwnCall) {
  Panel p;
  p.task(steps(3000));
  ConversationList* list = p.view->conversation();
  ASSERT_EQ(list->count(), 3000);
  // At the bottom, the newest calls show.
  const QMap<qsizetype, QString> atEnd = shownSteps(*p.view);
  ASSERT_FALSE(atEnd.isEmpty());
  // A loose upper bound. What counts is that the number of views stays far below the 3000 rows.
  EXPECT_LT(atEnd.size(), 400);
  EXPECT_EQ(atEnd.lastKey(), 2999);
  EXPECT_TRUE(list->stuckToBottom());

  const struct {
    const char* what;
    double at;  // a share of the scroll range
  } places[] = {{"the top", 0}, {"the middle", 0.5}, {"back at the end", 1}};
  for (const auto& place : places) {
    QScrollBar* bar = list->verticalScrollBar();
    // The maximum is read anew for each place, because the range can change once rows are laid
    // out. The result is cut to a whole number: for a maximum of 1001 the middle is 500.
    bar->setValue(int(bar->maximum() * place.at));
    p.settle();
    const QMap<qsizetype, QString> shown = shownSteps(*p.view);
    ASSERT_FALSE(shown.isEmpty()) << place.what;
    EXPECT_LT(shown.size(), 400) << place.what;
    // A view shown for row 1500 must read "call 1500". One that kept the text of another row fails
    // here.
    for (auto it = shown.begin(); it != shown.end(); ++it)
      EXPECT_EQ(it.value(), QString("call %1").arg(it.key())) << place.what;
    // The rows that show sit one under the other, a gap apart, and one of them is in view.
    QWidget* previous = nullptr;
    bool inView = false;
    for (auto it = shown.begin(); it != shown.end(); ++it) {
      QWidget* v = list->viewAt(it.key());
      // Rows with views need not be neighbours, as a row may keep its view far from the rest. The
      // gap is checked just where the previous view belongs to the row directly above.
      if (previous && list->viewAt(it.key() - 1) == previous) {
        // QRect's bottom() is the last pixel inside, hence the 1; the 10 is the gap. A row at 0
        // with height 30 has its bottom at 29, and the next one starts at 40.
        EXPECT_EQ(v->geometry().top(), previous->geometry().bottom() + 1 + 10) << place.what;
      }
      previous = v;
      // Views may also exist a little outside the viewport, so it is enough that one of them
      // overlaps it.
      inView = inView || list->viewport()->rect().intersects(v->geometry());
    }
    EXPECT_TRUE(inView) << place.what;
  }
}

TEST(AgentsView, AChangeToOneCallRemakesThatRowAlone) {
  Panel p;
  QList<AgentItemPtr> items = steps(20);
  // The test keeps its own pointer to the command and changes that same object later, as an
  // agent's update would. The steps take rows 0 to 19, the command row 20 and the last step row
  // 21.
  auto command = std::make_shared<AgentCommand>();
  command->command = "make test";
  items.append(command);
  items.append(step("after the command"));
  AgentTask& t = p.task(items);
  ConversationList* list = p.view->conversation();
  // QPointers, so a view that was deleted reads as null and cannot pass for a new one at the same
  // address.
  QList<QPointer<QWidget>> before;
  for (qsizetype i = 0; i < list->count(); ++i) before.append(list->viewAt(i));

  // The agent renames a call (a tool update) and the command ends with its output.
  static_cast<AgentStep*>(t.session->items[3].get())->text = "Read src/renamed.py";
  command->output = {"ok 1", "ok 2", "ok 3", "ok 4"};
  command->exitCode = 0;
  // One notification covers both changes, so the list has to find out by itself which rows differ.
  p.win.engine().notify();
  p.settle();

  ASSERT_TRUE(qobject_cast<Step*>(list->viewAt(3)));
  EXPECT_EQ(qobject_cast<Step*>(list->viewAt(3))->text()->text(), "Read src/renamed.py");
  auto* card = qobject_cast<CommandCard*>(list->viewAt(20));
  ASSERT_TRUE(card);
  ASSERT_TRUE(card->output());
  EXPECT_EQ(card->output()->lines().size(), 4);
  for (qsizetype i = 0; i < list->count(); ++i) {
    // The two changed rows may have new views. The others must show the very widgets they had
    // before.
    if (i == 3 || i == 20) continue;
    EXPECT_EQ(list->viewAt(i), before[i].data()) << "row " << i;
  }
  // The card grew: the row under it moved down with it.
  QWidget* below = list->viewAt(21);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->geometry().top(), card->geometry().bottom() + 1 + 10);
  EXPECT_GT(card->height(), 60);
}

TEST(AgentsView, ALongReplyIsLaidOutNearWhatShowsAndComingBackToItsCardKeepsItsView) {
  Panel p;
  QString text;
  // The blank line after each paragraph makes it a Markdown block of its own, so 3000 rounds give
  // 3000 blocks.
  for (int i = 0; i < 3000; ++i) text += QString("Paragraph %1 of the reply, with `code` and words.\n\n").arg(i);
  auto long_ = reply(text);
  AgentTask& first = p.task({long_});
  // The whole text is a single row, so leaving out distant rows saves nothing here. The reply
  // itself must make views just for the blocks near what shows.
  auto* shown = qobject_cast<Reply*>(p.view->conversation()->viewAt(0));
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->preview()->blocks().size(), 3000);
  EXPECT_LT(shown->preview()->viewsMade(), 300);
  EXPECT_TRUE(p.view->conversation()->viewport()->rect().intersects(shown->geometry()));
  // Copy without a selection still takes the whole reply.
  EXPECT_EQ(shown->text(), text);

  // Taken before the switch. An equal number after coming back means that no block was built a
  // second time.
  const qint64 made = shown->preview()->viewsMade();
  QPointer<Reply> kept(shown);
  p.task({reply("another card")});
  // The reply's view must outlive its card's absence from the panel. QPointer would read null had
  // it been deleted.
  EXPECT_FALSE(kept.isNull());
  p.win.board().select(first);
  p.settle();
  EXPECT_EQ(p.view->conversation()->viewAt(0), kept.data());
  EXPECT_EQ(kept->preview()->viewsMade(), made);
}

TEST(AgentsView, TheFocusedRowStaysWhenScrolledAwayAndTabBringsARowIntoView) {
  Panel p;
  QList<AgentItemPtr> items;
  auto ask = std::make_shared<AgentPermission>();
  ask->kind = "execute";
  ask->command = "rm -rf build";
  items.append(ask);
  // Appends the 400 steps one by one behind the permission, which is therefore row 0.
  items.append(steps(400));
  p.task(items);
  ConversationList* list = p.view->conversation();
  QScrollBar* bar = list->verticalScrollBar();
  // A conversation opens at its end, where row 0 would have no view yet, so the list goes to the
  // top first.
  bar->setValue(0);
  p.settle();
  auto* card = qobject_cast<PermissionCard*>(list->viewAt(0));
  ASSERT_TRUE(card);
  ASSERT_EQ(card->pills().size(), 3);
  p.view->activateWindow();
  // A widget has keyboard focus only in an active window, and activation comes from the platform
  // some time after the request. Without the wait hasFocus() could be false below.
  ASSERT_TRUE(QTest::qWaitForWindowActive(p.view.get(), testing_support::kEndStateMs));
  card->pills()[0]->setFocus();
  p.settle();
  ASSERT_TRUE(card->pills()[0]->hasFocus());

  // Far away, the focused card keeps its view; a Tab within it brings it back into view.
  bar->setValue(bar->maximum());
  p.settle();
  // Row 0 is now some 400 rows away and would lose its view if it did not hold the focus. Deleting
  // it would drop the focus and leave Tab nowhere to start from.
  EXPECT_EQ(list->viewAt(0), card);
  // Sent to whichever widget has the focus, as a real key press would be. The move to the second
  // pill is what scrolls the card back.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  p.settle();
  EXPECT_TRUE(card->pills()[1]->hasFocus());
  EXPECT_TRUE(list->viewport()->rect().intersects(card->geometry()));
}
