#include <gtest/gtest.h>

#include <QClipboard>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include "editor_test_support.h"
#include "ui/editor/line_metrics.h"
#include "ui/editor/minimap.h"
#include "ui/editor/row_shaper.h"
#include "support/event_loop.h"

using namespace editor_test;

namespace {

struct GeometryCase {
  const char* name;
  std::vector<int> rows;  // empty: three lines of one row each
  double line;            // topOfLine's argument
  double top;             // its answer at a row height of 20
};

class LineGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(LineGeometry, TopOfLineAndLineAtOffsetAreInverse) {
  const GeometryCase& c = GetParam();
  const RowMap rows = c.rows.empty() ? RowMap::uniform(3) : RowMap(c.rows);
  EXPECT_DOUBLE_EQ(topOfLine(rows, 20, c.line), c.top);
  if (c.line >= 0 && c.line < rows.lineCount()) {
    EXPECT_DOUBLE_EQ(lineAtOffset(rows, 20, c.top), c.line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineGeometry,
    ::testing::Values(GeometryCase{"first", {}, 0, 4}, GeometryCase{"halfway_second", {}, 1.5, 34},
                      GeometryCase{"third_and_a_half", {}, 2.5, 54},
                      // Past the document the line is clamped to its end.
                      GeometryCase{"past_end", {}, 7, 64}, GeometryCase{"negative", {}, -3, 4},
                      // Line 1 wraps over three rows: a fraction walks through all of them.
                      GeometryCase{"wrapped_middle", {1, 3, 1}, 1.5, 4 + 20 + 30},
                      GeometryCase{"after_wrapped", {1, 3, 1}, 2.5, 4 + 80 + 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineGeometry, HeightsOutsideTheLinesClamp) {
  const RowMap rows = RowMap::uniform(3);
  EXPECT_EQ(lineAtOffset(rows, 20, 0), 0.0);  // the top padding
  EXPECT_EQ(lineAtOffset(rows, 20, 4), 0.0);
  EXPECT_EQ(lineAtOffset(rows, 20, 64), 3.0);
  EXPECT_EQ(lineAtOffset(rows, 20, 1e6), 3.0);
}

TEST(LineMetricsTest, OnlyLinesLongerThanARowAreLaidOutAndEachTextOnce) {
  loadFontsOnce();
  LineMetrics m;
  ASSERT_TRUE(m.measure(14, 1.5));
  EXPECT_FALSE(m.measure(14, 1.5));  // the same font does not measure again
  const double width = 10 * m.charWidth() + 0.01;
  ASSERT_EQ(m.columns(width), 10);
  CodeController c(
      QString(10, u'x') + "\n" + QString(11, u'x') + "\n" + QString(35, u'y') + "\n" + QString(35, u'y'),
      plainTheme(), 2);
  const RowMap rows = m.rows(c, width, true, 2);
  EXPECT_EQ(rows.rowsOf(0), 1);
  EXPECT_EQ(rows.rowsOf(1), 2);
  EXPECT_EQ(rows.rowsOf(2), 4);
  EXPECT_EQ(rows.totalRows(), 11);
  const RowMap flat = m.rows(c, width, false, 2);
  EXPECT_EQ(flat.totalRows(), 4);
  EXPECT_TRUE(m.measure(16, 1.5));
}

struct GutterCase {
  int lines;
  int digits;
};

class GutterWidth : public ::testing::TestWithParam<GutterCase> {};

TEST_P(GutterWidth, GrowsWithTheDigitsOfTheLineCountFromThree) {
  QStringList lines;
  for (int i = 0; i < GetParam().lines; ++i) lines << "x";
  Fixture f(lines.join('\n'));
  EXPECT_DOUBLE_EQ(f.editor->gutterWidth(), GetParam().digits * f.editor->charWidth() * 0.9 + 28);
}

INSTANTIATE_TEST_SUITE_P(Lines, GutterWidth,
                         ::testing::Values(GutterCase{1, 3}, GutterCase{99, 3}, GutterCase{999, 3},
                                           GutterCase{1000, 4}, GutterCase{10000, 5}));

// The gutter draws its numbers from digit glyphs shaped once: they land where the number laid
// out as text and placed as a code row places its line would, at the sizes the zoom steps
// through and at row tops between pixels.
TEST(NumberGlyphsTest, NumbersLandWhereTheirTextLaidOutAsARowWould) {
  loadFontsOnce();
  for (const double size : {11.0, 13.0, 14.0, 17.5, 24.0}) {
    const QFont font = codeFont(size);
    NumberGlyphs glyphs;
    for (const double top : {0.0, 3.25, 7.5, 10.8}) {
      for (const int number : {0, 1, 7, 10, 42, 99, 100, 1234, 80085, 159000}) {
        const QRectF box(0.5, top, 120, size * 1.55);
        const auto paint = [&](auto draw) {
          QImage image(140, 60, QImage::Format_RGB32);
          image.fill(Qt::black);
          QPainter p(&image);
          p.setPen(QColor(0xC8, 0xD0, 0xE0));
          draw(p);
          return image;
        };
        const QImage laidOut = paint([&](QPainter& p) {
          QTextLayout layout(QString::number(number), font);
          layOutLine(layout, 0, box.height());
          const QTextLine line = layout.lineAt(0);
          for (const QGlyphRun& run : line.glyphRuns())
            p.drawGlyphRun(QPointF(box.right() - line.naturalTextWidth(), box.top()), run);
        });
        const QImage drawn = paint([&](QPainter& p) { ASSERT_TRUE(glyphs.draw(p, font, box, number)); });
        EXPECT_TRUE(laidOut == drawn) << "size " << size << " top " << top << " number " << number;
      }
    }
  }
}

TEST(EditorFrame, MinimapNeedsFourHundredEightyPixels) {
  Fixture f("a\nb");
  f.editor->resize(479, 300);
  EXPECT_FALSE(f.editor->minimapShown());
  EXPECT_FALSE(f.editor->minimap()->isVisible());
  const double narrow = f.editor->textWidth();
  EXPECT_DOUBLE_EQ(narrow, 479 - f.editor->gutterWidth() - 24);
  f.editor->resize(480, 300);
  EXPECT_TRUE(f.editor->minimapShown());
  EXPECT_TRUE(f.editor->minimap()->isVisible());
  EXPECT_DOUBLE_EQ(f.editor->textWidth(), 480 - f.editor->gutterWidth() - 24 - 96);
  EXPECT_EQ(f.editor->minimap()->geometry(), QRect(480 - 96, 0, 96, 300));
  f.editor->setParams({.minimap = false});
  EXPECT_FALSE(f.editor->minimapShown());
  // A narrow editor still lays its text out at 100 px.
  f.editor->resize(150, 300);
  EXPECT_DOUBLE_EQ(f.editor->textWidth(), 100);
}

TEST(EditorFrame, WrappedLinesMoveTheLinesBelowThemDown) {
  CodeEditorParams p;
  p.wordWrap = true;
  p.minimap = false;
  Fixture f("short\n" + QString(200, u'w') + "\nlast", QSize(400, 300), p);
  const int rows = f.editor->rows().rowsOf(1);
  ASSERT_GT(rows, 1);
  const double rh = f.editor->lineHeight();
  EXPECT_DOUBLE_EQ(f.editor->topOfLine(2), 4 + (1 + rows) * rh);
  EXPECT_DOUBLE_EQ(f.editor->lineAtOffset(4 + (1 + rows) * rh + rh / 2), 2.5);
}

TEST(EditorFrame, RevealLineScrollsOnlyWhenTheLineIsOutOfView) {
  QStringList lines;
  for (int i = 0; i < 300; ++i) lines << QString::number(i);
  Fixture f(lines.join('\n'), QSize(600, 400));
  f.editor->revealLine(1);
  EXPECT_EQ(f.editor->verticalScroll()->value(), 0);
  // 400 px hold 20 rows; row 19 (line 20) lies in the last two rows.
  f.editor->revealLine(20);
  testing_support::waitUntil([&] {
    return (f.editor->verticalScroll()->value()) == (static_cast<int>(std::lround(19 * 20 - 400 / 3.0)));
  });
  ASSERT_EQ(f.editor->verticalScroll()->value(), static_cast<int>(std::lround(19 * 20 - 400 / 3.0)));
  // A line in view now stays where it is.
  f.editor->revealLine(22);
  QTest::qWait(250);
  EXPECT_EQ(f.editor->verticalScroll()->value(), static_cast<int>(std::lround(19 * 20 - 400 / 3.0)));
  f.editor->revealLine(300);
  testing_support::waitUntil(
      [&] { return (f.editor->verticalScroll()->value()) == (f.editor->verticalScroll()->maximum()); });
  ASSERT_EQ(f.editor->verticalScroll()->value(), f.editor->verticalScroll()->maximum());
}

TEST(EditorFrame, TheLastLineScrollsUpToTheMiddleOfTheView) {
  QStringList lines;
  for (int i = 0; i < 100; ++i) lines << "x";
  Fixture f(lines.join('\n'), QSize(600, 400));
  EXPECT_EQ(f.editor->verticalScroll()->maximum(), static_cast<int>(std::ceil(200 + 100 * 20.0 - 400)));
}

}  // namespace

namespace {

// The text area loses focus while the editor is destroyed; the sanitizer builds see any use of
// the editor's parts that are already gone.
TEST(EditorFrame, AFocusedEditorCanBeDestroyed) {
  Fixture f("text");
  f.editor->focus();
  delete f.editor;
  f.editor = nullptr;
  QCoreApplication::processEvents();
}

}  // namespace

namespace {

TEST(EditorFrame, TheHorizontalBarShowsOnlyForALineWiderThanTheView) {
  const QSize size(300, 300);
  // The most characters a line holds with the caret after it, in a view with no vertical bar.
  int fitting = 0;
  {
    editor_test::Fixture probe("x", size);
    const double room = probe.area()->width() - probe.editor->gutterWidth() - kTextLeftPadding;
    fitting = static_cast<int>(std::floor(room / probe.editor->charWidth())) - 1;
  }
  struct Case {
    const char* what;
    QString text;
    bool bar;
  } const cases[] = {
      {"short lines in a narrow view", "int main() {\n  std::puts(\"hello\");\n}", false},
      {"one line wider than the view", QString("x = ") + QString(200, u'1'), true},
      {"a line that just fits", QString(fitting, u'x'), false},
      {"a line one character too wide", QString(fitting + 1, u'x'), true},
  };
  for (const Case& c : cases) {
    editor_test::Fixture f(c.text, size);
    EXPECT_EQ(f.editor->horizontalScroll()->isVisible(), c.bar) << c.what;
    if (!c.bar) EXPECT_EQ(f.editor->horizontalScroll()->maximum(), 0) << c.what;
  }
}

}  // namespace

namespace {

// A line past the bound is laid out and drawn up to it, then a marker; the caret past the bound
// stands at the marker, a click on it goes to the line's end, and copy takes the whole line.
TEST(EditorFrame, ALineLongerThanTheBoundIsDrawnCutAndKeptWhole) {
  const QString longLine = u'a' + QString(30000, u'x');
  editor_test::Fixture f(longLine + "\nnext");
  CodeEditor& e = *f.editor;
  const double cw = e.charWidth();
  const double atBound = e.topLeftOf(kShownLineChars).x();
  EXPECT_NEAR(atBound, kTextLeftPadding + kShownLineChars * cw, 1.0);
  struct Case {
    const char* what;
    qsizetype offset;
    double x;
  } const cases[] = {
      {"before the bound", 100, kTextLeftPadding + 100 * cw},
      {"at the bound", kShownLineChars, atBound},
      {"past the bound", 20000, atBound},
      {"at the line's end", longLine.size(), atBound},
  };
  for (const Case& c : cases) EXPECT_NEAR(e.topLeftOf(c.offset).x(), c.x, 1.0) << c.what;
  EXPECT_LT(e.horizontalScroll()->maximum(), (kShownLineChars + 2) * cw * 1.1 + 100)
      << "the view is as wide as the cut";

  // Typing past the bound lays nothing out again.
  f.controller.setSelection(TextSelection::caret(20000));
  f.controller.notifyNow();
  e.repaint();
  const qint64 made = e.layoutsMade();
  QTest::keyClicks(f.area(), "zz");
  e.repaint();
  EXPECT_EQ(e.layoutsMade(), made);
  EXPECT_EQ(f.controller.text().mid(20000, 2), "zz");
  const QString typed = f.controller.lineText(0);

  // A click on the marker puts the caret at the line's end; the line selects and copies whole.
  e.horizontalScroll()->setValue(e.horizontalScroll()->maximum());
  QTest::mouseClick(f.area(), Qt::LeftButton, {}, QPoint(f.area()->width() - 40, f.at(0, 0).y()));
  EXPECT_EQ(f.controller.selection(), TextSelection::caret(typed.size()));
  QTest::keyClick(f.area(), Qt::Key_Home, Qt::ShiftModifier);
  ASSERT_FALSE(f.controller.selection().isCollapsed());
  EXPECT_EQ(f.controller.selection().start(), 0);
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(f.area(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QGuiApplication::clipboard()->text() == typed) << QGuiApplication::clipboard()->text().size();
}

TEST(LineMetricsTest, ALongLineWrapsAsFarAsItIsDrawn) {
  loadFontsOnce();
  LineMetrics m;
  m.measure(14, 1.5);
  const double width = 100 * m.charWidth() + 0.01;
  CodeController c(QString(30000, u'x') + "\nshort", plainTheme(), 2);
  const RowMap rows = m.rows(c, width, true, 2);
  EXPECT_EQ(rows.rowsOf(0), kShownLineChars / 100);
  EXPECT_EQ(rows.rowsOf(1), 1);
}

TEST(LineMetricsTest, TheBoundSplitsNoCharacter) {
  struct Case {
    const char* what;
    QString text;
    qsizetype shown;
  } const cases[] = {
      {"short", QStringLiteral("abc"), 3},
      {"plain long", QString(kShownLineChars + 5, u'x'), kShownLineChars},
      {"a surrogate pair on the bound",
       QString(kShownLineChars - 1, u'x') + QString::fromUcs4(U"\U0001F600") + "yy", kShownLineChars - 1},
      {"a combining mark after the bound", QString(kShownLineChars - 1, u'x') + u'e' + QChar(0x301) + "yy",
       kShownLineChars - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(shownLength(c.text), c.shown) << c.what;
}

}  // namespace
