// The registry file and Open VSX: listings, update offers and previews of
// what can be installed. Nothing here is stored; the listings live as long as
// the host.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>

#include "core/log.h"
#include "core/net_log.h"
#include "core/user_error.h"
#include "core/versions.h"
#include "extensions/extension_host.h"
#include "l10n/gen/app_localizations.h"

namespace {

// Fetches lists of installable extensions, turns their JSON into RegistryEntry values and keeps
// them in the host's members. fetchRegistry reads the registry file and starts checkOpenVsxUpdates
// beside it; searchOpenVsx fills its own result list. updates then compares what the first two
// gathered with the packages at hand, without a request of its own. preview shares one
// fetchPreview among callers who ask for the same download. The small parsers at the top report
// bad data by throwing, and the fetching methods turn that into a message or a log line.
const QString kSource = QStringLiteral("extensions");

// Throws a plain runtime_error rather than a UserError: the text is a fragment, which the registry
// and search methods put into a full sentence through shownError.
[[noreturn]] void bad(const QString& what) { throw std::runtime_error(what.toStdString()); }

std::optional<QString> optionalText(const QJsonObject& map, const QString& key) {
  const QJsonValue v = map.value(key);
  // Absent and null both mean no value, while another type is an error: "version": null gives
  // nullopt, "version": 3 throws. An empty string is a value and also satisfies requiredText.
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) bad(QStringLiteral("\"%1\" is not a string").arg(key));
  return v.toString();
}

QString requiredText(const QJsonObject& map, const QString& key) {
  const std::optional<QString> v = optionalText(map, key);
  if (!v) bad(QStringLiteral("\"%1\" is missing").arg(key));
  return *v;
}

QString strictText(const QByteArray& body) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(body);
  if (decoder.hasError()) bad(QStringLiteral("the answer isn't UTF-8"));
  return text;
}

QJsonObject decodeObject(const QByteArray& body) {
  const QString text = strictText(body);
  QJsonParseError error;
  // Parsing starts from text that strictText has accepted, so bytes that aren't UTF-8 fail with
  // their own message before the JSON parser sees them.
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) bad(error.errorString());
  if (!document.isObject()) bad(QStringLiteral("the answer isn't a JSON object"));
  return document.object();
}

void requireOk(const HttpResponse& answer) {
  if (answer.status != 200) throw std::runtime_error(QStringLiteral("HTTP %1").arg(answer.status).toStdString());
}

// The error for a sentence: a leading kind ("FormatException: ") says nothing to the user.
QString shownError(const std::exception& e) {
  static const QRegularExpression kind(QStringLiteral("\\b\\w*Exception: "));
  QString text = errorText(e);
  // Only the first match is cut, wherever it stands: "FormatException: bad text" becomes "bad
  // text", and a second kind later in the sentence stays.
  const QRegularExpressionMatch first = kind.match(text);
  if (first.hasMatch()) text.remove(first.capturedStart(), first.capturedLength());
  return text;
}

QJsonArray arrayOf(const QJsonObject& root, const QString& key) {
  const QJsonValue v = root.value(key);
  // A missing or null list counts as empty, so an answer without the key gives no entries and no
  // error.
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isArray()) bad(QStringLiteral("\"%1\" is not a list").arg(key));
  return v.toArray();
}

QString percentEncoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

}  // namespace

// Returns a reference to one shared string, so a caller can point the search and the update check
// at another server. checkOpenVsxUpdates recognises its packages by this prefix; after a change,
// packages installed from the former address are passed over.
QString& openVsxBase() {
  static QString base = QStringLiteral("https://open-vsx.org");
  return base;
}

RegistryEntry RegistryEntry::fromJson(const QJsonObject& map, const QUrl& registry) {
  RegistryEntry e;
  e.id = requiredText(map, QStringLiteral("id"));
  e.name = optionalText(map, QStringLiteral("name")).value_or(e.id);
  // The registry may give addresses relative to itself: "a.zip" in a file at "/list/registry.json"
  // becomes "/list/a.zip" on the same server. An absolute address stays as it is.
  e.download = registry.resolved(QUrl(requiredText(map, QStringLiteral("url")))).toString();
  e.version = optionalText(map, QStringLiteral("version")).value_or(QString());
  e.description = optionalText(map, QStringLiteral("description")).value_or(QString());
  e.publisher = optionalText(map, QStringLiteral("publisher")).value_or(QString());
  e.color = optionalText(map, QStringLiteral("color"));
  const QJsonValue icon = map.value(QStringLiteral("icon"));
  // An icon of another type is passed over, unlike the text fields above, where a wrong type
  // throws.
  if (icon.isString()) e.icon = registry.resolved(QUrl(icon.toString())).toString();
  return e;
}

std::optional<RegistryEntry> ExtensionHost::openVsxEntry(const QJsonObject& map) {
  const QJsonValue filesValue = map.value(QStringLiteral("files"));
  QJsonObject files;
  if (filesValue.isObject()) {
    files = filesValue.toObject();
  } else if (!filesValue.isUndefined() && !filesValue.isNull()) {
    bad(QStringLiteral("\"files\" is not an object"));
  }
  const std::optional<QString> download = optionalText(files, QStringLiteral("download"));
  const std::optional<QString> space = optionalText(map, QStringLiteral("namespace"));
  const std::optional<QString> name = optionalText(map, QStringLiteral("name"));
  const std::optional<QString> display = optionalText(map, QStringLiteral("displayName"));
  const std::optional<QString> version = optionalText(map, QStringLiteral("version"));
  const std::optional<QString> description = optionalText(map, QStringLiteral("description"));
  const std::optional<QString> icon = optionalText(files, QStringLiteral("icon"));
  // Download, namespace and name are the minimum; without one of them the caller skips the entry.
  // The fields were read before this test, so one of the wrong type throws even in an entry that
  // would have been skipped.
  if (!download || !space || !name) return std::nullopt;
  static const QRegularExpression outside(QStringLiteral("[^a-z0-9._-]+"));
  RegistryEntry e;
  // Lower case comes first, because the pattern would otherwise replace capitals too. A run of
  // other characters becomes one dash: "Red Hat" and "Java" give "red-hat.java". updates matches
  // this id against the installed ones.
  e.id = (*space + u'.' + *name).toLower().replace(outside, QStringLiteral("-"));
  e.name = display && !display->trimmed().isEmpty() ? *display : *name;
  e.download = *download;
  e.version = version.value_or(QString());
  e.description = description.value_or(QString());
  e.publisher = *space;
  e.icon = icon;
  return e;
}

QCoro::Task<void> ExtensionHost::fetchRegistry(QString url) {
  QPointer<ExtensionHost> self(this);
  // Runs on its own beside the registry request, so neither waits for the other and an unreachable
  // registry doesn't stop the Open VSX check.
  asynckit::detach(checkOpenVsxUpdates(), QStringLiteral("checking Open VSX for updates"));
  try {
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty())
      throw std::runtime_error(QStringLiteral("Invalid address %1").arg(url).toStdString());
    QCoro::Task<HttpResponse> fetching = http().getBounded(address, answerBounds());
    const HttpResponse answer = co_await std::move(fetching);
    if (!self) co_return;
    requireOk(answer);
    const QJsonObject root = decodeObject(answer.body);
    QList<RegistryEntry> entries;
    for (const QJsonValue& element : arrayOf(root, QStringLiteral("extensions")))
      if (element.isObject()) entries.append(RegistryEntry::fromJson(element.toObject(), address));
    // Assigned only once the whole list is parsed. A failed request or an entry that throws leaves
    // the former list in place, with registryError_ set beside it.
    registry_ = std::move(entries);
    registryError_.reset();
  } catch (const std::exception& e) {
    if (!self) co_return;
    AppLog::instance().warn(kSource, QStringLiteral("Couldn't load the extension registry"), ErrorValue(e));
    registryError_ = AppLocalizations::current().theExtensionRegistryIsntReachableRight(shownError(e));
  }
  notify();
}

QCoro::Task<void> ExtensionHost::searchOpenVsx(QString query) {
  QPointer<ExtensionHost> self(this);
  const QString trimmed = query.trimmed();
  // Numbers the searches so that a late answer can tell it is stale: if search 4 is still waiting
  // when search 5 starts, its answer finds 5 in searchNumber_ and changes nothing. An empty query
  // counts too, which drops a search still under way.
  const quint64 number = ++searchNumber_;
  openVsxQuery_ = trimmed;
  if (trimmed.isEmpty()) {
    openVsxResults_.clear();
    openVsxError_.reset();
    searching_ = false;
    notify();
    co_return;
  }
  searching_ = true;
  notify();
  try {
    QUrl address(openVsxBase() + QStringLiteral("/api/-/search"));
    // The query is encoded before it joins the other parameters: "c++ & qt" becomes
    // "c%2B%2B%20%26%20qt", so its "&" can't start a new parameter.
    address.setQuery(QStringLiteral("query=") + percentEncoded(trimmed) +
                         QStringLiteral("&size=20&sortBy=relevance&sortOrder=desc"),
                     QUrl::StrictMode);
    QCoro::Task<HttpResponse> fetching = http().getBounded(address, answerBounds());
    const HttpResponse answer = co_await std::move(fetching);
    if (!self || searchNumber_ != number) co_return;
    requireOk(answer);
    const QJsonObject root = decodeObject(answer.body);
    QList<RegistryEntry> results;
    for (const QJsonValue& element : arrayOf(root, QStringLiteral("extensions")))
      if (element.isObject())
        if (std::optional<RegistryEntry> e = openVsxEntry(element.toObject())) results.append(std::move(*e));
    openVsxResults_ = std::move(results);
    openVsxError_.reset();
  } catch (const std::exception& e) {
    // A stale failure also leaves searching_ alone, because that flag now belongs to the newer
    // search.
    if (!self || searchNumber_ != number) co_return;
    AppLog::instance().warn(kSource, QStringLiteral("Couldn't search Open VSX"), ErrorValue(e));
    // Unlike the registry list, old results are cleared here, since they may belong to a different
    // query than the one in openVsxQuery_.
    openVsxResults_.clear();
    openVsxError_ = AppLocalizations::current().openVsxIsntReachableRightNow(shownError(e));
  }
  searching_ = false;
  notify();
}

QCoro::Task<void> ExtensionHost::checkOpenVsxUpdates() {
  QPointer<ExtensionHost> self(this);
  const QString api = openVsxBase() + QStringLiteral("/api/");
  QList<RegistryEntry> found;
  for (const PackagePtr& package : installed()) {
    if (!package->source || !package->source->startsWith(api)) continue;
    try {
      // The source path carries the names: "/api/acme/tool/1.0.0/file" splits into api, acme, tool
      // and so on, so 1 is the namespace and 2 the name. path() returns them decoded, which is why
      // they are encoded again for the request.
      const QStringList segments = QUrl(*package->source).path().split(u'/', Qt::SkipEmptyParts);
      if (segments.size() < 3) continue;
      const QUrl address(api + percentEncoded(segments.at(1)) + u'/' + percentEncoded(segments.at(2)),
                         QUrl::StrictMode);
      QCoro::Task<HttpResponse> fetching = http().getBounded(address, answerBounds());
      const HttpResponse answer = co_await std::move(fetching);
      if (!self) co_return;
      if (answer.status != 200) continue;
      if (std::optional<RegistryEntry> e = openVsxEntry(decodeObject(answer.body))) found.append(std::move(*e));
    } catch (const std::exception& e) {
      if (!self) co_return;
      // One package that can't be checked doesn't end the loop. It is logged at debug level and
      // simply has no entry in the new list.
      AppLog::instance().debug(kSource, QStringLiteral("Couldn't check Open VSX for ") + package->id(), ErrorValue(e));
    }
  }
  // Built aside and put in place at the end, so updates goes on offering the former list while the
  // requests run.
  openVsxUpdates_ = std::move(found);
  notify();
}

QList<RegistryEntry> ExtensionHost::updates() const {
  const QList<PackagePtr> packages = all();
  QList<RegistryEntry> out;
  // The first package with the candidate's id decides, and an id that isn't installed offers
  // nothing. Only a positive comparison counts, so an equal or older version is left out.
  auto offer = [&](const RegistryEntry& candidate) {
    for (const PackagePtr& p : packages) {
      if (p->id() != candidate.id) continue;
      if (compareVersions(candidate.version, p->manifest.version) > 0) out.append(candidate);
      return;
    }
  };
  for (const RegistryEntry& e : registry_) offer(e);
  for (const RegistryEntry& e : openVsxUpdates_) offer(e);
  return out;
}

QCoro::Task<RegistryPreview> ExtensionHost::preview(RegistryEntry entry) {
  asynckit::SharedCompletion<RegistryPreview> waiting;
  if (auto found = previews_.constFind(entry.download); found != previews_.constEnd()) {
    waiting = *found;
  } else {
    // Stored before the fetch starts, so a second caller for the same download finds it and waits
    // along. It also has to precede produce, whose failure path removes the entry.
    previews_.insert(entry.download, waiting);
    // The lambda captures nothing and takes what it needs as parameters. Parameters are kept in
    // the coroutine frame, while captures would belong to a closure that is gone once this block
    // ends.
    auto produce = [](QPointer<ExtensionHost> self, RegistryEntry entry,
                      asynckit::SharedCompletion<RegistryPreview> completion) -> QCoro::Task<void> {
      try {
        QCoro::Task<RegistryPreview> fetching = self->fetchPreview(entry);
        completion.complete(co_await std::move(fetching));
      } catch (...) {
        // Only a finished preview is kept: the next caller fetches again.
        if (self) self->previews_.remove(entry.download);
        completion.fail(std::current_exception());
      }
    };
    asynckit::detach(produce(QPointer<ExtensionHost>(this), entry, waiting), QStringLiteral("previewing an extension"));
  }
  co_return co_await waiting.wait();
}

QCoro::Task<RegistryPreview> ExtensionHost::fetchPreview(RegistryEntry entry) {
  QPointer<ExtensionHost> self(this);
  const QUrl download(entry.download);
  RegistryPreview result;
  // Only a link to a manifest can show one before installing. For another download result.manifest
  // stays unset and the preview consists of the readme, if there is one.
  if (download.path().endsWith(QStringLiteral(".json"))) {
    QCoro::Task<HttpResponse> fetching = http().getBounded(download, answerBounds());
    const HttpResponse answer = co_await std::move(fetching);
    if (!self) throw std::runtime_error("The extension host is gone");
    if (answer.status != 200)
      throw UserError(AppLocalizations::current().theServerAnsweredFor(answer.status, entry.download));
    decodeObject(answer.body);  // strict UTF-8 and an object; the reader keeps the key order of the text
    result.manifest = ExtensionManifest::parse(strictText(answer.body));
  }
  // Both spellings are tried beside the download, because servers may tell upper and lower case
  // apart. A failed request, a status other than 200, an HTML page or text that isn't UTF-8 moves
  // on to the next name; a preview without a readme is no error.
  for (const QString& name : {QStringLiteral("README.md"), QStringLiteral("readme.md")}) {
    HttpResponse answer;
    try {
      QCoro::Task<HttpResponse> fetching = http().getBounded(download.resolved(QUrl(name)), answerBounds());
      answer = co_await std::move(fetching);
    } catch (const std::exception&) {
      if (!self) throw std::runtime_error("The extension host is gone");
      continue;
    }
    if (!self) throw std::runtime_error("The extension host is gone");
    if (answer.status != 200 || answer.header("content-type").contains("html")) continue;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = QString(decoder.decode(answer.body)).trimmed();
    if (decoder.hasError()) continue;
    if (!text.isEmpty()) result.readme = text;
    // The first readable file settles it, even a blank one, which leaves result.readme unset.
    break;
  }
  co_return result;
}
