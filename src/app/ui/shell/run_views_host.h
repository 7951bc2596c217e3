/*
 * Lets the views depend on RunViewModel alone, while this class binds that interface to one
 * window's AppState and WorkbenchHost. Both are held by reference, so they must outlive it. Views
 * read through the const methods and learn of changes through the one notifier.
 */
#pragma once
// The window's answers to the run, output and problems views: AppState's
// sessions, runners, launcher and problems, and the workbench's actions.
#include "ui/docks/run_model.h"
#include "core/notify.h"

class AppState;
class WorkbenchHost;

class RunViewsHost : public RunViewModel {
 public:
  RunViewsHost(AppState& app, WorkbenchHost& host);

  Notifier& notifier() override { return changes_; }
  TarnColors colors() const override;
  double outputFontSize() const override;
  QList<std::shared_ptr<RunSession>> sessions() const override;
  std::optional<RunnerContribution> runnerOf(const RunSession& session) const override;
  void run(const std::optional<RunnerContribution>& runner) override;
  void stop() override;
  void clearSessions() override;
  void showSession(const std::shared_ptr<RunSession>& session) override;
  void openProblem(const Problem& problem) override;
  QList<Problem> problems() const override;
  bool languageServersRunning() const override;
  std::optional<RunActiveFile> activeFile() const override;
  QList<RunnerContribution> runnersForActive() const override;
  std::optional<QString> launcherLabel() const override;
  void revealView(const QString& viewId) override;
  void openFile() override;

 private:
  AppState& app_;
  WorkbenchHost& host_;
  // Owned here and handed out by reference, so a view must not use it after this host is gone.
  Notifier changes_;
};
