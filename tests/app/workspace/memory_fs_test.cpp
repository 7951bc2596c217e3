/*
 * Tests the scratch workspace, which keeps its files as text in memory and saves them as one JSON
 * value in a store. Most tests pass in a memory store that counts writes and can be told to fail
 * them, then compare the files, the folders and the stored JSON. The last group opens a workspace
 * in the application's data folder and also starts several changes without waiting in between.
 */
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/blob_store.h"
#include "core/user_error.h"
#include "l10n/l10n.h"
#include "support/env.h"
#include "support/event_loop.h"
#include "workspace/fs.h"
#include "support/stores/memory_store.h"

using testing_support::failure;
using testing_support::run;

namespace {

QStringList names(const QList<FsEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out.append(e.name + (e.isDir ? "/" : ""));
  return out;
}

class MemoryFsTest : public ::testing::Test {
 protected:
  // Opens over the shared store_, so a second call in the same test sees what the first workspace
  // saved. With starter set, a store that holds nothing yet yields the sample files.
  std::shared_ptr<MemoryFs> open(const QString& name = "scratch", bool starter = false) {
    return run(MemoryFs::openIn(name, store_, starter));
  }
  // The saved JSON exactly as it stands, or an empty string before the first save.
  QString stored() const { return store_->values.value("files"); }

  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
};

TEST_F(MemoryFsTest, AFreshDefaultWorkspaceHasTheStarterFilesUnsaved) {
  auto fs = open("browser", true);
  EXPECT_EQ(names(run(fs->list("/"))), QStringList({"hello.zorblet", "README.md"}));
  EXPECT_EQ(run(fs->readText("/hello.zorblet")),
            "import Zorblet.Terminal\n\ninput(into: name) \"What's your name? \"\necho \"Hello, { $name->trim()->title() }!\"\n");
  EXPECT_TRUE(run(fs->readText("/README.md")).startsWith("# Scratch workspace\n\nA place to try things out."));
  // The starter files exist only in memory at this point; opening a workspace must not write.
  EXPECT_EQ(store_->writes, 0);
  EXPECT_EQ(fs->id(), "browser:browser");
  EXPECT_EQ(fs->label(), "Scratch workspace");
  EXPECT_EQ(fs->root(), "/");
  EXPECT_TRUE(fs->isScratch());
  run(fs->writeText("/n.txt", "n"));
  // The first change saves the whole workspace, so the starter files reach the store together with
  // n.txt.
  EXPECT_TRUE(stored().startsWith("{\"files\":{\"/hello.zorblet\":\"import Zorblet.Terminal\\n"));

  auto other = run(MemoryFs::openIn("notes", std::make_shared<MemoryStore>(), false));
  EXPECT_TRUE(run(other->list("/")).isEmpty());
  EXPECT_EQ(other->label(), "notes");
  EXPECT_EQ(other->id(), "browser:notes");
}

TEST_F(MemoryFsTest, WritingAddsParentFoldersAndSaves) {
  auto fs = open();
  run(fs->writeText("/a/b/c.txt", "c"));
  EXPECT_TRUE(run(fs->exists("/a")));
  EXPECT_TRUE(run(fs->exists("/a/b")));
  EXPECT_TRUE(run(fs->exists("/")));
  EXPECT_FALSE(run(fs->exists("/a/")));  // compared verbatim
  EXPECT_EQ(names(run(fs->list("/"))), QStringList({"a/"}));
  EXPECT_EQ(names(run(fs->list("/a"))), QStringList({"b/"}));
  // Unlike exists above, list accepts a trailing slash.
  EXPECT_EQ(names(run(fs->list("/a/b/"))), QStringList({"c.txt"}));
  EXPECT_TRUE(run(fs->list("/nowhere")).isEmpty());
  // Folders are kept in the order they were added. A new file adds its nearest folder first and
  // then works upwards, so /a/b stands before /a.
  EXPECT_EQ(stored(), "{\"files\":{\"/a/b/c.txt\":\"c\"},\"dirs\":[\"/\",\"/a/b\",\"/a\"]}");
  run(fs->createDir("/e/f"));
  EXPECT_EQ(stored(), "{\"files\":{\"/a/b/c.txt\":\"c\"},\"dirs\":[\"/\",\"/a/b\",\"/a\",\"/e/f\",\"/e\"]}");
  EXPECT_EQ(fs->relative("/src/a.md"), "src/a.md");
}

TEST_F(MemoryFsTest, AChangeTheStoreRefusesLeavesTheWorkspaceAsStored) {
  struct Row {
    const char* what;
    std::function<QCoro::Task<void>(MemoryFs&)> change;
  };
  const Row rows[] = {
      {"write", [](MemoryFs& fs) { return fs.writeText("/src/a.c", "new"); }},
      {"new file", [](MemoryFs& fs) { return fs.writeText("/lib/b.c", "b"); }},
      {"folder", [](MemoryFs& fs) { return fs.createDir("/docs"); }},
      {"rename", [](MemoryFs& fs) { return fs.rename("/src", "/code"); }},
      {"delete", [](MemoryFs& fs) { return fs.delete_("/src"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new store for each row, because failWrites from the row before would otherwise make the
    // setup write fail.
    store_ = std::make_shared<MemoryStore>();
    auto fs = open();
    run(fs->writeText("/src/a.c", "old"));
    const QString before = fs->encode();
    // Set after the first write, so "old" is already stored and just the change under test is
    // refused.
    store_->failWrites = true;
    EXPECT_FALSE(failure(row.change(*fs)).isEmpty());
    // encode() covers files and folders, so this also catches leftovers such as a /lib folder
    // added for the refused new file.
    EXPECT_EQ(fs->encode(), before);
    EXPECT_EQ(run(fs->readText("/src/a.c")), "old");
  }
}

TEST_F(MemoryFsTest, ListsInEntryOrder) {
  auto fs = open();
  run(fs->putAll({{"/b.txt", ""}, {"/A.txt", ""}, {"/z/x", ""}, {"/C/y", ""}, {"/a.txt", ""}}));
  // Folders come first, then names regardless of case: plain character order would put z after the
  // files' capitals but b.txt after a.txt only by chance. A.txt and a.txt, equal but for case,
  // come out capital first.
  EXPECT_EQ(names(run(fs->list("/"))), QStringList({"C/", "z/", "A.txt", "a.txt", "b.txt"}));
  // Five files, yet one save: putAll stores them as a single change.
  EXPECT_EQ(store_->writes, 1);
}

TEST_F(MemoryFsTest, RenameMovesEverythingUnderThePathOnly) {
  auto fs = open();
  // /ab.txt begins with the characters "/a" but is not inside that folder, so it must survive the
  // rename in place.
  run(fs->putAll({{"/a/b/c.txt", "c"}, {"/ab.txt", "ab"}, {"/a/d.txt", "d"}, {"/z.txt", "z"}}));
  run(fs->rename("/a", "/x"));
  // Moved files go to the end of the order and keep their sequence among themselves; the untouched
  // ones move up.
  EXPECT_EQ(fs->filePaths(), QStringList({"/ab.txt", "/z.txt", "/x/b/c.txt", "/x/d.txt"}));
  EXPECT_EQ(fs->dirPaths(), QStringList({"/", "/x/b", "/x"}));
  EXPECT_EQ(run(fs->readText("/x/b/c.txt")), "c");
  EXPECT_EQ(run(fs->readText("/ab.txt")), "ab");
  EXPECT_EQ(stored(), fs->encode());

  // Folders missing on the way to the new name are created.
  run(fs->rename("/z.txt", "/deep/er/z.txt"));
  EXPECT_TRUE(run(fs->exists("/deep/er")));
  // Onto an existing name: refused, both kept.
  EXPECT_EQ(failure(fs->rename("/ab.txt", "/x/d.txt")), "d.txt already exists.");
  EXPECT_EQ(failure(fs->rename("/x", "/deep")), "deep already exists.");
  EXPECT_EQ(run(fs->readText("/ab.txt")), "ab");
  EXPECT_EQ(run(fs->readText("/x/d.txt")), "d");
  EXPECT_EQ(failure(fs->rename("/missing", "/m2")), "/missing doesn't exist.");
}

TEST_F(MemoryFsTest, DeleteRemovesThePathAndWhatIsUnderIt) {
  auto fs = open();
  run(fs->putAll({{"/a/b/c.txt", "c"}, {"/ab.txt", "ab"}, {"/a/d.txt", "d"}}));
  run(fs->delete_("/a"));
  EXPECT_EQ(fs->filePaths(), QStringList({"/ab.txt"}));
  EXPECT_EQ(fs->dirPaths(), QStringList({"/"}));
  EXPECT_EQ(stored(), "{\"files\":{\"/ab.txt\":\"ab\"},\"dirs\":[\"/\"]}");
  const int writes = store_->writes;
  run(fs->delete_("/never"));
  // A delete that matches nothing leaves the store untouched.
  EXPECT_EQ(store_->writes, writes);
  // Deleting the root empties the workspace, but the root folder itself stays.
  run(fs->delete_("/"));
  EXPECT_TRUE(run(fs->exists("/")));
  EXPECT_EQ(failure(fs->readText("/a/d.txt")), "/a/d.txt doesn't exist.");
}

TEST_F(MemoryFsTest, BytesAreStrictUtf8) {
  auto fs = open();
  run(fs->writeBytes("/u.txt", "caf\xc3\xa9"));
  EXPECT_EQ(run(fs->readText("/u.txt")), QString::fromUtf8("caf\xc3\xa9"));
  EXPECT_EQ(run(fs->readBytes("/u.txt")), "caf\xc3\xa9");
  const int writes = store_->writes;
  // A lone E9 at the end starts a UTF-8 sequence that is never completed. Contents are held as
  // text, so such bytes are refused before anything is changed or saved.
  EXPECT_FALSE(failure(fs->writeBytes("/bad.txt", "caf\xe9")).isEmpty());
  EXPECT_FALSE(run(fs->exists("/bad.txt")));
  EXPECT_EQ(store_->writes, writes);
}

TEST_F(MemoryFsTest, ReopensWhatWasStoredInItsOrder) {
  auto fs = open();
  run(fs->putAll({{"/z.txt", "z"}, {"/m/a.txt", "a"}, {"/b.txt", "b"}}));
  run(fs->createDir("/empty"));
  // The starter files are asked for, but the store already has content, and that takes precedence.
  auto again = open("scratch", true);
  EXPECT_EQ(again->filePaths(), QStringList({"/z.txt", "/m/a.txt", "/b.txt"}));
  EXPECT_EQ(again->dirPaths(), QStringList({"/", "/m", "/empty"}));
  EXPECT_EQ(again->encode(), stored());

  // Missing members count as empty; parents of files are added back.
  store_->values["files"] = "{\"files\":{\"/p/q.txt\":\"q\"}}";
  EXPECT_EQ(open()->dirPaths(), QStringList({"/", "/p"}));
  store_->values["files"] = "{\"files\":null,\"dirs\":null}";
  // A stored workspace without files stays empty: the starter files fill in for a missing value,
  // not for an empty one.
  EXPECT_TRUE(open("scratch", true)->filePaths().isEmpty());
}

TEST_F(MemoryFsTest, RefusesAStoredFormThatIsNotItsOwn) {
  const QStringList bad{"not json", "[]", "\"x\"", "{\"files\":[]}", "{\"files\":{\"/a\":1}}",
                        "{\"dirs\":{}}", "{\"dirs\":[1]}"};
  for (const auto& text : bad) {
    store_->values["files"] = text;
    EXPECT_FALSE(failure(MemoryFs::openIn("scratch", store_, true)).isEmpty()) << text.toStdString();
    // The refused value must remain as it was, so that a failed open cannot overwrite somebody's
    // files.
    EXPECT_EQ(stored(), text);
    EXPECT_EQ(store_->writes, 0);
  }
}

TEST_F(MemoryFsTest, TextsFollowTheInterfaceLanguage) {
  auto fs = open("browser", true);
  // The language applies to the whole process, so English is restored once both texts are taken.
  // The label is worked out on each call: the same object answers in German and then in English.
  applyLanguage("de");
  const QString label = fs->label();
  const QString missing = failure(fs->readText("/gone.txt"));
  applyLanguage("en");
  EXPECT_EQ(label, "Scratch-Arbeitsbereich");
  EXPECT_EQ(missing, "/gone.txt existiert nicht.");
  EXPECT_EQ(fs->label(), "Scratch workspace");
}

TEST(MemoryFsStore, KeepsTheWorkspaceInsideItsStore) {
  QTemporaryDir data;
  std::optional<testing_support::ScopedEnv> env;
  // On Linux, Qt derives the application's data location from this variable, so everything the
  // test saves lands in the temporary folder.
  env.emplace("XDG_DATA_HOME", data.path().toUtf8());
  auto fs = run(MemoryFs::open("../../escape"));
  EXPECT_EQ(fs->id(), "browser:../../escape");
  auto plain = run(MemoryFs::open("browser"));
  EXPECT_EQ(names(run(plain->list("/"))), QStringList({"hello.zorblet", "README.md"}));
  run(plain->writeText("/g.txt", "g"));
  auto reopened = run(MemoryFs::open("browser"));
  env.reset();

  EXPECT_EQ(run(reopened->readText("/g.txt")), "g");
  // The slashes become %2F, which leaves a single folder name with no parent steps in it.
  EXPECT_EQ(MemoryFs::storeName("../../escape"), "workspace-..%2F..%2Fescape");
  QStringList inside = QDir(data.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  EXPECT_EQ(inside, QStringList({"Velmora"}));
  const QString app = data.path() + "/Velmora/Velmora";
  EXPECT_TRUE(QFileInfo(app + "/workspace-..%2F..%2Fescape").isDir());
  EXPECT_TRUE(QFileInfo::exists(app + "/workspace-browser/files.json"));
  // Two steps up from the application folder is data.path(), where an unescaped name would have
  // led; the next check looks one level higher.
  EXPECT_FALSE(QFileInfo::exists(data.path() + "/escape"));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(data.path()).path() + "/escape"));
}

TEST(MemoryFsStore, OverlappingChangesEndAsTheLatestContent) {
  auto store = std::make_shared<MemoryStore>();
  auto fs = run(MemoryFs::openIn("s", store, false));
  auto first = fs->writeText("/a.txt", "1");
  // Started before the first save has been awaited, so the three changes overlap. The final value
  // must hold "3" for /a.txt; a late save of an earlier state would bring back "1". Rewriting
  // /a.txt keeps its place ahead of /b.txt.
  auto second = fs->writeText("/b.txt", "2");
  auto third = fs->writeText("/a.txt", "3");
  run(std::move(first));
  run(std::move(second));
  run(std::move(third));
  EXPECT_EQ(store->values.value("files"), "{\"files\":{\"/a.txt\":\"3\",\"/b.txt\":\"2\"},\"dirs\":[\"/\"]}");
}

}  // namespace
