#pragma once
// The update service of the process over the maker's release index: checks on
// request and in the background, and installs the newest release with the
// platform's installer. Lives as long as the process; the window it ends with
// is handed in through setCloser.
#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "core/net_log.h"
#include "update/installer_io.h"
#include "update/release_index.h"
#include "update/update_service.h"

class AppLog;

class ReleaseUpdateService : public UpdateService {
  Q_OBJECT
 public:
  static constexpr int kIndexTimeoutMs = 15000;
  static constexpr int kAutoCheckEveryMs = 600 * 1000;
  static constexpr qint64 kAutoCheckAgeS = 4 * 3600;

  // Runs `last` as the process's final step, after the pending writes are done.
  using AtExit = std::function<void(std::function<void()> last)>;

  ReleaseUpdateService(QString current, AppLog& log, QObject* parent = nullptr);
  ~ReleaseUpdateService() override;

  UpdateStage stage() const override { return stage_; }
  QString runningVersion() const override { return current_; }
  std::optional<UpdateInfo> latest() const override;
  std::optional<QString> error() const override { return error_; }
  double progress() const override { return progress_.value_or(0.0); }
  bool hasUpdate() const override;
  const std::optional<ReleaseInfo>& latestRelease() const { return latest_; }
  std::optional<QDateTime> lastCheck() const { return lastCheck_; }

  QCoro::Task<std::optional<UpdateInfo>> check(bool includePrereleases) override;
  // A background check yields to a running check or download and only logs its failures.
  QCoro::Task<std::optional<UpdateInfo>> check(bool background, bool includePrereleases);
  // One run now and one every ten minutes; each reads both switches anew.
  void startAutoChecks(std::function<bool()> enabled, std::function<bool()> includePrereleases);
  QCoro::Task<void> install() override;

  // The index lives on the maker's web host.
  static QUrl indexUrl();

  void setInstallTimes(InstallTimes times) { installTimes_ = times; }
  void setIndexTimeout(int ms) { indexTimeoutMs_ = ms; }
  void setPageOpener(std::function<void(const QUrl&)> open) { openPage_ = std::move(open); }
  void setAtExit(AtExit atExit) { atExit_ = std::move(atExit); }
  void setStarter(std::function<bool(const HandOver&)> start) { start_ = std::move(start); }

 private:
  QCoro::Task<std::optional<ReleaseInfo>> findLatestInIndex(bool includePrereleases);
  void autoRun();

  QString current_;
  AppLog& log_;
  std::unique_ptr<LoggingClient> client_;
  UpdateStage stage_ = UpdateStage::idle;
  std::optional<ReleaseInfo> latest_;
  std::optional<QString> error_;
  std::optional<double> progress_;
  std::optional<QDateTime> lastCheck_;
  std::unique_ptr<QTimer> timer_;
  std::function<bool()> autoEnabled_;
  std::function<bool()> autoPrereleases_;
  InstallTimes installTimes_;
  int indexTimeoutMs_ = kIndexTimeoutMs;
  std::function<void(const QUrl&)> openPage_;
  AtExit atExit_;
  std::function<bool(const HandOver&)> start_;
};
