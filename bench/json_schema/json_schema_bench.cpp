// Checking documents against their schemas: the language service checks the
// open document again at every pause in typing, package-lock.json files run
// to megabytes, and "uniqueItems" over a long list must not compare every
// pair of items.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include "json/json_schema.h"

namespace {

// A schema of lock files as npm writes them (lockfile versions 1 to 3), in the
// style of the published ones: references, pattern-checked texts and
// alternatives for fields of several forms.
const char* const kLockSchema = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object",
  "required": ["lockfileVersion"],
  "properties": {
    "name": {"type": "string", "maxLength": 214},
    "version": {"$ref": "#/definitions/semver"},
    "lockfileVersion": {"enum": [1, 2, 3]},
    "requires": {"type": "boolean"},
    "packages": {
      "type": "object",
      "propertyNames": {"pattern": "^(|(.+/)?node_modules/(@[^/]+/)?[^/]+)$"},
      "additionalProperties": {"$ref": "#/definitions/package"}
    },
    "dependencies": {"$ref": "#/definitions/legacyDependencies"}
  },
  "definitions": {
    "semver": {"type": "string", "pattern": "^\\d+\\.\\d+\\.\\d+(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$"},
    "ranges": {"type": "object", "additionalProperties": {"type": "string"}},
    "package": {
      "type": "object",
      "properties": {
        "name": {"type": "string"},
        "version": {"$ref": "#/definitions/semver"},
        "resolved": {"type": "string", "pattern": "^(https?|git\\+ssh|file):"},
        "integrity": {"type": "string", "pattern": "^(sha(1|256|384|512)-[A-Za-z0-9+/=]+\\s*)+$"},
        "link": {"type": "boolean"},
        "dev": {"type": "boolean"},
        "optional": {"type": "boolean"},
        "devOptional": {"type": "boolean"},
        "peer": {"type": "boolean"},
        "license": {"type": "string"},
        "dependencies": {"$ref": "#/definitions/ranges"},
        "devDependencies": {"$ref": "#/definitions/ranges"},
        "optionalDependencies": {"$ref": "#/definitions/ranges"},
        "peerDependencies": {"$ref": "#/definitions/ranges"},
        "engines": {"anyOf": [{"$ref": "#/definitions/ranges"}, {"type": "array", "items": {"type": "string"}}]},
        "bin": {"oneOf": [{"type": "string"}, {"$ref": "#/definitions/ranges"}]},
        "funding": {"oneOf": [
          {"type": "string"},
          {"type": "object", "required": ["url"], "properties": {"type": {"type": "string"}, "url": {"type": "string"}}},
          {"type": "array", "items": {"type": ["string", "object"]}}
        ]},
        "cpu": {"type": "array", "items": {"type": "string"}, "uniqueItems": true},
        "os": {"type": "array", "items": {"type": "string"}, "uniqueItems": true}
      }
    },
    "legacyDependencies": {
      "type": "object",
      "additionalProperties": {
        "type": "object",
        "properties": {
          "version": {"type": "string"},
          "requires": {"$ref": "#/definitions/ranges"},
          "dependencies": {"$ref": "#/definitions/legacyDependencies"}
        }
      }
    }
  }
})";

// A lockfile-version-3 file of about 1 MB: the root project and a few
// thousand packages under node_modules, with the fields npm writes.
const QString& lockFile() {
  static const QString text = [] {
    QByteArray out;
    out.reserve(1024 * 1024 + 4096);
    out +=
        "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 3,\n  \"requires\": "
        "true,\n";
    out += "  \"packages\": {\n    \"\": {\n      \"name\": \"app\",\n      \"version\": \"1.0.0\",\n";
    out += "      \"dependencies\": {\n        \"pkg-0\": \"^1.0.0\"\n      }\n    }";
    for (int i = 0; out.size() < 1024 * 1024; ++i) {
      const QByteArray name = (i % 7 == 0 ? "@scope/pkg-" : "pkg-") + QByteArray::number(i);
      const QByteArray version = "1." + QByteArray::number(i % 31) + "." + QByteArray::number(i % 5);
      out += ",\n    \"node_modules/";
      if (i % 4 == 3) out += "parent-" + QByteArray::number(i / 4) + "/node_modules/";
      out += name + "\": {\n      \"version\": \"" + version + "\",\n";
      out += "      \"resolved\": \"https://registry.npmjs.org/" + name + "/-/" + name + "-" + version +
             ".tgz\",\n";
      out += "      \"integrity\": \"sha512-" +
             QByteArray(86, "abcdefghijklmnopqrstuvwxyz0123456789+/"[i % 38]) + "==\",\n";
      if (i % 3 == 0) out += "      \"dev\": true,\n";
      if (i % 5 == 0)
        out += "      \"dependencies\": {\n        \"pkg-" + QByteArray::number(i + 1) +
               "\": \"^1.0.0\",\n        \"pkg-" + QByteArray::number(i + 2) + "\": \"~2.1.0\"\n      },\n";
      if (i % 9 == 0) out += "      \"engines\": {\n        \"node\": \">=12\"\n      },\n";
      if (i % 11 == 0)
        out += "      \"bin\": {\n        \"tool-" + QByteArray::number(i) + "\": \"bin/cli.js\"\n      },\n";
      if (i % 13 == 0)
        out +=
            "      \"funding\": {\n        \"type\": \"github\",\n        \"url\": "
            "\"https://github.com/sponsors/x\"\n      },\n";
      if (i % 17 == 0) out += "      \"cpu\": [\n        \"x64\",\n        \"arm64\"\n      ],\n";
      out += "      \"license\": \"MIT\"\n    }";
    }
    out += "\n  }\n}\n";
    return QString::fromUtf8(out);
  }();
  return text;
}

json::Schema schemaOf(const char* text) {
  const json::Document doc = json::Document::parse(QString::fromUtf8(text));
  return json::Schema(doc.root()->toValue(), QStringLiteral("https://example.org/package-lock.json"));
}

void BM_PackageLockParse(benchmark::State& state) {
  const QString& text = lockFile();
  for (auto _ : state) {
    json::Document doc = json::Document::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_PackageLockParse)->Unit(benchmark::kMillisecond);

void BM_PackageLockCheck(benchmark::State& state) {
  const QString& text = lockFile();
  const json::Schema schema = schemaOf(kLockSchema);
  const json::Document doc = json::Document::parse(text);
  for (auto _ : state) {
    json::SchemaCheck check = schema.check(doc);
    if (!check.problems.isEmpty()) state.SkipWithError(qPrintable(check.problems.first().toString()));
    benchmark::DoNotOptimize(check);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_PackageLockCheck)->Unit(benchmark::kMillisecond);

// 10,000 distinct items, as a list of records or of texts usually is, and
// the same list with its first 1,000 items repeated at its end.
QString uniqueList(bool objects, bool repeated) {
  QStringList items;
  for (int i = 0; i < 10000; ++i)
    items << (objects ? QStringLiteral(R"({"name": "pkg-%1", "version": "1.%2.0"})").arg(i).arg(i % 97)
                      : QStringLiteral("\"item-%1\"").arg(i));
  if (repeated) items += items.mid(0, 1000);
  return u'[' + items.join(QStringLiteral(", ")) + u']';
}

void BM_UniqueItems(benchmark::State& state) {
  const bool objects = state.range(0) != 0;
  const bool repeated = state.range(1) != 0;
  const json::Schema schema = schemaOf(R"({"type": "array", "uniqueItems": true})");
  const json::Document doc = json::Document::parse(uniqueList(objects, repeated));
  for (auto _ : state) {
    json::SchemaCheck check = schema.check(doc);
    if (check.problems.size() != (repeated ? 1000 : 0)) state.SkipWithError("wrong number of repeats");
    benchmark::DoNotOptimize(check);
  }
  state.SetLabel(QStringLiteral("%1, %2")
                     .arg(objects ? "records" : "texts", repeated ? "1,000 repeated" : "distinct")
                     .toStdString());
}
BENCHMARK(BM_UniqueItems)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
