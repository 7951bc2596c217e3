#include "git/git_cli_io.h"

#include <QProcessEnvironment>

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
  run.exitCode = result.crashed ? -1 : result.exitCode;
  run.out = result.stdOut;
  run.err = QString::fromUtf8(result.stdErr);
  co_return run;
}
