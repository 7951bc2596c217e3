/*
 * Runs local shells in a pseudo terminal behind the ShellProcess interface. startShell settles the
 * program, folder, environment and size, spawns a session and wraps it through shellOver. The
 * resulting PtyShell forwards output, input, resizing and the exit code to that session. Longer
 * work runs in free coroutines that hold their own shared pointer, so it can finish after the
 * PtyShell is gone. Once close() has begun, write, resize and a further close do nothing.
 */
#include "terminal/shell_process_io.h"

#include <pwd.h>
#include <unistd.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

#include "asynckit/async.h"
#include "ptyweave/client/pty.h"

// Defined out of line, which also gives the class's vtable a single home.
ShellProcess::~ShellProcess() = default;

namespace {

using namespace ptyweave;

constexpr int kCloseWaitMs = 3000;

// Folds both kinds of ending into one number: an exit code of 3 stays 3, while an end by signal 9
// gives 137.
QCoro::Task<int> exitOf(std::shared_ptr<PtySession> session) {
  auto waiting = session->processExit();
  const PtyExit exit = co_await std::move(waiting);
  if (const auto* s = std::get_if<PtySignalExit>(&exit)) co_return int(128 + s->signal);
  co_return int(std::get<PtyExitCode>(exit).code);
}

// Runs detached, so it owns the bytes and a share of the session until the write ends, however
// long the program takes to read.
QCoro::Task<void> writeIgnoringFailures(std::shared_ptr<PtySession> session, QByteArray bytes) {
  try {
    auto writing = session->input()->write(std::move(bytes));
    co_await std::move(writing);
  } catch (...) {
    // The process may have ended; what it did not read is lost with it.
  }
}

// If the session's close throws, done is not completed here, and the timer in close() is what
// releases the waiting caller.
QCoro::Task<void> closeThenSignal(std::shared_ptr<PtySession> session,
                                  asynckit::SharedCompletion<void> done) {
  auto closing = session->close();
  co_await std::move(closing);
  done.complete();
}

class PtyShell : public ShellProcess {
 public:
  PtyShell(std::shared_ptr<PtySession> session, QString shell)
      : session_(std::move(session)), shell_(std::move(shell)) {}
  ~PtyShell() override {
    // Never closed: the session abandons itself when the last holder lets go.
  }

  void listen(std::function<void(const QByteArray&)> onData, std::function<void()> onDone) override {
    subscription_ = session_->output()->listen(std::move(onData), std::move(onDone));
  }
  void cancelOutput() override { subscription_.cancel(); }
  void pauseOutput() override { subscription_.pause(); }
  void resumeOutput() override { subscription_.resume(); }
  QCoro::Task<int> exitCode() override { return exitOf(session_); }
  QString title() const override { return shell_; }

  void write(const QString& text) override {
    if (closed_) return;
    asynckit::detach(writeIgnoringFailures(session_, text.toUtf8()), QStringLiteral("terminal input"));
  }

  void resize(int columns, int rows) override {
    if (closed_ || columns <= 0 || rows <= 0) return;
    try {
      session_->resize(PtySize{columns, rows, 0, 0});
    } catch (...) {
      // Sizes past the library's limit are refused; the terminal keeps its size.
    }
  }

  QCoro::Task<void> close() override {
    if (closed_) co_return;
    // Set before anything is awaited, so a second call made during the wait returns at once and
    // does not kill or close the session again.
    closed_ = true;
    // The local copy keeps the session alive if this object is destroyed during the wait, and no
    // member is used after it.
    std::shared_ptr<PtySession> session = session_;
    // The process may have ended already. A failed kill must not keep the close below from
    // running.
    try {
      session->kill();
    } catch (...) {
    }
    // Completed by the close or by the timer, whichever comes first: a close of 200 ms ends the
    // wait then, one of 10 s lets the caller go on after 3 s. The timer's lambda holds its own
    // copy because it can fire after this coroutine has finished.
    asynckit::SharedCompletion<void> done;
    asynckit::detach(closeThenSignal(session, done), QStringLiteral("terminal close"));
    // A close that takes longer goes on by itself; the tab does not wait for it.
    QTimer::singleShot(kCloseWaitMs, [done]() mutable { done.complete(); });
    auto waiting = done.wait();
    co_await waiting;
  }

 private:
  std::shared_ptr<PtySession> session_;
  QString shell_;
  PtyOutputSubscription subscription_;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<ShellProcess> shellOver(std::shared_ptr<PtySession> session, QString title) {
  return std::make_shared<PtyShell>(std::move(session), std::move(title));
}

// Prefers the environment, then the user's entry in the password database, then a shell that Unix
// systems provide. A SHELL of blanks counts as unset because it is trimmed first.
QString defaultShell() {
  const QString shell = qEnvironmentVariable("SHELL").trimmed();
  if (!shell.isEmpty()) return shell;
  // getpwuid returns storage that a later call may overwrite, so the path is copied into a QString
  // at once.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_shell && *pw->pw_shell)
    return QString::fromLocal8Bit(pw->pw_shell);
  return QStringLiteral("/bin/sh");
}

QStringList argsFor(const QString& shell) {
  // Splits at both kinds of slash and compares the start of the lowercased name, so
  // "/usr/bin/pwsh-preview" and "PowerShell.exe" both get the argument.
  const QString name = shell.split(QRegularExpression(QStringLiteral("[/\\\\]"))).last().toLower();
  if (name.startsWith(QStringLiteral("powershell")) || name.startsWith(QStringLiteral("pwsh")))
    return {QStringLiteral("-NoLogo")};
  return {};
}

QCoro::Task<std::shared_ptr<ShellProcess>> startShell(ShellStart start) {
  QString program = start.shell.trimmed();
  if (program.isEmpty()) program = defaultShell();

  // A requested folder that is missing or not a directory falls back to the home folder without an
  // error. If neither variable is set, the option stays empty.
  std::optional<QString> folder;
  if (start.cwd && QFileInfo(*start.cwd).isDir())
    folder = start.cwd;
  else if (const QString home = qEnvironmentVariable("HOME"); !home.isEmpty())
    folder = home;
  else if (const QString profile = qEnvironmentVariable("USERPROFILE"); !profile.isEmpty())
    folder = profile;

  PtyEnvironmentEntries overrides{{QStringLiteral("TERM"), QStringLiteral("xterm-256color")},
                                  {QStringLiteral("COLORTERM"), QStringLiteral("truecolor")},
                                  {QStringLiteral("TERM_PROGRAM"), QStringLiteral("Velmora")}};
  // An entry of the caller replaces a default of the same name: TERM=dumb leaves one TERM entry,
  // not two. If the caller repeats a name, the last value stays.
  for (const auto& [name, value] : start.env) {
    overrides.removeIf([&](const auto& e) { return e.first == name; });
    overrides.append({name, value});
  }

  PtySpawnOptions options;
  options.executable = program;
  // An empty list from the caller counts as a choice and suppresses the default arguments; only an
  // unset one asks argsFor.
  options.arguments = start.args ? *start.args : argsFor(program);
  options.workingDirectory = folder;
  options.environment = std::make_shared<PtyInheritedEnvironment>(overrides);
  // Keeps the first size valid whatever the caller passes: 0 columns become 1 and 5000 become
  // 1000. Unlike resize(), which ignores such zeros, a spawn needs some size.
  options.size = PtySize{std::clamp(start.columns, 1, 1000), std::clamp(start.rows, 1, 1000), 0, 0};
  options.inputCapacity = 1048576;
  options.outputWindow = 262144;
  auto spawning = Pty::spawn(std::move(options));
  std::shared_ptr<PtySession> session = co_await std::move(spawning);
  co_return shellOver(std::move(session), program);
}
