/*
 * Exercises the find bar against a real tab and controller, without showing a window. A test opens
 * a document with a selection, types a query, and compares the bar's count text with the
 * controller's matches, current match, selection and text. The fixture's open() has to run first,
 * because doc(), type() and the tests dereference the tab and bar it creates. The two callbacks
 * given to the bar write to closed and revealed, which is how the tests see it close or ask for a
 * line.
 */
#include "ui/docks/find_bar.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "editor/code_controller.h"
#include "workbench/editor_tab.h"

namespace {

class FindBarTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileTab> tab;
  std::unique_ptr<FindBar> bar;
  bool closed = false;
  // Line numbers count from 1: a match in a one-line document arrives here as 1.
  QList<int> revealed;

  CodeController& doc() { return *tab->controller; }

  FindBar& open(const QString& text, TextSelection selection = TextSelection::caret(0)) {
    tab = std::make_unique<FileTab>(QStringLiteral("/w/a.txt"),
                                    std::make_unique<CodeController>(text, SyntaxTheme(), 2));
    // Must come before the bar is built, because the bar takes its first query from the selection
    // it finds.
    doc().setSelection(selection);
    bar = std::make_unique<FindBar>(
        *tab, TarnColors(), [this] { closed = true; }, [this](int line) { revealed.append(line); });
    return *bar;
  }
  // The tests read countText() straight after this, with no event loop turn between, so the count
  // has to be current when setText() returns.
  void type(const QString& query) { bar->queryField()->setText(query); }
  // sendEvent() delivers the press directly and returns once it is handled, so the bar needs
  // neither focus nor a shown window.
  void key(QWidget* to, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, m);
    QCoreApplication::sendEvent(to, &press);
  }
};

TEST_F(FindBarTest, CountsAndMovesAround) {
  // "banana" has its matches at 1, 3 and 5. From caret 4 the match at 5 is current, "3 of 3";
  // next() wraps to the one at 1 and selects 1 to 2. A selectedStart of -1 skips the selection
  // check, since counting alone selects nothing.
  struct Row {
    const char* what;
    qsizetype caret;
    int step;  // 0: only counted
    QString count;
    qsizetype selectedStart;
  } rows[] = {
      {"caret at the start", 0, 0, "1 of 3", -1},
      {"caret after the second a", 4, 0, "3 of 3", -1},
      {"next from the last wraps to the first", 4, +1, "1 of 3", 1},
      {"previous from the first wraps to the last", 0, -1, "3 of 3", 5},
      {"next from the first", 0, +1, "2 of 3", 3},
  };
  for (const Row& r : rows) {
    open(QStringLiteral("banana"), TextSelection::caret(r.caret));
    type(QStringLiteral("a"));
    if (r.step > 0) bar->next();
    if (r.step < 0) bar->previous();
    EXPECT_EQ(bar->countText(), r.count) << r.what;
    // The bar and the controller each hold an index into the matches; the highlight is right only
    // while the two agree.
    EXPECT_EQ(doc().currentMatch(), bar->current()) << r.what;
    EXPECT_EQ(doc().matches().size(), 3) << r.what;
    if (r.selectedStart >= 0) {
      EXPECT_EQ(doc().selection(), (TextSelection{r.selectedStart, r.selectedStart + 1})) << r.what;
      EXPECT_EQ(revealed.last(), 1) << r.what;
    }
  }
}

TEST_F(FindBarTest, QueriesAndOptions) {
  struct Row {
    const char* what;
    QString text;
    QString query;
    bool regex;
    bool matchCase;
    // Past the cap this is not the true total: 6000 matches read as 5001.
    QString count;
  } rows[] = {
      {"literal syntax finds nothing", "banana", "a+", false, false, "None"},
      {"the same as a pattern", "banana", "a+", true, false, "1 of 3"},
      {"an unclosed bracket says nothing", "banana", "[a", true, false, "None"},
      {"a lone caret matches only empty text", "banana", "^", true, false, "None"},
      {"case ignored", "Aa", "a", false, false, "1 of 2"},
      {"case kept", "Aa", "a", false, true, "1 of 1"},
      {"a document past the cap counts one more", QString(6000, u'x'), "x", false, false, "1 of 5001"},
  };
  for (const Row& r : rows) {
    open(r.text);
    bar->setRegex(r.regex);
    bar->setMatchCase(r.matchCase);
    type(r.query);
    EXPECT_EQ(bar->countText(), r.count) << r.what;
    // Searching must leave the document as it was, whatever the query.
    EXPECT_EQ(doc().text(), r.text) << r.what;
  }
}

TEST_F(FindBarTest, OpeningTakesASelectionWithinOneLine) {
  open(QStringLiteral("one two\nthree two"), TextSelection{4, 7});
  EXPECT_EQ(bar->queryField()->text(), "two");
  EXPECT_EQ(bar->countText(), "1 of 2");
  // The line break sits at 7, so 4 to 10 spans two lines and the query stays empty.
  open(QStringLiteral("one two\nthree two"), TextSelection{4, 10});
  EXPECT_EQ(bar->queryField()->text(), "");
  EXPECT_EQ(bar->countText(), "None");
}

TEST_F(FindBarTest, ReplacingOneInsertsTheTextLiterally) {
  open(QStringLiteral("a1 a2 a3"));
  bar->setRegex(true);
  type(QStringLiteral("a(\\d)"));
  bar->replaceField()->setText(QStringLiteral("$1x"));
  bar->replaceOne();
  EXPECT_EQ(doc().text(), "$1x a2 a3");
  // "$1x" is three characters long and went in at 0, so the caret lands behind it. The next match
  // is a2 at 4, now the first of two.
  EXPECT_EQ(doc().selection(), TextSelection::caret(3));
  EXPECT_EQ(bar->countText(), "1 of 2");
}

// The list is counted when the bar opens; an edit in the editor since then moves the text
// under it. Replacing must hit a real match, not the stale offsets.
TEST_F(FindBarTest, ReplaceAfterAnEditHitsOnlyARealMatch) {
  open(QStringLiteral("foo bar foo"));
  type(QStringLiteral("foo"));
  doc().replace(0, 0, QStringLiteral("xx"));  // typed in the editor: offsets move by two
  // The old offsets 0 to 3 would now cover "xxf", while the real match starts at 2.
  doc().setSelection(TextSelection::caret(0));
  bar->replaceField()->setText(QStringLiteral("Z"));
  bar->replaceOne();
  EXPECT_EQ(doc().text(), "xxZ bar foo");
  doc().replace(0, doc().length(), QStringLiteral("no"));  // the text shrinks under the list
  // "no" is shorter than the old offsets and holds no "foo", so neither call may touch the text or
  // step to a match.
  bar->replaceOne();
  bar->next();
  EXPECT_EQ(doc().text(), "no");
  EXPECT_EQ(bar->countText(), "None");
}

TEST_F(FindBarTest, ReplaceAllTakesEveryMatchInOneUndoStep) {
  struct Row {
    const char* what;
    QString text;
    QString query;
    QString with;
    QString after;
  } rows[] = {
      {"an empty replacement deletes", "a-b-a", "a", "", "-b-"},
      {"more matches than the list holds", QString(6000, u'x') + "y", "x", "", "y"},
      {"longer replacement", "ab ab", "ab", "xyz", "xyz xyz"},
  };
  for (const Row& r : rows) {
    // Starting at 1 shows that the caret at 0 checked below comes from replacing.
    open(r.text, TextSelection::caret(1));
    type(r.query);
    bar->replaceField()->setText(r.with);
    bar->replaceAll();
    EXPECT_EQ(doc().text(), r.after) << r.what;
    EXPECT_EQ(doc().selection(), TextSelection::caret(0)) << r.what;
    EXPECT_EQ(bar->countText(), "None") << r.what;
    // A single undo has to bring the whole text back, even for 6000 replacements.
    ASSERT_TRUE(doc().undo()) << r.what;
    EXPECT_EQ(doc().text(), r.text) << r.what;
  }
}

TEST_F(FindBarTest, KeysInsideTheBar) {
  open(QStringLiteral("banana"));
  type(QStringLiteral("a"));
  key(bar->queryField(), Qt::Key_Return);
  EXPECT_EQ(bar->countText(), "2 of 3");
  key(bar->queryField(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(bar->countText(), "1 of 3");
  key(bar->queryField(), Qt::Key_F3);
  EXPECT_EQ(bar->countText(), "2 of 3");
  bar->setShowReplace(true);
  bar->replaceField()->setText(QStringLiteral("o"));
  // The second match, at offset 3, is current after F3, so Return here turns "banana" into
  // "banona".
  key(bar->replaceField(), Qt::Key_Return);
  EXPECT_EQ(doc().text(), "banona");
  EXPECT_FALSE(closed);
  key(bar->replaceField(), Qt::Key_Escape);
  EXPECT_TRUE(closed);
}

TEST_F(FindBarTest, GoingAwayClearsTheHighlights) {
  open(QStringLiteral("banana"));
  type(QStringLiteral("a"));
  ASSERT_EQ(doc().matches().size(), 3);
  // Only the bar goes. The tab and its controller live on, so the matches have to be cleared by
  // the bar itself.
  bar.reset();
  EXPECT_TRUE(doc().matches().isEmpty());
  EXPECT_EQ(doc().currentMatch(), -1);
}

}  // namespace
