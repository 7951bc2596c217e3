/*
 * Checks documents against JSON schemas and compares the problems found, each with the text it
 * covers. Schema and document are both parsed by Document; the schema's value goes into a Schema,
 * whose check returns the problems and the schema maps applied to each node. Tables take the
 * keywords group by group, then references, the limit on work and the regular expressions. Further
 * tests ask a Schema directly for the maps that apply to a property or an item, where results are
 * pointers into the Schema, so it must outlive them. The end runs real schemas on real files.
 */
#include "json/json_schema.h"

#include <gtest/gtest.h>

#include <QFile>

#include "support/print.h"

using json::Document;
using json::Schema;

namespace {

// The parsed document ends with this function, so the Schema is built from the value taken out of
// it, not from its nodes. A text without a root fails the test but still gives a Schema from an
// empty value, because a function that returns something can't use the ASSERT macros.
Schema schemaOf(const QString& text, const QString& url = QStringLiteral("file:///schema.json")) {
  const Document doc = Document::parse(text);
  EXPECT_TRUE(doc.root()) << qPrintable(text);
  return Schema(doc.root() ? doc.root()->toValue() : ::JsonNode(), url);
}

// Each problem as "`covered text`: message", one per line.
QString problems(const Schema& schema, const QString& instance) {
  const Document doc = Document::parse(instance);
  QStringList out;
  // One arg call with both texts fills the markers in a single pass, so a percent sign in the
  // covered text can't be taken for the place of the message. Offsets count units of the instance
  // as a QString, which is why the text is cut from it and not from its UTF-8 bytes.
  for (const auto& p : schema.check(doc).problems)
    out << QStringLiteral("`%1`: %2").arg(instance.mid(p.offset, p.length), p.message);
  return out.join(u'\n');
}

// The texts are UTF-8, and an empty problems text means the instance is accepted. Problems are
// compared in the order they are reported, so a row with two lines fixes that order too.
struct Case {
  const char* what;
  const char* schema;
  const char* instance;
  const char* problems;
};

// A failing case doesn't stop the loop, and its label is printed with the difference, so one run
// shows the failures of the whole table.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Schema schema = schemaOf(QString::fromUtf8(c.schema));
    EXPECT_EQ(problems(schema, QString::fromUtf8(c.instance)), QString::fromUtf8(c.problems)) << c.what;
  }
}

// A number is named by how it is written, but accepted by its value. 2.0 passes as an integer,
// while 1e2 is called a number and not a whole one. Digits too long for 64 bits are still called
// whole. A type mismatch ends the schema: a string checked against an object type with a required
// property gives one problem, not two. A type name that isn't known, such as "custom", makes the
// whole list accept.
TEST(JsonSchema, BooleanTypeAndCombinationKeywords) {
  // When no alternative of anyOf or oneOf fits, one of them is chosen to explain why. If all fail
  // on the type, their types are joined into one message, and equal ones are named once. Otherwise
  // the closest is reported: {} is an object, so the alternative with a required "a" beats the one
  // for strings, and {"x": 1} is measured against the alternative that knows "x". An if whose
  // branch is absent adds nothing. A missing property is marked at the opening brace only, so that
  // the whole object isn't covered.
  runCases({
      {"true accepts", "true", R"({"a": [1]})", ""},
      {"false rejects", "false", "1", "`1`: No value is allowed here."},
      {"false inside properties", R"({"properties": {"a": false}})", R"({"a": 1})",
       "`1`: No value is allowed here."},
      {"integer is a whole number", R"({"type": "string"})", "5",
       "`5`: Expected a string, not a whole number."},
      {"fraction is a number", R"({"type": "string"})", "5.5", "`5.5`: Expected a string, not a number."},
      {"type list", R"({"type": ["integer", "null"]})", "1.5",
       "`1.5`: Expected a whole number or null, not a number."},
      {"2.0 is an integer", R"({"type": ["integer", "null"]})", "2.0", ""},
      {"an exponent makes a number", R"({"type": "boolean"})", "1e2",
       "`1e2`: Expected true or false, not a number."},
      {"a long integer stays whole", R"({"type": "string"})", "123456789012345678901234",
       "`123456789012345678901234`: Expected a string, not a whole number."},
      {"type mismatch ends the schema", R"({"type": "object", "required": ["a"]})", R"("x")",
       R"(`"x"`: Expected an object, not a string.)"},
      {"words of all kinds", R"({"type": ["object", "array", "boolean", "custom"]})", "null", ""},
      {"known words only", R"({"type": ["object", "array", "boolean"]})", "null",
       "`null`: Expected an object, a list or true or false, not null."},
      {"errorMessage replaces the type message", R"({"type": "string", "errorMessage": "Give a name."})", "1",
       "`1`: Give a name."},
      {"errorMessage must be a text", R"({"type": "string", "errorMessage": 3})", "1",
       "`1`: Expected a string, not a whole number."},
      {"allOf adds every problem", R"({"allOf": [{"minimum": 5}, {"maximum": 1}]})", "3",
       "`3`: Expected 5 or more.\n`3`: Expected 1 or less."},
      {"not", R"({"not": {"type": "string"}})", R"("a")", R"(`"a"`: This value isn't allowed here.)"},
      {"not passes", R"({"not": {"type": "string"}})", "1", ""},
      {"oneOf matching twice", R"({"oneOf": [{"type": "number"}, {"minimum": 0}]})", "3",
       "`3`: This matches more than one of the forms allowed here, and must match only one."},
      {"anyOf matching twice", R"({"anyOf": [{"type": "number"}, {"minimum": 0}]})", "3", ""},
      {"anyOf of types", R"({"anyOf": [{"type": "string"}, {"type": "number"}]})", "true",
       "`true`: Expected a string or a number, not true or false."},
      {"anyOf without types", R"({"anyOf": [{"enum": [1]}, {"enum": [2]}]})", "3", "`3`: Expected 1, not 3."},
      {"anyOf ties without a type give one message", R"({"anyOf": [{"type": "string"}, {"type": "string"}]})",
       "3", "`3`: Expected a string, not a whole number."},
      {"best alternative by type match",
       R"({"anyOf": [{"type": "string"}, {"type": "object", "required": ["a"]}]})", "{}",
       "`{`: Missing property \"a\"."},
      {"best alternative by property matches",
       R"({"oneOf": [{"properties": {"x": {}}, "required": ["y"]}, {"properties": {"z": {}}, "required": ["w"]}]})",
       R"({"x": 1})", "`{`: Missing property \"y\"."},
      {"if then", R"({"if": {"type": "string"}, "then": {"minLength": 3}, "else": {"minimum": 10}})",
       R"("ab")", R"(`"ab"`: Use at least 3 characters.)"},
      {"if else", R"({"if": {"type": "string"}, "then": {"minLength": 3}, "else": {"minimum": 10}})", "5",
       "`5`: Expected 10 or more."},
      {"if without then", R"({"if": {"type": "string"}})", "5", ""},
  });
}

// Values are compared as JSON values, so 1 equals 1.0 inside lists and objects as well. The three
// values of the first enum are all listed in the message; with nine, it gives their count and, if
// one is near enough, a suggestion: "rde" leads to "red". An exclusive limit comes in two forms:
// true makes the minimum or maximum beside it strict, and a number is a limit of its own.
TEST(JsonSchema, ValueNumberAndStringKeywords) {
  // Some rows depend on exact arithmetic. As doubles, 9007199254740993 and 9007199254740992 are
  // the same, so whole numbers must be compared as integers. The quotient 0.3 / 0.1 comes out just
  // below 3, so multipleOf has to allow for rounding. Lengths count characters, not UTF-16 units:
  // the emoji is two units and still too short for 2. A pattern that can't be compiled, or that
  // gives up while matching, accepts the text. The pattern ^a$ must not match "a" followed by a
  // line break. A deprecated property is marked at its key, not its value.
  runCases({
      {"enum", R"({"enum": ["a", 1, null]})", "2", R"(`2`: Expected "a", 1 or null, not 2.)"},
      {"enum by value", R"({"enum": [1.0, {"a": [1]}]})", R"({"a": [1.0]})", ""},
      {"enum of nine with a suggestion",
       R"({"enum": ["red", "green", "blue", "cyan", "magenta", "yellow", "black", "white", "grey"]})",
       R"("rde")", R"(`"rde"`: "rde" isn't one of the 9 values allowed here. Did you mean "red"?)"},
      {"enum of nine without a suggestion", R"({"enum": [1, 2, 3, 4, 5, 6, 7, 8, 9]})", R"("x")",
       R"(`"x"`: "x" isn't one of the 9 values allowed here.)"},
      {"enum with errorMessage", R"({"enum": [1], "errorMessage": "One only."})", "2", "`2`: One only."},
      {"const null", R"({"const": null})", "0", "`0`: Expected null, not 0."},
      {"const shown values", R"({"const": {"a": [1, 2.0, "x"]}})", "[true]",
       R"(`[true]`: Expected {a: [1, 2.0, "x"]}, not [true].)"},
      {"const matches", R"({"const": 2})", "2.0", ""},
      {"minimum", R"({"minimum": 1})", "0", "`0`: Expected 1 or more."},
      {"boolean exclusiveMinimum", R"({"minimum": 1, "exclusiveMinimum": true})", "1",
       "`1`: Expected more than 1."},
      {"numeric exclusiveMinimum", R"({"exclusiveMinimum": 1})", "1", "`1`: Expected more than 1."},
      {"boolean exclusiveMaximum", R"({"maximum": 2.5, "exclusiveMaximum": true})", "2.5",
       "`2.5`: Expected less than 2.5."},
      {"numeric exclusiveMaximum", R"({"exclusiveMaximum": 3})", "4", "`4`: Expected less than 3."},
      {"maximum", R"({"maximum": 2})", "2.5", "`2.5`: Expected 2 or less."},
      {"minimum of a double", R"({"minimum": 2.0})", "1", "`1`: Expected 2.0 or more."},
      {"large integers compare exactly", R"({"maximum": 9007199254740992})", "9007199254740993",
       "`9007199254740993`: Expected 9007199254740992 or less."},
      {"multipleOf a fraction", R"({"multipleOf": 0.1})", "0.3", ""},
      {"not a multiple", R"({"multipleOf": 3})", "7", "`7`: Expected a multiple of 3."},
      {"multipleOf with a huge quotient", R"({"multipleOf": 1e-300})", "1e300", ""},
      {"multipleOf zero is ignored", R"({"multipleOf": 0})", "7", ""},
      {"a string is no number", R"({"minimum": 5})", R"("1")", ""},
      {"minLength 1", R"({"minLength": 1})", R"("")", R"(`""`: This can't be empty.)"},
      {"one emoji is one character", R"({"minLength": 2})", "\"\xF0\x9F\x98\x80\"",
       "`\"\xF0\x9F\x98\x80\"`: Use at least 2 characters."},
      {"maxLength truncated", R"({"maxLength": 2.9})", R"("abc")", R"(`"abc"`: Use at most 2 characters.)"},
      {"size keywords must be numbers", R"({"maxLength": "2"})", R"("abc")", ""},
      {"pattern searched anywhere", R"({"pattern": "b+"})", R"("abbc")", ""},
      {"pattern not found", R"({"pattern": "^\\d+$"})", R"("12a")",
       R"(`"12a"`: "12a" doesn't match the pattern ^\d+$.)"},
      {"patternErrorMessage first", R"({"pattern": "^a", "patternErrorMessage": "P", "errorMessage": "E"})",
       R"("b")", R"(`"b"`: P)"},
      {"errorMessage for a pattern", R"({"pattern": "^a", "errorMessage": "E"})", R"("b")", R"(`"b"`: E)"},
      {"a broken pattern accepts", R"({"pattern": "(["})", R"("x")", ""},
      {"a pattern that gives up accepts", R"({"pattern": "^(a+)+$"})",
       R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!")", ""},
      {"dollar only at the end", R"({"pattern": "^a$"})", "\"a\\n\"",
       "`\"a\\n\"`: \"a\n\" doesn't match the pattern ^a$."},
      {"any character class", R"({"pattern": "^[^]$"})", "\"\\n\"", ""},
      {"unicode escapes", R"({"pattern": "^\\u00e9\\u{1F600}$"})", "\"\xC3\xA9\xF0\x9F\x98\x80\"", ""},
      {"unbounded lookbehind", R"({"pattern": "(?<=a+)b"})", R"("aaab")", ""},
      {"digits are ASCII", R"({"pattern": "^\\d$"})", "\"\xD9\xA3\"",
       "`\"\xD9\xA3\"`: \"\xD9\xA3\" doesn't match the pattern ^\\d$."},
      {"deprecated", R"({"properties": {"old": {"deprecated": true}}})", R"({"old": 1})",
       R"(`"old"`: "old" is deprecated.)"},
      {"deprecationMessage", R"({"properties": {"old": {"deprecationMessage": "Use new."}}})",
       R"({"old": 1})", R"(`"old"`: Use new.)"},
      {"markdownDeprecationMessage",
       R"({"properties": {"old": {"markdownDeprecationMessage": "Use *new*."}}})", R"({"old": 1})",
       R"(`"old"`: Use *new*.)"},
      {"deprecation only for property values", R"({"deprecated": true})", "1", ""},
  });
}

// Verdicts of JavaScript's RegExp on the same pattern and text: with the "u"
// flag, or without it when the pattern is no Unicode-mode pattern there.
TEST(JsonSchema, PatternPropertyEscapesAsJavaScriptReadsThem) {
  // Most of these names come with a text that must match or one that must not, some with both. The
  // two rows on U+0964 tell two properties apart: the sign is shared by several scripts, so it
  // belongs to Deva by its script extensions but not by its script.
  struct Row {
    const char* what;
    const char* pattern;
    const char* text;
    bool matches;
  } rows[] = {
      {"short category", "^\\p{L}+$", "1", false},
      {"long category", "^\\p{Letter}+$", "\u00e9", true},
      {"long category rejects", "^\\p{Letter}+$", "1", false},
      {"long category negated", "^\\P{Letter}$", "a", false},
      {"long category in a negated class", "^[^\\p{Letter}]$", "a", false},
      {"category alias", "^\\p{digit}$", "x", false},
      {"category alias accepts", "^\\p{Decimal_Number}$", "\u0663", true},
      {"cased letter", "^\\p{Cased_Letter}$", "1", false},
      {"mark alias", "^\\p{Combining_Mark}$", "\u0301", true},
      {"punctuation alias", "^\\p{punct}$", "a", false},
      {"control alias", "^\\p{cntrl}$", "\u0001", true},
      {"gc= with a long value", "^\\p{gc=Letter}$", "1", false},
      {"General_Category= with a short value", "^\\p{General_Category=Lu}$", "a", false},
      {"General_Category= accepts", "^\\p{General_Category=Lu}$", "A", true},
      {"sc= with a name", "^\\p{sc=Greek}$", "\u03b1", true},
      {"Script= with a code", "^\\p{Script=Grek}$", "a", false},
      {"scx= takes the extensions", "^\\p{scx=Deva}$", "\u0964", true},
      {"sc= does not", "^\\p{sc=Deva}$", "\u0964", false},
      {"binary property", "^\\p{Alphabetic}$", "1", false},
      {"binary alias", "^\\p{Alpha}$", "\u00e9", true},
      {"white space alias", "^\\p{space}$", "a", false},
      {"assigned", "^\\p{Assigned}$", "\u0378", false},
      {"not assigned", "^\\P{Assigned}$", "\u0378", true},
      {"not assigned in a class", "^[\\P{Assigned}]$", "a", false},
      {"unassigned", "^\\p{Unassigned}$", "a", false},
      // Names the Unicode mode rejects make the pattern plain, where \p is a p.
      {"loose spelling is plain", "^\\p{letter}$", "p{letter}", true},
      {"loose spelling rejects letters", "^\\p{letter}$", "a", false},
      {"bare script name is plain", "^\\p{Greek}$", "\u03b1", false},
  };
  for (const Row& row : rows) {
    QString escaped = QString::fromUtf8(row.pattern);
    // The pattern is pasted into a JSON text, where a backslash has to be doubled: \p{L} is
    // written \\p{L}, and parsing the schema turns it back. A single backslash before the p would
    // be an escape JSON doesn't know.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    const Schema schema = schemaOf(QStringLiteral(R"({"pattern": "%1"})").arg(escaped));
    const QString text = QString::fromUtf8(row.text);
    // A pattern that can't be compiled reports nothing either, so a row that expects a match can't
    // show by itself that the name was understood. The rows that expect a problem do that.
    EXPECT_EQ(problems(schema, u'"' + text + u'"').isEmpty(), row.matches) << row.what;
  }
}

// A tuple is written as prefixItems with items for the rest, or in the old form as a list in items
// with additionalItems for the rest. Each item past a closed tuple is reported on its own. For
// uniqueItems the order of keys and the spelling of numbers don't matter: -0 repeats 0, while 1,
// "1" and true are all different. In [1, 2, 1, 1] the third and the fourth item are each reported,
// and the first is not.
TEST(JsonSchema, ArrayAndObjectKeywords) {
  // The message for an unknown property takes the first form that applies: a near name, so "nmae"
  // leads to "name"; else the names not set yet, at most twelve, so fourteen are shown as twelve
  // "and 2 more"; else that nothing is left to set. "$schema" is let through at the root only.
  // Missing properties are marked at the key that holds the object, or at the opening brace when
  // there is no key. A repeated key counts twice for maxProperties. An entry in dependentRequired,
  // even an empty one, sets aside the one for the same name in dependencies.
  runCases({
      {"items for all", R"({"items": {"type": "string"}})", R"(["a", 1])",
       "`1`: Expected a string, not a whole number."},
      {"items false", R"({"items": false})", "[1]", "`1`: No value is allowed here."},
      {"tuple with a closed rest", R"({"prefixItems": [{}, {}], "items": false})", "[1, 2, 3, 4]",
       "`3`: This list takes at most 2 items.\n`4`: This list takes at most 2 items."},
      {"old tuple form", R"({"items": [{"type": "string"}], "additionalItems": false})", R"(["a", "b"])",
       R"(`"b"`: This list takes at most 1 item.)"},
      {"old tuple with a rest schema", R"({"items": [{}], "additionalItems": {"type": "string"}})", "[1, 2]",
       "`2`: Expected a string, not a whole number."},
      {"prefixItems position", R"({"prefixItems": [{"type": "string"}, {"type": "number"}]})", R"([1, "x"])",
       "`1`: Expected a string, not a whole number.\n`\"x\"`: Expected a number, not a string."},
      {"contains", R"({"contains": {"type": "string"}})", "[1, 2]",
       "`[1, 2]`: This list needs an item that matches what is allowed here."},
      {"contains on an empty list", R"({"contains": {}})", "[]",
       "`[]`: This list needs an item that matches what is allowed here."},
      {"minItems", R"({"minItems": 1})", "[]", "`[]`: Expected at least 1 item."},
      {"maxItems", R"({"maxItems": 2})", "[1, 2, 3]", "`[1, 2, 3]`: Expected at most 2 items."},
      {"uniqueItems", R"({"uniqueItems": true})", "[1, 2, 1, 1]",
       "`1`: 1 is in this list twice.\n`1`: 1 is in this list twice."},
      {"uniqueItems by value", R"({"uniqueItems": true})",
       R"([{"a": 1, "b": [1]}, {"b": [1.0], "a": 1}, 0, -0])",
       "`{\"b\": [1.0], \"a\": 1}`: {b: [1.0], a: 1} is in this list twice.\n`-0`: 0 is in this list twice."},
      {"uniqueItems distinct", R"({"uniqueItems": true})", R"([1, "1", [1], {"1": 1}, true, null])", ""},
      {"unknown with a suggestion",
       R"({"properties": {"name": {}, "port": {}}, "additionalProperties": false})", R"({"nmae": 1})",
       R"(`"nmae"`: Unknown property "nmae". Did you mean "name"?)"},
      {"unknown with the names left",
       R"({"properties": {"name": {}, "port": {}}, "additionalProperties": false})", R"({"x": 1})",
       R"(`"x"`: Unknown property "x" (expected name or port).)"},
      {"unknown with nothing left",
       R"({"properties": {"name": {}, "port": {}}, "additionalProperties": false})",
       R"({"name": 1, "port": 2, "x": 3})", R"(`"x"`: Unknown property "x": nothing else can be set here.)"},
      {"unknown beyond twelve names",
       R"({"properties": {"a1": {}, "b2": {}, "c3": {}, "d4": {}, "e5": {}, "f6": {}, "g7": {}, "h8": {}, "i9": {}, "j10": {}, "k11": {}, "l12": {}, "m13": {}, "n14": {}}, "additionalProperties": false})",
       R"({"zzzzzz": 1})",
       R"(`"zzzzzz"`: Unknown property "zzzzzz" (expected a1, b2, c3, d4, e5, f6, g7, h8, i9, j10, k11, l12 and 2 more).)"},
      {"unevaluatedProperties stands in", R"({"properties": {"a": {}}, "unevaluatedProperties": false})",
       R"({"zz": 1})", R"(`"zz"`: Unknown property "zz" (expected a).)"},
      {"$schema at the root passes", R"({"properties": {"a": {}}, "additionalProperties": false})",
       R"({"$schema": "x"})", ""},
      {"$schema deeper does not",
       R"({"properties": {"a": {"properties": {}, "additionalProperties": false}}})",
       R"({"a": {"$schema": "x"}})",
       R"(`"$schema"`: Unknown property "$schema": nothing else can be set here.)"},
      {"additionalProperties schema", R"({"additionalProperties": {"type": "number"}})", R"({"a": "x"})",
       R"(`"x"`: Expected a number, not a string.)"},
      {"patternProperties",
       R"({"patternProperties": {"^x-": {"type": "string"}}, "additionalProperties": false})",
       R"({"x-a": 1, "y": 2})",
       "`1`: Expected a string, not a whole number.\n`\"y\"`: Unknown property \"y\": nothing else can be "
       "set here."},
      {"set twice", R"({})", R"({"a": 1, "a": 2})",
       R"(`"a"`: "a" is set twice in this object. The last one wins.)"},
      {"set twice in a large object", R"({})",
       R"({"k0": 0, "k1": 1, "k2": 2, "k3": 3, "k4": 4, "k5": 5, "k6": 6, "k7": 7, "k8": 8, "k9": 9, "k10": 10, "k11": 11, "k12": 12, "k13": 13, "k14": 14, "k15": 15, "k16": 16, "k17": 17, "k18": 18, "k19": 19, "k3": 0})",
       R"(`"k3"`: "k3" is set twice in this object. The last one wins.)"},
      {"propertyNames", R"({"propertyNames": {"maxLength": 2}})", R"({"abc": 1, "ab": 2})",
       R"(`"abc"`: Use at most 2 characters.)"},
      {"required on a property value", R"({"properties": {"cfg": {"required": ["a", "b", "c"]}}})",
       R"({"cfg": {}})", R"(`"cfg"`: Missing properties "a", "b" and "c".)"},
      {"required at the root", R"({"required": ["a", "b"]})", R"({"b": 1})", R"(`{`: Missing property "a".)"},
      {"minProperties", R"({"minProperties": 2})", R"({"a": 1})",
       R"(`{"a": 1}`: Expected at least 2 properties.)"},
      {"maxProperties counts repeats", R"({"maxProperties": 1})", R"({"a": 1, "a": 2})",
       "`\"a\"`: \"a\" is set twice in this object. The last one wins.\n"
       R"(`{"a": 1, "a": 2}`: Expected at most 1 property.)"},
      {"dependentRequired", R"({"dependentRequired": {"a": ["b", "c"]}})", R"({"a": 1, "c": 2})",
       R"(`"a"`: "a" needs "b" set too.)"},
      {"dependencies as a schema", R"({"dependencies": {"a": {"required": ["b"]}}})", R"({"a": 1})",
       R"(`{`: Missing property "b".)"},
      {"dependentRequired before dependencies",
       R"({"dependentRequired": {"a": []}, "dependencies": {"a": ["b"]}})", R"({"a": 1})", ""},
  });
}

// A pointer is decoded before it is followed: ~1 stands for a slash and %20 for a space, and a
// number picks an item from a list. An anchor is found by its name alone, also when it is written
// as an old id with a hash sign. A full address that equals the schema's own $id leads back into
// the same schema.
TEST(JsonSchema, References) {
  // A reference that can't be followed has no effect instead of rejecting. The row with "a%zz"
  // shows it: the key of that name holds false, which would reject the 1 if the broken encoding
  // were taken literally. A reference to "#" applies the whole schema again to the nested value,
  // so the wrong "n" two levels down is found. Two definitions that only refer to each other must
  // come to an end without a problem.
  runCases({
      {"pointer with an escaped slash",
       R"({"definitions": {"a/b": {"type": "string"}}, "$ref": "#/definitions/a~1b"})", "1",
       "`1`: Expected a string, not a whole number."},
      {"percent-encoded pointer", R"({"$defs": {"a b": {"type": "string"}}, "$ref": "#/$defs/a%20b"})", "1",
       "`1`: Expected a string, not a whole number."},
      {"pointer into a list",
       R"({"allOf": [{"type": "string"}], "properties": {"x": {"$ref": "#/allOf/0"}}})", R"({"x": 1})",
       "`{\"x\": 1}`: Expected a string, not an object.\n`1`: Expected a string, not a whole number."},
      {"anchor", R"({"$defs": {"s": {"$anchor": "str", "type": "string"}}, "$ref": "#str"})", "1",
       "`1`: Expected a string, not a whole number."},
      {"old id anchor", R"({"definitions": {"s": {"id": "#str", "type": "string"}}, "$ref": "#str"})", "1",
       "`1`: Expected a string, not a whole number."},
      {"own address",
       R"({"$id": "http://x/s.json#", "$defs": {"s": {"type": "string"}}, "$ref": "http://x/s.json#/$defs/s"})",
       "1", "`1`: Expected a string, not a whole number."},
      {"another document has no effect", R"({"$ref": "other.json#/a"})", "1", ""},
      {"missing target has no effect", R"({"$ref": "#/nowhere"})", "1", ""},
      {"malformed encoding has no effect", R"({"$ref": "#/a%zz", "a%zz": false})", "1", ""},
      {"ref beside other keywords",
       R"({"$defs": {"n": {"type": "number"}}, "$ref": "#/$defs/n", "minimum": 3})", R"("x")",
       R"(`"x"`: Expected a number, not a string.)"},
      {"self reference validates nested values",
       R"({"type": "object", "properties": {"child": {"$ref": "#"}, "n": {"type": "number"}}})",
       R"({"child": {"child": {"n": "x"}}})", R"(`"x"`: Expected a number, not a string.)"},
      {"a reference cycle ends",
       R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}, "$ref": "#/$defs/a"})", "1",
       ""},
  });
}

// A chain of definitions where each refers twice to the next: `levels` deep,
// every path meets the same node again, 2^levels times in all.
QString doubledChain(const char* keyword, int levels) {
  QString defs;
  // Definition 0 refers twice to 1, 1 twice to 2, and so on up to the last, which holds the string
  // type. Thirty levels need only 31 definitions but have 2^30 paths, over a billion.
  for (int i = 0; i < levels; ++i)
    defs += QStringLiteral(R"("d%1": {"%3": [{"$ref": "#/$defs/d%2"}, {"$ref": "#/$defs/d%2"}]}, )")
                .arg(i)
                .arg(i + 1)
                .arg(QLatin1String(keyword));
  // The definitions are put in first and have no markers left by then, so the second arg call
  // fills just the number of the last one. Each ends in a comma, which lets the last one follow
  // directly.
  return QStringLiteral(R"({"$ref": "#/$defs/d0", "$defs": {%1"d%2": {"type": "string"}}})")
      .arg(defs)
      .arg(levels);
}

// Enough work on one node that the check starts remembering, then the map
// "x" ({"allOf": [false]}) near the top and again at the depth bound, where
// its false lies past the bound and is not followed.
QString rememberedAtTheBound() {
  QString defs;
  // Only there to cause work: w0 to w17 each refer twice to the next, which makes 2^18 = 262144
  // paths to w18. That one is empty and accepts everything, so no problem comes from here.
  for (int i = 0; i < 18; ++i)
    defs += QStringLiteral(R"("w%1": {"allOf": [{"$ref": "#/$defs/w%2"}, {"$ref": "#/$defs/w%2"}]}, )")
                .arg(i)
                .arg(i + 1);
  defs += QStringLiteral(R"("w18": {}, "x": {"allOf": [false]}, )");
  // A plain chain without doubling: d0 leads through 61 references to d61, which refers to "x".
  // This puts the same map on the same node far deeper than the direct reference does.
  for (int i = 0; i < 61; ++i)
    defs += QStringLiteral(R"("d%1": {"$ref": "#/$defs/d%2"}, )").arg(i).arg(i + 1);
  defs += QStringLiteral(R"("d61": {"$ref": "#/$defs/x"})");
  // The order matters. The doubled chain comes first, so that results are being remembered by the
  // time "x" is applied directly and gives its one problem. The long chain comes last and meets
  // "x" when a result for it may already be there. Adding that result again would give a second
  // problem.
  return QStringLiteral(
             R"({"allOf": [{"$ref": "#/$defs/w0"}, {"$ref": "#/$defs/x"}, {"$ref": "#/$defs/d0"}], "$defs": {%1}})")
      .arg(defs);
}

// A schema that refers to itself twice splits at each level, so a bound on depth alone would still
// leave a number of paths that doubles with every step. The amount of work needs a limit of its
// own, and reaching it has to be told apart from a document that passes.
TEST(JsonSchema, WorkIsBoundedPerCheck) {
  // When the limit is reached, this is the only problem given, and it is marked at the start of
  // the document: the opening bracket of a list or object, or the whole value if it is a single
  // number. That holds even if the loop sits deeper, as in the row where it is under "a".
  const QString tooMuch = QStringLiteral(
      ": This schema takes more work to check than a check may do, so the document was not checked against "
      "it.");
  struct Row {
    const char* what;
    QString schema;
    const char* instance;
    QString problems;
  } rows[] = {
      {"allOf referring to itself twice", R"({"allOf": [{"$ref": "#"}, {"$ref": "#"}]})", "1",
       "`1`" + tooMuch},
      {"anyOf referring to itself twice", R"({"anyOf": [{"$ref": "#"}, {"$ref": "#"}]})", "1",
       "`1`" + tooMuch},
      {"oneOf referring to itself twice", R"({"oneOf": [{"$ref": "#"}, {"$ref": "#"}]})", "[1]",
       "`[`" + tooMuch},
      {"a loop deeper in the document",
       R"({"properties": {"a": {"$ref": "#/$defs/loop"}}, "$defs": {"loop": {"anyOf": [{"$ref": "#/$defs/loop"}, {"$ref": "#/$defs/loop"}]}}})",
       R"({"a": 1})", "`{`" + tooMuch},
      // Remembered results answer these in one application per map and node.
      {"doubled anyOf chain, no alternative fits", doubledChain("anyOf", 30), "1",
       "`1`: Expected a string, not a whole number."},
      {"doubled anyOf chain, every alternative fits", doubledChain("anyOf", 30), R"("x")", ""},
      {"doubled allOf chain that passes", doubledChain("allOf", 30), R"("x")", ""},
      {"doubled oneOf chain", doubledChain("oneOf", 30), R"("x")",
       R"(`"x"`: This matches more than one of the forms allowed here, and must match only one.)"},
      {"a remembered result is not added past the depth bound", rememberedAtTheBound(), "1",
       "`1`: No value is allowed here."},
      // Each of its 2^30 paths finds the problem again: too many to keep.
      {"doubled allOf chain that fails", doubledChain("allOf", 30), "1", "`1`" + tooMuch},
  };
  for (const Row& row : rows)
    EXPECT_EQ(problems(schemaOf(row.schema), QString::fromUtf8(row.instance)), row.problems) << row.what;
}

TEST(JsonSchema, AppliedSchemasAreRecordedPerNode) {
  const Schema schema = schemaOf(QStringLiteral(
      R"({"$defs": {"p": {"type": "number"}}, "properties": {"a": {"$ref": "#/$defs/p"}}, "if": {"required": ["a"]}})"));
  const Document doc = Document::parse(QStringLiteral(R"({"a": 1})"));
  const auto check = schema.check(doc);
  // Taken by reference, because the record holds addresses of maps inside this Schema. A copy
  // would have equal contents at other addresses, and the comparisons below would fail.
  const ::JsonNode& root = schema.root();
  const ::JsonNode* p = &root[QStringLiteral("$defs")][QStringLiteral("p")];
  const ::JsonNode* a = &root[QStringLiteral("properties")][QStringLiteral("a")];
  const ::JsonNode* if_ = &root[QStringLiteral("if")];
  // The map under "if" is recorded for the root although there is no "then" to act on its outcome.
  // It comes after the root's own map.
  EXPECT_EQ(check.schemasOf(doc.root()), (QList<json::SchemaMap>{&root, if_}));
  // The target of a reference is applied before the map that refers to it.
  EXPECT_EQ(check.schemasOf(doc.root()->properties()[0]->value), (QList<json::SchemaMap>{p, a}));
}

TEST(JsonSchema, NavigationForTheAssists) {
  // Each subschema has a type or a property of its own, so a result shows where it came from. The
  // second pattern, a single opening bracket, can't be compiled on purpose.
  const Schema schema = schemaOf(QStringLiteral(R"({
    "$defs": {"base": {"properties": {"b": {"type": "string"}}}},
    "allOf": [{"$ref": "#/$defs/base"}],
    "anyOf": [{"properties": {"c": {}}}],
    "if": {}, "then": {"properties": {"t": {}}}, "else": {"$ref": "#"},
    "properties": {"a": {"type": "number"}},
    "patternProperties": {"^x": {"type": "string"}, "(": {"type": "null"}},
    "additionalProperties": {"type": "boolean"},
    "prefixItems": [{"type": "string"}], "items": {"type": "number"}
  })"));
  const ::JsonNode* root = &schema.root();
  // Collects the maps that can apply to the same value, following references, allOf, anyOf and the
  // branches of the condition. A map reached twice is listed once: the else branch refers back to
  // the root and adds nothing, nor would following it again ever end.
  const QList<json::SchemaMap> all = schema.flatten(root);
  ASSERT_EQ(all.size(), 4);  // the root, base, the anyOf branch, then; else is the root again
  EXPECT_EQ(all[0], root);
  EXPECT_EQ(all[1], &schema.root()[QStringLiteral("$defs")][QStringLiteral("base")]);
  // With false as the second argument, only two of the four maps remain.
  EXPECT_EQ(schema.flatten(root, false).size(), 2);

  // Joins the types in the order the schemas are returned, so a wrong order fails as well as a
  // wrong choice.
  auto types = [](const QList<const ::JsonNode*>& schemas) {
    QStringList out;
    for (const ::JsonNode* s : schemas) out << (*s)[QStringLiteral("type")].toString();
    return out.join(u',');
  };
  // Only the root map is passed, not the flattened list, so "b", "c" and "t" from the other maps
  // play no part in the lookups below.
  const QList<json::SchemaMap> self{root};
  // A declared property gives its own schema alone. The pattern that matches every name would
  // otherwise add "null" here.
  EXPECT_EQ(types(schema.propertySchemas(self, QStringLiteral("a"))), "number");
  // An uncompiled pattern matches every name.
  EXPECT_EQ(types(schema.propertySchemas(self, QStringLiteral("xy"))), "string,null");
  // The schema in additionalProperties, a boolean, isn't added, because a pattern has already
  // matched the name.
  EXPECT_EQ(types(schema.propertySchemas(self, QStringLiteral("y"))), "null");
  EXPECT_EQ(types(schema.itemSchemas(self, 0)), "string");
  // There is one schema in prefixItems, so it serves item 0, and any later position falls to
  // "items".
  EXPECT_EQ(types(schema.itemSchemas(self, 5)), "number");

  // A reference beside other keywords is one merged map, the same each time.
  const Schema merged =
      schemaOf(QStringLiteral(R"({"$defs": {"n": {"type": "number"}}, "$ref": "#/$defs/n", "minimum": 1})"));
  const ::JsonNode* resolved = merged.resolve(&merged.root());
  EXPECT_EQ((*resolved)[QStringLiteral("type")].toString(), "number");
  EXPECT_EQ((*resolved)[QStringLiteral("minimum")].toInteger(), 1);
  // Compares addresses, not contents: callers compare maps by pointer, as the record of applied
  // schemas above does, and a newly merged map on each call would never be equal to the last.
  EXPECT_EQ(merged.resolve(&merged.root()), resolved);
}

TEST(JsonSchema, ClosestNames) {
  // How far a candidate may be from the name grows with the length. One changed letter is near
  // enough for a name of one letter, but two are too many for "ab". With twelve letters, three
  // changes are accepted and four are not. Letter case doesn't keep "NAME" from finding "name",
  // and two swapped letters, as in "nmae", are still close. For "ca", both candidates are near,
  // and "ac" is taken.
  struct Row {
    const char* name;
    QStringList candidates;
    const char* expected;  // "" for none
  } rows[] = {
      {"nmae", {"port", "name"}, "name"},
      {"NAME", {"name"}, "name"},
      {"ab", {"xy"}, ""},
      {"a", {"b"}, "b"},
      {"abcdefghijkl", {"abcdefghiXYZ"}, "abcdefghiXYZ"},
      {"abcdefghijkl", {"abcdefgWXYZl"}, ""},
      {"ca", {"ac", "ca_"}, "ac"},
  };
  // Having no suggestion is turned into an empty text, which equals the "" in the table.
  for (const Row& row : rows)
    EXPECT_EQ(json::closest(row.name, row.candidates).value_or(QString()), row.expected) << row.name;
}

}  // namespace

namespace {

// The folder is a string literal set from outside when the test is built, joined to the rest of
// the path by the compiler. A file that can't be opened fails the test here and gives an empty
// text; used as a schema, that fails once more in schemaOf because it has no root.
QString fixture(const QString& name) {
  QFile file(QStringLiteral(VELMORA_FIXTURES "/json-schemas/") + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(name);
  return QString::fromUtf8(file.readAll());
}

// Real schemas on real files give the verdicts of a reference validator.
TEST(JsonSchema, RealSchemasOnRealFiles) {
  // An empty problems text means that the file must pass as a whole, which also guards against
  // reports that shouldn't be there. The rows for the compiler settings show that enum values are
  // compared with their case: "nodenext" is refused, and "NodeNext" is offered instead.
  struct Row {
    const char* schema;
    const char* file;
    const char* problems;
  } rows[] = {
      {"package.schema.json", "npm-package.json", ""},
      {"package.schema.json", "jsonparse-package.json",
       R"(`["node >= 0.2.0"]`: Expected an object, not a list.)"},
      {"tsconfig.schema.json", "tsconfig-node20.json",
       "`\"es2023\"`: \"es2023\" isn't one of the 65 values allowed here. Did you mean \"ES2020\"?\n"
       "`\"nodenext\"`: \"nodenext\" isn't one of the 12 values allowed here. Did you mean \"NodeNext\"?"},
      // This copy of the schema predates "bundler".
      {"tsconfig.schema.json", "tsconfig-vue.json",
       R"(`"bundler"`: Expected "Classic", "Node", "Node16" or "NodeNext", not "bundler".)"},
  };
  // The schema is read and built again for each row, also when two rows share it, so nothing kept
  // from checking one file can affect the next.
  for (const Row& row : rows) {
    const Schema schema =
        schemaOf(fixture(row.schema), QStringLiteral("https://json.schemastore.org/x.json"));
    EXPECT_EQ(problems(schema, fixture(row.file)), row.problems) << row.file;
  }
}

}  // namespace
