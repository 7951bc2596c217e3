/*
 * Looks for the markers in order and answers true at the first one contained.
 */
#include "platform/permissions.h"

bool Permissions::isPermissionError(const QString& errorText) {
  for (const char* marker : {"ENTITLEMENT", "Operation not permitted", "Permission denied", "EACCES", "EPERM"})
    if (errorText.contains(QLatin1String(marker), Qt::CaseSensitive)) return true;
  return false;
}
