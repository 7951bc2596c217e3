#include "core/user_error.h"

QString errorText(const std::exception& e) {
  if (const auto* user = dynamic_cast<const UserError*>(&e)) return user->sentence();
  return QString::fromUtf8(e.what());
}
