/*
 * Types queries, presses Enter and clicks toggles and rows in a search panel, then checks the
 * hits, texts and opened file that follow. The tests share one fixture that holds a workbench, a
 * folder for the sample files and the view; it has to be shown before its view is used, and a
 * search needs the folder opened first. Expected hits come from running the rg program over the
 * same folder, with both sides reduced to sorted path:line:column strings so that they compare as
 * plain lists. The last test reads the toggles through Qt's accessibility interface.
 */
#include "ui/docks/search_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>

#include "explorer_support.h"
#include "l10n/gen/app_localizations.h"
#include "ui/docks/search_toggle.h"
#include "ui/kit/empty_state.h"

using testing_support::run;

namespace {

// The member order matters: app refers into w, and the view is destroyed first because it is
// declared last, while the app it refers to still exists. view stays null until show().
struct SearchWindow {
  Workbench w;
  AppState& app = *w.app;
  Folder folder;
  QStringList opened;
  std::unique_ptr<SearchView> view;

  void show() {
    // The callback holds this, so the fixture must not be copied or moved once the view is shown.
    view = std::make_unique<SearchView>(app, [this] { opened << "opened"; });
    view->resize(320, 600);
    view->show();
    settle();
  }
  void settle() {
    // Several passes, because handling one event can queue further work such as a layout request.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  // Types the query and presses Enter; waits for the search to end.
  void search(const QString& query) {
    view->field()->setText(query);
    QTest::keyClick(view->field(), Qt::Key_Return);
    // An ASSERT in a helper returns from the helper alone, so after a timeout the calling test
    // still goes on to its own checks. The condition settles before it reads the flag, which lets
    // the key press take effect first.
    ASSERT_TRUE(testing_support::waitUntil([&] {
      settle();
      return !app.searching;
    }));
    settle();
  }
  // Empty when there is no placeholder, which is how a table row says that results are showing
  // instead.
  QString title() const { return view->placeholder() ? view->placeholder()->titleLabel()->text() : QString(); }
};

// "path:line:column" of each hit.
QStringList hitsOf(const QList<SearchHit>& hits) {
  QStringList out;
  for (const SearchHit& h : hits) out << QStringLiteral("%1:%2:%3").arg(h.path).arg(h.line).arg(h.column);
  // Sorted as text, since the search and rg need not report files in the same order; rgHits()
  // sorts its list the same way.
  out.sort();
  return out;
}

// ripgrep's hits for the same query: its first match on each line, its byte column turned into
// UTF-16 units.
QStringList rgHits(const QString& root, const QString& query, bool caseSensitive, bool regex) {
  // The flags stop rg from reading the user's configuration and from skipping ignored or hidden
  // files, either of which would make the expected list depend on the machine.
  QStringList args{"--vimgrep", "--no-config", "--no-ignore", "--hidden"};
  if (!caseSensitive) args << "-i";
  if (!regex) args << "-F";
  // With -e the query is taken as a pattern even if it starts with a dash.
  args << "-e" << query << root;
  QProcess rg;
  rg.start("rg", args);
  rg.waitForFinished(30000);
  QStringList out;
  QSet<QString> lines;
  for (const QByteArray& raw : rg.readAllStandardOutput().split('\n')) {
    // The output ends in a newline, so the split leaves an empty last piece.
    if (raw.isEmpty()) continue;
    // path:line:column:text, where the path holds no ':' in these fixtures.
    const int a = raw.indexOf(':'), b = raw.indexOf(':', a + 1), c = raw.indexOf(':', b + 1);
    const QString path = QString::fromUtf8(raw.left(a));
    const int lineNumber = raw.mid(a + 1, b - a - 1).toInt();
    const int byteColumn = raw.mid(b + 1, c - b - 1).toInt();
    const QString key = path + ":" + QString::number(lineNumber);
    if (lines.contains(key)) continue;  // rg lists every match; the search keeps a line's first
    lines.insert(key);
    const QByteArray text = raw.mid(c + 1);
    // In "café a.b" the match starts at byte column 7, because é takes two bytes. The 6 bytes
    // before it decode to 5 UTF-16 units, so the column becomes 6.
    const int units = int(QString::fromUtf8(text.left(byteColumn - 1)).size()) + 1;
    out << QStringLiteral("%1:%2:%3").arg(path).arg(lineNumber).arg(units);
  }
  out.sort();
  return out;
}

TEST(SearchView, HitsAgreeWithRipgrep) {
  if (QStandardPaths::findExecutable("rg").isEmpty()) GTEST_SKIP() << "ripgrep is not installed";
  SearchWindow x;
  x.folder.write("a.txt", "alpha a.b\naxb and a.b again\nnothing\n");
  x.folder.write("src/main.py", "def a_b():\n    return 'A.B'\n");
  x.folder.write("src/deep/é.md", "café a.b\n  AXB indented\n");
  x.folder.write(".env", "a.b=1\n");  // a hidden file; hidden folders are not searched
  x.folder.write("crlf.txt", "one a.b\r\ntwo\r\n");
  run(x.app.openFolderPath(x.folder.root));
  x.show();
  const struct {
    const char* what;
    QString query;
    bool caseSensitive;
    bool regex;
  } rows[] = {
      {"literal dot", "a.b", false, false},
      {"literal, case kept", "A.B", true, false},
      {"pattern dot", "a.b", false, true},
      {"pattern, case kept", "a.b", true, true},
      {"after a non-ASCII letter", "a.b", true, false},
      {"word pattern", "\\bdef\\b", false, true},
  };
  for (const auto& r : rows) {
    // A click flips a toggle and its state carries over from the row before, so it is clicked just
    // when it differs from what this row wants.
    if (x.view->caseToggle()->value() != r.caseSensitive) QTest::mouseClick(x.view->caseToggle(), Qt::LeftButton);
    if (x.view->regexToggle()->value() != r.regex) QTest::mouseClick(x.view->regexToggle(), Qt::LeftButton);
    x.search(r.query);
    const QStringList expected = rgHits(x.folder.root, r.query, r.caseSensitive, r.regex);
    // Two empty lists would agree as well, so a row that finds nothing, or an rg that failed to
    // run, has to fail here.
    EXPECT_FALSE(expected.isEmpty()) << r.what;
    EXPECT_EQ(hitsOf(x.app.searchHits), expected) << r.what;
  }
}

TEST(SearchView, PlaceholdersAndTheSummary) {
  SearchWindow x;
  x.show();
  EXPECT_EQ(x.view->shows(), SearchView::Shows::noFolder);
  EXPECT_EQ(x.title(), "No folder to search");

  x.folder.write("one.txt", "hit\nhit\nhit\n");
  // A line counts once however often it matches: "hit hit" is one result, which with the other
  // line and the three of one.txt makes 5.
  x.folder.write("two.txt", "hit hit\nhit\n");
  run(x.app.openFolderPath(x.folder.root));
  x.settle();
  EXPECT_EQ(x.title(), "Search in files");
  EXPECT_EQ(x.view->placeholder()->message(), "Type something and press Enter to find it in every file.");

  // An empty title means that no placeholder is up; an empty summary means that the summary is not
  // checked. The rows run in order on one view, so the blank query also has to replace the title
  // left by the row before it.
  const struct {
    const char* what;
    QString query;
    QString title;
    QString summary;
  } rows[] = {
      {"two files", "hit", "", "5 results in 2 files"},
      {"one hit", "hit hit", "", "1 result in 1 file"},
      {"no hits: the trimmed query", "  nowhere ", "No results for \u201cnowhere\u201d", ""},
      {"blanks only are searched as typed", "   ", "Search in files", ""},
  };
  for (const auto& r : rows) {
    x.search(r.query);
    EXPECT_EQ(x.title(), r.title) << r.what;
    if (!r.summary.isEmpty()) {
      EXPECT_EQ(x.view->summary()->text(), r.summary) << r.what;
      EXPECT_TRUE(x.view->summary()->isVisible()) << r.what;
    }
  }
}

TEST(SearchView, TogglesWaitForEnterAndAHitOpensItsPlace) {
  SearchWindow x;
  x.folder.write("a.txt", "first\nsecond a.b line\n");
  x.folder.write("b.txt", "axb\n");
  run(x.app.openFolderPath(x.folder.root));
  x.show();
  x.search("a.b");
  ASSERT_EQ(x.app.searchHits.size(), 1);
  QTest::mouseClick(x.view->regexToggle(), Qt::LeftButton);
  x.settle();
  EXPECT_TRUE(x.view->regexToggle()->value());
  EXPECT_EQ(x.app.searchHits.size(), 1) << "a toggle starts no search";
  // The same text again, now read as a pattern, so the dot also takes the x of axb in b.txt.
  x.search("a.b");
  EXPECT_EQ(x.app.searchHits.size(), 2);

  SearchResultList* list = x.view->results();
  // Two file headers with one hit under each.
  ASSERT_EQ(list->rows().size(), 4u);
  EXPECT_TRUE(list->rows()[0].header);
  int hitRow = -1;
  // The row is looked up by its text, so the test does not depend on which file is listed first.
  for (int i = 0; i < int(list->rows().size()); ++i)
    if (!list->rows()[i].header && list->rowText(i) == "2: second a.b line") hitRow = i;
  ASSERT_GE(hitRow, 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(hitRow).center());
  ASSERT_TRUE(testing_support::waitUntil([&] { return x.opened.contains("opened"); }));
  const FileTab* file = x.app.activeFile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path, x.folder.path("a.txt"));
  // The offset counts from the start of the document: "first" and its newline are 6 units, "second
  // " is 7, so a.b starts at 13.
  EXPECT_EQ(file->controller->selection().start(), 6 + 7);  // line 2, column 8

  // A bad pattern: the model's notice, and the empty state for the query.
  x.search("[");
  // The pattern toggle is still on from above, so the lone bracket is an unclosed character class.
  EXPECT_EQ(x.title(), "No results for \u201c[\u201d");
}

}  // namespace

namespace {

// Assistive technology hears each toggle as a checkable button with its state and tooltip.
TEST(SearchToggle, IsAnnouncedWithItsState) {
  SearchWindow x;
  x.show();
  for (SearchToggle* toggle : {x.view->caseToggle(), x.view->regexToggle()}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->state().checkable);
    EXPECT_FALSE(a->state().checked);
    QTest::mouseClick(toggle, Qt::LeftButton);
    // The interface obtained before the click is read again, so it must report the live state and
    // not a copy.
    EXPECT_TRUE(a->state().checked);
    EXPECT_EQ(a->text(QAccessible::Name), toggle->toolTip());
  }
  EXPECT_EQ(x.view->caseToggle()->toolTip(), "Match case");
  EXPECT_EQ(x.view->regexToggle()->toolTip(), "Regular expression");
}

}  // namespace
