/*
 * Starts git as a child process and hands back its exit code and both output streams. runGit runs
 * the arguments as given. runGitUnattended first asks git which filter drivers its configuration
 * defines, blanks them through extra configuration entries in the environment, puts its own
 * switches ahead of the arguments and then goes through runGit too. Nothing is kept between runs,
 * so the drivers are looked up again for each unattended one.
 */
#include "git/git_cli_io.h"

#include <QProcessEnvironment>
#include <optional>

#include "core/process_runner.h"
#include "core/user_error.h"
#include "l10n/gen/app_localizations.h"

QString GitRun::message() const {
  const QString e = err.trimmed();
  return e.isEmpty() ? QString::fromUtf8(out).trimmed() : e;
}

QCoro::Task<GitRun> runGit(QStringList arguments, QString workingDirectory, EnvVars env, QByteArray input) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : env) environment.insert(name, value);
  ProcessSpec request;
  request.program = QStringLiteral("git");
  request.arguments = std::move(arguments);
  request.workingDirectory = std::move(workingDirectory);
  request.environment = environment;
  request.input = std::move(input);
  const ProcessResult result = co_await runProcess(std::move(request));
  if (!result.started)
    throw UserError(
        AppLocalizations::current().couldntStartIsItInstalledAnd(QStringLiteral("git"), result.error));
  GitRun run;
  // A crash is stored as -1, so a caller that tests for 0 or 1 can't take it for an ordinary exit.
  run.exitCode = result.crashed ? -1 : result.exitCode;
  run.out = result.stdOut;
  run.err = QString::fromUtf8(result.stdErr);
  co_return run;
}

EnvVars withGitConfig(EnvVars env, const QList<QPair<QString, QString>>& entries) {
  const QString countName = QStringLiteral("GIT_CONFIG_COUNT");
  qsizetype at = -1;
  // The scan goes on after a hit: runGit inserts the variables in order and a later one replaces
  // an earlier one of the same name, so the last count is the one git would see.
  for (qsizetype i = 0; i < env.size(); ++i)
    if (env[i].first == countName) at = i;
  // Numbering continues from the count in `env`, else from the application's own environment,
  // which runGit passes on as well. With a count of 2, one new entry becomes GIT_CONFIG_KEY_2 and
  // GIT_CONFIG_VALUE_2 and the count becomes 3.
  int count = at >= 0 ? env[at].second.toInt() : qEnvironmentVariableIntValue("GIT_CONFIG_COUNT");
  for (const auto& [key, value] : entries) {
    env.append({QStringLiteral("GIT_CONFIG_KEY_%1").arg(count), key});
    env.append({QStringLiteral("GIT_CONFIG_VALUE_%1").arg(count), value});
    ++count;
  }
  if (at >= 0)
    env[at].second = QString::number(count);
  else
    env.append({countName, QString::number(count)});
  return env;
}

namespace {

// Switches that hold for every unattended run.
const QStringList kUnattended{QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"),
                              QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null")};

// The drivers git's configuration defines, by the subsection of every
// "filter.<driver>.<key>": .gitattributes can select any of them.
QCoro::Task<std::optional<QStringList>> filterDrivers(QString workingDirectory, EnvVars env) {
  const QStringList args{QStringLiteral("-c"),          QStringLiteral("core.fsmonitor=false"),
                         QStringLiteral("config"),      QStringLiteral("-z"),
                         QStringLiteral("--name-only"), QStringLiteral("--get-regexp"),
                         QStringLiteral("^filter\\.")};
  const GitRun run = co_await runGit(args, workingDirectory, env);
  if (run.exitCode == 1 && run.out.isEmpty()) co_return QStringList();  // none defined
  if (run.exitCode != 0) co_return std::nullopt;
  QStringList drivers;
  // With -z each key ends in a NUL, so the split leaves an empty last piece, which the dot test
  // skips.
  for (const QByteArray& key : run.out.split('\0')) {
    const qsizetype first = key.indexOf('.');
    // The last dot is used because a driver's name may hold dots itself: in "filter.a.b.clean" the
    // dots at 6 and 10 enclose "a.b".
    const qsizetype last = key.lastIndexOf('.');
    if (first < 0 || last <= first) continue;  // "filter.x" names no driver
    const QString driver = QString::fromUtf8(key.mid(first + 1, last - first - 1));
    if (!drivers.contains(driver)) drivers.append(driver);
  }
  co_return drivers;
}

// Where the subcommand stands: after git's own options and their values.
qsizetype subcommandAt(const QStringList& args) {
  // "-c" and "-C" take the next argument as their value: for "-c", "a=b", "diff" the index goes
  // from 0 to 2. A trailing "-c" puts it past the end, so the caller must compare it with the
  // size.
  qsizetype i = 0;
  while (i < args.size() && args[i].startsWith(u'-'))
    i += args[i] == QLatin1String("-c") || args[i] == QLatin1String("-C") ? 2 : 1;
  return i;
}

}  // namespace

QCoro::Task<GitRun> runGitUnattended(QStringList arguments, QString workingDirectory, EnvVars env,
                                     QByteArray input) {
  const std::optional<QStringList> drivers = co_await filterDrivers(workingDirectory, env);
  if (!drivers) {
    // A configuration git cannot read would fail the run itself: say so without running it.
    GitRun refused;
    refused.exitCode = 128;
    refused.err = QStringLiteral("git couldn't read its configuration in ") + workingDirectory;
    co_return refused;
  }
  QList<QPair<QString, QString>> off;
  for (const QString& driver : *drivers) {
    const QString key = QStringLiteral("filter.") + driver;
    // An empty command makes git pass content through unchanged. `required` must be false as well,
    // or git would treat the absent filter as an error.
    off.append({key + QStringLiteral(".clean"), QString()});
    off.append({key + QStringLiteral(".smudge"), QString()});
    off.append({key + QStringLiteral(".process"), QString()});
    off.append({key + QStringLiteral(".required"), QStringLiteral("false")});
  }
  const qsizetype sub = subcommandAt(arguments);
  static const QStringList kDiffing{QStringLiteral("diff"), QStringLiteral("show"), QStringLiteral("log")};
  if (sub < arguments.size() && kDiffing.contains(arguments[sub])) {
    // Inserted right behind the subcommand, ahead of any "--", after which git would read them as
    // file names.
    arguments.insert(sub + 1, QStringLiteral("--no-ext-diff"));
    arguments.insert(sub + 1, QStringLiteral("--no-textconv"));
  }
  QStringList full = kUnattended;
  full += arguments;
  const EnvVars quiet = withGitConfig(std::move(env), off);
  co_return co_await runGit(std::move(full), std::move(workingDirectory), quiet, std::move(input));
}
