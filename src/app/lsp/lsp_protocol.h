#pragma once

// Values and conversions between language-server positions and text offsets. Offsets count
// UTF-16 code units; lines are separated by "\n" only (a "\r" before it is an ordinary character).

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

struct LspPosition {
  int line = 0;
  int character = 0;

  // "line" and "character" as integers, 0 when missing or not a number.
  static LspPosition fromJson(const QJsonValue& json);
  QJsonObject toJson() const;

  bool operator==(const LspPosition&) const = default;
};

// The position of an offset, the offset clamped to the text first.
LspPosition positionOf(const QString& text, qsizetype offset);
// The offset of a position: a line past the end gives the text's length; the character is
// clamped to its line (a character past the end lands before the line's "\n").
qsizetype offsetOf(const QString& text, const LspPosition& position);

// A semantic-token range with the TextMate-style scope that colours it.
struct SemanticSpan {
  qsizetype start = 0;
  qsizetype end = 0;  // exclusive
  QString scope;

  bool operator==(const SemanticSpan&) const = default;
};
