/*
 * Installs packages from archives, file maps, folders and links, and checks what ends up in the
 * host's memory, in the store and in the log. Archives are written by a short Python script, and
 * links are answered by local servers started for the test. Each way of installing ends in the
 * same result: a package the host finds by its id and a record in the store that another host can
 * read back. A failed install must leave both untouched, so the failing cases check the error text
 * and then that the host and the store hold nothing. The tests need python3 on the search path.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/log.h"
#include "core/net_log.h"
#include "extensions/binary_files.h"
#include "extensions/extension_host.h"
#include "extensions/package_files.h"
#include "look/file_icons.h"
#include "look/woff.h"
#include "support/event_loop.h"
#include "support/http_server.h"
#include "support/stream_server.h"
#include "support/packages/package_record.h"
#include "support/stores/memory_store.h"

using testing_support::failure;
using testing_support::run;

namespace {

const QString kAssets = QStringLiteral(VELMORA_FIXTURES "/extensions");
// The raw strings are joined into one JSON text, and the only place to fill is the version. The
// manifest names one grammar file, so a package with it must contain syntaxes/demo.json to
// install.
const QString kGrammarManifest = QStringLiteral(
    R"({"id":"demo","version":"%1","contributes":{"grammars":[)"
    R"({"language":"demo","scopeName":"source.demo","path":"syntaxes/demo.json"}]}})");

QString manifest(const QString& version = QStringLiteral("1.0.0")) { return kGrammarManifest.arg(version); }

// A zip written by Python's zipfile: `body` adds entries to `z`, with M a
// manifest, G its grammar, and link(name, target) a symbolic-link entry.
QByteArray zipOf(const QString& body) {
  // The body is pasted in at the left margin, so its further lines must not be indented unless
  // Python needs it. The manifest arrives as an argument and needs no quoting inside the script.
  // In link(), the upper half of external_attr holds the Unix file mode, which counts because
  // create_system says the entry was made on Unix.
  const QString script = QStringLiteral(R"(import sys, zipfile
M = sys.argv[2]
G = '{"scopeName": "source.demo", "patterns": []}'
def link(z, name, target):
    i = zipfile.ZipInfo(name)
    i.create_system = 3
    i.external_attr = 0o120777 << 16
    z.writestr(i, target)
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
%1
z.close()
)")
                             .arg(body);
  // The folder is deleted when this function returns, so the archive is read into memory before
  // that.
  QTemporaryDir dir;
  const QString path = dir.filePath("p.zip");
  QProcess python;
  python.start("python3", {"-c", script, path, manifest()});
  python.waitForFinished(120000);
  // Shows Python's own error output when a body is wrong; otherwise the failure would only appear
  // later as an odd install error.
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

QStringList infos() {
  QStringList out;
  for (const LogEntry& e : AppLog::instance().entries())
    if (e.source == "extensions" && e.level == LogLevel::info) out.append(e.message);
  return out;
}

QStringList ids(const QList<PackagePtr>& packages) {
  QStringList out;
  for (const PackagePtr& p : packages) out.append(p->id());
  return out;
}

// The store is filled before the host loads, because load() is what reads it. Clearing the log
// here means infos() sees just the messages of the current test or case.
struct Host {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  ExtensionHost host{kAssets};
  explicit Host(QMap<QString, QString> values = {}) {
    AppLog::instance().clear();
    store->values = std::move(values);
    run(host.load(store));
  }
};

// The smallest set of files that installs: the manifest and the one file it refers to.
PackageFiles demoFiles(const QString& version = QStringLiteral("1.0.0")) {
  return {{"velmora-extension.json", manifest(version)}, {"syntaxes/demo.json", R"({"scopeName":"source.demo"})"}};
}

// The big-endian 32-bit number at `at`.
quint32 be32(const QByteArray& bytes, qsizetype at) {
  quint32 n = 0;
  // Each step shifts the number up one byte and adds the next, so 00 01 00 00 becomes 0x00010000.
  // The cast to quint8 matters because a plain char may be signed, and a byte such as 0x89 would
  // then fill the upper bits. Four bytes must be present from the given position on.
  for (qsizetype i = 0; i < 4; ++i) n = (n << 8) | quint8(bytes.at(at + i));
  return n;
}

// The Seti icon theme as its npm package ships it (the fixture's README names it), in a package file:
// the theme's font goes through the zip reader as bytes, into the store as a data URI and back.
TEST(ExtensionInstall, AnIconThemeFromAZipKeepsItsWoffFont) {
  const QString seti = QStringLiteral(VELMORA_FIXTURES "/themes/seti");
  const QByteArray woff = testing_support::readBytes(seti + "/icons/seti.woff");
  ASSERT_EQ(woff.left(4), "wOFF");
  // The package lies in a folder called seti inside the archive, and that folder is stripped at
  // install. The path of the theme in the manifest is therefore relative to the manifest and not
  // to the archive.
  const QByteArray zip = zipOf(QStringLiteral(R"(z.writestr('seti/velmora-extension.json', '{"id":"vscode.seti","name":"Seti",'
  '"contributes":{"iconThemes":[{"id":"vs-seti","path":"icons/vs-seti-icon-theme.json"}]}}')
z.write('%1/icons/vs-seti-icon-theme.json', 'seti/icons/vs-seti-icon-theme.json')
z.write('%1/icons/seti.woff', 'seti/icons/seti.woff'))")
                                   .arg(seti));
  Host h;
  run(h.host.installFromZip(zip, QStringLiteral("seti.zip")));
  // This host never saw the archive, so what it knows of the theme has been through the store's
  // text form.
  ExtensionHost reloaded{kAssets};
  run(reloaded.load(h.store));
  struct Case {
    const char* what;
    ExtensionHost* host;
  } const cases[] = {{"the host that installed it", &h.host}, {"a host that reads the store", &reloaded}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto themes = c.host->iconThemes(true, [](const QString&) { return std::nullopt; });
    // The package's theme comes after the three others in the list, which is why last() finds it
    // below.
    ASSERT_EQ(themes.size(), 4);
    const std::shared_ptr<FileIconTheme> theme = themes.last();
    EXPECT_EQ(theme->id, "vscode.seti/vs-seti");
    ASSERT_EQ(theme->fonts.size(), 1);
    EXPECT_EQ(theme->fonts.first(), woff);
    const auto icon = theme->forFile("main.go");
    // The icon, its font family and its code point are each optional. They are checked together
    // before any of them is dereferenced.
    ASSERT_TRUE(icon && icon->fontFamily && icon->codePoint);
    // The key in the theme's font map is the family name its icons use, which ties an icon to its
    // font.
    EXPECT_EQ(*icon->fontFamily, theme->fonts.firstKey());

    // Unpacked, the font is the TrueType file of the size its WOFF header gives, and Qt takes it.
    const QByteArray font = unpackWoff(theme->fonts.first());
    // A WOFF header keeps the type of the packed font at byte 4 and the unpacked size at byte 16.
    // An unpacked font begins with that same type, so the first comparison checks the start and
    // the second the length.
    EXPECT_EQ(be32(font, 0), be32(woff, 4));
    EXPECT_EQ(quint32(font.size()), be32(woff, 16));
    // The fonts have to be registered before iconFontLoaded() can say yes.
    run(loadIconFonts(theme));
    EXPECT_TRUE(iconFontLoaded(*icon->fontFamily));
  }
}

TEST(ExtensionInstall, PackageFilesReadFromAZip) {
  // The signature is four bytes long, and with the 2 MiB minus 4 that follow, the file is exactly
  // 2,097,152 bytes. It lies right on the limit, which is still allowed.
  const QString png2 = R"(b'\x89PNG' + b'\xff' * (2 * 1024 * 1024 - 4))";
  struct Case {
    const char* what;
    QString body;
    QStringList files;  // empty: the install fails with `error`
    QString error;
  } cases[] = {
      {"a top folder is stripped",
       R"(z.writestr('demo-1.0/velmora-extension.json', M); z.writestr('demo-1.0/syntaxes/demo.json', G)
z.writestr('demo-1.0/README.md', 'hi'); z.writestr('demo-1.0/docs/', ''))",
       {"README.md", "syntaxes/demo.json"}, {}},
      {"the shallower manifest wins, files outside its folder are dropped",
       R"(z.writestr('outside.txt', 'x'); z.writestr('pkg/inner/velmora-extension.json', '{"id":"inner"}')
z.writestr('pkg/velmora-extension.json', M); z.writestr('pkg/syntaxes/demo.json', G))",
       {"inner/velmora-extension.json", "syntaxes/demo.json"}, {}},
      {"bytes are kept only for image and font names",
       R"(z.writestr('velmora-extension.json', M); z.writestr('syntaxes/demo.json', G)
z.writestr('f.woff2', b'wOF2\xff'); z.writestr('i.svg', b'<svg>\xe9</svg>'); z.writestr('f.woff', b'wOFF\xff'))",
       {"f.woff", "syntaxes/demo.json"}, {}},
      {"a png of 2 MiB is kept, one of 3 MiB is not",
       QStringLiteral(R"(z.writestr('velmora-extension.json', M); z.writestr('syntaxes/demo.json', G)
z.writestr('a.png', %1); z.writestr('b.png', b'\x89PNG' + b'\xff' * (3 * 1024 * 1024)))")
           .arg(png2),
       {"a.png", "syntaxes/demo.json"}, {}},
      {"parent, absolute and link entries are left out; backslashes are folders",
       R"(z.writestr('velmora-extension.json', M); link(z, 'syntaxes/demo.json', '/etc/passwd')
z.writestr('../syntaxes/demo.json', G); z.writestr('/syntaxes/demo.json', G); z.writestr('sub\\win.js', 'w'))",
       {}, "The package is missing syntaxes/demo.json."},
      {"a link to a folder does not hide a file below it",
       R"(z.writestr('velmora-extension.json', M); link(z, 'l', '../../..'); z.writestr('l/x', 'x')
z.writestr('syntaxes/demo.json', G); z.writestr('sub\\win.js', 'w'); z.writestr('../up.js', 'u'))",
       {"l/x", "sub/win.js", "syntaxes/demo.json"}, {}},
      {"a bomb is refused",
       R"(z.writestr('velmora-extension.json', M); z.writestr('syntaxes/demo.json', G)
with z.open('bomb.txt', 'w') as f:
    for _ in range(260): f.write(bytes(1024 * 1024)))",
       {}, "demo.zip is too large."},
      {"a grammar that is no JSON", R"(z.writestr('velmora-extension.json', M); z.writestr('syntaxes/demo.json', '<plist/>'))",
       {}, "syntaxes/demo.json isn't valid JSON. Velmora reads TextMate grammars in their JSON form."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    const QByteArray zip = zipOf(c.body);
    // An empty list of files marks a case that must fail. Neither the host nor the store may then
    // hold a trace of the package.
    if (c.files.isEmpty()) {
      EXPECT_EQ(failure(h.host.installFromZip(zip, QStringLiteral("demo.zip"))), c.error);
      EXPECT_TRUE(h.host.installed().isEmpty());
      EXPECT_TRUE(h.store->values.isEmpty());
      continue;
    }
    const PackagePtr p = run(h.host.installFromZip(zip, QStringLiteral("demo.zip")));
    EXPECT_EQ(p->id(), "demo");
    // The manifest is missing from the keys because it is kept as parsed data and not among the
    // files.
    EXPECT_EQ(p->files.keys(), c.files);
    EXPECT_EQ(p->source, "demo.zip");
    EXPECT_EQ(h.host.byId("demo"), p);
    EXPECT_TRUE(h.store->values.contains("demo"));
    if (p->files.contains("a.png")) {
      EXPECT_EQ(decodeFileBytes(p->files.value("a.png"))->size(), kMaxBinaryFileSize);
    }
  }
}

TEST(ExtensionInstall, ABrokenArchiveFailsWithTheReadersError) {
  Host h;
  // The bytes begin like a zip entry and then break off into nonsense. The wording is left to the
  // zip reader, so just the presence of a message is checked.
  EXPECT_FALSE(failure(h.host.installFromZip(QByteArray("PK\3\4broken"), QStringLiteral("x.zip"))).isEmpty());
  EXPECT_TRUE(h.host.installed().isEmpty());
}

TEST(ExtensionInstall, FilesThatCannotInstall) {
  struct Case {
    const char* what;
    PackageFiles files;
    QString error;
  } cases[] = {
      {"referenced files are missing",
       {{"velmora-extension.json", R"({"id":"demo","icon":"media/i.png","contributes":{"grammars":[)"
                                   R"({"path":"syntaxes/a.json"},{"path":"syntaxes/b.json"}]}})"},
        {"syntaxes/b.json", "{}"}},
       "The package is missing media/i.png, syntaxes/a.json."},
      {"no manifest of ours", {{"package.json", R"({"name":"x"})"}},
       "There is no velmora-extension.json or VS Code package.json in this package."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    EXPECT_EQ(failure(h.host.installFromFiles(c.files, QStringLiteral("src"))), c.error);
    EXPECT_TRUE(h.host.installed().isEmpty());
    EXPECT_TRUE(h.store->values.isEmpty());
  }
}

TEST(ExtensionInstall, AReinstallReplacesTheOldVersionAndKeepsItDisabled) {
  Host h;
  run(h.host.installFromFiles(demoFiles(), QStringLiteral("first")));
  // A package without a version is logged as 0.0.0, and without a source the log line has no
  // "from". It also sits behind demo here, so the later order shows whether demo moved.
  run(h.host.installFromFiles({{"velmora-extension.json", R"({"id":"other"})"}}, std::nullopt));
  run(h.host.setEnabled("demo", false));
  h.host.setOverlay("demo", std::make_shared<const ExtensionPackage>(*h.host.byId("demo")));

  PackageFiles broken = demoFiles("3.0.0");
  // The manifest of this update is fine and its grammar is not. The check must come before the old
  // package is replaced, or version 1.0.0 would be lost to a failed update.
  broken.insert("syntaxes/demo.json", "<plist/>");
  EXPECT_FALSE(failure(h.host.installFromFiles(broken, QStringLiteral("third"))).isEmpty());
  // Asks for the base because the overlay is still in place and byId() would answer with that.
  EXPECT_EQ(h.host.baseById("demo")->manifest.version, "1.0.0");

  const PackagePtr p = run(h.host.installFromFiles(demoFiles("2.0.0"), QStringLiteral("second")));
  // A reinstalled package goes to the end of the list, so demo now follows other.
  EXPECT_EQ(ids(h.host.all()), (QStringList{"core", "zorblet", "other", "demo"}));
  EXPECT_EQ(h.host.byId("demo"), p);  // the overlay is gone
  // The disabled state belongs to the id and not to a version, so it outlives the replacement.
  EXPECT_FALSE(h.host.isEnabled("demo"));
  EXPECT_TRUE(h.store->values.value("demo").contains(R"("version":"2.0.0")"));
  EXPECT_TRUE(h.store->values.value("demo").contains(R"("source":"second")"));
  // The failed third install has left no line here.
  EXPECT_EQ(infos().filter("Installed"),
            (QStringList{"Installed demo 1.0.0 from first", "Installed other 0.0.0", "Installed demo 2.0.0 from second"}));

  // What was stored reads back as what was installed.
  ExtensionHost again(kAssets);
  run(again.load(h.store));
  EXPECT_EQ(again.byId("demo")->files, p->files);
}

TEST(ExtensionInstall, OverlappingInstallsStoreTheLastInMemory) {
  Host h;
  auto first = h.host.installFromFiles(demoFiles("1.0.0"), QStringLiteral("a"));
  // The second install begins before the first has been waited for. Memory ends with the later
  // one, and the store must too, or a restart would bring back version 1.0.0.
  auto second = h.host.installFromFiles(demoFiles("2.0.0"), QStringLiteral("b"));
  run(std::move(first));
  run(std::move(second));
  EXPECT_EQ(h.host.byId("demo")->manifest.version, "2.0.0");
  EXPECT_TRUE(h.store->values.value("demo").contains(R"("version":"2.0.0")"));
}

TEST(ExtensionInstall, AFolderIsReadWithoutItsLinksAndOtherBytes) {
  QTemporaryDir dir;
  QTemporaryDir outside;
  // Creates the folders above the file first, since opening a file for writing doesn't make them.
  // The assertion inside leaves just this helper, not the test.
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  write(dir.filePath("velmora-extension.json"), manifest().toUtf8());
  write(dir.filePath("syntaxes/demo.json"), "{}");
  write(dir.filePath("media/i.png"), "\x89PNG\xff");
  // These bytes are not valid UTF-8 and the name is not that of an image or font, so the file is
  // left out, whereas i.png is kept.
  write(dir.filePath("data.bin"), "\xff\xfe");
  write(outside.filePath("secret.txt"), "secret");
  // One link leads to a file and the other to a folder, both outside the package. Following either
  // would copy outside files into the stored record.
  ASSERT_TRUE(QFile::link(outside.filePath("secret.txt"), dir.filePath("link.txt")));
  ASSERT_TRUE(QFile::link(outside.path(), dir.filePath("linked")));

  Host h;
  const PackagePtr p = run(h.host.installFromFiles(readPackageFolder(dir.path()), dir.path(), dir.path()));
  EXPECT_EQ(p->files.keys(), (QStringList{"media/i.png", "syntaxes/demo.json"}));
  EXPECT_EQ(*decodeFileBytes(p->files.value("media/i.png")), QByteArray("\x89PNG\xff"));
  EXPECT_EQ(p->source, dir.path());
  // Leaving out links and unknown bytes is not reported as an import note.
  EXPECT_TRUE(h.host.importNotes().isEmpty());
}

TEST(ExtensionInstall, UninstallRemovesThePackageItsRecordAndItsSetup) {
  Host h({{"_setup", R"({"core":{"linux":"1.0.0"},"other":{"linux":"2"}})"}});
  // Takes the id of a built-in package, so that uninstalling has something to uncover again.
  run(h.host.installFromFiles({{"velmora-extension.json", R"({"id":"core","version":"9.0.0"})"}}, std::nullopt));
  EXPECT_TRUE(h.host.byId("core")->source == std::nullopt && !h.host.byId("core")->builtIn);
  run(h.host.setEnabled("core", false));
  // Another window's process records a setup meanwhile.
  h.store->values.insert("_setup", R"({"core":{"linux":"1.0.0"},"other":{"linux":"2"},"third":{"linux":"3"}})");

  // The setups must be read afresh from the store before core is taken out. This host loaded
  // before "third" was written, and storing its own memory would lose that entry.
  run(h.host.uninstall("core"));
  EXPECT_TRUE(h.host.byId("core")->builtIn);  // the built-in is seen again
  EXPECT_FALSE(h.store->values.contains("core"));
  EXPECT_EQ(h.store->values.value("_setup"), R"({"other":{"linux":"2"},"third":{"linux":"3"}})");
  EXPECT_FALSE(h.host.setups().contains("core"));
  // Uninstalling doesn't enable the id again, so the built-in that comes back into view is still
  // disabled.
  EXPECT_FALSE(h.host.isEnabled("core"));
  EXPECT_TRUE(infos().contains("Uninstalled core"));
}

TEST(ExtensionInstall, UninstallingWhatIsNotInstalledStillNotifies) {
  Host h({{"_setup", R"({"other":{"linux":"2"}})"}});
  // The signal of the load has to be over before the spy is attached, or it would be counted as
  // that of the uninstall.
  ASSERT_TRUE(testing_support::waitUntil([&] { return !h.host.notifyPending(); }));
  QSignalSpy changed(&h.host, &ExtensionHost::changed);
  const int writes = h.store->writes;
  run(h.host.uninstall("nothing"));
  EXPECT_TRUE(infos().contains("Uninstalled nothing"));
  // There is no setup and no record to remove, so the store isn't written to at all, yet listeners
  // are still told.
  EXPECT_EQ(h.store->writes, writes);
  EXPECT_EQ(h.store->values.keys(), QStringList{"_setup"});
  EXPECT_TRUE(testing_support::waitUntil([&] { return changed.size() == 1; }));
}

// A server of a package folder under /ext/ and a package file at /demo.vsix.
struct Server {
  // Declared before the server because the server's handler reads it: members are destroyed in
  // reverse order, so the map outlives the handler. The handler also holds a pointer to this
  // object, which must therefore stay where it was built.
  QMap<QByteArray, testing_support::HttpResponse> answers;
  testing_support::HttpServer http{[this](const testing_support::HttpRequest& request,
                                          testing_support::HttpResponse& response) {
    // The map is looked up by the target exactly as it was requested, still percent-encoded. An
    // unknown target gets a 404 with an HTML page as its body.
    if (answers.contains(request.target)) {
      response = answers.value(request.target);
    } else {
      response.status = 404;
      response.body = "<html>Not found</html>";
      response.headers = {{"Content-Type", "text/html"}};
    }
  }};
  void serve(const QByteArray& target, const QByteArray& body, const QByteArray& type, int status = 200) {
    testing_support::HttpResponse r;
    r.status = status;
    r.body = body;
    r.headers = {{"Content-Type", type}};
    answers.insert(target, r);
  }
  QString url(const QString& path) const { return http.baseUrl() + path; }
  // The requests in the order they arrived, which lets a test check what was asked for and when.
  QList<QByteArray> targets() const {
    QList<QByteArray> out;
    for (const auto& r : http.requests()) out.append(r.target);
    return out;
  }
};

// The icon's name has a space and a "#" in it. Unless the "#" is encoded as %23, it would start a
// fragment and the server would see a shorter path.
const QByteArray kIconManifest =
    R"({"id":"demo","version":"1.0.0","icon":"media/my icon#1.png","contributes":{"grammars":[)"
    R"({"language":"demo","scopeName":"source.demo","path":"syntaxes/demo.json"}]}})";

TEST(ExtensionInstall, AManifestLinkFetchesItsFilesAndScriptsBesideIt) {
  Server s;
  s.serve("/ext/velmora-extension.json", kIconManifest, "text/plain");
  s.serve("/ext/media/my%20icon%231.png", "\x89PNG\xff", "image/png");
  s.serve("/ext/syntaxes/demo.json", "{}", "application/json");
  s.serve("/ext/install.sh", "#!/bin/sh\necho hi\n", "text/x-sh");
  // This answer has status 200 but is a web page, as some servers send for unknown paths. It must
  // not be stored as a script, so install.ps1 is absent from the files below.
  s.serve("/ext/install.ps1", "<html>Welcome</html>", "text/html; charset=utf-8");
  Host h;
  const QString link = s.url("/ext/velmora-extension.json");
  // Blanks and line ends around a pasted link are cut off, and the source recorded is the bare
  // link.
  const PackagePtr p = run(h.host.installFromUrl("  " + link + "\n"));
  EXPECT_EQ(p->files.keys(), (QStringList{"install.sh", "media/my icon#1.png", "syntaxes/demo.json"}));
  EXPECT_EQ(*decodeFileBytes(p->files.value("media/my icon#1.png")), QByteArray("\x89PNG\xff"));
  EXPECT_EQ(p->files.value("install.sh"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(p->source, link);
  // The manifest comes first, then the files it names, then the four script names in turn. The
  // scripts are tried without being named in the manifest, so a 404 for one of them is no error,
  // unlike a 404 for a referenced file.
  EXPECT_EQ(s.targets(), (QList<QByteArray>{"/ext/velmora-extension.json", "/ext/media/my%20icon%231.png",
                                           "/ext/syntaxes/demo.json", "/ext/install.sh", "/ext/install.ps1",
                                           "/ext/uninstall.sh", "/ext/uninstall.ps1"}));
}

TEST(ExtensionInstall, APackageFileLinkInstallsTheArchive) {
  Server s;
  s.serve("/demo.vsix", zipOf("z.writestr('velmora-extension.json', M); z.writestr('syntaxes/demo.json', G)"),
          "application/octet-stream");
  Host h;
  const PackagePtr p = run(h.host.installFromUrl(s.url("/demo.vsix")));
  EXPECT_EQ(p->files.keys(), QStringList{"syntaxes/demo.json"});
  // For a linked archive the source is the whole link, not the file's name.
  EXPECT_EQ(p->source, s.url("/demo.vsix"));
}

TEST(ExtensionInstall, LinksThatCannotInstall) {
  const QString paste = "Paste a full link, starting with https://";
  struct Case {
    const char* what;
    QString link;  // "@" stands for the server's address
    QByteArray icon;
    int grammarStatus;
    QString error;
  } cases[] = {
      {"no scheme", "example.com/ext/velmora-extension.json", "x", 200, paste},
      {"a file link", "file:///etc/hostname", "x", 200, paste},
      {"a resource link", "qrc:/assets/extensions/core/velmora-extension.json", "x", 200, paste},
      {"the link is not found", "@/nothing.json", "x", 200, "The server answered 404 for @/nothing.json."},
      {"a referenced file is not found", "@/ext/velmora-extension.json", "x", 404,
       "Couldn't download syntaxes/demo.json (404)."},
      {"an icon over 2 MiB", "@/ext/velmora-extension.json", QByteArray(kMaxBinaryFileSize + 1, 'x'), 200,
       "media/my icon#1.png is too large."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server s;
    s.serve("/ext/velmora-extension.json", kIconManifest, "application/json");
    s.serve("/ext/media/my%20icon%231.png", c.icon, "image/png");
    s.serve("/ext/syntaxes/demo.json", "{}", "application/json", c.grammarStatus);
    Host h;
    QString link = c.link;
    // Each case has its own server, whose address is known only once it runs, so the mark is
    // replaced here in the link and in the expected error.
    link.replace("@", s.http.baseUrl());
    QString error = c.error;
    error.replace("@", s.http.baseUrl());
    EXPECT_EQ(failure(h.host.installFromUrl(link)), error);
    EXPECT_TRUE(h.host.installed().isEmpty());
    EXPECT_TRUE(h.store->values.isEmpty());
  }
}

// A link's body goes to a file under the package cap: a longer one is refused,
// with or without a length, and a cancel stops it; nothing of it stays.
TEST(ExtensionInstall, APackageDownloadStopsAtItsCapOrItsCancel) {
  // The body is 44 MiB longer than the cap allows, so a download that ignored the cap would show
  // in the bytes heard.
  const qint64 over = kMaxUnpackedPackageSize + (qint64(44) << 20);
  struct Row {
    const char* what;
    testing_support::StreamServer::Options serve;
    bool cancel;
    QString error;
  };
  const Row rows[] = {
      {"a length over the cap", {over, true, -1}, false, "is larger than 256 MB, so the download was stopped."},
      {"no length, a body over the cap", {over, false, -1}, false, "is larger than 256 MB, so the download was stopped."},
      {"a cancel", {over, false, -1}, true, "The download was cancelled."},
  };
  // A temporary folder of this test's own: other tests running beside it make and remove packages too.
  QTemporaryDir privateTemp;
  ASSERT_TRUE(privateTemp.isValid());
  const QByteArray oldTemp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(privateTemp.path()));
  // Puts the variable back even when an assertion leaves the test early. Being declared after the
  // folder, it runs before the folder is removed, so the variable doesn't point at a deleted path.
  const auto restoreTemp = qScopeGuard([&] {
    if (oldTemp.isEmpty()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", oldTemp);
  });
  // Makes sure that Qt really uses the new folder; otherwise leftovers() would look at the shared
  // one and see packages of other tests.
  ASSERT_EQ(QDir::tempPath(), privateTemp.path());
  const auto leftovers = [] {
    return QDir(QDir::tempPath()).entryList({"velmora-package-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  };
  const QStringList before = leftovers();
  for (const Row& r : rows) {
    testing_support::StreamServer server(r.serve);
    Host h;
    // Shared between the install and the progress callback, so the callback can cancel the very
    // download that is calling it.
    auto control = std::make_shared<FetchControl>();
    qint64 heard = 0;
    std::function<void(qint64, qint64)> progress = [&, control](qint64 received, qint64) {
      heard = received;
      // Waits until more than 1 MiB has arrived, so the cancel meets a transfer that is under way
      // and not one that hasn't begun.
      if (r.cancel && received > (1 << 20)) control->cancel();
    };
    const QString error = failure(h.host.installFromUrl(server.url("/big.vsix"), progress, control));
    // Only the end is compared, because the cap's message starts with words that depend on the
    // download.
    EXPECT_TRUE(error.endsWith(r.error)) << r.what << ": " << error.toStdString();
    // Progress may not report more than the cap, which shows that the transfer stops there and
    // isn't just refused once it is complete.
    EXPECT_LE(heard, kMaxUnpackedPackageSize) << r.what;
    EXPECT_TRUE(h.host.installed().isEmpty()) << r.what;
  }
  EXPECT_EQ(leftovers(), before);
}

}  // namespace

// Snippet files past the package's bounds are cut at install, first snippets kept, with a note;
// a file within them is stored as it came.
TEST(ExtensionInstall, SnippetsPastTheBoundsAreCutWithANote) {
  // Builds a JSON object of numbered snippets. With a count of 2 and a body size of 4 it holds s0
  // and s1, whose prefixes are p0 and p1 and whose bodies are "xxxx". The comma goes before each
  // snippet but the first.
  auto snippetFile = [](int count, int bodySize) {
    QString out = QStringLiteral("{");
    for (int i = 0; i < count; ++i)
      out += QStringLiteral(R"(%1"s%2": {"prefix": "p%2", "body": "%3"})")
                 .arg(i ? QStringLiteral(",") : QString())
                 .arg(i)
                 .arg(QString(bodySize, u'x'));
    return out + u'}';
  };
  // Both files add to the same language, so the limits are seen to apply to the package as a whole
  // and not to each file.
  const QString manifestText = QStringLiteral(
      R"({"id":"snips","contributes":{"snippets":[{"language":"demo","path":"a.json"},{"language":"demo","path":"b.json"}]}})");
  struct Case {
    const char* what;
    QString a, b;
    int kept;          // snippets for the language after install
    bool aAsItCame;    // a.json stored byte for byte
    int notes;
  };
  // The comment line at the top would be lost if the file were parsed and written again, so it
  // shows whether the text was stored untouched.
  const QString small = QStringLiteral("// mine\n") + snippetFile(3, 4);
  // Files are read in order against one shared allowance. Seven too many in a.json use it up, so
  // b.json gets nothing and both files earn a note. One below the limit leaves room for one of the
  // three in b.json, and only that file is cut. With bodies of half the character limit, the names
  // and prefixes push the second snippet over, so one is kept. The file that is no object adds no
  // snippets, and the three of b.json remain.
  const QList<Case> cases = {
      {"within the bounds", small, snippetFile(2, 4), 5, true, 0},
      {"too many in one file", snippetFile(kMaxSnippetsPerPackage + 7, 1), snippetFile(2, 4), kMaxSnippetsPerPackage,
       false, 2},
      {"too many across files", snippetFile(kMaxSnippetsPerPackage - 1, 1), snippetFile(3, 1), kMaxSnippetsPerPackage,
       true, 1},
      {"too large", snippetFile(5, int(kMaxSnippetCharsPerPackage / 2)), QStringLiteral("{}"), 1, false, 1},
      {"a huge file that is no object", QString(kMaxSnippetCharsPerPackage + 1, u'x'), small, 3, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    PackageFiles files{{"velmora-extension.json", manifestText}, {"a.json", c.a}};
    files.insert("b.json", c.b);
    const PackagePtr p = run(h.host.installFromFiles(files, std::nullopt));
    const QList<Snippet> snippets = h.host.snippetsFor(QStringLiteral("demo"));
    EXPECT_EQ(snippets.size(), c.kept);
    if (!snippets.isEmpty() && c.what != std::string("a huge file that is no object"))
      EXPECT_EQ(snippets.front().name, "s0");
    // Compares two truths: the stored text equals the given one exactly when the case says it came
    // through untouched.
    EXPECT_EQ(p->files.value("a.json") == c.a, c.aAsItCame);
    // The bound covers the whole record, so an oversized file can't reach the store even when it
    // holds no snippets.
    EXPECT_LE(h.store->values.value("snips").size(), 2 * kMaxSnippetCharsPerPackage + 4096);
    EXPECT_EQ(h.host.importNotes().size(), c.notes) << h.host.importNotes().join('\n').toStdString();
    // The snippets read once stay only while the package does.
    run(h.host.setEnabled("snips", false));
    EXPECT_TRUE(h.host.snippetsFor(QStringLiteral("demo")).isEmpty());
  }
}
