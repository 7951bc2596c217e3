/*
 * Runs a snippet command from the workbench's command list against an open TypeScript file, then
 * checks the text and the caret.
 */
#include <gtest/gtest.h>

#include "editor/code_controller.h"
#include "screen_fixture.h"
#include "ui/shell/commands.h"
#include "ui/shell/screen_host.h"

namespace {

// The result points into the given vector, so the vector must outlive it.
const Command* commandById(const std::vector<Command>& commands, const QString& id) {
  for (const Command& c : commands)
    if (c.id == id) return &c;
  return nullptr;
}

TEST(ScreenHostSnippets, ThePaletteInsertsTheActiveLanguagesSnippets) {
  ScreenWindow win;
  testing_support::run(win.host.load(nullptr));
  win.openFolder({{"a.ts", "  x\n"}});
  Workbench& screen = win.show(1280, 720);
  FileTab* tab = win.tab("a.ts");
  ASSERT_TRUE(tab);
  // Offset 4 is the end of the file: two spaces, the x and the line break.
  tab->controller->setSelection(TextSelection::caret(4));

  const std::vector<Command> commands = workbenchCommands(screen.host());
  const Command* log = commandById(commands, "snip:Log to the console");
  ASSERT_TRUE(log);
  log->action();
  win.settle();
  // Stop 1 is empty, so the final stop on the next line takes the caret.
  EXPECT_EQ(tab->controller->text(), "  x\nconsole.log();\n");
  // 4 + 14 characters of "console.log();" + 1 line break = 19.
  EXPECT_EQ(tab->controller->selection(), TextSelection::caret(19));
}

}  // namespace
