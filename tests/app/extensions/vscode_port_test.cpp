/*
 * Feeds VS Code extension packages, held as a map from path to text, to findVsCodePackage and
 * importVsCodeExtension and checks the results. The first two tests read folders from the
 * fixtures; the others build a package.json as text and walk tables of cases. A port yields a
 * rewritten manifest, the files it carries, notes on what was converted or left out, and a list of
 * features that aren't available. A package that can't be ported throws a UserError, which
 * portFailure() turns into its sentence.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "core/user_error.h"
#include "extensions/binary_files.h"
#include "extensions/package_files.h"
#include "extensions/vscode_port.h"

namespace {

const QString kVsCode = QStringLiteral(VELMORA_FIXTURES "/vscode");

QString compact(const JsonNode& node) { return writeJson(node); }

// The keys come back in the order of insertion, so comparing them with a list checks the order of
// the ported files as well as the set.
QStringList keys(const InsertionOrderedMap<QString>& files) { return files.keys(); }

// Runs the port for its failure alone. An empty result means that it went through, and as a null
// QString equals an empty one, tables can write "" for success. Only UserError is caught, so
// another exception reaches the test framework and fails the test.
QString portFailure(const PackageFiles& files) {
  try {
    importVsCodeExtension(files);
  } catch (const UserError& e) {
    return e.sentence();
  }
  return {};
}

// A package.json with engines.vscode around the given members.
QString packageJson(const QString& members) {
  // The members go in as raw JSON text, so they need their own quotes and the commas between them,
  // but no comma at the end. Percent signs in them, as in %label%, survive because arg() runs once
  // and doesn't scan the inserted text again. With these names the port's id is pub.demo.
  return QStringLiteral(R"({"name":"demo","publisher":"pub","version":"1.0.0","engines":{"vscode":"^1.80.0"},%1})")
      .arg(members);
}

const QString kPlistGrammar = QStringLiteral(
    R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>scopeName</key><string>source.x</string><key>patterns</key><array/></dict></plist>)");

}  // namespace

TEST(VsCodePort, PortsVsCodesOwnExtensions) {
  struct Case {
    const char* what;
    const char* folder;
    const char* id;
    const char* name;
    QStringList notAvailable;
    QStringList files;
    // Keys of the ported contributes, in order. A kind that is listed in notAvailable, such as
    // configurationDefaults, doesn't appear here.
    QStringList contributes;
    QStringList notes;
  };
  const Case cases[] = {
      {"json: four grammars and a configuration", "json", "vscode.json", "JSON Language Basics", {},
       {"language-configuration.json", "syntaxes/JSON.tmLanguage.json", "syntaxes/JSONC.tmLanguage.json",
        "syntaxes/JSONL.tmLanguage.json", "syntaxes/snippets.tmLanguage.json"},
       {"languages", "grammars"}, {}},
      {"markdown-basics: snippets, configuration defaults not offered", "markdown-basics", "vscode.markdown",
       "Markdown Language Basics", {"configurationDefaults"},
       {"language-configuration.json", "syntaxes/markdown.tmLanguage.json", "snippets/markdown.code-snippets"},
       {"languages", "grammars", "snippets"}, {}},
      {"python: a grammar without a language kept", "python", "vscode.python", "Python Language Basics",
       {"configurationDefaults"},
       {"language-configuration.json", "syntaxes/MagicPython.tmLanguage.json", "syntaxes/MagicRegExp.tmLanguage.json"},
       {"languages", "grammars"}, {}},
      {"theme-seti: the icon theme and its font", "theme-seti", "vscode.vscode-theme-seti", "Seti File Icon Theme", {},
       {"icons/vs-seti-icon-theme.json", "icons/seti.woff"}, {"iconThemes"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PackageFiles input = readPackageFolder(kVsCode + u'/' + QString::fromLatin1(c.folder));
    const VsCodeImport port = importVsCodeExtension(input);
    // An empty root means that package.json lay at the top of the folder; a packed extension gives
    // "extension/" instead.
    EXPECT_EQ(port.root, QString());
    EXPECT_EQ(port.manifest[QStringLiteral("id")].toString(), QString::fromLatin1(c.id));
    EXPECT_EQ(port.manifest[QStringLiteral("name")].toString(), QString::fromLatin1(c.name));
    EXPECT_EQ(port.notAvailable, c.notAvailable);
    EXPECT_EQ(port.notes, c.notes);
    EXPECT_EQ(keys(port.files), c.files);
    QStringList kinds;
    for (const JsonNode::Member& m : port.manifest[QStringLiteral("contributes")].members()) kinds.append(m.first);
    EXPECT_EQ(kinds, c.contributes);
    // What it takes it takes unchanged, fonts as their data URIs.
    for (const auto& [path, content] : port.files) EXPECT_EQ(content, input.value(path)) << path.toStdString();
    // The result reads as a manifest of ours that names only files it carries.
    const ExtensionManifest manifest = ExtensionManifest::fromJson(port.manifest);
    for (const QString& path : manifest.referencedFiles()) EXPECT_TRUE(port.files.contains(path)) << path.toStdString();
  }
}

TEST(VsCodePort, DefaultThemesTakeTheirLabelsAndIconImages) {
  const VsCodeImport port = importVsCodeExtension(readPackageFolder(kVsCode + QStringLiteral("/theme-defaults")));
  const JsonNode& themes = port.manifest[QStringLiteral("contributes")][QStringLiteral("themes")];
  // Stops the test on a wrong count, because items()[2] below would otherwise read past the end of
  // a short list.
  ASSERT_EQ(themes.size(), 10);
  EXPECT_EQ(compact(themes.items()[2]),
            QStringLiteral(R"({"id":"Dark+","label":"Dark+","uiTheme":"vs-dark","path":"themes/dark_plus.json"})"));
  const JsonNode& icons = port.manifest[QStringLiteral("contributes")][QStringLiteral("iconThemes")];
  ASSERT_EQ(icons.size(), 1);
  EXPECT_EQ(icons.items()[0][QStringLiteral("label")].toString(), QStringLiteral("Minimal (Visual Studio Code)"));
  EXPECT_TRUE(port.files.contains(QStringLiteral("fileicons/images/folder-dark.svg")));
  EXPECT_EQ(port.notes, QStringList());
}

// Each row is a package.json plus the files beside it. One import is checked from three sides, the
// JSON written, the notes and the files carried, since a reference can be dropped from one of them
// and stay in another.
TEST(VsCodePort, ManifestAndNotes) {
  struct Case {
    const char* what;
    QString packageJson;
    PackageFiles more;
    // The manifest's contributes (or the key named by `key`) as compact JSON.
    const char* key;
    // Values are normalised on the way: "./syntaxes/x.tmLanguage" loses its "./", a backslash in a
    // path becomes a slash, and the number 3 in aliases becomes "3". An entry that lacks what it
    // needs, such as a language without an id, is missing here.
    QString expected;
    // A dropped entry doesn't have to leave a note. A missing or unreadable file does, while the
    // schema entry with fileMatch 1 vanishes silently, and its absent c.json isn't reported
    // either.
    QStringList notes;
    // This isn't the same set as the paths in expected: images and fonts are named only inside the
    // icon theme's JSON, and s.json has no manifest entry at all. A converted grammar appears
    // under its new name alone.
    QStringList files;
  };
  const QString theme = QStringLiteral("{}");
  // In the icon row, paths start from theme/: ../icons/a.svg gives icons/a.svg, ../../a.svg would
  // leave the package and is held at the top as a.svg, and gone.svg isn't there, hence the count
  // of 1. In the broken plist row, 25 is the length of the text, so the parser stops at the end of
  // the input. A theme without an id gets one from its label, One Dark Pro to one-dark-pro, and
  // its uiTheme falls back to vs-dark.
  const Case cases[] = {
      {"a plist grammar is converted under a .tmLanguage.json name",
       packageJson(R"("contributes":{"grammars":[{"language":"x","scopeName":"source.x","path":"./syntaxes/x.tmLanguage"}]})"),
       {{"syntaxes/x.tmLanguage", kPlistGrammar}}, "contributes",
       R"({"grammars":[{"language":"x","scopeName":"source.x","path":"syntaxes/x.tmLanguage.json"}]})",
       {"Converted syntaxes/x.tmLanguage from plist XML to syntaxes/x.tmLanguage.json."}, {"syntaxes/x.tmLanguage.json"}},
      {"only .yaml and .yml are YAML: a YAML-tmLanguage is read as a plist",
       packageJson(R"("contributes":{"grammars":[{"scopeName":"a","path":"a.YAML-tmLanguage"},{"scopeName":"b","path":"b.yml"}]})"),
       {{"a.YAML-tmLanguage", kPlistGrammar}, {"b.yml", "x: 1"}}, "contributes",
       R"({"grammars":[{"scopeName":"a","path":"a.tmLanguage.json"}]})",
       {"Converted a.YAML-tmLanguage from plist XML to a.tmLanguage.json.",
        "b.yml is a YAML grammar. Convert it to JSON (for example with js-yaml) and add it again."},
       {"a.tmLanguage.json"}},
      {"an unreadable plist and a missing file are notes, and left out",
       packageJson(R"("contributes":{"grammars":[{"scopeName":"a","path":"a.tmLanguage"},{"scopeName":"c","path":"c.json"}],)"
                   R"("themes":[{"label":"T","path":"t.json"}]})"),
       {{"a.tmLanguage", "<plist><dict><key>k</key>"}, {"t.json", theme}}, "contributes",
       R"({"themes":[{"id":"t","label":"T","uiTheme":"vs-dark","path":"t.json"}]})",
       {"Couldn't read a.tmLanguage as a plist grammar (Unexpected <null> at 25), so it was left out.",
        "c.json is referenced but missing, so it was left out."},
       {"t.json"}},
      {"a theme without id or uiTheme",
       packageJson(R"("contributes":{"themes":[{"label":"One Dark Pro","path":"themes\\one.json"}]})"),
       {{"themes/one.json", theme}}, "contributes",
       R"({"themes":[{"id":"one-dark-pro","label":"One Dark Pro","uiTheme":"vs-dark","path":"themes/one.json"}]})", {},
       {"themes/one.json"}},
      {"a snippet file without a language is taken but not listed",
       packageJson(R"("contributes":{"snippets":[{"path":"s.json"},{"language":"x","path":"./t.json"}]})"),
       {{"s.json", "{}"}, {"t.json", "{}"}}, "contributes", R"({"snippets":[{"language":"x","path":"t.json"}]})", {},
       {"s.json", "t.json"}},
      {"schemas: a web address stays, a packaged one is taken",
       packageJson(R"("contributes":{"snippets":[{"language":"x","path":"t.json"}],"jsonValidation":[)"
                   R"({"fileMatch":"a.json","url":"https://x.test/a.json"},{"fileMatch":["b"],"url":"./schemas/a.json"},)"
                   R"({"fileMatch":1,"url":"c.json"}]})"),
       {{"t.json", "{}"}, {"schemas/a.json", "{}"}}, "contributes",
       R"({"snippets":[{"language":"x","path":"t.json"}],"jsonValidation":[{"fileMatch":"a.json","url":"https://x.test/a.json"},)"
       R"({"fileMatch":["b"],"url":"schemas/a.json"}]})",
       {}, {"t.json", "schemas/a.json"}},
      {"icon assets resolve against the theme's folder, never above the package",
       packageJson(R"("contributes":{"iconThemes":[{"id":"i","label":"%label%","path":"theme/icons.json"}]})"),
       {{"theme/icons.json",
         R"({"iconDefinitions":{"a":{"iconPath":"../icons/a.svg"},"b":{"iconPath":"../../a.svg"},"c":{"iconPath":"gone.svg"}},)"
         R"(// fonts
            "fonts":[{"src":[{"path":"./f.woff"}]}],})"},
        {"icons/a.svg", "<svg/>"}, {"a.svg", "<svg/>"}, {"theme/f.woff", "data:application/octet-stream;base64,AA=="},
        {"package.nls.json", R"({"label": {"message": "Icons", "comment": ["x"]}})"}},
       "contributes", R"({"iconThemes":[{"id":"i","label":"Icons","path":"theme/icons.json"}]})",
       {"1 files that Icons points to were missing or too big, so those icons are left blank."},
       {"theme/icons.json", "icons/a.svg", "a.svg", "theme/f.woff"}},
      {"an icon theme of the wrong shape is dropped with its file, copied assets stay",
       packageJson(R"("contributes":{"themes":[{"label":"T","path":"t.json"}],"iconThemes":[{"path":"i.json"}]})"),
       {{"t.json", theme}, {"i.json", R"({"iconDefinitions":{"a":{"iconPath":"a.svg"}},"fonts":{}})"}, {"a.svg", "<svg/>"}},
       "contributes", R"({"themes":[{"id":"t","label":"T","uiTheme":"vs-dark","path":"t.json"}]})",
       {"Couldn't read the icon theme i.json (\"fonts\" isn't a list), so it was left out."}, {"t.json", "a.svg"}},
      {"localised names: a text, an object's message, a missing key keeps its signs",
       QStringLiteral(R"({"name":"n","displayName":"%dn%","description":"%nope%","engines":{"vscode":"*"},)"
                      R"("contributes":{"languages":[{"id":"x","aliases":["%a%",3]},{"aliases":["skipped"]}]}})"),
       {{"package.nls.json", R"(// comments are fine
            {"dn": {"message": "Display"}, "a": "Alias",})"}},
       "", R"({"id":"vscode.n","name":"Display","publisher":"vscode","version":"0.0.0","description":"%nope%",)"
           R"("portedFrom":{"vscode":"vscode.n","version":null},"contributes":{"languages":[{"id":"x","aliases":["Alias","3"]}]}})",
       {}, {}},
      {"ids in lower case, homepage from the repository, banner colour",
       QStringLiteral(R"({"name":"Go Lang","publisher":"Some Pub","version":"2.0.0","engines":{"vscode":"*"},)"
                      R"("repository":{"url":"git+https://github.com/o/r.git"},"galleryBanner":{"color":"#123456"},"icon":"i.png",)"
                      R"("contributes":{"languages":[{"id":"go"}]}})"),
       {}, "", R"({"id":"some-pub.go-lang","name":"Go Lang","publisher":"Some Pub","version":"2.0.0","description":"",)"
               R"("homepage":"https://github.com/o/r","color":"#123456","portedFrom":{"vscode":"Some Pub.Go Lang","version":"2.0.0"},)"
               R"("contributes":{"languages":[{"id":"go"}]}})",
       {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageFiles input = c.more;
    input.insert(QStringLiteral("package.json"), c.packageJson);
    const VsCodeImport port = importVsCodeExtension(input);
    const JsonNode& part = *c.key ? port.manifest[QString::fromLatin1(c.key)] : port.manifest;
    EXPECT_EQ(compact(part), c.expected);
    EXPECT_EQ(port.notes, c.notes);
    EXPECT_EQ(keys(port.files), c.files);
  }
}

// The whole text is compared here, while the table above checks just the names of converted files.
// Spacing, key order and the absence of a newline at the end are part of the result.
TEST(VsCodePort, ConvertedGrammarIsWrittenWithTwoSpaces) {
  const PackageFiles input{
      {"package.json", packageJson(R"("contributes":{"grammars":[{"scopeName":"source.x","path":"x.plist"}]})")},
      {"x.plist", kPlistGrammar}};
  const VsCodeImport port = importVsCodeExtension(input);
  // x.plist swaps its ending for .tmLanguage.json, and an empty array stays on one line as [].
  EXPECT_EQ(*port.files.find(QStringLiteral("x.tmLanguage.json")),
            QStringLiteral("{\n  \"scopeName\": \"source.x\",\n  \"patterns\": []\n}"));
}

// Finding and porting are checked separately, because a package can be found and then refused: a
// found path together with a failure means that engines.vscode was there but the content couldn't
// be used. Where nothing is found, the failure is the notVsCode sentence.
TEST(VsCodePort, WhichPackageJsonAndWhatIsRefused) {
  const QString ok = packageJson(R"("contributes":{"languages":[{"id":"x"}]})");
  const QString noEngine = QStringLiteral(R"({"name":"n","contributes":{"languages":[{"id":"x"}]}})");
  struct Case {
    const char* what;
    PackageFiles files;
    std::optional<QString> found;
    QString failure;  // empty: ports
  };
  const QString notVsCode = QStringLiteral(
      "This isn't a VS Code extension: there is no package.json with \"engines\": {\"vscode\": ...}.");
  // In the second row b/c/package.json has 16 characters against 14 for a/package.json, so it
  // loses although it comes first in the map. Comments are accepted in package.nls.json but not
  // here, and a package.json that doesn't parse counts as no package. The schemas row fails though
  // its entry is well formed, as schemas are carried only beside something usable. The last row
  // has no name either, yet the fault reported is the one in contributes.
  const Case cases[] = {
      {"a vsix: the extension's own, not a module's",
       {{"extension/package.json", ok}, {"extension/node_modules/x/package.json", ok}, {"extension.vsixmanifest", "<x/>"}},
       "extension/package.json", ""},
      {"the shorter of two", {{"b/c/package.json", ok}, {"a/package.json", ok}}, "a/package.json", ""},
      {"contributes without engines.vscode is not one", {{"package.json", noEngine}}, std::nullopt, notVsCode},
      {"comments are not allowed in package.json", {{"package.json", ok + QStringLiteral("// x")}}, std::nullopt, notVsCode},
      {"only schemas is not usable",
       {{"package.json", QStringLiteral(R"({"name":"n","displayName":"Schemas","engines":{"vscode":"*"},)"
                                        R"("contributes":{"jsonValidation":[{"fileMatch":"a","url":"https://x/a"}]}})")}},
       "package.json", "Schemas has no languages, grammars, themes, icon themes, snippets or code that Velmora can use."},
      {"a numeric name is a fault of the package",
       {{"package.json", QStringLiteral(R"({"name":7,"engines":{"vscode":"*"},"contributes":{"languages":[{"id":"x"}]}})")}},
       "package.json", "In package.json, \"name\" must be a string."},
      {"contributes that is a list", {{"package.json", QStringLiteral(R"({"engines":{"vscode":"*"},"contributes":[]})")}},
       "package.json", "In package.json, \"contributes\" must be an object."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(findVsCodePackage(c.files), c.found);
    EXPECT_EQ(portFailure(c.files), c.failure);
  }
  // Uses the first row again, so the vsix case has to stay at index 0. The root keeps its trailing
  // slash and can be put directly before a path inside the package.
  const VsCodeImport vsix = importVsCodeExtension(cases[0].files);
  EXPECT_EQ(vsix.root, QStringLiteral("extension/"));
}

TEST(VsCodePort, WhatIsNotAvailable) {
  struct Case {
    const char* what;
    const char* members;
    QStringList notAvailable;
  };
  // In the first row languages is absent from the result because it is ported, configuration is
  // shown as settings, and the browser entry comes last although package.json has it first. In the
  // second row main alone makes the package usable without a language, and the browser entry isn't
  // mentioned since there is Node.js code to run.
  const Case cases[] = {
      {"without code, in package.json order, described or by key",
       R"("browser":"./web.js","contributes":{"colors":[],"languages":[{"id":"x"}],"commands":[],"debuggers":[],"configuration":{}})",
       {"colors", "commands (there is no code to run them; add Velmora runners instead)", "debuggers", "settings",
        "extension code for the web (./web.js): Velmora runs an extension's Node.js code (main), and this one has none"}},
      {"with code the host serves commands, menus, views and settings",
       R"("main":"./out/main.js","browser":"./web.js","contributes":{"commands":[],"menus":{},"views":{},"viewsContainers":{},)"
       R"("keybindings":[],"configuration":{},"configurationDefaults":{},"problemMatchers":[]})",
       {"problem matchers (use a runner's problemPattern)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VsCodeImport port = importVsCodeExtension({{"package.json", packageJson(QString::fromUtf8(c.members))}});
    EXPECT_EQ(port.notAvailable, c.notAvailable);
  }
}

// Checks the manifest's vscode member, which gathers what an extension with a main declares:
// events, commands, keybindings, menus and views. The rows without languages also show that code
// alone makes a package portable.
TEST(VsCodePort, CodeSection) {
  struct Case {
    const char* what;
    // A piece of JSON without outer braces, for packageJson(). The line with "$(debug-start)"
    // needs the delimiter j, because the characters )" inside it would end a plain raw string.
    const char* members;
    const char* section;  // compact; empty when the port fails
    // Empty when the port goes through; otherwise the sentence names the faulty key by its full
    // path, such as contributes.menus.commandPalette.
    const char* failure;
  };
  // In the palette row, a command's when comes from its commandPalette entry: editorFocus is
  // copied, "  false " is trimmed and becomes hidden, and an entry without a when adds nothing. A
  // missing title falls back to the command id, and the light and dark image pair gives no icon.
  // Views are flattened into one list in which their key, explorer, becomes the container. Shape
  // faults differ: views.bad as an object is skipped, but commandPalette or activationEvents as an
  // object fails the port.
  const Case cases[] = {
      {"code and nothing else still gets id, main and its events", R"("main":"./m.js")",
       R"({"id":"pub.demo","main":"./m.js","activationEvents":[]})", ""},
      {"palette conditions, titles, icons",
       R"("main":"m.js","activationEvents":["onLanguage:x",3],"contributes":{"languages":[{"id":"x"}],)"
       R"j("commands":[{"command":"a","title":"%t%","category":"C","icon":"$(debug-start)","enablement":"e"},)j"
       R"({"command":"b","icon":{"light":"l.svg","dark":"d.svg"}},{"command":"c"},{"title":"no command"}],)"
       R"("menus":{"commandPalette":[{"command":"a","when":"editorFocus"},{"command":"b","when":"  false "},{"command":"c"}]}})",
       R"({"id":"pub.demo","main":"m.js","activationEvents":["onLanguage:x","3"],"commands":[)"
       R"({"command":"a","title":"%t%","category":"C","when":"editorFocus","enablement":"e","icon":"debug-start"},)"
       R"({"command":"b","title":"b","hidden":true},{"command":"c","title":"c"}],"languages":["x"]})",
       ""},
      {"keybindings: removals skipped, one object as a list",
       R"("main":"m.js","contributes":{"keybindings":{"command":"x.run","key":"ctrl+r","linux":"ctrl+shift+r","args":{"a":1}}})",
       R"({"id":"pub.demo","main":"m.js","activationEvents":[],"keybindings":[)"
       R"({"command":"x.run","key":"ctrl+r","linux":"ctrl+shift+r","args":{"a":1}}]})",
       ""},
      {"a removal keybinding gives nothing",
       R"("main":"m.js","contributes":{"keybindings":[{"command":"-x.run","key":"ctrl+r"},{"key":"k"}]})",
       R"({"id":"pub.demo","main":"m.js","activationEvents":[]})", ""},
      {"menus: five ids ported, others dropped, an empty list skipped",
       R"("main":"m.js","contributes":{"menus":{"scm/title":[{"command":"a"}],"editor/title":[],)"
       R"("view/title":[{"command":"a","when":"w","group":"navigation"},{"when":"no command"}],"commandPalette":[]}})",
       R"({"id":"pub.demo","main":"m.js","activationEvents":[],"menus":{"view/title":[{"command":"a","when":"w","group":"navigation"}]}})",
       ""},
      {"menus holding only the palette and scm write none",
       R"("main":"m.js","contributes":{"menus":{"commandPalette":[{"command":"a","when":"x"}],"scm/title":[{"command":"a"}]}})",
       R"({"id":"pub.demo","main":"m.js","activationEvents":[]})", ""},
      {"views and their containers",
       R"("main":"m.js","contributes":{"views":{"explorer":[{"id":"v"},{"id":"w","name":"W","when":"c","type":"webview"}],"bad":{}},)"
       R"("viewsContainers":{"activitybar":[{"id":"box","title":"Box"}],"panel":[{"id":"p"}]}})",
       R"({"id":"pub.demo","main":"m.js","activationEvents":[],"views":[{"id":"v","name":"v","container":"explorer"},)"
       R"({"id":"w","name":"W","container":"explorer","when":"c","type":"webview"}],)"
       R"("viewsContainers":[{"id":"box","title":"Box"},{"id":"p","title":"p"}]})",
       ""},
      {"a palette that is an object fails the port", R"("main":"m.js","contributes":{"menus":{"commandPalette":{}}})", "",
       "In package.json, \"contributes.menus.commandPalette\" must be a list."},
      {"activation events that are an object fail the port", R"("main":"m.js","activationEvents":{})", "",
       "In package.json, \"activationEvents\" must be a list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PackageFiles files{{"package.json", packageJson(QString::fromUtf8(c.members))}};
    EXPECT_EQ(portFailure(files), QString::fromUtf8(c.failure));
    // The import below would throw for these rows and end the test before the remaining ones.
    if (*c.failure) continue;
    EXPECT_EQ(compact(importVsCodeExtension(files).manifest[QStringLiteral("vscode")]), QString::fromUtf8(c.section));
  }
}
