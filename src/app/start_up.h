#pragma once
// The start of a window process, in its fixed order, and the root view that
// holds the window's look and language around the workbench. Every step that
// reaches outside the process is one of StartUpSteps, so a test can stand in
// for it.
#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app_services.h"
#include "state/settings.h"

class AccountService;
class AppLog;
class AppState;
class ExtensionHost;
class QWidget;

// The main window's colour behind every view: fixed shades for a glass
// scheme, else the side bar's colour.
QColor mainWindowBackground(const TarnColors& colors);

// $HOME/.velmora/windows; empty without HOME.
QString defaultBusFolder();
// The folders of the last multi-window session, in order. Empty without a bus
// folder, while another window process answers a ping, and on any error.
QCoro::Task<QStringList> lastSession(QString busFolder = defaultBusFolder());

// What this window opens and which other windows start, from the command line,
// the settings and the saved session.
struct StartPlan {
  std::optional<QString> folder;  // opened by this window
  bool restoreTabs = true;
  QStringList otherWindows;  // each its own process
  bool operator==(const StartPlan&) const = default;
};
StartPlan planStart(const std::optional<QString>& launchPath, bool newWindow, const QString& restoreOnLaunch,
                    const std::optional<QString>& lastFolder, const QStringList& session);

struct StartUpSteps {
  // Starts the log file without waiting for it.
  std::function<void()> openLog;
  std::function<QCoro::Task<LoadedSettings>()> loadSettings;
  // Runs while the settings load (the fonts): nothing of it depends on them.
  std::function<void()> prepareViews;
  // The extension host with its packages loaded; a failure leaves the built-in host.
  std::function<QCoro::Task<std::unique_ptr<ExtensionHost>>()> loadExtensions;
  std::function<std::unique_ptr<AppServices>(Settings&, AppLog&)> services;
  std::function<QCoro::Task<QStringList>()> lastSession;
  // Shows the root view over the window's model in the main window.
  std::function<void(AppState&, const QColor& background)> run;
  std::function<void(const QString& folder)> openWindow;
  // The account's refresh and its sign-in link; not awaited.
  std::function<QCoro::Task<void>(AccountService&)> refreshAccount;
  // The automatic update checks; each callback reads its setting anew.
  std::function<void(std::function<bool()> enabled, std::function<bool()> includePrereleases)>
      startUpdateChecks;
};

// Calls `done` once, a loop turn after `view` or a widget inside it first
// painted (the frame is then on its way to the screen), for work the first
// frame does not show. A view that never paints (hidden, gone) lets it run
// after `fallbackMs`; no view, at once.
void afterFirstPaint(QWidget* view, std::function<void()> done, int fallbackMs = 2000);

// What start-up made; it lives as long as the process.
struct StartedApp {
  StartedApp();
  ~StartedApp();
  LoadedSettings settings;
  std::unique_ptr<ExtensionHost> extensions;
  std::unique_ptr<AppServices> services;
  std::unique_ptr<AppState> state;
  StartPlan plan;
};

// Runs the sequence with `arguments` (without the program path) into `out`,
// which the caller keeps alive until the task ends. A failing extension load,
// account refresh or other window start is logged and start-up goes on.
QCoro::Task<void> startUp(QStringList arguments, StartUpSteps steps, StartedApp& out, AppLog& log);

// The root view: the window's title, and the language and theme re-applied
// from the settings and the window's colours whenever the model changes.
class TarnApp : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "Velmora";
  using Content = std::function<QWidget*(AppState& app, QWidget* parent)>;
  TarnApp(AppState& app, Content content, QObject* parent = nullptr);
  // The content inside `parent`; a content that throws shows the error view.
  QWidget* build(QWidget* parent);
  QString language() const { return language_; }
  // Applies what changed since the last time.
  void refresh();

 private:
  AppState& app_;
  Content content_;
  QPointer<QWidget> window_;
  QString languageSetting_;
  QString language_;
  bool applied_ = false;
};

class WindowFrame;
// The window's content: the workbench screen, its top bar moving, zooming and
// captioned through `frame`, with the top resize strip over its top edge.
QWidget* makeWorkbench(AppState& app, QWidget* parent, WindowFrame& frame);
