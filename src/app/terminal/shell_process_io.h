#pragma once
// Local shells: a program started in a pseudo terminal with the terminal's
// environment, and the choice of shell when the user set none.
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "terminal/shell_process.h"

namespace ptyweave {
class PtySession;
}

struct ShellStart {
  QString shell;                       // program text; blank for the default shell
  std::optional<QString> cwd;          // used when it names a folder
  QList<QPair<QString, QString>> env;  // extra variables, after the terminal's own
  std::optional<QStringList> args;     // none for the shell's default arguments
  int columns = 80, rows = 24;
};

// Starts the program; the pseudo-terminal client's exceptions reach the caller.
QCoro::Task<std::shared_ptr<ShellProcess>> startShell(ShellStart start);

// $SHELL, else the user's login shell, else /bin/sh.
QString defaultShell();
// "-NoLogo" for PowerShell, nothing for the others.
QStringList argsFor(const QString& shell);

// The process of a session the caller already started; it owns the session from now on.
std::shared_ptr<ShellProcess> shellOver(std::shared_ptr<ptyweave::PtySession> session, QString title);
