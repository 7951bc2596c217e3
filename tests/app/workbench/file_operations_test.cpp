/*
 * Runs the workspace file operations of the app model: free names, moves, renames, deletes, new
 * files, drops, reveal and listing. Most tests build a Both, which opens the same files once from
 * a folder on disk and once in a scratch workspace, then loop over the two windows and expect the
 * same result from each. A path is the window's root plus a slash and a relative path, and the
 * scratch root is the empty string. Refusals show up as posted notices, which both windows append
 * to one list, so a test that reads them clears the list before each step.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "support/env.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// A model over a workspace of each kind holding the same files.
struct Both {
  // Declared before the windows, so it is destroyed after them and the files outlast the models
  // that have them open.
  Folder folder;
  // Shared by both windows. The handlers that fill it hold a pointer to this object, so a Both
  // must stay where it was built.
  QStringList notices;
  std::vector<std::unique_ptr<Workbench>> windows;
  // Each window with its root.
  std::vector<std::pair<AppState*, QString>> apps;

  // The folder takes relative paths, the scratch workspace absolute ones: "src/a.c" is written as
  // it stands on disk and becomes "/src/a.c" in the scratch list. The order of the two calls
  // matters, since tests pick apps[0] as the folder and apps[1] as the scratch workspace.
  explicit Both(const QList<QPair<QString, QString>>& files) {
    for (const auto& [path, text] : files) folder.write(path, text.toUtf8());
    QList<QPair<QString, QString>> rooted;
    for (const auto& [path, text] : files) rooted.append({"/" + path, text});
    open(folder.fs(), folder.root);
    open(scratchWith("files", rooted), "");
  }
  // Listens for notices before the workspace opens, so one posted during opening is recorded too.
  void open(std::shared_ptr<WorkspaceFs> fs, const QString& root) {
    windows.push_back(std::make_unique<Workbench>());
    AppState& app = *windows.back()->app;
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n.text(); });
    run(app.openWorkspace(std::move(fs)));
    apps.emplace_back(&app, root);
  }
};

// Keeps the order of the tabs and skips those that aren't files, so a comparison checks both which
// files are open and their order.
QStringList filePaths(const AppState& app) {
  QStringList out;
  for (const auto& tab : app.tabs)
    if (const auto* file = dynamic_cast<const FileTab*>(tab.get())) out.append(file->path);
  return out;
}

TEST(FileOperations, FreeNameCountsBeforeTheExtension) {
  // Both "a.txt" and "a 2.txt" are taken, so the first free number for a.txt is 3. The names
  // without a usual extension show where the number goes.
  const QList<QPair<QString, QString>> files{
      {"a.txt", ""}, {"a 2.txt", ""}, {".env", ""}, {"Makefile", ""}, {"b.tar.gz", ""}};
  Both both(files);
  // The number goes before the last dot only, so b.tar.gz gives "b.tar 2.gz". A leading dot starts
  // no extension, hence ".env 2", and a name that is free comes back unchanged.
  const std::pair<const char*, const char*> rows[] = {
      {"a.txt", "a 3.txt"},       {".env", ".env 2"},       {"Makefile", "Makefile 2"},
      {"b.tar.gz", "b.tar 2.gz"}, {"free.txt", "free.txt"},
  };
  // The empty scratch root works as a prefix but names no folder, so "/" is passed in its place.
  for (const auto& [app, root] : both.apps)
    for (const auto& [name, free] : rows)
      EXPECT_EQ(run(app->freeName(root.isEmpty() ? "/" : root, name)), free) << name;
}

TEST(FileOperations, CanMoveInto) {
  Workbench w;
  // The file system is set directly and nothing is created under /w, so the answers can't depend
  // on the listed entries existing.
  w.app->fs = std::make_shared<IoFs>("/w");
  struct Row {
    const char* path;
    const char* folder;
    bool ok;
  };
  // Both /w/src2 and /w2 begin with the text of another row's folder without lying inside it. A
  // bare prefix comparison would refuse the move to the first and allow the move to the second;
  // the match has to end at a slash.
  const Row rows[] = {
      {"/w/src/a.c", "/w", true},       // the root is a target
      {"/w/a.c", "/w/src", true},       //
      {"/w", "/w/src", false},          // the root itself never moves
      {"/w/src/a.c", "/w/src", false},  // already there
      {"/w/src", "/w/src", false},      // into itself
      {"/w/src", "/w/src/lib", false},  // into what it holds
      {"/w/src", "/w/src2", true},      // a sibling with the same start
      {"/w/a.c", "/elsewhere", false},  // out of the workspace
      {"/w/a.c", "/w2", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(w.app->canMoveInto(row.path, row.folder), row.ok) << row.path << " -> " << row.folder;
  // The same kind of move was allowed above, so the refusal here comes from having no workspace.
  w.app->fs.reset();
  EXPECT_FALSE(w.app->canMoveInto("/w/a.c", "/w/src"));
}

TEST(FileOperations, RenamingAFolderRepointsItsTabsLayoutAndExpandedFolders) {
  // The folder src2 shares its first letters with src and must keep its path when src is renamed.
  Both both({{"src/a.c", "a"}, {"src/lib/b.c", "b"}, {"src2/c.c", "c"}});
  for (const auto& [app, root] : both.apps) {
    SCOPED_TRACE(root.isEmpty() ? "scratch" : "folder");
    // For "src/a.c" this gives "/src/a.c" in the scratch workspace and the full disk path in the
    // folder.
    const auto at = [&](const QString& p) { return root + "/" + p; };
    run(app->openFile(at("src/lib/b.c")));
    // Leaves b.c with text that exists only in its tab, so a rename that reopened the file from
    // disk would lose it.
    app->activeFile()->controller->replace(0, 0, "unsaved ", EditKind::Typing);
    run(app->openFile(at("src2/c.c")));
    run(app->openFile(at("src/a.c")));
    // At this point a.c is the active tab. Popping out b.c makes that one active, which the check
    // of activeId after the rename relies on.
    app->popOutItem("file:" + at("src/lib/b.c"));
    run(app->toggleFolder(at("src")));
    run(app->toggleFolder(at("src/lib")));

    // The second argument is a bare name, not a path; the entry stays in its parent folder.
    run(app->rename(at("src"), "code"));

    // The tabs keep the order they were opened in, and only the two below src get a new path.
    EXPECT_EQ(filePaths(*app), (QStringList{at("code/lib/b.c"), at("src2/c.c"), at("code/a.c")}));
    EXPECT_EQ(app->activeId, "file:" + at("code/lib/b.c"));  // the popped-out one
    // Layout items are keyed by "file:" plus the path, so a rename has to replace the key while
    // the item keeps its place in the popped-out window. The next check makes sure that the old
    // key is gone.
    EXPECT_TRUE(app->layout.windowOf(app->layout.groupOf("file:" + at("code/lib/b.c"))));
    EXPECT_FALSE(app->layout.contains("file:" + at("src/lib/b.c")));
    EXPECT_TRUE(app->expanded.contains(at("code/lib")));
    EXPECT_FALSE(app->expanded.contains(at("src")));
    // The unsaved text moved with its tab and is saved where the file now is.
    auto* moved = dynamic_cast<FileTab*>(app->tabById("file:" + at("code/lib/b.c")));
    // Stops here on null, since the lines below use the pointer.
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->controller->text(), "unsaved b");
    EXPECT_TRUE(run(app->save(moved)));
    EXPECT_EQ(run(app->fs->readText(at("code/lib/b.c"))), "unsaved b");
  }
}

TEST(FileOperations, DeletingAFolderClosesEveryTabInsideIt) {
  // As in the rename test, src2 is a sibling whose name begins with the deleted folder's name, and
  // its tab has to survive.
  Both both({{"src/a.c", "a"}, {"src/lib/b.c", "b"}, {"src2/c.c", "c"}});
  for (const auto& [app, root] : both.apps) {
    SCOPED_TRACE(root.isEmpty() ? "scratch" : "folder");
    const auto at = [&](const QString& p) { return root + "/" + p; };
    run(app->openFile(at("src/a.c")));
    run(app->openFile(at("src/lib/b.c")));
    // Makes the tab dirty: unsaved text doesn't keep a tab open once its file is deleted.
    app->activeFile()->controller->replace(0, 0, "x", EditKind::Typing);
    run(app->openFile(at("src2/c.c")));
    run(app->delete_(at("src")));
    EXPECT_EQ(filePaths(*app), QStringList{at("src2/c.c")});
    EXPECT_FALSE(run(app->fs->exists(at("src/lib/b.c"))));
  }
}

TEST(FileOperations, AMoveOntoATakenNameIsRefused) {
  Both both({{"a.c", "top"}, {"src/a.c", "inner"}});
  for (const auto& [app, root] : both.apps) {
    SCOPED_TRACE(root.isEmpty() ? "scratch" : "folder");
    const auto at = [&](const QString& p) { return root + "/" + p; };
    // Without this, the notice left by the folder pass would satisfy the wait in the scratch pass,
    // and the check would read the old text.
    both.notices.clear();
    EXPECT_FALSE(run(app->movePath(at("a.c"), at("src"))));
    // The notice is waited for, so the check doesn't depend on it being delivered before the move
    // returns.
    ASSERT_TRUE(waitUntil([&] { return !both.notices.isEmpty(); }));
    EXPECT_EQ(both.notices.first(), "src already has a a.c.");
    // The file already there keeps its own text, so the refusal came before anything was
    // overwritten.
    EXPECT_EQ(run(app->fs->readText(at("src/a.c"))), "inner");
  }
}

TEST(FileOperations, MovingAFileIntoAFolder) {
  Both both({{"a.c", "a"}, {"src/x.c", ""}});
  for (const auto& [app, root] : both.apps) {
    SCOPED_TRACE(root.isEmpty() ? "scratch" : "folder");
    const auto at = [&](const QString& p) { return root + "/" + p; };
    run(app->openFile(at("a.c")));
    // The second argument is the folder that receives the file, and the name is kept: a.c into src
    // becomes src/a.c.
    EXPECT_TRUE(run(app->movePath(at("a.c"), at("src"))));
    EXPECT_EQ(filePaths(*app), QStringList{at("src/a.c")});
    // A move also opens the target folder in the tree and refreshes its listing, so the moved file
    // is found there without another read by the test.
    EXPECT_TRUE(app->expanded.contains(at("src")));
    QStringList listed;
    for (const FsEntry& e : app->listings.value(at("src"))) listed.append(e.name);
    EXPECT_EQ(listed, (QStringList{"a.c", "x.c"}));
  }
}

TEST(FileOperations, NewFileOpensItAndATakenNameIsTold) {
  Both both(QList<QPair<QString, QString>>{{"src/a.c", "a"}});
  for (const auto& [app, root] : both.apps) {
    SCOPED_TRACE(root.isEmpty() ? "scratch" : "folder");
    const auto at = [&](const QString& p) { return root + "/" + p; };
    // The active file decides where a new file goes when no folder is given, so it has to be open
    // before the next call.
    run(app->openFile(at("src/a.c")));
    run(app->newFile("b.c"));  // beside the active file
    ASSERT_NE(app->activeFile(), nullptr);
    EXPECT_EQ(app->activeFile()->path, at("src/b.c"));
    both.notices.clear();
    run(app->newFile("a.c", at("src")));
    ASSERT_TRUE(waitUntil([&] { return !both.notices.isEmpty(); }));
    EXPECT_EQ(both.notices.first(), "a.c already exists.");
    // The existing text is intact, so creating under a taken name neither truncates nor replaces
    // the file.
    EXPECT_EQ(run(app->fs->readText(at("src/a.c"))), "a");
  }
}

TEST(FileOperations, DroppedItemsAreCopiedUnderFreeNames) {
  Folder outside;
  outside.write("tree/one.txt", "1");
  outside.write("tree/deep/two.txt", "2");
  Both both(QList<QPair<QString, QString>>{{"a.txt", "taken"}});
  // The bytes are captured by the closure, and a coroutine lambda doesn't copy its captures into
  // its frame. The closure therefore has to live until its task ends, which the item list takes
  // care of here.
  const auto bytesOf = [](QByteArray b) { return [b]() -> QCoro::Task<QByteArray> { co_return b; }; };
  for (const auto& [app, root] : both.apps) {
    const bool scratch = root.isEmpty();
    SCOPED_TRACE(scratch ? "scratch" : "folder");
    both.notices.clear();
    // One item for each outcome: a file whose name is taken, a folder given by its path without a
    // reader, and bytes that aren't UTF-8. In the last one 0xE9 would start a three-byte sequence,
    // but nothing follows it.
    const QList<DroppedItem> items{
        {"a.txt", std::nullopt, false, bytesOf("dropped")},
        {"tree", outside.path("tree"), true, {}},
        {"latin.txt", std::nullopt, false, bytesOf("caf\xe9")},
    };
    // Returns the paths that were really created, under their final names and in the order of the
    // items; refused items are left out.
    const QStringList added = run(app->importDropped(items, scratch ? "/" : root));
    const QString at = scratch ? "" : root;
    EXPECT_EQ(run(app->fs->readText(at + "/a 2.txt")), "dropped");
    EXPECT_EQ(run(app->fs->readText(at + "/a.txt")), "taken");
    if (scratch) {
      // Folders cannot come in, and a scratch workspace keeps only UTF-8 text.
      EXPECT_EQ(added, QStringList{"/a 2.txt"});
      // The two refusals are posted in the order of the items, so the folder's notice comes first.
      ASSERT_TRUE(waitUntil([&] { return both.notices.size() == 2; }));
      EXPECT_EQ(both.notices[0], "tree is a folder. Folders can't be copied into this workspace.");
      EXPECT_TRUE(both.notices[1].startsWith("Couldn't copy latin.txt: ")) << both.notices[1].toStdString();
      EXPECT_FALSE(run(app->fs->exists("/tree")));
    } else {
      // On disk all three come in: the folder with its nested files, and the Latin-1 bytes exactly
      // as they were, which is why they are compared as bytes and not as text.
      EXPECT_EQ(added, (QStringList{at + "/a 2.txt", at + "/tree", at + "/latin.txt"}));
      EXPECT_EQ(run(app->fs->readText(at + "/tree/deep/two.txt")), "2");
      EXPECT_EQ(run(app->fs->readBytes(at + "/latin.txt")), QByteArray("caf\xe9"));
    }
    EXPECT_TRUE(app->expanded.contains(scratch ? "/" : root));
  }
}

// The name is what follows the last slash once trailing slashes are ignored, so "/home/u/src/"
// gives "src". When nothing usable is left, as with an empty path, the root, "." or "..", the name
// falls back to "file". Earlier parts don't matter: "a/../../x" gives "x".
TEST(DroppedNames, LastSlashSegmentNeverDotOrDotDot) {
  struct Row {
    const char* what;
    std::optional<QString> path;
    QString name;
  } rows[] = {
      {"a plain path", QString("/home/u/a.txt"), "a.txt"},
      {"a trailing slash", QString("/home/u/src/"), "src"},
      {"a backslash is an ordinary character", QString("/tmp/a\\b.txt"), "a\\b.txt"},
      {"blanks and non-ASCII", QString("/tmp/r\u00e9sum\u00e9 final.txt"), "r\u00e9sum\u00e9 final.txt"},
      {"the root", QString("/"), "file"},
      {"empty", QString(""), "file"},
      {"no path", std::nullopt, "file"},
      {"ends in a dot", QString("/tmp/."), "file"},
      {"ends in two dots", QString("/tmp/.."), "file"},
      {"climbs, then a name", QString("a/../../x"), "x"},
  };
  for (const Row& r : rows) EXPECT_EQ(droppedName(r.path), r.name) << r.what;
}

TEST(FileOperations, DroppedNamesThatAreNotOneEntryAreRefused) {
  Both both({});
  const auto bytesOf = [](QByteArray b) { return [b]() -> QCoro::Task<QByteArray> { co_return b; }; };
  for (const auto& [app, root] : both.apps) {
    const bool scratch = root.isEmpty();
    SCOPED_TRACE(scratch ? "scratch" : "folder");
    both.notices.clear();
    // Two levels deep, so that a climbing name would land where the test looks: "a/../../x" from
    // in/deep resolves to in/x.
    const QString into = scratch ? "/in/deep" : root + "/in/deep";
    if (!scratch) QDir().mkpath(into);
    else run(app->fs->createDir("/in/deep"));
    // The valid name comes last, so it is imported only if the four refusals before it don't end
    // the whole drop.
    const QList<DroppedItem> items{
        {".", std::nullopt, false, bytesOf("dot")},
        {"..", std::nullopt, false, bytesOf("dotdot")},
        {"a/../../x", std::nullopt, false, bytesOf("climb")},
        {"", std::nullopt, false, bytesOf("empty")},
        {"ok.txt", std::nullopt, false, bytesOf("ok")},
    };
    const QStringList added = run(app->importDropped(items, into));
    EXPECT_EQ(added, QStringList{app->fs->paths().join(into, "ok.txt")});
    // One notice for each refused item, in item order, so index 0 belongs to "." and index 2 to
    // the climbing name.
    ASSERT_TRUE(waitUntil([&] { return both.notices.size() == 4; }));
    EXPECT_EQ(both.notices[0], ". can't be a file name here.");
    EXPECT_EQ(both.notices[2], "a/../../x can't be a file name here.");
    // Nothing was written above the folder dropped into.
    const QString above = scratch ? "/in" : root + "/in";
    EXPECT_FALSE(run(app->fs->exists(above + "/x")));
    EXPECT_FALSE(run(app->fs->exists(above + "/a")));
    // Listing the parent also catches an entry under a name the two checks above don't look for.
    const QList<FsEntry> listed = run(app->fs->list(above));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].name, "deep");
  }
}

TEST(DroppedFileReader, RefusesAnOversizeFileBeforeReadingIt) {
  Folder outside;
  outside.write("small.txt", "12345");
  outside.write("big.txt", QByteArray(11, 'x'));
  // The factory returns a function, and the second pair of parentheses starts the read. The limit
  // is inclusive: 5 bytes pass a limit of 5, while 11 bytes fail a limit of 10.
  EXPECT_EQ(run(droppedFileReader(outside.path("small.txt"), 10)()), "12345");
  EXPECT_EQ(run(droppedFileReader(outside.path("small.txt"), 5)()), "12345") << "exactly the limit";
  try {
    run(droppedFileReader(outside.path("big.txt"), 10)());
    // Without this line a read that didn't throw would let the test pass.
    ADD_FAILURE() << "an 11-byte file passed a 10-byte limit";
  } catch (const std::exception& e) {
    EXPECT_EQ(QString::fromStdString(e.what()), outside.path("big.txt") + " is too large.");
  }
  EXPECT_THROW(run(droppedFileReader(outside.path("missing.txt"))()), std::exception);
  // Bytes already in memory are held to a limit in the same way: 11 against 10 throws.
  EXPECT_THROW(run(droppedBytesReader(QByteArray(11, 'x'), "link", 10)()), std::exception);
}

TEST(FileOperations, AnOversizeDroppedFileIsReportedAndNotImported) {
  Folder outside;
  outside.write("big.txt", QByteArray(64, 'x'));
  Both both({});
  // Index 1 is the scratch window, because the constructor of Both opens the folder first.
  AppState& scratch = *both.apps[1].first;
  // The reader refuses when it is called during the import: 64 bytes against a limit of 16.
  const QList<DroppedItem> items{{"big.txt", outside.path("big.txt"), false,
                                  droppedFileReader(outside.path("big.txt"), 16)}};
  EXPECT_TRUE(run(scratch.importDropped(items, "/")).isEmpty());
  ASSERT_TRUE(waitUntil([&] { return both.notices.size() == 1; }));
  // The import puts its own prefix with the item's name before the text of the reader's exception.
  EXPECT_EQ(both.notices[0], "Couldn't copy big.txt: " + outside.path("big.txt") + " is too large.");
  EXPECT_FALSE(run(scratch.fs->exists("/big.txt")));
}

TEST(FileOperations, MovingToTheTrashClosesTheTabsOfWhatWent) {
  QTemporaryDir data;
  // The desktop trash on Linux lies below XDG_DATA_HOME. It has to point at the temporary folder
  // before anything is moved, or the test's files would end up in the user's own trash.
  testing_support::ScopedEnv trash("XDG_DATA_HOME", data.path().toUtf8());
  Both both({{"src/a.c", "a"}, {"b.c", "b"}});
  AppState& real = *both.apps[0].first;
  AppState& scratch = *both.apps[1].first;
  EXPECT_TRUE(real.deletesToTrash());
  EXPECT_FALSE(scratch.deletesToTrash());
  // Without a trash the call answers false and leaves the file alone; it doesn't fall back to
  // deleting.
  EXPECT_FALSE(run(scratch.moveToTrash("/b.c")));
  EXPECT_TRUE(run(scratch.fs->exists("/b.c")));

  run(real.openFile(both.folder.path("src/a.c")));
  run(real.openFile(both.folder.path("b.c")));
  EXPECT_TRUE(run(real.moveToTrash(both.folder.path("src"))));
  EXPECT_FALSE(QFileInfo::exists(both.folder.path("src")));
  // Only the tab below src closes; b.c was not moved and stays open.
  EXPECT_EQ(filePaths(real), QStringList{both.folder.path("b.c")});
}

TEST(FileOperations, RevealListsEveryFolderDownToThePath) {
  Both both({{"a/b/c/d.txt", ""}, {"x.txt", ""}});
  for (const auto& [app, root] : both.apps) {
    SCOPED_TRACE(root.isEmpty() ? "scratch" : "folder");
    const QString top = root.isEmpty() ? "/" : root;
    run(app->reveal(root + "/a/b/c/d.txt"));
    // The root and each folder above the file must be both expanded and listed. An expanded folder
    // without a listing would have no entries to show on the way down.
    for (const QString& dir : {top, root + "/a", root + "/a/b", root + "/a/b/c"}) {
      EXPECT_TRUE(app->expanded.contains(dir)) << dir.toStdString();
      EXPECT_TRUE(app->listings.contains(dir)) << dir.toStdString();
    }
  }
}

TEST(FileOperations, ListRelGivesTheFilesOfAFolder) {
  Both both({{"prompts/a.md", ""}, {"prompts/b.md", ""}, {"prompts/sub/c.md", ""}});
  for (const auto& [app, root] : both.apps) {
    // Paths come back relative to the workspace root and only one level deep, so neither
    // prompts/sub nor the file in it appears. A missing folder gives an empty list, not an error.
    EXPECT_EQ(run(app->listRel("prompts")), (QStringList{"prompts/a.md", "prompts/b.md"}));
    EXPECT_EQ(run(app->listRel("missing")), QStringList{});
  }
}

}  // namespace

// Typed names reach the model as they were typed: nothing may land outside the workspace, and
// a rename may not move the entry.
TEST(FileOperations, NamesThatWouldLeaveTheFolderAreRefused) {
  // The workspace is the inner folder ws, so a name that climbs one step lands in the outer
  // folder, where the test can see it.
  Folder around;
  around.write("ws/src/a.c", "a");
  around.write("ws/b.txt", "b");
  Workbench w;
  AppState& app = *w.app;
  QStringList notices;
  QObject::connect(&app, &AppState::noticePosted, [&](const Notice& n) { notices << n.text(); });
  const QString root = around.path("ws");
  run(app.openWorkspace(std::make_shared<IoFs>(root)));
  // For a rename, the slash is checked before the dot parts: "../x" gets the notice about the
  // slash, while ".." has none and gets the one about parts.
  struct Row {
    const char* what;
    const char* op;  // "file", "folder" or "rename"
    QString name;
    QString notice;
  } rows[] = {
      {"parent folder", "file", "../x", "A name can't start with /, or have an empty, . or .. part."},
      // Absolute names point beside the workspace, so a fault shows without touching the system.
      {"absolute", "file", around.path("x"), "A name can't start with /, or have an empty, . or .. part."},
      {"up twice through a folder", "file", "src/../../x", "A name can't start with /, or have an empty, . or .. part."},
      {"empty part", "file", "src//x", "A name can't start with /, or have an empty, . or .. part."},
      {"folder up", "folder", "../x", "A name can't start with /, or have an empty, . or .. part."},
      {"absolute folder", "folder", around.path("x"), "A name can't start with /, or have an empty, . or .. part."},
      {"rename up", "rename", "../x", "A new name can't hold /."},
      {"rename into a folder", "rename", "src/b.txt", "A new name can't hold /."},
      {"rename to a dot", "rename", "..", "A name can't start with /, or have an empty, . or .. part."},
  };
  for (const Row& r : rows) {
    // Each row waits for a notice of its own; one left from the row before would end the wait too
    // early.
    notices.clear();
    const QString op = QString::fromLatin1(r.op);
    if (op == "file") run(app.newFile(r.name, root));
    if (op == "folder") run(app.newFolder(r.name, root));
    if (op == "rename") run(app.rename(root + "/b.txt", r.name));
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); })) << r.what;
    EXPECT_EQ(notices.first(), r.notice) << r.what;
    EXPECT_FALSE(QFileInfo::exists(around.path("x"))) << r.what;
    EXPECT_TRUE(QFileInfo::exists(around.path("ws/b.txt"))) << r.what;
  }
  // A last look at the outer folder finds entries under names other than x, whichever row made
  // them.
  QStringList left = QDir(around.root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  EXPECT_EQ(left, QStringList{"ws"});
  // A name with a folder part inside the workspace is still made there.
  run(app.newFile("src/util.py", root));
  // New files may name a folder on the way, unlike renames, where any slash is refused.
  EXPECT_TRUE(QFileInfo::exists(around.path("ws/src/util.py")));
}
