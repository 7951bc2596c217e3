// Prompt rows over the real prompt library and engine.
#include "ui/agents/prompt_rows.h"

#include <QLabel>

#include "plans_fixture.h"
#include "support/event_loop.h"
#include "ui/agents/plan_cards.h"
#include "ui/kit/menus.h"

namespace {

using namespace plans_test;

// Builds single prompt rows on a real app state and checks what they show and what their buttons
// and menu set going. Most tests make a Project, hand a PromptRow a template written out in place,
// then read its labels or run a menu entry's action and wait for the task, message or file that
// follows. Results arrive through the event loop, so each is waited for before it is read. The
// helpers turn menus into plain string lists, with a dash for a divider and "(off)" after a
// disabled entry.
QStringList labels(const std::vector<MenuEntry>& entries) {
  QStringList out;
  for (const MenuEntry& e : entries) out << (e.isDivider() ? QString("—") : e.label + (e.enabled ? "" : " (off)"));
  return out;
}

// Built from the project's own agent list, so the expected menu holds however many agents the
// fixture sets up.
QStringList runWithLabels(AppState& app) {
  QStringList out;
  for (const auto& a : app.agents().agents()) out << "Run with " + a->name;
  return out;
}

TEST(PromptRows, EachKindOfTemplateReadsAsItsRow) {
  struct Case {
    const char* what;
    PromptTemplate prompt;
    std::optional<QString> mark;
    QString side;
    QString editTip;
    bool canDelete;
  };
  // The mark and the side text depend on the catalogue: "codex" is found and reads as Codex, while
  // the unknown "nobody" falls back to the same "any agent" as a template that names none. Only
  // the built-in row has no Delete.
  const Case cases[] = {
      {"built in", PromptLibrary::builtIns().first(), std::nullopt, "built in",
       "Save a copy to the project and edit it", false},
      {"a project one for a catalogue agent",
       {"Review", "Review {file}", QString("codex"), QString(".velmora/prompts/review.md"), false}, QString("codex"),
       "Codex", "Edit .velmora/prompts/review.md", true},
      {"a project one for an agent not in the catalogue",
       {"Gone", "Do it", QString("nobody"), QString(".velmora/prompts/gone.md"), false}, std::nullopt, "any agent",
       "Edit .velmora/prompts/gone.md", true},
      {"a project one for any agent", {"Any", "Do it", std::nullopt, QString(".velmora/prompts/any.md"), false},
       std::nullopt, "any agent", "Edit .velmora/prompts/any.md", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Project p;
    PromptRow row(p.app, c.prompt, [] {});
    EXPECT_EQ(row.markAgent(), c.mark);
    EXPECT_EQ(row.name()->text(), c.prompt.name);
    EXPECT_EQ(row.name()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.side()->text(), c.side);
    EXPECT_EQ(row.editButton()->toolTip(), c.editTip);
    EXPECT_TRUE(row.editButton()->acts());
    // The order is part of the check: the agents first, then a divider, the commands entry, and
    // Delete last when there is a file to delete.
    QStringList menu = runWithLabels(p.app);
    menu << "—" << "Add to Claude Code and Gemini CLI commands";
    if (c.canDelete) menu << "Delete";
    EXPECT_EQ(labels(row.menuEntries()), menu);
    EXPECT_EQ(row.runPill()->label(), "Run");
    EXPECT_TRUE(row.runPill()->primary());
  }
}

TEST(PromptRows, OnlyTheNineBlanksAreMarked) {
  Project p;
  PromptRow row(p.app, {"Explain", "Explain {selection} in {file}, not {foo} or {File}.", {}, {}, false}, [] {});
  // Each pair is a start and a length: "Explain " is 8 characters, so {selection} starts at 8 and
  // runs for 11, and after " in " {file} starts at 23 and runs for 6.
  EXPECT_EQ(placeholderSpans("Explain {selection} in {file}, not {foo} or {File}."),
            (QList<std::pair<int, int>>{{8, 11}, {23, 6}}));
  const TarnColors c = p.app.colors();
  QStringList accented, plain;
  for (const RunText::Run& run : row.body()->runs()) {
    (run.color == c.accent() ? accented : plain) << run.text;
    if (run.color == c.accent()) {
      EXPECT_TRUE(run.font.family().contains("JetBrains")) << run.font.family().toStdString();
    }
  }
  EXPECT_EQ(accented, (QStringList{"{selection}", "{file}"}));
  // An unknown {foo} and a {File} with the wrong case stay inside the ordinary run around them, so
  // matching is exact and case counts.
  EXPECT_EQ(plain, (QStringList{"Explain ", " in ", ", not {foo} or {File}."}));
}

TEST(PromptRows, TheBodyKeepsToTwoLines) {
  Project p;
  QString body;
  // Sixty times 11 characters gives 660, far more than two lines of 240 can hold, so the cut has
  // to happen.
  for (int i = 0; i < 60; ++i) body += "word{file} ";
  PromptRow row(p.app, {"Long", body, {}, {}, false}, [] {});
  const QStringList lines = row.body()->linesAt(240);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith(QString::fromUtf8("…"))) << lines[1].toStdString();
  // The same body fits on one line when there is width enough, so two lines are a limit and not a
  // fixed height.
  EXPECT_EQ(row.body()->linesAt(100000).size(), 1);
}

TEST(PromptRows, WithoutAWorkspaceEditIsOffAndRunStillRuns) {
  Project p(false);
  p.fakeAgent();
  // Closed first, so that finding it showing at the end proves that Run opened it.
  p.app.closeView("view:agents");
  // The edit callback fails the test if called, which makes the click on the disabled button below
  // a check of its own.
  PromptRow row(p.app, PromptLibrary::builtIns().first(), [] { ADD_FAILURE() << "edited"; });
  EXPECT_FALSE(row.editButton()->acts());
  // Nowhere to write the commands to: the entry is off rather than saying it saved them.
  EXPECT_TRUE(labels(row.menuEntries()).contains("Add to Claude Code and Gemini CLI commands (off)"));
  click(row.editButton());
  click(row.runPill());
  ASSERT_TRUE(waitUntil([&] { return !p.app.tasks().tasks().isEmpty(); }));
  EXPECT_EQ(p.app.tasks().tasks().first()->source, "template");
  EXPECT_TRUE(p.app.isViewShowing("view:agents"));
}

TEST(PromptRows, RunWithStartsTheCardWithThatAgent) {
  Project p;
  p.fakeAgent("First");
  const QString second = p.fakeAgent("Second");
  // First is made the selected agent, so a task that lands on Second can only have got there
  // through the menu entry.
  p.app.agents().select(p.app.agents().agents().first()->id);
  p.app.closeView("view:agents");
  PromptRow row(p.app, {"Tidy", "Tidy {file}", {}, QString(".velmora/prompts/tidy.md"), false}, [] {});
  for (const MenuEntry& e : row.menuEntries())
    if (e.label == "Run with Second") e.action();
  ASSERT_TRUE(waitUntil([&] { return !p.app.tasks().tasks().isEmpty(); }));
  EXPECT_EQ(p.app.tasks().tasks().first()->agent, second);
  EXPECT_TRUE(p.app.isViewShowing("view:agents"));
  // The card exists before its agent has been prompted, so the prompt text needs a wait of its
  // own.
  ASSERT_TRUE(waitUntil([&] { return p.prompted(2).join("\n").contains("Tidy"); }));
}

TEST(PromptRows, AddingToTheCommandsWritesBothFilesAndSaysSo) {
  Project p;
  PromptRow row(p.app, {"Fix Tests!", "Fix the tests in {file}", {}, QString(".velmora/prompts/fix-tests.md"), false},
                [] {});
  for (const MenuEntry& e : row.menuEntries())
    if (e.label == "Add to Claude Code and Gemini CLI commands") e.action();
  // The message is the signal that the work is over: both files are read below without another
  // wait, so they must be written before it is shown.
  ASSERT_TRUE(waitUntil([&] { return !p.texts().isEmpty(); }));
  EXPECT_EQ(p.texts().first(), "Saved as .claude/commands/fix-tests.md and .gemini/commands/fix-tests.toml, so "
                               "/fix-tests works in their terminals too.");
  EXPECT_TRUE(p.folder.read(".claude/commands/fix-tests.md").contains("Fix the tests"));
  EXPECT_TRUE(p.folder.read(".gemini/commands/fix-tests.toml").contains("Fix the tests"));
}

TEST(PromptRows, DeleteRemovesTheFileAndTheLibraryForgetsIt) {
  Project p;
  // The file goes in before load(), so the row gets a template the library really holds and Delete
  // has something to remove.
  p.folder.write(".velmora/prompts/mine.md", "---\nname: Mine\n---\nDo {file}\n");
  run(p.app.prompts().load());
  // One template, although built-ins exist: templates() holds the project's own only.
  ASSERT_EQ(p.app.prompts().templates().size(), 1);
  PromptRow row(p.app, p.app.prompts().templates().first(), [] {});
  for (const MenuEntry& e : row.menuEntries())
    if (e.label == "Delete") e.action();
  ASSERT_TRUE(waitUntil([&] { return p.app.prompts().templates().isEmpty(); }));
  // Checked straight after the library has dropped the template, so the file has to be gone by
  // then.
  EXPECT_FALSE(QFile::exists(p.folder.path(".velmora/prompts/mine.md")));
}

TEST(PromptRows, AScratchWorkspaceOffersNoSaving) {
  Project p(false);
  // A workspace is open here, yet saving is off just as it is with none.
  run(p.app.openWorkspace(scratchWith("scratch", {{"a.txt", "a"}})));
  PromptRow builtIn(p.app, PromptLibrary::builtIns().first(), [] {});
  EXPECT_FALSE(builtIn.editButton()->acts());
  EXPECT_TRUE(labels(builtIn.menuEntries()).contains("Add to Claude Code and Gemini CLI commands (off)"));
}

TEST(PromptRows, TheMenuOpensUnderTheMoreButton) {
  Project p;
  QWidget window;
  window.resize(1400, 400);
  auto* row = new PromptRow(p.app, PromptLibrary::builtIns().first(), [] {}, &window);
  row->setGeometry(0, 0, 600, 60);
  window.show();
  (void)QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs);
  click(row->moreButton());
  ContextMenuPanel* menu = shownMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(labels(menu->rows()), labels(row->menuEntries()));
  // The button's lower left corner in window coordinates; the panel may lie up to 12 pixels from
  // it on either axis.
  const QPoint corner = row->moreButton()->mapTo(&window, QPoint(0, row->moreButton()->height()));
  EXPECT_LE(std::abs(menu->panelRect().left() - corner.x()), 12);
  EXPECT_LE(std::abs(menu->panelRect().top() - corner.y()), 12);
  menu->close();
}

}  // namespace
