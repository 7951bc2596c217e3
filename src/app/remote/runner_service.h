#pragma once
// The user's remote runners, as the window model follows them: which one is
// selected. It notifies on every change of the runners or the relay.
#include <QString>
#include <optional>

#include "core/notify.h"
#include "terminal/terminal_manager.h"

struct RunnerInfo {
  QString id;
  QString name;
  QString os;
  bool online = false;
  QString mode;
  bool docker() const { return mode == QStringLiteral("docker"); }
};

class RunnerService : public Notifier {
  Q_OBJECT
 public:
  using Notifier::Notifier;
  ~RunnerService() override;
  // The chosen runner while signed in; none otherwise.
  virtual std::optional<RunnerInfo> selected() const = 0;
  // A shell on the selected runner in that workspace; none without a runner.
  virtual std::optional<RemoteShell> shell(const std::optional<QString>& workspace) = 0;
};
