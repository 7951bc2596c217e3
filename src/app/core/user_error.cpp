#include "core/user_error.h"

QString errorText(const std::exception& e) {
  if (const auto* user = dynamic_cast<const UserError*>(&e)) return user->sentence();
  return QString::fromUtf8(e.what());
}

ErrorValue::ErrorValue(const std::exception& e)
    : text(errorText(e)), isException(dynamic_cast<const std::runtime_error*>(&e) != nullptr) {}

ErrorValue::ErrorValue(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
    text = QStringLiteral("Unknown error");
    isException = false;
  } catch (const std::exception& ex) {
    *this = ErrorValue(ex);
  } catch (...) {
    text = QStringLiteral("Unknown error");
    isException = false;
  }
}
