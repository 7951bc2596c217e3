// The views panel over the real extension host: Node.js running assets/vscode/host.js with
// VS Code's references view and a small extension that provides the references it lists.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "extensions_fixture.h"
#include "lsp/lsp_manager.h"
#include "ui/extensions/vscode_views.h"
#include "workbench/app_state_lsp.h"
#include "workspace/fs_io.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Follows one reference search through a real extension host in Node.js, from the command to the
// tree, an item's menu and the clipboard. HostWindow installs two extensions before it creates the
// app state: this provider, which gives the same two ranges whatever is asked, and VS Code's
// references view, which lists them. Replies come from another process, so each step is polled
// with processEvents() before the next one relies on it. Where Node.js isn't found, the test is
// skipped.
const char* kProvider = R"(const vscode = require("vscode");
exports.activate = (context) => {
  context.subscriptions.push(vscode.languages.registerReferenceProvider("*", {
    provideReferences: (doc) => [new vscode.Location(doc.uri, new vscode.Range(0, 0, 0, 5)),
                                 new vscode.Location(doc.uri, new vscode.Range(2, 0, 2, 5))],
  }));
};
)";

// Creates the parent folder first. It has to return void, because ASSERT_TRUE leaves the function
// with a plain return.
void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A file that can't be opened reads as empty text, so a wrong name in installFolder() shows up as
// an empty file and not as an error here.
QString read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Ported from its folder as the install sequence does; its code is copied for the host.
PackagePtr installFolder(ExtensionHost& host, const QString& folder, const QStringList& texts) {
  PackageFiles files;
  for (const QString& name : texts) files.insert(name, read(folder + "/" + name));
  return run(host.installFromFiles(files, folder, folder));
}

// The order of the members matters. They are built from top to bottom, so the folder exists before
// the store that writes in it, and the store before the settings over it. They are destroyed in
// reverse, so the app state goes before the host and settings it was given.
struct HostWindow {
  QTemporaryDir dir, project, provider;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host;
  std::unique_ptr<AppState> app;
  QWidget window;
  VsCodeViewsPanel* panel = nullptr;

  HostWindow() {
    run(host.load(std::make_shared<MemoryStore>()));
    write(provider.filePath("package.json"),
          R"({"name":"refs","publisher":"test","version":"1.0.0","main":"./main.js","activationEvents":["*"],"engines":{"vscode":"^1.60.0"}})");
    write(provider.filePath("main.js"), kProvider);
    // Only the manifest is passed as text; main.js is left to be taken from the folder.
    installFolder(host, provider.path(), {"package.json"});
    installFolder(host, QStringLiteral(VELMORA_FIXTURES "/vscode/references-view"), {"package.json", "package.nls.json"});
    AppStateServices services;
    services.lsp = [](AppState& a) { return makeLanguageServers(a); };
    services.platformDark = [] { return true; };
    app = std::make_unique<AppState>(host, settings, std::move(services));
    write(project.filePath("a.py"), "hello\nworld\nhello again\n");
  }
  ~HostWindow() {
    // The panel works on the app state, so it goes first. Deleting it also takes it out of the
    // window, which would otherwise delete its child itself.
    delete panel;
    if (app && app->lsp) run(app->lsp->stopAll());
  }
};

TEST(VsCodeViewsHost, TheReferencesTreeLoadsExpandsAndRunsItsMenus) {
  if (QStandardPaths::findExecutable("node").isEmpty()) GTEST_SKIP() << "no Node.js";
  HostWindow w;
  QStringList notices;
  // Collected to explain a timeout: if the search never gives a result, the posted notices are
  // printed with the failure.
  QObject::connect(w.app.get(), &AppState::noticePosted, [&](const Notice& n) { notices << n.text(); });
  run(w.app->openWorkspace(run(openFolder(w.project.path()))));
  run(w.app->openFile(w.project.filePath("a.py")));
  w.panel = new VsCodeViewsPanel(*w.app, &w.window);
  w.panel->resize(320, 600);
  w.window.show();
  w.panel->show();
  // Hidden by its clause until a search fills it.
  EXPECT_EQ(w.panel->treeFor("references-view.tree"), nullptr);
  run(w.app->runVsCodeCommand("references-view.findReferences"));
  ASSERT_TRUE(waitUntil([&] {
    QApplication::processEvents();
    const JsonNode* has = w.app->vscode.contextKeys.find("reference-list.hasResult");
    // The key may be missing until the extension sets it, so presence and type are tested before
    // its value.
    return has && has->isBool() && has->toBool();
  })) << notices.join("\n").toStdString();
  VsCodeTree* tree = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    QApplication::processEvents();
    // Looked up on each pass, since the panel has no tree for this view until its clause holds. An
    // empty handle stands for the root.
    tree = w.panel->treeFor("references-view.tree");
    return tree && !tree->loading() && !tree->children(QString()).isEmpty();
  }));
  const VsCodeTreeItem file = tree->children(QString()).first();
  EXPECT_EQ(file.label, "a.py");
  // In VS Code's numbering 1 means collapsed, so the references below it are not loaded yet.
  EXPECT_EQ(file.collapsible, 1);
  // The view's title actions: clear and refresh, drawn with their codicons.
  EXPECT_TRUE(w.panel->actionIcons("references-view.tree").contains("sync_round"))
      << w.panel->actionIcons("references-view.tree").join(",").toStdString();
  // A tap opens the file's item and loads its two references.
  tree->tap(file);
  ASSERT_TRUE(waitUntil([&] {
    QApplication::processEvents();
    return tree->children(file.handle).size() == 2;
  }));
  w.panel->repaint();
  // The file's row and its two references.
  EXPECT_EQ(tree->rows().size(), 3);
  // The item's menu runs its command in the host: Copy All reaches the clipboard.
  QStringList labels;
  std::function<void()> copyAll;
  // The menu is taken from the first reference, and the action is kept to be run after the loop.
  for (const MenuEntry& e : tree->menuFor(tree->children(file.handle).first())) {
    labels << e.label;
    if (e.label == "Copy All") copyAll = e.action;
  }
  ASSERT_TRUE(copyAll) << labels.join(", ").toStdString();
  // Cleared first, so text left from before can't satisfy the wait below.
  QApplication::clipboard()->clear();
  copyAll();
  ASSERT_TRUE(waitUntil([&] {
    QApplication::processEvents();
    // "hello again" is the line of the second reference, so finding it proves that the command
    // copied more than the item its menu belonged to.
    return QApplication::clipboard()->text().contains("hello again");
  }));
}

}  // namespace
