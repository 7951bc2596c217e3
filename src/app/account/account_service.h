#pragma once
// The maker-account session of a window, as the window model holds it.
#include "core/notify.h"

enum class AccountStatus { unknown, signedOut, signingIn, signedIn };

class AccountService : public Notifier {
  Q_OBJECT
 public:
  using Notifier::Notifier;
  ~AccountService() override;
  virtual AccountStatus status() const = 0;
};
