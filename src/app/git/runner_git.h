#pragma once
// Git on the selected remote runner, for workspaces this computer's git does
// not serve (scratch workspaces, folders without a git program). The runner
// keeps a clone in its workspace folder; before a command that reads the
// working tree the local files are mirrored there, and what a command changed
// on the runner is copied back. One operation at a time runs per runner
// workspace, in the order they were asked for.
#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "git/git_backend.h"
#include "git/github_sync.h"
#include "remote/runner_info.h"
#include "run/launcher.h"

class RunnerService;

class RunnerGit : public GitBackend {
 public:
  // Set once per process by the window model.
  static RunnerService*& sharedRunners();
  static std::function<std::optional<QString>()>& workspaceName();
  // Whether this computer has git; tests replace it.
  static std::function<QCoro::Task<bool>()>& localGit();

  // None unless a runner is selected and online, a workspace name is known,
  // this computer's git does not take the folder, and the runner has (or can
  // make) a clone.
  static QCoro::Task<std::shared_ptr<GitBackend>> forWorkspace(std::shared_ptr<WorkspaceFs> fs, GitContext context);

  RunnerGit(std::shared_ptr<WorkspaceFs> fs, GitContext context, RunnerService* runners, RunnerInfo runner,
            QString workspace, std::optional<SyncState> sync);

  QString label() const override;
  QCoro::Task<GitStatus> status() override;
  QCoro::Task<void> stage(QStringList paths) override;
  QCoro::Task<void> unstage(QStringList paths) override;
  QCoro::Task<void> discard(QStringList paths) override;
  QCoro::Task<void> commit(QString message, std::optional<QStringList> only = std::nullopt) override;
  QCoro::Task<void> push() override;
  QCoro::Task<QString> pull() override;
  QCoro::Task<QStringList> branches() override;
  QCoro::Task<void> checkout(QString branch) override;
  QCoro::Task<void> createBranch(QString name) override;
  QCoro::Task<std::optional<QString>> committedText(QString path) override;
  bool commitPublishes() const override { return false; }

  // Whether a path the runner named may be written below the root: relative,
  // "/" separated, no empty, "." or ".." part, no backslash or NUL, nothing in ".git".
  static bool isSafeRunnerPath(const QString& path);

  // Relative path to blob id, in listing order.
  struct Ids {
    QStringList order;
    QHash<QString, QString> ids;
  };
  // 0: there is a clone; 90: nothing to clone; else the script's failure.
  QCoro::Task<int> ensureRepo();

 private:
  struct Ran {
    int code = 0;
    QString out;
    QString err;
  };
  QCoro::Task<Ran> run(QString script, QStringList args, InsertionOrderedMap<QString> files = {},
                       QString stdinText = {});
  QCoro::Task<QString> sh(QString script, QStringList args, bool check = true, InsertionOrderedMap<QString> files = {},
                          QString stdinText = {});
  QMap<QString, QString> env() const;
  QCoro::Task<QString> git(QStringList args);
  QCoro::Task<QString> synced(QStringList args);
  QCoro::Task<Ids> local();
  QCoro::Task<Ids> remote();
  // Copies back what the last command changed on the runner: `before` is the
  // runner's listing just before that command.
  QCoro::Task<void> pullBack(Ids before);
  QCoro::Task<void> recordSync();
  QCoro::Task<QStringList> identity();
  void needsToken() const;
  QString pathOf(const QString& relative) const;
  // Whether writing `relative` stays inside the root once existing links are followed.
  bool staysInside(const QString& relative) const;
  // The queue of this runner workspace.
  QString queueKey() const;

  std::shared_ptr<WorkspaceFs> fs_;
  GitContext context_;
  RunnerService* runners_;
  RunnerInfo runner_;
  QString workspace_;
  std::optional<SyncState> sync_;
  // The blob ids of the last walk of the folder, by path, with the size and time of change
  // they were read at: a file that kept both is not read again.
  struct Hashed {
    qint64 size = 0;
    qint64 modified = 0;
    QString id;
  };
  QHash<QString, Hashed> hashed_;
};
