/*
 * Checks how an extension manifest is read from JSON: which values fall back to a default, which
 * bad ones are dropped and which raise a ManifestError. The json helper turns literals into nodes,
 * and the tests pass these to fromJson of the manifest, its setup scripts or a whole package.
 * Further tests follow the file paths a manifest refers to, and the last one writes a package out
 * and reads it back to show that nothing in the manifest is lost.
 */
#include "extensions/manifest.h"

#include <gtest/gtest.h>

namespace {

// Reports a literal that does not parse and returns a default node, so the calling test goes on
// and may fail a second time for that reason.
JsonNode json(const char* text) {
  QString error;
  const std::optional<JsonNode> node = parseJsonOrdered(QString::fromUtf8(text), &error);
  EXPECT_TRUE(node) << error.toStdString();
  return node.value_or(JsonNode());
}

// The error text of a manifest that fails, or none when it parses.
std::optional<QString> failure(const char* text) {
  // Just ManifestError becomes a text. Another exception type passes through and fails the test,
  // so the table below also fixes the kind of error.
  try {
    ExtensionManifest::fromJson(json(text));
    return std::nullopt;
  } catch (const ManifestError& e) {
    return e.text();
  }
}

// A missing name falls back to the id, and the publisher is the part before the dot: "acme.tools"
// gives "acme". An id without a dot, such as "solo", is its own publisher.
TEST(ExtensionManifest, AnIdAloneGivesTheDefaults) {
  const ExtensionManifest m = ExtensionManifest::fromJson(json(R"({"id": "acme.tools"})"));
  EXPECT_EQ(m.name, "acme.tools");
  EXPECT_EQ(m.version, "0.0.0");
  EXPECT_EQ(m.publisher, "acme");
  EXPECT_EQ(m.description, "");
  EXPECT_FALSE(m.icon);
  EXPECT_TRUE(m.languages.isEmpty() && m.grammars.isEmpty() && m.runners.isEmpty() && m.tools.isEmpty());
  EXPECT_FALSE(m.setup);
  EXPECT_FALSE(m.vscode);
  EXPECT_EQ(ExtensionManifest::fromJson(json(R"({"id": "solo"})")).publisher, "solo");
}

TEST(ExtensionManifest, RejectsWhatItCannotUse) {
  const QString badId = QStringLiteral(" isn't a valid extension id. Use letters, digits, dots, dashes and underscores.");
  struct Case {
    const char* what;
    const char* manifest;
    std::optional<QString> error;  // none: parses; "" any type error
  };
  // The id is not trimmed. Three blanks count as missing, while " a" is present but invalid, so
  // the two give different messages. Wrong types in names, versions and contribution lists are
  // errors, but a wrong type for "setup", "vscode" or "icon" is read as if the key were absent.
  const Case cases[] = {
      {"valid", R"({"id": "a.b", "name": "B", "contributes": {"languages": [{"id": "b"}]}})", std::nullopt},
      {"no id", R"({"name": "x"})", QStringLiteral("The manifest needs an \"id\".")},
      {"blank id", R"({"id": "   "})", QStringLiteral("The manifest needs an \"id\".")},
      {"leading blank", R"({"id": " a"})", QStringLiteral("\" a\"") + badId},
      {"leading dash", R"({"id": "-a"})", QStringLiteral("\"-a\"") + badId},
      {"slash", R"({"id": "a/b"})", QStringLiteral("\"a/b\"") + badId},
      {"numeric id", R"({"id": 3})", QString()},
      {"numeric name", R"({"id": "a", "name": 3})", QString()},
      {"numeric version", R"({"id": "a", "version": 1})", QString()},
      {"contributes an array", R"({"id": "a", "contributes": []})", QString()},
      {"languages an object", R"({"id": "a", "contributes": {"languages": {}}})", QString()},
      {"language without an id", R"({"id": "a", "contributes": {"languages": [{"aliases": []}]}})", QString()},
      {"aliases a string", R"({"id": "a", "contributes": {"languages": [{"id": "b", "aliases": "B"}]}})",
       QString()},
      {"grammar without a path", R"({"id": "a", "contributes": {"grammars": [{"language": "b"}]}})", QString()},
      {"runner label a number", R"({"id": "a", "contributes": {"runners": [{"label": 1}]}})", QString()},
      {"runner env a list", R"({"id": "a", "contributes": {"runners": [{"env": []}]}})", QString()},
      {"tool versionFrom a string",
       R"({"id": "a", "contributes": {"tools": [{"command": "t", "github": "o/r", "versionFrom": "x"}]}})",
       QString()},
      {"a string setup and an array vscode count as absent",
       R"({"id": "a", "contributes": {"setup": "x"}, "vscode": []})", std::nullopt},
      {"a numeric icon is no icon", R"({"id": "a", "icon": 3})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<QString> error = failure(c.manifest);
    // Compares whether there is an error at all and prints an unexpected one. The exact text is
    // checked afterwards, and just for cases that give it.
    ASSERT_EQ(bool(error), bool(c.error)) << (error ? error->toStdString() : "");
    if (c.error && !c.error->isEmpty()) {
      EXPECT_EQ(*error, *c.error);
    }
  }
}

// An accepted path is relative, has forward slashes and no parent segment. Anything else gives no
// icon rather than an error.
TEST(ExtensionManifest, IconPathsStayInsideThePackage) {
  struct Case {
    const char* what;
    const char* icon;
    std::optional<QString> path;
  };
  // The C++ literal ".\\media\\logo.svg" is .\media\logo.svg, which becomes media/logo.svg once
  // the slashes are turned and the leading dot segment is dropped. The suffix is matched without
  // regard to case, yet "Logo.PNG" keeps its spelling, which matters where file names are
  // case-sensitive.
  const Case cases[] = {
      {"plain", "icon.png", QStringLiteral("icon.png")},
      {"dot slash and backslashes", ".\\media\\logo.svg", QStringLiteral("media/logo.svg")},
      {"upper-case suffix", "./Logo.PNG", QStringLiteral("Logo.PNG")},
      {"absolute", "/etc/logo.png", std::nullopt},
      {"drive", "c:/logo.png", std::nullopt},
      {"parent segment", "media/../../logo.png", std::nullopt},
      {"another suffix", "logo.jpg", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExtensionManifest::iconPath(JsonNode(c.icon)), c.path);
  }
}

TEST(ExtensionManifest, ReferencedFilesInManifestOrderWithRepeats) {
  // The sections are written in another order than the result expects, so the order comes from the
  // reader and not from the text. Several entries must leave no path: the blank "ps1", the theme
  // with inline colors, language "c" without a configuration, the web address and the schema with
  // an empty fileMatch.
  const ExtensionManifest m = ExtensionManifest::fromJson(json(R"({
    "id": "a", "icon": "icon.svg",
    "contributes": {
      "setup": {"install": {"sh": "setup/install.sh", "ps1": "  "}, "uninstall": {"sh": "setup/remove.sh"}},
      "jsonValidation": [{"fileMatch": "a.json", "url": "https://example.com/s.json"},
                         {"fileMatch": ["b.json", 3], "url": ".\\schemas\\b.json"},
                         {"fileMatch": [], "url": "dropped.json"}],
      "snippets": [{"language": "b", "path": "shared.json"}],
      "themes": [{"id": "t", "path": "shared.json"}, {"id": "inline", "colors": {}}],
      "grammars": [{"language": "b", "path": "b.tmLanguage.json"}],
      "languages": [{"id": "b", "configuration": "b.language.json"}, {"id": "c"}],
      "iconThemes": [{"id": "i", "path": "icons.json"}]
    }
  })"));
  // shared.json is listed twice because a snippet and a theme both use it. Callers that need each
  // file once must remove repeats themselves.
  EXPECT_EQ(m.referencedFiles(),
            (QStringList{"icon.svg", "b.language.json", "b.tmLanguage.json", "shared.json", "shared.json",
                         "icons.json", "schemas/b.json", "setup/install.sh", "setup/remove.sh"}));
}

// Shows for each kind of contribution what a sparse entry is filled up with and which entries are
// dropped.
TEST(ContributionRecords, ReadDefaultsAndTexts) {
  const ExtensionManifest m = ExtensionManifest::fromJson(json(R"({
    "id": "acme",
    "contributes": {
      "runners": [{"command": "make"}, {}, {"id": 7, "saveFirst": "no", "args": [1, true, "x"], "env": {"N": 2}},
                  {"saveFirst": false, "kind": "test"}, 5, "text"],
      "formatters": [{"command": "fmt"}, {"id": "none", "languages": []}],
      "tools": [{"command": "t", "github": "o/t", "versionFrom": {"file": "v.json", "key": "t"}},
                {"command": "u"}, {"command": "v", "github": 3}],
      "languageServers": [{"command": "srv", "languageIds": {".TSX": "typescriptreact"}, "windows": {"args": []}},
                          {"command": 3}]
    }
  })"));
  // Six entries give four runners. The number 5 and the string "text" are dropped as they are no
  // objects, while the empty object stays and gets defaults. The indexes below rely on this.
  ASSERT_EQ(m.runners.size(), 4);
  EXPECT_EQ(m.runners[0].id, "acme.run");
  // Two runners without an id get the same one, so a runner id is not unique within an extension.
  EXPECT_EQ(m.runners[1].id, "acme.run");
  EXPECT_EQ(m.runners[0].label, "Run");
  // The number 7 is turned into text and prefixed with the extension id.
  EXPECT_EQ(m.runners[2].id, "acme.7");
  // The string "no" is not a boolean, so the default of true applies. Only a real false, as in the
  // fourth runner, turns saving off.
  EXPECT_TRUE(m.runners[2].saveFirst);
  EXPECT_EQ(m.runners[2].args, (QStringList{"1", "true", "x"}));
  EXPECT_EQ(m.runners[2].env.value("N"), "2");
  EXPECT_FALSE(m.runners[3].saveFirst);
  EXPECT_EQ(m.runners[3].kind, "test");

  ASSERT_EQ(m.formatters.size(), 2);
  EXPECT_EQ(m.formatters[0].id, "acme.format");
  // A missing language list means every language, written as "*". The second formatter's explicit
  // empty list stays empty and is not widened.
  EXPECT_EQ(m.formatters[0].languages, QStringList{"*"});
  EXPECT_TRUE(m.formatters[1].languages.isEmpty());
  EXPECT_EQ(m.formatters[0].asFormatter().command, "fmt");
  EXPECT_EQ(m.formatters[0].asFormatter().mode, "stdin");

  // A tool needs a command and a textual "github". "u" lacks the latter and "v" has a number
  // there, so one of three remains.
  ASSERT_EQ(m.tools.size(), 1);
  EXPECT_EQ(m.tools[0].extensionId, "acme");
  EXPECT_EQ(m.tools[0].versionFile, "v.json");
  EXPECT_EQ(m.tools[0].asTool().github, "o/t");

  ASSERT_EQ(m.languageServers.size(), 1);
  const LanguageServerContribution& server = m.languageServers[0];
  EXPECT_EQ(server.id, "acme.lsp");
  EXPECT_EQ(server.label, "srv");
  // The file extension is put in lower case, from ".TSX" to ".tsx", while the language id is kept
  // as written.
  EXPECT_EQ(server.languageIds, (QList<QPair<QString, QString>>{{".tsx", "typescriptreact"}}));
  EXPECT_EQ(server.windowsArgs, QStringList());
  // The "windows" block gives arguments but no command, and the command stays unset instead of
  // being filled with "srv".
  EXPECT_FALSE(server.windowsCommand);
}

// Blank text counts as no script, but other text is kept untrimmed, so " a.sh" still has its
// leading blank in files(). Install scripts come before uninstall scripts there.
TEST(ContributionRecords, SetupScriptsKeepTheirTextUnlessBlank) {
  const SetupContribution setup = SetupContribution::fromJson(
      json(R"({"summary": "s", "install": {"sh": " a.sh", "ps1": "   "}, "uninstall": {"ps1": "b.ps1"}})"));
  EXPECT_EQ(setup.installSh, " a.sh");
  EXPECT_FALSE(setup.installPs1);
  EXPECT_EQ(setup.files(), (QStringList{" a.sh", "b.ps1"}));
}

TEST(ExtensionPackage, TheStoredRecordKeepsUnreadKeysAndTheirOrder) {
  // The keys "zeta" and "languagesFrom" must survive storing in their places. The second records
  // where merged languages came from.
  const char* manifest = R"({"id":"a","zeta":1,"languagesFrom":{"pack":"x"},"contributes":{}})";
  const ExtensionPackage package{ExtensionManifest::fromJson(json(manifest)),
                                 {{"b.json", "{}"}},
                                 false,
                                 QStringLiteral("https://example.com/a")};
  const QString stored = writeJson(package.toJson());
  // Compared as text because the order of the keys is part of what is checked. The record has no
  // key for builtIn.
  EXPECT_EQ(stored, QStringLiteral(R"({"manifest":%1,"files":{"b.json":"{}"},"source":"https://example.com/a"})")
                        .arg(QString::fromUtf8(manifest)));
  const ExtensionPackage back = ExtensionPackage::fromJson(json(stored.toUtf8().constData()));
  EXPECT_EQ(back.manifest.raw, package.manifest.raw);
  EXPECT_EQ(back.files, package.files);
  EXPECT_EQ(back.source, package.source);
  EXPECT_FALSE(back.builtIn);
  // A null source reads as none, and a record without "files" is accepted.
  EXPECT_FALSE(ExtensionPackage::fromJson(json(R"({"manifest":{"id":"a"},"source":null})")).source);
  // The manifest inside a record must be an object. A bare id string is an error, not a short
  // form.
  EXPECT_THROW(ExtensionPackage::fromJson(json(R"({"manifest":"a"})")), ManifestError);
}

}  // namespace
