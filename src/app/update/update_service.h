#pragma once
// The self-update state of the process, as a window shows it.
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "core/notify.h"

enum class UpdateStage { idle, checking, upToDate, available, downloading, ready, failed };

struct UpdateInfo {
  QString version;  // without a leading "v"
  QString notes;
  QString pageUrl;
  std::optional<QString> installerName;
};

class UpdateService : public Notifier {
  Q_OBJECT
 public:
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
};
