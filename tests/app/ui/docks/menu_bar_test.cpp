/*
 * Drives the in-window menu bar with mouse, key and focus events in a shown, active window that
 * also holds a line edit and a button, which stand for the rest of the application. Menus are
 * opened from the titles, from the keyboard or from the compact button, and the tests read back
 * the drop-down's rows, geometry and focus. Chosen entries append a word to ran, and groups()
 * counts how often the menus are read. Two tests at the top need no window: they check the width
 * of a title and the text of a shortcut.
 */
#include "ui/docks/menu_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/credentials.h"
#include "l10n/l10n.h"
#include "look/theme.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/workbench/fake_services.h"
#include "ui/kit/glyphs.h"
#include "workbench/app_state.h"

namespace {

MenuEntry item(const QString& label, std::function<void()> action, bool enabled = true,
               std::optional<KeyCombo> shortcut = std::nullopt) {
  MenuEntry e;
  e.label = label;
  e.action = std::move(action);
  e.enabled = enabled;
  e.shortcut = shortcut;
  return e;
}

TEST(MenuTitleWidth, WideScriptsAreNeverCut) {
  QFont font = QApplication::font();
  font.setPixelSize(13);
  const QFontMetricsF m(font);
  struct Case {
    QString title;
    // A wide character counts as a full font size and a Latin one as 0.6 of it; 0 leaves the
    // measured width to decide.
    double atLeast;  // the estimate for the wide characters, before rounding
  };
  const std::vector<Case> cases = {
      {"File", 0},
      {QString::fromUtf8("文件"), 2 * 13.0},
      {QString::fromUtf8("表示V"), 2 * 13.0 + 13 * 0.6},
      {QString::fromUtf8("파일"), 2 * 13.0},
  };
  for (const Case& c : cases) {
    const int w = menuTitleWidth(c.title, font);
    // The larger of the measured and the estimated width wins, then is rounded up with one pixel
    // added. For the title of two wide characters and a V the estimate is 26 + 7.8 = 33.8, so the
    // width is at least 35.
    const double want = std::max(m.horizontalAdvance(c.title), c.atLeast);
    EXPECT_EQ(w, int(std::ceil(want)) + 1) << c.title.toStdString();
  }
}

// menuKey() brings Ctrl by itself and takes Shift as its third argument; in a bare KeyCombo the
// fourth value is Alt.
TEST(MenuBarKeyText, ModifiersComeFirstJoinedWithPlus) {
  EXPECT_EQ(menuBarKeyText(menuKey(Qt::Key_S)), "Ctrl+S");
  EXPECT_EQ(menuBarKeyText(menuKey(Qt::Key_N, false, true)), "Ctrl+Shift+N");
  EXPECT_EQ(menuBarKeyText(KeyCombo{Qt::Key_Z, false, false, true, false}), "Alt+Z");
  EXPECT_EQ(menuBarKeyText(KeyCombo{Qt::Key_F5}), "F5");
}

class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the fonts are loaded once for the process although SetUp() runs before every
    // test.
    static const bool fonts = loadApplicationFonts();
    ASSERT_TRUE(fonts);
    window.resize(800, 600);
    editor = new QLineEdit(&window);
    editor->setGeometry(20, 300, 200, 30);
    below = new QPushButton(QStringLiteral("below"), &window);
    below->setGeometry(500, 500, 120, 40);
    // The window is the parent of the bar, the editor and the button and deletes them, so the
    // fixture keeps plain pointers.
    bar = new InWindowMenuBar(
        app, [this] { return groups(); }, &window);
    bar->setGeometry(40, 0, 400, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
    window.activateWindow();
    // Keys go to the focus of the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, testing_support::kEndStateMs));
    // The editor is the starting point for the focus: the Escape tests expect it to come back
    // here. Focus can be given only once the window is active.
    editor->setFocus();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // The pointer is null after the test that deletes the bar itself.
    if (bar) bar->closeMenus();
    QCoreApplication::processEvents();
  }

  // Called by the bar whenever it reads its menus, so saveEnabled is taken as it stands at that
  // moment. Save and Quit append 1 if the drop-down was already gone when their action ran, and 0
  // if not.
  QList<MenuGroup> groups() {
    ++reads;
    MenuEntry undo = item("Undo", [this] { ran << "undo"; });
    // The only icon in all the groups, which is what sets Edit apart in the icon column test.
    undo.icon = kit_glyph::edit();
    return {
        {"File",
         {item("Open", [this] { ran << "open"; }), MenuEntry::divider(),
          item(
              "Save", [this] { ran << "save:" + QString::number(bar->dropDown() == nullptr); }, saveEnabled,
              menuKey(Qt::Key_S)),
          item("Quit", [this] { ran << "quit:" + QString::number(bar->dropDown() == nullptr); })}},
        {"Edit", {undo, item("Redo", [this] { ran << "redo"; })}},
        {"View", {item("Zoom", [this] { ran << "zoom"; })}},
    };
  }

  // A negative index means that no menu is open, which gives an empty string here.
  QString openTitle() const {
    return bar->openIndex() < 0 ? QString() : groupsTitles().value(bar->openIndex());
  }
  QStringList groupsTitles() const { return {"File", "Edit", "View"}; }
  // A negative x stands for the middle of the widget. Points are in the widget's own coordinates,
  // which is why rowRect() can be passed on directly.
  void click(QWidget* w, QPoint at = QPoint(-1, -1)) {
    if (at.x() < 0) at = w->rect().center();
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
  }
  // The pointer moves there through the window system, which sends the enter and move events.
  void hover(QWidget* w, QPoint at) { QTest::mouseMove(w, at); }
  // Goes to whatever holds the focus, as a real key would, so a menu that failed to take the focus
  // shows up as a wrong result. A failed assertion here leaves only this function, not the test.
  void key(Qt::Key k) {
    QWidget* f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr);
    QTest::keyClick(f, k);
  }

  // The order of these members matters: the store needs the folder's path, the settings need the
  // store and the credentials, and the app needs the settings. The window comes after the app, so
  // the bar in it is deleted while the app still exists.
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost extensions;
  AppState app{extensions, settings};
  QWidget window;
  QLineEdit* editor = nullptr;
  QPushButton* below = nullptr;
  InWindowMenuBar* bar = nullptr;
  bool saveEnabled = false;
  int reads = 0;
  QStringList ran;
};

TEST_F(MenuBarTest, ClickingATitleOpensItsMenuBelowAndClickingAgainClosesIt) {
  ASSERT_EQ(bar->titles().size(), 3);
  QWidget* file = bar->titles()[0];
  click(file);
  ASSERT_NE(bar->dropDown(), nullptr);
  EXPECT_EQ(openTitle(), "File");
  const QRect panel = bar->dropDown()->panelRect();
  // The title's corner is mapped into the window because the panel is compared in window
  // coordinates.
  EXPECT_EQ(panel.left(), file->mapTo(&window, QPoint(0, 0)).x());
  EXPECT_GE(panel.top(), file->mapTo(&window, QPoint(0, file->height())).y());
  EXPECT_GE(panel.width(), 240);
  EXPECT_EQ(bar->dropDown()->rowRect(0).height(), 30);
  // The press on the open title has to count as closing it; closing and opening again would leave
  // a menu here.
  click(file);
  EXPECT_EQ(bar->dropDown(), nullptr);
}

TEST_F(MenuBarTest, HoveringAnotherTitleWhileOpenSwitchesMenusWithoutAClick) {
  hover(bar->titles()[1], QPoint(5, 5));
  EXPECT_EQ(bar->dropDown(), nullptr);  // nothing open: hovering opens nothing
  click(bar->titles()[0]);
  // A guarded pointer, because the File menu is deleted once Edit takes its place.
  QPointer<MenuBarDropDown> file = bar->dropDown();
  hover(bar->titles()[1], QPoint(9, 9));
  EXPECT_EQ(openTitle(), "Edit");
  // The replaced menu is deleted through a posted event. The test runs no event loop of its own
  // here, so that event is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(file.isNull());
}

TEST_F(MenuBarTest, ArrowKeysSkipDividersAndDisabledItemsAndMoveBetweenMenus) {
  click(bar->titles()[0]);
  MenuBarDropDown* d = bar->dropDown();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->hasFocus());
  struct Step {
    Qt::Key key;
    QString menu;
    // Rows are counted with dividers and disabled entries, so Down from Open at 0 passes 1 and 2
    // and lands on Quit at 3. Another Down wraps to 0. Left and Right wrap around the titles the
    // same way and focus the first row of the menu they open.
    int row;
  };
  // File: Open, --, Save (disabled), Quit.
  const std::vector<Step> steps = {
      {Qt::Key_Down, "File", 0},  {Qt::Key_Down, "File", 3},  {Qt::Key_Down, "File", 0},
      {Qt::Key_Up, "File", 3},    {Qt::Key_Right, "Edit", 0}, {Qt::Key_Right, "View", 0},
      {Qt::Key_Right, "File", 0}, {Qt::Key_Left, "View", 0},
  };
  for (const Step& s : steps) {
    key(s.key);
    // Asked for anew at each step, because Left and Right replace the drop-down and d no longer
    // stands for the open one.
    ASSERT_NE(bar->dropDown(), nullptr);
    EXPECT_EQ(openTitle(), s.menu) << QKeySequence(s.key).toString().toStdString();
    EXPECT_EQ(bar->dropDown()->focusedRow(), s.row) << QKeySequence(s.key).toString().toStdString();
  }
  // The last step left Zoom focused in View, so that is the entry Return runs.
  key(Qt::Key_Return);
  EXPECT_EQ(ran, QStringList{"zoom"});
  EXPECT_EQ(bar->dropDown(), nullptr);
}

TEST_F(MenuBarTest, ChoosingClosesTheMenusFirstAndEscapeGivesTheFocusBack) {
  click(bar->titles()[0]);
  MenuBarDropDown* d = bar->dropDown();
  click(d, d->rowRect(3).center());
  // The 1 shows that the menu had closed before the action ran, so an action that opens a dialog
  // finds no menu in its way.
  EXPECT_EQ(ran, QStringList{"quit:1"});
  EXPECT_EQ(bar->dropDown(), nullptr);

  click(bar->titles()[0]);
  key(Qt::Key_Escape);
  EXPECT_EQ(bar->dropDown(), nullptr);
  EXPECT_TRUE(editor->hasFocus());
}

TEST_F(MenuBarTest, DisabledItemsIgnoreClicksAndTheMenuShowsTheStateWhenOpened) {
  click(bar->titles()[0]);
  MenuBarDropDown* d = bar->dropDown();
  click(d, d->rowRect(2).center());
  click(d, d->rowRect(1).center());  // the divider
  EXPECT_TRUE(ran.isEmpty());
  // Still the same drop-down: a click on a row that cannot be chosen neither runs anything nor
  // closes the menu.
  EXPECT_EQ(bar->dropDown(), d);
  bar->closeMenus();

  // Changed while the menu is closed, so the new state can show only if opening reads the groups
  // again.
  saveEnabled = true;
  const int before = reads;
  click(bar->titles()[0]);
  EXPECT_GT(reads, before);
  d = bar->dropDown();
  EXPECT_TRUE(d->selectable(2));
  click(d, d->rowRect(2).center());
  EXPECT_EQ(ran, QStringList{"save:1"});
}

TEST_F(MenuBarTest, OnlyAGroupWithAnIconGetsTheIconColumn) {
  click(bar->titles()[0]);
  EXPECT_FALSE(bar->dropDown()->hasIconColumn());
  click(bar->titles()[1]);
  // One entry with an icon is enough for the whole group: Redo has none.
  EXPECT_TRUE(bar->dropDown()->hasIconColumn());
}

TEST_F(MenuBarTest, TheFocusLeavingForSomethingElseClosesTheMenus) {
  click(bar->titles()[0]);
  key(Qt::Key_Down);
  key(Qt::Key_Right);  // switching menus keeps them open
  ASSERT_NE(bar->dropDown(), nullptr);
  EXPECT_EQ(openTitle(), "Edit");
  key(Qt::Key_Tab);
  // Tab must not carry the focus out of the menu, which would close it.
  ASSERT_NE(bar->dropDown(), nullptr);
  // A shortcut's dialog, say, takes the focus.
  below->setFocus();
  EXPECT_EQ(bar->dropDown(), nullptr);
  EXPECT_TRUE(below->hasFocus());
}

TEST_F(MenuBarTest, PressOutsideClosesTheMenuAndStillReachesWhatIsUnderIt) {
  // The spy shows that the press which closes the menu is not swallowed: one click both closes
  // View and presses the button.
  QSignalSpy clicked(below, &QPushButton::clicked);
  click(bar->titles()[2]);
  ASSERT_NE(bar->dropDown(), nullptr);
  click(below);
  EXPECT_EQ(bar->dropDown(), nullptr);
  EXPECT_EQ(clicked.count(), 1);
}

TEST_F(MenuBarTest, AltAloneTakesTheKeyboardToTheTitles) {
  QTest::keyPress(editor, Qt::Key_Alt, Qt::AltModifier);
  QTest::keyRelease(editor, Qt::Key_Alt);
  // Pressing and releasing Alt with nothing in between puts the keyboard on the first title
  // without opening its menu.
  EXPECT_EQ(bar->keyboardTitle(), 0);
  key(Qt::Key_Right);
  EXPECT_EQ(bar->keyboardTitle(), 1);
  key(Qt::Key_Down);
  ASSERT_NE(bar->dropDown(), nullptr);
  EXPECT_EQ(openTitle(), "Edit");
  EXPECT_EQ(bar->dropDown()->focusedRow(), 0);
  key(Qt::Key_Escape);
  EXPECT_EQ(bar->dropDown(), nullptr);
  // Escape out of a menu reached this way goes straight back to the editor, not to the title.
  EXPECT_TRUE(editor->hasFocus());

  // Alt held for a shortcut (Alt+Z) does not reach the bar.
  QTest::keyPress(editor, Qt::Key_Alt, Qt::AltModifier);
  QTest::keyClick(editor, Qt::Key_Z, Qt::AltModifier);
  QTest::keyRelease(editor, Qt::Key_Alt);
  // -1 means that no title has the keyboard: the Z between press and release keeps the release
  // from counting as Alt alone.
  EXPECT_EQ(bar->keyboardTitle(), -1);
  // Escape leaves the titles and gives the focus back.
  QTest::keyPress(editor, Qt::Key_Alt, Qt::AltModifier);
  QTest::keyRelease(editor, Qt::Key_Alt);
  key(Qt::Key_Escape);
  EXPECT_EQ(bar->keyboardTitle(), -1);
  EXPECT_TRUE(editor->hasFocus());
}

TEST_F(MenuBarTest, CompactFormHoldsTheGroupsAsSubmenus) {
  // Guarded, because the titles may be deleted at once or a little later; the check accepts both
  // as long as none is visible.
  QPointer<QWidget> fileTitle = bar->titles()[0];
  bar->setCompact(true);
  // The titles give way to the button at once.
  EXPECT_TRUE(fileTitle.isNull() || !fileTitle->isVisible());
  ASSERT_NE(bar->menuButton(), nullptr);
  EXPECT_TRUE(bar->menuButton()->isVisible());
  EXPECT_EQ(bar->menuButton()->toolTip(), "Menu");
  EXPECT_GE(bar->menuButton()->width(), 30);
  click(bar->menuButton());
  MenuBarDropDown* list = bar->dropDown();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->isGroupList());
  ASSERT_EQ(list->rowCount(), 3);

  // Hovering a group opens its items beside it.
  hover(list, list->rowRect(1).center());
  ASSERT_NE(list->subMenu(), nullptr);
  EXPECT_EQ(list->subMenu()->entries()[0].label, "Undo");
  EXPECT_GE(list->subMenu()->panelRect().left(), list->panelRect().right());

  // Keys: Down to File, Right into it, Down past the divider and Save, Left back out.
  key(Qt::Key_Up);
  // The hover left the focus on Edit at row 1, so a single Up reaches File.
  EXPECT_EQ(list->focusedRow(), 0);
  key(Qt::Key_Right);
  MenuBarDropDown* file = list->subMenu();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->hasFocus());
  EXPECT_EQ(file->focusedRow(), 0);
  key(Qt::Key_Down);
  EXPECT_EQ(file->focusedRow(), 3);
  key(Qt::Key_Left);
  // Left closes only the submenu and hands the focus back to the list, which stays open for the
  // next Right.
  EXPECT_EQ(list->subMenu(), nullptr);
  EXPECT_TRUE(list->hasFocus());
  key(Qt::Key_Right);
  QPointer<MenuBarDropDown> sub = list->subMenu();
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  EXPECT_EQ(ran, QStringList{"quit:1"});
  EXPECT_EQ(bar->dropDown(), nullptr);
  // The submenu left the screen with its list, not a loop turn later.
  EXPECT_TRUE(sub.isNull() || !sub->isVisible());
}

TEST_F(MenuBarTest, AMenuTallerThanTheWindowStaysBelowItsTitleAndScrollsToTheFocusedRow) {
  std::vector<MenuEntry> many;
  // Forty rows of 30 pixels make 1200, twice the height of the window, so the panel has to scroll.
  for (int i = 0; i < 40; ++i) many.push_back(item(QString("Row %1").arg(i), [] {}));
  auto* tall = new InWindowMenuBar(
      app,
      [many] {
        return QList<MenuGroup>{{"Long", many}};
      },
      &window);
  tall->setGeometry(500, 0, 200, 30);
  tall->show();
  click(tall->titles()[0]);
  MenuBarDropDown* d = tall->dropDown();
  ASSERT_NE(d, nullptr);
  const QRect panel = d->panelRect();
  EXPECT_GE(panel.top(), 30);
  // The panel ends at least 8 pixels above the bottom edge of the 600 pixel window.
  EXPECT_LE(panel.bottom(), 600 - 8);
  EXPECT_GT(d->maxScroll(), 0);
  key(Qt::Key_Up);  // from nothing to the last row
  EXPECT_EQ(d->focusedRow(), 39);
  EXPECT_EQ(d->scrollOffset(), d->maxScroll());
  // Row rectangles move with the scrolling, so this holds only if the last row was really brought
  // into view.
  EXPECT_LE(d->rowRect(39).bottom(), d->height());
  key(Qt::Key_Down);  // wraps to the first
  EXPECT_EQ(d->scrollOffset(), 0);
  // TearDown() closes the menus of the fixture's own bar only, so this one is closed here.
  tall->closeMenus();
}

TEST_F(MenuBarTest, ABarThatGoesTakesItsOpenMenusOffTheScreen) {
  bar->setCompact(true);
  bar->openMenu(0, false);
  QPointer<MenuBarDropDown> list = bar->dropDown();
  ASSERT_NE(list, nullptr);
  list->openSub(2, true);
  QPointer<MenuBarDropDown> sub = list->subMenu();
  ASSERT_NE(sub, nullptr);
  delete bar;
  // Keeps TearDown() from calling into the deleted bar.
  bar = nullptr;
  EXPECT_TRUE(list.isNull() || !list->isVisible());
  EXPECT_TRUE(sub.isNull() || !sub->isVisible());
  // Paints the window while the menus may still be waiting for their deletion, which they must
  // survive.
  window.repaint();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The second pass picks up deletions posted while the first one ran.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(list.isNull());
  EXPECT_TRUE(sub.isNull());
}

TEST_F(MenuBarTest, TitlesFollowTheLanguageWhileOtherChangesReadNoMenus) {
  auto* translated = new InWindowMenuBar(
      app,
      [this] {
        ++reads;
        const AppLocalizations& l = AppLocalizations::current();
        return QList<MenuGroup>{{l.file(), {item("Open", [] {})}}, {l.edit(), {item("Undo", [] {})}}};
      },
      &window);
  const auto titles = [translated] {
    QStringList out;
    for (QWidget* t : translated->titles()) out << t->accessibleName();
    return out;
  };
  EXPECT_EQ(titles(), QStringList({"File", "Edit"}));
  // Taken after construction, since building the titles has already read the groups.
  const int before = reads;
  for (int i = 0; i < 3; ++i) app.layoutChanged();
  QCoreApplication::processEvents();
  EXPECT_EQ(reads, before);

  // The language belongs to the whole process, not to this bar. It is switched back as soon as the
  // German titles are collected, so that later tests find English again.
  applyLanguage("de");
  app.layoutChanged();
  QCoreApplication::processEvents();
  const QStringList german = titles();
  applyLanguage("en");
  EXPECT_EQ(german, QStringList({"Datei", "Bearbeiten"}));
  delete translated;
}

}  // namespace
