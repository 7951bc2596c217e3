/*
 * Checks how the code of an extension gets onto disk, is replaced and is removed, first through
 * the folder functions alone and then through installs on an extension host. Archives are built on
 * the fly by a Python script, which can hold names, links and modes an ordinary tool would avoid.
 * The results are compared as sorted file lists, contents and permission bits. The folders lie
 * under the user's home and outlast a test, so tests use separate ids or remove what they
 * installed. A recurring rule is that a failed step leaves the earlier version usable and no
 * scratch folder behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "core/log.h"
#include "core/user_error.h"
#include "extensions/extension_host.h"
#include "extensions/package_files.h"
#include "extensions/vscode_folders.h"
#include "support/event_loop.h"
#include "support/stores/memory_store.h"

using testing_support::failure;
using testing_support::run;

namespace {

const QString kVsCode = QStringLiteral(VELMORA_FIXTURES "/vscode");

// A zip written by Python's zipfile from (name, content) entries; a content
// "link:T" is a symbolic link to T, "mode:M:C" a file C with mode M (octal).
QByteArray zipOf(const QList<QPair<QString, QString>>& entries) {
  // Setting create_system to 3 marks entries as made on Unix, where the upper 16 bits of
  // external_attr hold the file type and mode. So "mode:4777:#!/bin/sh" is stored as octal 104777.
  // The split stops after two colons, which lets the content contain more of them.
  const QString script = QStringLiteral(R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
args = sys.argv[2:]
for name, content in zip(args[::2], args[1::2]):
    i = zipfile.ZipInfo(name)
    i.create_system = 3
    if content.startswith('link:'):
        i.external_attr = 0o120777 << 16
        content = content[5:]
    elif content.startswith('mode:'):
        _, mode, content = content.split(':', 2)
        i.external_attr = (0o100000 | int(mode, 8)) << 16
    else:
        i.external_attr = 0o100644 << 16
    z.writestr(i, content)
z.close()
)");
  QTemporaryDir dir;
  QStringList args{QStringLiteral("-c"), script, dir.filePath(QStringLiteral("p.zip"))};
  // Names and contents alternate in one flat argument list, and the script takes them apart again
  // by even and odd positions.
  for (const auto& [name, content] : entries) args << name << content;
  QProcess python;
  python.start(QStringLiteral("python3"), args);
  python.waitForFinished(60000);
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  QFile file(dir.filePath(QStringLiteral("p.zip")));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  // The bytes are read before the temporary folder goes out of scope and is deleted along with the
  // archive.
  return file.readAll();
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads as empty, so comparing with non-empty content also proves
  // that the file exists.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  // A failure here leaves this helper only, and the calling test runs on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// Every regular file and link below `folder`, relative, sorted.
QStringList tree(const QString& folder) {
  QStringList out;
  // System lets dangling links show up and Hidden brings in names such as .git, so stray entries
  // are not missed. Linked folders are not followed, and empty folders do not appear, since only
  // files and links are listed.
  QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) out.append(it.next().mid(folder.size() + 1));
  out.sort();
  return out;
}

QString home() { return QDir::homePath(); }
QString extensionsFolder() { return *vscodeRoot() + QStringLiteral("/extensions"); }
// Where an id's swap works: no extension folder can be there.
QString scratchOf(const QString& id) { return *vscodeRoot() + QStringLiteral("/swap/") + id; }

}  // namespace

TEST(VsCodeCode, FoldersLiveUnderTheHome) {
  EXPECT_EQ(vscodeRoot(), home() + QStringLiteral("/.velmora/tools/velmora.vscode"));
  EXPECT_EQ(vscodeStorageFolder(), home() + QStringLiteral("/.velmora/tools/velmora.vscode/storage"));
  // An id without a folder on disk gives no value instead of a path that does not exist.
  EXPECT_EQ(vscodeExtensionFolder(QStringLiteral("never.installed")), std::nullopt);
}

TEST(VsCodeCode, UnpackWritesOnlyFilesBelowTheRoot) {
  struct Case {
    const char* what;
    QList<QPair<QString, QString>> entries;
    QStringList files;
  };
  // The prefix "extension/" is cut from each name, and entries outside it are left out. After the
  // cut, "extension//abs.js" would be the absolute "/abs.js". In the link case "l" is not created
  // as a link, so "l/x" makes an ordinary folder named l, and the file stays below the root.
  const Case cases[] = {
      {"a vsix: the extension's files, not the package's own",
       {{"extension.vsixmanifest", "<x/>"}, {"[Content_Types].xml", "<y/>"}, {"extension/package.json", "{}"},
        {"extension/out/main.js", "1"}},
       {"out/main.js", "package.json"}},
      {"names that climb out or start at the top write nothing",
       {{"extension/../evil.js", "1"}, {"extension//abs.js", "2"}, {"extension/a/../../evil2.js", "3"}, {"extension/ok.js", "4"}},
       {"ok.js"}},
      {"backslash names are folders", {{"extension\\win\\x.js", "1"}}, {"win/x.js"}},
      {"a link is never made, so a file behind it stays inside",
       {{"extension/l", "link:../../.."}, {"extension/l/x", "inside"}, {"extension/m", "link:/etc/passwd"}},
       {"l/x"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own id, so files of an earlier case cannot turn up in its list.
    const QString id = QStringLiteral("unpack.case%1").arg(++n);
    const std::optional<QString> folder =
        run(unpackVsCodeExtension(id, zipOf(c.entries), QStringLiteral("extension/")));
    ASSERT_EQ(folder, extensionsFolder() + u'/' + id);
    EXPECT_EQ(tree(*folder), c.files);
    EXPECT_EQ(vscodeExtensionFolder(id), folder);
    EXPECT_FALSE(QFileInfo::exists(scratchOf(id)));
    // A listing alone would not tell a real folder "l" from a link to one, so this is checked
    // separately.
    EXPECT_FALSE(QFileInfo(*folder + QStringLiteral("/l")).isSymLink());
  }
  // Where the climbing entries and the link would have put their files.
  for (const QString& outside : {extensionsFolder() + QStringLiteral("/evil.js"), extensionsFolder() + QStringLiteral("/evil2.js"),
                                 QStringLiteral("/abs.js"), home() + QStringLiteral("/.velmora/tools/x")})
    EXPECT_FALSE(QFileInfo::exists(outside)) << outside.toStdString();
}

TEST(VsCodeCode, UnpackKeepsTheOwnersExecuteBitOnly) {
  const std::optional<QString> folder = run(unpackVsCodeExtension(
      QStringLiteral("unpack.modes"),
      zipOf({{"extension/bin/server", "mode:4777:#!/bin/sh"}, {"extension/lib.js", "mode:666:x"}}), QStringLiteral("extension/")));
  ASSERT_TRUE(folder);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(*folder + QStringLiteral("/bin/server")).constData(), &st), 0);
  // The mask covers the set-id and sticky bits as well as the permissions. From 4777 the
  // set-user-id bit and the write bits for group and others are gone, which gives 0755. A file
  // without the owner's execute bit ends up as 0644, as the 666 entry below shows.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(QFile::encodeName(*folder + QStringLiteral("/lib.js")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(VsCodeCode, AnotherVersionReplacesTheWholeFolder) {
  const QString id = QStringLiteral("unpack.replace");
  run(unpackVsCodeExtension(id, zipOf({{"extension/old.js", "1"}, {"extension/both.js", "1"}}), QStringLiteral("extension/")));
  // An attempt that stopped half way left a partial folder behind; the next one clears it.
  writeFile(scratchOf(id) + QStringLiteral("/new/stale.js"), "x");
  const std::optional<QString> folder =
      run(unpackVsCodeExtension(id, zipOf({{"extension/both.js", "2"}, {"extension/new.js", "2"}}), QStringLiteral("extension/")));
  ASSERT_TRUE(folder);
  // Neither "old.js" of the first version nor "stale.js" of the abandoned attempt is left, so the
  // folder is replaced, not merged into.
  EXPECT_EQ(tree(*folder), (QStringList{"both.js", "new.js"}));
  EXPECT_EQ(readAll(*folder + QStringLiteral("/both.js")), "2");
  EXPECT_FALSE(QFileInfo::exists(scratchOf(id)));

  // A package that is no zip fails before the folder is touched.
  EXPECT_FALSE(failure(unpackVsCodeExtension(id, "not a zip", QStringLiteral("extension/"))).isEmpty());
  EXPECT_EQ(tree(*folder), (QStringList{"both.js", "new.js"}));
  EXPECT_FALSE(QFileInfo::exists(scratchOf(id)));

  run(removeVsCodeExtension(id));
  EXPECT_FALSE(QFileInfo::exists(*folder));
  EXPECT_EQ(vscodeExtensionFolder(id), std::nullopt);
}

// Scratch names beside an extension's folder would be other extensions' ids.
TEST(VsCodeCode, InstallingOneExtensionLeavesTheCodeOfOthersWhoseIdsExtendItsOwn) {
  const QString id = QStringLiteral("pub.swapper");
  // An id may contain dots, so each of these is a possible extension of its own. If the swap used
  // such names beside the target folder, installing "pub.swapper" would overwrite or delete them.
  const QStringList others{id + QStringLiteral(".old"), id + QStringLiteral(".partial"),
                           id + QStringLiteral(".new")};
  for (const QString& other : others)
    run(unpackVsCodeExtension(other, zipOf({{"extension/main.js", other}}), QStringLiteral("extension/")));
  // A first install, then an update that swaps the first aside.
  for (const char* version : {"1", "2"})
    run(unpackVsCodeExtension(id, zipOf({{"extension/main.js", version}}), QStringLiteral("extension/")));
  EXPECT_EQ(readAll(*vscodeExtensionFolder(id) + QStringLiteral("/main.js")), "2");
  for (const QString& other : others) {
    ASSERT_TRUE(vscodeExtensionFolder(other)) << other.toStdString();
    // Each file holds the id of its own extension, so a mix-up between the folders would show, not
    // just a missing file.
    EXPECT_EQ(readAll(*vscodeExtensionFolder(other) + QStringLiteral("/main.js")), other.toUtf8());
  }
  EXPECT_FALSE(QFileInfo::exists(scratchOf(id)));
  // These folders lie in the shared home, so they are removed for the sake of later tests.
  for (const QString& other : others) run(removeVsCodeExtension(other));
  run(removeVsCodeExtension(id));
}

TEST(VsCodeCode, AFailedSwapKeepsTheOldFolder) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("ext"));
  const QString partial = target + QStringLiteral(".partial");
  writeFile(target + QStringLiteral("/old.js"), "old");
  writeFile(partial + QStringLiteral("/new.js"), "new");
  // Refuses only the move of the new folder into place. The other renames are real, so the old
  // folder can be set aside and then brought back.
  const FolderRename failsIntoPlace = [&](const QString& from, const QString& to) {
    return from == partial ? false : renameFolder(from, to);
  };
  EXPECT_THROW(swapInFolder(partial, target, failsIntoPlace), UserError);
  // The old folder is back under its own name, and both the new folder and the set-aside copy are
  // gone.
  EXPECT_EQ(readAll(target + QStringLiteral("/old.js")), "old");
  EXPECT_FALSE(QFileInfo::exists(partial));
  EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".old")));

  // Written again because the failed swap deleted the partial folder. This time the default rename
  // is used, and the swap goes through.
  writeFile(partial + QStringLiteral("/new.js"), "new");
  swapInFolder(partial, target);
  EXPECT_EQ(tree(target), QStringList{"new.js"});
}

TEST(VsCodeCode, CopyTakesRegularFilesAndSkipsTheTopGitFolder) {
  QTemporaryDir source;
  writeFile(source.filePath(QStringLiteral("package.json")), "{}");
  writeFile(source.filePath(QStringLiteral(".git/config")), "x");
  writeFile(source.filePath(QStringLiteral("node_modules/m/.git/HEAD")), "y");
  writeFile(source.filePath(QStringLiteral("out/main.js")), "z");
  QDir().mkpath(source.filePath(QStringLiteral("empty")));
  ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), source.filePath(QStringLiteral("out/link.js"))));
  const std::optional<QString> folder = run(copyVsCodeExtension(QStringLiteral("copy.case"), source.path()));
  ASSERT_TRUE(folder);
  // Only the .git folder at the top is skipped, and the one inside node_modules is copied. The
  // link is left out even though it points to a file.
  EXPECT_EQ(tree(*folder), (QStringList{"node_modules/m/.git/HEAD", "out/main.js", "package.json"}));
  // Folders come into being for the files in them, so an empty one is not copied.
  EXPECT_FALSE(QFileInfo::exists(*folder + QStringLiteral("/empty")));
}

namespace {

struct Host {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  ExtensionHost host{QString()};
  Host() {
    // The log is shared by the whole process. Clearing it here means warnings() reports just what
    // happened since this host was made.
    AppLog::instance().clear();
    run(host.load(store));
  }
};

QStringList warnings() {
  QStringList out;
  for (const LogEntry& e : AppLog::instance().entries())
    if (e.source == "extensions" && e.level == LogLevel::warning) out.append(e.message);
  return out;
}

}  // namespace

TEST(VsCodeCode, InstallingARealVsixKeepsItsCodeAndUninstallingRemovesIt) {
  Host h;
  const QString vsix = kVsCode + QStringLiteral("/dusk-demo-1.2.0.vsix");
  const PackagePtr package = run(h.host.installFromZip(readAll(vsix), vsix));
  const QString id = QStringLiteral("velmora-tests.dusk-demo");
  // The id is made of the publisher and the name, joined by a dot. The folder on disk goes by the
  // same id.
  ASSERT_EQ(package->id(), id);
  EXPECT_EQ(package->manifest.name, QStringLiteral("Dusk Demo"));
  EXPECT_EQ(h.host.importNotes(),
            (QStringList{"Converted syntaxes/dusk.tmLanguage from plist XML to syntaxes/dusk.tmLanguage.json.",
                         "Its code runs in Velmora's VS Code extension host, on Node.js.",
                         "Not available in Velmora: colors."}));
  ASSERT_TRUE(package->manifest.vscode);
  EXPECT_EQ((*package->manifest.vscode)[QStringLiteral("main")].toString(), QStringLiteral("./out/main.js"));
  const std::optional<QString> folder = vscodeExtensionFolder(id);
  ASSERT_TRUE(folder);
  // The folder keeps the package as it came: the grammar is still the .tmLanguage file, and the
  // JSON made from it, named in the notes above, is not written here.
  EXPECT_EQ(tree(*folder), (QStringList{"LICENSE.txt", "out/main.js", "package.json", "package.nls.json", "readme.md",
                                        "syntaxes/dusk.tmLanguage", "themes/dusk-color-theme.json"}));
  // Its grammar colours a file of its language, and its theme is offered.
  const std::optional<LanguageContribution> language = h.host.languageForPath(QStringLiteral("/w/a.dusk"));
  ASSERT_TRUE(language);
  EXPECT_EQ(language->id, QStringLiteral("dusk"));
  EXPECT_TRUE(h.host.grammarForLanguage(QStringLiteral("dusk")));
  QStringList themes;
  for (const TarnColors& colors : h.host.themes()) themes.append(colors.label());
  EXPECT_TRUE(themes.contains(QStringLiteral("Dusk Demo Night"))) << themes.join(", ").toStdString();

  // Uninstalling takes away both the folder on disk and the host's own entry.
  run(h.host.uninstall(id));
  EXPECT_EQ(vscodeExtensionFolder(id), std::nullopt);
  EXPECT_FALSE(h.host.byId(id));
}

TEST(VsCodeCode, InstallNotesOnWhereTheCodeRuns) {
  const QString code = QStringLiteral(
      R"({"name":"c","publisher":"p","engines":{"vscode":"*"},"main":"m.js","contributes":{"languages":[{"id":"c"}]}})");
  // "files" is what the host reads the package from, while "folder" and "zip" say where its code
  // can be taken from. With neither of them, the package installs without code.
  struct Case {
    const char* what;
    PackageFiles files;
    std::optional<QString> folder;
    std::optional<QByteArray> zip;
    QStringList notes;
    QStringList warnings;
  };
  // Declared outside the loop, as the temporary folder must still exist when its case copies from
  // it.
  QTemporaryDir source;
  writeFile(source.filePath(QStringLiteral("package.json")), code.toUtf8());
  writeFile(source.filePath(QStringLiteral("m.js")), "1");
  // The last case separates two kinds of failure: an archive that cannot be read costs the code
  // and logs a warning, but the package itself is still installed, with the same note as when
  // there is no source at all.
  const Case cases[] = {
      {"a folder without code: the port's notes only", readPackageFolder(kVsCode + QStringLiteral("/python")),
       kVsCode + QStringLiteral("/python"), std::nullopt, {"Not available in Velmora: configurationDefaults."}, {}},
      {"code from a folder is copied", {{"package.json", code}, {"m.js", "1"}}, source.path(), std::nullopt,
       {"Its code runs in Velmora's VS Code extension host, on Node.js."}, {}},
      {"code with nowhere to come from", {{"package.json", code}}, std::nullopt, std::nullopt,
       {"Its code runs only in Velmora for desktop; here you get its languages, grammars, themes and snippets."}, {}},
      {"code from an archive that does not read still installs", {{"package.json", code}}, std::nullopt,
       QByteArray("broken"),
       {"Its code runs only in Velmora for desktop; here you get its languages, grammars, themes and snippets."},
       {"Couldn't keep p.c's code: Unrecognized archive format"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case, so notes, warnings and installed packages do not carry over.
    Host h;
    const PackagePtr package = run(h.host.installFromFiles(c.files, QStringLiteral("src"), c.folder, c.zip));
    EXPECT_EQ(h.host.importNotes(), c.notes);
    EXPECT_EQ(warnings(), c.warnings);
    EXPECT_TRUE(h.host.byId(package->id()));
  }
  // Three cases share the id "p.c". The files of the one that copied a folder are still there, so
  // the later installs without usable code did not clear them.
  EXPECT_EQ(tree(*vscodeExtensionFolder(QStringLiteral("p.c"))), (QStringList{"m.js", "package.json"}));
}

// An update that is refused, or whose record cannot be written, leaves the
// code of the version installed, and that version installed.
TEST(VsCodeCode, AnUpdateThatFailsKeepsTheInstalledVersionsCode) {
  // Builds an archive in which the version appears twice, in the manifest and in the text of m.js.
  // That way the host's record and the code on disk can be checked separately.
  const auto version = [](const char* v, const char* grammar) {
    const QString manifest = QStringLiteral(
        R"({"name":"up","publisher":"p","version":"%1","engines":{"vscode":"*"},"main":"m.js",
            "contributes":{"languages":[{"id":"up"}],
                           "grammars":[{"language":"up","scopeName":"source.up","path":"up.json"}]}})");
    return zipOf({{"extension/package.json", manifest.arg(QLatin1String(v))},
                  {"extension/m.js", QStringLiteral("// version ") + QLatin1String(v)},
                  {"extension/up.json", QLatin1String(grammar)}});
  };
  struct Case {
    const char* what;
    QByteArray update;
    bool storeFails;
  };
  // The two updates fail at different points: the first has a grammar that cannot be parsed, the
  // second is sound but its record cannot be stored. Both have to leave 1.0.0 in place.
  const Case cases[] = {
      {"a grammar that is no JSON", version("2.0.0", "{not json"), false},
      {"a record the store refuses", version("2.0.0", R"({"scopeName":"source.up","patterns":[]})"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    run(h.host.installFromZip(version("1.0.0", R"({"scopeName":"source.up","patterns":[]})"),
                              QStringLiteral("v1")));
    const std::optional<QString> folder = vscodeExtensionFolder(QStringLiteral("p.up"));
    ASSERT_TRUE(folder);
    // Set only after the first version is installed, since that install has to be able to write
    // its record.
    h.store->failWrites = c.storeFails;
    EXPECT_FALSE(failure(h.host.installFromZip(c.update, QStringLiteral("v2"))).isEmpty());
    // The code on disk is still the old one, and the checks below confirm that the host reports
    // the same version. An update that swapped the folder without undoing it would leave the two
    // apart.
    EXPECT_EQ(readAll(*folder + QStringLiteral("/m.js")), "// version 1.0.0");
    ASSERT_TRUE(h.host.byId(QStringLiteral("p.up")));
    EXPECT_EQ(h.host.byId(QStringLiteral("p.up"))->manifest.version, QStringLiteral("1.0.0"));
    EXPECT_FALSE(QFileInfo::exists(scratchOf(QStringLiteral("p.up"))));
    // The store takes writes again before the uninstall, which clears the shared folder so that
    // the next case starts without "p.up".
    h.store->failWrites = false;
    run(h.host.uninstall(QStringLiteral("p.up")));
  }
}
