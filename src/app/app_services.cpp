#include "app_services.h"

#include "account/settings_account.h"
#include "velmora_version.h"
#include "update/release_updates.h"

#include "git/git_backend.h"
#include "git/git_cli.h"
#include "git/github.h"
#include "git/github_sync.h"
#include "git/runner_git.h"
#include "lsp/lsp_manager.h"
#include "remote/runner_service.h"
#include "terminal/terminal_manager.h"
#include "workbench/app_state_lsp.h"

AppServices::AppServices() = default;
AppServices::~AppServices() = default;

AppStateServices AppServices::forState(AppLog& log) const {
  AppStateServices s;
  s.terminals = terminals.get();
  s.gitBackends = gitBackends.get();
  s.github = github.get();
  s.account = account;
  s.updates = updates.get();
  s.runners = runners;
  s.lsp = [](AppState& app) { return makeLanguageServers(app); };
  s.log = &log;
  return s;
}

std::unique_ptr<AppServices> makeAppServices(Settings& settings, AppLog& log) {
  auto services = std::make_unique<AppServices>();
  services->terminals = std::make_unique<TerminalManager>();
  services->gitBackends = std::make_unique<GitBackendRegistry>();
  // Asked in order: git on the selected runner, GitHub sync when a sync
  // state is stored for the workspace, then the git program.
  services->gitBackends->register_(&RunnerGit::forWorkspace);
  services->gitBackends->register_(&GitHubSync::forWorkspace);
  services->gitBackends->register_(&GitCli::forWorkspace);
  services->github = std::make_unique<SettingsGitHubAccount>(settings, log);
  services->account = [&settings, &log] { return std::make_unique<SettingsAccountService>(settings, log); };
  services->updates = std::make_unique<ReleaseUpdateService>(QStringLiteral(VELMORA_VERSION), log);
  services->runners = [&settings, &log](AccountService& account) {
    auto runners = std::make_unique<RunnerService>(account, settings, log);
    // A refused token has the account check its sign-in before the call fails.
    runners->setAccountRecheck([&account] { return account.refresh(); });
    return runners;
  };
  return services;
}
