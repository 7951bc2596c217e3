#pragma once
// The user's remote runners, as a window follows them: the list the runners
// API reports for the signed-in account, which one is the run target, the
// window's one relay connection, and the calls that add, share, rename,
// remove and leave runners. It notifies on every change of the runners or the
// relay. Every call but refresh and select fails with a UserError whose text
// is meant for the user.
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "account/account_service.h"
#include "core/notify.h"
#include "remote/relay_connection.h"
#include "remote/relay_launcher.h"
#include "remote/runner_info.h"
#include "terminal/terminal_manager.h"

class AppLog;
class LoggingClient;
class Settings;

class RunnerService : public Notifier {
  Q_OBJECT
 public:
  RunnerService(AccountService& account, Settings& settings, QObject* parent = nullptr);
  RunnerService(AccountService& account, Settings& settings, AppLog& log, QObject* parent = nullptr);
  ~RunnerService() override;

  const QList<RunnerInfo>& runners() const { return runners_; }
  bool loading() const { return loading_; }
  const std::optional<QString>& error() const { return error_; }
  AccountService& account() const { return account_; }
  RelayConnection& connection() { return *conn_; }

  // The chosen runner while signed in and listed; none otherwise. The stored
  // choice stays, so it comes back with the runner.
  virtual std::optional<RunnerInfo> selected() const;
  // None or "" for this device.
  void select(const std::optional<QString>& id);

  // Bound to the selected runner; none without one.
  std::shared_ptr<RelayLauncher> launcher(const std::optional<QString>& workspace);
  std::shared_ptr<RelayLauncher> launcherFor(const RunnerInfo& runner, const std::optional<QString>& workspace = {});
  // A shell on the runner selected now; none without one.
  virtual std::optional<RemoteShell> shell(const std::optional<QString>& workspace);

  // Never fails: a failure is logged and kept in error().
  QCoro::Task<void> refresh();
  QCoro::Task<AddRunnerToken> newToken();
  // A whole invite link or a bare code.
  QCoro::Task<RunnerInfo> acceptInvite(QString text);
  // Removes an own runner, or leaves a shared one.
  QCoro::Task<void> remove(RunnerInfo runner);
  QCoro::Task<void> rename(RunnerInfo runner, QString name);
  QCoro::Task<void> removeShare(RunnerInfo runner, QString sub);
  QCoro::Task<QList<RunnerShare>> shares(RunnerInfo runner);
  QCoro::Task<QString> invite(RunnerInfo runner);

  // How a refused token makes the account check its sign-in again before the
  // call fails; without it the call just fails.
  void setAccountRecheck(std::function<QCoro::Task<void>()> recheck) { recheck_ = std::move(recheck); }

  // The address of `path` on the service: one segment per runner id, encoded.
  QUrl address(const QString& path) const;
  static QString segment(const QString& text);

 private:
  void onAccount();
  void onStatus(const QString& runner, bool online);
  QCoro::Task<std::optional<QJsonValue>> call(QByteArray method, QString path,
                                              std::optional<QJsonObject> body = std::nullopt);
  HttpHeaders headers() const;

  AccountService& account_;
  Settings& settings_;
  AppLog& log_;
  std::unique_ptr<LoggingClient> ownClient_;
  std::unique_ptr<RelayConnection> conn_;
  QList<RunnerInfo> runners_;
  bool loading_ = false;
  std::optional<QString> error_;
  AccountStatus lastStatus_ = AccountStatus::unknown;
  std::function<QCoro::Task<void>()> recheck_;
};
