#pragma once
// The built-in language service of JSON and JSON-with-comments documents, as
// the language-server manager uses it: the problems of a document's text, and
// completion and hover from the schema that applies to the document.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "json/json_document.h"
#include "json/json_schema.h"
#include "lsp/lsp_protocol.h"

// One problem of a document; offsets in UTF-16 code units, end exclusive.
struct JsonProblem {
  qsizetype start = 0;
  qsizetype end = 0;
  QString message;
  bool isError = false;  // syntax errors only
  QString source;        // "JSON" for syntax, else the catalogue's "JSON schema"
  bool operator==(const JsonProblem&) const = default;
};

// One text analysed. The check points into the document and the schema, which
// it keeps alive.
struct JsonAnalysis {
  std::shared_ptr<const json::Document> document;
  std::shared_ptr<const json::Schema> schema;  // none without one
  std::optional<json::SchemaCheck> check;
  QList<JsonProblem> problems;  // by start
};

class JsonLanguageService {
 public:
  virtual ~JsonLanguageService();
  // The analysis of this text of the path; the same text again shares the last one.
  virtual QCoro::Task<std::shared_ptr<const JsonAnalysis>> analyze(QString path, QString text) = 0;
  // Suggestions from the schema at the offset; none without a schema.
  virtual QCoro::Task<QList<CompletionSuggestion>> complete(QString path, QString text, qsizetype offset) = 0;
  // Markdown about what is at the offset, or none.
  virtual QCoro::Task<std::optional<QString>> hover(QString path, QString text, qsizetype offset) = 0;
  // Drops the stored analysis of a path, or of every path without one.
  virtual void forget(const std::optional<QString>& path = std::nullopt) = 0;
};
