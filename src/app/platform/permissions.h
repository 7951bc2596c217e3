#pragma once
// Telling the system's refusals apart from other failures, so the user can be asked to grant access.
#include "core/user_error.h"

#include <QString>

struct Permissions {
  // Whether a failure means the system refused access (so the user can be
  // told to grant it): its text names a permission error, in exact case.
  static bool isPermissionError(const QString& errorText);
  static bool isPermissionError(const ErrorValue& error) { return isPermissionError(error.text); }
};
