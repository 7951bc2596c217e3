#pragma once
// One window model with fake services and a recording host, for the bars at
// the edges of the workbench.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>

#include "core/credentials.h"
#include "fake_host.h"
#include "look/theme.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/manual_timers.h"
#include "update/update_service.h"
#include "workbench/app_state.h"

class FakeUpdateService : public UpdateService {
 public:
  UpdateStage stage() const override { return stage_; }
  QString runningVersion() const override { return running; }
  std::optional<UpdateInfo> latest() const override { return latest_; }
  std::optional<QString> error() const override { return std::nullopt; }
  double progress() const override { return 0; }
  QCoro::Task<std::optional<UpdateInfo>> check(bool) override {
    co_return stage_ == UpdateStage::available ? latest_ : std::nullopt;
  }
  QCoro::Task<void> install() override { co_return; }
  void set(UpdateStage stage, std::optional<QString> latestVersion = std::nullopt) {
    stage_ = stage;
    latest_ = latestVersion ? std::optional(UpdateInfo{*latestVersion, {}, {}, {}}) : std::nullopt;
    notify();
  }
  QString running = QStringLiteral("1.4.0");

 private:
  UpdateStage stage_ = UpdateStage::idle;
  std::optional<UpdateInfo> latest_;
};

struct BarWindow {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost extensions{QString()};  // no built-in packages
  FakeUpdateService updates;
  FakeRunnerService* runners = nullptr;  // the one the model built
  ManualTimers timers;
  std::unique_ptr<AppState> app;
  FakeHost host;

  // Without the update service when `withUpdates` is false.
  explicit BarWindow(bool withUpdates = true) {
    static const bool fonts = loadApplicationFonts();
    (void)fonts;
    AppStateServices services;
    if (withUpdates) services.updates = &updates;
    services.account = [] { return std::make_unique<FakeAccountService>(); };
    services.runners = [this](AccountService& account) {
      auto built = std::make_unique<FakeRunnerService>(account, settings);
      runners = built.get();
      return built;
    };
    services.timers = timers.factory();
    services.platformDark = [] { return true; };
    app = std::make_unique<AppState>(extensions, settings, std::move(services));
  }
  ~BarWindow() {
    QObject::disconnect(app.get(), nullptr, nullptr, nullptr);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Lets coalesced notifications through: an editor's change reaches the
  // model one turn later, the model's own one turn after that.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};
