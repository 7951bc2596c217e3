#pragma once
// The self-update state of the process, as a window shows it.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "core/notify.h"

enum class UpdateStage { idle, checking, upToDate, available, downloading, ready, failed };
// "UpdateStage.available" and so on.
QString updateStageText(UpdateStage stage);

struct UpdateInfo {
  QString version;  // without a leading "v"
  QString notes;
  QString pageUrl;
  std::optional<QString> installerName;
};

class UpdateService : public Notifier {
  Q_OBJECT
 public:
  // Ends the window the way the user closing it would (asking about unsaved
  // tabs, writing what waits to be written); false when the user kept it.
  using Closer = std::function<QCoro::Task<bool>()>;

  using Notifier::Notifier;
  ~UpdateService() override;
  virtual UpdateStage stage() const = 0;
  virtual QString runningVersion() const = 0;
  virtual std::optional<UpdateInfo> latest() const = 0;
  virtual std::optional<QString> error() const = 0;
  virtual double progress() const = 0;
  // Asks the release index now; stage, latest and error follow the answer.
  // The newer release when there is one.
  virtual QCoro::Task<std::optional<UpdateInfo>> check(bool includePrereleases) = 0;
  // Fetches and starts the latest release's installer, or opens its page when
  // it has none: the stage moves to downloading, then to ready or failed.
  virtual QCoro::Task<void> install() = 0;
  // A newer release than the running one is known.
  virtual bool hasUpdate() const { return false; }

  // The window the process ends with once an update is ready to install.
  void setCloser(Closer closer) { closer_ = std::move(closer); }

 protected:
  Closer closer_;
};
