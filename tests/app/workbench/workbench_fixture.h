#pragma once
// One window model over a preference file in a temporary folder, with fake
// services and hand-driven timers.
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>

#include "core/credentials.h"
#include "core/log.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/host_packages.h"
#include "support/workbench/manual_timers.h"
#include "workbench/app_state.h"

struct Workbench {
  QTemporaryDir dir;
  QString path = dir.filePath("preferences.json");
  PreferenceStore store{path};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host{QString()};  // no built-in packages
  FakeLspManager lsp;
  FakeTerminalManager terminals;
  FakeGitHubAccount github;
  // The sign-in kept in `settings`, for windows that sign in against a loopback GitHub.
  std::unique_ptr<SettingsGitHubAccount> realGitHub;
  FakeGitBackends gitBackends;
  FakeRunnerService* runners = nullptr;  // the one the model built
  ManualTimers timers;
  bool platformDark = true;
  std::unique_ptr<AppState> app;
  int changes = 0;

  // The window's language servers; the fake unless a test brings its own.
  std::function<std::unique_ptr<LspManager>(AppState&)> makeLsp;

  explicit Workbench(std::function<std::unique_ptr<LspManager>(AppState&)> servers) : makeLsp(std::move(servers)) {
    AppLog::instance().clear();
    AppLog::instance().setSecrets({});
    build();
  }
  explicit Workbench(const std::optional<QByteArray>& preferences = std::nullopt) {
    AppLog::instance().clear();
    AppLog::instance().setSecrets({});
    if (preferences) {
      QFile f(path);
      f.open(QIODevice::WriteOnly);
      f.write(*preferences);
      f.close();
      store.reload();
    }
    build();
  }
  struct SignsIn {};
  explicit Workbench(SignsIn) {
    AppLog::instance().clear();
    AppLog::instance().setSecrets({});
    realGitHub = std::make_unique<SettingsGitHubAccount>(settings);
    build();
  }
  // Work the model detached (a git lookup, a session write) finishes while
  // the fakes it waits on are still there, rather than being left suspended;
  // what the test connected to the model may be gone already.
  ~Workbench() {
    if (app) QObject::disconnect(app.get(), nullptr, nullptr, nullptr);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  Workbench(const Workbench&) = delete;
  Workbench& operator=(const Workbench&) = delete;
  void build() {
    AppStateServices services;
    services.lsp = makeLsp ? makeLsp : [this](AppState&) -> std::unique_ptr<LspManager> {
      return std::make_unique<LspManagerRef>(lsp);
    };
    services.terminals = &terminals;
    services.github = realGitHub ? static_cast<GitHubAccount*>(realGitHub.get()) : &github;
    services.gitBackends = &gitBackends;
    services.account = [] { return std::make_unique<FakeAccountService>(); };
    services.runners = [this](AccountService& account) {
      auto built = std::make_unique<FakeRunnerService>(account, settings);
      runners = built.get();
      return built;
    };
    services.timers = timers.factory();
    services.platformDark = [this] { return platformDark; };
    app = std::make_unique<AppState>(host, settings, std::move(services));
    QObject::connect(app.get(), &AppState::changed, [this] { ++changes; });
  }
  // Change notifications are coalesced per loop turn.
  // An editor's change reaches the model one turn later, the model's own one turn after that.
  int settledChanges() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return changes;
  }
  QList<LogEntry> logFrom(const QString& source) const {
    QList<LogEntry> out;
    for (const auto& e : AppLog::instance().entries())
      if (e.source == source) out.append(e);
    return out;
  }
  std::optional<QString> storedLayout() const {
    PreferenceStore fresh(path);
    fresh.reload();
    const auto v = fresh.value("layout");
    return v && v->isString() ? std::optional<QString>(v->toString()) : std::nullopt;
  }
};

// The layout's saved form with its generated group ids blanked, so that two
// layouts of the same shape compare equal.
inline QString layoutShape(const WorkbenchLayout& layout) {
  return layout.encode().replace(QRegularExpression(QStringLiteral("\"g[0-9a-z]{6,}\"")),
                                 QStringLiteral("\"g\""));
}
