/*
 * Builds the manifest record from JSON and carries packages to and from their stored form. parse
 * turns text into a JSON tree and hands it to fromJson, which needs an object with a usable id and
 * fills several absent fields with defaults. A stored package goes the same way: toJson writes the
 * manifest's raw object, and ExtensionPackage::fromJson parses that object again. So raw decides
 * what is stored, and a change to a parsed field is lost unless raw changes too.
 */
#include "extensions/manifest.h"

#include <QRegularExpression>

using namespace manifest_json;

namespace {

// make may give a Record or an optional one, and the compile-time branch picks the matching
// append. An entry that is no object, or for which make gives none, is dropped without an error,
// so the list can be shorter than the array and positions need not match.
template <typename Record, typename Make>
QList<Record> records(const JsonNode& contributes, const char* key, Make make) {
  QList<Record> out;
  for (const JsonNode& entry : array(contributes, QString::fromLatin1(key))) {
    if (!entry.isObject()) continue;
    if constexpr (std::is_same_v<decltype(make(entry)), Record>) {
      out.append(make(entry));
    } else if (auto record = make(entry)) {
      out.append(std::move(*record));
    }
  }
  return out;
}

// Unlike records, this keeps the entries as unparsed JSON, so a reader has to check each key
// itself, as referencedFiles does with "path".
QList<JsonNode> objects(const JsonNode& contributes, const char* key) {
  QList<JsonNode> out;
  for (const JsonNode& entry : array(contributes, QString::fromLatin1(key)))
    if (entry.isObject()) out.append(entry);
  return out;
}

}  // namespace

std::optional<QString> ExtensionManifest::iconPath(const JsonNode& value) {
  if (!value.isString()) return std::nullopt;
  QString path = value.string();
  // This has to come before the checks: "..\a.png" holds no "/" and would pass the ".." test as
  // one segment. A value of ".\img\A.PNG" becomes "./img/A.PNG" here and "img/A.PNG" on the next
  // line.
  path.replace(u'\\', u'/');
  if (path.startsWith(QLatin1String("./"))) path.remove(0, 2);
  // The test follows the removal of "./", so ".//a.svg" has become "/a.svg" and is refused. The
  // colon rules out drive letters as well as addresses such as "https:" and "data:".
  if (path.startsWith(u'/') || path.contains(u':') || path.split(u'/').contains(QLatin1String("..")))
    return std::nullopt;
  if (!path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive) &&
      !path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
    return std::nullopt;
  return path;
}

ExtensionManifest ExtensionManifest::fromJson(const JsonNode& object) {
  if (!object.isObject()) throw ManifestError("The manifest must be an object.");
  // Without a "contributes" object an empty one stands in, so a manifest that contributes nothing
  // still reads.
  const JsonNode contributes = manifest_json::object(object, QStringLiteral("contributes")).value_or(JsonNode::object());

  ExtensionManifest m;
  const std::optional<QString> id = text(object, QStringLiteral("id"));
  // Trimming only tests for a blank id. The id itself stays untrimmed, so " acme.tool" gets past
  // here and then fails the pattern.
  if (!id || id->trimmed().isEmpty()) throw ManifestError("The manifest needs an \"id\".");
  static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
  if (!idPattern.match(*id).hasMatch())
    throw ManifestError(
        (u'"' + *id + u'"' + QStringLiteral(" isn't a valid extension id. Use letters, digits, dots, dashes and underscores."))
            .toStdString());
  m.id = *id;
  m.name = text(object, QStringLiteral("name")).value_or(m.id);
  m.version = text(object, QStringLiteral("version")).value_or(QStringLiteral("0.0.0"));
  m.description = text(object, QStringLiteral("description")).value_or(QString());
  m.color = text(object, QStringLiteral("color"));
  m.homepage = text(object, QStringLiteral("homepage"));
  // The part before the first dot stands in for a missing publisher: "acme.tools.py" gives "acme",
  // and an id without a dot gives the whole id.
  m.publisher = text(object, QStringLiteral("publisher")).value_or(m.id.section(u'.', 0, 0));
  m.icon = iconPath(object[QStringLiteral("icon")]);

  m.languages = records<LanguageContribution>(contributes, "languages", &LanguageContribution::fromJson);
  m.grammars = records<GrammarContribution>(contributes, "grammars", &GrammarContribution::fromJson);
  // The runner, formatter, tool and language server parsers are given the extension's id, so m.id
  // has to be set before these calls.
  m.runners = records<RunnerContribution>(
      contributes, "runners", [&](const JsonNode& e) { return RunnerContribution::fromJson(e, m.id); });
  m.formatters = records<FormatterContribution>(
      contributes, "formatters", [&](const JsonNode& e) { return FormatterContribution::fromJson(e, m.id); });
  m.tools = records<ToolContribution>(contributes, "tools",
                                      [&](const JsonNode& e) { return ToolContribution::fromJson(e, m.id); });
  m.themes = objects(contributes, "themes");
  m.snippets = objects(contributes, "snippets");
  m.iconThemes = objects(contributes, "iconThemes");
  m.languageServers = records<LanguageServerContribution>(
      contributes, "languageServers", [&](const JsonNode& e) { return LanguageServerContribution::fromJson(e, m.id); });
  m.jsonValidation =
      records<JsonValidationContribution>(contributes, "jsonValidation", &JsonValidationContribution::fromJson);

  const JsonNode& setup = contributes[QStringLiteral("setup")];
  if (setup.isObject()) m.setup = SetupContribution::fromJson(setup);
  const JsonNode& vscode = object[QStringLiteral("vscode")];
  if (vscode.isObject()) {
    m.vscode = vscode;
    m.vscodeContribution = VsCodeContribution::fromJson(vscode);
  }
  m.raw = object;
  return m;
}

ExtensionManifest ExtensionManifest::parse(const QString& text) {
  QString error;
  // The JSON parser's message becomes the text of the ManifestError, so callers handle a syntax
  // error and a bad manifest alike.
  const std::optional<JsonNode> node = parseJsonOrdered(text, &error);
  if (!node) throw ManifestError(error.toStdString());
  return fromJson(*node);
}

QStringList ExtensionManifest::referencedFiles() const {
  QStringList out;
  if (icon) out.append(*icon);
  for (const LanguageContribution& language : languages)
    if (language.configuration) out.append(*language.configuration);
  for (const GrammarContribution& grammar : grammars) out.append(grammar.path);
  // These entries were never parsed, so "path" may be absent or no text; such an entry adds
  // nothing.
  for (const QList<JsonNode>* list : {&themes, &snippets, &iconThemes})
    for (const JsonNode& entry : *list)
      if (entry[QStringLiteral("path")].isString()) out.append(entry[QStringLiteral("path")].string());
  // A validation's url is either a web address or a package path, and only a path names a file of
  // the package.
  for (const JsonValidationContribution& validation : jsonValidation)
    if (!validation.url.startsWith(QLatin1String("https://")) && !validation.url.startsWith(QLatin1String("http://")))
      out.append(validation.url);
  if (setup) out.append(setup->files());
  return out;
}

// builtIn is not written, so a package read back has it false whatever it was before.
JsonNode ExtensionPackage::toJson() const {
  JsonNode fileObject = JsonNode::object();
  for (auto it = files.cbegin(); it != files.cend(); ++it) fileObject.set(it.key(), it.value());
  return JsonNode::object({{QStringLiteral("manifest"), manifest.raw},
                           {QStringLiteral("files"), fileObject},
                           {QStringLiteral("source"), source ? JsonNode(*source) : JsonNode()}});
}

ExtensionPackage ExtensionPackage::fromJson(const JsonNode& object) {
  if (!object.isObject()) throw ManifestError("A stored package must be an object.");
  const JsonNode& manifest = object[QStringLiteral("manifest")];
  if (!manifest.isObject()) throw ManifestError("\"manifest\" must be an object.");
  // The manifest goes through the full parser again, so a stored package with an unusable id is
  // refused just like a new one.
  ExtensionPackage package{ExtensionManifest::fromJson(manifest), {}, false, std::nullopt};
  // A value that is not text is no file: a read of it finds nothing.
  if (const std::optional<JsonNode> files = manifest_json::object(object, QStringLiteral("files")))
    for (const JsonNode::Member& member : files->members())
      if (member.second.isString()) package.files.insert(member.first, member.second.string());
  package.source = text(object, QStringLiteral("source"));
  return package;
}
