/*
 * Starts programs on this computer and reports their output, exit code and end of output.
 * LocalProcess queues what it reads until an output signal is connected, then decodes and emits it
 * in the order read; its output counts as ended only after the exit and a flush. LocalLauncher
 * prepares the environment and starts the command through a shell, while ScratchLauncher first
 * writes the launch's files to a temporary folder, resolves variables and hands the result to a
 * LocalLauncher. The waits at the end race a timer against the exit or the end of output.
 */
#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>

#include "asynckit/async.h"
#include "core/user_error.h"
#include "l10n/l10n.h"
#include "run/launcher.h"
#include "run/variables.h"

RunningProcess::~RunningProcess() = default;
Launcher::~Launcher() = default;

namespace {

// Holds back the bytes of a character that the next read completes, so that
// a split character is never decoded as two replacement characters.
class Utf8Stream {
 public:
  // Looks back from the end for the first byte of an unfinished character and keeps it for the
  // next call. For the bytes E2 82 AC split after 82, the first call finds E2 two bytes back,
  // needing three, and holds both; the next call joins AC to them and decodes one character. Three
  // steps back are enough, since a four-byte character found whole needs no holding.
  QString decode(const QByteArray& bytes) {
    QByteArray data = pending_ + bytes;
    pending_.clear();
    const qsizetype n = data.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
      const auto byte = static_cast<unsigned char>(data[n - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const int need = byte >= 0xF0 && byte <= 0xF7 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (byte >= 0xC0 && back < need) {
        pending_ = data.right(back);
        data.chop(back);
      }
      break;
    }
    return QString::fromUtf8(data);
  }
  // What is left at the end of the stream.
  QString finish() {
    // These bytes never got their remainder, so they show up as replacement characters instead of
    // vanishing.
    const QString rest = QString::fromUtf8(pending_);
    pending_.clear();
    return rest;
  }

 private:
  QByteArray pending_;
};

class LocalProcess final : public RunningProcess {
 public:
  LocalProcess() {
    connect(&process_, &QProcess::readyReadStandardOutput, this, &LocalProcess::readStdout);
    connect(&process_, &QProcess::readyReadStandardError, this, &LocalProcess::readStderr);
    // The child makes itself a group leader before it runs the shell, so its process id is also
    // its group id. It is remembered because QProcess reports 0 once the program has ended.
    connect(&process_, &QProcess::started, this, [this] { group_ = pid_t(process_.processId()); });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
      // Right after the reap: while any member lives the kernel keeps the
      // group's id from being given to another process.
      if (endGroupOnExit_ && group_ > 1 && group_ != ::getpgrp()) ::kill(-group_, SIGKILL);
      // Both reads come before ended_ is set; otherwise a flush inside the first one would
      // complete the output while error text is still unread.
      readStdout();
      readStderr();
      ended_ = true;
      // A program ended by a signal reads as the shell reports it (137 for a kill).
      exit_.complete(status == QProcess::CrashExit ? 128 + code : code);
      // Without a listener this does nothing; the flush queued by the first connection then
      // completes the output later.
      flush();
    });
  }
  ~LocalProcess() override {
    // The wait belongs in the destructor body, where the members that the finished handler uses
    // still exist.
    if (process_.state() != QProcess::NotRunning) {
      kill();
      process_.waitForFinished(3000);
    }
  }

  QProcess& process() { return process_; }
  void setEndGroupOnExit(bool on) { endGroupOnExit_ = on; }

  QCoro::Task<int> exitCode() override {
    auto done = exit_;
    co_return co_await done.wait();
  }
  QCoro::Task<void> outputEnded() override {
    auto done = outputDone_;
    co_await done.wait();
  }
  bool hasEnded() const override { return ended_; }

  void write(const QString& text) override {
    if (inputClosed_ || process_.state() != QProcess::Running) return;
    process_.write(text.toUtf8());
  }
  void closeStdin() override {
    inputClosed_ = true;
    // Qt closes the channel only after the pending data is written, so closing right after write()
    // does not cut the text short.
    if (process_.state() == QProcess::Running) process_.closeWriteChannel();
  }
  void kill() override {
    // The program runs in a session of its own: the group takes with it
    // everything the shell started.
    const qint64 pid = process_.processId();
    // A pid of 0 or 1 must not get through: negated, they would signal the caller's own group or
    // every process the user may signal.
    if (process_.state() == QProcess::NotRunning || pid <= 1) return;
    // The group is signalled only if the child leads it and it is not the application's own;
    // otherwise just the one process is.
    if (::getpgid(pid_t(pid)) == pid_t(pid) && pid_t(pid) != ::getpgrp())
      ::kill(-pid_t(pid), SIGKILL);
    else
      ::kill(pid_t(pid), SIGKILL);
  }

 protected:
  // Output read before anyone listens is held, then handed over in a later
  // loop turn, once the listener has made all its connections.
  void connectNotify(const QMetaMethod& signal) override {
    if (listening_ || (signal != QMetaMethod::fromSignal(&RunningProcess::stdoutText) &&
                       signal != QMetaMethod::fromSignal(&RunningProcess::stderrText) &&
                       signal != QMetaMethod::fromSignal(&RunningProcess::stdoutBytes)))
      return;
    listening_ = true;
    QMetaObject::invokeMethod(this, &LocalProcess::flush, Qt::QueuedConnection);
  }

 private:
  void readStdout() {
    const QByteArray bytes = process_.readAllStandardOutput();
    if (bytes.isEmpty()) return;
    // Both streams share one queue, which keeps their chunks in the order they were read.
    held_.append({true, bytes});
    if (flushed_) flush();
  }
  void readStderr() {
    const QByteArray bytes = process_.readAllStandardError();
    if (bytes.isEmpty()) return;
    held_.append({false, bytes});
    if (flushed_) flush();
  }
  void flush() {
    if (!listening_) return;
    flushed_ = true;
    const auto chunks = std::exchange(held_, {});
    for (const auto& [isOut, bytes] : chunks) {
      if (isOut) {
        // Bytes go out as read, even half a character; the matching text follows once the decoder
        // has the rest.
        emit stdoutBytes(bytes);
        if (const QString text = out_.decode(bytes); !text.isEmpty()) emit stdoutText(text);
      } else if (const QString text = err_.decode(bytes); !text.isEmpty()) {
        emit stderrText(text);
      }
    }
    if (!ended_) return;
    if (const QString rest = out_.finish(); !rest.isEmpty()) emit stdoutText(rest);
    if (const QString rest = err_.finish(); !rest.isEmpty()) emit stderrText(rest);
    outputDone_.complete();
  }

  QProcess process_;
  Utf8Stream out_;
  Utf8Stream err_;
  QList<std::pair<bool, QByteArray>> held_;  // standard output or error, as read
  bool listening_ = false;
  bool flushed_ = false;
  asynckit::SharedCompletion<int> exit_;
  asynckit::SharedCompletion<void> outputDone_;
  bool inputClosed_ = false;
  bool ended_ = false;
  bool endGroupOnExit_ = false;
  pid_t group_ = 0;
};

// One private folder per process for every scratch workspace.
const QTemporaryDir& scratchRoot() {
  // Created on first use; QTemporaryDir removes the folder when this static object is destroyed at
  // normal program exit.
  static const QTemporaryDir root(QDir(QDir::tempPath()).filePath(QStringLiteral("velmora-scratch-XXXXXX")));
  return root;
}

}  // namespace

std::optional<QString> userToolsFolder() {
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) return std::nullopt;
  return QDir(home).filePath(QStringLiteral(".velmora/bin"));
}

QMap<QString, QString> withTarnBin(const QMap<QString, QString>& env) {
  const QProcessEnvironment app = QProcessEnvironment::systemEnvironment();
  QString name = QStringLiteral("PATH");
  const QStringList appKeys = app.keys();
  // The application's own spelling of the variable is taken over, whatever its case, so no second
  // search path appears beside it.
  for (const QString& key : appKeys) {
    if (key.toUpper() == name) {
      name = key;
      break;
    }
  }
  // A search path set by the launch wins over the inherited one.
  const std::optional<QString> own = env.contains(name)   ? std::optional(env.value(name))
                                     : app.contains(name) ? std::optional(app.value(name))
                                                          : std::nullopt;
  const QString current = own.value_or(QString());
  QString next = current;
  const std::optional<QString> tools = userToolsFolder();
  if (tools && QFileInfo(*tools).isDir() && !current.split(u':').contains(*tools))
    next = current.isEmpty() ? *tools : *tools + u':' + current;
  if (next == current) return env;
  QMap<QString, QString> out = env;
  out.insert(name, next);
  return out;
}

QString LocalLauncher::label() const { return AppLocalizations::current().thisComputer(); }

QCoro::Task<std::shared_ptr<RunningProcess>> LocalLauncher::start(LaunchSpec launch) {
  QMap<QString, QString> vars = withTarnBin(launch.env);
  // Inserted after the launch's variables, so these two override what the caller set under the
  // same names. The loop below then lays all of them over the inherited environment.
  vars.insert(QStringLiteral("FORCE_COLOR"), QStringLiteral("1"));
  vars.insert(QStringLiteral("CLICOLOR_FORCE"), QStringLiteral("1"));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (auto it = vars.cbegin(); it != vars.cend(); ++it) environment.insert(it.key(), it.value());

  auto running = std::make_shared<LocalProcess>();
  running->setEndGroupOnExit(launch.endGroupOnExit);
  QProcess& process = running->process();
  // The shell looks the command up as a user would (PATH, built-ins) while
  // every argument reaches it as one word, unchanged.
  process.setProgram(QStringLiteral("/bin/sh"));
  // The command becomes $0 and the arguments become $@: command "ls" with argument "a b" gives ls
  // one argument. The command is quoted too, so "ls -l" would be looked up as a single name. A
  // name the shell cannot find shows as exit code 127, not as a failed start.
  process.setArguments(QStringList{QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\""), launch.command} +
                       launch.args);
  if (launch.cwd && !launch.cwd->isEmpty()) process.setWorkingDirectory(*launch.cwd);
  process.setProcessEnvironment(environment);
  // Runs in the child before the shell does. The new session gives it a group of its own, which
  // kill() and the group cleanup on exit rely on.
  process.setChildProcessModifier([] { ::setsid(); });
  // Either signal settles the start; a failed one emits only errorOccurred.
  asynckit::SharedCompletion<bool> settled;
  QObject::connect(&process, &QProcess::started, running.get(),
                   [settled]() mutable { settled.complete(true); });
  QObject::connect(&process, &QProcess::errorOccurred, running.get(),
                   [settled](QProcess::ProcessError error) mutable {
                     // Other errors can come from a program that is already running and say
                     // nothing about the start.
                     if (error == QProcess::FailedToStart) settled.complete(false);
                   });
  process.start();
  const bool started = co_await settled.wait();
  if (!started) {
    const QString reason = process.errorString();
    throw UserError(AppLocalizations::current().couldntStartIsItInstalledAnd(launch.command, reason));
  }
  // Given input is written and closed, so the program sees its end; without it the channel stays
  // open for later write() calls.
  if (launch.stdin_) {
    running->write(*launch.stdin_);
    running->closeStdin();
  }
  co_return running;
}

QString ScratchLauncher::label() const { return AppLocalizations::current().thisComputer(); }

QString ScratchLauncher::folder() const {
  QString safe = name_;
  // Each other character becomes an underscore, so "my run/1" gives the folder my_run_1. Launchers
  // with equal names share a folder, since it depends only on the name and the process-wide root.
  safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
  return QDir(scratchRoot().path()).filePath(safe);
}

QCoro::Task<std::shared_ptr<RunningProcess>> ScratchLauncher::start(LaunchSpec launch) {
  if (!scratchRoot().isValid()) throw UserError(scratchRoot().errorString());
  const QString root = folder();
  if (!QDir().mkpath(root)) throw UserError(QStringLiteral("Couldn't create %1.").arg(root));
  for (const auto& [path, text] : launch.files) {
    QString relative = path;
    // Backslashes are turned first, so that "..\x" is recognised below as a step out of the
    // folder. Only a whole ".." component counts; a name like "a..b" is written.
    relative.replace(u'\\', u'/');
    if (relative.startsWith(u'/') || relative.split(u'/').contains(QStringLiteral(".."))) continue;
    const QString target = QDir(root).filePath(relative);
    QDir().mkpath(QFileInfo(target).path());
    // QSaveFile replaces the target only on commit, so a failed write leaves an earlier copy as it
    // was.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
      throw UserError(QStringLiteral("Couldn't write %1: %2").arg(target, file.errorString()));
  }
  const QString entry = launch.entry.value_or(QString());
  // Without an entry the variables are worked out for the workspace folder itself.
  const QString file = entry.isEmpty() ? root : QDir(root).filePath(entry);
  const RunVariables vars = fileVariables(file, QStringLiteral("/"), root);
  const QProcessEnvironment appEnv = QProcessEnvironment::systemEnvironment();
  LaunchSpec resolved;
  resolved.command = substituteVariables(launch.command, vars, appEnv);
  for (const QString& arg : launch.args) resolved.args << substituteVariables(arg, vars, appEnv);
  resolved.cwd = substituteVariables(launch.cwd.value_or(QStringLiteral("${fileDirname}")), vars, appEnv);
  for (auto it = launch.env.cbegin(); it != launch.env.cend(); ++it)
    resolved.env.insert(it.key(), substituteVariables(it.value(), vars, appEnv));
  // Standard input passes through as it is; variables are replaced only in the command, arguments,
  // working folder and environment values.
  resolved.stdin_ = launch.stdin_;
  auto starting = local_.start(std::move(resolved));
  co_return co_await std::move(starting);
}

namespace {

// This detached coroutine holds the process by shared pointer, so the process object lives until
// the exit settles, even when the caller stopped waiting.
QCoro::Task<void> settleOnExit(std::shared_ptr<RunningProcess> process,
                               asynckit::SharedCompletion<std::optional<int>> done) {
  auto waiting = process->exitCode();
  const int code = co_await std::move(waiting);
  done.complete(code);
}

// A LocalProcess reaches this point only after something has connected to one of its output
// signals.
QCoro::Task<void> settleOnOutputEnd(std::shared_ptr<RunningProcess> process,
                                    asynckit::SharedCompletion<bool> done) {
  auto waiting = process->outputEnded();
  co_await std::move(waiting);
  done.complete(true);
}

}  // namespace

// Running out of time does not stop the program; the caller has to kill it if it should end.
QCoro::Task<std::optional<int>> exitWithin(std::shared_ptr<RunningProcess> process, int ms) {
  asynckit::SharedCompletion<std::optional<int>> done;
  QTimer::singleShot(ms, qApp, [done]() mutable { done.complete(std::nullopt); });
  asynckit::detach(settleOnExit(process, done), QStringLiteral("waiting for a program's exit"));
  co_return co_await done.wait();
}

QCoro::Task<bool> outputEndsWithin(std::shared_ptr<RunningProcess> process, int ms) {
  asynckit::SharedCompletion<bool> done;
  QTimer::singleShot(ms, qApp, [done]() mutable { done.complete(false); });
  asynckit::detach(settleOnOutputEnd(process, done), QStringLiteral("waiting for a program's output"));
  co_return co_await done.wait();
}

std::shared_ptr<LocalLauncher> localLauncher() { return std::make_shared<LocalLauncher>(); }

std::shared_ptr<ScratchLauncher> scratchLauncher(const QString& name) {
  return std::make_shared<ScratchLauncher>(name);
}
