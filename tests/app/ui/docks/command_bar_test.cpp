/*
 * Drives the command bar with clicks, keys and a hand-moved animation clock, and checks when it
 * opens, what its drop-down lists and when it closes. The fixture makes one closed bar per test,
 * and a click opens it in place or calls the palette callback, depending on a setting. Text in the
 * field selects the mode: a leading ">" lists commands, plain text lists files. A picked command
 * runs only after the bar has closed, which is recorded at the moment of the run. Tests that look
 * at motion must advance the clock themselves before reading scale, opacity or geometry.
 */
#include "ui/docks/command_bar.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QEnterEvent>
#include <QLineEdit>
#include <QTest>

#include "palette_fixture.h"
#include "ui/docks/frosted_panel.h"

using namespace palette_test;
using testing_support::waitUntil;

namespace {

class CommandBarTest : public PaletteFixture {
 public:
  CommandBar* bar = nullptr;
  int palettesOpened = 0;

  // The base set-up has to run first, because the bar is built from its app and content.
  void SetUp() override {
    PaletteFixture::SetUp();
    bar = new CommandBar(
        *app,
        provider({"Git: Push", "Run: Stop", "Go in Terminal"}, [this] { openWhenRun.append(bar->isOpen()); }),
        [this] { ++palettesOpened; }, content);
    bar->setGeometry(280, 20, 440, 40);
    bar->show();
    settle();
  }
  void searchInTopBar(bool on) { testing_support::run(settings.setSearchInTopBar(on)); }
  void click(QWidget* w, QPoint at) { QTest::mouseClick(w, Qt::LeftButton, {}, at); }
  // Through the window system, so that the press lands on whatever is under the point.
  void clickBar() {
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      bar->mapTo(window.get(), bar->rect().center()));
  }
  // The event goes straight to the field, past the focus, so a test can also press a key after the
  // bar has closed. The repeat flag imitates a key held down.
  void key(Qt::Key k, bool repeat = false) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(bar->field(), &e);
  }
  // The enter event is made by hand, so no real pointer has to move. With the bar at (280, 20),
  // its local point (10, 10) is (290, 30) in the window.
  void hover() {
    QEnterEvent e(QPointF(10, 10), QPointF(290, 30), bar->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(bar, &e);
  }
  QList<bool> openWhenRun;
};

}  // namespace

TEST_F(CommandBarTest, AClickOpensInPlaceOnlyWithTheSettingOn) {
  struct Case {
    bool setting;
    bool opens;
    int palettes;
  };
  const Case cases[] = {{false, false, 1}, {true, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Both cases share one bar, so the counter is reset for each. With the setting off, the click
    // leads to one call of the palette callback and the bar stays closed.
    palettesOpened = 0;
    searchInTopBar(c.setting);
    clickBar();
    settle();
    EXPECT_EQ(bar->isOpen(), c.opens);
    EXPECT_EQ(palettesOpened, c.palettes);
    // In the first case the bar has never been opened, so the drop-down is tested for null before
    // it is asked whether it is visible.
    EXPECT_EQ(bar->dropdown() && bar->dropdown()->isVisible(), c.opens);
    if (c.opens) {
      EXPECT_EQ(QApplication::focusWidget(), bar->field());
      EXPECT_EQ(bar->field()->text(), "");
      EXPECT_EQ(bar->dropdown()->modeLabel(), "Files");
      // No workspace: the one placeholder.
      EXPECT_EQ(titles(bar->items()), QStringList{"Open a folder to find files"});
    }
    bar->close();
  }
}

TEST_F(CommandBarTest, TheClosedBarIsAButtonForAssistiveTechnology) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bar);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::Button);
  EXPECT_EQ(face->text(QAccessible::Name), "Search files and commands");
  bar->open();
  // The interface is asked for again after opening, because the role depends on the state: an open
  // bar is no longer a button, and its field carries a name instead.
  EXPECT_NE(QAccessible::queryAccessibleInterface(bar)->role(), QAccessible::Button);
  EXPECT_EQ(bar->field()->accessibleName(), "command bar");
}

TEST_F(CommandBarTest, KeysMoveThePickAndEscapeCloses) {
  bar->open(">");
  EXPECT_EQ(bar->dropdown()->modeLabel(), "Commands");
  EXPECT_EQ(titles(bar->items()), (QStringList{"Git: Push", "Run: Stop", "Go in Terminal"}));
  struct Step {
    std::function<void(CommandBarTest*)> act;
    int selected;
  };
  // The steps build on each other. Up stays at 0, a repeated Down gives 1, and four more stop at
  // 2, the last of three entries. Typing "g" drops Run: Stop and returns to 0, and one Down then
  // picks Go in Terminal.
  const std::vector<Step> steps = {
      {[](CommandBarTest* t) { t->key(Qt::Key_Up); }, 0},
      {[](CommandBarTest* t) { t->key(Qt::Key_Down, true); }, 1},
      {[](CommandBarTest* t) {
         for (int i = 0; i < 4; ++i) t->key(Qt::Key_Down);
       },
       2},
      {[](CommandBarTest* t) { QTest::keyClicks(t->bar->field(), "g"); }, 0},
      {[](CommandBarTest* t) { t->key(Qt::Key_Down); }, 1},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].act(this);
    EXPECT_EQ(bar->selected(), steps[i].selected) << "step " << i;
  }
  EXPECT_EQ(titles(bar->items()), (QStringList{"Git: Push", "Go in Terminal"}));
  // The arrows leave the caret alone.
  EXPECT_EQ(bar->field()->cursorPosition(), 2);
  key(Qt::Key_Return);
  EXPECT_EQ(ran, QStringList{"gointerminal"});
  EXPECT_EQ(openWhenRun, QList<bool>{false});
  EXPECT_FALSE(bar->dropdown()->isVisible());

  // Enter with nothing listed does nothing; Escape closes and gives up the focus.
  ran.clear();
  bar->open(">zzz");
  EXPECT_TRUE(bar->items().empty());
  // With an empty list, Down must leave the index at 0. Enter then finds no entry, so the bar
  // stays open and nothing runs.
  key(Qt::Key_Down);
  EXPECT_EQ(bar->selected(), 0);
  key(Qt::Key_Return);
  EXPECT_TRUE(bar->isOpen());
  EXPECT_TRUE(ran.isEmpty());
  key(Qt::Key_Escape);
  EXPECT_FALSE(bar->isOpen());
  EXPECT_NE(QApplication::focusWidget(), bar->field());
  EXPECT_FALSE(bar->field()->isVisible());
  // The query stays until the next opening replaces it.
  EXPECT_EQ(bar->field()->text(), ">zzz");
  key(Qt::Key_Escape);
  EXPECT_FALSE(bar->isOpen());
  bar->open(">");
  EXPECT_EQ(bar->field()->text(), ">");
  EXPECT_EQ(bar->items().size(), 3u);
}

TEST_F(CommandBarTest, APressOutsideClosesAndAClickOnARowPicksIt) {
  auto* plain = new QWidget(content);  // takes no focus: only the press tells
  plain->setGeometry(0, 600, 200, 100);
  plain->show();
  // With click focus, a press on these widgets takes the focus from the field, which is a second
  // way to notice a press outside. The plain widget covers the case where only the press itself
  // can tell.
  content->setFocusPolicy(Qt::ClickFocus);
  window->setFocusPolicy(Qt::ClickFocus);
  struct Case {
    const char* what;
    std::function<void(CommandBarTest*)> press;
  };
  const std::vector<Case> cases = {
      {"on a widget that takes no focus", [plain](CommandBarTest* t) { t->click(plain, QPoint(10, 10)); }},
      {"on a widget that takes the focus", [](CommandBarTest* t) { t->click(t->content, QPoint(900, 650)); }},
      {"the focus moving away", [](CommandBarTest* t) { t->content->setFocus(Qt::TabFocusReason); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bar->open(">");
    c.press(this);
    EXPECT_FALSE(bar->isOpen());
    EXPECT_FALSE(bar->dropdown()->isVisible());
  }
  EXPECT_TRUE(ran.isEmpty());

  bar->open(">");
  settle();
  PaletteList* list = bar->dropdown()->list();
  const QPoint row = list->rowRect(1).center();
  // A press on a row must neither pick it nor move the focus. As the third case above shows,
  // losing the focus closes the bar, and the release would then find no open list. The pick
  // happens on release.
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, row);
  EXPECT_TRUE(bar->isOpen());
  EXPECT_EQ(QApplication::focusWidget(), bar->field());
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, row);
  EXPECT_EQ(ran, QStringList{"runstop"});
  EXPECT_EQ(openWhenRun, QList<bool>{false});
}

TEST_F(CommandBarTest, FilesListOnlyOnceCollectedAndAreDroppedOnClosing) {
  QTemporaryDir other;
  for (const char* f : {"a/main.c", "b/domain.rs", "notes.md"})
    testing_support::writeFile(other.filePath(f), "x");
  // "main" is also found inside "domain", so two of the three files match and notes.md does not.
  auto late = std::make_shared<LateFs>(std::make_shared<IoFs>(QDir::cleanPath(other.path())));
  app->fs = late;
  bar->open("main");
  // Right after opening the list is still being collected: nothing, not the placeholder.
  EXPECT_TRUE(bar->items().empty());
  ASSERT_TRUE(waitUntil([this] { return !bar->items().empty(); }));
  EXPECT_EQ(titles(bar->items()), (QStringList{"a/main.c", "b/domain.rs"}));

  // Closed before the list arrives: it is dropped, and the next opening starts empty.
  bar->close();
  bar->open("main");
  bar->close();
  // The count is taken after closing, so the wait ends only when the abandoned listing has come
  // through. The extra event rounds give its result time to reach the bar, and the placeholder
  // then shows that it was dropped.
  const int before = late->listings;
  ASSERT_TRUE(waitUntil([&] { return late->listings > before; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  app->fs = nullptr;
  bar->open("");
  EXPECT_EQ(titles(bar->items()), QStringList{"Open a folder to find files"});
}

TEST_F(CommandBarTest, TheDropDownHangsUnderTheBarAndSlidesIn) {
  searchInTopBar(true);
  bar->open();
  struct Case {
    int windowWidth;
    int width;
  };
  // The width is 560 where there is room and otherwise the window's width less 24, so 400 gives
  // 376. At 20 that would be negative, and the width is held at 0.
  const Case cases[] = {{1000, 560}, {400, 376}, {20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windowWidth);
    window->resize(c.windowWidth, 700);
    QCoreApplication::processEvents();
    const QRect r = bar->dropdownRect();
    EXPECT_EQ(r.width(), c.width);
    EXPECT_EQ(r.top(),
              bar->mapTo(window.get(), QPoint(0, (bar->height() + CommandBar::kHeight) / 2)).y() + 6);
    // Integer centres of an odd and an even width can differ by one pixel, hence the tolerance.
    EXPECT_NEAR(r.center().x(), bar->mapTo(window.get(), bar->rect().center()).x(), 1);
  }
  window->resize(1000, 700);
  bar->close();
  bar->open(">");
  const QRect target = bar->dropdownRect();
  // The slide starts 6 px above the target. Halfway through the time the drop-down has moved down
  // from there, and after the full time it sits exactly on the target with its graphics effect
  // removed.
  EXPECT_EQ(bar->dropdown()->geometry().top(), target.top() - 6);
  advance(CommandBarDropdown::kOpenMs / 2);
  EXPECT_GT(bar->dropdown()->geometry().top(), target.top() - 6);
  advance(CommandBarDropdown::kOpenMs);
  EXPECT_EQ(bar->dropdown()->geometry(), target);
  EXPECT_EQ(bar->dropdown()->graphicsEffect(), nullptr);
  // Three rows and the label, well under the 420 px cap.
  EXPECT_EQ(target.height(), bar->dropdown()->wantedHeight());
  // The backdrop was blurred once for the slide and for the list growing and shrinking.
  QTest::keyClicks(bar->field(), "git");
  bar->field()->setText(">");
  bar->dropdown()->repaint();
  EXPECT_EQ(bar->dropdown()->panel()->blurCount(), 1);
}

TEST_F(CommandBarTest, ThePillScalesWithHoverAndPress) {
  struct Case {
    const char* what;
    std::function<void(CommandBarTest*)> act;
    double scale;
  };
  // The cases run in order on one bar. The pointer is still over the bar at the release, so the
  // scale returns to the hover value and not to 1. That release also completes a click, which
  // accounts for the one palette opened.
  const std::vector<Case> cases = {
      {"hovered", [](CommandBarTest* t) { t->hover(); }, 1.015},
      {"pressed", [](CommandBarTest* t) { QTest::mousePress(t->bar, Qt::LeftButton, {}, QPoint(50, 20)); },
       0.97},
      {"released (setting off)",
       [](CommandBarTest* t) { QTest::mouseRelease(t->bar, Qt::LeftButton, {}, QPoint(50, 20)); }, 1.015},
      {"open", [](CommandBarTest* t) { t->bar->open(); }, 1.0},
  };
  for (const auto& c : cases) {
    c.act(this);
    advance(CommandBar::kScaleMs + 20);
    EXPECT_NEAR(bar->scale(), c.scale, 1e-6) << c.what;
  }
  EXPECT_EQ(palettesOpened, 1);
}

TEST_F(CommandBarTest, WhileAPaletteShowsTheBarFadesAndIgnoresThePointer) {
  searchInTopBar(true);
  // The notice outlives the test, so this hold needs the release further down. Otherwise later
  // tests would find a bar that stays faded and ignores clicks.
  paletteShowing().hold();
  advance(CommandBar::kPaletteFadeMs / 2);
  EXPECT_GT(bar->opacity(), 0);
  EXPECT_LT(bar->opacity(), 1);
  advance(CommandBar::kPaletteFadeMs);
  EXPECT_EQ(bar->opacity(), 0);
  EXPECT_NEAR(bar->scale(), 0.94, 1e-6);
  clickBar();
  EXPECT_FALSE(bar->isOpen());
  paletteShowing().release();
  advance(CommandBar::kPaletteFadeMs + 20);
  EXPECT_EQ(bar->opacity(), 1);
  EXPECT_EQ(bar->graphicsEffect(), nullptr);
  clickBar();
  EXPECT_TRUE(bar->isOpen());
}
