#pragma once
// The services of one window process, made once at start and kept for the
// life of the process: what the window model reaches through its interfaces.
#include <QList>
#include <memory>

#include "extensions/extension_host.h"
#include "workbench/app_state.h"

class AccountService;
class AppLog;
class GitBackendRegistry;
class Settings;
class SettingsGitHubAccount;
class TerminalManager;

// The extension host while no package can be installed: the built-in night
// and day schemes and the built-in icon themes, no packages, no languages.
class BuiltInExtensionHost : public ExtensionHost {
  Q_OBJECT
 public:
  using ExtensionHost::ExtensionHost;
  QList<TarnColors> themes() const override;
  QList<ActivePackage> active() const override { return {}; }
  QList<std::shared_ptr<FileIconTheme>> iconThemes(bool dark,
                                                   FileIconTheme::LanguageOf languageOf) const override;
  std::optional<LanguageContribution> languageForPath(const QString&, const QString&) const override {
    return std::nullopt;
  }
  std::shared_ptr<Grammar> grammarForLanguage(const QString&) const override { return nullptr; }
  LanguageConfiguration configFor(const std::optional<QString>&) const override {
    return LanguageConfiguration::fallback();
  }
};

struct AppServices {
  AppServices();
  ~AppServices();
  std::unique_ptr<TerminalManager> terminals;
  std::unique_ptr<GitBackendRegistry> gitBackends;
  std::unique_ptr<SettingsGitHubAccount> github;
  // None while the process has no account service to make.
  std::function<std::unique_ptr<AccountService>()> account;
  // What the window model is handed; points into the members above.
  AppStateServices forState(AppLog& log) const;
};

// Terminals, git on the command line and the GitHub sign-in kept in the
// settings (its token in the credential store behind them).
std::unique_ptr<AppServices> makeAppServices(Settings& settings, AppLog& log);
