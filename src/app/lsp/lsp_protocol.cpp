#include "lsp/lsp_protocol.h"

#include <algorithm>

LspPosition LspPosition::fromJson(const QJsonValue& json) {
  const QJsonObject object = json.toObject();
  return LspPosition{object.value(QLatin1String("line")).toInt(0),
                     object.value(QLatin1String("character")).toInt(0)};
}

QJsonObject LspPosition::toJson() const {
  return QJsonObject{{QStringLiteral("line"), line}, {QStringLiteral("character"), character}};
}

LspPosition positionOf(const QString& text, qsizetype offset) {
  offset = std::clamp<qsizetype>(offset, 0, text.size());
  const QStringView before = QStringView(text).left(offset);
  const qsizetype lastBreak = before.lastIndexOf(u'\n');
  return LspPosition{int(before.count(u'\n')), int(offset - (lastBreak + 1))};
}

qsizetype offsetOf(const QString& text, const LspPosition& position) {
  qsizetype start = 0;
  for (int line = 0; line < position.line; ++line) {
    const qsizetype next = text.indexOf(u'\n', start);
    if (next < 0) return text.size();
    start = next + 1;
  }
  qsizetype end = text.indexOf(u'\n', start);
  if (end < 0) end = text.size();
  return std::clamp<qsizetype>(start + qsizetype(position.character), start, end);
}
