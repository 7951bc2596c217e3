#include "core/user_error.h"

QString errorText(const std::exception& e) {
  if (const auto* user = dynamic_cast<const UserError*>(&e)) return user->sentence();
  return QString::fromUtf8(e.what());
}

namespace {
// Runtime errors are expected failures, except the arithmetic ones the
// standard files under them: those come from a bug, and their stack matters.
bool isExpected(const std::exception& e) {
  if (dynamic_cast<const std::range_error*>(&e) || dynamic_cast<const std::overflow_error*>(&e) ||
      dynamic_cast<const std::underflow_error*>(&e))
    return false;
  return dynamic_cast<const std::runtime_error*>(&e) != nullptr;
}
}  // namespace

ErrorValue::ErrorValue(const std::exception& e) : text(errorText(e)), isException(isExpected(e)) {}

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
