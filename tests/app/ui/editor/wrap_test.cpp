// Word wrap: the row counts an edit or a re-wrap leaves behind against a fresh measure of the
// same text, and the row map's edits against a plain list of counts.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <numeric>

#include "editor_test_support.h"
#include "support/event_loop.h"
#include "ui/editor/line_metrics.h"

using namespace editor_test;

namespace {

// ---- The map alone, beside a plain list of counts (negative: an estimate).

void expectSameAs(const RowMap& map, const std::vector<int>& plain, const std::string& what) {
  // A failed ASSERT leaves only this helper, so the calling test goes on with its next edit or
  // case. The count is checked first, because each query below indexes the map by a line of the
  // list.
  ASSERT_EQ(map.lineCount(), qsizetype(plain.size())) << what;
  qint64 before = 0;
  qsizetype estimates = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    // The sign only marks an estimate; the size is the row count either way. A plain entry of -3
    // must read back as 3 rows and as estimated.
    const int rows = std::abs(plain[i]);
    ASSERT_EQ(map.rowsOf(qsizetype(i)), rows) << what << " line " << i;
    ASSERT_EQ(map.estimated(qsizetype(i)), plain[i] < 0) << what << " line " << i;
    // The running sum holds the rows of the lines above: counts {2, 3, 1} put the three lines at
    // rows 0, 2 and 5.
    ASSERT_EQ(map.rowsBefore(qsizetype(i)), before) << what << " line " << i;
    // Every row of the line leads back to it.
    ASSERT_EQ(map.lineOfRow(before), qsizetype(i)) << what << " line " << i;
    // The last row belongs to this line and not to the next. With a count of 3 starting at row 2,
    // that is row 4. A one-row line has the same row as its first and last.
    ASSERT_EQ(map.lineOfRow(before + rows - 1), qsizetype(i)) << what << " line " << i;
    before += rows;
    estimates += plain[i] < 0;
  }
  EXPECT_EQ(map.totalRows(), before) << what;
  // The line count itself is a valid argument, one past the last line, and gives the total.
  EXPECT_EQ(map.rowsBefore(map.lineCount()), before) << what;
  EXPECT_EQ(map.estimatedLines(), estimates) << what;
  // A map reached through edits must equal one built from the same counts in one go, so equality
  // may not depend on how the map came about.
  EXPECT_TRUE(map == RowMap(plain)) << what;
}

// Counts of 1 to 4 rows, in a pattern that no chunk boundary repeats.
std::vector<int> counts(int lines, int seed) {
  std::vector<int> out(static_cast<size_t>(lines));
  for (int i = 0; i < lines; ++i) out[size_t(i)] = 1 + (i * 7 + seed) % 11 % 4;
  return out;
}

// Each edit is made on both the map and the list, and the two are compared in full after every
// step, so a case with several edits shows which state first went wrong.
TEST(RowMapEdits, AgreeWithAPlainListOfCounts) {
  // Takes out the removed lines from first on and puts one line per entry of rows in their place.
  // Either half may be empty: {300, 3, {}} only removes and {600, 0, {-3, -2, 1}} only inserts. A
  // negative entry goes in as an estimate.
  struct Edit {
    qsizetype first;
    qsizetype removed;
    std::vector<int> rows;
  };
  struct Case {
    const char* what;
    int lines;
    // Positions count in the text as the edits before have left it. In the last case the 600 lines
    // have become 598 by the fourth edit, so {596, 2, {-6}} replaces exactly the final two.
    std::vector<Edit> edits;
    bool oneRowEach = false;  // built as a map without wrap
  } const cases[] = {
      {"a keystroke that adds a row", 1000, {{500, 1, {3}}}},
      {"a keystroke that keeps the rows", 1000, {{500, 1, {counts(1000, 0)[500]}}}},
      {"a line split in two", 1000, {{255, 1, {2, 1}}}},
      {"two lines joined across a chunk's end", 1000, {{255, 2, {4}}}},
      {"lines removed over several chunks", 1000, {{100, 700, {2}}}},
      {"a paste of many lines, estimated", 1000, {{600, 1, counts(2000, 3)}, {600, 0, {-3, -2, 1}}}},
      {"the same count of lines replaced over a chunk's end", 1000, {{250, 10, counts(10, 5)}}},
      {"everything replaced by one line", 1000, {{0, 1000, {5}}}},
      {"lines added after the last", 1000, {{1000, 0, {2, 2, -4}}}},
      {"lines added at the top", 1000, {{0, 0, counts(300, 9)}}},
      {"the first line of an empty map", 0, {{0, 0, {3}}}},
      {"a line of a map of one-row lines", 800, {{400, 1, {2}}}, true},
      {"many small edits in turn",
       600,
       {{10, 1, {2, 2}}, {300, 3, {}}, {0, 1, {1}}, {596, 2, {-6}}, {256, 0, {4}}}},
  };
  for (const Case& c : cases) {
    std::vector<int> plain = c.oneRowEach ? std::vector<int>(size_t(c.lines), 1) : counts(c.lines, 1);
    RowMap map = c.oneRowEach ? RowMap::uniform(c.lines) : RowMap(plain);
    for (const Edit& e : c.edits) {
      const quint64 version = map.version();
      // Kept from before the edit, to tell afterwards whether the edit changed anything.
      std::vector<int> was = plain;
      plain.erase(plain.begin() + e.first, plain.begin() + e.first + e.removed);
      plain.insert(plain.begin() + e.first, e.rows.begin(), e.rows.end());
      map.replace(e.first, e.removed, e.rows);
      expectSameAs(map, plain, c.what);
      // The version must move exactly when the counts do. An entry that only turns from measured
      // to estimated counts as a change too, since its sign differs in the list.
      EXPECT_EQ(map.version() != version, plain != was) << c.what;
    }
  }
}

// The search runs from the given line to the end and then starts over at the top, so it misses no
// estimate wherever it begins.
TEST(RowMapEdits, EstimatesAreFoundFromALineOnAndThenFromTheTop) {
  std::vector<int> plain = counts(1000, 2);
  RowMap map(plain);
  // With every line measured there is nothing to find, and the answer is -1.
  EXPECT_EQ(map.nextEstimated(0), -1);
  // A negative count makes the line an estimate again, here of three rows.
  for (qsizetype line : {40, 700, 990}) map.set(line, -3);
  struct Case {
    const char* what;
    qsizetype from;
    qsizetype found;
  } const cases[] = {
      {"from the top", 0, 40},    {"at one", 700, 700},        {"between two", 41, 700},
      {"past the last", 991, 40}, {"past the text", 5000, 40},
  };
  // From 41 the estimate at 40 is already behind, so 700 comes first. From 991 none is left below
  // and the search wraps round to 40. A start of 5000, past the 1000 lines, is treated the same
  // way.
  for (const Case& c : cases) EXPECT_EQ(map.nextEstimated(c.from), c.found) << c.what;
  // Setting a positive count clears the estimate; the lines are measured out of order on purpose
  // of the count, which must reach zero all the same.
  map.set(700, 2);
  map.set(40, 1);
  map.set(990, 4);
  EXPECT_EQ(map.estimatedLines(), 0);
  EXPECT_EQ(map.nextEstimated(0), -1);
  // The estimates of -3 were never entered in the list, so only the final counts are needed here.
  plain[700] = 2;
  plain[40] = 1;
  plain[990] = 4;
  expectSameAs(map, plain, "measured again");
}

// ---- The view.

// Short lines and comments long enough to wrap over two to five rows, each its own text.
QString wrappingText(int lines) {
  QStringList out;
  for (int i = 0; i < lines; ++i) {
    if (i % 3 == 1)
      out << QStringLiteral("// %1 ").arg(i) + QStringLiteral("words wrap ").repeated(10 + i % 30);
    else
      out << QStringLiteral("line %1").arg(i);
  }
  return out.join('\n');
}

// The default line height is a ratio: 20/14 at size 14 comes to rows of 20.
CodeEditorParams wrapped(double fontSize = 14, double lineHeight = 20.0 / 14) {
  CodeEditorParams p;
  p.wordWrap = true;
  p.fontSize = fontSize;
  p.lineHeight = lineHeight;
  return p;
}

// A re-wrap or a large edit may leave lines far from the view as estimates that are measured
// later, so row counts can be compared only after this wait. The result must be checked, as the
// wait can fail.
bool allMeasured(const Fixture& f) {
  return testing_support::waitUntil([&] { return f.editor->rows().estimatedLines() == 0; });
}

// The rows, the scroll range, the caret's place and where go-to-line goes, against a fresh
// measure and a fresh view of the same text.
void expectAsFresh(Fixture& f, const std::string& what) {
  ASSERT_TRUE(allMeasured(f)) << what;
  const CodeEditorParams& p = f.editor->params();
  LineMetrics m;
  m.measure(p.fontSize, p.lineHeight);
  // Measured at the view's own text width and tab size, so a difference can come only from the
  // edits or re-wraps the view went through.
  const RowMap fresh = m.rows(f.controller, f.editor->textWidth(), true, f.controller.tabSize());
  EXPECT_TRUE(f.editor->rows() == fresh) << what;
  EXPECT_EQ(f.editor->rows().totalRows(), fresh.totalRows()) << what;

  // The second view takes the same text, window size and parameters, but has never been edited.
  Fixture g(f.controller.text(), f.window.size(), p);
  ASSERT_TRUE(allMeasured(g)) << what;
  EXPECT_EQ(f.editor->verticalScroll()->maximum(), g.editor->verticalScroll()->maximum()) << what;
  // A new view does not have the other's selection, and the caret places are comparable only once
  // it does.
  g.controller.setSelection(f.controller.selection());
  g.controller.notifyNow();
  EXPECT_EQ(f.editor->caretTopLeft(), g.editor->caretTopLeft()) << what;
  const qsizetype n = f.controller.lineCount();
  for (qsizetype line : {qsizetype(0), n / 3, n / 2, n - 1})
    EXPECT_DOUBLE_EQ(f.editor->topOfLine(double(line)), g.editor->topOfLine(double(line)))
        << what << " line " << line;
  // Go-to-line from the top of both.
  f.editor->verticalScroll()->setValue(0);
  // Both reveals start from the same offset, and neither view can already stand on the target
  // unless that is 0.
  g.editor->verticalScroll()->setValue(0);
  const int line = int(n * 2 / 3);
  g.editor->revealLine(line);
  f.editor->revealLine(line);
  const double h = g.editor->height();
  // The line should end a third of the view's height below its top, within the scroll range. With
  // 1000 rows above, rows of 20 and a height of 400, that is 20000 - 133.3, rounded to 19867.
  const int target = static_cast<int>(
      std::lround(std::clamp(double(fresh.rowsBefore(line - 1)) * g.editor->lineHeight() - h / 3, 0.0,
                             double(g.editor->verticalScroll()->maximum()))));
  // The scroll moves there over time, so both values are polled until they stand on the target.
  EXPECT_TRUE(testing_support::waitUntil([&] {
    return g.editor->verticalScroll()->value() == target && f.editor->verticalScroll()->value() == target;
  })) << what
      << ": " << f.editor->verticalScroll()->value() << " and " << g.editor->verticalScroll()->value()
      << " against " << target;
}

// Lines [first, last] are measured, not estimated.
void expectMeasured(const Fixture& f, qsizetype first, qsizetype last, const std::string& what) {
  // The range may reach past either end of the text and is cut to it, so callers can pass what the
  // view reports.
  for (qsizetype i = std::max<qsizetype>(first, 0); i <= last && i < f.controller.lineCount(); ++i)
    ASSERT_FALSE(f.editor->rows().estimated(i)) << what << " line " << i;
}

// The lines the view shows.
std::pair<qsizetype, qsizetype> shownLines(const Fixture& f) {
  const double top = f.editor->verticalScroll()->value();
  // Offsets map to fractional lines, cut down here to whole ones. Both ends are inclusive, so a
  // line only partly in view counts as shown.
  return {qsizetype(f.editor->lineAtOffset(top)),
          qsizetype(f.editor->lineAtOffset(top + f.editor->height()))};
}

TEST(WrappedEdits, LeaveWhatAFreshMeasureGives) {
  const QString text = wrappingText(900);
  QString pasted;
  // Short and long lines alternate, so the pasted lines differ in rows. Each ends in a line break,
  // so a paste at a line's start leaves that line whole below the 700 new ones.
  for (int i = 0; i < 700; ++i)
    pasted += i % 2 ? QStringLiteral("pasted %1 ").arg(i).repeated(4 + i % 25) + '\n'
                    : QStringLiteral("p%1\n").arg(i);
  struct Case {
    const char* what;
    std::function<void(Fixture&)> edit;
  } const cases[] = {
      {"typing into a long line",
       [](Fixture& f) {
         f.controller.setSelection(TextSelection::caret(f.controller.lineStart(301) + 40));
         f.controller.notifyNow();
         QTest::keyClicks(f.area(), QStringLiteral("more words to wrap ").repeated(6));
       }},
      {"a long line split by Enter",
       [](Fixture& f) {
         f.controller.setSelection(TextSelection::caret(f.controller.lineStart(301) + 60));
         f.controller.notifyNow();
         QTest::keyClick(f.area(), Qt::Key_Return);
       }},
      {"two long lines joined by Backspace",
       [](Fixture& f) {
         // Lines 302 and 303 go, and the long line 304 comes up under the long line 301.
         f.controller.replace(f.controller.lineEnd(301), f.controller.lineEnd(303), QString());
         // At the very start of a line, Backspace takes the line break before it and joins the two
         // lines.
         f.controller.setSelection(TextSelection::caret(f.controller.lineStart(302)));
         f.controller.notifyNow();
         QTest::keyClick(f.area(), Qt::Key_Backspace);
       }},
      {"a paste of many lines",
       [&](Fixture& f) {
         // The clipboard is shared by the whole process, so each case that pastes fills it for
         // itself.
         QGuiApplication::clipboard()->setText(pasted);
         f.controller.setSelection(TextSelection::caret(f.controller.lineStart(200)));
         f.controller.notifyNow();
         QTest::keyClick(f.area(), Qt::Key_V, Qt::ControlModifier);
       }},
      {"a paste undone",
       [&](Fixture& f) {
         QGuiApplication::clipboard()->setText(pasted);
         f.controller.setSelection(TextSelection::caret(f.controller.lineStart(200)));
         f.controller.notifyNow();
         QTest::keyClick(f.area(), Qt::Key_V, Qt::ControlModifier);
         // The undo starts from a fully measured map, so what it restores is not mixed up with
         // estimates left by the paste.
         ASSERT_TRUE(allMeasured(f));
         QTest::keyClick(f.area(), Qt::Key_Z, Qt::ControlModifier);
       }},
      {"a selection over many lines deleted",
       [](Fixture& f) {
         f.controller.setSelection({f.controller.lineStart(10) + 3, f.controller.lineStart(610) + 5});
         f.controller.notifyNow();
         QTest::keyClick(f.area(), Qt::Key_Delete);
       }},
      {"an edit far below the view, from the model",
       [&](Fixture& f) {
         // Fifty lines give way to 700, so 900 become 1550. No key is pressed and the view stays
         // at the top, far from the change.
         f.controller.replace(f.controller.lineStart(800), f.controller.lineStart(850), pasted);
         f.controller.notifyNow();
       }},
  };
  for (const Case& c : cases) {
    Fixture f(text, QSize(800, 400), wrapped());
    ASSERT_TRUE(allMeasured(f)) << c.what;
    c.edit(f);
    // Whatever is left to measure, the view shows none of it.
    const auto [first, last] = shownLines(f);
    expectMeasured(f, first, last, c.what);
    // Comes last, since it waits for all measures and scrolls the view, after which the state
    // right after the edit is gone.
    expectAsFresh(f, c.what);
  }
}

TEST(WrappedEdits, AReWrapKeepsTheTopLineAndEndsAsAFreshMeasure) {
  const QString text = wrappingText(3000);
  struct Case {
    const char* what;
    CodeEditorParams before;
    std::function<void(Fixture&)> change;
  } const cases[] = {
      {"a narrower window", wrapped(), [](Fixture& f) { f.editor->resize(560, 400); }},
      {"a wider window", wrapped(), [](Fixture& f) { f.editor->resize(1000, 400); }},
      {"a larger font", wrapped(), [](Fixture& f) { f.editor->setParams(wrapped(18, 1.4)); }},
      {"wrap turned on",
       {.fontSize = 14, .lineHeight = 20.0 / 14},
       [](Fixture& f) { f.editor->setParams(wrapped()); }},
  };
  for (const Case& c : cases) {
    Fixture f(text, QSize(800, 400), c.before);
    // The cases resize the editor itself, so the window is first given the width of the widest
    // one.
    f.window.resize(1000, 400);
    ASSERT_TRUE(allMeasured(f)) << c.what;
    f.editor->verticalScroll()->setValue(static_cast<int>(std::lround(f.editor->topOfLine(1500) - 4)));
    ASSERT_DOUBLE_EQ(std::floor(f.editor->lineAtOffset(f.editor->verticalScroll()->value() + 4)), 1500)
        << c.what;
    c.change(f);
    // At once: the top line stays, the lines in view are measured, and far ones wait.
    EXPECT_NEAR(f.editor->verticalScroll()->value(), f.editor->topOfLine(1500) - 4, 0.5) << c.what;
    const auto [first, last] = shownLines(f);
    expectMeasured(f, first, last, c.what);
    // Some lines must still be estimates here, or the later check that measuring does not move the
    // view would prove nothing.
    EXPECT_GT(f.editor->rows().estimatedLines(), 0) << c.what;
    ASSERT_TRUE(allMeasured(f)) << c.what;
    // Measuring the lines above it did not move the view.
    EXPECT_NEAR(f.editor->verticalScroll()->value(), f.editor->topOfLine(1500) - 4, 0.5) << c.what;
    LineMetrics m;
    m.measure(f.editor->params().fontSize, f.editor->params().lineHeight);
    // The text holds no tabs, so the tab width of 2 passed here has no effect on the counts.
    EXPECT_TRUE(f.editor->rows() == m.rows(f.controller, f.editor->textWidth(), true, 2)) << c.what;
  }
}

// A go-to-line while the lines are still being measured after a resize ends with the line in
// view, however the measures of the lines above it changed their rows.
TEST(WrappedEdits, AGoToLineWhileRowsAreMeasuredEndsOnTheLine) {
  Fixture f(wrappingText(3000), QSize(800, 400), wrapped());
  f.window.resize(1000, 400);
  ASSERT_TRUE(allMeasured(f));
  f.editor->resize(560, 400);
  // Makes sure the reveal starts while rows above its line may still change.
  ASSERT_GT(f.editor->rows().estimatedLines(), 0);
  f.editor->revealLine(2500);
  ASSERT_TRUE(allMeasured(f));
  // The reveal eases there; the last lines are measured once it stands.
  int last = -1;
  // Two polls in a row must find the same offset with no estimates left. Starting from -1, which
  // is no scroll offset, keeps the first poll from passing as still.
  ASSERT_TRUE(testing_support::waitUntil([&] {
    const int now = f.editor->verticalScroll()->value();
    const bool still = now == last;
    last = now;
    return still && f.editor->rows().estimatedLines() == 0;
  }));
  const double y = f.editor->topOfLine(2499) - 4 - f.editor->verticalScroll()->value();
  EXPECT_GE(y, 0);
  EXPECT_LE(y + f.editor->lineHeight(), f.editor->height());
}

// The window as the screen has it (the backing store), without painting anything again.
QImage onScreen(QWidget& window) {
  // Delivers the repaints already asked for, to every widget, so the grab does not show the window
  // from before them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  return window.screen()->grabWindow(window.winId()).toImage();
}

// A keystroke that keeps every line's rows repaints its own line; whatever it repaints, the
// screen shows what a paint of the whole view afresh shows.
TEST(WrappedEdits, LeaveOnScreenWhatAFreshPaintShows) {
  QStringList lines;
  for (int i = 0; i < 40; ++i)
    lines << (i % 4 == 1 ? QStringLiteral("// %1 ").arg(i) + QStringLiteral("wrapped words ").repeated(12)
                         : QStringLiteral("const value%1 = load(%1);").arg(i));
  struct Case {
    const char* what;
    int line;
    int column;  // -1: the line's end
    QString keys;
    int backspaces;
  } const cases[] = {
      {"typing inside a wrapped line", 5, 30, QStringLiteral("xy"), 0},
      {"typing that wraps onto another row", 5, -1, QStringLiteral(" more").repeated(30), 0},
      {"backspaces that take a row away", 9, -1, QString(), 90},
      {"typing in a short line above a wrapped one", 4, 5, QStringLiteral("abc"), 0},
  };
  for (const Case& c : cases) {
    CodeEditorParams p = wrapped();
    p.colors = nightScheme();
    Fixture f(lines.join(u'\n'), QSize(700, 500), p);
    ASSERT_TRUE(allMeasured(f)) << c.what;
    const qsizetype column = c.column < 0 ? f.controller.lineText(c.line).size() : c.column;
    f.controller.setSelection(TextSelection::caret(f.controller.lineStart(c.line) + column));
    f.controller.notifyNow();
    f.area()->repaint();
    // The first frame and the minimap have to settle before the keys, or their late painting would
    // be mixed with what the keystrokes repaint.
    QTest::qWait(50);  // the minimap colours its rows between frames
    (void)onScreen(f.window);
    for (int i = 0; i < c.backspaces; ++i) QTest::keyClick(f.area(), Qt::Key_Backspace);
    if (!c.keys.isEmpty()) QTest::keyClicks(f.area(), c.keys);
    // Taken before the grab below, so it holds only what the keystrokes had repainted, while
    // grab() renders the whole window anew.
    const QImage incremental = onScreen(f.window);
    // Images of different formats never compare equal, even with the same pixels, so the fresh one
    // is brought to the format of the screen's.
    const QImage fresh = f.window.grab().toImage().convertToFormat(incremental.format());
    ASSERT_EQ(incremental.size(), fresh.size()) << c.what;
    EXPECT_TRUE(incremental == fresh) << c.what;
  }
}

}  // namespace
