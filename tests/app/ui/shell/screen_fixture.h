#pragma once
// A window for the screen's tests: a real window model over a preference
// file in a temporary folder, the fake services, hand-driven timers and an
// update service to set; the screen is built on demand, after the test has
// shaped the model.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/credentials.h"
#include "core/log.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/manual_timers.h"
#include "ui/shell/workbench.h"
#include "update/update_service.h"
#include "workbench/app_state.h"

class FakeUpdates : public UpdateService {
 public:
  UpdateStage stage() const override { return stage_; }
  QString runningVersion() const override { return QStringLiteral("1.0.0"); }
  std::optional<UpdateInfo> latest() const override { return latest_; }
  std::optional<QString> error() const override { return std::nullopt; }
  double progress() const override { return 0; }
  QCoro::Task<std::optional<UpdateInfo>> check(bool) override {
    co_return stage_ == UpdateStage::available ? latest_ : std::nullopt;
  }
  QCoro::Task<void> install() override { co_return; }
  // How the window told the service to end it for an update.
  const Closer& closer() const { return closer_; }
  void set(UpdateStage stage, std::optional<QString> version) {
    stage_ = stage;
    latest_ = version ? std::optional<UpdateInfo>(UpdateInfo{*version, {}, {}, {}}) : std::nullopt;
    notify();
  }

 private:
  UpdateStage stage_ = UpdateStage::idle;
  std::optional<UpdateInfo> latest_;
};

struct ScreenWindow {
  QTemporaryDir dir;
  QTemporaryDir folderDir;
  QString folder = QDir::cleanPath(folderDir.path());
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host;
  FakeLspManager lsp;
  FakeTerminalManager terminals;
  FakeGitHubAccount github;
  FakeGitBackends gitBackends;
  FakeUpdates updates;
  ManualTimers timers;
  std::unique_ptr<AppState> app;
  std::unique_ptr<QWidget> frame;
  std::unique_ptr<Workbench> screen;

  explicit ScreenWindow(bool withAccount = false) {
    AppLog::instance().clear();
    AppStateServices services;
    if (withAccount) services.account = [] { return std::make_unique<FakeAccountService>(); };
    services.updates = &updates;
    services.lsp = [this](AppState&) { return std::make_unique<LspManagerRef>(lsp); };
    services.terminals = &terminals;
    services.github = &github;
    services.gitBackends = &gitBackends;
    services.timers = timers.factory();
    services.platformDark = [] { return true; };
    app = std::make_unique<AppState>(host, settings, std::move(services));
  }
  ~ScreenWindow() {
    screen.reset();
    Workbench::setDesktopWindowsForTest(std::nullopt);
    QObject::disconnect(app.get(), nullptr, nullptr, nullptr);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  ScreenWindow(const ScreenWindow&) = delete;
  ScreenWindow& operator=(const ScreenWindow&) = delete;

  Workbench& show(int width = 1280, int height = 720) {
    if (!screen) screen = std::make_unique<Workbench>(*app);
    screen->resize(width, height);
    screen->show();
    settle();
    return *screen;
  }
  // The screen inside a window of its own, as the program shows it: keys that no focused
  // control takes land on that window, not on the screen.
  Workbench& showFramed(int width = 1280, int height = 720) {
    frame = std::make_unique<QWidget>();
    screen = std::make_unique<Workbench>(*app, frame.get());
    frame->resize(width, height);
    screen->setGeometry(0, 0, width, height);
    frame->show();
    (void)QTest::qWaitForWindowActive(frame.get(), testing_support::kEndStateMs);
    settle();
    return *screen;
  }
  void resize(int width, int height) {
    screen->resize(width, height);
    settle();
  }
  // The model's changes and the screen's builds run a few loop turns later.
  static void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  // The folder open with these files, the last one active.
  void openFolder(const QList<QPair<QString, QByteArray>>& files) {
    for (const auto& [name, bytes] : files) testing_support::writeFile(folder + u'/' + name, bytes);
    testing_support::run(app->openFolderPath(folder));
    for (const auto& [name, bytes] : files) testing_support::run(app->openFile(folder + u'/' + name));
    settle();
  }
  QString path(const QString& name) const { return folder + u'/' + name; }
  FileTab* tab(const QString& name) const {
    return dynamic_cast<FileTab*>(app->tabById(QStringLiteral("file:") + path(name)));
  }
};
