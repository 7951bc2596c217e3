#pragma once
// One diagnostic of a document, from a language server or the JSON service.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

#include "lsp/lsp_protocol.h"
#include "run/run_session.h"

struct LspDiagnostic {
  LspPosition start;
  LspPosition end;
  QString message;
  ProblemSeverity severity = ProblemSeverity::error;
  std::optional<QString> source;
  std::optional<QString> code;
  // The server's diagnostic as received, sent back as code-action context;
  // none for the JSON service's.
  std::optional<QJsonObject> json;

  // None unless the value is an object with a "range" object. Severity 2 is
  // a warning, 3 info, 4 a hint, anything else an error.
  static std::optional<LspDiagnostic> fromJson(const QJsonValue& value);
  bool operator==(const LspDiagnostic&) const = default;
};
