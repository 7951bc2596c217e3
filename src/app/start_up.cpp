#include "start_up.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>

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
#include "workbench/app_state.h"
#include "workspace/fs.h"

QColor mainWindowBackground(const TarnColors& colors) {
  if (colors.glass()) return QColor::fromRgba(colors.dark() ? 0xFF0E1014 : 0xFFF4F5F7);
  return QColor::fromRgba(colors.sidebar());
}

QString defaultBusFolder() {
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) return {};
  return QDir(home).filePath(QStringLiteral(".velmora/windows"));
}

namespace {
struct PeerEntry {
  qint64 pid = 0;
  quint16 port = 0;
  QString token;
};

// Numbers in a peer file may be written with a fraction; they are cut.
std::optional<PeerEntry> readEntry(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
  if (!doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  const QJsonValue folder = o.value(QStringLiteral("folder"));
  if (!o.value(QStringLiteral("pid")).isDouble() || !o.value(QStringLiteral("port")).isDouble() ||
      !o.value(QStringLiteral("token")).isString() || !(folder.isString() || folder.isNull()))
    return std::nullopt;
  const double port = o.value(QStringLiteral("port")).toDouble();
  if (port < 1 || port > 65535) return std::nullopt;
  return PeerEntry{qint64(o.value(QStringLiteral("pid")).toDouble()), quint16(port),
                   o.value(QStringLiteral("token")).toString()};
}

QList<PeerEntry> peerEntries(const QString& busFolder) {
  QList<PeerEntry> out;
  const qint64 own = QCoreApplication::applicationPid();
  const QFileInfoList files =
      QDir(busFolder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  for (const QFileInfo& info : files) {
    if (info.fileName() == QLatin1String("session.json")) continue;
    const std::optional<PeerEntry> e = readEntry(info.filePath());
    if (e && e->pid != own) out.append(*e);
  }
  return out;
}

// A dead peer's file goes, unless a newer process of the same pid wrote it.
void forget(const QString& busFolder, const PeerEntry& entry) {
  const QString path = QDir(busFolder).filePath(QString::number(entry.pid) + QStringLiteral(".json"));
  const std::optional<PeerEntry> now = readEntry(path);
  if (now && now->port == entry.port && now->token == entry.token) QFile::remove(path);
}

// Wakes a waiting ping on any news of its socket.
class SocketNews : public QObject {
  Q_OBJECT
 public:
  explicit SocketNews(QTcpSocket& socket) {
    connect(&socket, &QIODevice::readyRead, this, &SocketNews::news);
    connect(&socket, &QAbstractSocket::stateChanged, this, &SocketNews::news);
  }
 signals:
  void news();
};

// One "ping"; true when the peer answered with an object. The second covers
// connecting, writing and reading together; a refused connection or a peer
// that closes ends it at once.
QCoro::Task<bool> ping(QString busFolder, PeerEntry entry) {
  using namespace std::chrono;
  QTcpSocket socket;
  SocketNews news(socket);
  QElapsedTimer clock;
  clock.start();
  const auto left = [&clock] { return milliseconds(1000 - clock.elapsed()); };
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), entry.port);
  while ((socket.state() == QAbstractSocket::HostLookupState ||
          socket.state() == QAbstractSocket::ConnectingState) &&
         left().count() > 0) {
    QCoro::Task<std::optional<std::tuple<>>> waiting = qCoro(&news, &SocketNews::news, left());
    co_await std::move(waiting);
  }
  if (socket.state() != QAbstractSocket::ConnectedState) {
    // Refused: the peer is gone. Still connecting at the deadline: it is only slow.
    if (socket.state() == QAbstractSocket::UnconnectedState) forget(busFolder, entry);
    co_return false;
  }
  QJsonObject request{{QStringLiteral("op"), QStringLiteral("ping")}, {QStringLiteral("token"), entry.token}};
  socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
  QByteArray reply;
  const auto lineEnd = [&reply] {
    const qsizetype lf = reply.indexOf('\n');
    const qsizetype cr = reply.indexOf('\r');
    return lf < 0 ? cr : cr < 0 ? lf : std::min(lf, cr);
  };
  while (lineEnd() < 0 && socket.state() == QAbstractSocket::ConnectedState && left().count() > 0) {
    if (socket.bytesAvailable() == 0) {
      QCoro::Task<std::optional<std::tuple<>>> waiting = qCoro(&news, &SocketNews::news, left());
      co_await std::move(waiting);
    }
    reply += socket.readAll();
  }
  reply += socket.readAll();
  const qsizetype end = lineEnd();
  co_return end >= 0 && QJsonDocument::fromJson(reply.left(end)).isObject();
}
}  // namespace

QCoro::Task<QStringList> lastSession(QString busFolder) {
  if (busFolder.isEmpty()) co_return QStringList();
  const QList<PeerEntry> entries = peerEntries(busFolder);
  // All at once: a hung peer costs one second, however many there are.
  std::vector<QCoro::Task<bool>> pings;
  for (const PeerEntry& e : entries) pings.push_back(ping(busFolder, e));
  bool anotherRuns = false;
  for (auto& p : pings) {
    const bool alive = co_await std::move(p);
    anotherRuns = anotherRuns || alive;
  }
  if (anotherRuns) co_return QStringList();
  QFile f(QDir(busFolder).filePath(QStringLiteral("session.json")));
  if (!f.open(QIODevice::ReadOnly)) co_return QStringList();
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
  QStringList folders;
  for (const QJsonValue& v : doc.object().value(QStringLiteral("folders")).toArray())
    if (v.isString() && !v.toString().isEmpty()) folders.append(v.toString());
  co_return folders;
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

  const std::optional<QString> path = launchPath(arguments);
  out.plan = planStart(path, newWindow, settings.restoreOnLaunch(), settings.lastFolder(), session);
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
    co_await std::move(opening);
  }
  app.settleLayout();
  if (steps.startUpdateChecks) {
    std::function<bool()> enabled = [&settings] { return settings.checkUpdatesOnStart(); };
    std::function<bool()> prereleases = [&settings] { return settings.includePrereleases(); };
    steps.startUpdateChecks(std::move(enabled), std::move(prereleases));
  }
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

#include "start_up.moc"
