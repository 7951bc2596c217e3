#pragma once
// One run of the git program: an argument list (never a shell), the working
// folder, and variables added to the application's environment.
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

using EnvVars = QList<QPair<QString, QString>>;

struct GitRun {
  int exitCode = -1;
  QByteArray out;
  QString err;
  QString outText() const { return QString::fromUtf8(out); }
  // Git's own words on a failure: the error output, else the output, trimmed.
  QString message() const;
};

// `input` goes to git's standard input. Throws UserError when git cannot be
// started at all.
QCoro::Task<GitRun> runGit(QStringList arguments, QString workingDirectory, EnvVars env,
                           QByteArray input = {});

// A run the program starts by itself (a status, a diff, a checkpoint, a scan):
// git runs no command that the repository's configuration names. Filter
// drivers, file-system monitors and hooks are switched off, and a diff, show or
// log takes no textconv and no external diff. What the person asks for
// (stage, commit) goes through runGit and runs as git would.
QCoro::Task<GitRun> runGitUnattended(QStringList arguments, QString workingDirectory, EnvVars env,
                                     QByteArray input = {});

// `env` with configuration entries added the way git reads them from the
// environment (GIT_CONFIG_COUNT), after any already there: a key is passed
// whole, whatever bytes a subsection holds.
EnvVars withGitConfig(EnvVars env, const QList<QPair<QString, QString>>& entries);
