/*
 * Checks TextFind mainly by comparing its matches with those node reports for the same pattern,
 * flags and text. Both sides are reduced to the same text form, so one string comparison covers
 * spans, no matches and invalid patterns. The remaining tests need no node and cover the match
 * cap, the time budget, empty queries and nested lookbehinds.
 */
#include "grammar/text_find.h"
#include "grammar/regex_compat.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

namespace {

struct Case {
  const char* what;
  QString pattern;
  // When false the pattern is literal text: "a+" in "banana a+" then has a single match, 7-9.
  bool regex;
  bool matchCase;
  QString text;
};

// Spans become "start-end" joined by spaces, so the letter a in "banana" gives "1-2 3-4 5-6". An
// empty string means the pattern compiled but found nothing, which stays distinct from "invalid".
// "gave up" has no counterpart in nodes(), so a case that runs out of budget fails the comparison.
QString ours(const Case& c) {
  const auto find = TextFind::compile(c.pattern, c.regex, c.matchCase);
  if (!find) return QStringLiteral("invalid");
  const auto found = find->matches(c.text);
  if (!found) return QStringLiteral("gave up");
  QStringList parts;
  for (const FindSpan& s : *found) parts << QStringLiteral("%1-%2").arg(s.start).arg(s.end);
  return parts.join(u' ');
}

// node's answers for every case, in one run of the oracle script.
QStringList nodes(const std::vector<Case>& cases) {
  // Answers carry no case name and are paired with cases by position, so the order of this array
  // must be kept.
  QJsonArray input;
  for (const Case& c : cases)
    input.append(QJsonObject{
        {"pattern", c.pattern}, {"regex", c.regex}, {"matchCase", c.matchCase}, {"text", c.text}});
  QProcess node;
  node.start(QStringLiteral("node"), {QStringLiteral(VELMORA_FIXTURES "/find/node_matches.js")});
  // An empty list fails the size check in the caller rather than passing with nothing compared.
  if (!node.waitForStarted()) return {};
  node.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
  // Signals end of input; a script that reads its input to the end would otherwise keep waiting
  // until the timeout below.
  node.closeWriteChannel();
  // The result is not tested: output cut short by a timeout does not parse as JSON, which leaves
  // an empty array and again fails the caller's size check.
  node.waitForFinished(60000);
  QStringList out;
  for (const QJsonValue& answer : QJsonDocument::fromJson(node.readAllStandardOutput()).array()) {
    // A null answer stands for a pattern that was refused, while an empty array stands for no
    // matches and becomes an empty string, as in ours().
    if (answer.isNull()) {
      out << QStringLiteral("invalid");
      continue;
    }
    QStringList parts;
    for (const QJsonValue& span : answer.toArray())
      parts << QStringLiteral("%1-%2").arg(span[0].toInt()).arg(span[1].toInt());
    out << parts.join(u' ');
  }
  return out;
}

TEST(TextFind, MatchesAsNodesRegExpDoes) {
  if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) GTEST_SKIP() << "node is not installed";
  // Four characters but six UTF-16 units, since each U+1F600 takes a surrogate pair; this shows
  // whether offsets count units or characters.
  const QString pair = QString::fromUtf16(u"x\U0001F600y\U0001F600");
  // Rows hold no expected spans because node supplies them. For "x*" over "axxbx", skipping empty
  // matches leaves "1-3 4-5".
  const std::vector<Case> cases = {
      {"literal letter", "a", false, true, "banana"},
      {"literal syntax stays literal", "a+", false, true, "banana a+"},
      {"pattern repeat", "a+", true, true, "baanana"},
      {"line starts over LF", "^\\w", true, true, "ab\ncd\n\nef"},
      {"line starts over CR LF", "^.", true, true, "ab\r\ncd\r\n"},
      {"line start between CR and LF", "^\\n", true, true, "a\r\nb"},
      {"line end before CR of CR LF", "\\r$", true, true, "a\r\nb\r\n"},
      {"line ends over lone CR", ".$", true, true, "ab\rcd\ref"},
      {"dot stops at every terminator", ".+", true, true, QString::fromUtf16(u"a\rb\nc\u2028d\u2029e\u0085f")},
      {"empty matches skipped", "^", true, true, "a\nb"},
      {"empty alternatives skipped", "x*", true, true, "axxbx"},
      {"word boundary", "\\bis\\b", true, true, "this is it"},
      {"surrogate pair is two units", ".", true, true, pair},
      {"astral literal", QString::fromUtf16(u"\U0001F600"), false, true, pair},
      {"lone surrogate in a class", "[\\uD83D]", true, true, pair},
      {"case of ASCII", "AbC", false, false, "abc ABC aBc"},
      {"case of accented letters", QString::fromUtf16(u"\u00e9t\u00e9"), false, false,
       QString::fromUtf16(u"\u00c9T\u00c9 \u00e9t\u00e9")},
      {"case of Greek sigma", QString::fromUtf16(u"\u03c3"), false, false, QString::fromUtf16(u"\u03a3\u03c3\u03c2")},
      {"sharp s is not SS", QString::fromUtf16(u"\u00df"), false, false, QString::fromUtf16(u"SS ss \u00df \u1e9e")},
      {"dotless i is not i", "i", false, false, QString::fromUtf16(u"I i \u0131 \u0130")},
      {"kelvin sign is not k", "k", false, false, QString::fromUtf16(u"K k \u212a")},
      {"long s is not s", QString::fromUtf16(u"\u017f"), false, false, QString::fromUtf16(u"s S \u017f")},
      {"class range without case", QString::fromUtf16(u"[\u00e0-\u00e5]+"), true, false,
       QString::fromUtf16(u"\u00c0\u00c5\u00e1 x")},
      {"negated class without case", QString::fromUtf16(u"[^\u00e9]"), true, false, QString::fromUtf16(u"\u00c9a")},
      {"case kept when asked", "a", false, true, "aA"},
      {"unclosed bracket", "[a", true, true, "[a"},
      {"unclosed group", "(a", true, true, "a"},
      {"empty class", "[]", true, true, "a"},
      {"any-character class", "[^]", true, true, "a\nb"},
      {"identity escapes", "\\K\\A\\Z", true, true, "KAZ"},
      {"hex and unicode escapes", "\\x41\\u0042", true, true, "AB"},
      {"x without hex digits", "\\xg", true, true, "xg"},
      {"white space of ECMAScript", "\\s+", true, true, QString::fromUtf16(u"a\u00a0\u3000b \tc")},
      {"variable lookbehind", "(?<=a+)b", true, true, "aab b"},
      {"lookbehind across lines", "(?<=\\n)x", true, true, "x\nx"},
      {"backreference", "(a)\\1", true, true, "aa a"},
      {"unset backreference", "(a)?\\1b", true, true, "b ab"},
  };
  const QStringList expected = nodes(cases);
  // Must stop the test on a mismatch, as the loop below indexes expected by case number.
  ASSERT_EQ(expected.size(), qsizetype(cases.size())) << "node did not answer";
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ours(cases[i]), expected[qsizetype(i)]) << cases[i].what;
}

TEST(TextFind, CapStopsPastItsCount) {
  const QString text = QString(6000, u'a');
  const auto find = TextFind::compile(QStringLiteral("a"), false, true);
  ASSERT_TRUE(find);
  // One match beyond the cap is returned, so a caller can tell that more than 5000 exist.
  EXPECT_EQ(find->matches(text, 5000)->size(), 5001);
  EXPECT_EQ(find->matches(text)->size(), 6000);
}

TEST(TextFind, CatastrophicPatternGivesUpInsteadOfHanging) {
  // The "c" after the run keeps PCRE2 from ruling the search out before it starts.
  const QString text = QString(5000, u'a') + QStringLiteral("!c");
  // A run of a's can be split between the inner and outer repeat in exponentially many ways, and
  // the "!" after the run makes each of them fail.
  const auto find = TextFind::compile(QStringLiteral("(a+)+c"), true, true);
  ASSERT_TRUE(find);
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(find->matches(text).has_value());
  // The extra 2000 ms is slack, so the test bounds the wait without demanding an exact stop.
  EXPECT_LT(clock.elapsed(), TextFind::kBudgetMs + 2000);
}

// An empty regular expression would be valid and match empty text, yet both modes must yield
// nothing.
TEST(TextFind, EmptyQueryCompilesToNothing) {
  EXPECT_FALSE(TextFind::compile(QString(), false, true));
  EXPECT_FALSE(TextFind::compile(QString(), true, false));
}

}  // namespace

// Nested variable lookbehinds multiply when spelt out in fixed lengths: a query of a few dozen
// characters once became a pattern of hundreds of megabytes. It is refused instead.
TEST(TextFind, NestedLookbehindsAreNotSpeltIntoAHugePattern) {
  // Four lookbehinds sit inside one another, each with its own "a+". Spelling every repeat out in
  // n lengths multiplies to n^4 branches, so 8 lengths already give 4096.
  const QString query = QString::fromUtf8(
      "\x01(?<=a+\x01(?<=a+s\x11\x01(?<=a+\x01(?<=a+s?<$)s)ss?<$)s)ss|");
  const auto find = TextFind::compile(query, true, true);
  // Refusing the query is acceptable; if it does compile, the search must finish within its
  // budget.
  if (find) EXPECT_TRUE(find->matches(QStringLiteral("aaas")).has_value());
  EXPECT_TRUE(spreadLookbehinds(query).size() < 1024 * 1024);
}
