/*
 * Runs LanguageServers against one or two scripted server processes and checks both what a caller
 * gets back and what each server was sent. Window and Tabs play the application's part: they
 * supply the folder, the launcher, the server list and the text of open tabs. Servers ties them
 * together and waits until the document has been opened on its servers. A test then drives a
 * request with run and reads the per-server logs. Server "a" comes before "b" in the list, and the
 * tests of fallback and of merged answers rely on that order.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include "core/log.h"
#include "core/log_file_io.h"
#include "fake_server.h"
#include "lsp/language_servers.h"
#include "lsp/workspace_edit.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "workspace/fs_io.h"

using lsp_testing::FakeLog;
using lsp_testing::methods;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// The folder's files, and open tabs whose text stands for theirs.
class Tabs : public EditableDocuments {
 public:
  explicit Tabs(const QString& root) : fs(std::make_shared<IoFs>(QDir::cleanPath(root))) {}
  std::shared_ptr<WorkspaceFs> workspace() const override { return fs; }
  // An open tab with empty text gives an empty string, while nullopt says that the path has no
  // tab.
  std::optional<QString> openText(const QString& path) const override {
    return texts.contains(path) ? std::optional(texts.value(path)) : std::nullopt;
  }
  // The text goes into the map and not to disk, so a test reads the outcome of an edit from texts.
  void replaceOpenText(const QString& path, const QString& text) override { texts[path] = text; }
  std::shared_ptr<IoFs> fs;
  QHash<QString, QString> texts;
};

// A folder on disk, this computer as the target, the python servers given.
class Window : public LspWindow {
 public:
  // Must stay above tabs, whose initializer reads this path: members are built in the order they
  // are declared. The folder is removed when the window goes.
  QTemporaryDir dir;
  Tabs tabs{dir.path()};
  EditableDocuments* documents() override { return &tabs; }
  // Must stay above appLog, which is constructed from it.
  LogFile logFile{[] { return QString(); }};
  AppLog appLog{logFile};
  // Handed out by languageServersFor whatever language is asked for, so a test fills it before
  // opening a document.
  QList<LanguageServerContribution> servers;
  QList<std::shared_ptr<RunSession>> sessions;
  std::optional<LspWorkspace> workspace() const override {
    return LspWorkspace{dir.path(), QDir(dir.path()).dirName()};
  }
  std::optional<SetupTarget> lspTarget() override {
    return SetupTarget{"local", "this computer", "linux", localLauncher(), std::nullopt};
  }
  // The newest session comes first.
  void addSession(std::shared_ptr<RunSession> session) override { sessions.prepend(std::move(session)); }
  void showSession(const std::shared_ptr<RunSession>&) override {}
  QCoro::Task<InsertionOrderedMap<QString>> workspaceSnapshot() override { co_return InsertionOrderedMap<QString>(); }
  QCoro::Task<std::optional<QString>> toolPathFor(QString, QString) override { co_return std::nullopt; }
  void diagnosticsChanged(const std::optional<QString>&) override {}
  QList<LanguageServerContribution> languageServersFor(const QString&) const override { return servers; }
  std::optional<QString> languageForPath(const QString&) const override { return QStringLiteral("python"); }
  QList<JsonSchemaAssociation> jsonSchemas() const override { return {}; }
  QCoro::Task<QString> readFile(QString) override { co_return QString(); }
  AppLog& log() override { return appLog; }
};

// A scripted server with these capabilities and canned answers.
LanguageServerContribution server(const QString& id, const FakeLog& log, const QString& caps, const QString& answers,
                                  const QString& publish = {}) {
  LanguageServerContribution c;
  c.id = id;
  c.label = id;
  c.languages = {"python"};
  c.command = "python3";
  c.args = {lsp_testing::fakeServerScript()};
  // The fake gets its whole script through the environment: the file to log to, the capabilities
  // to declare and the answers, a JSON object keyed by method name.
  c.env = {{"FAKE_LSP_LOG", log.path()}, {"FAKE_LSP_CAPS", caps}, {"FAKE_LSP_ANSWERS", answers}};
  if (!publish.isEmpty()) c.env.insert("FAKE_LSP_PUBLISH", publish);
  return c;
}

struct Servers {
  Window window;
  FakeLog logA;
  FakeLog logB;
  // Declared after the window and the logs so that it is destroyed before them: it was built on
  // the window, and its server processes log into the folders that the logs own.
  std::unique_ptr<LanguageServers> servers;
  // The offsets in the tests count from here: "os" on the first line is 7 to 9, the line break is
  // at 9 and the text is 15 characters long.
  QString text = "import os\nos.pa";
  QString path;
  // Two servers, each opened with the document; "ROOT" in the answers stands
  // for the workspace folder's URI.
  Servers(const QString& capsA, QString answersA, const QString& capsB = {}, QString answersB = {},
          const QString& publishA = {}) {
    // The temporary folder's name is known only at run time, so the answers carry "ROOT" until
    // here. They are taken by value because replace changes the string in place.
    const QString root = QUrl::fromLocalFile(window.dir.path()).toString();
    window.servers = {server("a", logA, capsA, answersA.replace("ROOT", root), publishA)};
    // Empty capabilities for b mean a test with a single server.
    if (!capsB.isEmpty()) window.servers.append(server("b", logB, capsB, answersB.replace("ROOT", root)));
    servers = std::make_unique<LanguageServers>(window);
    path = window.dir.filePath("m.py");
    window.tabs.texts[path] = text;
    // The callback looks the text up when it is called, so a later change to the tab is seen
    // without opening the document again. It captures this, so a Servers must stay where it was
    // built.
    servers->opened(path, "python", [this] { return window.tabs.texts.value(path); });
    // An EXPECT, since the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(waitUntil([&] { return servers->running().size() == window.servers.size(); }));
    // A running server may not have read the document yet. Waiting for didOpen puts the opening in
    // the log before a test goes on to read it.
    logA.waitFor("textDocument/didOpen");
    if (!capsB.isEmpty()) logB.waitFor("textDocument/didOpen");
  }
};

// A JSON array of numbered labels: items(2) gives [{"label":"item0"},{"label":"item1"}]. The
// numbers let a test see which end of a long list was kept.
QString items(int count) {
  QJsonArray list;
  for (int i = 0; i < count; ++i) list.append(QJsonObject{{"label", QString("item%1").arg(i)}});
  return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

TEST(LanguageFeatures, CompletionSendsThePendingChangeAndTakesAtMost2000Items) {
  Servers s(R"({"completionProvider": {"triggerCharacters": ["."]}})",
          QString(R"({"textDocument/completion": {"isIncomplete": true, "items": %1}})").arg(items(2500)));
  EXPECT_TRUE(s.servers->canComplete(s.path));
  EXPECT_EQ(s.servers->triggerCharacters(s.path), QSet<QString>{"."});
  // The text grows to 16 characters, and completion is asked for at its end. Nothing waits between
  // changed and complete, so the log shows whether the request itself pushes the change out first.
  // The second completion has no new text and must not send another didChange.
  s.text += "t";
  s.window.tabs.texts[s.path] = s.text;
  s.servers->changed(s.path);
  const LspCompletions got = run(s.servers->complete(s.path, s.text, s.text.size(), QString(".")));
  EXPECT_EQ(got.suggestions.size(), 2000);
  EXPECT_TRUE(got.incomplete);
  EXPECT_EQ(got.suggestions[0].label, "item0");
  run(s.servers->complete(s.path, s.text, s.text.size(), QString("x")));
  const auto log = s.logA.read();
  QStringList sent;
  QList<QJsonObject> contexts;
  for (const auto& r : log) {
    if (r.method().startsWith("textDocument/")) sent.append(r.method());
    if (r.method() == "textDocument/completion")
      contexts.append(r.message["params"].toObject()["context"].toObject());
  }
  EXPECT_EQ(sent, (QStringList{"textDocument/didOpen", "textDocument/didChange", "textDocument/completion",
                                "textDocument/completion"}));
  // In the protocol, kind 2 is a completion set off by a trigger character and kind 1 one that was
  // invoked. The "x" is not among the declared characters, so it is sent as kind 1 and the
  // character is left out.
  ASSERT_EQ(contexts.size(), 2);
  EXPECT_EQ(contexts[0], (QJsonObject{{"triggerKind", 2}, {"triggerCharacter", "."}}));
  EXPECT_EQ(contexts[1], (QJsonObject{{"triggerKind", 1}})) << "a character the server did not declare";
}

// The two servers' answers also differ in form, a markup object and a bare string. Each text is
// trimmed before joining, so " A " gives "A", and one that is blank after trimming is dropped
// along with its separator.
TEST(LanguageFeatures, HoverJoinsTheServersTexts) {
  const struct {
    const char* what;
    QString b;
    std::optional<QString> text;
  } cases[] = {
      {"two texts", R"({"textDocument/hover": {"contents": "B"}})", "A\n\n---\n\nB"},
      {"a blank one adds nothing", R"({"textDocument/hover": {"contents": "  "}})", "A"},
  };
  for (const auto& c : cases) {
    Servers s(R"({"hoverProvider": true})", R"({"textDocument/hover": {"contents": {"kind": "markdown", "value": " A "}}})",
            R"({"hoverProvider": true})", c.b);
    EXPECT_EQ(run(s.servers->hover(s.path, s.text, 3)), c.text) << c.what;
  }
}

TEST(LanguageFeatures, DefinitionAsksOnUntilATargetAndReferencesStayInside) {
  const QString range = R"({"start": {"line": 4, "character": 2}, "end": {"line": 4, "character": 5}})";
  const QString other = R"({"start": {"line": 9, "character": 0}, "end": {"line": 9, "character": 1}})";
  const QString caps = R"({"definitionProvider": true, "referencesProvider": true})";
  const struct {
    const char* what;
    QString b;
    DefinitionTarget target;
  } cases[] = {
      {"a location link: its selection range", QString(R"({"textDocument/definition": [{"targetUri": "ROOT/x.py",
         "targetRange": %2, "targetSelectionRange": %1}]})").arg(range, other),
       {std::nullopt, 5, 3, std::nullopt}},
      {"outside the workspace", QString(R"({"textDocument/definition": {"uri": "file:///usr/lib/x.py", "range": %1}})").arg(range),
       {std::nullopt, 5, 3, "/usr/lib/x.py"}},
  };
  for (const auto& c : cases) {
    const QString references = QString(R"([{"uri": "ROOT/x.py", "range": %1}, {"uri": "file:///etc/x", "range": %1},
        {"uri": "ROOT/x.py", "range": %1}, {"uri": "ROOT/y.py", "range": %2}])").arg(range, other);
    QString b = c.b;
    b.chop(1);  // the closing brace: the references join the answers
    b += QString(R"(, "textDocument/references": %1})").arg(references);
    // Server a answers the definition with an empty list, which must count as no target and pass
    // the question on to b.
    Servers s(caps, QString(R"({"textDocument/definition": [], "textDocument/references": %1})").arg(references), caps, b);
    DefinitionTarget want = c.target;
    // A target inside the workspace is given by path and one outside by outsidePath, never both
    // here. The inside path can be filled in only now that the temporary folder exists.
    if (!want.outsidePath) want.path = s.window.dir.filePath("x.py");
    EXPECT_EQ(run(s.servers->definition(s.path, s.text, 0)), std::optional(want)) << c.what;
    // Each server sends the same four locations. Of the eight, the two in /etc are dropped, the
    // four in x.py become one and the two in y.py become one.
    const QList<LspReference> refs = run(s.servers->references(s.path, s.text, 0));
    EXPECT_EQ(refs, (QList<LspReference>{{s.window.dir.filePath("x.py"), 5, 3}, {s.window.dir.filePath("y.py"), 10, 1}}))
        << c.what << ": both servers' duplicates appear once, outside ones not at all";
  }
}

// A range on the document's first line, from one character to another.
QString firstLine(int from, int to) {
  // The end is exclusive, as in the protocol: firstLine(7, 9) covers "os" in "import os".
  return QString(R"({"start": {"line": 0, "character": %1}, "end": {"line": 0, "character": %2}})").arg(from).arg(to);
}

// A null answer and a default-behaviour answer differ: null is a refusal and ends the rename,
// while the other hands the choice back to the word search in the text.
TEST(LanguageFeatures, PrepareRenameTakesTheServersRangeElseTheWordAround) {
  const QString prepare = R"({"renameProvider": {"prepareProvider": true}})";
  // Offsets count UTF-16 units, and this letter takes two. In the case that uses it the name
  // starts at 2, has six units before this letter and so ends at 10.
  const QString script = QString::fromUcs4(U"\U0001D49C");  // a letter outside the first plane
  const struct {
    const char* what;
    QString caps;
    QString answer;  // the prepareRename result, JSON
    QString text;
    qsizetype offset;
    std::optional<RenameTarget> want;
  } cases[] = {
      {"a range with a placeholder", prepare, QString(R"({"range": %1, "placeholder": "P"})").arg(firstLine(7, 9)),
       "import os", 8, RenameTarget{7, 9, "P"}},
      {"a bare range: the text in it", prepare, firstLine(0, 6), "import os", 2, RenameTarget{0, 6, "import"}},
      {"null: nothing to rename", prepare, "null", "import os", 2, std::nullopt},
      {"the default behaviour: the word", prepare, R"({"defaultBehavior": true})", "import os", 3,
       RenameTarget{0, 6, "import"}},
      {"no prepare support, just after the word", R"({"renameProvider": true})", "null", "x = ab_1 + 2", 8,
       RenameTarget{4, 8, "ab_1"}},
      {"letters of any script", R"({"renameProvider": true})", "null",
       QString::fromUtf8("f(ñandú$") + script + ")", 4, RenameTarget{2, 10, QString::fromUtf8("ñandú$") + script}},
      {"between two operators: none", R"({"renameProvider": true})", "null", "a + - b", 3, std::nullopt},
  };
  for (const auto& c : cases) {
    Servers s(c.caps, QString(R"({"textDocument/prepareRename": %1})").arg(c.answer));
    EXPECT_TRUE(s.servers->canRename(s.path));
    EXPECT_EQ(run(s.servers->prepareRename(s.path, c.text, c.offset)), c.want) << c.what;
    // A server that declares renaming without prepareProvider must not be sent the request, and
    // the word is then found from the text alone.
    const bool asked = methods(s.logA.read()).contains("textDocument/prepareRename");
    EXPECT_EQ(asked, c.caps == prepare) << c.what;
  }
}

// Server a answers null, so the edit comes from b. The edit's offsets hold only for the text that
// was sent, which is why a tab that changed meanwhile must be left alone.
TEST(LanguageFeatures, RenameAppliesTheFirstEditUnlessTheTextMovedOn) {
  const QString caps = R"({"renameProvider": true})";
  const QString edit =
      QString(R"({"textDocument/rename": {"changes": {"ROOT/m.py": [{"range": %1, "newText": "sys"}]}}})")
          .arg(firstLine(7, 9));
  const struct {
    const char* what;
    QString typed;  // typed into the tab while the servers worked
    bool applied;
    QString text;
  } cases[] = {
      {"the second server's edit lands in the tab", "", true, "import sys\nos.pa"},
      {"typed meanwhile: refused, nothing lands at shifted offsets", "# ", false, "# import os\nos.pa"},
  };
  for (const auto& c : cases) {
    Servers s(caps, R"({"textDocument/rename": null})", caps, edit);
    const QString asked = s.text;
    // A QCoro task starts running at the call, not when it is awaited. The request is therefore
    // under way when the next line changes the tab, and run then waits for the outcome.
    QCoro::Task<bool> renaming = s.servers->rename(s.path, asked, 8, "sys");
    // With "# " typed in front, characters 7 to 9 are no longer "os" but the "t " of "import ".
    // Applying the edit there would give "# imporsysos".
    s.window.tabs.texts[s.path] = c.typed + asked;
    EXPECT_EQ(run(std::move(renaming)), c.applied) << c.what;
    EXPECT_EQ(s.window.tabs.texts.value(s.path), c.text) << c.what;
    EXPECT_FALSE(QFile::exists(s.path)) << c.what << ": an open tab takes its edits in memory";
    EXPECT_TRUE(methods(s.logA.read()).contains("textDocument/rename")) << c.what;
  }
}

// Both servers' lists are merged, preferred actions first, and within each group the servers'
// order holds: B and E, then A, 7 and C. The disabled D and the entry that is no object are left
// out, while the title 7, a number, is kept as text.
TEST(LanguageFeatures, CodeActionsComePreferredFirstWithTheDiagnosticsTheyTouch) {
  const QString caps = R"({"codeActionProvider": true})";
  // Three diagnostics on the first line: ending before the range, starting at its end, after it.
  const QString publish = QString(R"([{"uri": "URI", "diagnostics": [{"range": %1, "message": "before"},
      {"range": %2, "message": "touching"}, {"range": %3, "message": "after"}]}])")
                              .arg(firstLine(0, 1), firstLine(5, 6), firstLine(7, 8));
  Servers s(caps,
            R"({"textDocument/codeAction": [{"title": "A"}, {"title": "D", "disabled": {"reason": "no"}},
                {"title": "B", "isPreferred": true, "kind": "quickfix"}, "not an action", {"title": 7}]})",
            caps,
            R"({"textDocument/codeAction": [{"title": "C", "isPreferred": "yes"}, {"title": "E", "isPreferred": true}]})",
            publish);
  // Servers publish diagnostics on their own, not as an answer, so without this wait the request
  // could go out with none to attach.
  ASSERT_TRUE(waitUntil([&] { return s.servers->diagnosticsFor(s.path).size() == 3; }));
  EXPECT_TRUE(s.servers->canCodeAction(s.path));
  // The range 2 to 5 shares no character with the diagnostic at 5 to 6, as ends are exclusive, but
  // meeting at 5 is enough for it to be sent.
  const QList<LspCodeAction> actions = run(s.servers->codeActions(s.path, s.text, 2, 5, QStringList{"quickfix"}));
  QStringList titles;
  for (const LspCodeAction& a : actions) titles.append(a.title + (a.isPreferred ? "*" : ""));
  EXPECT_EQ(titles, (QStringList{"B*", "E*", "A", "7", "C"})) << "only the value true prefers an action";
  ASSERT_FALSE(actions.isEmpty());
  EXPECT_EQ(actions[0].kind, "quickfix");
  // Only server a published diagnostics, yet the request to b must carry the touching one too.
  for (const FakeLog* log : {&s.logA, &s.logB})
    for (const auto& r : log->read()) {
      if (r.method() != "textDocument/codeAction") continue;
      const QJsonObject params = r.message["params"].toObject();
      const QJsonObject context = params["context"].toObject();
      QStringList sent;
      for (const QJsonValue& d : context["diagnostics"].toArray()) sent.append(d.toObject()["message"].toString());
      EXPECT_EQ(sent, QStringList{"touching"}) << "the diagnostics as received, those touching the range";
      EXPECT_EQ(context["only"], (QJsonArray{"quickfix"}));
      EXPECT_EQ(params["range"].toObject(), QJsonDocument::fromJson(firstLine(2, 5).toUtf8()).object());
    }
}

// An action with neither edit nor command is resolved first, provided the server offers that. One
// that already has either is used as it came, so the third case sends no resolve although the
// server supports it. In that case command is a string, the protocol's bare command form; in the
// last it is an object inside an action.
TEST(LanguageFeatures, ApplyingACodeActionResolvesItAndRunsItsCommand) {
  const QString edit = QString(R"({"changes": {"ROOT/m.py": [{"range": %1, "newText": "sys"}]}})").arg(firstLine(7, 9));
  const struct {
    const char* what;
    QString caps;
    QString action;     // as offered
    QString resolved;   // what codeAction/resolve answers
    QStringList asked;  // what was sent for it
    QString text;
    QJsonValue arguments;  // of the command run
  } cases[] = {
      {"neither edit nor command: resolved, then its edit", R"({"codeActionProvider": {"resolveProvider": true}})",
       R"({"title": "Use sys", "data": 1})", QString(R"({"title": "Use sys", "edit": %1})").arg(edit),
       {"codeAction/resolve"}, "import sys\nos.pa", {}},
      {"no resolve support: nothing asked, nothing changed", R"({"codeActionProvider": true})",
       R"({"title": "Use sys"})", "null", {}, "import os\nos.pa", {}},
      {"a bare command runs as it came", R"({"codeActionProvider": {"resolveProvider": true}})",
       R"({"title": "Run", "command": "x.run", "arguments": [1, "two"]})", "null", {"workspace/executeCommand"},
       "import os\nos.pa", QJsonArray{1, "two"}},
      {"an edit, then its command, with no arguments", R"({"codeActionProvider": true})",
       QString(R"({"title": "Both", "edit": %1, "command": {"title": "t", "command": "x.after"}})").arg(edit), "null",
       {"workspace/executeCommand"}, "import sys\nos.pa", QJsonArray{}},
  };
  for (const auto& c : cases) {
    Servers s(c.caps, QString(R"({"textDocument/codeAction": [%1], "codeAction/resolve": %2})").arg(c.action, c.resolved));
    const QList<LspCodeAction> actions = run(s.servers->codeActions(s.path, s.text, 0, 0));
    ASSERT_EQ(actions.size(), 1) << c.what;
    // True does not mean that something changed: the action that cannot be resolved leaves the
    // text alone and still gives true.
    EXPECT_TRUE(run(s.servers->applyCodeAction(actions[0]))) << c.what;
    EXPECT_EQ(s.window.tabs.texts.value(s.path), c.text) << c.what;
    QStringList asked;
    QJsonValue arguments;
    // The log also holds the opening of the document and the request for actions, so just the two
    // messages that applying may cause are picked out, in the order they were read.
    for (const auto& r : s.logA.read())
      if (r.method() == "codeAction/resolve" || r.method() == "workspace/executeCommand") {
        asked.append(r.method());
        arguments = r.message["params"].toObject()["arguments"];
      }
    EXPECT_EQ(asked, c.asked) << c.what;
    if (!c.arguments.isUndefined()) EXPECT_EQ(arguments, c.arguments) << c.what;
  }
}

TEST(LanguageFeatures, ACodeActionOfAServerGoneIsNotApplied) {
  // Lives outside the inner block so that it outlasts the servers it came from.
  LspCodeAction orphan;
  {
    Servers s(R"({"codeActionProvider": true})", R"({"textDocument/codeAction": [{"title": "A", "command": "x"}]})");
    const QList<LspCodeAction> actions = run(s.servers->codeActions(s.path, s.text, 0, 0));
    ASSERT_EQ(actions.size(), 1);
    orphan = actions[0];
    // Two stages are checked: here the server is stopped while its LanguageServers still exists,
    // and applying must return false. After the block that object is gone as well.
    run(s.servers->stopAll());
    EXPECT_FALSE(run(s.servers->applyCodeAction(orphan))) << "stopped";
  }
  // The action refers to its server without owning it, so holding on to an action does not keep
  // the server alive.
  EXPECT_TRUE(orphan.server.expired());
}

// An empty list is an answer, meaning nothing to change, and ends the search with 0 edits. Null is
// no answer and passes the question to the next server, with nullopt once none is left.
TEST(LanguageFeatures, FormattingTakesTheFirstListAnswer) {
  const QString caps = R"({"documentFormattingProvider": true})";
  // The 5 is not an edit object and must be dropped, so this list counts as one edit.
  const QString oneEdit = QString(R"([{"range": %1, "newText": "X"}, 5])").arg(firstLine(0, 1));
  const struct {
    const char* what;
    QString a;
    QString b;
    std::optional<int> edits;
  } cases[] = {
      {"null, then an empty list: no edits", "null", "[]", 0},
      {"null from all: none", "null", "null", std::nullopt},
      {"a list: its objects; the second server is not asked", oneEdit, "[]", 1},
  };
  for (const auto& c : cases) {
    Servers s(caps, QString(R"({"textDocument/formatting": %1})").arg(c.a), caps,
              QString(R"({"textDocument/formatting": %1})").arg(c.b));
    EXPECT_TRUE(s.servers->canFormat(s.path));
    // The 3 is the indent width and must arrive as tabSize in the request's options.
    const std::optional<QJsonArray> edits = run(s.servers->formatEdits(s.path, 3));
    EXPECT_EQ(edits ? std::optional(int(edits->size())) : std::nullopt, c.edits) << c.what;
    for (const auto& r : s.logA.read())
      if (r.method() == "textDocument/formatting")
        EXPECT_EQ(r.message["params"].toObject()["options"].toObject(),
                  (QJsonObject{{"tabSize", 3}, {"insertSpaces", true}}));
    // Server b is asked in the two cases where a answers null. An empty optional also compares
    // unequal to 1, so the case without any edits expects b to be asked.
    EXPECT_EQ(methods(s.logB.read()).contains("textDocument/formatting"), c.edits != 1) << c.what;
  }
}

}  // namespace
