#include "workspace/fs_messages.h"

namespace fs_messages {

QString doesntExist(const QString& path) { return QStringLiteral("%1 doesn't exist.").arg(path); }

QString isOver8MbTooBig(const QString& name) {
  return QStringLiteral("%1 is over 8 MB, too big to open in the editor.").arg(name);
}

QString looksLikeABinaryFile(const QString& name) { return QStringLiteral("%1 looks like a binary file.").arg(name); }

QString scratchWorkspace() { return QStringLiteral("Scratch workspace"); }

QString alreadyExists(const QString& name) { return QStringLiteral("%1 already exists.").arg(name); }

}  // namespace fs_messages
