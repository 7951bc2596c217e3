#pragma once
// Formats one document's text: with a built-in formatter, or with a program
// that reads the text on standard input (or rewrites the file itself).
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "run/launcher.h"

// What a formatter contribution says of itself.
struct FormatterSpec {
  QString label;
  std::optional<QString> command;
  QStringList args;
  QString mode = QStringLiteral("stdin");  // or "inPlace"
  std::optional<QString> builtin;          // "json" or "trimWhitespace"
};

class FormatService {
 public:
  using ArgumentMapper = std::function<QString(const QString&)>;
  static constexpr int kTimeLimitMs = 30000;

  explicit FormatService(int timeLimitMs = kTimeLimitMs) : timeLimitMs_(timeLimitMs) {}

  // The formatted text, or nothing when the formatter rewrote the file on
  // disk. Fails with a sentence for the user.
  QCoro::Task<std::optional<QString>> format(std::optional<QString> commandPath, std::optional<QString> cwd,
                                             FormatterSpec formatter, std::shared_ptr<Launcher> launcher,
                                             ArgumentMapper mapArgument, int indent, QString text) const;

 private:
  int timeLimitMs_;
};

QString trimWhitespace(const QString& text);

// JSON, with or without comments, laid out again with `indent` blanks per
// level; every string, number, member and comment stays exactly as written, a
// comment on the line it was on or on a line of its own. Throws UserError for
// text that is not JSON.
QString formatJson(const QString& text, int indent);
