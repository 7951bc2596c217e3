/*
 * Evaluates when clauses against a JSON context and compares the truth value with the expected
 * one. A clause that is absent, blank or can't be parsed counts as true, so a row that expects
 * true can stand for a real match or for giving up. Names are looked up in the context, and those
 * starting with config. also through a callback, which the second test supplies.
 */
#include "extensions/vscode_when.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace {

TEST(WhenClause, HoldsAsVsCodeReadsIt) {
  struct Case {
    const char* what;
    std::optional<QString> when;
    QJsonObject context;
    bool holds;
  };
  const QJsonObject text1{{"a", "1"}};
  const QJsonObject number1{{"a", 1}};
  // Holds the number 3, while the row that uses it looks for the text "3": membership treats the
  // two as equal.
  const QJsonArray list{3, "x"};
  // Comparisons with < and >= are numeric: "9" < 10 holds, though as text it wouldn't, and "x"
  // fails both because it isn't a number. In the or row only a is set, so a || (b && c) is true,
  // while (a || b) && c, tested further down, is false. The runaway row's text ends in b, so the
  // pattern can't match at the end; true there shows that the search was given up.
  const Case cases[] = {
      {"no clause", std::nullopt, {}, true},
      {"empty", QString(""), {}, true},
      {"blanks", QString(" \t "), {}, true},
      {"lone !", QString("!"), {}, true},
      {"missing operand", QString("a =="), {}, true},
      {"unclosed (", QString("(a"), {}, true},
      {"two words", QString("a b"), {}, true},
      {"chained comparison", QString("a == b == c"), {}, true},
      {"unclosed quote", QString("a == 'x"), {}, true},
      {"text 1 == 1", QString("a == 1"), text1, true},
      {"text 1 === 1", QString("a === 1"), text1, true},
      {"number 1 == 1.0", QString("a == 1.0"), number1, true},
      {"number 1 != 2", QString("a != 2"), number1, true},
      {"true == true", QString("a == true"), {{"a", true}}, true},
      {"true alone", QString("a"), {{"a", true}}, true},
      {"unset == undefined", QString("a == undefined"), {}, true},
      {"unset alone", QString("a"), {}, false},
      {"not unset", QString("!a"), {}, true},
      {"unset != undefined", QString("a != undefined"), {}, false},
      {"number 0", QString("a"), {{"a", 0}}, false},
      {"empty text", QString("a"), {{"a", ""}}, false},
      {"text false is truthy", QString("a"), {{"a", "false"}}, true},
      {"empty list is truthy", QString("a"), {{"a", QJsonArray()}}, true},
      {"text 9 < 10", QString("a < 10"), {{"a", "9"}}, true},
      {"text x < 10", QString("a < 10"), {{"a", "x"}}, false},
      {"text x >= 10", QString("a >= 10"), {{"a", "x"}}, false},
      {"hex word", QString("a == 0x10"), {{"a", 16}}, true},
      {"regex with i", QString("x =~ /\\.test\\.ts$/i"), {{"x", "src/A.TEST.TS"}}, true},
      {"regex without i", QString("x =~ /\\.test\\.ts$/"), {{"x", "src/A.TEST.TS"}}, false},
      {"unclosed regex is the rest", QString("x =~ /abc"), {{"x", "xxabcxx"}}, true},
      {"escaped slash in a regex", QString("x =~ /a\\/b/"), {{"x", "a/b"}}, true},
      {"regex on unset", QString("x =~ /a/"), {}, false},
      {"regex with m", QString("x =~ /^b$/m"), {{"x", "a\nb\nc"}}, true},
      {"regex without m", QString("x =~ /^b$/"), {{"x", "a\nb\nc"}}, false},
      {"bad regex", QString("x =~ /(/"), {{"x", "a"}}, true},
      {"runaway regex gives up and holds", QString("x =~ /(a+)+$/"), {{"x", QString(30, 'a') + "b"}}, true},
      {"in a list", QString("x in allowed"), {{"x", "3"}, {"allowed", list}}, true},
      {"in a map", QString("x in allowed"), {{"x", "3"}, {"allowed", QJsonObject{{"3", true}}}}, true},
      {"in unset", QString("x in allowed"), {{"x", "3"}}, false},
      {"not in unset", QString("x not in allowed"), {{"x", "3"}}, true},
      {"or binds looser than and", QString("a || b && c"), {{"a", true}}, true},
      {"and of a negation", QString("!a && b"), {{"b", true}}, true},
      {"! negates the comparison", QString("!a == b"), {{"a", "b"}}, false},
      {"parentheses", QString("(a || b) && c"), {{"a", true}}, false},
      {"= inside a word", QString("key=value"), {{"key=value", true}}, true},
      {"! inside a word", QString("x!y"), {{"x!y", true}}, true},
      {"quoted right side", QString("a == 'two words'"), {{"a", "two words"}}, true},
      {"carriage return is part of a word", QString("a\r"), {{"a", true}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(whenHolds(c.when, c.context, {}), c.holds) << c.what;
}

TEST(WhenClause, ConfigKeysAndTheirPrecedence) {
  // Null stands for an unknown setting and is falsy, which the last check relies on.
  const auto config = [](const QString& name) -> QJsonValue {
    return name == "editor.tabSize" ? QJsonValue(4) : QJsonValue::Null;
  };
  EXPECT_TRUE(whenHolds(QString("config.editor.tabSize > 2"), {}, config));
  // The context wins over the callback: 1 > 2 is false, where the callback's 4 would make it true.
  EXPECT_FALSE(whenHolds(QString("config.editor.tabSize > 2"), {{"config.editor.tabSize", 1}}, config));
  EXPECT_FALSE(whenHolds(QString("config.other"), {}, config));
}

// Deep nesting fails the evaluation (so the clause holds) instead of
// running the descent off the stack; shallow nesting still counts.
TEST(WhenClause, NestingIsBounded) {
  const QString deep = QString(100000, u'(') + "a" + QString(100000, u')');
  // As a is false, a full evaluation would give false, so true proves that the limit was hit.
  EXPECT_TRUE(whenHolds(deep, {{"a", false}}, {}));
  // There are 100001 negations, an odd number, so evaluating them on a true value would give
  // false; true again means that the evaluation gave up.
  EXPECT_TRUE(whenHolds(QString(100000, u'!') + "!a", {{"a", true}}, {}));
  EXPECT_FALSE(whenHolds(QString(20, u'(') + "a" + QString(20, u')'), {{"a", false}}, {}));
}

}  // namespace
