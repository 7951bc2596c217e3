#pragma once
// A loaded JSON Schema and the check of a document against it. Keywords of
// drafts 4 to 2020-12 are read side by side, with the editor keywords that
// extension schemas use. The check yields the problems and every schema map
// applied to every node, which completion and hover read back.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json_writer.h"
#include "json/json_document.h"

namespace json {

struct SchemaProblem {
  qsizetype offset = 0;
  qsizetype length = 0;
  QString message;

  // "offset+length: message"
  QString toString() const;
  bool operator==(const SchemaProblem&) const = default;
};

// A schema map as the check and the assists pass it around: a pointer into
// the schema's own tree (or a merged map the schema owns), so the same map is
// the same pointer for as long as the schema lives.
using SchemaMap = const ::JsonNode*;

struct SchemaCheck {
  QList<SchemaProblem> problems;
  std::vector<std::pair<const Node*, SchemaMap>> applied;

  // The maps applied to exactly this node, in the order applied.
  QList<SchemaMap> schemasOf(const Node* node) const;
};

class Schema {
 public:
  // `root` is a map or a boolean; `url` names this schema in "$ref" values.
  Schema(::JsonNode root, QString url);

  const ::JsonNode& root() const;
  const QString& url() const;

  SchemaCheck check(const Document& document) const;

  // Follows "$ref" (at most 32 hops); a map with keys besides "$ref" gives
  // the target's entries overlaid by its own.
  const ::JsonNode* resolve(const ::JsonNode* schema) const;
  // The maps reached through "allOf" and, with `choices`, "anyOf", "oneOf",
  // "then" and "else", in the order first reached.
  QList<SchemaMap> flatten(const ::JsonNode* schema, bool choices = true) const;
  QList<const ::JsonNode*> itemSchemas(const QList<SchemaMap>& maps, qsizetype index) const;
  QList<const ::JsonNode*> propertySchemas(const QList<SchemaMap>& maps, const QString& name) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> d_;
};

// The suggestion for a mistyped name among the candidates, or none.
std::optional<QString> closest(const QString& name, const QStringList& candidates);
// JSON value equality: numbers by value, maps regardless of member order.
bool jsonEquals(const ::JsonNode& a, const ::JsonNode& b);
// "$id" (or "id") of a map when it is a text, one trailing "#" removed.
std::optional<QString> idOf(const ::JsonNode& value);

// Values as the messages show them: texts quoted, a whole double with ".0".
QString shownValue(const ::JsonNode& value);

}  // namespace json
