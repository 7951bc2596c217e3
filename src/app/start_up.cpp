#include "start_up.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "account/account_service.h"
#include "asynckit/async.h"
#include "core/log.h"
#include "core/user_error.h"
#include "extensions/extension_host.h"
#include "l10n/l10n.h"
#include "look/theme.h"
#include "ui/pages/error_view.h"
#include "ui/shell/top_bar.h"
#include "ui/shell/window_frame.h"
#include "ui/shell/workbench.h"
#include "velmora_version.h"
#include "window/window_bus.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

QColor mainWindowBackground(const TarnColors& colors) {
  if (colors.glass()) return QColor::fromRgba(colors.dark() ? 0xFF0E1014 : 0xFFF4F5F7);
  return QColor::fromRgba(colors.sidebar());
}

QString defaultBusFolder() { return WindowBus::defaultFolder().value_or(QString()); }

QCoro::Task<QStringList> lastSession(QString busFolder) {
  // A bus of its own over the folder, never started: it only reads and pings.
  WindowBus bus(busFolder.isEmpty() ? std::nullopt : std::optional<QString>(busFolder),
                QCoreApplication::applicationPid());
  QCoro::Task<QStringList> reading = bus.lastSession();
  co_return co_await std::move(reading);
}

StartPlan planStart(const std::optional<QString>& launch, bool newWindow, const QString& restoreOnLaunch,
                    const std::optional<QString>& lastFolder, const QStringList& session) {
  StartPlan plan;
  if (launch) {
    plan.folder = launch;
    return plan;
  }
  std::optional<QString> remembered = lastFolder;
  if (restoreOnLaunch == QLatin1String("all") && !newWindow && !session.isEmpty()) {
    if (!remembered || !session.contains(*remembered)) remembered = session.first();
    for (const QString& folder : session) {
      // A gone folder would start a window with no path, which then opens
      // the remembered folder a second time.
      if (folder == *remembered || folder.startsWith(QLatin1String("browser:")) || !QFileInfo(folder).isDir())
        continue;
      if (!plan.otherWindows.contains(folder)) plan.otherWindows.append(folder);
    }
  }
  // A scratch workspace is never reopened at start.
  if (newWindow || restoreOnLaunch == QLatin1String("none") || !remembered ||
      remembered->startsWith(QLatin1String("browser:")))
    return plan;
  plan.folder = remembered;
  plan.restoreTabs = restoreOnLaunch == QLatin1String("files") || restoreOnLaunch == QLatin1String("all");
  return plan;
}

StartedApp::StartedApp() = default;
StartedApp::~StartedApp() {
  // The model holds the services and the host: it goes first.
  state.reset();
  services.reset();
  extensions.reset();
}

namespace {
void logFailure(AppLog& log, const QString& what, std::exception_ptr error) {
  ErrorValue value(error);
  value.text = what + QStringLiteral(": ") + value.text;
  log.error(QStringLiteral("app"), QStringLiteral("Uncaught error"), value);
}

// A step that nobody waits for; what it throws is logged, and start-up goes on.
QCoro::Task<void> runLogged(std::function<QCoro::Task<void>()> step, QString what, AppLog* log) {
  try {
    co_await step();
  } catch (...) {
    logFailure(*log, what, std::current_exception());
  }
}
}  // namespace

QCoro::Task<void> startUp(QStringList arguments, StartUpSteps steps, StartedApp& out, AppLog& log) {
  if (steps.openLog) steps.openLog();
  // The load starts at once; what the views need is made while it is on its way.
  QCoro::Task<LoadedSettings> loading = steps.loadSettings();
  if (steps.prepareViews) steps.prepareViews();
  LoadedSettings loaded = co_await std::move(loading);
  out.settings = std::move(loaded);
  Settings& settings = *out.settings.settings;
  // A slider's last value may still wait for its write when the window closes.
  if (QCoreApplication* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, &settings, &Settings::flushWrites);
  // The stored tokens, and every one set later, never reach a record.
  if (out.settings.credentials) out.settings.credentials->redactIn(log);
  applyLanguage(settings.language());

  if (steps.loadExtensions) {
    try {
      std::unique_ptr<ExtensionHost> host = co_await steps.loadExtensions();
      out.extensions = std::move(host);
    } catch (...) {
      // Without its packages the window still works with the built-in looks.
      logFailure(log, QStringLiteral("loading the extensions"), std::current_exception());
    }
  }
  if (!out.extensions) out.extensions = std::make_unique<ExtensionHost>();
  log.info(QStringLiteral("app"),
           QStringLiteral("Velmora %1 started on linux").arg(QStringLiteral(VELMORA_VERSION)));

  if (steps.services) out.services = steps.services(settings, log);
  AppStateServices services;
  if (out.services) services = out.services->forState(log);
  services.log = &log;
  out.state = std::make_unique<AppState>(*out.extensions, settings, services);
  AppState& app = *out.state;

  const bool newWindow = isNewWindow(arguments);
  QStringList session;
  if (settings.restoreOnLaunch() == QLatin1String("all") && !newWindow && steps.lastSession) {
    QStringList saved = co_await steps.lastSession();
    session = std::move(saved);
  }

  const std::optional<QString> path = launchPath(arguments);
  out.plan = planStart(path, newWindow, settings.restoreOnLaunch(), settings.lastFolder(), session);
  app.folderAtStart = out.plan.folder.has_value();
  if (steps.run) steps.run(app, mainWindowBackground(app.colors()));

  if (steps.refreshAccount) {
    if (AccountService* account = app.account()) {
      std::function<QCoro::Task<void>()> refresh = [f = steps.refreshAccount, account] {
        return f(*account);
      };
      asynckit::detach(runLogged(std::move(refresh), QStringLiteral("refreshing the account"), &log),
                       QStringLiteral("refreshing the account"));
    }
  }

  for (const QString& folder : out.plan.otherWindows) {
    try {
      if (steps.openWindow) steps.openWindow(folder);
    } catch (...) {
      logFailure(log, QStringLiteral("opening a window on ") + folder, std::current_exception());
    }
  }
  if (out.plan.folder) {
    const QString folder = *out.plan.folder;
    QCoro::Task<void> opening = app.openFolderPath(folder, out.plan.restoreTabs);
    try {
      co_await std::move(opening);
    } catch (...) {
      // The window without its folder shows what it shows then.
      app.folderAtStart = false;
      app.notify();
      throw;
    }
  }
  app.folderAtStart = false;
  app.settleLayout();
  // The views take the folder in this turn, ahead of the window's first paint when it is still
  // to come; the change queued for the next turn came after it, and a second frame followed.
  app.notifyNow();
  if (steps.startUpdateChecks) {
    std::function<bool()> enabled = [&settings] { return settings.checkUpdatesOnStart(); };
    std::function<bool()> prereleases = [&settings] { return settings.includePrereleases(); };
    steps.startUpdateChecks(std::move(enabled), std::move(prereleases));
  }
}

namespace {
class FirstPaintWait : public QObject {
 public:
  FirstPaintWait(QWidget* view, std::function<void()> done, int fallbackMs)
      : QObject(QCoreApplication::instance()), view_(view), done_(std::move(done)) {
    // On the application: a paint may reach only the widgets inside the view.
    QCoreApplication::instance()->installEventFilter(this);
    QTimer::singleShot(fallbackMs, this, &FirstPaintWait::finish);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Paint || painted_ || !o->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(o);
    if (view_ && (w == view_ || view_->isAncestorOf(w))) {
      painted_ = true;
      // Two turns later: what the paint queued itself (its flush, a caller's own
      // after-paint step) goes first.
      QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, &FirstPaintWait::finish); });
    }
    return false;
  }

 private:
  void finish() {
    if (finished_) return;
    finished_ = true;
    QCoreApplication::instance()->removeEventFilter(this);
    std::function<void()> done = std::move(done_);
    deleteLater();
    done();
  }

  QPointer<QWidget> view_;
  std::function<void()> done_;
  bool painted_ = false;
  bool finished_ = false;
};
}  // namespace

void afterFirstPaint(QWidget* view, std::function<void()> done, int fallbackMs) {
  if (!view || !QCoreApplication::instance()) {
    done();
    return;
  }
  new FirstPaintWait(view, std::move(done), fallbackMs);
}

TarnApp::TarnApp(AppState& app, Content content, QObject* parent)
    : QObject(parent), app_(app), content_(std::move(content)) {
  connect(&app_, &Notifier::changed, this, &TarnApp::refresh);
}

QWidget* TarnApp::build(QWidget* parent) {
  window_ = parent ? parent->window() : nullptr;
  refresh();
  return buildOrError(
      QStringLiteral("workbench"), [this](QWidget* p) { return content_(app_, p); }, parent);
}

void TarnApp::refresh() {
  // A new catalogue only when the setting changed: every model change comes here.
  const QString setting = app_.settings.language();
  if (!applied_ || setting != languageSetting_) {
    languageSetting_ = setting;
    language_ = applyLanguage(setting);
    QLocale::setDefault(QLocale(language_));
  }
  applied_ = true;
  // Does nothing while the scheme stays the same.
  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
    applyTheme(*application, app_.colors().toThemeData());
  if (window_) window_->setWindowTitle(QString::fromLatin1(kTitle));
}

namespace {
// The workbench with the window's top resize strip over its top edge.
class FramedWorkbench : public QWidget {
 public:
  FramedWorkbench(AppState& app, WindowFrame& frame, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("framedWorkbench"));
    screen_ = new Workbench(app, this);
    TopBarFrame bar;
    bar.startDrag = [f = QPointer<WindowFrame>(&frame)] {
      if (f) f->startDrag();
    };
    bar.zoom = [f = QPointer<WindowFrame>(&frame)] {
      if (f) f->zoom();
    };
    bar.captionButtons = [&frame](QRgb icon, QRgb hover, QWidget* parent) -> QWidget* {
      return new WindowCaptionButtons(icon, hover, frame, parent);
    };
    screen_->setTopBarFrame(std::move(bar));
    edge_ = new WindowTopResizeEdge(frame, this);
  }
  Workbench* screen() const { return screen_; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    screen_->setGeometry(rect());
    edge_->setGeometry(0, 0, width(), WindowTopResizeEdge::kHeight);
    edge_->raise();
  }

 private:
  Workbench* screen_;
  WindowTopResizeEdge* edge_;
};
}  // namespace

QWidget* makeWorkbench(AppState& app, QWidget* parent, WindowFrame& frame) {
  return new FramedWorkbench(app, frame, parent);
}

