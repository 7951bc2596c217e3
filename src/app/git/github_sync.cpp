/*
 * Keeps a workspace in step with a GitHub branch through the REST API alone, with no git program
 * or repository data on disk. A stored SyncState holds the commit, its tree and the blob id and
 * mode of each path; local files are hashed the way git hashes blobs and compared with it. Cloning
 * fills that state, and forWorkspace loads it to make the backend. Status, commit, pull and
 * checkout then work from the comparison. Commit, pull and checkout replace the recorded commit
 * only once their transfers have succeeded, then save it under the workspace's id.
 */
#include "git/github_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>

#include "core/blob_store.h"
#include "git/github_account.h"
#include "l10n/gen/app_localizations.h"
#include "workspace/fs.h"
#include "workspace/fs_messages.h"

namespace {

// The file modes git trees use for submodules and symbolic links. Neither is written to the
// workspace; such paths are recorded as skipped.
const QString kSubmodule = QStringLiteral("160000");
const QString kLink = QStringLiteral("120000");
// Size limits for downloadWorker: 50 MiB per file in a folder, 2 MiB in a scratch workspace. A
// file of exactly the limit is still fetched, since the test is greater-than.
constexpr qint64 kMaxFolderBytes = 52'428'800;
constexpr qint64 kMaxScratchBytes = 2'097'152;

QCoro::Task<std::shared_ptr<BlobStore>> syncStore() { return openStore(QStringLiteral("github-sync")); }

// Encodes the slash too, so a branch "feature/x" becomes "feature%2Fx" and stays a single path
// segment.
QString encodeComponent(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

}  // namespace

// ---- Stored state ----

QString SyncState::encode() const {
  // Each path maps to a two-item array, blob id first and mode second; decode reads them by
  // position.
  JsonNode files = JsonNode::object();
  for (const QString& p : this->files.paths()) {
    const SyncFile* f = this->files.find(p);
    files.set(p, JsonNode::array({f->sha, f->mode}));
  }
  JsonNode skippedList = JsonNode::array();
  for (const QString& p : skipped.items()) skippedList.append(p);
  JsonNode pickedList = JsonNode::array();
  for (const QString& p : picked.items()) pickedList.append(p);
  return writeJson(JsonNode::object({{"owner", repo.owner},
                                     {"name", repo.name},
                                     {"branch", branch},
                                     {"commit", commit},
                                     {"tree", tree},
                                     {"files", files},
                                     {"skipped", skippedList},
                                     {"picked", pickedList}}));
}

// Rejects the whole text when a required field is missing or has the wrong type, so a caller gets
// a complete state or none.
std::optional<SyncState> SyncState::decode(const QString& text) {
  const std::optional<JsonNode> parsed = parseJsonOrdered(text);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const JsonNode& o = *parsed;
  for (const char* key : {"owner", "name", "branch", "commit", "tree"})
    if (!o[key].isString()) return std::nullopt;
  if (!o["files"].isObject()) return std::nullopt;
  SyncState s;
  s.repo = RepoRef{o["owner"].toString(), o["name"].toString(), std::nullopt};
  s.branch = o["branch"].toString();
  s.commit = o["commit"].toString();
  s.tree = o["tree"].toString();
  for (const auto& [path, value] : o["files"].members()) {
    if (!value.isArray() || value.items().size() < 2 || !value.items()[0].isString() ||
        !value.items()[1].isString())
      return std::nullopt;
    s.files.set(path, SyncFile{value.items()[0].toString(), value.items()[1].toString()});
  }
  for (const char* key : {"skipped", "picked"}) {
    const JsonNode& list = o[key];
    // A null list counts as empty; any other value that is not an array rejects the state.
    if (list.isNull()) continue;
    if (!list.isArray()) return std::nullopt;
    OrderedPaths& into = QLatin1String(key) == QLatin1String("skipped") ? s.skipped : s.picked;
    for (const JsonNode& item : list.items()) {
      if (!item.isString()) return std::nullopt;
      into.add(item.toString());
    }
  }
  return s;
}

// Gives nullopt both when nothing is stored under the id and when the stored text does not decode.
QCoro::Task<std::optional<SyncState>> SyncState::load(QString id) {
  const auto store = co_await syncStore();
  const std::optional<QString> text = co_await store->read(id);
  if (!text) co_return std::nullopt;
  co_return decode(*text);
}

QCoro::Task<void> SyncState::save(QString id) const {
  const QString text = encode();
  const auto store = co_await syncStore();
  co_await store->write(id, text);
}

// ---- Helpers ----

std::optional<QString> textOfBytes(const QByteArray& bytes) {
  // A NUL among the first 8000 bytes marks the content as binary. One further on gets past this
  // test and leaves the decision to the UTF-8 decoder.
  if (bytes.left(8000).contains('\0')) return std::nullopt;
  // Stateless makes a multi-byte sequence cut off at the end count as an error, instead of being
  // held back for a further call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Guards paths that come from a remote tree before they are joined to the workspace root. "a//b",
// "a/../b" and "sub/.GIT/config" are refused, while ".gitignore" passes because whole segments are
// compared.
bool isSafeTreePath(const QString& path) {
  if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(QChar(0)))
    return false;
  for (const QStringView segment : QStringView(path).split(u'/')) {
    if (segment.isEmpty() || segment == u"." || segment == u"..") return false;
    if (segment.compare(QLatin1String(".git"), Qt::CaseInsensitive) == 0) return false;
  }
  return true;
}

// Computes git's own object id: SHA-1 over a header, a NUL byte and the content. For the five
// bytes "hello" the input is "blob 5", NUL, "hello". The header must stay exact, or no local id
// would match the ids GitHub lists.
QString blobId(const QByteArray& bytes) {
  QCryptographicHash hash(QCryptographicHash::Sha1);
  hash.addData("blob " + QByteArray::number(bytes.size()));
  hash.addData(QByteArrayView("\0", 1));
  hash.addData(bytes);
  return QString::fromLatin1(hash.result().toHex());
}

// Resolves the ref to a commit first and then asks for the tree by its id, so the commit, tree and
// file list belong together even if the branch moves between the two requests.
QCoro::Task<FetchedTree> fetchTree(GitHubApi api, RepoRef repo, QString ref) {
  const QString base = QStringLiteral("/repos/") + repo.toString();
  const QJsonValue commit = co_await api.getJson(base + "/commits/" + encodeComponent(ref));
  FetchedTree out;
  out.commit = commit["sha"].toString();
  out.tree = commit["commit"]["tree"]["sha"].toString();
  const QJsonValue tree = co_await api.getJson(base + "/git/trees/" + out.tree + "?recursive=1");
  // A truncated listing lacks files, and callers would take the absent paths for deleted ones, so
  // it is refused as a whole.
  if (tree["truncated"].toBool())
    throw GitHubException(AppLocalizations::current().isTooBigToOpenIn(repo.toString()));
  for (const QJsonValue item : tree["tree"].toArray()) {
    const QString type = item["type"].toString();
    // Folder entries are dropped because the recursive listing already gives full paths. "commit"
    // entries are submodules; they stay in the list so that they can be recorded as skipped.
    if (type != QLatin1String("blob") && type != QLatin1String("commit")) continue;
    out.files.append(TreeFile{item["path"].toString(), item["sha"].toString(), item["mode"].toString(),
                              qint64(item["size"].toDouble())});
  }
  co_return out;
}

namespace {

// Shared by all workers of one download. The state pointer is borrowed, so its owner must outlive
// the last worker.
struct DownloadJob {
  GitHubApi api;
  RepoRef repo;
  std::shared_ptr<WorkspaceFs> fs;
  QString commit;
  QList<TreeFile> queue;
  SyncState* state;
  CloneProgress onProgress;
  int total = 0;
  int done = 0;
  QList<QPair<QString, QString>> texts;  // scratch workspace: collected, stored once
  std::exception_ptr firstError;
};

// Takes entries off the shared queue until it is empty. An entry is removed before the first
// suspension, so no two workers fetch the same one. An exception ends this worker alone; the
// others go on with the queue.
QCoro::Task<void> downloadWorker(std::shared_ptr<DownloadJob> job) {
  const bool scratch = job->fs->isScratch();
  const qint64 limit = scratch ? kMaxScratchBytes : kMaxFolderBytes;
  try {
    while (!job->queue.isEmpty()) {
      const TreeFile entry = job->queue.takeLast();
      // Skipped entries are recorded here as well: the files list mirrors the remote tree, and the
      // skipped list keeps changes() from reporting their absence as a deletion.
      job->state->files.set(entry.path, SyncFile{entry.sha, entry.mode});
      // Git refuses such paths too: they would reach outside the workspace or into a repository's data.
      if (entry.mode == kSubmodule || entry.mode == kLink || entry.size > limit ||
          !isSafeTreePath(entry.path)) {
        job->state->skipped.add(entry.path);
      } else {
        const QByteArray bytes = co_await job->api.blob(job->repo, entry.sha, job->commit, entry.path);
        // A scratch workspace takes text only, so content that fails textOfBytes is skipped rather
        // than stored damaged.
        if (scratch) {
          const std::optional<QString> text = textOfBytes(bytes);
          if (text)
            job->texts.append({u'/' + entry.path, *text});
          else
            job->state->skipped.add(entry.path);
        } else {
          const QString target = job->fs->paths().join(job->fs->root(), entry.path);
          co_await job->fs->writeBytes(target, bytes);
        }
      }
      // Skipped entries count as done too, so progress reaches the total when every entry is
      // handled.
      ++job->done;
      if (job->onProgress) job->onProgress(job->done, job->total);
    }
  } catch (...) {
    // Keeps the first failure and does not throw: downloadEntries has to wait for the remaining
    // workers before it reports.
    if (!job->firstError) job->firstError = std::current_exception();
  }
}

}  // namespace

// Records every entry it handles in the caller's state but does not save it; the caller saves
// after success. After a failure a folder keeps the files already written, whereas a scratch
// workspace has received none, since its texts are stored at the very end.
QCoro::Task<void> downloadEntries(GitHubApi api, RepoRef repo, std::shared_ptr<WorkspaceFs> fs,
                                  QString commit, QList<TreeFile> entries, SyncState* state,
                                  CloneProgress onProgress) {
  // The initialiser follows the field order of DownloadJob: after the callback come total, done,
  // the empty text list and no error.
  auto job = std::make_shared<DownloadJob>(DownloadJob{
      api, repo, fs, commit, entries, state, std::move(onProgress), int(entries.size()), 0, {}, nullptr});
  std::vector<QCoro::Task<void>> workers;
  workers.reserve(8);
  // QCoro tasks start when they are called, so all eight run side by side and the loop below only
  // collects them.
  for (int k = 0; k < 8; ++k) workers.push_back(downloadWorker(job));
  for (auto& w : workers) co_await std::move(w);
  // Rethrown only after every worker has finished, because they still write through the state
  // pointer until then.
  if (job->firstError) std::rethrow_exception(job->firstError);
  if (fs->isScratch()) {
    // The cast relies on a workspace that reports itself as scratch being a MemoryFs.
    auto* memory = static_cast<MemoryFs*>(fs.get());
    co_await memory->putAll(job->texts);
  }
}

// Returns how many files were skipped. The state is saved last, so a clone that fails midway
// stores no new state for this workspace.
QCoro::Task<int> cloneWithApi(GitHubApi api, RepoRef repo, std::shared_ptr<WorkspaceFs> fs,
                              CloneProgress onProgress) {
  const QJsonValue info = co_await api.getJson(QStringLiteral("/repos/") + repo.toString());
  // An explicitly named branch wins, then the repository's default branch, then "main" when the
  // answer names none.
  QString branch = repo.branch.value_or(QString());
  if (branch.isEmpty()) branch = info["default_branch"].toString();
  if (branch.isEmpty()) branch = QStringLiteral("main");
  const FetchedTree fetched = co_await fetchTree(api, repo, branch);
  SyncState state;
  state.repo = RepoRef{repo.owner, repo.name, std::nullopt};
  state.branch = branch;
  state.commit = fetched.commit;
  state.tree = fetched.tree;
  co_await downloadEntries(api, repo, fs, fetched.commit, fetched.files, &state, std::move(onProgress));
  co_await state.save(fs->id());
  co_return int(state.skipped.size());
}

// ---- The backend ----

GitHubSync::GitHubSync(std::shared_ptr<WorkspaceFs> fs, GitContext context, SyncState state)
    : fs_(std::move(fs)), context_(context), state_(std::move(state)) {}

// A null result means that no usable sync state is stored for this workspace.
QCoro::Task<std::shared_ptr<GitBackend>> GitHubSync::forWorkspace(std::shared_ptr<WorkspaceFs> fs,
                                                                  GitContext context) {
  std::optional<SyncState> state = co_await SyncState::load(fs->id());
  if (!state) co_return std::shared_ptr<GitBackend>();
  co_return std::make_shared<GitHubSync>(fs, context, std::move(*state));
}

QString GitHubSync::label() const { return AppLocalizations::current().githubInApp(); }

// Without an account the client has an empty token and no HTTP client. Longer operations such as
// commit and pull take one copy and so keep the same token throughout.
GitHubApi GitHubSync::api() const {
  GitHubAccount* account = context_.account;
  return account ? account->api() : GitHubApi(QString(), nullptr);
}

// Called first by commit and createBranch, the two operations that write to GitHub.
void GitHubSync::needSignIn() const {
  if (!context_.account || !context_.account->signedIn())
    throw GitHubException(AppLocalizations::current().signInToGithubToCommit());
}

QString GitHubSync::pathOf(const QString& relative) const { return fs_->paths().join(fs_->root(), relative); }

QCoro::Task<void> GitHubSync::save() { co_await state_.save(fs_->id()); }

QCoro::Task<QString> GitHubSync::headOf(QString branch) {
  // Each segment is encoded separately, so the slash in "feature/x" survives as part of the ref's
  // path.
  const QJsonValue ref = co_await api().getJson(repoPath() + "/git/ref/heads/" + encodePathSegments(branch));
  co_return ref["object"]["sha"].toString();
}

namespace {

// File stamps advance in ticks. A finer clock could read later than a stamp still being handed
// out, and the cache test in localOnDisk would then trust a file that can change under the same
// stamp.
qint64 nowCoarseNs() {
  // The clock the kernel stamps files with.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

QByteArray readAll(int dirFd, const char* name, qint64 size, bool* ok) {
  *ok = false;
  // O_NOFOLLOW makes the open fail if the name was swapped for a link after it was examined.
  const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  QByteArray bytes;
  bytes.resize(size);
  qint64 got = 0;
  while (true) {
    // Also runs once for an unchanged file: a 10-byte file fills its buffer, gets more room, and
    // the next read returns 0 to signal the end. An empty file needs the room at once, as a read
    // of zero bytes would say nothing.
    if (got == bytes.size()) bytes.resize(bytes.size() + 65536);  // it grew meanwhile
    const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    got += n;
  }
  ::close(fd);
  // Cuts the buffer to what was read, which also handles a file that shrank since its size was
  // taken.
  bytes.resize(got);
  *ok = true;
  return bytes;
}

}  // namespace

// Hashes the regular files below the root, reusing ids from the previous walk where size,
// modification time and inode all agree. The cache is rebuilt on each walk, so entries of vanished
// files drop out.
GitHubSync::Local GitHubSync::localOnDisk() {
  Local out;
  QHash<QString, Seen> seen;
  seen.reserve(seen_.size());
  hashed_ = 0;
  const qint64 started = nowCoarseNs();
  // Folders by descriptor, opened without following links, so the walk
  // never leaves the root.
  struct Folder {
    int fd;
    QString prefix;  // "" or "a/b/"
  };
  const int rootFd = ::open(QFile::encodeName(fs_->root()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return out;
  QList<Folder> pending{{rootFd, QString()}};
  while (!pending.isEmpty()) {
    const Folder folder = pending.takeFirst();
    // On success the directory stream owns the descriptor and closedir releases it; only the
    // failure branch may close it directly.
    DIR* dir = ::fdopendir(folder.fd);
    if (!dir) {
      ::close(folder.fd);
      continue;
    }
    QList<Folder> inner;
    while (dirent* e = ::readdir(dir)) {
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      struct stat st;
      // Examines the entry itself rather than a link's target, so links to files or folders fall
      // out at the regular-file test.
      if (::fstatat(folder.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const QString path = folder.prefix + QFile::decodeName(name);
      if (S_ISDIR(st.st_mode)) {
        if (qstrcmp(name, ".git") == 0) continue;
        // Subfolders are opened while the parent's descriptor is still valid; each waits in the
        // pending list with its own descriptor.
        const int fd = ::openat(folder.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) inner.append({fd, path + u'/'});
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;  // links, pipes, devices
      if (state_.skipped.contains(path)) continue;
      const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      const auto known = seen_.constFind(path);
      QString id;
      // The inode catches a file replaced by another of equal size and time, as a rename over it
      // can do.
      if (known != seen_.cend() && known->size == st.st_size && known->mtimeNs == mtime &&
          known->inode == quint64(st.st_ino)) {
        id = known->id;
      } else {
        bool ok = false;
        const QByteArray bytes = readAll(folder.fd, name, st.st_size, &ok);
        if (!ok) continue;
        id = blobId(bytes);
        ++hashed_;
      }
      // A file stamped in the tick the walk began may change again without
      // a new stamp: hash it again next time.
      if (mtime < started) seen.insert(path, Seen{st.st_size, mtime, quint64(st.st_ino), id});
      out.order.append(path);
      out.ids.insert(path, id);
    }
    ::closedir(dir);
    // Depth first, in listing order.
    for (qsizetype k = inner.size() - 1; k >= 0; --k) pending.prepend(inner[k]);
  }
  seen_ = std::move(seen);
  return out;
}

// Scratch workspaces are walked through the asynchronous file interface and hashed in full each
// time, without the cache.
QCoro::Task<GitHubSync::Local> GitHubSync::local() {
  if (!fs_->isScratch()) co_return localOnDisk();
  Local out;
  std::shared_ptr<WorkspaceFs> fs = fs_;
  QStringList folders{fs->root()};
  while (!folders.isEmpty()) {
    const QString dir = folders.takeFirst();
    const QList<FsEntry> entries = co_await fs->list(dir);
    QStringList inner;
    for (const FsEntry& e : entries) {
      if (e.isDir) {
        if (e.name != QLatin1String(".git")) inner.append(e.path);
        continue;
      }
      // Brings the path into the form tree entries use: "/a/b" becomes "a/b". Otherwise no lookup
      // in the recorded files would match.
      QString path = fs->relative(e.path);
      path.replace(u'\\', u'/');
      if (path.startsWith(u'/')) path.remove(0, 1);
      if (state_.skipped.contains(path)) continue;
      QByteArray bytes;
      try {
        bytes = co_await fs->readBytes(e.path);
      } catch (const std::exception&) {
        continue;
      }
      out.order.append(path);
      out.ids.insert(path, blobId(bytes));
    }
    folders = inner + folders;
  }
  co_return out;
}

// Compares the local files with the recorded commit, not with GitHub's present state. A path
// missing from the record is added, one with another blob id is modified, and a recorded path that
// is neither present nor skipped is deleted.
QCoro::Task<QList<GitChange>> GitHubSync::changes() {
  const Local here = co_await local();
  QList<GitChange> out;
  for (const QString& path : here.order) {
    const SyncFile* base = state_.files.find(path);
    if (!base)
      out.append({path, ChangeKind::added, false});
    else if (base->sha != here.ids.value(path))
      out.append({path, ChangeKind::modified, false});
  }
  for (const QString& path : state_.files.paths())
    if (!here.ids.contains(path) && !state_.skipped.contains(path))
      out.append({path, ChangeKind::deleted, false});
  for (auto& c : out) c.staged = state_.picked.contains(c.path);
  // Sorting makes the result independent of the order in which folders were listed.
  std::sort(out.begin(), out.end(), [](const GitChange& a, const GitChange& b) { return a.path < b.path; });
  co_return out;
}

QCoro::Task<GitStatus> GitHubSync::status() {
  const QList<GitChange> current = co_await changes();
  QSet<QString> changed;
  for (const auto& c : current) changed.insert(c.path);
  // Picks whose change has gone, for example after an edit was undone, are dropped here. The loop
  // runs over a copy because it removes from the list; the pruned list reaches the store with the
  // next save.
  const QStringList picked = state_.picked.items();
  for (const QString& p : picked)
    if (!changed.contains(p)) state_.picked.remove(p);
  GitStatus status;
  status.branch = state_.branch;
  status.upstream = QStringLiteral("origin/") + state_.branch;
  status.changes = current;
  co_return status;
}

// Staging only remembers paths. Content is read when commit runs, so edits made after staging are
// included.
QCoro::Task<void> GitHubSync::stage(QStringList paths) {
  for (const QString& p : paths) state_.picked.add(p);
  co_await save();
}

QCoro::Task<void> GitHubSync::unstage(QStringList paths) {
  for (const QString& p : paths) state_.picked.remove(p);
  co_await save();
}

// A path absent from the recorded commit is deleted; any other gets the recorded blob back. If one
// path fails, those before it stay restored, but no pick is removed.
QCoro::Task<void> GitHubSync::discard(QStringList paths) {
  std::shared_ptr<WorkspaceFs> fs = fs_;
  for (const QString& path : paths) {
    const SyncFile* entry = state_.files.find(path);
    if (!entry) {
      co_await fs->delete_(pathOf(path));
      continue;
    }
    if (!isSafeTreePath(path)) continue;
    // Copied because the pointer leads into state_.files, which may change while the download is
    // suspended.
    const SyncFile base = *entry;
    const QByteArray bytes = co_await api().blob(state_.repo, base.sha, state_.commit, path);
    if (fs->isScratch()) {
      QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      const QString text = decoder.decode(bytes);
      if (decoder.hasError()) throw UserError(fs_messages::looksLikeABinaryFile(path));
      co_await fs->writeText(pathOf(path), text);
    } else {
      co_await fs->writeBytes(pathOf(path), bytes);
    }
  }
  for (const QString& p : paths) state_.picked.remove(p);
  co_await save();
}

// Builds the commit through the API in order: blobs, tree, commit, then the branch ref. The branch
// is untouched until the last request, and the local record changes only after that one succeeds.
QCoro::Task<void> GitHubSync::commit(QString message, std::optional<QStringList> only) {
  needSignIn();
  const QList<GitChange> current = co_await changes();
  QSet<QString> selection;
  // An explicit list wins even when it is empty, which then ends in the no-changes error. Next
  // come the picked paths, and with no picks every change is taken.
  if (only)
    selection = QSet<QString>(only->begin(), only->end());
  else if (!state_.picked.isEmpty())
    selection = QSet<QString>(state_.picked.items().begin(), state_.picked.items().end());
  else
    for (const auto& c : current) selection.insert(c.path);
  QList<GitChange> chosen;
  for (const auto& c : current)
    if (selection.contains(c.path)) chosen.append(c);
  const auto& t = AppLocalizations::current();
  if (chosen.isEmpty()) throw UserError(t.thereAreNoChangesToCommit());
  // Checked before uploading, so that work based on an outdated commit is refused early.
  if (co_await headOf(state_.branch) != state_.commit)
    throw UserError(t.hasNewCommitsOnGithubPull(state_.branch));

  GitHubApi client = api();
  std::shared_ptr<WorkspaceFs> fs = fs_;
  JsonNode items = JsonNode::array();
  QHash<QString, SyncFile> written;
  for (const auto& c : chosen) {
    const SyncFile* entry = state_.files.find(c.path);
    // A modified file keeps its recorded mode, such as 100755 for an executable; a new file
    // becomes a plain 100644.
    const QString mode = entry ? entry->mode : QStringLiteral("100644");
    if (c.kind == ChangeKind::deleted) {
      // A null sha tells GitHub to remove this path from the base tree.
      items.append(JsonNode::object({{"path", c.path}, {"mode", mode}, {"type", "blob"}, {"sha", nullptr}}));
      continue;
    }
    const QByteArray bytes = co_await fs->readBytes(pathOf(c.path));
    // Base64 carries arbitrary bytes, which a JSON string could not.
    const JsonNode blobBody =
        JsonNode::object({{"content", QString::fromLatin1(bytes.toBase64())}, {"encoding", "base64"}});
    const QJsonValue blob = co_await client.postJson(repoPath() + "/git/blobs", blobBody);
    const QString sha = blob["sha"].toString();
    items.append(JsonNode::object({{"path", c.path}, {"mode", mode}, {"type", "blob"}, {"sha", sha}}));
    written.insert(c.path, SyncFile{sha, mode});
  }
  // Paths not listed are inherited from base_tree, so only the chosen changes are sent.
  const JsonNode treeBody = JsonNode::object({{"base_tree", state_.tree}, {"tree", items}});
  const QJsonValue tree = co_await client.postJson(repoPath() + "/git/trees", treeBody);
  JsonNode commitBody = JsonNode::object({{"message", message},
                                          {"tree", tree["sha"].toString()},
                                          {"parents", JsonNode::array({state_.commit})}});
  GitHubAccount* account = context_.account;
  if (!account->login().isEmpty())
    commitBody.set("author",
                   JsonNode::object({{"name", account->authorName()}, {"email", account->authorEmail()}}));
  const QJsonValue made = co_await client.postJson(repoPath() + "/git/commits", commitBody);
  const QString newCommit = made["sha"].toString();
  try {
    // Without force GitHub accepts only a fast-forward. This catches a push that arrived after the
    // head check above, and the 422 answer is turned into the same advice to pull.
    const JsonNode move = JsonNode::object({{"sha", newCommit}, {"force", false}});
    co_await client.patchJson(repoPath() + "/git/refs/heads/" + state_.branch, move);
  } catch (const GitHubException& e) {
    if (e.statusCode() == 422) throw UserError(t.hasNewCommitsOnGithubPull(state_.branch));
    throw;
  }
  state_.commit = newCommit;
  state_.tree = tree["sha"].toString();
  for (const auto& c : chosen) {
    if (c.kind == ChangeKind::deleted)
      state_.files.remove(c.path);
    else
      state_.files.set(c.path, written.value(c.path));
  }
  // Clears the whole selection, including picked paths that turned out to have no change.
  for (const QString& p : selection) state_.picked.remove(p);
  co_await save();
}

// Compares three ids per path: recorded, local and remote. With recorded A, local A and remote B
// the file is updated; with local C it is a conflict and the local file stays as it is.
QCoro::Task<QString> GitHubSync::pull() {
  const auto& t = AppLocalizations::current();
  if (co_await headOf(state_.branch) == state_.commit) co_return t.alreadyUpToDate();
  GitHubApi client = api();
  std::shared_ptr<WorkspaceFs> fs = fs_;
  const FetchedTree remote = co_await fetchTree(client, state_.repo, state_.branch);
  const Local here = co_await local();
  SyncFiles files;
  QStringList conflicts;
  int updated = 0;
  QSet<QString> remotePaths;
  for (const TreeFile& entry : remote.files) {
    remotePaths.insert(entry.path);
    const SyncFile* base = state_.files.find(entry.path);
    const auto local = here.ids.constFind(entry.path);
    const bool hasLocal = local != here.ids.cend();
    // Untouched here means either absent from both record and disk, as with a file new on GitHub,
    // or present with the recorded content.
    const bool unchanged = (!base && !hasLocal) || (base && hasLocal && *local == base->sha);
    if ((base && base->sha == entry.sha) || (hasLocal && *local == entry.sha)) {
      // nothing to bring in
    } else if (unchanged) {
      if (entry.mode == kSubmodule || entry.mode == kLink || !isSafeTreePath(entry.path)) {
        state_.skipped.add(entry.path);
      } else {
        const QByteArray bytes = co_await client.blob(state_.repo, entry.sha, remote.commit, entry.path);
        if (fs->isScratch()) {
          const std::optional<QString> text = textOfBytes(bytes);
          if (!text) {
            state_.skipped.add(entry.path);
          } else {
            co_await fs->writeText(pathOf(entry.path), *text);
            ++updated;
          }
        } else {
          co_await fs->writeBytes(pathOf(entry.path), bytes);
          ++updated;
        }
      }
    } else {
      conflicts.append(entry.path);
    }
    // The remote entry is recorded for conflicts too, so a kept local file then shows as a change
    // against the pulled commit.
    files.set(entry.path, SyncFile{entry.sha, entry.mode});
  }
  for (const QString& path : state_.files.paths()) {
    if (remotePaths.contains(path)) continue;
    const SyncFile* base = state_.files.find(path);
    const auto local = here.ids.constFind(path);
    // A file deleted on GitHub is removed here only if its content is still the recorded one. An
    // edited copy is kept as a conflict, and one already gone needs nothing.
    if (local != here.ids.cend() && *local == base->sha) {
      if (isSafeTreePath(path)) {
        co_await fs->delete_(pathOf(path));
        ++updated;
      }
    } else if (local != here.ids.cend()) {
      conflicts.append(path);
    }
  }
  // The recorded commit moves only now. If a transfer above throws, the next pull starts from the
  // old commit, and files already written match the remote id and are not fetched again.
  state_.commit = remote.commit;
  state_.tree = remote.tree;
  state_.files = files;
  co_await save();
  QString message = t.pulledFilesUpdated(state_.branch, updated);
  if (!conflicts.isEmpty())
    message = t.changedBothHereAndOnGithub(message, conflicts.size(),
                                           conflicts.mid(0, 3).join(QStringLiteral(", ")),
                                           conflicts.size() > 3 ? QStringLiteral("\u2026") : QString());
  co_return message;
}

QCoro::Task<QStringList> GitHubSync::branches() {
  const QJsonValue answer = co_await api().getJson(repoPath() + "/branches?per_page=100");
  QStringList names;
  for (const QJsonValue b : answer.toArray()) names.append(b["name"].toString());
  co_return names;
}

// Refuses to start while anything differs from the recorded commit, new files included, since
// switching deletes and overwrites files.
QCoro::Task<void> GitHubSync::checkout(QString branch) {
  const QList<GitChange> current = co_await changes();
  if (!current.isEmpty()) throw UserError(AppLocalizations::current().commitOrDiscardYourChangesBefore());
  GitHubApi client = api();
  std::shared_ptr<WorkspaceFs> fs = fs_;
  const FetchedTree target = co_await fetchTree(client, state_.repo, branch);
  QSet<QString> targetPaths;
  for (const auto& e : target.files) targetPaths.insert(e.path);
  for (const QString& path : state_.files.paths()) {
    // Skipped paths were not written by the download, so a local file of that name is left alone.
    if (targetPaths.contains(path) || state_.skipped.contains(path) || !isSafeTreePath(path)) continue;
    try {
      co_await fs->delete_(pathOf(path));
    } catch (const std::exception&) {
      // a file that will not go stays; the new state no longer lists it
    }
  }
  // Built apart from state_, which stays in force until all downloads have succeeded.
  SyncState next;
  next.repo = state_.repo;
  next.branch = branch;
  next.commit = target.commit;
  next.tree = target.tree;
  QList<TreeFile> fetch;
  for (const TreeFile& e : target.files) {
    const SyncFile* old = state_.files.find(e.path);
    // The same blob id means the same content, so the file on disk can stay and needs no download.
    if (old && old->sha == e.sha) {
      if (!state_.skipped.contains(e.path)) next.files.set(e.path, *old);
      continue;
    }
    fetch.append(e);
  }
  co_await downloadEntries(client, state_.repo, fs, target.commit, fetch, &next);
  state_ = std::move(next);
  co_await save();
}

// The branch starts at the recorded commit, not at the newest one on GitHub. Files and baseline
// therefore stay valid, and uncommitted changes carry over. The local branch name changes only
// after GitHub has accepted the ref.
QCoro::Task<void> GitHubSync::createBranch(QString name) {
  needSignIn();
  const JsonNode body = JsonNode::object({{"ref", "refs/heads/" + name}, {"sha", state_.commit}});
  co_await api().postJson(repoPath() + "/git/refs", body);
  state_.branch = name;
  co_await save();
}

// Gives nullopt for a path the recorded commit does not contain. Bytes that are not valid UTF-8
// come back as replacement characters, not as an error.
QCoro::Task<std::optional<QString>> GitHubSync::committedText(QString path) {
  const SyncFile* entry = state_.files.find(path);
  if (!entry) co_return std::nullopt;
  const SyncFile f = *entry;
  const QByteArray bytes = co_await api().blob(state_.repo, f.sha, state_.commit, path);
  co_return QString::fromUtf8(bytes);
}
