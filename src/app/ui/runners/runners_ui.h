#pragma once
// Where programs and terminals run, and the user's runners: the run-target
// menu of the status bar, adding a runner and joining a shared one, and the
// runners section of the settings page. They hold no data of their own: they
// read the window's runner service and account, and call their operations.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "remote/runner_info.h"
#include "ui/kit/menus.h"

class AppState;
class QVBoxLayout;

// The name of the this-device choice.
QString thisDeviceLabel(AppState& app);
// A runner's second line: its system, how it runs jobs, and who shares it.
QString runnerDetails(const RunnerInfo& runner);
// The run-target menu's entries; `signIn` starts the account sign-in.
std::vector<MenuEntry> runTargetEntries(QWidget* context, AppState& app, std::function<void()> signIn);
// Refreshes the list in the background when signed in and shows the menu at `at`.
void showRunTargetMenu(QWidget* context, AppState& app, QPoint at, std::function<void()> signIn);

QCoro::Task<void> showAddRunnerDialog(QWidget* context, AppState& app);
QCoro::Task<void> showAcceptInviteDialog(QWidget* context, AppState& app);

// The settings page's runners section; it follows the runner service and the account.
class RunnersSettings : public QWidget {
  Q_OBJECT
 public:
  explicit RunnersSettings(AppState& app, QWidget* parent = nullptr);
  // The runner rows in order, this device first, for tests.
  QList<QWidget*> rows() const { return rows_; }
  QWidget* refreshButton() const { return refresh_; }

 private:
  void rebuild();
  QWidget* row(const std::optional<RunnerInfo>& runner);
  void menuFor(const RunnerInfo& runner, QWidget* anchor);

  AppState& app_;
  QVBoxLayout* column_ = nullptr;
  QList<QWidget*> rows_;
  QWidget* refresh_ = nullptr;
  bool pending_ = false;
};
