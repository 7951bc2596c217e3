#include "git/git_backend.h"

#include "workspace/fs.h"

GitBackend::~GitBackend() = default;
GitBackends::~GitBackends() = default;

void GitBackendRegistry::register_(GitBackendFactory factory, bool first) {
  if (first)
    factories_.prepend(std::move(factory));
  else
    factories_.append(std::move(factory));
}

QCoro::Task<std::shared_ptr<GitBackend>> GitBackendRegistry::find(std::shared_ptr<WorkspaceFs> fs,
                                                                  GitHubAccount* github) {
  // A copy: a registration while a lookup waits does not disturb the walk.
  const QList<GitBackendFactory> factories = factories_;
  for (const auto& factory : factories) {
    std::shared_ptr<GitBackend> backend;
    try {
      const GitContext context{github};
      backend = co_await factory(fs, context);
    } catch (const std::exception&) {
      backend = nullptr;
    }
    if (backend) co_return backend;
  }
  co_return std::shared_ptr<GitBackend>();
}

void GitBackendRegistry::setRunner(RunnerService* runners,
                                   std::function<std::optional<QString>()> workspaceName) {
  runners_ = runners;
  workspaceName_ = std::move(workspaceName);
}

std::optional<QString> GitBackendRegistry::runnerWorkspace() const {
  return workspaceName_ ? workspaceName_() : std::nullopt;
}
