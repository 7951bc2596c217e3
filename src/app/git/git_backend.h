#pragma once
// Source control of a workspace, and the lookup that finds the backend for one.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class GitHubAccount;
class RunnerService;
class WorkspaceFs;

class GitBackend {
 public:
  virtual ~GitBackend();
  // "git" for the backend that drives the git program.
  virtual QString label() const = 0;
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
