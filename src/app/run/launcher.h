#pragma once
// What the workbench runs outside a terminal tab, and where: a LaunchSpec
// started through a Launcher gives a RunningProcess.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/insertion_ordered_map.h"

struct LaunchSpec {
  QString command;
  QStringList args;
  std::optional<QString> cwd;
  QMap<QString, QString> env;
  // The workspace snapshot for a WorkspaceLauncher: relative path to text.
  InsertionOrderedMap<QString> files;
  std::optional<QString> entry;  // relative, "/" separators, inside files
  std::optional<QString> stdin_;
  // Passed along by other callers; nothing here reads it.
  bool flag = false;
  // When the program ends, by itself too, whatever it started in its group
  // ends with it (on this computer; the program runs in a session of its own).
  bool endGroupOnExit = false;

  LaunchSpec withCommand(QString newCommand) const {
    LaunchSpec copy = *this;
    copy.command = std::move(newCommand);
    return copy;
  }
};

// A started program. Output arrives as signals in the order the loop reads
// it; what arrives before the first connection is kept for it.
class RunningProcess : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~RunningProcess() override;

  // The exit code once the program has ended.
  virtual QCoro::Task<int> exitCode() = 0;
  // Resolves when both output streams have ended and were handed over.
  virtual QCoro::Task<void> outputEnded() = 0;
  virtual bool hasEnded() const = 0;
  virtual void write(const QString& text) = 0;
  virtual void closeStdin() = 0;
  virtual void kill() = 0;

 signals:
  // Decoded as UTF-8; a character split between reads arrives whole.
  void stdoutText(const QString& text);
  void stderrText(const QString& text);
  // The same standard output as it came, for readers that frame bytes.
  void stdoutBytes(const QByteArray& bytes);
};

class Launcher {
 public:
  virtual ~Launcher();
  // Starts the program; fails with a UserError that says why.
  virtual QCoro::Task<std::shared_ptr<RunningProcess>> start(LaunchSpec launch) = 0;
  // Where programs run, for "Running on {label}".
  virtual QString label() const = 0;
};

// Runs programs in a copy of the workspace built from the launch's files, and
// resolves ${...} variables itself.
class WorkspaceLauncher : public Launcher {};

// A WorkspaceLauncher whose copy lives on this computer.
class LocalWorkspaceLauncher : public WorkspaceLauncher {};

class LocalLauncher : public Launcher {
 public:
  QCoro::Task<std::shared_ptr<RunningProcess>> start(LaunchSpec launch) override;
  QString label() const override;
};

class ScratchLauncher : public LocalWorkspaceLauncher {
 public:
  explicit ScratchLauncher(QString name) : name_(std::move(name)) {}
  QCoro::Task<std::shared_ptr<RunningProcess>> start(LaunchSpec launch) override;
  QString label() const override;
  const QString& name() const { return name_; }
  // The folder its snapshots go to (made on first use).
  QString folder() const;

 private:
  QString name_;
  LocalLauncher local_;
};

std::shared_ptr<LocalLauncher> localLauncher();
std::shared_ptr<ScratchLauncher> scratchLauncher(const QString& name);

// The exit code when the program ends within `ms`; nothing otherwise.
QCoro::Task<std::optional<int>> exitWithin(std::shared_ptr<RunningProcess> process, int ms);
// Whether both output streams end within `ms`.
QCoro::Task<bool> outputEndsWithin(std::shared_ptr<RunningProcess> process, int ms);

// ~/.velmora/bin, where the application's own programs go; none without a
// home folder.
std::optional<QString> userToolsFolder();

// `env` with ~/.velmora/bin first on the search path, when that folder exists
// and is not on it yet; `env` itself when nothing changes.
QMap<QString, QString> withTarnBin(const QMap<QString, QString>& env);
