// Pictures of the terminal panel, its tab menu, pickers and empty state in both schemes, for the eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "../../workbench/workbench_fixture.h"
#include "core/clock.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "ui/docks/terminal_menus.h"
#include "ui/docks/terminal_panel.h"
#include "ui/kit/menus.h"
#include "ui/kit/motion.h"
#include "ui/kit/pointer_kind.h"

namespace {

using Session = TerminalManager::Session;

// Paints the terminal panel once per colour scheme and collects one picture per state in a gallery
// sheet. Each pass builds a fresh workbench with four sessions, puts the panel over them in a
// plain window and shoots that same window after each step. The steps build on one another: the
// sessions need their looks and text before the panel is shown, and the empty state comes from
// docking those four sessions elsewhere. Apart from fonts loading, the window being exposed and
// the sheet being saved, nothing is asserted, so the pictures have to be judged by eye.
TEST(TerminalGallery, PanelMenuPickersAndEmptyStateInBothSchemes) {
  static const bool fonts = loadApplicationFonts();
  ASSERT_TRUE(fonts);
  ManualClock clock;
  clock.install();
  // Moves the installed clock on by 4 x 100 and ticks frames and events after each step, so that
  // work posted in one round can run in the next without real waiting.
  const auto settle = [&] {
    for (int i = 0; i < 4; ++i) {
      clock.advance(100);
      FrameTicker::tickAll();
      QCoreApplication::processEvents();
    }
  };
  for (const QString& scheme : {QString("tesselo-night"), QString("tesselo-day")}) {
    Workbench w;
    AppState& app = *w.app;
    testing_support::run(w.settings.setThemeId(scheme));
    settle();
    // Read only after the new theme has settled, because the sheet, the window's property and its
    // background are derived from it.
    const TarnColors colors = app.colors();
    applyTheme(*qApp, TarnThemeData(colors));
    gallery::Sheet sheet("terminal-" + scheme, colors.dark() ? 0xFF202020 : 0xFFF0F0F0);

    QWidget window;
    window.setProperty(kTarnColorsProperty, QVariant::fromValue(colors));
    window.resize(760, 420);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(tarn_fallback::sidebar(colors.dark())));
    window.setPalette(pal);
    window.setAutoFillBackground(true);

    const Session build = w.terminals.create(std::nullopt, QStringLiteral("bash"));
    w.terminals.setLook(build, QStringLiteral("build"), QStringLiteral("orange"), QStringLiteral("rocket"));
    const Session server = w.terminals.create(std::nullopt, QStringLiteral("bash"));
    w.terminals.setLook(server, QStringLiteral("server"), QStringLiteral("cyan"));
    const Session agent = w.terminals.agentTerminal(QStringLiteral("claude"), QStringLiteral("Claude"));
    const Session plain = w.terminals.create(std::nullopt, QStringLiteral("bash"));
    plain->exitCode = 1;  // an ended tab: italic
    // The text below goes to this session, so it has to be the active one to appear in the panel's
    // picture.
    w.terminals.activateSession(server);
    server->terminal->write(QStringLiteral(
        "\x1b[32muser@host\x1b[0m:\x1b[34m~/project\x1b[0m$ ls\r\n"
        "CMakeLists.txt  README.md  \x1b[34msrc\x1b[0m  \x1b[34mtests\x1b[0m\r\n"
        "\x1b[32muser@host\x1b[0m:\x1b[34m~/project\x1b[0m$ "));

    auto* panel = new TerminalPanel(app, nullptr, nullptr, nullptr, &window);
    panel->setGeometry(0, 0, 760, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
    settle();
    sheet.add("panel", gallery::shot(&window));

    showTerminalMenu(panel, app, server, QPoint(120, 40));
    settle();
    sheet.add("tab menu", gallery::shot(&window));
    closeShownMenu();
    settle();

    showTerminalRename(panel, app, build, QPoint(40, 40));
    settle();
    sheet.add("rename", gallery::shot(&window));
    showTerminalColours(panel, app, server, QPoint(40, 40));
    settle();
    sheet.add("colours", gallery::shot(&window));
    showTerminalIcons(panel, app, build, QPoint(40, 40));
    settle();
    sheet.add("icons", gallery::shot(&window));
    closeShownMenu();
    settle();

    // Docking takes the tabs out of the panel but keeps the sessions, which gives the empty state
    // instead of a new shell.
    for (const Session& s : {build, server, agent, plain}) app.dockItem(s->item(), std::nullopt);
    settle();
    sheet.add("empty", gallery::shot(&window));
    // Set before the placed panel is constructed and taken back after its picture, or the next
    // scheme's panel would be built for touch as well.
    setTouchPlatform(true);
    resetMouseSeenForTest();
    panel->hide();  // the placed form stands alone, as in a group of its own
    auto* placed = new TerminalPanel(app, nullptr, server, nullptr, &window);
    placed->setGeometry(0, 0, 760, 420);
    placed->show();
    settle();
    sheet.add("placed tab with touch keys", gallery::shot(&window));
    delete placed;
    setTouchPlatform(false);
    const QString saved = sheet.save();
    EXPECT_FALSE(saved.isEmpty());
    delete panel;
    settle();
  }
}

}  // namespace
