/*
 * Finds the schema for a JSON document, checks the document against it and answers completion and
 * hover from the result. Requests go through analyze, which keeps one analysis per path and starts
 * a new one only when the text differs; that run parses, picks a schema, checks and collects the
 * problems. The document's own "$schema" comes before the first matching association, and the
 * schema itself comes from a shipped text, a shared download or a file read through the host. The
 * caches sit in a Core that running coroutines keep alive.
 */
#include "json_assist/json_language_service.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "asynckit/async.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/net_errors.h"
#include "core/net_log.h"
#include "core/user_error.h"
#include "json_assist/json_assist.h"
#include "l10n/gen/app_localizations.h"

namespace {

using SchemaPtr = std::shared_ptr<const json::Schema>;
using AnalysisPtr = std::shared_ptr<const JsonAnalysis>;

// A schema text that is not JSON, or JSON that is not a schema.
class SchemaFormatError : public UserError {
 public:
  using UserError::UserError;
};

// A body larger than a schema may be.
class TooLargeError : public std::runtime_error {
 public:
  TooLargeError() : std::runtime_error("The schema is too large") {}
};

const QString kSource = QStringLiteral("json");

// Warnings don't reject a schema text; errors and a missing root do. The root must be a map or a
// boolean, so a text such as [] parses but fails as no schema.
SchemaPtr parseSchema(const QString& text, const QString& url) {
  const json::Document document = json::Document::parse(text);
  const bool broken = std::any_of(document.errors().begin(), document.errors().end(),
                                  [](const json::SyntaxError& e) { return !e.warning; });
  const AppLocalizations& l10n = AppLocalizations::current();
  if (!document.root() || broken) throw SchemaFormatError(l10n.itIsntValidJson());
  JsonNode value = document.root()->toValue();
  if (!value.isObject() && !value.isBool()) throw SchemaFormatError(l10n.itIsntAJsonSchema());
  return std::make_shared<const json::Schema>(std::move(value), url);
}

// The first matching handler wins, so the specific types must stay above std::exception. The
// result becomes part of a message shown to the user, and an unknown failure reads as a failed
// download.
QString why(std::exception_ptr failure) {
  const AppLocalizations& l10n = AppLocalizations::current();
  try {
    std::rethrow_exception(failure);
  } catch (const TimeoutError&) {
    return l10n.itTookTooLongToDownload();
  } catch (const SchemaFormatError& e) {
    return QString::fromStdString(e.what());
  } catch (const TooLargeError&) {
    return l10n.itCouldntBeDownloaded();
  } catch (const NetworkError&) {
    return l10n.itCouldntBeDownloaded();
  } catch (const std::exception& e) {
    QString text = QString::fromStdString(e.what()).trimmed();
    if (text.startsWith(QLatin1String("Exception: "))) text.remove(0, 11);
    return text;
  } catch (...) {
    return l10n.itCouldntBeDownloaded();
  }
}

bool isWeb(const QString& reference) {
  return reference.startsWith(QLatin1String("https://")) || reference.startsWith(QLatin1String("http://"));
}


// The body of a 200 answer, at most kMaxSchemaBytes of it; a longer one stops
// the download. Everything within the time-out or a TimeoutError.
QCoro::Task<QByteArray> download(LoggingClient& client, QUrl url) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  bool timedOut = false;
  QTimer timer;
  timer.setSingleShot(true);
  // Null until the reply arrives, and again if it is destroyed, so the timer and the read loop
  // test it before use.
  QPointer<QNetworkReply> reply;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    timedOut = true;
    if (reply && !reply->isFinished()) reply->abort();
  });
  timer.start(BuiltinJsonService::kDownloadTimeoutMs);
  QNetworkReply* sent = nullptr;
  try {
    QCoro::Task<QNetworkReply*> sending = client.send(request);
    sent = co_await std::move(sending);
  } catch (const std::exception&) {
    if (timedOut) throw TimeoutError(QStringLiteral("Timed out"));
    throw;
  }
  reply = sent;
  std::unique_ptr<QNetworkReply, DeleteLater> owner(sent);
  const int status = sent->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status != 200) {
    if (!sent->isFinished()) sent->abort();
    throw UserError(AppLocalizations::current().theServerAnswered(status));
  }
  // Refuses an announced oversize before reading any of it. The header may be absent, so the loop
  // below counts the bytes as well.
  const QVariant announced = sent->header(QNetworkRequest::ContentLengthHeader);
  if (announced.isValid() && announced.toLongLong() > BuiltinJsonService::kMaxSchemaBytes) {
    if (!sent->isFinished()) sent->abort();
    throw TooLargeError();
  }
  QByteArray body;
  {
    ReplyWatch watch(sent);
    while (true) {
      if (!reply) throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("The request was cancelled"));
      // Asks for one byte beyond the limit, to tell a body of exactly the limit from a longer one.
      // With a limit of 10 and 7 bytes read, 4 are requested; reaching 11 throws.
      body += reply->read(BuiltinJsonService::kMaxSchemaBytes + 1 - body.size());
      if (body.size() > BuiltinJsonService::kMaxSchemaBytes) {
        if (!reply->isFinished()) reply->abort();
        throw TooLargeError();
      }
      // A finished reply can still hold unread bytes, so both conditions are needed to get the
      // whole body.
      if (reply->isFinished() && reply->bytesAvailable() == 0) break;
      co_await qCoro(&watch, &ReplyWatch::moved);
    }
  }
  // Must come before the error test: an abort by the timer also leaves an error on the reply,
  // which would then be reported as a broken download.
  if (timedOut) throw TimeoutError(QStringLiteral("Timed out"));
  if (reply->error() != QNetworkReply::NoError)
    throw NetworkError(reply->error(), QStringLiteral("The download broke off"));
  co_return body;
}

// Joins a relative reference to the folder of a document by Windows or POSIX rules.
QString joinToFolderOf(const QString& documentPath, const QString& reference) {
  const bool windows = documentPath.contains(u'\\') && !documentPath.startsWith(u'/');
  if (!windows) {
    if (reference.startsWith(u'/')) return QDir::cleanPath(reference);
    // The reference takes the place of the file name: "/home/a/x.json" with "../s.json" gives
    // "/home/s.json". A bare file name counts as lying in ".".
    const qsizetype slash = documentPath.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : documentPath.left(slash));
    return QDir::cleanPath(folder + u'/' + reference);
  }
  const auto absolute = [](const QString& p) {
    return p.startsWith(u'\\') || p.startsWith(u'/') ||
           (p.size() >= 3 && p.at(0).isLetter() && p.at(1) == u':' && (p.at(2) == u'\\' || p.at(2) == u'/'));
  };
  QString joined = reference;
  if (!absolute(reference)) {
    QString doc = documentPath;
    doc.replace(u'/', u'\\');
    const qsizetype slash = doc.lastIndexOf(u'\\');
    joined = (slash < 0 ? QString() : doc.left(slash + 1)) + reference;
  }
  joined.replace(u'/', u'\\');
  // Drive or share first, then "." and ".." resolved.
  QString head;
  QString rest = joined;
  if (rest.size() >= 2 && rest.at(1) == u':') {
    head = rest.left(2);
    rest = rest.mid(2);
  }
  const bool rooted = rest.startsWith(u'\\');
  QStringList parts;
  // A ".." takes away the part before it; at the top of a rooted path it is dropped, in a relative
  // one it is kept. "C:\docs\a.json" with "..\..\s.json" thus gives "C:\s.json".
  for (const QString& part : rest.split(u'\\', Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (!parts.isEmpty() && parts.last() != QLatin1String("..")) parts.removeLast();
      else if (!rooted) parts.append(part);
      continue;
    }
    parts.append(part);
  }
  return head + (rooted ? QStringLiteral("\\") : QString()) + parts.join(u'\\');
}

}  // namespace

bool isMetaSchema(const QString& reference) {
  // The slash at the end closes the host name, so a longer host that merely starts the same way
  // doesn't match. Any path below it does.
  static const QString host = QStringLiteral("json-schema.org/");
  for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")}) {
    if (reference.startsWith(scheme, Qt::CaseInsensitive) &&
        QStringView(reference).mid(scheme.size()).startsWith(host, Qt::CaseInsensitive))
      return true;
  }
  return false;
}

// Each coroutine here takes shared_from_this first, because the service may be destroyed while it
// waits; without that hold the caches would go away under it.
struct BuiltinJsonService::Core : std::enable_shared_from_this<Core> {
  // A text that fails to parse is kept too, with a null schema, so it isn't parsed again on each
  // lookup.
  struct Shipped {
    QString text;
    SchemaPtr schema;
    std::optional<QString> id;
  };
  struct Stored {
    QString text;
    asynckit::SharedCompletion<AnalysisPtr> analysis;
  };

  // Must be declared before http, whose initializer reads the log from this member after the
  // argument was moved into it.
  JsonServiceHost host;
  LoggingClient http;
  // Completed downloads stay here, so an address is fetched once per service unless it failed.
  // failedAt holds the time of the latest failure in milliseconds.
  QHash<QString, asynckit::SharedCompletion<SchemaPtr>> fetches;
  QHash<QString, qint64> failedAt;
  QHash<QString, Stored> analyses;
  QHash<QString, Shipped> shipped;

  explicit Core(JsonServiceHost h)
      : host(std::move(h)), http(kSource, host.log ? *host.log : AppLog::instance()) {}

  QList<JsonSchemaAssociation> associations() const {
    return host.schemaAssociations ? host.schemaAssociations() : QList<JsonSchemaAssociation>{};
  }

  // The schema an association ships, parsed again only when its text changed.
  const Shipped& shippedOf(const JsonSchemaAssociation& association) {
    // The returned reference points into the hash and holds only until the next insertion, so
    // callers take what they need before calling again.
    const QString key = association.extensionId + u'/' + association.url;
    const QString text = association.inlineSchema.value_or(QString());
    if (const auto found = shipped.constFind(key); found != shipped.cend() && found->text == text) return *found;
    Shipped entry{text, nullptr, std::nullopt};
    try {
      entry.schema = parseSchema(text, association.url);
      entry.id = json::idOf(entry.schema->root());
    } catch (const std::exception&) {
      entry.schema = nullptr;
    }
    return *shipped.insert(key, std::move(entry));
  }

  QCoro::Task<SchemaPtr> fetch(QString address) {
    auto self = shared_from_this();
    // A failed download is kept and answers with the same failure until the wait has passed. Then
    // both entries go, so the code below starts anew.
    if (const auto failed = failedAt.constFind(address);
        failed != failedAt.cend() && Clock::nowMs() - *failed > kRetryAfterMs) {
      failedAt.remove(address);
      fetches.remove(address);
    }
    if (!fetches.contains(address)) {
      asynckit::SharedCompletion<SchemaPtr> completion;
      fetches.insert(address, completion);
      asynckit::detach(self->runFetch(address, completion), QStringLiteral("downloading a JSON schema"));
    }
    // Copied out of the hash, which other calls may change while this one waits.
    const asynckit::SharedCompletion<SchemaPtr> completion = fetches.value(address);
    co_return co_await completion.wait();
  }

  QCoro::Task<void> runFetch(QString address, asynckit::SharedCompletion<SchemaPtr> completion) {
    auto self = shared_from_this();
    try {
      QCoro::Task<QByteArray> downloading = download(http, QUrl(address));
      const QByteArray body = co_await std::move(downloading);
      completion.complete(parseSchema(QString::fromUtf8(body), address));
    } catch (...) {
      failedAt.insert(address, Clock::nowMs());
      completion.fail(std::current_exception());
    }
    // The reply's own signal resumed this: the last hold on the client may
    // only go from a clean stack.
    co_await asynckit::nextLoopTurn();
  }

  // A referenced schema; none (without failing) for a shipped text that is no schema.
  QCoro::Task<SchemaPtr> load(QString reference, QString documentPath) {
    auto self = shared_from_this();
    // idOf drops the same trailing "#", so both spellings of an id match. Shipped schemas come
    // first, which spares a download when an extension brings the schema itself.
    if (reference.endsWith(u'#')) reference.chop(1);
    for (const JsonSchemaAssociation& association : associations()) {
      if (!association.inlineSchema) continue;
      const Shipped& entry = shippedOf(association);
      if (association.url == reference || entry.id == reference) co_return entry.schema;
    }
    if (isWeb(reference)) {
      QCoro::Task<SchemaPtr> fetching = fetch(reference);
      co_return co_await std::move(fetching);
    }
    QString path = reference;
    if (reference.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) path = QUrl(reference).toLocalFile();
    path = joinToFolderOf(documentPath, path);
    if (!host.readFile) throw UserError(AppLocalizations::current().noFolderIsOpen());
    QCoro::Task<QString> reading = host.readFile(path);
    const QString text = co_await std::move(reading);
    co_return parseSchema(text, path);
  }

  QCoro::Task<SchemaPtr> fromAssociation(JsonSchemaAssociation association) {
    auto self = shared_from_this();
    // A shipped text wins over the address, even when it is no schema and the result is null. An
    // association with neither a text nor a web address gives null as well.
    if (association.inlineSchema) co_return shippedOf(association).schema;
    if (isWeb(association.url)) {
      QCoro::Task<SchemaPtr> fetching = fetch(association.url);
      co_return co_await std::move(fetching);
    }
    co_return SchemaPtr{};
  }

  QCoro::Task<std::pair<SchemaPtr, std::optional<JsonProblem>>> schemaFor(QString path,
                                                                          std::shared_ptr<const json::Document> document) {
    auto self = shared_from_this();
    const AppLocalizations& l10n = AppLocalizations::current();
    const QString reference = document->schemaReference().value_or(QString()).trimmed();
    std::optional<JsonProblem> problem;
    std::optional<JsonSchemaAssociation> association;
    for (const JsonSchemaAssociation& a : associations()) {
      if (a.matches(path)) {
        association = a;
        break;
      }
    }
    if (!reference.isEmpty()) {
      // A document that names a meta-schema is taken to be a schema itself. It gets neither a
      // check nor a problem, and a matching association is ignored.
      if (isMetaSchema(reference)) co_return std::pair<SchemaPtr, std::optional<JsonProblem>>{nullptr, std::nullopt};
      std::exception_ptr failure;
      SchemaPtr schema;
      try {
        QCoro::Task<SchemaPtr> loading = load(reference, path);
        schema = co_await std::move(loading);
      } catch (...) {
        failure = std::current_exception();
      }
      // A null without a failure means a shipped text that is no schema; the association is then
      // tried with no problem reported.
      if (schema) co_return std::pair<SchemaPtr, std::optional<JsonProblem>>{schema, std::nullopt};
      if (failure) {
        const json::Property* property = document->root()->propertyNamed(QStringLiteral("$schema"));
        const json::Node* value = property->value;
        QString fallback;
        if (association) {
          QString name = path;
          name.replace(u'\\', u'/');
          fallback = u' ' + l10n.usingTheSchemaFor(name.mid(name.lastIndexOf(u'/') + 1));
        }
        problem = JsonProblem{value->offset, value->end(), l10n.couldntLoadThisSchema(why(failure), fallback), false,
                              l10n.jsonSchema()};
      }
    }
    if (!association) co_return std::pair<SchemaPtr, std::optional<JsonProblem>>{nullptr, problem};
    SchemaPtr schema;
    try {
      QCoro::Task<SchemaPtr> loading = fromAssociation(*association);
      schema = co_await std::move(loading);
    } catch (...) {
      // A failing association adds no problem; the document just goes without a schema.
      schema = nullptr;
    }
    co_return std::pair<SchemaPtr, std::optional<JsonProblem>>{schema, problem};
  }

  QCoro::Task<void> runAnalysis(QString path, QString text, asynckit::SharedCompletion<AnalysisPtr> completion) {
    auto self = shared_from_this();
    try {
      auto result = std::make_shared<JsonAnalysis>();
      auto document = std::make_shared<const json::Document>(json::Document::parse(text));
      // The result owns the document and the schema because the check holds raw pointers into
      // both.
      result->document = document;
      // An empty range is widened to one character: offset 12 with length 0 gives 12 to 13. Only
      // syntax errors that aren't warnings set the flag; schema problems further down pass false.
      for (const json::SyntaxError& e : document->errors())
        result->problems.append(JsonProblem{e.offset, e.offset + (e.length > 0 ? e.length : 1), e.message, !e.warning,
                                            QStringLiteral("JSON")});
      QCoro::Task<std::pair<SchemaPtr, std::optional<JsonProblem>>> choosing = schemaFor(path, document);
      const auto [schema, problem] = co_await std::move(choosing);
      if (problem) result->problems.append(*problem);
      if (schema) {
        result->schema = schema;
        result->check = schema->check(*document);
        const QString source = AppLocalizations::current().jsonSchema();
        for (const json::SchemaProblem& p : result->check->problems)
          result->problems.append(JsonProblem{p.offset, p.offset + p.length, p.message, false, source});
      }
      // Stable, so problems with the same start keep the order in which they were added: syntax
      // first, then the schema's.
      std::stable_sort(result->problems.begin(), result->problems.end(),
                       [](const JsonProblem& a, const JsonProblem& b) { return a.start < b.start; });
      completion.complete(std::move(result));
    } catch (...) {
      completion.fail(std::current_exception());
    }
  }

  QCoro::Task<AnalysisPtr> analyze(QString path, QString text) {
    auto self = shared_from_this();
    const auto found = analyses.constFind(path);
    // New text replaces the entry, but the older run goes on and still answers those waiting for
    // it.
    if (found == analyses.cend() || found->text != text) {
      asynckit::SharedCompletion<AnalysisPtr> completion;
      analyses.insert(path, Stored{text, completion});
      asynckit::detach(runAnalysis(path, text, completion), QStringLiteral("analysing a JSON document"));
    }
    const asynckit::SharedCompletion<AnalysisPtr> completion = analyses.value(path).analysis;
    co_return co_await completion.wait();
  }
};

BuiltinJsonService::BuiltinJsonService(JsonServiceHost host) : core_(std::make_shared<Core>(std::move(host))) {}

BuiltinJsonService::~BuiltinJsonService() = default;

QCoro::Task<std::shared_ptr<const JsonAnalysis>> BuiltinJsonService::analyze(QString path, QString text) {
  return core_->analyze(std::move(path), std::move(text));
}

QCoro::Task<QList<CompletionSuggestion>> BuiltinJsonService::complete(QString path, QString text, qsizetype offset) {
  // Holds the core across the wait; afterwards only locals are used, as the service may be gone.
  // The offset counts in the text passed along with it.
  auto core = core_;
  QCoro::Task<AnalysisPtr> analysing = core->analyze(std::move(path), std::move(text));
  const AnalysisPtr analysis = co_await std::move(analysing);
  if (!analysis->schema || !analysis->check) co_return QList<CompletionSuggestion>{};
  co_return json::completions(*analysis->document, *analysis->schema, *analysis->check, offset);
}

QCoro::Task<std::optional<QString>> BuiltinJsonService::hover(QString path, QString text, qsizetype offset) {
  auto core = core_;
  QCoro::Task<AnalysisPtr> analysing = core->analyze(std::move(path), std::move(text));
  const AnalysisPtr analysis = co_await std::move(analysing);
  if (!analysis->schema || !analysis->check) co_return std::nullopt;
  co_return json::hover(*analysis->document, *analysis->schema, *analysis->check, offset);
}

// Needed after a change that leaves the text alone, such as new associations, since the text is
// all that analyze compares. Downloads and shipped schemas stay cached.
void BuiltinJsonService::forget(const std::optional<QString>& path) {
  if (path)
    core_->analyses.remove(*path);
  else
    core_->analyses.clear();
}

// Gives just the choice of schema: the document isn't checked and no analysis is stored.
QCoro::Task<std::pair<std::shared_ptr<const json::Schema>, std::optional<JsonProblem>>> BuiltinJsonService::schemaFor(
    QString path, std::shared_ptr<const json::Document> document) {
  return core_->schemaFor(std::move(path), std::move(document));
}

