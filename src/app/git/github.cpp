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
#include "core/net_errors.h"
#include "core/net_log.h"
#include "l10n/gen/app_localizations.h"
#include "state/settings.h"

namespace {

GitHubHosts& hosts() {
  static GitHubHosts h;
  return h;
}

QString encodeComponent(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

}  // namespace

const GitHubHosts& GitHubHosts::current() { return hosts(); }
void GitHubHosts::set(GitHubHosts h) { hosts() = std::move(h); }

QString encodePathSegments(const QString& path) {
  QStringList parts = path.split(u'/');
  for (QString& p : parts) p = encodeComponent(p);
  return parts.join(u'/');
}

QString GitHubApi::uri(const QString& path) const {
  return path.startsWith(QLatin1String("http")) ? path : GitHubHosts::current().api + path;
}

HttpHeaders GitHubApi::headers() const {
  HttpHeaders h{{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}};
  if (!token_.isEmpty()) h.append(qMakePair(QByteArray("Authorization"), "Bearer " + token_.toUtf8()));
  return h;
}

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

QCoro::Task<QByteArray> GitHubApi::blob(RepoRef repo, QString sha, QString ref, QString path) {
  HttpResponse answer;
  if (!token_.isEmpty()) {
    HttpHeaders h = headers();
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
  const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
  if (!doc.isObject())
    throw GitHubException(AppLocalizations::current().githubAnswered(answer.status), answer.status);
  return doc.object();
}

struct DeleteLater {
  void operator()(QObject* o) const {
    if (o) o->deleteLater();
  }
};

// A form POST to the web host that gives up after `timeoutMs`.
QCoro::Task<HttpResponse> postForm(LoggingClient& client, QString path, FormFields fields, int timeoutMs) {
  QNetworkRequest request(QUrl(GitHubHosts::current().web + path));
  request.setRawHeader("Accept", "application/json");
  if (timeoutMs > 0) request.setTransferTimeout(timeoutMs);
  const HttpBody body(std::move(fields));
  QNetworkReply* sent = co_await client.send(request, "POST", body);
  std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
  if (!reply->isFinished()) co_await qCoro(reply.get()).waitForFinished();
  if (reply->error() != QNetworkReply::NoError && isNetworkErrorCode(reply->error()))
    throw NetworkError(reply->error(), reply->errorString());
  HttpResponse response;
  response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  response.body = reply->readAll();
  co_return response;
}

QCoro::Task<void> timerWait(std::chrono::seconds s) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(s);
  co_await qCoro(&timer).waitForTimeout();
}

QString textOf(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? v.toString() : QString();
}

}  // namespace

SettingsGitHubAccount::SettingsGitHubAccount(Settings& settings, QObject* parent)
    : GitHubAccount(parent),
      settings_(settings),
      client_(std::make_unique<LoggingClient>(QStringLiteral("github"))),
      wait_(timerWait) {}

SettingsGitHubAccount::SettingsGitHubAccount(Settings& settings, AppLog& log, QObject* parent)
    : GitHubAccount(parent),
      settings_(settings),
      client_(std::make_unique<LoggingClient>(QStringLiteral("github"), log)),
      wait_(timerWait) {}

SettingsGitHubAccount::~SettingsGitHubAccount() = default;

void SettingsGitHubAccount::linkTo(AccountService* account) {
  account_ = account;
  notify();
}

bool SettingsGitHubAccount::keptWithAccount() const {
  return account_ && account_->status() == AccountStatus::signedIn;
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
  return QStringLiteral("%1+%2@users.noreply.github.com")
      .arg(settings_.githubId())
      .arg(settings_.githubLogin());
}

GitHubApi SettingsGitHubAccount::api() { return GitHubApi(token(), client_.get()); }

QCoro::Task<DeviceCode> SettingsGitHubAccount::startSignIn() {
  QPointer<SettingsGitHubAccount> self(this);
  const FormFields fields{{QStringLiteral("client_id"), QString::fromLatin1(kClientId)},
                          {QStringLiteral("scope"), QStringLiteral("repo read:user")}};
  const HttpResponse answer = co_await postForm(*client_, QStringLiteral("/login/device/code"), fields, 0);
  const QJsonObject o = deviceAnswer(answer);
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
  code.interval = o.value("interval").isDouble() ? int(o.value("interval").toDouble()) : 5;
  const qint64 expiresIn = o.value("expires_in").isDouble() ? qint64(o.value("expires_in").toDouble()) : 900;
  code.expires = Clock::now().addSecs(expiresIn);
  co_return code;
}

QCoro::Task<bool> SettingsGitHubAccount::finishSignIn(DeviceCode code, std::function<bool()> cancelled) {
  QPointer<SettingsGitHubAccount> self(this);
  auto gaveUp = [&] { return !self || (cancelled && cancelled()); };
  while (true) {
    if (gaveUp() || Clock::now() >= code.expires) co_return false;
    const std::chrono::seconds interval(code.interval);
    co_await wait_(interval);
    if (gaveUp()) co_return false;
    const FormFields fields{
        {QStringLiteral("client_id"), QString::fromLatin1(kClientId)},
        {QStringLiteral("device_code"), code.deviceCode},
        {QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")}};
    HttpResponse answer;
    try {
      answer = co_await postForm(*client_, QStringLiteral("/login/oauth/access_token"), fields, 20000);
    } catch (const std::exception& e) {
      if (isNetworkError(e)) continue;
      throw;
    }
    if (!self) co_return false;
    const QJsonObject o = deviceAnswer(answer);
    if (o.value("access_token").isString()) {
      co_await useToken(o.value("access_token").toString());
      co_return true;
    }
    const QString error = textOf(o, "error");
    if (error == QLatin1String("authorization_pending")) continue;
    if (error == QLatin1String("slow_down")) {
      code.interval =
          o.value("interval").isDouble() ? int(o.value("interval").toDouble()) : code.interval + 5;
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
  const QString trimmed = token.trimmed();
  GitHubApi probe(trimmed, client_.get());
  const QJsonValue answer = co_await probe.getJson(QStringLiteral("/user"));
  if (!self) co_return;
  const QJsonObject o = answer.toObject();
  const qint64 id = o.value("id").isDouble() ? qint64(o.value("id").toDouble()) : 0;
  co_await settings_.setGitHub(trimmed, textOf(o, "login"), id, textOf(o, "name"), textOf(o, "email"));
  if (!self) co_return;
  notify();
  co_await settings_.setGithubUnlinkPending(QString());
}

QCoro::Task<void> SettingsGitHubAccount::clear() {
  QPointer<SettingsGitHubAccount> self(this);
  co_await settings_.setGithubLinkedTo(QString());
  co_await settings_.setGitHub(QString(), QString(), 0, QString(), QString());
  if (self) notify();
}

void SettingsGitHubAccount::signOut() { asynckit::detach(clear(), QStringLiteral("GitHub sign-out")); }
