/*
 * Starts runs and terminal shells on a remote runner by opening streams on a relay connection. For
 * a run, start() refuses an offline runner or a lost connection, packs the launch into a JSON job,
 * opens a "run" stream and wraps it in a RelayProcess, which passes the stream's output and exit
 * code on through its FedProcess base. A shell opens a "shell" stream with a terminal size and
 * hands the raw output bytes straight to its listener. Both process types share ownership of their
 * stream, and input goes back through it as UTF-8.
 */
#include "remote/relay_launcher.h"

#include "core/user_error.h"
#include "l10n/l10n.h"

RelayLauncher::RelayLauncher(RelayConnection* conn, RunnerInfo runner, std::optional<QString> workspace)
    : conn_(conn), runner_(std::move(runner)), workspace_(std::move(workspace)) {}

// Optional parts are left out of the job instead of being sent as null, so a launch without a cwd
// has no "cwd" key at all; args, env and files are present even when empty.
JsonNode RelayLauncher::jobOf(const LaunchSpec& launch) const {
  QList<JsonNode> args;
  for (const QString& a : launch.args) args.append(a);
  JsonNode env = JsonNode::object();
  for (auto it = launch.env.cbegin(); it != launch.env.cend(); ++it) env.set(it.key(), it.value());
  JsonNode files = JsonNode::object();
  for (const auto& [path, text] : launch.files) files.set(path, text);
  JsonNode job = JsonNode::object({{QStringLiteral("command"), launch.command},
                                    {QStringLiteral("args"), JsonNode::array(args)},
                                    {QStringLiteral("env"), env},
                                    {QStringLiteral("files"), files}});
  if (launch.entry) job.set(QStringLiteral("entry"), *launch.entry);
  if (launch.cwd) job.set(QStringLiteral("cwd"), *launch.cwd);
  if (launch.stdin_) job.set(QStringLiteral("stdin"), *launch.stdin_);
  if (workspace_) job.set(QStringLiteral("workspace"), *workspace_);
  return job;
}

QCoro::Task<std::shared_ptr<RunningProcess>> RelayLauncher::start(LaunchSpec launch) {
  // runner_ is a copy taken when the launcher was made, so this flag does not follow later status
  // changes.
  if (!runner_.online) throw UserError(AppLocalizations::current().isOfflineStartItWithVelmora(runner_.name));
  if (!conn_) throw UserError(AppLocalizations::current().lostTheConnectionToTheRelay());
  const JsonNode job = jobOf(launch);
  const bool feeds = launch.stdin_.has_value();
  std::shared_ptr<RelayStream> stream = co_await conn_->open(runner_.id, QStringLiteral("run"), job);
  auto process = std::make_shared<RelayProcess>(stream);
  // The runner feeds the given text; the program then sees the end of its input.
  if (feeds) stream->closeStdin();
  co_return process;
}

namespace {
// Takes its arguments by value, so the wait does not depend on the process still existing; self is
// null by then if it was destroyed.
QCoro::Task<void> takeExit(QPointer<RelayProcess> self, asynckit::SharedCompletion<int> exit) {
  const int code = co_await exit.wait();
  if (self) self->finishExit(code);
}
}  // namespace

RelayProcess::RelayProcess(std::shared_ptr<RelayStream> stream) : stream_(std::move(stream)) {
  QPointer<RelayProcess> self(this);
  // Both directions end together with the stream, so the first end is the end of output.
  auto ended = std::make_shared<int>(0);
  // Weak, because the stream's own outputs hold this callback and a strong pointer would keep the
  // stream alive in a circle.
  std::weak_ptr<RelayStream> weak = stream_;
  auto done = [self, ended, weak] {
    // Both copies of done share the count: if stdout ends first it becomes 1 and this returns,
    // then the end of stderr makes it 2 and goes on.
    if (++*ended < 2 || !self) return;
    // The stream has finished: its code is known before the output's end is told.
    if (auto s = weak.lock()) self->finishExit(s->code());
    self->endOutput();
  };
  stream_->stdout_.listen([self](const QByteArray& bytes) { if (self) self->feedStdout(bytes); }, done);
  stream_->stderr_.listen([self](const QByteArray& bytes) { if (self) self->feedStderr(bytes); }, done);
  asynckit::detach(takeExit(self, stream_->exit), QStringLiteral("waiting for a run on a runner"));
}

void RelayProcess::write(const QString& text) { stream_->write(text.toUtf8()); }
void RelayProcess::closeStdin() { stream_->closeStdin(); }
void RelayProcess::kill() { stream_->signal(); }

QCoro::Task<std::shared_ptr<ShellProcess>> RelayShellProcess::start(RelayConnection* conn, RunnerInfo runner,
                                                                    int cols, int rows,
                                                                    std::optional<QString> workspace) {
  if (!runner.online) throw UserError(AppLocalizations::current().isOffline(runner.name));
  if (!conn) throw UserError(AppLocalizations::current().lostTheConnectionToTheRelay());
  JsonNode job = JsonNode::object();
  if (workspace) job.set(QStringLiteral("workspace"), *workspace);
  const QString name = runner.name;
  std::shared_ptr<RelayStream> stream = co_await conn->open(runner.id, QStringLiteral("shell"), job, cols, rows);
  co_return std::make_shared<RelayShellProcess>(stream, name);
}

RelayShellProcess::RelayShellProcess(std::shared_ptr<RelayStream> stream, QString runnerName)
    : stream_(std::move(stream)), runnerName_(std::move(runnerName)) {
  // A shell's standard error is not shown.
  stream_->stderr_.listen([](const QByteArray&) {});
}

RelayShellProcess::~RelayShellProcess() { stream_->close(); }

void RelayShellProcess::listen(std::function<void(const QByteArray&)> onData, std::function<void()> onDone) {
  stream_->stdout_.listen(std::move(onData), std::move(onDone));
}

void RelayShellProcess::cancelOutput() { stream_->stdout_.cancel(); }

QCoro::Task<int> RelayShellProcess::exitCode() {
  // Copied out first, so the wait uses the coroutine's own handle and not this object.
  auto exit = stream_->exit;
  co_return co_await exit.wait();
}

void RelayShellProcess::write(const QString& text) { stream_->write(text.toUtf8()); }

void RelayShellProcess::resize(int columns, int rows) {
  // A size such as 0 columns is dropped, and so is a resize after the stream has finished.
  if (columns <= 0 || rows <= 0 || stream_->finished()) return;
  stream_->resize(columns, rows);
}

// Completes at once, without waiting for the exit code.
QCoro::Task<void> RelayShellProcess::close() {
  stream_->close();
  co_return;
}
