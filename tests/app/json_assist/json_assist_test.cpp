/*
 * Checks completion and hover texts for JSON documents against small schemas. A test writes a
 * document with a bar at the cursor; AtCursor turns it into plain text and an offset, the text is
 * parsed, and the schema checks the parsed document. Document, schema, check result and offset
 * then go together to json::completions or json::hover. The helpers flatten the answer to plain
 * text, so cases can be table rows compared as strings.
 */
#include "json_assist/json_assist.h"

#include <gtest/gtest.h>

#include "support/print.h"

using json::Document;
using json::Schema;

namespace {

Schema schemaOf(const char* text) {
  // A text that parses to no root gives the schema an empty node, because root() may be null and
  // can't be dereferenced then.
  const Document doc = Document::parse(QString::fromUtf8(text));
  return Schema(doc.root() ? doc.root()->toValue() : ::JsonNode(), QStringLiteral("file:///s.json"));
}

// The document with "|" marking the cursor, which is taken out.
struct AtCursor {
  QString text;
  qsizetype offset;
  explicit AtCursor(const char* marked) {
    text = QString::fromUtf8(marked);
    // The first bar is the cursor, so a marked text needs one and its JSON can't hold an earlier
    // one. The offset stays right after the removal because it counts what stands before the bar:
    // "{|}" becomes "{}" with offset 1.
    offset = text.indexOf(u'|');
    text.remove(offset, 1);
  }
};

// One item per line: insert text, kind, sort text, replaced range, detail,
// "+" when completion opens again.
QString items(const Schema& schema, const char* marked) {
  const AtCursor at(marked);
  const Document doc = Document::parse(at.text);
  const auto check = schema.check(doc);
  QStringList out;
  for (const CompletionSuggestion& item : json::completions(doc, schema, check, at.offset)) {
    // A missing kind prints as 0, a missing sort text as a dash and a missing range end as -1, so
    // absence is compared too. Key items that add a colon show two spaces before the kind, since
    // their insert text ends in one.
    QString line = QStringLiteral("%1 k%2 %3")
                       .arg(item.insertText)
                       .arg(item.kind.value_or(0))
                       .arg(item.sortText.value_or("-"));
    if (item.replaceStart)
      line += QStringLiteral(" %1-%2").arg(*item.replaceStart).arg(item.replaceEnd.value_or(-1));
    if (item.detail) line += QStringLiteral(" (%1)").arg(*item.detail);
    if (item.retrigger) line += QStringLiteral(" +");
    out << line;
  }
  return out.join(u'\n');
}

std::optional<QString> hoverAt(const Schema& schema, const char* marked) {
  const AtCursor at(marked);
  const Document doc = Document::parse(at.text);
  return json::hover(doc, schema, schema.check(doc), at.offset);
}

// The default of level lies outside its enum and is still offered, its example "mid" repeats an
// enum value and is offered once, and its null comes from the type list. enumDescriptions runs
// parallel to enum, so "high" at index 2 takes "All.".
const char* kServer = R"({
  "type": "object",
  "properties": {
    "name": {"type": "string", "description": "The server's name."},
    "port": {"type": "integer", "description": "Where it listens.", "default": 80},
    "old": {"deprecated": true},
    "hidden": {"doNotSuggest": true},
    "level": {"enum": ["low", "mid", "high"], "default": "none", "examples": ["mid", 3],
              "enumDescriptions": ["Quiet.", "Some.", "All."], "type": ["string", "null"]},
    "tags": {"type": "array", "prefixItems": [{"enum": ["first"]}, {"enum": ["second"]}]},
    "mode": {"anyOf": [{"const": "a"}, {"type": "boolean"}], "description": "The default mode."}
  }
})";

TEST(JsonAssist, Completions) {
  const Schema schema = schemaOf(kServer);
  // The number in a key's sort text counts the names offered, so hidden uses none up: old has 0002
  // and level 0003, and mode drops from 0005 to 0000 once the others are set. The deprecated old
  // gets z instead of a, which sorts it last. Inside a string the range takes in both quotes,
  // 10-13 for "m".
  struct Row {
    const char* what;
    const char* document;
    const char* items;
  } rows[] = {
      {"an empty document", "|", "{} k12 - (object)"},
      {"names in an empty object", "{|}",
       "\"name\":  k10 a0000 1-1 (string) +\n\"port\":  k10 a0001 1-1 (whole number) +\n"
       "\"old\":  k10 z0002 1-1 +\n\"level\":  k10 a0003 1-1 (\"low\" | \"mid\" | \"high\") +\n"
       "\"tags\":  k10 a0004 1-1 (list) +\n\"mode\":  k10 a0005 1-1 (\"a\") +"},
      {"names already set are left out",
       R"({"name": "x", "port": 1, "old": 1, "level": null, "tags": [], |})",
       "\"mode\":  k10 a0000 62-62 (\"a\") +"},
      {"a key with its colon", R"({"na|": 1})",
       "\"name\" k10 a0000 1-5 (string)\n\"port\" k10 a0001 1-5 (whole number)\n"
       "\"old\" k10 z0002 1-5\n\"level\" k10 a0003 1-5 (\"low\" | \"mid\" | \"high\")\n"
       "\"tags\" k10 a0004 1-5 (list)\n\"mode\" k10 a0005 1-5 (\"a\")"},
      {"values after a colon", R"({"level": |})",
       "\"low\" k20 0000 10-10\n\"mid\" k20 0001 10-10\n\"high\" k20 0002 10-10\n\"none\" k12 0003 10-10 "
       "(default)\n"
       "3 k12 0004 10-10 (example)\nnull k14 0005 10-10"},
      {"only texts inside quotes", R"({"level": "m|"})",
       "\"low\" k20 0000 10-13\n\"mid\" k20 0001 10-13\n\"high\" k20 0002 10-13\n\"none\" k12 0003 10-13 "
       "(default)"},
      {"a whole value is replaced", R"({"port": 8|})", "80 k12 0000 9-10 (default)"},
      {"choices are offered too", R"({"mode": |})",
       "\"a\" k20 0000 9-9\ntrue k14 0001 9-9\nfalse k14 0002 9-9"},
      {"the second tuple position", R"({"tags": ["first", |]})", "\"second\" k20 0000 19-19"},
      {"the first tuple position", R"({"tags": [|]})", "\"first\" k20 0000 10-10"},
      {"nothing for the root value", "12|", ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(items(schema, row.document), QString::fromUtf8(row.items)) << row.what;
}

TEST(JsonAssist, CompletionTexts) {
  const Schema schema = schemaOf(kServer);
  const AtCursor at(R"({"level": |})");
  const Document doc = Document::parse(at.text);
  const auto list = json::completions(doc, schema, schema.check(doc), at.offset);
  // Ends the test when the list is too short, because list[0] below would read past its end.
  ASSERT_GE(list.size(), 2);
  EXPECT_EQ(list[0].documentation, "Quiet.");
  EXPECT_EQ(list[0].label, "\"low\"");
  EXPECT_EQ(list[0].filterText, "\"low\"");
  // Without its own text an item takes the description of the schemas.
  const Schema described = schemaOf(R"({"properties": {"p": {"description": "P.", "enum": [1]}}})");
  const AtCursor at2(R"({"p": |})");
  const Document doc2 = Document::parse(at2.text);
  EXPECT_EQ(json::completions(doc2, described, described.check(doc2), at2.offset).value(0).documentation,
            "P.");
  // A key item's filter text is the quoted name.
  const AtCursor at3("{|}");
  const Document doc3 = Document::parse(at3.text);
  EXPECT_EQ(json::completions(doc3, described, described.check(doc3), at3.offset).value(0).filterText,
            "\"p\"");
}

TEST(JsonAssist, Hover) {
  const Schema schema = schemaOf(kServer);
  // A hover range leaves out its end: in {"port": 1|} offset 10 is just past the 1 at 9, so there
  // is no text. Completion does count the end, as the table above replaces 8| at 9-10.
  struct Row {
    const char* what;
    const char* document;
    const char* hover;  // nullptr for none
  } rows[] = {
      {"a key with a type", R"({"po|rt": 1})",
       "**port** `whole number`\n\nWhere it listens.\n\nDefault: `80`"},
      {"a value of a described property", R"({"name": "x|y"})", "**name** `string`\n\nThe server's name."},
      {"an enum value with its description", R"({"level": "hi|gh"})", "`\"high\"`: All."},
      {"a description that names the default", R"({"mo|de": "a"})", "**mode** `\"a\"`\n\nThe default mode."},
      {"an object", R"(|{"name": "x"})", nullptr},
      {"a list", R"({"tags": |[]})", nullptr},
      {"a property without a description", R"({"ol|d": 1})", nullptr},
      {"the end of a value does not count", R"({"port": 1|})", nullptr},
  };
  for (const Row& row : rows) {
    const std::optional<QString> text = hoverAt(schema, row.document);
    if (row.hover)
      EXPECT_EQ(text.value_or("(none)"), QString::fromUtf8(row.hover)) << row.what;
    else
      EXPECT_FALSE(text) << row.what << ": " << qPrintable(text.value_or(""));
  }
}

}  // namespace
