/*
 * Drives the bridge between a host process for code extensions and the application's workbench,
 * with both ends replaced. Requests and notifications go in as JSON through two helpers, and a
 * recording fake plays the workbench, so the tests compare answers, the bridge's own state and the
 * log of calls. For the other direction, lambdas in the bridge's request and notify hooks record
 * what it sends. Manifest sections and key texts are also parsed on their own. Much of the input
 * is malformed on purpose, to pin down which entries are dropped and which raise an error.
 */
#include "extensions/vscode_bridge.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "extensions/contributions.h"
#include "extensions/extension_host.h"
#include "extensions/manifest.h"
#include "support/event_loop.h"
#include "support/stores/memory_store.h"

using testing_support::run;

namespace {

const QString kAssets = QStringLiteral(VELMORA_FIXTURES "/extensions");

// The text has to be valid JSON, because the parse result is dereferenced at once.
JsonNode json(const char* text) { return *parseJsonOrdered(QString::fromUtf8(text)); }

// What the bridge asked of the workbench, and the answers it got.
class FakeWorkbench : public VsCodeWorkbench {
 public:
  // Read at each call, so a test can replace the settings after the bridge is attached.
  JsonNode settings = JsonNode::object();
  // One log shared by the recording methods, so comparing it checks the order across different
  // kinds of call as well as their content.
  QStringList calls;
  // Holds the latest batch only, since applyEdits overwrites it. A test that wants to prove no
  // edit was applied has to clear it first.
  QList<std::pair<QString, QList<JsonNode>>> edits;
  QString clipboard = "held";
  std::optional<QString> workspaceRoot() const override { return std::nullopt; }
  JsonNode vscodeSettings() const override { return settings; }
  void setVscodeSetting(const QString& name, const JsonNode& value) override {
    calls.append("setting " + name + "=" + writeJson(value));
  }
  bool darkTheme() const override { return true; }
  QCoro::Task<bool> applyEdits(QList<std::pair<QString, QList<JsonNode>>> e) override {
    edits = e;
    co_return true;
  }
  QCoro::Task<bool> savePath(QString path) override {
    calls.append("save " + path);
    co_return true;
  }
  // Answers true for a single command name, so a test can tell an accepted command from a refused
  // one.
  QCoro::Task<bool> runBuiltinCommand(QString command) override { co_return command == "workbench.action.files.save"; }
  // A missing source is logged as "-", which keeps it apart from a message that names an
  // extension.
  void showMessage(const QString& text, int type, const std::optional<QString>& source) override {
    calls.append(QStringLiteral("message %1 %2 %3").arg(type).arg(text, source.value_or("-")));
  }
  void output(const QString& channel, const QString& text) override { calls.append("output " + channel + ":" + text); }
  void showOutput() override { calls.append("showOutput"); }
  // The numbers are logged just as they arrive, so any shift from the host's zero-based positions
  // is the bridge's doing.
  void openFile(const QString& path, std::optional<std::pair<int, int>> at) override {
    calls.append(at ? QStringLiteral("open %1:%2:%3").arg(path).arg(at->first).arg(at->second) : "open " + path);
  }
  void openExternal(const QUrl& url) override { calls.append("external " + url.toString()); }
  void selectInEditor(const QString& path, int line, int column, int endLine, int endColumn) override {
    calls.append(QStringLiteral("select %1 %2,%3-%4,%5").arg(path).arg(line).arg(column).arg(endLine).arg(endColumn));
  }
  QString readClipboard() override { return clipboard; }
  void writeClipboard(const QString& text) override { clipboard = text; }
  void logWarning(const QString& tag, const QString& text) override { calls.append("warn " + tag + " " + text); }
};

QString record(const QString& manifest) {
  return QStringLiteral(R"({"manifest":%1,"files":{},"source":null})").arg(manifest);
}

// Two code extensions and one without code, in the store.
struct Bridge {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  ExtensionHost host{kAssets};
  FakeWorkbench workbench;
  // Declared after the host and the workbench it is given pointers to, so it is destroyed before
  // them. Keep this order when adding members.
  VsCodeBridge bridge;

  // An empty map stands for the default packages below, so a bridge over an empty store cannot be
  // asked for this way.
  explicit Bridge(QMap<QString, QString> packages = {}) {
    if (packages.isEmpty()) {
      packages = {
          {"a", record(R"({"id":"a","name":"Alpha","vscode":{
            "activationEvents":["onLanguage:python","onCommand:a.x",7],
            "languages":["python","toml"],
            "commands":[{"command":"a.run","title":"Run","category":"Alpha"},
                        {"command":"a.secret","title":"Secret","hidden":true}],
            "keybindings":[{"command":"a.run","key":"ctrl+shift+p","linux":"ctrl+k ctrl+r"},{"command":"a.bad","key":"f20"}],
            "menus":{"editor/context":[
              {"command":"a.run","group":"z1"},{"command":"a.secret","group":"1_a"},
              {"command":"a.undeclared"},{"command":"a.none2"},{"command":"a.hidden","when":"flag"}]},
            "views":[{"id":"a.tree","container":"a.box"},{"id":"a.lost","container":"nowhere"},{"id":"a.when","when":"ready"}],
            "viewsContainers":[{"id":"a.box","title":"Box"}]}})")},
          {"b", record(R"({"id":"b","vscode":{"activationEvents":["workspaceContains:**/x"]}})")},
          {"plain", record(R"({"id":"plain"})")},
      };
    }
    store->values = packages;
    // Loading runs to its end before the bridge is attached, so the packages are already there
    // when it first looks at the host.
    run(host.load(store));
    bridge.attach(&host, &workbench);
  }
  // Runs the event loop until the bridge's coroutine is done, and lets its exception through,
  // which the EXPECT_THROW checks rely on. A request that waits for a prompt needs someone to
  // complete that prompt, or this does not return normally.
  JsonNode ask(const QString& method, const char* params) { return run(bridge.onRequest(method, json(params))); }
  void tell(const QString& method, const char* params) { bridge.onNotification(method, json(params)); }
};

QStringList ids(const QList<VsCodePackage>& packages) {
  QStringList out;
  for (const auto& p : packages) out.append(p->id());
  return out;
}

}  // namespace

TEST(VsCodeContribution, ParsesWhatTheManifestHolds) {
  // Mixes usable entries with ones of the wrong shape. Of the four commands, the one without an id
  // and the bare number are dropped, which leaves "c" and "h".
  const ExtensionManifest m = ExtensionManifest::fromJson(json(R"({"id":"x","vscode":{
    "activationEvents":["onStartupFinished","onLanguage:"],
    "commands":[{"command":"c"},{"title":"no id"},3,{"command":"h","hidden":"true"}],
    "keybindings":[{"command":"c"}],
    "menus":{"editor/context":{"command":"c"},"view/title":[{"command":"c","group":"g"}]},
    "viewsContainers":[{"id":"box"}]}})"));
  ASSERT_TRUE(m.vscodeContribution);
  const VsCodeContribution& c = *m.vscodeContribution;
  // A start-up event counts as the wildcard language, and a language event with nothing after its
  // colon gives an empty name instead of being dropped.
  EXPECT_EQ(c.activationLanguages(), (QStringList{"*", ""}));
  EXPECT_TRUE(c.startsWithWorkspace());
  ASSERT_EQ(c.commands.size(), 2);
  // Without a title the command's id serves as one. The view container below falls back to its id
  // in the same way.
  EXPECT_EQ(c.commands[0].title, "c");
  // The text "true" is not the boolean, so the command stays visible.
  EXPECT_FALSE(c.commands[1].hidden);
  EXPECT_EQ(c.keybindings[0].key, "");
  // The "editor/context" menu holds an object where a list belongs, so that menu is left out while
  // its neighbour is kept.
  ASSERT_EQ(c.menus.size(), 1);
  EXPECT_EQ(c.menus[0].first, "view/title");
  EXPECT_EQ(c.viewsContainers[0].second, "box");

  struct Case {
    const char* what;
    const char* manifest;
    bool code;
  };
  const Case cases[] = {
      {"no section", R"({"id":"x"})", false},
      {"a list is no section", R"({"id":"x","vscode":[]})", false},
      {"an empty section is code", R"({"id":"x","vscode":{}})", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExtensionManifest::fromJson(json(c.manifest)).vscodeContribution.has_value(), c.code) << c.what;
  // Here the wrong type raises an error instead of being dropped: "commands" that is no list,
  // "menus" that is no object, and a title that is a number. One such value rejects the whole
  // manifest.
  for (const char* broken : {R"({"id":"x","vscode":{"commands":{}}})", R"({"id":"x","vscode":{"menus":[]}})",
                             R"({"id":"x","vscode":{"commands":[{"command":"c","title":3}]}})"})
    EXPECT_THROW(ExtensionManifest::fromJson(json(broken)), ManifestError) << broken;
}

TEST(VsCodeKey, ParsesKeyTexts) {
  struct Case {
    const char* what;
    const char* text;
    int keys;  // -1: no chord
    int key;
    Qt::KeyboardModifiers modifiers;
  };
  // The plus sign both separates parts and names a key, so "ctrl++" has to read as Ctrl with Plus,
  // and "+" alone as Plus without modifiers. For a chord the table gives the number of key presses
  // and describes just the first, so "ctrl+k ctrl+c" is listed as 2 with K.
  const Case cases[] = {
      {"modifiers in any case", "Ctrl+Shift+P", 1, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier},
      {"a chord with extra blanks", "  ctrl+k    ctrl+c ", 2, Qt::Key_K, Qt::ControlModifier},
      {"ctrl and the plus key", "ctrl++", 1, Qt::Key_Plus, Qt::ControlModifier},
      {"the plus key alone", "+", 1, Qt::Key_Plus, {}},
      {"cmd is the Super key", "cmd+k", 1, Qt::Key_K, Qt::MetaModifier},
      {"equal with shift", "ctrl+shift+=", 1, Qt::Key_Equal, Qt::ControlModifier | Qt::ShiftModifier},
      {"modifiers without a key", "shift+alt", -1, 0, {}},
      {"an unknown name", "f20", -1, 0, {}},
      {"a letter with an accent", "ctrl+é", -1, 0, {}},
      {"a star", "*", -1, 0, {}},
      {"nothing", "", -1, 0, {}},
  };
  for (const Case& c : cases) {
    const auto chord = VsCodeKey::parseChord(c.text);
    // There is no chord to look into here, so the checks below, which dereference it, are skipped.
    if (c.keys < 0) {
      EXPECT_FALSE(chord) << c.what;
      continue;
    }
    ASSERT_TRUE(chord) << c.what;
    EXPECT_EQ(chord->size(), c.keys) << c.what;
    EXPECT_EQ(chord->first().key, c.key) << c.what;
    EXPECT_EQ(chord->first().modifiers(), c.modifiers) << c.what;
  }
}

TEST(VsCodeBridge, TheHostRecordComesFromTheCodeExtensions) {
  Bridge b;
  // "plain" has no "vscode" section and so is not counted as code.
  EXPECT_EQ(ids(b.bridge.codeExtensions()), (QStringList{"a", "b"}));
  EXPECT_TRUE(b.bridge.startsWithWorkspace());
  const auto server = b.bridge.server();
  ASSERT_TRUE(server);
  EXPECT_EQ(server->id, "velmora.vscode-host");
  // The languages of the packages are merged: "python" stands in both an activation event and the
  // list of "a" but appears once, and "toml" comes from the list alone. The workspaceContains
  // event of "b" adds no wildcard.
  EXPECT_EQ(server->languages, (QStringList{"python", "toml"}));
  EXPECT_EQ(server->command, "node");
  // No folder of code is on disk here: left out of the start options, counted above.
  const JsonNode options = b.bridge.initializationOptions();
  EXPECT_EQ(options["extensions"], JsonNode::object());
  EXPECT_EQ(options["theme"].toString(), "dark");

  Bridge none({{"plain", record(R"({"id":"plain"})")}});
  EXPECT_FALSE(none.bridge.hasCode());
  EXPECT_FALSE(none.bridge.startsWithWorkspace());
  EXPECT_FALSE(none.bridge.server());

  Bridge everything({{"a", record(R"({"id":"a","vscode":{"activationEvents":["onLanguage:go"]}})")},
                     {"b", record(R"({"id":"b","vscode":{"activationEvents":["onStartupFinished"]}})")}});
  // One package that starts with the application is enough: its wildcard replaces "go" instead of
  // standing beside it.
  EXPECT_EQ(everything.bridge.server()->languages, QStringList{"*"});
}

TEST(VsCodeBridge, PathsAreThoseOfFileUris) {
  // The percent escape is decoded, so %20 becomes a blank. Another scheme, or a value that is no
  // text, gives no path, and callers have to handle that.
  EXPECT_EQ(VsCodeBridge::path(JsonNode("file:///w/a%20b.txt")), "/w/a b.txt");
  EXPECT_FALSE(VsCodeBridge::path(JsonNode("untitled:1")));
  EXPECT_FALSE(VsCodeBridge::path(JsonNode(3)));
}

TEST(VsCodeBridge, AnswersTheHostsRequests) {
  Bridge b;
  std::shared_ptr<VsCodePrompt> asked;
  JsonNode answer;
  // Plays the user. The prompt is completed inside the signal, so the waiting request can finish.
  // "answer" is captured by reference, so each case sets its own reply before asking.
  QObject::connect(&b.bridge, &VsCodeBridge::prompts, [&](std::shared_ptr<VsCodePrompt> p) {
    asked = p;
    p->complete(answer);
  });
  struct Case {
    const char* what;
    const char* method;
    const char* params;
    JsonNode answer;  // what the user gives
    const char* result;
  };
  // The user's reply to a message is the bare title, and the bridge wraps it back into an object
  // with a "title", as the first case shows. An unknown method is answered with null, not with an
  // error.
  const Case cases[] = {
      {"a chosen button", "window/showMessageRequest", R"({"message":"m","type":2,"actions":[{"title":"Yes"},{"title":7},"x"]})",
       JsonNode("Yes"), R"({"title":"Yes"})"},
      {"a dismissed message", "window/showMessageRequest", R"({"message":"m"})", JsonNode(), "null"},
      {"a pick", "velmora/quickPick", R"({"items":[{"label":"a"},5,{"label":"b","picked":true}],"canPickMany":true})",
       json("[0,1]"), "[0,1]"},
      {"a pick without items", "velmora/quickPick", "{}", JsonNode(), "null"},
      {"an input", "velmora/inputBox", R"({"value":"x","password":true})", JsonNode("y"), R"("y")"},
      {"an unknown method", "velmora/else", "{}", JsonNode(), "null"},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    asked.reset();
    EXPECT_EQ(writeJson(b.ask(c.method, c.params)), c.result) << c.what;
  }
  auto* message = dynamic_cast<VsCodeMessagePrompt*>(asked.get());
  b.ask("window/showMessageRequest", R"({"message":"m","type":2,"actions":[{"title":"Yes"},{"title":7},"x"],"velmoraModal":true})");
  message = dynamic_cast<VsCodeMessagePrompt*>(asked.get());
  ASSERT_TRUE(message);
  // The numeric title becomes the text "7", while the bare "x" is no object and gives no button.
  EXPECT_EQ(message->actions, (QStringList{"Yes", "7"}));
  EXPECT_EQ(message->type, 2);
  EXPECT_TRUE(message->modal);
  // Unlike an unknown method, a known one with a parameter of the wrong type fails the request.
  EXPECT_THROW(b.ask("velmora/inputBox", R"({"value":3})"), std::runtime_error);

  // Edits of "changes" come first; file operations are left alone.
  EXPECT_EQ(writeJson(b.ask("workspace/applyEdit", R"({"edit":{"documentChanges":[
      {"textDocument":{"uri":"file:///w/a"},"edits":[{"newText":"2"}]},{"kind":"rename","oldUri":"x","newUri":"y"}],
      "changes":{"file:///w/a":[{"newText":"1"}]}}})")),
            R"({"applied":true})");
  // Both sources name /w/a, so their edits are merged into one entry for that file, with "1" ahead
  // of "2".
  ASSERT_EQ(b.workbench.edits.size(), 1);
  EXPECT_EQ(b.workbench.edits[0].second.size(), 2);
  EXPECT_EQ(b.workbench.edits[0].second[0]["newText"].toString(), "1");
  // Emptied so that the check below proves the workbench was not called. The reply still says
  // applied, although a rename was all the edit held.
  b.workbench.edits.clear();
  EXPECT_EQ(writeJson(b.ask("workspace/applyEdit", R"({"edit":{"documentChanges":[{"kind":"rename"}]}})")), R"({"applied":true})");
  EXPECT_TRUE(b.workbench.edits.isEmpty());

  // The fake answers true to any save, so this false comes from the bridge itself, which finds no
  // path in an untitled URI.
  EXPECT_EQ(writeJson(b.ask("velmora/save", R"({"uri":"untitled:1"})")), "false");
  EXPECT_EQ(writeJson(b.ask("velmora/save", R"({"uri":"file:///w/a"})")), "true");
  EXPECT_EQ(writeJson(b.ask("velmora/executeCommand", R"({"command":"workbench.action.files.save"})")), "true");
  EXPECT_EQ(writeJson(b.ask("velmora/executeCommand", R"({"command":"nope"})")), "false");
  // An empty text is still a text and gets written. Only a request without the member, as in the
  // last one here, reads the clipboard.
  EXPECT_EQ(writeJson(b.ask("velmora/clipboard", R"({"text":""})")), "null");
  EXPECT_EQ(b.workbench.clipboard, "");
  b.workbench.clipboard = "back";
  EXPECT_EQ(writeJson(b.ask("velmora/clipboard", "{}")), R"("back")");
}

TEST(VsCodeBridge, AppliesTheHostsNotifications) {
  Bridge b;
  QSignalSpy changed(&b.bridge, &VsCodeBridge::changed);
  QSignalSpy opened(&b.bridge, &VsCodeBridge::webviewOpened);
  b.tell("velmora/statusBar", R"({"id":"l5","text":"five","priority":5,"visible":true})");
  b.tell("velmora/statusBar", R"({"id":"r","text":"$(sync~spin) Sync","alignment":"right","priority":900,"visible":true})");
  b.tell("velmora/statusBar", R"({"id":"l100","text":"hundred","priority":100,"visible":true})");
  b.tell("velmora/statusBar", R"({"id":"blank","text":"   ","visible":true})");
  b.tell("velmora/statusBar", R"({"id":"gone","text":"x","visible":true})");
  b.tell("velmora/statusBar", R"({"id":"gone","text":"x"})");
  b.tell("velmora/statusBar", R"({"id":"typed","text":"x","priority":"high","visible":true})");
  QStringList shown;
  for (const VsCodeStatusItem& item : b.bridge.statusItems()) shown.append(item.id);
  // Left items come first, higher priority ahead, so 100 goes before 5, and the right item follows
  // in spite of its 900. The blank text is not shown, "gone" is hidden by an update that lacks
  // "visible", and "typed" is dropped because its priority is a text.
  EXPECT_EQ(shown, (QStringList{"l100", "l5", "r"}));
  // The icon mark is taken out of the text and listed by name, without its "~spin" part, and the
  // blank it leaves is trimmed.
  EXPECT_EQ(b.bridge.statusItems().last().plain(), std::pair(QString("Sync"), QStringList{"sync"}));

  b.tell("velmora/progress", R"({"id":1,"title":"Working"})");
  b.tell("velmora/progress", R"({"id":"none","done":true})");
  // Ending a progress whose id is unknown leaves the running one alone.
  EXPECT_EQ(b.bridge.progress(), QStringList{"Working"});

  b.tell("velmora/context", R"({"key":"ready","value":null})");
  // A key set to null is remembered as present, yet a condition on it does not hold.
  EXPECT_TRUE(b.bridge.contextKeys.contains("ready"));
  EXPECT_FALSE(b.bridge.holds(QStringLiteral("ready")));

  b.tell("velmora/treeView", R"({"view":"t","title":"T","message":"m"})");
  b.tell("velmora/treeView", R"({"view":"t","title":null})");
  b.tell("velmora/treeView", R"({"view":"t","message":"n"})");
  const JsonNode& tree = *b.bridge.treeViews.find("t");
  // Updates are merged member by member. An explicit null overwrites the title, whereas the third
  // message, which has no title, leaves that null in place.
  EXPECT_TRUE(tree.contains("title") && tree["title"].isNull());
  EXPECT_EQ(tree["message"].toString(), "n");
  b.tell("velmora/treeChanged", R"({"view":"t"})");
  b.tell("velmora/treeChanged", R"({"view":"t"})");

  for (const char* page : {R"({"id":"w","url":"http://localhost:1/x"})", R"({"id":"w","url":"https://127.0.0.1:1/x"})"})
    b.tell("velmora/webview", page);
  // Both pages are refused: one names localhost instead of the numeric loopback address, the other
  // uses https.
  EXPECT_EQ(b.bridge.webviews.size(), 0);
  b.tell("velmora/webview", R"({"id":"w","title":"W","url":"http://127.0.0.1:1/x"})");
  b.tell("velmora/webview", R"({"id":"w","title":"W2","url":"http://127.0.0.1:1/x","update":true})");
  b.tell("velmora/webview", R"({"id":"w","title":"W3","url":"http://127.0.0.1:1/x"})");
  // The first and third messages announce a page. The one marked as an update does not, so three
  // accepted messages make two signals.
  EXPECT_EQ(opened.size(), 2);
  EXPECT_EQ(b.bridge.webviews.find("w")->title, "W3");
  const int before = changed.size();
  b.tell("velmora/webviewClosed", R"({"id":"other"})");
  // Closing a page the bridge does not know changes nothing, so listeners are not told.
  EXPECT_EQ(changed.size(), before);

  b.tell("velmora/openExternal", R"({"uri":"file:///etc/passwd"})");
  b.tell("velmora/openExternal", R"({"uri":"mailto:a@example.com"})");
  b.tell("velmora/openFile", R"({"uri":"untitled:1"})");
  b.tell("velmora/openFile", R"({"uri":"file:///w/a","selection":{"start":{"line":2,"character":4}}})");
  b.tell("velmora/reveal", R"({"uri":"file:///w/a"})");
  b.tell("velmora/setSelections", R"({"uri":"file:///w/a","selections":[{"anchor":{"line":1,"character":2},"active":{"line":0,"character":0}}]})");
  b.tell("velmora/setSelections", R"({"uri":"file:///w/a","selections":[3]})");
  b.tell("velmora/updateSetting", R"({"key":"k","value":null})");
  b.tell("velmora/activated", R"({"id":"a"})");
  b.tell("velmora/activated", R"({"id":"a","error":"boom"})");
  b.tell("velmora/output", R"({"channel":"c","text":"line"})");
  b.tell("window/showMessage", R"({"message":"hi","type":1})");
  EXPECT_EQ(b.workbench.calls,
            (QStringList{"external mailto:a@example.com", "open /w/a:3:5", "select /w/a 1,2-0,0", "setting k=null",
                         "warn vscode a failed to start: boom", "message 1 a couldn't start: boom a", "output c:line",
                         "message 1 hi -"}));

  b.bridge.stopped();
  EXPECT_TRUE(b.bridge.statusItems().isEmpty());
  EXPECT_TRUE(b.bridge.progress().isEmpty());
  EXPECT_EQ(b.bridge.contextKeys.size(), 0);
  EXPECT_EQ(b.bridge.webviews.size(), 0);
  EXPECT_EQ(b.bridge.treeViews.size(), 0);
  // The version counter outlives the stop, though the tree view itself is cleared. It stands at 2
  // after the two change messages.
  EXPECT_EQ(*b.bridge.treeVersions.find("t"), 2);
}

TEST(VsCodeBridge, OffersCommandsMenusViewsAndKeys) {
  Bridge b;
  QStringList commands;
  for (const auto& c : b.bridge.commands()) commands.append(c.command.command);
  // "a.secret" is hidden and stays out of this list, but a menu that names it still shows it, as
  // below.
  EXPECT_EQ(commands, QStringList{"a.run"});

  b.tell("velmora/context", R"({"key":"flag","value":true})");
  QStringList menu;
  for (const auto& e : b.bridge.menuItems("editor/context", json(R"({"flag":false})")))
    menu.append(e.item.command + "=" + e.command.title);
  // Groups as texts, a missing one as "z"; the host's flag wins over the caller's.
  EXPECT_EQ(menu, (QStringList{"a.secret=Secret", "a.undeclared=a.undeclared", "a.none2=a.none2",
                               "a.hidden=a.hidden", "a.run=Run"}));

  QStringList views;
  for (const auto& v : b.bridge.views()) views.append(v.view.id + "@" + v.containerTitle);
  // "a.when" is missing because its condition "ready" is not set. The container of "a.lost" does
  // not exist, so the view goes under the package's name.
  EXPECT_EQ(views, (QStringList{"a.tree@Box", "a.lost@Alpha"}));

  const auto keys = b.bridge.keybindingsFor();
  // The binding on "f20" is dropped, since that key text does not parse.
  ASSERT_EQ(keys.size(), 1);
  EXPECT_EQ(keys[0].second.size(), 2);  // the linux text, a chord

  // Kept between key-downs, but not past a change of the active packages.
  run(b.host.setEnabled("a", false));
  // Polled instead of checked once, so the test also passes if the change reaches the bridge a
  // little after setEnabled has finished.
  ASSERT_TRUE(testing_support::waitUntil([&] { return b.bridge.keybindingsFor().isEmpty(); }));

  b.workbench.settings = json(R"({"editor.tabSize":4})");
  // The "config." prefix is looked up in the workbench's settings, here the ones put in place
  // after attaching: 4 > 2 holds.
  EXPECT_TRUE(b.bridge.holds(QStringLiteral("config.editor.tabSize > 2")));
}

TEST(VsCodeBridge, TreeCallsGoThroughTheHostsRequests) {
  Bridge b;
  QStringList sent;
  JsonNode answer;
  // The parameters are taken by value, so they live in the coroutine's frame. "answer" is read by
  // reference when the request runs, so a test sets it before each call.
  b.bridge.request = [&](QString method, JsonNode params) -> QCoro::Task<JsonNode> {
    sent.append(method + " " + writeJson(params));
    co_return answer;
  };
  b.bridge.notify = [&](const QString& method, const JsonNode& params) { sent.append(method + " " + writeJson(params)); };
  answer = json(R"({"items":[{"handle":1,"label":"x","collapsible":1,"icon":{"codicon":"file"}},4]})");
  const auto items = run(b.bridge.treeChildren("v", std::nullopt));
  ASSERT_EQ(items.size(), 1);
  // A numeric handle is turned into text, and the entry that is no object is dropped, which leaves
  // one item.
  EXPECT_EQ(items[0].handle, "1");
  EXPECT_EQ(items[0].codicon, "file");
  answer = json(R"({"items":null})");
  EXPECT_TRUE(run(b.bridge.treeChildren("v", QStringLiteral("1"))).isEmpty());
  answer = json(R"({"items":[{"handle":"1","tooltip":3}]})");
  // A tooltip of the wrong type fails the whole answer, although a bare number in the list was
  // merely skipped.
  EXPECT_THROW(run(b.bridge.treeChildren("v", std::nullopt)), std::runtime_error);
  run(b.bridge.treeItemClicked("v", items[0]));
  b.bridge.closeWebview("none");
  answer = JsonNode(true);
  EXPECT_TRUE(run(b.bridge.openWebviewView("wv")));
  // For the top level the "handle" member is left out, not sent as null. Closing a page is
  // reported to the host even for an id the bridge never opened.
  EXPECT_EQ(sent, (QStringList{R"(velmora/treeChildren {"view":"v"})", R"(velmora/treeChildren {"view":"v","handle":"1"})",
                               R"(velmora/treeChildren {"view":"v"})", R"(velmora/treeSelected {"view":"v","handle":"1"})",
                               R"(velmora/webviewClosed {"id":"none"})", R"(velmora/openWebviewView {"view":"wv"})"}));
}
