/*
 * Saves a project's working files as git commits under refs the caller names, compares and
 * restores them, and makes and removes worktrees. place() finds where the folder sits in its
 * repository; writeTreeAt then stages the files in a temporary index, leaving the person's own
 * index alone, and snapshotAt commits the tree and moves the ref. Worktrees and branches are
 * recorded in git's common folder when they are made, and removal asks for that record before
 * deleting. Git runs through git(), which leaves the exit code to the caller, or required(), which
 * throws a UserError on failure.
 */
#include "agents/checkpoints_io.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/user_error.h"
#include "git/git_cli_io.h"

// gateCopy links these into a copy and removeCopyAt takes the links out again. Both go by this
// list, so a name has to stand here for its link to be cleared.
const QStringList CheckpointGit::kDependencyFolders{"node_modules", ".venv", "venv",  "vendor",
                                                    "target",       ".gradle", "Pods"};
const QStringList CheckpointGit::kDependencyFiles{"package_config.json", "package_graph.json"};
const QString CheckpointGit::kEmail = QStringLiteral("checkpoints@velmora.invalid");

namespace {

QCoro::Task<GitRun> git(QStringList args, QString folder, EnvVars env = {}, QByteArray input = {}) {
  // Keeps git from escaping non-ASCII names in its output. As an option of git itself, `-c` must
  // come before the subcommand.
  QStringList full{QStringLiteral("-c"), QStringLiteral("core.quotepath=off")};
  full += args;
  co_return co_await runGitUnattended(std::move(full), std::move(folder), std::move(env), std::move(input));
}

// A call whose failure fails the operation.
QCoro::Task<GitRun> required(QStringList args, QString folder, EnvVars env = {}, QByteArray input = {}) {
  // Read before `args` is moved away; the error message needs it.
  const QString name = args.value(0);
  GitRun run = co_await git(std::move(args), std::move(folder), std::move(env), std::move(input));
  if (run.exitCode != 0)
    throw UserError(QStringLiteral("git ") + name + QStringLiteral(": ") + run.err.trimmed());
  co_return run;
}

QString trimmed(const GitRun& run) { return QString::fromUtf8(run.out).trimmed(); }

// A NUL-separated name list: names come whole, blanks, tabs and line feeds included.
QStringList zList(const QByteArray& out) {
  // Git ends every name with a NUL, so the split leaves an empty last part, which is skipped.
  QStringList names;
  for (const QByteArray& part : out.split('\0'))
    if (!part.isEmpty()) names.append(QString::fromUtf8(part));
  return names;
}

// A path from git stays below the folder: no "..", nothing absolute.
void holdInside(const QString& path) {
  // Whole segments are compared: "a/../b" is refused, while "a..b/c" passes.
  if (path.isEmpty() || path.startsWith(u'/') || path.split(u'/').contains(QStringLiteral("..")))
    throw UserError(QStringLiteral("\"") + path + QStringLiteral("\" is outside the project."));
}

// An empty `rel` gives the folder itself, with no slash added, so linkFolders can tell by
// comparison that project and copy are the same.
QString join(const QString& folder, const QString& rel) {
  return rel.isEmpty() ? folder : folder + u'/' + rel;
}

// Velmora's own record of what it made in a repository (a worktree folder, a
// branch): only these are ever removed. It lives in git's own folder, where no
// clone, checkout or project file can put one.
QCoro::Task<QString> madeFile(QString folder, QString kind, QString name) {
  // The common folder is shared by all worktrees of a repository, so a record made from one is
  // found from another.
  const QStringList args{"rev-parse", "--git-common-dir"};
  const QString dir = trimmed(co_await required(args, folder));
  // Git may answer with a path relative to the folder it ran in, such as ".git".
  const QString common = QDir::isAbsolutePath(dir) ? dir : folder + u'/' + dir;
  // The hash turns a name with slashes, such as a branch "a/b", into one flat file name.
  const QByteArray key = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex();
  co_return common + QStringLiteral("/velmora/made/") + kind + u'-' + QString::fromLatin1(key);
}

// The kind is part of the record's file name, so a folder and a branch with the same name don't
// share a record.
const QString kFolder = QStringLiteral("folder");
const QString kBranch = QStringLiteral("branch");

// One spelling for each path, since the record's key is a hash of it: "/x/./y" and "/x/y/" both
// become "/x/y". Links are not resolved.
QString folderName(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The file holds the name itself, which made() compares with the name it is asked about.
QCoro::Task<void> remember(QString folder, QString kind, QString name) {
  const QString file = co_await madeFile(folder, kind, name);
  QDir().mkpath(QFileInfo(file).absolutePath());
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly) || f.write(name.toUtf8()) < 0)
    throw UserError(QStringLiteral("Couldn't write ") + file);
}

// Any failure counts as "not ours", so in doubt the caller leaves the folder or branch where it
// is.
QCoro::Task<bool> made(QString folder, QString kind, QString name) {
  QString file;
  try {
    file = co_await madeFile(folder, kind, name);
  } catch (const std::exception&) {
    co_return false;
  }
  QFile f(file);
  co_return f.open(QIODevice::ReadOnly) && f.readAll() == name.toUtf8();
}

// Best effort: a missing record or a git error is not reported, as this runs during cleanup.
QCoro::Task<void> forget(QString folder, QString kind, QString name) {
  try {
    const QString file = co_await madeFile(folder, kind, name);
    QFile::remove(file);
  } catch (const std::exception&) {
  }
}

// Whether git has a worktree registered at the path: only `worktree add` puts one there.
QCoro::Task<bool> registered(QString folder, QString path) {
  const QStringList args{"worktree", "list", "--porcelain", "-z"};
  GitRun run;
  try {
    run = co_await git(args, folder);
  } catch (const std::exception&) {
    co_return false;
  }
  if (run.exitCode != 0) co_return false;
  // Both sides go through folderName, so a different spelling of the same path still matches. The
  // 9 below is the length of "worktree ".
  const QString want = folderName(path);
  for (const QString& field : zList(run.out))
    if (field.startsWith(QLatin1String("worktree ")) && folderName(field.mid(9)) == want) co_return true;
  co_return false;
}

// A gate copy is Velmora's by its record, or by git's registration there: only
// the gate adds worktrees under .velmora/gate.
QCoro::Task<bool> ownCopy(QString folder, QString path) {
  const QString name = folderName(path);
  // The record is asked first. The registration covers a copy whose making was cut short after
  // `worktree add` but before its record was written.
  const bool recorded = co_await made(folder, kFolder, name);
  if (recorded) co_return true;
  const bool listed = co_await registered(folder, path);
  co_return listed;
}

// Whether the index has entries whose working file git is told not to look at:
// a copy would carry their index version into the checkpoint.
QCoro::Task<bool> hasHiddenEntries(QString folder, QString index) {
  const EnvVars env{{QStringLiteral("GIT_INDEX_FILE"), index}};
  const QStringList args1{"ls-files", "-v", "-z"};
  const GitRun run = co_await git(args1, folder, env);
  // When the listing fails the answer is yes, which sends the caller to a fresh index.
  if (run.exitCode != 0) co_return true;
  // Only each entry's tag matters: read in place, without a copy of every name.
  const QByteArray& out = run.out;
  // Each entry is a tag, a blank and a name, ended by a NUL. In "H a.txt", NUL, "S b.txt", the
  // first NUL is at 7, so the next tag is read at 8. S marks skip-worktree, and a lower-case tag
  // marks assume-unchanged.
  for (qsizetype at = 0; at < out.size();) {
    const char tag = out.at(at);
    if (tag == 'S' || (tag >= 'a' && tag <= 'z')) co_return true;
    const qsizetype end = out.indexOf('\0', at);
    if (end < 0) break;
    at = end + 1;
  }
  co_return false;
}

// Stages the folder's present files in the private index and returns the id of the tree written
// from it. Starting from a copy keeps the file times and sizes git stored, so unchanged files need
// no new hashing.
QCoro::Task<QString> treeInto(QString folder, QString privateIndex, std::optional<QString> copyFrom) {
  const EnvVars env{{QStringLiteral("GIT_INDEX_FILE"), privateIndex}};
  if (copyFrom) {
    // A repository with no index file yet is no error: the private index then starts empty.
    if (QFile::exists(*copyFrom) && !QFile::copy(*copyFrom, privateIndex))
      throw UserError(QStringLiteral("Couldn't copy the git index."));
  } else {
    const QStringList args2{"read-tree", "HEAD"};
    // The exit code is left unchecked on purpose of an unborn HEAD: there is nothing to read, and
    // the index starts empty.
    co_await git(args2, folder, env);
  }
  // -A takes in new, changed and deleted files, and "." limits that to the folder. Entries outside
  // it stay as the index had them, so the tree still covers the whole repository.
  const QStringList args3{"add", "-A", "--", "."};
  co_await required(args3, folder, env);
  const QStringList args4{"write-tree"};
  co_return trimmed(co_await required(args4, folder, env));
}

}  // namespace

// None means that git failed or that the folder is in no repository.
QCoro::Task<std::optional<CheckpointGit::Place>> CheckpointGit::place(QString folder) {
  GitRun run;
  try {
    // One git for the place and HEAD: `--revs-only` drops an unborn HEAD
    // instead of failing, and never takes a file named HEAD for it.
    const QStringList args5{"rev-parse", "--show-prefix", "--git-path", "index", "--revs-only", "HEAD"};
    run = co_await git(args5, folder);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (run.exitCode != 0) co_return std::nullopt;
  // Empty lines must stay: at the top of the repository the prefix line is blank, and dropping it
  // would shift the index path into its place.
  const QStringList lines = QString::fromUtf8(run.out).split(u'\n');
  if (lines.size() < 2) co_return std::nullopt;
  // Git's answer may be relative to `folder`, while file calls here resolve against the process's
  // own working folder, so the index path is made absolute.
  Place at{lines[0], QDir(folder).absoluteFilePath(lines[1]), std::nullopt};
  // 40 digits is a SHA-1 id and 64 a SHA-256 one. With an unborn HEAD the third line is blank and
  // `head` stays unset.
  static const QRegularExpression objectId(QStringLiteral("^[0-9a-f]{40,64}$"));
  if (const QString head = lines.value(2).trimmed(); objectId.match(head).hasMatch()) at.head = head;
  co_return at;
}

namespace {

QCoro::Task<QString> writeTreeAt(QString folder, std::optional<CheckpointGit::Place> at,
                                 CheckpointGit::IndexStart start) {
  std::optional<QString> copyFrom;
  if (at && start == CheckpointGit::IndexStart::copy && !co_await hasHiddenEntries(folder, at->indexFile))
    copyFrom = at->indexFile;
  // At most two rounds: one with the copied index, then one with a fresh start. A failure without
  // a copy is thrown on, which ends the loop.
  for (;;) {
    // A new folder for each round keeps a half-written index or a lock file out of the next one;
    // it is deleted when the round ends.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velmora-ckpt-XXXXXX"));
    if (!dir.isValid()) throw UserError(QStringLiteral("Couldn't make a temporary folder for a checkpoint."));
    const QString index = dir.path() + QStringLiteral("/index");
    try {
      // The await has to be inside the try, or a failure of treeInto would pass the catch by.
      co_return co_await treeInto(folder, index, copyFrom);
    } catch (const std::exception&) {
      // A copied index git can't work from (a split index, say) still has the fresh start.
      if (!copyFrom) throw;
    }
    copyFrom.reset();
  }
}

// The ref moves last, so a failure in an earlier step leaves it at its old commit. HEAD and the
// current branch are not moved.
QCoro::Task<QString> snapshotAt(QString folder, CheckpointGit::Place at, QString ref, QString message,
                                CheckpointGit::IndexStart start) {
  const QString tree = co_await writeTreeAt(folder, at, start);
  QStringList args{"commit-tree", "--no-gpg-sign", tree};
  // Without a HEAD the snapshot becomes a root commit.
  if (at.head) args += {"-p", *at.head};
  args += {"-m", message};
  const QString me = QStringLiteral("Velmora");
  // The identity comes through the environment, so committing works where no git user is
  // configured.
  const EnvVars who{{QStringLiteral("GIT_AUTHOR_NAME"), me},
                    {QStringLiteral("GIT_COMMITTER_NAME"), me},
                    {QStringLiteral("GIT_AUTHOR_EMAIL"), CheckpointGit::kEmail},
                    {QStringLiteral("GIT_COMMITTER_EMAIL"), CheckpointGit::kEmail}};
  const QString commit = trimmed(co_await required(args, folder, who));
  const QStringList args7{"update-ref", ref, commit};
  co_await required(args7, folder);
  co_return commit;
}

// The folders inside a copy where dependency links may stand: the copy's top
// and the project's folder below it.
QStringList linkFolders(const QString& copy, const QString& project) {
  QStringList out{copy};
  if (project != copy) out.append(project);
  return out;
}

// False when the copy's folder is not one Velmora made: it is left as it is.
QCoro::Task<bool> removeCopyAt(QString folder, QString copy, QStringList linkFolders) {
  const QString name = folderName(copy);
  if (QFileInfo(copy).isDir()) {
    const bool ours = co_await ownCopy(folder, copy);
    if (!ours) co_return false;
    // The links go first, so that neither way of deleting meets a link into the real dependencies.
    // QFile::remove takes away the link, not its target.
    for (const QString& at : linkFolders)
      for (const QString& name : CheckpointGit::kDependencyFolders)
        if (QFileInfo(at + u'/' + name).isSymLink()) QFile::remove(at + u'/' + name);
    bool removed = false;
    try {
      const QStringList args26{"worktree", "remove", "--force", copy};
      removed = (co_await git(args26, folder)).exitCode == 0;
    } catch (const std::exception&) {
    }
    // git's own remove also drops the copy's registration: nothing is left to prune.
    if (removed && !QFileInfo::exists(copy)) {
      co_await forget(folder, kFolder, name);
      co_return true;
    }
    // A copy git won't remove (one holding a submodule, say) is still Velmora's own.
    if (QFileInfo(copy).isDir()) QDir(copy).removeRecursively();
  }
  co_await forget(folder, kFolder, name);
  try {
    // The folder is gone by other means than git's remove, so its registration has to be dropped
    // separately.
    const QStringList args27{"worktree", "prune"};
    co_await git(args27, folder);
  } catch (const std::exception&) {
  }
  co_return true;
}

}  // namespace

QCoro::Task<QString> CheckpointGit::writeTree(QString folder, IndexStart start) {
  std::optional<Place> at;
  // Only a copied start needs the index path. When no place is found, writeTreeAt falls back to a
  // fresh start.
  if (start == IndexStart::copy) at = co_await place(folder);
  co_return co_await writeTreeAt(folder, at, start);
}

// None means there is no repository to record in; a failure after that is thrown.
QCoro::Task<std::optional<QString>> CheckpointGit::snapshot(QString folder, QString ref, QString message,
                                                            IndexStart start) {
  const std::optional<Place> at = co_await place(folder);
  if (!at) co_return std::nullopt;
  co_return co_await snapshotAt(folder, *at, ref, message, start);
}

QCoro::Task<QList<CheckpointChange>> CheckpointGit::changedSince(QString folder, QString commit) {
  // The present files become a tree of their own, so new files that git doesn't track yet show up
  // in the comparison too.
  const QString tree = co_await writeTree(folder);
  // --relative names paths from the folder, the form restore() takes. With --no-renames a moved
  // file appears under both its old and its new path, so both can be restored.
  const QStringList args8{"diff", "--name-only", "-z", "--no-renames", "--relative", commit, tree};
  const GitRun run = co_await required(args8, folder);
  QList<CheckpointChange> out;
  for (const QString& path : zList(run.out)) out.append({path});
  co_return out;
}

// Paths are handled one at a time: when one throws, those before it are already restored and those
// after it are untouched.
QCoro::Task<void> CheckpointGit::restore(QString folder, QString commit, QStringList paths) {
  for (const QString& path : paths) {
    holdInside(path);
    const QString target = folder + u'/' + path;
    const QStringList args9{"ls-tree", "-z", commit, "--", path};
    const GitRun listed = co_await required(args9, folder);
    // "<mode> <type> <id>\t<name>"; nothing listed: the commit had no such path.
    const QByteArray entry = listed.out.left(listed.out.indexOf('\t'));
    // For "100644 blob" and an id this gives three fields: the mode at 0 and the id at 2.
    const QList<QByteArray> fields = entry.split(' ');
    const QFileInfo now(target);
    if (listed.out.isEmpty()) {
      // isFile() follows links, so a link whose target is gone is only caught by isSymLink().
      if (now.isSymLink() || now.isFile()) {
        if (!QFile::remove(target)) throw UserError(QStringLiteral("Couldn't delete ") + path);
      }
      continue;
    }
    if (fields.size() < 3) throw UserError(QStringLiteral("git ls-tree: unexpected output for ") + path);
    const QByteArray mode = fields[0];
    if (mode == "160000" || mode == "040000") continue;  // a submodule or a folder: not a file to write
    const QStringList args10{"cat-file", "blob", QString::fromLatin1(fields[2])};
    const GitRun blob = co_await required(args10, folder);
    // The parent folder may have been deleted since the commit.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Never write through a link standing there now.
    if ((now.isSymLink() || now.exists()) && !now.isDir() && !QFile::remove(target))
      throw UserError(QStringLiteral("Couldn't replace ") + path);
    // Mode 120000 is a symbolic link, and its blob holds the link's target as text.
    if (mode == "120000") {
      if (!QFile::link(QString::fromUtf8(blob.out), target))
        throw UserError(QStringLiteral("Couldn't recreate the link ") + path);
      continue;
    }
    QFile f(target);
    if (!f.open(QIODevice::WriteOnly) || f.write(blob.out) != blob.out.size())
      throw UserError(QStringLiteral("Couldn't write ") + path + QStringLiteral(": ") + f.errorString());
    f.close();
    // Git records only whether a file is executable, so just those bits follow the commit and the
    // others stay as they are.
    QFileDevice::Permissions perms = f.permissions();
    const auto exec = QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (mode == "100755")
      perms |= exec;
    else
      perms &= ~exec;
    f.setPermissions(perms);
  }
}

// `keep` holds full ref names, as %(refname) prints them. The prefix matches whole path parts:
// "refs/x/a" takes "refs/x/a/1" but not "refs/x/ab".
QCoro::Task<void> CheckpointGit::drop(QString folder, QString refPrefix, QStringList keep) {
  GitRun run;
  try {
    const QStringList args11{"for-each-ref", "--format=%(refname)", refPrefix};
    run = co_await git(args11, folder);
  } catch (const std::exception&) {
    co_return;
  }
  for (const QString& ref : QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts)) {
    if (keep.contains(ref)) continue;
    // Each deletion has its own try, so one that fails doesn't stop the rest.
    try {
      const QStringList args12{"update-ref", "-d", ref};
      co_await git(args12, folder);
    } catch (const std::exception&) {
    }
  }
}

// Adds ignore patterns to the repository's info/exclude, which leaves the project's own files
// unchanged. Patterns already there are not added again, so repeated calls do no harm.
QCoro::Task<void> CheckpointGit::exclude(QString folder, QStringList lines) {
  const std::optional<Place> at = co_await place(folder);
  if (!at) co_return;
  const QStringList args13{"rev-parse", "--git-common-dir"};
  const QString dir = trimmed(co_await required(args13, folder));
  // The colon test recognises a path with a drive letter as absolute.
  const QString file = (dir.startsWith(u'/') || dir.contains(u':') ? dir : folder + u'/' + dir) +
                       QStringLiteral("/info/exclude");
  QString old;
  if (QFile f(file); f.exists()) {
    if (!f.open(QIODevice::ReadOnly)) throw UserError(QStringLiteral("Couldn't read ") + file);
    old = QString::fromUtf8(f.readAll());
  }
  const QStringList have = old.split(u'\n');
  QStringList add;
  for (QString line : lines) {
    // A leading slash anchors a pattern at the repository's top, so the folder's prefix goes in:
    // with prefix "app/", "/build" becomes "/app/build".
    if (line.startsWith(u'/')) line = u'/' + at->prefix + line.mid(1);
    if (!have.contains(line) && !add.contains(line)) add.append(line);
  }
  if (add.isEmpty()) co_return;
  QDir().mkpath(QFileInfo(file).absolutePath());
  QString text = old;
  // Without this the first added pattern would join an unfinished last line.
  if (!text.isEmpty() && !text.endsWith(u'\n')) text += u'\n';
  text += add.join(u'\n') + u'\n';
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
    throw UserError(QStringLiteral("Couldn't write ") + file);
}

QCoro::Task<std::optional<QString>> CheckpointGit::fileAt(QString folder, QString commit, QString path) {
  // ":./" makes git look the path up from the folder, not from the repository's top.
  const QStringList args14{"show", commit + QStringLiteral(":./") + path};
  const GitRun run = co_await git(args14, folder);
  if (run.exitCode != 0) co_return std::nullopt;
  co_return QString::fromUtf8(run.out);
}

QCoro::Task<QByteArray> CheckpointGit::worktreeDiff(QString worktree, QString base) {
  // -N enters new files in the worktree's index without their content, which is enough for the
  // diff to show them.
  const QStringList args15{"add", "-A", "-N", "--", "."};
  co_await git(args15, worktree);
  // Compares `base` with the files on disk, so commits made since then are included along with
  // unsaved work. --binary lets apply() take the patch with binary files in it.
  const QStringList args16{"diff", "--binary", "--relative", base};
  co_return (co_await required(args16, worktree)).out;
}

QCoro::Task<QStringList> CheckpointGit::worktreeChanges(QString worktree, QString base) {
  // As in worktreeDiff, new files must be entered first or they would be missing from the list.
  const QStringList args17{"add", "-A", "-N", "--", "."};
  co_await git(args17, worktree);
  const QStringList args18{"diff", "--name-only", "-z", "--no-renames", "--relative", base};
  co_return zList((co_await required(args18, worktree)).out);
}

QCoro::Task<QString> CheckpointGit::addWorktree(QString folder, QString path, QString branch) {
  const QStringList args19{"rev-parse", "HEAD"};
  // HEAD is resolved once and passed on as an id, so the commit returned is the one the worktree
  // starts from, even if HEAD moves meanwhile.
  const QString base = trimmed(co_await required(args19, folder));
  const QStringList args20{"worktree", "add", "-b", branch, path, base};
  co_await required(args20, folder);
  // `-b` fails on a branch that exists: both are this call's.
  const QString name = folderName(path);
  co_await remember(folder, kFolder, name);
  co_await remember(folder, kBranch, branch);
  co_return base;
}

// Returns a sentence for each thing it decided to keep. The worktree goes before the branch,
// because git refuses to delete a branch that is checked out in a worktree.
QCoro::Task<QStringList> CheckpointGit::removeWorktree(QString folder, QString path, QString branch) {
  QStringList kept;
  const QString name = folderName(path);
  try {
    if (QFileInfo(path).isDir()) {
      const bool ours = co_await made(folder, kFolder, name);
      if (ours) {
        const QStringList args21{"worktree", "remove", "--force", path};
        const GitRun removed = co_await git(args21, folder);
        if (removed.exitCode != 0)
          kept.append(QStringLiteral("Kept the worktree ") + path + QStringLiteral(": git couldn't remove it (") +
                      removed.err.trimmed() + QStringLiteral(")."));
      } else {
        kept.append(QStringLiteral("Kept the folder ") + path + QStringLiteral(": Velmora didn't make it."));
      }
    }
    // Also true when the folder was deleted by hand. The prune then drops the registration, which
    // would otherwise still hold the branch as checked out.
    if (!QFileInfo::exists(path)) {
      co_await forget(folder, kFolder, name);
      const QStringList prune{"worktree", "prune"};
      co_await git(prune, folder);
    }
    // The full ref name keeps a tag with the same name from being taken for the branch.
    const QString ref = QStringLiteral("refs/heads/") + branch;
    const QStringList exists{"rev-parse", "--verify", "-q", ref};
    bool there = false;
    if (!branch.isEmpty()) {
      const GitRun found = co_await git(exists, folder);
      there = found.exitCode == 0;
    }
    if (!there) {
      if (!branch.isEmpty()) co_await forget(folder, kBranch, branch);
      co_return kept;
    }
    const bool ours = co_await made(folder, kBranch, branch);
    if (!ours) {
      kept.append(QStringLiteral("Kept the branch ") + branch + QStringLiteral(": Velmora didn't make it for this card."));
      co_return kept;
    }
    // Commits of the agent's that no other branch or tag holds stay the person's to drop.
    const QStringList only{"rev-list", "-n", "1", ref, "--not", "--exclude=" + branch, "--branches", "--tags", "--remotes"};
    // Prints one commit if the branch holds any that nothing else does. With main at A and the
    // branch at B on top of it, B is printed and the branch stays; once main contains B the output
    // is empty. A failed call counts as unmerged.
    const GitRun unmerged = co_await git(only, folder);
    if (unmerged.exitCode != 0 || !unmerged.out.trimmed().isEmpty()) {
      kept.append(QStringLiteral("Kept the branch ") + branch +
                  QStringLiteral(": it has commits no other branch or tag holds."));
      co_return kept;
    }
    // -D, since -d has its own merge test against the upstream or HEAD; the check above has
    // already decided.
    const QStringList args22{"branch", "-D", branch};
    const GitRun deleted = co_await git(args22, folder);
    // The record stays when the deletion fails, so a later call can try again.
    if (deleted.exitCode == 0) co_await forget(folder, kBranch, branch);
  } catch (const std::exception&) {
  }
  co_return kept;
}

// Takes the file out of the index only; it stays on disk. Failures, such as a path git doesn't
// track, are ignored.
QCoro::Task<void> CheckpointGit::untrack(QString folder, QString path) {
  try {
    holdInside(path);
    // One file by its name: no pathspec magic, no glob.
    const QStringList args23{"--literal-pathspecs", "rm", "--cached", "-q", "--", path};
    co_await git(args23, folder);
  } catch (const std::exception&) {
  }
}

QCoro::Task<void> CheckpointGit::apply(QString folder, QByteArray patch) {
  // Git treats input without a patch as an error, so an empty one ends here as nothing to do.
  if (patch.trimmed().isEmpty()) co_return;
  // Git can reject a patch whose last line has no line feed as corrupt.
  if (!patch.endsWith('\n')) patch.append('\n');
  // The patch names paths from the folder; git reads them from the top.
  const std::optional<Place> at = co_await place(folder);
  QStringList args{"apply", "--whitespace=nowarn"};
  // With prefix "app/", a patch path "src/a" is applied to "app/src/a".
  if (at && !at->prefix.isEmpty()) args.append(QStringLiteral("--directory=") + at->prefix);
  args.append(QStringLiteral("-"));
  co_await required(args, folder, {}, patch);
}

// Makes a detached worktree at `commit`, or at a snapshot of the present files when none is given,
// then writes `files` over it and brings in the dependencies. Returns the project's folder inside
// the copy, or none outside a repository.
QCoro::Task<std::optional<QString>> CheckpointGit::gateCopy(QString folder, QString copy,
                                                            std::optional<QString> commit,
                                                            std::optional<QString> deps,
                                                            QMap<QString, QString> files) {
  const std::optional<Place> at = co_await place(folder);
  if (!at) co_return std::nullopt;
  // All names are checked before anything is made, so a bad one leaves no copy behind.
  for (auto it = files.cbegin(); it != files.cend(); ++it) holdInside(it.key());
  // The ref keeps the snapshot's commit reachable; each such call moves it to the newest one.
  if (!commit)
    commit = co_await snapshotAt(folder, *at, QStringLiteral("refs/velmora/gate/now"),
                                 QStringLiteral("Velmora check gate"), IndexStart::copy);
  // The prefix ends in a slash: "app/" gives copy/app, and an empty prefix gives the copy itself.
  const QString project = join(copy, at->prefix.chopped(at->prefix.endsWith(u'/') ? 1 : 0));
  // Only what an earlier copy left needs clearing: `-f` takes over a
  // registration whose folder is gone.
  if (QFileInfo(copy).isDir()) {
    const QStringList links = linkFolders(copy, project);
    const bool cleared = co_await removeCopyAt(folder, copy, links);
    if (!cleared) throw UserError(copy + QStringLiteral(" is in the way, and Velmora didn't make it."));
  }
  const QStringList args25{"worktree", "add", "--detach", "-f", copy, *commit};
  co_await required(args25, folder);
  const QString name = folderName(copy);
  // Recorded before the steps that may fail, so the cleanup below finds the copy to be Velmora's.
  co_await remember(folder, kFolder, name);
  // C++ doesn't allow co_await inside a catch block, so the error is held here and the cleanup
  // runs after it.
  std::exception_ptr failure;
  try {
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
      const QString target = project + u'/' + it.key();
      QDir().mkpath(QFileInfo(target).absolutePath());
      QFile f(target);
      if (!f.open(QIODevice::WriteOnly) || f.write(it.value().toUtf8()) < 0)
        throw UserError(QStringLiteral("Couldn't write ") + target);
    }
    const QString from = deps.value_or(folder);
    for (const QString& name : kDependencyFolders) {
      const QFileInfo source(from + u'/' + name);
      // A link is made only where the copy has nothing by that name. exists() is false for a link
      // with a missing target, hence the second test.
      const QFileInfo link(project + u'/' + name);
      if (source.isDir() && !link.exists() && !link.isSymLink())
        QFile::link(source.absoluteFilePath(), link.filePath());
    }
    // Copied, not linked, so a tool that rewrites them inside the copy leaves the project's own
    // files alone.
    for (const QString& name : kDependencyFiles) {
      const QString source = from + QStringLiteral("/.dart_tool/") + name;
      if (!QFile::exists(source)) continue;
      QDir().mkpath(project + QStringLiteral("/.dart_tool"));
      const QString target = project + QStringLiteral("/.dart_tool/") + name;
      // QFile::copy doesn't overwrite an existing file.
      QFile::remove(target);
      if (!QFile::copy(source, target)) throw UserError(QStringLiteral("Couldn't copy ") + source);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A half-made copy is nobody's: the caller only learns of the error.
    const QStringList links = linkFolders(copy, project);
    co_await removeCopyAt(folder, copy, links);
    std::rethrow_exception(failure);
  }
  co_return project;
}

// Without `project` the second link folder is worked out from the prefix, as gateCopy did: "app/"
// gives copy/app. That costs a git call, so it is only done while the copy exists.
QCoro::Task<void> CheckpointGit::removeGateCopy(QString folder, QString copy, std::optional<QString> project) {
  QStringList links{copy};
  if (project) {
    links = linkFolders(copy, *project);
  } else if (QFileInfo(copy).isDir()) {
    const std::optional<Place> at = co_await place(folder);
    if (at && !at->prefix.isEmpty()) links.append(copy + u'/' + at->prefix.chopped(1));
  }
  co_await removeCopyAt(folder, copy, links);
}
