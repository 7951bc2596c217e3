/*
 * Checks that a tool's language pack is fetched for the open workspace and laid over the extension
 * that names it. The pin in .py-version.json is matched against the index of a local HTTP server,
 * the chosen pack is downloaded and stored, and the result shows up as the host's overlay.
 * PackWindow wires the server, the store and the extension together. The tests then change the
 * pin, make downloads fail or slow one down, and look at the overlay and the notices.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "extensions/language_packs.h"
#include "support/http_server.h"
#include "workbench_fixture.h"
#include "workspace/fs_io.h"
#include "workspace_fixture.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// VS Code's Python extension as a package file.
QByteArray pythonPackage() {
  // Built once and shared by the tests, since it takes a python3 process to make. The bytes are
  // read before the temporary folder goes away with the lambda.
  static const QByteArray bytes = [] {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.zip"));
    QProcess python;
    // The script puts each file under extension/, which is where a VS Code package keeps its
    // contents.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(import sys, os, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w') as z:
    for root, _, files in os.walk(src):
        for f in files:
            full = os.path.join(root, f)
            z.write(full, 'extension/' + os.path.relpath(full, src))
)"),
                                             QStringLiteral(VELMORA_FIXTURES "/vscode/python"), path});
    python.waitForFinished(60000);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }();
  return bytes;
}

struct PackWindow {
  // The handler looks at failPackages and slowPackage on each request, so a test can change them
  // between two loads.
  testing_support::HttpServer server{[this](const testing_support::HttpRequest& request, testing_support::HttpResponse& response) {
    if (request.target == "/index.json") {
      // The pin 1.2 fits both 1.2.0 and 1.2.10 and gets the newer, 1.2.10. A workspace without a
      // pin gets the latest, 1.3.0.
      response.body = R"({"versions":["1.2.0","1.2.10","1.3.0"],"latest":"1.3.0"})";
    } else if (request.target.startsWith("/packs/") && !failPackages) {
      response.body = pythonPackage();
      if (request.target == slowPackage) response.delayMs = 1500;
    } else {
      response.status = 404;
    }
  }};
  bool failPackages = false;
  QByteArray slowPackage;
  // Kept here as well as in the options, so a test can see when a pack has been stored.
  std::shared_ptr<MemoryStore> packStore = std::make_shared<MemoryStore>();
  Workbench w;
  QList<Notice> notices;

  PackWindow() {
    // The server's base address goes into both addresses, while {version} stays for the loader to
    // fill in, as in /packs/1.2.10.zip.
    loadPackages(w.host, {{QStringLiteral(R"({"id":"acme.py","name":"Acme Python","contributes":{)"
                                          R"("languages":[{"id":"python","aliases":["Acme Python"],"extensions":[".py"]}],)"
                                          R"("tools":[{"command":"py","label":"Python","github":"acme/py","versionFrom":)"
                                          R"({"file":".py-version.json","key":"py"},"languagePack":{"index":"%1/index.json",)"
                                          R"("url":"%1/packs/{version}.zip"}}]}})")
                               .arg(server.baseUrl())}});
    LanguagePacks::Options options;
    options.openStore = [s = packStore]() -> QCoro::Task<std::shared_ptr<BlobStore>> { co_return s; };
    // The test server speaks plain http, so its addresses need that scheme to be accepted.
    options.schemes = {QStringLiteral("http")};
    // Put in place before a test opens a workspace, so that the loads which opening starts go to
    // the test server and the memory store.
    w.app->languagePacks = std::make_unique<LanguagePacks>(options);
    QObject::connect(w.app.get(), &AppState::noticePosted, [this](const Notice& n) { notices << n; });
  }
  PackagePtr overlay() const { return w.host.overlayFor(QStringLiteral("acme.py")); }
};

}  // namespace

TEST(LanguagePacksInTheWindow, TheRootsPinPicksThePackLaidOverTheExtension) {
  PackWindow win;
  ASSERT_TRUE(win.w.host.toolFor(QStringLiteral("py")));
  ASSERT_TRUE(win.w.host.toolFor(QStringLiteral("py"))->versionFile) << "the tool names its version file";
  Folder folder;
  folder.write(QStringLiteral(".py-version.json"), R"({"py": "1.2"})");
  folder.write(QStringLiteral("src/a.py"), "import os\n");
  run(win.w.app->openWorkspace(folder.fs()));
  // Opening the workspace does not wait for the pack, so the overlay is awaited here. After
  // refreshLanguagePacks it can be checked directly.
  ASSERT_TRUE(waitUntil([&] { return bool(win.overlay()); }));
  EXPECT_EQ(win.overlay()->manifest.raw[QStringLiteral("languagesFrom")].toString(), QStringLiteral("acme/py 1.2.10"));
  // The pack's language, with the extension's own aliases, and its grammar.
  const std::optional<LanguageContribution> language = win.w.host.languageForPath(folder.path(QStringLiteral("src/a.py")));
  ASSERT_TRUE(language);
  EXPECT_EQ(language->aliases, QStringList{"Acme Python"});
  // The extension declares no grammar of its own, so this one can only come from the pack.
  EXPECT_TRUE(win.w.host.grammarForLanguage(QStringLiteral("python")));

  // The same pack again changes nothing; another pin brings another pack.
  const PackagePtr first = win.overlay();
  run(win.w.app->refreshLanguagePacks());
  // Compares the pointers: an unchanged version must leave the very same overlay in place, not
  // build an equal one.
  EXPECT_EQ(win.overlay(), first);
  folder.write(QStringLiteral(".py-version.json"), R"({"py": "1.3"})");
  run(win.w.app->refreshLanguagePacks());
  EXPECT_EQ(win.overlay()->manifest.raw[QStringLiteral("languagesFrom")].toString(), QStringLiteral("acme/py 1.3.0"));
  EXPECT_TRUE(win.notices.isEmpty());
}

TEST(LanguagePacksInTheWindow, APackThatCannotBeLoadedDropsTheOverlayWithANotice) {
  PackWindow win;
  Folder folder;
  folder.write(QStringLiteral(".py-version.json"), R"({"py": "1.2"})");
  run(win.w.app->openWorkspace(folder.fs()));
  ASSERT_TRUE(waitUntil([&] { return bool(win.overlay()); }));
  // Set only after a good overlay is in place, so there is one to drop. The new pin then needs
  // version 1.3.0, which has not been downloaded yet.
  win.failPackages = true;
  folder.write(QStringLiteral(".py-version.json"), R"({"py": "1.3"})");
  run(win.w.app->refreshLanguagePacks());
  // The 1.2.10 overlay must not linger, as it no longer matches the root's pin.
  EXPECT_FALSE(win.overlay());
  ASSERT_TRUE(waitUntil([&] { return !win.notices.isEmpty(); }));
  EXPECT_EQ(win.notices.first().text(), QStringLiteral("Python highlighting: HTTP 404"));
  EXPECT_EQ(win.notices.first().kind(), NoticeKind::error);
}

TEST(LanguagePacksInTheWindow, ALoadOvertakenByAnotherWorkspaceLeavesItsOverlay) {
  PackWindow win;
  // Holds this pack back for 1500 ms, long enough for the second workspace to open and load its
  // own.
  win.slowPackage = "/packs/1.2.10.zip";
  Folder pinned;
  pinned.write(QStringLiteral(".py-version.json"), R"({"py": "1.2"})");
  Folder unpinned;
  // The first workspace's pack is still on its way when the second opens.
  run(win.w.app->openWorkspace(pinned.fs()));
  run(win.w.app->openWorkspace(unpinned.fs()));
  ASSERT_TRUE(waitUntil([&] { return bool(win.overlay()); }));
  EXPECT_EQ(win.overlay()->manifest.raw[QStringLiteral("languagesFrom")].toString(), QStringLiteral("acme/py 1.3.0"));
  // The late pack arrives and is stored; the first workspace's load ends without touching the overlay.
  ASSERT_TRUE(waitUntil([&] { return win.packStore->values.contains(QStringLiteral("acme.py@1.2.10")); }));
  // Storing is not the end of that load, so some more loop passes let it reach the point where it
  // could wrongly replace the overlay.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(win.overlay()->manifest.raw[QStringLiteral("languagesFrom")].toString(), QStringLiteral("acme/py 1.3.0"));
}
