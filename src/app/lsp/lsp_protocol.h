#pragma once

// Language-server positions and the values the editor shows of the servers' answers, with the
// conversions between them. Offsets count UTF-16 code units; lines are separated by "\n" only
// (a "\r" before it is an ordinary character).

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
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

  // A language server's completion item; offsets are into the document's text.
  static CompletionSuggestion fromLsp(const QJsonObject& item, const QString& text);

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

  // A signature help answer; none unless it holds a signature.
  static std::optional<SignatureHint> fromLsp(const QJsonValue& answer);

  bool operator==(const SignatureHint&) const = default;
};

// Snippet placeholders become their default text, choices their first choice, and bare tab
// stops are removed; variables and escaped dollars stay as they are.
QString stripSnippet(const QString& text);

// The Markdown of hover contents: a marked string, a list of them, or markup content.
QString hoverText(const QJsonValue& contents);

// Spans of the relative semantic-token format, with the legend's token types and modifiers.
// Tokens outside the text, of unknown types or without a scope are left out.
QList<SemanticSpan> decodeSemanticTokens(const QString& text, const QJsonArray& data,
                                         const QStringList& tokenTypes, const QStringList& tokenModifiers);

// The scope of a semantic token type with its modifiers; none for a type that is not coloured.
std::optional<QString> semanticScope(const QString& tokenType, const QSet<QString>& modifiers);
