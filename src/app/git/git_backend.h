#pragma once
// Source control of a workspace, and the lookup that finds the backend for one.
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

class GitHubAccount;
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
};
