/*
 * Checks what the editor draws around its text: line numbers, the labels and strips of other
 * participants, and the minimap. Tests either compare computed rectangles and geometry with
 * arithmetic on character width and row height, or paint a widget into an image and read back its
 * pixels or the numbers recorded while painting. The recorded numbers describe the last paint, so
 * each gutter test paints after its last change and before it reads them. The minimap tests send
 * mouse, wheel and hover events and follow the vertical scroll bar.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QWheelEvent>

#include "editor_test_support.h"
#include "ui/editor/minimap.h"

using namespace editor_test;

namespace {

// Joined without a trailing break, so the document has exactly n lines.
QString lines(int n, const QString& text = QStringLiteral("x")) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << text;
  return out.join('\n');
}

// grab() renders the widget right away, without waiting for the event loop; this also refreshes
// paintedNumbers().
QImage paint(QWidget* w) { return w->grab().toImage(); }

TEST(EditorGutter, TheCaretLineNumberIsInTheAccentColour) {
  Fixture f(lines(12));
  f.controller.setSelection(TextSelection::caret(f.controller.lineStart(6)));
  f.controller.notifyNow();
  paint(f.area());
  const QRgb accent = QColor::fromRgba(f.editor->params().colors.accent()).rgba();
  int seen = 0;
  for (const auto& [number, color] : f.editor->paintedNumbers()) {
    if (number == 7)
      EXPECT_EQ(color, accent);
    else
      EXPECT_NE(color, accent) << number;
    ++seen;
  }
  // Without this count the loop would also pass if no number had been painted.
  EXPECT_EQ(seen, 12);
}

TEST(EditorGutter, OnlyTheNumbersInViewAreLaidOutAndScrollingRepaintsThem) {
  Fixture f(lines(5000), QSize(600, 400));
  paint(f.area());
  ASSERT_FALSE(f.editor->paintedNumbers().empty());
  EXPECT_EQ(f.editor->paintedNumbers().front().first, 1);
  // 400 px hold 20 rows of 20 px; the margin leaves room for rows cut at the edges.
  EXPECT_LE(f.editor->paintedNumbers().size(), 22u);
  f.editor->verticalScroll()->setValue(20 * 1000);
  paint(f.area());
  // With the 4 px top padding, offset 20000 falls at (20000 - 4) / 20 = 999.8 rows, inside the
  // line with index 999, whose number is 1000.
  EXPECT_EQ(f.editor->paintedNumbers().front().first, 1000);
  EXPECT_LE(f.editor->paintedNumbers().size(), 22u);
  // The bound covers both paints and stays far below the 5000 lines, so lines out of view are not
  // laid out.
  EXPECT_LT(f.editor->layoutsMade(), 200);
}

TEST(EditorGutter, AWrappedLineShowsItsNumberOnceAndPushesTheNextDown) {
  CodeEditorParams p;
  p.wordWrap = true;
  p.minimap = false;
  Fixture f("a\n" + QString(3 * 30 - 5, u'w') + "\nb", QSize(400, 300), p);
  // A text width of 30 characters: the long line takes three rows.
  const int width =
      static_cast<int>(std::ceil(f.editor->gutterWidth() + 24 + 30 * f.editor->charWidth())) + 1;
  // The gutter and character widths are known only once the editor exists, so it is resized
  // afterwards. Rounding up and adding a pixel keeps the 30th column from being lost to a
  // fraction; 85 characters then fill rows of 30, 30 and 25.
  f.editor->resize(width, 300);
  ASSERT_EQ(f.editor->rows().rowsOf(1), 3);
  EXPECT_DOUBLE_EQ(f.editor->topOfLine(2) - f.editor->topOfLine(1), 3 * f.editor->lineHeight());
  paint(f.area());
  std::vector<int> numbers;
  for (const auto& n : f.editor->paintedNumbers()) numbers.push_back(n.first);
  // The wrapped line has three rows but adds a single number.
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
}

// line and column count from 1, while labelColumn and topRow count from 0.
struct LabelCase {
  const char* name;
  const char* text;
  int line;
  int column;
  int labelColumn;  // where the pill starts, in characters, before its 14 px gap
  int topRow;       // the row the caret stands in
};

class PresenceLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(PresenceLabel, StandsAfterTheLineOrTheCaretWhicheverIsFurther) {
  const LabelCase& c = GetParam();
  Fixture f(c.text);
  EditorPresence p;
  p.name = "Ada";
  p.color = Qt::red;
  p.line = c.line;
  p.column = c.column;
  const double w = f.editor->charWidth();
  const double h = f.editor->lineHeight();
  // The label follows the larger of the line's length and the caret's column: for "abc" with the
  // caret in column 8 that is max(3, 7) = 7 characters, then 8 px of text padding and the 14 px
  // gap.
  EXPECT_DOUBLE_EQ(f.editor->presenceLabelRect(p).x(), c.labelColumn * w + 8 + 14);
  // The label is 20 px high and centred in its row.
  EXPECT_DOUBLE_EQ(f.editor->presenceLabelRect(p).y(), c.topRow * h + (h - 20) / 2);
  // Column 1 is the left edge of the text; the caret rectangle starts one pixel before its
  // position.
  EXPECT_DOUBLE_EQ(f.editor->presenceCaretRect(p).x(), (c.column - 1) * w + 8 - 1);
}

INSTANTIATE_TEST_SUITE_P(Presences, PresenceLabel,
                         ::testing::Values(LabelCase{"empty_line", "a\n\nb", 2, 1, 0, 1},
                                           LabelCase{"inside_long_line", "abcdefghij", 1, 3, 10, 0},
                                           LabelCase{"caret_past_line", "abc", 1, 8, 7, 0},
                                           // Past the text: at the bottom of the last line, length 0.
                                           LabelCase{"past_the_end", "abc\ndef", 9, 2, 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditorPresence, LabelTextIsDarkOnLightColoursAndLightOnDarkOnes) {
  for (const auto& [color, dark] :
       {std::pair{QColor(0xF5, 0xE0, 0x70), true}, std::pair{QColor(0x40, 0x20, 0x90), false}}) {
    CodeEditorParams params;
    params.minimap = false;
    EditorPresence p;
    p.name = "MMMMMM";
    p.color = color;
    p.line = 1;
    p.column = 1;
    params.presences = {p};
    Fixture f("", QSize(600, 200), params);
    const QImage image = paint(f.area());
    // The label's rectangle is relative to the text, so the gutter and the top padding are added
    // to get its place in the image.
    const QRectF pill = f.editor->presenceLabelRect(p).translated(f.editor->gutterWidth(), 4);
    bool darkText = false;
    bool lightText = false;
    // The margins keep the scan inside the pill, away from its edges and the editor's background.
    for (int x = static_cast<int>(pill.x() + 24); x < pill.right() - 8; ++x) {
      for (int y = static_cast<int>(pill.y() + 4); y < pill.bottom() - 4; ++y) {
        const QColor c = image.pixelColor(x, y);
        // The pill colours have lightness of about 178 and 88, between the two limits, so only the
        // letters can set a flag.
        if (c.lightness() < 40) darkText = true;
        if (c.lightness() > 240) lightText = true;
      }
    }
    EXPECT_EQ(darkText, dark);
    EXPECT_EQ(lightText, !dark);
  }
}

// The strip at the left edge of claimed lines names who holds them; elsewhere it says nothing.
TEST(EditorPresence, TheClaimedStripTellsWhoHoldsTheLines) {
  CodeEditorParams params;
  params.minimap = false;
  EditorPresence p;
  p.name = "Claude Code";
  p.color = QColor(0xE0, 0x70, 0x40);
  p.line = 3;
  p.claimedRange = EditorPresence::Lines{3, 4};
  params.presences = {p};
  Fixture f(lines(8), QSize(600, 300), params);
  // Two pixels right of the gutter is on the strip; 60 px further is in the text.
  const double x = f.editor->gutterWidth() + 2;
  const double row = f.editor->lineHeight();
  const struct {
    const char* what;
    QPointF at;
    std::optional<QString> tip;
  } rows[] = {
      {"on the strip", {x, 4 + 2.5 * row}, QString("Claude Code holds these lines")},
      {"on its last line", {x, 4 + 3.5 * row}, QString("Claude Code holds these lines")},
      {"above it", {x, 4 + 1.5 * row}, std::nullopt},
      {"in the text beside it", {x + 60, 4 + 2.5 * row}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(f.editor->presenceTipAt(r.at), r.tip) << r.what;
}

TEST(MinimapGeometryTest, ShortAndLongDocuments) {
  MinimapGeometry shortDoc{.offset = 0, .maxExtent = 100, .viewport = 400, .height = 400, .rowHeight = 20};
  EXPECT_EQ(shortDoc.scrollTop(), 0);
  EXPECT_DOUBLE_EQ(shortDoc.sliderHeight(), 40);
  // The factor is scroll distance per pixel of slider travel: 100 over 10 px.
  EXPECT_DOUBLE_EQ(shortDoc.dragFactor(), 10);
  EXPECT_DOUBLE_EQ(shortDoc.offsetFor(30), 100);  // clamped at the end
  MinimapGeometry longDoc{
      .offset = 100000, .maxExtent = 100000, .viewport = 400, .height = 400, .rowHeight = 20};
  // At the greatest offset the slider's bottom edge meets the bottom of the strip.
  EXPECT_DOUBLE_EQ(longDoc.sliderTop() + longDoc.sliderHeight(), 400);
  // A 40 px slider in a 400 px strip has 360 px to travel.
  EXPECT_DOUBLE_EQ(longDoc.dragFactor(), 100000 / 360.0);
}

TEST(EditorMinimap, PressingCentresTheViewAndDraggingTheSliderMovesByTheFactor) {
  Fixture f(lines(2000, "some text here"), QSize(800, 400));
  Minimap* m = f.editor->minimap();
  QScrollBar* v = f.editor->verticalScroll();
  auto g = m->geometryNow();
  ASSERT_TRUE(g);
  // A press with the secondary button does nothing.
  mouse(m, QEvent::MouseButtonPress, QPoint(40, 300), Qt::RightButton, Qt::RightButton, 100);
  mouse(m, QEvent::MouseButtonRelease, QPoint(40, 300), Qt::RightButton, Qt::NoButton, 110);
  EXPECT_EQ(v->value(), 0);
  mouse(m, QEvent::MouseButtonPress, QPoint(40, 300), Qt::LeftButton, Qt::LeftButton, 200);
  // g was read before the press, while the view was still at the top.
  EXPECT_EQ(v->value(), static_cast<int>(std::lround(g->offsetFor(300))));
  mouse(m, QEvent::MouseButtonRelease, QPoint(40, 300), Qt::LeftButton, Qt::NoButton, 210);
  // The press scrolled the view and so moved the slider; its position has to be read again.
  g = m->geometryNow();
  const int slider = static_cast<int>(g->sliderTop() + g->sliderHeight() / 2);
  const int before = v->value();
  mouse(m, QEvent::MouseButtonPress, QPoint(40, slider), Qt::LeftButton, Qt::LeftButton, 300);
  EXPECT_EQ(v->value(), before);  // grabbing the slider jumps nowhere
  EXPECT_TRUE(m->sliderShown());
  mouse(m, QEvent::MouseMove, QPoint(40, slider + 10), Qt::NoButton, Qt::LeftButton, 310);
  // The scroll bar holds whole numbers, so the result may be off by a rounding step.
  EXPECT_NEAR(v->value(), before + 10 * g->dragFactor(), 1);
  mouse(m, QEvent::MouseButtonRelease, QPoint(40, slider + 10), Qt::LeftButton, Qt::NoButton, 320);
  EXPECT_FALSE(m->dragging());
  const int at = v->value();
  QWheelEvent wheel(QPointF(40, 40), QPointF(m->mapToGlobal(QPoint(40, 40))), QPoint(0, -37), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(m, &wheel);
  // The event carries a pixel delta of -37 and an angle delta of -120; the pixel delta is used,
  // and a negative one scrolls down.
  EXPECT_EQ(v->value(), at + 37);
}

TEST(EditorMinimap, DrawsLongLinesToColumnOneHundredTwentyAndMarksMatchesAndProblems) {
  Fixture f(QString(200, u'x') + "\nab\n\ncd", QSize(800, 300));
  f.controller.setMatches({{f.controller.lineStart(3), f.controller.lineStart(3) + 1}}, -1);
  f.controller.setDiagnostics({EditorDiagnostic{0, 1, "p", QColor(255, 0, 0), std::nullopt}});
  f.controller.notifyNow();
  const QImage image = paint(f.editor->minimap());
  // Four lines at 2 px each end near the top, so nothing is drawn at height 200.
  const QColor bg = image.pixelColor(50, 200);
  EXPECT_EQ(bg, editorBackground(f.editor->params().colors));  // no rows there: the opaque background
  // Line 0's bars end at 4 + 0.8 x 120 = 100 px, past the 96 px strip; its last 4 px are the problem mark.
  EXPECT_NE(image.pixelColor(90, 4 * 0.1 + 0.8), bg);
  // x = 94 lies in the strip's last 4 px, 92 to 95.
  EXPECT_EQ(image.pixelColor(94, 0).red(), 255);
  // The match of line 3 is a band over the whole width, 2 px high, below line 3's top.
  const int matchY = static_cast<int>(4 * 0.1 + 2 * 3) + 1;
  // The bars of "cd" end at 4 + 0.8 x 2 = 5.6 px, so at x = 60 only the match band can change the
  // colour.
  EXPECT_NE(image.pixelColor(60, matchY), bg);
  // Leaving the pointer over it shows the slider; leaving hides it.
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(f.editor->minimap(), &enter);
  EXPECT_TRUE(f.editor->minimap()->sliderShown());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(f.editor->minimap(), &leave);
  EXPECT_FALSE(f.editor->minimap()->sliderShown());
}

}  // namespace
