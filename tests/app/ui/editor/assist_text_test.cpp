/*
 * Runs short markdown texts through markdownBlocks, inlineMarkdown, plainMarkdown,
 * unescapeMarkdown and oneLine and compares the results with expected strings. Styled results are
 * hard to compare directly, so the two shape overloads write them back as text, judging a piece by
 * its format and not by its source marks. The parser and shape must get equal colours, because
 * bold and links are recognised by comparing colour values. Tables drive the parameterised tests,
 * and the first field of a row becomes the name of its test.
 */
#include <gtest/gtest.h>

#include <QFont>

#include "ui/editor/assist_text.h"
#include "look/colors.h"

namespace {

TarnColors dark() { return TarnColors(); }

// A block as text: its kind's letter, the marker, and the text with each styled piece marked
// by what sets it off (`code`, **bold**, _italic_, [link]).
QString shape(const RichText& t, const TarnColors& colors) {
  // Only the format ranges are walked, so text that lies in no range would be missing from the
  // result and fail the comparison.
  QString out;
  for (const QTextLayout::FormatRange& r : t.formats) {
    const QString piece = t.text.mid(r.start, r.length);
    const QTextCharFormat& f = r.format;
    // The first match wins: a piece with a background counts as code even when it is bold or
    // italic too. A style none of the branches knows falls through to unmarked text.
    if (f.hasProperty(QTextFormat::BackgroundBrush))
      out += u'`' + piece + u'`';
    else if (f.fontWeight() == 700 && f.foreground().color().rgba() == colors.text())
      out += QStringLiteral("**") + piece + QStringLiteral("**");
    else if (f.fontItalic())
      out += u'_' + piece + u'_';
    else if (f.foreground().color().rgba() == colors.accent())
      out += u'[' + piece + u']';
    else
      out += piece;
  }
  return out;
}

// Writes one row per block and joins the rows with a bar. An empty list gives an empty string,
// which is what the empty fence cases expect.
QString shape(const std::vector<AssistBlock>& blocks, const TarnColors& colors) {
  QStringList rows;
  for (const AssistBlock& b : blocks) {
    switch (b.kind) {
      case AssistBlock::Kind::paragraph:
        rows << "p:" + shape(b.text, colors);
        break;
      case AssistBlock::Kind::heading:
        rows << "h:" + shape(b.text, colors);
        break;
      case AssistBlock::Kind::listItem:
        rows << "li(" + b.marker + "):" + shape(b.text, colors);
        break;
      case AssistBlock::Kind::rule:
        rows << "hr";
        break;
      case AssistBlock::Kind::code:
        // Code is taken raw, without style marks, so the angle brackets around it can only come
        // from the highlighter or the source itself.
        rows << "code:" + b.text.text;
        break;
    }
  }
  return rows.join(" | ");
}

// Marks code as coloured, so a test sees the callback was used.
RichText marked(const QString& code, const QTextCharFormat& style) {
  RichText t;
  t.append("<" + code + ">", style);
  return t;
}

struct BlocksCase {
  const char* what;
  const char* text;
  // An empty value means no limit.
  std::optional<int> maxParagraphs;
  const char* blocks;
};

// The lambda that names the tests returns `what`, and GoogleTest accepts only unique names made of
// letters, digits and underscores there.
class MarkdownBlocks : public ::testing::TestWithParam<BlocksCase> {};

TEST_P(MarkdownBlocks, SplitAsTheMarkdownSubsetSays) {
  const BlocksCase& c = GetParam();
  // In the first row the highlighter receives "let x = 1;", without the language tag and the line
  // break before the closing fence, which gives "code:<let x = 1;>".
  EXPECT_EQ(shape(markdownBlocks(QString::fromUtf8(c.text), dark(), marked, c.maxParagraphs), dark()),
            QString::fromUtf8(c.blocks));
}

// With a limit of 3, the row "limit_counts_paragraphs_not_rules" keeps 1, the rule, 2 and 3 and
// drops 4 and 5, while the code after them still appears. A heading must stand alone in its
// paragraph: with a second line the hashes stay as text. An indented line after a list item
// becomes an item with an empty marker.
INSTANTIATE_TEST_SUITE_P(
    Texts, MarkdownBlocks,
    ::testing::Values(
        BlocksCase{"fence_of_any_language", "```rust\nlet x = 1;\n```\nafter", {}, "code:<let x = 1;> | p:after"},
        BlocksCase{"empty_fence", "```\n```", {}, ""},
        BlocksCase{"fence_without_newline", "```js```", {}, ""},
        BlocksCase{"heading", "## Word", {}, "h:**Word**"},
        BlocksCase{"heading_with_second_line", "## Word\nmore", {}, "p:## Word more"},
        BlocksCase{"seven_hashes", "####### x", {}, "p:####### x"},
        BlocksCase{"list_with_continuation", "- one\n- two\n  more", {}, "li(•):one | li(•):two | li():more"},
        BlocksCase{"numbered_list", "1) a\n2) b", {}, "li(1)):a | li(2)):b"},
        BlocksCase{"dotted_numbers", "3. c", {}, "li(3.):c"},
        BlocksCase{"paragraph_joined_and_collapsed", "a\nb   c\td", {}, "p:a b c\td"},
        BlocksCase{"blank_line_with_spaces_splits", "a\n   \nb", {}, "p:a | p:b"},
        BlocksCase{"rules", "---\n\n***\n\n___", {}, "hr | hr | hr"},
        BlocksCase{"limit_counts_paragraphs_not_rules", "1\n\n---\n\n2\n\n3\n\n4\n\n5\n```\ncode\n```", 3,
                   "p:1 | hr | p:2 | p:3 | code:<code>"},
        BlocksCase{"limit_drops_later_prose", "1\n\n2\n```\nc\n```\n3", 1, "p:1 | code:<c>"},
        BlocksCase{"indented_fence", "text\n   ```py\nx\n   ```", {}, "p:text | code:<x>"}),
    [](const auto& info) { return std::string(info.param.what); });

struct InlineCase {
  const char* what;
  const char* text;
  const char* shown;
};

class InlineMarkdown : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineMarkdown, SetsOffItsPieces) {
  const InlineCase& c = GetParam();
  QTextCharFormat root;
  // Plain pieces keep this colour. If it equalled the accent colour, shape would report them as
  // links.
  root.setForeground(QColor(1, 2, 3));
  EXPECT_EQ(shape(inlineMarkdown(QString::fromUtf8(c.text), root, dark()), dark()), QString::fromUtf8(c.shown));
}

// Strong text comes back with stars and emphasis with underscores whichever marks the source used,
// so "__b__" is expected as "**b**". Backslashes are doubled for C++: the parser sees "2 \* 3" and
// drops the backslash, but inside code it stays.
INSTANTIATE_TEST_SUITE_P(
    Texts, InlineMarkdown,
    ::testing::Values(InlineCase{"code", "call `f(x)` now", "call `f(x)` now"},
                      InlineCase{"code_not_unescaped", "`a\\*b`", "`a\\*b`"},
                      InlineCase{"empty_code_is_text", "``", "``"},
                      InlineCase{"strong", "a **b** c", "a **b** c"},
                      InlineCase{"strong_underscores", "__b__", "**b**"},
                      InlineCase{"emphasis", "*a* and _b_", "_a_ and _b_"},
                      InlineCase{"underscores_inside_a_word", "snake_case_name", "snake_case_name"},
                      InlineCase{"emphasis_does_not_cross_lines", "*a\nb*", "*a\nb*"},
                      InlineCase{"no_emphasis_before_blank", "* a*", "* a*"},
                      InlineCase{"link_text_only", "see [the docs](http://x/y) here", "see [the docs] here"},
                      InlineCase{"escaped_star", "2 \\* 3", "2 * 3"},
                      // Escaped markers open and close nothing.
                      InlineCase{"escaped_pair", "\\*not\\*", "*not*"},
                      InlineCase{"backslash_before_letter", "a\\b", "a\\b"},
                      InlineCase{"hostile_stars_stay_text", "*a *a *a", "*a *a *a"},
                      InlineCase{"code_before_strong_at_same_place", "`**x**`", "`**x**`"}),
    [](const auto& info) { return std::string(info.param.what); });

// A root of 14 px gives code of 13.5 px. A root that carries no size gives 12.5, the same as a
// root of 13 px would.
TEST(InlineMarkdown, CodeIsHalfAPixelSmallerThanTheRoot) {
  QTextCharFormat root;
  setFormatPixelSize(root, 14);
  const RichText t = inlineMarkdown("`x`", root, dark());
  ASSERT_EQ(t.formats.size(), 1);
  EXPECT_NEAR(formatPixelSize(t.formats[0].format), 13.5, 1e-6);
  EXPECT_NEAR(formatPixelSize(inlineMarkdown("`x`", QTextCharFormat(), dark()).formats[0].format), 12.5, 1e-6);
}

struct PlainCase {
  const char* what;
  const char* text;
  const char* plain;
};

class PlainMarkdown : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainMarkdown, FlattensToText) {
  EXPECT_EQ(plainMarkdown(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().plain));
}

// Fewer marks are handled here than in the styled form: emphasis with underscores stays, a fence
// loses its backticks but keeps the language tag, and "\." keeps its backslash. A rule leaves an
// empty line, and runs of line breaks shrink to two.
INSTANTIATE_TEST_SUITE_P(
    Texts, PlainMarkdown,
    ::testing::Values(PlainCase{"bold_and_code", "**Returns**: `int`", "Returns: int"},
                      PlainCase{"link", "[text](http://t)", "text"},
                      PlainCase{"empty_link_text_stays", "[](x)", "[](x)"},
                      PlainCase{"rule_emptied", "a\n---\nb", "a\n\nb"},
                      PlainCase{"heading_marks", "# Title\nbody", "Title\nbody"},
                      PlainCase{"emphasis_star_only", "*a* _b_", "a _b_"},
                      PlainCase{"fence_keeps_tag", "```js\nx\n```", "js\nx\n"},
                      PlainCase{"line_breaks_squeezed", "a\n\n\n\nb", "a\n\nb"},
                      PlainCase{"escapes", "a\\_b \\* \\.", "a_b * \\."}),
    [](const auto& info) { return std::string(info.param.what); });

// "\$" loses its backslash like the punctuation before it, while "\a" keeps it because a letter
// can't be escaped.
TEST(AssistText, UnescapeTakesOnlyMarkdownPunctuation) {
  EXPECT_EQ(unescapeMarkdown(u"\\\\ \\` \\* \\_ \\{ \\} \\[ \\] \\( \\) \\# \\+ \\- \\. \\! \\$ \\a"),
            "\\ ` * _ { } [ ] ( ) # + - . ! $ \\a");
}

TEST(AssistText, OneLineDropsBreaksAndDirectionControls) {
  EXPECT_EQ(oneLine(QString::fromUtf8("a\nb\r\u2028c\u202Ed\u2066e")), QString::fromUtf8("a b  c\u200Bd\u200Be"));
}

}  // namespace
