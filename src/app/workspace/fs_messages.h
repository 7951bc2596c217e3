#pragma once
// The user-facing texts of the workspace file systems, read from the current
// message catalogue each time a text is built.
#include <QString>

namespace fs_messages {
QString doesntExist(const QString& path);
QString isOver8MbTooBig(const QString& name);
QString looksLikeABinaryFile(const QString& name);
QString scratchWorkspace();
QString alreadyExists(const QString& name);
}  // namespace fs_messages
