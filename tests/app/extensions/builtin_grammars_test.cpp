// The built-in extension packages as the library's resources hold them: what their manifests
// name is there, and every grammar builds with our engine and colours its language.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <set>
#include <vector>

#include "extensions/language_configuration.h"
#include "grammar/textmate.h"
#include "look/colors.h"
#include "support/print.h"

// A static library's resources are linked only when something names them.
static void initBuiltInExtensions() { Q_INIT_RESOURCE(extensions); }

namespace {

// Each name is both the folder under the resource root and the id its manifest must carry. The
// order counts: entries are collected in it, and the first one that declares a scope wins.
const char* const kPackages[] = {"core", "zorblet"};

// A file that does not open is recorded as a failure and the read goes on with empty bytes, which
// readJson then reports a second time as a parse error.
QByteArray readAsset(const QString& path) {
  QFile file(QStringLiteral(":/assets/extensions/") + path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the caller gets an empty object, so its own checks run on missing fields instead of stopping
// here.
QJsonObject readJson(const QString& path) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(readAsset(path), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << path.toStdString() << ": " << error.errorString().toStdString();
  EXPECT_TRUE(document.isObject()) << path.toStdString();
  return document.object();
}

// A missing or mistyped level turns into an empty object or array, so a package without this kind
// of contribution gives a loop of no turns rather than a failure.
QJsonArray contributed(const QJsonObject& manifest, const char* key) {
  return manifest.value(QStringLiteral("contributes")).toObject().value(QString::fromLatin1(key)).toArray();
}

struct GrammarEntry {
  QString package;
  QString language;  // empty for a grammar that others include by scope
  QString scope;
  QString path;
};

// The grammars of the built-in packages, built on first use; includes of other scopes find
// the grammar that declares the scope, first package first, as the extension host does.
class BuiltInGrammars {
 public:
  // The callback keeps this pointer, so the object must stay where it was built; a copy would
  // share a registry that still asks the first object. The callback reads entries_, which is
  // constructed after registry_, so it may run only once construction has got past both members.
  BuiltInGrammars() : registry_(GrammarRegistry::create([this](const QString& s) { return byScope(s); })) {
    // Has to come before the first readJson, since the manifests are read from these resources.
    initBuiltInExtensions();
    for (const char* package : kPackages) {
      const QString id = QString::fromLatin1(package);
      for (const QJsonValue& value : contributed(readJson(id + "/velmora-extension.json"), "grammars")) {
        const QJsonObject grammar = value.toObject();
        // A manifest entry without "language" yields an empty string here, which is how the
        // grammars reached by scope alone are told apart later.
        entries_.push_back({id, grammar.value("language").toString(), grammar.value("scopeName").toString(),
                            grammar.value("path").toString()});
      }
    }
  }

  const std::vector<GrammarEntry>& entries() const { return entries_; }

  // Asks the registry first, so a grammar is read and added on the first request and found there
  // on later ones. An unknown scope gives null, which the tests check before they use the result.
  std::shared_ptr<Grammar> byScope(const QString& scope) {
    if (auto grammar = registry_->find(scope)) return grammar;
    for (const GrammarEntry& entry : entries_) {
      if (entry.scope == scope) return registry_->add(scope, readJson(entry.package + "/" + entry.path));
    }
    return nullptr;
  }

  // Goes through byScope instead of reading the entry's own path. If two entries shared a scope,
  // the first of them would supply the grammar, the same one an include of that scope gets.
  std::shared_ptr<Grammar> forLanguage(const QString& language) {
    for (const GrammarEntry& entry : entries_) {
      if (entry.language == language) return byScope(entry.scope);
    }
    return nullptr;
  }

 private:
  std::shared_ptr<GrammarRegistry> registry_;
  std::vector<GrammarEntry> entries_;
};

// Every file a manifest names (configurations, grammars, snippets) is in the resources, under
// the package's folder, and reads as a JSON object.
TEST(BuiltInPackages, EveryFileTheManifestNamesIsThere) {
  initBuiltInExtensions();
  for (const char* package : kPackages) {
    SCOPED_TRACE(package);
    const QString id = QString::fromLatin1(package);
    const QJsonObject manifest = readJson(id + "/velmora-extension.json");
    EXPECT_EQ(manifest.value("id").toString(), id);
    QStringList files;
    for (const QJsonValue& language : contributed(manifest, "languages")) {
      const QJsonValue configuration = language.toObject().value("configuration");
      // A language may leave its configuration out. One that is present but not a string becomes
      // an empty path, which stays in the list and fails in readJson.
      if (!configuration.isUndefined()) files << configuration.toString();
    }
    for (const char* key : {"grammars", "snippets"}) {
      for (const QJsonValue& entry : contributed(manifest, key)) files << entry.toObject().value("path").toString();
    }
    // Without this check a manifest whose lists were empty or misspelled would pass, as the loop
    // below would have nothing to read.
    EXPECT_FALSE(files.isEmpty());
    for (const QString& file : files) {
      // Paths are joined to the package folder as they stand, so "./x", "../x" and "/x" are all
      // refused.
      EXPECT_FALSE(file.startsWith(u'.') || file.startsWith(u'/')) << file.toStdString();
      // The returned object is not needed; the checks inside readJson are the test.
      readJson(id + "/" + file);
    }
  }
}

// One line or block to tokenize and one place in it to look at. The position is the first
// occurrence of `text` in the first line that has it, so `text` must be chosen so that this
// occurrence is the intended one.
struct Sample {
  const char* what;
  const char* language;
  const char* scope;  // the grammar's own scope, first on every token
  QStringList lines;
  const char* text;  // a text on some line whose first character must carry `inner`
  const char* inner;
};

// Each language a built-in grammar declares needs at least one row, or the test that walks this
// table fails. The CSS row shows why `text` may need an extra character: in "div.clearer { clear:
// both }" a plain "clear" would be found at 4, inside the class name, while "clear:" is found at
// 14, at the property. The fence rows have their text on the second line, so they also depend on
// what the opening line left behind.
const Sample kSamples[] = {
    {"json", "json", "source.json", {R"({"name": 1})"}, R"("name")", "support.type.property-name.json"},
    {"jsonc", "jsonc", "source.json.comments", {"{ // note", R"("a": true})"}, "// note",
     "comment.line.double-slash.js"},
    {"markdown", "markdown", "text.html.markdown", {"# Title"}, "Title", "markup.heading.markdown"},
    {"markdown heading's name", "markdown", "text.html.markdown", {"## Install"}, "Install",
     "entity.name.section.markdown"},
    {"markdown fence: Python", "markdown", "text.html.markdown", {"```python", "def f(): pass", "```"}, "def",
     "storage.type.function.python"},
    {"markdown fence: JSON", "markdown", "text.html.markdown", {"```json", R"({"a": 1})", "```"}, R"("a")",
     "support.type.property-name.json"},
    {"python", "python", "source.python", {"def greet(name):"}, "def", "storage.type.function.python"},
    {"javascript", "javascript", "source.js", {"const x = 1; // note"}, "// note", "comment.line.double-slash.js"},
    {"typescript", "typescript", "source.ts", {"interface A { b: string }"}, "interface",
     "storage.type.interface.ts"},
    {"shell", "shellscript", "source.shell", {R"(if [ -n "$x" ]; then)"}, "if", "keyword.control.if.shell"},
    {"c", "c", "source.c", {"#include <stdio.h>"}, "#include", "keyword.control.directive.include.c"},
    {"c++", "cpp", "source.cpp", {"namespace std {"}, "namespace", "keyword.other.namespace.definition.cpp"},
    {"c++ directive", "cpp", "source.cpp", {"#define LIMIT 10"}, "define", "keyword.control.directive.define.cpp"},
    {"go", "go", "source.go", {"func main() {"}, "func", "keyword.function.go"},
    {"rust", "rust", "source.rust", {"fn main() {"}, "fn", "keyword.other.fn.rust"},
    {"yaml", "yaml", "source.yaml", {"jobs:", "  build: 1"}, "build", "entity.name.tag.yaml"},
    {"css", "css", "source.css", {"div.clearer { clear: both }"}, "clear:", "support.type.property-name.css"},
    {"html", "html", "text.html.derivative", {"<title>x</title>"}, "title", "entity.name.tag.html"},
    {"html style", "html", "text.html.derivative", {"<style>p { color: red }</style>"}, "color",
     "support.type.property-name.css"},
    {"html script", "html", "text.html.derivative", {"<script>let x = 1</script>"}, "let", "storage.type.js"},
    {"zorblet import", "zorblet", "source.zorblet", {"import Zorblet.Terminal"}, "Zorblet",
     "entity.name.namespace.zorblet"},
    {"zorblet argument", "zorblet", "source.zorblet", {R"(input(into: name) "What's your name? ")"}, "into",
     "variable.parameter.zorblet"},
    {"zorblet variable", "zorblet", "source.zorblet", {R"(echo "Hello, { $name->trim()->title() }!")"},
     "$name", "variable.other.zorblet"},
    {"zorblet method", "zorblet", "source.zorblet", {R"(echo "Hello, { $name->trim()->title() }!")"}, "trim",
     "entity.name.function.zorblet"},
    {"zorblet string after the interpolation", "zorblet", "source.zorblet",
     {R"(echo "Hello, { $name }!")"}, "!", "string.quoted.double.zorblet"},
};

QString printed(const QList<Token>& tokens) {
  QStringList out;
  for (const Token& token : tokens) out << token.toString();
  // The separator carries the same two-space indent that the failure message puts before the first
  // token, so the tokens line up one below the other.
  return out.join(QStringLiteral("\n  "));
}

// The editor indents after a line its language's increase-indent pattern matches.
TEST(BuiltInPackages, ALineThatOpensABlockIndentsTheNext) {
  initBuiltInExtensions();
  // The two false rows contain a colon that does not end the line, so a pattern that accepted any
  // colon would fail. The indented method ends in spaces after its colon and must still match.
  const struct {
    const char* what;
    const char* configuration;
    const char* line;
    bool indents;
  } rows[] = {
      {"a Python class", "core/python/language-configuration.json", "class Foo:", true},
      {"a Python method, indented", "core/python/language-configuration.json", "    def f(self, x):  ", true},
      {"a Python else", "core/python/language-configuration.json", "else:", true},
      {"a Python assignment", "core/python/language-configuration.json", "x = {'a': 1}", false},
      {"a YAML key", "core/yaml/language-configuration.json", "services:", true},
      {"a YAML value", "core/yaml/language-configuration.json", "name: web", false},
      {"an HTML element", "core/html/language-configuration.json", "<div class=\"a\">", true},
  };
  for (const auto& r : rows) {
    const std::optional<LanguageConfiguration> config = LanguageConfiguration::fromJson(readJson(r.configuration));
    ASSERT_TRUE(config) << r.what;
    // Needed in the false rows too: a configuration without a pattern must fail here and not count
    // as "does not indent".
    ASSERT_TRUE(config->increaseIndentPattern()) << r.what;
    EXPECT_EQ(config->increaseIndentPattern()->matches(QString::fromUtf8(r.line)), r.indents) << r.what;
  }
}

TEST(BuiltInGrammars, EachColoursALineOfItsLanguage) {
  // Shared by all samples, so a grammar is added once even when several rows, or a fence inside
  // Markdown, use it.
  BuiltInGrammars grammars;
  std::set<QString> sampled;
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.what);
    sampled.insert(QString::fromLatin1(s.language));
    const auto grammar = grammars.forLanguage(QString::fromLatin1(s.language));
    ASSERT_TRUE(grammar);
    EXPECT_EQ(grammar->scopeName(), QString::fromLatin1(s.scope));
    DocumentTokenizer tokenizer(grammar);
    // The lines go in together and come back as one token list per line, with the same index as
    // s.lines.
    const QList<QList<Token>> tokens = tokenizer.tokenize(s.lines);
    qsizetype line = -1;
    bool found = false;
    for (qsizetype i = 0; i < s.lines.size(); ++i) {
      // Stands before the `continue` below, so the tokens of every line are checked for the root
      // scope, including those after the line with the sample text.
      for (const Token& token : tokens[i]) EXPECT_EQ(token.scopes.first(), grammar->scopeName());
      const qsizetype at = s.lines[i].indexOf(QString::fromUtf8(s.text));
      // Once a line has been chosen, later occurrences are ignored; they could sit in a different
      // context and hide a wrong first one.
      if (at < 0 || line >= 0) continue;
      line = i;
      for (const Token& token : tokens[i]) {
        // The end is exclusive. For a position of 14, a token that ends at 14 is passed over and
        // one that starts at 14 is taken.
        if (token.start <= at && at < token.end) {
          // The scope may stand anywhere in the token's list, so a grammar that nests a further
          // scope inside it still passes.
          found = found || token.scopes.contains(QString::fromLatin1(s.inner));
        }
      }
    }
    // Stops before tokens[line] in the message below, which would be indexed with -1 if no line
    // had the text.
    ASSERT_GE(line, 0) << s.text << " is on no line";
    EXPECT_TRUE(found) << s.text << " does not carry " << s.inner << " in\n  "
                       << printed(tokens[line]).toStdString();
  }
  // A language whose grammar no sample tries.
  for (const GrammarEntry& entry : grammars.entries()) {
    // Grammars without a language cannot be looked up by one, so no sample could name them; the
    // next test covers them by scope.
    if (!entry.language.isEmpty()) {
      EXPECT_TRUE(sampled.count(entry.language)) << entry.language.toStdString();
    }
  }
}

// Also the grammars that only others include: each builds, and every pattern compiles but those
// that no translation for PCRE2 can express.
TEST(BuiltInGrammars, EveryGrammarBuildsAndKeepsItsPatterns) {
  // Keyed by scope and compared as whole lists. A pattern that newly fails breaks the test, and so
  // does one listed here that starts to compile, so the entry has to be removed along with such a
  // change.
  const std::map<QString, QStringList> inexpressible = {
      // Strikethrough: "(?<=_\1)" looks behind over a back-reference, which has no fixed length.
      {"text.html.markdown",
       {QStringLiteral(R"re((?<!\\)(~{2,})(?!(?<=\w~~)_)((?:[^~]|(?!(?<![~\\])\1(?!~))~)*+)(\1)(?!(?<=_\1)\w))re")}},
  };
  BuiltInGrammars grammars;
  for (const GrammarEntry& entry : grammars.entries()) {
    SCOPED_TRACE(entry.path.toStdString());
    // Looks up by scope because entries with an empty language are tested as well.
    const auto grammar = grammars.byScope(entry.scope);
    ASSERT_TRUE(grammar);
    EXPECT_EQ(grammar->scopeName(), entry.scope);
    const auto it = inexpressible.find(entry.scope);
    EXPECT_EQ(grammar->patternsYieldingNone(), it == inexpressible.end() ? QStringList() : it->second);
  }
}

// Both built-in schemes colour a Zorblet variable by its own rule: the generic "variable" rule
// has no colour, so a grammar that named it otherwise would leave it in the string's colour.
TEST(BuiltInGrammars, BothSchemesColourZorbletVariables) {
  BuiltInGrammars grammars;
  const auto zorblet = grammars.forLanguage(QStringLiteral("zorblet"));
  ASSERT_TRUE(zorblet);
  const QString line = QStringLiteral(R"(echo "Hello, { $name->trim()->title() }!")");
  // Starts from the root state, so the line is coloured as the first line of a document.
  const QList<Token> tokens = zorblet->tokenizeLine(line, RuleStack::root()).tokens;
  // Gives a token without scopes when none covers the position, which also happens for the -1 of a
  // failed indexOf. The ASSERT on the variable's scopes turns that into a readable failure.
  const auto tokenAt = [&](qsizetype at) {
    for (const Token& token : tokens) {
      if (token.start <= at && at < token.end) return token;
    }
    return Token{};
  };
  // In this line "$" is at 15, inside the braces, and "H" is at 6, in the plain part of the
  // string, so the two tokens compare a variable with the text around it.
  const Token variable = tokenAt(line.indexOf(u'$'));
  const Token text = tokenAt(line.indexOf(u'H'));
  ASSERT_FALSE(variable.scopes.isEmpty()) << printed(tokens).toStdString();
  for (const TarnColors* scheme : {&nightScheme(), &dayScheme()}) {
    SCOPED_TRACE(scheme->id().toStdString());
    const SyntaxTheme& theme = scheme->syntax();
    // Takes the last scope of the token. The rule's own scope is then compared in full, so a match
    // through the shorter "variable" rule does not pass.
    const SyntaxRule* rule = theme.ruleFor(variable.scopes.last());
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->scope, QStringLiteral("variable.other.zorblet"));
    // The colour is optional and is dereferenced below.
    ASSERT_TRUE(rule->foreground);
    // Created anew for each scheme, so no style worked out for one theme can be handed back for
    // the other.
    SyntaxStyleCache cache;
    const QColor colour = theme.styleFor(variable.scopes.toList(), {}, cache)->foreground().color();
    EXPECT_EQ(colour, *rule->foreground);
    // The rule alone does not prove a visible difference: a scheme could give variables the very
    // colour its strings have.
    EXPECT_NE(colour, theme.styleFor(text.scopes.toList(), {}, cache)->foreground().color());
  }
}

}  // namespace
