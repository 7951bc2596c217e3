#pragma once
// The account session kept in the window's settings: the token and the
// pending link sign-in in the credential store, the user's id and name in
// the preferences. Signs in through the browser (PKCE and a loopback
// callback) or with a device code, and checks the session at start.
// Held by the window model for its whole life; its coroutines guard
// themselves with a QPointer after every wait.
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

#include "account/account_platform_io.h"
#include "account/account_service.h"

class AppLog;
class Settings;

class SettingsAccountService : public AccountService {
  Q_OBJECT
 public:
  // Opens an address in the system browser; false when that did not work.
  using Opener = std::function<bool(const QUrl&)>;
  // Waits that many seconds between device-token polls; tests move a manual clock.
  using Wait = std::function<QCoro::Task<void>(std::chrono::seconds)>;

  SettingsAccountService(Settings& settings, AppLog& log, QObject* parent = nullptr);
  ~SettingsAccountService() override;

  AccountStatus status() const override { return status_; }
  std::optional<QString> userId() const override;
  QString serviceUrl() const override { return base_; }
  HttpHeaders authHeaders() const override;
  LoggingClient* client() override { return client_.get(); }
  std::optional<TesseloUser> user() const override { return user_; }
  std::optional<QString> error() const override { return error_; }
  std::optional<ApprovalCode> pending() const override { return pending_; }

  QCoro::Task<void> refresh() override;
  QCoro::Task<void> signIn() override;
  QCoro::Task<void> signInWithCode() override;
  QCoro::Task<void> signOut() override;
  void cancel() override;
  void openApprovalPage() override;
  void checkAuthLink() override;
  bool handleAuthLink(const QUrl& link) override;

  void setOpener(Opener open) { open_ = std::move(open); }
  void setWait(Wait wait) { wait_ = std::move(wait); }
  void setLoopbackTimes(LoopbackTimes times) { loopbackTimes_ = times; }

  // base64url of SHA-256 of the verifier, without "=".
  static QString codeChallenge(const QString& verifier);

 private:
  void set(AccountStatus status, std::optional<TesseloUser> user);
  QCoro::Task<void> signedIn(TesseloUser user);
  QCoro::Task<void> forget();
  void begin(const QString& how);
  void fail(const std::exception_ptr& error);
  QCoro::Task<void> takeToken(HttpResponse answer);
  QCoro::Task<void> finishLink(QUrl link);
  QCoro::Task<HttpResponse> call(QByteArray method, QString path, HttpHeaders headers, QByteArray body,
                                 int timeoutMs);
  void restore();
  void onSettings();

  Settings& settings_;
  AppLog& log_;
  std::unique_ptr<LoggingClient> client_;
  QString base_;
  AccountStatus status_ = AccountStatus::unknown;
  std::optional<TesseloUser> user_;
  std::optional<QString> error_;
  std::optional<ApprovalCode> pending_;
  bool cancelled_ = false;
  // Counts sign-ins: a wait that a newer sign-in replaced ends without a word.
  int attempt_ = 0;
  Opener open_;
  Wait wait_;
  LoopbackTimes loopbackTimes_;
  // The token as this service last stored or read it.
  QString seenToken_;
};
