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
