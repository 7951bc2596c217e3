// The editor commands over real language servers: clangd and pylsp, started by
// the window from a package that contributes them.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "editor/code_controller.h"
#include "lsp/lsp_manager.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/print.h"
#include "workbench/app_state_lsp.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Looks the program up on PATH. A test fails rather than skips when a server is absent, so a run
// without clangd can't pass unnoticed.
bool have(const char* program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// A folder on disk with a window over it; a test only has to write its sources and call open().
// The packages and compile commands are in place before a workspace is opened. The destructor's
// body runs before the members go, so the servers stop while the window and the folder still
// exist.
struct Project {
  Folder folder;
  Workbench w{[](AppState& app) { return makeLanguageServers(app); }};
  QStringList toasts;
  std::shared_ptr<MemoryStore> packages;

  Project() {
    const QString servers = QString::fromUtf8(
        testing_support::readFile(VELMORA_FIXTURES "/lsp-packages/servers/velmora-extension.json"));
    // The second package ties file extensions to language ids: a.cpp and b.h both count as cpp,
    // a.py as python.
    packages = loadPackages(w.host, {{servers},
                                     {R"({"id": "langs", "contributes": {"languages": [
                                         {"id": "cpp", "extensions": [".cpp", ".h"]},
                                         {"id": "python", "extensions": [".py"]}]}})"}});
    QObject::connect(w.app.get(), &AppState::noticePosted, [this](const Notice& n) { toasts << n.text(); });
    // clangd finds the files of the project through its compile commands.
    folder.write("compile_commands.json",
                 QString(R"([{"directory": "%1", "file": "a.cpp", "command": "c++ -c a.cpp"},
                             {"directory": "%1", "file": "b.cpp", "command": "c++ -c b.cpp"}])")
                     .arg(folder.root)
                     .toUtf8());
  }
  ~Project() { run(w.app->lsp->stopAll()); }
  // Opens a file and waits for its server to take it.
  FileTab& open(const QString& relative, const std::function<bool(LspManager&, const QString&)>& ready) {
    if (!w.app->fs) run(w.app->openWorkspace(folder.fs()));
    run(w.app->openFile(folder.path(relative)));
    FileTab& tab = *w.app->activeFile();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function has to return a tab. After a failed wait the test therefore goes on with that tab.
    EXPECT_TRUE(waitUntil([&] { return ready(*w.app->lsp, tab.path); }))
        << relative.toStdString() << " is not served";
    return tab;
  }
  // Types `text` at the start, as a user would, leaving the tab dirty.
  static void typeAtStart(FileTab& tab, const QString& text) {
    // Replaces the whole value in memory and puts the caret at 0; nothing is saved, so the file on
    // disk keeps its old text.
    tab.controller->setValue(EditingValue{text + tab.controller->text(), TextSelection::caret(0), TextRange{}});
  }
};

// An input box is answered with text, every other kind of prompt with index. Casting the address
// gives null for another type instead of throwing.
JsonNode answerWith(VsCodePrompt& prompt, const JsonNode& text, const JsonNode& index) {
  return dynamic_cast<VsCodeInputBox*>(&prompt) ? text : index;
}

TEST(LanguageServersAtWork, RenameReachesADirtyTabAndAClosedFile) {
  // The typed text goes in front of the first file in the tab only, so tabAfter has it and
  // diskAfter doesn't: the open file must stay unchanged on disk, while the files without a tab
  // are rewritten there.
  const struct {
    const char* what;
    const char* server;
    QList<QPair<QString, QByteArray>> files;  // the first is opened
    QString typed;
    QString symbol;
    QString tabAfter;
    QList<QPair<QString, QByteArray>> diskAfter;
  } cases[] = {
      {"clangd",
       "clangd",
       {{"a.cpp", "#include \"b.h\"\nint main() { return helper(1); }\n"},
        {"b.h", "int helper(int v);\n"},
        {"b.cpp", "#include \"b.h\"\nint helper(int v) { return v + 1; }\n"}},
       "// typed\n",
       "helper",
       "// typed\n#include \"b.h\"\nint main() { return assist(1); }\n",
       {{"a.cpp", "#include \"b.h\"\nint main() { return helper(1); }\n"},
        {"b.h", "int assist(int v);\n"},
        {"b.cpp", "#include \"b.h\"\nint assist(int v) { return v + 1; }\n"}}},
      {"pylsp",
       "pylsp",
       {{"a.py", "from b import helper\nprint(helper(1))\n"}, {"b.py", "def helper(v):\n    return v + 1\n"}},
       "# typed\n",
       "helper",
       "# typed\nfrom b import assist\nprint(assist(1))\n",
       {{"a.py", "from b import helper\nprint(helper(1))\n"}, {"b.py", "def assist(v):\n    return v + 1\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!have(c.server)) {
      ADD_FAILURE() << c.server << " is missing: scripts/bootstrap installs it";
      continue;
    }
    Project p;
    for (const auto& [name, text] : c.files) p.folder.write(name, text);
    FileTab& tab = p.open(c.files[0].first, [](LspManager& lsp, const QString& path) { return lsp.canRename(path); });
    Project::typeAtStart(tab, c.typed);
    const QString text = tab.controller->text();
    const qsizetype at = text.lastIndexOf(c.symbol) + 2;
    // The query is repeated until b.cpp turns up among the references. a.cpp includes only b.h, so
    // a rename sent earlier could leave the definition in b.cpp with the old name.
    if (QString(c.server) == "clangd") {
      // A closed file is found through clangd's index, which it builds in the background.
      ASSERT_TRUE(waitUntil([&] {
        const QList<LspReference> found = run(p.w.app->lsp->references(tab.path, text, at));
        return std::any_of(found.begin(), found.end(),
                           [&](const LspReference& r) { return r.path == p.folder.path("b.cpp"); });
      }));
    }
    // Connected before the rename starts, because the new name is asked for through this signal
    // while renameSymbol is still running.
    QObject::connect(&p.w.app->vscode, &VsCodeBridge::prompts, [](std::shared_ptr<VsCodePrompt> prompt) {
      prompt->complete(answerWith(*prompt, JsonNode("assist"), JsonNode()));
    });
    tab.controller->setSelection(TextSelection::caret(at));
    run(p.w.app->renameSymbol(&tab));
    // The edits have to be worked out on the unsaved text: positions taken from the disk version
    // would be one line too early here.
    EXPECT_EQ(tab.controller->text(), c.tabAfter);
    EXPECT_TRUE(tab.dirty());
    for (const auto& [name, text] : c.diskAfter) EXPECT_EQ(p.folder.read(name), text) << name.toStdString();
    // Notices may still be queued, so a few rounds of events come first; otherwise an empty list
    // would prove little.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(p.toasts, QStringList());
    for (const auto& e : AppLog::instance().entries())
      EXPECT_NE(e.level, LogLevel::warning) << "refused: " << e.message.toStdString();
  }
}

TEST(LanguageServersAtWork, QuickFixOffersClangdsFixFirstAndAppliesIt) {
  if (!have("clangd")) GTEST_FAIL() << "clangd is missing: scripts/bootstrap installs it";
  // Both rows start from the same broken line; only a listener on prompts makes the difference.
  // Without one, quickFix must still finish and leave the text alone.
  const struct {
    const char* what;
    bool shown;  // whether a shell answers the quick pick
    QString after;
  } cases[] = {
      {"nobody shows the pick: nothing changes", false, "int main() { int x = 1 return x; }\n"},
      {"the first row", true, "int main() { int x = 1; return x; }\n"},
  };
  for (const auto& c : cases) {
    Project p;
    p.folder.write("a.cpp", "int main() { int x = 1 return x; }\n");
    FileTab& tab = p.open("a.cpp", [](LspManager& lsp, const QString& path) { return lsp.canCodeAction(path); });
    // The fix belongs to a diagnostic, so asking before clangd has reported one could find nothing
    // to offer.
    ASSERT_TRUE(waitUntil([&] { return !tab.controller->diagnostics().isEmpty(); })) << c.what;
    QList<std::shared_ptr<VsCodePrompt>> asked;
    if (c.shown)
      QObject::connect(&p.w.app->vscode, &VsCodeBridge::prompts, [&asked](std::shared_ptr<VsCodePrompt> prompt) {
        asked.append(prompt);
        prompt->complete(JsonNode(0));
      });
    // The request is made at return, offset 23, while the semicolon has to land at 22, right after
    // the 1.
    run(p.w.app->quickFix(&tab, tab.controller->text().indexOf("return")));
    EXPECT_EQ(tab.controller->text(), c.after) << c.what;
    if (c.shown) {
      ASSERT_EQ(asked.size(), 1) << c.what;
      const auto* pick = dynamic_cast<VsCodeQuickPick*>(asked[0].get());
      ASSERT_NE(pick, nullptr);
      ASSERT_FALSE(pick->items.isEmpty());
      EXPECT_EQ(pick->items[0].label, "insert ';'");
      EXPECT_EQ(pick->items[0].description, "preferred");
    }
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(p.toasts, QStringList()) << c.what;
  }
}

TEST(LanguageServersAtWork, FormattingWithoutAFormatterAsksTheServer) {
  if (!have("clangd") || !have("clang-format")) GTEST_FAIL() << "clangd or clang-format is missing";
  const QByteArray source = "int main(){int x=1;\n  return x;}\n";
  Project p;
  p.folder.write("a.cpp", source);
  FileTab& tab = p.open("a.cpp", [](LspManager& lsp, const QString& path) { return lsp.canFormat(path); });
  // clang-format on its own, in the style clangd takes without a .clang-format: what the edits must make.
  QProcess peer;
  peer.start("clang-format", {"--style=LLVM", "--assume-filename=a.cpp"});
  peer.write(source);
  peer.closeWriteChannel();
  ASSERT_TRUE(peer.waitForFinished(30000));
  const QString want = QString::fromUtf8(peer.readAllStandardOutput());
  // If the source were already in this style, the comparison below would pass without any
  // formatting.
  ASSERT_NE(want, QString::fromUtf8(source));
  run(p.w.app->format(&tab));
  EXPECT_EQ(tab.controller->text(), want);
  EXPECT_EQ(p.folder.read("a.cpp"), source) << "formatting changes the tab, not the file";
}

// What the editor asks while typing, answered by real servers: completion after
// "." with the range its edit replaces, the signature's parameter moving at ",",
// hovers as Markdown with fenced code, clangd's semantic colours.
TEST(LanguageServersAtWork, TheEditorsQuestionsOverRealServers) {
  if (!have("clangd")) GTEST_FAIL() << "clangd is missing: scripts/bootstrap installs it";
  {
    // The inner block ends this Project, and with it the clangd session, before the Python half
    // begins.
    Project p;
    const QString source =
        "struct Point { int x; int y; };\n"
        "/// Adds two numbers.\n"
        "int add(int first, int second) { return first + second; }\n"
        "int main() { Point pt; pt.x = 1; return add(pt.x, pt.y); }\n";
    p.folder.write("a.cpp", source.toUtf8());
    FileTab& tab = p.open("a.cpp", [](LspManager& lsp, const QString& path) { return lsp.canComplete(path); });
    LspManager& lsp = *p.w.app->lsp;
    // "pt.y" typed as "pt.": the list holds the members, each replacing what follows the dot.
    const qsizetype dot = source.lastIndexOf("pt.y") + 3;
    const QString typed = source.left(dot) + source.mid(dot + 1);
    const LspCompletions members = run(lsp.complete(tab.path, typed, dot, QString(".")));
    QStringList labels;
    for (const CompletionSuggestion& s : members.suggestions) labels << s.label.trimmed();
    EXPECT_TRUE(labels.contains("x") && labels.contains("y")) << labels.join(", ").toStdString();
    for (const CompletionSuggestion& s : members.suggestions) {
      // An unset bound is accepted. When set, both must equal dot: nothing has been typed after
      // the dot, so the range to replace is empty.
      if (s.replaceStart) EXPECT_EQ(*s.replaceStart, dot) << s.label.toStdString();
      if (s.replaceEnd) EXPECT_EQ(*s.replaceEnd, dot) << s.label.toStdString();
    }
    // Inside add( … ): the first parameter, then after "," the second.
    const qsizetype open = source.lastIndexOf("add(") + 4;
    const std::optional<SignatureHint> first = run(lsp.signatureHelp(tab.path, source, open, false, QString("(")));
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->label.contains("int first, int second")) << first->label.toStdString();
    // A server may leave the active parameter out, which counts as the first one; after the comma
    // it has to be given as 1.
    EXPECT_EQ(first->activeParameter.value_or(0), 0);
    ASSERT_EQ(first->parameters.size(), 2);
    // A parameter is a pair of start and end offsets into the label, so the length for mid is
    // their difference.
    EXPECT_EQ(first->label.mid(first->parameters[1].first, first->parameters[1].second - first->parameters[1].first),
              "int second");
    const qsizetype comma = source.indexOf(',', open) + 1;
    const std::optional<SignatureHint> second = run(lsp.signatureHelp(tab.path, source, comma, true, QString(",")));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->activeParameter, 1);
    // The hover names the function in a fenced block and carries its comment.
    const std::optional<QString> hover = run(lsp.hover(tab.path, source, source.lastIndexOf("add(") + 1));
    ASSERT_TRUE(hover.has_value());
    EXPECT_TRUE(hover->contains("```")) << hover->toStdString();
    EXPECT_TRUE(hover->contains("int add(int first, int second)")) << hover->toStdString();
    EXPECT_TRUE(hover->contains("Adds two numbers.")) << hover->toStdString();
    // Semantic colours: the call's name is a function, the member a field or property.
    ASSERT_TRUE(waitUntil([&] { return lsp.canColour(tab.path); }));
    const std::optional<QList<SemanticSpan>> spans = run(lsp.semanticTokens(tab.path, source));
    ASSERT_TRUE(spans.has_value());
    // Gives the scope of the first span that covers the offset, end excluded, or an empty string
    // where nothing is coloured. A non-empty result is therefore enough to show that the member
    // has a colour.
    const auto scopeAt = [&](qsizetype offset) {
      for (const SemanticSpan& s : *spans)
        if (s.start <= offset && offset < s.end) return s.scope;
      return QString();
    };
    EXPECT_TRUE(scopeAt(source.lastIndexOf("add(")).contains("function")) << scopeAt(source.lastIndexOf("add(")).toStdString();
    EXPECT_FALSE(scopeAt(source.lastIndexOf("pt.x") + 3).isEmpty());
  }
  if (!have("pylsp")) GTEST_FAIL() << "pylsp is missing: scripts/bootstrap installs it";
  {
    Project p;
    const QString source = "def area(width, height):\n    \"\"\"The area of a rectangle.\"\"\"\n    return width * height\n\n"
                           "print(area(2, 3))\n";
    p.folder.write("a.py", source.toUtf8());
    FileTab& tab = p.open("a.py", [](LspManager& lsp, const QString& path) { return lsp.canComplete(path); });
    const std::optional<QString> hover =
        run(p.w.app->lsp->hover(tab.path, source, source.lastIndexOf("area(") + 1));
    ASSERT_TRUE(hover.has_value());
    EXPECT_TRUE(hover->contains("The area of a rectangle.")) << hover->toStdString();
    EXPECT_TRUE(hover->contains("area(width, height)")) << hover->toStdString();
  }
}

}  // namespace

namespace {

// The built-in core package's servers, as a fresh install has them.
TEST(LanguageServersAtWork, TheCorePackagesClangdMarksACppError) {
  if (!have("clangd")) GTEST_FAIL() << "clangd is missing: scripts/bootstrap installs it";
  Folder folder;
  // Built by hand instead of with Project, which would bring in the fixture packages and a
  // compile_commands.json.
  Workbench w{[](AppState& app) { return makeLanguageServers(app); }};
  QFile core(QStringLiteral(":/assets/extensions/core/velmora-extension.json"));
  ASSERT_TRUE(core.open(QIODevice::ReadOnly));
  loadPackages(w.host, {{QString::fromUtf8(core.readAll())}});
  folder.write("main.cpp", "int main() {\n  return nope;\n}\n");
  run(w.app->openWorkspace(folder.fs()));
  run(w.app->openFile(folder.path("main.cpp")));
  FileTab& tab = *w.app->activeFile();
  ASSERT_TRUE(waitUntil([&] { return !tab.controller->diagnostics().isEmpty(); }, 30000));
  const EditorDiagnostic& d = tab.controller->diagnostics().first();
  EXPECT_TRUE(d.message.contains("nope")) << d.message.toStdString();
  // start and end are offsets into the text with the end excluded: nope covers 22 to 26.
  EXPECT_EQ(tab.controller->text().mid(d.start, d.end - d.start), "nope");
  run(w.app->lsp->stopAll());
}

}  // namespace
