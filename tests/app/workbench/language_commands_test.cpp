/*
 * Runs the editor's language commands against a fake language server and checks what was asked of
 * it, what the user is told and which tab ends up active. A test sets the fake's answers on w.lsp,
 * runs the command through AppState or FileAssist, then reads back the recorded requests and the
 * toasts. Window supplies the workspace and collects the toasts, while Prompts plays the user by
 * answering the bridge's questions. Prompts must be connected before the command runs, because a
 * question nobody listens for is answered at once with nothing. The last tests cover that bridge
 * rule and when the servers restart.
 */
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "editor/code_controller.h"
#include "workbench/file_assist.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

using testing_support::run;

namespace {

// The window's questions, answered by the test as a shell would answer them.
struct Prompts {
  // Holding the shared pointers keeps the prompts readable after the command has finished with
  // them.
  QList<std::shared_ptr<VsCodePrompt>> asked;
  std::function<JsonNode(VsCodePrompt&)> answer;
  explicit Prompts(AppState& app, std::function<JsonNode(VsCodePrompt&)> answerWith) : answer(std::move(answerWith)) {
    // The handler captures this, so a Prompts object has to stay in place for as long as commands
    // may ask.
    QObject::connect(&app.vscode, &VsCodeBridge::prompts, &app, [this](std::shared_ptr<VsCodePrompt> prompt) {
      asked.append(prompt);
      // Completed inside the signal handler, so the command gets its answer without the test
      // having to step in between.
      prompt->complete(answer(*prompt));
    });
  }
  // Yields null both when there was no such prompt and when it was of another type, so one null
  // check in a test covers both.
  VsCodeQuickPick* pick(int i = 0) const { return dynamic_cast<VsCodeQuickPick*>(asked.value(i).get()); }
  VsCodeInputBox* input(int i = 0) const { return dynamic_cast<VsCodeInputBox*>(asked.value(i).get()); }
};

struct Window {
  Folder folder;
  Workbench w;
  QStringList toasts;
  Window() {
    QObject::connect(w.app.get(), &AppState::noticePosted, [this](const Notice& n) { toasts << n.text(); });
  }
  FileTab& open(const QString& relative, const QByteArray& text) {
    folder.write(relative, text);
    // Only the first call opens the workspace; later ones add tabs to it. The file is written
    // beforehand, so it exists when the tab is opened.
    if (!w.app->fs) run(w.app->openWorkspace(folder.fs()));
    run(w.app->openFile(folder.path(relative)));
    return *w.app->activeFile();
  }
  QStringList settledToasts() {
    // Notices may still be queued when a command returns. A few passes of the event loop let them
    // arrive, so that an empty list really means nothing was said.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return toasts;
  }
};

TEST(LanguageCommands, FindReferencesListsEachLineAndOpensTheChoice) {
  Window win;
  win.folder.write("lib/b.py", "def f():\n\n    return f\n");
  FileTab& a = win.open("a.py", "import f\n");
  // The open tab's unsaved text names the line, not its file.
  a.controller->setValue(EditingValue{"  f()  # typed\n", TextSelection::caret(2), TextRange{}});
  win.w.lsp.referencesFound = {{win.folder.path("a.py"), 1, 3},
                               {win.folder.path("lib/b.py"), 2, 1},
                               {win.folder.path("lib/b.py"), 3, 12},
                               {win.folder.path("lib/b.py"), 40, 1}};
  // The answer is a row's index from 0, so 2 picks the third row, which is in lib/b.py.
  Prompts prompts(*win.w.app, [](VsCodePrompt&) { return JsonNode(2); });
  run(win.w.app->findReferences(&a));
  ASSERT_NE(prompts.pick(), nullptr);
  QStringList rows;
  for (const VsCodeQuickPickItem& item : prompts.pick()->items) rows << item.label + " | " + item.description.value_or("");
  EXPECT_EQ(rows, (QStringList{"f()  # typed | a.py:1:3", "2 | lib/b.py:2:1", "return f | lib/b.py:3:12",
                               "40 | lib/b.py:40:1"}))
      << "a blank line or one past the end shows its number";
  EXPECT_EQ(prompts.pick()->placeHolder, "4 references");
  EXPECT_FALSE(prompts.pick()->canPickMany);
  ASSERT_NE(win.w.app->activeFile(), nullptr);
  EXPECT_EQ(win.w.app->activeFile()->path, win.folder.path("lib/b.py"));

  win.w.lsp.referencesFound.clear();
  // The command works on the tab it is given, although lib/b.py is the active one by now. With no
  // references there is a toast in place of a list.
  run(win.w.app->findReferences(&a));
  EXPECT_EQ(win.settledToasts(), QStringList{"No references found."});
}

TEST(LanguageCommands, RenameSendsOnlyANewName) {
  const struct {
    const char* what;
    JsonNode answer;  // of the input box
    std::optional<QString> failure;
    bool renamed;  // what the servers answer
    // The names that reach the servers. A blank, unchanged or dismissed answer sends nothing and
    // says nothing, since the user has not asked for a change.
    QStringList sent;
    QStringList toasts;
  } cases[] = {
      {"a new name, trimmed", JsonNode("  g "), {}, true, {"g"}, {}},
      {"the placeholder unchanged", JsonNode("f"), {}, true, {}, {}},
      {"blank", JsonNode("   "), {}, true, {}, {}},
      {"dismissed", JsonNode(), {}, true, {}, {}},
      {"not applied", JsonNode("g"), {}, false, {"g"}, {"Couldn't rename it."}},
      {"the servers fail", JsonNode("g"), QString("Server said no"), true, {}, {"Couldn't rename it. Server said no"}},
  };
  for (const auto& c : cases) {
    Window win;
    FileTab& a = win.open("a.py", "f = 1\n");
    // The name f covers offsets 0 to 1 of the text, and it is what the input box offers as its
    // starting value.
    win.w.lsp.renameTarget = RenameTarget{0, 1, "f"};
    win.w.lsp.renameResult = c.renamed;
    win.w.lsp.failure = c.failure;
    Prompts prompts(*win.w.app, [&](VsCodePrompt&) { return c.answer; });
    run(win.w.app->renameSymbol(&a));
    EXPECT_EQ(win.w.lsp.renamedTo, c.sent) << c.what;
    EXPECT_EQ(win.settledToasts(), c.toasts) << c.what;
    // With a failure set, the row does not claim that the question was asked, only that no rename
    // went out and that the server's words reached the toast.
    if (!c.failure) {
      ASSERT_NE(prompts.input(), nullptr) << c.what;
      EXPECT_EQ(prompts.input()->value, "f");
      EXPECT_EQ(prompts.input()->title, "Rename Symbol");
      EXPECT_EQ(prompts.input()->prompt, "Press Enter to confirm or Escape to cancel.");
      EXPECT_FALSE(prompts.input()->password);
    }
  }
  // The fake has no rename target here, so the command ends with a toast before it asks anything,
  // and no Prompts is needed.
  Window win;
  FileTab& a = win.open("a.py", "+\n");
  run(win.w.app->renameSymbol(&a));
  EXPECT_EQ(win.settledToasts(), QStringList{"There is nothing to rename here."});
}

// Builds an action that carries only what the tests look at; the title is what identifies it in
// the applied list.
LspCodeAction action(const QString& title, std::optional<QString> kind = std::nullopt, bool preferred = false) {
  LspCodeAction a;
  a.title = title;
  a.kind = std::move(kind);
  a.isPreferred = preferred;
  return a;
}

// Kinds form a hierarchy split at dots: source.fixAll.eslint lies below source.fixAll, while
// source.fixAllX merely begins with the same letters. The first row lists the unrelated action
// first, so neither a plain prefix test nor taking the first action would pass.
TEST(LanguageCommands, SourceActionsTakeTheirKindOrOneBelowIt) {
  const struct {
    const char* what;
    QString kind;
    QList<LspCodeAction> actions;
    QStringList applied;
    QStringList toasts;
  } cases[] = {
      {"a kind below the one asked", "source.fixAll",
       {action("Fix-ish", "source.fixAllX"), action("Fix all", "source.fixAll.eslint")}, {"Fix all"}, {}},
      {"only letters in common", "source.fixAll", {action("Fix-ish", "source.fixAllX")}, {},
       {"There is nothing to fix automatically."}},
      {"no imports to organize", "source.organizeImports", {action("Quick", "quickfix")}, {},
       {"There are no imports to organize."}},
  };
  for (const auto& c : cases) {
    Window win;
    FileTab& a = win.open("a.py", "import os\n");
    win.w.lsp.actions = c.actions;
    // The fake offers its actions whatever kind was requested, so the command has to sort out the
    // unsuitable ones itself.
    run(win.w.app->sourceAction(&a, c.kind));
    EXPECT_EQ(win.w.lsp.applied, c.applied) << c.what;
    EXPECT_EQ(win.settledToasts(), c.toasts) << c.what;
    ASSERT_EQ(win.w.lsp.actionRequests.size(), 1) << c.what;
    EXPECT_EQ(win.w.lsp.actionRequests[0].start, 0);
    // The text "import os" and its line break make 10 characters.
    EXPECT_EQ(win.w.lsp.actionRequests[0].end, 10) << c.what << ": the whole text";
    EXPECT_EQ(win.w.lsp.actionRequests[0].only, QStringList{c.kind}) << c.what;
  }
}

TEST(LanguageCommands, QuickFixOffersTheActionsAndAppliesTheChoice) {
  const struct {
    const char* what;
    // An offset passed to quickFix; without one the tab's selection decides the range.
    std::optional<qsizetype> at;
    TextSelection selection;
    JsonNode answer;
    bool applies;
    std::optional<QString> failure;
    QStringList applied;
    QStringList toasts;
    // The range asked about, lower offset first: a selection made backwards from 6 to 2 becomes
    // (2, 6), and a caret becomes an empty range.
    std::pair<qsizetype, qsizetype> range;
  } cases[] = {
      {"a caret at 0 asks over (0, 0)", std::nullopt, TextSelection::caret(0), JsonNode(1), true, {}, {"Other"}, {},
       {0, 0}},
      {"a selection backwards asks over its extent", std::nullopt, TextSelection{6, 2}, JsonNode(0), true, {},
       {"Add import"}, {}, {2, 6}},
      {"an offset given wins over the selection", 4, TextSelection{0, 6}, JsonNode(), true, {}, {}, {}, {4, 4}},
      {"not applied", std::nullopt, TextSelection::caret(1), JsonNode(0), false, {}, {"Add import"},
       {"Couldn't apply Add import."}, {1, 1}},
      {"applying fails", std::nullopt, TextSelection::caret(1), JsonNode(0), true, QString("gone"), {},
       {"Couldn't apply Add import: gone."}, {1, 1}},
  };
  for (const auto& c : cases) {
    Window win;
    FileTab& a = win.open("a.py", "import os\n");
    a.controller->setSelection(c.selection);
    win.w.lsp.actions = {action("Add import", "quickfix", true), action("Other")};
    win.w.lsp.applyResult = c.applies;
    // The list of actions still arrives when a failure is set, as each row goes on to expect the
    // picker; it is the applying that fails.
    win.w.lsp.failure = c.failure;
    Prompts prompts(*win.w.app, [&](VsCodePrompt&) { return c.answer; });
    run(win.w.app->quickFix(&a, c.at));
    // The fake records an action that it then reports as not applied, but not one whose applying
    // fails, which is why those two rows differ here.
    EXPECT_EQ(win.w.lsp.applied, c.applied) << c.what;
    EXPECT_EQ(win.settledToasts(), c.toasts) << c.what;
    ASSERT_EQ(win.w.lsp.actionRequests.size(), 1);
    EXPECT_EQ(std::pair(win.w.lsp.actionRequests[0].start, win.w.lsp.actionRequests[0].end), c.range) << c.what;
    // Unlike a source action, a quick fix does not limit the kinds it asks for.
    EXPECT_EQ(win.w.lsp.actionRequests[0].only, std::nullopt);
    ASSERT_NE(prompts.pick(), nullptr);
    EXPECT_EQ(prompts.pick()->placeHolder, "Quick Fix…");
    ASSERT_EQ(prompts.pick()->items.size(), 2);
    // The preferred flag reaches the user as the row's description; an ordinary action has none.
    EXPECT_EQ(prompts.pick()->items[0].description, "preferred");
    EXPECT_EQ(prompts.pick()->items[1].description, std::nullopt);
  }
  Window win;
  FileTab& a = win.open("a.py", "import os\n");
  // With no actions to offer, the command shows a toast and no picker.
  run(win.w.app->quickFix(&a));
  EXPECT_EQ(win.settledToasts(), QStringList{"No quick fixes here."});
}

TEST(LanguageCommands, TheEditorsQuickFixAsksAtItsOffset) {
  Window win;
  FileTab& a = win.open("a.py", "import os\n");
  FileAssist assist(*win.w.app, a);
  EXPECT_FALSE(assist.canQuickFix()) << "no server offers actions";
  // The assist already exists when the actions appear, so canQuickFix has to look anew at each
  // call rather than remember its first answer.
  win.w.lsp.actions = {action("Add import", "quickfix", true)};
  EXPECT_TRUE(assist.canQuickFix());
  Prompts prompts(*win.w.app, [](VsCodePrompt&) { return JsonNode(0); });
  // The selection contains offset 4, so a command that used it would ask over 0 to 9 and fail the
  // checks below.
  a.controller->setSelection(TextSelection{0, 9});
  run(assist.quickFix(4));
  ASSERT_EQ(win.w.lsp.actionRequests.size(), 1);
  EXPECT_EQ(win.w.lsp.actionRequests[0].start, 4) << "the offset, not the selection";
  EXPECT_EQ(win.w.lsp.actionRequests[0].end, 4);
  EXPECT_EQ(win.w.lsp.applied, QStringList{"Add import"});
}

TEST(LanguageCommands, GoingToADefinitionSaysWhyItStays) {
  const struct {
    const char* what;
    bool language;  // the file has one
    bool served;
    // No path means the target lies outside the project. The last member then names the place in
    // the toast, which says "a file" when that is missing too.
    std::optional<DefinitionTarget> target;  // the path "b.py" stands for the workspace's
    QStringList toasts;
    QString active;  // the active tab's file afterwards
  } cases[] = {
      {"no language, no server", false, false, std::nullopt, {"No language server for this file."}, "a.py"},
      {"a language without a server", true, false, std::nullopt,
       {"No language server for py is running. Install its tools from the extension's page."}, "a.py"},
      {"nothing found", true, true, std::nullopt, {"No definition found."}, "a.py"},
      {"a system header", true, true, DefinitionTarget{std::nullopt, 12, 1, "/usr/include/stdio.h"},
       {"It's defined in /usr/include/stdio.h:12, outside this project."}, "a.py"},
      {"outside, no file", true, true, DefinitionTarget{std::nullopt, 3, 1, std::nullopt},
       {"It's defined in a file:3, outside this project."}, "a.py"},
      {"in the workspace", true, true, DefinitionTarget{"b.py", 2, 1, std::nullopt}, {}, "b.py"},
  };
  for (const auto& c : cases) {
    Window win;
    // Registered before the file is opened. Without it the toast cannot name a language and speaks
    // of the file instead.
    if (c.language) loadPackages(win.w.host, {languagePackage("langs", "py", ".py")});
    win.folder.write("b.py", "x\ny\n");
    FileTab& a = win.open("a.py", "import b\n");
    win.w.lsp.definitions = c.served;
    win.w.lsp.definitionTarget = c.target;
    // The table is built before the row's folder exists, so the relative path is turned into a
    // full one here.
    if (c.target && c.target->path) win.w.lsp.definitionTarget->path = win.folder.path(*c.target->path);
    FileAssist assist(*win.w.app, a);
    run(assist.goToDefinition(3));
    EXPECT_EQ(win.settledToasts(), c.toasts) << c.what;
    ASSERT_NE(win.w.app->activeFile(), nullptr);
    EXPECT_EQ(win.w.app->activeFile()->path, win.folder.path(c.active)) << c.what;
  }
}

// No Prompts is connected, so each question comes back empty, which the commands must treat like a
// dismissal.
TEST(LanguageCommands, APromptNobodyShowsEndsTheCommandQuietly) {
  Window win;
  FileTab& a = win.open("a.py", "f = 1\n");
  // Each command gets something to offer. Otherwise it would stop early with its own toast and
  // never reach its prompt.
  win.w.lsp.actions = {action("Add import", "quickfix", true)};
  win.w.lsp.renameTarget = RenameTarget{0, 1, "f"};
  win.w.lsp.referencesFound = {{win.folder.path("a.py"), 1, 1}};
  run(win.w.app->quickFix(&a));
  run(win.w.app->renameSymbol(&a));
  run(win.w.app->findReferences(&a));
  EXPECT_TRUE(win.w.lsp.applied.isEmpty());
  EXPECT_TRUE(win.w.lsp.renamedTo.isEmpty());
  EXPECT_TRUE(win.settledToasts().isEmpty());
  EXPECT_EQ(win.w.app->activeFile(), &a);
}

TEST(LanguageCommands, TheBridgeKeepsAPromptsFirstAnswer) {
  VsCodeBridge bridge;
  auto quiet = std::make_shared<VsCodeInputBox>();
  EXPECT_TRUE(run(bridge.ask(quiet)).isNull()) << "nobody listens: answered at once with nothing";
  QObject::connect(&bridge, &VsCodeBridge::prompts, [](std::shared_ptr<VsCodePrompt> prompt) {
    prompt->complete(JsonNode("first"));
    // The second answer must have no effect: the asker gets "first", and completing a prompt twice
    // does no harm.
    prompt->complete(JsonNode("second"));
  });
  EXPECT_EQ(run(bridge.ask(std::make_shared<VsCodeInputBox>())), JsonNode("first"));
}

TEST(LanguageCommands, TheServersRestartWhenWhatContributesThemChanges) {
  // Only the version and the theme vary; the language server's own entry is the same in each
  // manifest.
  const auto manifest = [](const QString& version, const QString& theme) {
    return QString(R"({"id": "p", "version": "%1", "contributes": {"languageServers": [{"id": "s", "label": "S",
        "languages": ["python"], "command": "s"}], "themes": [{"id": "%2", "colors": {}}]}})")
        .arg(version, theme);
  };
  const struct {
    const char* what;
    QString next;
    int restarts;
  } cases[] = {
      {"only a theme changed", manifest("1.0.0", "dusk"), 0},
      {"a new version of the server's package", manifest("1.1.0", "dawn"), 1},
  };
  for (const auto& c : cases) {
    Window win;
    loadPackages(win.w.host, {{manifest("1.0.0", "dawn")}});
    // The package's arrival is a change of its own.
    ASSERT_TRUE(testing_support::waitUntil([&] { return win.w.lsp.stopsDone == 1; }));
    win.open("a.py", "x\n");
    EXPECT_EQ(win.w.app->languageServerKey(), "p.s@1.0.0");
    // Taken after the stop caused by the package's arrival, so that one is not counted.
    const int before = win.w.lsp.stopsDone;
    run(win.w.host.installFromFiles({{"velmora-extension.json", c.next.toUtf8()}}, std::nullopt));
    // The result is ignored because in the theme row the wait is meant to run out: 300 ms are
    // allowed for a stray restart to show itself. The other row waits longer but goes on as soon
    // as the stop is seen.
    testing_support::waitUntil([&] { return win.w.lsp.stopsDone > before; },
                               c.restarts ? testing_support::kEndStateMs : 300);
    EXPECT_EQ(win.w.lsp.stopsDone - before, c.restarts) << c.what;
  }
}

}  // namespace
