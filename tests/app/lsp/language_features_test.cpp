#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include "core/log.h"
#include "core/log_file_io.h"
#include "fake_server.h"
#include "lsp/language_servers.h"
#include "support/event_loop.h"

using lsp_testing::FakeLog;
using lsp_testing::methods;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// A folder on disk, this computer as the target, the python servers given.
class Window : public LspWindow {
 public:
  QTemporaryDir dir;
  LogFile logFile{[] { return QString(); }};
  AppLog appLog{logFile};
  QList<LanguageServerContribution> servers;
  QList<std::shared_ptr<RunSession>> sessions;
  std::optional<LspWorkspace> workspace() const override {
    return LspWorkspace{dir.path(), QDir(dir.path()).dirName()};
  }
  std::optional<SetupTarget> lspTarget() override {
    return SetupTarget{"local", "this computer", "linux", localLauncher(), std::nullopt};
  }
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
LanguageServerContribution server(const QString& id, const FakeLog& log, const QString& caps, const QString& answers) {
  LanguageServerContribution c;
  c.id = id;
  c.label = id;
  c.languages = {"python"};
  c.command = "python3";
  c.args = {lsp_testing::fakeServerScript()};
  c.env = {{"FAKE_LSP_LOG", log.path()}, {"FAKE_LSP_CAPS", caps}, {"FAKE_LSP_ANSWERS", answers}};
  return c;
}

struct Servers {
  Window window;
  FakeLog logA;
  FakeLog logB;
  std::unique_ptr<LanguageServers> servers;
  QString text = "import os\nos.pa";
  QString path;
  // Two servers, each opened with the document; "ROOT" in the answers stands
  // for the workspace folder's URI.
  Servers(const QString& capsA, QString answersA, const QString& capsB = {}, QString answersB = {}) {
    const QString root = QUrl::fromLocalFile(window.dir.path()).toString();
    window.servers = {server("a", logA, capsA, answersA.replace("ROOT", root))};
    if (!capsB.isEmpty()) window.servers.append(server("b", logB, capsB, answersB.replace("ROOT", root)));
    servers = std::make_unique<LanguageServers>(window);
    path = window.dir.filePath("m.py");
    servers->opened(path, "python", [this] { return text; });
    EXPECT_TRUE(waitUntil([&] { return servers->running().size() == window.servers.size(); }));
    logA.waitFor("textDocument/didOpen");
    if (!capsB.isEmpty()) logB.waitFor("textDocument/didOpen");
  }
};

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
  s.text += "t";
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
  ASSERT_EQ(contexts.size(), 2);
  EXPECT_EQ(contexts[0], (QJsonObject{{"triggerKind", 2}, {"triggerCharacter", "."}}));
  EXPECT_EQ(contexts[1], (QJsonObject{{"triggerKind", 1}})) << "a character the server did not declare";
}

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
    Servers s(caps, QString(R"({"textDocument/definition": [], "textDocument/references": %1})").arg(references), caps, b);
    DefinitionTarget want = c.target;
    if (!want.outsidePath) want.path = s.window.dir.filePath("x.py");
    EXPECT_EQ(run(s.servers->definition(s.path, s.text, 0)), std::optional(want)) << c.what;
    const QList<LspReference> refs = run(s.servers->references(s.path, s.text, 0));
    EXPECT_EQ(refs, (QList<LspReference>{{s.window.dir.filePath("x.py"), 5, 3}, {s.window.dir.filePath("y.py"), 10, 1}}))
        << c.what << ": both servers' duplicates appear once, outside ones not at all";
  }
}

}  // namespace
