#pragma once
// The GitHub sign-in of a window, as the window model and its pages use it.
#include "core/notify.h"

class AccountService;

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
};
