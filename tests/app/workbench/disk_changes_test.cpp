#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "core/file_names.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

const QByteArray kBase = "one\ntwo\nthree\n";
const QString kCollision =
    QStringLiteral("a.txt changed on disk where you have unsaved changes. Save to keep yours, or reopen it.");

struct Window {
  Folder folder;
  Workbench w;
  AppState& app = *w.app;
  QStringList notices;
  Window() {
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n.text(); });
    folder.write("a.txt", kBase);
    folder.write("b.txt", "b\n");
    run(app.openWorkspace(folder.fs()));
  }
  FileTab& open(const QString& name) {
    run(app.openFile(folder.path(name)));
    FileTab& tab = *app.activeFile();
    w.settledChanges();  // the watches are set once the model has told its listeners
    return tab;
  }
  // As another program does it: a new file renamed over the old one.
  void replace(const QString& name, const QByteArray& bytes) const {
    folder.write(name + ".tmp", bytes);
    QFile::remove(folder.path(name));
    QFile::rename(folder.path(name + ".tmp"), folder.path(name));
  }
  // Changes b.txt, open in a clean tab, and waits until that tab shows it:
  // by then the events before it were taken too.
  bool settleThrough(FileTab& b, const QByteArray& bytes) const {
    folder.write("b.txt", bytes);
    return waitUntil([&] { return b.controller->text() == QString::fromUtf8(bytes); });
  }
};

TEST(DiskChanges, AChangeMadeOutsideReachesTheOpenTab) {
  struct Step {
    std::function<void(Window&)> change;
    QString text;   // the tab's text after the step
    QString saved;  // its saved text
  };
  struct Row {
    const char* what;
    std::function<void(FileTab&)> edit;  // none: the tab stays clean
    QList<Step> steps;
    bool collides;
  };
  const auto write = [](QByteArray bytes) { return [bytes](Window& win) { win.folder.write("a.txt", bytes); }; };
  const auto replace = [](QByteArray bytes) { return [bytes](Window& win) { win.replace("a.txt", bytes); }; };
  const Row rows[] = {
      {"clean, written in place", nullptr, {{write("one\n2\nthree\n"), "one\n2\nthree\n", "one\n2\nthree\n"}}, false},
      {"clean, replaced by a rename, then written twice more",
       nullptr,
       {{replace("one\n2\nthree\n"), "one\n2\nthree\n", "one\n2\nthree\n"},
        {write("one\n2\n3\n"), "one\n2\n3\n", "one\n2\n3\n"},
        {replace("1\n2\n3\n"), "1\n2\n3\n", "1\n2\n3\n"}},
       false},
      {"dirty, the change elsewhere merges",
       [](FileTab& t) { t.controller->replace(0, 0, "zero\n", EditKind::Typing); },
       {{replace("one\ntwo\n3\n"), "zero\none\ntwo\n3\n", "one\ntwo\n3\n"}},
       false},
      {"dirty, both change the same line: the tab keeps its text",
       [](FileTab& t) { t.controller->replace(4, 7, "TWO", EditKind::Typing); },
       {{write("one\n2\nthree\n"), "one\nTWO\nthree\n", "one\n2\nthree\n"}},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Window win;
    FileTab& tab = win.open("a.txt");
    if (row.edit) row.edit(tab);
    for (const Step& step : row.steps) {
      step.change(win);
      EXPECT_TRUE(waitUntil([&] { return tab.savedText() == step.saved; })) << tab.savedText().toStdString();
      EXPECT_EQ(tab.controller->text(), step.text);
    }
    EXPECT_EQ(tab.dirty(), bool(row.edit));
    if (row.collides)
      EXPECT_TRUE(waitUntil([&] { return win.notices.contains(kCollision); })) << win.notices.join('|').toStdString();
    else
      EXPECT_FALSE(win.notices.contains(kCollision));
    // Whatever came in, one undo step takes the tab back to what it held.
    if (!row.collides) {
      tab.controller->undo();
      EXPECT_NE(tab.controller->text(), row.steps.back().text);
    }
  }
}

// Files made and removed from a shell show in the folders the explorer has open, unasked.
TEST(DiskChanges, TheShownFoldersFollowTheDisk) {
  Window win;
  QDir(win.folder.root).mkpath("sub");
  run(win.app.refresh());
  const QString root = win.folder.root, sub = win.folder.path("sub");
  run(win.app.toggleFolder(sub));
  win.w.settledChanges();
  const auto names = [&](const QString& folder) {
    QStringList out;
    for (const FsEntry& e : win.app.listings.value(folder)) out << e.name;
    return out;
  };
  const struct {
    const char* what;
    QString folder;
    QString made;
  } rows[] = {
      {"the root", root, "made.txt"},
      {"an open folder", sub, "sub/new.txt"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const QString name = r.made.section(u'/', -1);
    ASSERT_FALSE(names(r.folder).contains(name));
    win.folder.write(r.made, "x\n");
    ASSERT_TRUE(waitUntil([&] { return names(r.folder).contains(name); }));
    QFile::remove(win.folder.path(r.made));
    ASSERT_TRUE(waitUntil([&] { return !names(r.folder).contains(name); }));
  }
}

// A file whose name is not UTF-8 is followed like any other, also in a folder
// whose name is not: each is watched by its own bytes.
TEST(DiskChanges, NamesThatAreNotUtf8AreFollowed) {
  const auto put = [](const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
  };
  const struct {
    const char* what;
    QByteArray folder;  // below the root, "" for the root itself
  } rows[] = {
      {"in the root", ""},
      {"in a folder whose name is not UTF-8", "d\xe9j\xe0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Window win;
    const QByteArray dir = QFile::encodeName(win.folder.root) + (r.folder.isEmpty() ? "" : "/" + r.folder);
    if (!r.folder.isEmpty()) ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
    const QByteArray file = dir + "/bad\xff.txt";
    put(file, "one\n");
    put(dir + "/bad\xfe.txt", "other\n");
    run(win.app.openFile(nameFromBytes(file)));
    ASSERT_NE(win.app.activeFile(), nullptr);
    FileTab& tab = *win.app.activeFile();
    win.w.settledChanges();
    ASSERT_EQ(tab.controller->text(), "one\n");
    put(file, "two\n");  // in place
    ASSERT_TRUE(waitUntil([&] { return tab.controller->text() == "two\n"; }));
    put(file + ".tmp", "three\n");  // replaced by a rename
    ASSERT_EQ(::rename(QByteArray(file + ".tmp").constData(), file.constData()), 0);
    ASSERT_TRUE(waitUntil([&] { return tab.controller->text() == "three\n"; }));
    put(file, "four\n");  // in place again: the new file is watched
    ASSERT_TRUE(waitUntil([&] { return tab.controller->text() == "four\n"; }));
  }
}

TEST(DiskChanges, AFileDeletedOutsideLeavesItsTabAsItWas) {
  for (const bool dirty : {false, true}) {
    SCOPED_TRACE(dirty ? "dirty" : "clean");
    Window win;
    FileTab& b = win.open("b.txt");
    FileTab& a = win.open("a.txt");
    if (dirty) a.controller->replace(0, 0, "zero\n", EditKind::Typing);
    const QString text = a.controller->text();
    QFile::remove(win.folder.path("a.txt"));
    ASSERT_TRUE(win.settleThrough(b, "b changed\n"));
    EXPECT_EQ(a.controller->text(), text);
    EXPECT_EQ(a.savedText(), QString::fromUtf8(kBase));
    EXPECT_EQ(a.dirty(), dirty);
  }
}

TEST(DiskChanges, OurOwnSaveIsNotTakenForAChangeOutside) {
  Window win;
  FileTab& b = win.open("b.txt");
  FileTab& a = win.open("a.txt");
  a.controller->replace(0, 0, "zero\n", EditKind::Typing);
  ASSERT_TRUE(run(win.app.save(&a)));
  // Typed while the watch still has the write to report.
  a.controller->replace(0, 0, "more\n", EditKind::Typing);
  ASSERT_TRUE(win.settleThrough(b, "b changed\n"));
  EXPECT_EQ(a.controller->text(), "more\nzero\none\ntwo\nthree\n");
  EXPECT_EQ(a.savedText(), "zero\none\ntwo\nthree\n");
  EXPECT_TRUE(win.notices.isEmpty()) << win.notices.join('|').toStdString();
}

// A change on disk that nothing has reported yet (made just before the save)
// is never written over.
TEST(DiskChanges, ASaveMergesWhatChangedOnDiskFirst) {
  struct Row {
    const char* what;
    std::function<void(Window&)> change;
    bool saved;
    QByteArray onDisk;  // after the save
    QByteArray afterSecondSave;
  };
  const Row rows[] = {
      {"a change elsewhere: both are written",
       [](Window& w) { w.folder.write("a.txt", "one\ntwo\n3\n"); }, true, "one\nTWO\n3\n", "one\nTWO\n3\n"},
      {"the same line: nothing is written, a second save writes ours",
       [](Window& w) { w.folder.write("a.txt", "one\n2\nthree\n"); }, false, "one\n2\nthree\n",
       "one\nTWO\nthree\n"},
      {"deleted: the save writes it again", [](Window& w) { QFile::remove(w.folder.path("a.txt")); }, true,
       "one\nTWO\nthree\n", "one\nTWO\nthree\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Window win;
    FileTab& tab = win.open("a.txt");
    tab.controller->replace(4, 7, "TWO", EditKind::Typing);
    row.change(win);
    EXPECT_EQ(run(win.app.save(&tab)), row.saved);
    EXPECT_EQ(win.folder.read("a.txt"), row.onDisk);
    EXPECT_EQ(tab.dirty(), !row.saved);
    if (!row.saved) {
      EXPECT_TRUE(waitUntil([&] { return win.notices.contains(kCollision); }));
      EXPECT_EQ(tab.controller->text(), "one\nTWO\nthree\n");
    }
    EXPECT_TRUE(run(win.app.save(&tab)));
    EXPECT_EQ(win.folder.read("a.txt"), row.afterSecondSave);
  }
}

// After a collision the person decides: an automatic save never writes over the
// change on disk, a save by hand does, and saving goes on as before after it.
TEST(DiskChanges, ACollisionHoldsAutomaticSavesUntilASaveByHand) {
  Window win;
  FileTab& tab = win.open("a.txt");
  tab.controller->replace(4, 7, "TWO", EditKind::Typing);
  win.folder.write("a.txt", "one\n2\nthree\n");
  ASSERT_TRUE(waitUntil([&] { return win.notices.contains(kCollision); }));
  EXPECT_FALSE(run(win.app.save(&tab, true)));
  tab.controller->replace(0, 0, "zero\n", EditKind::Typing);
  EXPECT_FALSE(run(win.app.save(&tab, true)));
  EXPECT_EQ(win.folder.read("a.txt"), "one\n2\nthree\n");
  EXPECT_TRUE(tab.dirty());

  EXPECT_TRUE(run(win.app.save(&tab)));
  EXPECT_EQ(win.folder.read("a.txt"), "zero\none\nTWO\nthree\n");
  tab.controller->replace(0, 0, "more\n", EditKind::Typing);
  EXPECT_TRUE(run(win.app.save(&tab, true)));
  EXPECT_EQ(win.folder.read("a.txt"), "more\nzero\none\nTWO\nthree\n");
}

}  // namespace
