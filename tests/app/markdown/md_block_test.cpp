/*
 * Checks parseMarkdown by turning the blocks it returns into short strings and comparing them with
 * strings written by hand. In the table-driven cases a text goes through describeAll and describe
 * and ends as a list compare. The separate tests look at what those strings leave out: source
 * offsets, carriage returns, the children of quotes and how their parse is shared, and how table
 * rows are split, stored and compared. Line ranges count from zero and exclude their end, so a
 * block on the first line alone reads 0-1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "markdown/md_document.h"

namespace {

// One line per block: kind, line range, level, language and text (or items,
// or table cells), so a table of cases reads like the documents it checks.
QString describe(const MdBlock& b) {
  // The kind's text starts with its type name, and mid(12) cuts the 12 characters of
  // "MdBlockKind." to leave, say, "code". Renaming the enum type changes that length and breaks
  // the expected strings.
  QString s = toString(b.kind).mid(12) + QStringLiteral(" %1-%2").arg(b.startLine).arg(b.endLine);
  if (b.level) s += QStringLiteral(" h%1").arg(b.level);
  if (!b.language.isEmpty()) s += QStringLiteral(" [%1]").arg(b.language);
  // A line feed is shown as a bar to keep the description on one line, so a bar in an expected
  // string can be either: 'a | b|:::' holds one bar from the source and one line feed.
  if (!b.text.isEmpty()) s += QStringLiteral(" '%1'").arg(QString(b.text).replace(u'\n', u'|'));
  for (const MdListItem& it : b.items) {
    // "{1b • 'b'}" reads as depth 1, bullet, marker, text. The marker and text are filled in by
    // one three-argument call, so a "%1" inside an item's text is not taken for a placeholder.
    s += QStringLiteral(" {%1%2 %3 '%4'")
             .arg(it.depth)
             .arg(it.ordered ? "o" : "b", it.marker, QString(it.text).replace(u'\n', u'|'));
    // An item that is no task has no checked value and gets no suffix. For a task, checkOffset
    // must be set too, as it is dereferenced here. It counts from the start of the document: in "-
    // [x] done\n- [ ] open" the first box's character is at 3, the second at 11 + 3 = 14.
    if (it.checked)
      s += *it.checked ? QStringLiteral(" x@%1").arg(*it.checkOffset)
                       : QStringLiteral(" _@%1").arg(*it.checkOffset);
    s += u'}';
  }
  // Adds the header cells, one alignment per column and then each row after a slash. mid(8) cuts
  // "MdAlign.", so a table with two columns can read "a,b left right / 1,2".
  if (b.kind == MdBlockKind::table) {
    s += u' ' + b.header.join(u',');
    for (MdAlign a : b.aligns) s += u' ' + toString(a).mid(8);
    for (const QStringList& row : b.rows) s += QStringLiteral(" / ") + row.join(u',');
  }
  return s;
}

QStringList describeAll(const QString& text) {
  QStringList out;
  for (const MdBlock& b : parseMarkdown(text)) out.append(describe(b));
  return out;
}

struct Case {
  const char* name;
  const char* text;
  // One description per expected block, in document order. Blank lines between blocks belong to
  // none: in "- a\n\n- b\n\n\nafter" the list is 0-3 and the paragraph 5-6. An unclosed fence also
  // takes the empty line after the last line feed, hence 0-5 for "```\na\n\nb\n".
  QStringList blocks;
};

class BlockCases : public testing::TestWithParam<Case> {};

// Whole lists are compared, so a block too many or too few fails as well as one with wrong
// content.
TEST_P(BlockCases, parse) {
  const Case& c = GetParam();
  EXPECT_EQ(describeAll(QString::fromUtf8(c.text)), c.blocks) << c.name;
}

// The shapes the parser has to tell apart, from the line tests' fixed order.
INSTANTIATE_TEST_SUITE_P(
    Markdown, BlockCases,
    testing::Values(
        Case{"empty", "", {}}, Case{"only blank lines", "\n  \n\t\n", {}},
        Case{"fence with info", "```python title\nx = 1\n```", {"code 0-3 [python] 'x = 1'"}},
        Case{"tilde fence closed only by tildes",
             "~~~\na\n```\n~~~~\nb",
             {"code 0-4 'a|```'", "paragraph 4-5 'b'"}},
        Case{"longer backtick fence closes", "```\na\n````", {"code 0-3 'a'"}},
        Case{"backtick in info is no fence", "``` a`b\ntext", {"paragraph 0-2 '``` a`b|text'"}},
        Case{"indented fence strips its indent", "  ```\n   a\n b\nc\n  ```", {"code 0-5 ' a|b|c'"}},
        Case{"unclosed fence runs to the end", "```\na\n\nb\n", {"code 0-5 'a||b|'"}},
        Case{"closing hashes", "# Title ##", {"heading 0-1 h1 'Title'"}},
        Case{"no blank after hashes", "#Title", {"paragraph 0-1 '#Title'"}},
        Case{"seven hashes", "####### seven", {"paragraph 0-1 '####### seven'"}},
        Case{"setext level 1", "Text\n===", {"heading 0-2 h1 'Text'"}},
        Case{"setext single hyphen", "Text\n-", {"heading 0-2 h2 'Text'"}},
        Case{"setext joins lines", "one \n  two\n---", {"heading 0-3 h2 'one two'"}},
        Case{"rule beats list", "- - -\n* * *", {"rule 0-1", "rule 1-2"}},
        Case{"nested list depths", "- a\n  - b\n- c", {"list 0-3 {0b • 'a'} {1b • 'b'} {0b • 'c'}"}},
        Case{"one more space stays on the level", "- a\n - b", {"list 0-2 {0b • 'a'} {0b • 'b'}"}},
        Case{"ordered continuation", "1. one\n   continued", {"list 0-2 {0o 1. 'one|continued'}"}},
        Case{"ordered marker kept", "12) twelve", {"list 0-1 {0o 12) 'twelve'}"}},
        Case{"task items",
             "- [x] done\n- [ ] open\n- [x]no",
             {"list 0-3 {0b • 'done' x@3} {0b • 'open' _@14} {0b • '[x]no'}"}},
        Case{"blank then item continues the list",
             "- a\n\n- b\n\n\nafter",
             {"list 0-3 {0b • 'a'} {0b • 'b'}", "paragraph 5-6 'after'"}},
        Case{"blank then indented line continues", "- a\n\n  more\nlazy", {"list 0-4 {0b • 'a|more|lazy'}"}},
        Case{"list ends at a heading", "- a\n# h", {"list 0-1 {0b • 'a'}", "heading 1-2 h1 'h'"}},
        Case{"table", "| a | b |\n|:--|--:|\n| 1 | 2 |", {"table 0-3 a,b left right / 1,2"}},
        Case{
            "pipes in code and escaped", "x | y\n---\n`a|b` | a \\| b", {"table 0-3 x,y none / `a|b`,a | b"}},
        Case{"divider must hold a hyphen", "a | b\n:::", {"paragraph 0-2 'a | b|:::'"}},
        Case{"lazy quote", "> quote\nlazy\n> - x", {"quote 0-3 'quote|lazy|- x'"}},
        Case{"quote then list", "> a\n- b", {"quote 0-1 'a'", "list 1-2 {0b • 'b'}"}},
        Case{"ordered line joins a paragraph", "text\n2. item", {"paragraph 0-2 'text|2. item'"}},
        Case{"bullet line ends a paragraph",
             "text\n- item",
             {"paragraph 0-1 'text'", "list 1-2 {0b • 'item'}"}},
        Case{"html until blank", "<div>\n*a*\n\nafter", {"html 0-2 '<div>|*a*'", "paragraph 3-4 'after'"}},
        Case{"indented code", "    a\n\tb\n\n    c\n  \nd", {"code 0-4 'a|b||c'", "paragraph 5-6 'd'"}},
        Case{"paragraph keeps trailing blanks", "  a  \n b", {"paragraph 0-2 'a  |b'"}}));

TEST(MarkdownBlocks, crlfParsesLikeLf) {
  // Each line test sees the line without its carriage return, so these are
  // headings, items and rules as in an LF file; offsets still count the CRs.
  const QString lf = QStringLiteral(
      "# Title\n\n- a\n- [x] b\n\n---\n\nText\n===\n\n```js\ncode\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
  QString crlf = lf;
  // Only the line ends differ between the two texts, so kinds, line numbers and contents must
  // agree while the offsets move by one for each line feed passed.
  crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  const auto a = parseMarkdown(lf), b = parseMarkdown(crlf);
  // Fatal, because the loop uses the indexes of a in b. The item counts are checked the same way
  // before the items are read.
  ASSERT_EQ(a.size(), b.size());
  for (qsizetype i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].kind, b[i].kind) << i;
    EXPECT_EQ(a[i].startLine, b[i].startLine) << i;
    EXPECT_EQ(a[i].endLine, b[i].endLine) << i;
    EXPECT_EQ(a[i].text, b[i].text) << i;
    EXPECT_EQ(a[i].header, b[i].header) << i;
    EXPECT_EQ(a[i].rows, b[i].rows) << i;
    ASSERT_EQ(a[i].items.size(), b[i].items.size()) << i;
    for (qsizetype k = 0; k < a[i].items.size(); ++k) EXPECT_EQ(a[i].items[k].text, b[i].items[k].text);
    // The block's source lines, carriage returns and all.
    EXPECT_EQ(crlf.mid(b[i].start, b[i].end - b[i].start).count(u'\n'), b[i].endLine - b[i].startLine - 1);
    // A block's end lies after the carriage return of its last line and before the line feed,
    // which is also why the count above is one less than the number of lines.
    EXPECT_TRUE(crlf.mid(b[i].start, b[i].end - b[i].start).endsWith(u'\r')) << i;
  }
  // Block 0 is the heading and block 1 the list, so this is "- [x] b". Its x is at 16 in the LF
  // text and at 19 here, three line ends having come before it.
  const MdListItem& task = b[1].items[1];
  EXPECT_EQ(crlf[*task.checkOffset], u'x');
}

TEST(MarkdownBlocks, offsetsCoverTheSourceLines) {
  const QString text = QStringLiteral("# A\n\npara\ngraph\n\n> q\n> r\n\n- x\n  y\n\n    code\n");
  const QStringList lines = text.split(u'\n');
  for (const MdBlock& b : parseMarkdown(text)) {
    const QString expected = lines.mid(b.startLine, b.endLine - b.startLine).join(u'\n');
    EXPECT_EQ(text.mid(b.start, b.end - b.start), expected) << describe(b).toStdString();
  }
}

TEST(MarkdownBlocks, quoteChildrenAreParsedFromItsText) {
  const auto blocks = parseMarkdown(QStringLiteral("> # Inner\n> > deeper\n> - item"));
  ASSERT_EQ(blocks.size(), 1);
  QStringList children;
  // The quote's text has lost one marker per line, so "> > deeper" is left as "> deeper" and
  // parses as a quote again.
  for (const MdBlock& b : blocks[0].children()) children.append(describe(b));
  EXPECT_EQ(children,
            (QStringList{"heading 0-1 h1 'Inner'", "quote 1-2 'deeper'", "list 2-3 {0b • 'item'}"}));
  // A block that is no quote has no children, and asking for them gives an empty list.
  EXPECT_TRUE(parseMarkdown(QStringLiteral("para"))[0].children().isEmpty());
}

TEST(MarkdownBlocks, nestedQuotesAreParsedOnceAndAtMost32Deep) {
  // One line of 2,000 quote markers: past 32 quotes the rest is one paragraph.
  const QString text = QStringLiteral("> ").repeated(2000) + u'a';
  QList<MdBlock> level = parseMarkdown(text);
  int depth = 0;
  while (level.size() == 1 && level[0].kind == MdBlockKind::quote) {
    // Copied before children() is first called on this level, so the check below shows that a copy
    // taken earlier still gets the same parsed list.
    const MdBlock copy = level[0];
    // isSharedWith compares the storage, not the content, so a second parse with equal blocks
    // would fail the checks below.
    const QList<MdBlock> inner = level[0].children();
    // Read again, or through a copy: the blocks parsed the first time.
    EXPECT_TRUE(level[0].children().isSharedWith(inner)) << depth;
    EXPECT_TRUE(copy.children().isSharedWith(inner)) << depth;
    level = inner;
    ++depth;
  }
  EXPECT_EQ(depth, 32);
  ASSERT_EQ(level.size(), 1);
  EXPECT_EQ(describe(level[0]).left(16), "paragraph 0-1 '>");
  // Each quote takes off one marker, so after 32 of them 1,968 are left as plain text in front of
  // the a.
  EXPECT_EQ(level[0].text, QStringLiteral("> ").repeated(2000 - 32) + u'a');
}

TEST(MarkdownBlocks, splitTableRow) {
  // Bars at the ends of the line make no extra cells, a bar in a code span does not split, and an
  // empty line is one empty cell. In the last case the two backslashes before the bar do not
  // cancel out: the one next to the bar is dropped, the other stays, and the bar does not split.
  const QList<std::pair<QString, QStringList>> cases = {
      {"a|b|", {"a", "b"}},          {"| a | b |", {"a", "b"}}, {"a \\| b", {"a | b"}},
      {"`x|y` | z", {"`x|y`", "z"}}, {"a |b\\|", {"a", "b|"}},  {"", {""}},
      {" \\| x \\\\| y", {"| x \\| y"}},
  };
  for (const auto& [line, cells] : cases) {
    EXPECT_EQ(splitTableRow(line), cells) << line.toStdString();
    // The sizes without the texts are those of the texts.
    QList<std::pair<qsizetype, qsizetype>> sizes, want;
    // Lengths are those of the finished cell, trimmed and with escapes resolved: "a \\| b" gives
    // one cell of length 5 with 1 bar.
    for (const MdCellSize& size : tableCellSizes(line)) sizes.append({size.length, size.bars});
    for (const QString& cell : cells) want.append({cell.size(), cell.count(u'|')});
    EXPECT_EQ(sizes, want) << line.toStdString();
    QList<QStringView> stretches;
    tableCellStretches(line, stretches);
    EXPECT_EQ(stretches.size(), cells.size()) << line.toStdString();
  }
}

// A table's rows read the lines they were parsed from, whatever is done after to the text they
// came from (shared or copied) or to a copy of the rows.
TEST(MarkdownBlocks, tableRowsKeepWhatWasParsed) {
  // 150 rows with CRLF ends, each cell carrying its row number, so a row read from the wrong place
  // shows up as a wrong number.
  QString body;
  for (int r = 0; r < 150; ++r) body += QStringLiteral("| r%1 | x%1 |\r\n").arg(r);
  const QString table = QStringLiteral("| a | b |\r\n|---|---|\r\n") + body;
  struct Row {
    const char* what;
    QString text;
    // Done after parsing, to the text and to the parsed rows.
    std::function<void(QString&, MdTableRows&)> after;
    int row;
    QStringList cells;
  };
  // Static, so that the lambda below can write to it without a capture.
  static QChar raw[4096];
  const Row rows[] = {
      {"the text written where the rows share it", table,
       [](QString& text, MdTableRows&) { text.replace(QStringLiteral("r100"), QStringLiteral("gone")); }, 100,
       {"r100", "x100"}},
      {"the text written where a short table copied its lines", table + QString(20000, u'z'),
       [](QString& text, MdTableRows&) { text.replace(QStringLiteral("r100"), QStringLiteral("gone")); }, 100,
       {"r100", "x100"}},
      {"raw data overwritten", QString::fromRawData(raw, 0),
       [](QString&, MdTableRows&) { std::fill(std::begin(raw), std::end(raw), u'-'); }, 1, {"r1", "x1"}},
      {"a copy's row written, the same run", table, [](QString&, MdTableRows& rows) {
         // Writing through a copy must not reach the rows it was made from. This case reads the
         // row next to the written one, the next case the written row itself.
         MdTableRows copy = rows;
         copy.setLine(70, u"| new |");
       }, 71, {"r71", "x71"}},
      {"a copy's row written, that row", table, [](QString&, MdTableRows& rows) {
         MdTableRows copy = rows;
         copy.setLine(70, u"| new |");
       }, 70, {"r70", "x70"}},
      {"the rows' own row written", table, [](QString&, MdTableRows& rows) { rows.setLine(149, u" new | one "); },
       149, {"new", "one"}},
  };
  for (const Row& r : rows) {
    QString text = r.text;
    // An empty text marks the raw data case. The buffer has to be filled here, before parsing,
    // because its step overwrites it with hyphens, and fromRawData refers to the buffer without
    // copying it.
    if (text.isEmpty()) {
      const QString small = QStringLiteral("| a |\n|---|\n| r0 | x0 |\n| r1 | x1 |\n");
      std::copy(small.begin(), small.end(), raw);
      text = QString::fromRawData(raw, small.size());
    }
    QList<MdBlock> blocks = parseMarkdown(text);
    ASSERT_FALSE(blocks.isEmpty()) << r.what;
    ASSERT_EQ(blocks[0].kind, MdBlockKind::table) << r.what;
    // A reference, so that the step works on the block's own rows and not on a copy.
    MdTableRows& parsed = blocks[0].rows;
    r.after(text, parsed);
    EXPECT_EQ(parsed[r.row], r.cells) << r.what;
  }
}

TEST(MarkdownBlocks, tableRowsCompareByTheirCells) {
  struct Row {
    const char* what;
    QString a, b;
    bool equal;
  };
  const Row rows[] = {
      {"the same lines", "| 1 | 2 |", "| 1 | 2 |", true},
      {"other spacing around the bars", "| 1 | 2 |", "|1|2", true},
      {"another cell", "| 1 | 2 |", "| 1 | 3 |", false},
      {"one row more", "| 1 | 2 |", "| 1 | 2 |\n| 3 | 4 |", false},
  };
  for (const Row& r : rows) {
    // The body goes under a fixed two-column head. "| 1 | 2 |" and "|1|2" both split into 1 and 2,
    // so they compare equal though their source lines differ.
    const auto rowsOf = [](const QString& body) { return parseMarkdown("| h | i |\n|---|---|\n" + body)[0].rows; };
    EXPECT_EQ(rowsOf(r.a) == rowsOf(r.b), r.equal) << r.what;
  }
}

TEST(MarkdownBlocks, textForms) {
  const auto blocks = parseMarkdown(QStringLiteral("a\n\n# h"));
  EXPECT_EQ(toString(blocks[1]), QStringLiteral("MdBlock(MdBlockKind.heading, lines 2-3)"));
  EXPECT_EQ(toString(MdAlign::center), QStringLiteral("MdAlign.center"));
}

}  // namespace
