#pragma once
// The user-facing texts of the workspace file systems, one function per
// message, so that the message catalogue can take them over in one place.
#include <QString>

namespace fs_messages {
QString doesntExist(const QString& path);
QString isOver8MbTooBig(const QString& name);
QString looksLikeABinaryFile(const QString& name);
QString scratchWorkspace();
QString alreadyExists(const QString& name);
}  // namespace fs_messages
