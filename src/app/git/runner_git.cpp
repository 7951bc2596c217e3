/*
 * Runs git on a remote runner for files that are edited locally. An operation first takes its
 * workspace's turn, and the helpers it calls take none, because a second turn inside the first
 * would wait for itself. Most operations then compare blob ids on both sides and send changed text
 * and deletions along with the git command. Commands that rewrite files are bracketed by two
 * listings of the runner, and the difference is copied back unless the local file has changed
 * meanwhile. Push and pull end by storing the runner's HEAD as the workspace's sync state.
 */
#include "git/runner_git.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <deque>

#include "asynckit/async.h"
#include "core/log.h"
#include "core/user_env_io.h"
#include "core/user_error.h"
#include "git/github.h"
#include "git/github_account.h"
#include "l10n/l10n.h"
#include "remote/runner_service.h"
#include "workspace/fs.h"
#include "workspace/fs_io.h"

namespace {

const QString kTag = QStringLiteral("git");
// Files copied back per shell call. Paths go out as arguments and contents return as output, so
// 250 files take three calls: 100, 100 and 50.
constexpr int kBatch = 100;

// One operation at a time per runner workspace, first come first served.
struct Queue {
  // Stays true while a turn is handed to a waiter; it drops to false only when a turn ends with
  // nobody waiting.
  bool busy = false;
  std::deque<asynckit::SharedCompletion<void>> waiting;
};

// One table for all backends, so two of them on the same runner and workspace wait for each other.
QHash<QString, std::shared_ptr<Queue>>& queues() {
  static QHash<QString, std::shared_ptr<Queue>> all;
  return all;
}

// Holds the queue for as long as it lives and releases it when destroyed, also when an operation
// throws. It can be moved but not copied, and a moved-from turn has a null queue, so the release
// happens once.
class Turn {
 public:
  explicit Turn(std::shared_ptr<Queue> q) : q_(std::move(q)) {}
  Turn(Turn&& other) noexcept : q_(std::exchange(other.q_, nullptr)) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  Turn& operator=(Turn&&) = delete;
  ~Turn() {
    if (!q_) return;
    if (q_->waiting.empty()) {
      q_->busy = false;
      return;
    }
    // Popped before it is completed, so a waiter that resumes at once finds itself already gone
    // from the queue. `busy` stays true, which keeps a newcomer from slipping in ahead of it.
    auto next = q_->waiting.front();
    q_->waiting.pop_front();
    next.complete();
  }

 private:
  std::shared_ptr<Queue> q_;
};

QCoro::Task<Turn> takeTurn(QString key) {
  std::shared_ptr<Queue>& slot = queues()[key];
  if (!slot) slot = std::make_shared<Queue>();
  // A copy of the pointer, not the reference: another key added to the table during the wait below
  // may move its entries.
  std::shared_ptr<Queue> q = slot;
  if (!q->busy) {
    q->busy = true;
    co_return Turn(q);
  }
  // The queue holds a copy that shares its completion with this one, so completing the queued copy
  // wakes this wait.
  asynckit::SharedCompletion<void> mine;
  q->waiting.push_back(mine);
  co_await mine.wait();
  co_return Turn(q);
}

QString blobOf(const QByteArray& bytes) { return blobId(bytes); }

// File times of a second's grain (some file systems) and a write right after a walk.
constexpr qint64 kRacyMs = 2000;

// Gives none for bytes that are not UTF-8. Stateless decoding also reports a sequence cut off at
// the end as an error instead of holding it for a next call. A zero byte is valid here.
std::optional<QString> strictText(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Marks a failed command in the result of an unchecked `sh`: exit code 1 comes back as a zero
// character followed by "1". Callers test for it with startsWith before using the text.
const QString kFailure = QString(QChar(0));

// A fixed argument list written as one line.
QStringList args(const char* line) { return QString::fromLatin1(line).split(u' '); }

}  // namespace

// Returns a reference so that the application can set the service. While it is null, forWorkspace
// gives no backend.
RunnerService*& RunnerGit::sharedRunners() {
  static RunnerService* runners = nullptr;
  return runners;
}

std::function<std::optional<QString>()>& RunnerGit::workspaceName() {
  static std::function<std::optional<QString>()> name;
  return name;
}

std::function<QCoro::Task<bool>()>& RunnerGit::localGit() {
  static std::function<QCoro::Task<bool>()> probe = [] { return hasGitProgram(); };
  return probe;
}

// Guards paths named by the runner before they are written or deleted locally. Whole segments are
// compared, so ".gitignore" passes while "src/.GIT/config" is refused; "a//b" and "a/" fail on
// their empty segment.
bool RunnerGit::isSafeRunnerPath(const QString& path) {
  if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(QChar(0))) return false;
  for (const QStringView part : QStringView(path).split(u'/')) {
    if (part.isEmpty() || part == u"." || part == u"..") return false;
    if (part.compare(QLatin1String(".git"), Qt::CaseInsensitive) == 0) return false;
  }
  return true;
}

// Gives a null backend when this way of running git does not apply: no service, workspace name or
// online runner, a git program here for a workspace on disk, or nothing to clone. A failed clone
// throws instead.
QCoro::Task<std::shared_ptr<GitBackend>> RunnerGit::forWorkspace(std::shared_ptr<WorkspaceFs> fs, GitContext context) {
  RunnerService* runners = sharedRunners();
  const std::optional<QString> name = workspaceName() ? workspaceName()() : std::nullopt;
  if (!runners || !fs || !name) co_return std::shared_ptr<GitBackend>();
  const std::optional<RunnerInfo> runner = runners->selected();
  if (!runner || !runner->online) co_return std::shared_ptr<GitBackend>();
  if (!fs->isScratch()) {
    // Copied, so that replacing the shared probe during the wait does not destroy the one being
    // run.
    auto probe = localGit();
    if (co_await probe()) co_return std::shared_ptr<GitBackend>();
  }
  std::optional<SyncState> sync = co_await SyncState::load(fs->id());
  auto backend = std::make_shared<RunnerGit>(fs, context, runners, *runner, *name, sync);
  const int code = co_await backend->ensureRepo();
  if (code == 0) co_return std::shared_ptr<GitBackend>(backend);
  // The setup script's own code for a folder that is no repository and has no address to clone
  // from.
  if (code == 90) co_return std::shared_ptr<GitBackend>();
  const QString repo = sync ? sync->repo.toString() : QString();
  throw UserError(AppLocalizations::current().couldntCloneOn(repo, runner->name));
}

RunnerGit::RunnerGit(std::shared_ptr<WorkspaceFs> fs, GitContext context, RunnerService* runners, RunnerInfo runner,
                     QString workspace, std::optional<SyncState> sync)
    : fs_(std::move(fs)),
      context_(context),
      runners_(runners),
      runner_(std::move(runner)),
      workspace_(std::move(workspace)),
      sync_(std::move(sync)) {}

QString RunnerGit::label() const { return AppLocalizations::current().gitOn(runner_.name); }

// The newline keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise share a
// queue.
QString RunnerGit::queueKey() const { return runner_.id + u'\n' + workspace_; }

QString RunnerGit::pathOf(const QString& relative) const { return fs_->paths().join(fs_->root(), relative); }

QMap<QString, QString> RunnerGit::env() const {
  // Makes git fail instead of waiting for a name and password that nobody can type.
  QMap<QString, QString> out{{QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")}};
  GitHubAccount* account = context_.account;
  // On a runner shared by someone else the token stays out of the environment; needsToken turns
  // that case into a message.
  if (!runner_.isOwner || !account || account->token().isEmpty()) return out;
  // Only requests to GitHub's web address carry the token.
  out.insert(QStringLiteral("GIT_CONFIG_COUNT"), QStringLiteral("1"));
  out.insert(QStringLiteral("GIT_CONFIG_KEY_0"),
             QStringLiteral("http.") + GitHubHosts::current().web + QStringLiteral("/.extraheader"));
  // Git reads numbered key and value pairs from the environment, as many as GIT_CONFIG_COUNT says,
  // so another pair needs a higher count. Passed this way, the header is not written to the
  // repository's config and does not show among the arguments.
  out.insert(QStringLiteral("GIT_CONFIG_VALUE_0"),
             QStringLiteral("AUTHORIZATION: basic ") +
                 QString::fromLatin1(("x-access-token:" + account->token()).toUtf8().toBase64()));
  return out;
}

QCoro::Task<RunnerGit::Ran> RunnerGit::run(QString script, QStringList args, InsertionOrderedMap<QString> files,
                                           QString stdinText) {
  if (!runners_) throw UserError(AppLocalizations::current().lostTheConnectionToTheRelay());
  std::shared_ptr<RelayLauncher> launcher = runners_->launcherFor(runner_, workspace_);
  LaunchSpec launch;
  launch.command = QStringLiteral("sh");
  // `sh -c` takes the word after the script as $0, so the caller's arguments start at $1 and "$@"
  // holds just those.
  launch.args = QStringList{QStringLiteral("-c"), script, QStringLiteral("velmora-git")} + args;
  launch.cwd = QStringLiteral("${workspaceFolder}");
  launch.env = env();
  launch.files = std::move(files);
  launch.stdin_ = stdinText;
  std::shared_ptr<RunningProcess> process = co_await launcher->start(std::move(launch));
  // Shared with the handlers, which keep the buffers alive for as long as they stay connected.
  auto out = std::make_shared<QString>();
  auto err = std::make_shared<QString>();
  QObject::connect(process.get(), &RunningProcess::stdoutText, process.get(), [out](const QString& t) { out->append(t); });
  QObject::connect(process.get(), &RunningProcess::stderrText, process.get(), [err](const QString& t) { err->append(t); });
  // Output is awaited to its end before the exit code, so that text still on its way when the
  // process exits is not lost.
  co_await process->outputEnded();
  const int code = co_await process->exitCode();
  co_return Ran{code, *out, *err};
}

// Gives stdout on exit code 0. Otherwise it throws with stderr, or with stdout when stderr is
// blank, as git reports "nothing to commit" there. With `check` off it returns the marked exit
// code instead of throwing.
QCoro::Task<QString> RunnerGit::sh(QString script, QStringList args, bool check, InsertionOrderedMap<QString> files,
                                   QString stdinText) {
  const Ran ran = co_await run(std::move(script), std::move(args), std::move(files), std::move(stdinText));
  if (ran.code == 0) co_return ran.out;
  if (!check) co_return kFailure + QString::number(ran.code);
  const QString err = ran.err.trimmed();
  throw UserError(err.isEmpty() ? ran.out.trimmed() : err);
}

QCoro::Task<QString> RunnerGit::git(QStringList gitArgs) {
  // "$@" keeps a path with spaces as one argument. With quotepath off, git prints non-ASCII names
  // as they are, so they compare equal to local names.
  const QString script = QStringLiteral("git -c core.quotepath=off \"$@\"");
  co_return co_await sh(script, std::move(gitArgs));
}

// Leaves an existing repository alone. Otherwise it initializes one in place, since `git clone`
// refuses a folder that has files, fetches the last 50 commits of the branch and checks it out by
// force, overwriting files in the way. The code of the first step that fails is the result.
QCoro::Task<int> RunnerGit::ensureRepo() {
  Turn turn = co_await takeTurn(queueKey());
  const QString url = sync_ ? sync_->repo.cloneUrl(GitHubHosts::current().web) : QString();
  const QString branch = sync_ && !sync_->branch.isEmpty() ? sync_->branch : QStringLiteral("main");
  const QString script = QStringLiteral(
      "if git rev-parse --git-dir >/dev/null 2>&1; then exit 0; fi\n"
      "[ -n \"$1\" ] || exit 90\n"
      "git init -q && git remote add origin \"$1\" &&\n"
      "git fetch -q --depth=50 origin \"+refs/heads/$2:refs/remotes/origin/$2\" &&\n"
      "git checkout -q -f -B \"$2\" \"origin/$2\" && git branch -q --set-upstream-to=\"origin/$2\"");
  const QStringList both{url, branch};
  // Uses `run`, not `sh`, because the caller tells exit codes apart.
  const Ran ran = co_await run(script, both);
  co_return ran.code;
}

// Lists the workspace's files with their blob ids. A workspace on disk is walked directly with a
// cache of earlier hashes; a scratch one is read through its file system and hashed in full each
// time.
QCoro::Task<RunnerGit::Ids> RunnerGit::local() {
  Ids out;
  std::shared_ptr<WorkspaceFs> fs = fs_;
  const OrderedPaths skipped = sync_ ? sync_->skipped : OrderedPaths();
  if (!fs->isScratch()) {
    // Taken before the first read, so a file written during the walk counts as too new to cache.
    const qint64 walked = QDateTime::currentMSecsSinceEpoch();
    // Built anew on each walk, so files that have vanished drop out of the cache.
    QHash<QString, Hashed> seen;
    // Read from disk without following links, so the walk never leaves the root: one lstat
    // per entry, its size and time of change from the same call.
    QStringList folders{QString()};
    const QByteArray root = QFile::encodeName(fs->root());
    while (!folders.isEmpty()) {
      const QString prefix = folders.takeFirst();
      const QByteArray dirPath = prefix.isEmpty() ? root : root + '/' + QFile::encodeName(prefix);
      DIR* dir = ::opendir(dirPath.constData());
      if (!dir) continue;
      struct Entry {
        QString name;
        struct stat st;
      };
      std::vector<Entry> entries;
      while (const dirent* d = ::readdir(dir)) {
        if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, "..")) continue;
        Entry e;
        // A link is reported as a link, neither folder nor regular file, so the checks below leave
        // it out.
        if (::fstatat(::dirfd(dir), d->d_name, &e.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        e.name = QFile::decodeName(d->d_name);
        entries.push_back(std::move(e));
      }
      ::closedir(dir);
      // readdir gives no fixed order; sorting makes the listing repeatable.
      std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
      QStringList inner;
      for (const Entry& e : entries) {
        const QString path = prefix.isEmpty() ? e.name : prefix + u'/' + e.name;
        if (S_ISDIR(e.st.st_mode)) {
          if (e.name != QLatin1String(".git")) inner.append(path);
          continue;
        }
        if (!S_ISREG(e.st.st_mode) || skipped.contains(path)) continue;
        const qint64 size = e.st.st_size;
        // Milliseconds, the unit of `walked`: 5 s and 250000000 ns give 5250.
        const qint64 modified = qint64(e.st.st_mtim.tv_sec) * 1000 + e.st.st_mtim.tv_nsec / 1000000;
        const auto known = hashed_.constFind(path);
        QString id;
        if (known != hashed_.cend() && known->size == size && known->modified == modified) {
          id = known->id;
        } else {
          QFile f(QFile::decodeName(dirPath) + u'/' + e.name);
          if (!f.open(QIODevice::ReadOnly)) continue;
          id = blobOf(f.readAll());
        }
        out.order.append(path);
        out.ids.insert(path, id);
        // A file changed again within the clock's grain of this walk could keep its size and
        // time: only older ones are trusted next time.
        if (walked - modified > kRacyMs) seen.insert(path, Hashed{size, modified, id});
      }
      // Subfolders go to the front, so a folder is finished before its next sibling: with "b"
      // waiting, "a" puts "a/x" and "a/y" ahead of it.
      folders = inner + folders;
    }
    hashed_ = std::move(seen);
    co_return out;
  }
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
      QString path = fs->relative(e.path);
      // Git's paths have no leading slash, and the two listings are matched by exact path.
      if (path.startsWith(u'/')) path.remove(0, 1);
      if (skipped.contains(path)) continue;
      QByteArray bytes;
      try {
        bytes = co_await fs->readBytes(e.path);
      } catch (const std::exception&) {
        continue;
      }
      out.order.append(path);
      out.ids.insert(path, blobOf(bytes));
    }
    folders = inner + folders;
  }
  co_return out;
}

// Lists the runner's regular files with their blob ids, leaving out links and ignored untracked
// files. The script prints the paths, a line "//", then the ids in the same order: unchanged "a"
// and edited "b" give a, b, //, id of a, id of b. Its scratch files sit inside .git, where they do
// not turn up as untracked files themselves.
QCoro::Task<RunnerGit::Ids> RunnerGit::remote() {
  // Tracked files git knows unchanged (after refreshing the index's file times) take their
  // ids from the index, as `git status` does; only changed and untracked files are hashed.
  const QString script = QStringLiteral(
      "git update-index -q --refresh >/dev/null 2>&1\n"
      "git -c core.quotepath=off diff-files --name-only > .git/velmora-dirty\n"
      "git -c core.quotepath=off ls-files -s | awk -v dirty=.git/velmora-dirty '\n"
      "  BEGIN { while ((getline line < dirty) > 0) skip[line] = 1 }\n"
      "  { path = $0; sub(/^[^\\t]*\\t/, \"\", path); split($0, f, \" \")\n"
      "    if ((f[1] == \"100644\" || f[1] == \"100755\") && f[3] == \"0\" && !(path in skip)) print path \"\\t\" f[2] }'"
      " > .git/velmora-clean\n"
      "{ cat .git/velmora-dirty; git -c core.quotepath=off ls-files -o --exclude-standard; } | sort -u |"
      " while IFS= read -r f; do\n"
      "  if [ -f \"$f\" ] && [ ! -L \"$f\" ]; then printf '%s\\n' \"$f\"; fi\n"
      "done > .git/velmora-files\n"
      "cut -f1 .git/velmora-clean; cat .git/velmora-files; echo '//'\n"
      "cut -f2 .git/velmora-clean; git hash-object --stdin-paths < .git/velmora-files");
  const QStringList none;
  const QString out = co_await sh(script, none);
  QStringList lines = out.split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  // No path git lists has this form, so the first match is the divider.
  const qsizetype mark = lines.indexOf(QStringLiteral("//"));
  const QStringList paths = mark < 0 ? lines : lines.mid(0, mark);
  const QStringList ids = mark < 0 ? QStringList() : lines.mid(mark + 1);
  Ids result;
  // Path and id are paired by position; a path without an id is dropped.
  for (qsizetype i = 0; i < std::min(paths.size(), ids.size()); ++i) {
    if (result.ids.contains(paths[i])) continue;
    result.order.append(paths[i]);
    result.ids.insert(paths[i], ids[i].trimmed());
  }
  co_return result;
}

// Makes the runner's files match the local ones, then runs git in the same shell call. The copy
// goes one way: nothing local changes here.
QCoro::Task<QString> RunnerGit::synced(QStringList gitArgs) {
  const Ids here = co_await local();
  const Ids there = co_await remote();
  std::shared_ptr<WorkspaceFs> fs = fs_;
  const OrderedPaths skipped = sync_ ? sync_->skipped : OrderedPaths();
  InsertionOrderedMap<QString> send;
  for (const QString& path : here.order) {
    // A path the runner lacks has an empty id there, so a new local file differs and is sent.
    if (there.ids.value(path) == here.ids.value(path)) continue;
    QByteArray bytes;
    try {
      bytes = co_await fs->readBytes(pathOf(path));
    } catch (const std::exception&) {
      continue;
    }
    // Only text travels; the runner's copy of anything else stays as it is.
    if (std::optional<QString> text = strictText(bytes)) send.set(path, *text);
  }
  QString deletions;
  // Files the runner has and the workspace lacks were deleted locally. Skipped ones were never
  // brought here, so their absence means nothing.
  for (const QString& path : there.order)
    if (!here.ids.contains(path) && !skipped.contains(path)) deletions += path + u'\n';
  // Deletions arrive on stdin, where their number is not bound by the limit on argument length.
  // The semicolon runs git whatever the loop returned, and git's exit code is the one `sh` checks.
  const QString script = QStringLiteral(
      "while IFS= read -r p; do [ -n \"$p\" ] && rm -f -- \"$p\"; done; git -c core.quotepath=off \"$@\"");
  co_return co_await sh(script, std::move(gitArgs), true, std::move(send), deletions);
}

// pullBack asks this before it accepts a path for writing or deletion; a scratch workspace skips
// the disk checks.
bool RunnerGit::staysInside(const QString& relative) const {
  if (fs_->isScratch()) return true;
  // The target itself must not be a link; what holds it must be inside the root on the disk.
  const QString path = pathOf(relative);
  return !QFileInfo(path).isSymLink() && landsInside(path, fs_->root(), Reach::entry);
}

// Copies to the workspace what a git command changed on the runner. `before` must be a listing
// taken after the local files were sent and before the command ran. If a file went from id A to B
// on the runner, a local A is replaced, a local B needs nothing, and a local C is kept.
QCoro::Task<void> RunnerGit::pullBack(Ids before) {
  const auto& l10n = AppLocalizations::current();
  const Ids after = co_await remote();
  // Listed again, because the user may have edited files while git ran.
  const Ids here = co_await local();
  std::shared_ptr<WorkspaceFs> fs = fs_;
  const OrderedPaths skipped = sync_ ? sync_->skipped : OrderedPaths();
  QStringList fetch;
  for (const QString& path : after.order) {
    const QString now = after.ids.value(path);
    if (before.ids.contains(path) && before.ids.value(path) == now) continue;  // not touched by the command
    if (!isSafeRunnerPath(path) || !staysInside(path))
      throw UserError(l10n.couldntCopyBackFromRunner(path, runner_.name));
    // None stands for "no such file". A file new on the runner and absent here has none for both
    // `mine` and `was`, so it is fetched; one deleted here meanwhile differs from `was` and is not
    // brought back.
    const std::optional<QString> mine = here.ids.contains(path) ? std::optional(here.ids.value(path)) : std::nullopt;
    if (mine == now) continue;
    const std::optional<QString> was =
        before.ids.contains(path) ? std::optional(before.ids.value(path)) : std::nullopt;
    if (mine != was) {
      // Changed here while the command ran, or never sent (not text): the local copy wins.
      AppLog::instance().warn(kTag, QStringLiteral("Kept the local ") + path +
                                        QStringLiteral(": it differs from what the runner had before git ran"));
      continue;
    }
    fetch.append(path);
  }
  QStringList remove;
  // A listing that came back empty says nothing about what git removed.
  if (!after.order.isEmpty()) {
    for (const QString& path : before.order) {
      if (after.ids.contains(path) || skipped.contains(path)) continue;
      // Deleted only if the local copy is still the one the runner had before the command.
      if (!here.ids.contains(path) || here.ids.value(path) != before.ids.value(path)) continue;
      if (!isSafeRunnerPath(path) || !staysInside(path))
        throw UserError(l10n.couldntCopyBackFromRunner(path, runner_.name));
      remove.append(path);
    }
  }
  // Every batch is fetched and checked before anything is written.
  QList<QPair<QString, QByteArray>> fetched;
  for (qsizetype at = 0; at < fetch.size(); at += kBatch) {
    const QStringList batch = fetch.mid(at, kBatch);
    // Two lines per file: its path, then its bytes as base64 without line breaks, so binary
    // content survives the text channel.
    const QString script =
        QStringLiteral("for f; do printf '%s\\n' \"$f\"; base64 < \"$f\" | tr -d '\\n'; echo; done");
    const QString out = co_await sh(script, batch);
    QStringList lines = out.split(u'\n');
    // Drops just one empty line, the one after the final newline. An empty file has an empty
    // base64 line of its own, which must stay for the count below: 100 files need 200 lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.size() != batch.size() * 2) throw UserError(l10n.couldntCopyBackFromRunner(batch.first(), runner_.name));
    for (qsizetype i = 0; i < batch.size(); ++i) {
      if (lines[2 * i] != batch[i]) throw UserError(l10n.couldntCopyBackFromRunner(lines[2 * i], runner_.name));
      const auto decoded = QByteArray::fromBase64Encoding(lines[2 * i + 1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) throw UserError(l10n.couldntCopyBackFromRunner(batch[i], runner_.name));
      // A scratch workspace is written as text, so other bytes must be refused here, before the
      // first write.
      if (fs->isScratch() && !strictText(*decoded))
        throw UserError(l10n.couldntCopyBackFromRunner(batch[i], runner_.name));
      fetched.append({batch[i], *decoded});
    }
  }
  for (const auto& [path, bytes] : fetched) {
    if (fs->isScratch()) co_await fs->writeText(pathOf(path), *strictText(bytes));
    else co_await fs->writeBytes(pathOf(path), bytes);
  }
  // Deletions come last, so a write that fails leaves these files in place.
  for (const QString& path : remove) co_await fs->delete_(pathOf(path));
}

// Stores the runner's HEAD as the workspace's sync state, if the workspace has one. Repository and
// skipped paths carry over; the picked paths start empty.
QCoro::Task<void> RunnerGit::recordSync() {
  if (!sync_) co_return;
  // Prints three lines: commit id, tree id and branch name. The option affects only what follows
  // it, so the first two stay full ids.
  const QStringList revParse = args("rev-parse HEAD HEAD^{tree} --abbrev-ref HEAD");
  const QStringList head = (co_await git(revParse)).split(u'\n');
  const QStringList lsTree = args("ls-tree -r HEAD");
  const QString tree = co_await git(lsTree);
  SyncState next;
  next.repo = sync_->repo;
  next.skipped = sync_->skipped;
  next.commit = head.value(0).trimmed();
  next.tree = head.value(1).trimmed();
  next.branch = head.value(2).trimmed();
  for (const QString& line : tree.split(u'\n')) {
    // A line reads mode, type and id separated by spaces, then a tab and the path. Cutting at the
    // first tab keeps spaces in the path; submodules have type "commit" and are left out.
    const qsizetype tab = line.indexOf(u'\t');
    if (tab < 0) continue;
    const QStringList fields = line.left(tab).split(u' ', Qt::SkipEmptyParts);
    if (fields.size() != 3 || fields[1] != QLatin1String("blob")) continue;
    next.files.set(line.mid(tab + 1), SyncFile{fields[2], fields[0]});
  }
  co_await next.save(fs_->id());
}

// Gives the options that name the author, to be put before the subcommand, where git expects `-c`.
// The list is empty when the runner's git has an email configured.
QCoro::Task<QStringList> RunnerGit::identity() {
  const QString script = QStringLiteral("git config user.email");
  const QStringList none;
  // Unchecked, because `git config` exits with an error for a key that is not set.
  const QString email = co_await sh(script, none, false);
  if (!email.startsWith(kFailure) && !email.trimmed().isEmpty()) {
    QStringList none2;
    co_return none2;
  }
  GitHubAccount* account = context_.account;
  if (account && account->signedIn())
  {
    QStringList who{QStringLiteral("-c"), QStringLiteral("user.name=") + account->authorName(), QStringLiteral("-c"),
                    QStringLiteral("user.email=") + account->authorEmail()};
    co_return who;
  }
  throw UserError(AppLocalizations::current().signInToGithubSoCommits(runner_.name));
}

void RunnerGit::needsToken() const {
  if (!runner_.isOwner) throw UserError(AppLocalizations::current().isSharedWithYouSoVelmora(runner_.name));
}

// Sends local changes first, so the answer describes the workspace and not the runner's last copy.
// `-uall` names each untracked file instead of only its folder.
QCoro::Task<GitStatus> RunnerGit::status() {
  Turn turn = co_await takeTurn(queueKey());
  const QStringList a = args("status --porcelain=v1 -b -uall");
  const QString out = co_await synced(a);
  co_return parsePorcelain(out);
}

QCoro::Task<void> RunnerGit::stage(QStringList paths) {
  Turn turn = co_await takeTurn(queueKey());
  // The `--` keeps a path that starts with a dash from being read as an option.
  const QStringList a = args("add -A --") + paths;
  co_await synced(a);
}

QCoro::Task<void> RunnerGit::unstage(QStringList paths) {
  Turn turn = co_await takeTurn(queueKey());
  // A flag, because C++ does not allow co_await inside a catch handler.
  bool failed = false;
  try {
    const QStringList a = args("reset -q --") + paths;
    co_await synced(a);
  } catch (const UserError&) {
    failed = true;  // no commit yet
  }
  if (!failed) co_return;
  // Takes the paths out of the index and leaves the files themselves in place.
  const QStringList b = args("rm --cached -r -q --") + paths;
  co_await git(b);
}

QCoro::Task<void> RunnerGit::discard(QStringList paths) {
  Turn turn = co_await takeTurn(queueKey());
  std::shared_ptr<WorkspaceFs> fs = fs_;
  const QStringList mirror = args("status --porcelain");
  // Run for its copying; the output is not used. Without it, an edited file would differ from the
  // runner's earlier copy and pullBack would keep the edit that is to be discarded.
  co_await synced(mirror);
  const QStringList read = args("status --porcelain=v1 -b -uall");
  const GitStatus status = parsePorcelain(co_await git(read));
  QStringList restore;
  for (const QString& path : paths) {
    bool fresh = false;
    for (const GitChange& c : status.changes)
      if (c.path == path && (c.kind == ChangeKind::untracked || (c.kind == ChangeKind::added && !c.staged))) fresh = true;
    if (!fresh) {
      restore.append(path);
      continue;
    }
    // A fresh file has no committed text to return to, so it is deleted on both sides. A staged
    // addition is not fresh and goes to `restore`.
    const QString here = pathOf(path);
    if (co_await fs->exists(here)) co_await fs->delete_(here);
    const QString script = QStringLiteral("rm -f -- \"$@\"");
    const QStringList one{path};
    co_await sh(script, one);
  }
  if (restore.isEmpty()) co_return;
  // Taken after the deletions above, so pullBack sees only what `restore` changes.
  const Ids before = co_await remote();
  const QStringList a = args("restore --source=HEAD --staged --worktree --") + restore;
  co_await git(a);
  co_await pullBack(before);
}

QCoro::Task<void> RunnerGit::commit(QString message, std::optional<QStringList> only) {
  Turn turn = co_await takeTurn(queueKey());
  // Asked first, so a missing identity stops the commit before anything is sent or staged.
  const QStringList who = co_await identity();
  if (only) {
    // Added first, because `git commit` with paths rejects files git does not know yet.
    const QStringList a = args("add -A --") + *only;
    co_await synced(a);
    // The message is its own list element; `args` splits at spaces and would turn "fix typo" into
    // two arguments. Naming the paths leaves other staged changes out of this commit.
    const QStringList b = who + args("commit -q -m") + QStringList{message, QStringLiteral("--")} + *only;
    co_await git(b);
    co_return;
  }
  const QStringList read = args("status --porcelain=v1 -b -uall");
  const GitStatus status = parsePorcelain(co_await synced(read));
  // With nothing staged, the commit takes every change, untracked files included.
  if (status.staged().isEmpty()) {
    const QStringList all = args("add -A");
    co_await git(all);
  }
  const QStringList b = who + args("commit -q -m") + QStringList{message};
  co_await git(b);
}

QCoro::Task<void> RunnerGit::push() {
  Turn turn = co_await takeTurn(queueKey());
  needsToken();
  // No files are sent, since a push concerns commits only. The `-b` header tells whether the
  // branch has an upstream; without one, the push creates it under the same name.
  const QStringList read = args("status --porcelain=v1 -b");
  const GitStatus status = parsePorcelain(co_await git(read));
  const QStringList a = status.upstream ? args("push -q") : args("push -q -u origin HEAD");
  co_await git(a);
  co_await recordSync();
}

QCoro::Task<QString> RunnerGit::pull() {
  Turn turn = co_await takeTurn(queueKey());
  QStringList who;
  try {
    // Optional here: a merge commit needs an author, but a fast-forward does not, so the pull goes
    // on without one.
    who = co_await identity();
  } catch (const std::exception&) {
    who.clear();
  }
  const QStringList mirror = args("status --porcelain");
  co_await synced(mirror);
  const Ids before = co_await remote();
  // Not quiet, because the output is searched below. `--no-edit` accepts the default merge
  // message, as nobody could use an editor there.
  const QStringList a = who + args("pull --no-rebase --no-edit");
  const QString out = co_await git(a);
  co_await pullBack(before);
  co_await recordSync();
  if (out.contains(QLatin1String("Already up to date"))) co_return AppLocalizations::current().alreadyUpToDate();
  co_return AppLocalizations::current().pulledTheLatestChangesOn(runner_.name);
}

QCoro::Task<QStringList> RunnerGit::branches() {
  Turn turn = co_await takeTurn(queueKey());
  // The format has no spaces, so `args` keeps it as one argument.
  const QStringList a = args("branch --format=%(refname:short)");
  const QString out = co_await git(a);
  QStringList names;
  for (const QString& line : out.split(u'\n'))
    if (const QString name = line.trimmed(); !name.isEmpty()) names.append(name);
  co_return names;
}

QCoro::Task<void> RunnerGit::checkout(QString branch) {
  Turn turn = co_await takeTurn(queueKey());
  const QStringList mirror = args("status --porcelain");
  // Lets git see local edits, so it can refuse a switch that would overwrite them.
  co_await synced(mirror);
  const Ids before = co_await remote();
  const QStringList a = args("checkout -q") + QStringList{branch};
  co_await git(a);
  co_await pullBack(before);
}

QCoro::Task<void> RunnerGit::createBranch(QString name) {
  Turn turn = co_await takeTurn(queueKey());
  const QStringList a = args("checkout -q -b") + QStringList{name};
  // The new branch starts at the current commit and leaves the files as they are, so nothing has
  // to be copied back.
  co_await synced(a);
}

// Reads from HEAD, so local edits need not be sent first. Gives none when git fails, for instance
// for a file that is not in the last commit.
QCoro::Task<std::optional<QString>> RunnerGit::committedText(QString path) {
  Turn turn = co_await takeTurn(queueKey());
  const QString script = QStringLiteral("git show \"HEAD:$1\"");
  const QStringList one{path};
  const QString out = co_await sh(script, one, false);
  if (out.startsWith(kFailure)) co_return std::nullopt;
  co_return out;
}
