// A real bash in the terminal panel of a shown window: where typed keys land,
// and what a paste can and cannot do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QRegularExpression>

#include "screen_fixture.h"
#include "terminal/shell_process_io.h"
#include "ui/terminal/terminal_view.h"
#include "ui/docks/command_palette.h"
#include "ui/shell/workbench_host.h"

using testing_support::waitUntil;

namespace {

using Session = TerminalManager::Session;

// Stands in for the manager's normal shell start. Skipping the startup file and setting the prompt
// makes the shell look alike on every machine, so the tests can wait for "bash$".
QCoro::Task<std::shared_ptr<ShellProcess>> plainBash(ShellStart start) {
  start.shell = QStringLiteral("bash");
  start.args = QStringList{QStringLiteral("--norc"), QStringLiteral("-i")};
  start.env.append({QStringLiteral("PS1"), QStringLiteral("bash$ ")});
  return startShell(std::move(start));
}

// A failed start does not stop the constructor with an error: it returns early and leaves bash
// null. Tests therefore assert bash, and the prompt and focus where they matter, before they use
// the other members.
struct BashWindow {
  ScreenWindow win;
  QWidget* window = nullptr;
  Session bash;

  // The window on a folder with one open file, and a shell opened with Ctrl+`.
  BashWindow() {
    // Must be set before the shortcut below opens the shell.
    win.terminals.setShellStarter(plainBash);
    win.openFolder({{"a.txt", "a\n"}});
    win.showFramed(1280, 720);
    window = win.frame.get();
    press(Qt::Key_QuoteLeft, Qt::ControlModifier);
    if (!waitUntil([&] { return win.terminals.sessions().size() == 1; })) return;
    bash = win.terminals.sessions().first();
    waitUntil([&] { return screen().contains("bash$"); });
    // Typed keys reach the shell only once its view has the focus.
    waitUntil([&] { return focusedView() != nullptr; });
  }
  ~BashWindow() {
    if (bash && bash->alive()) bash->send(QStringLiteral("\x04exit\r"));
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The key is sent to the native window, not to a widget, so Qt's own routing decides between
    // the shortcuts and the focused control. That routing is what these tests check.
    QTest::keyClick(window->windowHandle(), key, modifiers);
  }
  void type(const QString& text) {
    // Characters go through Latin-1, so only text within that set can be typed.
    for (const QChar c : text) QTest::keyClick(window->windowHandle(), c.toLatin1());
  }
  // The screen and scroll-back with wrapped rows joined.
  QString screen() const { return bash->terminal->screen().bufferText().remove(u'\n'); }
  // Null when the focus is on nothing or on another kind of widget.
  TerminalView* focusedView() const { return qobject_cast<TerminalView*>(QApplication::focusWidget()); }
  bool paletteOpen() const { return !window->findChildren<PaletteOverlay*>().isEmpty(); }
};

// Each row presses one shortcut between two typed markers. What cat printed between the markers is
// what the shell received, and the row's own check covers the workbench's side.
TEST(TerminalKeys, ControlShortcutsGoToTheShellOrTheWorkbenchAsTheyShould) {
  BashWindow b;
  ASSERT_TRUE(b.bash);
  ASSERT_TRUE(b.screen().contains("bash$")) << b.screen().toStdString();
  ASSERT_EQ(b.bash->cwd, b.win.folder);
  ASSERT_TRUE(b.focusedView());
  AppState& app = *b.win.app;
  // cat -v in raw mode shows every byte the terminal sends, control characters as ^X.
  b.type("stty raw -echo; echo RE''ADY; cat -v");
  b.press(Qt::Key_Return);
  // The typed line shows RE''ADY with its quotes and only the output of echo reads READY, so a
  // match means that the command ran. The pattern is tied to the end of the text so that nothing
  // follows it yet.
  ASSERT_TRUE(waitUntil([&] { return b.screen().contains(QRegularExpression("READY\\s*$")); }))
      << b.screen().toStdString();

  // Makes a check for a row: the palette opens with this query, then Escape closes it. It is
  // closed before the result is given, even when the text was wrong, so the next row can type into
  // the shell again.
  const auto palette = [&](const char* query) {
    // The query is captured by value, because the returned check runs after this call has ended.
    return [&, query] {
      if (!waitUntil([&] { return b.paletteOpen(); })) return false;
      const bool right = b.window->findChild<PaletteOverlay*>()->palette()->field()->text() == query;
      b.press(Qt::Key_Escape);
      return waitUntil([&] { return !b.paletteOpen(); }) && right;
    };
  };
  // Shows that the shortcut did not also act on the workbench: the file tab, the left dock and the
  // terminal are still there and no palette is open.
  const auto nothingElse = [&] {
    return app.tabs.size() == 1 && app.layout.docks[DockSide::left].visible() &&
           !b.paletteOpen() && app.isViewShowing(ViewIds::terminal);
  };
  struct Row {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString reached;                // what cat showed; empty when the shell got nothing
    std::function<bool()> landed;  // the workbench's side of it
    // Selects the whole screen before the key is pressed, since Ctrl+C means copy or interrupt
    // depending on the selection.
    bool select = false;
  };
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, ctrlShift = ctrl | Qt::ShiftModifier;
  const Row rows[] = {
      {"Ctrl+W deletes a word, not the editor tab", Qt::Key_W, ctrl, "^W", nothingElse},
      {"Ctrl+B is the shell's, the side bar stays", Qt::Key_B, ctrl, "^B", nothingElse},
      {"Ctrl+F", Qt::Key_F, ctrl, "^F", nothingElse},
      {"Ctrl+O", Qt::Key_O, ctrl, "^O", nothingElse},
      {"Ctrl+C without a selection interrupts", Qt::Key_C, ctrl, "^C", nothingElse},
      {"Ctrl+C with a selection copies it",
       Qt::Key_C,
       ctrl,
       "",
       [&] { return QApplication::clipboard()->text().contains("READY") && nothingElse(); },
       true},
      {"Ctrl+Shift+C copies through the view's own shortcut",
       Qt::Key_C,
       ctrlShift,
       "",
       [&] { return QApplication::clipboard()->text().contains("READY") && nothingElse(); },
       true},
      {"Ctrl+Shift+V is the program's", Qt::Key_V, ctrlShift, "^V", nothingElse},
      {"Ctrl+A selects everything",
       Qt::Key_A,
       ctrl,
       "",
       [&] { return b.bash->terminal->screen().hasSelection() && nothingElse(); }},
      {"Ctrl+P opens the files palette", Qt::Key_P, ctrl, "", palette("")},
      {"Ctrl+Shift+P opens the commands palette", Qt::Key_P, ctrlShift, "", palette(">")},
      {"F1 opens the commands palette", Qt::Key_F1, Qt::NoModifier, "", palette(">")},
      {"Ctrl+J hides the bottom dock", Qt::Key_J, ctrl, "",
       [&] { return waitUntil([&] { return !app.layout.docks[DockSide::bottom].open; }); }},
      {"Ctrl+` hides the terminal", Qt::Key_QuoteLeft, ctrl, "",
       [&] { return waitUntil([&] { return !app.isViewShowing(ViewIds::terminal); }); }},
  };
  int n = 0;
  // Types a numbered marker and waits for it to appear. The closing dot keeps "#1." from matching
  // inside "#10.". Bytes arrive in order, so once a marker is visible, whatever was sent before it
  // is visible too.
  const auto mark = [&] {
    const QString sentinel = QStringLiteral("#%1.").arg(n++);
    b.type(sentinel);
    return waitUntil([&] { return b.screen().contains(sentinel); });
  };
  ASSERT_TRUE(mark());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clipboard and selection are emptied so that a row cannot pass on what an earlier one left,
    // such as the selection made by Ctrl+A.
    QApplication::clipboard()->clear();
    b.bash->terminal->screen().clearSelection();
    if (row.select) b.bash->terminal->screen().selectAll();
    b.press(row.key, row.modifiers);
    EXPECT_TRUE(row.landed()) << row.what;
    // The keyboard goes back to the shell for the next row.
    if (!app.isViewShowing(ViewIds::terminal)) app.showTerminal();
    b.bash->focus();
    ASSERT_TRUE(waitUntil([&] { return b.focusedView(); }));
    // Both names are formed before mark() raises n: the first is the marker already on the screen,
    // the second the one about to be typed.
    const QString before = QStringLiteral("#%1.").arg(n - 1), after = QStringLiteral("#%1.").arg(n);
    ASSERT_TRUE(mark()) << b.screen().toStdString();
    const QString text = b.screen();
    const int from = int(text.indexOf(before) + before.size());
    // For the first row the screen ends in "#0.^W#1.", which gives "^W". An empty result means
    // that the shell got nothing, not that the test looked too early.
    const QString got = text.mid(from, int(text.indexOf(after)) - from);
    EXPECT_EQ(got, row.reached) << row.what;
  }
}

TEST(TerminalKeys, APastedEndOfPasteMarkerStaysInsideThePaste) {
  BashWindow b;
  ASSERT_TRUE(b.bash);
  // The shell switches this mode on by itself, and only then is a paste wrapped in markers, so the
  // test waits for it.
  ASSERT_TRUE(waitUntil([&] { return b.bash->terminal->bracketedPaste(); }));
  // Were the marker passed on, the paste would end at it and the rest would run as typed: the
  // carriage return would end the comment and the next line would run.
  QApplication::clipboard()->setText(QStringLiteral("# PA''STED\x1b[201~\recho INJ''ECTED\r"));
  b.press(Qt::Key_V, Qt::ControlModifier);
  // With the quotes still inside, this is the pasted text on the command line. The word without
  // quotes could come only from running it.
  ASSERT_TRUE(waitUntil([&] { return b.screen().contains("INJ''ECTED"); })) << b.screen().toStdString();
  // The pasted lines wait for Enter; Ctrl+U drops them all.
  b.press(Qt::Key_U, Qt::ControlModifier);
  b.type("echo DO''NE");
  b.press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return b.screen().contains("DONE"); })) << b.screen().toStdString();
  // Checked after DONE has appeared, so the output of a line that ran earlier would already be on
  // the screen.
  EXPECT_FALSE(b.screen().contains("INJECTED")) << b.screen().toStdString();
}

}  // namespace
