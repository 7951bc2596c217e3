// The terminal panel, its tab menu, pickers and clear, over a window model
// whose tabs run recording shells.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QTest>

#include "../../workbench/workbench_fixture.h"
#include "agents/agent_marks.h"
#include "support/event_loop.h"
#include "ui/terminal/terminal_theme.h"
#include "ui/terminal/terminal_view.h"
#include "ui/docks/terminal_menus.h"
#include "ui/docks/terminal_panel.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/menus.h"
#include "ui/kit/pointer_kind.h"

using testing_support::waitUntil;

namespace {

using Session = TerminalManager::Session;

// Tests the terminal panel, its tab menu, its pickers and its drop rule against a workbench whose
// sessions run recording shells. PanelWindow puts a real panel over that workbench: a test creates
// its sessions, calls show(), acts on the panel or the model, settles, and then reads what reached
// the shell, the workbench hook, the clipboard or the saved record. Tests that need only the model
// use a bare Workbench and call the menu functions directly. Sessions get their shell some time
// after creation, so shellOf() has to come before anything is read from it.
struct PanelWindow {
  Workbench w;
  AppState& app = *w.app;
  // Declared after the workbench and so destroyed before it, taking its child panel along while
  // the app state still exists.
  QWidget window;
  TerminalPanel* panel = nullptr;
  QStringList hooked;  // the keys the workbench hook was offered

  // The panel form in a window, sized as a bottom dock.
  TerminalPanel& show(Session single = nullptr) {
    window.resize(900, 300);
    panel = new TerminalPanel(
        app,
        [this](QKeyEvent* e) {
          // Kept as text, such as "Ctrl+P", so that a table row can list the expected keys as
          // plain strings.
          hooked << QKeySequence(e->keyCombination()).toString();
          // Claims the key. The rows of the key table that expect a hooked key also expect nothing
          // written to the shell.
          return true;
        },
        std::move(single), nullptr, &window);
    panel->setGeometry(0, 0, 900, 300);
    window.show();
    settle();
    return *panel;
  }
  // Several rounds, because handling one event can post another. It does not wait for real time to
  // pass; what needs that goes through waitUntil.
  static void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  RecordingShell& shellOf(const Session& s) {
    // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. The cast
    // below is unchecked and relies on the workbench starting recording shells.
    EXPECT_TRUE(waitUntil([&] { return bool(s->shell); }));
    return static_cast<RecordingShell&>(*s->shell);
  }
};

// The cast is unchecked, so pass only buttons that really are a TarnIconButton.
bool acts(QWidget* button) { return static_cast<TarnIconButton*>(button)->acts(); }

TEST(TerminalPanel, AnEmptyPanelStartsOneShellWhenFirstShown) {
  struct Row {
    const char* what;
    int before;
    int after;
  };
  const Row rows[] = {{"no terminal: one starts", 0, 1}, {"a terminal exists: none starts", 1, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PanelWindow win;
    for (int i = 0; i < row.before; ++i) win.w.terminals.create(std::nullopt, QString());
    win.show();
    ASSERT_TRUE(waitUntil([&] { return win.w.terminals.sessions().size() == row.after; }));
    // The wait above ends as soon as the count fits, which for the second row is at once. Settling
    // gives an unwanted extra shell the chance to appear before the count is checked again.
    win.settle();
    EXPECT_EQ(win.w.terminals.sessions().size(), row.after);
    ASSERT_TRUE(win.panel->currentView());
    EXPECT_EQ(win.panel->currentView()->session(), win.w.terminals.sessions().last());
  }
}

TEST(TerminalPanel, WithEveryTabPlacedElsewhereItShowsTheEmptyStateAndNothingToClearOrKill) {
  PanelWindow win;
  const Session s = win.w.terminals.create(std::nullopt, QString());
  TerminalPanel& panel = win.show();
  EXPECT_TRUE(acts(panel.tabStrip()->clearButton()));
  EXPECT_TRUE(acts(panel.tabStrip()->killButton()));
  // Moves the only tab out of the panel without ending its session. Clear and kill lose their
  // target, while the new button still acts.
  win.app.dockItem(s->item(), std::nullopt);
  win.settle();
  EXPECT_EQ(panel.currentView(), nullptr);
  EXPECT_TRUE(panel.emptyState()->isVisible());
  EXPECT_TRUE(panel.tabStrip()->tabs().isEmpty());
  EXPECT_FALSE(acts(panel.tabStrip()->clearButton()));
  EXPECT_FALSE(acts(panel.tabStrip()->killButton()));
  EXPECT_TRUE(acts(panel.tabStrip()->newButton()));
  EXPECT_EQ(win.w.terminals.sessions().size(), 1);  // shown empty, but a terminal exists
}

TEST(TerminalPanel, EachSessionKeepsItsViewWhileItStaysInThePanel) {
  PanelWindow win;
  const Session a = win.w.terminals.create(std::nullopt, QString());
  const Session b = win.w.terminals.create(std::nullopt, QString());
  TerminalPanel& panel = win.show();
  TerminalSessionView* viewA = panel.viewOf(*a);
  ASSERT_TRUE(viewA);
  // The selection is kept in the session's screen, so it can be checked through the session after
  // the panel has shown another tab and come back.
  viewA->session()->terminal->screen().selectAll();
  // The session created last is the current one, so viewA is not in front at this point and has to
  // be brought back by activating a.
  EXPECT_EQ(panel.currentView()->session(), b);
  win.w.terminals.activateSession(a);
  win.settle();
  EXPECT_EQ(panel.currentView(), viewA);
  EXPECT_TRUE(a->terminal->screen().hasSelection());
  win.w.terminals.close(b);
  win.settle();
  EXPECT_EQ(panel.viewOf(*b), nullptr);
  EXPECT_EQ(panel.viewOf(*a), viewA);
}

TEST(TerminalPanel, ANewSchemeOrFontSizeReachesTheViewsThatStand) {
  PanelWindow win;
  const Session s = win.w.terminals.create(std::nullopt, QString());
  TerminalPanel& panel = win.show();
  TerminalView* view = panel.currentView()->view();
  const QColor before = view->theme().foreground;
  const QSizeF cell = view->cellSize();
  // Picks the scheme opposite to the current one, so the foreground has to change whichever scheme
  // the workbench starts with.
  testing_support::run(win.w.settings.setThemeId(win.app.darkTheme() ? "tesselo-day" : "tesselo-night"));
  win.settle();
  // The view must be updated in place. If it had been replaced, the pointer used in the checks
  // below would be stale, hence ASSERT.
  ASSERT_EQ(panel.currentView()->view(), view);
  EXPECT_NE(view->theme().foreground, before);
  EXPECT_EQ(view->theme().foreground, terminalThemeFor(win.app.colors()).foreground);
  // Relative to the current size, so that the check does not depend on the default.
  testing_support::run(win.w.settings.setFontSize(win.w.settings.fontSize() + 6));
  win.settle();
  EXPECT_GT(view->cellSize().height(), cell.height());
}

TEST(TerminalPanel, ASecondaryClickOpensTheViewMenu) {
  PanelWindow win;
  const Session s = win.w.terminals.create(std::nullopt, QString());
  TerminalPanel& panel = win.show();
  TerminalView* view = panel.currentView()->view();
  struct Row {
    const char* what;
    bool selection;
  };
  for (const Row row : {Row{"nothing selected", false}, Row{"a selection", true}}) {
    SCOPED_TRACE(row.what);
    // Gives selectAll something to select. The row without a selection gets the same text, so the
    // two differ only in the selection.
    s->terminal->write(QStringLiteral("text "));
    if (row.selection) s->terminal->screen().selectAll();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), view->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(view, &event);
    ContextMenuPanel* menu = shownMenu();
    ASSERT_TRUE(menu);
    QStringList rows;
    // Flattens the menu into one list of strings, with a disabled row marked: without a selection
    // the first one reads "Copy (off)".
    for (const MenuEntry& e : menu->rows())
      rows << (e.isDivider() ? QStringLiteral("-") : e.label + (e.enabled ? "" : " (off)"));
    EXPECT_EQ(rows, (QStringList{row.selection ? "Copy" : "Copy (off)", "Paste", "Select all", "-", "Clear"}));
    closeShownMenu();
    win.settle();
    // Both rows use the same session, so a selection left standing would carry over into the next
    // pass.
    s->terminal->screen().clearSelection();
  }
}

TEST(TerminalPanel, TheSessionViewRoutesKeys) {
  struct Row {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool selection;
    QString written;  // what reached the shell
    QStringList hooked;
    QString clipboard;
  };
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  // A control character is the letter's code with its upper bits cleared: C is 0x43 and gives
  // 0x03, W is 0x57 and gives 0x17. Ctrl+C depends on the selection, copying when there is one and
  // interrupting when there is none. Keys offered to the hook must not reach the shell too.
  const Row rows[] = {
      {"Ctrl+C with a selection copies it", Qt::Key_C, ctrl, true, "", {}, "selected"},
      {"Ctrl+C without a selection interrupts", Qt::Key_C, ctrl, false, "\x03", {}, "before"},
      {"Ctrl+W is the shell's", Qt::Key_W, ctrl, false, "\x17", {}, "before"},
      {"Ctrl+P is offered to the workbench", Qt::Key_P, ctrl, false, "", {"Ctrl+P"}, "before"},
      {"F5 is offered to the workbench", Qt::Key_F5, Qt::NoModifier, false, "", {"F5"}, "before"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new window for each row, so that the shell's record and the hooked keys start empty.
    PanelWindow win;
    const Session s = win.w.terminals.create(std::nullopt, QString());
    TerminalPanel& panel = win.show();
    RecordingShell& shell = win.shellOf(s);
    s->terminal->write(QStringLiteral("selected"));
    if (row.selection) s->terminal->screen().selectAll();
    // A known value, so that a row which must not copy can show that the clipboard was left alone.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    TerminalView* view = panel.currentView()->view();
    view->setFocus();
    QTest::keyClick(view, row.key, row.modifiers);
    EXPECT_EQ(shell.written, row.written);
    EXPECT_EQ(win.hooked, row.hooked);
    // Trimmed, so that blanks selected along with the word do not count.
    EXPECT_EQ(QApplication::clipboard()->text().trimmed(), row.clipboard);
    // Only the first row selects anything, so this is where it shows that copying also drops the
    // selection.
    EXPECT_FALSE(s->terminal->screen().hasSelection());
  }
}

TEST(TerminalPanel, PastingAnEmptyClipboardSendsNothingButClearsAndFocuses) {
  PanelWindow win;
  const Session s = win.w.terminals.create(std::nullopt, QString());
  TerminalPanel& panel = win.show();
  RecordingShell& shell = win.shellOf(s);
  s->terminal->write(QStringLiteral("text"));
  s->terminal->screen().selectAll();
  QApplication::clipboard()->clear();
  // A widget can have the keyboard focus only in the active window. Activation may arrive later,
  // which is why the focus check at the end waits.
  win.window.activateWindow();
  panel.currentView()->paste();
  EXPECT_EQ(shell.written, QString());
  EXPECT_FALSE(s->terminal->screen().hasSelection());
  EXPECT_TRUE(waitUntil([&] { return panel.currentView()->view()->hasFocus(); }));
}

TEST(TerminalPanel, TouchKeysShowOnlyOnTouchDevicesAndTypeThroughTheEmulator) {
  {
    // Runs before the touch platform is switched on, in a scope of its own, so that this window is
    // gone when the touch rows begin.
    PanelWindow win;
    win.w.terminals.create(std::nullopt, QString());
    EXPECT_EQ(win.show().touchKeys(), nullptr);  // a desktop shows none
  }
  struct Row {
    const char* what;
    QStringList taps;
    QString written;
    bool applicationCursor = false;
  };
  // The arrow sends ESC [ A normally and ESC O A in application cursor mode, so the keys have to
  // ask the emulator for its mode. In the last row ctrl turns the first underscore, 0x5F, into
  // 0x1F and is then used up, so the second underscore arrives as typed.
  const Row rows[] = {
      {"escape and tab", {"esc", "tab"}, "\x1b\t"},
      {"an arrow", {"↑"}, "\x1b[A"},
      {"an arrow in application cursor mode", {"↑"}, "\x1bOA", true},
      {"the characters", {"|", "/", "~", "-", "_", ">", "&", "$"}, "|/~-_>&$"},
      {"ctrl arms the next character", {"ctrl", "_", "_"}, "\x1f_"},
  };
  setTouchPlatform(true);
  resetMouseSeenForTest();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PanelWindow win;
    const Session s = win.w.terminals.create(std::nullopt, QString());
    TerminalPanel& panel = win.show();
    RecordingShell& shell = win.shellOf(s);
    ASSERT_TRUE(panel.touchKeys());
    // The program's own sequence for switching the cursor keys to application mode, written as
    // output so that the emulator takes it in as it would from a shell.
    if (row.applicationCursor) s->terminal->write(QStringLiteral("\x1b[?1h"));
    for (const QString& label : row.taps) {
      QWidget* key = panel.touchKeys()->key(label);
      ASSERT_TRUE(key) << label.toStdString();
      QTest::mouseClick(key, Qt::LeftButton);
    }
    EXPECT_EQ(shell.written, row.written);
    // Holds for the rows without ctrl as well as for the last one, where the armed state must have
    // been spent on one character.
    EXPECT_FALSE(s->ctrlArmed);
    EXPECT_TRUE(waitUntil([&] { return panel.currentView()->view()->hasFocus(); }));
  }
  // The flag belongs to neither the window nor the workbench, so it would otherwise carry over to
  // later tests.
  setTouchPlatform(false);
}

// The rows' labels, dividers as "-".
QStringList labels(const std::vector<MenuEntry>& entries) {
  QStringList out;
  for (const MenuEntry& e : trimDividers(entries)) out << (e.isDivider() ? QStringLiteral("-") : e.label);
  return out;
}

TEST(TerminalMenus, TheMoveRowFollowsWhereTheTabStands) {
  struct Row {
    const char* what;
    bool placed;
    QStringList expected;
  };
  const Row rows[] = {
      {"in the panel",
       false,
       {"Rename…", "Change colour…", "Change icon…", "-", "Move into editor area", "-", "Clear", "Kill terminal"}},
      {"placed in a group, with the window's rows",
       true,
       {"Rename…", "Change colour…", "Change icon…", "-", "Move to terminal panel", "Split right", "-", "Clear",
        "Kill terminal"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Workbench w;
    const Session s = w.terminals.create(std::nullopt, QString());
    if (row.placed) w.app->dockItem(s->item(), std::nullopt);
    std::vector<MenuEntry> extra;
    // Stands for a row supplied by the surrounding window. It is expected right after the move row
    // and before the divider above Clear.
    if (row.placed) extra.push_back({.label = "Split right", .action = [] {}});
    const auto entries = terminalMenuEntries(nullptr, *w.app, s, QPoint(), std::move(extra));
    EXPECT_EQ(labels(entries), row.expected);
    // The last row, Kill terminal, has to be marked as dangerous in both places.
    EXPECT_TRUE(trimDividers(entries).back().danger);
  }
}

TEST(TerminalMenus, TheMoveRowsMoveTheTab) {
  Workbench w;
  const Session s = w.terminals.create(std::nullopt, QString());
  // Builds the entries anew on each call, because the move row changes with the place of the tab.
  // An unknown label gives an empty function, and calling that throws, so a missing row cannot
  // pass unnoticed.
  const auto find = [&](const QString& label) {
    for (const MenuEntry& e : terminalMenuEntries(nullptr, *w.app, s, QPoint()))
      if (e.label == label) return e.action;
    return std::function<void()>();
  };
  find("Move into editor area")();
  EXPECT_TRUE(w.app->layout.isEditorGroup(w.app->layout.groupOf(s->item())));
  // Found only because the step before docked the tab in an editor group. The three steps run on
  // one session and depend on their order.
  find("Move to terminal panel")();
  EXPECT_FALSE(w.app->layout.contains(s->item()));
  EXPECT_EQ(w.terminals.docked(), QList<Session>{s});
  find("Kill terminal")();
  EXPECT_TRUE(w.terminals.sessions().isEmpty());
}

// Takes the first record, so there must be at least one saved session. Its callers create exactly
// one.
JsonNode savedRecord(const Workbench& w) { return w.terminals.saved().first(); }

TEST(TerminalMenus, ThePickersStoreALookAndTheDefaultsRemoveIt) {
  struct Row {
    const char* what;
    std::function<void(QWidget*, AppState&, const Session&)> pick;
    const char* field;
    std::optional<QString> stored;  // none: the field is gone from the saved record
    QString label;
  };
  // Returns the step to run later, with the text captured by value because the helper has returned
  // by then. The field must open with the current label selected, and Return commits what replaces
  // it.
  const auto rename = [](const QString& text) {
    return [text](QWidget* context, AppState& app, const Session& s) {
      showTerminalRename(context, app, s, QPoint(20, 20));
      auto* field = shownPopup()->findChild<QLineEdit*>();
      ASSERT_TRUE(field);
      EXPECT_EQ(field->selectedText(), s->label());
      field->setText(text);
      QTest::keyClick(field, Qt::Key_Return);
    };
  };
  // The same for the two pickers that offer cells: show is the function that opens the picker, and
  // cell is the object name of the widget to click, such as "red" or "rocket".
  const auto tap = [](auto show, const QString& cell) {
    return [show, cell](QWidget* context, AppState& app, const Session& s) {
      show(context, app, s, QPoint(20, 20));
      QWidget* target = shownPopup()->findChild<QWidget*>(cell);
      ASSERT_TRUE(target) << cell.toStdString();
      QTest::mouseClick(target, Qt::LeftButton);
    };
  };
  // A default is stored as a missing field and not as a value. Typing "bash", the session's own
  // default name, therefore removes the name just as three blanks do, and the label falls back to
  // "bash". The cells "default" and "terminal" do the same for colour and icon.
  const Row rows[] = {
      {"a name", rename("server"), "name", "server", "server"},
      {"blanks", rename("   "), "name", std::nullopt, "bash"},
      {"the default name", rename("bash"), "name", std::nullopt, "bash"},
      {"a colour", tap(&showTerminalColours, "red"), "color", "red", "bash"},
      {"the colour Default", tap(&showTerminalColours, "default"), "color", std::nullopt, "bash"},
      {"an icon", tap(&showTerminalIcons, "rocket"), "icon", "rocket", "bash"},
      {"the icon terminal", tap(&showTerminalIcons, "terminal"), "icon", std::nullopt, "bash"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PanelWindow win;
    const Session s = win.w.terminals.create(std::nullopt, QStringLiteral("bash"));
    // Starts with a name, colour and icon all set, so that a field missing afterwards was really
    // removed by the pick.
    win.w.terminals.setLook(s, QStringLiteral("old"), QStringLiteral("blue"), QStringLiteral("bug"));
    win.show();
    row.pick(win.panel, win.app, s);
    win.settle();
    // The record is a value: hold it, not a reference into a temporary.
    const JsonNode record = savedRecord(win.w);
    const JsonNode value = record[QString::fromLatin1(row.field)];
    if (row.stored)
      EXPECT_EQ(value, JsonNode(*row.stored));
    else
      EXPECT_TRUE(value.isNull()) << writeJson(savedRecord(win.w)).toStdString();
    // The label column counts only in the rows that pick a name. The colour and icon rows leave
    // the name "old" in place.
    if (QString::fromLatin1(row.field) == u"name") EXPECT_EQ(s->label(), row.label);
    EXPECT_EQ(shownPopup(), nullptr);
  }
}

TEST(TerminalMenus, ClearEmptiesTheScreenAndPromptsOnlyALiveProcess) {
  struct Row {
    const char* what;
    std::function<void(TerminalSession&)> end;
    QString sent;
  };
  // A form feed is what Ctrl+L sends, and it makes a live shell draw its prompt again. A session
  // counts as ended with an exit code, even 0, or with a start error, and then nothing may be
  // written to its shell.
  const Row rows[] = {
      {"alive: a form feed", [](TerminalSession&) {}, "\x0c"},
      {"ended with an exit code", [](TerminalSession& s) { s.exitCode = 0; }, ""},
      {"failed to start", [](TerminalSession& s) { s.error = QStringLiteral("no such program"); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Workbench w;
    const Session s = w.terminals.create(std::nullopt, QString());
    ASSERT_TRUE(waitUntil([&] { return bool(s->shell); }));
    auto& shell = static_cast<RecordingShell&>(*s->shell);
    for (int i = 0; i < 40; ++i) s->terminal->write(QStringLiteral("line %1\r\n").arg(i));
    row.end(*s);
    int focused = 0;
    // The address of the counter serves as the owner's key for the handle. Clearing must ask for
    // the focus exactly once, for ended sessions too.
    s->setFocusHandle(&focused, [&] { ++focused; });
    clearTerminal(s);
    EXPECT_EQ(shell.written, row.sent);
    EXPECT_EQ(s->terminal->screen().bufferText().trimmed(), QString());
    EXPECT_EQ(s->terminal->cursor().row, 0);
    EXPECT_EQ(s->terminal->cursor().column, 0);
    EXPECT_EQ(focused, 1);
  }
}

// Paints on a transparent square of fixed size with fixed render hints, so that two icons can be
// compared pixel by pixel.
QImage iconImage(const std::function<void(QPainter&, const QRectF&)>& paint) {
  QImage image(28, 28, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  paint(p, QRectF(0, 0, 28, 28));
  return image;
}

TEST(TerminalIcon, AnAgentsTabWearsItsMarkUntilAnIconIsChosen) {
  Workbench w;
  const TarnColors colors = w.app->colors();
  const Session s = w.terminals.agentTerminal(QStringLiteral("claude"), QStringLiteral("Claude"));
  const QImage mark = iconImage([&](QPainter& p, const QRectF& box) {
    paintAgentMark(p, box, QStringLiteral("claude"), agentColor(QStringLiteral("claude"), colors.dark()),
                   colors.dark());
  });
  // Paints again on each call, so the second comparison sees the icon chosen in between.
  const auto tab = [&] { return iconImage([&](QPainter& p, const QRectF& box) {
                           paintTerminalIcon(p, box, *s, colors, false);
                         }); };
  EXPECT_EQ(tab(), mark);
  w.terminals.setLook(s, std::nullopt, std::nullopt, QStringLiteral("rocket"));
  EXPECT_NE(tab(), mark);
}

TEST(TerminalTabs, ADropIsRefusedWhereItWouldChangeNothing) {
  Workbench w;
  const Session a = w.terminals.create(std::nullopt, QString());
  const Session b = w.terminals.create(std::nullopt, QString());
  const Session placed = w.terminals.create(std::nullopt, QString());
  w.app->dockItem(placed->item(), std::nullopt);
  struct Row {
    const char* what;
    QString item;
    Session before;
    bool accepted;
  };
  // The panel holds a and then b, while placed stands in an editor group. A null before means the
  // free end. Dropping b there or a in front of b leaves the order as it is and is refused; b in
  // front of a gives b, a and is accepted. A placed tab is accepted in either position, since the
  // drop brings it back into the panel.
  const Row rows[] = {
      {"the last tab onto the free end", b->item(), nullptr, false},
      {"a tab onto its right-hand neighbour", a->item(), b, false},
      {"a tab onto itself", a->item(), a, false},
      {"the last tab in front of the first", b->item(), a, true},
      {"the first tab to the end", a->item(), nullptr, true},
      {"a placed tab anywhere", placed->item(), a, true},
      {"a placed tab to the end", placed->item(), nullptr, true},
      {"an item that is no terminal", QStringLiteral("file:/a.c"), nullptr, false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(terminalDropAccepted(w.terminals, row.item, row.before), row.accepted) << row.what;
}

}  // namespace
