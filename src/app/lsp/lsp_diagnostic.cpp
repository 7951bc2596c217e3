#include "lsp/lsp_diagnostic.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
// A scalar's text as JSON writes it ("3", "true"); a string's own text.
QString textOf(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  if (value.isDouble()) {
    const double d = value.toDouble();
    if (d == double(qint64(d))) return QString::number(qint64(d));
  }
  const QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(list.mid(1, list.size() - 2));
}
}  // namespace

std::optional<LspDiagnostic> LspDiagnostic::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  const QJsonValue range = o.value(QLatin1String("range"));
  if (!range.isObject()) return std::nullopt;
  LspDiagnostic d;
  d.start = LspPosition::fromJson(range.toObject().value(QLatin1String("start")));
  d.end = LspPosition::fromJson(range.toObject().value(QLatin1String("end")));
  const QJsonValue message = o.value(QLatin1String("message"));
  d.message = message.isUndefined() || message.isNull() ? QString() : textOf(message);
  const QJsonValue severity = o.value(QLatin1String("severity"));
  switch (severity.isDouble() ? severity.toInt() : 1) {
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
  if (const QJsonValue source = o.value(QLatin1String("source")); source.isString()) d.source = source.toString();
  if (const QJsonValue code = o.value(QLatin1String("code")); !code.isUndefined() && !code.isNull())
    d.code = textOf(code);
  d.json = o;
  return d;
}
