// The rendered preview: styles, block views kept across edits, task boxes, links, the empty
// state, images and the anchors of a laid-out column.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QWheelEvent>
#include <functional>

#include "editor/code_controller.h"
#include "look/colors.h"
#include "look/theme.h"
#include "ui/markdown_preview/md_preview.h"
#include "ui/markdown_preview/split_panes.h"
#include "support/event_loop.h"
#include "ui/kit/panels.h"

namespace {

// Holds a source and a preview of it, shown and laid out once. The source is declared first
// because the view is built on its address; it is also destroyed last, so the view never outlives
// it.
struct Fixture {
  CodeController source;
  MarkdownPreview view;
  explicit Fixture(const QString& text, MarkdownPreviewParams params = editableParams(), QSize size = {700, 600})
      : source(text, SyntaxTheme(), 2), view(&source, std::move(params)) {
    view.resize(size);
    view.show();
    QCoreApplication::processEvents();
  }
  static MarkdownPreviewParams editableParams() {
    MarkdownPreviewParams p;
    p.colors = nightScheme();
    p.editable = true;
    return p;
  }
  // One round of events can post work that only the next one handles, so a single pass after an
  // edit or a scroll could leave the layout half done.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Null stays null through the cast, and the callers test for it: a block far from the viewport
  // may have no view. The cast is right only while the widget part lies at the very start of the
  // view object.
  QWidget* block(int i) { return reinterpret_cast<QWidget*>(view.blockView(i)); }
  // The point is in the block's own coordinates. A failed assertion leaves only this helper; the
  // calling test runs on.
  void click(int i, QPoint at) {
    QWidget* b = block(i);
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, {}, at);
  }
};

// A paragraph past the bound shows its first characters and a marker: one of 60,000 words
// stands as tall as one of 20,000, while the source keeps every word.
TEST(MdPreviewLongText, AParagraphPastTheBoundIsCut) {
  // "word " is five characters, so 4000 words are 20,000 characters and 60,000 words are 300,000.
  // A missing view gives -1, which the first check below catches.
  const auto height = [](int words) {
    Fixture f(QStringLiteral("word ").repeated(words) + "\n\nafter\n");
    f.settle();
    return f.block(0) ? f.block(0)->height() : -1;
  };
  const int shortOne = height(2000);
  const int atBound = height(4000);
  const int longOne = height(60000);
  ASSERT_GT(shortOne, 0);
  // Shows that the height still grows between 2000 and 4000 words. Without this, a cut that came
  // far too early would pass the last check as well.
  EXPECT_GT(atBound, shortOne);
  EXPECT_LE(longOne, atBound + 40) << "the long paragraph is laid out only to its bound";
}

// A table of `rows` rows: the row's number and a link to it in each.
QString longTable(int rows) {
  QString text = QStringLiteral("| Row | Link | Note |\n| --- | --- | --- |\n");
  // Row r stands on source line r + 2, counted from 0, after the header and the divider; rowUnder
  // relies on this. Row 7 reads "| r7 | [go 7](t7) | some words |", so its first cell, link text
  // and link target all carry the same number.
  for (int r = 0; r < rows; ++r) text += QStringLiteral("| r%1 | [go %1](t%1) | some words |\n").arg(r);
  return text;
}

// Leaves editable at its default, and with no handler given onLink is an empty function.
MarkdownPreviewParams readOnlyParams(std::function<void(const QString&)> onLink = nullptr) {
  MarkdownPreviewParams p;
  p.colors = nightScheme();
  p.onLink = std::move(onLink);
  return p;
}

// Opening a table of thousands of rows shapes the cells of a few screens, and so does a jump to
// its middle or its end.
TEST(MdPreviewLongTable, OpeningAndScrollingShapeOnlyTheRowsNearTheViewport) {
  Fixture f(longTable(20000), readOnlyParams());
  QScrollBar* bar = f.view.verticalScroll();
  // 20,000 rows at more than 20 px each: the scroll range has to cover the whole table although
  // few rows are shaped. The three columns make over 60,000 cells, against the 3000 layouts
  // allowed next.
  EXPECT_GT(bar->maximum(), 20000 * 20) << "every row has its height";
  EXPECT_LT(f.view.layoutsMade(), 3000);
  for (const int value : {bar->maximum() / 2, bar->maximum()}) {
    // The counter runs on over the view's life, so each jump is judged by the difference.
    const qint64 before = f.view.layoutsMade();
    bar->setValue(value);
    f.settle();
    EXPECT_LT(f.view.layoutsMade() - before, 3000);
  }
}

// The rendered row at a height of the viewport, by the tap's source offset, its copied text and
// its link, all of which must name the same row: the first height from there down at which a
// drag catches a row's text and a click its link (a row's padding holds no text).
struct RowUnder {
  // Counted from 0 like the rows of longTable; -1 means that no text was caught at any height
  // tried.
  int tapped = -1;
  QString copied;
  QString link;
};

// The table must be block 0, and `opened` must be the very string that the fixture's link handler
// writes to. Heights are tried every 2 px over 40 px; the first that gives both a text and a link
// ends the search.
RowUnder rowUnder(Fixture& f, QString& opened, int viewportY) {
  RowUnder out;
  QWidget* block = reinterpret_cast<QWidget*>(f.view.blockView(0));
  // Two parents up from the column is the widget whose top edge is the top of the visible part, so
  // heights in it do not move with the scrolling.
  QWidget* viewport = f.view.column()->parentWidget()->parentWidget();
  for (int y = viewportY; y < viewportY + 40 && out.copied.isEmpty(); y += 2) {
    // A drag over the first cell of the row copies its text.
    const QPoint inColumn = f.view.column()->mapFrom(viewport, QPoint(0, y));
    // The drag is level and 90 px long. Copied cells are parted by line breaks, so the first line
    // is the first cell even if the drag reached the next one.
    f.view.selectBetween(inColumn, inColumn + QPoint(90, 0));
    out.copied = f.view.selectedText().section(u'\n', 0, 0);
    f.view.clearSelection();
    if (out.copied.isEmpty()) continue;
    const QPoint at = block->mapFrom(viewport, QPoint(0, y));
    const int offset = f.view.sourceOffsetForTap(0, QPoint(20, at.y()));
    // The breaks before the offset give the source line; taking off header and divider gives the
    // row. An offset in row r100 has 102 breaks before it, so this is 100.
    out.tapped = int(QStringView(f.source.text()).left(offset).count(u'\n')) - 2;
    // The link of the row, in its middle column.
    opened.clear();
    // Steps over the row 4 px at a time until the handler has filled `opened`, so the test needs
    // no knowledge of where the link column begins.
    for (int x = 60; x < block->width() && opened.isEmpty(); x += 4)
      QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(x, at.y()));
    out.link = opened;
    // Below a row's text a drag still catches it; a click there opens nothing.
    if (out.link.isEmpty()) out.copied.clear();
  }
  return out;
}

TEST(MdPreviewLongTable, ACellFarDownIsDrawnHitAndCopiedOnceScrolledTo) {
  QString opened;
  // The handler keeps a reference to `opened`, which is therefore declared before the fixture and
  // outlives it.
  Fixture f(longTable(5000), readOnlyParams([&opened](const QString& target) { opened = target; }));
  QScrollBar* bar = f.view.verticalScroll();
  struct Row {
    const char* what;
    // A function and not a number, because the scroll range can change as rows are measured. The
    // value is worked out just before each jump.
    std::function<int()> value;
  };
  const Row rows[] = {
      {"the middle", [&] { return bar->maximum() / 2; }},
      {"the end", [&] { return bar->maximum(); }},
      {"near the top again", [&] { return 9000; }},
      {"two thirds down", [&] { return bar->maximum() * 2 / 3; }},
  };
  for (const Row& r : rows) {
    bar->setValue(r.value());
    f.settle();
    const int middle = f.view.height() / 2;
    const RowUnder under = rowUnder(f, opened, middle);
    // Stops on -1 and also on a view that never left the top. Text and link are then compared with
    // the row that the tap named, so no row height has to be known.
    ASSERT_GT(under.tapped, 100) << r.what;
    EXPECT_EQ(under.copied, QStringLiteral("r%1").arg(under.tapped)) << r.what;
    EXPECT_EQ(under.link, QStringLiteral("t%1").arg(under.tapped)) << r.what;
    // The viewport shows the rows' text, not an empty box.
    const QImage shown = f.view.grab().toImage();
    // Samples every third pixel both ways. A blank box would have a few flat colours, while
    // smoothed letters bring in many shades.
    QSet<QRgb> colours;
    for (int y = 0; y < shown.height(); y += 3)
      for (int x = 0; x < shown.width(); x += 3) colours.insert(shown.pixel(x, y));
    EXPECT_GT(colours.size(), 8) << r.what;
  }
  // At the end the last row shows last.
  bar->setValue(bar->maximum());
  f.settle();
  // Begins 60 px above the bottom edge, so that all the 40 px searched lie inside the view. Rows
  // count from 0, hence 4999 for the last of 5000.
  const RowUnder last = rowUnder(f, opened, f.view.height() - 60);
  EXPECT_EQ(last.tapped, 4999);
  // All of the table is selected and copied, also the rows never laid out.
  f.view.selectAll();
  const QString all = f.view.selectedText();
  EXPECT_TRUE(all.startsWith(QStringLiteral("Row\nLink\nNote\nr0\ngo 0\nsome words\n"))) << all.left(80).toStdString();
  EXPECT_TRUE(all.endsWith(QStringLiteral("r4999\ngo 4999\nsome words"))) << all.right(80).toStdString();
  // The header and 5000 rows of three cells are 15,003 cells, one to a line, with 15,002 breaks
  // between them and none at the end.
  EXPECT_EQ(all.count(u'\n'), 5001 * 3 - 1);
}

// A copy of a long table reads its rows' cells from their source lines: after an edit it has
// the rows as they are now, also one it read just before.
TEST(MdPreviewLongTable, ACopyAfterAnEditHasTheEditedRows) {
  struct Row {
    const char* what;
    QString find;
    QString by;
    QString copied;
  };
  const Row rows[] = {
      {"the last row, read last by the copy before", "| r4999 |", "| last |", "last\ngo 4999\nsome words"},
      {"a row far down", "| r3000 |", "| third |", "\nthird\ngo 3000\n"},
      {"the header", "| Row |", "| Head |", "Head\nLink\nNote\nr0\n"},
  };
  for (const Row& r : rows) {
    Fixture f(longTable(5000), readOnlyParams());
    // This first copy reads every row before the edit, so cells remembered from it would show up
    // as stale in the second. It also proves that the expected text was not there already.
    f.view.selectAll();
    ASSERT_FALSE(f.view.selectedText().contains(r.copied)) << r.what;
    const qsizetype at = f.source.text().indexOf(r.find);
    ASSERT_GE(at, 0) << r.what;
    // The range runs from a start offset to an end offset that is not included; the second number
    // is not a length.
    f.source.replace(at, at + r.find.size(), r.by, EditKind::Typing);
    f.settle();
    f.view.selectAll();
    EXPECT_TRUE(f.view.selectedText().contains(r.copied)) << r.what;
  }
}

// A long table shown in the other colour scheme draws as one opened in it.
TEST(MdPreviewLongTable, ATableRestyledDrawsAsAFreshOne) {
  Fixture f(longTable(3000), readOnlyParams());
  f.view.verticalScroll()->setValue(f.view.verticalScroll()->maximum() / 3);
  f.settle();
  MarkdownPreviewParams day = readOnlyParams();
  day.colors = dayScheme();
  // The colours change on a view that is already scrolled and has rows shaped, so whatever it kept
  // from the night scheme has to be replaced.
  f.view.setParams(day);
  f.settle();
  Fixture fresh(longTable(3000), day);
  // The first round scrolls over guessed row heights, and measuring the rows found there can move
  // the page. The second sets the same value again, now with those rows measured.
  for (int round = 0; round < 2; ++round) {
    fresh.view.verticalScroll()->setValue(f.view.verticalScroll()->value());
    fresh.settle();
  }
  // The pictures can be compared only at the same scroll position, so a difference here ends the
  // test first.
  ASSERT_EQ(fresh.view.verticalScroll()->value(), f.view.verticalScroll()->value());
  EXPECT_EQ(f.view.grab().toImage(), fresh.view.grab().toImage());
}

// Typing in a table takes the changed row alone when that is all that changed; whatever the
// edit, the blocks are those of the source's text.
TEST(MdPreviewLongTable, EditsInATableLeaveTheBlocksOfTheSourcesText) {
  struct Row {
    const char* what;
    QString text;
    // The edit: `removed` characters replaced by `by`, `skip` characters into the first `find`.
    QString find;
    // For example, "r150 |" with skip 1 and removed 2 takes out "15", and the cell becomes "rmore
    // words0".
    qsizetype skip;
    qsizetype removed;
    QString by;
  };
  const QString table = longTable(300);
  // The table has a paragraph before it and a task list after it, so an edit that ends the table
  // early or turns its header into something else also has neighbours to disturb.
  const QString lf = QStringLiteral("Intro\n\n") + table + QStringLiteral("\n- [ ] after\n");
  const QString crlf = QString(lf).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  const QString r200 = QStringLiteral("| r200 | [go 200](t200) | some words |");
  // Some of the edits stay within a cell, and others change what the lines are. An "x" for the
  // first dash of the divider leaves no valid divider and so no table, and a backslash before a
  // bar joins two cells. In such cases taking over the changed row alone would give wrong blocks.
  const Row rows[] = {
      {"a header cell", lf, "Link |", 4, 0, "s"},
      {"a row's cell", lf, "r150 |", 1, 2, "more words"},
      {"the end of the last row", lf, "some words |\n\n", 12, 0, " x"},
      {"a row's bars removed: the table ends there", lf, r200, 0, r200.size(), "r200 no bars"},
      {"a bar escaped", lf, "r7 |", 3, 0, "\\"},
      {"the header made a heading", lf, "| Row", 0, 0, "# "},
      {"the header made a list item", lf, "| Row", 0, 0, "- "},
      {"the header under a paragraph", "Intro\n" + table, "Link |", 4, 0, "s"},
      {"the header under a list", "- item\n\n" + table, "| Row", 0, 0, "  "},
      {"the divider", lf, "| --- |", 2, 1, "x"},
      {"a row of a CR LF text", crlf, "r150 |", 1, 2, "more"},
      {"the header of a CR LF text", crlf, "Link |", 4, 0, "s"},
  };
  for (const Row& r : rows) {
    Fixture f(r.text);
    const qsizetype at = r.text.indexOf(r.find);
    ASSERT_GE(at, 0) << r.what;
    f.source.replace(at + r.skip, at + r.skip + r.removed, r.by, EditKind::Typing);
    f.settle();
    // A parse of the whole text from scratch is the measure. The comparison takes in every block,
    // so those after the edit must be right too.
    EXPECT_EQ(f.view.blocks(), parseMarkdown(f.source.text())) << r.what;
  }
}

// A long table typed into draws as the same table opened afresh, wherever it is scrolled to.
TEST(MdPreviewLongTable, AnEditedTableDrawsAsAFreshOne) {
  const QString table = longTable(3000);
  // Offset of the row's first bar. Two characters further on the cell's text begins, which is
  // where the rows below insert.
  const qsizetype row500 = table.indexOf(QStringLiteral("| r500 |"));
  struct Row {
    const char* what;
    qsizetype at;
    qsizetype removed;
    QString text;
    // Share of the scroll range set before the edit. 0.166 is about 500 / 3000 and brings row 500
    // into view; 0.5 puts it far above the view.
    double scrolled;
  };
  // The removal of 400 characters does not end on a row's edge: a row here is 39 characters with
  // its break, so ten rows go, and r510 loses its first ten characters. The last case inserts
  // before the final " |" and its break, and so still inside the cell.
  const Row rows[] = {
      {"a header cell grows", 2, 0, QStringLiteral("A much longer heading than before"), 0},
      {"a word in a row in view", row500 + 2, 0, QStringLiteral("wide "), 0.166},
      {"a row in view made two lines", row500 + 2, 0, QStringLiteral("word ").repeated(40), 0.166},
      {"a row added above the view", row500, 0, QStringLiteral("| new | row | here |\n"), 0.5},
      {"rows removed above the view", row500, 400, QString(), 0.5},
      {"a table cell at the end", table.size() - 3, 0, QStringLiteral(" end"), 1},
  };
  for (const Row& r : rows) {
    // QString's replace takes a position and a length, the controller's below a start and an end;
    // both make the same change.
    QString after = table;
    after.replace(r.at, r.removed, r.text);
    Fixture edited(table, readOnlyParams());
    QScrollBar* bar = edited.view.verticalScroll();
    // Scrolled before the edit, so that a change above the view has to be dealt with while the
    // view stands further down.
    bar->setValue(int(bar->maximum() * r.scrolled));
    edited.settle();
    edited.source.replace(r.at, r.at + r.removed, r.text);
    edited.settle();
    Fixture fresh(after, readOnlyParams());
    // Equal blocks come first: if the parse differed, a difference in the pictures would say
    // nothing about the drawing.
    ASSERT_EQ(edited.view.blocks(), fresh.view.blocks()) << r.what;
    // The same rows in view: the fresh one scrolled to where the edited one stands.
    fresh.view.verticalScroll()->setValue(bar->value());
    fresh.settle();
    if (fresh.view.verticalScroll()->value() != bar->value()) {
      // Its rows there were guessed until now; once measured it stands where the edited one does.
      fresh.view.verticalScroll()->setValue(bar->value());
      fresh.settle();
    }
    ASSERT_EQ(fresh.view.verticalScroll()->value(), bar->value()) << r.what;
    EXPECT_EQ(edited.view.grab().toImage(), fresh.view.grab().toImage()) << r.what;
  }
}

// The size is held to levels 1 to 6, while the muted colour asks for exactly 6. Level 9 therefore
// has the 9.2 of level 6 but not its colour.
TEST(MdStylesTest, HeadingLevelsClampForSizeButOnlyLevelSixIsMuted) {
  const MdStyles st(nightScheme(), 10);
  struct Row {
    const char* what;
    int level;
    double size;
    int weight;
    bool muted;
  };
  const Row rows[] = {
      {"level 0 as level 1", 0, 18.5, 900, false}, {"level 2", 2, 15, 900, false},
      {"level 3", 3, 12.5, 700, false},          {"level 6 is muted", 6, 9.2, 700, true},
      {"level 9: level 6's size, text colour", 9, 9.2, 700, false},
  };
  for (const Row& r : rows) {
    const MdTextStyle s = st.heading(r.level);
    EXPECT_DOUBLE_EQ(s.size, r.size) << r.what;
    EXPECT_EQ(s.font.weight(), r.weight) << r.what;
    // Compares two truths, so the rows that expect false also fail if a heading turns muted.
    EXPECT_EQ(s.color == QColor::fromRgba(nightScheme().muted()), r.muted) << r.what;
  }
}

TEST(MdInlineSpanTest, HidesMarkupAndMarksLinksOnlyWhenTappable) {
  const MdStyles st(nightScheme(), 15);
  struct Row {
    const char* what;
    QString text;
    MdInlineOptions options;
    QString rendered;
    QStringList targets;
  };
  // Stands in for a lookup of project paths: code with a slash becomes a link to itself, and other
  // code gives no target and stays plain.
  const MdCodeLink mapper = [](const QString& code) -> std::optional<QString> {
    if (code.contains('/')) return code;
    return std::nullopt;
  };
  // The same code text appears with and without the mapper, and the same link with and without
  // tapping. The rendered text must stay the same in both pairs; only the list of targets may
  // change.
  const Row rows[] = {
      {"emphasis markers do not show", "a **b** _c_ ~~d~~", {}, "a b c d", {}},
      {"a link with a handler", "see [docs](a.md) now", {.tappableLinks = true}, "see docs now", {"a.md"}},
      {"a link without a handler is not tappable", "[docs](a.md)", {}, "docs", {}},
      {"code naming a path, with a mapper", "open `src/a.c`", {.tappableLinks = true, .codeLink = mapper},
       "open src/a.c", {"src/a.c"}},
      {"code without a mapper stays code", "open `src/a.c`", {.tappableLinks = true}, "open src/a.c", {}},
      {"an image without a loader: its alt text", "![logo](x.png)", {}, "logo", {}},
  };
  for (const Row& r : rows) {
    const MdInlineSpan span = inlineSpan(r.text, st.body(), st, r.options);
    EXPECT_EQ(span.text, r.rendered) << r.what;
    QStringList targets;
    for (const MdLinkSpan& l : span.links) targets << l.target;
    EXPECT_EQ(targets, r.targets) << r.what;
  }
}

TEST(MdTableTest, WeightsAndWidthFollowTheLongestCell) {
  const QList<MdBlock> blocks =
      parseMarkdown("| a | bb | ccc |\n| - | - | - |\n| **long cell text here** | x |\n| y | z | w | extra |\n");
  ASSERT_EQ(blocks.size(), 1);
  const MdBlock& t = blocks[0];
  // "long cell text here" has 19 characters, its asterisks not counted. The other columns have at
  // most 2 and 3 characters and are raised to 4. The cell "extra" lies beyond the header's three
  // columns and adds no weight.
  EXPECT_EQ(mdTableWeights(t), (QList<int>{19, 4, 4}));
  const double natural = mdTableNaturalWidth({19, 4, 4}, 30);
  // 27 * 30 * 0.55 + 72 = 517.5. The rows below check this against the room given: at 2000 it
  // stands, at 400 it is cut to 400, and at 100 the floor of three columns at 120 each gives 360.
  EXPECT_DOUBLE_EQ(natural, 27 * 30 * 0.55 + 72);
  struct Row {
    const char* what;
    double available, want;
  };
  const Row rows[] = {
      {"room enough: natural size", 2000, natural},
      {"narrower than natural: the available width", 400, 400},
      {"very narrow: 120 per column", 100, 360},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(mdTableWidth(t, 30, r.available), r.want) << r.what;
}

// When not all fit, every column first gets its least width, and what remains is shared by how
// much each still lacks. In the third row the least widths take 260 of 710, leaving 450. The
// columns lack 0, 600 and 300, so they get 0, 300 and 150 more, which gives 60, 400 and 250.
TEST(MdTableTest, ColumnsTakeTheirOwnWidthWhileTheyFitAndShareTheRestByWeight) {
  const struct {
    const char* what;
    QList<double> least, intrinsic;
    double available;
    QList<double> want;
  } rows[] = {
      {"all fit: each its own", {60, 50, 90}, {80, 50, 200}, 1000, {80, 50, 200}},
      {"too wide: words kept, the rest by what each lacks", {80, 50, 100}, {80, 50, 900}, 600, {80, 50, 470}},
      {"two long ones share", {60, 100, 100}, {60, 700, 400}, 710, {60, 400, 250}},
      {"very narrow: 120 a column at least", {40, 40}, {300, 300}, 100, {120, 120}},
      {"words wider than the page: they stand, the table scrolls", {400, 400}, {500, 500}, 600, {400, 400}},
  };
  for (const auto& r : rows) EXPECT_EQ(mdTableColumnWidths(r.least, r.intrinsic, r.available), r.want) << r.what;
}

// A header in bold wider than its column's estimate by characters still keeps to one line
// while the page has room: the table is as high as one of one-letter cells.
TEST(MdTableTest, AShortBoldHeaderIsNotBrokenWhileThePageHasRoom) {
  // Both tables have one header and one row, so their heights are equal only if no word in the
  // first was broken over two lines.
  Fixture words("| Name | Count | Quantity |\n| - | - | - |\n| apple | 3 | 1 |\n", Fixture::editableParams(), {900, 400});
  Fixture letters("| a | b | c |\n| - | - | - |\n| d | e | f |\n", Fixture::editableParams(), {900, 400});
  ASSERT_NE(words.block(0), nullptr);
  ASSERT_NE(letters.block(0), nullptr);
  EXPECT_EQ(words.block(0)->height(), letters.block(0)->height());
}

TEST(MdTaskToggle, FlipsTheBracketCharacterOnly) {
  struct Row {
    const char* what;
    QString text;
    int offset;
    std::optional<QString> want;
  };
  // Offset 3 is the character between the brackets. The text is ten characters long, so offset 10
  // is the first one past it; an offset outside gives no text at all, not the unchanged one.
  const Row rows[] = {
      {"capital X clears", "- [X] done", 3, "- [ ] done"},
      {"lower x clears", "- [x] done", 3, "- [ ] done"},
      {"blank ticks with lower x", "- [ ] todo", 3, "- [x] todo"},
      {"negative offset", "- [ ] todo", -1, std::nullopt},
      {"past the text", "- [ ] todo", 10, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(mdToggledTask(r.text, r.offset), r.want) << r.what;
}

TEST(MdSvgSource, ReadsTheNameBeforeTheQuery) {
  struct Row {
    const char* what;
    QString source;
    bool svg;
  };
  // The name ends at the question mark and letter case does not matter, so "badge.SVG?style=flat"
  // counts while "shot.png?x.svg" does not.
  const Row rows[] = {
      {"upper-case suffix and a query", "badge.SVG?style=flat", true},
      {"plain svg", "a/b.svg", true},
      {"png", "shot.png", false},
      {"svg only in the query", "shot.png?x.svg", false},
  };
  for (const Row& r : rows) EXPECT_EQ(mdIsSvgSource(r.source), r.svg) << r.what;
}

TEST(MarkdownPreviewTest, TickingATaskBoxWritesTheSourceAndKeepsTheSelection) {
  Fixture f("# Tasks\n\n- [ ] one\n- [X] two\n\n> - [ ] quoted\n");
  // A caret in the heading, away from the boxes. Ticking swaps one character for one, so the caret
  // has to be found at the same offset afterwards.
  f.source.setSelection(TextSelection::caret(2));
  ASSERT_EQ(f.view.blocks().size(), 3);
  // 24 px for a row. The first box is clicked at 2 + 12 = 14 and the second at 2 + 24 + 4 + 12 =
  // 42, the 4 being the gap between items. The quoted one lies 17 px further right.
  const int row = int(15 * 1.6);
  f.click(1, QPoint(7, 2 + row / 2));
  EXPECT_EQ(f.source.text(), "# Tasks\n\n- [x] one\n- [X] two\n\n> - [ ] quoted\n");
  EXPECT_EQ(f.source.selection(), TextSelection::caret(2));
  // Lets the view take up the first tick before the second box is clicked.
  f.settle();
  f.click(1, QPoint(7, 2 + row + 4 + row / 2));
  EXPECT_EQ(f.source.text(), "# Tasks\n\n- [x] one\n- [ ] two\n\n> - [ ] quoted\n");
  // Inside a quote the box shows but does not toggle; the tap edits instead.
  f.settle();
  int edits = 0;
  QObject::connect(&f.view, &MarkdownPreview::editRequested, [&](int) { ++edits; });
  f.click(2, QPoint(17 + 7, 2 + row / 2));
  EXPECT_EQ(f.source.text(), "# Tasks\n\n- [x] one\n- [ ] two\n\n> - [ ] quoted\n");
  EXPECT_EQ(edits, 1);
}

TEST(MarkdownPreviewTest, ReadOnlyTaskBoxesDoNotToggle) {
  MarkdownPreviewParams p;
  p.colors = nightScheme();
  Fixture f("- [ ] one\n", p);
  // The same spot inside the first box that toggles in an editable preview, so the unchanged text
  // is due to the parameters and not to a click that missed.
  f.click(0, QPoint(7, 2 + 12));
  EXPECT_EQ(f.source.text(), "- [ ] one\n");
}

TEST(MarkdownPreviewTest, TypingKeepsTheViewsOfUnchangedBlocks) {
  QString text;
  for (int i = 0; i < 50; ++i) text += QStringLiteral("Paragraph %1 with some words.\n\n").arg(i);
  Fixture f(text);
  ASSERT_EQ(f.view.blocks().size(), 50);
  // Counts views ever made, not those alive. If it stays at 50 after the edits, no view was thrown
  // away and built again, not even that of the first paragraph, whose text changed.
  EXPECT_EQ(f.view.viewsMade(), 50);
  QWidget* last = f.block(49);
  // Two edits with no events between them, so the view meets both in one go. They add 6 and 10
  // characters, the 16 by which the last block's start must move although its text did not change.
  f.source.replace(0, 0, QStringLiteral("More. "));
  f.source.replace(0, 0, QStringLiteral("And more. "));
  f.settle();
  EXPECT_EQ(f.view.viewsMade(), 50);
  EXPECT_EQ(f.block(49), last);
  EXPECT_EQ(f.view.blocks()[49].start, text.indexOf("Paragraph 49") + 16);
  // A new block makes one view more; removing blocks drops their views.
  f.source.replace(f.source.length(), f.source.length(), QStringLiteral("Tail.\n"));
  f.settle();
  EXPECT_EQ(f.view.viewsMade(), 51);
  // One block is left of 51, and asking for the view of a block that is gone must give null.
  f.source.setValue({QStringLiteral("Only one."), {}, {}});
  f.settle();
  EXPECT_EQ(f.view.blocks().size(), 1);
  EXPECT_EQ(f.block(1), nullptr);
}

// The preview follows the source edit by edit; whatever came in one turn, its blocks and line
// count are those of the source's text.
TEST(MarkdownPreviewTest, EditsOfOneTurnLeaveTheBlocksOfTheSourcesText) {
  struct Row {
    const char* what;
    std::function<void(CodeController&)> edit;
  };
  const Row rows[] = {
      {"edits at three places, the later before the earlier",
       [](CodeController& c) {
         // Offsets refer to the text as the edit before left it. Going from 40 back to 3 keeps the
         // first edit's place valid for its own call, while the view has to sort the changes out
         // itself.
         c.replace(40, 40, QStringLiteral("\n\n# New\n"));
         c.replace(3, 9, QStringLiteral("- item\n"));
         c.replace(c.length(), c.length(), QStringLiteral("\ntail"));
       }},
      {"typing, then undoing it",
       [](CodeController& c) {
         // However many of the five letters the undo takes back, the blocks are compared with
         // whatever text the source then holds.
         for (int i = 0; i < 5; ++i) c.replace(10 + i, 10 + i, QStringLiteral("x"), EditKind::Typing);
         c.undo();
       }},
      {"a line break typed and removed again",
       [](CodeController& c) {
         c.replace(20, 20, QStringLiteral("\n"));
         c.replace(20, 21, QString());
       }},
      {"more edits than it keeps",
       [](CodeController& c) {
         // Swaps every third character up to offset 597, well inside the text of 1550 characters.
         // The length never changes, but 29 of the swaps put in line breaks, and others may
         // overwrite a break that parted two paragraphs.
         for (int i = 0; i < 200; ++i) c.replace(i * 3, i * 3 + 1, i % 7 == 0 ? QStringLiteral("\n") : QStringLiteral("y"));
       }},
      {"the whole text set", [](CodeController& c) { c.setValue({QStringLiteral("| a |\n| - |\n| 1 |\n"), {}, {}}); }},
  };
  QString text;
  for (int i = 0; i < 60; ++i) text += QStringLiteral("Paragraph %1 with words.\n\n").arg(i);
  for (const Row& r : rows) {
    Fixture f(text);
    r.edit(f.source);
    f.settle();
    EXPECT_EQ(f.view.blocks(), parseMarkdown(f.source.text())) << r.what;
    ASSERT_FALSE(f.view.anchors().isEmpty()) << r.what;
    // The last anchor carries the line count, so a count that drifted while the edits were
    // followed shows here even if the blocks are right.
    EXPECT_EQ(f.view.anchors().last().line, double(f.source.lineCount())) << r.what;
  }
}

TEST(MarkdownPreviewTest, OnlyViewsAroundTheViewportShowAndEachAtItsPlace) {
  QString text;
  for (int i = 0; i < 400; ++i) text += QStringLiteral("Paragraph %1 with some words.\n\n").arg(i);
  Fixture f(text);
  // Walks all blocks and skips those with no view yet or a hidden one. The bounds are loose on
  // purpose: some views must show, but fewer than half of the 400.
  const auto check = [&](const char* what) {
    int shown = 0;
    QWidget* previous = nullptr;
    for (int i = 0; i < f.view.blocks().size(); ++i) {
      QWidget* b = f.block(i);
      if (!b || b->isHidden()) continue;
      ++shown;
      // Shown views stand one below the other, never on top of each other.
      if (previous) EXPECT_EQ(b->y(), previous->y() + previous->height()) << what << " block " << i;
      EXPECT_EQ(b->width(), f.view.column()->width()) << what;
      previous = b;
    }
    EXPECT_GT(shown, 5) << what;
    EXPECT_LT(shown, 200) << what;
  };
  check("at the top");
  // At the top the last block may have no view at all or a hidden one. At the end block 0
  // certainly has one from before, so there only hidden will do.
  EXPECT_TRUE(f.block(399) == nullptr || f.block(399)->isHidden());
  f.view.verticalScroll()->setValue(f.view.verticalScroll()->maximum());
  f.settle();
  check("at the end");
  ASSERT_NE(f.block(399), nullptr);
  EXPECT_FALSE(f.block(399)->isHidden());
  EXPECT_TRUE(f.block(0)->isHidden());
}

// Blocks whose guessed heights are off: long wrapping paragraphs, lists, code and tables.
QString mixedDocument(int rounds) {
  QString text;
  for (int i = 0; i < rounds; ++i) {
    text += QStringLiteral("## Section %1\n\n").arg(i);
    // One to five copies by turns, so no single guess fits the height of all paragraphs. A round
    // makes five blocks: heading, paragraph, list, code and table. Block 5 * i is therefore the
    // heading of section i.
    text += QStringLiteral("A long paragraph that wraps over several rows of the column, ").repeated(1 + i % 5) + "\n\n";
    text += QStringLiteral("- one\n- two with `code`\n  - nested item that is long enough to wrap once or twice here\n\n");
    text += QStringLiteral("```\nint a = %1;\nint b = 2;\n```\n\n").arg(i);
    text += QStringLiteral("| a | b |\n| - | - |\n| %1 | two |\n\n").arg(i);
  }
  return text;
}

TEST(MarkdownPreviewTest, OpeningALongDocumentLaysOutOnlyAroundTheViewport) {
  Fixture f(mixedDocument(200));
  const qsizetype blocks = f.view.blocks().size();
  ASSERT_EQ(blocks, 1000);
  // At most a tenth of the 1000 blocks may get views. The scroll range must still be over 20
  // screens high, which can only come from estimates for the rest.
  EXPECT_LT(f.view.viewsMade(), 100);
  EXPECT_EQ(f.block(int(blocks) - 1), nullptr);
  EXPECT_GT(f.view.verticalScroll()->maximum(), 20 * f.view.height());
}

// A jump or a scroll lands on the text it aimed at although the blocks around it were only
// guessed before: those measured above the viewport move the page by what they grew.
TEST(MarkdownPreviewTest, JumpsAndScrollsOverGuessedBlocksLandOnTheirLine) {
  Fixture f(mixedDocument(200));
  QScrollBar* bar = f.view.verticalScroll();
  // Worked out anew on each call, because the place of a block moves as those above it are
  // measured. It is rounded since the scroll bar holds whole numbers.
  const auto blockTop = [&](int index) {
    return int(std::lround(f.view.columnTop() + f.view.offsetForLine(f.view.blocks()[index].startLine)));
  };
  struct Row {
    const char* what;
    int block;
  };
  // The order matters: each jump starts where the one before ended, so short steps up come after
  // long ones down, and views and measured heights carry over.
  const Row rows[] = {
      {"down to the middle", 500}, {"further down", 720},      {"up a little", 715},
      {"up a screen or so", 700},  {"back near the top", 40}, {"down past everything measured", 960},
  };
  for (const Row& r : rows) {
    bar->setValue(blockTop(r.block));
    f.settle();
    QWidget* b = f.block(r.block);
    ASSERT_NE(b, nullptr) << r.what;
    EXPECT_TRUE(b->isVisible()) << r.what;
    // In the page as it is now laid out, the aimed-at block starts at the viewport's top.
    EXPECT_EQ(bar->value(), blockTop(r.block)) << r.what;
    EXPECT_EQ(b->mapTo(f.view.column()->parentWidget()->parentWidget(), QPoint(0, 0)).y(), 0) << r.what;
  }
  // The end of the page is the end of the document, once measured.
  bar->setValue(bar->maximum());
  f.settle();
  // Measuring the last blocks can change the maximum, and the bar has to move with it to stay at
  // the end.
  EXPECT_EQ(bar->value(), bar->maximum());
  QWidget* last = f.block(int(f.view.blocks().size()) - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->isVisible());
}

// A block laid out again after an edit keeps the shaped texts that did not change; it must
// draw exactly as the same block laid out from scratch.
TEST(MarkdownPreviewTest, ABlockLaidOutAgainDrawsAsAFreshOne) {
  struct Row {
    const char* what;
    QString before;
    QString after;
  };
  const Row rows[] = {
      {"one item of a list", "- one\n- two\n- three\n", "- one\n- two and more\n- three\n"},
      {"an item removed", "- one\n- two\n- three\n", "- one\n- three\n"},
      {"ordered items renumbered", "1. a\n2. b\n3. c\n", "1. a\n1. b\n3. c\n"},
      {"two items swapped", "- one\n- two\n", "- two\n- one\n"},
      {"a task ticked", "- [ ] one\n- [ ] two\n", "- [ ] one\n- [x] two\n"},
      {"a table cell", "| a | b |\n| - | - |\n| 1 | 2 |\n", "| a | b |\n| - | - |\n| 1 | 22 |\n"},
      {"a heading's level", "# Title\n", "### Title\n"},
      {"a code body", "```\nint a;\nint b;\n```\n", "```\nint a;\nint bc;\n```\n"},
  };
  for (const Row& r : rows) {
    Fixture edited(r.before);
    ASSERT_NE(edited.block(0), nullptr) << r.what;
    (void)edited.block(0)->grab();
    // Sets the whole text on a preview that has already been drawn by the grab above, so shaped
    // texts exist that it can keep. The cases are ones where keeping the wrong one would show:
    // swapped items, new numbers, a changed heading level.
    edited.source.setValue({r.after, {}, {}});
    edited.settle();
    Fixture fresh(r.after);
    ASSERT_NE(edited.block(0), nullptr) << r.what;
    ASSERT_NE(fresh.block(0), nullptr) << r.what;
    // The size is checked apart from the picture, so a wrong height is told from wrong drawing.
    EXPECT_EQ(edited.block(0)->size(), fresh.block(0)->size()) << r.what;
    EXPECT_EQ(edited.block(0)->grab().toImage(), fresh.block(0)->grab().toImage()) << r.what;
  }
}

TEST(MarkdownPreviewTest, EmptySourceShowsTheInvitationExceptWhenCompact) {
  // Two blank lines make no block but are not an empty string either. The tap therefore asks to
  // edit at offset 2, the end of the text, and not at 0.
  Fixture f("\n\n");
  auto* label = f.view.findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(label->text(), "Nothing here yet. Tap to start writing.");
  QList<int> edits;
  QObject::connect(&f.view, &MarkdownPreview::editRequested, [&](int at) { edits << at; });
  QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_EQ(edits, QList<int>{2});
  f.source.setValue({QStringLiteral("text"), {}, {}});
  f.settle();
  EXPECT_FALSE(label->isVisible());

  MarkdownPreviewParams compact;
  compact.colors = nightScheme();
  compact.compact = true;
  Fixture c("", compact);
  // In the compact form the label and the scroll bar are not merely hidden; they do not exist, so
  // code that uses them has to allow for null.
  EXPECT_EQ(c.view.findChild<QLabel*>(), nullptr);
  EXPECT_EQ(c.view.verticalScroll(), nullptr);
}

TEST(MarkdownPreviewTest, CompactViewsTakeEightPixelsBetweenAndNoneAfterTheLast) {
  MarkdownPreviewParams compact;
  compact.colors = nightScheme();
  compact.compact = true;
  Fixture c("one\n\ntwo\n", compact, {400, 300});
  QWidget* a = c.block(0);
  QWidget* b = c.block(1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->y(), a->y() + a->height());
  // Both paragraphs are one line of equal height, so the difference is the gap, which belongs to
  // the upper view's own height. That is why the second can start right at the first one's lower
  // edge.
  EXPECT_EQ(a->height() - b->height(), 8);
  EXPECT_EQ(c.view.column()->height(), b->y() + b->height());
  // The preview asks for its full content height as its minimum, so whatever holds it is told how
  // much room it needs without scrolling.
  EXPECT_EQ(c.view.minimumHeight(), b->y() + b->height());
}

TEST(MarkdownPreviewTest, TappingALinkOpensItAndTappingTextAsksToEditThere) {
  QStringList opened;
  MarkdownPreviewParams p = Fixture::editableParams();
  p.onLink = [&](const QString& target) { opened << target; };
  Fixture f("[docs](notes/a.md#L3) and a **bold** tail\n", p);
  QList<int> edits;
  QObject::connect(&f.view, &MarkdownPreview::editRequested, [&](int at) { edits << at; });
  f.click(0, QPoint(6, 12));
  EXPECT_EQ(opened, QStringList{"notes/a.md#L3"});
  // The preview is editable, yet a tap on a link must not ask for editing as well.
  EXPECT_TRUE(edits.isEmpty());
  // Far right of the text: past the last run, the block's end.
  f.click(0, QPoint(f.block(0)->width() - 2, 12));
  ASSERT_EQ(edits.size(), 1);
  EXPECT_EQ(edits[0], f.view.blocks()[0].end);
}

TEST(MarkdownPreviewTest, AnchorsFollowTheLaidOutBlocks) {
  Fixture f("line one\nline two\nline three\n\n\n\n");
  const QList<MdAnchor> a = f.view.anchors();
  QWidget* b = f.block(0);
  ASSERT_NE(b, nullptr);
  ASSERT_GE(a.size(), 3);
  EXPECT_EQ(a[0], (MdAnchor{0, 0}));
  EXPECT_EQ(a[1], (MdAnchor{0, double(b->y())}));
  EXPECT_EQ(a[2], (MdAnchor{3, double(b->y() + b->height())}));
  EXPECT_DOUBLE_EQ(f.view.offsetForLine(1.5), b->y() + b->height() / 2.0);
  // Trailing blank lines map to the column's bottom.
  EXPECT_EQ(a.last(), (MdAnchor{7, double(f.view.column()->height())}));
  EXPECT_DOUBLE_EQ(f.view.lineForOffset(b->y() + b->height() / 2.0), 1.5);
}

TEST(MarkdownPreviewTest, ACopyButtonCopiesTheCodeAndSaysSoForAWhile) {
  Fixture f("```sh\necho hi\n```\n");
  QWidget* b = f.block(0);
  ASSERT_NE(b, nullptr);
  // Cleared first, so that text left over from elsewhere cannot pass for the copy. What is copied
  // leaves out the fences and the last line break.
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->width() - 4 - 12, 13));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "echo hi");
  // The tick shows, then the copy icon comes back.
  const QImage during = b->grab().toImage();
  // Keeps handling events until the block looks different from the moment after the click, for at
  // most five seconds.
  QTRY_VERIFY_WITH_TIMEOUT(b->grab().toImage() != during, 5000);
}

TEST(MarkdownPreviewTest, WideCodeAndTablesScrollSidewaysAndNothingElseDoes) {
  struct Row {
    const char* what;
    QString text;
    bool slides;
  };
  // The widget is 500 px wide, and five columns at 120 each need 600, so that table has to slide.
  // The paragraph is one unbroken word of 300 letters: even that must not make it scroll.
  const Row rows[] = {
      {"a long code line", "```\n" + QString(300, 'x') + "\n```\n", true},
      {"a short code line", "```\nshort\n```\n", false},
      {"a table held at 120 px a column, wider than the page",
       "| a | b | c | d | e |\n| - | - | - | - | - |\n| " + QString(40, 'w') + " | 2 | 3 | 4 | 5 |\n", true},
      {"a table that fits", "| a | b |\n| - | - |\n| 1 | 2 |\n", false},
      {"a paragraph", QString(300, 'y') + "\n", false},
  };
  for (const Row& r : rows) {
    Fixture f(r.text, Fixture::editableParams(), {500, 400});
    QWidget* b = f.block(0);
    ASSERT_NE(b, nullptr) << r.what;
    const QImage before = b->grab().toImage();
    const QPointF at(b->width() / 2.0, b->height() / 2.0);
    // A wheel turn that is purely sideways, sent straight to the block. Whether it slid is read
    // from the picture alone: if no pixel changed, nothing moved.
    QWheelEvent wheel(at, b->mapToGlobal(at), QPoint(), QPoint(-240, 0), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(b, &wheel);
    EXPECT_EQ(b->grab().toImage() != before, r.slides) << r.what;
  }
}

TEST(MarkdownPreviewTest, LocalImagesLoadOnceAndBrokenOnesKeepTheirAltText) {
  QHash<QString, int> asked;
  QImage png(40, 20, QImage::Format_ARGB32);
  png.fill(Qt::red);
  QByteArray bytes;
  {
    // The inner scope ends the buffer before the bytes are used.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");
  }
  MarkdownPreviewParams p = Fixture::editableParams();
  // Takes the name by value, since a coroutine's frame can outlast the caller's argument. The
  // counter and the bytes are held by reference and are declared before the fixture, so they
  // outlive it.
  p.loadImage = [&](QString src) -> QCoro::Task<std::optional<QByteArray>> {
    ++asked[src];
    if (src == "ok.png") co_return bytes;
    if (src == "bad.png") co_return QByteArray("not an image");
    co_return std::nullopt;
  };
  Fixture f("![a](ok.png) ![b](bad.png) ![c](gone.png) ![a](ok.png)\n", p);
  f.settle();
  // ok.png stands twice in the text but is asked for once. bad.png does deliver bytes, but they
  // are no image, so it has to end up with none, just like gone.png, whose loader gives nothing.
  EXPECT_EQ(asked.value("ok.png"), 1);
  EXPECT_EQ(asked.value("bad.png"), 1);
  ASSERT_TRUE(f.view.imageFor("ok.png").has_value());
  EXPECT_EQ(f.view.imageFor("ok.png")->size(), QSize(40, 20));
  EXPECT_FALSE(f.view.imageFor("bad.png").has_value());
  EXPECT_FALSE(f.view.imageFor("gone.png").has_value());
  // Web images are not fetched.
  EXPECT_FALSE(f.view.imageFor("https://example.invalid/x.png").has_value());
  // The lookups above must not start another load either.
  EXPECT_EQ(asked.value("ok.png"), 1);
}

TEST(SplitPanesTest, SideBySideFrom406AndTheFirstPaneAloneBelowTheDivider) {
  struct Row {
    const char* what;
    QSize size;
    bool side;
    QRect first;
    bool secondShown;
  };
  // The divider takes 6 px and the rest is halved: (406 - 6) / 2 = 200 side by side, and (300 - 6)
  // / 2 = 147 stacked. At a height of 5 not even the divider fits, so the first pane gets
  // everything and the second is hidden.
  const Row rows[] = {
      {"406 wide: side by side", {406, 300}, true, {0, 0, 200, 300}, true},
      {"405 wide: stacked", {405, 300}, false, {0, 0, 405, 147}, true},
      {"1000 wide at half", {1000, 300}, true, {0, 0, 497, 300}, true},
      {"5 high stacked: the first alone", {300, 5}, false, {0, 0, 300, 5}, false},
  };
  for (const Row& r : rows) {
    QWidget a, b;
    SplitPanes panes(&a, &b, 0.5, nullptr, nightScheme());
    panes.resize(r.size);
    panes.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(panes.sideBySide(), r.side) << r.what;
    EXPECT_EQ(a.geometry(), r.first) << r.what;
    EXPECT_EQ(b.isVisible(), r.secondShown) << r.what;
    // Both panes live on the stack, and a Qt parent deletes its children. They have to be let go
    // before the splitter reaches the end of its scope.
    panes.release();
  }
}

TEST(SplitPanesTest, ADragReportsAFractionHeldBetweenATwentiethAndFourFifths) {
  QWidget a, b;
  QList<double> reported;
  SplitPanes panes(&a, &b, 0.5, [&](double v) { reported << v; }, nightScheme());
  // 1006 less the divider's 6 leaves 1000 px to share, so a drag of 100 px is a tenth: 0.5 becomes
  // 0.6. The two far drags are held at 0.2 and 0.8.
  panes.resize(1006, 300);
  panes.show();
  QCoreApplication::processEvents();
  // Sends the handle's signal directly, so the sums are tested without a mouse.
  emit panes.handle()->dragged(100);
  emit panes.handle()->dragged(-1000);
  emit panes.handle()->dragged(1000);
  ASSERT_EQ(reported.size(), 3);
  EXPECT_DOUBLE_EQ(reported[0], 0.6);
  EXPECT_DOUBLE_EQ(reported[1], 0.2);
  EXPECT_DOUBLE_EQ(reported[2], 0.8);
  panes.release();
}

}  // namespace
