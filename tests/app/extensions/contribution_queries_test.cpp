/*
 * Loads two small packages from an in-memory store into an ExtensionHost and checks what its
 * queries return for runners, formatters, servers, tools and JSON schemas. The manifests overlap
 * on purpose, so the results show the order in which packages are walked, how wildcards rank and
 * who answers when a package is disabled. Each test builds its own Host, and load must run before
 * any query.
 */
#include <gtest/gtest.h>

#include "extensions/extension_host.h"
#include "support/event_loop.h"
#include "support/stores/memory_store.h"

using testing_support::run;

namespace {

// Both arguments are pasted in as raw JSON. They go to one arg call, so a "%2" inside the manifest
// text would not be replaced in turn.
QString record(const QString& manifest, const QString& files = QStringLiteral("{}")) {
  return QStringLiteral(R"({"manifest":%1,"files":%2,"source":null})").arg(manifest, files);
}

// Two installed packages, "a" then "b", and no built-ins.
const char* kA = R"({"id":"a","contributes":{
  "runners":[{"id":"any","languages":["*"]},{"id":"py","languages":["python"]}],
  "formatters":[{"id":"wild","languages":["*"]},{"id":"black","languages":["python"]},
                {"id":"both","languages":["python","*"]}],
  "tools":[{"command":"ruff","github":"astral-sh/ruff"}],
  "languageServers":[{"id":"star","command":"star-ls","languages":["*"]},
                     {"id":"pyls","command":"pylsp","languages":["python"]}],
  "jsonValidation":[{"fileMatch":"a.json","url":"https://example.org/a.json"},
                    {"fileMatch":["b.json","*.b.json"],"url":"schemas/b.json"},
                    {"fileMatch":"c.json","url":"schemas/missing.json"},
                    {"fileMatch":"d.json","url":"http://example.org/d.json"}]}})";
// The file's content is a JSON string, hence the escaped quotes; once parsed it reads
// {"type":"object"}.
const char* kAFiles = R"({"schemas/b.json":"{\"type\":\"object\"}"})";
// Reuses the "py" id and the "ruff" command of the first package to show that ids are told apart
// by package and that the first tool wins. "plain" names no languages.
const char* kB = R"({"id":"b","contributes":{
  "runners":[{"id":"py","languages":["python"]}],
  "formatters":[{"id":"yapf","languages":["python"]},{"id":"plain"},{"id":"ts","languages":["typescript"]}],
  "tools":[{"command":"ruff","github":"someone/ruff"},{"command":"Node","github":"nodejs/node"}],
  "languageServers":[{"id":"pyright","command":"pyright","languages":["python"]}]}})";

struct Host {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::unique_ptr<ExtensionHost> host;

  ExtensionHost& load() {
    // Fills the store only when it is empty, so a test can put in its own records before calling
    // load.
    if (store->values.isEmpty()) store->values = {{"a", record(kA, kAFiles)}, {"b", record(kB)}};
    host = std::make_unique<ExtensionHost>(QString());
    run(host->load(store));
    return *host;
  }
};

template <typename T>
QStringList idsOf(const QList<T>& list) {
  QStringList out;
  for (const T& item : list) out.append(item.id);
  return out;
}

TEST(ContributionQueries, RunnersFormattersAndServersOfALanguage) {
  Host h;
  ExtensionHost& host = h.load();
  struct Case {
    const char* what;
    std::optional<QString> language;
    QStringList runners;
    QStringList formatters;
  };
  // For "python" the runner a.any stays first, since runners keep plain walk order, whereas
  // formatters put wildcards last. "both" lists "python" and "*" and ranks as a wildcard, as does
  // "plain", which lists nothing.
  const Case cases[] = {
      {"the language's own formatters come before the wildcard ones, each in walk order",
       "python",
       {"a.any", "a.py", "b.py"},
       {"a.black", "b.yapf", "a.wild", "a.both", "b.plain"}},
      {"only wildcards serve a language in walk order", "go", {"a.any"}, {"a.wild", "a.both", "b.plain"}},
      {"no language: no runners, only the wildcard formatters",
       std::nullopt,
       {},
       {"a.wild", "a.both", "b.plain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(idsOf(host.runnersFor(c.language)), c.runners);
    EXPECT_EQ(idsOf(host.formattersFor(c.language)), c.formatters);
  }
  // The server registered for "*" appears in neither result: servers need the language by name.
  EXPECT_EQ(idsOf(host.languageServersFor("python")), (QStringList{"a.pyls", "b.pyright"}));
  EXPECT_EQ(idsOf(host.languageServersFor("go")), QStringList());
  // Records feed the run stand-ins unchanged.
  EXPECT_EQ(host.formattersFor("python").first().asFormatter().label, "Format");
}

TEST(ContributionQueries, ToolsAreFoundByTheirExactCommandUntilDisabled) {
  Host h;
  ExtensionHost& host = h.load();
  ASSERT_TRUE(host.toolFor("ruff"));
  EXPECT_EQ(host.toolFor("ruff")->github, "astral-sh/ruff");
  EXPECT_EQ(host.toolFor("ruff")->extensionId, "a");
  // The second package offers "Node", so case matters, and the next line shows that a trailing
  // space does too.
  EXPECT_FALSE(host.toolFor("node"));
  EXPECT_FALSE(host.toolFor("ruff "));
  run(host.setEnabled("a", false));
  ASSERT_TRUE(host.toolFor("ruff"));
  EXPECT_EQ(host.toolFor("ruff")->github, "someone/ruff");
  run(host.setEnabled("b", false));
  EXPECT_FALSE(host.toolFor("ruff"));
  EXPECT_TRUE(host.runnersFor("python").isEmpty());
}

TEST(ContributionQueries, SchemasAreWebAddressesOrPackageFiles) {
  Host h;
  ExtensionHost& host = h.load();
  // "c.json" is absent because its file is not in the package. Web entries carry no inline schema,
  // while a package file brings its text along.
  const QList<JsonSchemaAssociation> expected{
      {{"a.json"}, "https://example.org/a.json", std::nullopt, "a"},
      {{"b.json", "*.b.json"}, "schemas/b.json", R"({"type":"object"})", "a"},
      {{"d.json"}, "http://example.org/d.json", std::nullopt, "a"},
  };
  EXPECT_EQ(host.jsonSchemas(), expected);
}

TEST(ContributionQueries, TheSchemaCacheIsDroppedWhenPackagesChange) {
  Host h;
  h.store->values = {{"a", record(kA)}};
  ExtensionHost& host = h.load();
  // With no files stored, "b.json" and "c.json" both drop out and the two web entries remain. This
  // call also fills the cache that the steps below must invalidate.
  ASSERT_EQ(host.jsonSchemas().size(), 2);  // no package file yet

  // The package comes back with its schema file, as a reinstall brings it.
  ExtensionPackage reinstalled = *host.byId("a");
  // Changes a copy, which is then handed over as a new package. The "c.json" entry now resolves
  // and lands at index 1, between the web entries, while "b.json" still has no file.
  reinstalled.files.insert("schemas/missing.json", "{}");
  host.setOverlay("a", std::make_shared<const ExtensionPackage>(reinstalled));
  const QList<JsonSchemaAssociation> schemas = host.jsonSchemas();
  ASSERT_EQ(schemas.size(), 3);
  EXPECT_EQ(schemas[1].url, "schemas/missing.json");
  EXPECT_EQ(schemas[1].inlineSchema, "{}");

  run(host.setEnabled("a", false));
  EXPECT_TRUE(host.jsonSchemas().isEmpty());
}

}  // namespace
