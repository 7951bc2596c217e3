// The composer: what a send does in each state of the selected task, the suggestions and the
// context menu, drops from the system and from the workbench, the model chip, saving a message
// as a template.
#include "ui/agents/composer.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include "composer_fixture.h"
#include "agents/readiness_check.h"
#include "editor/code_controller.h"
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_manager.h"
#include "ui/agents/composer_chips.h"
#include "ui/docks/os_drop.h"
#include "ui/kit/drag_controller.h"
#include "ui/kit/menus.h"
#include "workbench/editor_tab.h"

namespace {

using composer_test::AgentWindow;
using testing_support::waitUntil;

// These tests type, click and drop on a real composer and then look in three places: its field,
// the engine's pending context and the log of prompts that the recording driver keeps. The pending
// context belongs to the window's engine and not to a composer, so items may be added before or
// after one is built. A prompt reaches the driver asynchronously, so tests wait for it in the log,
// while changes to the tray only need the event loop to settle. Expected items are built with this
// helper and compared by value.
ContextItem fileItem(const QString& label, const QString& path) {
  return ContextItem{ContextKind::file, label, path, std::nullopt};
}

// Setting the text replaces all that was in the field and puts the cursor at its start, so a test
// that goes on typing has to move the cursor first.
void type(Composer& c, const QString& text) {
  c.field()->setFocus();
  c.field()->setPlainText(text);
}

void pressEnter(Composer& c, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::keyClick(c.field(), Qt::Key_Return, mods);
}

TEST(Composer, EnterSendsANewTaskWithThePendingContextAndEmptiesBoth) {
  AgentWindow win;
  win.engine().addContext(fileItem("a.ts", "src/a.ts"));
  Composer composer(win.app, false, std::nullopt, &win.window);
  type(composer, "  Fix the parser\nplease  ");
  pressEnter(composer);
  ASSERT_EQ(win.board().tasks().size(), 1);
  AgentTask& task = *win.board().tasks().first();
  // Blanks around the message are trimmed, but the line break inside it is kept.
  EXPECT_EQ(task.goal, "Fix the parser\nplease");
  EXPECT_EQ(task.context, QList<ContextItem>{fileItem("a.ts", "src/a.ts")});
  EXPECT_EQ(win.board().selected(), &task);
  // Both are checked before waiting for the agent: a send empties the field and the pending list
  // at once, not when the prompt arrives.
  EXPECT_TRUE(composer.field()->toPlainText().isEmpty());
  EXPECT_TRUE(win.engine().context().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return !win.log.prompts.isEmpty(); }));
  EXPECT_EQ(win.log.prompts[0].message, "Fix the parser\nplease");
}

TEST(Composer, ShiftEnterBreaksTheLineAndABlankMessageSendsNothing) {
  AgentWindow win;
  Composer composer(win.app, false, std::nullopt, &win.window);
  type(composer, "one");
  // Without this the cursor would still stand before "one", and the break and "two" would go in
  // front of it.
  composer.field()->moveCursor(QTextCursor::End);
  pressEnter(composer, Qt::ShiftModifier);
  QTest::keyClicks(composer.field(), "two");
  EXPECT_EQ(composer.field()->toPlainText(), "one\ntwo");
  EXPECT_TRUE(win.board().tasks().isEmpty());
  // The field grows from two lines to six.
  const int two = composer.field()->height();
  // Two lines is also the smallest height, and six the largest: nine lines of text below still
  // show six.
  EXPECT_EQ(composer.field()->linesShown(), 2);
  type(composer, "1\n2\n3\n4");
  EXPECT_EQ(composer.field()->linesShown(), 4);
  EXPECT_GT(composer.field()->height(), two);
  type(composer, "1\n2\n3\n4\n5\n6\n7\n8\n9");
  EXPECT_EQ(composer.field()->linesShown(), 6);

  type(composer, "  \n\t ");
  pressEnter(composer);
  EXPECT_TRUE(win.board().tasks().isEmpty());
  // A message of blanks is refused, not cleared, so the field keeps exactly what was typed.
  EXPECT_EQ(composer.field()->toPlainText(), "  \n\t ");
}

TEST(Composer, ASendToATaskFollowsItsStateAndLosesNothingTyped) {
  const struct {
    const char* what;
    bool session;  // the card has a started, idle session
    const char* typed;
    // After the send:
    const char* fieldAfter;
    bool contextKept;
    const char* prompted;  // the last prompt the agent got
    bool promptCarriesContext;
  } cases[] = {
      {"a To do card without a session starts with its goal; the text and context wait", false, "and tests too",
       "and tests too", true, "Write the parser", false},
      {"a follow-up goes to the session with the items attached to it", true, "and tests too", "", false,
       "and tests too", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AgentWindow win;
    AgentTask* task = nullptr;
    if (c.session) {
      task = &win.startedTask("Write the parser");
    } else {
      task = &win.board().create("Write the parser", "manual", "Write the parser");
    }
    const ContextItem item = fileItem("b.ts", "src/b.ts");
    // Added after the session has started, so the item can only go out with the send under test.
    win.engine().addContext(item);
    Composer composer(win.app, false, task->id, &win.window);
    // A started session has already logged its goal, so this is 1 in that case and 0 for the card
    // without a session. Waiting for more than this count makes sure the last prompt is the new
    // one.
    const int before = win.log.prompts.size();
    type(composer, c.typed);
    pressEnter(composer);
    ASSERT_TRUE(waitUntil([&] { return win.log.prompts.size() > before; }));
    EXPECT_EQ(composer.field()->toPlainText(), c.fieldAfter);
    EXPECT_EQ(win.engine().context().contains(item), c.contextKept);
    const auto& prompt = win.log.prompts.last();
    EXPECT_EQ(prompt.message, c.prompted);
    EXPECT_EQ(prompt.context.contains(item), c.promptCarriesContext);
    // A send to an existing card must not create a second one.
    EXPECT_EQ(win.board().tasks().size(), 1);
  }
}

TEST(Composer, WhileTheAgentWorksTheButtonStopsTheTurnAndEnterKeepsTheText) {
  AgentWindow win;
  AgentTask& task = win.startedTask("Write the parser");
  // Set after the first turn has ended. The driver holds a reference to this flag, so the next
  // prompt stays open until it is cancelled.
  win.hold = true;
  Composer composer(win.app, false, task.id, &win.window);
  type(composer, "first");
  pressEnter(composer);
  // The button can turn busy before the prompt is logged, so the wait asks for both.
  ASSERT_TRUE(waitUntil([&] { return composer.sendButton()->busy() && win.log.prompts.size() == 2; }));
  EXPECT_TRUE(composer.busy());
  EXPECT_EQ(composer.sendButton()->toolTip(), "Stop");

  type(composer, "second");
  // While a turn runs, Enter neither sends nor queues the text; stopping is left to the button.
  pressEnter(composer);
  EXPECT_EQ(composer.field()->toPlainText(), "second");
  QTest::mouseClick(composer.sendButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return win.log.cancels == 1; }));
  EXPECT_EQ(win.log.prompts.size(), 2);  // the goal and "first"; nothing of "second"
  EXPECT_EQ(composer.field()->toPlainText(), "second");
  ASSERT_TRUE(waitUntil([&] { return !task.session->busy; }));
  // The button is waited for separately, because it follows the session's state and may be redrawn
  // a little later.
  ASSERT_TRUE(waitUntil([&] { return !composer.sendButton()->busy(); }));
  EXPECT_EQ(composer.sendButton()->toolTip(), "Send (Enter)");
}

TEST(Composer, WhatIsTypedOutlivesThePanelsRebuildOfTheComposer) {
  AgentWindow win;
  AgentTask& task = win.board().create("Goal", "manual", "Goal");
  {
    Composer first(win.app, false, task.id, &win.window);
    win.shown(first);
    first.field()->setFocus();
    QTest::keyClicks(first.field(), "half a tho");
    // Ten characters were typed and the cursor moved back by one, so the rebuilt field has to
    // stand at position 9.
    QTest::keyClick(first.field(), Qt::Key_Left);
  }
  Composer again(win.app, false, task.id, &win.window);
  // A composer for a new task has a draft of its own, so the text typed for the card must not
  // appear here.
  Composer other(win.app, false, std::nullopt, &win.window);
  win.shown(again);
  EXPECT_EQ(again.field()->toPlainText(), "half a tho");
  EXPECT_EQ(again.field()->textCursor().position(), 9);
  // The first composer had the keyboard when it was destroyed, so its successor takes it back.
  EXPECT_TRUE(again.field()->hasFocus());
  EXPECT_TRUE(other.field()->toPlainText().isEmpty());
  // Clicked away from, the field does not take the keyboard back when it is built anew.
  QTest::mouseClick(other.field(), Qt::LeftButton);
  win.settle();
  ASSERT_TRUE(other.field()->hasFocus());
  {
    Composer rebuilt(win.app, false, task.id, &win.window);
    win.shown(rebuilt);
    EXPECT_FALSE(rebuilt.field()->hasFocus());
    EXPECT_EQ(rebuilt.field()->toPlainText(), "half a tho");
  }
  again.field()->setFocus();
  // The card in To do starts with its goal and the text stays; once sent, nothing is left.
  QTest::keyClick(again.field(), Qt::Key_Return);
  // The second Enter has to wait until the turn is over, since Enter during a turn sends nothing.
  ASSERT_TRUE(waitUntil([&] { return win.log.prompts.size() == 1 && !task.session->busy; }));
  // A composer built just for this line reads the kept draft, not the text of the field that is
  // still open.
  EXPECT_EQ(Composer(win.app, false, task.id).field()->toPlainText(), "half a tho");
  QTest::keyClick(again.field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return win.log.prompts.size() == 2; }));
  EXPECT_EQ(win.log.prompts[1].message, "half a tho");
  EXPECT_TRUE(Composer(win.app, false, task.id).field()->toPlainText().isEmpty());
}

TEST(Composer, TheHintNamesTheAgentTheMessageGoesTo) {
  AgentWindow win;
  Composer fresh(win.app, false, std::nullopt, &win.window);
  EXPECT_EQ(fresh.field()->placeholderText(), QString::fromUtf8("Describe a task for Claude Code…"));
  AgentTask& task = win.board().create("Goal", "manual", "Goal", QStringLiteral("codex"));
  // The second argument chooses the phone form, which brings the mode chip into the row and makes
  // the button 36 wide instead of 30.
  Composer reply(win.app, true, task.id, &win.window);
  EXPECT_EQ(reply.field()->placeholderText(), QString::fromUtf8("Reply to Codex…"));
  EXPECT_NE(reply.modeChip(), nullptr);
  EXPECT_EQ(fresh.modeChip(), nullptr);
  EXPECT_EQ(reply.sendButton()->diameter(), 36);
  EXPECT_EQ(fresh.sendButton()->diameter(), 30);
}

TEST(Composer, ThePlaceChipStandsInTheRowOfANewTaskOnly) {
  AgentWindow win;
  QList<AppState*> made;
  // The maker is shared by all composers and is called while one is being built.
  Composer::setPlaceChip([&](AppState& state, QWidget* parent) {
    made << &state;
    return new QWidget(parent);
  });
  Composer fresh(win.app, false, std::nullopt, &win.window);
  AgentTask& task = win.board().create("Goal", "manual", "Goal");
  Composer reply(win.app, false, task.id, &win.window);
  // Taken away before the checks, because the maker refers to a local list and would otherwise be
  // called by composers in later tests. The chip already built for the new task stays.
  Composer::setPlaceChip(nullptr);
  EXPECT_NE(fresh.placeChip(), nullptr);
  EXPECT_EQ(reply.placeChip(), nullptr);
  // One entry means that the maker was called for the new task and not for the reply.
  EXPECT_EQ(made, QList<AppState*>{&win.app});
}

TEST(Composer, TheTrayOffersTheSelectionThenTheFileThenNothing) {
  AgentWindow win;
  FileTab& tab = win.open("src/app.ts", "first line\nsecond line\nthird\n");
  Composer composer(win.app, false, std::nullopt, &win.window);
  // Settles first, because the tray follows the editor and the engine through the event loop. It
  // returns a copy of the item, since a later update may replace the chips.
  auto offered = [&]() -> std::optional<ContextItem> {
    win.settle();
    for (TrayChip* chip : composer.tray()->chips())
      if (chip->suggestion()) return chip->item();
    return std::nullopt;
  };
  // No selection: the file.
  ASSERT_TRUE(offered());
  EXPECT_EQ(*offered(), fileItem("app.ts", "src/app.ts"));

  const struct {
    const char* what;
    TextSelection selection;
    const char* label;
    const char* text;
  } selections[] = {
      {"on the first line", {0, 5}, "app.ts:1", "first"},
      {"made upwards", {17, 11}, "app.ts:2", "second"},
      {"made downwards", {11, 17}, "app.ts:2", "second"},
  };
  for (const auto& s : selections) {
    SCOPED_TRACE(s.what);
    tab.controller->setSelection(s.selection);
    const std::optional<ContextItem> item = offered();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, ContextKind::selection);
    EXPECT_EQ(item->label, s.label);
    EXPECT_EQ(item->path, "src/app.ts");
    EXPECT_EQ(item->text, s.text);
  }
  // Kept before the click, because the next call to offered gives the file instead.
  const ContextItem selection = *offered();
  // A tap adds the suggestion; then the file is offered, then nothing.
  for (TrayChip* chip : composer.tray()->chips())
    if (chip->suggestion()) QTest::mouseClick(chip, Qt::LeftButton);
  win.settle();
  EXPECT_EQ(win.engine().context(), QList<ContextItem>{selection});
  ASSERT_TRUE(offered());
  EXPECT_EQ(offered()->kind, ContextKind::file);
  win.engine().addContext(*offered());
  EXPECT_FALSE(offered());
  // Both chips are now pending items: the selection and the file.
  EXPECT_EQ(composer.tray()->chips().size(), 2);
}

TEST(Composer, TheContextMenuOffersOtherTabsInstructionFilesAndTheTerminalsLastLines) {
  AgentWindow win;
  for (int i = 0; i < 10; ++i) win.open(QStringLiteral("f%1.txt").arg(i), "x");
  win.open("src/main.rs", "fn main() {}\n");
  ProjectFacts facts;
  // Eight of these nine paths are instruction files. The menu lists six, and the AGENTS.md at the
  // root is not among them.
  facts.files = {"AGENTS.md", "CLAUDE.md", "GEMINI.md", "a/AGENTS.md", "b/AGENTS.md", "c/CLAUDE.md",
                 "d/AGENTS.md", "e/AGENTS.md", "src/main.rs"};
  win.app.readiness().setFacts(facts);

  auto labels = [&] {
    QStringList out;
    // Dividers are written as a dash so that the position of each row can be checked too.
    for (const MenuEntry& e : contextMenuEntries(win.app)) out << (e.isDivider() ? QStringLiteral("—") : e.label);
    return out;
  };
  QStringList shown = labels();
  EXPECT_EQ(shown.mid(0, 2), (QStringList{"Current file: main.rs", QString::fromUtf8("—")}));
  // Ten other tabs are open, but the menu stops at eight, beginning with the one opened first.
  EXPECT_EQ(shown.filter("Open file: ").size(), 8);
  EXPECT_EQ(shown[2], "Open file: f0.txt");
  EXPECT_EQ(shown.filter("Instructions: ").size(), 6);
  EXPECT_FALSE(shown.contains("Instructions: AGENTS.md"));
  // No terminal has been created yet, so there is no row for one.
  EXPECT_TRUE(shown.filter("Terminal").isEmpty());
  // The at-sign button opens these rows under itself; choosing one makes it pending.
  Composer composer(win.app, false, std::nullopt, &win.window);
  win.shown(composer);
  QTest::mouseClick(composer.contextButton(), Qt::LeftButton);
  ContextMenuPanel* menu = shownMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_FALSE(menu->rows().empty());
  EXPECT_EQ(menu->rows()[0].label, "Current file: main.rs");
  // Row 0 is the current file and row 1 the divider, so row 2 is the first of the other tabs.
  const auto first = menu->rows()[2].action;
  menu->close();
  first();
  EXPECT_EQ(win.engine().context(), QList<ContextItem>{fileItem("f0.txt", "f0.txt")});
  win.engine().takeContext();

  const struct {
    const char* what;
    int lines;
    const char* label;
    int attached;
  } terminals[] = {
      {"a long buffer gives its last 80 lines", 200, "Terminal: last 80 lines", 80},
      {"a short one all of them", 12, "Terminal: last 12 lines", 12},
  };
  for (const auto& t : terminals) {
    SCOPED_TRACE(t.what);
    const TerminalManager::Session session = win.w.terminals.create(std::nullopt, QStringLiteral("bash"));
    // The terminal row is about the active session, so each new one is activated before the
    // entries are built.
    win.w.terminals.activateSession(session);
    QString out;
    for (int i = 1; i <= t.lines; ++i) out += QStringLiteral("line %1\r\n").arg(i);
    session->terminal->write(out + QStringLiteral("   \r\n"));
    win.settle();
    std::vector<MenuEntry> entries = contextMenuEntries(win.app);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().label, t.label);
    // Empties what the previous terminal left, so the one item found below comes from this row.
    win.engine().takeContext();
    entries.back().action();
    ASSERT_EQ(win.engine().context().size(), 1);
    const ContextItem item = win.engine().context()[0];
    EXPECT_EQ(item.kind, ContextKind::terminal);
    EXPECT_EQ(item.label, "Terminal: " + session->defaultName);
    const QStringList attached = item.text->split('\n');
    EXPECT_EQ(attached.size(), t.attached);
    EXPECT_EQ(attached.last(), QStringLiteral("line %1").arg(t.lines));
  }
}

TEST(Composer, SystemDropsNeedAWorkspaceAndAddEachFileOnce) {
  {
    // This window has no workspace open, so the composer must not become a drop zone.
    AgentWindow closed(false);
    Composer composer(closed.app, false, std::nullopt, &closed.window);
    closed.shown(composer);
    OsDropRoot root(&closed.window);
    const QPointF inside = composer.mapTo(&closed.window, QPointF(20, 20));
    root.hover(inside);
    EXPECT_NE(root.currentZone(), &composer);
    EXPECT_FALSE(composer.hot());
  }
  AgentWindow win;
  Composer composer(win.app, false, std::nullopt, &win.window);
  win.shown(composer);
  OsDropRoot root(&win.window);
  const QPointF inside = composer.mapTo(&win.window, QPointF(20, 20));
  root.hover(inside);
  EXPECT_EQ(root.currentZone(), &composer);
  EXPECT_TRUE(composer.hot());
  EXPECT_EQ(composer.field()->placeholderText(), "Add as a reference");

  // Builds an item as the system would hand it over, with an absolute path and its last part as
  // the name.
  auto dropped = [&](const QString& rel, bool dir) {
    return DroppedItem{rel.section('/', -1), win.folder.path(rel), dir, nullptr};
  };
  // The file appears twice in one drop and is added once, and the paths become relative to the
  // workspace.
  testing_support::run(root.drop({dropped("src/a.ts", false), dropped("lib", true), dropped("src/a.ts", false)}, inside));
  EXPECT_FALSE(composer.hot());
  EXPECT_EQ(win.engine().context(),
            (QList<ContextItem>{fileItem("a.ts", "src/a.ts"), ContextItem{ContextKind::folder, "lib", "lib", {}}}));

  // A thousand files at once: each one pending, one redraw.
  QList<DroppedItem> many;
  for (int i = 0; i < 1000; ++i) many << dropped(QStringLiteral("gen/f%1.ts").arg(i), false);
  root.hover(inside);
  testing_support::run(root.drop(many, inside));
  win.settle();
  // The two items from the first drop and the thousand new ones.
  EXPECT_EQ(win.engine().context().size(), 1002);
  EXPECT_EQ(composer.tray()->chips().size(), 1002);
  // They scroll in three rows of chips above the field.
  EXPECT_LE(composer.tray()->scroller()->height(), ContextTray::kMaxHeight);
  // The content inside the scroller grows to more than ten times the limit, while the composer's
  // own height stays below 300.
  EXPECT_GT(composer.tray()->scroller()->widget()->height(), ContextTray::kMaxHeight * 10);
  EXPECT_LT(composer.sizeHint().height(), 300);
  EXPECT_EQ(win.engine().context().last(), fileItem("f999.ts", "gen/f999.ts"));

  // Files from outside the project have no path an agent may use.
  win.engine().takeContext();
  const QList<DroppedItem> outside{{"id_rsa", QStringLiteral("/home/someone/.ssh/id_rsa"), false, nullptr},
                                   {"notes.txt", QStringLiteral("/tmp/notes.txt"), false, nullptr}};
  testing_support::run(root.drop(outside, inside));
  // In a mixed drop the file from the project is still added and only the other one is reported.
  testing_support::run(root.drop({outside[1], dropped("ok.ts", false)}, inside));
  EXPECT_EQ(win.engine().context(), QList<ContextItem>{fileItem("ok.ts", "ok.ts")});
  // There is one notice for each drop: it names the first file refused and counts the rest, so the
  // two refused in the first drop give "and 1 more".
  EXPECT_EQ(win.texts(), (QStringList{"id_rsa and 1 more aren't in this project.", "notes.txt isn't in this project."}));
}

TEST(Composer, AnExplorerRowDraggedOverItLightsItUpAndDropsAsAReference) {
  AgentWindow win;
  Composer composer(win.app, false, std::nullopt, &win.window);
  win.shown(composer);
  DragController& drag = DragController::current();
  auto* source = new QWidget(&win.window);
  // The drag works in global coordinates, unlike the system drops above, which use the window's.
  const QPoint over = composer.mapToGlobal(QPoint(30, 30));
  // A pane item without a path (a terminal) is not taken.
  drag.begin(PaneDrag{QStringLiteral("terminal:1")}, QPixmap(4, 4), source);
  drag.moveTo(over);
  EXPECT_FALSE(composer.hot());
  // The first drag has to end before another begins.
  drag.cancel();

  drag.begin(ExplorerDrag(win.folder.path("src"), true), QPixmap(4, 4), source);
  drag.moveTo(over);
  EXPECT_TRUE(composer.hot());
  // Leaving the composer puts the light out while the drag goes on, so it can come back and still
  // drop.
  drag.moveTo(composer.mapToGlobal(QPoint(-200, -200)));
  EXPECT_FALSE(composer.hot());
  drag.moveTo(over);
  // Release returns true when a target has taken the drop. The folder's absolute path arrives in
  // the context as one relative to the workspace.
  EXPECT_TRUE(drag.release(over));
  EXPECT_FALSE(composer.hot());
  EXPECT_EQ(win.engine().context(), QList<ContextItem>{(ContextItem{ContextKind::folder, "src", "src", {}})});
}

TEST(Composer, TheModelChipChoosesAmongTwoOrMoreModelsOnly) {
  AgentWindow win;
  Composer one(win.app, false, std::nullopt, &win.window);
  EXPECT_EQ(one.modelChip()->label(), "Default");
  // With fewer than two models there is nothing to choose, so the click must open no menu.
  EXPECT_FALSE(one.modelChip()->acts());
  QTest::mouseClick(one.modelChip(), Qt::LeftButton);
  EXPECT_EQ(shownMenu(), nullptr);

  win.engine().active()->models = {"sonnet", "opus"};
  // The session is opened so that the choice has something to act on; both the driver and the
  // session are checked for it below.
  AgentSession* general = testing_support::run(win.engine().open(QStringLiteral("claude-code")));
  ASSERT_NE(general, nullptr);
  Composer two(win.app, false, std::nullopt, &win.window);
  win.shown(two);
  // With no choice made yet, the first model in the list is the one shown and checked.
  EXPECT_EQ(two.modelChip()->label(), "sonnet");
  ASSERT_TRUE(two.modelChip()->acts());
  QTest::mouseClick(two.modelChip(), Qt::LeftButton);
  ContextMenuPanel* menu = shownMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->rows().size(), 2u);
  EXPECT_EQ(menu->rows()[0].label, "sonnet");
  EXPECT_EQ(menu->rows()[0].checked, true);
  EXPECT_EQ(menu->rows()[1].checked, false);
  const auto choose = menu->rows()[1].action;
  menu->close();
  choose();
  // The model is changed by a coroutine, so the label is waited for.
  ASSERT_TRUE(waitUntil([&] { return two.modelChip()->label() == "opus"; }));
  EXPECT_EQ(win.log.models, QStringList{"opus"});
  EXPECT_EQ(general->model, "opus");
}

TEST(Composer, AMessageIsSavedAsATemplateUnderTheNameGiven) {
  AgentWindow win;
  // The suggested name comes from the first line only and is cut to 50 of its 70 characters.
  const QString message = QString(70, 'n') + "\nsecond line";
  saveAsTemplate(win.app, message, &win.window);
  QLineEdit* name = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // The name field appears some time after the call. Only a visible one counts, as the window
    // may hold line edits that are hidden.
    for (QLineEdit* e : win.window.findChildren<QLineEdit*>())
      if (e->isVisible()) name = e;
    return name != nullptr;
  }));
  EXPECT_EQ(name->text(), QString(50, 'n'));
  // The blanks around the name are dropped before it is used in the command's title.
  name->setText("  Review  ");
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !win.texts().isEmpty(); }));
  const QString notice = win.texts().first();
  EXPECT_TRUE(notice.startsWith("Saved to ")) << notice.toStdString();
  EXPECT_TRUE(notice.endsWith(". It's in the command palette as \"Ask: Review\".")) << notice.toStdString();
  // "Saved to " is nine characters long, so what stands between it and ". It's" is the path.
  const QString path = notice.mid(9).section(". It's", 0, 0);
  // The name is taken from one line, but the file holds the whole message.
  EXPECT_TRUE(win.folder.read(path).contains("second line")) << path.toStdString();
  EXPECT_TRUE(canSaveTemplates(win.app));
}

TEST(Composer, AWorkspaceInMemoryAsksNoNameItCannotKeep) {
  AgentWindow win(false);
  // The window starts without its folder, so this workspace in memory is the only one it has.
  testing_support::run(win.app.openWorkspace(scratchWith("composer-scratch", {})));
  EXPECT_FALSE(canSaveTemplates(win.app));
  saveAsTemplate(win.app, "Keep this", &win.window);
  ASSERT_TRUE(waitUntil([&] { return !win.texts().isEmpty(); }));
  EXPECT_EQ(win.texts(), QStringList{"Open a folder to save prompts: this workspace lives only in memory."});
  // The notice takes the place of the name field, so none may be visible.
  for (QLineEdit* e : win.window.findChildren<QLineEdit*>()) EXPECT_FALSE(e->isVisible());
}

}  // namespace
