/*
 * Reads diagnostics from a server's JSON and picks the ones to show when there are too many. Only
 * a value that is no object, or has no "range" object, is refused; odd or missing fields otherwise
 * fall back to defaults, so one bad field does not lose the diagnostic.
 */
#include "lsp/lsp_diagnostic.h"

#include <limits>

namespace {
// A string's own text, anything else as JSON writes it (3, true).
QString textOf(const JsonNode& value) { return value.isString() ? value.string() : writeJson(value); }

// Brings a number into the range of a non-negative int: -5 becomes 0 and 3000000000 becomes
// 2147483647.
int clampedInt(const JsonNode& value) {
  const qint64 n = value.toInteger(0);
  return int(std::clamp<qint64>(n, 0, std::numeric_limits<int>::max()));
}
}  // namespace

LspPosition lspPositionOf(const JsonNode& value) {
  return LspPosition{clampedInt(value[QStringLiteral("line")]), clampedInt(value[QStringLiteral("character")])};
}

std::optional<LspDiagnostic> LspDiagnostic::fromJson(const JsonNode& value) {
  if (!value.isObject()) return std::nullopt;
  const JsonNode& range = value[QStringLiteral("range")];
  if (!range.isObject()) return std::nullopt;
  LspDiagnostic d;
  d.start = lspPositionOf(range[QStringLiteral("start")]);
  d.end = lspPositionOf(range[QStringLiteral("end")]);
  const JsonNode& message = value[QStringLiteral("message")];
  d.message = message.isNull() ? QString() : textOf(message);
  const JsonNode& severity = value[QStringLiteral("severity")];
  switch (severity.isNumber() ? severity.toInteger(1) : 1) {
    case 2:
      d.severity = ProblemSeverity::warning;
      break;
    case 3:
      d.severity = ProblemSeverity::info;
      break;
    case 4:
      d.severity = ProblemSeverity::hint;
      break;
    default:
      d.severity = ProblemSeverity::error;
  }
  if (const JsonNode& source = value[QStringLiteral("source")]; source.isString()) d.source = source.string();
  if (const JsonNode& code = value[QStringLiteral("code")]; !code.isNull()) d.code = textOf(code);
  d.json = value;
  return d;
}

// The pointers lead into `list`, which must outlive the result and stay unchanged. With a bound of
// 3, two errors and five warnings give both errors and the first warning, and `*hidden` becomes 4.
// Hints count neither as shown nor as hidden.
QList<const LspDiagnostic*> shownDiagnostics(const QList<LspDiagnostic>& list, qsizetype bound, qsizetype* hidden) {
  QList<const LspDiagnostic*> shown;
  qsizetype counted = 0;
  for (const LspDiagnostic& d : list)
    if (d.severity != ProblemSeverity::hint) ++counted;
  if (counted <= bound) {
    shown.reserve(counted);
    for (const LspDiagnostic& d : list)
      if (d.severity != ProblemSeverity::hint) shown.append(&d);
  } else {
    shown.reserve(bound);
    // One pass over the list for each severity keeps the server's order within it, and the passes
    // stop adding once the bound is reached.
    for (const ProblemSeverity severity : {ProblemSeverity::error, ProblemSeverity::warning, ProblemSeverity::info})
      for (qsizetype i = 0; i < list.size() && shown.size() < bound; ++i)
        if (list[i].severity == severity) shown.append(&list[i]);
  }
  if (hidden) *hidden = counted - shown.size();
  return shown;
}
