/*
 * Loads extension packages, answers what the active ones contribute, and writes the disabled set
 * and the setup records back to the store. load() collects the stored texts, has readPackages()
 * parse them on worker threads, then fills the lists in one step. Contribution lookups start from
 * active(), which is all() less the disabled ids; the costlier ones keep their answers until
 * invalidate() drops them and notifies. setEnabled() and recordSetup() take a StoreTurn before
 * they re-read, change and write their entry, so these changes run one at a time.
 */
#include "extensions/extension_host.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QStringDecoder>
#include <QThreadPool>
#include <algorithm>
#include <utility>
#include <vector>

#include "core/blob_store.h"
#include "core/log.h"
#include "core/user_env.h"
#include "extensions/binary_files.h"
#include "extensions/core_tools.h"
#include "grammar/textmate.h"

namespace {

const QString kSource = QStringLiteral("extensions");
// These two entries share the store with the package records. load() skips every key that starts
// with an underscore when it collects packages, so a new entry of this sort needs that prefix too,
// or it would be parsed as a package.
const QString kDisabled = QStringLiteral("_disabled");
const QString kSetup = QStringLiteral("_setup");
const QString kCoreId = QStringLiteral("core");

// What a load reads off the event loop: parsing a store of many packages with
// fonts and grammars takes long enough to hold the first frame.
struct LoadResult {
  QList<PackagePtr> builtIns;
  QList<PackagePtr> installed;
  QStringList warnings;
};

// Gives a file as text, whatever it holds: names matched by keepBinary() are encoded, the rest is
// decoded as UTF-8. A file that cannot be opened and a binary one above the size limit both come
// back as none, so callers cannot tell the two apart.
std::optional<QString> readAsset(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  if (keepBinary().match(path).hasMatch()) {
    if (file.size() > kMaxBinaryFileSize) return std::nullopt;
    return encodeBinaryFile(file.readAll());
  }
  return QString::fromUtf8(file.readAll());
}

PackagePtr readBuiltIn(const QString& folder) {
  const std::optional<QString> text = readAsset(folder + QStringLiteral("/velmora-extension.json"));
  if (!text) throw ManifestError("The manifest cannot be read.");
  ExtensionPackage package{ExtensionManifest::parse(*text), {}, true, std::nullopt};
  // Only the core package lists alternatives to choose from. The choice has to happen here, while
  // the manifest can still be changed: the package is shared as const from the return on. The
  // search path is fetched once and serves each program looked up.
  if (package.id() == kCoreId) {
    const QString path = userEnvironmentNow().value(pathKey());
    keepInstalledTools(package.manifest,
                       [&](const QString& program) { return findExecutableOn(program, path).has_value(); });
  }
  // A referenced file that cannot be read is left out without failing the package; lookups that
  // miss it in `files` pass over the contribution.
  for (const QString& path : package.manifest.referencedFiles())
    if (const std::optional<QString> content = readAsset(folder + u'/' + path)) package.files.insert(path, *content);
  return std::make_shared<const ExtensionPackage>(std::move(package));
}

// Runs on a worker thread and touches no host, only its arguments. Warnings are returned as texts
// for load() to log. A failure costs just the package it belongs to, and an empty asset root means
// no built-ins.
LoadResult readPackages(const QString& assetRoot, const QList<QPair<QString, QString>>& stored) {
  LoadResult out;
  for (const QString& id : assetRoot.isEmpty() ? QStringList() : ExtensionHost::builtInIds()) {
    try {
      out.builtIns.append(readBuiltIn(assetRoot + u'/' + id));
    } catch (const std::exception& e) {
      out.warnings.append(QStringLiteral("Built-in extension %1 failed to load: %2").arg(id, QString::fromUtf8(e.what())));
    }
  }
  // Records are independent: read side by side, kept in store order.
  std::vector<PackagePtr> packages(stored.size());
  // Both vectors get their full size before a task starts and each task writes only its own index,
  // so no lock is needed. A slot whose package stays null is a failure, with its reason at the
  // same index.
  std::vector<QString> failures(stored.size());
  // A pool of its own: waitForDone() then waits for these tasks alone, and does not depend on a
  // free thread in the global pool, one of whose threads this function already occupies.
  QThreadPool pool;
  for (qsizetype i = 0; i < stored.size(); ++i) {
    pool.start([&, i] {
      try {
        QString error;
        const std::optional<JsonNode> record = parseJsonOrdered(stored[i].second, &error);
        if (!record) throw ManifestError(error.toStdString());
        packages[i] = std::make_shared<const ExtensionPackage>(ExtensionPackage::fromJson(*record));
      } catch (const std::exception& e) {
        failures[i] = QString::fromUtf8(e.what());
      }
    });
  }
  // The tasks hold references to the locals above, so nothing may leave this function or read the
  // slots before all have ended.
  pool.waitForDone();
  for (qsizetype i = 0; i < stored.size(); ++i) {
    if (packages[i]) {
      out.installed.append(packages[i]);
    } else {
      out.warnings.append(QStringLiteral("Installed extension %1 is unreadable: %2").arg(stored[i].first, failures[i]));
    }
  }
  return out;
}

// The ids of a stored "_disabled", or none when it is not an array of texts.
std::optional<QStringList> disabledIn(const QString& text) {
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isArray()) return std::nullopt;
  QStringList out;
  for (const QJsonValue& item : document.array()) {
    if (!item.isString()) return std::nullopt;
    out.append(item.toString());
  }
  return out;
}

QString textOf(const JsonNode& value) { return manifest_json::anyText(value); }

// Writes `error` only when it returns none, either with the parser's message or for valid JSON
// whose top level is something else, such as an array.
std::optional<QJsonObject> jsonObjectOf(const QString& text, QString* error) {
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parse);
  if (parse.error != QJsonParseError::NoError) {
    *error = parse.errorString();
    return std::nullopt;
  }
  if (!document.isObject()) {
    *error = QStringLiteral("not a JSON object");
    return std::nullopt;
  }
  return document.object();
}

// A grammar of `scope` from the first of its files that builds; each one that
// does not is logged, on the event loop whichever thread asks.
std::shared_ptr<Grammar> buildGrammar(GrammarRegistry& registry, const GrammarSources& sources,
                                      const QString& scope) {
  // A grammar already built for the scope is reused, so repeated includes share one object and its
  // files are not parsed again. A scope that failed is not remembered: its files are tried and
  // logged again at the next request.
  if (std::shared_ptr<Grammar> kept = registry.find(scope)) return kept;
  for (const QString& text : sources.value(scope)) {
    QString error;
    try {
      if (const std::optional<QJsonObject> definition = jsonObjectOf(text, &error))
        return registry.add(scope, *definition);
    } catch (const GrammarError& e) {
      error = QString::fromUtf8(e.what());
    }
    const QString message = QStringLiteral("Grammar %1 is invalid: %2").arg(scope, error);
    // Runs the call on the thread the log lives in: at once when that is the current one,
    // otherwise queued. The message is captured by value because this function may have returned
    // by then.
    QMetaObject::invokeMethod(&AppLog::instance(), [message] { AppLog::instance().warn(kSource, message); });
  }
  return nullptr;
}

// Both separators count, on every platform: "C:\src\Makefile" gives "makefile". Without a
// separator the cut is -1 and the whole text is the name. The result is lower case, so callers
// must lower what they compare it with.
QString fileNameOf(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(cut + 1).toLower();
}

}  // namespace

const QStringList& ExtensionHost::builtInIds() {
  static const QStringList ids{QStringLiteral("core"), QStringLiteral("zorblet")};
  return ids;
}

// The built-in packages are resources of this static library: a program links
// them only when something names them.
static void initExtensionResources() { Q_INIT_RESOURCE(extensions); }

ExtensionHost::ExtensionHost(QString assetRoot, QObject* parent)
    : Notifier(parent), assetRoot_(std::move(assetRoot)) {
  // The initialiser of a local static runs once per process, so the first host registers the
  // resources and later ones find them in place. It has to come before load(), which reads the
  // default asset folder from them.
  static const bool once = (initExtensionResources(), true);
  Q_UNUSED(once);
}

ExtensionHost::~ExtensionHost() = default;

// The host may be destroyed at any suspension, so `self` is checked before members are touched
// again. The store is held by the coroutine's own parameter and the texts by locals, which lets
// the reads finish without the host.
QCoro::Task<void> ExtensionHost::load(std::shared_ptr<BlobStore> store) {
  QPointer<ExtensionHost> self(this);
  store_ = store;
  QList<QPair<QString, QString>> stored;
  std::optional<QString> disabled;
  std::optional<QString> setup;
  if (store) {
    // A store that cannot be read still leaves the built-ins.
    try {
      const QStringList keys = co_await store->keys();
      for (const QString& key : keys) {
        if (key.startsWith(u'_')) continue;
        // A try of its own for each record: a read that fails skips that package, while the outer
        // one gives up on whatever is still to be read. A key with no value any more is passed
        // over silently.
        try {
          std::optional<QString> value = co_await store->read(key);
          if (value) stored.append({key, std::move(*value)});
        } catch (const std::exception& e) {
          AppLog::instance().warn(kSource, QStringLiteral("Installed extension %1 is unreadable: %2")
                                               .arg(key, QString::fromUtf8(e.what())));
        }
      }
      disabled = co_await store->read(kDisabled);
      setup = co_await store->read(kSetup);
    } catch (const std::exception& e) {
      AppLog::instance().warn(kSource, QStringLiteral("The extension store is unreadable: %1")
                                           .arg(QString::fromUtf8(e.what())));
    }
    if (!self) co_return;
  }

  auto promise = std::make_shared<QPromise<LoadResult>>();
  QFuture<LoadResult> reading = promise->future();
  promise->start();
  // The task owns copies of all it needs, the promise included, and never refers to the host,
  // which may be gone before the reading ends.
  QThreadPool::globalInstance()->start([promise, root = assetRoot_, stored = std::move(stored)] {
    promise->addResult(readPackages(root, stored));
    promise->finish();
  });
  LoadResult result = co_await reading;
  if (!self) co_return;

  AppLog& log = AppLog::instance();
  for (const QString& warning : result.warnings) log.warn(kSource, warning);
  // Until here the lists are empty, so queries made during the load find no packages. From this
  // point to invalidate() nothing suspends, and listeners never see the packages without their
  // disabled set.
  builtIns_ = std::move(result.builtIns);
  installed_ = std::move(result.installed);
  if (disabled) {
    // One damaged entry must not keep the program from starting.
    if (const std::optional<QStringList> ids = disabledIn(*disabled)) {
      for (const QString& id : *ids) disabled_.set(id, true);
    } else {
      log.warn(kSource, QStringLiteral("The list of disabled extensions is unreadable and was ignored"));
    }
  }
  if (setup) {
    const std::optional<JsonNode> node = parseJsonOrdered(*setup);
    if (node && node->isObject()) {
      for (const JsonNode::Member& extension : node->members()) {
        if (!extension.second.isObject()) break;
        InsertionOrderedMap<QString> targets;
        for (const JsonNode::Member& target : extension.second.members())
          targets.set(target.first, textOf(target.second));
        setups_.set(extension.first, std::move(targets));
      }
    }
  }
  invalidate();
}

// An installed package with the id of a built-in takes that built-in's place, and is listed among
// the installed ones, not where the built-in stood. An overlay only replaces a package found here:
// one set for an unknown id adds nothing to the list.
QList<PackagePtr> ExtensionHost::all() const {
  QSet<QString> installedIds;
  for (const PackagePtr& p : installed_) installedIds.insert(p->id());
  QList<PackagePtr> out;
  const auto add = [&](const PackagePtr& p) { out.append(overlays_.value(p->id(), p)); };
  for (const PackagePtr& p : builtIns_)
    if (!installedIds.contains(p->id())) add(p);
  for (const PackagePtr& p : installed_) add(p);
  return out;
}

QList<PackagePtr> ExtensionHost::active() const {
  QList<PackagePtr> out;
  for (const PackagePtr& p : all())
    if (isEnabled(p->id())) out.append(p);
  return out;
}

PackagePtr ExtensionHost::byId(const QString& id) const {
  for (const PackagePtr& p : all())
    if (p->id() == id) return p;
  return nullptr;
}

// Looks in the installed list first, which gives the same precedence as the shadowing in all().
PackagePtr ExtensionHost::baseById(const QString& id) const {
  for (const PackagePtr& p : installed_)
    if (p->id() == id) return p;
  for (const PackagePtr& p : builtIns_)
    if (p->id() == id) return p;
  return nullptr;
}

// A place in the queue of stored changes: a read taken while an earlier change
// is still being written would put that change back as it was. The turn ends
// when its holder goes, also when it fails or its host is gone.
struct ExtensionHost::StoreTurn {
  // Declared before `before` on purpose: members are built in this order, and the exchange below
  // hands `mine` to the host.
  asynckit::SharedCompletion<void> mine;
  std::optional<asynckit::SharedCompletion<void>> before;
  // Puts this turn at the end of the queue and picks up the previous end, none for the first. With
  // changes A, B and C, B waits for A and C for B. The turn must be taken before the first
  // suspension, or the queue would not follow the order of the calls.
  explicit StoreTurn(ExtensionHost& host) : before(std::exchange(host.storeTurn_, mine)) {}
  StoreTurn(const StoreTurn&) = delete;
  StoreTurn& operator=(const StoreTurn&) = delete;
  // Touches only its own completion, not the host, which may be gone by now. Without this the next
  // change would wait for ever.
  ~StoreTurn() { mine.complete(); }
};

QCoro::Task<void> ExtensionHost::setEnabled(QString id, bool enabled) {
  StoreTurn turn(*this);
  QPointer<ExtensionHost> self(this);
  if (turn.before) {
    auto waiting = turn.before->wait();
    co_await waiting;
    if (!self) co_return;
  }
  std::shared_ptr<BlobStore> store = store_;
  if (store) {
    // Another window's process may have changed the set since we read it.
    const std::optional<QString> stored = co_await store->read(kDisabled);
    if (!self) co_return;
    // Nothing stored counts as an empty set and clears the one in memory. A stored text that
    // cannot be read gives none, and then the set in memory stays and is what gets written. If the
    // read itself throws, the call fails with nothing changed.
    if (const std::optional<QStringList> ids = stored ? disabledIn(*stored) : QStringList()) {
      disabled_ = {};
      for (const QString& other : *ids) disabled_.set(other, true);
    }
  }
  // From the change to the start of its write nothing suspends, so the
  // writes of quick toggles reach the store in the order of the changes.
  if (enabled) {
    disabled_.remove(id);
  } else if (!disabled_.contains(id)) {
    disabled_.set(id, true);
  }
  AppLog::instance().info(kSource, (enabled ? QStringLiteral("Enabled ") : QStringLiteral("Disabled ")) + id);
  // The failure is held back, not thrown at once: the set in memory has already changed, so caches
  // must be dropped and listeners told before the caller hears of it.
  std::exception_ptr failure;
  if (store) {
    QList<JsonNode> items;
    for (const QString& other : disabled_.keys()) items.append(other);
    const QString text = writeJson(JsonNode::array(items));
    try {
      co_await store->write(kDisabled, text);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
  }
  invalidate();
  if (failure) std::rethrow_exception(failure);
}

void ExtensionHost::setOverlay(const QString& id, PackagePtr package) {
  // Setting the same package object again is no change, which spares the caches and the listeners.
  // Objects are compared, not contents: an equal package built anew does count as a change.
  if (overlays_.value(id) == package) return;
  overlays_.insert(id, std::move(package));
  invalidate();
}

void ExtensionHost::removeOverlay(const QString& id) {
  if (overlays_.remove(id) > 0) invalidate();
}

// Has to follow every change to the package lists, the overlays or the disabled set, since each
// cache below is derived from active(). Notifying comes last: a listener that asks again at once
// must find the caches empty, not the old answers.
void ExtensionHost::invalidate() {
  grammars_.reset();
  grammarSources_.reset();
  fileScopes_.clear();
  configs_.clear();
  schemas_.reset();
  snippets_.clear();
  notify();
}

QList<LanguageContribution> ExtensionHost::languages() const {
  QList<LanguageContribution> out;
  for (const PackagePtr& p : active()) out.append(p->manifest.languages);
  return out;
}

std::optional<LanguageContribution> ExtensionHost::languageForPath(const QString& path,
                                                                  const std::optional<QString>& firstLine) const {
  const QString name = fileNameOf(path);
  const QList<LanguageContribution> all = languages();
  // Points into the local list `all`, which therefore must outlive it; the result is returned as a
  // copy.
  const LanguageContribution* best = nullptr;
  qsizetype bestLength = 0;
  for (const LanguageContribution& language : all) {
    for (const QString& filename : language.filenames)
      if (filename.toLower() == name) return language;
    for (const QString& extension : language.extensions) {
      const QString suffix = extension.toLower();
      // Strictly longer, so the first language wins a tie and an empty suffix never matches. For
      // "types.d.ts", ".ts" sets the length to 3 and ".d.ts" then beats it with 5. A suffix match
      // does not end the loop, because a later language may still list the exact file name.
      if (suffix.size() > bestLength && name.endsWith(suffix)) {
        best = &language;
        bestLength = suffix.size();
      }
    }
  }
  if (best) return *best;
  if (!firstLine) return std::nullopt;
  for (const LanguageContribution& language : all) {
    if (!language.firstLine) continue;
    // A pattern that does not compile is skipped, and the remaining languages still get their try.
    const std::optional<BoundedPattern> pattern = BoundedPattern::compile(*language.firstLine);
    if (pattern && pattern->matches(*firstLine)) return language;
  }
  return std::nullopt;
}

std::optional<QString> ExtensionHost::scopeFromFile(const ExtensionPackage& package,
                                                   const GrammarContribution& grammar) const {
  // Every include of a scope that no grammar has walks these files again.
  const QString key = package.id() + u'\n' + grammar.path;
  const auto kept = fileScopes_.constFind(key);
  if (kept != fileScopes_.cend()) return *kept;
  std::optional<QString> out;
  const auto file = package.files.constFind(grammar.path);
  if (file != package.files.cend()) {
    const QJsonValue scope = QJsonDocument::fromJson(file->toUtf8()).object().value(QLatin1String("scopeName"));
    if (scope.isString()) out = scope.toString();
  }
  // None is stored as well, so a file that is missing, damaged or without a scope is looked at
  // once, until invalidate() clears the map.
  fileScopes_.insert(key, out);
  return out;
}

std::shared_ptr<Grammar> ExtensionHost::grammarForLanguage(const QString& languageId) const {
  for (const PackagePtr& p : active()) {
    for (const GrammarContribution& grammar : p->manifest.grammars) {
      if (grammar.language != languageId) continue;
      const std::optional<QString> scope =
          grammar.scopeName.isEmpty() ? scopeFromFile(*p, grammar) : std::optional<QString>(grammar.scopeName);
      // The first contribution for the language that yields a scope decides. Its files need not be
      // the ones used: grammarForScope() takes all active files of that scope, in package order.
      if (scope) return grammarForScope(*scope);
    }
  }
  return nullptr;
}

std::shared_ptr<Grammar> ExtensionHost::grammarForScope(const QString& scope) const {
  if (!grammars_) {
    // Includes are resolved while rules compile, on the tokenizer's thread
    // too: the registry reads a fixed copy of the grammar files, never the
    // host, and keeps it for the editors that hold its grammars.
    auto sources = std::make_shared<GrammarSources>();
    for (const PackagePtr& p : active()) {
      for (const GrammarContribution& grammar : p->manifest.grammars) {
        const auto file = p->files.constFind(grammar.path);
        if (file == p->files.cend()) continue;
        // A contribution that declares no scope is known by the one its file names.
        const std::optional<QString> named =
            grammar.scopeName.isEmpty() ? scopeFromFile(*p, grammar) : std::optional<QString>(grammar.scopeName);
        // Several packages may give the same scope. Their texts are kept in package order, and
        // buildGrammar() moves on to the next one when a text does not build.
        if (named) (*sources)[*named].append(*file);
      }
    }
    // The resolver is stored in the registry it needs, so a strong pointer would make the registry
    // keep itself alive. The weak one sits in a shared box because the registry exists only after
    // create() returns, and is filled in right after. Once the registry is gone, an include
    // resolves to no grammar.
    auto registry = std::make_shared<std::weak_ptr<GrammarRegistry>>();
    grammars_ = GrammarRegistry::create([sources, registry](const QString& included) -> std::shared_ptr<Grammar> {
      const std::shared_ptr<GrammarRegistry> kept = registry->lock();
      return kept ? buildGrammar(*kept, *sources, included) : nullptr;
    });
    *registry = grammars_;
    grammarSources_ = sources;
  }
  return buildGrammar(*grammars_, *grammarSources_, scope);
}

LanguageConfiguration ExtensionHost::configFor(const std::optional<QString>& languageId) const {
  if (!languageId) return LanguageConfiguration::fallback();
  const auto kept = configs_.constFind(*languageId);
  if (kept != configs_.cend()) return *kept;
  for (const PackagePtr& p : active()) {
    for (const LanguageContribution& language : p->manifest.languages) {
      if (language.id != *languageId || !language.configuration) continue;
      const auto file = p->files.constFind(*language.configuration);
      if (file == p->files.cend()) continue;
      const QJsonDocument document = QJsonDocument::fromJson(host_json::stripJsonComments(*file).toUtf8());
      // A configuration that is missing, damaged or rejected does not settle the matter: the
      // search goes on, and a later package can still supply one for the same language.
      if (!document.isObject()) continue;
      if (const std::optional<LanguageConfiguration> config = LanguageConfiguration::fromJson(document.object())) {
        configs_.insert(*languageId, *config);
        return *config;
      }
    }
  }
  // The fallback is cached too, so a language without a usable configuration does not have its
  // files parsed at every call.
  configs_.insert(*languageId, LanguageConfiguration::fallback());
  return LanguageConfiguration::fallback();
}

// Queries of what the active packages contribute, and their snippets.

namespace {

// The built-in core's runners and formatters are the fallback: an extension
// the person installed for a language comes first.
QList<PackagePtr> toolsOrder(QList<PackagePtr> packages) {
  // The partition must be stable: apart from core moving to the end, packages keep their order,
  // which decides between tools for the same language. An installed package with core's id is not
  // moved.
  std::stable_partition(packages.begin(), packages.end(),
                        [](const PackagePtr& p) { return !(p->builtIn && p->id() == kCoreId); });
  return packages;
}

}  // namespace

std::optional<ToolContribution> ExtensionHost::toolFor(const QString& command) const {
  for (const PackagePtr& p : active())
    for (const ToolContribution& tool : p->manifest.tools)
      if (tool.command == command) return tool;
  return std::nullopt;
}

QList<RunnerContribution> ExtensionHost::runnersFor(const std::optional<QString>& languageId) const {
  QList<RunnerContribution> out;
  // Without a language there are no runners, not even wildcard ones; formattersFor() does offer
  // its wildcard entries then.
  if (!languageId) return out;
  for (const PackagePtr& p : toolsOrder(active()))
    for (const RunnerContribution& runner : p->manifest.runners)
      if (runner.languages.contains(*languageId) || runner.languages.contains(QStringLiteral("*")))
        out.append(runner);
  return out;
}

QList<FormatterContribution> ExtensionHost::formattersFor(const std::optional<QString>& languageId) const {
  QList<FormatterContribution> own;
  QList<FormatterContribution> wildcard;
  for (const PackagePtr& p : toolsOrder(active())) {
    for (const FormatterContribution& formatter : p->manifest.formatters) {
      // The wildcard is tested first, so a formatter that lists both "*" and the language goes
      // into the wildcard group only and is returned once.
      if (formatter.languages.contains(QStringLiteral("*"))) {
        wildcard.append(formatter);
      } else if (languageId && formatter.languages.contains(*languageId)) {
        own.append(formatter);
      }
    }
  }
  return own + wildcard;
}

// Unlike runners and formatters, servers have no wildcard here, and core's servers stay at their
// place in package order.
QList<LanguageServerContribution> ExtensionHost::languageServersFor(const QString& languageId) const {
  QList<LanguageServerContribution> out;
  for (const PackagePtr& p : active())
    for (const LanguageServerContribution& server : p->manifest.languageServers)
      if (server.languages.contains(languageId)) out.append(server);
  return out;
}

QList<JsonSchemaAssociation> ExtensionHost::jsonSchemas() const {
  if (schemas_) return *schemas_;
  QList<JsonSchemaAssociation> out;
  for (const PackagePtr& p : active()) {
    for (const JsonValidationContribution& entry : p->manifest.jsonValidation) {
      // A web address is passed on without a text. Anything else is taken as a path inside the
      // package and carries the file's text; when the package has no such file, the entry is
      // dropped.
      if (entry.url.startsWith(QLatin1String("https://")) || entry.url.startsWith(QLatin1String("http://"))) {
        out.append({entry.fileMatch, entry.url, std::nullopt, p->id()});
      } else if (const auto file = p->files.constFind(entry.url); file != p->files.cend()) {
        out.append({entry.fileMatch, entry.url, *file, p->id()});
      }
    }
  }
  schemas_ = out;
  return out;
}

QList<Snippet> ExtensionHost::snippetsFor(const std::optional<QString>& languageId) const {
  QList<Snippet> out;
  if (!languageId) return out;
  // Read once per language until the packages change: the palette asks at every opening.
  if (const auto hit = snippets_.constFind(*languageId); hit != snippets_.cend()) return *hit;
  for (const PackagePtr& p : active()) {
    for (const JsonNode& entry : p->manifest.snippets) {
      if (!entry.isObject()) continue;
      const JsonNode& language = entry[QStringLiteral("language")];
      const JsonNode& path = entry[QStringLiteral("path")];
      if (!language.isString() || language.string() != *languageId || !path.isString()) continue;
      const auto file = p->files.constFind(path.string());
      if (file != p->files.cend()) out.append(readSnippetFile(*file));
    }
  }
  // An empty list is stored as well, so a language without snippets is not searched again.
  snippets_.insert(*languageId, out);
  return out;
}

// Setup records.

namespace {

// The records of a stored "_setup", or none when it is no JSON object; an
// entry that is no object is dropped.
std::optional<InsertionOrderedMap<InsertionOrderedMap<QString>>> setupsIn(const QString& text) {
  const std::optional<JsonNode> node = parseJsonOrdered(text);
  if (!node || !node->isObject()) return std::nullopt;
  InsertionOrderedMap<InsertionOrderedMap<QString>> out;
  for (const JsonNode::Member& extension : node->members()) {
    if (!extension.second.isObject()) continue;
    InsertionOrderedMap<QString> targets;
    for (const JsonNode::Member& target : extension.second.members()) targets.set(target.first, textOf(target.second));
    out.set(extension.first, std::move(targets));
  }
  return out;
}

// The counterpart of setupsIn(): one object per extension id, holding target keys and version
// texts. Both levels are written in insertion order.
QString setupsText(const InsertionOrderedMap<InsertionOrderedMap<QString>>& setups) {
  QList<JsonNode::Member> extensions;
  for (const auto& [id, targets] : setups) {
    QList<JsonNode::Member> members;
    for (const auto& [key, version] : targets) members.append({key, JsonNode(version)});
    extensions.append({id, JsonNode::object(members)});
  }
  return writeJson(JsonNode::object(extensions));
}

}  // namespace

// Goes through the same queue as setEnabled(), though it writes another entry. Without a store
// only the records in memory change.
QCoro::Task<void> ExtensionHost::recordSetup(QString id, QString targetKey, std::optional<QString> version) {
  StoreTurn turn(*this);
  QPointer<ExtensionHost> self(this);
  if (turn.before) {
    auto waiting = turn.before->wait();
    co_await waiting;
    if (!self) co_return;
  }
  std::shared_ptr<BlobStore> store = store_;
  if (store) {
    // Another window's process may have recorded a run since we read them.
    const std::optional<QString> stored = co_await store->read(kSetup);
    if (!self) co_return;
    // Nothing stored empties the records in memory, while a stored text that is no JSON object
    // leaves them as they are.
    if (stored) {
      if (std::optional<InsertionOrderedMap<InsertionOrderedMap<QString>>> records = setupsIn(*stored))
        setups_ = std::move(*records);
    } else {
      setups_ = {};
    }
  }
  // From the change to the start of its write nothing suspends, so writes
  // reach the store in the order of the changes.
  if (version) {
    // Works on a copy, which is then set as a whole, so the extension's other targets survive. An
    // id seen for the first time starts from an empty map.
    InsertionOrderedMap<QString> targets = setups_.find(id) ? *setups_.find(id) : InsertionOrderedMap<QString>();
    targets.set(targetKey, *version);
    setups_.set(id, std::move(targets));
  } else if (const InsertionOrderedMap<QString>* kept = setups_.find(id)) {
    InsertionOrderedMap<QString> targets = *kept;
    targets.remove(targetKey);
    // The last target takes its extension with it, so no empty object is written. Removing a
    // target of an unknown id changes nothing, but the records are still written and listeners
    // notified.
    if (targets.size() == 0) {
      setups_.remove(id);
    } else {
      setups_.set(id, std::move(targets));
    }
  }
  // As in setEnabled(), the error waits until listeners have heard of the change in memory.
  std::exception_ptr failure;
  if (store) {
    const QString text = setupsText(setups_);
    try {
      co_await store->write(kSetup, text);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
  }
  // Records change no contribution: nothing to invalidate.
  notify();
  if (failure) std::rethrow_exception(failure);
}

InsertionOrderedMap<QString> ExtensionHost::setupTargets(const QString& id) const {
  const InsertionOrderedMap<QString>* targets = setups_.find(id);
  return targets ? *targets : InsertionOrderedMap<QString>();
}
