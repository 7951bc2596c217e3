/*
 * Checks the explorer from its row list up to the painted tree. The first tests call explorerRows,
 * isUnderFolder and explorerRootIsEmpty on made-up paths, with no window. The others write files
 * into a temporary folder, open it in an ExplorerWindow, send clicks, keys or drag points to the
 * tree, and read back rows, colours and the app's state. The order matters: files are written
 * before the folder opens, because the tree does not notice later ones by itself. What a click
 * causes can arrive late, so tests go through waitFor before they look up a row that a click
 * should bring or remove.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QKeyEvent>
#include <QScrollBar>

#include "core/clock.h"
#include "editor/code_controller.h"
#include "explorer_support.h"
#include "git/git.h"
#include "l10n/gen/app_localizations.h"
#include "ui/kit/buttons.h"

using testing_support::run;

namespace {

// The name is what follows the last slash, so dir("/w/src") is named "src". A path ending in a
// slash would get an empty name, so paths are given without one.
FsEntry dir(const QString& path) { return FsEntry{path, path.section(u'/', -1), true}; }
FsEntry file(const QString& path) { return FsEntry{path, path.section(u'/', -1), false}; }

// Expansion and listings are separate inputs, because a folder can be in one without the other:
// opened but not listed yet, or listed and then folded. The cases walk through these combinations,
// and what each should show follows from both.
TEST(ExplorerRows, TheVisibleTreeFollowsExpansionAndListings) {
  struct Case {
    const char* what;
    QSet<QString> expanded;
    QHash<QString, QList<FsEntry>> listings;
    QString rows;
  };
  const FsEntry root{"/w", "w", true};
  const QList<FsEntry> top{dir("/w/.git"), dir("/w/.github"), dir("/w/src"), file("/w/.env"),
                           file("/w/a.txt")};
  // In the nested case, "/w/src/lib" is three levels below the root's own line, so its file x.c
  // has depth 3 and six blanks. The children of lib come before main.c, as a folder's whole
  // subtree is laid out before its next sibling.
  const Case cases[] = {
      {"a collapsed root stands alone, even when listed", {}, {{"/w", top}}, "w/"},
      {"dot names are hidden except .github", {"/w"}, {{"/w", top}}, "w/\n  .github/\n  src/\n  a.txt"},
      {"an expanded root never listed shows nothing under it", {"/w"}, {}, "w/"},
      {"an empty root has no empty line: a placeholder follows it instead",
       {"/w"},
       {{"/w", {dir("/w/.git"), file("/w/.env")}}},
       "w/"},
      {"an expanded folder never listed shows nothing",
       {"/w", "/w/src"},
       {{"/w", top}},
       "w/\n  .github/\n  src/\n  a.txt"},
      {"an expanded folder listed with only dot names shows the empty line",
       {"/w", "/w/src"},
       {{"/w", top}, {"/w/src", {file("/w/src/.keep")}}},
       "w/\n  .github/\n  src/\n    (empty)\n  a.txt"},
      {"nested folders indent and follow right after their folder",
       {"/w", "/w/src", "/w/src/lib"},
       {{"/w", top},
        {"/w/src", {dir("/w/src/lib"), file("/w/src/main.c")}},
        {"/w/src/lib", {file("/w/src/lib/x.c")}}},
       "w/\n  .github/\n  src/\n    lib/\n      x.c\n    main.c\n  a.txt"},
      {"a collapsed folder hides its listed children",
       {"/w"},
       {{"/w", top}, {"/w/src", {file("/w/src/main.c")}}},
       "w/\n  .github/\n  src/\n  a.txt"},
  };
  for (const Case& c : cases) {
    QStringList lines;
    // The text is built here since dumpRows wants a tree widget and this test has just the row
    // list. Edit rows need no branch: explorerRows is given no running edit.
    for (const ExplorerRow& row : explorerRows(root, c.expanded, c.listings))
      lines << QString(row.depth * 2, u' ') + (row.kind == ExplorerRow::Kind::empty
                                                   ? QString("(empty)")
                                                   : row.entry.name + (row.entry.isDir ? "/" : ""));
    EXPECT_EQ(lines.join(u'\n'), c.rows) << c.what;
  }
}

// Being under a folder is strict, so a folder is not under itself. A plain prefix test would
// wrongly take "/w/srcx/a.c" for a child of "/w/src", so the match has to end at a slash. The root
// "/" already ends in one: adding another would give "//", which "/notes/a.md" does not start
// with.
TEST(ExplorerRows, PathsUnderAFolderAndTheRootsEmptiness) {
  struct Case {
    const char* what;
    QString path, folder;
    bool under;
  };
  const Case cases[] = {
      {"a child", "/w/src/a.c", "/w/src", true},
      {"the folder itself", "/w/src", "/w/src", false},
      {"a sibling sharing the prefix", "/w/srcx/a.c", "/w/src", false},
      {"under the scratch root", "/notes/a.md", "/", true},
      {"the scratch root itself", "/", "/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUnderFolder(c.path, c.folder), c.under) << c.what;

  // The root counts as empty when it is expanded, has been listed, and no visible name is left in
  // the listing. The collapsed and unlisted cases must say false, or the placeholder would stand
  // under a folded root or flash up while the listing is still on its way.
  const QHash<QString, QList<FsEntry>> dotsOnly{{"/w", {dir("/w/.git"), file("/w/.env")}}};
  EXPECT_TRUE(explorerRootIsEmpty("/w", {"/w"}, dotsOnly));
  EXPECT_FALSE(explorerRootIsEmpty("/w", {}, dotsOnly)) << "collapsed";
  EXPECT_FALSE(explorerRootIsEmpty("/w", {"/w"}, {})) << "not listed yet";
  EXPECT_FALSE(explorerRootIsEmpty("/w", {"/w"}, {{"/w", {dir("/w/.github")}}}));
}

// The root is open from the start, so the first dump already has its children. Each later step
// waits for main.c to come or go before comparing the whole dump; comparing right after the click
// could still see the old rows.
TEST(ExplorerTree, ClicksOnFoldersExpandAndCollapseThem) {
  ExplorerWindow x;
  x.folder.write("src/main.c", "int main;");
  x.folder.write("src/util/strings.c", "");
  x.folder.write("README.md", "# hi");
  x.open();
  // The root row carries the label of the folder's file system. It belongs to a temporary folder,
  // so the expected text is put together from it instead of being written out.
  const QString name = x.folder.fs()->label();
  EXPECT_EQ(dumpRows(x.tree()), name + "/\n  src/\n  README.md");

  x.click("src");
  ASSERT_TRUE(x.waitFor([&] { return x.row("main.c") >= 0; }));
  EXPECT_EQ(dumpRows(x.tree()), name + "/\n  src/\n    util/\n    main.c\n  README.md");
  EXPECT_TRUE(x.app.expanded.contains(x.folder.path("src")));

  x.click("src");
  ASSERT_TRUE(x.waitFor([&] { return x.row("main.c") < 0; }));
  EXPECT_EQ(dumpRows(x.tree()), name + "/\n  src/\n  README.md");

  // The root row folds the whole tree, and brings it back as it was.
  x.click("src");
  ASSERT_TRUE(x.waitFor([&] { return x.row("main.c") >= 0; }));
  x.click(name);
  // One row left means that just the root stands. The view must still be the tree, since a folded
  // root looks the same in its rows as an empty one, and the empty one gets a placeholder.
  ASSERT_TRUE(x.waitFor([&] { return x.tree().rows().size() == 1; }));
  EXPECT_EQ(x.explorer().shows(), Explorer::Shows::tree);
  x.click(name);
  ASSERT_TRUE(x.waitFor([&] { return x.row("main.c") >= 0; }));
  EXPECT_EQ(dumpRows(x.tree()), name + "/\n  src/\n    util/\n    main.c\n  README.md");
}

// Press and release are sent apart so that the rows can be rebuilt in between. The pressed row has
// to be remembered in a way that outlives the rebuild, or the release would find nothing to act on
// and the folder would stay shut.
TEST(ExplorerTree, AClickSurvivesAChangeOfTheModelBetweenPressAndRelease) {
  ExplorerWindow x;
  x.folder.write("src/a.c", "");
  x.open();
  const QPoint at = x.tree().rowRect(x.row("src")).center();
  QTest::mousePress(x.tree().viewport(), Qt::LeftButton, {}, at);
  x.app.notify();  // a git refresh, a save, anything that rebuilds the rows
  x.settle();
  QTest::mouseRelease(x.tree().viewport(), Qt::LeftButton, {}, at);
  EXPECT_TRUE(x.waitFor([&] { return x.row("a.c") >= 0; }));
}

// A full turn takes 120 ms on the hand-driven clock, with 0 for folded and 1 for open. Opening
// reaches 60 / 120 = 0.5 halfway. Folding starts from 1, so after 30 ms it stands at 1 - 30 / 120
// = 0.75, and the remaining 90 ms bring it to 0.
TEST(ExplorerTree, ChevronsTurnLinearlyOverTheirTime) {
  ManualClock clock;
  // The clock is put in place before the window exists, so that everything the window times reads
  // it. From here on its time moves through advance alone.
  clock.install();
  ExplorerWindow x;
  x.folder.write("src/a.c", "");
  x.open();
  EXPECT_EQ(x.tree().chevronTurn(0), 1) << "the open root points down without turning";
  x.click("src");
  ASSERT_TRUE(x.waitFor([&] { return x.row("a.c") >= 0; }));
  // This index stays good after folding: src is row 1, right under the root, and a.c, which comes
  // and goes, lies below it.
  const int src = x.row("src");
  // Still 0 although waitFor has run the event loop, because the clock has not been advanced since
  // the click.
  EXPECT_DOUBLE_EQ(x.tree().chevronTurn(src), 0);
  clock.advance(60);
  EXPECT_NEAR(x.tree().chevronTurn(src), 0.5, 1e-9);
  clock.advance(60);
  EXPECT_DOUBLE_EQ(x.tree().chevronTurn(src), 1);
  // Folding turns it back from where it stands.
  x.click("src");
  ASSERT_TRUE(x.waitFor([&] { return x.row("a.c") < 0; }));
  clock.advance(30);
  EXPECT_NEAR(x.tree().chevronTurn(src), 0.75, 1e-9);
  clock.advance(90);
  EXPECT_DOUBLE_EQ(x.tree().chevronTurn(src), 0);
}

TEST(ExplorerTree, AClickedFileOpensAndOnlyTheActiveOneIsSelected) {
  ExplorerWindow x;
  x.folder.write("a.txt", "alpha");
  x.folder.write("b.txt", "beta");
  x.open();

  x.click("a.txt");
  ASSERT_TRUE(x.waitFor([&] { return x.calls.contains("opened"); }));
  ASSERT_NE(x.app.activeFile(), nullptr);
  EXPECT_EQ(x.app.activeFile()->path, x.folder.path("a.txt"));
  // Selection is read through the name's colour: the active file is drawn in the main text colour,
  // other files in the weaker one.
  const QRgb main = x.app.colors().text(), plain = x.app.colors().subtext();
  EXPECT_EQ(x.tree().nameColor(x.row("a.txt")), main);
  EXPECT_EQ(x.tree().nameColor(x.row("b.txt")), plain);

  // Typing makes a.txt dirty; its dot stays once b.txt is the active tab.
  x.app.activeFile()->controller->replace(0, 0, "x", EditKind::Typing);
  x.click("b.txt");
  ASSERT_TRUE(
      x.waitFor([&] { return x.app.activeFile() && x.app.activeFile()->path == x.folder.path("b.txt"); }));
  // The dot belongs to the file's unsaved text and the colour to the active tab. Switching to
  // b.txt therefore takes the colour from a.txt but leaves its dot.
  EXPECT_TRUE(x.tree().hasDirtyDot(x.row("a.txt")));
  EXPECT_FALSE(x.tree().hasDirtyDot(x.row("b.txt")));
  EXPECT_EQ(x.tree().nameColor(x.row("a.txt")), plain);
  EXPECT_EQ(x.tree().nameColor(x.row("b.txt")), main);
}

// The steps form one run: each begins with the cursor and folds the step before it left behind, so
// moving or dropping a step changes what the later ones mean.
TEST(ExplorerTree, KeysMoveTheCursorFoldAndOpen) {
  ExplorerWindow x;
  x.folder.write("lib/a.c", "");
  x.folder.write("lib/b.c", "");
  x.folder.write("z.txt", "zed");
  x.open();
  const QString root = x.folder.fs()->label();
  x.tree().setFocus();
  x.settle();
  EXPECT_FALSE(x.tree().showsCursor()) << "no outline before a key";

  struct Step {
    Qt::Key key;
    QString cursor;  // the cursor's row name afterwards
    bool libOpen;
    // Up at the top and Down at the bottom count as used though nothing moves. Right on a file,
    // Left on the folded root and a letter are not used and must be left for others.
    bool used;  // the list took the key
  };
  // Left does two things: on an open folder it folds it, and elsewhere it goes to the folder
  // above. From b.c the first Left goes to lib, the second folds lib, and from z.txt one Left
  // reaches the root and the next folds it.
  const Step steps[] = {
      {Qt::Key_Up, root, false, true},                                           // clamped at the top
      {Qt::Key_Down, "lib", false, true},   {Qt::Key_Right, "lib", true, true},  // expands
      {Qt::Key_Right, "a.c", true, true},                                        // into its first child
      {Qt::Key_Right, "a.c", true, false},                                       // a file has nothing to open
      {Qt::Key_Down, "b.c", true, true},    {Qt::Key_Left, "lib", true, true},   // to its folder
      {Qt::Key_Left, "lib", false, true},                                        // folds it
      {Qt::Key_Down, "z.txt", false, true}, {Qt::Key_Down, "z.txt", false, true},  // clamped at the bottom
      {Qt::Key_Left, root, false, true},    {Qt::Key_Left, root, false, true},     // folds the root
      {Qt::Key_Left, root, false, false},                                          // nothing above the root
      {Qt::Key_A, root, false, false},
  };
  for (const Step& s : steps) {
    // The event is built by hand since its accepted flag has to be read after sending;
    // QTest::keyClick gives no event back.
    QKeyEvent press(QEvent::KeyPress, s.key, Qt::NoModifier);
    QApplication::sendEvent(&x.tree(), &press);
    EXPECT_EQ(press.isAccepted(), s.used)
        << QKeySequence(s.key).toString().toStdString() << " to " << s.cursor.toStdString();
    // With lib open, the expanded set alone is not enough to wait for: the next key steps into
    // a.c, so its row has to be there as well.
    ASSERT_TRUE(x.waitFor([&] {
      return x.app.expanded.contains(x.folder.path("lib")) == s.libOpen && (!s.libOpen || x.row("a.c") >= 0);
    })) << s.cursor.toStdString();
    const int at = x.tree().cursorRow();
    ASSERT_GE(at, 0);
    EXPECT_EQ(x.tree().rows()[at].entry.name, s.cursor);
  }

  // Enter opens the file under the cursor; a modified key is passed on.
  QTest::keyClick(&x.tree(), Qt::Key_Enter);
  // The steps ended on the folded root, so this Enter opens the root again. The two Downs then
  // pass lib, which is still folded, and reach z.txt, which Return opens.
  ASSERT_TRUE(x.waitFor([&] { return x.tree().rows().size() > 1; }));
  QTest::keyClick(&x.tree(), Qt::Key_Down);
  QTest::keyClick(&x.tree(), Qt::Key_Down);
  QTest::keyClick(&x.tree(), Qt::Key_Return);
  ASSERT_TRUE(x.waitFor([&] { return x.app.activeFile() != nullptr; }));
  EXPECT_EQ(x.app.activeFile()->path, x.folder.path("z.txt"));
  QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Down, Qt::ShiftModifier);
  QApplication::sendEvent(&x.tree(), &shifted);
  EXPECT_FALSE(shifted.isAccepted());
  // The outline shows while the keyboard drives the list, and goes with the next click.
  EXPECT_TRUE(x.tree().showsCursor());
  x.click("z.txt");
  EXPECT_FALSE(x.tree().showsCursor());
}

// No repository is involved: the status is parsed from text and set on the app, and notify makes
// the tree take it up. src and deep are opened first because marks are checked on rows, and a file
// in a folded folder has none.
TEST(ExplorerTree, GitChangesMarkFilesAndTheFoldersAboveThem) {
  ExplorerWindow x;
  x.folder.write("src/deep/edit.c", "");
  x.folder.write("src/same.c", "");
  x.folder.write("gone.c", "");
  x.folder.write("new.txt", "");
  x.folder.write("calm/x.c", "");
  x.open();
  x.click("src");
  ASSERT_TRUE(x.waitFor([&] { return x.row("deep") >= 0; }));
  x.click("deep");
  ASSERT_TRUE(x.waitFor([&] { return x.row("edit.c") >= 0; }));
  const TarnColors colors = x.app.colors();
  const QRgb plain = colors.subtext();
  EXPECT_EQ(x.tree().gitLetter(x.row("edit.c")), "");

  x.app.gitStatus = parsePorcelain(QStringLiteral("## main\n M src/deep/edit.c\n D gone.c\n?? new.txt\n"));
  x.app.notify();
  x.settle();
  struct Case {
    QString name;
    QString letter;
    bool marked;  // drawn in a change colour
  };
  const Case cases[] = {
      {"edit.c", "M", true}, {"deep", "", true},     {"src", "", true},   {"same.c", "", false},
      {"gone.c", "D", true}, {"new.txt", "U", true}, {"calm", "", false},
  };
  // A folder above a change takes a change colour but no letter. same.c stays plain beside the
  // marked deep, since marks climb to the folders above a file and do not spread to its
  // neighbours.
  for (const Case& c : cases) {
    const int at = x.row(c.name);
    ASSERT_GE(at, 0) << c.name.toStdString();
    EXPECT_EQ(x.tree().gitLetter(at), c.letter) << c.name.toStdString();
    EXPECT_EQ(x.tree().nameColor(at) != plain, c.marked) << c.name.toStdString();
  }
  EXPECT_EQ(x.tree().nameColor(x.row("gone.c")), colors.error());
  EXPECT_EQ(x.tree().nameColor(x.row("new.txt")), colors.success());
  // A deletion below outweighs an edit for the folder's colour.
  x.app.gitStatus = parsePorcelain(QStringLiteral(" M src/same.c\n D src/deep/edit.c\n"));
  x.app.notify();
  x.settle();
  // src now has a modified and a deleted file below it, the deleted one a level deeper. Neither
  // the order in the status nor the depth may decide the colour.
  EXPECT_EQ(x.tree().nameColor(x.row("src")), colors.error());

  // Without a status there are no marks.
  x.app.gitStatus.reset();
  x.app.notify();
  x.settle();
  EXPECT_EQ(x.tree().gitLetter(x.row("edit.c")), "");
  EXPECT_EQ(x.tree().nameColor(x.row("src")), plain);
}

TEST(ExplorerTree, AFolderOfFiveThousandFilesLaysOutAndPaintsOnlyWhatShows) {
  ExplorerWindow x;
  // The numbers are padded to four digits, f0000 to f4999, so that sorting by name gives the same
  // order as counting and f4999.txt is the last row.
  for (int i = 0; i < 5000; ++i) x.folder.write(QString("big/f%1.txt").arg(i, 4, 10, QChar(u'0')), "");
  x.open();
  x.click("big");
  // 5000 files plus the rows of big and the root.
  ASSERT_TRUE(x.waitFor([&] { return x.tree().rows().size() == 5002; }));
  ExplorerTree& tree = x.tree();
  // Grabbing paints the widget at once, so the count read next belongs to this paint and not to
  // one that is still pending.
  tree.grab();
  // The whole rows that fit the viewport, plus one for a row cut off at an edge.
  const int fit = tree.viewport()->height() / tree.rowHeight() + 1;
  EXPECT_GT(tree.paintedRows(), 0);
  EXPECT_LE(tree.paintedRows(), fit);
  // Rows are painted, not made: nothing lives inside the list.
  EXPECT_TRUE(tree.viewport()->findChildren<QWidget*>().isEmpty());

  // At the far end the last file is under the bottom edge, and still only a screenful paints.
  tree.verticalScrollBar()->setValue(tree.verticalScrollBar()->maximum());
  tree.grab();
  EXPECT_LE(tree.paintedRows(), fit);
  // Two pixels above the bottom edge. Hitting the last file there shows that the scroll range
  // reaches the end of the rows and stops there.
  const int last = tree.rowAt(QPoint(20, tree.viewport()->height() - 2));
  ASSERT_GE(last, 0);
  EXPECT_EQ(tree.rows()[last].entry.name, "f4999.txt");
}

TEST(ExplorerTree, RefreshShowsAFileThatAppearedOnDisk) {
  ExplorerWindow x;
  x.folder.write("src/a.c", "");
  x.open();
  x.click("src");
  ASSERT_TRUE(x.waitFor([&] { return x.row("a.c") >= 0; }));
  x.folder.write("src/later.c", "");
  x.folder.write("top.txt", "");
  x.settle();
  EXPECT_LT(x.row("later.c"), 0) << "the tree reads no disk by itself";

  TarnIconButton* refresh = x.explorer().headerButton(AppLocalizations::current().refresh());
  ASSERT_NE(refresh, nullptr);
  QTest::mouseClick(refresh, Qt::LeftButton);
  // Both names are awaited, as a refresh has to list the open subfolder again and not just the
  // root.
  ASSERT_TRUE(x.waitFor([&] { return x.row("later.c") >= 0 && x.row("top.txt") >= 0; }));
}

// A drag hovering over a point of the list, as the drag controller reports it.
struct Hover {
  // The two files kinds stand for files dragged in from the system, and entry for one of the
  // tree's own rows, which is named in dragged.
  enum Kind { files, entry, leave, filesLeave };
  Kind kind;
  QString over;  // a row's name; empty: free space below the rows
  QString dragged = {};
};

// The folder under a resting drag opens after 700 ms. The timers are hand-driven, so 699 and 700
// can be told apart exactly. Each case gets its own window, so no folder opened by one case is
// open in the next.
TEST(ExplorerTree, AHoveringDragExpandsACollapsedFolderAfterItsWait) {
  struct Case {
    const char* what;
    QList<Hover> hovers;
    qint64 waitMs;
    QStringList expands;  // the folders open afterwards, among a and b
    bool tintsAll;
  };
  const Case cases[] = {
      {"files over a folder for the whole wait", {{Hover::files, "a"}}, 700, {"a"}, false},
      {"a moment too short", {{Hover::files, "a"}}, 699, {}, false},
      {"leaving before the wait ends", {{Hover::files, "a"}, {Hover::filesLeave, ""}}, 700, {}, false},
      {"moving on to another folder", {{Hover::files, "a"}, {Hover::files, "b"}}, 700, {"b"}, false},
      {"over a file the wait is for the file's folder, the open root",
       {{Hover::files, "top.txt"}},
       700,
       {},
       true},
      {"over free space nothing opens and the whole view tints", {{Hover::files, ""}}, 700, {}, true},
      {"an entry that may move into the folder", {{Hover::entry, "a", "top.txt"}}, 700, {"a"}, false},
      {"a folder over itself is refused", {{Hover::entry, "a", "a"}}, 700, {}, false},
  };
  for (const Case& c : cases) {
    ExplorerWindow x;
    x.folder.write("a/x.c", "");
    x.folder.write("b/y.c", "");
    x.folder.write("top.txt", "");
    x.open();
    ExplorerTree& tree = x.tree();
    const QPoint below(20, tree.contentHeight() + 30);
    // The hovers follow each other with no time passing, and the wait runs after the last one.
    // When the drag goes from a to b, a's wait must be dropped, or both would open at 700 ms.
    for (const Hover& h : c.hovers) {
      // Free space below the rows stands for the root folder, which is why it tints the whole view
      // just as a file in the root does.
      const QPoint at = h.over.isEmpty() ? below : tree.rowRect(x.row(h.over)).center();
      switch (h.kind) {
        case Hover::files:
          tree.filesDragMoved(at);
          break;
        case Hover::filesLeave:
          tree.filesDragMoved(std::nullopt);
          break;
        case Hover::entry:
          tree.entryDragMoved(x.folder.path(h.dragged), at);
          break;
        case Hover::leave:
          tree.leaveDrop(tree.dropFolderAt(at));
          break;
      }
    }
    // Read before the timers move, as the tint answers the hover itself and not the end of the
    // wait.
    EXPECT_EQ(tree.backgroundTinted(), c.tintsAll) << c.what;
    x.w.timers.advance(c.waitMs);
    x.settle();
    const bool expectA = c.expands.contains("a"), expectB = c.expands.contains("b");
    // x.c and y.c have rows only once their folders are open and listed, so they stand for a and
    // b. The cases that expect no folder to open pass at the first look, after the timers' work
    // has been let through.
    EXPECT_TRUE(x.waitFor([&] { return (x.row("x.c") >= 0) == expectA && (x.row("y.c") >= 0) == expectB; }))
        << c.what;
    EXPECT_EQ(x.app.expanded.contains(x.folder.path("a")), expectA) << c.what;
    EXPECT_EQ(x.app.expanded.contains(x.folder.path("b")), expectB) << c.what;
  }
}

TEST(ExplorerTree, DropTintsAndWhereEntriesAndFilesLand) {
  ExplorerWindow x;
  x.folder.write("a/inner/x.c", "");
  x.folder.write("b/y.c", "");
  x.folder.write("top.txt", "");
  x.open();
  x.click("a");
  ASSERT_TRUE(x.waitFor([&] { return x.row("inner") >= 0; }));
  ExplorerTree& tree = x.tree();
  // Works out the position on every call, because opening a folder or moving an entry shifts the
  // rows below it.
  auto centre = [&](const QString& name) { return tree.rowRect(x.row(name)).center(); };

  // A folder dragged over one of its own folders shows no tint.
  tree.entryDragMoved(x.folder.path("a"), centre("inner"));
  EXPECT_EQ(tree.dropTarget(), std::nullopt);
  EXPECT_FALSE(tree.rowTinted(x.row("inner")));
  // Over another folder, that folder and what shows inside it are tinted.
  tree.entryDragMoved(x.folder.path("top.txt"), centre("a"));
  EXPECT_EQ(tree.dropTarget(), x.folder.path("a"));
  EXPECT_TRUE(tree.rowTinted(x.row("a")));
  EXPECT_TRUE(tree.rowTinted(x.row("inner")));
  EXPECT_FALSE(tree.rowTinted(x.row("b")));
  // With a as the target the tint keeps to a and its contents; the root above it would suggest a
  // drop into the whole folder.
  EXPECT_FALSE(tree.rowTinted(0)) << "the root row";
  tree.leaveDrop(x.folder.path("a"));
  EXPECT_EQ(tree.dropTarget(), std::nullopt);

  // Dropping onto a folder moves the entry in; dropping a folder into itself does nothing.
  tree.entryDropped(x.folder.path("a"), centre("inner"));
  tree.entryDropped(x.folder.path("top.txt"), centre("b"));
  ASSERT_TRUE(x.waitFor([&] { return QFileInfo::exists(x.folder.path("b/top.txt")); }));
  // The refused drop came first, so by the time top.txt has arrived in b it has had its chance to
  // move something. Finding x.c in its old place shows that it did not.
  EXPECT_TRUE(QFileInfo::exists(x.folder.path("a/inner/x.c")));
  EXPECT_EQ(tree.dropTarget(), std::nullopt);

  // The folder moved into opens; a file from the system dropped onto a file row lands in that
  // file's folder.
  ASSERT_TRUE(x.waitFor([&] { return x.row("y.c") >= 0; }));
  // The item brings its content as a coroutine, here from memory, so no source file is needed. The
  // lambda captures nothing, so the coroutine depends on no captured state that could be gone when
  // it runs.
  DroppedItem item{"dropped.txt", std::nullopt, false,
                   []() -> QCoro::Task<QByteArray> { co_return "hello"; }};
  tree.filesDropped({item}, centre("y.c"));
  ASSERT_TRUE(x.waitFor([&] { return QFileInfo::exists(x.folder.path("b/dropped.txt")); }));
  EXPECT_EQ(x.folder.read("b/dropped.txt"), "hello");
}

}  // namespace
