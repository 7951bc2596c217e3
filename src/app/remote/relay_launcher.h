#pragma once
// Programs and shells on a remote runner, over relay streams: the launcher for
// runs (the workspace's files go with each run), and a terminal's shell.
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "remote/relay_connection.h"
#include "remote/runner_info.h"
#include "run/fed_process.h"
#include "run/launcher.h"
#include "terminal/shell_process.h"

class RelayLauncher : public WorkspaceLauncher {
 public:
  RelayLauncher(RelayConnection* conn, RunnerInfo runner, std::optional<QString> workspace);
  // Fails at once, sending nothing, when the runner is offline.
  QCoro::Task<std::shared_ptr<RunningProcess>> start(LaunchSpec launch) override;
  QString label() const override { return runner_.name; }
  const RunnerInfo& runner() const { return runner_; }
  const std::optional<QString>& workspace() const { return workspace_; }
  // What a run's open frame carries: its command, arguments and folder.
  JsonNode jobOf(const LaunchSpec& launch) const;

 private:
  QPointer<RelayConnection> conn_;
  RunnerInfo runner_;
  std::optional<QString> workspace_;
};

// A run's process: ends when the relay reports its end or the connection drops.
class RelayProcess final : public FedProcess {
 public:
  explicit RelayProcess(std::shared_ptr<RelayStream> stream);
  void write(const QString& text) override;
  void closeStdin() override;
  void kill() override;
  RelayStream& stream() { return *stream_; }

 private:
  std::shared_ptr<RelayStream> stream_;
};

class RelayShellProcess final : public ShellProcess {
 public:
  // Fails with "<runner> is offline." without sending anything for a runner marked offline.
  static QCoro::Task<std::shared_ptr<ShellProcess>> start(RelayConnection* conn, RunnerInfo runner, int cols,
                                                          int rows, std::optional<QString> workspace);
  RelayShellProcess(std::shared_ptr<RelayStream> stream, QString runnerName);
  ~RelayShellProcess() override;

  void listen(std::function<void(const QByteArray&)> onData, std::function<void()> onDone = {}) override;
  void cancelOutput() override;
  QCoro::Task<int> exitCode() override;
  QString title() const override { return runnerName_; }
  void write(const QString& text) override;
  void resize(int columns, int rows) override;
  QCoro::Task<void> close() override;

 private:
  std::shared_ptr<RelayStream> stream_;
  QString runnerName_;
};
