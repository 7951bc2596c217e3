/*
 * Holds the service address shared by the whole process and the status names; the session itself
 * is left to subclasses.
 */
#include "account/account_service.h"

namespace {
// A local static is built on first use, so it is ready even for callers during static
// initialization.
QString& baseAddress() {
  static QString base = QStringLiteral(VELMORA_SERVICE_URL);
  return base;
}
}  // namespace

QString accountStatusText(AccountStatus status) {
  switch (status) {
    case AccountStatus::unknown: return QStringLiteral("AccountStatus.unknown");
    case AccountStatus::signedOut: return QStringLiteral("AccountStatus.signedOut");
    case AccountStatus::signingIn: return QStringLiteral("AccountStatus.signingIn");
    case AccountStatus::signedIn: return QStringLiteral("AccountStatus.signedIn");
  }
  return {};
}

QString TesseloHost::base() { return baseAddress(); }
void TesseloHost::set(QString base) { baseAddress() = std::move(base); }

AccountService::~AccountService() = default;
