// Checking documents against their schemas: the language service checks the
// open document again at every pause in typing, package-lock.json files run
// to megabytes, and "uniqueItems" over a long list must not compare every
// pair of items.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QStandardPaths>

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
  // The text is built on the first call and kept, so the parse and check benchmarks read the same
  // file.
  static const QString text = [] {
    QByteArray out;
    out.reserve(1024 * 1024 + 4096);
    out +=
        "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 3,\n  \"requires\": "
        "true,\n";
    out += "  \"packages\": {\n    \"\": {\n      \"name\": \"app\",\n      \"version\": \"1.0.0\",\n";
    // The root entry is complete before the loop starts, so each entry in the loop can begin with
    // a comma.
    out += "      \"dependencies\": {\n        \"pkg-0\": \"^1.0.0\"\n      }\n    }";
    // The size is tested before each entry, so the text passes 1,048,576 bytes by at most one
    // entry and the closing braces, which fit in the extra 4,096 bytes reserved above.
    for (int i = 0; out.size() < 1024 * 1024; ++i) {
      // Package 7 shows the name rules together: it is scoped because 7 % 7 is 0 and nested
      // because 7 % 4 is 3, so its key is node_modules/parent-1/node_modules/@scope/pkg-7 and its
      // version 1.7.2. The number in the name keeps the keys distinct.
      const QByteArray name = (i % 7 == 0 ? "@scope/pkg-" : "pkg-") + QByteArray::number(i);
      const QByteArray version = "1." + QByteArray::number(i % 31) + "." + QByteArray::number(i % 5);
      out += ",\n    \"node_modules/";
      if (i % 4 == 3) out += "parent-" + QByteArray::number(i / 4) + "/node_modules/";
      out += name + "\": {\n      \"version\": \"" + version + "\",\n";
      out += "      \"resolved\": \"https://registry.npmjs.org/" + name + "/-/" + name + "-" + version +
             ".tgz\",\n";
      // A SHA-512 digest is 64 bytes, which base64 writes as 86 characters and two padding signs.
      // One character repeated is enough for the schema's pattern, which tests only the form.
      out += "      \"integrity\": \"sha512-" +
             QByteArray(86, "abcdefghijklmnopqrstuvwxyz0123456789+/"[i % 38]) + "==\",\n";
      // The optional fields depend on what divides i, so packages differ in shape: package 0 has
      // all of them, package 45 has dev, dependencies and engines, and package 1 has none. Each
      // ends with a comma, which is right only because the license field always follows.
      if (i % 3 == 0) out += "      \"dev\": true,\n";
      if (i % 5 == 0)
        out += "      \"dependencies\": {\n        \"pkg-" + QByteArray::number(i + 1) +
               "\": \"^1.0.0\",\n        \"pkg-" + QByteArray::number(i + 2) + "\": \"~2.1.0\"\n      },\n";
      if (i % 9 == 0) out += "      \"engines\": {\n        \"node\": \">=12\"\n      },\n";
      if (i % 11 == 0)
        out += "      \"bin\": {\n        \"tool-" + QByteArray::number(i) + "\": \"bin/cli.js\"\n      },\n";
      // An object with a url matches only the second of the three funding forms, as oneOf
      // requires.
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

// The text must hold a JSON value, as the root is dereferenced at once. Each schema built here
// gets the same URL, whatever it describes.
json::Schema schemaOf(const char* text) {
  const json::Document doc = json::Document::parse(QString::fromUtf8(text));
  return json::Schema(doc.root()->toValue(), QStringLiteral("https://example.org/package-lock.json"));
}

// Times parsing alone, the step that BM_PackageLockCheck keeps outside its loop. The input is
// already a QString, so no UTF-8 decoding is in the time.
void BM_PackageLockParse(benchmark::State& state) {
  const QString& text = lockFile();
  for (auto _ : state) {
    json::Document doc = json::Document::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  // size() counts UTF-16 units, which equals the number of UTF-8 bytes here because the generated
  // text is all ASCII. Other characters in lockFile would make the reported rate too low.
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_PackageLockParse)->Unit(benchmark::kMillisecond);

void BM_PackageLockCheck(benchmark::State& state) {
  const QString& text = lockFile();
  // Schema and document are made before the loop, so only check() is timed.
  const json::Schema schema = schemaOf(kLockSchema);
  const json::Document doc = json::Document::parse(text);
  for (auto _ : state) {
    json::SchemaCheck check = schema.check(doc);
    // The generated file has to satisfy the schema, so a problem turns the run into an error that
    // shows the first one. A change to lockFile must therefore be matched in kLockSchema, and the
    // other way round.
    if (!check.problems.isEmpty()) state.SkipWithError(qPrintable(check.problems.first().toString()));
    benchmark::DoNotOptimize(check);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_PackageLockCheck)->Unit(benchmark::kMillisecond);

// 10,000 distinct items, as a list of records or of texts usually is, and
// the same list with its first 1,000 items repeated at its end.
QString uniqueList(bool objects, bool repeated) {
  // Record 100 has the name pkg-100 and the version 1.3.0, as 100 % 97 is 3. Versions recur every
  // 97 items, so it is the name that makes a record distinct.
  QStringList items;
  for (int i = 0; i < 10000; ++i)
    items << (objects ? QStringLiteral(R"({"name": "pkg-%1", "version": "1.%2.0"})").arg(i).arg(i % 97)
                      : QStringLiteral("\"item-%1\"").arg(i));
  // mid() returns a separate list, so the items can be appended to themselves. The result has
  // 11,000 items, the last 1,000 equal to items 0 to 999.
  if (repeated) items += items.mid(0, 1000);
  return u'[' + items.join(QStringLiteral(", ")) + u']';
}

// Comparing every pair of 10,000 items would take 10,000 * 9,999 / 2 = 49,995,000 comparisons, a
// cost that would stand out in these times.
void BM_UniqueItems(benchmark::State& state) {
  const bool objects = state.range(0) != 0;
  const bool repeated = state.range(1) != 0;
  const json::Schema schema = schemaOf(R"({"type": "array", "uniqueItems": true})");
  const json::Document doc = json::Document::parse(uniqueList(objects, repeated));
  for (auto _ : state) {
    json::SchemaCheck check = schema.check(doc);
    // One problem is expected for each repeated item, so a check that is fast because it stops at
    // the first repeat, or misses some, does not pass as a good result.
    if (check.problems.size() != (repeated ? 1000 : 0)) state.SkipWithError("wrong number of repeats");
    benchmark::DoNotOptimize(check);
  }
  state.SetLabel(QStringLiteral("%1, %2")
                     .arg(objects ? "records" : "texts", repeated ? "1,000 repeated" : "distinct")
                     .toStdString());
}
// The product gives four runs. Arguments 1 and 0, for instance, are labelled "records, distinct".
BENCHMARK(BM_UniqueItems)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// ---- a large OpenAPI description against the OpenAPI schema ----------------------------------

QString sourceFile(const char* name) { return QStringLiteral(VELMORA_SOURCE_DIR "/bench/json_schema/") + name; }

// A file that cannot be opened gives an empty array, the same as a file with nothing in it.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An OpenAPI 3.0 description of about 13 MB, as generators of large APIs
// write them: many paths of several operations with parameters, request
// bodies and responses, and as many component schemas with nested
// properties, references, enumerations and combinations.
const QByteArray& openApiDocument() {
  // Built on the first call and kept, so both checkers get the same bytes. Each benchmark first
  // asks for it before its loop, which keeps the building out of the measured time.
  static const QByteArray bytes = [] {
    constexpr qsizetype kSize = 13 * 1024 * 1024;
    QByteArray out;
    // Both loops below test the size before they write an entry, so the text can pass kSize by one
    // entry and the closing braces. The extra 64 KiB takes these without a new allocation.
    out.reserve(kSize + 64 * 1024);
    out += R"({
  "openapi": "3.0.3",
  "info": {"title": "Large API", "version": "2.4.1", "description": "Generated.",
           "contact": {"name": "API team", "email": "api@example.org"}, "license": {"name": "MIT"}},
  "servers": [{"url": "https://{region}.api.example.org/v2", "variables": {"region": {"default": "eu", "enum": ["eu", "us"]}}}],
  "tags": [{"name": "items"}, {"name": "orders"}, {"name": "users"}],
  "security": [{"bearer": []}],
)";
    // Half the bytes go to paths, half to component schemas.
    out += "  \"paths\": {\n";
    // The limit is 6,815,744 bytes and includes the header already in out. Size alone decides how
    // many paths there are.
    for (int i = 0; out.size() < kSize / 2; ++i) {
      const QByteArray n = QByteArray::number(i);
      // Numbers wrap at 4,000, so path 4001 would refer to Model1. A reference has a target only
      // if the second loop gets as far as that model, so a much smaller kSize would leave some
      // without one.
      const QByteArray model = "Model" + QByteArray::number(i % 4000);
      if (i) out += ",\n";
      out += "    \"/resources-" + n + "/{id}\": {\n";
      // The raw strings close and reopen around each inserted number, and the pieces join into one
      // JSON text. A quote next to such a break may belong to the JSON or to C++, so take care
      // when moving one.
      out += R"(      "parameters": [{"name": "id", "in": "path", "required": true, "schema": {"type": "string", "pattern": "^[a-z0-9-]+$"}}],
      "get": {
        "tags": ["items"], "operationId": "get)" + n + R"(", "summary": "Read resource )" + n + R"(",
        "parameters": [
          {"name": "fields", "in": "query", "style": "form", "explode": false, "schema": {"type": "array", "items": {"type": "string"}}},
          {"name": "X-Request-Id", "in": "header", "schema": {"type": "string", "maxLength": 64}},
          {"$ref": "#/components/parameters/Limit"}
        ],
        "responses": {
          "200": {"description": "The resource.", "headers": {"ETag": {"schema": {"type": "string"}}},
                  "content": {"application/json": {"schema": {"$ref": "#/components/schemas/)" + model + R"("}}}},
          "404": {"$ref": "#/components/responses/NotFound"},
          "default": {"description": "An error.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}}
        }
      },
      "put": {
        "operationId": "put)" + n + R"(", "x-rate-limit": 20,
        "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/)" + model + R"("},
                        "example": {"name": "resource )" + n + R"(", "count": )" + QByteArray::number(i % 100) + R"(}}}},
        "responses": {
          "204": {"description": "Replaced."},
          "4XX": {"description": "Rejected.", "content": {"application/json": {"schema": {"type": "object", "required": ["code"],
                  "properties": {"code": {"type": "integer", "minimum": 400, "maximum": 499}, "message": {"type": "string"}}}}}}
        }
      },
      "delete": {"operationId": "delete)" + n + R"(", "deprecated": )" + (i % 5 ? "false" : "true") + R"(,
                 "responses": {"204": {"description": "Deleted."}}}
    })";
    }
    out += "\n  },\n";
    // The paths refer to Limit, NotFound and Error by these names, and the security entry at the
    // top refers to bearer, so renaming one here means renaming it there. Error comes first among
    // the schemas, which lets each model after it begin with a comma.
    out += R"(  "components": {
    "parameters": {"Limit": {"name": "limit", "in": "query", "schema": {"type": "integer", "minimum": 1, "maximum": 500, "default": 50}}},
    "responses": {"NotFound": {"description": "Not found.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}}},
    "securitySchemes": {"bearer": {"type": "http", "scheme": "bearer", "bearerFormat": "JWT"}},
    "schemas": {
      "Error": {"type": "object", "required": ["code", "message"], "properties": {"code": {"type": "integer"}, "message": {"type": "string"}}})";
    // Runs up to the full kSize, so the models fill what the paths left. Each model names the next
    // as its owner, and (i + 1) % 4000 leads Model3999 back to Model0.
    for (int i = 0; out.size() < kSize; ++i) {
      const QByteArray n = QByteArray::number(i);
      out += ",\n      \"Model" + n + R"(": {
        "type": "object", "description": "Model )" + n + R"(.", "required": ["id", "name"], "additionalProperties": false,
        "properties": {
          "id": {"type": "string", "readOnly": true, "example": "m-)" + n + R"("},
          "name": {"type": "string", "minLength": 1, "maxLength": 200},
          "count": {"type": "integer", "format": "int32", "minimum": 0},
          "ratio": {"type": "number", "multipleOf": 0.01, "nullable": true},
          "state": {"type": "string", "enum": ["draft", "active", "retired"], "default": "draft"},
          "tags": {"type": "array", "items": {"type": "string"}, "uniqueItems": true, "maxItems": 20},
          "owner": {"$ref": "#/components/schemas/Model)" + QByteArray::number((i + 1) % 4000) + R"("},
          "parts": {"type": "array", "items": {"oneOf": [{"$ref": "#/components/schemas/Error"}, {"type": "object", "properties": {"size": {"type": "integer"}}}]}},
          "meta": {"type": "object", "additionalProperties": {"type": "string"}, "xml": {"name": "meta", "wrapped": true}}
        },
        "allOf": [{"$ref": "#/components/schemas/Error"}],
        "discriminator": {"propertyName": "state"}
      })";
    }
    out += "\n    }\n  }\n}\n";
    return out;
  }();
  return bytes;
}

void BM_OpenApiCheck(benchmark::State& state) {
  const QByteArray schemaText = readAll(sourceFile("openapi.schema.json"));
  const json::Schema schema = schemaOf(schemaText.constData());
  // Decoding and parsing happen once, before the loop, so the time is that of a check alone, which
  // is also what the ajv benchmark reports.
  const json::Document doc = json::Document::parse(QString::fromUtf8(openApiDocument()));
  for (auto _ : state) {
    json::SchemaCheck check = schema.check(doc);
    // The generated description must stay valid under openapi.schema.json, or the run ends up as
    // an error with the first problem as its text.
    if (!check.problems.isEmpty()) state.SkipWithError(qPrintable(check.problems.first().toString()));
    benchmark::DoNotOptimize(check);
  }
  state.SetBytesProcessed(state.iterations() * openApiDocument().size());
}
BENCHMARK(BM_OpenApiCheck)->Unit(benchmark::kMillisecond);

// The same check by ajv on Node, when VELMORA_AJV_DIR names a folder where
// ajv is installed (scripts/bench-json-schema does that); each iteration's
// time is one check as the peer measured it, without parsing.
void BM_OpenApiCheckAjv(benchmark::State& state) {
  const QString ajv = qEnvironmentVariable("VELMORA_AJV_DIR");
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  // Returning after SkipWithError marks this one benchmark as failed and lets the others run.
  if (ajv.isEmpty() || node.isEmpty()) {
    state.SkipWithError("set VELMORA_AJV_DIR to a folder with ajv installed, and have node on the PATH");
    return;
  }
  const QString documentFile = QDir(ajv).filePath(QStringLiteral("openapi-document.json"));
  QFile file(documentFile);
  // The document goes into the ajv folder, over any earlier copy, and stays there after the run. A
  // short write counts as a failure too, since the peer would then check a different text.
  if (!file.open(QIODevice::WriteOnly) || file.write(openApiDocument()) != openApiDocument().size()) {
    state.SkipWithError("could not write the document for the peer");
    return;
  }
  // Closing flushes QFile's buffer, so the whole document is in the file before the peer starts to
  // read it.
  file.close();
  // Keep this equal to the Iterations(20) below, so that each measured time is used exactly once.
  constexpr int kChecks = 20;
  QProcess peer;
  peer.start(node, {sourceFile("ajv_peer.mjs"), ajv, sourceFile("openapi.schema.json"), documentFile,
                    QString::number(kChecks)});
  // With -1 the wait has no limit. The default of 30 seconds could end it while the peer is still
  // checking.
  peer.waitForFinished(-1);
  const QJsonArray times = QJsonDocument::fromJson(peer.readAllStandardOutput()).array();
  // Output that is not a JSON array, or no output because node did not start, becomes an empty
  // array here, so the count catches it even if the exit code is 0.
  if (peer.exitCode() != 0 || times.size() != kChecks) {
    state.SkipWithError(qPrintable(u"the peer failed: "_qs + QString::fromUtf8(peer.readAllStandardError())));
    return;
  }
  qsizetype i = 0;
  // The loop does no checking itself. It hands on the peer's times, turned from milliseconds into
  // seconds, so 250 becomes 0.25. The remainder keeps the index in range if there are more
  // iterations than times.
  for (auto _ : state) state.SetIterationTime(times[i++ % times.size()].toDouble() / 1000);
  state.SetBytesProcessed(state.iterations() * openApiDocument().size());
}
// UseManualTime makes the library report the values given to SetIterationTime in place of the time
// this loop takes.
BENCHMARK(BM_OpenApiCheckAjv)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
