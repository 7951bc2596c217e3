/*
 * Adapts AppState to what the run, output and problems views ask for. Questions are read from
 * AppState at each call and nothing is cached here, so a view that redraws after a change gets the
 * present state. Actions go the other way: most are forwarded to AppState, opening a file goes to
 * the workbench host, and those that return a task are detached with a label saying what was being
 * done.
 */
#include "ui/shell/run_views_host.h"

#include "asynckit/async.h"
#include "lsp/lsp_manager.h"
#include "run/launcher.h"
#include "ui/terminal/terminal_theme.h"
#include "ui/shell/workbench_host.h"
#include "workbench/app_state.h"

RunViewsHost::RunViewsHost(AppState& app, WorkbenchHost& host) : app_(app), host_(host) {
  // Both arrive once per loop turn at most; so do the views' redraws.
  QObject::connect(&app, &AppState::changed, &changes_, &Notifier::notify);
  // The notifier is the receiver of both connections, so they end when this host and its notifier
  // go.
  QObject::connect(&app, &AppState::sessionsChanged, &changes_, &Notifier::notify);
}

TarnColors RunViewsHost::colors() const { return app_.colors(); }
double RunViewsHost::outputFontSize() const { return terminalFontSize(app_.settings); }
QList<std::shared_ptr<RunSession>> RunViewsHost::sessions() const { return app_.sessions; }

std::optional<RunnerContribution> RunViewsHost::runnerOf(const RunSession& session) const {
  return app_.runnerOf(session);
}

void RunViewsHost::run(const std::optional<RunnerContribution>& runner) { asynckit::detach(app_.run(runner), QStringLiteral("running the active file")); }
void RunViewsHost::stop() { app_.stop(); }
void RunViewsHost::clearSessions() { app_.clearSessions(); }
// AppState gets a bare pointer here; the view's shared pointer keeps its ownership.
void RunViewsHost::showSession(const std::shared_ptr<RunSession>& session) { app_.showSession(session.get()); }
void RunViewsHost::openProblem(const Problem& problem) { asynckit::detach(app_.openProblem(problem), QStringLiteral("opening a problem")); }
QList<Problem> RunViewsHost::problems() const { return app_.problems(); }

// False both without a language server manager and with one that has nothing running.
bool RunViewsHost::languageServersRunning() const { return app_.lsp && !app_.lsp->running().isEmpty(); }

std::optional<RunActiveFile> RunViewsHost::activeFile() const {
  const FileTab* tab = app_.activeFile();
  // No active file gives no answer at all, while a file without a language gives its title and an
  // empty language.
  if (!tab) return std::nullopt;
  return RunActiveFile{tab->title(), tab->language ? std::optional(tab->language->label()) : std::nullopt};
}

QList<RunnerContribution> RunViewsHost::runnersForActive() const { return app_.runnersForActive(); }

std::optional<QString> RunViewsHost::launcherLabel() const {
  const std::shared_ptr<Launcher> launcher = app_.launcher();
  return launcher ? std::optional(launcher->label()) : std::nullopt;
}

void RunViewsHost::revealView(const QString& viewId) { app_.revealView(viewId, true); }
void RunViewsHost::openFile() { host_.openFile(); }
