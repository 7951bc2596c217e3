#pragma once
// What the run, output and problems views read of the window: its run sessions, the
// runners of the active file and where programs run. The window's model
// answers; the views hold no state of their own and redraw on `changed`.
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "extensions/contributions.h"
#include "look/colors.h"
#include "run/run_session.h"

class Notifier;

struct RunActiveFile {
  QString title;
  std::optional<QString> languageLabel;  // none: the file has no language
};

class RunViewModel {
 public:
  virtual ~RunViewModel() = default;

  // Fires once per loop turn after sessions, the active file or the launcher changed.
  virtual Notifier& notifier() = 0;
  virtual TarnColors colors() const = 0;
  virtual double outputFontSize() const = 0;

  // Oldest first; the last one is the current session.
  virtual QList<std::shared_ptr<RunSession>> sessions() const = 0;
  // The runner contribution a session of kind run was started with.
  virtual std::optional<RunnerContribution> runnerOf(const RunSession& session) const = 0;
  virtual void run(const std::optional<RunnerContribution>& runner) = 0;
  virtual void stop() = 0;
  // Empties the list; running programs go on unseen.
  virtual void clearSessions() = 0;
  virtual void showSession(const std::shared_ptr<RunSession>& session) = 0;
  virtual void openProblem(const Problem& problem) = 0;

  // The newest run's problems, then the language servers'.
  virtual QList<Problem> problems() const = 0;
  virtual bool languageServersRunning() const = 0;

  virtual std::optional<RunActiveFile> activeFile() const = 0;
  virtual QList<RunnerContribution> runnersForActive() const = 0;
  // Where programs run now; none when they cannot start here.
  virtual std::optional<QString> launcherLabel() const = 0;
  virtual void revealView(const QString& viewId) = 0;
  virtual void openFile() = 0;
};
