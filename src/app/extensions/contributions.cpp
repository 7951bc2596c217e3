/*
 * Reads manifest entries into typed records, with one fromJson for each kind of contribution. The
 * manifest_json readers treat an absent and a null key alike and throw ManifestError on a wrong
 * type, while the list helpers below them drop or convert single items. Tools, language servers
 * and JSON validations that lack their essential keys give none instead of an error, so a caller
 * has to handle a skipped entry apart from a throw. Defaults come from the record's own member
 * initialisers.
 */
#include "extensions/contributions.h"

namespace manifest_json {

namespace {
const QList<JsonNode>& noItems() {
  // Static because array() returns a reference, which has to stay valid after the call.
  static const QList<JsonNode> empty;
  return empty;
}

// Must not return: the readers use the value as the expected type straight after this check.
[[noreturn]] void wrongType(const QString& key, const char* expected) {
  throw ManifestError(QStringLiteral("\"%1\" must be %2.").arg(key, QLatin1String(expected)).toStdString());
}
}  // namespace

std::optional<QString> text(const JsonNode& object, const QString& key) {
  const JsonNode& value = object[key];
  if (value.isNull()) return std::nullopt;
  if (!value.isString()) wrongType(key, "a string");
  return value.string();
}

QString anyText(const JsonNode& value) {
  switch (value.type()) {
    case JsonNode::Type::String:
      return value.string();
    case JsonNode::Type::Number:
      // Integers skip the double conversion, which would lose digits beyond 2^53.
      if (value.isInteger()) return QString::number(value.toInteger());
      // A whole double prints without a fraction, as JavaScript does.
      if (value.toDouble() == double(qint64(value.toDouble()))) return QString::number(qint64(value.toDouble()));
      // 17 significant digits are enough to read the same double back, at the price of long forms:
      // 0.1 gives "0.10000000000000001".
      return QString::number(value.toDouble(), 'g', 17);
    case JsonNode::Type::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case JsonNode::Type::Null:
      return QStringLiteral("null");
    default:
      // Arrays and objects become their JSON text.
      return writeJson(value);
  }
}

// The result may refer into `object`, which therefore has to outlive its use.
const QList<JsonNode>& array(const JsonNode& object, const QString& key) {
  const JsonNode& value = object[key];
  if (value.isNull()) return noItems();
  if (!value.isArray()) wrongType(key, "an array");
  return value.items();
}

std::optional<JsonNode> object(const JsonNode& object, const QString& key) {
  const JsonNode& value = object[key];
  if (value.isNull()) return std::nullopt;
  if (!value.isObject()) wrongType(key, "an object");
  return value;
}

}  // namespace manifest_json

namespace {

using namespace manifest_json;

QString required(const JsonNode& entry, const QString& key) {
  const std::optional<QString> value = text(entry, key);
  // text() has already thrown for a wrong type, so this catches an absent or null key. An empty
  // string passes.
  if (!value) throw ManifestError(QStringLiteral("\"%1\" must be a string.").arg(key).toStdString());
  return *value;
}

// Items that are not strings are left out: nothing reads them as anything else.
QStringList texts(const JsonNode& entry, const QString& key) {
  QStringList out;
  for (const JsonNode& item : array(entry, key))
    if (item.isString()) out.append(item.string());
  return out;
}

// Unlike texts(), this keeps items of every type as text: ["-n", 3] gives "-n" and "3".
QStringList argList(const JsonNode& entry, const QString& key) {
  QStringList out;
  for (const JsonNode& item : array(entry, key)) out.append(anyText(item));
  return out;
}

// Values of any type are kept as text: 8080 becomes "8080", and null becomes "null" instead of
// dropping the key.
TextMap envLike(const JsonNode& value) {
  TextMap out;
  for (const JsonNode::Member& member : value.members()) out.insert(member.first, anyText(member.second));
  return out;
}

TextMap envLike(const JsonNode& entry, const QString& key) {
  const std::optional<JsonNode> value = object(entry, key);
  return value ? envLike(*value) : TextMap();
}

// Extension "py" with entry id "test" gives "py.test". Entries without an id take the fallback, so
// two of the same kind in one package get the same id.
QString prefixedId(const JsonNode& entry, const QString& extensionId, const char* fallback) {
  const JsonNode& id = entry[QStringLiteral("id")];
  return extensionId + u'.' + (id.isNull() ? QString::fromLatin1(fallback) : anyText(id));
}

// A value of the wrong type counts as unset here and does not throw. Trimming serves the blank
// test only; the text is returned with its spaces.
std::optional<QString> unlessBlank(const JsonNode& scripts, const char* key) {
  const JsonNode& value = scripts[QString::fromLatin1(key)];
  if (!value.isString() || value.string().trimmed().isEmpty()) return std::nullopt;
  return value.string();
}

}  // namespace

LanguageContribution LanguageContribution::fromJson(const JsonNode& entry) {
  LanguageContribution out;
  out.id = required(entry, QStringLiteral("id"));
  out.aliases = texts(entry, QStringLiteral("aliases"));
  out.extensions = texts(entry, QStringLiteral("extensions"));
  out.filenames = texts(entry, QStringLiteral("filenames"));
  out.configuration = text(entry, QStringLiteral("configuration"));
  out.firstLine = text(entry, QStringLiteral("firstLine"));
  return out;
}

GrammarContribution GrammarContribution::fromJson(const JsonNode& entry) {
  GrammarContribution out;
  out.language = text(entry, QStringLiteral("language"));
  // An absent scope name becomes empty, while a missing path rejects the manifest.
  out.scopeName = text(entry, QStringLiteral("scopeName")).value_or(QString());
  out.path = required(entry, QStringLiteral("path"));
  return out;
}

RunnerContribution RunnerContribution::fromJson(const JsonNode& entry, const QString& extensionId) {
  RunnerContribution out;
  out.id = prefixedId(entry, extensionId, "run");
  // Passing the member itself keeps its default when the key is absent, here "Run"; `kind` below
  // works the same way.
  out.label = text(entry, QStringLiteral("label")).value_or(out.label);
  out.languages = texts(entry, QStringLiteral("languages"));
  out.command = text(entry, QStringLiteral("command"));
  out.args = argList(entry, QStringLiteral("args"));
  out.cwd = text(entry, QStringLiteral("cwd"));
  out.env = envLike(entry, QStringLiteral("env"));
  out.problemPattern = text(entry, QStringLiteral("problemPattern"));
  out.http = object(entry, QStringLiteral("http"));
  out.kind = text(entry, QStringLiteral("kind")).value_or(out.kind);
  out.install = text(entry, QStringLiteral("install"));
  const JsonNode& saveFirst = entry[QStringLiteral("saveFirst")];
  // Only a literal false turns this off. An absent key, null, 0 or the string "false" leaves it
  // on.
  out.saveFirst = !(saveFirst.isBool() && !saveFirst.toBool());
  return out;
}

FormatterContribution FormatterContribution::fromJson(const JsonNode& entry, const QString& extensionId) {
  FormatterContribution out;
  out.id = prefixedId(entry, extensionId, "format");
  out.label = text(entry, QStringLiteral("label")).value_or(out.label);
  // The default "*" stays only when the key is absent or null; a list that is given replaces it,
  // even an empty one.
  if (!entry[QStringLiteral("languages")].isNull()) out.languages = texts(entry, QStringLiteral("languages"));
  out.command = text(entry, QStringLiteral("command"));
  out.args = argList(entry, QStringLiteral("args"));
  out.mode = text(entry, QStringLiteral("mode")).value_or(out.mode);
  out.builtin = text(entry, QStringLiteral("builtin"));
  return out;
}

std::optional<ToolContribution> ToolContribution::fromJson(const JsonNode& entry, const QString& extensionId) {
  // Tested directly and not through text(), so a wrong type skips the entry. The optional keys
  // below still throw.
  if (!entry[QStringLiteral("command")].isString() || !entry[QStringLiteral("github")].isString())
    return std::nullopt;
  ToolContribution out;
  out.command = entry[QStringLiteral("command")].string();
  out.extensionId = extensionId;
  out.label = text(entry, QStringLiteral("label"));
  out.github = entry[QStringLiteral("github")].string();
  out.assets = envLike(entry, QStringLiteral("assets"));
  out.binary = text(entry, QStringLiteral("binary"));
  out.checksums = text(entry, QStringLiteral("checksums"));
  // Both version fields stay unset without this object, and either can be missing inside it.
  if (const std::optional<JsonNode> versionFrom = object(entry, QStringLiteral("versionFrom"))) {
    out.versionFile = text(*versionFrom, QStringLiteral("file"));
    out.versionKey = text(*versionFrom, QStringLiteral("key"));
  }
  out.languagePack = object(entry, QStringLiteral("languagePack"));
  return out;
}

std::optional<LanguageServerContribution> LanguageServerContribution::fromJson(const JsonNode& entry,
                                                                               const QString& extensionId) {
  if (!entry[QStringLiteral("command")].isString()) return std::nullopt;
  LanguageServerContribution out;
  out.id = prefixedId(entry, extensionId, "lsp");
  out.extensionId = extensionId;
  out.command = entry[QStringLiteral("command")].string();
  // The command is the fallback label, so it has to be read first.
  out.label = text(entry, QStringLiteral("label")).value_or(out.command);
  out.languages = texts(entry, QStringLiteral("languages"));
  // Suffixes are lower-cased, ".PY" becoming ".py", and a list keeps the pairs in the order they
  // are read.
  if (const std::optional<JsonNode> ids = object(entry, QStringLiteral("languageIds")))
    for (const JsonNode::Member& member : ids->members())
      out.languageIds.append({member.first.toLower(), anyText(member.second)});
  out.args = argList(entry, QStringLiteral("args"));
  out.env = envLike(entry, QStringLiteral("env"));
  if (const std::optional<JsonNode> windows = object(entry, QStringLiteral("windows"))) {
    out.windowsCommand = text(*windows, QStringLiteral("command"));
    // Left unset when the key is absent or null, which keeps that case apart from an explicit
    // empty list.
    if (!(*windows)[QStringLiteral("args")].isNull()) out.windowsArgs = argList(*windows, QStringLiteral("args"));
  }
  // Any JSON type is accepted here, while `settings` below has to be an object.
  if (!entry[QStringLiteral("initializationOptions")].isNull())
    out.initializationOptions = entry[QStringLiteral("initializationOptions")];
  out.settings = object(entry, QStringLiteral("settings"));
  out.install = text(entry, QStringLiteral("install"));
  return out;
}

std::optional<JsonValidationContribution> JsonValidationContribution::fromJson(const JsonNode& entry) {
  JsonValidationContribution out;
  // One string or an array of strings; other items are dropped. Any other type leaves the list
  // empty, which gives none below and does not throw.
  const JsonNode& match = entry[QStringLiteral("fileMatch")];
  if (match.isString()) {
    out.fileMatch = {match.string()};
  } else if (match.isArray()) {
    for (const JsonNode& item : match.items())
      if (item.isString()) out.fileMatch.append(item.string());
  }
  const JsonNode& url = entry[QStringLiteral("url")];
  if (out.fileMatch.isEmpty() || !url.isString() || url.string().isEmpty()) return std::nullopt;
  out.url = url.string();
  // The slashes have to be turned first, or a leading ".\" would not be recognised:
  // ".\schemas\a.json" becomes "./schemas/a.json" and then "schemas/a.json". Only one leading "./"
  // is removed.
  out.url.replace(u'\\', u'/');
  if (out.url.startsWith(QLatin1String("./"))) out.url.remove(0, 2);
  return out;
}

SetupContribution SetupContribution::fromJson(const JsonNode& entry) {
  SetupContribution out;
  out.summary = text(entry, QStringLiteral("summary")).value_or(QString());
  // Without this object both install scripts stay unset; the uninstall pair is read the same way
  // and independently.
  if (const std::optional<JsonNode> install = object(entry, QStringLiteral("install"))) {
    out.installSh = unlessBlank(*install, "sh");
    out.installPs1 = unlessBlank(*install, "ps1");
  }
  if (const std::optional<JsonNode> uninstall = object(entry, QStringLiteral("uninstall"))) {
    out.uninstallSh = unlessBlank(*uninstall, "sh");
    out.uninstallPs1 = unlessBlank(*uninstall, "ps1");
  }
  return out;
}

QStringList SetupContribution::files() const {
  QStringList out;
  // Unset scripts leave no gap, so a position in the result does not tell which script it is: with
  // only the two ps1 scripts set, they come at 0 and 1.
  for (const std::optional<QString>* path : {&installSh, &installPs1, &uninstallSh, &uninstallPs1})
    if (*path) out.append(**path);
  return out;
}
