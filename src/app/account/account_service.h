#pragma once
// The maker-account session of a window, as the window model holds it.
#include <QString>
#include <optional>

#include "core/net_log.h"
#include "core/notify.h"

enum class AccountStatus { unknown, signedOut, signingIn, signedIn };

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
};
