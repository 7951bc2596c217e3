/*
 * Keeps one account session in the settings and carries out three ways to start it: a browser with
 * a loopback callback, a code approved elsewhere, and a link that finishes a sign-in begun before.
 * They go through begin, which numbers the attempt; a success ends in takeToken, which stores
 * token and user, and an error in fail. After a wait, a sign-in checks that the service still
 * exists and its number is still current before it touches the state. refresh checks a stored
 * session with the service, and forget clears it.
 */
#include "account/settings_account.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include "asynckit/async.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/net_errors.h"
#include "core/poll_interval.h"
#include "core/user_error.h"
#include "l10n/l10n.h"
#include "state/settings.h"

namespace {

const QString kTag = QStringLiteral("account");
const QString kProduct = QStringLiteral("Tesselo");
constexpr int kCheckMs = 15000;
constexpr int kPollMs = 20000;
constexpr int kLogoutMs = 10000;

// bytes must be a multiple of 4: the generator fills whole 32-bit words, and a remainder would
// stay uninitialized. 32 bytes give 43 characters and 16 give 22, none of which a URL needs
// escaped.
QString random(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
  return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The service's own "message", else "The relay answered <status>.".
UserError refusal(const HttpResponse& answer) {
  const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
  const QJsonValue message = doc.object().value(QStringLiteral("message"));
  if (doc.isObject() && message.isString()) return UserError(message.toString());
  return UserError(AppLocalizations::current().theRelayAnswered(answer.status));
}

// Both strings must be there, though either may be empty; a wrong type counts as missing.
std::optional<TesseloUser> userOf(const QJsonValue& value) {
  const QJsonObject o = value.toObject();
  const QJsonValue sub = o.value(QStringLiteral("sub"));
  const QJsonValue name = o.value(QStringLiteral("name"));
  if (!value.isObject() || !sub.isString() || !name.isString()) return std::nullopt;
  return TesseloUser{sub.toString(), name.toString()};
}

QCoro::Task<void> timerWait(std::chrono::seconds s) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(s);
  co_await qCoro(&timer).waitForTimeout();
}

}  // namespace

SettingsAccountService::SettingsAccountService(Settings& settings, AppLog& log, QObject* parent)
    : AccountService(parent),
      settings_(settings),
      log_(log),
      client_(std::make_unique<LoggingClient>(kTag, log)),
      base_(TesseloHost::base()),
      open_([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      wait_(timerWait) {
  restore();
  connect(&settings_, &Notifier::changed, this, &SettingsAccountService::onSettings);
}

SettingsAccountService::~SettingsAccountService() = default;

// The SHA-256 of the verifier in URL-safe Base64, as the S256 method wants it: a 32-byte digest
// gives 43 characters. The browser's address carries this, and the verifier itself is sent later
// with the code.
QString SettingsAccountService::codeChallenge(const QString& verifier) {
  const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> SettingsAccountService::userId() const {
  if (!user_) return std::nullopt;
  return user_->sub;
}

HttpHeaders SettingsAccountService::authHeaders() const {
  const QString token = settings_.accountToken();
  if (token.isEmpty()) return {};
  return {{QByteArray("authorization"), "Bearer " + token.toUtf8()}};
}

// Fills the state from the settings without notifying. A token with no saved name leaves the
// status as it was, and refresh then has to ask who the user is.
void SettingsAccountService::restore() {
  seenToken_ = settings_.accountToken();
  if (seenToken_.isEmpty()) {
    status_ = AccountStatus::signedOut;
  } else if (!settings_.accountName().isEmpty()) {
    status_ = AccountStatus::signedIn;
    user_ = TesseloUser{settings_.accountSub(), settings_.accountName()};
    log_.info(kTag, QStringLiteral("Restored the saved Tesselo session"));
  }
}

// The credentials are read while the window comes up: a saved session can
// arrive after this service was made, and is checked then.
void SettingsAccountService::onSettings() {
  const QString token = settings_.accountToken();
  // The service's own token writes set seenToken_ first, so they end here; during a sign-in the
  // attempt itself decides the status.
  if (token == seenToken_ || status_ == AccountStatus::signingIn) return;
  if (token.isEmpty()) {
    seenToken_ = token;
    if (status_ != AccountStatus::signedOut) set(AccountStatus::signedOut, std::nullopt);
    return;
  }
  if (status_ != AccountStatus::signedOut && status_ != AccountStatus::unknown) return;
  status_ = AccountStatus::unknown;
  restore();
  notify();
  asynckit::detach(refresh(), QStringLiteral("checking the Tesselo session"));
}

void SettingsAccountService::set(AccountStatus status, std::optional<TesseloUser> user) {
  status_ = status;
  user_ = std::move(user);
  notify();
}

// Shows the user before saving, so views don't wait for the settings. A repeated check comes
// through here too and brings the saved name up to date.
QCoro::Task<void> SettingsAccountService::signedIn(TesseloUser user) {
  pending_.reset();
  error_.reset();
  if (status_ != AccountStatus::signedIn) log_.info(kTag, QStringLiteral("Signed in to Tesselo"));
  set(AccountStatus::signedIn, user);
  QPointer<SettingsAccountService> self(this);
  QCoro::Task<void> sub = settings_.setAccountSub(user.sub);
  co_await std::move(sub);
  if (!self) co_return;
  QCoro::Task<void> name = settings_.setAccountName(user.name);
  co_await std::move(name);
}

// Views hear of the sign-out before the settings are written. seenToken_ is emptied ahead of the
// stored token, so onSettings finds nothing new in that change.
QCoro::Task<void> SettingsAccountService::forget() {
  pending_.reset();
  set(AccountStatus::signedOut, std::nullopt);
  QPointer<SettingsAccountService> self(this);
  // The token first: it is what the next request would send.
  seenToken_.clear();
  QCoro::Task<void> token = settings_.setAccountToken(QString());
  co_await std::move(token);
  if (!self) co_return;
  QCoro::Task<void> sub = settings_.setAccountSub(QString());
  co_await std::move(sub);
  if (!self) co_return;
  QCoro::Task<void> name = settings_.setAccountName(QString());
  co_await std::move(name);
}

// Must run before a coroutine copies attempt_: the raised number makes an older attempt, still
// waiting, give up without touching the new one's state. That is also why cancelled_ can be
// cleared before the older one has seen it.
void SettingsAccountService::begin(const QString& how) {
  log_.info(kTag, QStringLiteral("Signing in with Tesselo (%1)").arg(how));
  ++attempt_;
  cancelled_ = false;
  error_.reset();
  pending_.reset();
  set(AccountStatus::signingIn, std::nullopt);
}

// Callers first check that their attempt is current, or an outdated error would end the newer
// sign-in. This is no coroutine because it is called from catch blocks, where co_await isn't
// allowed.
void SettingsAccountService::fail(const std::exception_ptr& error) {
  log_.error(kTag, QStringLiteral("Sign-in failed"), ErrorValue(error));
  pending_.reset();
  error_ = friendlyError(error, kProduct);
  set(AccountStatus::signedOut, std::nullopt);
}

// The whole answer is checked before anything is stored: a token without a
// readable user would keep signing requests while the view says signed out.
QCoro::Task<void> SettingsAccountService::takeToken(HttpResponse answer) {
  if (answer.status != 200) throw refusal(answer);
  const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
  const QJsonValue token = doc.object().value(QStringLiteral("token"));
  const std::optional<TesseloUser> user = userOf(doc.object().value(QStringLiteral("user")));
  if (!doc.isObject() || !token.isString() || token.toString().isEmpty() || !user)
    throw UserError(QStringLiteral("Tesselo's answer to the sign-in couldn't be read. Try again."));
  QPointer<SettingsAccountService> self(this);
  seenToken_ = token.toString();
  QCoro::Task<void> storing = settings_.setAccountToken(token.toString());
  co_await std::move(storing);
  if (!self) co_return;
  QCoro::Task<void> in = signedIn(*user);
  co_await std::move(in);
}

// Sends one request and leaves an HTTP refusal for the caller to judge; NetworkError means that no
// usable answer came. Arguments are values so that they last across the waits, and no member is
// read after the first wait, as the service may be gone. A timeoutMs of 0 sets no transfer limit.
QCoro::Task<HttpResponse> SettingsAccountService::call(QByteArray method, QString path, HttpHeaders headers,
                                                       QByteArray body, int timeoutMs) {
  QNetworkRequest request(QUrl(base_ + path));
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  if (!body.isEmpty()) request.setRawHeader("content-type", "application/json");
  if (timeoutMs > 0) request.setTransferTimeout(timeoutMs);
  // The client may go with this service while the answer is awaited.
  QPointer<LoggingClient> client(client_.get());
  QCoro::Task<QNetworkReply*> sending = client_->send(request, method, HttpBody(body));
  QNetworkReply* sent = co_await std::move(sending);
  std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
  QPointer<QNetworkReply> watched(sent);
  if (!reply->isFinished()) co_await qCoro(sent).waitForFinished();
  // If the reply was deleted during the wait, the guard would hand a dead pointer to its deleter,
  // so it lets go before the throw.
  if (!watched || !client) {
    reply.release();
    throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("The request was cancelled"));
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Qt also reports an error for statuses such as 401, but then a status is present and the answer
  // is passed on, unless isNetworkErrorCode counts the error. The transfer limit ends a reply with
  // OperationCanceledError, hence the first message.
  if (reply->error() != QNetworkReply::NoError && (!status.isValid() || isNetworkErrorCode(reply->error())))
    throw NetworkError(reply->error(), reply->error() == QNetworkReply::OperationCanceledError
                                           ? QStringLiteral("Timed out")
                                           : QStringLiteral("Connection refused"));
  HttpResponse response;
  response.status = status.toInt();
  for (const auto& [name, value] : reply->rawHeaderPairs()) response.headers.append({name.toLower(), value});
  response.body = reply->readAll();
  co_return response;
}

// Asks the service whether the stored token still holds. 200 renews the user, 401 forgets the
// session, and another status changes nothing more. A failed request signs out only from unknown,
// so being offline doesn't end a session with a saved name.
QCoro::Task<void> SettingsAccountService::refresh() {
  QPointer<SettingsAccountService> self(this);
  if (settings_.accountToken().isEmpty()) {
    set(AccountStatus::signedOut, std::nullopt);
    co_return;
  }
  if (status_ == AccountStatus::unknown && !settings_.accountName().isEmpty())
    set(AccountStatus::signedIn, TesseloUser{settings_.accountSub(), settings_.accountName()});
  try {
    QCoro::Task<HttpResponse> asking = call("GET", QStringLiteral("/api/me"), authHeaders(), {}, kCheckMs);
    const HttpResponse answer = co_await std::move(asking);
    if (!self) co_return;
    if (answer.status == 200) {
      const std::optional<TesseloUser> user = userOf(QJsonDocument::fromJson(answer.body).object());
      if (!user) throw UserError(QStringLiteral("The session check gave no user"));
      QCoro::Task<void> in = signedIn(*user);
      co_await std::move(in);
    } else if (answer.status == 401) {
      log_.info(kTag, QStringLiteral("The Tesselo session has ended; signed out"));
      QCoro::Task<void> out = forget();
      co_await std::move(out);
    }
  } catch (const std::exception& e) {
    if (!self) co_return;
    log_.warn(kTag, QStringLiteral("Couldn't check the Tesselo session"), ErrorValue(e));
    if (status_ == AccountStatus::unknown) set(AccountStatus::signedOut, std::nullopt);
  }
}

QCoro::Task<void> SettingsAccountService::signIn() {
  if (status_ == AccountStatus::signingIn) co_return;
  begin(QStringLiteral("browser"));
  QPointer<SettingsAccountService> self(this);
  const int mine = attempt_;
  try {
    const QString verifier = random(32);
    const QString challenge = codeChallenge(verifier);
    const QString state = random(16);
    // loopback asks this between its waits. A destroyed service or a newer attempt counts as a
    // cancel, so the port is closed then too.
    std::function<bool()> cancelled = [self, mine] {
      return !self || self->cancelled_ || self->attempt_ != mine;
    };
    std::function<void(QUrl)> open = [self](QUrl url) {
      if (!self || !self->open_(url)) throw UserError(AppLocalizations::current().couldntOpenYourBrowser());
    };
    // Called once loopback has its port. The address carries the challenge but not the verifier,
    // and the state that the callback must repeat.
    std::function<QUrl(quint16)> page = [base = base_, challenge, state](quint16 port) {
      QUrl url(base + QStringLiteral("/api/auth/start"));
      QUrlQuery query;
      query.addQueryItem(QStringLiteral("purpose"), QStringLiteral("app"));
      query.addQueryItem(QStringLiteral("port"), QString::number(port));
      query.addQueryItem(QStringLiteral("code_challenge"), challenge);
      query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
      query.addQueryItem(QStringLiteral("state"), state);
      url.setQuery(query);
      return url;
    };
    QCoro::Task<std::optional<QString>> waiting =
        loopback(std::move(cancelled), std::move(open), std::move(page), state, loopbackTimes_);
    const std::optional<QString> code = co_await std::move(waiting);
    if (!self || attempt_ != mine) co_return;
    // Cancelled, or the callback came without a code: signed out with no error to show.
    if (!code) {
      set(AccountStatus::signedOut, std::nullopt);
      co_return;
    }
    // The verifier goes out here for the first time; hashing it gives the challenge sent before,
    // which ties the code to this attempt.
    const QByteArray body = json({{"code", *code}, {"code_verifier", verifier}});
    QCoro::Task<HttpResponse> exchanging = call("POST", QStringLiteral("/api/auth/token"), {}, body, 0);
    HttpResponse answer = co_await std::move(exchanging);
    if (!self || attempt_ != mine) co_return;
    QCoro::Task<void> taking = takeToken(std::move(answer));
    co_await std::move(taking);
  } catch (...) {
    if (self && attempt_ == mine) fail(std::current_exception());
  }
}

QCoro::Task<void> SettingsAccountService::signInWithCode() {
  // Unlike signIn, this may take over from a browser sign-in that is still waiting: begin raises
  // the number and the other wait ends as cancelled. Once a code is on show, a second call changes
  // nothing.
  if (status_ == AccountStatus::signingIn && pending_) co_return;
  begin(QStringLiteral("code"));
  QPointer<SettingsAccountService> self(this);
  const int mine = attempt_;
  const auto superseded = [&self, mine] { return !self || self->attempt_ != mine; };
  const auto& l10n = AppLocalizations::current();
  try {
    const QByteArray body = json({{"purpose", "app"}, {"name", QStringLiteral("Velmora on ") + deviceName()}});
    QCoro::Task<HttpResponse> asking = call("POST", QStringLiteral("/api/device/code"), {}, body, 0);
    const HttpResponse answer = co_await std::move(asking);
    if (superseded()) co_return;
    if (answer.status != 200) throw refusal(answer);
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
    if (!doc.isObject()) throw UserError(l10n.theRelayAnswered(answer.status));
    const QJsonObject o = doc.object();
    pending_ = ApprovalCode{o.value(QStringLiteral("user_code")).toString(),
                            o.value(QStringLiteral("verification_uri")).toString(),
                            o.value(QStringLiteral("verification_uri_complete")).toString()};
    notify();
    const QJsonValue every = o.value(QStringLiteral("interval"));
    const QJsonValue expires = o.value(QStringLiteral("expires_in"));
    qint64 interval = pollIntervalSeconds(every);
    const qint64 lifetime = lifetimeSeconds(expires, 600);
    const QDateTime deadline = Clock::now().addSecs(lifetime);
    const QByteArray poll = json({{"device_code", o.value(QStringLiteral("device_code"))}});
    // Waits first, then asks. The deadline is checked before the wait, so the last question can
    // come about one interval late: with an interval of 5 seconds, a lifetime of 12 and instant
    // answers, questions go out at 5, 10 and 15, and the loop ends at 15.
    while (!cancelled_) {
      if (Clock::now() >= deadline) break;
      QCoro::Task<void> waiting = wait_(std::chrono::seconds(interval));
      co_await std::move(waiting);
      if (superseded()) co_return;
      if (cancelled_) break;
      HttpResponse token;
      try {
        QCoro::Task<HttpResponse> polling = call("POST", QStringLiteral("/api/device/token"), {}, poll, kPollMs);
        token = co_await std::move(polling);
      } catch (const std::exception& e) {
        if (superseded()) co_return;
        // A lost connection doesn't void the code; the next round asks again after the interval,
        // until the deadline.
        if (isNetworkError(e)) continue;
        throw;
      }
      if (superseded()) co_return;
      if (token.status == 200) {
        QCoro::Task<void> taking = takeToken(std::move(token));
        co_await std::move(taking);
        co_return;
      }
      const QJsonDocument said = QJsonDocument::fromJson(token.body);
      if (!said.isObject()) throw UserError(l10n.theRelayAnswered(token.status));
      // A denial ends with its own message, an expired code leaves the loop for the message below,
      // and other errors, such as authorization_pending, keep it going. slow_down lengthens the
      // interval by 5 seconds, from 5 to 10 for example, up to kMaxPollSeconds.
      const QString error = said.object().value(QStringLiteral("error")).toString();
      if (error == QLatin1String("access_denied")) throw UserError(l10n.signInWasDenied());
      if (error == QLatin1String("expired_token")) break;
      if (error == QLatin1String("slow_down")) interval = std::min<qint64>(interval + 5, kMaxPollSeconds);
    }
    if (cancelled_) {
      if (status_ == AccountStatus::signingIn) set(AccountStatus::signedOut, std::nullopt);
      co_return;
    }
    throw UserError(l10n.theCodeExpiredTryAgain());
  } catch (...) {
    if (!superseded()) fail(std::current_exception());
  }
}

// Views show signed out at once, but the waiting coroutine notices later: a browser wait at its
// next tick, a code wait when its interval is over.
void SettingsAccountService::cancel() {
  cancelled_ = true;
  pending_.reset();
  if (status_ == AccountStatus::signingIn) set(AccountStatus::signedOut, std::nullopt);
}

void SettingsAccountService::openApprovalPage() {
  if (pending_) open_(QUrl(pending_->verificationUriComplete));
}

// The service is told first because the request needs the token that forget removes. The answer
// isn't looked at and a failure is just logged, so the session on this device ends either way.
QCoro::Task<void> SettingsAccountService::signOut() {
  QPointer<SettingsAccountService> self(this);
  try {
    QCoro::Task<HttpResponse> telling = call("POST", QStringLiteral("/api/auth/logout"), authHeaders(), {}, kLogoutMs);
    co_await std::move(telling);
  } catch (const std::exception& e) {
    if (self) log_.warn(kTag, QStringLiteral("Couldn't tell the relay about signing out"), ErrorValue(e));
  }
  if (!self) co_return;
  log_.info(kTag, QStringLiteral("Signed out"));
  QCoro::Task<void> out = forget();
  co_await std::move(out);
}

void SettingsAccountService::checkAuthLink() {
  if (const std::optional<QUrl> link = takeAuthLink()) handleAuthLink(*link);
}

// True means that the link has the form of a sign-in link, even if no sign-in was waiting for it
// and nothing is started.
bool SettingsAccountService::handleAuthLink(const QUrl& link) {
  const bool app = link.scheme() == QLatin1String("velmora") && link.host() == QLatin1String("auth");
  const bool web = link.scheme() == QLatin1String("https") && link.host() == QUrl(base_).host() &&
                   link.path() == QLatin1String("/activate/app");
  if (!app && !web) return false;
  if (!settings_.accountPending().isEmpty()) {
    begin(QStringLiteral("link"));
    asynckit::detach(finishLink(link), QStringLiteral("finishing a sign-in link"));
  }
  return true;
}

// Runs after begin, whose number it copies before its first wait. The link is held by value, since
// the caller's may be gone after a wait.
QCoro::Task<void> SettingsAccountService::finishLink(QUrl link) {
  QPointer<SettingsAccountService> self(this);
  const int mine = attempt_;
  try {
    // Two words split by a space, the state and then the verifier: "s1 v1" accepts a link with
    // state=s1 and sends v1. The setting is cleared before use, so the same link can't be followed
    // twice.
    const QStringList parts = settings_.accountPending().split(u' ', Qt::SkipEmptyParts);
    QCoro::Task<void> clearing = settings_.setAccountPending(QString());
    co_await std::move(clearing);
    if (!self || attempt_ != mine) co_return;
    const QUrlQuery query(link);
    if (parts.size() != 2 || query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != parts[0])
      throw UserError(QStringLiteral("That sign-in link is from another sign-in. Try again."));
    // An error in the link ends the attempt as signed out, without a message.
    if (query.hasQueryItem(QStringLiteral("error"))) {
      set(AccountStatus::signedOut, std::nullopt);
      co_return;
    }
    const QByteArray body =
        json({{"code", query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded)}, {"code_verifier", parts[1]}});
    QCoro::Task<HttpResponse> exchanging = call("POST", QStringLiteral("/api/auth/token"), {}, body, 0);
    HttpResponse answer = co_await std::move(exchanging);
    if (!self || attempt_ != mine) co_return;
    QCoro::Task<void> taking = takeToken(std::move(answer));
    co_await std::move(taking);
  } catch (...) {
    if (self && attempt_ == mine) fail(std::current_exception());
  }
}
