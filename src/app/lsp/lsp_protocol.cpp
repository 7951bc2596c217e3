/*
 * Translates between the protocol's JSON and the editor's own values: positions to text offsets,
 * completion items, signature help, hover contents and semantic tokens. The functions keep no
 * state of a document; the caller passes the text, which must be the one the server's positions
 * refer to. Offsets and characters count UTF-16 units, as QString does. Numbers from a server are
 * checked or clamped before they index anything. hoverText also renders the documentation of
 * completions and signatures, and decodeSemanticTokens asks semanticScope for the scope of a
 * token.
 */
#include "lsp/lsp_protocol.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <cmath>

// A missing or fractional number becomes 0. A negative one is kept, and offsetOf copes with it.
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

namespace {

bool present(const QJsonValue& value) { return !value.isUndefined() && !value.isNull(); }

// The text form of a JSON scalar; empty for anything else.
QString textForm(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  if (value.isDouble()) return QString::number(value.toDouble());
  if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

// A JSON number as an integer; none for anything else or a number that is not one.
std::optional<qint64> integerOf(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  // The bound lies just below 2^53, under which a double holds whole numbers exactly, so the
  // conversion loses nothing. 2.0 gives 2, and 2.5 gives none.
  if (number != std::trunc(number) || std::abs(number) > 9.0e15) return std::nullopt;
  return qint64(number);
}

// Unlike textForm, this does not turn numbers or booleans into text, so an optional field of the
// wrong type counts as missing.
std::optional<QString> textOf(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace

// The inserted text is the edit's "newText" if there is one, else "insertText", else the label. Of
// the edit's range only the start is used, turned into an offset in `text`.
CompletionSuggestion CompletionSuggestion::fromLsp(const QJsonObject& item, const QString& text) {
  CompletionSuggestion suggestion;
  suggestion.label = textForm(item.value(QLatin1String("label")));
  const QJsonValue insertText = item.value(QLatin1String("insertText"));
  suggestion.insertText = insertText.isString() ? insertText.toString() : suggestion.label;

  const QJsonValue textEdit = item.value(QLatin1String("textEdit"));
  if (textEdit.isObject()) {
    const QJsonObject edit = textEdit.toObject();
    // An insert-and-replace edit has "insert" and "replace" instead of "range".
    QJsonValue range = edit.value(QLatin1String("range"));
    if (!range.isObject()) range = edit.value(QLatin1String("insert"));
    const QJsonValue newText = edit.value(QLatin1String("newText"));
    if (newText.isString()) suggestion.insertText = newText.toString();
    const QJsonValue start = range.toObject().value(QLatin1String("start"));
    if (start.isObject()) suggestion.replaceStart = offsetOf(text, LspPosition::fromJson(start));
  }
  // Format 2 marks a snippet. The stripping waits until here because the text may have come from
  // any of the three sources; a missing format compares unequal to 2 and leaves it as it is.
  if (integerOf(item.value(QLatin1String("insertTextFormat"))) == 2)
    suggestion.insertText = stripSnippet(suggestion.insertText);

  const QJsonValue documentation = item.value(QLatin1String("documentation"));
  if (present(documentation)) suggestion.documentation = hoverText(documentation);
  suggestion.detail = textOf(item.value(QLatin1String("detail")));
  suggestion.sortText = textOf(item.value(QLatin1String("sortText")));
  suggestion.filterText = textOf(item.value(QLatin1String("filterText")));
  if (const std::optional<qint64> kind = integerOf(item.value(QLatin1String("kind"))))
    suggestion.kind = int(std::clamp<qint64>(*kind, INT_MIN, INT_MAX));
  suggestion.retrigger = false;
  return suggestion;
}

// Placeholders shrink to their default text, choices to their first option, and bare tab stops
// vanish: "for ${1:i} in ${2|a,b|}$0" becomes "for i in a". A stop inside a default, as in
// "${1:$2}", surfaces as "$2" in the first pass and is removed in the last.
QString stripSnippet(const QString& text) {
  static const QRegularExpression placeholder(QStringLiteral(R"(\$\{\d+:([^}]*)\})"));
  static const QRegularExpression choice(QStringLiteral(R"(\$\{\d+\|([^,|}]*)[^}]*\})"));
  static const QRegularExpression tabStop(QStringLiteral(R"(\$\{\d+\}|\$\d+)"));
  QString result = text;
  result.replace(placeholder, QStringLiteral("\\1"));
  result.replace(choice, QStringLiteral("\\1"));
  result.remove(tabStop);
  return result;
}

std::optional<SignatureHint> SignatureHint::fromLsp(const QJsonValue& answer) {
  if (!answer.isObject()) return std::nullopt;
  const QJsonObject object = answer.toObject();
  QList<QJsonObject> signatures;
  for (const QJsonValue& signature : object.value(QLatin1String("signatures")).toArray())
    if (signature.isObject()) signatures.append(signature.toObject());
  // The clamp below needs at least one signature, or its upper limit would be -1. With three
  // signatures an active index of 7 becomes 2.
  if (signatures.isEmpty()) return std::nullopt;

  SignatureHint hint;
  hint.signatureCount = int(signatures.size());
  hint.activeSignature = int(std::clamp<qint64>(
      integerOf(object.value(QLatin1String("activeSignature"))).value_or(0), 0, signatures.size() - 1));
  const QJsonObject signature = signatures.at(hint.activeSignature);
  hint.label = textForm(signature.value(QLatin1String("label")));

  // Runs in step with hint.parameters: both get one entry per parameter object, so one index
  // serves both.
  QList<std::optional<QString>> parameterDocs;
  // A parameter given by name is searched for after the one before it, so equal names get
  // different ranges. In "f(int, int)" the two "int" become 2 to 5 and 7 to 10. A name that is not
  // found keeps the empty range 0 to 0, which holds its place in the list.
  qsizetype searchFrom = 0;
  const qsizetype labelLength = hint.label.size();
  for (const QJsonValue& value : signature.value(QLatin1String("parameters")).toArray()) {
    if (!value.isObject()) continue;
    const QJsonObject parameter = value.toObject();
    const QJsonValue label = parameter.value(QLatin1String("label"));
    std::pair<qsizetype, qsizetype> range{0, 0};
    const QJsonArray offsets = label.toArray();
    if (label.isArray() && offsets.size() == 2 && offsets.at(0).isDouble() && offsets.at(1).isDouble()) {
      // Clamped as doubles first: a huge number must not overflow the conversion.
      const auto clamped = [&](const QJsonValue& number) {
        return qsizetype(std::clamp(number.toDouble(), 0.0, double(labelLength)));
      };
      range = {clamped(offsets.at(0)), clamped(offsets.at(1))};
    } else if (label.isString()) {
      const QString name = label.toString();
      const qsizetype found = hint.label.indexOf(name, searchFrom);
      if (found >= 0) {
        range = {found, found + name.size()};
        searchFrom = found + name.size();
      }
    }
    hint.parameters.append(range);
    const QJsonValue documentation = parameter.value(QLatin1String("documentation"));
    parameterDocs.append(present(documentation) ? std::optional(hoverText(documentation)) : std::nullopt);
  }

  // The signature's own active parameter wins over the one of the whole answer. If the chosen
  // number is out of range, or there is none, the first parameter is active; a signature without
  // parameters has none.
  std::optional<qint64> active = integerOf(signature.value(QLatin1String("activeParameter")));
  if (!active) active = integerOf(object.value(QLatin1String("activeParameter")));
  if (!active || *active < 0 || *active >= hint.parameters.size())
    active = hint.parameters.isEmpty() ? std::nullopt : std::optional<qint64>(0);
  if (active) {
    hint.activeParameter = int(*active);
    hint.parameterDocumentation = parameterDocs.at(*active);
  }
  const QJsonValue documentation = signature.value(QLatin1String("documentation"));
  if (present(documentation)) hint.documentation = hoverText(documentation);
  return hint;
}

// Takes the forms hover contents come in: a plain string, an object with "value", or an array of
// these, which is read by recursion. Blank parts of an array are dropped, so "a", "" and "b" give
// two paragraphs and no gap. An object that also names a language becomes a fenced code block.
// Anything else gives an empty string.
QString hoverText(const QJsonValue& contents) {
  if (contents.isString()) return contents.toString();
  if (contents.isArray()) {
    QStringList parts;
    for (const QJsonValue& element : contents.toArray()) {
      QString part = hoverText(element);
      if (!part.trimmed().isEmpty()) parts.append(std::move(part));
    }
    return parts.join(QLatin1String("\n\n"));
  }
  if (contents.isObject()) {
    const QJsonObject object = contents.toObject();
    const QJsonValue value = object.value(QLatin1String("value"));
    if (!value.isString()) return {};
    const QJsonValue language = object.value(QLatin1String("language"));
    if (language.isString())
      return QLatin1String("```") + language.toString() + u'\n' + value.toString() + QLatin1String("\n```");
    return value.toString();
  }
  return {};
}

QList<SemanticSpan> decodeSemanticTokens(const QString& text, const QJsonArray& data,
                                         const QStringList& tokenTypes, const QStringList& tokenModifiers) {
  // "ab\ncd" gives 0 and 3. A line ends at its break, here at 2, and the last line at the end of
  // the text.
  QList<qsizetype> lineStarts{0};
  for (qsizetype i = 0; i < text.size(); ++i)
    if (text.at(i) == u'\n') lineStarts.append(i + 1);
  const auto lineEnd = [&](qsizetype line) {
    return line + 1 < lineStarts.size() ? lineStarts.at(line + 1) - 1 : text.size();
  };
  // The protocol's integers are unsigned 32-bit: anything else is read as that type would hold
  // it, and the sums are taken in 64 bits so that no position wraps back into the text.
  const auto unsignedAt = [&](qsizetype index) {
    // The clamp keeps the conversion from double defined. A -1 turns into 4294967295, which as a
    // line step lands past the text, so the token is skipped.
    return quint32(qint64(std::clamp(data.at(index).toDouble(), -4294967296.0, 4294967295.0)));
  };

  QHash<quint64, std::optional<QString>> scopes;
  QList<SemanticSpan> spans;
  qint64 line = 0;
  qint64 start = 0;
  for (qsizetype i = 0; i + 5 <= data.size(); i += 5) {
    const quint32 deltaLine = unsignedAt(i);
    const quint32 deltaStart = unsignedAt(i + 1);
    // A length is not a position: a negative one means no token.
    const qint64 length = qint64(std::clamp(data.at(i + 2).toDouble(), -1.0, 4294967295.0));
    const quint32 type = unsignedAt(i + 3);
    const quint32 bits = unsignedAt(i + 4) & 0x7fffffffu;
    if (deltaLine != 0) {
      line += deltaLine;
      start = deltaStart;
    } else {
      start += deltaStart;
    }
    // Skipping comes only after line and start have moved, because the next token counts from this
    // one even when it is not drawn.
    if (line >= lineStarts.size() || type >= quint32(tokenTypes.size()) || length <= 0) continue;

    // Type and modifiers share one key, the type in the upper 32 bits, so a modifier set is built
    // once per combination. A combination without a scope is remembered too, as an empty optional.
    const quint64 key = (quint64(type) << 32) | bits;
    auto scope = scopes.find(key);
    if (scope == scopes.end()) {
      QSet<QString> modifiers;
      for (int bit = 0; bit < 31 && bit < tokenModifiers.size(); ++bit)
        if (bits & (1u << bit)) modifiers.insert(tokenModifiers.at(bit));
      scope = scopes.insert(key, semanticScope(tokenTypes.at(type), modifiers));
    }
    if (!*scope) continue;

    const qsizetype begin = lineStarts.at(line);
    const qsizetype end = lineEnd(line);
    // A token that starts past its line is dropped, and one that runs over is cut at the line's
    // end. On a line from 3 to 5, start 1 and length 9 give the span 4 to 5; start 2 leaves an
    // empty span, which is not added.
    if (start > end - begin) continue;
    const qsizetype spanStart = begin + start;
    const qsizetype spanEnd = qsizetype(std::min<qint64>(qint64(spanStart) + length, end));
    if (spanEnd > spanStart) spans.append(SemanticSpan{spanStart, spanEnd, **scope});
  }
  return spans;
}

// Maps a token type and its modifiers to a scope name. For variables "defaultLibrary" is tested
// before "readonly", so a token with both becomes variable.language.
std::optional<QString> semanticScope(const QString& tokenType, const QSet<QString>& modifiers) {
  const bool constant = modifiers.contains(QStringLiteral("readonly"));
  const bool builtIn = modifiers.contains(QStringLiteral("defaultLibrary"));
  static const QSet<QString> types{QStringLiteral("type"),   QStringLiteral("class"),
                                   QStringLiteral("struct"), QStringLiteral("interface"),
                                   QStringLiteral("enum"),   QStringLiteral("typeParameter")};
  if (types.contains(tokenType))
    return builtIn ? QStringLiteral("support.type") : QStringLiteral("entity.name.type");
  if (tokenType == QLatin1String("variable")) {
    if (builtIn) return QStringLiteral("variable.language");
    return constant ? QStringLiteral("variable.other.constant") : QStringLiteral("variable.other");
  }
  if (tokenType == QLatin1String("property") || tokenType == QLatin1String("event"))
    return constant ? QStringLiteral("variable.other.constant") : QStringLiteral("variable.other.property");
  if (tokenType == QLatin1String("function") || tokenType == QLatin1String("method"))
    return builtIn ? QStringLiteral("support.function") : QStringLiteral("entity.name.function");
  // For these types the modifiers make no difference. A type found neither here nor above has no
  // scope, and the decoder leaves its text without a span.
  static const QHash<QString, QString> fixed{
      {QStringLiteral("namespace"), QStringLiteral("entity.name.namespace")},
      {QStringLiteral("parameter"), QStringLiteral("variable.parameter")},
      {QStringLiteral("enumMember"), QStringLiteral("variable.other.enummember")},
      {QStringLiteral("macro"), QStringLiteral("entity.name.function.macro")},
      {QStringLiteral("decorator"), QStringLiteral("entity.name.function.decorator")},
      {QStringLiteral("keyword"), QStringLiteral("keyword.control")},
      {QStringLiteral("modifier"), QStringLiteral("storage.modifier")},
      {QStringLiteral("comment"), QStringLiteral("comment")},
      {QStringLiteral("string"), QStringLiteral("string")},
      {QStringLiteral("number"), QStringLiteral("constant.numeric")},
      {QStringLiteral("regexp"), QStringLiteral("string.regexp")},
      {QStringLiteral("operator"), QStringLiteral("keyword.operator")},
      {QStringLiteral("label"), QStringLiteral("entity.name.label")},
  };
  const auto found = fixed.constFind(tokenType);
  if (found == fixed.constEnd()) return std::nullopt;
  return *found;
}
