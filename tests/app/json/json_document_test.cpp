/*
 * Parses JSON texts, sound and damaged, and checks the tree, the node ranges and the recorded
 * problems that come out. Most tests loop over a table of rows, turn each result into short
 * strings with the three helpers at the top, and compare those, so a failed row prints readable
 * text instead of pointers. Damaged text still gives a tree, which is why the value read and the
 * errors are checked side by side. The last tests cover depth and size: nesting past the bound,
 * many keys, and large trees that must outlive others. Nodes are reached through their Document,
 * so it has to stay alive while they are read.
 */
#include "json/json_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "support/print.h"

using json::Document;
using json::Kind;
using json::Node;

namespace {

// "offset:length message" of every entry, warnings marked, one per line.
QString describe(const Document& doc) {
  QStringList out;
  // The message goes in with the last arg call, so a percent sign in it can't be taken for a
  // marker still to be filled. A warning about one unit at offset 7 starts with "7:1w", an error
  // there with "7:1".
  for (const auto& e : doc.errors())
    out << QStringLiteral("%1:%2%3 %4").arg(e.offset).arg(e.length).arg(e.warning ? "w" : "").arg(e.message);
  return out.join('\n');
}

// Written as "offset+length": "6+22" starts at unit 6 and ends before unit 28. A null node gives
// "none", so a lookup that finds nothing can be compared like one that does.
QString range(const Node* node) {
  return node ? QStringLiteral("%1+%2").arg(node->offset).arg(node->length) : QStringLiteral("none");
}

// "none" means there is no root at all, while "null" means a root whose value is null. The text
// "-" gives the second, an empty text the first.
QString compact(const Document& doc) {
  return doc.root() ? writeJson(doc.root()->toValue()) : QStringLiteral("none");
}

TEST(JsonDocument, ValidTextGivesTreeWithRanges) {
  Document doc =
      Document::parse(QStringLiteral(R"({"a": [1, -2.5e1, "x\u00e9"], "b": {"c": null, "d": true}})"));
  EXPECT_TRUE(doc.errors().isEmpty()) << describe(doc).toStdString();
  const Node* root = doc.root();
  // Everything below reads through this pointer, so the test must stop here when it is null rather
  // than go on.
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, Kind::Object);
  EXPECT_EQ(range(root), "0+58");
  ASSERT_EQ(root->properties().size(), 2u);
  const auto* a = root->properties()[0];
  EXPECT_EQ(range(a->key), "1+3");
  EXPECT_EQ(a->key->parent, root);
  EXPECT_EQ(a->owner, root);
  EXPECT_EQ(a->colon, 4);
  // The list opens at 6 and its bracket closes at 27, hence 22 units. The string in it is counted
  // as it stands in the text, where the escape takes six units, not the one it takes in the value.
  EXPECT_EQ(range(a->value), "6+22");
  EXPECT_EQ(a->value->property, a);
  ASSERT_EQ(a->value->children().size(), 3u);
  EXPECT_EQ(range(a->value->children()[1]), "10+6");
  // A list item has no property to point back to and is tied to the list by its parent alone,
  // while the value of a property points to that property.
  EXPECT_EQ(a->value->children()[1]->property, nullptr);
  EXPECT_EQ(a->value->children()[1]->parent, a->value);
  // The exponent makes this a double although -25 is whole. std::get throws if the node holds
  // another type, so the line checks the type along with the number.
  EXPECT_EQ(std::get<double>(a->value->children()[1]->value), -25.0);
  EXPECT_EQ(std::get<QString>(a->value->children()[2]->value), QString::fromUtf8("x\u00e9"));
  EXPECT_EQ(compact(doc), R"({"a":[1,-25,"xé"],"b":{"c":null,"d":true}})");
}

TEST(JsonDocument, CommentsAndMarkAreSpace) {
  struct Row {
    QString text;
    const char* value;
  };
  const Row rows[] = {
      {"", "none"},
      {" \t\r\n// only a comment", "none"},
      {"/* a */ /**/", "none"},
      {QStringLiteral("\uFEFF[1]"), "[1]"},
      {"// line\n[1, /* two */ 2 // end\n]", "[1,2]"},
      {"{\"a\":/*x*/1/**/}", R"({"a":1})"},
      {"[1 /* ] */]", "[1]"},
  };
  for (const auto& row : rows) {
    Document doc = Document::parse(row.text);
    EXPECT_EQ(describe(doc), "") << qPrintable(QString(row.text));
    EXPECT_EQ(compact(doc), row.value) << qPrintable(QString(row.text));
  }
}

// Each damaged text with what was read and the problems recorded.
TEST(JsonDocument, DamageIsRepairedAndRecorded) {
  struct Row {
    QString text;
    const char* value;
    const char* errors;
  };
  // Problems come in the order they were recorded, not by offset. In "[1, 2}" the wrong bracket at
  // 5 is recorded first, but it doesn't end the list. The list then ends without its own bracket,
  // which is recorded at its opening at 0, and the bracket at 5 is left over at the top and
  // recorded again. A property without a value stays in the tree and reads as null; a place in a
  // list without one adds no item.
  const Row rows[] = {
      {R"({"a": 1,})", R"({"a":1})", "7:1w Remove this trailing comma: nothing follows it."},
      {"[1,2,]", "[1,2]", "4:1w Remove this trailing comma: nothing follows it."},
      {"[1,,2]", "[1,2]", "3:1 Expected a value before this comma."},
      {"[,1]", "[1]", "1:1 Expected a value before this comma."},
      {"{,}", "{}",
       "1:1 Expected a property before this comma.\n1:1w Remove this trailing comma: nothing follows it."},
      {R"({"a" 1})", R"({"a":null,"1":null})",
       "1:3 Expected a colon after \"a\".\n5:1 Expected a comma between properties."},
      {"{a: true}", R"({"a":true})", "1:1 Put \"a\" in double quotes: JSON strings are always quoted."},
      {"[no.such-word]", R"(["no.such-word"])",
       "1:12 Put \"no.such-word\" in double quotes: JSON strings are always quoted."},
      {"[1 2]", "[1,2]", "3:1 Expected a comma between values."},
      {R"({"a":1 "b":2})", R"({"a":1,"b":2})", "7:1 Expected a comma between properties."},
      {"[1, 2}", "[1,2]",
       "5:1 Expected ] to close the list, not }.\n0:1 This list has no closing ].\n"
       "5:1 Only one value can be at the top of a JSON file. Remove what comes after it."},
      {R"({"a":1])", R"({"a":1})",
       "6:1 Expected } to close the object, not ].\n0:1 This object has no closing }.\n"
       "6:1 Only one value can be at the top of a JSON file. Remove what comes after it."},
      {"[1", "[1]", "0:1 This list has no closing ]."},
      {R"({"a":)", R"({"a":null})", "4:1 Expected a value for \"a\".\n0:1 This object has no closing }."},
      {R"({"a":,"b":1})", R"({"a":null,"b":1})", "5:1 Expected a value for \"a\"."},
      {R"({"a":#})", R"({"a":null})", "5:1 Expected a value for \"a\"."},
      {"{#}", "{}", "1:1 Expected a property name in double quotes."},
      {"{1:2}", R"({"1":2})", "1:1 Expected a property name in double quotes."},
      {"{[1,2]:3}", R"({"[1,2]":3})", "1:5 Expected a property name in double quotes."},
      {"[#]", "[]", "1:1 Expected a value."},
      {"1 2", "1", "2:1 Only one value can be at the top of a JSON file. Remove what comes after it."},
      {"\"abc\n", R"("abc")", "0:4 This string has no closing quote."},
      {"\"abc", R"("abc")", "0:4 This string has no closing quote."},
      {R"(["\u12"])", R"(["12"])", "2:2 A \\u escape needs four hex digits."},
      {R"(["\q"])", R"(["q"])", "2:2 \\q isn't an escape JSON knows. Write \\\\ for a backslash."},
      {"\"a\\", R"("a\\")", "0:3 This string has no closing quote."},
      {"12abc", "12", "0:5 12abc isn't a number JSON can read."},
      {"01", "0", "0:2 01 isn't a number JSON can read."},
      {"1.5.3", "1.5", "0:5 1.5.3 isn't a number JSON can read."},
      {"-", "null", "0:1 - isn't a number JSON can read."},
      {"[-.5]", "[-0.5]", "1:3 -.5 isn't a number JSON can read."},
      {"[1, /* open", "[1]", "4:2 This comment has no closing */.\n0:1 This list has no closing ]."},
  };
  for (const auto& row : rows) {
    Document doc = Document::parse(row.text);
    EXPECT_EQ(describe(doc), row.errors) << qPrintable(QString(row.text));
    EXPECT_EQ(compact(doc), row.value) << qPrintable(QString(row.text));
  }
}

TEST(JsonDocument, RangesOfRepairedNodes) {
  struct Row {
    QString text;
    const char* root;
    bool closed;
  };
  // An unclosed list or object ends with the last thing read in it: "[1, 2}" covers 5 units, up to
  // the 2. "12px" is one number node over all four units, though only the 12 is read. The unclosed
  // string stops before the line break and still counts as closed; its damage shows in malformed,
  // checked below.
  const Row rows[] = {
      {"[1, 2}", "0+5", false}, {"{\"a\":1", "0+6", false}, {"[1, 2] ", "0+6", true},
      {"12px", "0+4", true},    {"\"ab\r\n", "0+3", true},  {"nope", "0+4", true},
  };
  for (const auto& row : rows) {
    Document doc = Document::parse(row.text);
    EXPECT_EQ(range(doc.root()), row.root) << qPrintable(QString(row.text));
    EXPECT_EQ(doc.root()->closed, row.closed) << qPrintable(QString(row.text));
  }
  Document unclosed = Document::parse("\"abc\n");
  EXPECT_TRUE(unclosed.root()->malformed);
  Document word = Document::parse("{a: true}");
  EXPECT_TRUE(word.root()->properties()[0]->key->malformed);
  EXPECT_FALSE(Document::parse("\"abc\"").root()->malformed);
}

TEST(JsonDocument, NothingThatBeginsAValueGivesNoRoot) {
  // A lone closing bracket gives neither a root nor an error, so an empty error list doesn't mean
  // there is a root to read.
  Document doc = Document::parse("}");
  EXPECT_EQ(doc.root(), nullptr);
  EXPECT_TRUE(doc.errors().isEmpty());
}

TEST(JsonDocument, NumbersBeyondTheirRange) {
  struct Row {
    QString text;
    // Two scalars are equal only if they hold the same type as well as the same number: "10" must
    // come out as a qint64 and "1.0" as a double.
    json::Scalar value;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  const QString zeros(400, u'0');
  // Whole numbers stay qint64 up to its limits, and one past the top becomes a double. For the
  // long texts only the sum of digits and exponent counts: "0.", 400 zeros and "1e300" make 1e-401
  // times 1e300, so 1e-101, although 1e-401 alone would be zero. Too large gives infinity and too
  // small gives zero, both without an error.
  const Row rows[] = {
      {"9223372036854775807", qint64(9223372036854775807LL)},
      {"-9223372036854775808", qint64(std::numeric_limits<qint64>::min())},
      {"9223372036854775808", 9223372036854775808.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"10", qint64(10)},
      {"-999999999999999999", qint64(-999999999999999999LL)},
      {"123456789012345678", qint64(123456789012345678LL)},
      {"-0", qint64(0)},
      {"1.0", 1.0},
      {"2E3", 2000.0},
      {"0.1", 0.1},
      {"-2.5e-3", -0.0025},
      {"4.9e-324", 4.9e-324},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"0.10000000000000000000000000000000000000000000000000000000000000000000001", 0.1},
      // Long texts, and whether a text out of range lies above or below it.
      {"0." + zeros + "1e300", 1e-101},
      {"1" + zeros + "e-300", 1e100},
      {"1" + zeros + "e-80", infinity},
      {"-0." + zeros + "1", 0.0},
      {"0." + zeros + "1e80", 1e-321},
      {"1e99999999999999999999", infinity},
      {"0.1e99999999999999999999", infinity},
      {"100e-99999999999999999999", 0.0},
  };
  for (const auto& row : rows) {
    Document doc = Document::parse(row.text);
    EXPECT_TRUE(doc.errors().isEmpty()) << qPrintable(row.text);
    EXPECT_EQ(doc.root()->value, row.value) << qPrintable(row.text);
  }
  // Length alone is no error either: a hundred thousand digits are read as one number, which is
  // infinite as a double.
  QString digits(100000, u'7');
  Document longDigits = Document::parse(digits);
  EXPECT_TRUE(longDigits.errors().isEmpty());
  EXPECT_TRUE(std::isinf(std::get<double>(longDigits.root()->value)));
}

TEST(JsonDocument, SurrogatesAreKeptUnitByUnit) {
  struct Row {
    QString text;
    QString value;
  };
  // Two escapes that form a pair give the two units of one emoji. Halves on their own, escaped or
  // raw, or in the wrong order, are kept as they are and not replaced.
  const Row rows[] = {
      {R"("\ud83d\ude00")", QString::fromUtf8("\U0001F600")},
      {R"("\ud800x")", QString(QChar(0xD800)) + 'x'},
      {R"("\udc00")", QString(QChar(0xDC00))},
      {QStringLiteral("\"") + QChar(0xD800) + "\"", QString(QChar(0xD800))},
      {QStringLiteral("\"") + QChar(0xDFFF) + QChar(0xD800) + "\"", QString(QChar(0xDFFF)) + QChar(0xD800)},
  };
  for (const auto& row : rows) {
    Document doc = Document::parse(row.text);
    EXPECT_TRUE(doc.errors().isEmpty()) << qPrintable(QString(row.text));
    EXPECT_EQ(std::get<QString>(doc.root()->value), row.value) << qPrintable(QString(row.text));
    EXPECT_EQ(doc.root()->length, row.text.size());
  }
  // A raw lone surrogate in the text counts one unit, like every other.
  QString text = QStringLiteral("[\"") + QChar(0xD83D) + "\", 1]";
  // The bracket, the quoted half, the comma and the space take units 0 to 5, so the 1 stands at 6.
  Document doc = Document::parse(text);
  EXPECT_EQ(range(doc.root()->children()[1]), "6+1");
}

TEST(JsonDocument, NestingPastTheBoundIsPassedOver) {
  for (QString open : {QStringLiteral("["), QStringLiteral("{\"a\":")}) {
    const int levels = 200000;
    // The 2 after the last closing bracket is there to be reported: its error shows that the
    // parser found the end of the part it passed over and went on from there.
    QString text = open.repeated(levels) + "1" + QString(open == "[" ? "]" : "}").repeated(levels) + " 2";
    Document doc = Document::parse(text);
    ASSERT_EQ(doc.errors().size(), 2) << describe(doc).toStdString();
    EXPECT_TRUE(doc.errors()[0].message.contains("1000")) << doc.errors()[0].message.toStdString();
    // The openings numbered 0 to kMaxDepth - 1 are read, and the next one is reported. Each takes
    // as many units as the repeated text, 1 for the list and 5 for the object.
    EXPECT_EQ(doc.errors()[0].offset, qsizetype(open.size()) * json::kMaxDepth);
    EXPECT_EQ(doc.errors()[1].offset, text.size() - 1);
    int depth = 0;
    for (const Node* node = doc.root(); node;) {
      ++depth;
      EXPECT_TRUE(node->closed);
      if (!node->children().empty())
        node = node->children()[0];
      else if (!node->properties().empty())
        node = node->properties()[0]->value;
      else
        node = nullptr;
    }
    // kMaxDepth nested containers, plus one node that stands for what was passed over. That node
    // is marked closed but has nothing inside, which ends the walk.
    EXPECT_EQ(depth, json::kMaxDepth + 1);
    // The deepest node is found without a walk past the bound.
    EXPECT_NE(doc.nodeAt(text.size() / 2), nullptr);
    EXPECT_NO_THROW(doc.root()->toValue());
  }
  // Unclosed and with brackets inside strings: the rest is passed over.
  QString text = QStringLiteral("[").repeated(json::kMaxDepth) + "[\"]]]\", {";
  Document doc = Document::parse(text);
  EXPECT_EQ(doc.errors()[0].offset, json::kMaxDepth);
  EXPECT_EQ(doc.errors().size(), 1 + json::kMaxDepth) << "one unclosed list per level";
}

TEST(JsonDocument, NodeAt) {
  struct Row {
    const char* text;
    qsizetype offset;
    bool inclusiveEnd;
    const char* found;
  };
  // With inclusiveEnd, the offset just after a number, a word or anything unclosed still belongs
  // to it: offset 3 in "[12]" finds the 12. A closed string, list or object ends at its last
  // character either way, so offset 3 in "[{}]" finds the outer list.
  const Row rows[] = {
      {"[12]", 3, true, "1+2"},      {"[12]", 3, false, "0+4"},     {"[{}]", 3, true, "0+4"},
      {"{}", 2, true, "none"},       {"[{", 2, true, "1+1"},        {"[{", 2, false, "none"},
      {"[{}]", 1, false, "1+2"},     {"[1,2]", 2, true, "1+1"},     {"[1,2]", 3, true, "3+1"},
      {"{\"a\":1}", 2, true, "1+3"}, {"{\"a\":1}", 5, true, "5+1"}, {"{\"a\":1}", 6, true, "5+1"},
      {"[\"ab\"]", 5, true, "0+6"},  {"[\"ab", 4, true, "1+3"},     {"[true]", 5, true, "1+4"},
      {"[]", 0, true, "0+2"},        {"", 0, true, "none"},
  };
  for (const auto& row : rows) {
    Document doc = Document::parse(row.text);
    EXPECT_EQ(range(doc.nodeAt(row.offset, row.inclusiveEnd)), row.found) << row.text << " @" << row.offset;
  }
}

TEST(JsonDocument, PropertiesAndSchemaReference) {
  Document doc = Document::parse(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(compact(doc), R"({"a":3,"b":2})");
  // The first of two equal keys is found here, while the value written out above takes the last
  // one, 3, in the place of the first.
  EXPECT_EQ(doc.root()->propertyNamed("a"), doc.root()->properties()[0]);
  EXPECT_EQ(doc.root()->propertyNamed("c"), nullptr);

  struct Row {
    const char* text;
    std::optional<QString> reference;
  };
  // The first "$schema" decides even when it is no string: with 1 before "y" there is no
  // reference. Only a property of the root itself counts, not one in a list item.
  const Row rows[] = {
      {R"({"$schema": "http://x/s.json", "$schema": "y"})", QStringLiteral("http://x/s.json")},
      {R"({"$schema": 1, "$schema": "y"})", std::nullopt},
      {R"({"$schema": nope})", QStringLiteral("nope")},  // a word is read as a string
      {R"([{"$schema": "x"}])", std::nullopt},
      {R"({"$schema"})", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Document::parse(row.text).schemaReference(), row.reference) << qPrintable(QString(row.text));
}

// Whether an object writes some key twice, for small objects and for ones
// past the size where the keys are no longer compared pair by pair.
TEST(JsonDocument, RepeatedKeys) {
  auto members = [](int count, const QString& last) {
    QStringList out;
    // Both markers are filled by the one arg call, so key 3 has the value 3. The last member is
    // appended as written, which lets a row spell a key with an escape or add a space to it.
    for (int i = 0; i < count; ++i) out << QStringLiteral("\"key %1 of a name long enough not to be shared\": %1").arg(i);
    if (!last.isEmpty()) out << last;
    return "{" + out.join(',') + "}";
  };
  struct Row {
    const char* what;
    QString text;
    bool repeats;
  };
  const Row rows[] = {
      {"small, none", R"({"a": 1, "b": 2})", false},
      {"small, one", R"({"a": 1, "b": 2, "a": 3})", true},
      {"empty", "{}", false},
      {"large, none", members(40, ""), false},
      {"large, the first key again last", members(40, R"("key 0 of a name long enough not to be shared": 1)"), true},
      {"large, the same key escaped otherwise", members(40, R"("k\u0065y 7 of a name long enough not to be shared": 1)"),
       true},
      {"large, a key only near another", members(40, R"("key 7 of a name long enough not to be shared ": 1)"), false},
      {"a thousand, none", members(1000, ""), false},
      {"a thousand, one", members(1000, R"("key 999 of a name long enough not to be shared": 1)"), true},
  };
  for (const auto& row : rows) {
    Document doc = Document::parse(row.text);
    ASSERT_TRUE(doc.root() && doc.errors().isEmpty()) << row.what << '\n' << qPrintable(describe(doc));
    EXPECT_EQ(doc.root()->repeatsKeys(), row.repeats) << row.what;
    // The second call must agree with the first, whatever the node may keep from answering it.
    EXPECT_EQ(doc.root()->repeatsKeys(), row.repeats) << row.what << ", asked again";
  }
  EXPECT_FALSE(Document::parse(R"([1, 1])").root()->repeatsKeys());
}

// Large documents whose node blocks are handed on from one to the next: each
// keeps its own tree while others are read and let go of around it.
TEST(JsonDocument, LargeDocumentsReadWhileOthersComeAndGo) {
  // The tag is in each item, so a single node taken over from another document makes the
  // comparison fail.
  auto text = [](int tag) {
    QStringList items;
    for (int i = 0; i < 30000; ++i) items << QStringLiteral(R"({"n": %1, "s": "v%2"})").arg(i).arg(tag);
    return "[" + items.join(',') + "]";
  };
  auto intact = [](const Document& doc, int tag) {
    const auto items = doc.root() ? doc.root()->children() : std::span<const Node* const>();
    if (items.size() != 30000) return false;
    for (size_t i = 0; i < items.size(); ++i) {
      const auto properties = items[i]->properties();
      if (properties.size() != 2 || properties[0]->value->value != json::Scalar(qint64(i)) ||
          properties[1]->value->value != json::Scalar(QStringLiteral("v%1").arg(tag)))
        return false;
    }
    return true;
  };
  // Held by pointer so that it can be let go of before the third is read, while the second is
  // still in use. The second is compared only after that.
  auto first = std::make_unique<Document>(Document::parse(text(1)));
  Document second = Document::parse(text(2));
  first.reset();
  Document third = Document::parse(text(3));
  EXPECT_TRUE(intact(second, 2));
  EXPECT_TRUE(intact(third, 3));
  // The temporary document lives until the whole expression ends, so it is still there while its
  // nodes are compared, and it is gone before the next one is read.
  for (int tag = 4; tag < 7; ++tag) EXPECT_TRUE(intact(Document::parse(text(tag)), tag)) << tag;
}

}  // namespace
