/*
 * Finds, downloads and caches the language pack a tool names, and merges its languages and
 * grammars into the tool's own package. load() picks a version from the pin, the pack index and
 * the cached keys, then takes the pack from the blob store or fetches it, with concurrent requests
 * for one version sharing a download. Index and packs live in the same store under different key
 * shapes. The methods are coroutines and the object may be destroyed while they wait, so they
 * check a QPointer before touching members again. Merging is separate from loading and leaves both
 * inputs unchanged.
 */
#include "extensions/language_packs.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <algorithm>

#include "core/blob_store.h"
#include "core/log.h"
#include "core/net_errors.h"
#include "core/net_log.h"
#include "core/user_error.h"
#include "core/versions.h"
#include "extensions/binary_files.h"
#include "extensions/package_files.h"
#include "l10n/gen/app_localizations.h"
#include "run/toolchain.h"

namespace {

const QString kStoreName = QStringLiteral("language-packs");
// Index records share the store with the packs, whose keys read extensionId@version, so this
// prefix keeps the two kinds apart when load() goes through the keys.
const QString kIndexPrefix = QStringLiteral("_index ");

// An HTTP status other than 200, or a transport failure, of the pack's server.
class PackHttpError : public std::runtime_error {
 public:
  explicit PackHttpError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// The text carries no time zone, so index() reads it back as local time.
QString isoNow(const QDateTime& now) { return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); }

// The text files of a pack's zip, read as every package file is (regular files
// inside the package, its unpacked size bounded); the images and fonts that a
// package keeps as data are no part of a language pack.
PackageFiles textFilesOf(const QByteArray& bytes, const QString& address) {
  PackageFiles files = readPackageArchive(bytes, address);
  // erase() already returns the next entry, so the iterator is advanced only when the file is
  // kept; advancing an erased iterator would be undefined.
  for (auto it = files.begin(); it != files.end();) it = isBinaryFile(*it) ? files.erase(it) : std::next(it);
  return files;
}

}  // namespace

std::optional<LanguagePackSource> LanguagePackSource::fromJson(const std::optional<JsonNode>& value) {
  // None means that the tool has no pack, and load() then ends quietly with an empty result
  // instead of an error. Both members must be strings.
  if (!value || !value->isObject()) return std::nullopt;
  const JsonNode& index = (*value)[QStringLiteral("index")];
  const JsonNode& url = (*value)[QStringLiteral("url")];
  if (!index.isString() || !url.isString()) return std::nullopt;
  return LanguagePackSource{index.string(), url.string()};
}

LanguagePacks::LanguagePacks(QObject* parent) : LanguagePacks(Options{}, parent) {}

LanguagePacks::LanguagePacks(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), client_(new LoggingClient(QStringLiteral("extensions"), this)) {
  // A caller may supply its own store; the default opener is filled in only when none was given.
  // Nothing is opened until blobs() is first awaited.
  if (!options_.openStore) options_.openStore = [] { return openStore(kStoreName); };
}

LanguagePacks::~LanguagePacks() = default;

QCoro::Task<std::shared_ptr<BlobStore>> LanguagePacks::blobs() {
  if (!store_) {
    QPointer<LanguagePacks> self(this);
    QCoro::Task<std::shared_ptr<BlobStore>> opening = options_.openStore();
    std::shared_ptr<BlobStore> store = co_await std::move(opening);
    // The object went away during the wait: the store is still handed back, but store_ no longer
    // exists to be set.
    if (!self) co_return store;
    // Two callers may both find store_ empty and both open one. The first to return is kept, so
    // the second must not replace it.
    if (!store_) store_ = store;
  }
  std::shared_ptr<BlobStore> store = store_;
  co_return store;
}

QCoro::Task<QByteArray> LanguagePacks::get(QString address, int timeoutMs) {
  const QUrl url(address, QUrl::StrictMode);
  // The scheme is compared in lower case against the allowed ones, and strict parsing refuses a
  // malformed address before a request is made.
  if (!url.isValid() || !options_.schemes.contains(url.scheme().toLower()))
    throw PackHttpError(QStringLiteral("Language packs are fetched over https only, not from ") + address);
  QNetworkRequest request(url);
  request.setTransferTimeout(timeoutMs);
  QPointer<QNetworkReply> reply;
  try {
    QCoro::Task<QNetworkReply*> sending = client_->send(request);
    reply = co_await std::move(sending);
  } catch (const NetworkError& e) {
    // A transfer timeout aborts the request, which Qt can report as a cancellation, so both codes
    // become a TimeoutError. The seconds in its text are cut to whole ones: 1500 ms reads as 1.
    if (e.code() == QNetworkReply::OperationCanceledError || e.code() == QNetworkReply::TimeoutError)
      throw TimeoutError(QStringLiteral("%1 took longer than %2 seconds").arg(address).arg(timeoutMs / 1000));
    throw;
  }
  // Frees the reply on every way out, the throws below included.
  std::unique_ptr<QNetworkReply, DeleteLater> owner(reply.data());
  {
    ReplyWatch watch(reply);
    while (reply && !reply->isFinished()) co_await qCoro(&watch, &ReplyWatch::moved);
  }
  if (!reply) {
    // The reply was deleted by someone else during the wait and the QPointer turned null. The
    // owner still has the old address and must let go of it, or the reply would be deleted twice.
    owner.release();
    throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("The request was cancelled"));
  }
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
    throw TimeoutError(QStringLiteral("%1 took longer than %2 seconds").arg(address).arg(timeoutMs / 1000));
  // The status is tested before the general error, so a 404 reads "HTTP 404". A reply that never
  // got a status counts as 0 and also stops here; the next test catches a transfer that broke
  // after a 200.
  if (status != 200) throw PackHttpError(QStringLiteral("HTTP %1").arg(status));
  if (reply->error() != QNetworkReply::NoError) throw NetworkError(reply->error(), reply->errorString());
  co_return reply->readAll();
}

QCoro::Task<JsonNode> LanguagePacks::index(std::shared_ptr<BlobStore> store, LanguagePackSource source) {
  QPointer<LanguagePacks> self(this);
  const QString key = kIndexPrefix + source.index;
  // Declared outside both try blocks because the last catch falls back on it when the record is
  // too old to be used at once.
  std::optional<JsonNode> remembered;
  try {
    QCoro::Task<std::optional<QString>> reading = store->read(key);
    const std::optional<QString> stored = co_await std::move(reading);
    if (stored) {
      remembered = parseJsonOrdered(*stored);
      if (remembered && remembered->isObject()) {
        const QDateTime fetched =
            QDateTime::fromString((*remembered)[QStringLiteral("fetchedAt")].toString(), Qt::ISODateWithMs);
        const JsonNode& index = (*remembered)[QStringLiteral("index")];
        // A record younger than kIndexSeconds answers without touching the network. An invalid
        // date or an index that is not an object leads to a new fetch.
        if (fetched.isValid() && fetched.secsTo(options_.now()) < kIndexSeconds && index.isObject()) co_return index;
      }
    }
  } catch (const std::exception&) {
  }
  if (!self) throw std::runtime_error("The language packs are gone");
  try {
    QCoro::Task<QByteArray> fetching = get(source.index, kIndexTimeoutMs);
    const QByteArray body = co_await std::move(fetching);
    if (!self) throw std::runtime_error("The language packs are gone");
    QString error;
    const std::optional<JsonNode> index = parseJsonOrdered(QString::fromUtf8(body), &error);
    if (!index || !index->isObject())
      throw UserError(QStringLiteral("The language pack index %1 isn't a JSON object.").arg(source.index));
    const QString record =
        writeJson(JsonNode::object({{QStringLiteral("fetchedAt"), isoNow(options_.now())}, {QStringLiteral("index"), *index}}));
    QCoro::Task<void> writing = store->write(key, record);
    // The fetch time is stored with the index in one record, so the two cannot get out of step. A
    // failed write lands in the catch below like a failed fetch.
    co_await std::move(writing);
    co_return *index;
  } catch (const std::exception& e) {
    // A stale index keeps serving while the network fails.
    if (remembered && remembered->isObject() && (*remembered)[QStringLiteral("index")].isObject()) {
      JsonNode stale = (*remembered)[QStringLiteral("index")];
      co_return stale;
    }
    // With no usable record the original exception goes on to load(), which logs it and turns to
    // the cached packs.
    throw;
  }
}

// Every failure, from a store error to a record of the wrong shape, is reported as none, so the
// caller treats a damaged record like a missing one and looks elsewhere or downloads again.
QCoro::Task<std::optional<VsCodeImport>> LanguagePacks::read(std::shared_ptr<BlobStore> store, QString key) {
  try {
    QCoro::Task<std::optional<QString>> reading = store->read(key);
    const std::optional<QString> stored = co_await std::move(reading);
    if (!stored) co_return std::nullopt;
    const std::optional<JsonNode> value = parseJsonOrdered(*stored);
    if (!value || !value->isObject()) co_return std::nullopt;
    const JsonNode& manifest = (*value)[QStringLiteral("manifest")];
    const JsonNode& files = (*value)[QStringLiteral("files")];
    if (!manifest.isObject() || !files.isObject()) co_return std::nullopt;
    VsCodeImport pack;
    pack.manifest = manifest;
    for (const JsonNode::Member& member : files.members()) {
      // One file that is not text rejects the whole record, as a pack with a file missing would be
      // incomplete without anyone noticing.
      if (!member.second.isString()) co_return std::nullopt;
      pack.files.set(member.first, member.second.string());
    }
    co_return pack;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<VsCodeImport> LanguagePacks::fetch(std::shared_ptr<BlobStore> store, QString key, QString address) {
  QCoro::Task<QByteArray> fetching = get(address, kPackageTimeoutMs);
  const QByteArray body = co_await std::move(fetching);
  // Binary files are removed before the import, since the record below keeps each file's content
  // as a JSON string.
  VsCodeImport pack = importVsCodeExtension(textFilesOf(body, address));
  JsonNode files = JsonNode::object();
  for (const auto& [path, content] : pack.files) files.set(path, content);
  const QString record = writeJson(JsonNode::object({{QStringLiteral("manifest"), pack.manifest}, {QStringLiteral("files"), files}}));
  QCoro::Task<void> writing = store->write(key, record);
  co_await std::move(writing);
  co_return pack;
}

// An exact pin is first looked up in the cache. Otherwise the index names the version, and if it
// gives none the newest readable cached pack that fits is used. The result is empty when the tool
// has no pack, nothing fits offline or the object is gone; a malformed index, a pin without a
// match and a failed download throw.
QCoro::Task<std::optional<std::pair<QString, VsCodeImport>>> LanguagePacks::load(ToolContribution tool,
                                                                                  std::optional<QString> pin) {
  using Result = std::optional<std::pair<QString, VsCodeImport>>;
  QPointer<LanguagePacks> self(this);
  const std::optional<LanguagePackSource> source = LanguagePackSource::fromJson(tool.languagePack);
  if (!source) co_return Result();
  QCoro::Task<std::shared_ptr<BlobStore>> opening = blobs();
  const std::shared_ptr<BlobStore> store = co_await std::move(opening);
  if (!self) co_return Result();
  const QString prefix = tool.extensionId + u'@';
  QCoro::Task<QStringList> listing = store->keys();
  const QStringList keys = co_await std::move(listing);
  if (!self) co_return Result();
  QStringList cached;
  for (const QString& key : keys)
    if (key.startsWith(prefix)) cached.append(key.mid(prefix.size()));

  // An exact pin can be answered from the cache without asking for the index, so a pack already
  // downloaded works offline and without delay.
  if (pin && isExactPin(*pin)) {
    for (const QString& version : std::as_const(cached)) {
      if (!matchesPin(version, *pin)) continue;
      QCoro::Task<std::optional<VsCodeImport>> reading = read(store, prefix + version);
      std::optional<VsCodeImport> pack = co_await std::move(reading);
      if (!self) co_return Result();
      if (pack) co_return Result(std::pair{version, std::move(*pack)});
      // The matching record could not be read, so the search stops and the index decides; the pack
      // may then be downloaded again.
      break;
    }
  }

  std::optional<QString> version;
  std::optional<JsonNode> index;
  try {
    QCoro::Task<JsonNode> asking = this->index(store, *source);
    index = co_await std::move(asking);
  } catch (const std::exception& e) {
    // Not an error for the caller: `index` stays empty, no version is chosen from it, and the
    // cached versions further down are tried.
    AppLog::instance().warn(QStringLiteral("extensions"), QStringLiteral("Couldn't read the language pack index ") + source->index,
                            ErrorValue(e));
  }
  if (!self) co_return Result();
  if (index) {
    const JsonNode& versions = (*index)[QStringLiteral("versions")];
    const JsonNode& latest = (*index)[QStringLiteral("latest")];
    if (!versions.isArray()) throw UserError(QStringLiteral("The language pack index's \"versions\" isn't a list."));
    if (!latest.isNull() && !latest.isString())
      throw UserError(QStringLiteral("The language pack index's \"latest\" isn't a text."));
    if (!pin) {
      // Without a pin only "latest" counts, and the versions list is not searched. A null "latest"
      // leaves the version open, which also leads to the cached packs.
      if (latest.isString()) version = latest.string();
    } else {
      QStringList candidates;
      for (const JsonNode& item : versions.items())
        if (item.isString() && matchesPin(item.string(), *pin)) candidates.append(item.string());
      // Once an index was read, a pin matching none of its versions is an error, even if a fitting
      // pack is in the cache.
      if (candidates.isEmpty())
        throw UserError(AppLocalizations::current().noReleaseMatches(tool.label.value_or(tool.command), *pin));
      // Sorted from lowest to highest, so the last one is the highest release the pin allows.
      // Among versions that compare as equal the one listed later wins.
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const QString& a, const QString& b) { return compareVersions(a, b) < 0; });
      version = candidates.last();
    }
  }

  if (!version) {
    QStringList fitting;
    for (const QString& v : std::as_const(cached))
      if (!pin || matchesPin(v, *pin)) fitting.append(v);
    std::stable_sort(fitting.begin(), fitting.end(),
                     [](const QString& a, const QString& b) { return compareVersions(a, b) < 0; });
    // Goes from the highest version down and passes over records that cannot be read, so one
    // damaged pack does not hide an older usable one.
    for (auto it = fitting.crbegin(); it != fitting.crend(); ++it) {
      QCoro::Task<std::optional<VsCodeImport>> reading = read(store, prefix + *it);
      std::optional<VsCodeImport> pack = co_await std::move(reading);
      if (!self) co_return Result();
      if (pack) co_return Result(std::pair{*it, std::move(*pack)});
    }
    co_return Result();
  }

  const QString key = prefix + *version;
  // A cached pack of the chosen version is used as it is. Only a missing or unreadable one is
  // downloaded.
  QCoro::Task<std::optional<VsCodeImport>> reading = read(store, key);
  std::optional<VsCodeImport> cachedPack = co_await std::move(reading);
  if (!self) co_return Result();
  if (cachedPack) co_return Result(std::pair{*version, std::move(*cachedPack)});

  // There is no co_await between this test and the insert, so another load() on the same thread
  // cannot slip in and start a second download of the same key.
  if (!inFlight_.contains(key)) {
    asynckit::SharedCompletion<VsCodeImport> done;
    inFlight_.insert(key, done);
    QString address = source->url;
    // Each occurrence is replaced: packs/{version}/rust-{version}.zip with 1.2.0 becomes
    // packs/1.2.0/rust-1.2.0.zip.
    address.replace(QStringLiteral("{version}"), *version);
    // Everything is passed as a parameter and nothing is captured: a coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object, which is gone once
    // this block ends.
    auto job = [](QPointer<LanguagePacks> owner, std::shared_ptr<BlobStore> store, QString key, QString address,
                  asynckit::SharedCompletion<VsCodeImport> done) -> QCoro::Task<void> {
      try {
        if (!owner) throw std::runtime_error("The language packs are gone");
        QCoro::Task<VsCodeImport> fetching = owner->fetch(store, key, address);
        VsCodeImport pack = co_await std::move(fetching);
        done.complete(std::move(pack));
      } catch (...) {
        done.fail(std::current_exception());
      }
      // Removed after success and failure alike, so a later load() can try a failed download again
      // instead of meeting the old error.
      if (owner) owner->inFlight_.remove(key);
    };
    asynckit::detach(job(self, store, key, address, done), QStringLiteral("downloading a language pack"));
  }
  const asynckit::SharedCompletion<VsCodeImport> waiting = inFlight_.value(key);
  auto waiter = waiting.wait();
  VsCodeImport pack = co_await waiter;
  co_return Result(std::pair{*version, std::move(pack)});
}

// The base manifest stays the frame and the pack supplies languages and grammars. If the base has
// rust and the pack brings rust, toml with a grammar and log without one, then rust and toml are
// kept and log is dropped.
JsonNode mergeLanguagePack(const JsonNode& base, const JsonNode& pack, const QString& label) {
  const auto contributionsOf = [](const JsonNode& manifest) {
    const JsonNode& c = manifest[QStringLiteral("contributes")];
    return c.isObject() ? c : JsonNode::object();
  };
  const auto objects = [](const JsonNode& list, const char* what) {
    QList<JsonNode> out;
    // A missing or non-array list counts as empty, but an entry that is not an object throws,
    // which fails the whole merge.
    if (!list.isArray()) return out;
    for (const JsonNode& item : list.items()) {
      if (!item.isObject()) throw UserError(QStringLiteral("A %1 entry isn't an object.").arg(QLatin1String(what)));
      out.append(item);
    }
    return out;
  };
  const JsonNode packContributes = contributionsOf(pack);
  const JsonNode baseContributes = contributionsOf(base);

  QHash<QString, JsonNode> baseLanguages;
  for (const JsonNode& language : objects(baseContributes[QStringLiteral("languages")], "language"))
    baseLanguages.insert(language[QStringLiteral("id")].toString(), language);

  QList<JsonNode> grammars;
  QStringList grammarLanguages;
  for (const JsonNode& grammar : objects(packContributes[QStringLiteral("grammars")], "grammar")) {
    // Grammars that inject into others and grammars without a language are left out, so they
    // cannot cause a language to be kept either.
    if (!grammar[QStringLiteral("injectTo")].isNull() || grammar[QStringLiteral("language")].isNull()) continue;
    grammars.append(grammar);
    grammarLanguages.append(manifest_json::anyText(grammar[QStringLiteral("language")]));
  }

  JsonNode languages = JsonNode::array();
  QStringList kept;
  for (const JsonNode& language : objects(packContributes[QStringLiteral("languages")], "language")) {
    const QString id = manifest_json::anyText(language[QStringLiteral("id")]);
    // The id must really be a string here: anyText also gives a text for other values, and that
    // text must not pass for a base language.
    const bool inBase = language[QStringLiteral("id")].isString() && baseLanguages.contains(id);
    if (!grammarLanguages.contains(id) && !inBase) continue;
    JsonNode copy = language;
    // The base's aliases win over the pack's for a language both have; without base aliases the
    // pack's stay.
    if (inBase && !baseLanguages.value(id)[QStringLiteral("aliases")].isNull())
      copy.set(QStringLiteral("aliases"), baseLanguages.value(id)[QStringLiteral("aliases")]);
    languages.append(copy);
    kept.append(id);
  }

  JsonNode keptGrammars = JsonNode::array();
  // A second pass is needed because languages are chosen by their grammars first. Now the grammars
  // whose language was not kept go, so none is left pointing at a language the manifest lacks.
  for (const JsonNode& grammar : std::as_const(grammars))
    if (kept.contains(manifest_json::anyText(grammar[QStringLiteral("language")]))) keptGrammars.append(grammar);

  JsonNode contributes = baseContributes;
  // These two lists replace the base's own, so a base language the pack does not bring is not
  // carried over. The base's other contributions stay.
  contributes.set(QStringLiteral("languages"), languages);
  contributes.set(QStringLiteral("grammars"), keptGrammars);
  const JsonNode& schemas = packContributes[QStringLiteral("jsonValidation")];
  // An absent or empty list leaves the base's own schemas in place.
  if (schemas.isArray() && schemas.size() > 0) contributes.set(QStringLiteral("jsonValidation"), schemas);

  JsonNode merged = base;
  merged.set(QStringLiteral("languagesFrom"), label);
  merged.set(QStringLiteral("contributes"), contributes);
  return merged;
}

ExtensionPackage withLanguagePack(const ExtensionPackage& package, const VsCodeImport& pack, const QString& label) {
  const ExtensionManifest manifest =
      ExtensionManifest::fromJson(mergeLanguagePack(package.manifest.raw, pack.manifest, label));
  PackageFiles files = package.files;
  // Only files the merged manifest refers to are taken from the pack, and they replace a base file
  // of the same path. A path the pack lacks keeps the base's file, if there is one.
  for (const QString& path : manifest.referencedFiles())
    if (const QString* content = pack.files.find(path)) files.insert(path, *content);
  return ExtensionPackage{manifest, std::move(files), package.builtIn, package.source};
}
