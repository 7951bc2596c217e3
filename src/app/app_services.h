#pragma once
// The services of one window process, made once at start and kept for the
// life of the process: what the window model reaches through its interfaces.
#include <QList>
#include <memory>

#include "workbench/app_state.h"

class AccountService;
class AppLog;
class GitBackendRegistry;
class RunnerService;
class Settings;
class SettingsGitHubAccount;
class TerminalManager;
class ReleaseUpdateService;

struct AppServices {
  AppServices();
  ~AppServices();
  std::unique_ptr<TerminalManager> terminals;
  std::unique_ptr<GitBackendRegistry> gitBackends;
  std::unique_ptr<SettingsGitHubAccount> github;
  // None while the process has no account service to make.
  std::function<std::unique_ptr<AccountService>()> account;
  // The one update service of the process; none in a process that updates nothing.
  std::unique_ptr<ReleaseUpdateService> updates;
  // The window's runners, over whichever account the model builds.
  std::function<std::unique_ptr<RunnerService>(AccountService&)> runners;
  // What the window model is handed; points into the members above.
  AppStateServices forState(AppLog& log) const;
};

// Terminals, git on the command line, the GitHub sign-in kept in the
// settings (its token in the credential store behind them), the maker
// account's session in the same settings, and the self-update.
std::unique_ptr<AppServices> makeAppServices(Settings& settings, AppLog& log);
