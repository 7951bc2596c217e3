#pragma once
// The GitHub sign-in of a window, as the window model, its pages and the git
// backends use it.
#include <QString>

#include "core/notify.h"

class AccountService;
class GitHubApi;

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
};
