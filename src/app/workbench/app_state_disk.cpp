// Following the open files on disk: a change made outside reaches its tab, a
// clean tab by reloading, a tab with unsaved changes by a three-way merge.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include "agents/merge.h"
#include "asynckit/async.h"
#include "core/file_names.h"
#include "core/log.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {
// Lets a burst of events (a checkout, an editor's temporary file and rename)
// end before the files are read.
constexpr int kDiskSettleMs = 50;
// The shown folders watched at most: each takes one of the user's inotify watches.
constexpr int kMaxWatchedFolders = 256;

// QFileSystemWatcher names what it watches through QFile, which cannot hold a
// name that is not UTF-8 (core/file_names.h): such a file or folder is watched
// through a descriptor kept open for it, by the name the system gives that
// descriptor, and reported by its own path.
class DiskWatcher : public QFileSystemWatcher {
 public:
  using QFileSystemWatcher::QFileSystemWatcher;
  ~DiskWatcher() override {
    for (const Alias& a : std::as_const(aliases_)) ::close(a.fd);
  }

  // What the watcher holds, as paths.
  QSet<QString> watched() const {
    QSet<QString> out;
    for (const QString& p : files() + directories()) out.insert(pathOf(p));
    return out;
  }
  QString pathOf(const QString& watchedName) const { return byName_.value(watchedName, watchedName); }

  // Watches `path` when it exists; one whose descriptor names another file now
  // (replaced by a rename) is watched anew.
  void watch(const QString& path) {
    if (!holdsRawBytes(path)) {
      if (QFileInfo::exists(path)) addPath(path);
      return;
    }
    const int fd = ::open(nameToBytes(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    const QString name = QStringLiteral("/proc/self/fd/%1").arg(fd);
    aliases_.insert(path, Alias{fd, name});
    byName_.insert(name, path);
    addPath(name);
  }
  void unwatch(const QString& path) {
    const auto it = aliases_.constFind(path);
    if (it == aliases_.cend()) {
      removePath(path);
      return;
    }
    removePath(it->name);
    ::close(it->fd);
    byName_.remove(it->name);
    aliases_.erase(it);
  }
  bool stale(const QString& path) const {
    const auto it = aliases_.constFind(path);
    if (it == aliases_.cend()) return false;
    struct stat held, now;
    return ::fstat(it->fd, &held) != 0 || ::stat(nameToBytes(path).constData(), &now) != 0 ||
           held.st_ino != now.st_ino || held.st_dev != now.st_dev;
  }

 private:
  struct Alias {
    int fd;
    QString name;
  };
  QHash<QString, Alias> aliases_;
  QHash<QString, QString> byName_;
};
}  // namespace

std::shared_ptr<WorkspaceFs> AppState::diskOf(const FileTab& tab) const {
  const std::shared_ptr<WorkspaceFs> of = tab.fs ? tab.fs : fs;
  // A scratch workspace lives in its store: nothing outside changes it.
  return of && !of->isScratch() ? of : nullptr;
}

void AppState::syncDiskWatch() {
  QSet<QString> files;
  QSet<QString> dirs;
  for (const auto& tab : tabs) {
    const auto* file = dynamic_cast<const FileTab*>(tab.get());
    if (!file || !diskOf(*file)) continue;
    files.insert(file->path);
    dirs.insert(QFileInfo(file->path).absolutePath());
  }
  // A file made from a shell shows in the explorer without a Refresh.
  if (fs && !fs->isScratch()) {
    int shown = 0;
    for (const QString& folder : expanded) {
      if (++shown > kMaxWatchedFolders) break;
      dirs.insert(folder);
    }
  }
  if (files.isEmpty() && dirs.isEmpty() && !diskWatcher_) return;
  if (!diskWatcher_) {
    diskWatcher_ = new DiskWatcher(this);
    diskTimer_ = new QTimer(this);
    diskTimer_->setSingleShot(true);
    connect(diskTimer_, &QTimer::timeout, this, [this] {
      asynckit::detach(checkDisk(), QStringLiteral("reading files changed on disk"));
      if (!foldersPending_.isEmpty())
        asynckit::detach(relistChangedFolders(), QStringLiteral("listing folders changed on disk"));
    });
    connect(diskWatcher_, &QFileSystemWatcher::fileChanged, this, [this](const QString& name) {
      diskPending_.insert(static_cast<DiskWatcher*>(diskWatcher_)->pathOf(name));
      diskTimer_->start(kDiskSettleMs);
    });
    // A file replaced by a rename, or made again after a delete, shows in its
    // folder; the file's own watch went with the old file.
    connect(diskWatcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& name) {
      const QString dir = static_cast<DiskWatcher*>(diskWatcher_)->pathOf(name);
      for (const auto& tab : tabs)
        if (auto* file = dynamic_cast<FileTab*>(tab.get()); file && QFileInfo(file->path).absolutePath() == dir)
          diskPending_.insert(file->path);
      if (expanded.contains(dir)) foldersPending_.insert(dir);
      diskTimer_->start(kDiskSettleMs);
    });
  }
  auto* watcher = static_cast<DiskWatcher*>(diskWatcher_);
  const QSet<QString> wanted = files + dirs;
  QSet<QString> watched = watcher->watched();
  for (const QString& p : QSet<QString>(watched))
    if (!wanted.contains(p) || watcher->stale(p)) {
      watcher->unwatch(p);
      watched.remove(p);
    }
  for (const QString& p : wanted)
    if (!watched.contains(p)) watcher->watch(p);
}

QCoro::Task<void> AppState::checkDisk() {
  // One check at a time; what arrives meanwhile is read by the running one.
  if (diskChecking_) co_return;
  diskChecking_ = true;
  QPointer<AppState> self(this);
  while (!diskPending_.isEmpty()) {
    const QString path = *diskPending_.begin();
    diskPending_.erase(diskPending_.begin());
    // A save of the path checks the disk itself, and asks again once written.
    if (saving_.contains(path)) continue;
    FileTab* tab = fileTabAt(path);
    if (!tab) continue;
    const std::shared_ptr<WorkspaceFs> disk = diskOf(*tab);
    if (!disk) continue;
    QPointer<CodeController> editor(tab->controller.get());
    std::optional<QString> text;
    try {
      // A file deleted outside leaves its tab as it is, unsaved changes and all.
      if (co_await disk->exists(path)) text = co_await disk->readText(path);
    } catch (const std::exception& error) {
      if (self) log_.warn(QStringLiteral("workbench"), QStringLiteral("Couldn't read a file changed on disk"),
                          ErrorValue(error));
    }
    if (!self) co_return;
    if (!text || !editor || saving_.contains(path)) continue;
    if (FileTab* now = fileTabAt(path)) takeDiskText(*now, *text);
  }
  diskChecking_ = false;
  // Re-arms the watches of files replaced by a rename.
  syncDiskWatch();
}

QCoro::Task<void> AppState::relistChangedFolders() {
  const QSet<QString> folders = std::exchange(foldersPending_, {});
  QPointer<AppState> self(this);
  bool changed = false;
  for (const QString& folder : folders) {
    if (!expanded.contains(folder)) continue;
    const QList<FsEntry> before = listings.value(folder);
    try {
      QCoro::Task<void> listing = refresh(folder);
      co_await std::move(listing);
    } catch (const std::exception& error) {
      // A folder gone meanwhile: its parent's change lists it away.
      if (self) log_.warn(QStringLiteral("workbench"), QStringLiteral("Couldn't list a folder changed on disk"),
                          ErrorValue(error));
    }
    if (!self) co_return;
    changed = changed || listings.value(folder) != before;
  }
  // Our own file operations list their folder themselves and read the status: only what came
  // from outside reads it here.
  if (changed) refreshGitSoon();
}

bool AppState::takeDiskText(FileTab& tab, const QString& disk) {
  if (disk == tab.savedText()) return true;
  CodeController& editor = *tab.controller;
  if (!tab.dirty()) {
    editor.setValue(EditingValue{disk, TextSelection{}, TextRange{}}, EditKind::Reload);
    tab.setSavedText(disk);
    tab.diskCollision = false;
    notify();
    return true;
  }
  const std::optional<QString> merged = merge3(tab.savedText(), editor.text(), disk);
  if (!merged) {
    // The tab keeps the person's text; a save by hand now writes it over the file on purpose.
    tab.setSavedText(disk);
    tab.diskCollision = true;
    toast(tab.title() + QStringLiteral(" changed on disk where you have unsaved changes. Save to keep yours, "
                                       "or reopen it."));
    notify();
    return false;
  }
  const qsizetype base = std::clamp<qsizetype>(editor.selection().base, 0, merged->size());
  editor.setValue(EditingValue{*merged, TextSelection::caret(base), TextRange{}}, EditKind::Reload);
  tab.setSavedText(disk);
  notify();
  return true;
}
