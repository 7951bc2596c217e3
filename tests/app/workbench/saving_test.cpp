/*
 * Checks when a tab's text reaches its workspace and when it must not: on save, auto-save, reload,
 * close and a change of workspace. Tests open files in a real temporary folder or a scratch store,
 * type into a tab, then compare the editor, the dirty flag and the stored text. The editor reports
 * its edits to the model one loop turn later, so tests that depend on the model's reaction let
 * events run first. Delays run on timers the tests advance by hand, so no test sleeps through
 * them.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// A workbench that gathers the text of its notices. The connection captures this, so a Window must
// stay where it was built. w comes before app because app is bound to what w holds.
struct Window {
  Workbench w;
  AppState& app = *w.app;
  QStringList notices;
  Window() {
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n.text(); });
  }
  FileTab& open(const QString& path) {
    run(app.openFile(path));
    return *app.activeFile();
  }
  // Inserts at the very start, so typing "typed " into "old" gives "typed old".
  static void type(FileTab& tab, const QString& text) {
    tab.controller->replace(0, 0, text, EditKind::Typing);
  }
};

TEST(Saving, WritesTheTextKeepsTheModeAndCleansTheTab) {
  Folder folder;
  folder.write("run.sh", "echo hi\n");
  QFile::setPermissions(folder.path("run.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadGroup | QFile::ExeGroup);
  // Read back instead of reusing the flags above, since Qt may report more flags than were set,
  // such as those of the current user.
  const auto mode = QFile::permissions(folder.path("run.sh"));
  Window win;
  run(win.app.openWorkspace(folder.fs()));
  FileTab& tab = win.open(folder.path("run.sh"));
  Window::type(tab, "set -e\n");
  QCoreApplication::processEvents();  // the editor tells the model a turn later
  EXPECT_TRUE(run(win.app.save(&tab)));
  EXPECT_EQ(folder.read("run.sh"), "set -e\necho hi\n");
  EXPECT_EQ(QFile::permissions(folder.path("run.sh")), mode);
  EXPECT_FALSE(tab.dirty());
  EXPECT_EQ(win.w.lsp.savedPaths, QStringList{folder.path("run.sh")});
  // One entry each: the server hears of the edit once and of the save once.
  EXPECT_EQ(win.w.lsp.changedPaths, QStringList{folder.path("run.sh")});
}

// Two ways a write fails: the file's folder is gone (a file stands in its
// place) and the scratch store refuses. The tab keeps its text and stays
// dirty, the workspace keeps what it had, and the user is told.
TEST(Saving, AFailedWriteLeavesTheFileAsItWasAndTheTabDirty) {
  struct Row {
    const char* what;
    // The three functions run in order: make builds the workspace, breakIt spoils it after the tab
    // was edited, and onDisk reads what is stored.
    std::function<std::shared_ptr<WorkspaceFs>(Folder&, std::shared_ptr<MemoryStore>)> make;
    std::function<void(Folder&, MemoryStore&)> breakIt;
    std::function<QByteArray(Folder&, WorkspaceFs&)> onDisk;
  };
  const Row rows[] = {
      {"folder replaced by a file",
       [](Folder& f, auto) {
         f.write("src/a.c", "old");
         return f.fs();
       },
       [](Folder& f, MemoryStore&) {
         // With a plain file where the folder was, src/a.c cannot be created by any user, whereas
         // a write-protected folder would not stop root.
         QDir(f.path("src")).removeRecursively();
         f.write("src", "a file now");
       },
       [](Folder& f, WorkspaceFs&) { return f.read("src"); }},
      {"scratch store refuses",
       [](Folder&, std::shared_ptr<MemoryStore> store) {
         return scratchWith("s", {{"/src/a.c", "old"}}, store);
       },
       [](Folder&, MemoryStore& store) { store.failWrites = true; },
       [](Folder&, WorkspaceFs& fs) { return run(fs.readText("/src/a.c")).toUtf8(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Folder folder;
    auto store = std::make_shared<MemoryStore>();
    auto fs = row.make(folder, store);
    Window win;
    run(win.app.openWorkspace(fs));
    FileTab& tab = win.open(fs->paths().join(fs->root(), "src/a.c"));
    Window::type(tab, "typed ");
    // Must be read before breakIt. It is compared for the scratch row alone, as in the other row
    // breakIt itself changes what onDisk reads.
    const QByteArray before = row.onDisk(folder, *fs);
    row.breakIt(folder, *store);
    EXPECT_FALSE(run(win.app.save(&tab)));
    EXPECT_TRUE(tab.dirty());
    EXPECT_EQ(tab.controller->text(), "typed old");
    // The check is chosen by the first word of the row's description, so renaming a row can change
    // what is tested.
    if (QByteArray(row.what).startsWith("scratch")) {
      EXPECT_EQ(row.onDisk(folder, *fs), before);
    } else {
      EXPECT_EQ(row.onDisk(folder, *fs), "a file now");
    }
    ASSERT_TRUE(waitUntil([&] { return !win.notices.isEmpty(); }));
    // Only the start is compared, because the reason after the colon depends on the system.
    EXPECT_TRUE(win.notices.first().startsWith("Couldn't save a.c: ")) << win.notices.first().toStdString();
  }
}

// The auto-save waits a second after the last edit and then saves every tab
// edited meanwhile, not only the last one.
TEST(Saving, AutoSaveWritesEveryEditedTabOneSecondAfterTheLastEdit) {
  Folder folder;
  folder.write("a.c", "a");
  folder.write("b.c", "b");
  Window win;
  run(win.app.settings.setAutoSave(true));
  run(win.app.openWorkspace(folder.fs()));
  FileTab& a = win.open(folder.path("a.c"));
  FileTab& b = win.open(folder.path("b.c"));
  Window::type(a, "1");
  // The model has to hear of the edit before the clock moves, or the delay would be counted from a
  // later moment.
  win.w.settledChanges();  // the editor tells the model a turn later
  win.w.timers.advance(500);
  Window::type(b, "2");
  win.w.settledChanges();
  // The second edit came at 500 ms and restarted the wait, so this stops at 1499. The first edit
  // is well over a second old by then and still unsaved; the next millisecond saves both.
  win.w.timers.advance(AppState::kAutoSaveDelayMs - 1);
  EXPECT_EQ(folder.read("a.c"), "a");
  win.w.timers.advance(1);
  // The timer merely starts the writes; they finish in later loop turns.
  ASSERT_TRUE(waitUntil([&] { return !a.dirty() && !b.dirty(); }));
  EXPECT_EQ(folder.read("a.c"), "1a");
  EXPECT_EQ(folder.read("b.c"), "2b");
  QCoreApplication::processEvents();
  EXPECT_TRUE(win.notices.isEmpty());
}

TEST(Saving, AutoSaveIsOffByDefault) {
  Folder folder;
  folder.write("a.c", "a");
  Window win;
  run(win.app.openWorkspace(folder.fs()));
  Window::type(win.open(folder.path("a.c")), "1");
  win.w.settledChanges();
  EXPECT_EQ(win.w.timers.pendingCount(), 2);  // the layout and the session writes
  win.w.timers.advance(5000);
  EXPECT_EQ(folder.read("a.c"), "a");
}

TEST(Saving, SavePathWithoutATabWritesNothing) {
  Folder folder;
  Window win;
  run(win.app.openWorkspace(folder.fs()));
  // Having nothing to save counts as success, so a caller doesn't take a closed tab for a failed
  // write.
  EXPECT_TRUE(run(win.app.savePath(folder.path("none.c"))));
  EXPECT_FALSE(QFile::exists(folder.path("none.c")));
}

TEST(Saving, ReloadingTabsAfterAgentsLeavesDirtyOnesAndEmptiesDeletedFiles) {
  Folder folder;
  folder.write("gone.c", "was here");
  folder.write("changed.c", "old");
  folder.write("mine.c", "old");
  Window win;
  run(win.app.openWorkspace(folder.fs()));
  FileTab& gone = win.open(folder.path("gone.c"));
  FileTab& changed = win.open(folder.path("changed.c"));
  FileTab& mine = win.open(folder.path("mine.c"));
  Window::type(mine, "unsaved ");
  QFile::remove(folder.path("gone.c"));
  folder.write("changed.c", "new");
  folder.write("mine.c", "agent");
  // Paths are relative to the workspace here. The last one has neither tab nor file and must be
  // passed over.
  run(win.app.reloadTabs({"gone.c", "changed.c", "mine.c", "never-open.c"}));
  EXPECT_EQ(gone.controller->text(), "");
  // The emptied tab is clean, so closing it asks nothing and no save brings the deleted file back
  // by itself.
  EXPECT_FALSE(gone.dirty());
  EXPECT_EQ(changed.controller->text(), "new");
  EXPECT_FALSE(changed.dirty());
  EXPECT_EQ(mine.controller->text(), "unsaved old");
  EXPECT_TRUE(mine.dirty());
}

TEST(Saving, ReloadFromDiskCanBeUndone) {
  Folder folder;
  folder.write("a.c", "first line\n");
  Window win;
  run(win.app.openWorkspace(folder.fs()));
  FileTab& tab = win.open(folder.path("a.c"));
  Window::type(tab, "typed ");
  tab.controller->setSelection(TextSelection::caret(8));
  folder.write("a.c", "abc");
  run(win.app.reloadFromDisk(&tab));
  EXPECT_EQ(tab.controller->text(), "abc");
  EXPECT_FALSE(tab.dirty());
  // The caret stood at 8, but "abc" ends at 3, so it is moved to the end of the new text.
  EXPECT_EQ(tab.controller->selection(), TextSelection::caret(3));
  // The reload is a single undo step. Undoing it brings the typed text back, and the tab is dirty
  // again because the disk still says "abc".
  ASSERT_TRUE(tab.controller->undo());
  EXPECT_EQ(tab.controller->text(), "typed first line\n");
  EXPECT_TRUE(tab.dirty());
}

// What becomes of unsaved text when the window closes.
TEST(Saving, ClosingTheWindowWithDirtyTabs) {
  struct Row {
    UnsavedChoice choice;
    bool failingWrite;
    bool closes;
    QByteArray onDisk;
  };
  // A failed save must keep the window open just as cancel does, or the typed text would be lost.
  const Row rows[] = {
      {UnsavedChoice::cancel, false, false, "old"},
      {UnsavedChoice::discard, false, true, "old"},
      {UnsavedChoice::save, false, true, "typed old"},
      {UnsavedChoice::save, true, false, ""},  // the folder went: nothing to keep there
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.choice) * 10 + row.failingWrite);
    Folder folder;
    folder.write("src/a.c", "old");
    Window win;
    run(win.app.openWorkspace(folder.fs()));
    FileTab& tab = win.open(folder.path("src/a.c"));
    Window::type(tab, "typed ");
    if (row.failingWrite) {
      QDir(folder.path("src")).removeRecursively();
      folder.write("src", "");
    }
    EXPECT_EQ(run(win.app.readyToClose(row.choice)), row.closes);
    // In the failing row src is a file, so there is no src/a.c to read and the row's onDisk goes
    // unused.
    if (!row.failingWrite) {
      EXPECT_EQ(folder.read("src/a.c"), row.onDisk);
    }
    if (!row.closes) {
      EXPECT_EQ(tab.controller->text(), "typed old");
      EXPECT_TRUE(tab.dirty());
    }
  }
}

TEST(Saving, ClosingWritesThePendingSessionAndLayout) {
  Folder folder;
  folder.write("a.c", "a");
  Window win;
  run(win.app.openWorkspace(folder.fs()));
  win.open(folder.path("a.c"));
  // Opening the file changes the session and the split changes the layout; both writes now wait on
  // timers.
  win.app.splitActive(DropEdge::right);
  EXPECT_GT(win.w.timers.pendingCount(), 0);
  // No tab is dirty, so the cancel choice never comes into play and the window may close.
  EXPECT_TRUE(run(win.app.readyToClose(UnsavedChoice::cancel)));
  // Closing has to write at once and leave no timer behind, as the window won't be there when it
  // fires.
  EXPECT_EQ(win.w.timers.pendingCount(), 0);
  EXPECT_EQ(win.w.settings.sessionFor(folder.root, folder.root)->files, QStringList{folder.path("a.c")});
  EXPECT_TRUE(win.w.storedLayout());
}

}  // namespace

namespace {

// A dirty tab kept through a change of workspace belongs to the workspace it
// came from. The scratch file's path is chosen to name a place in the real
// folder, so that a write through the wrong workspace would show there.
TEST(Saving, ATabKeptThroughAWorkspaceChangeSavesWhereItWasOpened) {
  Folder folder;
  const QString path = folder.path("notes.md");
  auto scratch = scratchWith("kept", {{path, "scratch text"}});
  Window win;
  run(win.app.openWorkspace(scratch));
  FileTab& tab = win.open(path);
  Window::type(tab, "more ");
  run(win.app.openWorkspace(folder.fs()));
  // The reference taken before the change is still good: a dirty tab is carried over, not
  // reopened.
  ASSERT_EQ(win.app.activeFile(), &tab);
  EXPECT_TRUE(run(win.app.save(&tab)));
  EXPECT_EQ(run(scratch->readText(path)), "more scratch text");
  EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
