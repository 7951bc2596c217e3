#pragma once
// The GitHub sign-in of a window, as the window model, its pages and the git
// backends use it.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include "asynckit/async.h"
#include "core/notify.h"

class AccountService;
class GitHubApi;

// One device-code sign-in attempt.
struct DeviceCode {
  QString deviceCode;  // never shown
  QString userCode;    // what the user types on GitHub
  QString verificationUri;
  int interval = 5;  // seconds between polls; raised by slow-down answers
  QDateTime expires;
};

// Completed by whoever gives up on a device-code sign-in. The poll holds its
// own copy of the shared state, so a dialog that closed mid-wait leaves
// nothing behind that the poll could reach.
using SignInCancel = asynckit::SharedCompletion<void>;

class GitHubAccount : public Notifier {
  Q_OBJECT
 public:
  using Notifier::Notifier;
  ~GitHubAccount() override;
  // The maker account the sign-in is kept with.
  virtual void linkTo(AccountService* account) = 0;
  // True while a GitHub token is stored.
  virtual bool signedIn() const = 0;
  // True while the linked maker account is signed in with a user.
  virtual bool keptWithAccount() const = 0;
  // Forgets the sign-in on this device (and asks the account service to unlink it).
  virtual void signOut() = 0;
  // The stored token; empty when signed out.
  virtual QString token() const = 0;
  virtual QString login() const = 0;
  // Who commits made without a git identity are by.
  virtual QString authorName() const = 0;
  virtual QString authorEmail() const = 0;
  // A client with the current token: a sign-in or sign-out counts from the next request on.
  virtual GitHubApi api() = 0;

  // Asks GitHub for a device code; a refusal throws its sentence.
  virtual QCoro::Task<DeviceCode> startSignIn() = 0;
  // Polls until GitHub decides: true once the user approved and the sign-in
  // is stored; false when the code expired or was denied, or `cancel` was
  // completed (seen when the poll next wakes).
  virtual QCoro::Task<bool> finishSignIn(DeviceCode code, SignInCancel cancel) = 0;
  // Reads the profile with the (trimmed) token and stores both; a refused
  // token throws and stores nothing.
  virtual QCoro::Task<void> useToken(QString token) = 0;
};
