#include "grammar/regex_compat.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include "grammar/textmate.h"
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
      {"(?x) a (?# one) b # two\n c", "abc", true},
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
      // With (?x), a class holding an escaped "]", a nested class and "#" is kept whole.
      {"(?x) [^\\s[\\]#]]+ :", "a]b: #c:", 0, 2, 4},
      // A bounded variable-length lookbehind, spread into fixed-length branches.
      {"(?<=(?:ab|c)d?)x", "cdx", 0, 2, 3},
      {"(?<=(?:ab|c)d?)x", "zx", 0, -1, -1},
      {"(?<![.$])\\bconst\\b", "a.const const", 0, 8, 13},
      // Lookbehinds with groups, spread without renumbering them.
      {"(?<=x|(y))z", "az yz xz", 0, 4, 5},
      {"(?<=^|(^|[^:])\\s)a(b)\\2", "x:a x abb", 0, 6, 9},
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
      // Unbounded lookbehinds are bounded only where every branch then has one length.
      "(?<=\\w+\\s*)b",
      // A range whose ends are out of order.
      "[\\x{10FFFF}-\\x{10000}]",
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
      // Groups keep their numbers in a branch-reset group; a repeated group has no spelling.
      {"(?<=(a)b?)c", "(?|(?<=(a))|(?<=(a)b))c"},
      {"(?<=(a)|b(c))d", "(?|(?<=(a)())|(?<=()b(c)))d"},
      // Oniguruma takes no groups in a negative lookbehind.
      {"(?<!x|(y))z", "(?<!x|(y))z"},
      {"(?<=(ab)?c?)d", "(?<=(ab)?c?)d"},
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
      {"(?<=(a)\\s+)b", "(?|(?<=(a)\\s)|(?<=(a)\\s{2}))b"},
      {"(?<=[ab]+[cd]+[ef]+[gh]+[ij]+[kl]+[mn]+[op]+[qr]+[st]+)x",
       "(?<=[ab]+[cd]+[ef]+[gh]+[ij]+[kl]+[mn]+[op]+[qr]+[st]+)x"},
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

// A match that repeats a group once per character needs engine stack in proportion to its
// length: a string literal on a long minified line must still match whole.
TEST(CompileOniguruma, LongMatchesAreFound) {
  const PatternPtr pattern = compileOniguruma(QStringLiteral("\"(?:[^\"\\\\]|\\\\.)*\"|(?=x+$)"));
  ASSERT_TRUE(pattern);
  for (const qsizetype length : {1000, 30000, 200000}) {
    const QString quoted = u'"' + QString(length, u'a') + u'"';
    const auto match = pattern->firstMatch(QStringLiteral("= ") + quoted, 0);
    ASSERT_TRUE(match) << length;
    EXPECT_EQ(match->start(), 2) << length;
    EXPECT_EQ(match->end(), length + 4) << length;
    const auto ahead = pattern->firstMatch(QString(length, u'x'), 0);
    ASSERT_TRUE(ahead) << length;
    EXPECT_EQ(ahead->start(), 0) << length;
  }
}

// The stretches of `line` that a one-rule grammar of `match` names "kw".
QList<std::pair<qsizetype, qsizetype>> keywordRuns(const QString& match, const QString& line) {
  QJsonObject rule{{"match", match}, {"name", "kw"}};
  auto grammar =
      std::make_shared<Grammar>(QJsonObject{{"scopeName", "source.t"}, {"patterns", QJsonArray{rule}}});
  QList<std::pair<qsizetype, qsizetype>> runs;
  for (const Token& token : grammar->tokenizeLine(line, RuleStack::root()).tokens) {
    if (token.scopes.contains(QStringLiteral("kw"))) runs << std::pair{token.start, token.end};
  }
  return runs;
}

TEST(OnigurumaInGrammars, ConstructsThatPcre2ReadsOtherwise) {
  using Runs = QList<std::pair<qsizetype, qsizetype>>;
  struct Row {
    const char* match;
    QString line;
    Runs runs;
  };
  const Row rows[] = {
      // A repeat of a repeat repeats the repeated item.
      {"#\\s+{0,1}include", "#include", {{0, 8}}},
      {"#\\s+{0,1}include", "#  include", {{0, 10}}},
      {"(?:ab)*{2}c", "ababc", {{0, 5}}},
      {"x?{1,3}y", "xxy", {{0, 3}}},
      // A reversed interval is possessive: "\s+{1,0}" takes all blanks or none.
      {"a\\s+{1,0}\\s", "a  ", Runs{}},
      {"a\\s+{1,0}b", "a  b", {{0, 4}}},
      // A class inside a class is a union; "&&" an intersection.
      {"\\.[-a-z[^\\x00-\\x7F]]+", ".box", {{0, 4}}},
      {"\\.[-a-z[^\\x00-\\x7F]]+", QString::fromUtf8(".café"), {{0, 5}}},
      {"\\.[-a-z[^\\x00-\\x7F]]+", ".Box", Runs{}},
      {"[^a-c[x-z]]+", "abmnxy", {{2, 4}}},
      {"[a-z&&[^aeiou]]+", "xyzab", {{0, 3}, {4, 5}}},
      {"[[:^alpha:]_]+", "ab_12cd", {{2, 5}}},
      // Code points above U+FFFF match their surrogate pairs.
      {"\\$[a-z\\x{7F}-\\x{10FFFF}]+", "$abc", {{0, 4}}},
      {"\\$[a-z\\x{7F}-\\x{10FFFF}]+", QString::fromUtf8("$été"), {{0, 4}}},
      {"\\$[a-z\\x{7F}-\\x{10FFFF}]+", QString::fromUtf8("$a😀"), {{0, 4}}},
      {"\\x{1F600}+", QString::fromUtf8("x😀😀"), {{1, 5}}},
      {"[\\x{1F600}-\\x{1F64F}]", QString::fromUtf8("a😀"), {{1, 3}}},
      {"[^\\x{1F600}]+", QString::fromUtf8("a😀b"), {{0, 1}, {3, 4}}},
      {"[^\\x{1F600}]", QString::fromUtf8("😁"), {{0, 2}}},
      {"[\\x{10000}-\\x{10FFFF}]+", QString::fromUtf8("a😀𐀀"), {{1, 5}}},
      {"[\\x{1F3FF}-\\x{1F401}]+", QString::fromUtf8("\U0001F402\U0001F400\U0001F3FF"), {{2, 6}}},
      {"[\\x{1F000}-\\x{1F3FF}\\x{1F600}]", QString::fromUtf8("\U0001F400😀"), {{2, 4}}},
      // Oniguruma's property names are Unicode properties, not "any letter".
      {"\\b\\p{upper}[\\p{upper}\\d_]*\\b", "MAX_X os", {{0, 5}}},
      {"\\b\\p{upper}[\\p{upper}\\d_]*\\b", "os", Runs{}},
      {"#\\p{print}*$", "# a comment, with spaces", {{0, 24}}},
      {"#\\p{print}*$", "# a\x01", Runs{}},
      {"\\p{Lu}\\p{^Lu}+", QString::fromUtf8("Élan"), {{0, 4}}},
      {"[\\p{alnum}]+", QString::fromUtf8("é1-"), {{0, 2}}},
      {"\\p{punct}+", "$!", {{1, 2}}},
      {"\\p{Greek}+", QString::fromUtf8("aλβ"), {{1, 3}}},
      // Inline flags hold for their group, an isolated one to the end of its group.
      {"(?i:select)\\s+ID", "SELECT ID", {{0, 9}}},
      {"(?i:select)\\s+ID", "select id", Runs{}},
      {"a(?i)b|c", "C", Runs{}},
      {"a(?i)b|c", "aC", {{0, 2}}},
      {"(a(?i)b)c", "aBc", {{0, 3}}},
      {"(a(?i)b)c", "aBC", Runs{}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(keywordRuns(QString::fromUtf8(row.match), row.line), row.runs)
        << row.match << " on " << row.line.toStdString();
  }
}

int gGrammarWarnings = 0;
QString gLastGrammarWarning;

void countGrammarWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && QByteArray(context.category) == "velmora.grammar") {
    ++gGrammarWarnings;
    gLastGrammarWarning = message;
  }
}

TEST(OnigurumaInGrammars, LostPatternsAreWarnedOnceWithTheirCount) {
  const QJsonArray patterns{
      QJsonObject{{"match", "(ab"}, {"name", "a"}},
      QJsonObject{{"match", "ok"}, {"name", "b"}},
      QJsonObject{{"begin", "x"}, {"end", "y"}, {"patterns", QJsonArray{QJsonObject{{"match", "[z"}}}}},
      QJsonObject{{"begin", "(?<=a+\\1)b"}, {"end", "c"}},
  };
  auto grammar =
      std::make_shared<Grammar>(QJsonObject{{"scopeName", "source.lossy"}, {"patterns", patterns}});
  gGrammarWarnings = 0;
  const QtMessageHandler previous = qInstallMessageHandler(countGrammarWarnings);
  DocumentTokenizer tokenizer(grammar);
  const auto tokens = tokenizer.tokenize({"ok x", "z y ok"});
  qInstallMessageHandler(previous);
  EXPECT_EQ(gGrammarWarnings, 1);
  EXPECT_TRUE(gLastGrammarWarning.contains(QStringLiteral("source.lossy")))
      << gLastGrammarWarning.toStdString();
  EXPECT_TRUE(gLastGrammarWarning.contains(QStringLiteral(" 3 of 7 "))) << gLastGrammarWarning.toStdString();
  // The rest of the grammar works.
  ASSERT_FALSE(tokens[0].isEmpty());
  EXPECT_TRUE(tokens[0][0].scopes.contains(QStringLiteral("b")));
}

}  // namespace
