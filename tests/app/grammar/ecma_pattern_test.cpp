/*
 * Runs EcmaPattern on recorded pairs of pattern and text and compares the verdict. Each UTF-8
 * literal becomes a QString; compile yields a pattern that tests false when it was rejected, and
 * search on a good one answers Match, NoMatch or GaveUp. The first test covers the two plain
 * verdicts, the second runaway searches, a failed compile and a lone surrogate.
 */
#include <gtest/gtest.h>

#include "grammar/regex_compat.h"
#include "support/print.h"

namespace {

using Verdict = EcmaPattern::Verdict;

// Verdicts of JavaScript's RegExp (with the "u" flag, else without) on the
// same pattern and text.
TEST(EcmaPattern, SearchesAsJavaScriptDoes) {
  struct Row {
    const char* pattern;
    const char* text;
    // U+1F600 is two UTF-16 units in the QString but has to count as one character, hence Match
    // for "^.$" and NoMatch for "^..$".
    Verdict verdict;
  } rows[] = {
      {"^\\d+$", "123", Verdict::Match},
      {"^\\d+$", "\u0663", Verdict::NoMatch},
      {"^\\w+$", "\u00e9", Verdict::NoMatch},
      {"\\bfoo\\b", "a foo b", Verdict::Match},
      {"^a$", "a\n", Verdict::NoMatch},
      {"^a.b$", "a\nb", Verdict::NoMatch},
      {"^[^]$", "\n", Verdict::Match},
      {"^[]$", "", Verdict::NoMatch},
      {"^\\u00e9$", "\u00e9", Verdict::Match},
      {"^\\u{1F600}$", "\U0001F600", Verdict::Match},
      {"^.$", "\U0001F600", Verdict::Match},
      {"^..$", "\U0001F600", Verdict::NoMatch},
      {"(?<=a+)b", "aaab", Verdict::Match},
      {"(?<!a)b", "ab", Verdict::NoMatch},
      {"^(?<y>\\d{4})-\\k<y>$", "2020-2020", Verdict::Match},
      {"^\\s$", "\u00a0", Verdict::Match},
      {"^\\s$", "\u2003", Verdict::Match},
      {"^[\\s]$", "\t", Verdict::Match},
      {"^[x\\s]+$", "x\u3000x", Verdict::Match},
      {"^\\S$", "\u00a0", Verdict::NoMatch},
      {"\\/", "a/b", Verdict::Match},
      {"^(a|ab)(c|bcd)(d*)$", "abcd", Verdict::Match},
      {"^\\x41$", "A", Verdict::Match},
      {"^\\cJ$", "\n", Verdict::Match},
      {"^a{,2}$", "a{,2}", Verdict::Match},
      {"^[a-z-]+$", "a-b", Verdict::Match},
      {"\\1(a)", "a", Verdict::Match},
      {"^(?:https?|ftp)://[^\\s/$.?#].[^\\s]*$", "https://x.org/p", Verdict::Match},
      {"^\\p{L}+$", "\u00e9", Verdict::Match},
      {"^\\$\\{[^}]+\\}$", "${x}", Verdict::Match},
  };
  for (const Row& row : rows) {
    const auto pattern = EcmaPattern::compile(QString::fromUtf8(row.pattern));
    // Ends the test at once, since the next line dereferences the pattern; a wrong verdict there
    // lets the other rows run on.
    ASSERT_TRUE(pattern) << row.pattern;
    EXPECT_EQ(pattern->search(QString::fromUtf8(row.text)), row.verdict) << row.pattern << " on " << row.text;
  }
}

TEST(EcmaPattern, HostilePatternsGiveUpAndBrokenOnesDoNotCompile) {
  // The repeats can share out forty letters in exponentially many ways, and the "!" keeps each of
  // them from reaching "$".
  const QString attack = QString(40, u'a') + u'!';
  for (const char* source : {"^(a+)+$", "(a|a)*$", "^(\\w+\\s?)*$"}) {
    const auto pattern = EcmaPattern::compile(QString::fromUtf8(source));
    ASSERT_TRUE(pattern) << source;
    EXPECT_EQ(pattern->search(attack), Verdict::GaveUp) << source;
  }
  EXPECT_FALSE(EcmaPattern::compile(QStringLiteral("(["))) << "an unclosed class";
  // A lone surrogate in the text is a character of its own, not an error.
  const auto any = EcmaPattern::compile(QStringLiteral("^.$"));
  // Built from a QChar because decoding UTF-8 could not yield a lone surrogate.
  EXPECT_EQ(any->search(QString(QChar(0xD800))), Verdict::Match);
  EXPECT_TRUE(any->unicode());
}

}  // namespace
