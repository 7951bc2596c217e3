/*
 * Runs agent processes and shell commands, and reads and writes files by path. An agent started
 * through spawnAgent talks in lines of text: send writes one to its input, and a splitter cuts its
 * output into line signals until closed ends the stream. A shell command gets a process group of
 * its own, gathers its output into a bounded tail and ends once, by exit, timeout or failed start,
 * which completes result(). Destroying either object kills a process that is still running.
 */
#include "agents/transport.h"

#include <sys/types.h>
#include <unistd.h>

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <csignal>

#include "core/log.h"
#include "core/user_env.h"
#include "core/user_error.h"

namespace {
const QString kTag = QStringLiteral("agents");
}

// Accepts LF, CR and CRLF as line ends and keeps an unfinished line in buffer_ for the next chunk.
// Decoding whole lines only means a UTF-8 character split between two chunks still reads
// correctly.
void LineSplitter::feed(const QByteArray& chunk, const std::function<void(QString)>& emitLine) {
  qsizetype from = buffer_.size();
  buffer_.append(chunk);
  // A CR at the end of a chunk has already emitted its line, so an LF opening the next chunk
  // belongs to it. "a\r" followed by "\nb\n" gives "a" and "b", with no empty line between.
  if (skipLineFeed_ && from < buffer_.size()) {
    if (buffer_[from] == '\n') buffer_.remove(from, 1);
    skipLineFeed_ = false;
  }
  qsizetype start = 0;
  const char* data = buffer_.constData();
  const qsizetype size = buffer_.size();
  // Bytes before `from` were searched by an earlier call and hold no line end, so only the new
  // ones are scanned.
  for (qsizetype i = from; i < size; ++i) {
    const char c = data[i];
    if (c != '\n' && c != '\r') continue;
    emitLine(QString::fromUtf8(data + start, i - start));
    if (c == '\r') {
      if (i + 1 < size) {
        if (data[i + 1] == '\n') ++i;
      } else {
        skipLineFeed_ = true;
      }
    }
    start = i + 1;
  }
  buffer_.remove(0, start);
}

void LineSplitter::finish(const std::function<void(QString)>& emitLine) {
  if (!buffer_.isEmpty()) emitLine(QString::fromUtf8(buffer_));
  buffer_.clear();
}

AgentTransport::~AgentTransport() = default;

ProcessTransport::ProcessTransport(QObject* parent) : AgentTransport(parent) {}

ProcessTransport::~ProcessTransport() {
  // Waiting below can still deliver finished, which must not reach handlers of an object being
  // destroyed.
  process_.disconnect(this);
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(2000);
  }
}

void ProcessTransport::attach() {
  const auto emitLine = [this](QString text) { emit line(text); };
  connect(&process_, &QProcess::readyReadStandardOutput, this,
          [this, emitLine] { splitter_.feed(process_.readAllStandardOutput(), emitLine); });
  connect(&process_, &QProcess::finished, this, [this, emitLine] {
    if (closed_) return;
    // Output may still be unread when the process ends; it is drained and the last unterminated
    // line emitted before closed, so no line follows that signal.
    splitter_.feed(process_.readAllStandardOutput(), emitLine);
    splitter_.finish(emitLine);
    closed_ = true;
    emit closed();
  });
}

void ProcessTransport::send(const QString& text) {
  if (process_.state() != QProcess::Running) return;
  QByteArray bytes = text.toUtf8();
  bytes.append('\n');
  process_.write(bytes);
}

QCoro::Task<std::shared_ptr<AgentTransport>> spawnAgent(QString command, QStringList args, QString cwd,
                                                        QMap<QString, QString> env) {
  const std::optional<QString> resolved = co_await findExecutable(command);
  if (!resolved) {
    const std::optional<QString> path = co_await userPath();
    AppLog::instance().error(
        kTag, "Can't start " + command + ": it isn't on PATH (" + path.value_or(QString()) + ")");
    throw UserError(command + " isn't installed, or isn't on your PATH");
  }
  AppLog::instance().info(kTag, "Starting " + *resolved + " " + args.join(' ') + " in " + cwd);
  QProcessEnvironment environment = co_await userEnvironment();
  // The caller's variables go in last and so override the user's own.
  for (auto it = env.begin(); it != env.end(); ++it) environment.insert(it.key(), it.value());
  auto transport = std::make_shared<ProcessTransport>();
  QProcess& process = transport->process();
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(cwd);
  process.setStandardErrorFile(QProcess::nullDevice());
  // Connected before the start, so that early output and a quick exit are not missed.
  transport->attach();
  QObject::connect(&process, &QProcess::finished, transport.get(), [command](int code, QProcess::ExitStatus) {
    AppLog::instance().info(kTag, command + " exited with code " + QString::number(code));
  });
  const bool started = co_await qCoro(process).start(*resolved, args);
  if (!started) throw UserError(command + " didn't start: " + process.errorString());
  co_return transport;
}

std::shared_ptr<CommandRun> CommandRun::start(const QString& line, const QString& cwd,
                                              std::optional<int> timeoutMs) {
  std::shared_ptr<CommandRun> run(new CommandRun);
  // The handlers capture the bare pointer: a shared one held by the run's own connections would
  // keep it alive for good.
  CommandRun* self = run.get();
  self->line_ = line;
  QProcess& p = self->process_;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setWorkingDirectory(cwd);
  p.setProcessEnvironment(userEnvironmentNow());
  // Its own group, so a kill reaches what the shell started too.
  p.setChildProcessModifier([] { ::setsid(); });
  connect(&p, &QProcess::readyReadStandardOutput, self, [self] {
    self->append(self->decoder_(self->process_.readAllStandardOutput()));
    emit self->outputAdded();
  });
  connect(&p, &QProcess::finished, self, [self](int code, QProcess::ExitStatus status) {
    // The remaining output has to be in before end(), which takes the text of the result.
    self->append(self->decoder_(self->process_.readAllStandardOutput()));
    self->grace_.stop();
    // The shell is gone; what it left behind in its group goes with it.
    self->signalGroup(SIGKILL);
    self->end(status == QProcess::CrashExit ? 128 + code : code);
  });
  connect(&p, &QProcess::errorOccurred, self, [self](QProcess::ProcessError error) {
    // Qt sends no finished signal for a failed start, so the run has to end here or result() would
    // wait forever.
    if (error != QProcess::FailedToStart) return;
    self->append(self->process_.errorString());
    self->end(127);
  });
  self->grace_.setSingleShot(true);
  connect(&self->grace_, &QTimer::timeout, self, [self] { self->signalGroup(SIGKILL); });
  if (timeoutMs) {
    self->timeout_.setSingleShot(true);
    connect(&self->timeout_, &QTimer::timeout, self, [self, ms = *timeoutMs] {
      if (self->exitCode_) return;
      self->timedOut_ = true;
      self->kill();
      // The note is appended before end() so that the result contains it; 90000 ms reads "90 s.".
      // The result does not wait for the shell to go, and the later finished signal finds
      // exitCode_ set.
      self->append(QStringLiteral("\nStopped after ") + QString::number(ms / 1000) + QStringLiteral(" s."));
      self->end(124);
    });
    self->timeout_.start(*timeoutMs);
  }
  p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
  self->group_ = p.processId();
  return run;
}

CommandRun::~CommandRun() {
  process_.disconnect(this);
  if (process_.state() != QProcess::NotRunning) {
    signalGroup(SIGKILL);
    process_.waitForFinished(2000);
  }
}

void CommandRun::signalGroup(int signal) {
  // A negative pid addresses the whole group. The check matters because group_ is 0 without a
  // started process, and kill(0) would signal the app's own group.
  if (group_ > 0) ::kill(-pid_t(group_), signal);
}

// Asks the group to stop with SIGTERM; grace_ follows with SIGKILL unless the shell exits first
// and stops the timer.
void CommandRun::kill() {
  if (process_.state() == QProcess::NotRunning) return;
  signalGroup(SIGTERM);
  grace_.start(kKillGraceMs);
}

namespace {

// Where the last `keep` characters begin, moved on to the start of a line
// when one begins among them.
qsizetype tailStart(const QString& text, qsizetype keep) {
  qsizetype start = text.size() - keep;
  if (start <= 0) return 0;
  // Searching from one character earlier keeps a tail that already begins a line: "ab\ncd" with
  // keep 2 starts at 3, finds the break at 2 and returns 3. A break that ends the text is passed
  // over, as it would leave nothing.
  const qsizetype line = text.indexOf('\n', start - 1);
  if (line >= 0 && line + 1 < text.size()) return line + 1;
  // Avoids beginning with the second half of a surrogate pair.
  if (text[start].isLowSurrogate()) ++start;
  return start;
}

}  // namespace

void CommandRun::append(const QString& text) {
  output_ += text;
  // Trimming waits until twice the tail has gathered, so a long output isn't shifted on every
  // chunk. What goes is counted for the notice in output().
  if (output_.size() <= 2 * kOutputTail) return;
  const qsizetype cut = tailStart(output_, kOutputTail);
  droppedChars_ += cut;
  droppedLines_ += QStringView(output_).left(cut).count('\n');
  output_.remove(0, cut);
}

bool CommandRun::truncated() const { return droppedChars_ > 0 || output_.size() > kOutputTail; }

QString CommandRun::output() const {
  if (!truncated()) return output_;
  const qsizetype cut = tailStart(output_, kOutputTail);
  // Adds what this call leaves out to what append() already removed: 100 lines dropped earlier and
  // 20 cut here are reported as 120.
  const qint64 chars = droppedChars_ + cut;
  const qint64 lines = droppedLines_ + QStringView(output_).left(cut).count('\n');
  return QStringLiteral("[%1 earlier lines of output (%2 characters) were dropped; the last ones follow.]\n")
             .arg(lines)
             .arg(chars) +
         output_.mid(cut);
}

void CommandRun::end(int code) {
  // The first ending wins; a timeout's 124 is not replaced by the exit code that comes after it.
  if (exitCode_) return;
  timeout_.stop();
  exitCode_ = code;
  done_.complete(CommandResult{output(), code});
  emit finished();
}

QCoro::Task<CommandResult> CommandRun::result() {
  auto done = done_;
  co_return co_await done.wait();
}

QCoro::Task<CommandResult> runAgentCommand(QString command, QString cwd, std::optional<int> timeoutMs) {
  // The frame holds the run until its result is there; letting go sooner would kill the command.
  std::shared_ptr<CommandRun> run = CommandRun::start(command, cwd, timeoutMs);
  co_return co_await run->result();
}

QString shellQuote(const QString& argument) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
  if (plain.match(argument).hasMatch()) return argument;
  QString quoted = argument;
  // A single quote can't stand inside single quotes, so each one closes them, adds an escaped
  // quote and opens them again: it's becomes 'it'\''s'. An empty argument becomes '', which the
  // shell still counts as one.
  quoted.replace('\'', QLatin1String("'\\''"));
  return '\'' + quoted + '\'';
}

QCoro::Task<bool> commandExists(QString command) {
  const std::optional<QString> found = co_await findExecutable(command);
  co_return found.has_value();
}

QCoro::Task<std::optional<QString>> readFileAbs(QString path) {
  QFile file(path);
  // A missing file gives nullopt and an empty one an empty string; a file that can't be opened
  // throws.
  if (!file.exists()) co_return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) throw UserError("Can't read " + path + ": " + file.errorString());
  co_return QString::fromUtf8(file.readAll());
}

QCoro::Task<void> writeFileAbs(QString path, QString text) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) throw UserError("Can't make the folder " + folder);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw UserError("Can't write " + path + ": " + file.errorString());
  file.write(text.toUtf8());
  // QSaveFile replaces the target only here, so a failure leaves the old file as it was. An error
  // from the write above also surfaces here.
  if (!file.commit()) throw UserError("Can't write " + path + ": " + file.errorString());
  co_return;
}
