/*
 * Turns a language-configuration object into comment marks, closing pairs and an indent pattern,
 * and holds the comment stripper that runs on the text before it is parsed as JSON. Reading is
 * strict about the outer shape and lenient inside it: a section of the wrong type makes the whole
 * configuration unusable, while a malformed block comment, pair or indent pattern is left out and
 * the rest is kept. The stripper works on plain text and does not check that it is JSON.
 */
#include "extensions/language_configuration.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <algorithm>

namespace {

// Text of a JSON value as a pair item: strings as they are, numbers and truth values written out.
QString textOf(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Double: {
      const double number = value.toDouble();
      // A whole number is written without a fraction: 3.0 gives "3", while 2.5 gives "2.5".
      return number == double(qint64(number)) ? QString::number(qint64(number)) : QString::number(number);
    }
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
      return QStringLiteral("null");
    default:
      // Arrays and objects end here, so a pair holding one is kept with an empty text on that
      // side.
      return QString();
  }
}

// "increaseIndentPattern" as a string or as {"pattern": string}; none for anything else or a
// pattern that does not compile.
std::optional<BoundedPattern> patternOf(const QJsonValue& value) {
  QString source;
  if (value.isString()) {
    source = value.toString();
  } else if (value.isObject() && value.toObject().value(QLatin1String("pattern")).isString()) {
    // Only "pattern" is read from the object form; other keys beside it, such as flags, have no
    // effect.
    source = value.toObject().value(QLatin1String("pattern")).toString();
  } else {
    return std::nullopt;
  }
  return BoundedPattern::compile(source);
}

}  // namespace

LanguageConfiguration::LanguageConfiguration(std::optional<QString> lineComment,
                                             std::optional<Pair> blockComment, QList<Pair> autoClosingPairs,
                                             std::optional<BoundedPattern> increaseIndentPattern)
    : lineComment_(std::move(lineComment)),
      blockComment_(std::move(blockComment)),
      autoClosingPairs_(std::move(autoClosingPairs)),
      increaseIndentPattern_(std::move(increaseIndentPattern)) {}

const LanguageConfiguration& LanguageConfiguration::fallback() {
  // Built on the first call and shared by later ones, so callers may keep the reference.
  static const LanguageConfiguration value(std::nullopt, std::nullopt,
                                           {{"(", ")"}, {"[", "]"}, {"{", "}"}, {"\"", "\""}, {"'", "'"}},
                                           std::nullopt);
  return value;
}

std::optional<QString> LanguageConfiguration::closingFor(QStringView open) const {
  for (const Pair& pair : autoClosingPairs_) {
    if (pair.first == open) return pair.second;
  }
  return std::nullopt;
}

std::optional<LanguageConfiguration> LanguageConfiguration::fromJson(const QJsonObject& object) {
  std::optional<QString> lineComment;
  std::optional<Pair> blockComment;
  const QJsonValue comments = object.value(QLatin1String("comments"));
  // Only an absent key counts as not given. "comments": null is a value of the wrong type and
  // makes the whole object unusable; the same holds for "lineComment", "autoClosingPairs" and
  // "indentationRules".
  if (!comments.isUndefined()) {
    if (!comments.isObject()) return std::nullopt;
    const QJsonValue line = comments.toObject().value(QLatin1String("lineComment"));
    if (line.isString()) {
      lineComment = line.toString();
    } else if (!line.isUndefined()) {
      return std::nullopt;
    }
    const QJsonValue block = comments.toObject().value(QLatin1String("blockComment"));
    if (block.isArray() && block.toArray().size() == 2)
      blockComment = Pair(textOf(block.toArray().at(0)), textOf(block.toArray().at(1)));
  }

  QList<Pair> pairs;
  const QJsonValue closing = object.value(QLatin1String("autoClosingPairs"));
  if (!closing.isUndefined()) {
    if (!closing.isArray()) return std::nullopt;
    for (const QJsonValue& item : closing.toArray()) {
      Pair pair;
      if (item.isArray() && item.toArray().size() == 2) {
        pair = Pair(textOf(item.toArray().at(0)), textOf(item.toArray().at(1)));
      } else if (item.isObject() && item.toObject().value(QLatin1String("open")).isString() &&
                 item.toObject().value(QLatin1String("close")).isString()) {
        pair = Pair(item.toObject().value(QLatin1String("open")).toString(),
                    item.toObject().value(QLatin1String("close")).toString());
      } else {
        continue;
      }
      // A repeated opening text takes the later closing text but keeps its first place: ( ), [ ],
      // ( > ends as ( >, [ ].
      const auto same =
          std::find_if(pairs.begin(), pairs.end(), [&](const Pair& p) { return p.first == pair.first; });
      if (same != pairs.end()) {
        same->second = pair.second;
      } else {
        pairs.append(std::move(pair));
      }
    }
  }

  std::optional<BoundedPattern> increase;
  const QJsonValue rules = object.value(QLatin1String("indentationRules"));
  if (!rules.isUndefined()) {
    if (!rules.isObject()) return std::nullopt;
    increase = patternOf(rules.toObject().value(QLatin1String("increaseIndentPattern")));
  }
  return LanguageConfiguration(std::move(lineComment), std::move(blockComment), std::move(pairs),
                               std::move(increase));
}

QString host_json::stripJsonComments(const QString& text) {
  QString out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  bool inString = false;
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (inString) {
      out.append(c);
      // The character after a backslash is copied along with it, so an escaped quote does not end
      // the string and a "//" after it is still string content.
      if (c == u'\\' && i + 1 < n) {
        out.append(text.at(++i));
      } else if (c == u'"') {
        inString = false;
      }
      continue;
    }
    if (c == u'"') {
      out.append(c);
      inString = true;
    } else if (c == u'/' && i + 1 < n && text.at(i + 1) == u'/') {
      const qsizetype lineEnd = text.indexOf(u'\n', i + 2);
      out.append(u'\n');
      if (lineEnd < 0) break;
      // Lands on the old line break, which the loop then steps over; the one appended above
      // replaces it, so the line count stays the same.
      i = lineEnd;
    } else if (c == u'/' && i + 1 < n && text.at(i + 1) == u'*') {
      const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
      if (close < 0) break;
      i = close + 1;
    } else {
      out.append(c);
    }
  }
  // Trailing commas go everywhere, string contents included, as the format's readers expect.
  static const QRegularExpression trailingComma(QStringLiteral(",(\\s*[}\\]])"));
  out.replace(trailingComma, QStringLiteral("\\1"));
  return out;
}
