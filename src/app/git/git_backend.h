#pragma once
// Source control of a workspace, and the lookup that finds the backend for one.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "git/git.h"

class GitHubAccount;
class RunnerService;
class WorkspaceFs;

// What a backend is made with: the window's GitHub sign-in.
struct GitContext {
  GitHubAccount* account = nullptr;
};

// Every operation fails by throwing an error whose text is a finished
// sentence for the user (a GitHubException for GitHub's answers).
class GitBackend {
 public:
  virtual ~GitBackend();
  // "git" for the backend that drives the git program.
  virtual QString label() const = 0;
  virtual QCoro::Task<GitStatus> status() = 0;
  virtual QCoro::Task<void> stage(QStringList paths) = 0;
  // The working changes of the paths stay.
  virtual QCoro::Task<void> unstage(QStringList paths) = 0;
  // Changed files return to their committed content; new files are deleted.
  virtual QCoro::Task<void> discard(QStringList paths) = 0;
  // The staged changes, or every change when none is staged; with `only`,
  // exactly those paths.
  virtual QCoro::Task<void> commit(QString message, std::optional<QStringList> only = std::nullopt) = 0;
  virtual QCoro::Task<void> push() = 0;
  // A finished sentence on the outcome.
  virtual QCoro::Task<QString> pull() = 0;
  virtual QCoro::Task<QStringList> branches() = 0;
  virtual QCoro::Task<void> checkout(QString branch) = 0;
  // At the current commit, and made current.
  virtual QCoro::Task<void> createBranch(QString name) = 0;
  // The file in the current commit; none when the commit has no such file.
  virtual QCoro::Task<std::optional<QString>> committedText(QString path) = 0;
  // True when a commit is published at once, so no separate push is offered.
  virtual bool commitPublishes() const = 0;

  // The operations above on entries of this backend's status. A backend that
  // reads names as bytes acts on those bytes, so that a name that is not UTF-8
  // is the very file listed; by default the entries' shown paths.
  virtual QCoro::Task<void> stageChanges(QList<GitChange> changes);
  virtual QCoro::Task<void> unstageChanges(QList<GitChange> changes);
  virtual QCoro::Task<void> discardChanges(QList<GitChange> changes);
  virtual QCoro::Task<void> commitChanges(QString message, QList<GitChange> only);
  virtual QCoro::Task<std::optional<QString>> committedTextOf(GitChange change);
};

class GitBackends {
 public:
  virtual ~GitBackends();
  // The first backend that a registered kind yields for the workspace; none
  // when no kind does. A kind that fails is passed over.
  virtual QCoro::Task<std::shared_ptr<GitBackend>> find(std::shared_ptr<WorkspaceFs> fs,
                                                        GitHubAccount* github) = 0;
  // What git on a runner works with, for the whole process: the runner
  // service, and the name of the window's workspace on the runner.
  virtual void setRunner(RunnerService* runners, std::function<std::optional<QString>()> workspaceName) = 0;
};

// Yields the backend for a workspace, or null when it does not serve it.
using GitBackendFactory =
    std::function<QCoro::Task<std::shared_ptr<GitBackend>>(std::shared_ptr<WorkspaceFs>, GitContext)>;

// The process's list of backend kinds, asked in order.
class GitBackendRegistry : public GitBackends {
 public:
  // Appends the factory; with `first`, puts it in front of the others.
  void register_(GitBackendFactory factory, bool first = false);
  QCoro::Task<std::shared_ptr<GitBackend>> find(std::shared_ptr<WorkspaceFs> fs,
                                                GitHubAccount* github) override;
  void setRunner(RunnerService* runners, std::function<std::optional<QString>()> workspaceName) override;
  RunnerService* runners() const { return runners_; }
  std::optional<QString> runnerWorkspace() const;

 private:
  QList<GitBackendFactory> factories_;
  RunnerService* runners_ = nullptr;
  std::function<std::optional<QString>()> workspaceName_;
};
