/*
 * Looks up each text in the message catalogue that is current at the moment of the call, so a
 * string already built keeps its language when the catalogue changes later.
 */
#include "workspace/fs_messages.h"

#include "l10n/gen/app_localizations.h"

namespace fs_messages {

QString doesntExist(const QString& path) { return AppLocalizations::current().doesntExist(path); }

QString isOver8MbTooBig(const QString& name) { return AppLocalizations::current().isOver8MbTooBig(name); }

QString looksLikeABinaryFile(const QString& name) {
  return AppLocalizations::current().looksLikeABinaryFile(name);
}

QString scratchWorkspace() { return AppLocalizations::current().scratchWorkspace(); }

QString alreadyExists(const QString& name) { return AppLocalizations::current().alreadyExists(name); }

}  // namespace fs_messages
