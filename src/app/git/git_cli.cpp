/*
 * Runs the git program in a workspace folder and turns its results into the backend's answers.
 * Operations given as text paths and those given as status entries both become lists of name bytes
 * and meet in the same private functions, which pass the names to git on standard input. Commands
 * go through raw or unattended, which add the common options and the environment from gitEnv; git
 * adds a throw on failure. The folder may lie below the repository's top, so the prefix found by
 * forWorkspace is cut from status names and put back when committed text is looked up.
 */
#include "git/git_cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "core/file_names.h"
#include "core/user_env_io.h"
#include "core/user_error.h"
#include "git/github.h"
#include "git/github_account.h"
#include "l10n/gen/app_localizations.h"
#include "workspace/fs.h"

namespace {

// A name is a file, never a pattern: "x?.txt" or ":(glob)*" means that one file.
const QStringList kCommon{QStringLiteral("--literal-pathspecs"), QStringLiteral("-c"),
                          QStringLiteral("core.quotepath=off")};
// Names go to git on its standard input, NUL-separated, so that any bytes can
// name a file (an argument must be text).
const QStringList kPathsFromInput{QStringLiteral("--pathspec-from-file=-"),
                                  QStringLiteral("--pathspec-file-nul")};

// Each name ends in a NUL, the last one too: "a.txt" and "b.txt" become 12 bytes. A file name
// cannot hold a NUL, so no escaping is needed.
QByteArray pathInput(const QList<QByteArray>& paths) {
  QByteArray input;
  for (const QByteArray& p : paths) input += p + '\0';
  return input;
}

QList<QByteArray> bytesOfNames(const QStringList& paths) {
  QList<QByteArray> out;
  for (const QString& p : paths) out << nameToBytes(p);
  return out;
}

QList<QByteArray> bytesOf(const QList<GitChange>& changes) {
  QList<QByteArray> out;
  for (const GitChange& c : changes) out << c.pathBytes();
  return out;
}
}  // namespace

// The sign-in travels as a configuration entry in the environment, so it is neither written to a
// config file nor part of the argument list. The key names the GitHub host, which limits the
// header to requests for that host. With prompting off, git fails instead of waiting for a
// password at a terminal.
EnvVars gitEnv(const GitContext& context) {
  EnvVars env{{QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")}};
  const QString token = context.account ? context.account->token() : QString();
  if (!token.isEmpty()) {
    const QByteArray basic = QByteArray("x-access-token:" + token.toUtf8()).toBase64();
    env.append({QStringLiteral("GIT_CONFIG_COUNT"), QStringLiteral("1")});
    env.append({QStringLiteral("GIT_CONFIG_KEY_0"),
                QStringLiteral("http.%1/.extraheader").arg(GitHubHosts::current().web)});
    env.append({QStringLiteral("GIT_CONFIG_VALUE_0"), "AUTHORIZATION: basic " + QString::fromLatin1(basic)});
  }
  return env;
}

// Yields null for a scratch workspace, without a git program, or when rev-parse fails, as it does
// outside a repository. For a folder "app" below the top the prefix is "app/", with its slash; at
// the top it is empty.
QCoro::Task<std::shared_ptr<GitBackend>> GitCli::forWorkspace(std::shared_ptr<WorkspaceFs> fs,
                                                              GitContext context) {
  if (!fs || fs->isScratch()) co_return std::shared_ptr<GitBackend>();
  if (!co_await hasGitProgram()) co_return std::shared_ptr<GitBackend>();
  const QString root = fs->root();
  const QStringList args{QStringLiteral("rev-parse"), QStringLiteral("--show-prefix")};
  const GitRun run = co_await runGitUnattended(args, root, {});
  if (run.exitCode != 0) co_return std::shared_ptr<GitBackend>();
  QByteArray prefix = run.out;
  // Only git's own line feed goes; trimming could eat white space that belongs to the folder's
  // name.
  if (prefix.endsWith('\n')) prefix.chop(1);
  co_return std::make_shared<CliGit>(root, context, prefix);
}

// The common options are global ones and must stand before the subcommand, so callers pass the
// subcommand and what follows it, or further "-c" pairs first. A failing exit code is left to the
// caller.
QCoro::Task<GitRun> CliGit::raw(QStringList arguments, QByteArray input) {
  QStringList args = kCommon;
  args += arguments;
  const EnvVars env = gitEnv(context_);
  co_return co_await runGit(args, root_, env, input);
}

QCoro::Task<GitRun> CliGit::unattended(QStringList arguments, QByteArray input) {
  QStringList args = kCommon;
  args += arguments;
  const EnvVars env = gitEnv(context_);
  co_return co_await runGitUnattended(args, root_, env, input);
}

// For commands where a failure ends the operation: git's message becomes the error, and callers
// need not check the exit code.
QCoro::Task<QByteArray> CliGit::git(QStringList arguments, QByteArray input) {
  const GitRun run = co_await raw(std::move(arguments), std::move(input));
  if (run.exitCode != 0) throw UserError(run.message());
  co_return run.out;
}

// Gives the extra options that name the author, to be placed before the subcommand. The list is
// empty when git has a user.email of its own, which therefore wins over the GitHub account. With
// neither, it throws.
QCoro::Task<QStringList> CliGit::identity() {
  const QStringList ask{QStringLiteral("config"), QStringLiteral("user.email")};
  const GitRun own = co_await raw(ask);
  if (own.exitCode == 0 && !own.outText().trimmed().isEmpty()) co_return QStringList();
  GitHubAccount* account = context_.account;
  if (account && account->signedIn())
    co_return QStringList{QStringLiteral("-c"), "user.name=" + account->authorName(), QStringLiteral("-c"),
                          "user.email=" + account->authorEmail()};
  throw UserError(AppLocalizations::current().setYourNameAndEmailFor());
}

// "-uall" lists each file of a new folder instead of the folder alone, which discardPaths relies
// on because unlink cannot remove a folder. The final "." limits the answer to this workspace's
// folder.
QCoro::Task<GitStatus> CliGit::status() {
  // NUL-separated records: names with quotes, newlines or " -> " survive.
  const QStringList args{QStringLiteral("status"), QStringLiteral("--porcelain=v1"), QStringLiteral("-b"),
                         QStringLiteral("-uall"),  QStringLiteral("-z"),            QStringLiteral("--"),
                         QStringLiteral(".")};
  const GitRun run = co_await unattended(args);
  if (run.exitCode != 0) throw UserError(run.message());
  GitStatus status = parsePorcelainZ(run.out);
  if (prefix_.isEmpty()) co_return status;
  // Names from the top level become names in this folder.
  QList<GitChange> inside;
  for (GitChange& change : status.changes) {
    // With the prefix "app/", "app/src/a.txt" becomes "src/a.txt" and a name outside the folder is
    // dropped. The bytes are cut first and the shown path is made from them, so the two stay in
    // step.
    const QByteArray bytes = change.pathBytes();
    if (!bytes.startsWith(prefix_)) continue;
    change.bytes = bytes.mid(prefix_.size());
    change.path = nameFromBytes(change.bytes);
    inside.append(std::move(change));
  }
  status.changes = std::move(inside);
  co_return status;
}

// These forms are not coroutines: they convert the names and return the inner task, whose
// parameter owns the converted list.
QCoro::Task<void> CliGit::stage(QStringList paths) { return stagePaths(bytesOfNames(paths)); }
QCoro::Task<void> CliGit::unstage(QStringList paths) { return unstagePaths(bytesOfNames(paths)); }
QCoro::Task<void> CliGit::discard(QStringList paths) { return discardPaths(bytesOfNames(paths)); }

QCoro::Task<void> CliGit::commit(QString message, std::optional<QStringList> only) {
  // No list and a list must stay distinct here, since commitPaths chooses its way by that.
  return commitPaths(std::move(message), only ? std::optional<Paths>(bytesOfNames(*only)) : std::nullopt);
}

QCoro::Task<std::optional<QString>> CliGit::committedText(QString path) {
  return committedTextAt(nameToBytes(path));
}

QCoro::Task<void> CliGit::stageChanges(QList<GitChange> changes) { return stagePaths(bytesOf(changes)); }
QCoro::Task<void> CliGit::unstageChanges(QList<GitChange> changes) { return unstagePaths(bytesOf(changes)); }
QCoro::Task<void> CliGit::discardChanges(QList<GitChange> changes) { return discardPaths(bytesOf(changes)); }

QCoro::Task<void> CliGit::commitChanges(QString message, QList<GitChange> only) {
  return commitPaths(std::move(message), bytesOf(only));
}

QCoro::Task<std::optional<QString>> CliGit::committedTextOf(GitChange change) {
  return committedTextAt(change.pathBytes());
}

QCoro::Task<void> CliGit::stagePaths(Paths paths) {
  if (paths.isEmpty()) co_return;  // no names would mean every file to git
  // With "-A" a deleted file is staged as a deletion.
  QStringList args{QStringLiteral("add"), QStringLiteral("-A")};
  args += kPathsFromInput;
  const QByteArray input = pathInput(paths);
  co_await git(args, input);
}

QCoro::Task<void> CliGit::unstagePaths(Paths paths) {
  if (paths.isEmpty()) co_return;
  const QByteArray input = pathInput(paths);
  QStringList restore{QStringLiteral("restore"), QStringLiteral("--staged")};
  restore += kPathsFromInput;
  // Run through raw, since a failure here must not throw but lead on to the second command.
  const GitRun first = co_await raw(restore, input);
  if (first.exitCode == 0) co_return;
  // Without a commit there is nothing to restore from.
  QStringList rm{QStringLiteral("rm"), QStringLiteral("--cached"), QStringLiteral("-r"),
                 QStringLiteral("-q")};
  // "--cached" takes the files out of the index only and leaves them in the folder.
  rm += kPathsFromInput;
  co_await git(rm, input);
}

// New files that are not staged are unlinked, as HEAD has nothing to restore them from; other
// paths are restored from HEAD in both index and folder, which also removes a staged new file.
// Paths are handled one by one, so an error leaves the earlier ones already discarded.
QCoro::Task<void> CliGit::discardPaths(Paths paths) {
  const GitStatus current = co_await status();
  const QByteArray root = nameToBytes(root_);
  for (const QByteArray& path : paths) {
    const GitChange* change = nullptr;
    // A path changed on both sides has two entries, and the staged one comes first.
    for (const auto& c : current.changes)
      if (c.pathBytes() == path) {
        change = &c;
        break;
      }
    if (change &&
        (change->kind == ChangeKind::untracked || (change->kind == ChangeKind::added && !change->staged))) {
      // By its bytes: the name need not be text, and Qt would read one that
      // starts with ":" as a resource.
      const QByteArray file = root + '/' + path;
      struct stat info {};
      // lstat looks at the name itself, so a dangling link is still found and removed. A file that
      // is already gone is no error.
      if (::lstat(file.constData(), &info) == 0 && ::unlink(file.constData()) != 0)
        throw UserError(qt_error_string(errno));
      continue;
    }
    QStringList args{QStringLiteral("restore"), QStringLiteral("--source=HEAD"), QStringLiteral("--staged"),
                     QStringLiteral("--worktree")};
    args += kPathsFromInput;
    const QByteArray input = pathInput({path});
    co_await git(args, input);
  }
}

QCoro::Task<void> CliGit::commitPaths(QString message, std::optional<Paths> only) {
  // Asked for before anything is staged, so that a missing identity throws with the index
  // untouched.
  const QStringList author = co_await identity();
  if (!only) {
    const GitStatus current = co_await status();
    if (current.staged().isEmpty()) {
      // This folder's changes, also when it lies below the repository's top.
      const QStringList all{QStringLiteral("add"), QStringLiteral("-A"), QStringLiteral("--"), QStringLiteral(".")};
      co_await git(all);
    }
    QStringList args = author;
    args << QStringLiteral("commit") << QStringLiteral("-m") << message;
    co_await git(args);
    co_return;
  }
  const QByteArray input = pathInput(*only);
  QStringList add{QStringLiteral("add"), QStringLiteral("-A")};
  add += kPathsFromInput;
  // A commit limited to paths accepts only names git already knows, so new files have to be added
  // first. The commit then takes these paths and leaves other staged changes in the index.
  co_await git(add, input);
  QStringList args = author;
  args << QStringLiteral("commit") << QStringLiteral("-m") << message;
  args += kPathsFromInput;
  co_await git(args, input);
}

QCoro::Task<void> CliGit::push() {
  const GitStatus current = co_await status();
  QStringList args{QStringLiteral("push")};
  // The first push of a branch creates it on origin under its own name and records it as upstream,
  // so that later pushes need no names.
  if (!current.upstream) args << QStringLiteral("-u") << QStringLiteral("origin") << QStringLiteral("HEAD");
  co_await git(args);
}

// A pull may have to create a merge commit, which needs an author. "--no-edit" accepts the
// prepared message, so no editor is opened.
QCoro::Task<QString> CliGit::pull() {
  QStringList args;
  try {
    args = co_await identity();
  } catch (const UserError&) {
    args.clear();  // git may still pull without making a merge commit
  }
  args << QStringLiteral("pull") << QStringLiteral("--no-rebase") << QStringLiteral("--no-edit");
  const QByteArray out = co_await git(args);
  const auto& t = AppLocalizations::current();
  co_return QString::fromUtf8(out).contains(QLatin1String("Already up to date")) ? t.alreadyUpToDate()
                                                                                 : t.pulledTheLatestChanges();
}

QCoro::Task<QStringList> CliGit::branches() {
  const QStringList args{QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")};
  const GitRun run = co_await unattended(args);
  if (run.exitCode != 0) throw UserError(run.message());
  const QByteArray& out = run.out;
  QStringList names;
  for (const QString& line : QString::fromUtf8(out).split(u'\n')) {
    const QString name = line.trimmed();
    // The text after the final line feed is empty and is no branch.
    if (!name.isEmpty()) names.append(name);
  }
  co_return names;
}

QCoro::Task<void> CliGit::checkout(QString branch) {
  const QStringList args{QStringLiteral("checkout"), branch};
  co_await git(args);
}

QCoro::Task<void> CliGit::createBranch(QString name) {
  const QStringList args{QStringLiteral("checkout"), QStringLiteral("-b"), name};
  co_await git(args);
}

QCoro::Task<std::optional<QString>> CliGit::committedTextAt(QByteArray name) {
  // HEAD's tree is named from the top level.
  const QByteArray path = prefix_ + name;
  // Bytes that are not UTF-8 do not survive the round trip: a lone E9 decodes to the replacement
  // character and comes back as EF BF BD. Only a name that compares equal can go into an argument
  // unchanged.
  if (QString::fromUtf8(path).toUtf8() == path) {
    const QStringList args{QStringLiteral("show"), "HEAD:" + QString::fromUtf8(path)};
    const GitRun run = co_await unattended(args);
    // Also the way out when the commit has no such file or there is no commit yet.
    if (run.exitCode != 0) co_return std::nullopt;
    co_return run.outText();
  }
  // A name that is not text cannot be an argument: ask for the object on
  // standard input, NUL-terminated when the name holds a line feed.
  const bool nul = path.contains('\n');
  QStringList args{QStringLiteral("cat-file"), QStringLiteral("--batch")};
  if (nul) args << QStringLiteral("-z");
  const QByteArray input = "HEAD:" + path + (nul ? '\0' : '\n');
  const GitRun run = co_await unattended(args, input);
  if (run.exitCode != 0) co_return std::nullopt;
  // "<id> blob <size>\n<content>\n", or "<name> missing\n".
  const qsizetype lineEnd = run.out.indexOf('\n');
  const QList<QByteArray> header = run.out.left(lineEnd).split(' ');
  // A missing name with a space in it can also split into three parts, as in "HEAD:x y missing",
  // so the type is checked as well as the count.
  if (lineEnd < 0 || header.size() != 3 || header[1] != "blob") co_return std::nullopt;
  bool ok = false;
  const qsizetype size = header[2].toLongLong(&ok);
  // With a 40-digit id and size 12 the header ends at index 48, the content begins at 49, and at
  // least 61 bytes must be there. Cutting by size keeps line feeds within the content and leaves
  // out the one git adds after it.
  if (!ok || lineEnd + 1 + size > run.out.size()) co_return std::nullopt;
  co_return QString::fromUtf8(run.out.mid(lineEnd + 1, size));
}

// Stands apart from CliGit because there is no working copy yet to run in. The "--" keeps a URL or
// folder that starts with "-" from being read as an option, so "--branch" has to come before it.
QCoro::Task<void> clone(QString url, QString folder, GitContext context, std::optional<QString> branch) {
  QStringList args{QStringLiteral("clone")};
  if (branch) args << QStringLiteral("--branch") << *branch;
  args << QStringLiteral("--") << url << folder;
  const EnvVars env = gitEnv(context);
  const GitRun run = co_await runGit(args, QString(), env);
  if (run.exitCode != 0) throw UserError(run.message());
}
