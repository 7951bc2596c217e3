// Two window processes over one preference file: each changes its own keys
// and its own pop-out windows while the other writes, and nothing of either
// is lost.
#include <gtest/gtest.h>

#include <QProcess>
#include <cstdio>

#include "support/child.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"

using testing_support::run;

namespace {
// One window's part: its keys, and a pop-out window whose size it changes,
// with every layout change written (the timer driven to its end each time).
struct Role {
  QString popOut;
  std::function<QCoro::Task<void>(Settings&, int)> write;
  double finalWidth;
};

Role roleOf(const QString& who) {
  if (who == "parent")
    return {ViewIds::logs,
            [](Settings& s, int i) -> QCoro::Task<void> {
              co_await s.setFontSize(10 + i % 20);
              co_await s.setThemeId(QString("theme-%1").arg(i));
            },
            700};
  return {ViewIds::problems,
          [](Settings& s, int i) -> QCoro::Task<void> {
            co_await s.setTabSize(i + 1);
            co_await s.setWordWrap(i % 2 == 0);
          },
          800};
}

void playRole(AppState& app, Settings& settings, ManualTimers& timers, const QString& who) {
  const Role role = roleOf(who);
  app.popOutItem(role.popOut);
  const QString windowId = app.layout.windowOf(app.layout.groupOf(role.popOut))->id;
  for (int i = 0; i < 40; ++i) {
    run(role.write(settings, i));
    app.windowResized(windowId, 500 + i, 400);
    timers.advance(AppState::kLayoutWriteDelayMs);
  }
  run(role.write(settings, 99));
  app.windowResized(windowId, role.finalWidth, 400);
  timers.advance(AppState::kLayoutWriteDelayMs);
}

struct ChildDir {
  QString path = qEnvironmentVariable("VELMORA_WORKBENCH_CHILD");
};
}  // namespace

// Run as a child process by the test below.
VELMORA_TEST_CHILD(WorkbenchWindow) {
  const ChildDir child;
  PreferenceStore store(child.path);
  store.reload();
  MemoryCredentialStore credentials;
  Settings settings(store, credentials);
  ExtensionHost host;
  ManualTimers timers;
  AppStateServices services;
  services.timers = timers.factory();
  services.platformDark = [] { return true; };
  AppState app(host, settings, std::move(services));
  // Both windows start over the same stored layout; the parent waits for this.
  std::fputs("window-ready\n", stdout);
  std::fflush(stdout);
  playRole(app, settings, timers, "child");
}

TEST(TwoProcesses, TwoWindowProcessesKeepEachOthersChanges) {
  Workbench w;
  {
    PreferenceStore store(w.path);
    store.reload();
    store.set("restoreOnLaunch", JsonNode("none"));  // a key neither window touches
  }
  w.store.reload();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VELMORA_WORKBENCH_CHILD", w.path);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--child=WorkbenchWindow"});
  ASSERT_TRUE(child.waitForStarted(30000));
  QByteArray childOutput;
  while (!childOutput.contains("window-ready") && child.state() == QProcess::Running) {
    child.waitForReadyRead(1000);
    childOutput += child.readAll();
  }
  ASSERT_TRUE(childOutput.contains("window-ready")) << childOutput.toStdString();
  playRole(*w.app, w.settings, w.timers, "parent");
  ASSERT_TRUE(child.waitForFinished(120000));
  childOutput += child.readAll();
  ASSERT_EQ(child.exitCode(), 0) << childOutput.toStdString();

  PreferenceStore store(w.path);
  store.reload();
  MemoryCredentialStore credentials;
  Settings s(store, credentials);
  EXPECT_EQ(s.restoreOnLaunch(), "none");
  // Each process's own keys, at their last values.
  EXPECT_EQ(s.fontSize(), 10 + 99 % 20);
  EXPECT_EQ(s.themeId(), "theme-99");
  EXPECT_EQ(store.value("tabSize")->toInteger(0), 100);  // stored as set; read at most the widest tab
  EXPECT_FALSE(s.wordWrap());
  // The one layout key holds one window's whole layout, its pop-out intact.
  const auto layout = WorkbenchLayout::decode(w.storedLayout());
  ASSERT_EQ(layout.windows.size(), 1);
  const auto& window = layout.windows.first();
  const QString item = WorkbenchLayout::groupsIn(window->root).first()->items.value(0);
  EXPECT_TRUE((item == ViewIds::logs && window->width == 700) ||
              (item == ViewIds::problems && window->width == 800))
      << w.storedLayout()->toStdString();
}
