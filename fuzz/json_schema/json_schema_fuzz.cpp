// Checks random documents against a fixed set of schemas (hand-made ones that
// use every keyword, recursive references and hostile patterns, and the real
// package.json and tsconfig.json schemas, property escapes, references that
// meet the same node on every path), then asks for completion and hover
// at an offset the input picks. What every caller relies on is checked: the
// check ends, problems and applied nodes lie in the document, the check gives
// the same answer twice, and suggestions replace text inside the document.
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "json_assist/json_assist.h"
#include "json/json_schema.h"

namespace {

// The position in this list is part of how an input is read, because the entry point picks a
// schema by index. Inserting or reordering entries makes stored inputs test another schema; the
// last two are the boolean schemas, which have no keywords at all.
const char* const kSchemas[] = {
    R"({"type": "object", "properties": {"name": {"type": "string", "minLength": 1, "maxLength": 8,
        "pattern": "^[a-z]+$"}, "port": {"type": "integer", "minimum": 1, "exclusiveMaximum": 65536,
        "multipleOf": 1}, "tags": {"type": "array", "items": {"enum": ["a", "b", 1, null, {"x": [1]}]},
        "uniqueItems": true, "minItems": 1, "maxItems": 3, "contains": {"const": "a"}},
        "old": {"deprecated": true, "deprecationMessage": "gone"}},
        "required": ["name", "port"], "additionalProperties": false, "minProperties": 1, "maxProperties": 4,
        "dependentRequired": {"port": ["name"]}, "propertyNames": {"maxLength": 5}})",
    R"({"$defs": {"node": {"type": ["object", "array", "string", "number", "boolean", "null"],
        "properties": {"child": {"$ref": "#/$defs/node"}, "list": {"items": {"$ref": "#"}}},
        "items": {"$ref": "#/$defs/node"}, "additionalProperties": {"$ref": "#/$defs/node"}}},
        "$ref": "#/$defs/node", "anyOf": [{"type": "object"}, {"type": "array", "prefixItems": [{"type": "string"}],
        "items": false}, {"oneOf": [{"type": "number"}, {"minimum": 0}]}]})",
    R"({"patternProperties": {"^(a+)+$": {"type": "string"}, "(x|x)*y": {"type": "number"}, "([": {}},
        "items": {"pattern": "^(\\w+\\s?)*$"}, "additionalProperties": {"not": {"type": "null"}},
        "if": {"required": ["a"]}, "then": {"properties": {"a": {"const": 1}}}, "else": {"maxProperties": 2},
        "dependencies": {"b": {"required": ["c"]}, "c": ["d"]}})",
    R"({"id": "http://x/s#", "definitions": {"a": {"$ref": "#/definitions/b"}, "b": {"$ref": "#/definitions/a"},
        "c": {"$anchor": "c", "enum": [1, 2, 3, 4, 5, 6, 7, 8, 9, "red"]}, "d": {"id": "#d", "type": "string"}},
        "properties": {"loop": {"$ref": "#/definitions/a"}, "anchor": {"$ref": "#c"}, "old": {"$ref": "#d"},
        "far": {"$ref": "other.json#/x"}, "bad": {"$ref": "#/a%zz"}, "self": {"$ref": "http://x/s#"}},
        "allOf": [{"not": {"const": {}}}, true], "unevaluatedProperties": {"type": "integer"}})",
    R"({"patternProperties": {"^\\p{Letter}+$": {"type": "string"}, "\\p{sc=Greek}": {"type": "number"},
        "^\\P{Assigned}": {}, "\\p{letter}": {"type": "null"}, "^x-": {}}, "additionalProperties": false,
        "items": {"pattern": "^[\\p{L}\\p{Nd}_-]+$|^\\p{scx=Deva}"}})",
    // Every map refers twice to the next, so the check meets each node on
    // many paths, and remembers what it found once it has done much work.
    R"({"$defs": {"a": {"anyOf": [{"$ref": "#/$defs/b"}, {"$ref": "#/$defs/b"}]},
        "b": {"oneOf": [{"$ref": "#/$defs/c"}, {"$ref": "#/$defs/c"}]},
        "c": {"allOf": [{"$ref": "#/$defs/d"}, {"$ref": "#/$defs/d"}]},
        "d": {"anyOf": [{"$ref": "#/$defs/e"}, {"$ref": "#/$defs/e"}]},
        "e": {"allOf": [{"$ref": "#/$defs/f"}, {"$ref": "#/$defs/f"}]},
        "f": {"anyOf": [{"type": "string"}, {"type": "object", "properties": {"y": {"$ref": "#/$defs/a"}}}]}},
        "properties": {"x": {"$ref": "#/$defs/a"}}, "items": {"$ref": "#"},
        "additionalProperties": {"$ref": "#"}, "allOf": [{"$ref": "#/$defs/f"}]})",
    "true",
    "false",
};

// Holds the schemas ready for use, the built-in ones first and the fixture files after them, so
// that a run only has to index the list.
struct Loaded {
  std::vector<json::Schema> schemas;
  Loaded() {
    auto add = [&](const QString& text) {
      // Schemas go through the same tolerant reader as the documents. A text that yields no root
      // becomes the schema true, so the list still gets an entry and later indexes don't shift.
      const json::Document doc = json::Document::parse(text);
      schemas.emplace_back(doc.root() ? doc.root()->toValue() : ::JsonNode(true),
                           QStringLiteral("http://x/s"));
    };
    for (const char* text : kSchemas) add(QString::fromUtf8(text));
    // A fixture that can't be opened is skipped without a failure, which changes the length of the
    // list. With both files there are ten schemas and a first byte of 9 picks the tsconfig one;
    // with neither there are eight, and 9 % 8 picks the second built-in schema.
    for (const char* name : {"package.schema.json", "tsconfig.schema.json"}) {
      QFile file(QStringLiteral(VELMORA_FIXTURES "/json-schemas/") + QString::fromLatin1(name));
      if (file.open(QIODevice::ReadOnly)) add(QString::fromUtf8(file.readAll()));
    }
  }
};

void fail(const char* what, const QString& text) {
  std::fprintf(stderr, "json schema invariant broken: %s\n%s\n", what, qPrintable(text));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and kept for the life of the process, so parsing the schemas is not
  // paid for on each input. It is const because the runs share it.
  static const Loaded loaded;
  // Two bytes steer the run, the first choosing the schema and the second the cursor. At least one
  // more is needed as document text.
  if (size < 3) return 0;
  const json::Schema& schema = loaded.schemas[data[0] % loaded.schemas.size()];
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
  // The document stays in a named variable because the nodes in check.applied are followed below,
  // and completion and hover take both together.
  const json::Document doc = json::Document::parse(text);
  const qsizetype n = text.size();
  const json::SchemaCheck check = schema.check(doc);
  for (const json::SchemaProblem& p : check.problems) {
    // Unlike a reader problem, a schema problem must cover at least one character. It follows that
    // an empty text must check without any problem.
    if (p.offset < 0 || p.length < 1 || p.offset + p.length > n) fail("a problem outside the text", text);
    if (p.message.isEmpty()) fail("a problem without a message", text);
  }
  // A pair joins a node with a schema that was applied to it. Only object schemas may appear here,
  // so a boolean schema must not be recorded, even where it was the one that decided.
  for (const auto& [node, map] : check.applied) {
    if (!node || node->offset < 0 || node->end() > n) fail("an applied node outside the text", text);
    if (!map || !map->isObject()) fail("an applied schema that is no map", text);
  }
  // Running again on the same document and schema shows whether the first check left state behind
  // that alters the answer. Only the problems are compared, not the applied pairs.
  if (schema.check(doc).problems != check.problems) fail("a second check differs", text);
  // Scales the byte to a cursor from 0 to n. Dividing by 255 makes the end reachable: with n of
  // 10, byte 128 gives 1280 / 255 = 5 and byte 255 gives 10. The cast comes first so that the
  // product is computed in the wide type.
  const qsizetype offset = n == 0 ? 0 : qsizetype(data[1]) * n / 255;
  for (const CompletionSuggestion& item : json::completions(doc, schema, check, offset)) {
    if (item.label.isEmpty() || item.insertText.isEmpty()) fail("an empty suggestion", text);
    // A start without an end is a failure, and that test must precede the reads of
    // *item.replaceEnd. Equal bounds pass, as they only insert. A suggestion without a start is
    // not checked for a range.
    if (item.replaceStart && (*item.replaceStart < 0 || !item.replaceEnd ||
                              *item.replaceEnd < *item.replaceStart || *item.replaceEnd > n))
      fail("a suggestion replacing outside the text", text);
  }
  // No hover at all is a normal answer; a hover that is present but empty is not, since it would
  // show a blank popup.
  if (const std::optional<QString> hover = json::hover(doc, schema, check, offset); hover && hover->isEmpty())
    fail("an empty hover", text);
  return 0;
}
