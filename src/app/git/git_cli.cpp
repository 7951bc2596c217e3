#include "git/git_cli.h"

#include <QDir>
#include <QFileInfo>

#include "core/user_env_io.h"
#include "core/user_error.h"
#include "git/github.h"
#include "git/github_account.h"
#include "l10n/gen/app_localizations.h"
#include "workspace/fs.h"

namespace {

const QStringList kCommon{QStringLiteral("-c"), QStringLiteral("core.quotepath=off")};
// Runs that the user did not ask for never start what a repository's own
// configuration names as a file-system monitor.
const QStringList kNoMonitor{QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false")};

}  // namespace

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

QCoro::Task<std::shared_ptr<GitBackend>> GitCli::forWorkspace(std::shared_ptr<WorkspaceFs> fs,
                                                              GitContext context) {
  if (!fs || fs->isScratch()) co_return std::shared_ptr<GitBackend>();
  if (!co_await hasGitProgram()) co_return std::shared_ptr<GitBackend>();
  const QString root = fs->root();
  QStringList args = kNoMonitor;
  args << QStringLiteral("rev-parse") << QStringLiteral("--show-toplevel");
  const GitRun run = co_await runGit(args, root, {});
  if (run.exitCode != 0) co_return std::shared_ptr<GitBackend>();
  co_return std::make_shared<CliGit>(root, context);
}

QCoro::Task<GitRun> CliGit::raw(QStringList arguments) {
  QStringList args = kCommon;
  args += arguments;
  const EnvVars env = gitEnv(context_);
  co_return co_await runGit(args, root_, env);
}

QCoro::Task<QByteArray> CliGit::git(QStringList arguments) {
  const GitRun run = co_await raw(std::move(arguments));
  if (run.exitCode != 0) throw UserError(run.message());
  co_return run.out;
}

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

QCoro::Task<GitStatus> CliGit::status() {
  // NUL-separated records: names with quotes, newlines or " -> " survive.
  QStringList args = kNoMonitor;
  args << QStringLiteral("status") << QStringLiteral("--porcelain=v1") << QStringLiteral("-b")
       << QStringLiteral("-uall") << QStringLiteral("-z");
  const QByteArray out = co_await git(args);
  co_return parsePorcelainZ(out);
}

QCoro::Task<void> CliGit::stage(QStringList paths) {
  QStringList args{QStringLiteral("add"), QStringLiteral("-A"), QStringLiteral("--")};
  args += paths;
  co_await git(args);
}

QCoro::Task<void> CliGit::unstage(QStringList paths) {
  QStringList restore{QStringLiteral("restore"), QStringLiteral("--staged"), QStringLiteral("--")};
  restore += paths;
  const GitRun first = co_await raw(restore);
  if (first.exitCode == 0) co_return;
  // Without a commit there is nothing to restore from.
  QStringList rm{QStringLiteral("rm"), QStringLiteral("--cached"), QStringLiteral("-r"), QStringLiteral("-q"),
                 QStringLiteral("--")};
  rm += paths;
  co_await git(rm);
}

QCoro::Task<void> CliGit::discard(QStringList paths) {
  const GitStatus current = co_await status();
  for (const QString& path : paths) {
    const GitChange* change = nullptr;
    for (const auto& c : current.changes)
      if (c.path == path) {
        change = &c;
        break;
      }
    if (change &&
        (change->kind == ChangeKind::untracked || (change->kind == ChangeKind::added && !change->staged))) {
      const QString file = QDir(root_).filePath(path);
      const QFileInfo info(file);
      if (info.exists() || info.isSymLink()) {
        if (!QFile::remove(file)) throw UserError(QFile(file).errorString());
      }
      continue;
    }
    QStringList args{QStringLiteral("restore"),  QStringLiteral("--source=HEAD"),
                     QStringLiteral("--staged"), QStringLiteral("--worktree"),
                     QStringLiteral("--"),       path};
    co_await git(args);
  }
}

QCoro::Task<void> CliGit::commit(QString message, std::optional<QStringList> only) {
  const QStringList author = co_await identity();
  if (!only) {
    const GitStatus current = co_await status();
    if (current.staged().isEmpty()) {
      const QStringList all{QStringLiteral("add"), QStringLiteral("-A")};
      co_await git(all);
    }
    QStringList args = author;
    args << QStringLiteral("commit") << QStringLiteral("-m") << message;
    co_await git(args);
    co_return;
  }
  QStringList add{QStringLiteral("add"), QStringLiteral("-A"), QStringLiteral("--")};
  add += *only;
  co_await git(add);
  QStringList args = author;
  args << QStringLiteral("commit") << QStringLiteral("-m") << message << QStringLiteral("--");
  args += *only;
  co_await git(args);
}

QCoro::Task<void> CliGit::push() {
  const GitStatus current = co_await status();
  QStringList args{QStringLiteral("push")};
  if (!current.upstream) args << QStringLiteral("-u") << QStringLiteral("origin") << QStringLiteral("HEAD");
  co_await git(args);
}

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
  const QByteArray out = co_await git(args);
  QStringList names;
  for (const QString& line : QString::fromUtf8(out).split(u'\n')) {
    const QString name = line.trimmed();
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

QCoro::Task<std::optional<QString>> CliGit::committedText(QString path) {
  const QStringList args{QStringLiteral("show"), "HEAD:" + path};
  const GitRun run = co_await raw(args);
  if (run.exitCode != 0) co_return std::nullopt;
  co_return run.outText();
}

QCoro::Task<void> clone(QString url, QString folder, GitContext context, std::optional<QString> branch) {
  QStringList args{QStringLiteral("clone")};
  if (branch) args << QStringLiteral("--branch") << *branch;
  args << QStringLiteral("--") << url << folder;
  const EnvVars env = gitEnv(context);
  const GitRun run = co_await runGit(args, QString(), env);
  if (run.exitCode != 0) throw UserError(run.message());
}
