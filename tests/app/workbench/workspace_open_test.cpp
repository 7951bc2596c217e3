/*
 * Checks what a window shows and remembers as workspaces are opened, switched and overtaken. An
 * open sets the file system, brings back the stored session's tabs and layout, and may fall back
 * to the README; leaving a workspace closes its clean tabs but carries dirty ones along. The tests
 * run opens to completion through the event loop and then read tabs, layout and settings. Settings
 * outlive a switch within one window, so opening a folder, leaving it and coming back is enough to
 * test a restore.
 */
#include <gtest/gtest.h>

#include "l10n/gen/app_localizations.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Lists the paths in tab order and passes over tabs that aren't files, so an empty result doesn't
// mean that there are no tabs.
QStringList filePaths(const AppState& app) {
  QStringList out;
  for (const auto& tab : app.tabs)
    if (const auto* file = dynamic_cast<const FileTab*>(tab.get())) out.append(file->path);
  return out;
}

struct Window {
  Workbench w;
  // Refers into w, so it has to be declared after it: members are initialized in the order of
  // their declaration.
  AppState& app = *w.app;
  QStringList notices;
  Window() {
    // The lambda keeps this, so a Window must stay where it was constructed and not be copied or
    // moved.
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n.text(); });
  }
  // Inserts at offset 0 without saving, which makes the tab dirty: typing "unsaved " into "d"
  // gives "unsaved d".
  void type(FileTab& tab, const QString& text) { tab.controller->replace(0, 0, text, EditKind::Typing); }
};

TEST(OpenWorkspace, ScratchNamesOpenTheirOwnStoreAndOnlyOthersAreRemembered) {
  struct Row {
    QString path;
    QString id;
    bool starter;
    bool remembered;
  };
  // Only "browser:browser" gets the starter README, and it is also the one left out of the last
  // and recent folders.
  const Row rows[] = {
      {"browser:notes", "browser:notes", false, true},
      {"browser:browser", "browser:browser", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.toStdString());
    Window win;
    run(win.app.openFolderPath(row.path));
    ASSERT_TRUE(win.app.fs);
    EXPECT_TRUE(win.app.fs->isScratch());
    EXPECT_EQ(win.app.fs->id(), row.id);
    EXPECT_EQ(run(win.app.fs->exists("/README.md")), row.starter);
    // The starter README opens on a first visit: no tab and no stored session.
    EXPECT_EQ(filePaths(win.app), row.starter ? QStringList{"/README.md"} : QStringList{});
    EXPECT_EQ(win.app.settings.lastFolder().has_value(), row.remembered);
    EXPECT_EQ(win.app.settings.recentFolders().contains(row.id), row.remembered);
    EXPECT_FALSE(win.app.opening());
  }
}

TEST(OpenWorkspace, AFilePathOpensItsFolderAndThenTheFile) {
  Folder folder;
  folder.write("src/main.c", "int main;");
  Window win;
  run(win.app.openFolderPath(folder.path("src/main.c")));
  ASSERT_TRUE(win.app.fs);
  // The workspace is the file's direct parent, not the temporary folder above it, and the settings
  // remember that folder rather than the file.
  EXPECT_EQ(win.app.fs->root(), folder.path("src"));
  ASSERT_NE(win.app.activeFile(), nullptr);
  EXPECT_EQ(win.app.activeFile()->path, folder.path("src/main.c"));
  EXPECT_EQ(win.app.settings.lastFolder(), folder.path("src"));
}

TEST(OpenWorkspace, TheFolderOfAFilePath) {
  // A file directly under the root keeps the slash, so "/a.c" gives "/" and not an empty path. A
  // bare name has no folder and also gives "/". Backslashes separate too.
  const std::pair<const char*, const char*> rows[] = {
      {"/x/y/a.c", "/x/y"},
      {"/a.c", "/"},
      {"C:\\work\\a.c", "C:\\work"},
      {"a.c", "/"},
  };
  for (const auto& [path, folder] : rows) EXPECT_EQ(AppState::folderOfFile(path), folder) << path;
}

TEST(OpenWorkspace, AMissingFolderIsToldAndChangesNothing) {
  Window win;
  const QString missing = "/nonexistent/velmora/folder";
  run(win.app.openFolderPath(missing));
  // A failed open leaves the window without a file system, as it was before, and the reason
  // reaches the user only as a notice.
  EXPECT_FALSE(win.app.fs);
  ASSERT_TRUE(waitUntil([&] { return !win.notices.isEmpty(); }));
  EXPECT_TRUE(win.notices.first().startsWith("Couldn't open " + missing + ": "))
      << win.notices.first().toStdString();
}

// The README rule: a workspace that opens with no tab shows its README, unless
// a stored session said "no files".
TEST(OpenWorkspace, TheReadmeOpensOnlyWithoutAStoredSession) {
  struct Row {
    const char* what;
    bool storedEmptySession;
    bool restoreTabs;
    QByteArray legacyOpenFiles;  // the older list of open files, "" for none
    bool readme;
  };
  // What counts is whether a stored session was applied. An empty one that is restored keeps the
  // README shut, but with restoreTabs off it is ignored and the README opens. A session rebuilt
  // from the older list doesn't count as stored, so a list naming only the missing gone.c still
  // leads to the README.
  const Row rows[] = {
      {"first visit", false, true, "", true},
      {"stored session without files", true, true, "", false},
      {"stored session, not restored", true, false, "", true},
      {"rebuilt from the older list, nothing left to open", false, true, "gone.c", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Folder folder;
    // The odd casing shows that the README is found whatever the case of its name.
    folder.write("ReadMe.MD", "# hi");
    folder.write("a.c", "x");
    QByteArray prefs = "{}";
    if (!row.legacyOpenFiles.isEmpty())
      prefs = "{\"openFiles\": [\"" + folder.path(QString::fromUtf8(row.legacyOpenFiles)).toUtf8() + "\"]}";
    Workbench w(prefs);
    // Has to be saved before the workspace opens, since the open is what reads it.
    if (row.storedEmptySession) run(w.settings.saveSession(folder.root, FolderSession{}));
    run(w.app->openWorkspace(folder.fs(), row.restoreTabs));
    EXPECT_EQ(filePaths(*w.app), row.readme ? QStringList{folder.path("ReadMe.MD")} : QStringList{});
  }
}

TEST(OpenWorkspace, TheSessionComesBackWithItsFilesAndActiveTab) {
  Folder a, b;
  a.write("one.c", "1");
  a.write("two.c", "2");
  b.write("other.c", "o");
  Window win;
  run(win.app.openWorkspace(a.fs()));
  run(win.app.openFile(a.path("one.c")));
  run(win.app.openFile(a.path("two.c")));
  // Opening a file that already has a tab activates that tab. The order stays one.c, two.c with
  // the first active, so the restore has to bring back the order and the active tab separately.
  run(win.app.openFile(a.path("one.c")));
  run(win.app.openWorkspace(b.fs()));
  EXPECT_TRUE(filePaths(win.app).isEmpty());
  run(win.app.openWorkspace(a.fs()));
  EXPECT_EQ(filePaths(win.app), (QStringList{a.path("one.c"), a.path("two.c")}));
  ASSERT_NE(win.app.activeFile(), nullptr);
  EXPECT_EQ(win.app.activeFile()->path, a.path("one.c"));
  EXPECT_EQ(win.app.expanded, QSet<QString>{a.root});
  // The two entries are one.c and two.c: the root was listed again on the return, and it is the
  // only folder expanded.
  EXPECT_EQ(win.app.listings.value(a.root).size(), 2);
}

// "/x/proj" does not hold "/x/proj2/a.c", and a dirty tab kept from another
// workspace is not the session's.
TEST(OpenWorkspace, TheSessionListsOnlyFilesOfTheWorkspace) {
  QTemporaryDir parent;
  // One path is a plain string prefix of the other, so a check without the separator would take
  // proj2's files for proj's.
  const QString proj = QDir::cleanPath(parent.filePath("proj")),
                proj2 = QDir::cleanPath(parent.filePath("proj2"));
  testing_support::writeFile(proj + "/a.c", "a");
  testing_support::writeFile(proj2 + "/b.c", "b");
  Window win;
  run(win.app.openWorkspace(std::make_shared<IoFs>(proj2)));
  run(win.app.openFile(proj2 + "/b.c"));
  // The edit keeps this tab open across the switch; a clean tab would have been closed and there
  // would be nothing to test.
  win.type(*win.app.activeFile(), "edit ");
  run(win.app.openWorkspace(std::make_shared<IoFs>(proj)));
  run(win.app.openFile(proj + "/a.c"));
  win.app.activate(0);  // the dirty b.c
  // The session is written after a delay. Moving the fixture's timers forward by that delay
  // triggers the write without really waiting.
  win.w.timers.advance(AppState::kSessionWriteDelayMs);
  const auto session = win.w.settings.sessionFor(proj, proj);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->files, QStringList{proj + "/a.c"});
  // The active tab belongs to another workspace, so the session stores no active file rather than
  // a path it doesn't list.
  EXPECT_FALSE(session->active);
}

TEST(OpenWorkspace, SwitchingKeepsDirtyFilesInTheRestoredLayoutAndClosesCleanOnes) {
  Folder a, b;
  a.write("clean.c", "c");
  a.write("dirty.c", "d");
  b.write("x.c", "x");
  Window win;
  // b's stored layout has the view of the git panel in the left dock and no editor items.
  run(win.app.openWorkspace(b.fs()));
  // Puts the git view into b's layout before leaving it, so that the return has a stored layout to
  // restore.
  win.app.revealView(ViewIds::git);
  run(win.app.openWorkspace(a.fs()));
  run(win.app.openFile(a.path("clean.c")));
  run(win.app.openFile(a.path("dirty.c")));
  win.type(*win.app.activeFile(), "unsaved ");
  run(win.app.openWorkspace(b.fs()));
  EXPECT_EQ(filePaths(win.app), QStringList{a.path("dirty.c")});
  const QString id = "file:" + a.path("dirty.c");
  // The restored layout knows nothing of dirty.c, so the kept tab has to be placed in the editor
  // group anew.
  EXPECT_EQ(win.app.layout.groupOf(id), win.app.layout.editorTarget());
  EXPECT_FALSE(win.app.layout.contains("file:" + a.path("clean.c")));
  EXPECT_TRUE(win.app.layout.contains(ViewIds::git));
  EXPECT_EQ(win.app.activeFile()->controller->text(), "unsaved d");
}

TEST(OpenWorkspace, SettleLayoutKeepsViewsOpenTabsAndLiveTerminals) {
  Window win;
  win.app.addFileTab("/p/open.c", "");
  // An agent's tab is live but never in the saved list.
  const QString live = win.w.terminals.agentTerminal("agent", "Agent")->item();
  const auto group = win.app.layout.editorTarget();
  // Adds items to the layout alone. The closed file, the gone terminal and the welcome page have
  // no tab or terminal behind them, while live belongs to a running terminal.
  for (const QString& item : {QStringLiteral("file:/p/closed.c"), live, QStringLiteral("terminal:gone"),
                              QStringLiteral("welcome")})
    win.app.layout.add(group, item);
  win.app.layout.add(group, ViewIds::vscode);
  // Records the views before settling, so that the later loop compares against what was there. The
  // minimum of five keeps that loop from passing with next to nothing to check.
  QStringList views;
  for (const QString& view : ViewIds::all())
    if (win.app.layout.contains(view)) views.append(view);
  ASSERT_GE(views.size(), 5);
  win.app.settleLayout();
  for (const QString& view : views) EXPECT_TRUE(win.app.layout.contains(view)) << view.toStdString();
  EXPECT_TRUE(win.app.layout.contains("file:/p/open.c"));
  EXPECT_TRUE(win.app.layout.contains(live));
  EXPECT_FALSE(win.app.layout.contains("file:/p/closed.c"));
  EXPECT_FALSE(win.app.layout.contains("terminal:gone"));
  EXPECT_FALSE(win.app.layout.contains("welcome"));
}

// Two opens in flight (a double click on a recent folder): the newer one wins
// and the older one's session files do not land in it.
TEST(OpenWorkspace, ANewerOpenStopsAnOlderOne) {
  Folder a, b;
  a.write("a.c", "a");
  b.write("b.c", "b");
  Window win;
  run(win.app.openWorkspace(a.fs()));
  run(win.app.openFile(a.path("a.c")));
  // Leaving a stores a session that lists a.c, which the slower open below will try to restore.
  run(win.app.openWorkspace(b.fs()));
  // Its steps take a millisecond each, the newer one's a loop turn.
  auto slowA = std::make_shared<SlowFs>(a.fs(), SlowFs::Delay::millisecond);
  auto first = std::make_shared<testing_support::Outcome>();
  // Starts the open without waiting for it; the outcome tells later when it has ended.
  auto tracked = testing_support::track(win.app.openWorkspace(slowA), first);
  // The older open is restoring its session when the newer one starts.
  ASSERT_TRUE(waitUntil([&] { return slowA->calls > 0; }));
  run(win.app.openWorkspace(std::make_shared<SlowFs>(b.fs())));
  // The older open has to end before the checks, or its late steps could still add a tab after
  // them.
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  EXPECT_EQ(win.app.fs->root(), b.root);
  EXPECT_FALSE(win.app.opening());
  // b has neither stored files nor a README, so a tab here could only have come from the older
  // open.
  EXPECT_EQ(filePaths(win.app), QStringList{});
}

}  // namespace
