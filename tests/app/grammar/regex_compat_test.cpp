#include "grammar/regex_compat.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include "support/print.h"

namespace {

const QString kLetters = QStringLiteral("A-Za-z") + QChar(0x00C0) + u'-' + QChar(0xFFFF);

TEST(ConvertOniguruma, TranslatesEachConstruct) {
  struct Row {
    const char* source;
    QString expected;
    bool caseSensitive;
  };
  const Row rows[] = {
      {"(?i)abc", "abc", false},
      {"(?im)abc", "abc", false},
      {"(?x) a b # comment\n c [ #]", "abc[ #]", true},
      {"(?x)a\\ b", "a\\ b", true},
      {"(?m)a", "a", true},
      {"a(?i)b", "ab", false},
      {"(?i:ab)c", "(?:ab)c", false},
      {"(?-i:ab)", "(?-i:ab)", true},
      {"(?m-x:ab)", "(?:ab)", true},
      {"\\h+", "[0-9A-Fa-f]+", true},
      {"[\\h_]", "[0-9A-Fa-f_]", true},
      {"\\H", "[^0-9A-Fa-f]", true},
      {"[\\H]", "[\\W]", true},
      {"\\Aabc\\z", "^abc$", true},
      {"abc\\Z", "abc$", true},
      // \G stays: PCRE2 anchors it at the search start.
      {"\\Gabc", "\\Gabc", true},
      {"(?!\\G)", "(?!\\G)", true},
      {"\\d\\b(a)\\1", "\\d\\b(a)\\1", true},
      {"[[:alpha:]_]", "[A-Za-z_]", true},
      {"[[:punct:]]", QStringLiteral("[!-\\/:-@\\[-`{-~]"), true},
      {"[[:^alpha:]]", "[\\[:^alpha:]]", true},
      {"[[:nope:]]", "[\\[:nope:]]", true},
      {"[a[b]c]", "[a\\[b]c]", true},
      {"[]a]", "[\\]a]", true},
      {"[^]a]", "[^\\]a]", true},
      {"(?>ab)", "(?:ab)", true},
      {"a*+b++c?+", "a*b+c?", true},
      {"a{2,3}+", "a{2,3}", true},
      {"a{2}+", "a{2}", true},
      {"\\++", "\\++", true},
      {"(?+)", "(?+)", true},
      {"a(?#note)b", "ab", true},
      {"a(?#unclosed", "a", true},
      {"\\p{L}+", "[" + kLetters + "]+", true},
      {"\\P{Lu}", "[^" + kLetters + "]", true},
      {"[\\p{L}_]", "[" + kLetters + "_]", true},
      {"[\\P{L}]", "[" + kLetters + "]", true},
      {"(?<=a)b(?<name>c)", "(?<=a)b(?<name>c)", true},
      {"abc\\", "abc\\", true},
  };
  for (const Row& row : rows) {
    const CompatPattern out = convertOniguruma(QString::fromUtf8(row.source));
    EXPECT_EQ(out.pattern, row.expected) << row.source;
    EXPECT_EQ(out.caseSensitive, row.caseSensitive) << row.source;
  }
}

TEST(ConvertOniguruma, EndsQuantifier) {
  struct Row {
    const char* source;
    int index;
    bool expected;
  };
  const Row rows[] = {
      {"a*", 1, true},    {"a+", 1, true},     {"a?", 1, true},  {"a{2}", 3, true},
      {"a{2,}", 4, true}, {"a{2,5}", 5, true}, {"a}", 1, false}, {"\\*", 1, false},
      {"\\\\*", 2, true}, {"(?", 1, false},    {"a", 0, false},  {"{x}", 2, false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(endsQuantifier(QString::fromUtf8(row.source), row.index), row.expected) << row.source;
}

TEST(CompileOniguruma, MatchesLikeTheGrammarMeans) {
  struct Row {
    const char* source;
    const char* line;
    int from;
    int start;  // -1: no match
    int end;
  };
  const Row rows[] = {
      {"(?i)select", "x SELECT", 0, 2, 8},
      {"\\h+", "zz0fA9g", 0, 2, 6},
      // "$" only at the very end, "." stops at line breaks.
      {"a$", "a\nb", 0, -1, -1},
      // ... and before a line feed that ends the text, which the tokenizer gives every line.
      {"a$", "a\n", 0, 0, 1},
      {"a.b", "a\rb", 0, -1, -1},
      // Lookbehind sees the text before the start position.
      {"(?<=x)y", "xy", 1, 1, 2},
      {"^a", "aa", 1, -1, -1},
      // \G anchors at the search start.
      {"\\Ga", "aa", 1, 1, 2},
      {"\\Gb", "ab", 0, -1, -1},
      {"(?!\\G)", "ab", 0, 1, 1},
      {"\\x{41}", "zA", 0, 1, 2},
      {"\\u0041", "zA", 0, 1, 2},
      // A bounded variable-length lookbehind, spread into fixed-length branches.
      {"(?<=(?:ab|c)d?)x", "cdx", 0, 2, 3},
      {"(?<=(?:ab|c)d?)x", "zx", 0, -1, -1},
      {"(?<![.$])\\bconst\\b", "a.const const", 0, 8, 13},
      // A back-reference to a group that did not take part matches the empty text.
      {"(a)?b\\1", "b", 0, 0, 1},
  };
  for (const Row& row : rows) {
    const PatternPtr pattern = compileOniguruma(QString::fromUtf8(row.source));
    ASSERT_TRUE(pattern) << row.source;
    const auto match = pattern->firstMatch(QString::fromUtf8(row.line), row.from);
    if (row.start < 0) {
      EXPECT_FALSE(match) << row.source;
      continue;
    }
    ASSERT_TRUE(match) << row.source;
    EXPECT_EQ(match->start(), row.start) << row.source;
    EXPECT_EQ(match->end(), row.end) << row.source;
  }
}

TEST(CompileOniguruma, RejectionsYieldNoneAndAreCached) {
  const char* rejected[] = {
      "(ab",
      "a{2}{3}x\\",
      // A nested class or negated POSIX name loses the class the grammar meant.
      "[[:^alpha:]]",
      "[-A-Z_a-z[^\\x00-\\x7F]]",
      // Unbounded lookbehinds are bounded only where every branch then has one length.
      "(?<=(a)\\s+)b",
      "(?<=\\w+\\s*)b",
  };
  for (const char* source : rejected) {
    EXPECT_FALSE(compileOniguruma(QString::fromUtf8(source))) << source;
    const qsizetype cached = compiledPatternCacheSize();
    EXPECT_FALSE(compileOniguruma(QString::fromUtf8(source))) << source;
    EXPECT_EQ(compiledPatternCacheSize(), cached) << source;
  }
  const PatternPtr a = compileOniguruma(QStringLiteral("ab+c"));
  EXPECT_EQ(a, compileOniguruma(QStringLiteral("ab+c")));
}

TEST(CompileOniguruma, GroupOffsetsComeFromTheEngine) {
  const PatternPtr pattern = compileOniguruma(QStringLiteral("(a+)(a)(x)?"));
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->groupCount(), 3);
  const auto match = pattern->firstMatch(QStringLiteral("aaa"), 0);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->start(1), 0);
  EXPECT_EQ(match->end(1), 2);
  EXPECT_EQ(match->start(2), 2);
  EXPECT_EQ(match->end(2), 3);
  EXPECT_FALSE(match->matched(3));
}

TEST(AdaptForPcre2, RewritesWhatPcre2SpellsDifferently) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"\\u00e9", "\\x{00e9}"},   {"[\\u0041-\\u005A]", "[\\x{0041}-\\x{005A}]"},
      {"\\\\u0041", "\\\\u0041"}, {"\\u12", "u12"},
      {"\\x{41}", "\\x{41}"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(adaptForPcre2(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;

  const Row spread[] = {
      {"(?<=(?:ab|c)d?)x", "(?<=ab|abd|c|cd)x"},
      {"(?<!\\.|\\$)x", "(?<!\\.|\\$)x"},
      {"(?<=a\\s{1,2})b", "(?<=a\\s|a\\s{2})b"},
      {"(?<=[ab]?c)d", "(?<=c|[ab]c)d"},
      {"(?<=(?=x)y?)z", "(?<=(?=x)|(?=x)y)z"},
      // Capture groups would be renumbered by spreading, unbounded repeats have no spelling.
      {"(?<=(a)b?)c", "(?<=(a)b?)c"},
      {"(?<=a*)b", "(?<=a*)b"},
      {"[(?<=a?)]", "[(?<=a?)]"},
  };
  for (const Row& row : spread)
    EXPECT_EQ(spreadLookbehinds(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;

  // With a bound, an unbounded repeat inside a lookbehind takes at most that many.
  const Row bounded[] = {
      {"(?<=a\\s+)b", "(?<=a\\s|a\\s{2})b"},
      {"(?<!^\\s*)b", "(?<!^|^\\s|^\\s{2})b"},
      {"(?<=a{3,})b", "(?<=a{3})b"},
      {"(?<=(?:ab)+)c", "(?<=ab|abab)c"},
      {"(?<=x\\s++)y", "(?<=x\\s|x\\s{2})y"},
      // Outside lookbehinds nothing changes; captures and too many branches stay as they are.
      {"a\\s+(?=\\s*b)", "a\\s+(?=\\s*b)"},
      {"(?<=(a)\\s+)b", "(?<=(a)\\s+)b"},
      {"(?<=[ab]+[cd]+[ef]+[gh]+[ij]+[kl]+[mn]+[op]+)x", "(?<=[ab]+[cd]+[ef]+[gh]+[ij]+[kl]+[mn]+[op]+)x"},
  };
  for (const Row& row : bounded)
    EXPECT_EQ(spreadLookbehinds(QString::fromUtf8(row.in), 2), QString::fromUtf8(row.out)) << row.in;
}

TEST(CompileOniguruma, UnboundedLookbehindsAreBoundedOnlyWhenNothingElseCompiles) {
  const QString spaces = QString(kLookbehindRepeatBound, u' ');
  struct Row {
    QString source;
    QString line;
    int start;  // -1: no match
  };
  const Row rows[] = {
      {"(?<=await\\s+)using", "await   using", 8},
      {"(?<=await\\s+)using", "using", -1},
      {"(?<!await\\s+)using", "await  using", -1},
      {"(?<!await\\s+)using", "x using", 2},
      // Runs longer than the bound are the one change: they no longer count as the repeat.
      {"(?<=await\\s+)using", "await" + spaces + "using", int(5 + spaces.size())},
      {"(?<=await\\s+)using", "await " + spaces + "using", -1},
      {"(?<!await\\s+)using", "await " + spaces + "using", int(6 + spaces.size())},
  };
  for (const Row& row : rows) {
    const PatternPtr pattern = compileOniguruma(row.source);
    ASSERT_TRUE(pattern) << row.source.toStdString();
    const auto match = pattern->firstMatch(row.line, 0);
    if (row.start < 0) {
      EXPECT_FALSE(match) << row.source.toStdString() << " on " << row.line.toStdString();
    } else {
      ASSERT_TRUE(match) << row.source.toStdString() << " on " << row.line.toStdString();
      EXPECT_EQ(match->start(), row.start) << row.source.toStdString() << " on " << row.line.toStdString();
    }
  }
  // A lookbehind with an exact spelling keeps it, also next to one that must be bounded.
  const PatternPtr exact = compileOniguruma(QStringLiteral("(?<=a|bc?)d"));
  const PatternPtr mixed = compileOniguruma(QStringLiteral("(?<=a|bc?)d(?<!x\\s*)"));
  ASSERT_TRUE(exact && mixed);
  EXPECT_EQ(exact->translated(), QStringLiteral("(?<=a|b|bc)d"));
  QStringList branches{QStringLiteral("x"), QStringLiteral("x\\s")};
  for (int n = 2; n <= kLookbehindRepeatBound; ++n) branches << QStringLiteral("x\\s{%1}").arg(n);
  EXPECT_EQ(mixed->translated(), "(?<=a|b|bc)d(?<!" + branches.join(u'|') + u')');
}

int gLimitWarnings = 0;
QtMessageHandler gPreviousHandler = nullptr;

void countLimitWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && QByteArray(context.category) == "velmora.grammar.regex")
    ++gLimitWarnings;
  else if (gPreviousHandler)
    gPreviousHandler(type, context, message);
}

TEST(CompileOniguruma, RunawayBacktrackingIsNoMatchLoggedOnce) {
  const PatternPtr pattern = compileOniguruma(QStringLiteral("(a+)+$"));
  ASSERT_TRUE(pattern);
  const QString line = QString(30, u'a') + u'b';
  gLimitWarnings = 0;
  gPreviousHandler = qInstallMessageHandler(countLimitWarnings);
  const auto first = pattern->firstMatch(line, 0);
  const auto second = pattern->firstMatch(line, 0);
  qInstallMessageHandler(gPreviousHandler);
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(gLimitWarnings, 1);
  // The same pattern still matches where it can.
  EXPECT_TRUE(pattern->firstMatch(QStringLiteral("aaa"), 0));
}

}  // namespace
