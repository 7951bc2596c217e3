/*
 * Drives the explorer's inline name field and its context menus in a shown window, and checks the
 * outcome on disk, in the app's state or on the clipboard. A typical test writes files, opens the
 * folder, then starts an edit or looks up a menu entry by its label and runs its action. Fields,
 * dialogs and file operations may arrive after the call that asked for them, so the tests wait for
 * each before they type, click or judge. The Trash tests also point XDG_DATA_HOME elsewhere before
 * a window exists and put it back after the window is gone.
 */
#include "ui/docks/explorer_edit.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>

#include "agents/safety_net.h"
#include "explorer_support.h"
#include "ui/kit/buttons.h"

using testing_support::run;

namespace {

// Dividers become "-", so comparing with a whole list pins the grouping and order of a menu as
// well as its labels.
QStringList labels(const std::vector<MenuEntry>& entries) {
  QStringList out;
  for (const MenuEntry& e : entries) out << (e.isDivider() ? QStringLiteral("-") : e.label);
  return out;
}

// The result points into `entries`. Callers pass the temporary returned by menuEntries and run the
// action in the same expression, since the temporary dies at the end of that statement. A label
// that isn't there gives null.
const MenuEntry* entryNamed(const std::vector<MenuEntry>& entries, const QString& label) {
  for (const MenuEntry& e : entries)
    if (!e.isDivider() && e.label == label) return &e;
  return nullptr;
}

// The visible button of an open dialog in the window.
TarnButton* dialogButton(QWidget* window, const QString& label) {
  // The search goes through all descendants and skips hidden buttons, so null means that no such
  // button is on show yet; the tests poll it until a dialog appears.
  for (TarnButton* b : window->findChildren<TarnButton*>())
    if (b->isVisible() && b->params().label == label) return b;
  return nullptr;
}

void key(QWidget* to, Qt::Key k) { QTest::keyClick(to, k); }

TEST(ExplorerNameCheck, RefusesNamesOutsideTheFolderAndTakenNames) {
  ExplorerWindow x;
  x.folder.write("src/a.py", "");
  x.folder.write("notes.txt", "");
  x.folder.write(".env", "");
  x.open();
  const QString root = x.folder.root;
  const FsEntry notes{x.folder.path("notes.txt"), "notes.txt", false};
  const ExplorerEdit newFile{ExplorerEditKind::newFile, root, std::nullopt};
  // Both new-entry edits carry no entry, only the folder to create in; the rename edit also
  // carries the entry whose name changes, which is how its own name can be told from a taken one.
  const ExplorerEdit newFolder{ExplorerEditKind::newFolder, root, std::nullopt};
  const ExplorerEdit rename{ExplorerEditKind::rename, root, notes};
  const QString outside = "A name can't start with /, or have an empty, . or .. part.";
  struct Row {
    const char* what;
    // A reference to one of the three edits above, which must outlive the table.
    const ExplorerEdit& edit;
    QString text;
    std::optional<QString> error;
  } rows[] = {
      {"plain new name", newFile, "b.py", std::nullopt},
      {"empty is not an error", newFile, "", std::nullopt},
      {"into an existing folder", newFile, "src/util.py", std::nullopt},
      {"a new folder under an existing one", newFolder, "src/util", "src already exists."},
      {"hidden entry is taken too", newFile, ".env", ".env already exists."},
      {"into a file", newFile, "notes.txt/x", "notes.txt isn't a folder."},
      {"parent folder", newFile, "../x", outside},
      {"absolute", newFile, "/etc/x", outside},
      {"up twice through a folder", newFile, "src/../../x", outside},
      {"a dot part", newFolder, "./x", outside},
      {"trailing slash", newFolder, "x/", outside},
      {"rename to its own name", rename, "notes.txt", std::nullopt},
      {"rename to a taken name", rename, "src", "src already exists."},
      {"rename may not move it", rename, "src/notes.txt", "A new name can't hold /."},
      {"rename to the parent", rename, "..", outside},
  };
  // nullopt means that no error is shown. It does not mean that Enter will create something: an
  // empty name passes here, yet makes nothing. Slashes are judged by kind too: "src/util.py"
  // passes for a new file, "src/util" as a new folder is refused because src is taken, and a
  // rename refuses a slash altogether.
  for (const Row& r : rows) EXPECT_EQ(explorerNameCheck(x.app, r.edit, r.text), r.error) << r.what;
}

TEST(ExplorerNameField, SelectsTheStemOfAName) {
  // The end is the position of the last dot, unless that dot is the first character. "main.py"
  // gives 4, and "a.tar.gz" gives 5, leaving out only ".gz". ".gitignore" and "Makefile" have no
  // stem to split off, so their full lengths 10 and 8 are selected.
  const std::pair<const char*, int> rows[] = {{"main.py", 4}, {".gitignore", 10}, {"Makefile", 8}, {"a.tar.gz", 5}};
  for (const auto& [name, end] : rows) EXPECT_EQ(explorerNameSelectionEnd(name), end) << name;
}

// New File on a collapsed folder opens it, puts the field first among its children and makes
// the file on Enter; an empty name or a click elsewhere makes nothing.
TEST(ExplorerEditing, NewFileInACollapsedFolder) {
  ExplorerWindow x;
  x.folder.write("src/a.py", "");
  x.open();
  Explorer& e = x.explorer();
  e.startEdit(ExplorerEditKind::newFile, x.folder.path("src"));
  // Waits for focus as well as for the field, because losing focus is what ends an edit.
  ASSERT_TRUE(x.waitFor([&] { return e.nameField() && e.nameField()->field()->hasFocus(); }));
  // Index 0 is the root's line, so mid(1, 2) takes the folder and the line right below it. The
  // deeper indent shows that the field is a child of src.
  EXPECT_EQ(dumpRows(x.tree()).split('\n').mid(1, 2), (QStringList{"  src/", "    (name field)"}))
      << "the field's row stands first under src";
  EXPECT_EQ(x.tree().rows()[2].kind, ExplorerRow::Kind::edit);
  EXPECT_EQ(e.nameField()->objectName(), "explorer-edit-newFile-" + x.folder.path("src"));
  QTest::keyClicks(e.nameField()->field(), "b.py");
  key(e.nameField()->field(), Qt::Key_Return);
  ASSERT_TRUE(x.waitFor([&] { return x.app.activeFile() && x.app.activeFile()->path == x.folder.path("src/b.py"); }));
  EXPECT_TRUE(QFileInfo::exists(x.folder.path("src/b.py")));
  EXPECT_EQ(e.nameField(), nullptr);
  EXPECT_TRUE(x.calls.contains("opened"));

  // Taken after b.py was made, so the comparison below shows that neither of the two empty edits
  // added anything.
  const QStringList before = QDir(x.folder.path("src")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  // The first pass presses Enter on the empty field, the second moves focus to the tree.
  for (const bool clickAway : {false, true}) {
    e.startEdit(ExplorerEditKind::newFile, x.folder.path("src"));
    ASSERT_TRUE(x.waitFor([&] { return e.nameField() && e.nameField()->field()->hasFocus(); }));
    if (clickAway)
      x.tree().setFocus();
    else
      key(e.nameField()->field(), Qt::Key_Return);
    // Both the widget and the edit state must be gone, so that the next pass starts a fresh edit
    // and doesn't find the old field.
    ASSERT_TRUE(x.waitFor([&] { return !e.nameField() && !e.edit(); })) << clickAway;
  }
  EXPECT_EQ(QDir(x.folder.path("src")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
}

TEST(ExplorerEditing, ABadNameStaysOnEnterAndIsDroppedOnLeaving) {
  ExplorerWindow x;
  x.folder.write("a.txt", "");
  x.open();
  Explorer& e = x.explorer();
  e.startEdit(ExplorerEditKind::newFile, x.folder.root);
  ASSERT_TRUE(x.waitFor([&] { return e.nameField() && e.nameField()->field()->hasFocus(); }));
  QTest::keyClicks(e.nameField()->field(), "../escape.txt");
  // The error is there while typing, before Enter is pressed.
  EXPECT_EQ(e.nameField()->error(), "A name can't start with /, or have an empty, . or .. part.");
  key(e.nameField()->field(), Qt::Key_Return);
  // Gives a close or a file creation time to happen; without it the check below could pass merely
  // because it ran too early.
  x.settle();
  ASSERT_NE(e.nameField(), nullptr) << "Enter keeps a field that shows an error";
  x.tree().setFocus();
  ASSERT_TRUE(x.waitFor([&] { return !e.nameField(); }));
  // The typed name would have landed beside the workspace folder, so that is where the test looks.
  EXPECT_FALSE(QFileInfo::exists(QDir(x.folder.root).filePath("../escape.txt")));
}

TEST(ExplorerEditing, RenamePreselectsTheStemAndFollowsTheName) {
  ExplorerWindow x;
  x.folder.write("main.py", "print(1)");
  x.folder.write("Makefile", "");
  x.open();
  Explorer& e = x.explorer();
  const FsEntry main{x.folder.path("main.py"), "main.py", false};
  e.startEdit(ExplorerEditKind::rename, x.folder.root, main);
  ASSERT_TRUE(x.waitFor([&] { return e.nameField() && e.nameField()->field()->hasFocus(); }));
  // The selection covers the first four characters of "main.py", so typing replaces the stem and
  // keeps the extension.
  EXPECT_EQ(e.nameField()->field()->selectedText(), "main");
  const int row = x.row("Makefile");
  // Makefile comes right after main.py in the tree, so the row before it is the one that main.py
  // held.
  EXPECT_EQ(x.tree().rows()[row - 1].kind, ExplorerRow::Kind::edit) << "the field stands in the entry's place";
  // Blanks at the ends are no change of name.
  e.nameField()->field()->setText("  main.py ");
  key(e.nameField()->field(), Qt::Key_Return);
  ASSERT_TRUE(x.waitFor([&] { return !e.nameField(); }));
  EXPECT_TRUE(QFileInfo::exists(x.folder.path("main.py")));

  e.startEdit(ExplorerEditKind::rename, x.folder.root, main);
  ASSERT_TRUE(x.waitFor([&] { return e.nameField() && e.nameField()->field()->hasFocus(); }));
  e.nameField()->field()->setText("app.py");
  key(e.nameField()->field(), Qt::Key_Return);
  ASSERT_TRUE(x.waitFor([&] { return QFileInfo::exists(x.folder.path("app.py")); }));
  // Together with the wait above, this tells a rename from a copy.
  EXPECT_FALSE(QFileInfo::exists(x.folder.path("main.py")));
}

TEST(ExplorerEditing, ANewEditReplacesTheOneUnderWay) {
  ExplorerWindow x;
  x.folder.write("a.txt", "");
  x.open();
  Explorer& e = x.explorer();
  e.startEdit(ExplorerEditKind::newFile, x.folder.root);
  ASSERT_TRUE(x.waitFor([&] { return e.nameField() != nullptr; }));
  QTest::keyClicks(e.nameField()->field(), "first.txt");
  e.startEdit(ExplorerEditKind::newFolder, x.folder.root);
  // Checking the kind matters: the field of the first edit may still be there, so a non-null field
  // alone could let the keys go to the wrong one.
  ASSERT_TRUE(x.waitFor([&] { return e.edit() && e.edit()->kind == ExplorerEditKind::newFolder && e.nameField(); }));
  QTest::keyClicks(e.nameField()->field(), "dir");
  key(e.nameField()->field(), Qt::Key_Return);
  ASSERT_TRUE(x.waitFor([&] { return QFileInfo(x.folder.path("dir")).isDir(); }));
  // "first.txt" was a valid name, but replacing an edit drops its text and does not commit it.
  EXPECT_FALSE(QFileInfo::exists(x.folder.path("first.txt")));
}

TEST(ExplorerMenu, EntriesFollowTheEntryAndTheWorkspace) {
  ExplorerWindow x;
  x.folder.write("src/a.py", "");
  x.open();
  Explorer& e = x.explorer();
  const FsEntry root = explorerRootEntry(*x.app.fs);
  const FsEntry file{x.folder.path("src/a.py"), "a.py", false};
  const FsEntry folder{x.folder.path("src"), "src", true};
  // The second argument marks the root row. Its menu gains the entries for opening and cloning,
  // and has no Rename or Move to Trash.
  EXPECT_EQ(labels(e.menuEntries(root, true)),
            (QStringList{"New File…", "New Folder…", "-", "Open File…", "Open Folder…", "Clone from GitHub…", "-",
                         "Open in New Window", "Open in Terminal", "Add a safety net", "Reveal in file manager", "-",
                         "Copy Path", "Copy Relative Path"}));
  entryNamed(e.menuEntries(root, true), "Clone from GitHub…")->action();
  EXPECT_TRUE(x.calls.contains("clone"));
  EXPECT_EQ(labels(e.menuEntries(file, false)),
            (QStringList{"New File…", "New Folder…", "-", "Open", "Open in Terminal", "Reveal in file manager", "-",
                         "Copy Path", "Copy Relative Path", "-", "Rename…", "Move to Trash"}));
  EXPECT_TRUE(entryNamed(e.menuEntries(file, false), "Move to Trash")->danger);

  const struct {
    const FsEntry& entry;
    bool root;
    QString copied;
    const char* label;
  } copies[] = {
      {root, true, ".", "Copy Relative Path"},
      {file, false, "src/a.py", "Copy Relative Path"},
      {file, false, x.folder.path("src/a.py"), "Copy Path"},
  };
  // The root's relative path is "." and not an empty string, while a file's is counted from the
  // workspace root.
  for (const auto& c : copies) {
    entryNamed(e.menuEntries(c.entry, c.root), c.label)->action();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied) << c.label;
  }
  // A file's terminal starts in the file's folder.
  ASSERT_TRUE(x.app.terminals);
  entryNamed(e.menuEntries(file, false), "Open in Terminal")->action();
  ASSERT_FALSE(x.app.terminals->sessions().isEmpty());
  EXPECT_EQ(x.app.terminals->sessions().last()->cwd, x.folder.path("src"));
  entryNamed(e.menuEntries(folder, false), "Open in New Window")->action();
  EXPECT_TRUE(x.calls.contains("window:" + x.folder.path("src")));
  entryNamed(e.menuEntries(folder, false), "New File…")->action();
  // For a new entry, `dir` is the folder that was clicked. For the rename below, it is the folder
  // that holds the file, so both edits end up with src.
  ASSERT_TRUE(x.waitFor([&] { return e.edit() && e.edit()->dir == x.folder.path("src"); }));
  // The New File edit is still open here, so the wait looks for the rename kind and not just for
  // some edit.
  entryNamed(e.menuEntries(file, false), "Rename…")->action();
  ASSERT_TRUE(x.waitFor([&] { return e.edit() && e.edit()->kind == ExplorerEditKind::rename; }));
  EXPECT_EQ(e.edit()->dir, x.folder.path("src"));
}

// The rows of source control and the safety net, by the entry's changes and nets.
TEST(ExplorerMenu, ChangesAndSafetyNetRowsFollowTheEntry) {
  ExplorerWindow x;
  x.folder.write("src/a.py", "");
  x.folder.write("src/new.py", "");
  x.folder.write("b.py", "");
  // Written before the folder is opened, so that the net is there to be loaded; its scope "src" is
  // what gives that folder the redo entry.
  x.folder.write(".velmora/safety-nets.json",
                 R"({"nets": [{"scope": "src", "command": "pytest", "tests": [], "at": "2026-01-01T00:00:00.000Z"}]})");
  x.open();
  // Lets opening set its backend and nets before the test puts its own backend and status in their
  // place.
  ASSERT_TRUE(x.waitFor([&] { return x.app.gitBackend && x.app.safetyNets().nets().size() == 1; }));
  GitStatus status;
  status.changes = {{"src/a.py", ChangeKind::modified, false}, {"src/new.py", ChangeKind::untracked, false}};
  // Set by hand, with paths relative to the root, so no repository is needed.
  x.app.gitStatus = status;
  Explorer& e = x.explorer();
  const struct {
    const char* what;
    FsEntry entry;
    QString backend;
    // Only the labels named in `present` and `absent` are checked; other entries may come and go
    // without failing a case.
    QStringList present;
    QStringList absent;
  } cases[] = {
      {"a changed file", {x.folder.path("src/a.py"), "a.py", false}, "git",
       {"Open Changes", "Stage Changes", "Discard Changes"}, {"Pick for Commit", "Add a safety net"}},
      {"an untracked file has no changes to open", {x.folder.path("src/new.py"), "new.py", false}, "git",
       {"Stage Changes", "Discard Changes"}, {"Open Changes"}},
      {"a folder stages what lies below it and redoes its net", {x.folder.path("src"), "src", true}, "git",
       {"Stage Changes", "Discard Changes", "Redo its safety net"}, {"Open Changes", "Add a safety net"}},
      {"a file without changes", {x.folder.path("b.py"), "b.py", false}, "git", {},
       {"Open Changes", "Stage Changes", "Discard Changes"}},
      {"a backend other than git picks for commit", {x.folder.path("src/a.py"), "a.py", false}, "github",
       {"Open Changes", "Pick for Commit"}, {"Stage Changes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Swapped for each case while the status stays the same. The first and last cases use the same
    // file, so their difference comes from the backend id alone.
    x.app.gitBackend = std::make_shared<FakeGitBackend>(c.backend);
    const QStringList shown = labels(e.menuEntries(c.entry, false));
    for (const QString& label : c.present) EXPECT_TRUE(shown.contains(label)) << label.toStdString();
    for (const QString& label : c.absent) EXPECT_FALSE(shown.contains(label)) << label.toStdString();
  }
  // Discarding asks first.
  x.app.gitBackend = std::make_shared<FakeGitBackend>("git");
  entryNamed(e.menuEntries({x.folder.path("src/a.py"), "a.py", false}, false), "Discard Changes")->action();
  // The dialog is looked for below the side bar. The test stops at the question and confirms
  // nothing.
  ASSERT_TRUE(x.waitFor([&] { return dialogButton(x.sidebar.get(), "Discard") != nullptr; }));
}

TEST(ExplorerMenu, AScratchWorkspaceDeletesForGoodAfterAsking) {
  ExplorerWindow x;
  run(x.app.openBrowserWorkspace());
  run(x.app.fs->writeText("/notes.txt", "n"));
  run(x.app.fs->createDir("/box"));
  // The entries were made through the file system directly, so the app is refreshed before its
  // tree is shown.
  run(x.app.refresh());
  x.show();
  Explorer& e = x.explorer();
  const FsEntry notes{"/notes.txt", "notes.txt", false};
  // Unlike a folder on disk, this workspace offers no terminal or file manager, and Delete takes
  // the place of Move to Trash.
  EXPECT_EQ(labels(e.menuEntries(notes, false)),
            (QStringList{"New File…", "New Folder…", "-", "Open", "-", "Copy Path", "Copy Relative Path", "-",
                         "Rename…", "Delete"}));
  const struct {
    FsEntry entry;
    QString body;
  } rows[] = {{notes, "The file will be deleted."}, {{"/box", "box", true}, "The folder and everything in it will be deleted."}};
  for (const auto& r : rows) {
    entryNamed(e.menuEntries(r.entry, false), "Delete")->action();
    TarnButton* yes = nullptr;
    ASSERT_TRUE(x.waitFor([&] { return (yes = dialogButton(x.sidebar.get(), "Delete")) != nullptr; }));
    // One visible label with the text is enough. The ">" and "<" around it demand that the
    // sentence fills its element, so a longer message that merely contains it doesn't count.
    bool bodyShown = false;
    // Dialog text comes wrapped for its line height.
    for (QLabel* l : x.sidebar->findChildren<QLabel*>())
      bodyShown |= l->isVisible() && l->text().contains(">" + r.body + "<");
    EXPECT_TRUE(bodyShown) << r.body.toStdString();
    QTest::mouseClick(yes, Qt::LeftButton);
    // The path exists only inside the workspace, so its own file system is asked and not
    // QFileInfo.
    ASSERT_TRUE(x.waitFor([&] { return !run(x.app.fs->exists(r.entry.path)); })) << r.body.toStdString();
  }
}

// The Trash is the freedesktop one that other programs read: trash-cli lists what went there,
// under its own name and path, and restores it.
TEST(ExplorerMenu, MoveToTrashLandsWhereTrashCliFindsIt) {
  if (QStandardPaths::findExecutable("trash-list").isEmpty()) GTEST_SKIP() << "trash-cli is not installed";
  Folder data;  // the Trash on the same file system as the workspace
  const QByteArray before = qgetenv("XDG_DATA_HOME");
  // Set before the window is made and inherited by the trash-cli processes started below, so that
  // all of them use the same Trash.
  qputenv("XDG_DATA_HOME", data.root.toUtf8());
  {
    // The inner block ends the window's life before the variable is put back.
    ExplorerWindow x;
    x.folder.write("old notes.txt", "keep me");
    x.open();
    Explorer& e = x.explorer();
    const FsEntry entry{x.folder.path("old notes.txt"), "old notes.txt", false};
    entryNamed(e.menuEntries(entry, false), "Move to Trash")->action();
    TarnButton* yes = nullptr;
    ASSERT_TRUE(x.waitFor([&] { return (yes = dialogButton(x.sidebar.get(), "Move to Trash")) != nullptr; }));
    QTest::mouseClick(yes, Qt::LeftButton);
    ASSERT_TRUE(x.waitFor([&] { return !QFileInfo::exists(entry.path); }));

    QProcess list;
    list.start("trash-list", {});
    ASSERT_TRUE(list.waitForFinished(20000));
    const QString listed = QString::fromUtf8(list.readAllStandardOutput());
    // The full original path is expected, blank included, and not just the file name.
    EXPECT_TRUE(listed.contains(entry.path)) << listed.toStdString();

    QProcess restore;
    restore.start("trash-restore", {entry.path});
    // trash-restore asks for the number of the entry to bring back. The Trash is new and holds one
    // file, so that is 0; closing the channel then ends its input.
    restore.write("0\n");
    restore.closeWriteChannel();
    ASSERT_TRUE(restore.waitForFinished(20000));
    EXPECT_EQ(x.folder.read("old notes.txt"), "keep me");
  }
  // qgetenv gives an empty array both for an unset variable and for an empty one, so either of
  // them ends up unset.
  if (before.isEmpty())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", before);
}

}  // namespace

namespace {

// A Trash that cannot be made (its data folder is a file) makes the move fail: the explorer
// then offers to delete for good, and declining leaves the file.
TEST(ExplorerMenu, AFailedMoveToTheTrashOffersPermanentDeletion) {
  Folder data;
  data.write("not-a-folder", "");
  const QByteArray before = qgetenv("XDG_DATA_HOME");
  // No folder can be created below a regular file, so the move has to fail whatever the user's own
  // Trash is like.
  qputenv("XDG_DATA_HOME", data.path("not-a-folder").toUtf8());
  // Each pass has its own window and folder: the first declines the offer, the second accepts it.
  for (const bool agree : {false, true}) {
    ExplorerWindow x;
    x.folder.write("a.txt", "a");
    x.open();
    const FsEntry entry{x.folder.path("a.txt"), "a.txt", false};
    entryNamed(x.explorer().menuEntries(entry, false), "Move to Trash")->action();
    TarnButton* yes = nullptr;
    ASSERT_TRUE(x.waitFor([&] { return (yes = dialogButton(x.sidebar.get(), "Move to Trash")) != nullptr; }));
    QTest::mouseClick(yes, Qt::LeftButton);
    TarnButton* forGood = nullptr;
    ASSERT_TRUE(x.waitFor([&] { return (forGood = dialogButton(x.sidebar.get(), "Delete Permanently")) != nullptr; }))
        << agree;
    QTest::mouseClick(agree ? forGood : dialogButton(x.sidebar.get(), "Cancel"), Qt::LeftButton);
    // When declining, the test waits for the dialog to close, so that the file is looked for only
    // after the answer has been handled.
    if (agree)
      EXPECT_TRUE(x.waitFor([&] { return !QFileInfo::exists(entry.path); }));
    else
      EXPECT_TRUE(x.waitFor([&] { return !dialogButton(x.sidebar.get(), "Delete Permanently"); }));
    EXPECT_EQ(QFileInfo::exists(entry.path), !agree);
  }
  if (before.isEmpty())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", before);
}

// Copy Path reaches the X CLIPBOARD selection that another program reads. Runs under a real X
// server (the explorer_clipboard_under_xvfb test); offscreen there is no selection to read.
TEST(ExplorerMenuClipboard, CopyPathReachesTheXClipboard) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  if (QStandardPaths::findExecutable("xclip").isEmpty()) GTEST_SKIP() << "xclip is not installed";
  ExplorerWindow x;
  // The blank in the name shows that the path is copied as it is, without quotes or escapes.
  x.folder.write("src/a b.py", "");
  x.open();
  const FsEntry file{x.folder.path("src/a b.py"), "a b.py", false};
  const struct {
    const char* label;
    QString expected;
  } rows[] = {{"Copy Path", file.path}, {"Copy Relative Path", "src/a b.py"}};
  for (const auto& r : rows) {
    entryNamed(x.explorer().menuEntries(file, false), r.label)->action();
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard"});
    // We own the selection: the loop must run while xclip asks for it.
    ASSERT_TRUE(x.waitFor([&] { return xclip.state() == QProcess::NotRunning; })) << r.label;
    // The comparison is exact, so even a line break added at the end would fail it.
    EXPECT_EQ(QString::fromUtf8(xclip.readAllStandardOutput()), r.expected) << r.label;
  }
}

}  // namespace
