// The explorer's folder cache and file operations of the window model.
#include "workbench/file_operations.h"

#include <QFile>
#include <QPointer>

#include "asynckit/async.h"
#include "core/user_error.h"
#include "core/user_env_io.h"
#include "l10n/gen/app_localizations.h"
#include "lsp/lsp_manager.h"
#include "workbench/app_state.h"

// The split keeps empty parts, so "a//b" gives "a", "", "b" and is refused, as is "a/". A name
// such as "ui/main.cpp" passes for a new entry but not for a rename.
std::optional<QString> nameRefusal(const QString& name, bool rename) {
  const auto& l = AppLocalizations::current();
  if (rename && name.contains(u'/')) return l.aNewNameCantHoldASlash();
  if (name.startsWith(u'/')) return l.aNameCantLeaveTheFolder();
  for (const QStringView part : QStringView(name).split(u'/'))
    if (part.isEmpty() || part == u"." || part == u"..") return l.aNameCantLeaveTheFolder();
  return std::nullopt;
}

// Both paths are normalised before they are compared. The root itself is refused as well, which is
// what stops rename from touching it. A path that is refused has already been reported in a toast,
// so callers just return.
bool AppState::keepsInside(const QString& path) {
  if (!fs) return false;
  const QString root = fs->paths().normalize(fs->root());
  const QString clean = fs->paths().normalize(path);
  if (clean != root && isUnder(clean, root)) return true;
  toast(AppLocalizations::current().aNameCantLeaveTheFolder());
  return false;
}

// "/tmp/photos/" gives "photos", because empty parts are skipped; "/" leaves no part at all and
// gives "file".
QString droppedName(const std::optional<QString>& path) {
  if (!path) return QStringLiteral("file");
  const QStringList parts = path->split(u'/', Qt::SkipEmptyParts);
  if (parts.isEmpty() || !isPlainEntryName(parts.last())) return QStringLiteral("file");
  return parts.last();
}

bool isPlainEntryName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/') &&
         !name.contains(QChar(0));
}

// Nothing is opened until the returned function is called. Its captures live in the function
// object and not in the coroutine, so the function must outlive the task it returns, as the items
// do in importDropped.
std::function<QCoro::Task<QByteArray>()> droppedFileReader(QString path, qint64 limit) {
  return [path, limit]() -> QCoro::Task<QByteArray> {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw UserError(file.errorString());
    // The size first: a huge file must not be pulled into memory to find out.
    if (file.size() > limit) throw UserError(AppLocalizations::current().isTooLarge(path));
    // One byte more than allowed is asked for, to notice a file that grew after its size was
    // taken. With a limit of 10, a file that now holds 12 bytes yields 11 and is refused, without
    // reading the rest.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit) throw UserError(AppLocalizations::current().isTooLarge(path));
    co_return bytes;
  };
}

// The limit is checked when the reader is called, not here, so an oversized drop fails inside
// importDropped's try block and is reported like any other failed copy.
std::function<QCoro::Task<QByteArray>()> droppedBytesReader(QByteArray bytes, QString name, qint64 limit) {
  return [bytes, name, limit]() -> QCoro::Task<QByteArray> {
    if (bytes.size() > limit) throw UserError(AppLocalizations::current().isTooLarge(name));
    co_return bytes;
  };
}

// With a folder, lists that one again; without, lists every expanded folder and then refreshes the
// git state.
QCoro::Task<void> AppState::refresh(std::optional<QString> folder) {
  if (!fs) co_return;
  // Holding the workspace keeps it alive through the waits and lets each step see whether the
  // window has moved on to another one.
  const std::shared_ptr<WorkspaceFs> from = fs;
  QPointer<AppState> self(this);
  // The expanded folders are copied, since the set can change while a listing is awaited.
  const QStringList folders = folder ? QStringList{*folder} : QStringList(expanded.begin(), expanded.end());
  for (const QString& dir : folders) {
    QList<FsEntry> entries = co_await from->list(dir);
    // After every wait the window is checked first, as even reading fs needs it alive. The next
    // check keeps a listing of the old workspace out of the cache of a new one.
    if (!self) co_return;
    if (fs != from) break;
    listings.insert(dir, std::move(entries));
  }
  notify();
  if (!folder && fs == from) {
    QCoro::Task<void> status = refreshGit();
    co_await std::move(status);
  }
}

// Background refreshes after an operation: a listing that fails is logged.
QCoro::Task<void> AppState::refreshQuietly(QString folder) {
  QCoro::Task<void> listing = refresh(folder);
  co_await std::move(listing);
}

// Closing a folder leaves its cached listing in place and notifies by itself. Opening marks the
// folder first and always lists it afresh; refresh then does the notifying.
QCoro::Task<void> AppState::toggleFolder(QString folder) {
  if (expanded.contains(folder)) {
    expanded.remove(folder);
    notify();
    co_return;
  }
  expanded.insert(folder);
  QCoro::Task<void> listing = refresh(folder);
  co_await std::move(listing);
}

QCoro::Task<void> AppState::reveal(QString path) {
  if (!fs) co_return;
  const std::shared_ptr<WorkspaceFs> from = fs;
  const QString root = fs->root();
  QStringList chain;
  // Walks up from the item's parent to the root. For root "/w" and path "/w/a/b/c.txt" the chain
  // becomes "/w", "/w/a", "/w/a/b", with the root added after the loop. The length test ends the
  // walk for a path outside the root, and the test for a repeated folder ends it where dirname no
  // longer gets shorter.
  for (QString dir = fs->paths().dirname(path);
       dir.size() >= root.size() && !chain.contains(dir) && dir != root; dir = fs->paths().dirname(dir))
    chain.prepend(dir);
  chain.prepend(root);
  QPointer<AppState> self(this);
  for (const QString& dir : chain) {
    expanded.insert(dir);
    QList<FsEntry> entries = co_await from->list(dir);
    if (!self) co_return;
    if (fs != from) break;
    listings.insert(dir, std::move(entries));
  }
  notify();
}

QString AppState::absPath(const QString& relative) const {
  return fs ? fs->paths().join(fs->root(), relative) : relative;
}

std::optional<QString> AppState::workspaceRoot() const {
  if (!fs) return std::nullopt;
  return fs->root();
}

// The names come back with the given folder in front: "docs" holding "a.md" and a folder "img"
// gives just "docs/a.md". A folder that doesn't exist gives an empty list.
QCoro::Task<QStringList> AppState::listRel(QString folder) {
  if (!fs) co_return QStringList();
  const std::shared_ptr<WorkspaceFs> from = fs;
  const QString dir = absPath(folder);
  if (!(co_await from->exists(dir))) co_return QStringList();
  const QList<FsEntry> entries = co_await from->list(dir);
  QStringList out;
  for (const FsEntry& e : entries)
    if (!e.isDir) out.append(folder + u'/' + e.name);
  co_return out;
}

// The file goes into the given folder, else beside the active file, else into the root. It is
// written empty, its folder is expanded and listed, and last it is opened; after each wait the
// window must still be there.
QCoro::Task<void> AppState::newFile(QString name, std::optional<QString> inDir) {
  if (!fs) co_return;
  const std::shared_ptr<WorkspaceFs> target = fs;
  QPointer<AppState> self(this);
  QString folder;
  if (inDir)
    folder = *inDir;
  else if (const FileTab* file = activeFile())
    folder = fs->paths().dirname(file->path);
  else
    folder = fs->root();
  if (const auto why = nameRefusal(name, false)) {
    toast(*why);
    co_return;
  }
  const QString path = fs->paths().join(folder, name);
  // The name alone is not enough to judge by: the active file may belong to a workspace opened
  // earlier, and its folder then lies outside this one.
  if (!keepsInside(path)) co_return;
  // The next step writes an empty text to this path, so an existing entry has to end the operation
  // here.
  if (co_await target->exists(path)) {
    if (self) toast(AppLocalizations::current().alreadyExists(name));
    co_return;
  }
  QCoro::Task<void> writing = target->writeText(path, QString());
  co_await std::move(writing);
  if (!self) co_return;
  refreshGitSoon();
  expanded.insert(folder);
  QCoro::Task<void> listing = refresh(folder);
  co_await std::move(listing);
  if (!self) co_return;
  QCoro::Task<void> opening = openFile(path);
  co_await std::move(opening);
}

// An error from createDir goes on to the caller, whereas rename and delete_ catch theirs and show
// a toast.
QCoro::Task<void> AppState::newFolder(QString name, QString parent) {
  if (!fs) co_return;
  const std::shared_ptr<WorkspaceFs> target = fs;
  QPointer<AppState> self(this);
  if (const auto why = nameRefusal(name, false)) {
    toast(*why);
    co_return;
  }
  const QString path = fs->paths().join(parent, name);
  if (!keepsInside(path)) co_return;
  QCoro::Task<void> making = target->createDir(path);
  co_await std::move(making);
  if (!self) co_return;
  expanded.insert(parent);
  QCoro::Task<void> listing = refresh(parent);
  co_await std::move(listing);
}

QCoro::Task<void> AppState::rename(QString path, QString newName) {
  if (!fs) co_return;
  const std::shared_ptr<WorkspaceFs> target = fs;
  QPointer<AppState> self(this);
  const QString folder = fs->paths().dirname(path);
  if (const auto why = nameRefusal(newName, true)) {
    toast(*why);
    co_return;
  }
  const QString newPath = fs->paths().join(folder, newName);
  // The old path is checked too, so that the root can't be renamed. The second check runs only if
  // the first passed, so at most one toast appears.
  if (!keepsInside(newPath) || !keepsInside(path)) co_return;
  try {
    QCoro::Task<void> moving = target->rename(path, newPath);
    co_await std::move(moving);
  } catch (const std::exception& error) {
    if (self) toast(msg(error));
    co_return;
  }
  if (!self) co_return;
  // Tabs and cached folders follow only once the rename on disk has succeeded; after a failure
  // they still match the disk.
  pathMoved(path, newPath);
  refreshGitSoon();
  QCoro::Task<void> listing = refresh(folder);
  co_await std::move(listing);
}

bool AppState::canMoveInto(const QString& path, const QString& folder) const {
  if (!fs) return false;
  const QString root = fs->root();
  if (path == root || folder == fs->paths().dirname(path) || folder == path) return false;
  // The slash matters: "/w/a" can't go into "/w/a/sub", but it can go into "/w/ab", which merely
  // starts with the same letters.
  if (folder.startsWith(path + u'/')) return false;
  // A root that already ends in "/" must not get a second one, or no folder would ever match.
  const QString inside = root.endsWith(u'/') ? root : root + u'/';
  return folder == root || folder.startsWith(inside);
}

QCoro::Task<bool> AppState::movePath(QString path, QString folder) {
  if (!fs || !canMoveInto(path, folder)) co_return false;
  const std::shared_ptr<WorkspaceFs> target = fs;
  QPointer<AppState> self(this);
  const QString name = fs->paths().basename(path);
  const QString to = fs->paths().join(folder, name);
  if (co_await target->exists(to)) {
    if (self) toast(AppLocalizations::current().alreadyExistsIn(fs->paths().basename(folder), name));
    co_return false;
  }
  try {
    QCoro::Task<void> moving = target->rename(path, to);
    co_await std::move(moving);
  } catch (const std::exception& error) {
    if (self) toast(msg(error));
    co_return false;
  }
  // The item has moved on disk by now, so the answer is true from here on, even when the window
  // closes before the lists are refreshed.
  if (!self) co_return true;
  pathMoved(path, to);
  refreshGitSoon();
  expanded.insert(folder);
  const QString from = target->paths().dirname(path);
  QCoro::Task<void> old = refresh(from);
  co_await std::move(old);
  if (!self) co_return true;
  QCoro::Task<void> into = refresh(folder);
  co_await std::move(into);
  co_return true;
}

// Carries a move on disk over to the open tabs, the layout, the expanded folders and the cached
// listings. It works for a single file and for a whole folder.
void AppState::pathMoved(const QString& from, const QString& to) {
  for (const auto& tab : tabs) {
    auto* file = dynamic_cast<FileTab*>(tab.get());
    if (!file || !isUnder(file->path, from)) continue;
    // The language servers must be told about the old path before it is overwritten below; the
    // file is opened with them again under its new path, once its language has been set anew.
    if (lsp) lsp->closed(file->path);
    // A file tab's id is built from its path, so the old id has to be kept to find the tab's place
    // in the layout.
    const QString oldId = file->id();
    // Moving "/w/a" to "/w/b" turns "/w/a/x.c" into "/w/b" plus "/x.c". If the file itself was
    // moved the rest is empty and the path is simply the new one.
    file->path = to + file->path.mid(from.size());
    layout.renameItem(oldId, file->id());
    if (activeId == oldId) activeId = file->id();
    applyLanguage(*file);
    openInLanguageServers(*file);
  }
  QSet<QString> moved;
  // Built as a second set, because changing a set while iterating over it is not allowed.
  for (const QString& dir : expanded) moved.insert(isUnder(dir, from) ? to + dir.mid(from.size()) : dir);
  expanded = moved;
  // Listings of the moved tree are dropped, not carried over to the new path.
  listings.removeIf([&](const auto& entry) { return isUnder(entry.key(), from); });
  layoutChanged();
}

QCoro::Task<void> AppState::delete_(QString path) {
  if (!fs) co_return;
  const std::shared_ptr<WorkspaceFs> target = fs;
  QPointer<AppState> self(this);
  try {
    QCoro::Task<void> deleting = target->delete_(path);
    co_await std::move(deleting);
  } catch (const std::exception& error) {
    if (self) toast(msg(error));
    co_return;
  }
  if (self) removed(path);
}

// A scratch workspace keeps its files in the window's own store, so there is nothing on disk to
// put in the trash.
bool AppState::deletesToTrash() const { return fs && !fs->isScratch(); }

QCoro::Task<bool> AppState::moveToTrash(QString path) {
  if (!deletesToTrash()) co_return false;
  QPointer<AppState> self(this);
  bool gone = false;
  try {
    // The leading "::" picks the free function; without it this method would call itself.
    gone = co_await ::moveToTrash(path);
  } catch (const std::exception&) {
    // An error counts as not moved and shows no toast here; the caller learns of it from the false
    // result, and the tabs stay open.
    gone = false;
  }
  if (!self || !gone) co_return false;
  removed(path);
  co_return true;
}

void AppState::removed(const QString& path) {
  // Goes backwards, since closing a tab shifts the ones after it. The index is signed so that the
  // loop can end below zero.
  for (int i = int(tabs.size()) - 1; i >= 0; --i) {
    const auto* file = dynamic_cast<const FileTab*>(tabs[i].get());
    if (file && isUnder(file->path, path)) closeTab(i, true);
  }
  refreshGitSoon();
  if (fs)
    asynckit::detach(refreshQuietly(fs->paths().dirname(path)),
                     QStringLiteral("listing a folder after a removal"));
}

// Gives the name itself if it is free, else the first free one with a number from 2 up. Nothing is
// reserved: the answer holds for the moment of the check. After the first wait only locals are
// used, so the window may close meanwhile.
QCoro::Task<QString> AppState::freeName(QString folder, QString name) {
  if (!fs) co_return name;
  const std::shared_ptr<WorkspaceFs> in = fs;
  if (!(co_await in->exists(in->paths().join(folder, name)))) co_return name;
  const qsizetype dot = name.lastIndexOf(u'.');
  // "photo.png" becomes "photo 2.png" and "a.tar.gz" becomes "a.tar 2.gz". A dot at the very start
  // begins no extension, so ".profile" becomes ".profile 2".
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  for (int n = 2;; ++n) {
    const QString candidate = stem + u' ' + QString::number(n) + extension;
    if (!(co_await in->exists(in->paths().join(folder, candidate)))) co_return candidate;
  }
}

// Takes the items one by one: each gets a free name, is copied from its source path where possible
// and otherwise written from its bytes. A failed item shows a toast and the others go on. The
// result holds only the paths that arrived, also when the window closes halfway.
QCoro::Task<QStringList> AppState::importDropped(QList<DroppedItem> items, QString folder) {
  QStringList added;
  if (!fs || items.isEmpty()) co_return added;
  const std::shared_ptr<WorkspaceFs> into = fs;
  QPointer<AppState> self(this);
  const auto& text = AppLocalizations::current();
  for (const DroppedItem& item : items) {
    // The name is joined to the folder: one that is not a single entry could land outside it.
    if (!isPlainEntryName(item.name)) {
      toast(text.notAFileName(item.name));
      continue;
    }
    QString target;
    try {
      const QString name = co_await freeName(folder, item.name);
      if (!self) co_return added;
      target = into->paths().join(folder, name);
      // A direct copy needs a workspace on disk and a source path. If it reports false, a file
      // falls through to the byte reader below, while a folder is cleaned up and refused.
      if (!into->isScratch() && item.sourcePath && !item.sourcePath->isEmpty()) {
        const bool copied = co_await copyIn(*item.sourcePath, target);
        if (!self) co_return added;
        if (copied) {
          added.append(target);
          continue;
        }
        // A tree copied in part is taken away again: the name was free, so
        // nothing there was the user's before.
        if (item.isDir) {
          QCoro::Task<void> cleaning = into->delete_(target);
          co_await std::move(cleaning);
          if (!self) co_return added;
        }
      }
      if (item.isDir) {
        toast(text.foldersCantBeCopiedHere(item.name));
        continue;
      }
      // A drop may come without a reader. Throwing here leads to the same toast as any other
      // failed copy.
      if (!item.bytes) throw std::runtime_error("nothing to read");
      QCoro::Task<QByteArray> reading = item.bytes();
      const QByteArray bytes = co_await std::move(reading);
      if (!self) co_return added;
      // A scratch workspace keeps text: its writeBytes refuses what is not UTF-8.
      QCoro::Task<void> writing = into->writeBytes(target, bytes);
      co_await std::move(writing);
      if (!self) co_return added;
      added.append(target);
    } catch (const std::exception& error) {
      // The error may have come after a wait, so the window is checked before the toast.
      if (!self) co_return added;
      toast(text.couldntCopy(item.name, msg(error)));
    }
  }
  refreshGitSoon();
  expanded.insert(folder);
  QCoro::Task<void> listing = refresh(folder);
  co_await std::move(listing);
  co_return added;
}
