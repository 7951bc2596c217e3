#include <QApplication>
#include <QPointer>
#include <QCoro/QCoroTask>
#include <QThreadPool>

#include "app_entry.h"
#include "account/account_service.h"
#include "app_services.h"
#include "asynckit/async.h"
#include "core/blob_store.h"
#include "core/log.h"
#include "extensions/extension_host.h"
#include "core/log_file_io.h"
#include "error_capture.h"
#include "look/theme.h"
#include "start_up.h"
#include "state/settings.h"
#include "ui/shell/window_frame.h"
#include "update/release_updates.h"
#include "window/window_bus.h"
#include "window/window_system.h"
#include "workbench/app_state.h"

namespace {
RootRunner rootRunner = nullptr;
// What start-up makes lives as long as the process.
StartedApp* started = nullptr;
// The main window's view, whose first frame the update checks wait for.
QPointer<QWidget> mainView;

StartUpSteps programSteps() {
  StartUpSteps steps;
  steps.openLog = [] {
    // Beside start-up: the patterns take a few milliseconds to compile.
    QThreadPool::globalInstance()->start(&prepareRedaction);
    asynckit::detach(AppLog::instance().openFile(), QStringLiteral("opening the log file"));
  };
  steps.loadSettings = [] {
    return loadSettings(PreferenceStore::defaultPath(), nullptr, CredentialReads::inBackground);
  };
  steps.prepareViews = [] { loadApplicationFonts(); };
  steps.loadExtensions = []() -> QCoro::Task<std::unique_ptr<ExtensionHost>> {
    auto host = std::make_unique<ExtensionHost>();
    std::shared_ptr<BlobStore> store;
    try {
      store = co_await openStore(QStringLiteral("extensions"));
    } catch (const std::exception& e) {
      // Without the store the built-in packages still load.
      AppLog::instance().warn(QStringLiteral("extensions"),
                              QStringLiteral("The extension store cannot be opened: %1").arg(QString::fromUtf8(e.what())));
    }
    co_await host->load(store);
    co_return host;
  };
  steps.services = [](Settings& settings, AppLog& log) { return makeAppServices(settings, log); };
  steps.lastSession = [] { return WindowBus::process().join(); };
  steps.run = [](AppState& app, const QColor& background) {
    // The caption's states come from the program from now on.
    WindowFrame::main().init();
    auto* root = new TarnApp(
        app, [](AppState& app, QWidget* parent) { return makeWorkbench(app, parent, WindowFrame::main()); },
        QCoreApplication::instance());
    const auto build = [root](QWidget* parent) {
      QWidget* view = root->build(parent);
      mainView = view;
      return view;
    };
    if (rootRunner) {
      rootRunner(build, background, QString::fromLatin1(TarnApp::kTitle));
      // Pop-out windows exist only when the layer runs the application. After the
      // runner: when start-up gets here before the placeholder's loop turn, the
      // layer's root is only made by the runner.
      startMultiWindow();
    }
  };
  steps.openWindow = [](const QString& folder) { openWindow(folder); };
  steps.refreshAccount = [](AccountService& account) -> QCoro::Task<void> {
    account.checkAuthLink();
    co_await account.refresh();
  };
  steps.startUpdateChecks = [](std::function<bool()> enabled, std::function<bool()> prereleases) {
    // A check loads the TLS library and sends a request: nothing the first frame shows.
    afterFirstPaint(mainView, [enabled = std::move(enabled), prereleases = std::move(prereleases)]() mutable {
      if (started && started->services && started->services->updates)
        started->services->updates->startAutoChecks(std::move(enabled), std::move(prereleases));
    });
  };
  return steps;
}
}  // namespace

void setRootRunner(RootRunner runner) { rootRunner = runner; }

int appMain(const QStringList& arguments) {
  AppLog& log = AppLog::instance();
  captureErrors(log, &LogFile::instance());
  started = new StartedApp;
  asynckit::detach(startUp(arguments, programSteps(), *started, log), QStringLiteral("start-up"));
  return 0;
}
