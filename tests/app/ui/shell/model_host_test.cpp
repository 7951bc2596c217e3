/*
 * Runs commands and key bindings against a real AppState and checks the layout, tabs and text that
 * result. ModelHost takes the model's operations from AppStateHost and overrides the others with
 * fixed answers or a note in calls. Tests call the host directly or go through press and
 * runCommand, which build the key map or the command list from it each time. An empty calls list
 * therefore shows that a step was done in the model alone. Work that ends later, such as making a
 * file, is waited for.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTemporaryDir>

#include "core/credentials.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/workbench/fake_services.h"
#include "ui/shell/app_state_host.h"
#include "ui/shell/commands.h"
#include "ui/shell/key_map.h"
#include "workbench/app_state.h"

namespace {

// The model's half of a window host; the screen's half only records.
class ModelHost : public AppStateHost {
 public:
  using AppStateHost::AppStateHost;
  // Names in the order of the calls. Arguments are left out except for askText, whose three texts
  // are joined with "|".
  QStringList calls;
  // From here on the queries answer no, none or empty, so no test depends on language services,
  // extensions or an account.
  bool editorFocused(const QString&) const override { return false; }
  bool multiWindow() const override { return false; }
  bool canCodeAction(const QString&) const override { return false; }
  bool canRename(const QString&) const override { return false; }
  bool canFindReferences(const QString&) const override { return false; }
  bool hasCodeExtensions() const override { return false; }
  QList<ExtensionCommandInfo> extensionCommands() const override { return {}; }
  QList<ExtensionKeybinding> extensionKeybindings() const override { return {}; }
  bool whenHolds(const QString&, const WhenContext&) const override { return false; }
  std::optional<QString> accountUser() const override { return std::nullopt; }
  bool terminalActive() const override { return false; }
  QStringList promptNames() const override { return {}; }
  QList<RunnerChoice> runnersForActive() const override { return {}; }
  QList<FormatterInfo> formattersFor(const std::optional<QString>&) const override { return {}; }
  QList<SnippetInfo> snippetsFor(const QString&) const override { return {}; }
  // The body goes in unchanged with the cursor offset at its end: "a\nb" gives 3.
  ExpandedSnippet expandSnippet(const SnippetInfo& s) const override { return {s.body, int(s.body.size())}; }
  void palette(const QString&) override { calls << "palette"; }
  void askText(const QString& title, const QString& action, const QString& hint,
               std::function<void(const QString&)> then) override {
    calls << "askText:" + title + "|" + action + "|" + hint;
    answer = std::move(then);
  }
  // Holds the callback of the last question, so a test can play the user by calling it with the
  // typed name. It is empty until askText has run.
  std::function<void(const QString&)> answer;
  void runPrompt(const QString&) override { calls << "runPrompt"; }
  void run(const std::optional<QString>&, const QStringList&) override { calls << "run"; }
  void runRunner(const QString&) override { calls << "runRunner"; }
  void stop() override { calls << "stop"; }
  void format(const std::optional<QString>&) override { calls << "format"; }
  void editorAction(EditorAction) override { calls << "editorAction"; }
  void editLines(LineEdit) override { calls << "editLines"; }
  void focusEditor(const QString&) override { calls << "focusEditor"; }
  void restartLanguageServers() override { calls << "restartLanguageServers"; }
  void openFile() override { calls << "openFile"; }
  void openFolder() override { calls << "openFolder"; }
  void clone() override { calls << "clone"; }
  void runExtensionCommand(const QString&, const QJsonArray&) override { calls << "runExtensionCommand"; }
  void quickFix(const QString&) override { calls << "quickFix"; }
  void sourceAction(const QString&, const QString&) override { calls << "sourceAction"; }
  void renameSymbol(const QString&) override { calls << "renameSymbol"; }
  void findReferences(const QString&) override { calls << "findReferences"; }
  void gitPull() override { calls << "gitPull"; }
  void gitPush() override { calls << "gitPush"; }
  void gitRefresh() override { calls << "gitRefresh"; }
  void githubSignIn() override { calls << "githubSignIn"; }
  void githubSignOut() override { calls << "githubSignOut"; }
  void accountSignIn(bool) override { calls << "accountSignIn"; }
  void accountSignOut() override { calls << "accountSignOut"; }
  void addRunner() override { calls << "addRunner"; }
  void useInvite() override { calls << "useInvite"; }
  void installExtension() override { calls << "installExtension"; }
  void checkForUpdates() override { calls << "checkForUpdates"; }
  std::optional<UpdateInfo> installableUpdate() const override { return std::nullopt; }
  void installUpdate() override { calls << "installUpdate"; }
  void closeActiveTab() override { calls << "closeActiveTab"; }
  void openWindow(const std::optional<QString>&) override { calls << "openWindow"; }
  void toggleView(const QString&) override { calls << "toggleView"; }
  void toggleSide(DockSide) override { calls << "toggleSide"; }
  void toggleTerminal() override { calls << "toggleTerminal"; }
  void newTerminal() override { calls << "newTerminal"; }
  void killTerminal() override { calls << "killTerminal"; }
  void clearTerminal() override { calls << "clearTerminal"; }
  void setFindOpen(bool) override { calls << "setFindOpen"; }
};

// The members are built from top to bottom and destroyed in reverse, and each uses ones above it:
// the store needs the directory, the settings need the store and credentials, the model needs the
// extensions and settings, and the host needs the model. Their order must stay.
struct ModelHostTest : ::testing::Test {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost extensions;
  AppState app{extensions, settings};
  ModelHost host{app};

  void press(int key, Qt::KeyboardModifiers mods) {
    const QKeyEvent e(QEvent::KeyPress, key, mods);
    runShortcut(workbenchShortcuts(host), e);
  }
  void runCommand(const QString& id) {
    // Runs the first command with this id and returns at once, so the failure below is reached
    // when none has it. The loop keeps the list alive while the action runs.
    for (const auto& c : workbenchCommands(host))
      if (c.id == id) return c.action();
    ADD_FAILURE() << "not listed: " << qPrintable(id);
  }
};

}  // namespace

TEST_F(ModelHostTest, ReadsTheModel) {
  EXPECT_EQ(host.workspace(), std::nullopt);
  EXPECT_EQ(host.activeFile(), std::nullopt);
  FileTab& tab = app.addFileTab("/w/a.txt", "one\ntwo");
  // Offsets count from the start of the text, so 1 to 3 selects "ne" in the first line.
  tab.controller->setSelection({1, 3});
  const auto file = host.activeFile();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, "/w/a.txt");
  EXPECT_EQ(file->text, "one\ntwo");
  EXPECT_EQ(file->selectionStart, 1);
  EXPECT_EQ(file->selectionEnd, 3);
  EXPECT_EQ(host.editorGroupCount(), 1);
  // Compared with the extension host's own count, so adding a theme does not break the test.
  EXPECT_EQ(host.themes().size(), extensions.themes().size());
}

TEST_F(ModelHostTest, GitCommandsFollowTheBackend) {
  // Builds the command list on each call, so a change of backend shows up in the next answer.
  const auto listed = [this](const QString& id) {
    for (const auto& c : workbenchCommands(host))
      if (c.id == id) return true;
    return false;
  };
  EXPECT_FALSE(listed("gitPull"));
  app.gitBackend = std::make_shared<FakeGitBackend>("repo");
  EXPECT_TRUE(listed("gitPull"));
  EXPECT_TRUE(listed("gitPush"));
}

TEST_F(ModelHostTest, KeysAndCommandsActOnTheLayout) {
  app.addFileTab("/w/b.txt", "b");
  app.addFileTab("/w/a.txt", "a");
  // One group: Ctrl+2 does nothing.
  const QString first = app.layout.focused;
  press(Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(app.layout.focused, first);
  // The active a.txt moves into a new group on the right, and that group gets the focus. Ctrl+1
  // below then goes back to the first group, which makes b.txt the tab that the move commands act
  // on.
  press(Qt::Key_Backslash, Qt::MetaModifier);
  ASSERT_EQ(host.editorGroupCount(), 2);
  EXPECT_NE(app.layout.focused, first);
  press(Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(app.layout.focused, first);

  // The first group kept b.txt when a.txt split off to the right.
  runCommand("moveTo:bottom");
  EXPECT_EQ(app.layout.sideOf(app.layout.groupOf("file:/w/b.txt")), DockSide::bottom);
  runCommand("moveToEditor");
  // No side means that the group is in the editor area and not in a dock.
  EXPECT_EQ(app.layout.sideOf(app.layout.groupOf("file:/w/b.txt")), std::nullopt);

  press(Qt::Key_Comma, Qt::ControlModifier);
  // The cast gives null for a tab of another kind, so this checks both that a tab is active and
  // that it is the settings page.
  EXPECT_NE(dynamic_cast<SettingsTab*>(app.activeTab()), nullptr);
  // Everything above was done by the model, with no call to the screen's half.
  EXPECT_TRUE(host.calls.isEmpty());
}

// The commands on the active tab act on that tab, not on the one that becomes active as it
// leaves its group.
TEST_F(ModelHostTest, TheActiveTabIsTheOneThatLeaves) {
  const QString b = "file:/w/b.txt";
  struct Row {
    const char* what;
    std::function<void(AppStateHost&)> act;  // as the palette's command and the menu run it
    // Tells from the layout whether the given item ended up where the action should put it.
    std::function<bool(const WorkbenchLayout&, const QString& item)> left;
  };
  const Row rows[] = {
      {"pop out", [](AppStateHost& h) { h.popOutActiveItem(); },
       [](const WorkbenchLayout& layout, const QString& item) {
         // The count comes first, so first() is not reached on an empty list. The group must hold
         // exactly this item, which rules out a neighbour having gone along.
         return layout.windows.size() == 1 &&
                WorkbenchLayout::groupsIn(layout.windows.first()->root).first()->items == QStringList{item};
       }},
      {"move to the bottom dock", [](AppStateHost& h) { h.moveActiveItem(DockSide::bottom); },
       [](const WorkbenchLayout& layout, const QString& item) {
         return layout.sideOf(layout.groupOf(item)) == DockSide::bottom;
       }},
  };
  for (const Row& row : rows) {
    // A model for each row, so the layout that one action changes is not the start of the next.
    AppState model{extensions, settings};
    ModelHost modelHost{model};
    for (const char* path : {"/w/a.txt", "/w/b.txt", "/w/c.txt"}) model.addFileTab(path, "x");
    // The middle one of three tabs is selected, so another is left to become active when it goes.
    // An action that looked up the active tab a second time, after the removal, would then act on
    // that other tab.
    model.selectItem(model.layout.groupOf(b), b);
    ASSERT_EQ(model.layout.focusedGroup()->active, b) << row.what;
    row.act(modelHost);
    EXPECT_TRUE(row.left(model.layout, b)) << row.what;
  }
}

TEST_F(ModelHostTest, SnippetGoesIntoTheEditor) {
  FileTab& tab = app.addFileTab("/w/a.txt", "  x");
  // Offset 3 is the end of "  x", behind the two spaces of indentation.
  tab.controller->setSelection(TextSelection::caret(3));
  insertSnippet(host, {"s", "", "a\nb"});
  // The snippet's second line takes over the indentation of the line it is inserted in.
  EXPECT_EQ(tab.controller->text(), "  xa\n  b");
  // 3 for the old caret, 3 for the characters of "a\nb" and 2 for the added spaces give 8.
  EXPECT_EQ(tab.controller->selection(), TextSelection::caret(8));
  EXPECT_EQ(host.calls, QStringList{"focusEditor"});
}

TEST_F(ModelHostTest, NewFileOpensTheScratchWorkspaceFirst) {
  using testing_support::waitUntil;
  host.newFile();
  // No workspace is open yet, so the scratch one has to be there before the question is asked, and
  // the test waits for the callback to arrive.
  ASSERT_TRUE(waitUntil([&] { return host.answer != nullptr; }));
  ASSERT_TRUE(app.fs);
  EXPECT_TRUE(app.fs->isScratch());
  EXPECT_EQ(host.calls, QStringList{"askText:New file|Create|script.zorblet"});
  host.answer("notes.zorblet");
  EXPECT_TRUE(
      waitUntil([&] { return app.activeFile() && app.activeFile()->path.endsWith("notes.zorblet"); }));

  // An empty name makes nothing; the workspace stays.
  host.calls.clear();
  // Cleared so that the next wait is met by a new question and not by the callback left from the
  // first.
  host.answer = nullptr;
  const auto tabs = app.tabs.size();
  host.newFile();
  ASSERT_TRUE(waitUntil([&] { return host.answer != nullptr; }));
  host.answer("");
  // Gives a file that was wrongly created a chance to appear before the tabs are counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(app.tabs.size(), tabs);
  EXPECT_TRUE(app.fs);
}

TEST_F(ModelHostTest, CopyLogsToasts) {
  QStringList toasts;
  // Connected before the copy starts, so a notice posted during the call is caught as well.
  QObject::connect(&app, &AppState::noticePosted, [&](const Notice& n) { toasts << n.text(); });
  host.copyLogs();
  ASSERT_TRUE(testing_support::waitUntil([&] { return !toasts.isEmpty(); }));
  // The whole list is compared, so a second notice seen by now would fail the test.
  EXPECT_EQ(toasts, QStringList{"Copied the log"});
}
