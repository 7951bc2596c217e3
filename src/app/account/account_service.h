#pragma once
// The maker-account session of a window, as the window model, its views and
// the services that call the maker's web service use it.
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

#include "core/net_log.h"
#include "core/notify.h"

// Views switch on the order: unknown and signedOut read alike.
enum class AccountStatus { unknown, signedOut, signingIn, signedIn };
// "AccountStatus.signedIn" and so on.
QString accountStatusText(AccountStatus status);

struct TesseloUser {
  QString sub;
  QString name;
  bool operator==(const TesseloUser&) const = default;
};

// The code of a device sign-in while it waits for approval.
struct ApprovalCode {
  QString userCode;
  QString verificationUri;
  QString verificationUriComplete;
  bool operator==(const ApprovalCode&) const = default;
};

// The maker's web service: an HTTPS address without path, fixed by the build;
// tests point it at a loopback server.
struct TesseloHost {
  static QString base();
  static void set(QString base);
};

class AccountService : public Notifier {
  Q_OBJECT
 public:
  using Notifier::Notifier;
  ~AccountService() override;
  virtual AccountStatus status() const = 0;
  // The signed-in user's id; none without a user.
  virtual std::optional<QString> userId() const { return std::nullopt; }
  // The base address of the maker's web service.
  virtual QString serviceUrl() const { return {}; }
  // "authorization": "Bearer " and the account token; empty without a token.
  virtual HttpHeaders authHeaders() const { return {}; }
  // The account's own HTTP client; none when it has none of its own.
  virtual LoggingClient* client() { return nullptr; }

  // What the account views show. A service that only stands for a session
  // (tests, a window without sign-in) has neither user details nor errors.
  virtual std::optional<TesseloUser> user() const { return std::nullopt; }
  // The last sign-in failure, worded for the user.
  virtual std::optional<QString> error() const { return std::nullopt; }
  // The code of a device sign-in waiting for approval.
  virtual std::optional<ApprovalCode> pending() const { return std::nullopt; }

  // These never fail: their outcome is in status() and error() afterwards.
  virtual QCoro::Task<void> refresh() { co_return; }
  // With the system browser and a loopback callback.
  virtual QCoro::Task<void> signIn() { co_return; }
  // With a code approved on any other device.
  virtual QCoro::Task<void> signInWithCode() { co_return; }
  virtual QCoro::Task<void> signOut() { co_return; }
  // Ends a waiting sign-in.
  virtual void cancel() {}
  // The approval page of the pending code in the system browser.
  virtual void openApprovalPage() {}
  // At start: the sign-in link the program was started with, if any.
  virtual void checkAuthLink() {}
  // Whether the link is a sign-in link of this service (it is then followed).
  virtual bool handleAuthLink(const QUrl&) { return false; }
};
