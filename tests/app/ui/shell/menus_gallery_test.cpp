// The window's menu bar with a menu open, its compact form with a submenu, and a tab's context
// menu, in both schemes, to PNG files for the eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "fake_host.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/gallery_scheme.h"
#include "ui/kit/menus.h"
#include "ui/shell/item_menus.h"
#include "ui/shell/menu_bar_menus.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

namespace {

// Several rounds, because handling one event can post another, such as a repaint after a layout
// change.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The entrance of kit menus runs on the frame clock: let it finish.
void finishAnimations() {
  QTest::qWait(200);
  settle();
}

class Window : public QWidget {
 public:
  // A chrome colour with alpha below 255 is replaced by an opaque dark or light grey, so the
  // window has a solid background behind the menus in either scheme.
  explicit Window(const TarnColors& colors) {
    setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor::fromRgba(qAlpha(colors.chrome()) == 255 ? colors.chrome()
                                                    : colors.dark()                ? 0xFF16181C
                                                                                   : 0xFFF7F7F8));
    setPalette(pal);
    setProperty(kTarnColorsProperty, QVariant::fromValue(colors));
    resize(900, 560);
  }
};

TEST(MenusGallery, MenuBarAndTabMenuInBothSchemes) {
  for (const bool dark : {true, false}) {
    const auto [scheme, back] = gallery::applyScheme(dark);
    gallery::Sheet sheet(gallery::sheetName("menus", dark), back);
    // Keeps the preferences out of the user's own settings. It is declared before the store, so
    // the directory is removed after the store is gone.
    QTemporaryDir dir;
    PreferenceStore store{dir.filePath("preferences.json")};
    MemoryCredentialStore credentials;
    Settings settings{store, credentials};
    ExtensionHost extensions;
    // Turned off before the theme is chosen, so that the system's light or dark setting does not
    // decide the outcome; the assertion on app.colors() confirms it.
    testing_support::run(settings.setFollowSystemTheme(false));
    testing_support::run(settings.setThemeId(scheme.id()));
    AppState app(extensions, settings);
    ASSERT_EQ(app.colors().dark(), dark);
    FakeHost host;
    host.file = ActiveFileInfo{"/w/src/main.cpp", QStringLiteral("cpp"), "int main() {}", -1, -1};
    const QList<MenuGroup> menus = menuBarMenus(host, {true, true}, nullptr);

    {
      Window window(app.colors());
      // The window is the bar's parent and deletes it at the end of the block. The callback refers
      // to menus, which is declared outside the block and so outlives the bar.
      auto* bar = new InWindowMenuBar(
          app, [&] { return menus; }, &window);
      bar->setGeometry(12, 6, 400, 30);
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
      bar->openMenu(1, false);
      MenuBarDropDown* edit = bar->dropDown();
      ASSERT_NE(edit, nullptr);
      // A real mouse move makes the row draw itself as hovered, and settle() lets that happen
      // before the shot.
      QTest::mouseMove(edit, edit->rowRect(4).center());
      settle();
      sheet.add("edit menu, Copy hovered", gallery::shot(&window));
      bar->openMenu(2, true);
      settle();
      sheet.add("view menu from the keyboard", gallery::shot(&window));
      bar->openMenu(0, false);
      settle();
      sheet.add("file menu", gallery::shot(&window));
      bar->closeMenus();

      bar->setCompact(true);
      bar->openMenu(0, false);
      // Asked for again after the switch to the compact form, since the pointer taken earlier
      // belongs to a menu that has been closed.
      MenuBarDropDown* list = bar->dropDown();
      ASSERT_NE(list, nullptr);
      list->openSub(0, true);
      settle();
      sheet.add("compact with File open", gallery::shot(&window));
      bar->closeMenus();
    }
    {
      Window window(app.colors());
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
      // The reference is used again for the editor menu, after openSettings() has run, so it must
      // stay valid when another tab is opened.
      FileTab& tab = app.addFileTab("/w/src/main.cpp", "int main() {}");
      app.openSettings();
      host.multi = true;
      ItemMenuHooks hooks;
      // Another window, so that the tab menu has somewhere to offer to move the tab; the move does
      // nothing because no row is clicked.
      hooks.peers = [] { return QList<PeerWindow>{{7, "notes"}}; };
      hooks.moveToWindow = [](const PeerWindow&, const QString&) {};
      QTest::mouseMove(&window, QPoint(890, 550));  // no row under the pointer
      showTabMenu(app, host, hooks, &window, tab.id(), window.mapToGlobal(QPoint(160, 40)));
      ASSERT_NE(shownMenu(), nullptr);
      finishAnimations();
      sheet.add("tab menu of a file", gallery::shot(&window));
      // Near the right edge the menu opens to the left of the pointer.
      showTabMenu(app, host, hooks, &window, "settings", window.mapToGlobal(QPoint(860, 60)));
      // The pointer is at x 860 in a window 900 wide, which leaves 40 pixels to its right.
      finishAnimations();
      sheet.add("tab menu of a page near the edge", gallery::shot(&window));
      // The editor's own rows with every language service and two prompts.
      app.fs = std::make_shared<IoFs>("/w");
      host.prompts = {"Explain this code", "Write tests"};
      host.codeActions = host.renames = host.references = true;
      hooks.languageServersRunning = [] { return true; };
      showTarnContextMenu(&window, QPoint(40, 30), editorMenu(app, host, hooks, tab), app.colors());
      finishAnimations();
      sheet.add("editor menu", gallery::shot(&window));
      // Closed while its window still exists, since the block ends right after.
      shownMenu()->close();
      settle();
    }
    sheet.save();
  }
  // The theme belongs to the whole application, so it is set to the night scheme for whatever runs
  // later in the same process.
  applyTheme(*qApp, TarnThemeData(nightScheme()));
}

}  // namespace
