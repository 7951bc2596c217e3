/*
 * Checks parseInline, which splits a text into runs of markup and styled content. In the
 * table-driven cases each run is turned into its string form and the whole list is compared, so
 * the split, the order, the styles and the link targets are checked together. The separate tests
 * cover plainInline, the runs' offsets, and a nesting deep enough to overflow the stack of an
 * unbounded recursion.
 */
#include <gtest/gtest.h>

#include "markdown/md_document.h"

namespace {

QStringList runs(const QString& text) {
  QStringList out;
  // In this form a leading "~" marks a syntax run, B, I, S and C after the text stand for bold,
  // italic, strike and code, and "->" or "img:" comes before the target.
  for (const MdRun& r : parseInline(text)) out.append(toString(r));
  return out;
}

struct Case {
  const char* name;
  const char* text;
  QStringList runs;
};

class InlineCases : public testing::TestWithParam<Case> {};

TEST_P(InlineCases, parse) {
  const Case& c = GetParam();
  EXPECT_EQ(runs(QString::fromUtf8(c.text)), c.runs) << c.name;
}

// Markers are kept as runs of their own, not dropped: "a \\*b\\* c" gives each backslash as syntax
// and the star after it as text. A marker without a partner stays text, as in "*a**", where two
// stars do not close one. In "**a***" the last two stars close, so the first of the three becomes
// part of the bold text.
INSTANTIATE_TEST_SUITE_P(
    Markdown, InlineCases,
    testing::Values(
        Case{"escapes", "a \\*b\\* c", {"\"a \"", "~\"\\\"", "\"*b\"", "~\"\\\"", "\"* c\""}},
        Case{"bold and italic",
             "**bold** and *it*",
             {"~\"**\"", "\"bold\"B", "~\"**\"", "\" and \"", "~\"*\"", "\"it\"I", "~\"*\""}},
        Case{"both", "***both***", {"~\"***\"", "\"both\"BI", "~\"***\""}},
        Case{"snake case stays text", "snake_case_name", {"\"snake_case_name\""}},
        Case{"underscore italic", "_x_", {"~\"_\"", "\"x\"I", "~\"_\""}},
        Case{"single tilde", "~x~", {"\"~x~\""}}, Case{"strike", "~~x~~", {"~\"~~\"", "\"x\"S", "~\"~~\""}},
        Case{"nested emphasis",
             "*a **b** c*",
             {"~\"*\"", "\"a \"I", "~\"**\"I", "\"b\"BI", "~\"**\"I", "\" c\"I", "~\"*\""}},
        Case{"code span holding a backtick", "``a`b``", {"~\"``\"", "\"a`b\"C", "~\"``\""}},
        Case{"lone backtick", "a ` b", {"\"a ` b\""}},
        Case{"code is not scanned",
             "`*x*` *y*",
             {"~\"`\"", "\"*x*\"C", "~\"`\"", "\" \"", "~\"*\"", "\"y\"I", "~\"*\""}},
        Case{"link with title", "[docs](a.md 'Title')", {"~\"[\"", "\"docs\"->a.md", "~\"](a.md 'Title')\""}},
        Case{"angle destination", "[x](<a.md>)", {"~\"[\"", "\"x\"->a.md", "~\"](<a.md>)\""}},
        Case{"angle destination with blank and title",
             "[x](<a b.md> \"T\")",
             {"~\"[\"", "\"x\"-><a b.md> \"T\"", "~\"](<a b.md> \"T\")\""}},
        Case{"image",
             "![logo](img/logo.png)",
             {"~\"![\"", "\"logo\"img:img/logo.png", "~\"](img/logo.png)\""}},
        Case{"bare address",
             "See https://example.com/a.",
             {"\"See \"", "\"https://example.com/a\"->https://example.com/a", "\".\""}},
        Case{"address after a letter", "xhttps://a.b", {"\"xhttps://a.b\""}},
        Case{"no bare address inside a link",
             "[https://a.b](u)",
             {"~\"[\"", "\"https://a.b\"->u", "~\"](u)\""}},
        Case{"autolink", "<mailto:me@x.org>", {"~\"<\"", "\"mailto:me@x.org\"->mailto:me@x.org", "~\">\""}},
        Case{"hard break with blanks", "line  \nnext", {"\"line\"", "~\"  \"", "\"\nnext\""}},
        Case{"hard break with backslash", "a\\\nb", {"\"a\"", "~\"\\\"", "\"\nb\""}},
        Case{"unclosed link", "[a](b", {"\"[a](b\""}},
        Case{"bracket in code does not close",
             "[a`]`](u)",
             {"~\"[\"", "\"a\"->u", "~\"`\"->u", "\"]\"C->u", "~\"`\"->u", "~\"](u)\""}},
        Case{
            "emphasis in a link", "[*a*](u)", {"~\"[\"", "~\"*\"->u", "\"a\"I->u", "~\"*\"->u", "~\"](u)\""}},
        Case{"one star is not closed by two", "*a**", {"\"*a**\""}},
        Case{"strong closed by a longer run", "**a***", {"~\"**\"", "\"a*\"B", "~\"**\""}}));

TEST(MarkdownInline, plainInlineDropsMarkup) {
  EXPECT_EQ(plainInline(QStringLiteral("a \\*b\\* c")), QStringLiteral("a *b* c"));
  // Markers and the link's target vanish and the contents are joined. An opening bracket that
  // starts no link is kept, as the next check shows.
  EXPECT_EQ(plainInline(QStringLiteral("**x** [y](z) `c`")), QStringLiteral("x y c"));
  EXPECT_EQ(plainInline(QStringLiteral("no markup [here")), QStringLiteral("no markup [here"));
}

TEST(MarkdownInline, runsKeepOffsetsAndOrder) {
  const QString text = QStringLiteral("x **b _i_ [l](u)** `c` \\# end  \nz");
  // Below any real offset, so that a first run at 0 passes. After that each run must start later
  // than the one before it.
  int last = -1;
  for (const MdRun& r : parseInline(text)) {
    EXPECT_GT(r.start, last) << toString(r).toStdString();
    last = r.start;
    // Syntax and code runs must stand in the source at their offset, character for character.
    // Other runs are not compared here.
    if (r.syntax || r.code) {
      EXPECT_EQ(text.mid(r.start, r.text.size()), r.text);
    }
  }
}

TEST(MarkdownInline, deepNestingNeitherOverflowsNorLosesText) {
  // 50,000 nested links: past the nesting bound the text stays, styled as a link.
  QString text;
  const int depth = 50000;
  for (int i = 0; i < depth; ++i) text += u'[';
  text += u'x';
  for (int i = 0; i < depth; ++i) text += QStringLiteral("](u)");
  const QList<MdRun> out = parseInline(text);
  QString all;
  for (const MdRun& r : out) all += r.text;
  // The texts of all runs, markup included, must add up to the input of 250,001 characters, so
  // nothing is lost or given twice.
  EXPECT_EQ(all, text);
  // The outermost link still has to be recognised: its closing part is the last run, and the run
  // after its opening bracket carries its target.
  EXPECT_EQ(out.back().text, QStringLiteral("](u)"));
  EXPECT_EQ(*out[1].href, QStringLiteral("u"));
}

}  // namespace
