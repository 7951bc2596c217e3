// The file and line pickers: the search test, the tree and its keys, the line ranges.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "look/colors.h"
#include "ui/markdown_preview/md_pickers.h"

namespace {

// Each row pairs a path with a query. Only the last part of a query may match fuzzily, letter by
// letter in order: "mvw" finds m, v and w in main_view.md, but "srv" does not find server. The
// fuzzy match must also begin on the segment's own first letter, so "atx" misses main.txt although
// all its letters are there in order.
TEST(PathMatches, SubstringsFuzzyLastSegmentsAndSegmentWalks) {
  struct Row {
    const char* what;
    QString path, query;
    bool want;
  };
  const Row rows[] = {
      {"./src/ is src/ as a substring", "src/ui/a.md", "./src/", true},
      {"src/ in a segment that contains it", "lib/src2/x.md", "./src/", true},
      {"parts in later segments", "src/ui/main_view.md", "src/main", true},
      {"the last part fuzzy on the last segment", "src/ui/main_view.md", "ui/mvw", true},
      {"only the last part may match fuzzily", "server/app/main.md", "srv/main", false},
      {"case-insensitive substring", "lib/main.txt", "MAIN", true},
      {"fuzzy on the last segment", "lib/main.txt", "mtx", true},
      {"fuzzy needs the same first letter", "lib/main.txt", "atx", false},
      {"a backslash is a slash", "src/ui/main_view.md", "src\\main", true},
      {"blank query matches all", "a/b.md", "   ", true},
      {"leading slashes go", "docs/a.md", "//docs", true},
      {"parts must keep their order", "a/b/c.md", "b/a", false},
  };
  for (const Row& r : rows) EXPECT_EQ(pathMatches(r.path, r.query), r.want) << r.what;
}

// Drives a shown picker through its query field and collects the chosen paths. The callback
// captures this, so the fixture must stay where it was built.
struct FilePickerFixture {
  MdFilePicker picker{nightScheme()};
  QStringList chosen;
  FilePickerFixture() {
    picker.onChosen = [this](const QString& p) { chosen << p; };
    picker.resize(600, 500);
    picker.show();
    QCoreApplication::processEvents();
  }
  // Writes the visible rows as one string: two spaces per level, then "/-" for an open folder and
  // "/+" for a closed one. A child at depth 1 thus shows three spaces after its comma, one of them
  // from the separator.
  QString shown() const {
    QStringList out;
    for (const MdFilePicker::Row& r : picker.rows())
      out << QString(r.depth * 2, u' ') + r.name + (r.isDir ? (r.expanded ? "/-" : "/+") : "");
    return out.join(", ");
  }
  // value() gives a default row when the index is out of range, so an empty list yields an empty
  // path and no assertion.
  QString selectedPath() const { return picker.rows().value(picker.selected()).path; }
  void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(picker.query(), k, m); }
};

TEST(MdFilePickerTest, TreeOpensOnTheTopLevelAndSearchingOpensEveryFolder) {
  FilePickerFixture f;
  EXPECT_TRUE(f.picker.pending());
  f.picker.setFiles({"src/ui/main_view.md", "README.md", "src/a.md", "Docs/intro.md", "src/ui/b.md"});
  EXPECT_EQ(f.shown(), "Docs/+, src/+, README.md");
  // Right opens the selected folder, right again goes to its first child.
  f.key(Qt::Key_Down);
  // The selection begins on row 0, Docs; the Down before this took it to src.
  f.key(Qt::Key_Right);
  EXPECT_EQ(f.shown(), "Docs/+, src/-,   ui/+,   a.md, README.md");
  f.key(Qt::Key_Right);
  EXPECT_EQ(f.selectedPath(), "src/ui");
  f.key(Qt::Key_Right);
  EXPECT_EQ(f.shown(), "Docs/+, src/-,   ui/-,     b.md,     main_view.md,   a.md, README.md");
  // Closing src forgets that ui was open.
  f.key(Qt::Key_Up);
  // Up went from ui to its parent src, so this closes src and the next key opens it anew.
  f.key(Qt::Key_Left);
  f.key(Qt::Key_Right);
  EXPECT_EQ(f.shown(), "Docs/+, src/-,   ui/+,   a.md, README.md");
  // Searching shows every folder open and selects the first file.
  QTest::keyClicks(f.picker.query(), "main");
  // Docs and README.md drop out, since neither holds a match for "main"; a folder stays only as
  // the way to a matching file.
  EXPECT_EQ(f.shown(), "src/-,   ui/-,     main_view.md");
  EXPECT_EQ(f.selectedPath(), "src/ui/main_view.md");
  // Left on a folder does nothing while searching; on a file it goes to its folder.
  f.key(Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(f.selectedPath(), "src/ui");
  f.key(Qt::Key_Left, Qt::AltModifier);
  // The selection stays on ui: while searching, Left on a folder neither closes it nor climbs on
  // to src.
  EXPECT_EQ(f.selectedPath(), "src/ui");
  f.key(Qt::Key_Down);
  f.key(Qt::Key_Return);
  EXPECT_EQ(f.chosen, QStringList{"src/ui/main_view.md"});
  // Clearing the query closes the folders again, but src stays open as the user left it.
  f.picker.query()->clear();
  // Every folder was open during the search, yet ui is closed again: the search must not write
  // into the user's own set of open folders.
  EXPECT_EQ(f.shown(), "Docs/+, src/-,   ui/+,   a.md, README.md");
  EXPECT_EQ(f.picker.selected(), 0);
}

TEST(MdFilePickerTest, AnEmptyProjectMatchesNothingAndEnterDoesNothing) {
  FilePickerFixture f;
  f.picker.setFiles({});
  EXPECT_TRUE(f.picker.rows().isEmpty());
  f.key(Qt::Key_Return);
  f.key(Qt::Key_Down);
  EXPECT_TRUE(f.chosen.isEmpty());
}

TEST(MdLinePickerTest, ClicksShiftClicksAndDragsChooseRanges) {
  QString text;
  // Each CR LF pair has to count as one break. The text ends in a break, so 40 written lines make
  // 41, the last one empty.
  for (int i = 1; i <= 40; ++i) text += QStringLiteral("line %1\r\n").arg(i);
  MdLinePicker picker(nightScheme(), nullptr, text, 14, nullptr);
  picker.resize(800, 2000);
  picker.show();
  QCoreApplication::processEvents();
  QWidget* vp = picker.viewport();
  const auto y = [&](int line) { return 6 + (line - 1) * picker.rowHeight() + picker.rowHeight() / 2; };
  const int textX = int(picker.gutterWidth()) + 50;
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(textX, y(10)));
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(textX, y(4)));
  // Two plain clicks make one range, put in order whichever end came first: 10 then 4 gives 4 to
  // 10. With that range complete, the next plain click starts a new one at 7, which the click with
  // Shift then extends to 12.
  EXPECT_EQ(picker.range(), (std::pair{4, 10}));
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(textX, y(7)));
  EXPECT_EQ(picker.range(), (std::pair{7, 7}));
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, QPoint(textX, y(12)));
  EXPECT_EQ(picker.range(), (std::pair{7, 12}));
  // A drag over the numbers selects; the next plain click starts again.
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(8, y(20)));
  for (int line = 21; line <= 25; ++line) {
    // A move carries no button of its own; the left button is named as held, which tells a drag
    // from a mere hover.
    QMouseEvent move(QEvent::MouseMove, QPointF(8, y(line)), vp->mapToGlobal(QPointF(8, y(line))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &move);
  }
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(8, y(25)));
  EXPECT_EQ(picker.range(), (std::pair{20, 25}));
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(textX, y(3)));
  EXPECT_EQ(picker.range(), (std::pair{3, 3}));
  EXPECT_EQ(picker.lineCount(), 41);
}

TEST(MdLinePickerTest, TheGutterHasRoomForTheLineCountsDigits) {
  struct Row {
    const char* what;
    int lines;
    int digits;
  };
  const Row rows[] = {{"999 lines", 999, 3}, {"1000 lines", 1000, 4}, {"an empty text", 0, 1}};
  for (const Row& r : rows) {
    QStringList lines;
    // join() puts breaks only between the items, so 999 items are exactly 999 lines. No items give
    // an empty text, which still needs room for one digit: 1 * 10 * 0.62 + 22 = 28.2.
    for (int i = 0; i < r.lines; ++i) lines << "x";
    MdLinePicker picker(nightScheme(), nullptr, lines.join('\n'), 10, nullptr);
    EXPECT_DOUBLE_EQ(picker.gutterWidth(), r.digits * 10 * 0.62 + 22) << r.what;
  }
}

}  // namespace
