/*
 * Exercises downloading, caching and merging of language packs. The Packs fixture joins a
 * LanguagePacks object to an in-memory store, a clock the test sets and a local HTTP server that
 * offers an index and a zip package. The load tests prepare the store or server, run a load, and
 * then compare both the result and the requests the server saw. The merge tests need no network:
 * they lay a pack's manifest and files over a base extension and check what survives.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/user_error.h"
#include "extensions/extension_host.h"
#include "extensions/language_packs.h"
#include "support/event_loop.h"
#include "support/http_server.h"
#include "support/stores/memory_store.h"

using testing_support::failure;
using testing_support::run;

namespace {

// Folder that pythonPackage zips. The manifest id of a pack downloaded from it reads
// "vscode.python" in the results below.
const QString kPython = QStringLiteral(VELMORA_FIXTURES "/vscode/python");

// VS Code's Python extension as a package file, with an icon that is no text.
QByteArray pythonPackage() {
  // A function-local static, so the Python process runs once and later requests get the same
  // bytes.
  static const QByteArray bytes = [] {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.zip"));
    QProcess python;
    // With "-c", sys.argv[0] is "-c" itself, so the two arguments after the script arrive as
    // argv[1], the source folder, and argv[2], the zip path. Entries are stored under
    // "extension/", relative to the source folder.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral(R"(import sys, os, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w') as z:
    for root, _, files in os.walk(src):
        for f in files:
            full = os.path.join(root, f)
            z.write(full, 'extension/' + os.path.relpath(full, src))
    z.writestr('extension/icon.png', b'\x89PNG\xff\xfe')
)"),
                  kPython, path});
    // The zip is complete only after the process ends, so this wait has to come before the file is
    // opened.
    python.waitForFinished(60000);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // The content must be read before the lambda returns, since the temporary folder and the zip
    // go away with it.
    return file.readAll();
  }();
  return bytes;
}

// Fixture for one load scenario. The server handler and the clock capture this, so an instance
// must stay where it was built and not be copied or moved. Members are destroyed in reverse order:
// packs goes before the server and the store it uses.
struct Packs {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(12, 0));
  // The versions are deliberately useful out of order: 1.2.10 stands before 1.2.9, so neither
  // taking the last match nor comparing as text finds the highest 1.2 release.
  QByteArray index = R"({"versions":["1.2.0","1.2.10","1.2.9","1.3.0"],"latest":"1.3.0"})";
  int indexStatus = 200;
  testing_support::HttpServer server{[this](const testing_support::HttpRequest& request, testing_support::HttpResponse& response) {
    // index and indexStatus are read when the request arrives, so a test can change them after
    // construction as long as it does so before loading.
    if (request.target == "/index.json") {
      response.status = indexStatus;
      response.body = index;
    } else if (request.target.startsWith("/packs/python-")) {
      // Each version gets the same package. The version in a result therefore comes from the pin
      // or the index, not from the package's content.
      response.body = pythonPackage();
    } else {
      response.status = 404;
    }
  }};
  std::unique_ptr<LanguagePacks> packs;

  Packs() {
    LanguagePacks::Options options;
    // Hands out the very store the fixture holds, so a test can plant records before a load and
    // inspect what was written afterwards. The lambda owns its own shared pointer, and the closure
    // stays alive inside the options.
    options.openStore = [s = store]() -> QCoro::Task<std::shared_ptr<BlobStore>> { co_return s; };
    // Reads the member at each call, which keeps the ages given to storeIndex relative to a fixed
    // time and not to the real clock.
    options.now = [this] { return now; };
    // "http" has to be listed because the test server's address is a plain one.
    options.schemes = {QStringLiteral("https"), QStringLiteral("http")};
    packs = std::make_unique<LanguagePacks>(options);
  }

  ToolContribution tool() const {
    ToolContribution t;
    t.command = QStringLiteral("py");
    t.label = QStringLiteral("Python");
    t.extensionId = QStringLiteral("acme.py");
    t.github = QStringLiteral("acme/py");
    // arg replaces both "%1" marks with the server address and leaves "{version}" for the loader
    // to fill, for example as /packs/python-1.2.10.zip.
    t.languagePack = *parseJsonOrdered(QStringLiteral(R"({"index":"%1/index.json","url":"%1/packs/python-{version}.zip"})")
                                           .arg(server.baseUrl()));
    return t;
  }
  // Must match the key under which LanguagePacks looks up a stored index, which includes the full
  // index address. With a different key the planted index would be ignored and the age cases would
  // fail.
  QString indexKey() const { return QStringLiteral("_index ") + server.baseUrl() + QStringLiteral("/index.json"); }
  // Plants an index as if it had been fetched at the given time. The index goes in as nested JSON,
  // not as a quoted string.
  void storeIndex(const QDateTime& fetched, const char* index) {
    store->values.insert(indexKey(), QStringLiteral(R"({"fetchedAt":"%1","index":%2})")
                                         .arg(fetched.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")), QLatin1String(index)));
  }
  // Plants a minimal pack record. Its id "cached" lets load tell a pack served from the store from
  // a downloaded one, whose id is "vscode.python".
  void cache(const QString& version) {
    store->values.insert(QStringLiteral("acme.py@") + version,
                         QStringLiteral(R"({"manifest":{"id":"cached","version":"%1"},"files":{}})").arg(version));
  }
  // Request paths in the order the server lists them. Tests compare the whole list, so an extra or
  // missing request fails as well.
  QStringList requested() const {
    QStringList out;
    for (const auto& r : server.requests()) out.append(QString::fromLatin1(r.target));
    return out;
  }
  // "version manifest-id", or "none".
  QString load(std::optional<QString> pin) {
    // Runs the event loop until the load is done, so the request log can be read right after this
    // call.
    const auto result = run(packs->load(tool(), std::move(pin)));
    if (!result) return QStringLiteral("none");
    return result->first + u' ' + result->second.manifest[QStringLiteral("id")].toString();
  }
};

}  // namespace

// Each case fixes both the result and the requests, since a right version reached with a needless
// request is still a failure.
TEST(LanguagePacks, PicksTheVersionAndAsksTheNetworkOnlyWhenItMust) {
  struct Case {
    const char* what;
    std::function<void(Packs&)> setUp;
    std::optional<QString> pin;
    QString loaded;
    QStringList requested;
  };
  const QString py = QStringLiteral("/packs/python-");
  // Pin "1.2" admits 1.2.0, 1.2.9 and 1.2.10 but not 1.3.0, and numeric comparison picks 1.2.10.
  // The two ages place the refresh limit for a stored index between five and seven hours. When the
  // index cannot be fetched, a stale one is preferred, and without one the cached packs decide.
  const Case cases[] = {
      {"an exact pin that is cached makes no request", [](Packs& p) { p.cache("1.2.3"); }, "1.2.3", "1.2.3 cached", {}},
      {"\"1.2\" picks 1.2.10 and downloads it", [](Packs&) {}, "1.2", "1.2.10 vscode.python",
       {"/index.json", py + "1.2.10.zip"}},
      {"no pin: the index's latest", [](Packs&) {}, std::nullopt, "1.3.0 vscode.python", {"/index.json", py + "1.3.0.zip"}},
      {"an index five hours old is used as it is",
       [](Packs& p) { p.storeIndex(p.now.addSecs(-5 * 3600), R"({"versions":["1.2.4"],"latest":"1.2.4"})"); }, "1.2",
       "1.2.4 vscode.python", {py + "1.2.4.zip"}},
      {"one seven hours old is fetched again",
       [](Packs& p) { p.storeIndex(p.now.addSecs(-7 * 3600), R"({"versions":["1.2.4"],"latest":"1.2.4"})"); }, "1.2",
       "1.2.10 vscode.python", {"/index.json", py + "1.2.10.zip"}},
      {"and when that fails the old one serves",
       [](Packs& p) {
         p.indexStatus = 503;
         // The server's default index has no 1.2.4, so getting that version shows the stored index
         // was used.
         p.storeIndex(p.now.addSecs(-7 * 3600), R"({"versions":["1.2.4"],"latest":"1.2.4"})");
       },
       "1.2", "1.2.4 vscode.python", {"/index.json", py + "1.2.4.zip"}},
      {"no index ever: the highest cached version the pin allows",
       [](Packs& p) {
         // Of the three cached packs 1.3.0 is the highest, but the pin rules it out. 1.2.10 then
         // wins over 1.2.9, and no package is requested.
         p.indexStatus = 500;
         p.cache("1.2.9");
         p.cache("1.2.10");
         p.cache("1.3.0");
       },
       "1.2", "1.2.10 cached", {"/index.json"}},
      {"no latest and nothing cached gives none", [](Packs& p) { p.index = R"({"versions":[]})"; }, std::nullopt, "none",
       {"/index.json"}},
      {"no latest: the highest cached version",
       [](Packs& p) {
         p.index = R"({"versions":[]})";
         // As text "0.9.0" sorts after "0.10.0", so the expected 0.10.0 shows that version parts
         // are compared as numbers.
         p.cache("0.9.0");
         p.cache("0.10.0");
       },
       std::nullopt, "0.10.0 cached", {"/index.json"}},
      {"a cached entry that does not read is downloaded again",
       [](Packs& p) { p.store->values.insert("acme.py@1.3.0", "{"); }, std::nullopt, "1.3.0 vscode.python",
       {"/index.json", py + "1.3.0.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture per case gives an empty store and an empty request log, without which the
    // exact request lists would not hold.
    Packs p;
    c.setUp(p);
    EXPECT_EQ(p.load(c.pin), c.loaded);
    EXPECT_EQ(p.requested(), c.requested);
  }
}

// Covers loads that end in an error text, and at the end a pack description that gives no pack and
// no error.
TEST(LanguagePacks, Failures) {
  struct Case {
    const char* what;
    QByteArray index;
    std::optional<QString> pin;
    // Empty marks the case whose package address does not exist. It takes the branch below and
    // expects the HTTP error.
    QString failure;
  };
  // For the first case the index offers 1.2.0, pin "2" matches nothing and nothing is cached, so
  // the load fails with a message that carries the tool's label. The next two have an index of the
  // wrong shape, which is an error and not treated as an empty index.
  const Case cases[] = {
      {"a pin no version matches", R"({"versions":["1.2.0"]})", "2", "No Python release matches \"2\"."},
      {"versions that are no list", R"({"versions":{},"latest":"1"})", std::nullopt,
       "The language pack index's \"versions\" isn't a list."},
      {"a latest that is no text", R"({"versions":[],"latest":1})", std::nullopt,
       "The language pack index's \"latest\" isn't a text."},
      {"a package that is gone", R"({"versions":["9.9.9"],"latest":"9.9.9"})", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packs p;
    p.index = c.index;
    if (c.failure.isEmpty()) {
      // The server knows only python-*: any other address is a 404.
      ToolContribution tool = p.tool();
      tool.languagePack = *parseJsonOrdered(
          QStringLiteral(R"({"index":"%1/index.json","url":"%1/gone/{version}.zip"})").arg(p.server.baseUrl()));
      EXPECT_EQ(failure(p.packs->load(tool, c.pin)), QStringLiteral("HTTP 404"));
      continue;
    }
    EXPECT_EQ(failure(p.packs->load(p.tool(), c.pin)), c.failure);
  }
  Packs p;
  ToolContribution none = p.tool();
  // An index address that is a number makes the description unusable. The load then gives none,
  // and the empty request log shows it stopped before the network.
  none.languagePack = *parseJsonOrdered(QStringLiteral(R"({"index":1,"url":"x"})"));
  EXPECT_FALSE(run(p.packs->load(none, std::nullopt)));
  EXPECT_TRUE(p.requested().isEmpty());
}

// Overlapping loads of the same version must join one download, and the stored record must hold no
// more than later loads need.
TEST(LanguagePacks, TwoLoadsShareOneDownloadAndTheStoreKeepsOnlyTheManifestAndFiles) {
  Packs p;
  std::optional<std::pair<QString, VsCodeImport>> a, b;
  // The coroutine lambdas capture locals by reference and read them after suspending. That holds
  // because run finishes both tasks before the lambdas and the fixture leave scope.
  auto first = [&]() -> QCoro::Task<void> { a = co_await p.packs->load(p.tool(), QStringLiteral("1.2")); };
  auto second = [&]() -> QCoro::Task<void> { b = co_await p.packs->load(p.tool(), QStringLiteral("1.2")); };
  auto both = [&]() -> QCoro::Task<void> {
    // A QCoro::Task starts running when it is created, so both loads are under way before the
    // first co_await. Awaiting the first before creating the second would run them one after the
    // other and test nothing about sharing.
    QCoro::Task<void> one = first();
    QCoro::Task<void> two = second();
    co_await std::move(one);
    co_await std::move(two);
  };
  run(both());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(p.requested().count(QStringLiteral("/packs/python-1.2.10.zip")), 1);
  EXPECT_EQ(a->second.manifest, b->second.manifest);

  // Reads the record straight from the store, under the extension id, "@" and the version that pin
  // "1.2" resolved to.
  const std::optional<JsonNode> stored = parseJsonOrdered(p.store->values.value(QStringLiteral("acme.py@1.2.10")));
  ASSERT_TRUE(stored);
  QStringList keys;
  for (const JsonNode::Member& m : stored->members()) keys.append(m.first);
  EXPECT_EQ(keys, (QStringList{"manifest", "files"}));
  QStringList files;
  for (const JsonNode::Member& m : (*stored)[QStringLiteral("files")].members()) files.append(m.first);
  // The package also holds an icon with bytes that are not text. The exact list shows that it was
  // left out and that three text files were kept.
  EXPECT_EQ(files, (QStringList{"language-configuration.json", "syntaxes/MagicPython.tmLanguage.json",
                                "syntaxes/MagicRegExp.tmLanguage.json"}));
  // A later load reads it back from the store with nothing but the index asked.
  const QString again = p.load(QStringLiteral("1.2"));
  EXPECT_EQ(again, QStringLiteral("1.2.10 vscode.python"));
  // The id alone would be the same after a second download. The count staying at one is what shows
  // that none took place.
  EXPECT_EQ(p.requested().count(QStringLiteral("/packs/python-1.2.10.zip")), 1);
}

// Compares the merged contributions in full, so parts that should be dropped are checked as well
// as those that should stay.
TEST(LanguagePackMerge, MergesLanguagesAndGrammars) {
  // The base has a language with a grammar, "rust", and one without, "toml", plus a schema and a
  // tool. Together they show which base parts give way to a pack and which stay.
  const JsonNode base = *parseJsonOrdered(QStringLiteral(
      R"({"id":"acme.rust","name":"Rust","contributes":{"languages":[{"id":"rust","aliases":["Rust"]},{"id":"toml"}],)"
      R"("grammars":[{"language":"rust","scopeName":"source.rust.old","path":"old.json"}],"jsonValidation":[{"fileMatch":"a","url":"https://s"}],)"
      R"("tools":[{"command":"cargo","github":"o/r"}]}})"));
  struct Case {
    const char* what;
    const char* pack;
    const char* contributes;
  };
  // In the first case "rust" takes its extensions from the pack and its aliases from the base,
  // "ron" goes because it has neither a grammar nor a base counterpart, and "toml" goes because
  // the pack lacks it. The two grammars without a language are dropped too. In the third case the
  // pack lists no languages, and the result has empty languages and grammars rather than the
  // base's. The base's tools stay in each case.
  const Case cases[] = {
      {"the pack's languages with a grammar or a base counterpart; base aliases win",
       R"({"contributes":{"languages":[{"id":"rust","aliases":["rust"],"extensions":[".rs"]},{"id":"ron"}],)"
       R"("grammars":[{"language":"rust","scopeName":"source.rust","path":"r.json"},{"scopeName":"x.injection","path":"i.json","injectTo":["source.rust"]},)"
       R"({"scopeName":"no.language","path":"n.json"}]}})",
       R"({"languages":[{"id":"rust","aliases":["Rust"],"extensions":[".rs"]}],"grammars":[{"language":"rust","scopeName":"source.rust","path":"r.json"}],)"
       R"("jsonValidation":[{"fileMatch":"a","url":"https://s"}],"tools":[{"command":"cargo","github":"o/r"}]})"},
      {"an empty schema list leaves the base's; a grammar for a dropped language goes",
       R"({"contributes":{"languages":[{"id":"ron"}],"grammars":[{"language":"zig","path":"z.json"}],"jsonValidation":[]}})",
       R"({"languages":[],"grammars":[],"jsonValidation":[{"fileMatch":"a","url":"https://s"}],"tools":[{"command":"cargo","github":"o/r"}]})"},
      {"the pack's schemas replace the base's",
       R"({"contributes":{"jsonValidation":[{"fileMatch":"b","url":"https://t"}]}})",
       R"({"languages":[],"grammars":[],"jsonValidation":[{"fileMatch":"b","url":"https://t"}],"tools":[{"command":"cargo","github":"o/r"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JsonNode merged = mergeLanguagePack(base, *parseJsonOrdered(QString::fromUtf8(c.pack)), QStringLiteral("o/r 1.2.3"));
    EXPECT_EQ(merged[QStringLiteral("languagesFrom")].toString(), QStringLiteral("o/r 1.2.3"));
    EXPECT_EQ(merged[QStringLiteral("name")].toString(), QStringLiteral("Rust"));
    // Compares serialized text, so the order of the keys counts: languages, grammars,
    // jsonValidation, tools.
    EXPECT_EQ(writeJson(merged[QStringLiteral("contributes")]), QString::fromUtf8(c.contributes));
  }
  // A grammar entry that is no object fails the merge with a UserError and is not skipped, unlike
  // a grammar for an unknown language.
  EXPECT_THROW(mergeLanguagePack(base, *parseJsonOrdered(QStringLiteral(R"({"contributes":{"grammars":[1]}})")), "x"),
               UserError);
}

TEST(LanguagePackMerge, TheOverlayTakesOnlyTheFilesItReferences) {
  const ExtensionManifest manifest = ExtensionManifest::parse(QStringLiteral(
      R"({"id":"acme.rust","contributes":{"languages":[{"id":"rust"}],"grammars":[{"language":"rust","scopeName":"s","path":"g.json"}],)"
      R"("themes":[{"id":"t","path":"theme.json"}]}})"));
  // The base uses g.json for its grammar and theme.json for its theme, while no contribution names
  // notes.txt. The pack below brings its own theme.json and notes.txt to show the difference.
  const ExtensionPackage base{
      manifest, {{"g.json", R"({"old":1})"}, {"notes.txt", "base"}, {"theme.json", "base theme"}}, true, QStringLiteral("builtin")};
  VsCodeImport pack;
  pack.manifest = *parseJsonOrdered(QStringLiteral(
      R"({"contributes":{"languages":[{"id":"rust"}],"grammars":[{"language":"rust","scopeName":"s","path":"syntaxes/r.json"}]}})"));
  // Three pack files with three different fates: this one is named by the pack's grammar,
  // theme.json by the base's theme, which the merge keeps, and notes.txt by neither.
  pack.files.set(QStringLiteral("syntaxes/r.json"), QStringLiteral("{}"));
  pack.files.set(QStringLiteral("theme.json"), QStringLiteral("pack theme"));
  pack.files.set(QStringLiteral("notes.txt"), QStringLiteral("pack"));
  const ExtensionPackage overlay = withLanguagePack(base, pack, QStringLiteral("o/r 2.0.0"));
  // A pack file replaces a base file of its path only when the merged manifest references it.
  EXPECT_EQ(overlay.files, (PackageFiles{{"g.json", R"({"old":1})"}, {"notes.txt", "base"}, {"syntaxes/r.json", "{}"},
                                         {"theme.json", "pack theme"}}));
  EXPECT_TRUE(overlay.builtIn);
  EXPECT_EQ(overlay.source, QStringLiteral("builtin"));
  // Has to stop the test on a wrong size, as first() on an empty list is not allowed.
  ASSERT_EQ(overlay.manifest.grammars.size(), 1);
  EXPECT_EQ(overlay.manifest.grammars.first().path, QStringLiteral("syntaxes/r.json"));

  // Laid over the host, the pack's grammar is the language's.
  ExtensionHost host{QString()};
  run(host.load(nullptr));
  run(host.install(base));
  // The overlay is set under the id of an extension already installed. The base manifest has no
  // "languagesFrom", so finding it through byId shows that the host now answers with the overlay.
  host.setOverlay(QStringLiteral("acme.rust"), std::make_shared<const ExtensionPackage>(overlay));
  EXPECT_EQ(host.byId(QStringLiteral("acme.rust"))->manifest.raw[QStringLiteral("languagesFrom")].toString(),
            QStringLiteral("o/r 2.0.0"));
}
