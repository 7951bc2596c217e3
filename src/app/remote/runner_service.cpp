/*
 * Keeps a list of runners in step with the account and turns each runner operation into an HTTP
 * request. A sign-in triggers refresh(), which replaces the list; a sign-out clears it and closes
 * the relay connection; status signals from that connection flip single online flags in between.
 * The requests go through call(), which yields parsed JSON or throws a UserError, and the
 * operations that change a runner reload the list afterwards. Launchers and shells made here
 * borrow the one relay connection. Since the service can be destroyed while a request is pending,
 * its coroutines hold a QPointer to it and check that before touching members again.
 */
#include "remote/runner_service.h"

#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <limits>
#include <stdexcept>

#include "core/log.h"
#include "core/net_log.h"
#include "core/user_error.h"
#include "l10n/l10n.h"
#include "state/settings.h"

namespace {

const QString kTag = QStringLiteral("runner");
// In milliseconds: Qt aborts the transfer after 20 seconds without progress.
constexpr int kHeadWaitMs = 20000;

// A missing key and a JSON null both give an empty text; a value of another type throws, with the
// key named in the message.
QString optionalText(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isString()) throw std::runtime_error(std::string("The runner's \"") + key + "\" is not text.");
  return v.toString();
}

QString withoutException(const QString& text) {
  static const QString prefix = QStringLiteral("Exception: ");
  return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

}  // namespace

RunnerInfo RunnerInfo::fromJson(const QJsonObject& o) {
  const QJsonValue id = o.value(QStringLiteral("id"));
  const QJsonValue name = o.value(QStringLiteral("name"));
  if (!id.isString() || !name.isString()) throw std::runtime_error("A runner without a text id and name.");
  RunnerInfo r;
  r.id = id.toString();
  r.name = name.toString();
  r.os = optionalText(o, "os");
  r.arch = optionalText(o, "arch");
  r.mode = optionalText(o, "mode");
  // Compared with a JSON true, so a text "true" or the number 1 counts as false.
  r.shareable = o.value(QStringLiteral("shareable")) == QJsonValue(true);
  r.online = o.value(QStringLiteral("online")) == QJsonValue(true);
  r.isOwner = o.value(QStringLiteral("role")) == QJsonValue(QStringLiteral("owner"));
  const QJsonValue owner = o.value(QStringLiteral("owner"));
  if (owner.isObject()) r.ownerName = optionalText(owner.toObject(), "name");
  const QJsonValue shares = o.value(QStringLiteral("shares"));
  // toInteger refuses a fraction or a number past 64 bits; a cast of such a double is undefined.
  const qint64 count = shares.toInteger(0);
  // A count that does not fit becomes 0 instead of wrapping: 3000000000 is a valid 64-bit value
  // but lies above the int maximum.
  r.shares = count >= 0 && count <= std::numeric_limits<int>::max() ? int(count) : 0;
  return r;
}

RunnerService::RunnerService(AccountService& account, Settings& settings, QObject* parent)
    : RunnerService(account, settings, AppLog::instance(), parent) {}

RunnerService::RunnerService(AccountService& account, Settings& settings, AppLog& log, QObject* parent)
    : Notifier(parent),
      account_(account),
      settings_(settings),
      log_(log),
      ownClient_(std::make_unique<LoggingClient>(kTag, log)),
      conn_(std::make_unique<RelayConnection>(account, log)) {
  connect(&account_, &Notifier::changed, this, &RunnerService::onAccount);
  connect(conn_.get(), &RelayConnection::runnerStatus, this, &RunnerService::onStatus);
  // An account already signed in counts as a change.
  QMetaObject::invokeMethod(this, &RunnerService::onAccount, Qt::QueuedConnection);
}

// Defined here because the header only declares LoggingClient, and destroying the unique_ptr needs
// the complete type.
RunnerService::~RunnerService() = default;

// Looks the stored id up afresh on each call and returns a copy, which stays valid when refresh()
// replaces the list.
std::optional<RunnerInfo> RunnerService::selected() const {
  const QString target = settings_.runTarget();
  if (target.isEmpty() || account_.status() != AccountStatus::signedIn) return std::nullopt;
  for (const RunnerInfo& r : runners_)
    if (r.id == target) return r;
  return std::nullopt;
}

void RunnerService::select(const std::optional<QString>& id) {
  // No id is stored as an empty text, which selected() reads as no runner. The storing is
  // detached, so listeners are told without waiting for it to finish.
  asynckit::detach(settings_.setRunTarget(id.value_or(QString())), QStringLiteral("storing the run target"));
  notify();
}

std::shared_ptr<RelayLauncher> RunnerService::launcher(const std::optional<QString>& workspace) {
  const std::optional<RunnerInfo> runner = selected();
  if (!runner) return nullptr;
  return launcherFor(*runner, workspace);
}

std::shared_ptr<RelayLauncher> RunnerService::launcherFor(const RunnerInfo& runner,
                                                          const std::optional<QString>& workspace) {
  // The launcher keeps the connection in a QPointer, so it may outlive this service; its start()
  // then fails with a message about the lost connection.
  return std::make_shared<RelayLauncher>(conn_.get(), runner, workspace);
}

std::optional<RemoteShell> RunnerService::shell(const std::optional<QString>& workspace) {
  const std::optional<RunnerInfo> runner = selected();
  if (!runner) return std::nullopt;
  // The callback may run long after this call. It keeps the runner chosen now, even if the
  // selection changes, and a connection destroyed meanwhile turns into null, which
  // RelayShellProcess::start() reports as an error.
  QPointer<RelayConnection> conn(conn_.get());
  const RunnerInfo at = *runner;
  return RemoteShell{at.name, [conn, at, workspace](int columns, int rows) {
                       return RelayShellProcess::start(conn.data(), at, columns, rows, workspace);
                     }};
}

QUrl RunnerService::address(const QString& path) const {
  QUrl url(account_.serviceUrl());
  // The path comes in already percent-encoded. Strict mode keeps it so, while the default decoded
  // mode would encode the percent signs again and turn %2F into %252F. Any path, query or fragment
  // of the service address is replaced.
  url.setPath(path, QUrl::StrictMode);
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

// Encodes slashes too, so an id "a/b" becomes "a%2Fb" and stays one path segment.
QString RunnerService::segment(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

HttpHeaders RunnerService::headers() const {
  HttpHeaders out = account_.authHeaders();
  out.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
  return out;
}

// Sends one request and reads the whole answer. An empty successful answer gives nullopt, other
// successful answers give the parsed object or array, and everything else throws a UserError, with
// the server's own message where it sent one.
QCoro::Task<std::optional<QJsonValue>> RunnerService::call(QByteArray method, QString path,
                                                            std::optional<QJsonObject> body) {
  const auto& l10n = AppLocalizations::current();
  QPointer<RunnerService> self(this);
  QNetworkRequest request(address(path));
  for (const auto& [name, value] : headers()) request.setRawHeader(name, value);
  // Also bounds the wait for the answer to begin.
  request.setTransferTimeout(kHeadWaitMs);
  const HttpBody sent = body ? HttpBody(QJsonDocument(*body).toJson(QJsonDocument::Compact)) : HttpBody();
  LoggingClient* client = ownClient_.get();
  QNetworkReply* head = co_await client->send(request, method, sent);
  std::unique_ptr<QNetworkReply, DeleteLater> reply(head);
  HttpResponse response;
  response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  {
    ReplyWatch watch(reply.get());
    // Takes what has arrived, then sleeps until the watch reports movement. The read after the
    // loop picks up bytes that came in together with the end.
    while (!reply->isFinished()) {
      response.body += reply->readAll();
      co_await qCoro(&watch, &ReplyWatch::moved);
    }
    response.body += reply->readAll();
  }
  // The service may have been destroyed during the waits above, and recheck_ below is a member.
  if (!self) throw UserError(l10n.signInWithTesseloAgain());
  // Qt also reports HTTP statuses from 400 up as errors. Those go on to the code below, which can
  // read the server's message; this branch is for failures without an answer, such as a refused
  // connection, where the status is 0.
  if (reply->error() != QNetworkReply::NoError && response.body.isEmpty() && response.status < 400)
    throw UserError(reply->errorString());
  if (response.status == 401) {
    if (recheck_) {
      // The copy lives in this coroutine's frame, so the callable stays valid while it runs even
      // if the service goes away. The request is not sent again afterwards: the call fails
      // whatever the recheck finds.
      auto recheck = recheck_;
      co_await recheck();
    }
    throw UserError(l10n.signInWithTesseloAgain());
  }
  if (response.status < 400) {
    if (response.body.trimmed().isEmpty()) co_return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError) throw UserError(error.errorString());
    co_return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
  }
  // A body that is not JSON parses to a null document, so it ends in the general message with the
  // status.
  const QJsonDocument doc = QJsonDocument::fromJson(response.body);
  const QJsonValue message = doc.isObject() ? doc.object().value(QStringLiteral("message")) : QJsonValue();
  if (message.isString()) throw UserError(message.toString());
  throw UserError(l10n.theRelayAnswered(response.status));
}

QCoro::Task<void> RunnerService::refresh() {
  // Without a service address there is nobody to ask.
  if (account_.status() != AccountStatus::signedIn || account_.serviceUrl().isEmpty()) co_return;
  QPointer<RunnerService> self(this);
  loading_ = true;
  notify();
  try {
    const std::optional<QJsonValue> answer = co_await call("GET", QStringLiteral("/api/runners"));
    if (!self) co_return;
    // Filled aside and stored only when complete: one malformed entry throws and leaves the
    // previous runners in place.
    QList<RunnerInfo> list;
    const QJsonValue items = answer && answer->isObject() ? answer->toObject().value(QStringLiteral("runners")) : QJsonValue();
    if (!items.isArray()) throw std::runtime_error("The answer holds no list of runners.");
    for (const QJsonValue& item : items.toArray()) {
      if (!item.isObject()) throw std::runtime_error("A runner that is not an object.");
      list.append(RunnerInfo::fromJson(item.toObject()));
    }
    runners_ = list;
    error_.reset();
  } catch (const std::exception& e) {
    // call() also throws when the service is gone, so the members must not be touched here without
    // this check.
    if (!self) co_return;
    log_.warn(kTag, QStringLiteral("Couldn't load your runners"), ErrorValue(e));
    error_ = withoutException(errorText(e));
  }
  loading_ = false;
  notify();
}

QCoro::Task<AddRunnerToken> RunnerService::newToken() {
  const std::optional<QJsonValue> answer = co_await call("POST", QStringLiteral("/api/runners/tokens"));
  // toObject() gives an empty object for a missing or mistyped level, so each malformed shape ends
  // in the one check below.
  const QJsonObject install = answer ? answer->toObject().value(QStringLiteral("install")).toObject() : QJsonObject();
  const QJsonValue sh = install.value(QStringLiteral("sh"));
  const QJsonValue ps1 = install.value(QStringLiteral("ps1"));
  if (!sh.isString() || !ps1.isString()) throw UserError(QStringLiteral("The answer holds no install commands."));
  co_return AddRunnerToken{sh.toString(), ps1.toString()};
}

QCoro::Task<RunnerInfo> RunnerService::acceptInvite(QString text) {
  const QString trimmed = text.trimmed();
  // For a link ending in /abc this takes "abc". A bare code has no slash, so lastIndexOf gives -1
  // and the whole text is taken from position 0.
  const QString code = trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
  QPointer<RunnerService> self(this);
  const std::optional<QJsonValue> answer =
      co_await call("POST", QStringLiteral("/api/invites/") + segment(code) + QStringLiteral("/accept"));
  if (!answer || !answer->isObject()) throw UserError(QStringLiteral("The answer holds no runner."));
  RunnerInfo joined;
  try {
    joined = RunnerInfo::fromJson(answer->toObject());
  } catch (const std::exception& e) {
    // fromJson throws a plain runtime_error; callers of this method are promised a UserError.
    throw UserError(QString::fromUtf8(e.what()));
  }
  // The list is reloaded before the result is handed over. refresh() keeps its failures to itself,
  // so a failed reload does not hide that the invite was accepted.
  if (self) co_await refresh();
  co_return joined;
}

QCoro::Task<void> RunnerService::remove(RunnerInfo runner) {
  QPointer<RunnerService> self(this);
  co_await call("DELETE", QStringLiteral("/api/runners/") + segment(runner.id));
  if (!self) co_return;
  // Reached only after the server has accepted the removal, so a failed call leaves the run target
  // as it was. Storing waits too, hence the second check of self.
  if (settings_.runTarget() == runner.id) co_await settings_.setRunTarget(QString());
  if (self) co_await refresh();
}

QCoro::Task<void> RunnerService::rename(RunnerInfo runner, QString name) {
  QPointer<RunnerService> self(this);
  QJsonObject body{{QStringLiteral("name"), name}};
  co_await call("PATCH", QStringLiteral("/api/runners/") + segment(runner.id), body);
  if (self) co_await refresh();
}

QCoro::Task<void> RunnerService::removeShare(RunnerInfo runner, QString sub) {
  QPointer<RunnerService> self(this);
  co_await call("DELETE", QStringLiteral("/api/runners/") + segment(runner.id) + QStringLiteral("/shares/") + segment(sub));
  if (self) co_await refresh();
}

QCoro::Task<QList<RunnerShare>> RunnerService::shares(RunnerInfo runner) {
  const std::optional<QJsonValue> answer =
      co_await call("GET", QStringLiteral("/api/runners/") + segment(runner.id) + QStringLiteral("/shares"));
  QList<RunnerShare> out;
  // Lenient, unlike refresh(): an answer without a list gives no shares, and a missing sub or name
  // becomes an empty text.
  const QJsonValue items = answer ? answer->toObject().value(QStringLiteral("shares")) : QJsonValue();
  for (const QJsonValue& item : items.toArray()) {
    const QJsonObject user = item.toObject().value(QStringLiteral("user")).toObject();
    out.append({user.value(QStringLiteral("sub")).toString(), user.value(QStringLiteral("name")).toString()});
  }
  co_return out;
}

QCoro::Task<QString> RunnerService::invite(RunnerInfo runner) {
  const std::optional<QJsonValue> answer =
      co_await call("POST", QStringLiteral("/api/runners/") + segment(runner.id) + QStringLiteral("/invites"));
  const QJsonValue url = answer ? answer->toObject().value(QStringLiteral("url")) : QJsonValue();
  if (!url.isString()) throw UserError(QStringLiteral("The answer holds no invite link."));
  co_return url.toString();
}

void RunnerService::onAccount() {
  const AccountStatus now = account_.status();
  // The account's signal can come without a new status; returning here keeps such a change from
  // loading the list again.
  if (now == lastStatus_) return;
  lastStatus_ = now;
  if (now == AccountStatus::signedIn) {
    asynckit::detach(refresh(), QStringLiteral("loading the runners"));
  } else if (now == AccountStatus::signedOut) {
    // Only a definite sign-out drops the list. Under a status that is neither of the two it stays,
    // though selected() gives none until the account is signed in.
    runners_.clear();
    asynckit::detach(conn_->close(), QStringLiteral("closing the relay connection"));
    notify();
  }
}

void RunnerService::onStatus(const QString& runner, bool online) {
  for (RunnerInfo& r : runners_)
    if (r.id == runner) r.online = online;
  notify();
}
