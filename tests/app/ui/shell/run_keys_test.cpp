/*
 * Runs a real shell script from the main screen with F5, stops it with Shift+F5, and then formats
 * its text through the WorkbenchHost. The runners and the formatter come from a package loaded
 * before the folder opens, and each result is read back from the window's model.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include "screen_fixture.h"
#include "support/event_loop.h"
#include "support/workbench/host_packages.h"
#include "ui/shell/screen_host.h"

using testing_support::waitUntil;

namespace {

QString runnersManifest() {
  QFile f(QStringLiteral(VELMORA_FIXTURES "/run-packages/runners/velmora-extension.json"));
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll());
}

// The run keys and the host's run and format entries reach the window model.
TEST(RunKeys, TheShellsRunStopAndFormatReachTheModel) {
  ScreenWindow win;
  loadPackages(win.host, {TestPackage{runnersManifest()}});
  // The sleep keeps the script alive after its output, so that there is still something to stop.
  win.openFolder({{"a.sh", "echo ran $(basename \"$0\")\nsleep 30\n"}});
  Workbench& screen = win.show(1280, 720);
  WorkbenchHost& host = screen.host();

  QStringList runners, formatters;
  for (const RunnerChoice& r : host.runnersForActive()) runners << r.id + "/" + r.kind;
  for (const FormatterInfo& f : host.formattersFor(QString("shellscript"))) formatters << f.id;
  // The installed package's come first; the built-in core's, found on the PATH, follow.
  EXPECT_EQ(runners.mid(0, 2), (QStringList{"runners.sh/run", "runners.sh-test/test"}));
  EXPECT_EQ(formatters.value(0), "runners.shfmt");
  for (const QString& id : runners.mid(2) + formatters.mid(1)) EXPECT_TRUE(id.startsWith("core.")) << id.toStdString();

  QTest::keyClick(&screen, Qt::Key_F5);
  // Waits for two lines because the script's own output is the second, at index 1.
  ASSERT_TRUE(waitUntil([&] { return win.app->session() && win.app->session()->lines().size() >= 2; }));
  RunSession* session = win.app->session();
  EXPECT_EQ(session->title(), "Shell: a.sh");
  EXPECT_EQ(session->lines()[1].plain(), "ran a.sh");
  QTest::keyClick(&screen, Qt::Key_F5, Qt::ShiftModifier);
  ASSERT_TRUE(waitUntil([&] { return !session->running(); }));
  // 137 is 128 + 9, the usual shell code for a process ended by SIGKILL.
  EXPECT_EQ(session->exitCode(), 137);

  // Changes the text in the editor only, so the formatter has to work on that and put its result
  // back there.
  win.tab("a.sh")->controller->setValue(EditingValue{"echo   hi\n", TextSelection::caret(0), {}});
  host.format(QString("runners.shfmt"));
  ASSERT_TRUE(waitUntil([&] { return win.tab("a.sh")->controller->text() == "echo hi\n"; }));
}

}  // namespace
