// The run-target menu, the runner rows and the runners section over a real
// runner service and the runners API on the loopback.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "account/account_service.h"
#include "core/credentials.h"
#include "extensions/extension_host.h"
#include "look/colors.h"
#include "look/theme.h"
#include "remote/runner_service.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/fake_runners_api.h"
#include "support/gallery.h"
#include "ui/kit/buttons.h"
#include "ui/runners/runners_ui.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

using testing_support::FakeRunnersApi;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// An account whose status the test controls. set() notifies listeners, while a direct write to
// status_ does not and suits the time before the app has the account.
class UiAccount : public AccountService {
 public:
  AccountStatus status() const override { return status_; }
  QString serviceUrl() const override { return url; }
  HttpHeaders authHeaders() const override { return {qMakePair(QByteArray("authorization"), QByteArray("Bearer account-token"))}; }
  void set(AccountStatus s) {
    status_ = s;
    notify();
  }
  QString url;
  AccountStatus status_ = AccountStatus::signedIn;
};

// Wires a real app state and runner service to the fake API. The app is the last member, so it is
// destroyed first, while the settings, host and API it uses still exist.
struct RunnersWindow {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host{QString()};
  FakeRunnersApi api;
  // Borrowed: the app state receives the object itself, so this pointer is good only as long as
  // the app lives.
  UiAccount* account = nullptr;
  std::unique_ptr<AppState> app;

  explicit RunnersWindow(AccountStatus status = AccountStatus::signedIn) {
    // The last two arguments are online and owned. They default to true, so "box" is an own runner
    // that is online, and "lab" is a shared one that is offline.
    api.runners = {FakeRunnersApi::runner("r1", "box"), FakeRunnersApi::runner("r2", "lab", false, false)};
    AppStateServices services;
    services.account = [this, status] {
      auto a = std::make_unique<UiAccount>();
      a->url = api.baseUrl();
      a->status_ = status;
      account = a.get();
      return a;
    };
    services.runners = [this](AccountService& a) { return std::make_unique<RunnerService>(a, settings); };
    app = std::make_unique<AppState>(host, settings, std::move(services));
    // Signed in, the list is loaded over the loopback, so tests start only once both runners are
    // there. EXPECT is used because ASSERT returns from the function, which a constructor does not
    // allow.
    if (status == AccountStatus::signedIn) {
      EXPECT_TRUE(waitUntil([&] { return app->runners()->runners().size() == 2; }));
    }
  }
  // The body runs before any member is destroyed, so events still queued are handled while the app
  // and the API are alive.
  ~RunnersWindow() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
};

// Dividers become "--", so one list comparison covers the grouping as well as the labels.
QStringList labels(const std::vector<MenuEntry>& entries) {
  QStringList out;
  for (const MenuEntry& e : entries) out.append(e.isDivider() ? QStringLiteral("--") : e.label);
  return out;
}

}  // namespace

TEST(RunTargetMenu, SignedOutWithAStoredTargetOffersOnlyThisDeviceAndSignIn) {
  RunnersWindow w(AccountStatus::signedOut);
  run(w.settings.setRunTarget(QStringLiteral("r1")));
  bool signIn = false;
  QWidget context;
  const auto entries = runTargetEntries(&context, *w.app, [&] { signIn = true; });
  EXPECT_EQ(labels(entries), (QStringList{"This device (open a folder to run)", "--", "Sign in with Tesselo to use runners"}));
  // The stored target r1 can't be used while signed out, so the check mark falls back to this
  // device.
  EXPECT_EQ(entries[0].checked, true);
  EXPECT_FALSE(entries[0].enabled);  // no folder, no runner: nowhere to run
  entries[2].action();
  EXPECT_TRUE(signIn);
}

TEST(RunTargetMenu, ListsOwnAndSharedRunnersAndSelectsThem) {
  RunnersWindow w;
  QTemporaryDir folder;
  // With a folder open, this device can run things, and its label loses the hint to open one.
  run(w.app->openWorkspace(std::make_shared<IoFs>(folder.path())));
  QWidget context;
  auto entries = runTargetEntries(&context, *w.app, {});
  EXPECT_EQ(labels(entries), (QStringList{"This device", "--", "box", "lab · Ada (offline)", "--", "Add a runner…",
                                          "Use an invite…", "Manage runners…"}));
  EXPECT_TRUE(entries[3].enabled);  // an offline runner can still be chosen
  EXPECT_EQ(entries[3].icon->name, "cloud_off");
  EXPECT_EQ(entries[2].icon->name, "dns");
  entries[3].action();
  EXPECT_EQ(w.settings.runTarget(), "r2");
  // The entries are a snapshot from the time of the call, so the menu is built again to see the
  // check mark move from this device to "lab".
  entries = runTargetEntries(&context, *w.app, {});
  EXPECT_EQ(entries[0].checked, false);
  EXPECT_EQ(entries[3].checked, true);
}

TEST(RunTargetMenu, ARunnerAddressInTheSettingsNamesThisDevicesLauncher) {
  RunnersWindow w(AccountStatus::signedOut);
  run(w.settings.setRemoteRunnerUrl(QStringLiteral("https://my-computer.local:7420")));
  EXPECT_EQ(thisDeviceLabel(*w.app), "This device · my-computer.local");
  QWidget context;
  EXPECT_TRUE(runTargetEntries(&context, *w.app, {})[0].enabled);
}

// The line joins the system with its architecture, the way of running, and the sharing if there is
// any. "darwin" reads as macOS, while an unknown system such as "freebsd" is shown as it came. A
// missing architecture is left out, and a missing mode reads as "Runs directly".
TEST(RunnerRows, TheSecondLineSaysWhatARunnerIs) {
  struct Case {
    const char* what;
    QJsonObject record;
    QString line;
  };
  QJsonObject shared2 = FakeRunnersApi::runner("a", "a");
  shared2.insert("shares", 2);
  QJsonObject mac{{"id", "m"}, {"name", "m"}, {"os", "darwin"}, {"role", "owner"}};
  QJsonObject docker{{"id", "d"}, {"name", "d"}, {"os", "freebsd"}, {"arch", "arm64"}, {"mode", "docker"}, {"role", "owner"}};
  const QList<Case> cases{
      {"own, shared with nobody", FakeRunnersApi::runner("a", "a"), "Linux x64 · Runs directly"},
      {"own, shared with two", shared2, "Linux x64 · Runs directly · shared with 2"},
      {"shared with the user", FakeRunnersApi::runner("a", "a", true, false), "Linux x64 · Runs directly · shared by Ada"},
      {"a Mac without an architecture", mac, "macOS · Runs directly"},
      {"another system in Docker", docker, "freebsd arm64 · Docker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(runnerDetails(RunnerInfo::fromJson(c.record)), c.line);
  }
}

TEST(RunnersSettings, SignedOutSaysWhatRunnersAreAndSigningInShowsTheRows) {
  RunnersWindow w(AccountStatus::signedOut);
  RunnersSettings section(*w.app);
  EXPECT_TRUE(section.rows().isEmpty());
  w.account->set(AccountStatus::signedIn);
  // This device has a row of its own, so two runners make three rows.
  ASSERT_TRUE(waitUntil([&] { return section.rows().size() == 3; }));
  QStringList titles;
  for (QWidget* row : section.rows()) titles.append(row->findChild<QLabel*>("title")->text());
  EXPECT_EQ(titles, (QStringList{"This device", "box", "lab"}));
  EXPECT_EQ(section.rows()[2]->findChild<QLabel*>("detail")->text(), "Linux x64 · Runs directly · shared by Ada");
  // A press anywhere on a row selects it.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  // sendEvent delivers the release before it returns, so the setting can be read on the next line
  // without waiting. Row 1 is "box", whose id is r1.
  QApplication::sendEvent(section.rows()[1], &release);
  EXPECT_EQ(w.settings.runTarget(), "r1");
}

TEST(RunnersSettings, RefreshIsOffWhileTheListLoadsAndAFailureShowsUnderThePanel) {
  RunnersWindow w;
  RunnersSettings section(*w.app);
  auto* refresh = qobject_cast<TarnButton*>(section.refreshButton());
  ASSERT_TRUE(refresh);
  EXPECT_TRUE(refresh->acts());
  // Has to be in place before refresh() sends its request, which then gets this failure as its
  // answer.
  w.api.next = testing_support::HttpResponse{503, {}, {}, R"({"message":"Runners are resting."})", 300};
  // Kept as a task and not passed to run() yet, so that the button can be seen switched off while
  // the request is under way.
  auto refreshing = w.app->runners()->refresh();
  ASSERT_TRUE(waitUntil([&] { return !qobject_cast<TarnButton*>(section.refreshButton())->acts(); }));
  run(std::move(refreshing));
  // The button is fetched from the section again on each check, so the test does not rely on the
  // same widget surviving a redraw.
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<TarnButton*>(section.refreshButton())->acts(); }));
  bool shown = false;
  for (QLabel* l : section.findChildren<QLabel*>()) shown = shown || l->text() == "Runners are resting.";
  EXPECT_TRUE(shown);
  // A failed refresh keeps the rows of the last good load: this device, "box" and "lab".
  EXPECT_EQ(section.rows().size(), 3);
}

TEST(RunnersGallery, TheSectionAndTheAddRunnerDialogInBothSchemes) {
  loadApplicationFonts();
  for (const bool dark : {true, false}) {
    const TarnColors scheme = dark ? nightScheme() : dayScheme();
    applyTheme(*qApp, TarnThemeData(scheme));
    RunnersWindow w;
    run(w.settings.setThemeId(scheme.id()));
    gallery::Sheet sheet(gallery::sheetName("runners", dark), tarn_fallback::editor(dark));
    // Declared after the window struct, so the frame and the section inside it are destroyed while
    // the app they refer to still exists.
    QWidget frame;
    frame.setAutoFillBackground(true);
    QPalette p = frame.palette();
    p.setColor(QPalette::Window, QColor::fromRgba(scheme.editor()));
    frame.setPalette(p);
    frame.resize(640, 360);
    auto* section = new RunnersSettings(*w.app, &frame);
    // Leaves an even margin of 20: 20 + 600 + 20 is the frame's width of 640, and 20 + 320 + 20
    // its height of 360.
    section->setGeometry(20, 20, 600, 320);
    frame.show();
    ASSERT_TRUE(waitUntil([&] { return section->rows().size() == 3; }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QImage picture(frame.size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it gets the editor colour before the widgets are drawn
    // over it.
    picture.fill(tarn_fallback::editor(dark));
    frame.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    sheet.add("section", picture);
    QWidget window;
    window.resize(760, 560);
    window.setAutoFillBackground(true);
    window.setPalette(p);
    window.show();
    // The dialog stays open for the picture, so its task is held here and not waited for.
    auto adding = showAddRunnerDialog(&window, *w.app);
    // The command label is the sign that the dialog has its content; a picture taken earlier could
    // miss it.
    ASSERT_TRUE(waitUntil([&] { return !window.findChildren<QLabel*>("command").isEmpty(); }));
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
    QTest::qWait(200);
    QImage dialog(window.size(), QImage::Format_ARGB32);
    dialog.fill(tarn_fallback::editor(dark));
    window.render(&dialog, QPoint(), QRegion(), QWidget::DrawChildren);
    sheet.add("add a runner", dialog);
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}
