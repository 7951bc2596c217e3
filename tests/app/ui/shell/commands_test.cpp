/*
 * Tests the list of commands that workbenchCommands() builds from a host, and the helpers behind
 * it for arguments, recent names, when contexts and snippets. A test sets fields on a FakeHost,
 * builds the list, finds a command by id and compares its title, its place or the calls its action
 * leaves in the host's record. The list reflects the host at the moment it is built, so a changed
 * host needs a new list. Settings are real preferences that are written asynchronously, and tests
 * wait for them.
 */
#include "ui/shell/commands.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "fake_host.h"
#include "support/event_loop.h"
#include "support/print.h"

namespace {

QStringList ids(const std::vector<Command>& commands) {
  QStringList out;
  for (const auto& c : commands) out.append(c.id);
  return out;
}

// Gives a pointer into the caller's vector, or null for an unknown id. The vector must therefore
// be a named variable that outlives the pointer; searching a temporary list would leave it
// dangling.
const Command* find(const std::vector<Command>& commands, const QString& id) {
  for (const auto& c : commands)
    if (c.id == id) return &c;
  return nullptr;
}

// Runs the command of the id from a fresh list and gives what it did.
QStringList runCommand(FakeHost& host, const QString& id) {
  const auto commands = workbenchCommands(host);
  const Command* c = find(commands, id);
  // The marker keeps a missing command apart from one that is listed and does nothing, which gives
  // an empty list.
  if (!c) return {"(not listed)"};
  // Drops what was recorded during set-up and list building, so the result holds the action's own
  // calls only.
  host.take();
  c->action();
  return host.take();
}

// The text is empty and both selection ends are -1, which stands for no selection; the language
// defaults to cpp.
ActiveFileInfo fileAt(const QString& path, std::optional<QString> language = QStringLiteral("cpp")) {
  return ActiveFileInfo{path, language, QString(), -1, -1};
}

}  // namespace

TEST(Commands, WithoutServicesInOrder) {
  FakeHost host;
  // The whole list is compared, so adding, removing or moving an unconditional command means
  // changing it here too. A bare host has no file tab, git backend or sign-in, so ghSignIn and
  // signIn appear while quickFix and gitPull do not.
  const QStringList expected{
      "projectMap",  "prompts",       "run",          "test",          "runArgs",      "stop",
      "format",      "definition",    "suggest",      "hover",         "lspRestart",   "save",
      "saveAll",     "newFile",       "openFile",     "openFolder",    "clone",        "scm",
      "ghSignIn",    "browser",       "close",        "window",        "sidebar",      "rightPanel",
      "panel",       "collapsePanel", "explorer",     "search",        "runView",      "extensions",
      "output",      "problems",      "logs",         "copyLogs",      "splitRight",   "splitDown",
      "joinEditors", "moveTo:left",   "moveTo:right", "moveTo:bottom", "moveToEditor", "resetLayout",
      "terminal",    "newTerminal",   "wrap",         "minimap",       "zoomIn",       "zoomOut",
      "find",        "goto",          "comment",      "dup",           "del",          "installExt",
      "signIn",      "signInCode",    "settings",     "update",        "welcome"};
  EXPECT_EQ(ids(workbenchCommands(host)), expected);
}

TEST(Commands, ListedAndHiddenByCapability) {
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> setUp;
    QStringList listed;
    QStringList hidden;
  };
  // Each case checks only the ids it names; other commands may come and go. Code actions, renames
  // and references need both a file tab and their own capability, so the first case sets all three
  // flags without a file and still expects none. With git and publishes both set, pull and refresh
  // stay but push goes.
  const Case cases[] = {
      {"no file tab: no code actions whatever the server offers",
       [](FakeHost& h) { h.codeActions = h.renames = h.references = true; },
       {},
       {"quickFix", "fixAll", "organizeImports", "renameSymbol", "findReferences"}},
      {"code actions come together",
       [](FakeHost& h) {
         h.file = fileAt("/p/a.cpp");
         h.codeActions = true;
       },
       {"quickFix", "fixAll", "organizeImports"},
       {"renameSymbol", "findReferences"}},
      {"rename by its own capability",
       [](FakeHost& h) {
         h.file = fileAt("/p/a.cpp");
         h.renames = true;
       },
       {"renameSymbol"},
       {"quickFix", "findReferences"}},
      {"references by their own capability",
       [](FakeHost& h) {
         h.file = fileAt("/p/a.cpp");
         h.references = true;
       },
       {"findReferences"},
       {"quickFix", "renameSymbol"}},
      {"no git backend: no git commands", [](FakeHost&) {}, {"scm"}, {"gitPull", "gitPush", "gitRefresh"}},
      {"a git backend", [](FakeHost& h) { h.git = true; }, {"gitPull", "gitPush", "gitRefresh"}, {}},
      {"a backend whose commits publish has no push",
       [](FakeHost& h) { h.git = h.publishes = true; },
       {"gitPull", "gitRefresh"},
       {"gitPush"}},
      {"signed in to GitHub", [](FakeHost& h) { h.github = true; }, {"ghSignOut"}, {"ghSignIn"}},
      {"signed in to the account",
       [](FakeHost& h) { h.user = "Ada"; },
       {"signOut", "runners.add", "runners.invite"},
       {"signIn", "signInCode"}},
      {"a newer release to install", [](FakeHost& h) { h.update = UpdateInfo{"2.0.0", {}, {}, "v.run"}; },
       {"updateInstall"}, {}},
      {"no release to install", [](FakeHost&) {}, {"update"}, {"updateInstall"}},
      {"code extensions", [](FakeHost& h) { h.code = true; }, {"vscodeRestart"}, {}},
      {"an active terminal", [](FakeHost& h) { h.terminal = true; }, {"killTerminal", "clearTerminal"}, {}},
      {"several windows", [](FakeHost& h) { h.multi = true; }, {"popOut", "dockWindows"}, {}},
      {"one window", [](FakeHost&) {}, {}, {"popOut", "dockWindows", "killTerminal", "vscodeRestart"}},
  };
  for (const auto& c : cases) {
    // A new host per case keeps one case's capabilities from leaking into the next.
    FakeHost host;
    c.setUp(host);
    const QStringList got = ids(workbenchCommands(host));
    for (const auto& id : c.listed) EXPECT_TRUE(got.contains(id)) << c.what << ": " << qPrintable(id);
    for (const auto& id : c.hidden) EXPECT_FALSE(got.contains(id)) << c.what << ": " << qPrintable(id);
  }
}

TEST(Commands, TitlesAndShortcutTexts) {
  FakeHost host;
  host.github = true;
  // The login is written by a task, which has to finish before the list is built, because "octo"
  // goes into the title at that point.
  testing_support::run(host.prefs.setGitHub("", "octo", 1, "", ""));
  host.user = "Ada";
  const auto commands = workbenchCommands(host);
  struct Case {
    const char* id;
    const char* title;
    QString shortcut;
  };
  // The keys of a shortcut are joined by spaces, without plus signs, and an empty text means the
  // command has none.
  const Case cases[] = {
      {"run", "Run: Run current file", "F5"},
      {"ghSignOut", "GitHub: Sign out (octo)", ""},
      {"signOut", "Account: Sign out (Ada)", ""},
      {"projectMap", "Agents: Project map", ""},
      {"splitRight", "View: Split editor right", "Ctrl \\"},
      {"terminal", "View: Toggle terminal", "Ctrl `"},
      {"newTerminal", "Terminal: New terminal", "Ctrl Shift `"},
      {"dup", "Edit: Duplicate line", QStringLiteral("Shift Alt \u2193")},
      {"moveTo:bottom", "View: Move tab to bottom panel", ""},
  };
  for (const auto& c : cases) {
    const Command* got = find(commands, c.id);
    // Stops the test on a missing command, since the lines below dereference the pointer.
    ASSERT_NE(got, nullptr) << qPrintable(c.id);
    EXPECT_EQ(got->title, c.title) << qPrintable(c.id);
    EXPECT_EQ(got->shortcut, c.shortcut) << qPrintable(c.id);
    EXPECT_FALSE(got->icon.isEmpty()) << qPrintable(c.id);
  }
}

// The install command says what it does: restart with an installer, else the release's page.
TEST(Commands, TheInstallCommandsTitle) {
  FakeHost host;
  host.update = UpdateInfo{"2.0.0", {}, {}, "v.run"};
  // Kept in a variable because install points into it. The last field of UpdateInfo decides the
  // title: a value gives "Update and restart", nullopt gives "Download".
  const auto withInstaller = workbenchCommands(host);
  const Command* install = find(withInstaller, "updateInstall");
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->title, "Update and restart");
  host.update = UpdateInfo{"2.0.0", {}, {}, std::nullopt};
  const auto commands = workbenchCommands(host);
  ASSERT_NE(find(commands, "updateInstall"), nullptr);
  EXPECT_EQ(find(commands, "updateInstall")->title, "Download");
}

TEST(Commands, CodeActionsKeepTheFileOfTheirList) {
  FakeHost host;
  host.file = fileAt("/p/a.cpp");
  host.codeActions = host.renames = true;
  const auto commands = workbenchCommands(host);
  // The active file changes after the list was built, yet both actions must still work on a.cpp.
  // They hold the path from the time of building, so a palette left open cannot act on a different
  // file.
  host.file = fileAt("/p/b.cpp");
  find(commands, "fixAll")->action();
  find(commands, "renameSymbol")->action();
  EXPECT_EQ(host.take(), (QStringList{"source:/p/a.cpp:source.fixAll", "rename:/p/a.cpp"}));
}

TEST(Commands, Actions) {
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> setUp;
    const char* id;
    QStringList calls;
  };
  // An empty list of calls means the command is listed but does nothing, as for save without a
  // file. The runArgs cases tell three answers apart: no answer runs nothing, an empty answer
  // records "run:" without arguments, and one two "three four" is split into three words, shown as
  // [one|two|three four].
  const Case cases[] = {
      {"save without a file tab does nothing", [](FakeHost&) {}, "save", {}},
      {"save", [](FakeHost& h) { h.file = fileAt("/p/a.cpp"); }, "save", {"save"}},
      {"window on a folder opens that folder",
       [](FakeHost& h) {
         // The flag says whether a real folder is open: true passes its path to the new window,
         // while false, in the next case, asks for an empty window even though a path is set.
         h.open = WorkspaceInfo{true, "/p"};
       },
       "window",
       {"window:/p"}},
      {"window on a scratch workspace opens an empty one",
       [](FakeHost& h) {
         h.open = WorkspaceInfo{false, "/"};
       },
       "window",
       {"window:empty"}},
      {"close", [](FakeHost&) {}, "close", {"close"}},
      {"output is revealed with focus", [](FakeHost&) {}, "output", {"reveal:view:output:focus"}},
      {"scm toggles the git view", [](FakeHost&) {}, "scm", {"toggleView:view:git"}},
      {"find opens the bar", [](FakeHost&) {}, "find", {"find:open"}},
      {"goto", [](FakeHost&) {}, "goto", {"palette::"}},
      {"test", [](FakeHost&) {}, "test", {"run:test"}},
      {"vscodeRestart restarts the servers",
       [](FakeHost& h) { h.code = true; },
       "vscodeRestart",
       {"restartServers"}},
      {"organizeImports",
       [](FakeHost& h) {
         h.file = fileAt("/p/a.cpp");
         h.codeActions = true;
       },
       "organizeImports",
       {"source:/p/a.cpp:source.organizeImports"}},
      {"runArgs cancelled runs nothing", [](FakeHost&) {}, "runArgs", {}},
      {"runArgs with quoted words",
       [](FakeHost& h) { h.answer = "one two \"three four\""; },
       "runArgs",
       {"run:[one|two|three four]"}},
      {"runArgs with an empty answer runs without extra arguments",
       [](FakeHost& h) { h.answer = ""; },
       "runArgs",
       {"run:"}},
      {"signInCode", [](FakeHost&) {}, "signInCode", {"signIn:code"}},
      {"updateInstall", [](FakeHost& h) { h.update = UpdateInfo{"2.0.0", {}, {}, "v.run"}; }, "updateInstall",
       {"installUpdate"}},
      {"moveTo:left", [](FakeHost&) {}, "moveTo:left", {"moveTo:left"}},
      {"moveToEditor", [](FakeHost&) {}, "moveToEditor", {"moveTo:editor"}},
  };
  for (const auto& c : cases) {
    FakeHost host;
    c.setUp(host);
    EXPECT_EQ(runCommand(host, c.id), c.calls) << c.what;
  }
  // A host without an answer still records the question. Its last part is a sample argument line
  // that shows how quotes keep words together.
  FakeHost host;
  runCommand(host, "runArgs");
  EXPECT_EQ(host.asked, QStringList{"Arguments|Run|one two \"three four\""});
}

TEST(Commands, SettingCommands) {
  FakeHost host;
  using testing_support::waitUntil;
  runCommand(host, "wrap");
  // The action returns before the preference is stored, so each step waits for its value. That
  // also makes zoomOut start from the stored 15 and come back to 14.
  EXPECT_TRUE(waitUntil([&] { return host.prefs.wordWrap(); }));
  runCommand(host, "minimap");
  EXPECT_TRUE(waitUntil([&] { return !host.prefs.minimap(); }));
  runCommand(host, "zoomIn");
  EXPECT_TRUE(waitUntil([&] { return host.prefs.fontSize() == 15; }));
  runCommand(host, "zoomOut");
  EXPECT_TRUE(waitUntil([&] { return host.prefs.fontSize() == 14; }));
}

TEST(Commands, ThemeCommandStopsFollowingTheSystem) {
  FakeHost host;
  // Following the system is switched on first, so that the last expectation proves the command
  // turned it off.
  testing_support::run(host.prefs.setFollowSystemTheme(true));
  host.themeList = {{"tesselo-night", "Night"}, {"ext.sea", "Sea"}};
  const auto commands = workbenchCommands(host);
  const Command* sea = find(commands, "theme:ext.sea");
  ASSERT_NE(sea, nullptr);
  EXPECT_EQ(sea->title, "Preferences: Theme Sea");
  sea->action();
  EXPECT_TRUE(testing_support::waitUntil([&] { return host.prefs.themeId() == "ext.sea"; }));
  // Checked without a wait of its own: once the new theme id can be read, following the system
  // must already be off.
  EXPECT_FALSE(host.prefs.followSystemTheme());
}

TEST(Commands, GeneratedFamilies) {
  FakeHost host;
  // Snippet commands need a file tab, and its language is the one the formatters are asked for.
  host.file = fileAt("/p/a.cpp");
  host.prompts = {"Review"};
  host.code = true;
  host.runners = {{"cargo", "Cargo run", "run"}};
  host.formatters = {{"clang", "clang-format"}};
  // The fields that matter are the group before the colon, the hidden flag and the when clause. An
  // empty group gives the bare title "Two", and a clause of blanks counts as no condition.
  // ext.hidden drops out by its flag, and ext.not because its clause does not hold.
  host.commands = {{"ext.one", "One", "Tools", false, std::nullopt},
                   {"ext.two", "Two", "", false, QString(" ")},
                   {"ext.hidden", "Hidden", "Tools", true, std::nullopt},
                   {"ext.when", "When", "Tools", false, QString("editorFocus")},
                   {"ext.not", "Not", "Tools", false, QString("never")}};
  // Names the clauses the fake host takes as true; "never" is not among them.
  host.holding = {"editorFocus"};
  // Added before the folder, so the folder is the newer entry and must come first among the recent
  // ones, as the check of places below expects.
  testing_support::run(host.prefs.addRecent("browser:notes"));
  testing_support::run(host.prefs.addRecent("/home/u/proj"));
  // The second field is the prefix, shown in brackets after the name; when it is empty, the
  // brackets are left out.
  host.snippets = {{"For loop", "for", "for"}, {"Plain", "", "x"}};
  const auto commands = workbenchCommands(host);
  struct Case {
    const char* id;
    const char* title;
  };
  const Case cases[] = {
      {"prompt:Review", "Ask: Review"},
      {"runner:cargo", "Run: Cargo run"},
      {"fmt:clang", "Format: clang-format"},
      {"vscode:ext.one", "Tools: One"},
      {"vscode:ext.two", "Two"},
      {"vscode:ext.when", "Tools: When"},
      {"recent:/home/u/proj", "File: Open recent proj"},
      {"recent:browser:notes", "File: Open recent notes"},
      {"snip:For loop", "Snippet: For loop  (for)"},
      {"snip:Plain", "Snippet: Plain"},
  };
  for (const auto& c : cases) {
    const Command* got = find(commands, c.id);
    ASSERT_NE(got, nullptr) << qPrintable(c.id);
    EXPECT_EQ(got->title, c.title) << qPrintable(c.id);
    EXPECT_TRUE(got->shortcut.isEmpty()) << qPrintable(c.id);
  }
  const QStringList all = ids(commands);
  EXPECT_FALSE(all.contains("vscode:ext.hidden"));
  EXPECT_FALSE(all.contains("vscode:ext.not"));
  // The families stand where the list places them.
  EXPECT_EQ(all.indexOf("prompt:Review"), 0);
  // Each generated family directly follows a fixed command. Only its first member is checked here,
  // so a family may grow without changing these lines.
  EXPECT_EQ(all.indexOf("runner:cargo"), all.indexOf("test") + 1);
  EXPECT_EQ(all.indexOf("fmt:clang"), all.indexOf("format") + 1);
  EXPECT_EQ(all.indexOf("vscode:ext.one"), all.indexOf("clone") + 1);
  EXPECT_EQ(all.indexOf("recent:/home/u/proj"), all.indexOf("vscodeRestart") + 1);
  EXPECT_EQ(all.indexOf("snip:For loop"), all.indexOf("del") + 1);
  // Extension commands are judged as if the editor had the focus.
  ASSERT_FALSE(host.askedContexts.isEmpty());
  EXPECT_EQ(*host.askedContexts.first().find("editorFocus"), QVariant(true));
  EXPECT_EQ(host.formatterLanguages.last(), std::optional<QString>("cpp"));

  host.take();
  find(commands, "vscode:ext.one")->action();
  // The whole id "browser:notes" is handed on; the shortened "notes" is for the title only.
  find(commands, "recent:browser:notes")->action();
  find(commands, "runner:cargo")->action();
  EXPECT_EQ(host.take(), (QStringList{"ext:ext.one", "openFolderPath:browser:notes", "runner:cargo"}));
}

TEST(Commands, FamiliesWithoutAFileTab) {
  FakeHost host;
  host.snippets = {{"For loop", "for", "for"}};
  host.formatters = {{"any", "Any"}};
  const auto commands = workbenchCommands(host);
  EXPECT_EQ(find(commands, "snip:For loop"), nullptr);
  // Without a language only the formatters for every language are asked for.
  EXPECT_EQ(host.formatterLanguages.last(), std::nullopt);
  host.take();
  // The formatter is still listed without a file tab, but its action has nothing to format and
  // leaves no call.
  find(commands, "fmt:any")->action();
  EXPECT_TRUE(host.take().isEmpty());
}

TEST(SplitArgs, Words) {
  struct Case {
    QString text;
    QStringList expected;
  };
  // A quote groups words only if it opens a word and is closed later. So a"b c splits at the blank
  // and keeps its quote, and an unclosed quote stays as an ordinary character. A closed empty pair
  // is one empty argument, whereas empty or blank text gives no arguments at all.
  const Case cases[] = {
      {"one two \"three four\"", {"one", "two", "three four"}},
      {"\"\"", {""}},
      {"a\"b c", {"a\"b", "c"}},
      {"\"open end", {"\"open", "end"}},
      {"x\"y z\"", {"x\"y", "z\""}},
      {"", {}},
      {" \t ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitArgs(c.text), c.expected) << qPrintable(c.text);
}

TEST(RecentLabel, Names) {
  struct Case {
    QString id;
    QString expected;
  };
  // The label is the last part of the path, with either kind of slash as separator and a slash at
  // the end ignored. The root "/" has no such part and stands for itself, and the "browser:"
  // prefix is cut off.
  const Case cases[] = {
      {"browser:notes", "notes"}, {"/home/u/proj", "proj"},     {"/home/u/proj/", "proj"},
      {"C:\\work\\site", "site"}, {"C:\\work\\site\\", "site"}, {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(recentLabel(c.id), c.expected) << qPrintable(c.id);
}

TEST(WhenContext, Values) {
  FakeHost host;
  // The second argument overrides the host's focus, but without a file tab editorFocus stays false
  // even when true is passed. The keys are compared in order, and none with the resource prefix
  // exists yet.
  auto context = whenContext(host, true);
  EXPECT_EQ(context.keys(),
            (QStringList{"isMac", "isWindows", "isLinux", "isWeb", "workspaceFolderCount", "workbenchState",
                         "editorIsOpen", "editorFocus", "editorTextFocus", "textInputFocus", "inputFocus",
                         "editorReadonly", "editorHasSelection", "editorHasMultipleSelections",
                         "isFileSystemResource"}));
  EXPECT_EQ(*context.find("isLinux"), QVariant(true));
  EXPECT_EQ(*context.find("editorFocus"), QVariant(false));
  EXPECT_EQ(*context.find("workbenchState"), QVariant("empty"));

  struct Case {
    QString path;
    QString filename;
    QString extname;
  };
  // The extension starts at the last dot, so archive.tar.gz gives ".gz". A name whose only dot
  // comes first, like .gitignore, has none, and a path ending in a slash has an empty file name.
  const Case cases[] = {
      {"/p/archive.tar.gz", "archive.tar.gz", ".gz"},
      {"/p/Makefile", "Makefile", ""},
      {"/p/.gitignore", ".gitignore", ""},
      {"/p/dir/", "", ""},
      {"C:\\p\\a.json", "a.json", ".json"},
  };
  for (const auto& c : cases) {
    host.file = ActiveFileInfo{c.path, std::nullopt, "", 2, 5};
    host.open = WorkspaceInfo{true, "/p"};
    context = whenContext(host, std::nullopt);
    EXPECT_EQ(context.find("resourceFilename")->toString(), c.filename) << qPrintable(c.path);
    EXPECT_EQ(context.find("resourceExtname")->toString(), c.extname) << qPrintable(c.path);
    // An unknown language leaves the key out altogether instead of storing an empty value.
    EXPECT_FALSE(context.contains("editorLangId")) << qPrintable(c.path);
  }
  // Start and end are both 3, a bare caret, so editorHasSelection must be false.
  host.file = ActiveFileInfo{"/p/src/a.cpp", "cpp", "", 3, 3};
  host.focusedEditor = true;
  // With nullopt the focus is taken from the host, so focusedEditor decides; passing false further
  // down wins over it.
  context = whenContext(host, std::nullopt);
  EXPECT_EQ(*context.find("editorFocus"), QVariant(true));
  EXPECT_EQ(*context.find("editorHasSelection"), QVariant(false));
  EXPECT_EQ(*context.find("resourceLangId"), QVariant("cpp"));
  EXPECT_EQ(*context.find("resourceDirname"), QVariant("/p/src"));
  EXPECT_EQ(*context.find("workspaceFolderCount"), QVariant(1));
  EXPECT_EQ(*whenContext(host, false).find("inputFocus"), QVariant(false));
  host.open.reset();
  // The file is still set, but the directory is left out once no workspace is open.
  EXPECT_FALSE(whenContext(host, std::nullopt).contains("resourceDirname"));
}

TEST(SnippetInsertion, Places) {
  struct Case {
    const char* what;
    QString text;
    int start, end;
    ExpandedSnippet snippet;
    QString expected;
    int caret;
  };
  // The caret is the insertion point plus the snippet's own caret, plus the indentation added
  // before it. In the fourth case 4 + 4 + 4 = 12, because the caret lies on the second line, which
  // gains four blanks. In the third it lies on the first line, so 10 + 4 = 14 with nothing added.
  // Without a selection (-1) the snippet goes to the end of the text, and a selection is replaced.
  const Case cases[] = {
      {"no selection: at the end", "ab", -1, -1, {"X", 1}, "abX", 3},
      {"a selection is replaced", "abcd", 1, 3, {"X", 0}, "aXd", 1},
      {"later lines take the line's indentation",
       "    f\n    ",
       10,
       10,
       {"if {\n}", 4},
       "    f\n    if {\n    }",
       14},
      {"a caret on the second line moves by the indentation",
       "    ",
       4,
       4,
       {"a\nbc", 4},
       "    a\n    bc",
       12},
      {"tabs indent too", "\tx", 2, 2, {"\ny", 2}, "\tx\n\ty", 5},
  };
  for (const auto& c : cases) {
    const auto edit = snippetInsertion(c.text, c.start, c.end, c.snippet);
    EXPECT_EQ(edit.text, c.expected) << c.what;
    EXPECT_EQ(edit.caret, c.caret) << c.what;
  }
}

TEST(SnippetInsertion, IntoTheActiveFile) {
  FakeHost host;
  // Without an active file the call must change nothing and not fail.
  insertSnippet(host, {"s", "", "x"});
  EXPECT_TRUE(host.take().isEmpty());
  host.file = ActiveFileInfo{"/p/a.cpp", "cpp", "ab", -1, -1};
  // The fake returns this expansion, whose caret is 1; inserted at the end of "ab", at 2, it puts
  // the caret at 3.
  host.expanded = {"X", 1};
  insertSnippet(host, {"s", "", "X"});
  // The order counts: the text is replaced first, and then the editor of that file gets the focus.
  EXPECT_EQ(host.take(), (QStringList{"text:3", "focus:/p/a.cpp"}));
  EXPECT_EQ(host.file->text, "abX");
}
