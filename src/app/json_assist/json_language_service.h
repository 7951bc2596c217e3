#pragma once
// The JSON service the window's language services own: it finds the schema of
// each document (its "$schema", else the first association of the active
// extensions whose patterns match), loads it from the package, the web or the
// workspace, checks the document against it and answers completion and hover.
// Downloads and shipped schemas are kept for the life of the process; a failed
// download is tried again at the first use a minute later (on Clock).
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "extensions/json_schema_association.h"
#include "lsp/json_service.h"

class AppLog;

// What the service asks of the window.
struct JsonServiceHost {
  // The active extensions' associations, in their order.
  std::function<QList<JsonSchemaAssociation>()> schemaAssociations;
  // A workspace file's text; fails with the catalogue's "no folder is open" without one.
  std::function<QCoro::Task<QString>(QString path)> readFile;
  AppLog* log = nullptr;  // none: the process's log
};

class BuiltinJsonService : public JsonLanguageService {
 public:
  static constexpr qint64 kRetryAfterMs = 60'000;
  static constexpr int kDownloadTimeoutMs = 15'000;
  // A schema body past this is a failed download, never held whole.
  static constexpr qint64 kMaxSchemaBytes = 32 * 1024 * 1024;

  explicit BuiltinJsonService(JsonServiceHost host);
  ~BuiltinJsonService() override;

  QCoro::Task<std::shared_ptr<const JsonAnalysis>> analyze(QString path, QString text) override;
  QCoro::Task<QList<CompletionSuggestion>> complete(QString path, QString text, qsizetype offset) override;
  QCoro::Task<std::optional<QString>> hover(QString path, QString text, qsizetype offset) override;
  void forget(const std::optional<QString>& path = std::nullopt) override;

  // The schema of a parsed document and the problem of loading its reference, each none when absent.
  QCoro::Task<std::pair<std::shared_ptr<const json::Schema>, std::optional<JsonProblem>>> schemaFor(
      QString path, std::shared_ptr<const json::Document> document);

  // The state lives apart, so work in flight outlives the service.
  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// Whether a "$schema" names the JSON Schema standard's own meta-schema.
bool isMetaSchema(const QString& reference);
