#include "start_up.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <stdexcept>

#include "core/credentials.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/workbench/fake_services.h"
#include "ui/pages/error_view.h"
#include "velmora_version.h"
#include "workbench/app_state.h"

namespace {

using testing_support::run;
using testing_support::writeFile;

// Three session folders, a folder outside the session and a file in A; the
// preference file of the window in the same temporary folder.
struct Disk {
  // Stays first: the initialisers below call folder(), which needs the temporary folder to exist.
  QTemporaryDir dir;
  QString A = folder("A"), B = folder("B"), C = folder("C"), D = folder("D");
  QString fileInA = A + "/notes.txt";
  QString fileInB = B + "/kept.txt";
  QString preferences = dir.filePath("preferences.json");
  Disk() {
    writeFile(fileInA, "a\n");
    writeFile(fileInB, "b\n");
  }
  QString folder(const char* name) {
    QDir(dir.path()).mkpath(name);
    return QDir(dir.path()).filePath(name);
  }
  // Turns a row's short name into a real path. `gone` gets a path that is never created, and an
  // unknown tag is returned unchanged.
  QString path(const QString& tag) const {
    if (tag == "A") return A;
    if (tag == "B") return B;
    if (tag == "C") return C;
    if (tag == "D") return D;
    if (tag == "fileInA") return fileInA;
    if (tag == "gone") return dir.filePath("gone");
    return tag;  // taken as it is ("browser:browser", "--new-window")
  }
  // A name for a path, so rows can say what they expect.
  QString tag(const QString& path) const {
    // Only the four folders have names on the way back; another path is returned whole, so a wrong
    // one shows in the failure text.
    for (const char* t : {"A", "B", "C", "D"})
      if (path == this->path(t)) return t;
    return path;
  }
};

// What a start-up did that a row checks.
struct Seen {
  bool sessionRead = false;
  bool folderOpenAtRun = false;  // was a workspace open when the root view came
  bool folderAtStartAtRun = false;
  // Starts as true, the value the test rejects, so a start-up that never reaches the update step
  // can't pass by default.
  bool changePendingAtUpdateChecks = true;  // would the views take the folder only after a paint
  QColor background;
  QStringList windows;  // other window processes, by tag
  int accountRefreshes = 0;
  std::function<bool()> updatesEnabled;
  std::function<bool()> prereleases;
};

// Loads the file afresh at each call, with credentials kept in memory. Settings written through
// one result reach the next load through the file.
LoadedSettings settingsAt(const QString& path) {
  LoadedSettings loaded = run(loadSettings(path, std::make_unique<MemoryCredentialStore>()));
  return loaded;
}

// Used in a fixed order: prepare writes the preferences, the test sets session and failure flags,
// start runs the start-up, and the helpers below read the result. `log` refers to `file`, and
// `started` comes after both, so the app is destroyed before its log.
struct StartUpFixture {
  Disk disk;
  LogFile file{[] { return QString(); }};  // never opens: records stay in memory
  AppLog log{file};
  Seen seen;
  QStringList session;  // what the bus's session holds, by tag
  bool extensionsFail = false;
  bool accountFails = false;
  bool withAccount = false;
  StartedApp started;

  // The restore setting, the remembered folder and a saved folder session of
  // B with its one file, before the process starts.
  void prepare(const QString& restore, const std::optional<QString>& rememberedTag) {
    // These settings end with this function. The start-up loads its own from the same file, as a
    // new process would.
    LoadedSettings s = settingsAt(disk.preferences);
    run(s.settings->setRestoreOnLaunch(restore));
    if (rememberedTag) run(s.settings->setLastFolder(disk.path(*rememberedTag)));
    // Only B has a saved session, so `kept.txt` among the tabs means that B was opened together
    // with its tabs.
    FolderSession kept;
    kept.files = QStringList{disk.fileInB};
    kept.active = disk.fileInB;
    run(s.settings->saveSession(disk.B, kept));
  }

  // The steps capture the fixture and write to `seen`, so the fixture has to outlive the start-up
  // and whatever it leaves running.
  StartUpSteps steps() {
    StartUpSteps s;
    s.loadSettings = [this]() -> QCoro::Task<LoadedSettings> {
      LoadedSettings loaded =
          co_await loadSettings(disk.preferences, std::make_unique<MemoryCredentialStore>());
      co_return loaded;
    };
    s.loadExtensions = [this]() -> QCoro::Task<std::unique_ptr<ExtensionHost>> {
      // Thrown inside a coroutine, so the error reaches the start-up when it awaits the task, not
      // when it calls the step.
      if (extensionsFail) throw std::runtime_error("the extension store is unreadable");
      co_return std::make_unique<ExtensionHost>();
    };
    s.services = [this](Settings&, AppLog&) {
      auto services = std::make_unique<AppServices>();
      if (withAccount) services->account = [] { return std::make_unique<FakeAccountService>(); };
      return services;
    };
    s.lastSession = [this]() -> QCoro::Task<QStringList> {
      seen.sessionRead = true;
      QStringList folders;
      for (const QString& t : session) folders.append(disk.path(t));
      co_return folders;
    };
    s.run = [this](AppState& app, const QColor& background) {
      // Sampled while the step runs, because both values can change before start returns; looking
      // later would not show the order.
      seen.folderOpenAtRun = app.workspaceRoot().has_value();
      seen.folderAtStartAtRun = app.folderAtStart;
      seen.background = background;
    };
    s.openWindow = [this](const QString& folder) { seen.windows.append(disk.tag(folder)); };
    s.refreshAccount = [this](AccountService&) -> QCoro::Task<void> {
      // Counted before the throw, so a refresh that fails still counts as one attempt.
      ++seen.accountRefreshes;
      if (accountFails) throw std::runtime_error("the account server is down");
      co_return;
    };
    s.startUpdateChecks = [this](std::function<bool()> enabled, std::function<bool()> pre) {
      // Reads `started.state`, so startUp has to have filled it in before it calls this step.
      seen.changePendingAtUpdateChecks = started.state->notifyPending();
      seen.updatesEnabled = std::move(enabled);
      seen.prereleases = std::move(pre);
    };
    return s;
  }

  void start(const QStringList& argumentTags) {
    QStringList arguments;
    for (const QString& t : argumentTags) arguments.append(disk.path(t));
    run(startUp(arguments, steps(), started, log));
    // The steps nobody waits for finish in later loop turns.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  AppState& app() { return *started.state; }
  QString opened() { return app().workspaceRoot() ? disk.tag(*app().workspaceRoot()) : QString("none"); }
  // The ids of the tabs are taken as file paths and cut to the file name, since the folder differs
  // from run to run.
  QStringList tabs() {
    QStringList out;
    for (const auto& t : app().tabs) out.append(QFileInfo(t->id()).fileName());
    return out;
  }
  // Looks at errors only: the same words at a lower level don't count as a reported failure.
  bool logged(const QString& needle) {
    for (const LogEntry& e : log.entries())
      if (e.level == LogLevel::error && e.format().contains(needle)) return true;
    return false;
  }
};

TEST(StartUp, WhatTheWindowOpensAndWhichWindowsStart) {
  struct Row {
    const char* what;
    QString restore;
    std::optional<QString> remembered;
    QStringList session;
    QStringList arguments;
    QString opened;  // folder tag, or "none"
    QStringList tabs;
    QStringList windows;
    bool sessionRead;
  };
  // Reading the session and using it are separate. Under `all` it is read even when a launch path
  // decides the folder, but then no other window starts. With D remembered and A, B, C in the
  // session, A opens here and B and C get windows. `files`, `folder` and `none` don't read it.
  const Row rows[] = {
      {"a folder argument wins over everything", "all", "B", {"A", "B", "C"}, {"C"}, "C", {}, {}, true},
      {"a file argument opens its folder, then the file",
       "all",
       "B",
       {"A", "B", "C"},
       {"fileInA"},
       "A",
       {"notes.txt"},
       {},
       true},
      {"a dash option is no launch path", "none", "B", {}, {"-v", "A"}, "A", {}, {}, false},
      {"a missing path is ignored: the remembered folder opens",
       "files",
       "B",
       {},
       {"gone"},
       "B",
       {"kept.txt"},
       {},
       false},
      {"--new-window starts empty and reads no session",
       "all",
       "B",
       {"A", "B", "C"},
       {"--new-window"},
       "none",
       {},
       {},
       false},
      {"all: the remembered folder here, the others in windows",
       "all",
       "B",
       {"A", "B", "C"},
       {},
       "B",
       {"kept.txt"},
       {"A", "C"},
       true},
      {"all: a remembered folder outside the session gives way to the first",
       "all",
       "D",
       {"A", "B", "C"},
       {},
       "A",
       {},
       {"B", "C"},
       true},
      {"all: another window runs, so only the remembered folder",
       "all",
       "B",
       {},
       {},
       "B",
       {"kept.txt"},
       {},
       true},
      {"all: gone folders and scratch ids start no window",
       "all",
       "A",
       {"A", "gone", "browser:browser", "B"},
       {},
       "A",
       {},
       {"B"},
       true},
      {"files: the remembered folder with its tabs",
       "files",
       "B",
       {"A", "C"},
       {},
       "B",
       {"kept.txt"},
       {},
       false},
      {"folder: the remembered folder without its tabs", "folder", "B", {}, {}, "B", {}, {}, false},
      {"none: nothing opens", "none", "B", {}, {}, "none", {}, {}, false},
      {"none: a launch path still opens", "none", "B", {}, {"A"}, "A", {}, {}, false},
      {"a remembered scratch workspace is not reopened",
       "files",
       "browser:browser",
       {},
       {},
       "none",
       {},
       {},
       false},
      {"nothing remembered", "files", std::nullopt, {}, {}, "none", {}, {}, false},
  };
  for (const Row& r : rows) {
    // A new fixture for each row means a new temporary folder, so no remembered folder or tab
    // passes from one row to the next.
    StartUpFixture f;
    f.prepare(r.restore, r.remembered);
    f.session = r.session;
    f.start(r.arguments);
    EXPECT_EQ(f.opened(), r.opened) << r.what;
    EXPECT_EQ(f.tabs(), r.tabs) << r.what;
    EXPECT_EQ(f.seen.windows, r.windows) << r.what;
    EXPECT_EQ(f.seen.sessionRead, r.sessionRead) << r.what;
    // The root view comes before the folder opens: the window shows at once.
    EXPECT_FALSE(f.seen.folderOpenAtRun) << r.what;
    // The flag is already set when the root view comes if a folder is still to open, and it is
    // cleared once the start-up is done.
    EXPECT_EQ(f.seen.folderAtStartAtRun, r.opened != "none") << r.what;
    EXPECT_FALSE(f.app().folderAtStart) << r.what;
    EXPECT_FALSE(f.seen.changePendingAtUpdateChecks) << r.what << ": the views have the folder in the same turn";
  }
}

TEST(StartUp, AFailedStepIsLoggedAndStartUpGoesOn) {
  struct Row {
    const char* what;
    bool extensionsFail;
    bool accountFails;
    QString logged;
  };
  const Row rows[] = {
      {"the extensions", true, false, "the extension store is unreadable"},
      {"the account", false, true, "the account server is down"},
  };
  for (const Row& r : rows) {
    StartUpFixture f;
    f.prepare("files", "B");
    f.extensionsFail = r.extensionsFail;
    f.accountFails = r.accountFails;
    // Set in both rows, so the row with failing extensions also proves that the later account step
    // still ran.
    f.withAccount = true;
    f.start({});
    EXPECT_EQ(f.opened(), "B") << r.what;
    EXPECT_EQ(f.seen.accountRefreshes, 1) << r.what;
    EXPECT_TRUE(f.logged(r.logged)) << r.what;
    EXPECT_TRUE(f.seen.updatesEnabled) << r.what;
    // Without packages the built-in schemes still serve.
    EXPECT_EQ(f.started.extensions->themes().size(), 2) << r.what;
  }
}

TEST(StartUp, NoAccountServiceNoRefresh) {
  StartUpFixture f;
  f.prepare("none", std::nullopt);
  f.start({});
  EXPECT_EQ(f.seen.accountRefreshes, 0);
}

TEST(StartUp, TheStartLineNamesVersionAndSystem) {
  StartUpFixture f;
  f.prepare("none", std::nullopt);
  f.start({});
  QStringList infos;
  for (const LogEntry& e : f.log.entries())
    if (e.source == "app" && e.level == LogLevel::info) infos.append(e.message);
  EXPECT_TRUE(infos.contains(QStringLiteral("Velmora %1 started on linux").arg(VELMORA_VERSION)))
      << infos.join('|').toStdString();
}

TEST(StartUp, UpdateChecksReadTheirSettingsEachTime) {
  StartUpFixture f;
  f.prepare("none", std::nullopt);
  f.start({});
  ASSERT_TRUE(f.seen.updatesEnabled && f.seen.prereleases);
  // The two functions kept by the fake step are called again after the settings change. Had they
  // held the values from the start, the last two checks would fail.
  Settings& settings = *f.started.settings.settings;
  EXPECT_TRUE(f.seen.updatesEnabled());
  EXPECT_FALSE(f.seen.prereleases());
  run(settings.setCheckUpdatesOnStart(false));
  run(settings.setIncludePrereleases(true));
  EXPECT_FALSE(f.seen.updatesEnabled());
  EXPECT_TRUE(f.seen.prereleases());
}

TEST(MainWindowBackground, GlassHasFixedShadesElseTheSideBar) {
  const TarnColors night = nightScheme();
  const TarnColors day = dayScheme();
  struct Row {
    const char* what;
    TarnColors colors;
    QRgb expected;
  };
  // An expected value of 0 stands for no glass. It can't be mistaken for a shade, as both shades
  // are opaque and so have their top byte set.
  const Row rows[] = {
      {"dark glass", night.customised(std::nullopt, true, 1, 0.6, 1), 0xFF0E1014},
      {"light glass", day.customised(std::nullopt, true, 1, 0.6, 1), 0xFFF4F5F7},
      {"no glass: the side bar", night.customised(std::nullopt, false, 1, 0.6, 1), 0},
  };
  for (const Row& r : rows) {
    ASSERT_EQ(r.colors.glass(), r.expected != 0) << r.what;
    const QRgb want = r.expected ? r.expected : r.colors.sidebar();
    EXPECT_EQ(mainWindowBackground(r.colors).rgba(), want) << r.what;
  }
}

// A peer window process on the bus: answers pings that carry its token, or
// stays silent when `answers` is false.
struct Peer {
  QTcpServer server;
  QString token = "tok-123456";
  bool answers = true;
  explicit Peer(bool answers) : answers(answers) {
    // Port 0 lets the system choose a free one; the test reads it back for the peer file.
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
          // Nothing happens until a full line is there. A silent peer leaves the connection open
          // without a reply, so the caller has to give up by itself. `this->` is needed because
          // the constructor's parameter has the same name as the field.
          if (!s->canReadLine() || !this->answers) return;
          const QJsonObject request = QJsonDocument::fromJson(s->readLine()).object();
          if (request.value("token").toString() == token) s->write("{\"ok\":true}\n");
          // Pending bytes are still sent before the connection closes. After a wrong token there
          // are none, so the caller sees the end of the connection and no answer.
          s->disconnectFromHost();
        });
      }
    });
  }
};

// Announces a window on the bus: a file named after the process id that holds the same id, the
// port to ping and the token to send.
void writePeerFile(const QString& bus, qint64 pid, quint16 port, const QString& token) {
  const QJsonObject entry{{"pid", double(pid)}, {"port", port}, {"token", token}, {"folder", QJsonValue()}};
  writeFile(bus + QStringLiteral("/%1.json").arg(pid), QJsonDocument(entry).toJson(QJsonDocument::Compact));
}

TEST(LastSession, TheSavedFoldersUnlessAnotherWindowAnswers) {
  enum class PeerKind { none, live, wrongToken, dead, silent };
  struct Row {
    const char* what;
    std::optional<QByteArray> session;  // session.json; none: no file
    PeerKind peer;
    QStringList expected;
    bool peerFileStays;
  };
  // Mixes two paths with an empty text, a number and null. Only the two paths may come back, in
  // their order.
  const QByteArray saved = R"({"folders": ["/p/A", "", 7, null, "/p/B"]})";
  const Row rows[] = {
      {"no session file", std::nullopt, PeerKind::none, {}, false},
      {"only non-empty texts, in order", saved, PeerKind::none, {"/p/A", "/p/B"}, false},
      {"a damaged file", QByteArray("{\"folders\": [\"/p/A\""), PeerKind::none, {}, false},
      {"folders not a list", QByteArray(R"({"folders": "/p/A"})"), PeerKind::none, {}, false},
      {"another window answers", saved, PeerKind::live, {}, true},
      {"a peer that does not know our token is not live",
       saved,
       PeerKind::wrongToken,
       {"/p/A", "/p/B"},
       true},
      {"a dead peer loses its file", saved, PeerKind::dead, {"/p/A", "/p/B"}, false},
      {"a silent peer counts as gone but keeps its file", saved, PeerKind::silent, {"/p/A", "/p/B"}, true},
  };
  for (const Row& r : rows) {
    QTemporaryDir dir;
    const QString bus = dir.filePath("windows");
    QDir().mkpath(bus);
    if (r.session) writeFile(bus + "/session.json", *r.session);
    std::unique_ptr<Peer> peer;
    // A live process of ours: a peer file of a dead one is not trusted.
    const qint64 pid = getppid();
    if (r.peer == PeerKind::live || r.peer == PeerKind::silent || r.peer == PeerKind::wrongToken) {
      peer = std::make_unique<Peer>(r.peer != PeerKind::silent);
      // With the wrong token in the file the server is reached but doesn't reply, so the window
      // isn't counted as live and the saved folders are returned.
      writePeerFile(bus, pid, peer->server.serverPort(),
                    r.peer == PeerKind::wrongToken ? QStringLiteral("other") : peer->token);
    } else if (r.peer == PeerKind::dead) {
      QTcpServer closed;
      closed.listen(QHostAddress::LocalHost, 0);
      // Read before the close, after which the server no longer has a port to report.
      const quint16 port = closed.serverPort();
      closed.close();  // nothing listens there now: the connection is refused
      writePeerFile(bus, pid, port, "tok");
    }
    // Our own peer file is never pinged.
    writePeerFile(bus, QCoreApplication::applicationPid(), 1, "own");
    EXPECT_EQ(run(lastSession(bus)), r.expected) << r.what;
    // Rows without a peer wrote no file under this id, so there is nothing to look for.
    if (r.peer != PeerKind::none) {
      EXPECT_EQ(QFileInfo::exists(bus + QStringLiteral("/%1.json").arg(pid)), r.peerFileStays) << r.what;
    }
  }
}

TEST(LastSession, NoBusFolderNoSession) { EXPECT_EQ(run(lastSession(QString())), QStringList()); }

// The root view over a model: the title, the theme of the model's colours
// and a content that fails shown as the error view.
struct RootFixture {
  // The order matters: the settings need the folder, and the app refers to the host and the
  // settings. On the way out the window goes first, with the widgets parented to it, while the app
  // is still there.
  QTemporaryDir dir;
  LoadedSettings loaded = settingsAt(dir.filePath("preferences.json"));
  ExtensionHost host;
  AppState app{host, *loaded.settings};
  QWidget window;
};

TEST(TarnApp, TitlesTheWindowAndFollowsTheScheme) {
  RootFixture f;
  TarnApp root(f.app, [](AppState&, QWidget* parent) { return new QLabel("content", parent); });
  QWidget* content = root.build(&f.window);
  EXPECT_EQ(f.window.windowTitle(), "Velmora");
  EXPECT_TRUE(qobject_cast<QLabel*>(content));
  // Nothing has been set in these preferences, so this is the default scheme, and the change to a
  // light one below can be seen.
  EXPECT_TRUE(TarnColors::of(content).dark());
  run(f.loaded.settings->setThemeId("tesselo-day"));
  // The new colours arrive through the event loop. The result of the wait is not used, since the
  // check after it reports a timeout.
  testing_support::waitUntil([&] { return !TarnColors::of(content).dark(); });
  EXPECT_FALSE(TarnColors::of(content).dark());
}

TEST(TarnApp, AContentThatThrowsShowsTheErrorView) {
  RootFixture f;
  QList<ViewErrorRecord> heard;
  // The hook is shared by the whole process; setting it returns the one before, kept here to be
  // put back.
  const ViewErrorHook before = setViewErrorHook([&](const ViewErrorRecord& r) { heard.append(r); });
  TarnApp root(f.app, [](AppState&, QWidget*) -> QWidget* { throw std::runtime_error("no screen today"); });
  auto* view = qobject_cast<ErrorView*>(root.build(&f.window));
  // Put back before the first assertion that can leave the test, because the hook refers to the
  // local `heard`.
  setViewErrorHook(before);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->record().error, "no screen today");
  ASSERT_EQ(heard.size(), 1);
  EXPECT_EQ(heard[0].component, "workbench");
}

// A child that notes when it painted, so a row can tell the order.
class PaintNoter : public QWidget {
 public:
  using QWidget::QWidget;
  bool painted = false;

 protected:
  void paintEvent(QPaintEvent*) override { painted = true; }
};

TEST(AfterFirstPaint, WaitsForTheViewsFrameOrItsFallback) {
  enum class View { paints, childPaints, neverShown, deletedFirst, none };
  struct Row {
    const char* what;
    View view;
    int fallbackMs;
    bool atOnce;
  };
  // The two rows whose widget never paints have a fallback of 20 ms, and that timer makes the
  // call. The row without a view shows that its call doesn't wait for a timer at all.
  const Row rows[] = {
      {"a shown view runs it after its first paint", View::paints, testing_support::kEndStateMs, false},
      {"a paint of a widget inside the view counts", View::childPaints, testing_support::kEndStateMs, false},
      {"a view never shown runs it after the fallback", View::neverShown, 20, false},
      {"a view gone before it painted runs it after the fallback", View::deletedFirst, 20, false},
      {"no view runs it at once", View::none, testing_support::kEndStateMs, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto window = std::make_unique<QWidget>();
    window->resize(200, 100);
    // The noter sits inside `inner`. With `inner` as the view, the noter's paint is one of a
    // descendant, which has to count too.
    auto* inner = new QWidget(window.get());
    auto* noter = new PaintNoter(inner);
    noter->setGeometry(0, 0, 50, 50);
    QWidget* view = nullptr;
    if (row.view == View::paints || row.view == View::neverShown || row.view == View::deletedFirst) view = noter;
    if (row.view == View::childPaints) view = inner;
    // The callback holds these and `noter` by reference, so it sees the state at the time of the
    // call and not at registration.
    int calls = 0;
    bool paintedFirst = false;
    afterFirstPaint(view, [&] {
      ++calls;
      paintedFirst = noter && noter->painted;
    }, row.fallbackMs);
    // The event loop hasn't turned since the registration, so only a call made at once can be
    // counted here.
    EXPECT_EQ(calls, row.atOnce ? 1 : 0);
    if (row.view == View::deletedFirst) {
      delete noter;
      // The callback still reads this pointer after the fallback; null keeps it from touching the
      // deleted widget.
      noter = nullptr;
    }
    if (row.view == View::paints || row.view == View::childPaints) window->show();
    EXPECT_TRUE(testing_support::waitUntil([&] { return calls > 0; }));
    if (row.view == View::paints || row.view == View::childPaints) {
      EXPECT_TRUE(paintedFirst);
    }
    // Once only, whatever comes later.
    if (noter) noter->update();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
  }
}

}  // namespace
