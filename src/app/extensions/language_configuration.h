#pragma once

// How a language comments, closes pairs and indents, as read from a VS Code
// language-configuration.json file.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "extensions/bounded_pattern.h"

class LanguageConfiguration {
 public:
  using Pair = std::pair<QString, QString>;

  LanguageConfiguration() = default;
  LanguageConfiguration(std::optional<QString> lineComment, std::optional<Pair> blockComment,
                        QList<Pair> autoClosingPairs,
                        std::optional<BoundedPattern> increaseIndentPattern);

  // No comments, the pairs ( [ { " ' in that order, no indent pattern.
  static const LanguageConfiguration& fallback();
  // None when the object cannot be used (a wrong type where the file format fixes one).
  static std::optional<LanguageConfiguration> fromJson(const QJsonObject& object);

  const std::optional<QString>& lineComment() const { return lineComment_; }
  // (open, close).
  const std::optional<Pair>& blockComment() const { return blockComment_; }
  // (open, close) in the file's order; an opening text appears once.
  const QList<Pair>& autoClosingPairs() const { return autoClosingPairs_; }
  // The closing text of an opening text, or none.
  std::optional<QString> closingFor(QStringView open) const;
  // A line matching it indents the line after it.
  const std::optional<BoundedPattern>& increaseIndentPattern() const { return increaseIndentPattern_; }

 private:
  std::optional<QString> lineComment_;
  std::optional<Pair> blockComment_;
  QList<Pair> autoClosingPairs_;
  std::optional<BoundedPattern> increaseIndentPattern_;
};

// The host's own reading of JSON with comments, for language configurations,
// snippets, themes and the files of a ported VS Code extension: comments go (a
// line comment leaves a line break, also at the very end) and a comma before
// "}" or "]" goes, also inside strings, which are otherwise copied untouched.
namespace host_json {
QString stripJsonComments(const QString& text);
}
