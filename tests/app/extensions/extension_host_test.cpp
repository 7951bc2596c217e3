/*
 * Checks how the extension host merges built-in packages with those of a store, and how it answers
 * questions about languages, grammars and configurations. Most tests fill an in-memory store with
 * JSON records, load a host over it and compare ids, stored text and logged warnings. Loading and
 * toggling are coroutines that run() drives to their end, while the changed signal arrives later
 * through the event loop and has to be waited for. The log is shared by the whole process, so it
 * is cleared before a host whose warnings are counted is loaded.
 */
#include "extensions/extension_host.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/log.h"
#include "extensions/binary_files.h"
#include "grammar/textmate.h"
#include "support/event_loop.h"
#include "support/stores/memory_store.h"

using testing_support::run;

namespace {

// The fixture folder stands in for the real built-in packages and holds two of them, core and
// zorblet.
const QString kAssets = QStringLiteral(VELMORA_FIXTURES "/extensions");

// The stored record of a package with these manifest members and files.
QString record(const QString& manifest, const QString& files = QStringLiteral("{}")) {
  // Both texts go into one call of arg(), which fills the two places in a single pass. A percent
  // sign and digit inside the manifest would therefore not be taken for a place to fill.
  return QStringLiteral(R"({"manifest":%1,"files":%2,"source":null})").arg(manifest, files);
}

// Keeps the host's order, so comparisons with it check the position of the packages as well as
// their presence.
QStringList ids(const QList<PackagePtr>& packages) {
  QStringList out;
  for (const PackagePtr& p : packages) out.append(p->id());
  return out;
}

// Reads the process-wide log, so the result covers whatever was logged since the last clear().
QStringList warnings() {
  QStringList out;
  for (const LogEntry& e : AppLog::instance().entries())
    if (e.source == "extensions" && e.level == LogLevel::warning) out.append(e.message);
  return out;
}

// A store whose listing fails, as a folder that cannot be read does.
class UnreadableStore : public MemoryStore {
 public:
  QCoro::Task<QStringList> keys() override {
    // The co_return after the throw is never reached, but it makes this function a coroutine. The
    // exception is then held in the task and comes out where the task is awaited, as a real
    // failing store's would, and not at the call itself.
    throw std::runtime_error("Cannot list /x: Permission denied");
    co_return {};
  }
};

// Keeps the store apart from the host, so a test can fill the store first and read it afterwards.
// The store starts empty and load() may be given another folder of built-ins.
struct Host {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::unique_ptr<ExtensionHost> host;

  Host() { AppLog::instance().clear(); }
  // Builds a new host over the same store. A reference from an earlier call dangles after the next
  // one, since the old host is destroyed.
  ExtensionHost& load(const QString& assets = kAssets) {
    host = std::make_unique<ExtensionHost>(assets);
    run(host->load(store));
    return *host;
  }
};

TEST(ExtensionHost, LoadsTheBuiltInsWithTheirFiles) {
  Host h;
  ExtensionHost& host = h.load();
  EXPECT_EQ(ids(host.all()), (QStringList{"core", "zorblet"}));
  const PackagePtr core = host.byId("core");
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->builtIn);
  // The manifest itself is not listed among the files; it lives on the package as parsed data.
  EXPECT_EQ(core->files.keys(), (QStringList{"json.language-configuration.json", "syntaxes/json.tmLanguage.json",
                                             "syntaxes/shell.tmLanguage.json"}));
  const PackagePtr zorblet = host.byId("zorblet");
  ASSERT_TRUE(zorblet);
  // Bytes that are no text are kept as an encoded string in the same map as the text files, so
  // they must be decoded before use.
  const QString icon = zorblet->files.value("media/icon.png");
  EXPECT_TRUE(isBinaryFile(icon));
  EXPECT_TRUE(decodeFileBytes(icon)->startsWith("\x89PNG"));
  EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
}

TEST(ExtensionHost, ReadsTheStoreAroundWhatItCannotRead) {
  struct Case {
    const char* what;
    QMap<QString, QString> values;
    QStringList all;
    QStringList disabled;
    int warnings;
  };
  // In the first case the built-in core gives way and the installed one takes its place among the
  // installed, so zorblet comes first, then acme and core in the order of the store's keys. In the
  // third, "{" doesn't parse and the other record has no id, which makes two warnings while "ok"
  // still loads. The damaged list in the last case costs one warning and leaves the setups
  // readable.
  const Case cases[] = {
      {"an installed package shadows the built-in of its id, in the installed position",
       {{"core", record(R"({"id":"core","version":"2.0.0"})")}, {"acme", record(R"({"id":"acme"})")}},
       {"zorblet", "acme", "core"},
       {},
       0},
      {"bookkeeping keys are never packages",
       {{"_disabled", R"(["zorblet"])"}, {"_setup", R"({"acme":{"linux":"1.0.0"}})"}, {"_other", "{}"}},
       {"core", "zorblet"},
       {"zorblet"},
       0},
      {"an unreadable record is left out with a warning",
       {{"bad", "{"}, {"noid", record(R"({"name":"x"})")}, {"ok", record(R"({"id":"ok"})")}},
       {"core", "zorblet", "ok"},
       {},
       2},
      {"a damaged list of disabled ids is ignored with a warning",
       {{"_disabled", R"({"a":1})"}, {"_setup", R"({"acme":{"linux":"1.0.0"}})"}},
       {"core", "zorblet"},
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    h.store->values = c.values;
    // The host is built here and not by load(), because the spy has to be connected before loading
    // starts.
    h.host = std::make_unique<ExtensionHost>(kAssets);
    QSignalSpy changed(h.host.get(), &ExtensionHost::changed);
    run(h.host->load(h.store));
    EXPECT_EQ(ids(h.host->all()), c.all);
    EXPECT_EQ(h.host->disabledIds(), c.disabled);
    EXPECT_EQ(warnings().size(), c.warnings) << warnings().join("\n").toStdString();
    // The signal comes through the event loop after load() has finished, and one load gives one
    // signal however many packages it read.
    ASSERT_TRUE(testing_support::waitUntil([&] { return changed.size() == 1; }));
    if (c.values.contains("_setup")) {
      // find() gives a null pointer for an unknown package, hence the assertion before it is
      // dereferenced.
      const InsertionOrderedMap<QString>* targets = h.host->setups().find("acme");
      ASSERT_TRUE(targets);
      EXPECT_EQ(*targets->find("linux"), "1.0.0");
    }
  }
}

TEST(ExtensionHost, AnUnreadableStoreLeavesTheBuiltIns) {
  auto store = std::make_shared<UnreadableStore>();
  AppLog::instance().clear();
  ExtensionHost host(kAssets);
  run(host.load(store));
  // A failing store doesn't make load() throw. It costs one warning, and the built-ins are there
  // as usual.
  EXPECT_EQ(ids(host.all()), (QStringList{"core", "zorblet"}));
  EXPECT_EQ(warnings().size(), 1);
}

TEST(ExtensionHost, ABrokenBuiltInIsLeftOutWithAWarning) {
  Host h;
  ExtensionHost& host = h.load(QStringLiteral(VELMORA_FIXTURES "/nowhere"));
  EXPECT_TRUE(host.all().isEmpty());
  // One warning for each of the two built-ins. Their ids are known without reading the folder,
  // which is why a folder that doesn't exist can still name core.
  EXPECT_EQ(warnings().size(), 2);
  EXPECT_TRUE(warnings().first().startsWith("Built-in extension core failed to load: "));
}

TEST(ExtensionHost, EnablingChangesMemoryAndTheStore) {
  Host h;
  ExtensionHost& host = h.load();
  run(host.setEnabled("zorblet", false));
  EXPECT_FALSE(host.isEnabled("zorblet"));
  // A disabled package leaves active() but stays in all() and can still be found by its id.
  EXPECT_EQ(ids(host.active()), QStringList{"core"});
  EXPECT_EQ(ids(host.all()), (QStringList{"core", "zorblet"}));
  EXPECT_TRUE(host.byId("zorblet"));
  // An id that no package has is recorded as well, behind those disabled earlier.
  run(host.setEnabled("not.installed", false));
  EXPECT_EQ(h.store->values.value("_disabled"), R"(["zorblet","not.installed"])");

  // Disable, then enable at once: the later change is the one stored.
  auto disabling = host.setEnabled("core", false);
  // Both tasks have been created before the first one is waited for, so the two changes overlap.
  // The expected text is the one from before them, as the enabling undoes the disabling.
  auto enabling = host.setEnabled("core", true);
  run(std::move(disabling));
  run(std::move(enabling));
  EXPECT_TRUE(host.isEnabled("core"));
  EXPECT_EQ(h.store->values.value("_disabled"), R"(["zorblet","not.installed"])");
  run(host.setEnabled("zorblet", true));
  run(host.setEnabled("not.installed", true));
  EXPECT_EQ(h.store->values.value("_disabled"), "[]");
}

TEST(ExtensionHost, TwoHostsOnOneStoreKeepEachOthersChange) {
  Host h;
  ExtensionHost first(kAssets);
  ExtensionHost second(kAssets);
  run(first.load(h.store));
  run(second.load(h.store));
  run(first.setEnabled("core", false));
  // The second host loaded before core was disabled, so its own memory doesn't know of it. Writing
  // only that memory would store ["zorblet"] and lose core; the change has to be applied to the
  // list the store holds now.
  run(second.setEnabled("zorblet", false));
  EXPECT_EQ(h.store->values.value("_disabled"), R"(["core","zorblet"])");
  run(first.setEnabled("zorblet", true));
  EXPECT_EQ(h.store->values.value("_disabled"), R"(["core"])");
}

// With SlowStore a second toggle can read the list before the first has written it. Each toggle
// must nevertheless end up in memory and in the store.
TEST(ExtensionHost, TogglesWhoseStoreReadsOverlapAreAllKept) {
  struct Case {
    const char* what;
    QList<std::pair<QString, bool>> toggles;
    QStringList disabled;
  };
  const Case cases[] = {
      {"two packages disabled together", {{"core", false}, {"zorblet", false}}, {"core", "zorblet"}},
      {"disabled then enabled together", {{"core", false}, {"core", true}}, {}},
      {"a third toggle after two together", {{"core", false}, {"zorblet", false}, {"core", true}}, {"zorblet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = std::make_shared<SlowStore>();
    ExtensionHost host(kAssets);
    run(host.load(store));
    std::vector<QCoro::Task<void>> toggles;
    // Starts the toggles one after another without waiting, and waits for them only in the next
    // loop. Waiting here would remove the overlap that is being tested.
    for (const auto& [id, enabled] : c.toggles) toggles.push_back(host.setEnabled(id, enabled));
    for (QCoro::Task<void>& toggle : toggles) run(std::move(toggle));
    EXPECT_EQ(host.disabledIds(), c.disabled);
    // An empty list needs its own branch, since joining nothing between the quotes would give [""]
    // and not [].
    const QString stored = c.disabled.isEmpty() ? "[]" : "[\"" + c.disabled.join("\",\"") + "\"]";
    EXPECT_EQ(store->values.value("_disabled"), stored);
  }
}

TEST(ExtensionHost, AFailedWriteFailsAfterTheChangeInMemory) {
  Host h;
  ExtensionHost& host = h.load();
  h.store->failWrites = true;
  // Memory changes first and is not rolled back: the caller gets the store's error while the
  // package already counts as disabled.
  EXPECT_THROW(run(host.setEnabled("core", false)), std::runtime_error);
  EXPECT_FALSE(host.isEnabled("core"));
}

TEST(ExtensionHost, OverlaysStandInForTheirPackageUntilRemoved) {
  Host h;
  h.store->values = {{"acme", record(R"({"id":"acme","version":"1.0.0"})")}};
  ExtensionHost& host = h.load();
  const PackagePtr base = host.byId("acme");
  // Packages are shared as const, so the overlay is made from a changed copy and the base stays as
  // it was.
  ExtensionPackage merged = *base;
  merged.manifest.languages.append(LanguageContribution{"acmelang", {}, {".acme"}, {}, {}, {}});
  const auto overlay = std::make_shared<const ExtensionPackage>(merged);
  QSignalSpy changed(&host, &ExtensionHost::changed);
  // The signal of the load itself may still be on its way. Waiting for it and clearing the spy
  // leaves just the overlay's signal to be counted.
  ASSERT_TRUE(testing_support::waitUntil([&] { return !host.notifyPending(); }));
  changed.clear();

  host.setOverlay("acme", overlay);
  // Setting the overlay twice in a row must still end in a single signal, which the wait below
  // checks.
  host.setOverlay("acme", overlay);
  EXPECT_EQ(host.byId("acme"), overlay);
  EXPECT_EQ(host.active().last(), overlay);
  // byId() and active() answer with the overlay, while baseById() and installed() go on giving the
  // package that is really stored.
  EXPECT_EQ(host.baseById("acme"), base);
  EXPECT_EQ(host.installed().first(), base);
  EXPECT_EQ(host.languageForPath("/a/x.acme")->id, "acmelang");
  ASSERT_TRUE(testing_support::waitUntil([&] { return changed.size() == 1; }));
  host.removeOverlay("acme");
  // Removing an overlay that is already gone does nothing. The language it brought goes with it.
  host.removeOverlay("acme");
  EXPECT_EQ(host.byId("acme"), base);
  EXPECT_FALSE(host.languageForPath("/a/x.acme"));
}

// Languages: the fixture's core has json (".json") and shellscript (".sh",
// ".bashrc", a "#!" first line); the store adds these.
const char* kLanguages = R"({"id":"langs","contributes":{"languages":[
  {"id":"bad-first-line","firstLine":"(["},
  {"id":"dts","extensions":[".ts"],"filenames":["Makefile.D.TS"]},
  {"id":"short","extensions":[".ts"]},
  {"id":"long","extensions":[".d.ts"]},
  {"id":"upper","extensions":[".YAML"]},
  {"id":"python","aliases":["Python","py"],"firstLine":"^#!.*\\bpython3?\\b"}
]}})";

TEST(ExtensionHost, FindsTheLanguageOfAPath) {
  Host h;
  h.store->values = {{"langs", record(kLanguages)}};
  ExtensionHost& host = h.load();
  struct Case {
    const char* what;
    const char* path;
    std::optional<QString> firstLine;
    std::optional<QString> language;
  };
  // Whole names are tried first, then suffixes, then the first line. For "makefile.d.ts" the name
  // given by dts wins although ".d.ts" of long fits too. For "x.d.ts" the longer ".d.ts" beats
  // ".ts", and for "x.ts" dts and short tie, so the earlier one is taken. The pattern "([" doesn't
  // compile and is passed over, so python is still found.
  const Case cases[] = {
      {"by suffix", "/p/a.json", std::nullopt, QStringLiteral("json")},
      {"suffixes ignore case", "/p/A.JSON", std::nullopt, QStringLiteral("json")},
      {"a lower-case name meets an upper-case contribution", "/p/ci.yaml", std::nullopt, QStringLiteral("upper")},
      {"a Windows path with a capital file name", "C:\\Users\\me\\.BASHRC", std::nullopt,
       QStringLiteral("shellscript")},
      {"the first of two equal suffixes", "/p/x.ts", std::nullopt, QStringLiteral("dts")},
      {"a longer suffix of a later language", "/p/x.d.ts", std::nullopt, QStringLiteral("long")},
      {"a whole name beats every suffix", "/p/makefile.d.ts", std::nullopt, QStringLiteral("dts")},
      {"a first line, past an invalid pattern", "/p/run", QStringLiteral("#!/usr/bin/env python3"),
       QStringLiteral("python")},
      {"the first matching first line", "/p/run", QStringLiteral("#!/bin/bash"), QStringLiteral("shellscript")},
      {"a name wins over the first line", "/p/a.json", QStringLiteral("#!/bin/bash"), QStringLiteral("json")},
      {"no first line, no pattern walk", "/p/run", std::nullopt, std::nullopt},
      {"nothing matches", "/p/a.txt", QStringLiteral("hello"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<LanguageContribution> language = host.languageForPath(c.path, c.firstLine);
    EXPECT_EQ(language ? std::optional(language->id) : std::nullopt, c.language);
  }
  // The label is the first alias, and the id where a language has none, as with long.
  EXPECT_EQ(host.languageForPath("/p/run", QStringLiteral("#!/usr/bin/python"))->label(), "Python");
  EXPECT_EQ(host.languageForPath("/p/a.sh")->label(), "Shell Script");
  EXPECT_EQ(host.languageForPath("/p/x.d.ts")->label(), "long");
}

TEST(ExtensionHost, AFirstLinePatternThatBacktracksGivesUpOnce) {
  Host h;
  h.store->values = {{"slow", record(R"({"id":"slow","contributes":{"languages":[
    {"id":"slow","firstLine":"(a+)+$"},{"id":"later","firstLine":"b"}]}})")}};
  ExtensionHost& host = h.load();
  // Thirty times "a" and then "b": the nested repeats can split the run of "a" in a vast number of
  // ways before the end fails to match. The matcher gives up, which counts as no match, and the
  // next language gets its turn.
  const QString line = QString(30, u'a') + u'b';
  // The line is looked up twice but may leave one warning, so the pattern that gave up is not
  // reported anew for each file.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(host.languageForPath("/p/x", line)->id, "later");
  EXPECT_EQ(warnings().size(), 1) << warnings().join("\n").toStdString();
}

TEST(ExtensionHost, GrammarsOfLanguagesAndScopes) {
  Host h;
  h.store->values = {{"grammars", record(R"({"id":"grammars","contributes":{"grammars":[
      {"language":"broken","scopeName":"source.broken","path":"broken.json"},
      {"language":"shadow","scopeName":"source.json","path":"json2.json"},
      {"language":"missing","scopeName":"source.missing","path":"nowhere.json"}]}})",
                                         R"({"broken.json":"{","json2.json":"{\"scopeName\":\"source.json\"}"})")}};
  ExtensionHost& host = h.load();
  const std::shared_ptr<Grammar> json = host.grammarForLanguage("json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->scopeName(), "source.json");
  // Language and scope lead to the same object, so a grammar is built once and then shared. The
  // package "shadow" declares the same scope, but core comes before it and wins.
  EXPECT_EQ(host.grammarForScope("source.json"), json);
  // Declared without a scope: found by the one its file names.
  const std::shared_ptr<Grammar> shell = host.grammarForLanguage("shellscript");
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->scopeName(), "source.shell");
  EXPECT_EQ(host.grammarForScope("source.shell"), shell);
  // A grammar whose file isn't in the package gives null without a warning; the two counted below
  // both belong to the broken one.
  EXPECT_FALSE(host.grammarForLanguage("missing"));
  EXPECT_FALSE(host.grammarForLanguage("nothing"));

  EXPECT_FALSE(host.grammarForScope("source.broken"));
  EXPECT_FALSE(host.grammarForScope("source.broken"));
  EXPECT_EQ(warnings().size(), 2) << "a failed grammar is not kept: each call tries and logs";
  EXPECT_TRUE(warnings().first().startsWith("Grammar source.broken is invalid: "));

  // Disabling the first package lets the second one's grammar of the scope in;
  // the grammar already handed out stays as it was.
  run(host.setEnabled("core", false));
  const std::shared_ptr<Grammar> second = host.grammarForScope("source.json");
  ASSERT_TRUE(second);
  // A new object has to be built from the other package's file, as the old one belongs to core.
  EXPECT_NE(second, json);
  EXPECT_EQ(json->scopeName(), "source.json");
}

TEST(ExtensionHost, IncludesOfOtherScopesResolveThroughThePackagesOfTheirTime) {
  Host h;
  h.store->values = {
      {"embed", record(R"({"id":"embed","contributes":{"grammars":[
          {"language":"page","scopeName":"text.page","path":"page.json"}]}})",
                       R"({"page.json":"{\"scopeName\":\"text.page\",\"patterns\":[{\"include\":\"source.json\"}]}"})")}};
  ExtensionHost& host = h.load();
  const std::shared_ptr<Grammar> page = host.grammarForLanguage("page");
  ASSERT_TRUE(page);
  // Tokenizes a line as the first of a file, from the root state, and joins the tokens with their
  // scopes into one text to search.
  const auto scopesOf = [&](const QString& line) {
    QStringList out;
    for (const Token& token : page->tokenizeLine(line, RuleStack::root(), true).tokens)
      out.append(token.toString());
    return out.join(u' ');
  };
  // The grammar handed out keeps the packages it was built over, also for
  // includes that its rules compile only later.
  run(host.setEnabled("core", false));
  EXPECT_FALSE(host.grammarForScope("source.json"));
  // The page grammar has no rules of its own apart from the include, so a JSON scope on "true"
  // shows that the include still resolves although the host no longer offers that grammar.
  const QString scopes = scopesOf("x true");
  EXPECT_TRUE(scopes.contains("constant.language.json")) << scopes.toStdString();
}

TEST(ExtensionHost, ConfigurationsAreKeptUntilPackagesChange) {
  Host h;
  h.store->values = {{"later", record(R"({"id":"later","contributes":{"languages":[
      {"id":"zig","configuration":"zig.json"}]}})",
                                      R"({"zig.json":"{\"comments\":{\"lineComment\":\"//\"}}"})")},
                     {"_disabled", R"(["later"])"}};
  ExtensionHost& host = h.load();
  const LanguageConfiguration json = host.configFor(QStringLiteral("json"));
  EXPECT_EQ(json.lineComment(), "//");
  EXPECT_EQ(json.autoClosingPairs(), (QList<LanguageConfiguration::Pair>{{"{", "}"}, {"[", "]"}, {"\"", "\""}}));
  // No language at all gives an empty configuration, not an error.
  EXPECT_FALSE(host.configFor(std::nullopt).lineComment());
  // Asks for zig while its package is disabled, so that an empty answer could already be kept.
  // Enabling the package must drop that answer, or the last check would still see no line comment.
  EXPECT_FALSE(host.configFor(QStringLiteral("zig")).lineComment());
  run(host.setEnabled("later", true));
  EXPECT_EQ(host.configFor(QStringLiteral("zig")).lineComment(), "//");
}

}  // namespace
