/*
 * Checks how a SyntaxTheme turns a list of scopes, outer first, into a text format. Rules are
 * matched against each scope, the results are laid over a base format, and the finished style is
 * stored in a cache the caller passes in. The table test covers rule matching, the later ones the
 * base format and the sharing of cached styles.
 */
#include "core/syntax_theme.h"

#include <gtest/gtest.h>

#include <QFont>

namespace {

const QColor kDefault = QColor::fromRgba(0xFFDCE1EA);
const QColor kGreen = QColor::fromRgba(0xFF00AA00);
const QColor kRed = QColor::fromRgba(0xFFAA0000);
const QColor kGrey = QColor::fromRgba(0xFF808080);
const QColor kBlue = QColor::fromRgba(0xFF0000AA);

struct Expect {
  QColor colour;
  bool italic;
  bool bold;
};

void expectStyle(const SyntaxStyle& style, const Expect& e, const char* what) {
  // The assertion leaves this helper before a null style is dereferenced below.
  ASSERT_TRUE(style) << what;
  EXPECT_EQ(style->foreground().color(), e.colour) << what;
  EXPECT_EQ(style->fontItalic(), e.italic) << what;
  EXPECT_EQ(style->fontWeight(), e.bold ? 600 : 400) << what;
}

TEST(SyntaxTheme, LongestWholeSegmentSelectorWinsAndInnerScopesOverrideOuter) {
  struct Row {
    const char* what;
    // Each rule is a selector, an optional colour, italic and bold. A false flag on an inner scope
    // does not undo an outer true: the punctuation row stays italic though its own rule is not.
    QList<SyntaxRule> rules;
    QStringList scopes;
    Expect expected;
  };
  const Row rows[] = {
      {"the longer selector wins",
       {{"string", kGreen, false, false}, {"string.quoted", kRed, false, false}},
       {"source.js", "string.quoted.double"},
       {kRed, false, false}},
      {"a selector longer than the scope matches nothing",
       {{"string.quoted.double.x", kRed, false, false}},
       {"source.js", "string.quoted.double"},
       {kDefault, false, false}},
      {"prefixes match by whole segments",
       {{"comment", kGrey, false, false}},
       {"source.js", "commentary"},
       {kDefault, false, false}},
      {"a selector equal to the scope matches",
       {{"comment", kGrey, false, false}},
       {"source.js", "comment"},
       {kGrey, false, false}},
      {"the inner colour with the outer italic",
       {{"comment.line", kGrey, true, false}, {"comment.line.punctuation", kBlue, false, false}},
       {"source.js", "comment.line", "comment.line.punctuation"},
       {kBlue, true, false}},
      {"a rule without colour leaves the colour to outer scopes",
       {{"meta.block", kGreen, false, false}, {"keyword", std::nullopt, false, true}},
       {"source.js", "meta.block", "keyword.control"},
       {kGreen, false, true}},
      {"of two equal selectors the first wins",
       {{"keyword", kRed, false, false}, {"keyword", kBlue, true, true}},
       {"source.js", "keyword"},
       {kRed, false, false}},
      {"descendant selectors match nothing",
       {{"source.js keyword", kRed, false, false}},
       {"source.js", "keyword"},
       {kDefault, false, false}},
      {"no scopes at all", {{"keyword", kRed, false, false}}, {}, {kDefault, false, false}},
  };
  for (const Row& row : rows) {
    const SyntaxTheme theme(row.rules, kDefault);
    // The cache key holds only the scopes, not the rules, so each theme needs its own cache. Two
    // rows share the key source.js|keyword yet expect red and the default colour.
    SyntaxStyleCache cache;
    expectStyle(theme.styleFor(row.scopes, QTextCharFormat(), cache), row.expected, row.what);
  }
}

TEST(SyntaxTheme, StyleStartsFromBaseAndSetsWeightEitherWay) {
  const SyntaxTheme theme({{"keyword", kRed, false, false}, {"strong", kRed, false, true}}, kDefault);
  QTextCharFormat base;
  base.setFontWeight(QFont::Bold);
  base.setFontItalic(true);
  base.setFontPointSize(13);
  SyntaxStyleCache cache;
  const SyntaxStyle plain = theme.styleFor({"source.t", "keyword"}, base, cache);
  // The base is bold and italic, but a matching rule without those flags resets both. The point
  // size, which no rule knows, is kept.
  EXPECT_EQ(plain->fontWeight(), 400);
  EXPECT_FALSE(plain->fontItalic());
  EXPECT_EQ(plain->fontPointSize(), 13);
  EXPECT_EQ(theme.styleFor({"source.t", "strong"}, base, cache)->fontWeight(), 600);
}

TEST(SyntaxTheme, EqualScopeListsShareOneCachedStyle) {
  const SyntaxTheme theme({{"keyword", kRed, false, false}}, kDefault);
  SyntaxStyleCache cache;
  const SyntaxStyle a = theme.styleFor({"source.t", "keyword"}, QTextCharFormat(), cache);
  const SyntaxStyle b = theme.styleFor({"source.t", "keyword"}, QTextCharFormat(), cache);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_TRUE(cache.contains(QStringLiteral("source.t|keyword")));
  // A scope that no rule matches still gets a style of its own.
  EXPECT_NE(theme.styleFor({"source.t", "other"}, QTextCharFormat(), cache).get(), a.get());
}

}  // namespace
