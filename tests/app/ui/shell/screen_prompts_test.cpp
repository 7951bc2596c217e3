// The screen shows the bridge's questions while it stands: the editor
// commands reach their quick pick and input box through it.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "editor/code_controller.h"
#include "screen_fixture.h"
#include "ui/docks/vscode_prompts.h"
#include "ui/shell/screen_host.h"

namespace {

LspCodeAction offered(const QString& title, bool preferred) {
  LspCodeAction a;
  a.title = title;
  a.isPreferred = preferred;
  return a;
}

TEST(ScreenPrompts, TheCommandsAskInTheWindowUntilItGoes) {
  ScreenWindow w;
  Workbench& screen = w.show();
  w.openFolder({{"a.py", "f = 1\n"}});
  w.lsp.actions = {offered("Add import", true), offered("Other", false)};
  // The target is the one-letter name that opens the file. The input box below comes up with this
  // name selected.
  w.lsp.renameTarget = RenameTarget{0, 1, "f"};
  EXPECT_TRUE(screen.host().canCodeAction(w.path("a.py")));
  EXPECT_TRUE(screen.host().canRename(w.path("a.py")));
  EXPECT_FALSE(screen.host().canFindReferences(w.path("a.py")));

  screen.host().quickFix(w.path("a.py"));
  ScreenWindow::settle();
  auto* pick = screen.window()->findChild<VsCodeQuickPickPanel*>();
  ASSERT_NE(pick, nullptr);
  // The list starts on its first entry, so one Down moves to the second. Accepting "Other" shows
  // that the choice is followed and not simply the preferred action.
  QTest::keyClick(pick->field(), Qt::Key_Down);
  QTest::keyClick(pick->field(), Qt::Key_Return);
  ASSERT_TRUE(testing_support::waitUntil([&] { return !w.lsp.applied.isEmpty(); }));
  EXPECT_EQ(w.lsp.applied, QStringList{"Other"});

  screen.host().renameSymbol(w.path("a.py"));
  ScreenWindow::settle();
  auto* input = screen.window()->findChild<VsCodeInputPanel*>();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->field()->selectedText(), "f");
  // The old name is still selected, so typing replaces it: the result is "g", not "fg".
  QTest::keyClicks(input->field(), "g");
  QTest::keyClick(input->field(), Qt::Key_Return);
  ASSERT_TRUE(testing_support::waitUntil([&] { return !w.lsp.renamedTo.isEmpty(); }));
  EXPECT_EQ(w.lsp.renamedTo, QStringList{"g"});

  // With the screen gone nobody shows a question: the command ends with nothing.
  w.screen.reset();
  ScreenWindow::settle();
  // The command is started on the model because the screen's host went with the screen. Running
  // the task to its end also shows that it does not hang waiting for an answer.
  testing_support::run(w.app->quickFix(w.tab("a.py")));
  // The list still holds the single entry from before; another applied fix would have changed it.
  EXPECT_EQ(w.lsp.applied, QStringList{"Other"});
}

}  // namespace
