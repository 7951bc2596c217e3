// The VS Code extension host as a language server: real Node.js running
// assets/vscode/host.js with a probe extension that reports what it sees.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "core/log.h"
#include "core/log_file_io.h"
#include "extensions/extension_host.h"
#include "extensions/vscode_folders.h"
#include "l10n/l10n.h"
#include "lsp/language_servers.h"
#include "support/event_loop.h"
#include "support/stores/memory_store.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// The least a window can offer the servers: one open folder and a place for sessions. Language
// servers, schemas, snapshots and tool paths all come back empty, so the only process the tests
// expect is the extension host.
class Window : public LspWindow {
 public:
  QTemporaryDir dir;
  LogFile logFile{[] { return QString(); }};
  // Built from logFile, so it has to be declared after it: members are initialised in declaration
  // order.
  AppLog appLog{logFile};
  // Set to the temporary folder by the constructor. A test resets it before its first request to
  // get a window without a folder.
  std::optional<LspWorkspace> ws;
  // Newest first, since addSession prepends. The tests use only the count: 0 proves no host was
  // launched, 1 that a second start added none.
  QList<std::shared_ptr<RunSession>> sessions;

  Window() { ws = LspWorkspace{dir.path(), QDir(dir.path()).dirName()}; }
  std::optional<LspWorkspace> workspace() const override { return ws; }
  std::optional<SetupTarget> lspTarget() override { return std::nullopt; }  // the host runs here anyway
  void addSession(std::shared_ptr<RunSession> session) override { sessions.prepend(std::move(session)); }
  void showSession(const std::shared_ptr<RunSession>&) override {}
  QCoro::Task<InsertionOrderedMap<QString>> workspaceSnapshot() override { co_return {}; }
  QCoro::Task<std::optional<QString>> toolPathFor(QString, QString) override { co_return std::nullopt; }
  void diagnosticsChanged(const std::optional<QString>&) override {}
  QList<LanguageServerContribution> languageServersFor(const QString&) const override { return {}; }
  std::optional<QString> languageForPath(const QString&) const override { return QStringLiteral("plaintext"); }
  QList<JsonSchemaAssociation> jsonSchemas() const override { return {}; }
  QCoro::Task<QString> readFile(QString) override { co_return QString(); }
  AppLog& log() override { return appLog; }
};

// Only the host's console lines matter here.
class Workbench : public VsCodeWorkbench {
 public:
  // Kept in order of arrival, because one test compares the whole list and so also notices a line
  // too many.
  QStringList lines;
  std::optional<QString> workspaceRoot() const override { return std::nullopt; }
  JsonNode vscodeSettings() const override { return JsonNode::object(); }
  void setVscodeSetting(const QString&, const JsonNode&) override {}
  bool darkTheme() const override { return false; }
  QCoro::Task<bool> applyEdits(QList<std::pair<QString, QList<JsonNode>>>) override { co_return false; }
  QCoro::Task<bool> savePath(QString) override { co_return false; }
  QCoro::Task<bool> runBuiltinCommand(QString) override { co_return false; }
  void showMessage(const QString&, int, const std::optional<QString>&) override {}
  void output(const QString& channel, const QString& text) override {
    // Text on other channels is dropped, or it would turn up in the exact comparison of lines.
    if (channel == QLatin1String("console")) lines.append(text);
  }
  void showOutput() override {}
  void openFile(const QString&, std::optional<std::pair<int, int>>) override {}
  void openExternal(const QUrl&) override {}
  void selectInEditor(const QString&, int, int, int, int) override {}
  QString readClipboard() override { return {}; }
  void writeClipboard(const QString&) override {}
  void logWarning(const QString&, const QString&) override {}
};

// A complete host set-up for one test. Members are destroyed in reverse order, so servers goes
// first, while the window and bridge it was given still exist.
struct Host {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  ExtensionHost extensions{QStringLiteral(VELMORA_FIXTURES "/extensions")};
  Workbench workbench;
  VsCodeBridge bridge;
  Window window;
  LanguageServers servers{window};

  // The activation event is written into the probe's manifest. With the default "*" an extension
  // is activated at startup, whatever files are open.
  explicit Host(const QString& activation = QStringLiteral("*")) {
    // The probe's files are copied before load, under the same id as the store entry below, so
    // that folder and manifest belong together.
    run(copyVsCodeExtension("test.probe", QStringLiteral(VELMORA_FIXTURES "/vscode/probe")));
    store->values.insert("test.probe", QStringLiteral(R"({"manifest":{"id":"test.probe","vscode":{"activationEvents":["%1"]}},"files":{},"source":null})")
                                           .arg(activation));
    run(extensions.load(store));
    bridge.attach(&extensions, &workbench);
    servers.setVsCode(&bridge);
  }
  // An editor as the window reports it: a path and one empty selection, anchor and active both at
  // 0:0. It carries no document text, so any text the probe answers with must have come through
  // opened and changed.
  JsonNode editor(const QString& path) {
    const JsonNode at = JsonNode::object({{"line", 0}, {"character", 0}});
    return JsonNode::object({{"path", path},
                             {"selections", JsonNode::array({JsonNode::object({{"anchor", at}, {"active", at}})})},
                             {"tabSize", 2},
                             {"insertSpaces", true}});
  }
};

// Runs the task to its end and gives back the message it threw. Success gives an empty string, so
// comparing with an expected message also fails when the request wrongly succeeds.
QString failure(QCoro::Task<JsonNode> task) {
  try {
    run(std::move(task));
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

}  // namespace

TEST(VsCodeChannel, WithoutAFolderNothingStarts) {
  Host h;
  h.window.ws.reset();
  EXPECT_EQ(failure(h.servers.vscodeRequest("velmora/treeChildren", JsonNode::object())),
            AppLocalizations::current().vsCodeExtensionsArentRunning());
  EXPECT_TRUE(h.window.sessions.isEmpty());
}

TEST(VsCodeChannel, CommandsSeeTheEditorAsTypedAndEditorChangesFollowEdits) {
  Host h;
  ASSERT_TRUE(run(h.servers.startVsCodeHost()));
  // A finished start is not enough to go on: the tests wait until the context key probe.ready has
  // come through the bridge.
  ASSERT_TRUE(waitUntil([&] { return h.bridge.contextKeys.contains("probe.ready"); }));
  EXPECT_EQ(h.bridge.statusItems().size(), 1);
  QString text = "one";
  const QString path = h.window.dir.filePath("a.txt");
  // The callback refers to the local variable, so assigning to text is like typing: the servers
  // see the new value the next time they ask.
  h.servers.opened(path, QStringLiteral("plaintext"), [&] { return text; });
  const QString other = h.window.dir.filePath("b.txt");
  // Pins the opening to the first text. If text were reassigned before the document had been read,
  // the open line could already say "two".
  ASSERT_TRUE(waitUntil([&] { return h.workbench.lines.contains("open one"); }));

  // The pending edit goes before the command.
  text = "two";
  // Only the path is passed; the new text is fetched through the callback given to opened.
  h.servers.changed(path);
  const JsonNode answer = run(h.servers.runVsCodeCommand("probe.echo", JsonNode::array({7}), h.editor(path)));
  EXPECT_EQ(writeJson(answer), R"({"arg":7,"text":"two"})");

  // Likewise before an editor change; a file the host has not open sends nothing.
  text = "three";
  h.servers.changed(path);
  // Three editor changes with different effects. The unopened b.txt gives no line, no editor gives
  // "editor none", and a.txt gives "change three" and then "editor three". That "editor none"
  // comes before "change three" shows that the pending edit was held until an editor change for
  // its own file.
  h.servers.vscodeEditorChanged(h.editor(other));
  h.servers.vscodeEditorChanged(std::nullopt);
  h.servers.vscodeEditorChanged(h.editor(path));
  ASSERT_TRUE(waitUntil([&] { return h.workbench.lines.contains("editor three"); }));
  // The "editor two" in the list comes from the editor passed along with probe.echo, not from
  // vscodeEditorChanged.
  EXPECT_EQ(h.workbench.lines,
            (QStringList{"open one", "change two", "editor two", "editor none", "change three", "editor three"}));
}

// A menu's resource goes as VS Code's window marshals a URI; the command gets a Uri, also inside
// an array, and anything else as it was.
TEST(VsCodeChannel, MarshalledUrisReachTheCommandAsUris) {
  Host h;
  ASSERT_TRUE(run(h.servers.startVsCodeHost()));
  ASSERT_TRUE(waitUntil([&] { return h.bridge.contextKeys.contains("probe.ready"); }));
  // $mid is the marker that makes this a URI. The last row below has scheme and path but no $mid,
  // and must not be converted.
  const JsonNode uri = JsonNode::object({{"$mid", 1}, {"scheme", "file"}, {"path", "/w/a b.py"}});
  // In the answer, uri is the path of a first argument that arrived as a Uri, and all is the
  // number of Uris in the array after it: 2 for [uri, uri]. Both are null when nothing was
  // converted.
  struct Row {
    const char* what;
    JsonNode args;
    QString answer;
  } rows[] = {
      {"a URI and an array of them", JsonNode::array({uri, JsonNode::array({uri, uri})}), R"({"uri":"/w/a b.py","all":2})"},
      {"a plain path stays a string", JsonNode::array({"/w/a b.py"}), R"({"uri":null,"all":null})"},
      {"an object without the marker stays an object",
       JsonNode::array({JsonNode::object({{"scheme", "file"}, {"path", "/w"}})}), R"({"uri":null,"all":null})"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(writeJson(run(h.servers.runVsCodeCommand("probe.uri", r.args, std::nullopt))), r.answer) << r.what;
}

// Extensions read any open document (merge-conflict scans every one), whatever woke them and
// whether or not the file has a language.
TEST(VsCodeChannel, EveryDocumentReachesTheHostThoseWithoutALanguageAsPlainText) {
  Host h(QStringLiteral("onStartupFinished"));
  ASSERT_TRUE(run(h.servers.startVsCodeHost()));
  ASSERT_TRUE(waitUntil([&] { return h.bridge.contextKeys.contains("probe.ready"); }));
  const QString path = h.window.dir.filePath("conflict.orig");
  h.servers.opened(path, std::nullopt, [] { return QStringLiteral("bare"); });
  h.servers.opened(h.window.dir.filePath("a.py"), QStringLiteral("python"), [] { return QStringLiteral("py"); });
  // Waits for the second document only. The next line then expects the first without waiting, so
  // it relies on documents being opened in the order they were reported.
  ASSERT_TRUE(waitUntil([&] { return h.workbench.lines.contains("open py"); }));
  EXPECT_TRUE(h.workbench.lines.contains("open bare")) << h.workbench.lines.join("|").toStdString();
  const JsonNode answer = run(h.servers.runVsCodeCommand("probe.echo", JsonNode::array({1}), h.editor(path)));
  EXPECT_EQ(writeJson(answer), R"({"arg":1,"text":"bare"})");
}

TEST(VsCodeChannel, AHostKilledMidRequestFailsItClearsItsStateAndStaysDown) {
  Host h;
  ASSERT_TRUE(run(h.servers.startVsCodeHost()));
  ASSERT_TRUE(waitUntil([&] { return h.bridge.contextKeys.contains("probe.ready"); }));
  // The command never gets an answer; its pending task must end with an error instead of waiting
  // for ever.
  EXPECT_EQ(failure(h.servers.runVsCodeCommand("probe.die", JsonNode::array(), std::nullopt)),
            AppLocalizations::current().theLanguageServerHasStopped());
  // The failed request may be seen before the server has left the running list, so the clean-up
  // checks wait for that.
  ASSERT_TRUE(waitUntil([&] { return h.servers.running().isEmpty(); }));
  EXPECT_EQ(h.bridge.contextKeys.size(), 0);
  EXPECT_TRUE(h.bridge.statusItems().isEmpty());
  // Once the host has died, a new start reports false, and the session count below stays at the
  // one from the first start.
  EXPECT_FALSE(run(h.servers.startVsCodeHost()));
  EXPECT_EQ(h.window.sessions.size(), 1);
  // With the folder still open, a command says the host stopped, not that a folder is missing.
  EXPECT_EQ(failure(h.servers.runVsCodeCommand("probe.echo", JsonNode::array(), std::nullopt)),
            AppLocalizations::current().vsCodeExtensionsStopped());
  // A plain request must give the same message as a command, as the two are separate entry points.
  EXPECT_EQ(failure(h.servers.vscodeRequest("velmora/treeChildren", JsonNode::object())),
            AppLocalizations::current().vsCodeExtensionsStopped());
}
