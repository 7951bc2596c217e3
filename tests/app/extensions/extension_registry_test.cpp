/*
 * Runs an ExtensionHost against a FakeRegistry that gives prepared answers and records the
 * requests made to it. A case puts its answers first, then builds a Host from stored package
 * records, runs one of the host's coroutines to its end and reads the resulting lists, errors and
 * request counts. Failures are checked twice, as a message kept by the host and as a warning in
 * the log. That log is one instance for the whole process, so building a Host clears it and
 * warnings() sees only what came after.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include "core/log.h"
#include "extensions/extension_host.h"
#include "support/event_loop.h"
#include "support/registry/fake_registry.h"
#include "support/stores/memory_store.h"

using testing_support::FakeRegistry;
using testing_support::failure;
using testing_support::run;
using testing_support::waitUntil;

namespace {

const QString kAssets = QStringLiteral(VELMORA_FIXTURES "/extensions");

// Builds the stored form of a package as text. The values go in unescaped, so they must hold no
// quotes or backslashes. The quotes around the source are added here and not in the template,
// because an empty source has to become a bare JSON null.
QString record(const QString& id, const QString& version, const QString& source) {
  return QStringLiteral(R"({"manifest":{"id":"%1","version":"%2"},"files":{},"source":%3})")
      .arg(id, version, source.isEmpty() ? QStringLiteral("null") : '"' + source + '"');
}

struct Host {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  ExtensionHost host{kAssets};
  // The order counts: the log is cleared before the load so that warnings raised while loading are
  // kept, and the store is filled before the host reads it.
  explicit Host(QMap<QString, QString> values = {}) {
    AppLog::instance().clear();
    store->values = std::move(values);
    run(host.load(store));
  }
};

// An entry without a version ends in a bare "@", as in "kept@".
QStringList ids(const QList<RegistryEntry>& entries) {
  QStringList out;
  for (const RegistryEntry& e : entries) out.append(e.id + '@' + e.version);
  return out;
}

// The warnings of the extensions source, each cut before its error.
QStringList warnings() {
  QStringList out;
  for (const LogEntry& e : AppLog::instance().entries())
    if (e.source == "extensions" && e.level == LogLevel::warning) out.append(e.message.section(": ", 0, 0));
  return out;
}

// Relative addresses resolve against the folder of registry.json, so "pkg/demo.zip" becomes
// "/extensions/pkg/demo.zip", while an absolute address stays as it is. The plain string between
// the two objects is skipped without failing the fetch, which leaves 2 entries of 3.
TEST(ExtensionRegistry, EntriesResolveAgainstTheRegistryAddress) {
  FakeRegistry r;
  r.putRegistry(QJsonArray{
      QJsonObject{{"id", "demo"}, {"url", "pkg/demo.zip"}, {"icon", "icons/demo.svg"}, {"color", "#336699"}},
      "not an entry",
      QJsonObject{{"id", "other"},
                  {"name", "Other"},
                  {"url", "https://example.com/other.tarnext"},
                  {"icon", 7},
                  {"version", "2.0.0"},
                  {"publisher", "Acme"},
                  {"description", "Does things"}},
  });
  Host h;
  run(h.host.fetchRegistry(r.registryUrl()));
  ASSERT_EQ(h.host.registry().size(), 2);
  const RegistryEntry& demo = h.host.registry().at(0);
  // Without a "name" the id stands in for it.
  EXPECT_EQ(demo.name, "demo");
  EXPECT_EQ(demo.download, r.url("/extensions/pkg/demo.zip"));
  EXPECT_EQ(demo.icon, r.url("/extensions/icons/demo.svg"));
  EXPECT_EQ(demo.color, "#336699");
  EXPECT_EQ(demo.version, "");
  const RegistryEntry& other = h.host.registry().at(1);
  EXPECT_EQ(other.name, "Other");
  EXPECT_EQ(other.download, "https://example.com/other.tarnext");
  // An icon of the wrong type is dropped and its entry kept. A version of the wrong type is
  // stricter and fails the whole fetch, as the next case shows.
  EXPECT_EQ(other.icon, std::nullopt);
  EXPECT_EQ(other.color, std::nullopt);
  EXPECT_EQ(other.publisher, "Acme");
  EXPECT_EQ(h.host.registryError(), std::nullopt);
}

// Each round fetches twice from one address: first a good list with "kept", then a bad answer.
// Because the first list is there, the check can tell keeping it from never having had one.
TEST(ExtensionRegistry, AFailedFetchKeepsTheListAndSaysWhy) {
  const QString prefix = "The extension registry isn't reachable right now (";
  struct Case {
    const char* what;
    QByteArray body;
    int status;
    // Empty for the broken JSON, where only the fixed start of the message is compared and the
    // parser's own wording is left open.
    QString error;  // inside the message
  } cases[] = {
      {"no url", R"({"extensions":[{"id":"x"}]})", 200, "\"url\" is missing"},
      {"a numeric version", R"({"extensions":[{"id":"x","url":"x.zip","version":2}]})", 200,
       "\"version\" is not a string"},
      {"not found", "<html>gone</html>", 404, "HTTP 404"},
      {"not JSON", "{", 200, ""},
      {"not UTF-8", "{\"extensions\":[{\"id\":\"\xff\"}]}", 200, "the answer isn't UTF-8"},
      {"a list at the root", "[]", 200, "the answer isn't a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRegistry r;
    r.putRegistry(QJsonArray{QJsonObject{{"id", "kept"}, {"url", "kept.zip"}}});
    Host h;
    run(h.host.fetchRegistry(r.registryUrl()));
    r.put("/extensions/registry.json", c.body, "application/json", c.status);
    // Made after the good fetch, so that signals sent before this point don't count.
    QSignalSpy changed(&h.host, &Notifier::changed);
    run(h.host.fetchRegistry(r.registryUrl()));
    EXPECT_EQ(ids(h.host.registry()), QStringList{"kept@"});
    ASSERT_TRUE(h.host.registryError());
    EXPECT_TRUE(h.host.registryError()->startsWith(prefix + c.error)) << h.host.registryError()->toStdString();
    EXPECT_FALSE(h.host.registryError()->contains("Exception")) << h.host.registryError()->toStdString();
    EXPECT_TRUE(warnings().contains("Couldn't load the extension registry"));
    // The signal may arrive only after the fetch has finished, so it is waited for and not read at
    // once.
    EXPECT_TRUE(waitUntil([&] { return changed.size() >= 1; }));
  }
}

// A missing or null "extensions" counts as an empty list with no error, unlike a root that isn't
// an object, which is a failure.
TEST(ExtensionRegistry, ARegistryWithoutExtensionsIsEmpty) {
  for (const QByteArray body : {QByteArray("{}"), QByteArray(R"({"extensions":null})")}) {
    FakeRegistry r;
    r.put("/extensions/registry.json", body);
    Host h;
    run(h.host.fetchRegistry(r.registryUrl()));
    EXPECT_TRUE(h.host.registry().isEmpty());
    EXPECT_EQ(h.host.registryError(), std::nullopt);
  }
}

// The id is the namespace and the name, lowercased, with the space and the plus each turned into a
// hyphen, and joined by a dot: "My Org" and "Tool+Kit" give "my-org.tool-kit". A display name of
// blanks falls back to the name, but one with text keeps its outer spaces.
TEST(ExtensionRegistry, OpenVsxObjectsBecomeEntries) {
  const QJsonObject files{{"download", "https://x/a.vsix"}};
  struct Case {
    const char* what;
    QJsonObject object;
    QString id;  // "" for none
    QString name;
  } cases[] = {
      {"names cleaned", {{"namespace", "My Org"}, {"name", "Tool+Kit"}, {"displayName", "  "}, {"files", files}},
       "my-org.tool-kit", "Tool+Kit"},
      {"a display name kept untrimmed",
       {{"namespace", "a"}, {"name", "b"}, {"displayName", " Bee "}, {"files", files}}, "a.b", " Bee "},
      {"no download", {{"namespace", "a"}, {"name", "b"}, {"files", QJsonObject{{"icon", "i.png"}}}}, "", ""},
      {"no files", {{"namespace", "a"}, {"name", "b"}}, "", ""},
      {"no namespace", {{"name", "b"}, {"files", files}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<RegistryEntry> e = ExtensionHost::openVsxEntry(c.object);
    if (c.id.isEmpty()) {
      EXPECT_EQ(e, std::nullopt);
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, c.id);
    EXPECT_EQ(e->name, c.name);
    // The publisher is the namespace as it was sent, "My Org" and not "my-org".
    EXPECT_EQ(e->publisher, c.object.value("namespace").toString());
    EXPECT_EQ(e->download, "https://x/a.vsix");
    EXPECT_EQ(e->color, std::nullopt);
  }
  // A namespace of the wrong type throws, while a missing one only yields no entry.
  EXPECT_THROW(ExtensionHost::openVsxEntry({{"namespace", 3}, {"name", "b"}, {"files", files}}), std::exception);
}

TEST(ExtensionRegistry, ASearchAsksOpenVsxAndDropsEntriesWithoutDownload) {
  FakeRegistry r;
  QJsonObject broken = r.openVsxExtension("acme", "broken", "1.0.0");
  // Replaces the whole "files" object, so the download is gone and just an icon remains.
  broken.insert("files", QJsonObject{{"icon", "x.png"}});
  r.putSearch("rust & go", QJsonArray{r.openVsxExtension("acme", "rust", "1.2.0"), broken,
                                      r.openVsxExtension("acme", "go", "0.1.0")});
  Host h;
  run(h.host.searchOpenVsx("  rust & go "));
  EXPECT_EQ(ids(h.host.openVsxResults()), (QStringList{"acme.rust@1.2.0", "acme.go@0.1.0"}));
  EXPECT_EQ(h.host.openVsxQuery(), "rust & go");
  EXPECT_FALSE(h.host.searching());
  // The query is trimmed before it is sent, and its ampersand has to be %26, since a bare one
  // would end the parameter and cut the search down to "rust ".
  EXPECT_EQ(r.targets(), QList<QByteArray>{"/api/-/search?query=rust%20%26%20go&size=20&sortBy=relevance&sortOrder=desc"});

  // Blanks clear without a request.
  run(h.host.searchOpenVsx("   "));
  EXPECT_TRUE(h.host.openVsxResults().isEmpty());
  EXPECT_EQ(h.host.openVsxError(), std::nullopt);
  EXPECT_FALSE(h.host.searching());
  EXPECT_EQ(r.targets().size(), 1);
}

// Two searches overlap, and the one started last must win even though the older answer comes in
// after it. The third argument of putSearch holds the answer back, the fourth sets its status.
TEST(ExtensionRegistry, OnlyTheNewestSearchChangesTheResults) {
  FakeRegistry r;
  r.putSearch("slow", QJsonArray{r.openVsxExtension("acme", "slow", "1.0.0")}, 400);
  r.putSearch("fast", QJsonArray{r.openVsxExtension("acme", "fast", "1.0.0")});
  Host h;
  bool slowDone = false;
  // The closure outlives the coroutine that reads its captures.
  auto searchSlowly = [&](QString query) -> QCoro::Task<void> {
    co_await h.host.searchOpenVsx(query);
    slowDone = true;
  };
  // A QCoro task runs at once up to its first suspension, so the search is already under way when
  // searching() is read on the next line.
  auto slow = searchSlowly("slow");
  EXPECT_TRUE(h.host.searching());
  run(h.host.searchOpenVsx("fast"));
  // Without this wait the checks could run before the old answer arrives and would pass even if it
  // replaced the results.
  EXPECT_TRUE(waitUntil([&] { return slowDone; }));
  EXPECT_EQ(ids(h.host.openVsxResults()), QStringList{"acme.fast@1.0.0"});
  EXPECT_FALSE(h.host.searching());

  // A late failure of an older search changes nothing either.
  r.putSearch("broken", {}, 400, 500);
  // Has to be reset, or the next wait would end at once on the flag left by the first round.
  slowDone = false;
  auto broken = searchSlowly("broken");
  run(h.host.searchOpenVsx("fast"));
  EXPECT_TRUE(waitUntil([&] { return slowDone; }));
  EXPECT_EQ(h.host.openVsxError(), std::nullopt);
  EXPECT_EQ(ids(h.host.openVsxResults()), QStringList{"acme.fast@1.0.0"});
}

// Unlike a failed registry fetch, which keeps its list, a failed search drops the earlier results.
// The good search comes first so that there is something to drop.
TEST(ExtensionRegistry, AFailedSearchEmptiesTheResults) {
  FakeRegistry r;
  r.putSearch("good", QJsonArray{r.openVsxExtension("acme", "good", "1.0.0")});
  r.putSearch("bad", {}, 0, 503);
  Host h;
  run(h.host.searchOpenVsx("good"));
  run(h.host.searchOpenVsx("bad"));
  EXPECT_TRUE(h.host.openVsxResults().isEmpty());
  EXPECT_EQ(h.host.openVsxError(), "Open VSX isn't reachable right now (HTTP 503).");
  EXPECT_TRUE(warnings().contains("Couldn't search Open VSX"));
  EXPECT_FALSE(h.host.searching());
}

// Only a source under the registry's own address with the full "/api/acme/rust/1.0.0/file/" shape
// is looked up on Open VSX. That leaves out the local path, the same shape on another host, and
// the too short "/api/short".
TEST(ExtensionRegistry, UpdatesComeFromTheRegistryAndOpenVsxSourcesOnly) {
  FakeRegistry r;
  const QString vsx = r.url("/api/acme/rust/1.0.0/file/acme.rust-1.0.0.vsix");
  r.put("/api/acme/rust", QJsonDocument(r.openVsxExtension("acme", "rust", "1.1.0")).toJson());
  r.put("/api/acme/same", QJsonDocument(r.openVsxExtension("acme", "same", "1.0.0")).toJson());
  r.put("/api/acme/both", QJsonDocument(r.openVsxExtension("acme", "both", "3.0.0")).toJson());
  r.putRegistry(QJsonArray{
      QJsonObject{{"id", "acme.both"}, {"url", "both.zip"}, {"version", "2.0.0"}},
      QJsonObject{{"id", "core"}, {"url", "core.zip"}, {"version", "9.0.0"}},
      QJsonObject{{"id", "nobody"}, {"url", "nobody.zip"}, {"version", "9.0.0"}},
      QJsonObject{{"id", "local"}, {"url", "local.zip"}, {"version", "1.0.0"}},
  });
  Host h({{"acme.rust", record("acme.rust", "1.0.0", vsx)},
          {"acme.same", record("acme.same", "1.0.0", r.url("/api/acme/same/1.0.0/file/x.vsix"))},
          {"acme.both", record("acme.both", "1.0.0", r.url("/api/acme/both/1.0.0/file/x.vsix"))},
          {"local", record("local", "1.0.0", "/home/me/local")},
          {"linked", record("linked", "1.0.0", "https://example.com/api/acme/linked/1.0.0/file/x.vsix")},
          {"short", record("short", "1.0.0", r.url("/api/short"))}});
  run(h.host.fetchRegistry(r.registryUrl()));
  // The lookups can outlast the fetch. Three are expected, since "acme.same" is kept here too
  // although its version hasn't changed; updates() is what filters it out.
  EXPECT_TRUE(waitUntil([&] { return h.host.openVsxUpdates().size() == 3; }));
  QList<QByteArray> looked;
  for (const QByteArray& t : r.targets())
    if (t.startsWith("/api/")) looked.append(t);
  // In the stored order of the packages (the store sorts its keys).
  EXPECT_EQ(looked, (QList<QByteArray>{"/api/acme/both", "/api/acme/rust", "/api/acme/same"}));
  // Registry entries come first, then those from Open VSX, so "acme.both" is listed twice, with
  // 2.0.0 and 3.0.0. "nobody" is missing because it isn't installed, "local" and "acme.same"
  // because they are already at the offered version.
  EXPECT_EQ(ids(h.host.updates()),
            (QStringList{"acme.both@2.0.0", "core@9.0.0", "acme.both@3.0.0", "acme.rust@1.1.0"}));
}

// README.md is tried before readme.md in the folder of the download. An HTML answer is passed over
// as no readme and the second name is asked for, but a blank text ends the search with no readme
// at all.
TEST(ExtensionRegistry, APreviewReadsTheManifestAndTheReadmeBesideIt) {
  FakeRegistry r;
  r.put("/ext/velmora-extension.json", R"({"id":"demo","version":"1.0.0","name":"Demo"})");
  r.put("/ext/README.md", "<html>login</html>", "text/html; charset=utf-8");
  r.put("/ext/readme.md", "\n  # Demo\n\nHello\n\n", "text/markdown");
  r.put("/pkg/README.md", "  \n", "text/markdown");
  r.put("/pkg/readme.md", "never read", "text/markdown");
  Host h;
  RegistryEntry manifest{"demo", "Demo", r.url("/ext/velmora-extension.json")};
  const RegistryPreview p = run(h.host.preview(manifest));
  ASSERT_TRUE(p.manifest);
  EXPECT_EQ(p.manifest->name, "Demo");
  EXPECT_EQ(p.readme, "# Demo\n\nHello");

  RegistryEntry archive{"pkg", "Pkg", r.url("/pkg/demo.tarnext")};
  const RegistryPreview q = run(h.host.preview(archive));
  EXPECT_EQ(q.manifest, std::nullopt);
  EXPECT_EQ(q.readme, std::nullopt);
  EXPECT_EQ(r.count("/pkg/readme.md"), 0);
  // An archive isn't fetched for a preview, so its manifest stays empty and just the readme beside
  // it is asked for.
  EXPECT_EQ(r.count("/pkg/demo.tarnext"), 0);

  // A finished preview is kept.
  run(h.host.preview(manifest));
  EXPECT_EQ(r.count("/ext/velmora-extension.json"), 1);
}

TEST(ExtensionRegistry, CallersShareOneFetchAndAFailureIsFetchedAgain) {
  FakeRegistry r;
  // The last argument delays the answer, so that the second caller comes while the first request
  // is still open.
  r.put("/ext/velmora-extension.json", "<html>no</html>", "text/html", 404, 200);
  Host h;
  const RegistryEntry entry{"demo", "Demo", r.url("/ext/velmora-extension.json")};
  QString first;
  bool firstDone = false;
  auto wait = [&]() -> QCoro::Task<void> {
    try {
      co_await h.host.preview(entry);
    } catch (const std::exception& e) {
      first = QString::fromStdString(e.what());
    }
    firstDone = true;
  };
  // Starts the first request before the second caller below asks for the same entry.
  auto waiting = wait();
  const QString message = "The server answered 404 for " + entry.download + ".";
  EXPECT_EQ(failure(h.host.preview(entry)), message);
  EXPECT_TRUE(waitUntil([&] { return firstDone; }));
  EXPECT_EQ(first, message);
  // Both callers got the same failure from a single request.
  EXPECT_EQ(r.count("/ext/velmora-extension.json"), 1);

  r.put("/ext/velmora-extension.json", R"({"id":"demo","version":"1.0.0"})");
  EXPECT_EQ(run(h.host.preview(entry)).manifest->id, "demo");
  // One shared failed request plus one retry: a failure isn't kept, whereas a finished preview is.
  EXPECT_EQ(r.count("/ext/velmora-extension.json"), 2);
}

}  // namespace
