/*
 * Talks to GitHub's REST API and keeps one GitHub sign-in in the settings, with a copy at the
 * account service when the user is signed in there. GitHubApi turns paths into requests and passes
 * JSON answers through decode, which returns the value or throws. A device sign-in runs
 * startSignIn, then finishSignIn, which polls until a token arrives and gives it to useToken to
 * check, store and upload. When an account user appears, syncWithAccount reconciles the kept copy
 * with the local sign-in, guided by two settings: the user the sign-in is linked to and the user
 * whose removal is pending.
 */
#include "git/github.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "account/account_service.h"
#include "asynckit/async.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/net_errors.h"
#include "core/net_log.h"
#include "core/poll_interval.h"
#include "l10n/gen/app_localizations.h"
#include "state/settings.h"

namespace {

// One process-wide set of hosts, built on first use. Requests read it each time they build an
// address, so a replacement through GitHubHosts::set applies from the next request on.
GitHubHosts& hosts() {
  static GitHubHosts h;
  return h;
}

QString encodeComponent(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

}  // namespace

const GitHubHosts& GitHubHosts::current() { return hosts(); }
void GitHubHosts::set(GitHubHosts h) { hosts() = std::move(h); }

// Encodes each segment by itself so that the slashes stay separators: "a b/c#d" becomes
// "a%20b/c%23d". Encoding the whole path at once would turn the slashes into %2F.
QString encodePathSegments(const QString& path) {
  QStringList parts = path.split(u'/');
  for (QString& p : parts) p = encodeComponent(p);
  return parts.join(u'/');
}

QString GitHubApi::uri(const QString& path) const {
  return path.startsWith(QLatin1String("http")) ? path : GitHubHosts::current().api + path;
}

HttpHeaders GitHubApi::headers() const {
  // Accept has to stay the first entry: blob replaces it by index.
  HttpHeaders h{{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}};
  if (!token_.isEmpty()) h.append(qMakePair(QByteArray("Authorization"), "Bearer " + token_.toUtf8()));
  return h;
}

// A 2xx answer with an empty or unparsable body yields a null value, not an error. Any other
// status throws, and the order of the cases picks the message: a 404 gets the app's own text even
// if the body carries a "message", while a 403 with requests remaining falls through to GitHub's
// words.
QJsonValue GitHubApi::decode(const HttpResponse& answer) const {
  QJsonValue value;
  if (!answer.body.isEmpty()) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body, &error);
    if (error.error == QJsonParseError::NoError)
      value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
  }
  if (answer.status >= 200 && answer.status <= 299) return value;
  const auto& t = AppLocalizations::current();
  QString message;
  if (answer.status == 401) {
    message = t.githubDidntAcceptTheSignIn();
  } else if (answer.status == 403 && answer.header("x-ratelimit-remaining") == "0") {
    message = t.githubsRequestLimitIsUsedUp();
  } else if (answer.status == 404) {
    // GitHub answers 404 for private repositories the caller may not see, so the text depends on
    // whether a token was sent.
    message = token_.isEmpty() ? t.notFoundIfItsAPrivate() : t.notFoundOrThisGithubAccount();
  } else if (value.isObject() && value.toObject().value("message").isString()) {
    message = value.toObject().value("message").toString();
  } else {
    message = t.githubAnswered(answer.status);
  }
  throw GitHubException(message, answer.status);
}

QCoro::Task<QJsonValue> GitHubApi::getJson(QString path) {
  const QUrl url(uri(path));
  const HttpHeaders h = headers();
  const HttpResponse answer = co_await client_->get(url, h);
  co_return decode(answer);
}

QCoro::Task<QJsonValue> GitHubApi::postJson(QString path, JsonNode body) {
  const QUrl url(uri(path));
  HttpHeaders h = headers();
  h.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  const HttpBody payload(writeJson(body));
  const HttpResponse answer = co_await client_->post(url, h, payload);
  co_return decode(answer);
}

QCoro::Task<QJsonValue> GitHubApi::patchJson(QString path, JsonNode body) {
  const QUrl url(uri(path));
  HttpHeaders h = headers();
  h.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  const HttpBody payload(writeJson(body));
  const HttpResponse answer = co_await client_->patch(url, h, payload);
  co_return decode(answer);
}

// With a token the file is fetched by `sha` through the API, and `path` serves only the error
// message. Without one it comes from the raw host by `ref` and `path`, and `sha` is not used.
QCoro::Task<QByteArray> GitHubApi::blob(RepoRef repo, QString sha, QString ref, QString path) {
  HttpResponse answer;
  if (!token_.isEmpty()) {
    HttpHeaders h = headers();
    // The raw media type makes the API return the file's bytes instead of JSON with base64
    // content.
    h[0].second = "application/vnd.github.raw";
    const QUrl url(uri("/repos/" + repo.toString() + "/git/blobs/" + sha));
    answer = co_await client_->get(url, h);
  } else {
    const QUrl url(GitHubHosts::current().raw + u'/' + repo.toString() + u'/' + ref + u'/' +
                   encodePathSegments(path));
    answer = co_await client_->get(url);
  }
  if (answer.status != 200)
    throw GitHubException(AppLocalizations::current().couldntDownload(path, answer.status), answer.status);
  co_return answer.body;
}

// ---- The sign-in ----

namespace {

// The body of a device-flow answer as an object; anything else is a refusal.
QJsonObject deviceAnswer(const HttpResponse& answer) {
  // The status is not tested here: a refusal that comes as a JSON object is returned too, and the
  // callers read its "error" fields.
  const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
  if (!doc.isObject())
    throw GitHubException(AppLocalizations::current().githubAnswered(answer.status), answer.status);
  return doc.object();
}

// Deletes a reply through the event loop, because the coroutine may be resumed from one of the
// reply's own signals, where a direct delete would destroy the sender.
struct DeleteLater {
  void operator()(QObject* o) const {
    if (o) o->deleteLater();
  }
};

// A whole answer that gives up after `timeoutMs` (none when 0).
QCoro::Task<HttpResponse> requestWithin(LoggingClient& client, QByteArray method, QUrl url,
                                        HttpHeaders headers, HttpBody body, int timeoutMs) {
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  if (timeoutMs > 0) request.setTransferTimeout(timeoutMs);
  QNetworkReply* sent = co_await client.send(request, method, body);
  std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
  if (!reply->isFinished()) co_await qCoro(reply.get()).waitForFinished();
  // Only failures that count as network errors throw. Qt also sets an error for statuses such as
  // 404, and those must reach the callers as a response, since unlink and syncWithAccount act on
  // 404.
  if (reply->error() != QNetworkReply::NoError && isNetworkErrorCode(reply->error()))
    throw NetworkError(reply->error(), reply->errorString());
  HttpResponse response;
  response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  for (const auto& [name, value] : reply->rawHeaderPairs()) response.headers.append({name.toLower(), value});
  response.body = reply->readAll();
  co_return response;
}

// A form POST to the web host.
QCoro::Task<HttpResponse> postForm(LoggingClient& client, QString path, FormFields fields, int timeoutMs) {
  const QUrl url(GitHubHosts::current().web + path);
  const HttpHeaders headers{{"Accept", "application/json"}};
  const HttpBody body(std::move(fields));
  co_return co_await requestWithin(client, "POST", url, headers, body, timeoutMs);
}

// The default for `wait_`, the pause between two polls in finishSignIn. The timer lives in the
// coroutine's frame, so it lasts until it fires.
QCoro::Task<void> timerWait(std::chrono::seconds s) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(s);
  co_await qCoro(&timer).waitForTimeout();
}

// A missing field and one of another type both give an empty string, so callers need just an
// isEmpty test.
QString textOf(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? v.toString() : QString();
}

}  // namespace

SettingsGitHubAccount::SettingsGitHubAccount(Settings& settings, QObject* parent)
    : GitHubAccount(parent),
      settings_(settings),
      log_(AppLog::instance()),
      client_(std::make_unique<LoggingClient>(QStringLiteral("github"))),
      wait_(timerWait) {}

SettingsGitHubAccount::SettingsGitHubAccount(Settings& settings, AppLog& log, QObject* parent)
    : GitHubAccount(parent),
      settings_(settings),
      log_(log),
      client_(std::make_unique<LoggingClient>(QStringLiteral("github"), log)),
      wait_(timerWait) {}

SettingsGitHubAccount::~SettingsGitHubAccount() = default;

void SettingsGitHubAccount::linkTo(AccountService* account) {
  account_ = account;
  if (account) connect(account, &AccountService::changed, this, [this] { onAccount(); });
  // Called directly as well, because an account that is already signed in may send no further
  // `changed` for it.
  onAccount();
  notify();
}

std::optional<QString> SettingsGitHubAccount::accountUser() const {
  // Any status other than signedIn, and an empty user id, count as no account user.
  if (!account_ || account_->status() != AccountStatus::signedIn) return std::nullopt;
  const std::optional<QString> user = account_->userId();
  return user && !user->isEmpty() ? user : std::nullopt;
}

bool SettingsGitHubAccount::keptWithAccount() const { return accountUser().has_value(); }

void SettingsGitHubAccount::onAccount() {
  if (const auto user = accountUser()) {
    // `changed` can fire repeatedly for the same user; `lastUser_` lets just the first one start a
    // sync. It is reset on signedOut but not in other states, so a passing state doesn't cause a
    // second sync when the same user returns.
    if (user != lastUser_) {
      lastUser_ = user;
      asynckit::detach(syncWithAccount(), QStringLiteral("GitHub sign-in sync"));
    }
  } else if (account_ && account_->status() == AccountStatus::signedOut) {
    lastUser_.reset();
    // The link belongs to the account session that ended. Left in place, a later 404 for the same
    // user would read as a disconnection and sign GitHub out here.
    if (!settings_.githubLinkedTo().isEmpty())
      asynckit::detach(settings_.setGithubLinkedTo(QString()), QStringLiteral("GitHub link"));
  }
}

QString SettingsGitHubAccount::token() const { return settings_.githubToken(); }
QString SettingsGitHubAccount::login() const { return settings_.githubLogin(); }

QString SettingsGitHubAccount::authorName() const {
  const QString name = settings_.githubName();
  return name.isEmpty() ? settings_.githubLogin() : name;
}

QString SettingsGitHubAccount::authorEmail() const {
  const QString email = settings_.githubEmail();
  if (!email.isEmpty()) return email;
  // Falls back to the form of GitHub's noreply addresses: the numeric id, a plus sign and the
  // login, so id 42 and login "ann" begin it with "42+ann".
  return QStringLiteral("%1+%2@users.noreply.github.com")
      .arg(settings_.githubId())
      .arg(settings_.githubLogin());
}

// The result borrows `client_`, so it must not outlive this object.
GitHubApi SettingsGitHubAccount::api() { return GitHubApi(token(), client_.get()); }

QCoro::Task<DeviceCode> SettingsGitHubAccount::startSignIn() {
  QPointer<SettingsGitHubAccount> self(this);
  const FormFields fields{{QStringLiteral("client_id"), settings_.githubClientId()},
                          {QStringLiteral("scope"), QStringLiteral("repo read:user")}};
  const HttpResponse answer = co_await postForm(*client_, QStringLiteral("/login/device/code"), fields, 0);
  const QJsonObject o = deviceAnswer(answer);
  // A missing device code is the sign of a refusal; GitHub's own description is shown if there is
  // one.
  if (!o.value("device_code").isString()) {
    const QString description = textOf(o, "error_description");
    throw GitHubException(description.isEmpty() ? AppLocalizations::current().githubDidntGiveASignIn()
                                                : description);
  }
  DeviceCode code;
  code.deviceCode = textOf(o, "device_code");
  code.userCode = textOf(o, "user_code");
  code.verificationUri = o.value("verification_uri").isString()
                             ? textOf(o, "verification_uri")
                             : GitHubHosts::current().web + "/login/device";
  code.interval = pollIntervalSeconds(o.value("interval"));
  const qint64 expiresIn = lifetimeSeconds(o.value("expires_in"), 900);
  // Stored as a point in time, which finishSignIn compares with the same clock before each wait.
  code.expires = Clock::now().addSecs(expiresIn);
  co_return code;
}

// Returns true once a token is stored, and false when the user gave up, this object is gone, the
// code expired or access was denied. Other refusals throw, and so does a failure inside useToken.
QCoro::Task<bool> SettingsGitHubAccount::finishSignIn(DeviceCode code, SignInCancel cancel) {
  QPointer<SettingsGitHubAccount> self(this);
  auto gaveUp = [&] { return !self || cancel.isDone(); };
  while (true) {
    if (gaveUp() || Clock::now() >= code.expires) co_return false;
    const std::chrono::seconds interval(code.interval);
    // Waits before the first poll too, as the user still has to enter the code and GitHub expects
    // the interval to be kept.
    co_await wait_(interval);
    if (gaveUp()) co_return false;
    const FormFields fields{
        {QStringLiteral("client_id"), settings_.githubClientId()},
        {QStringLiteral("device_code"), code.deviceCode},
        {QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")}};
    HttpResponse answer;
    try {
      answer = co_await postForm(*client_, QStringLiteral("/login/oauth/access_token"), fields, 20000);
    } catch (const std::exception& e) {
      // A lost connection doesn't end the sign-in: the loop polls again after the next wait, until
      // the code expires.
      if (isNetworkError(e)) continue;
      throw;
    }
    // Given up while the answer travelled: no sign-in behind the user's back.
    if (gaveUp()) co_return false;
    const QJsonObject o = deviceAnswer(answer);
    if (o.value("access_token").isString()) {
      co_await useToken(o.value("access_token").toString());
      co_return true;
    }
    const QString error = textOf(o, "error");
    if (error == QLatin1String("authorization_pending")) continue;
    if (error == QLatin1String("slow_down")) {
      // `code` is this coroutine's own copy, so the longer interval holds for all later rounds. An
      // interval of 5 passes 10 as the fallback.
      code.interval = pollIntervalSeconds(o.value("interval"), code.interval + 5);
      continue;
    }
    if (error == QLatin1String("access_denied") || error == QLatin1String("expired_token")) co_return false;
    const QString description = textOf(o, "error_description");
    throw GitHubException(description.isEmpty() ? AppLocalizations::current().githubSignInFailed()
                                                : description);
  }
}

QCoro::Task<void> SettingsGitHubAccount::useToken(QString token) {
  QPointer<SettingsGitHubAccount> self(this);
  // take comes first because it throws on a token GitHub refuses, before any setting has changed.
  // The pending removal is dropped before the upload; otherwise the next sync would delete the
  // copy just made.
  co_await take(token.trimmed());
  if (!self) co_return;
  co_await settings_.setGithubUnlinkPending(QString());
  if (!self) co_return;
  if (const auto user = accountUser()) co_await upload(*user);
}

QCoro::Task<void> SettingsGitHubAccount::take(QString trimmed) {
  QPointer<SettingsGitHubAccount> self(this);
  GitHubApi probe(trimmed, client_.get());
  // Asking for the user proves the token and supplies the identity in one request. A refusal
  // throws here, so the previous sign-in stays as it was.
  const QJsonValue answer = co_await probe.getJson(QStringLiteral("/user"));
  if (!self) co_return;
  const QJsonObject o = answer.toObject();
  // JSON numbers arrive as doubles; an id that is missing or not a number becomes 0.
  const qint64 id = o.value("id").isDouble() ? qint64(o.value("id").toDouble()) : 0;
  co_await settings_.setGitHub(trimmed, textOf(o, "login"), id, textOf(o, "name"), textOf(o, "email"));
  if (self) notify();
}

// Works on the local settings alone. Removing the copy at the account service is up to
// signOutAndUnlink.
QCoro::Task<void> SettingsGitHubAccount::clear() {
  QPointer<SettingsGitHubAccount> self(this);
  co_await settings_.setGithubLinkedTo(QString());
  co_await settings_.setGitHub(QString(), QString(), 0, QString(), QString());
  if (self) notify();
}

void SettingsGitHubAccount::signOut() {
  asynckit::detach(signOutAndUnlink(), QStringLiteral("GitHub sign-out"));
}

QCoro::Task<void> SettingsGitHubAccount::signOutAndUnlink() {
  QPointer<SettingsGitHubAccount> self(this);
  co_await clear();
  if (!self) co_return;
  const auto user = accountUser();
  if (!user) co_return;
  // Kept until a removal succeeds, so a later sync never takes the sign-in back.
  co_await settings_.setGithubUnlinkPending(*user);
  // Started only after the pending mark is stored. If the DELETE fails, say offline, the mark
  // stays and syncWithAccount tries the removal again before it fetches anything.
  if (self) asynckit::detach(unlink(*user), QStringLiteral("GitHub unlink"));
}

namespace {
const QString kTag = QStringLiteral("github");
constexpr int kRelayTimeoutMs = 15000;
}  // namespace

// One request to the account service on behalf of the signed-in user. `account_` must be set:
// upload and unlink test it, and syncWithAccount relies on accountUser having found a user.
QCoro::Task<HttpResponse> SettingsGitHubAccount::relay(QByteArray method, HttpBody body, int timeoutMs) {
  AccountService* account = account_;
  LoggingClient* client = account->client() ? account->client() : client_.get();
  HttpHeaders headers = account->authHeaders();
  if (!body.isEmpty()) headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
  const QUrl url(account->serviceUrl() + QStringLiteral("/api/github"));
  co_return co_await requestWithin(*client, method, url, headers, body, timeoutMs);
}

// Failures are logged and not passed on, so useToken still succeeds when the copy could not be
// kept.
QCoro::Task<void> SettingsGitHubAccount::upload(QString user) {
  if (!account_ || !signedIn()) co_return;
  QPointer<SettingsGitHubAccount> self(this);
  try {
    const HttpBody body(writeJson(JsonNode::object({{"token", token()}, {"login", login()}})));
    const HttpResponse answer = co_await relay("PUT", body, kRelayTimeoutMs);
    if (!self) co_return;
    if (answer.status == 200 || answer.status == 204) {
      // Marked only after the service accepted the copy: syncWithAccount takes this mark as proof
      // that a copy existed.
      co_await settings_.setGithubLinkedTo(user);
      log_.info(kTag, QStringLiteral("Kept the GitHub sign-in with the Tesselo account"));
    } else {
      log_.warn(kTag, QStringLiteral("Couldn't keep the GitHub sign-in with the Tesselo account (%1)")
                          .arg(answer.status));
    }
  } catch (const std::exception& e) {
    if (self)
      log_.warn(kTag, QStringLiteral("Couldn't keep the GitHub sign-in with the Tesselo account"),
                ErrorValue(e));
  }
}

QCoro::Task<bool> SettingsGitHubAccount::unlink(QString user) {
  if (!account_) co_return false;
  QPointer<SettingsGitHubAccount> self(this);
  try {
    const HttpResponse answer = co_await relay("DELETE", HttpBody(), kRelayTimeoutMs);
    if (!self) co_return false;
    // 404 counts as success, since there is nothing left to remove.
    if (answer.status != 204 && answer.status != 404) co_return false;
    // Another user's mark may have been stored during the request; that one has to stay.
    if (settings_.githubUnlinkPending() == user) co_await settings_.setGithubUnlinkPending(QString());
    if (self) log_.info(kTag, QStringLiteral("Disconnected GitHub from the Tesselo account"));
    co_return true;
  } catch (const std::exception& e) {
    if (self)
      log_.warn(kTag, QStringLiteral("Couldn't disconnect GitHub from the Tesselo account"), ErrorValue(e));
    co_return false;
  }
}

QCoro::Task<void> SettingsGitHubAccount::syncWithAccount() {
  QPointer<SettingsGitHubAccount> self(this);
  const auto start = accountUser();
  if (!start) co_return;
  const QString user = *start;
  try {
    if (settings_.githubUnlinkPending() == user) {
      // A removal still owed comes first. If it fails, the sync ends here, because fetching would
      // bring back the sign-in the user gave up.
      const bool removed = co_await unlink(user);
      if (!self || !removed) co_return;
    }
    const HttpResponse kept = co_await relay("GET", HttpBody(), kRelayTimeoutMs);
    // The account may have changed while the answer travelled; one user's copy must not be applied
    // to another.
    if (!self || accountUser() != user) co_return;
    if (kept.status == 404) {
      if (!signedIn()) co_return;
      // No copy is kept. If this sign-in was linked to the user, the copy was removed elsewhere,
      // so the local one goes too; if it was never linked, it is new to the account and gets
      // uploaded.
      if (settings_.githubLinkedTo() == user) {
        log_.info(kTag, QStringLiteral("GitHub was disconnected on another device; signing out here too"));
        co_await clear();
      } else {
        co_await upload(user);
      }
      co_return;
    }
    if (kept.status != 200) {
      log_.warn(
          kTag,
          QStringLiteral("Couldn't fetch the GitHub sign-in from the Tesselo account (%1)").arg(kept.status));
      co_return;
    }
    const QString keptToken = textOf(QJsonDocument::fromJson(kept.body).object(), "token");
    if (keptToken.isEmpty()) co_return;
    // Both sides already agree, so only the link is recorded and GitHub isn't asked.
    if (keptToken == token()) {
      co_await settings_.setGithubLinkedTo(user);
      co_return;
    }
    // The result is carried out of the handler in a flag because C++ allows no co_await inside a
    // catch block.
    bool dead = false;
    try {
      co_await take(keptToken);
    } catch (const GitHubException& e) {
      // Only a 401 shows that the token itself is refused. Other failures go to the outer handler,
      // which logs them and leaves the kept copy alone.
      if (e.statusCode() != 401) throw;
      dead = true;
    }
    if (!self) co_return;
    if (dead) {
      log_.info(kTag, QStringLiteral("The GitHub sign-in kept with the Tesselo account no longer works"));
      // take stored nothing, so this asks about the sign-in held here before. If there is one, it
      // replaces the dead copy; if not, the copy is deleted.
      if (signedIn()) {
        co_await upload(user);
      } else {
        const HttpResponse removed = co_await relay("DELETE", HttpBody(), 0);
        Q_UNUSED(removed);
      }
      co_return;
    }
    if (!self) co_return;
    co_await settings_.setGithubLinkedTo(user);
    log_.info(kTag, QStringLiteral("Signed in to GitHub as %1 from the Tesselo account").arg(login()));
  } catch (const std::exception& e) {
    if (self)
      log_.warn(kTag, QStringLiteral("Couldn't sync the GitHub sign-in with the Tesselo account"),
                ErrorValue(e));
  }
}
