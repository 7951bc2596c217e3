#pragma once

// Values and conversions between language-server positions and text offsets. Offsets count
// UTF-16 code units; lines are separated by "\n" only (a "\r" before it is an ordinary character).

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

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

// One entry of a completion list. Offsets are into the text as it was when
// the suggestion was made.
struct CompletionSuggestion {
  QString label;
  QString insertText;
  std::optional<QString> detail;
  std::optional<int> kind;                // the protocol's completion item kind
  std::optional<QString> sortText;        // none: the label
  std::optional<QString> filterText;      // none: the label
  std::optional<qsizetype> replaceStart;  // none: the start of the typed word
  std::optional<qsizetype> replaceEnd;    // none: the caret
  std::optional<QString> documentation;   // Markdown
  bool retrigger = false;                 // complete again right after accepting

  bool operator==(const CompletionSuggestion&) const = default;
};

// The signature to show while typing a call's arguments.
struct SignatureHint {
  QString label;
  // Where each parameter lies in the label; (0, 0) when it cannot be found.
  QList<std::pair<qsizetype, qsizetype>> parameters;
  std::optional<int> activeParameter;
  std::optional<QString> documentation;           // Markdown
  std::optional<QString> parameterDocumentation;  // Markdown, of the active parameter
  int activeSignature = 0;
  int signatureCount = 0;

  bool operator==(const SignatureHint&) const = default;
};
