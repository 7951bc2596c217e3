/*
 * Converts the files of a VS Code extension, held in memory, into a manifest plus the files and
 * notes that go with it. The Port constructor finds the right package.json, re-keys the files
 * relative to its folder and loads the texts for "%key%" placeholders. run() then reads the
 * contributions list by list. The list helpers fetch referenced files through take(), which adds
 * to the shared result as a side effect, so the manifest is put together after them. A value of
 * the wrong type in a checked field throws UserError and ends the import, while a missing or
 * unreadable file costs one entry or field and leaves a note.
 */
#include "extensions/vscode_port.h"

#include <QHash>
#include <QRegularExpression>

#include "core/user_error.h"
#include "extensions/language_configuration.h"
#include "extensions/plist.h"

namespace {

// The Port constructor cuts this name's length off the path that findVsCodePackage returns, so the
// search and the cut must use the same constant.
const QString kPackageJson = QStringLiteral("package.json");

// Never returns, so callers go straight on to read the value as the expected type, with no else
// branch.
[[noreturn]] void wrongType(const QString& what, const char* expected) {
  throw UserError(QStringLiteral("In package.json, %1 must be %2.").arg(what, QLatin1String(expected)));
}

// For values whose type the port does not insist on, such as an activation event or a binding's
// key: they become text instead of ending in wrongType.
QString textForm(const JsonNode& value) { return manifest_json::anyText(value); }

// A text, none for null or absent; any other type is a fault of the package.
std::optional<QString> optionalText(const JsonNode& value, const QString& what) {
  if (value.isNull()) return std::nullopt;
  if (!value.isString()) wrongType(what, "a string");
  return value.string();
}

// A list, empty for null or absent; any other type is a fault of the package.
const QList<JsonNode>& listOf(const JsonNode& value, const QString& what) {
  // The function returns a reference, so the empty case needs a list that outlives the call.
  static const QList<JsonNode> none;
  if (value.isNull()) return none;
  if (!value.isArray()) wrongType(what, "a list");
  // The caller must keep `value` alive for as long as it uses the returned list.
  return value.items();
}

// The elements that are objects, in order.
QList<JsonNode> objectsIn(const JsonNode& value) {
  // Unlike listOf, this never throws: a value that is not an array gives an empty list. It serves
  // the places where a wrong shape is tolerated or has been checked beforehand.
  QList<JsonNode> out;
  if (!value.isArray()) return out;
  for (const JsonNode& item : value.items())
    if (item.isObject()) out.append(item);
  return out;
}

// Backslashes are turned first so that a leading ".\" is also recognised: ".\themes\a.json"
// becomes "./themes/a.json" and then "themes/a.json". Only one leading "./" is removed, and ".."
// is left alone; resolve() deals with that.
QString norm(QString path) {
  path.replace(u'\\', u'/');
  if (path.startsWith(QLatin1String("./"))) path.remove(0, 2);
  return path;
}

// The test is case-sensitive and knows just these two schemes; a schema address that fails it is
// looked up as a file of the package.
bool isWebAddress(const QString& url) {
  return url.startsWith(QLatin1String("https://")) || url.startsWith(QLatin1String("http://"));
}

// What the port says of a contribution kind it does not carry over.
QString unavailableName(const QString& key) {
  static const QHash<QString, QString> names{
      {QStringLiteral("commands"), QStringLiteral("commands (there is no code to run them; add Velmora runners instead)")},
      {QStringLiteral("keybindings"), QStringLiteral("keybindings")},
      {QStringLiteral("debuggers"), QStringLiteral("debuggers")},
      {QStringLiteral("breakpoints"), QStringLiteral("breakpoints")},
      {QStringLiteral("configuration"), QStringLiteral("settings")},
      {QStringLiteral("menus"), QStringLiteral("menus")},
      {QStringLiteral("views"), QStringLiteral("views")},
      {QStringLiteral("viewsContainers"), QStringLiteral("view containers")},
      {QStringLiteral("taskDefinitions"), QStringLiteral("task definitions (add Velmora runners instead)")},
      {QStringLiteral("productIconThemes"), QStringLiteral("product icon themes")},
      {QStringLiteral("semanticTokenTypes"), QStringLiteral("semantic tokens")},
      {QStringLiteral("problemMatchers"), QStringLiteral("problem matchers (use a runner's problemPattern)")},
  };
  // A kind without an entry in the table is reported under its own key, so a kind unknown here
  // still shows up in the list.
  return names.value(key, key);
}

// Holds the state of one conversion. The helpers read the package through rel_, pkg_, nls_ and
// contributes_ and write to out_, so run() has to set contributes_ and hasCode_ before it calls
// them.
class Port {
 public:
  explicit Port(const PackageFiles& input) {
    const std::optional<QString> packagePath = findVsCodePackage(input);
    if (!packagePath)
      throw UserError(QStringLiteral(
          "This isn't a VS Code extension: there is no package.json with \"engines\": {\"vscode\": ...}."));
    // "extension/package.json" leaves "extension/", and a plain "package.json" leaves an empty
    // root, which every path starts with, so then all entries are kept.
    out_.root = packagePath->chopped(kPackageJson.size());
    // Paths in package.json are relative to its own folder. Cutting the root off here lets take()
    // look them up directly, and entries outside the root drop out and can't be referenced.
    for (auto it = input.cbegin(); it != input.cend(); ++it)
      if (it.key().startsWith(out_.root)) rel_.insert(it.key().mid(out_.root.size()), it.value());
    // The dereference relies on findVsCodePackage, which returns only a path whose text has
    // already parsed as a JSON object.
    pkg_ = *parseJsonOrdered(rel_.value(kPackageJson));
    if (const auto nls = rel_.constFind(QStringLiteral("package.nls.json")); nls != rel_.cend()) {
      // A table that doesn't parse, or is not an object, leaves nls_ empty. The import goes on and
      // the placeholders stay in the texts as written.
      const std::optional<JsonNode> table = parseJsonOrdered(host_json::stripJsonComments(*nls));
      if (table && table->isObject()) nls_ = *table;
    }
  }

  VsCodeImport run() {
    const JsonNode& contributesValue = pkg_[QStringLiteral("contributes")];
    if (!contributesValue.isNull() && !contributesValue.isObject()) wrongType(QStringLiteral("\"contributes\""), "an object");
    // An absent or null "contributes" becomes an empty object, so the helpers can look up keys and
    // listUnavailable can walk the members without a check of their own.
    contributes_ = contributesValue.isObject() ? contributesValue : JsonNode::object();
    const std::optional<QString> main = optionalText(pkg_[QStringLiteral("main")], QStringLiteral("\"main\""));
    // Must be set before listUnavailable, which reports fewer kinds for an extension with code. An
    // empty "main" counts as no code.
    hasCode_ = main && !main->isEmpty();

    // These calls fill out_.files and out_.notes as they go, so their order is the order in which
    // files and notes appear in the result. The languages are also needed later, when codeSection
    // lists their ids.
    const JsonNode languages = portLanguages();
    const JsonNode grammars = portGrammars();
    const JsonNode themes = portThemes();
    const JsonNode snippets = portSnippets();
    const JsonNode jsonValidation = portJsonValidation();
    const JsonNode iconThemes = portIconThemes();
    listUnavailable();

    const std::optional<QString> displayName = str(pkg_[QStringLiteral("displayName")]);
    const std::optional<QString> name = optionalText(pkg_[QStringLiteral("name")], QStringLiteral("\"name\""));
    // Schema associations are left out of this test on purpose of the message below: an extension
    // that brings nothing but jsonValidation is refused.
    const bool usable = hasCode_ || languages.size() || grammars.size() || themes.size() || snippets.size() ||
                        iconThemes.size();
    if (!usable)
      throw UserError(displayName.value_or(textForm(pkg_[QStringLiteral("name")])) +
                      QStringLiteral(" has no languages, grammars, themes, icon themes, snippets or code that Velmora can use."));

    const QString publisher =
        optionalText(pkg_[QStringLiteral("publisher")], QStringLiteral("\"publisher\"")).value_or(QStringLiteral("vscode"));
    const QString bareName = name.value_or(QStringLiteral("extension"));
    static const QRegularExpression idUnsafe(QStringLiteral("[^a-z0-9._-]+"));
    // Lower case comes first because the pattern keeps only lower-case letters. "My Org" and "Cool
    // Tool" give "my org.cool tool", and each run of other characters becomes one dash:
    // "my-org.cool-tool".
    const QString id = (publisher + u'.' + bareName).toLower().replace(idUnsafe, QStringLiteral("-"));

    JsonNode manifest = JsonNode::object();
    manifest.set(QStringLiteral("id"), id);
    manifest.set(QStringLiteral("name"), displayName.value_or(bareName));
    manifest.set(QStringLiteral("publisher"), publisher);
    manifest.set(QStringLiteral("version"), optionalText(pkg_[QStringLiteral("version")], QStringLiteral("\"version\""))
                                                .value_or(QStringLiteral("0.0.0")));
    manifest.set(QStringLiteral("description"), str(pkg_[QStringLiteral("description")]).value_or(QString()));
    if (std::optional<QString> homepage = homepageOf()) manifest.set(QStringLiteral("homepage"), *homepage);
    const JsonNode& banner = pkg_[QStringLiteral("galleryBanner")];
    if (banner.isObject() && banner[QStringLiteral("color")].isString())
      manifest.set(QStringLiteral("color"), banner[QStringLiteral("color")]);
    // Keeps the publisher and name with their original case and characters, unlike "id" above, and
    // the version as package.json gives it, without the "0.0.0" default.
    manifest.set(QStringLiteral("portedFrom"),
                 JsonNode::object({{QStringLiteral("vscode"), publisher + u'.' + bareName},
                                   {QStringLiteral("version"), pkg_[QStringLiteral("version")]}}));
    // `main` holds a value here because hasCode_ is true only for a non-empty text. The section
    // gets the unaltered publisher and name, not the cleaned id.
    if (hasCode_) manifest.set(QStringLiteral("vscode"), codeSection(publisher + u'.' + bareName, *main, languages));
    JsonNode contributes = JsonNode::object();
    // Holds pointers to the local nodes, so building the table copies none of them. The order here
    // is the order of the keys in the manifest.
    const std::pair<const char*, const JsonNode*> lists[] = {
        {"languages", &languages}, {"grammars", &grammars},   {"themes", &themes},
        {"snippets", &snippets},   {"iconThemes", &iconThemes}, {"jsonValidation", &jsonValidation}};
    // An empty list gets no key at all, so a reader of the manifest must treat an absent list as
    // empty.
    for (const auto& [key, list] : lists)
      if (list->size()) contributes.set(QString::fromLatin1(key), *list);
    manifest.set(QStringLiteral("contributes"), contributes);
    out_.manifest = manifest;
    // A member is not moved by a plain return, so the move is spelled out. It leaves out_ without
    // its contents, which is why run() may be called only once per Port.
    return std::move(out_);
  }

 private:
  // The files at or below the package root, keyed by their path relative to it.
  PackageFiles rel_;
  JsonNode pkg_;
  // Starts as an empty object so that str() can look up a key even when the package has no table.
  JsonNode nls_ = JsonNode::object();
  JsonNode contributes_;
  bool hasCode_ = false;
  VsCodeImport out_;

  // Gives the text to show for a value, with a "%key%" placeholder replaced from nls_. Anything
  // but a string gives none, and the callers then choose their own fallback.
  std::optional<QString> str(const JsonNode& value) const {
    if (!value.isString()) return std::nullopt;
    const QString& text = value.string();
    // The length check keeps "%" and "%%" as plain texts, since they hold no key. "%ext.title%"
    // has 11 characters, so the 9 between the signs, "ext.title", are looked up.
    if (text.size() > 2 && text.startsWith(u'%') && text.endsWith(u'%')) {
      const JsonNode& entry = nls_[text.mid(1, text.size() - 2)];
      if (entry.isString()) return entry.string();
      // An entry may also be an object that carries the text under "message", next to a comment
      // for translators.
      if (entry.isObject()) {
        const JsonNode& message = entry[QStringLiteral("message")];
        if (message.isString()) return message.string();
        return textForm(message);
      }
    }
    // Reached by plain texts and by placeholders without a usable entry; the latter are shown with
    // their percent signs.
    return text;
  }

  // The contribution list under `key`: its object elements, in order.
  QList<JsonNode> list(const char* key) const {
    const QString name = QString::fromLatin1(key);
    QList<JsonNode> out;
    // A contribution that isn't a list throws, but an element that isn't an object is passed over
    // without a note.
    for (const JsonNode& item : listOf(contributes_[name], QStringLiteral("\"contributes.") + name + u'"'))
      if (item.isObject()) out.append(item);
    return out;
  }

  void note(const QString& text) { out_.notes.append(text); }

  // The package path of a referenced file once it is in the output, or none.
  std::optional<QString> take(const JsonNode& value, const QString& what, bool grammar = false) {
    // An absent path gives none silently, a path to a missing file gives none with a note, and a
    // non-string path throws. On success the file is already in out_.files, so a caller that
    // rejects it afterwards has to remove it again.
    const std::optional<QString> given = optionalText(value, what);
    if (!given) return std::nullopt;
    const QString path = norm(*given);
    const auto found = rel_.constFind(path);
    if (found == rel_.cend()) {
      note(path + QStringLiteral(" is referenced but missing, so it was left out."));
      return std::nullopt;
    }
    // The lower-case copy serves only the extension tests; the file keeps its path as written.
    const QString lower = path.toLower();
    // Everything but a grammar is copied unchanged, whatever its extension. A grammar is copied
    // only as .json; other grammars are refused as YAML or read as plist below.
    if (!grammar || lower.endsWith(QLatin1String(".json"))) {
      out_.files.set(path, *found);
      return path;
    }
    if (lower.endsWith(QLatin1String(".yaml")) || lower.endsWith(QLatin1String(".yml"))) {
      note(path + QStringLiteral(" is a YAML grammar. Convert it to JSON (for example with js-yaml) and add it again."));
      return std::nullopt;
    }
    try {
      const JsonNode value = parsePlist(*found);
      // Neither a dot nor a slash may follow the matched dot, so a dot in a folder name is not
      // taken for an extension. "syntaxes/foo.tmLanguage" is cut to "syntaxes/foo" and becomes
      // "syntaxes/foo.tmLanguage.json", while "v1.2/foo" is not cut and becomes
      // "v1.2/foo.tmLanguage.json".
      static const QRegularExpression lastExtension(QStringLiteral("\\.[^./]+$"));
      QString converted = path;
      const QRegularExpressionMatch m = lastExtension.match(converted);
      if (m.hasMatch()) converted.truncate(m.capturedStart());
      converted += QStringLiteral(".tmLanguage.json");
      out_.files.set(converted, writeJson(value, {2}));
      note(QStringLiteral("Converted ") + path + QStringLiteral(" from plist XML to ") + converted + u'.');
      // The caller must put this path in the manifest rather than the one from package.json,
      // because the file is stored only under its new name.
      return converted;
    } catch (const PlistError& e) {
      note(QStringLiteral("Couldn't read ") + path + QStringLiteral(" as a plist grammar (") +
           QString::fromUtf8(e.what()) + QStringLiteral("), so it was left out."));
      return std::nullopt;
    }
  }

  JsonNode portLanguages() {
    JsonNode out = JsonNode::array();
    for (const JsonNode& entry : list("languages")) {
      const JsonNode& id = entry[QStringLiteral("id")];
      // A language without an id is skipped, while an id of another type stops the import.
      if (id.isNull()) continue;
      if (!id.isString()) wrongType(QStringLiteral("a language's \"id\""), "a string");
      JsonNode language = JsonNode::object({{QStringLiteral("id"), id}});
      const JsonNode& aliases = entry[QStringLiteral("aliases")];
      if (aliases.isArray()) {
        JsonNode names = JsonNode::array();
        // Each alias may be a placeholder, so it goes through str(); an alias that isn't a string
        // is turned into text rather than dropped.
        for (const JsonNode& alias : aliases.items()) names.append(str(alias).value_or(textForm(alias)));
        language.set(QStringLiteral("aliases"), names);
      }
      for (const char* key : {"extensions", "filenames"})
        if (entry[QString::fromLatin1(key)].isArray()) language.set(QString::fromLatin1(key), entry[QString::fromLatin1(key)]);
      if (entry[QStringLiteral("firstLine")].isString())
        language.set(QStringLiteral("firstLine"), entry[QStringLiteral("firstLine")]);
      // A missing configuration file costs the language only this field. The language itself is
      // still listed, and take() has left the note.
      if (std::optional<QString> configuration =
              take(entry[QStringLiteral("configuration")], QStringLiteral("a language's \"configuration\"")))
        language.set(QStringLiteral("configuration"), *configuration);
      out.append(language);
    }
    return out;
  }

  JsonNode portGrammars() {
    JsonNode out = JsonNode::array();
    for (const JsonNode& entry : list("grammars")) {
      // The last argument turns on the grammar handling in take(), which may convert the file and
      // return a different path.
      const std::optional<QString> path = take(entry[QStringLiteral("path")], QStringLiteral("a grammar's \"path\""), true);
      // A grammar whose file is absent, missing, YAML or unreadable is dropped as a whole, since
      // the entry is of no use without it.
      if (!path) continue;
      JsonNode grammar = JsonNode::object();
      if (entry[QStringLiteral("language")].isString()) grammar.set(QStringLiteral("language"), entry[QStringLiteral("language")]);
      // Copied whenever the key is present, whatever its type, unlike the fields around it, which
      // are dropped when they have the wrong type.
      if (entry.contains(QStringLiteral("scopeName"))) grammar.set(QStringLiteral("scopeName"), entry[QStringLiteral("scopeName")]);
      grammar.set(QStringLiteral("path"), *path);
      if (entry[QStringLiteral("embeddedLanguages")].isObject())
        grammar.set(QStringLiteral("embeddedLanguages"), entry[QStringLiteral("embeddedLanguages")]);
      if (entry[QStringLiteral("injectTo")].isArray()) grammar.set(QStringLiteral("injectTo"), entry[QStringLiteral("injectTo")]);
      out.append(grammar);
    }
    return out;
  }

  JsonNode portThemes() {
    JsonNode out = JsonNode::array();
    for (const JsonNode& entry : list("themes")) {
      const std::optional<QString> path = take(entry[QStringLiteral("path")], QStringLiteral("a theme's \"path\""));
      if (!path) continue;
      // The path stands in for a missing label, and since the label can also supply the id below,
      // an entry with neither still gets both.
      const QString label = str(entry[QStringLiteral("label")]).value_or(*path);
      QString id;
      if (entry[QStringLiteral("id")].isString()) {
        id = entry[QStringLiteral("id")].string();
      } else {
        static const QRegularExpression unsafe(QStringLiteral("[^a-z0-9]+"));
        // "Dark+ (Modern)" becomes "dark+ (modern)" and then "dark-modern-": each run of other
        // characters turns into one dash, also at the end.
        id = label.toLower().replace(unsafe, QStringLiteral("-"));
      }
      const JsonNode& uiTheme = entry[QStringLiteral("uiTheme")];
      // A theme that doesn't say which base it builds on is taken as dark.
      out.append(JsonNode::object({{QStringLiteral("id"), id},
                                   {QStringLiteral("label"), label},
                                   {QStringLiteral("uiTheme"), uiTheme.isNull() ? JsonNode("vs-dark") : uiTheme},
                                   {QStringLiteral("path"), *path}}));
    }
    return out;
  }

  JsonNode portSnippets() {
    JsonNode out = JsonNode::array();
    for (const JsonNode& entry : list("snippets")) {
      const std::optional<QString> path = take(entry[QStringLiteral("path")], QStringLiteral("a snippet file's \"path\""));
      // An entry needs both a file and a language to be listed.
      if (!path || entry[QStringLiteral("language")].isNull()) continue;
      out.append(JsonNode::object(
          {{QStringLiteral("language"), entry[QStringLiteral("language")]}, {QStringLiteral("path"), *path}}));
    }
    return out;
  }

  JsonNode portJsonValidation() {
    JsonNode out = JsonNode::array();
    for (const JsonNode& entry : list("jsonValidation")) {
      const JsonNode& url = entry[QStringLiteral("url")];
      const JsonNode& fileMatch = entry[QStringLiteral("fileMatch")];
      // Wrong types here only drop the entry, without an exception or a note. "fileMatch" may be
      // one pattern or a list and is passed on in the form it came.
      if (!url.isString() || !(fileMatch.isString() || fileMatch.isArray())) continue;
      QString target = url.string();
      // A web address is kept as text and nothing is fetched. Any other value must name a file of
      // the package, and its normalised path replaces the original.
      if (!isWebAddress(target)) {
        const std::optional<QString> path = take(url, QStringLiteral("a schema's \"url\""));
        if (!path) continue;
        target = *path;
      }
      out.append(JsonNode::object({{QStringLiteral("fileMatch"), fileMatch}, {QStringLiteral("url"), target}}));
    }
    return out;
  }

  // Turns a path relative to `folder` into one relative to the package root. With the folder
  // "themes/icons", "../../images/./a.svg" removes both segments and gives "images/a.svg".
  static QString resolve(const QString& folder, const QString& p) {
    QStringList segments = folder.split(u'/', Qt::SkipEmptyParts);
    for (const QString& segment : norm(p).split(u'/')) {
      if (segment == QLatin1String("..")) {
        // A ".." with nothing left to remove is ignored, so the result never climbs above the
        // root: from "themes", "../../a.svg" gives "a.svg".
        if (!segments.isEmpty()) segments.removeLast();
      } else if (!segment.isEmpty() && segment != QLatin1String(".")) {
        segments.append(segment);
      }
    }
    return segments.join(u'/');
  }

  // Copies the assets the theme points to; a theme of the wrong shape throws.
  void copyIconAssets(const QString& themePath, const QString& text, int& missing) {
    // A theme file directly in the root has no slash, and its assets are then resolved from the
    // root itself.
    const qsizetype slash = themePath.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : themePath.left(slash);
    QString error;
    // The text is parsed in full before the first asset is added to out_.files, the map the caller
    // read it from.
    const std::optional<JsonNode> theme = parseJsonOrdered(host_json::stripJsonComments(text), &error);
    if (!theme) throw UserError(error.isEmpty() ? QStringLiteral("not JSON") : error);
    if (!theme->isObject()) throw UserError(QStringLiteral("it isn't a JSON object"));
    // Asset paths are relative to the theme file, so they go through resolve() instead of take().
    // Missing ones are only counted, because a theme can point to many files and a note for each
    // would flood the user. A value that isn't a string, such as an absent path, is neither copied
    // nor counted.
    const auto copy = [&](const JsonNode& p) {
      if (!p.isString()) return;
      const QString path = resolve(folder, p.string());
      if (const auto found = rel_.constFind(path); found != rel_.cend()) {
        out_.files.set(path, *found);
      } else {
        ++missing;
      }
    };
    const JsonNode& definitions = (*theme)[QStringLiteral("iconDefinitions")];
    if (!definitions.isNull() && !definitions.isObject()) throw UserError(QStringLiteral("\"iconDefinitions\" isn't an object"));
    // A definition without "iconPath", such as one that draws a font character, passes through
    // copy() without effect.
    if (definitions.isObject())
      for (const JsonNode::Member& member : definitions.members())
        if (member.second.isObject()) copy(member.second[QStringLiteral("iconPath")]);
    const JsonNode& fonts = (*theme)[QStringLiteral("fonts")];
    if (!fonts.isNull() && !fonts.isArray()) throw UserError(QStringLiteral("\"fonts\" isn't a list"));
    // Each font can list several sources, and all of them are copied.
    for (const JsonNode& font : objectsIn(fonts)) {
      const JsonNode& src = font[QStringLiteral("src")];
      if (!src.isNull() && !src.isArray()) throw UserError(QStringLiteral("a font's \"src\" isn't a list"));
      for (const JsonNode& source : objectsIn(src)) copy(source[QStringLiteral("path")]);
    }
  }

  JsonNode portIconThemes() {
    JsonNode out = JsonNode::array();
    for (const JsonNode& entry : list("iconThemes")) {
      const std::optional<QString> path = take(entry[QStringLiteral("path")], QStringLiteral("an icon theme's \"path\""));
      if (!path) continue;
      int missing = 0;
      try {
        // The lookup finds the file because take() has just stored it under this path.
        copyIconAssets(*path, *out_.files.find(*path), missing);
      } catch (const UserError& e) {
        // take() had already put the theme file in the output, so it has to come out again when
        // its content can't be used.
        out_.files.remove(*path);
        note(QStringLiteral("Couldn't read the icon theme ") + *path + QStringLiteral(" (") + e.sentence() +
             QStringLiteral("), so it was left out."));
        continue;
      }
      const std::optional<QString> label = str(entry[QStringLiteral("label")]);
      // One note gives the total for the theme, which stays in the manifest despite the gaps.
      if (missing > 0)
        note(QString::number(missing) + QStringLiteral(" files that ") + label.value_or(*path) +
             QStringLiteral(" points to were missing or too big, so those icons are left blank."));
      const JsonNode& id = entry[QStringLiteral("id")];
      // The path serves as the id when none is given, and the label falls back to the id first and
      // then to the path.
      const QString idText = id.isString() ? id.string() : *path;
      out.append(JsonNode::object({{QStringLiteral("id"), idText},
                                   {QStringLiteral("label"), label.value_or(id.isString() ? id.string() : *path)},
                                   {QStringLiteral("path"), *path}}));
    }
    return out;
  }

  void listUnavailable() {
    // Has to match the lists that run() carries over: a kind that gains a port function must be
    // added here too, or it would be ported and reported as unavailable at once.
    static const QStringList handled{QStringLiteral("languages"), QStringLiteral("grammars"),  QStringLiteral("themes"),
                                     QStringLiteral("snippets"),  QStringLiteral("iconThemes"), QStringLiteral("jsonValidation")};
    // These kinds are reported only when the extension has no Node.js code.
    static const QStringList withCode{QStringLiteral("commands"),    QStringLiteral("configuration"),
                                      QStringLiteral("configurationDefaults"), QStringLiteral("menus"),
                                      QStringLiteral("keybindings"), QStringLiteral("views"),
                                      QStringLiteral("viewsContainers")};
    for (const JsonNode::Member& member : contributes_.members()) {
      if (handled.contains(member.first) || (hasCode_ && withCode.contains(member.first))) continue;
      out_.notAvailable.append(unavailableName(member.first));
    }
    const JsonNode& browser = pkg_[QStringLiteral("browser")];
    // Web code is worth a mention only without a "main"; with one, the extension runs from that.
    if (!hasCode_ && pkg_.contains(QStringLiteral("browser")) && !browser.isNull())
      out_.notAvailable.append(QStringLiteral("extension code for the web (") + textForm(browser) +
                               QStringLiteral("): Velmora runs an extension's Node.js code (main), and this one has none"));
  }

  std::optional<QString> homepageOf() const {
    const JsonNode& homepage = pkg_[QStringLiteral("homepage")];
    if (homepage.isString()) return homepage.string();
    const JsonNode& repository = pkg_[QStringLiteral("repository")];
    if (!repository.isObject() || !repository[QStringLiteral("url")].isString()) return std::nullopt;
    QString url = repository[QStringLiteral("url")].string();
    // npm packages often write the repository address with "git+" in front and ".git" behind. Each
    // is four characters long and is cut if present; the rest of the address stays as it is.
    if (url.startsWith(QLatin1String("git+"))) url.remove(0, 4);
    if (url.endsWith(QLatin1String(".git"))) url.chop(4);
    return url;
  }

  // Builds the "vscode" section for the extension host. Being const, it can add neither files nor
  // notes, so everything it finds goes into the returned node, and what it skips is skipped
  // silently.
  JsonNode codeSection(const QString& id, const QString& main, const JsonNode& languages) const {
    JsonNode section = JsonNode::object({{QStringLiteral("id"), id}, {QStringLiteral("main"), main}});
    JsonNode events = JsonNode::array();
    for (const JsonNode& event : listOf(pkg_[QStringLiteral("activationEvents")], QStringLiteral("\"activationEvents\"")))
      events.append(textForm(event));
    section.set(QStringLiteral("activationEvents"), events);

    const JsonNode& menus = contributes_[QStringLiteral("menus")];
    if (!menus.isNull() && !menus.isObject()) wrongType(QStringLiteral("\"contributes.menus\""), "an object");
    // Gathered before the commands so that each one can look up its own palette condition. If a
    // command has several entries, the last one counts.
    QHash<QString, QString> paletteWhen;
    for (const JsonNode& entry :
         listOf(menus[QStringLiteral("commandPalette")], QStringLiteral("\"contributes.menus.commandPalette\""))) {
      // Trimmed so that " false " also matches the comparison with "false" further down.
      if (entry.isObject() && entry[QStringLiteral("command")].isString() && entry[QStringLiteral("when")].isString())
        paletteWhen.insert(entry[QStringLiteral("command")].string(), entry[QStringLiteral("when")].string().trimmed());
    }

    JsonNode commands = JsonNode::array();
    for (const JsonNode& entry : listOf(contributes_[QStringLiteral("commands")], QStringLiteral("\"contributes.commands\""))) {
      if (!entry.isObject() || !entry[QStringLiteral("command")].isString()) continue;
      const QString command = entry[QStringLiteral("command")].string();
      JsonNode out = JsonNode::object({{QStringLiteral("command"), command},
                                       {QStringLiteral("title"), str(entry[QStringLiteral("title")]).value_or(command)}});
      if (std::optional<QString> category = str(entry[QStringLiteral("category")]))
        out.set(QStringLiteral("category"), *category);
      if (const auto when = paletteWhen.constFind(command); when != paletteWhen.cend()) {
        // VS Code extensions write "when": "false" to keep a command out of the palette, so this
        // becomes a plain flag instead of a clause to evaluate.
        if (*when == QLatin1String("false")) {
          out.set(QStringLiteral("hidden"), true);
        } else {
          out.set(QStringLiteral("when"), *when);
        }
      }
      if (entry[QStringLiteral("enablement")].isString())
        out.set(QStringLiteral("enablement"), entry[QStringLiteral("enablement")]);
      // Only icons named from the built-in set are carried over: "$(play)" loses its first two
      // characters and its last one and gives "play". Image paths and light/dark pairs are left
      // out.
      const JsonNode& icon = entry[QStringLiteral("icon")];
      if (icon.isString() && icon.string().startsWith(QLatin1String("$(")))
        out.set(QStringLiteral("icon"), icon.string().mid(2).chopped(1));
      commands.append(out);
    }
    if (commands.size()) section.set(QStringLiteral("commands"), commands);

    JsonNode languageIds = JsonNode::array();
    // Taken from the ported list rather than from package.json, so languages skipped there don't
    // appear here either.
    for (const JsonNode& language : languages.items()) languageIds.append(language[QStringLiteral("id")]);
    if (languageIds.size()) section.set(QStringLiteral("languages"), languageIds);

    JsonNode keybindings = JsonNode::array();
    const JsonNode& bindingsValue = contributes_[QStringLiteral("keybindings")];
    // A single binding may stand without a list around it, so an object is treated as a list of
    // one. Any other type gives no bindings.
    const QList<JsonNode> bindings = bindingsValue.isObject() ? QList<JsonNode>{bindingsValue} : objectsIn(bindingsValue);
    for (const JsonNode& entry : bindings) {
      const JsonNode& command = entry[QStringLiteral("command")];
      // In VS Code a leading "-" on the command takes a binding away, so such an entry has nothing
      // to add.
      if (!command.isString() || command.string().startsWith(u'-')) continue;
      const JsonNode& key = entry[QStringLiteral("key")];
      // A missing key becomes an empty text and the binding is kept, since "mac", "linux" or "win"
      // may still name one.
      JsonNode out = JsonNode::object(
          {{QStringLiteral("command"), command}, {QStringLiteral("key"), key.isNull() ? QString() : textForm(key)}});
      for (const char* name : {"mac", "linux", "win", "when"})
        if (entry[QString::fromLatin1(name)].isString()) out.set(QString::fromLatin1(name), entry[QString::fromLatin1(name)]);
      if (!entry[QStringLiteral("args")].isNull()) out.set(QStringLiteral("args"), entry[QStringLiteral("args")]);
      keybindings.append(out);
    }
    if (keybindings.size()) section.set(QStringLiteral("keybindings"), keybindings);

    JsonNode menuSection = JsonNode::object();
    // Only these menus are carried over. The command palette's entries have already gone into the
    // commands, and the other menus are ignored.
    for (const char* menuId : {"editor/context", "editor/title", "explorer/context", "view/title", "view/item/context"}) {
      const QString name = QString::fromLatin1(menuId);
      const QList<JsonNode>& items = listOf(menus[name], QStringLiteral("\"contributes.menus.") + name + u'"');
      if (items.isEmpty()) continue;
      JsonNode entries = JsonNode::array();
      for (const JsonNode& entry : items) {
        // An entry that opens a submenu names no command and is left out.
        if (!entry.isObject() || !entry[QStringLiteral("command")].isString()) continue;
        JsonNode out = JsonNode::object({{QStringLiteral("command"), entry[QStringLiteral("command")]}});
        if (entry[QStringLiteral("when")].isString()) out.set(QStringLiteral("when"), entry[QStringLiteral("when")]);
        if (entry[QStringLiteral("group")].isString()) out.set(QStringLiteral("group"), entry[QStringLiteral("group")]);
        entries.append(out);
      }
      menuSection.set(name, entries);
    }
    if (menuSection.size()) section.set(QStringLiteral("menus"), menuSection);

    JsonNode views = JsonNode::array();
    const JsonNode& viewsValue = contributes_[QStringLiteral("views")];
    // A "views" value of the wrong shape is ignored, while "menus" and "commands" throw for one.
    if (viewsValue.isObject()) {
      for (const JsonNode::Member& container : viewsValue.members()) {
        for (const JsonNode& entry : objectsIn(container.second)) {
          if (!entry[QStringLiteral("id")].isString()) continue;
          const QString viewId = entry[QStringLiteral("id")].string();
          // The member's key is the id of the container the views belong to, and it is stored with
          // each view because the output is one flat list.
          JsonNode out = JsonNode::object({{QStringLiteral("id"), viewId},
                                           {QStringLiteral("name"), str(entry[QStringLiteral("name")]).value_or(viewId)},
                                           {QStringLiteral("container"), container.first}});
          if (entry[QStringLiteral("when")].isString()) out.set(QStringLiteral("when"), entry[QStringLiteral("when")]);
          // Only "webview" is written; a view of any other type gets no "type" field.
          if (entry[QStringLiteral("type")].toString() == QLatin1String("webview")) out.set(QStringLiteral("type"), "webview");
          views.append(out);
        }
      }
    }
    if (views.size()) section.set(QStringLiteral("views"), views);

    JsonNode containers = JsonNode::array();
    const JsonNode& containersValue = contributes_[QStringLiteral("viewsContainers")];
    if (containersValue.isObject()) {
      // The members are places in the window, each with its own list. The lists are joined into
      // one, and the place itself is not recorded.
      for (const JsonNode::Member& location : containersValue.members()) {
        for (const JsonNode& entry : objectsIn(location.second)) {
          if (!entry[QStringLiteral("id")].isString()) continue;
          const QString containerId = entry[QStringLiteral("id")].string();
          containers.append(JsonNode::object(
              {{QStringLiteral("id"), containerId},
               {QStringLiteral("title"), str(entry[QStringLiteral("title")]).value_or(containerId)}}));
        }
      }
    }
    if (containers.size()) section.set(QStringLiteral("viewsContainers"), containers);
    return section;
  }
};

}  // namespace

// Returns only the referenced files; the manifest is not among them and has to be added by the
// caller.
PackageFiles VsCodeImport::packageFiles() const {
  PackageFiles out;
  for (const auto& [path, content] : files) out.insert(path, content);
  return out;
}

std::optional<QString> findVsCodePackage(const PackageFiles& files) {
  std::optional<QString> best;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const QString& key = it.key();
    // The slash is part of the comparison, so "a/package.json" matches but "a/my-package.json"
    // does not.
    if (key != kPackageJson && !key.endsWith(u'/' + kPackageJson)) continue;
    if (key.contains(QLatin1String("node_modules/"))) continue;
    // Checked before parsing, so a path that can't win costs nothing. With equal lengths the one
    // met first in the map stays.
    if (best && key.size() >= best->size()) continue;
    const std::optional<JsonNode> object = parseJsonOrdered(it.value());
    // A package.json that can't be read is passed over rather than reported, because another one
    // in the map may still qualify.
    if (!object || !object->isObject()) continue;
    const JsonNode& engines = (*object)[QStringLiteral("engines")];
    // Only the presence of the key counts; the version range behind it is not checked.
    if (!engines.isObject() || !engines.contains(QStringLiteral("vscode"))) continue;
    best = key;
  }
  return best;
}

// The temporary Port lives until run() has returned, and the result has been moved out of it by
// then.
VsCodeImport importVsCodeExtension(const PackageFiles& files) { return Port(files).run(); }
