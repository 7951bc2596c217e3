// Editing in place: the live field over a block's source, what it writes into the document,
// how it follows and ends, its live styling, and the table grid with its written form.
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QXmlStreamReader>

#include "editor/code_controller.h"
#include "look/colors.h"
#include "markdown/md_edit.h"
#include "ui/markdown_preview/md_live.h"
#include "ui/markdown_preview/md_preview.h"
#include "ui/markdown_preview/md_table_editor.h"

namespace {

// Sends keys, clicks and calls to an editable preview and checks the document that results. Text
// typed into the live field reaches the source at once, and a change of the source inside the
// edited range comes back to the field, while one outside ends the edit. Tables are edited in a
// grid instead; TableFixture runs that grid without a preview and collects the tables it reports.
// MdTableText, which writes those tables and maps offsets to cells, is tested by itself and
// against cmark-gfm.
struct Fixture {
  // Declared before the view, which is built on its address and has to be destroyed first.
  CodeController source;
  MarkdownPreview view;
  QList<bool> editing;
  explicit Fixture(const QString& text)
      : source(text, SyntaxTheme(), 2), view(&source, params(this)) {
    view.resize(700, 600);
    view.show();
    // Keys go to the focused field, and focus needs an active window.
    view.activateWindow();
    settle();
  }
  // Runs while the fixture is still under construction, so it stores the pointer for later and
  // does not touch the object.
  static MarkdownPreviewParams params(Fixture* f) {
    MarkdownPreviewParams p;
    p.colors = nightScheme();
    p.editable = true;
    // Records starts and ends of editing in order, so a test can tell an edit that went on from
    // one that ended and began again.
    p.onEditingChanged = [f](bool on) { f->editing << on; };
    return p;
  }
  void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  MdLiveField* field() { return view.editorField(); }
  // Sends one key at a time, as a user would. A line feed goes in as Return, so the field decides
  // which line end is written.
  void type(const QString& keys) {
    for (QChar c : keys) {
      if (c == u'\n')
        QTest::keyClick(field(), Qt::Key_Return);
      else
        QTest::keyClicks(field(), QString(c));
    }
  }
};

TEST(MdInPlaceTest, ATapOpensTheParagraphsSourceAndTypingWritesThroughAsOneUndoStep) {
  Fixture f("# Title\n\nfirst line\nsecond **bold** line\n\nafter\n");
  // A copy, as typing changes the preview's blocks while the paragraph's start is still needed
  // below.
  const MdBlock para = f.view.blocks()[1];
  // The paragraph starts at 9, so the caret goes to 12, between "fir" and "st".
  f.view.editAt(para.start + 3);
  f.settle();
  ASSERT_TRUE(f.view.editing());
  EXPECT_EQ(f.view.live()->text(), "first line\nsecond **bold** line");
  EXPECT_EQ(f.view.absoluteSelection(), TextSelection::caret(para.start + 3));
  ASSERT_TRUE(f.field()->hasFocus());
  f.type("XY");
  EXPECT_EQ(f.source.text(), "# Title\n\nfirXYst line\nsecond **bold** line\n\nafter\n");
  // Two characters typed move the document's caret as well, from start + 3 to start + 5.
  EXPECT_EQ(f.source.selection(), TextSelection::caret(para.start + 5));
  // A blank line typed into the paragraph keeps one editor.
  f.type("\n\n");
  f.settle();
  EXPECT_TRUE(f.view.editing());
  EXPECT_EQ(f.view.live()->text(), "firXY\n\nst line\nsecond **bold** line");
  // The keystrokes are one typing run in the document's history.
  ASSERT_TRUE(f.source.undo());
  EXPECT_EQ(f.source.text(), "# Title\n\nfirst line\nsecond **bold** line\n\nafter\n");
  f.settle();
  EXPECT_EQ(f.view.live()->text(), "first line\nsecond **bold** line");
  // One entry for the whole test: neither the blank line nor the undo closed the edit and opened
  // it again.
  EXPECT_EQ(f.editing, QList<bool>{true});
}

TEST(MdInPlaceTest, ATapPutsTheCaretOnTheTappedCharactersSourceOffset) {
  struct Row {
    const char* what;
    QString text;
    int caret;  // where the editor's caret lands in the document
  };
  // In the first row 16 is just after the t of tail: the rendered "plain bold t" has 12
  // characters, and the four asterisks make it 16. In the second, the marker's 3 and two letters
  // make 5.
  const Row rows[] = {
      {"after a bold span, its markers stepped over", "plain **bold** tail\n", 16},
      {"a level-2 heading after its second character", "## Heading\n", 5},
  };
  for (const Row& r : rows) {
    Fixture f(r.text);
    QWidget* block = reinterpret_cast<QWidget*>(f.view.blockView(0));
    ASSERT_NE(block, nullptr) << r.what;
    // The x of the tapped character from the block's own layout, then a real click there.
    int x = 0;
    // Goes right from the left edge until the tap mapping reaches the wanted offset. Should it
    // jump past that offset, the loop stops too, and the caret check below fails.
    for (int px = 0; px < block->width(); ++px) {
      const int at = f.view.sourceOffsetForTap(0, QPointF(px, block->height() / 2.0));
      if (at >= r.caret) {
        x = px;
        break;
      }
    }
    // x is still 0 if no pixel reached the offset.
    ASSERT_GT(x, 0) << r.what;
    // A real click, so the path from the mouse event to the edit is covered and not just the
    // mapping.
    QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(x, block->height() / 2));
    f.settle();
    ASSERT_TRUE(f.view.editing()) << r.what;
    EXPECT_EQ(f.view.absoluteSelection(), TextSelection::caret(r.caret)) << r.what;
    EXPECT_EQ(f.view.live()->text(), r.text.trimmed()) << r.what;
  }
}

TEST(MdInPlaceTest, CrLfLineEndsStayInTheDocument) {
  Fixture f("one\r\ntwo\r\n\r\nthree\r\n");
  // Offset 5 is the t of two, as the CR and LF take 3 and 4.
  f.view.editAt(5);
  f.settle();
  ASSERT_TRUE(f.view.editing());
  EXPECT_EQ(f.view.live()->text(), "one\r\ntwo");
  // The editor stands in the block's place: the block is not shown beside it, before typing or after.
  const auto shown = [&](int i) {
    auto* w = reinterpret_cast<QWidget*>(f.view.blockView(i));
    return w && w->isVisible();
  };
  EXPECT_FALSE(shown(0));
  EXPECT_TRUE(shown(1));
  QTest::keyClick(f.field(), Qt::Key_End);
  f.type("?");
  f.settle();
  EXPECT_FALSE(shown(0));
  QTest::keyClick(f.field(), Qt::Key_Backspace);
  // The ? is gone again and the caret goes to the start of "two", so the next keys split the
  // paragraph there.
  QTest::keyClick(f.field(), Qt::Key_Home);
  f.type("\nnew");
  // Return wrote CR and LF, the line end this document uses, and not a bare LF.
  EXPECT_EQ(f.source.text(), "one\r\n\r\nnewtwo\r\n\r\nthree\r\n");
  // Deleting back over a line end takes the CR with it.
  for (int i = 0; i < 4; ++i) QTest::keyClick(f.field(), Qt::Key_Backspace);
  EXPECT_EQ(f.source.text(), "one\r\ntwo\r\n\r\nthree\r\n");
  // Typing at the block's end goes before the CR of its last line.
  QTest::keyClick(f.field(), Qt::Key_End);
  f.type("!");
  EXPECT_EQ(f.source.text(), "one\r\ntwo!\r\n\r\nthree\r\n");
  QTest::keyClick(f.field(), Qt::Key_Backspace);
  EXPECT_EQ(f.source.text(), "one\r\ntwo\r\n\r\nthree\r\n");
}

TEST(MdInPlaceTest, EscapeEndsTheEditOnceAndAHostEditSwitchesSilently) {
  Fixture f("alpha\n\nbeta\n");
  f.view.editAt(1);
  f.settle();
  // 8 lies in beta, which starts at 7. The edit moves there straight from alpha, without being
  // stopped first.
  f.view.editAt(8);
  f.settle();
  EXPECT_EQ(f.view.live()->text(), "beta");
  // The move between blocks is not reported, so a host sees one edit that goes on.
  EXPECT_EQ(f.editing, QList<bool>{true});
  ASSERT_TRUE(f.field()->hasFocus());
  QTest::keyClick(f.field(), Qt::Key_Escape);
  f.settle();
  EXPECT_FALSE(f.view.editing());
  EXPECT_EQ(f.editing, (QList<bool>{true, false}));
  // Opening and leaving without typing writes nothing.
  EXPECT_EQ(f.source.text(), "alpha\n\nbeta\n");
}

TEST(MdInPlaceTest, OutsideChangesFollowInsideTheRangeAndEndTheEditOutsideIt) {
  struct Row {
    const char* what;
    int from, to;
    QString with;
    bool stays;
    QString live;
  };
  // The rows outside the block hit alpha and, at 14, gamma. Replacing one letter by another shifts
  // no offsets, yet it still ends the edit.
  const Row rows[] = {
      {"inside the edited block", 7, 7, "**", true, "be**ta"},
      {"before it", 0, 1, "A", false, {}},
      {"after it", 14, 14, "!", false, {}},
  };
  for (const Row& r : rows) {
    Fixture f("alpha\n\nbeta\n\ngamma\n");
    f.view.editAt(9);
    f.settle();
    // The row that stays is moved on by two, from 7 to 9, the caret's own place in "be" and "ta".
    // The other rows are used as they stand.
    f.source.replace(r.from + (r.stays ? 2 : 0), r.to + (r.stays ? 2 : 0), r.with);
    f.settle();
    EXPECT_EQ(f.view.editing(), r.stays) << r.what;
    if (r.stays) {
      EXPECT_EQ(f.view.live()->text(), r.live) << r.what;
      // Text inserted from outside at the caret lands after it: the caret keeps its 2 in "be**ta".
      EXPECT_EQ(f.view.live()->selection(), TextSelection::caret(2)) << r.what;
    }
  }
}

TEST(MdInPlaceTest, TheTailAppendsAtMostTwoLineBreaksAndOpensAnEmptyParagraph) {
  struct Row {
    const char* what;
    QString text;
    QString after;
  };
  const Row rows[] = {
      {"no line break at the end", "text", "text\n\n"},
      {"one", "text\n", "text\n\n"},
      {"two", "text\n\n", "text\n\n"},
  };
  for (const Row& r : rows) {
    Fixture f(r.text);
    // Line breaks are topped up to two: two are added after "text", one after "text\n", none after
    // "text\n\n".
    f.view.appendBlock();
    f.settle();
    EXPECT_EQ(f.source.text(), r.after) << r.what;
    ASSERT_TRUE(f.view.editing()) << r.what;
    EXPECT_EQ(f.view.live()->text(), "") << r.what;
    // The empty paragraph begins at the very end of the document, so what is typed there is
    // appended.
    EXPECT_EQ(f.view.editStart(), r.after.size()) << r.what;
  }
}

TEST(MdInPlaceTest, CtrlBWrapsTheSelectionAndReachesTheDocument) {
  Fixture f("a word here\n");
  // The selection is given in document offsets; 2 to 6 is "word".
  f.view.editAt(2, TextSelection{2, 6});
  f.settle();
  QTest::keyClick(f.field(), Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(f.source.text(), "a **word** here\n");
}

TEST(MdInPlaceTest, CodeLinesDrawInTheTextColourOfTheScheme) {
  Fixture f("```\nplain code line\n```\n");
  // The opening fence line takes 0 to 3, so 5 is inside the code line.
  f.view.editAt(5);
  f.settle();
  MdLiveField* field = f.field();
  ASSERT_NE(field, nullptr);
  QImage image(field->size(), QImage::Format_ARGB32);
  // A known grey of 48, between the two limits counted below, so the background itself adds to
  // neither count.
  image.fill(0xFF303030);
  // DrawChildren alone leaves out the widget's own background, which keeps the grey fill in place.
  field->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // On a dark page the code must come out light, not in the painter's default black.
  int light = 0, black = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const int g = qGray(image.pixel(x, y));
      // The comparison adds 1 or 0, so both variables end up as pixel counts.
      light += g > 150;
      black += g < 8;
    }
  EXPECT_GT(light, 20);
  EXPECT_EQ(black, 0);
}

TEST(MdLiveStyling, MarksHeadingsFencesAndUnderlines) {
  // 15 is the base text size; the sizes in the rows are factors of it.
  const MdStyles st(nightScheme(), 15);
  struct Row {
    const char* what;
    MdBlockKind kind;
    int level;
    QString text;
    int line;
    double size;   // the line's text size
    bool dimmed;   // the line's first character is in the dim colour
  };
  // A line is styled by what it says as well as by its block: "## big" gets the size of a level-2
  // heading inside a block still called a paragraph. The underline of a setext heading gets its
  // size from the block's level, 1.
  const Row rows[] = {
      {"two hashes typed into a paragraph", MdBlockKind::paragraph, 0, "x\n## big", 1, 15 * 1.5, true},
      {"a plain paragraph line", MdBlockKind::paragraph, 0, "plain", 0, 15, false},
      {"a setext underline", MdBlockKind::heading, 1, "Title\n=====", 1, 15 * 1.85, true},
      {"a fence line", MdBlockKind::code, 0, "```js\nlet a\n```", 0, 15 * 0.86, true},
      {"a code line", MdBlockKind::code, 0, "```js\nlet a\n```", 1, 15 * 0.86, false},
      {"a list marker with its box", MdBlockKind::list, 0, "- [ ] task", 0, 15, true},
  };
  // The dim colour is the scheme's muted one at three quarters of opacity, and the formats below
  // must match it exactly.
  QColor dim = QColor::fromRgba(nightScheme().muted());
  dim.setAlphaF(0.75);
  for (const Row& r : rows) {
    MdLiveController c(st, r.kind, r.level, r.text);
    const QList<MdLiveController::Line> lines = c.lines();
    ASSERT_GT(lines.size(), r.line) << r.what;
    const MdLiveController::Line& l = lines[r.line];
    EXPECT_DOUBLE_EQ(l.style.size, r.size) << r.what;
    bool dimmed = false;
    // A format counts when it covers the line's first character, where a marker stands.
    for (const auto& f : l.formats)
      if (f.start == 0 && f.length > 0 && f.format.foreground().color() == dim) dimmed = true;
    EXPECT_EQ(dimmed, r.dimmed) << r.what;
    // The lines are the text, character for character.
    QStringList texts;
    for (const auto& line : lines) texts << line.text;
    EXPECT_EQ(texts.join(u'\n'), r.text) << r.what;
  }
}

TEST(MdTableTextTest, WritesPaddedColumnsEscapedPipesAndAlignedDividers) {
  struct Row {
    const char* what;
    QStringList header, aligns;
    QList<QStringList> rows;
    QString text;
  };
  // A column is as wide as its longest cell, but at least three, the room a divider such as :-:
  // needs. Cells are padded on the right whatever their alignment. Missing alignments and cells
  // are filled in as empty, cells beyond the header are dropped, and a line feed turns into a
  // blank, so "one two" makes its column seven wide.
  const Row rows[] = {
      {"the example", {"Name", "Qty"}, {"", "right"}, {{"Apple", "3"}},
       "| Name  | Qty |\n| ----- | --: |\n| Apple | 3   |"},
      {"narrow columns and every alignment", {"a", "b", "c", "d"}, {"left", "right", "center"}, {},
       "| a   | b   | c   | d   |\n| :-- | --: | :-: | --- |"},
      {"a pipe and a line feed in cells, short and long rows", {"x", "y"}, {},
       {{"a|b"}, {"one\ntwo", "2", "dropped"}},
       "| x       | y   |\n| ------- | --- |\n| a\\|b    |     |\n| one two | 2   |"},
      {"no table at all", {"", ""}, {}, {}, "|     |     |\n| --- | --- |"},
  };
  for (const Row& r : rows) EXPECT_EQ(MdTableText::write(r.header, r.aligns, r.rows).text, r.text) << r.what;
  const MdTableText t = MdTableText::write({"Name", "Qty"}, {}, {{"Apple", "3"}});
  // The header line is 16 characters with its line break, and so is the divider, so the body
  // starts at 32 and its cells at 34 and 42. The divider has no entry of its own.
  EXPECT_EQ(t.cellStarts, (QList<QList<int>>{{2, 10}, {34, 42}}));
}

TEST(MdTableTextTest, TheOffsetOfACellLiesInThatCell) {
  const struct {
    const char* what;
    QString source;
  } rows[] = {
      {"outer pipes", "| a | b | c |\n| - | - | - |\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |"},
      {"no outer pipes, an escaped pipe", "a | b \\| c | d\n- | - | -\n1 | 2 | 3"},
      {"indented, empty cells", "  |   | x |  |\n  | - | - | - |\n  |  |  | z |"},
  };
  for (const auto& r : rows) {
    // value(0) gives a default block if nothing was parsed, so a failure shows in the kind check
    // and not as an access out of range.
    const MdBlock table = parseMarkdown(r.source).value(0);
    ASSERT_EQ(table.kind, MdBlockKind::table) << r.what;
    // Row 0 is the header and body rows count from 1, hence the <=. Going from a cell to an offset
    // and back must end in the same cell, also where cells are empty.
    for (int row = 0; row <= table.rows.size(); ++row)
      for (int column = 0; column < table.header.size(); ++column)
        EXPECT_EQ(MdTableText::cellAt(r.source, MdTableText::offsetOfCell(r.source, row, column)),
                  std::pair(row, column))
            << r.what << " " << row << "," << column;
  }
}

// A click on a rendered cell edits that cell, wherever it lies in the table.
TEST(MdInPlaceTest, AClickOnATableCellEditsThatCell) {
  Fixture f("Intro\n\n| Name | Count |\n| - | - |\n| apple | 3 |\n| pear | 5 |\n\nafter\n");
  QWidget* block = reinterpret_cast<QWidget*>(f.view.blockView(1));
  ASSERT_NE(block, nullptr);
  const struct {
    const char* what;
    double x, y;  // fractions of the block
    std::pair<int, int> cell;
  } rows[] = {
      {"the header's first cell", 0.02, 1.0 / 6, {0, 0}},
      {"the first body row's first cell", 0.02, 3.0 / 6, {1, 0}},
      {"the last body row's first cell", 0.02, 5.0 / 6, {2, 0}},
  };
  for (const auto& r : rows) {
    // The previous row's grid has to close first, so that the rendered table is there to be
    // clicked.
    f.view.stopEditing(true);
    f.settle();
    // Asked for again, as the widget from before the edit may have been replaced.
    block = reinterpret_cast<QWidget*>(f.view.blockView(1));
    ASSERT_NE(block, nullptr) << r.what;
    QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(int(block->width() * r.x), int(block->height() * r.y)));
    f.settle();
    ASSERT_TRUE(f.view.tableEditor()) << r.what;
    EXPECT_EQ(f.view.tableEditor()->current(), r.cell) << r.what;
  }
}

// The grid's current cell shows however far down a long table it is: opened there, and moved by
// Enter and by Tab past a row's end.
TEST(MdInPlaceTest, TheGridsCurrentCellOfALongTableIsInView) {
  QString text = "| n | word |\n| --- | --- |\n";
  for (int r = 0; r < 3000; ++r) text += QStringLiteral("| %1 | w%1 |\n").arg(r);
  Fixture f(text);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::pair<int, int> cell;
  };
  // The steps run in order on one grid, so a step starts at the cell the last one reached. The
  // word 2000 is in grid row 2001, as the header is row 0. From (500, 1), the last column, one
  // step wraps to (501, 0).
  const Step steps[] = {
      {"opened at a cell far down", [&] { f.view.editAt(int(text.indexOf("| 2000 |") + 2)); }, {2001, 0}},
      {"Enter down a row", [&] { f.view.tableEditor()->next(); }, {2002, 0}},
      {"moved far up", [&] { f.view.tableEditor()->select(500, 1); }, {500, 1}},
      {"Tab past the row's end", [&] { f.view.tableEditor()->step(1); }, {501, 0}},
  };
  for (const Step& step : steps) {
    step.act();
    f.settle();
    MdTableEditor* grid = f.view.tableEditor();
    ASSERT_NE(grid, nullptr) << step.what;
    ASSERT_EQ(grid->current(), step.cell) << step.what;
    QWidget* viewport = f.view.column()->parentWidget()->parentWidget();
    // The current cell's field in the viewport's coordinates; contains demands the whole of it, so
    // a cell cut off at an edge fails.
    const QRect shown(grid->field()->mapTo(viewport, QPoint(0, 0)), grid->field()->size());
    EXPECT_TRUE(viewport->rect().contains(shown)) << step.what;
  }
}

TEST(MdTableTextTest, LocatesTheCellOfACaret) {
  const QString t = "| a | b \\| c | d |\n| - | - | - |\n| 1 | 2 | 3 |";
  struct Row {
    const char* what;
    int offset;
    std::pair<int, int> cell;
  };
  // The escaped pipe does not end a cell, so c still belongs to column 1. The divider has no row
  // and answers with the header's. Past the end the column is 3, one more than the last cell's
  // index, so the result can lie outside the table.
  const Row rows[] = {
      {"before the first pipe", 0, {0, 0}},
      {"in the first cell", 2, {0, 0}},
      {"after an escaped pipe", int(t.indexOf("c |")), {0, 1}},
      {"on the divider: the header", int(t.indexOf("- | - |")) + 4, {0, 1}},
      {"first body line", int(t.lastIndexOf("3")), {1, 2}},
      {"past the end", 9999, {1, 3}},
  };
  for (const Row& r : rows) EXPECT_EQ(MdTableText::cellAt(t, r.offset), r.cell) << r.what;
}

// The cells of the first table cmark-gfm finds, header first; none without the program.
std::optional<QList<QStringList>> gfmCells(const QString& markdown) {
  const QString program = QStandardPaths::findExecutable("cmark-gfm");
  if (program.isEmpty()) return std::nullopt;
  QProcess p;
  p.start(program, {"-e", "table", "-t", "xml"});
  p.write(markdown.toUtf8());
  // Closes the program's input; without an end of input it would go on waiting for more text.
  p.closeWriteChannel();
  if (!p.waitForFinished(60000)) return std::nullopt;
  QXmlStreamReader xml(p.readAllStandardOutput());
  QList<QStringList> rows;
  QString cell;
  bool inCell = false, inText = false;
  // Also ends on malformed XML, where the reader reports its end.
  while (!xml.atEnd()) {
    xml.readNext();
    const QString name = xml.name().toString();
    if (xml.isStartElement() && (name == "table_header" || name == "table_row")) rows.append(QStringList());
    if (xml.isStartElement() && name == "table_cell") {
      inCell = true;
      cell.clear();
    }
    if (xml.isStartElement() && (name == "text" || name == "code")) inText = true;
    if (xml.isEndElement() && (name == "text" || name == "code")) inText = false;
    // Characters are taken inside text and code elements only, which leaves out the line breaks
    // and indents between elements. They are appended, as one cell can hold several such elements.
    if (xml.isCharacters() && inCell && inText) cell += xml.text();
    if (xml.isEndElement() && name == "table_cell") {
      inCell = false;
      rows.last().append(cell);
    }
  }
  return rows;
}

TEST(MdTableTextTest, AWrittenTableReadsBackInCmarkGfmToTheSameCells) {
  const QStringList header{"Name", "Pipe | inside", "x"};
  const QList<QStringList> body{{"Apple", "a|b", ""}, {"  padded  ", "line\nfeed", "z"}};
  const MdTableText t = MdTableText::write(header, {"left", "center", "right"}, body);
  const auto cells = gfmCells(t.text + "\n");
  if (!cells) GTEST_SKIP() << "cmark-gfm is not installed";
  // Not quite what went in: the padding around a cell is trimmed and the line feed has become a
  // blank. The bars come back as plain characters.
  const QList<QStringList> want{header, {"Apple", "a|b", ""}, {"padded", "line feed", "z"}};
  EXPECT_EQ(*cells, want);
}

// A grid on its own, with caret as the offset in the source that picks the first current cell. The
// callback is set after construction, so the list holds what later calls report. The list stands
// before the editor and so outlives it.
struct TableFixture {
  QStringList reported;
  MdTableEditor editor;
  explicit TableFixture(const QString& source, int caret = 0)
      : editor(source, MdStyles(nightScheme(), 15), caret) {
    editor.onChanged = [this](const QString& t) { reported << t; };
    editor.resize(600, 300);
    editor.show();
    QCoreApplication::processEvents();
  }
  // Rows are joined by slashes and cells by commas, header first: "a,b / 1,2 / ," ends in an empty
  // row of two cells.
  QString cells() const {
    QStringList rows;
    for (int r = 0; r < editor.rows(); ++r) {
      QStringList row;
      for (int c = 0; c < editor.columns(); ++c) row << editor.cellText(r, c);
      rows << row.join(',');
    }
    return rows.join(" / ");
  }
};

TEST(MdTableEditorTest, TabsAndCommandsMoveTheCellAndReportTheTable) {
  const QString src = "| a | b |\n| - | - |\n| 1 | 2 |";
  TableFixture f(src, int(src.indexOf("2")));
  EXPECT_EQ(f.editor.current(), (std::pair{1, 1}));
  // Tab in the last cell appends a row and moves to its first cell.
  f.editor.step(1);
  EXPECT_EQ(f.editor.current(), (std::pair{2, 0}));
  EXPECT_EQ(f.cells(), "a,b / 1,2 / ,");
  EXPECT_EQ(f.reported.size(), 1);
  // Shift+Tab from the first header cell does nothing.
  f.editor.select(0, 0);
  f.editor.step(-1);
  EXPECT_EQ(f.editor.current(), (std::pair{0, 0}));
  // A second press of an alignment clears it.
  f.editor.align("center");
  EXPECT_EQ(f.editor.aligns(), (QStringList{"center", ""}));
  f.editor.align("center");
  EXPECT_EQ(f.editor.aligns(), (QStringList{"", ""}));
  // Deleting a row moves up; deleting the last of two columns moves to the first.
  f.editor.select(2, 1);
  // Row 2 is the last one, so the current cell goes to the row above and keeps its column.
  f.editor.deleteRow();
  EXPECT_EQ(f.editor.current(), (std::pair{1, 1}));
  f.editor.deleteColumn();
  EXPECT_EQ(f.editor.current(), (std::pair{1, 0}));
  EXPECT_EQ(f.cells(), "a / 1");
  // One column is left by now, and deleting it is refused: the count stays 1.
  f.editor.deleteColumn();
  EXPECT_EQ(f.editor.columns(), 1);
  // An edit that trimming takes away reports nothing.
  const int before = int(f.reported.size());
  MdLiveController* cell = f.editor.cell(1, 0);
  // The new text differs from "1" by trailing blanks alone, so the written table is the same as
  // before.
  cell->setValue({"1   ", TextSelection::caret(4), {}});
  EXPECT_EQ(f.reported.size(), before);
  EXPECT_EQ(f.reported.last(), "| a   |\n| --- |\n| 1   |");
}

// The grid reports the table written as MdTableText writes its cells, step after step: cells read
// from the source's lines (escaped bars, bars in code, rows short or long of cells) or typed,
// columns that grow and shrink, rows and columns added and removed.
TEST(MdTableEditorTest, EachReportIsTheTableItsCellsWrite) {
  const QString src =
      "| a | b | c |\n|:-|-:|:-:|\n| 1 \\| x | `p|q` | 3 |\n| longest cell |\n| 4 | 5 | 6 | 7 |\n|  | y |  |\n";
  // The first 4 is in the third body row, so the grid starts at (3, 0).
  TableFixture f(src, int(src.indexOf("4")));
  // Replaces the whole text of the current cell, so a step has to select its cell before it types.
  const auto type = [&](const QString& text) {
    MdLiveController* cell = f.editor.cell(f.editor.current().first, f.editor.current().second);
    ASSERT_NE(cell, nullptr);
    cell->setValue({text, TextSelection::caret(text.size()), {}});
  };
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  // One grid goes through these steps in order, and their row and column numbers count on the
  // steps before.
  const Step steps[] = {
      {"a cell typed within its column", [&] { type("44"); }},
      {"a cell typed past its column", [&] { type("a much longer cell than any"); }},
      {"the longest cell shrunk", [&] { type("4"); }},
      {"the longest cell of another column shrunk", [&] {
         // This cell holds "longest cell", which after the last step is the widest in column 0
         // again; the column has to narrow to the next widest.
         f.editor.select(2, 0);
         type("x");
       }},
      {"a bar typed", [&] { type("x | y"); }},
      {"a row added below", [&] { f.editor.insertRow(); }},
      {"a column added", [&] { f.editor.insertColumn(); }},
      {"a cell typed in the new column", [&] { type("new"); }},
      {"a body row from the source removed", [&] {
         // The row added below row 2 has moved the later ones down, so row 4 is now the source row
         // that began with 4.
         f.editor.select(4, 1);
         f.editor.deleteRow();
       }},
      {"a column from the source removed", [&] {
         f.editor.select(1, 0);
         f.editor.deleteColumn();
       }},
      {"aligned", [&] { f.editor.align("right"); }},
      {"the header typed", [&] {
         f.editor.select(0, 1);
         type("Head");
       }},
      {"Tab past the last cell", [&] {
         f.editor.select(f.editor.rows() - 1, f.editor.columns() - 1);
         f.editor.step(1);
       }},
  };
  for (const Step& step : steps) {
    const qsizetype before = f.reported.size();
    step.act();
    // A step that reported nothing would leave an older table in last(), so a new report is
    // demanded first.
    ASSERT_GT(f.reported.size(), before) << step.what;
    QStringList header;
    QList<QStringList> body;
    // The expected table is written afresh from the cells the grid answers with. A width or an
    // escape kept from an earlier step would show as a difference.
    for (int c = 0; c < f.editor.columns(); ++c) header << f.editor.cellText(0, c);
    for (int r = 1; r < f.editor.rows(); ++r) {
      QStringList row;
      for (int c = 0; c < f.editor.columns(); ++c) row << f.editor.cellText(r, c);
      body << row;
    }
    EXPECT_EQ(f.reported.last(), MdTableText::write(header, f.editor.aligns(), body).text) << step.what;
  }
}

// A table of thousands of rows opens in the grid with one cell's controller, its cells read from
// their lines as they are asked for; typing far down reports the table with that row changed.
TEST(MdTableEditorTest, ALongTableOpensWithOneCellController) {
  QString src = "| n | word |\n| --- | --- |\n";
  for (int r = 0; r < 5000; ++r) src += QStringLiteral("| %1 | w%1 |\n").arg(r);
  TableFixture f(src, int(src.indexOf("| 4000 |") + 2));
  // Just the current cell has a controller; one for each of the 10000 body cells would make
  // opening slow.
  EXPECT_EQ(f.editor.findChildren<MdLiveController*>().size(), 1);
  ASSERT_EQ(f.editor.current(), (std::pair{4001, 0}));
  // The header is row 0, so row 5000 is the one written for r = 4999. It is read without a
  // controller being made for it.
  EXPECT_EQ(f.editor.cellText(5000, 1), "w4999");
  f.editor.cell(4001, 0)->setValue({"edited", TextSelection::caret(6), {}});
  ASSERT_EQ(f.reported.size(), 1);
  // Built from the same loop as the source, with the one edited row put in; grid row 4001 is r =
  // 4000.
  QList<QStringList> body;
  for (int r = 0; r < 5000; ++r)
    body.append({r == 4000 ? QStringLiteral("edited") : QString::number(r), QStringLiteral("w%1").arg(r)});
  EXPECT_EQ(f.reported.last(), MdTableText::write({"n", "word"}, {"", ""}, body).text);
}

TEST(MdTableEditorTest, BoldInACellWithAnEscapedPipeKeepsTheTablesCells) {
  const QString src = "| x | y |\n| - | - |\n| a\\|b | c |";
  TableFixture f(src, int(src.indexOf("a")));
  ASSERT_EQ(f.editor.current(), (std::pair{1, 0}));
  MdLiveController* cell = f.editor.cell(1, 0);
  // The cell shows the bar without its backslash, so offsets in the cell and in the source differ
  // from here on.
  ASSERT_EQ(cell->text(), "a|b");
  // The caret just after the pipe; a toolbar command applies at the source selection.
  cell->setSelection(TextSelection::caret(2));
  // Setting a selection may report nothing; then the table is written here from the same cells, so
  // that the selection has a text to apply to.
  const QString table = f.reported.isEmpty() ? MdTableText::write({"x", "y"}, {}, {{"a|b", "c"}}).text
                                             : f.reported.last();
  // Offset 2 in "a|b" has to become the place after the backslash and bar. Taken as 2 in the
  // escaped text, it would fall between them; the asterisks would part the pair and the bare bar
  // would end the cell.
  const TextSelection s = f.editor.selectionInSource();
  const EditingValue bold = MdEdit::wrap({table, s, {}}, "**");
  const QList<MdBlock> blocks = parseMarkdown(bold.text);
  ASSERT_EQ(blocks.size(), 1);
  ASSERT_EQ(blocks[0].rows.size(), 1);
  EXPECT_EQ(blocks[0].rows[0].size(), 2) << bold.text.toStdString();
}

}  // namespace
