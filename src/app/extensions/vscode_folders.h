#pragma once
// The per-user folders of the VS Code extension host: the root under
// ~/.velmora/tools/velmora.vscode, and one code folder per ported extension
// with Node.js code, filled from a folder or a .vsix and replaced whole.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

// None when HOME is not set; every operation below then does nothing and gives none.
std::optional<QString> vscodeRoot();
std::optional<QString> vscodeStorageFolder();
// The extension's code folder when it exists now, else none.
std::optional<QString> vscodeExtensionFolder(const QString& id);

// New code for an extension, filled and not yet in place. Its scratch folder
// lies outside the folder of extensions, so that no extension's id can name it.
struct StagedCode {
  QString target;   // the extension's code folder
  QString scratch;  // the program's own, for this id: "new" and "old" inside
  QString fresh() const { return scratch + QStringLiteral("/new"); }
  QString aside() const { return scratch + QStringLiteral("/old"); }
};

// Fills a staged folder with the regular files of `folder` (links not
// followed, a top-level ".git" left out). Throws UserError on a file-system failure.
QCoro::Task<std::optional<StagedCode>> stageVsCodeCopy(QString id, QString folder);
// Fills a staged folder with the entries below `rootPrefix` of a zip package.
// Only regular files are written, by our own code, never a link and never
// outside the folder; the owner's execute bit stays, setuid and setgid go.
// Throws UserError for a broken archive (before any folder is touched) and on
// a file-system failure.
QCoro::Task<std::optional<StagedCode>> stageVsCodeUnpack(QString id, QByteArray package, QString rootPrefix);
// Moves the new code into place, the code there before kept aside. Throws
// UserError, with the code before back in place, when that fails.
QCoro::Task<void> swapInStaged(StagedCode staged);
// After swapInStaged: the new code stays and the old goes, or (`keep` false)
// the old code comes back. Either way the scratch folder goes.
QCoro::Task<void> finishStaged(StagedCode staged, bool keep);
// A staged folder that never went in: its scratch folder goes.
QCoro::Task<void> dropStaged(StagedCode staged);

// Staged, swapped in and finished at once: the code folder.
QCoro::Task<std::optional<QString>> copyVsCodeExtension(QString id, QString folder);
QCoro::Task<std::optional<QString>> unpackVsCodeExtension(QString id, QByteArray package, QString rootPrefix);
QCoro::Task<void> removeVsCodeExtension(QString id);

// Moves a filled folder into place: an existing target is renamed aside,
// the new folder renamed in, then the old one deleted; when the second rename
// fails the old folder is put back. Both folders must be on one file system.
// Throws UserError when the swap fails. `rename` is the file system's, or a test's.
using FolderRename = std::function<bool(const QString& from, const QString& to)>;
bool renameFolder(const QString& from, const QString& to);
void swapInFolder(const QString& partial, const QString& target, const FolderRename& rename = renameFolder);
// The swap's first half: what stood at `target` moves to `aside` (which must
// be free) and stays there; true when something stood there.
bool moveInFolder(const QString& partial, const QString& target, const QString& aside,
                  const FolderRename& rename = renameFolder);

// Deletes a file, a link or a folder with its contents; true when nothing is left.
bool removePath(const QString& path);
