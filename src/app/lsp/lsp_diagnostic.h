#pragma once
// One diagnostic of a document, from a language server or the JSON service.
#include <QString>
#include <optional>

#include "core/json_writer.h"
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
  std::optional<JsonNode> json;

  // None unless the value is an object with a "range" object. Severity 2 is
  // a warning, 3 info, 4 a hint, anything else an error.
  static std::optional<LspDiagnostic> fromJson(const JsonNode& value);
  bool operator==(const LspDiagnostic&) const = default;
};

// The diagnostics of one file that the editor draws and the Problems view lists, hints left
// out: all of them up to `bound`, past it the errors first, then warnings, then the rest, in
// the server's order within each. What is left out is counted in `*hidden`. A server can
// publish a hundred thousand for one file; nobody reads past the first few thousand, and
// each one drawn costs the window's thread.
inline constexpr qsizetype kShownDiagnosticsPerFile = 2000;
QList<const LspDiagnostic*> shownDiagnostics(const QList<LspDiagnostic>& list, qsizetype bound,
                                             qsizetype* hidden = nullptr);

// "line" and "character" of a protocol position, 0 when missing.
LspPosition lspPositionOf(const JsonNode& value);
