/*
 * Checks the top bar's layout, hint, layout menu and mouse handling, and saves pictures of the
 * three bars for the eye. The fixture gives the bar a stub menu bar that notes the form it was
 * built in, and a plain label as its command bar. Tests resize the bar or change the app's state,
 * let the event loop run, and then read geometry, colours or texts. What a menu row does is read
 * back from the host, which records the operations it is asked for.
 */
#include "ui/shell/top_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "bar_fixture.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "support/stores/memory_store.h"
#include "ui/kit/marks.h"
#include "workspace/fs_io.h"

namespace {

struct TopBarTest : ::testing::Test {
  // The bar is built from w, and its menu builder writes to builtCompact, so both stand before it:
  // members are built in this order and destroyed in reverse.
  BarWindow w;
  QList<bool> builtCompact;  // the compact flag of every menu bar built
  QStringList frameCalls;
  TopBar bar{*w.app, w.host};
  QLabel* command = new QLabel;

  TopBarTest() {
    // The bar calls this whenever it needs a menu bar, so the last flag in the list tells the form
    // in place now. The fixed widths, 30 and 160, make the room left for the command bar
    // predictable.
    bar.setMenuBar([this](bool compact, QWidget* parent) {
      builtCompact << compact;
      auto* menus = new QLabel(compact ? "≡" : "File Edit View", parent);
      menus->setFixedWidth(compact ? 30 : 160);
      return menus;
    });
    bar.setCommandBar(command);
  }
  // A hidden widget gets its resize event only when it is shown, so the bar is shown and the
  // events are run before a test reads any geometry.
  void resizeTo(int width) {
    bar.resize(width, TopBar::kHeight);
    bar.show();
    QCoreApplication::processEvents();
  }
};

TEST_F(TopBarTest, ChoosesItsFormByWidth) {
  struct Case {
    int width;
    bool wide;
    int barWidth;  // -1: stretched to the layout button
  };
  // The share is cut to whole pixels: 760 gives 258.4 and so 258, 1235 gives 419.9 and so 419. At
  // 1236 it would be 420.24, and at 1600 it would be 544, but the width stops at 420.
  const Case cases[] = {
      {759, false, -1},  {760, true, 258},                      // 0.34 of the row
      {1000, true, 340}, {1235, true, 419}, {1236, true, 420},  // the cap from here on
      {1600, true, 420}, {500, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    resizeTo(c.width);
    EXPECT_EQ(bar.wide(), c.wide);
    ASSERT_TRUE(bar.menuBar());
    EXPECT_EQ(builtCompact.last(), !c.wide);
    const QRect r = command->geometry();
    if (c.barWidth >= 0) {
      EXPECT_EQ(r.width(), c.barWidth);
      // Centred: the left and right parts take equal halves.
      EXPECT_EQ(r.x(), (c.width - c.barWidth) / 2);
    } else {
      // QRect's right() is the last pixel inside, so 1 is added to get the first one past it; 8 is
      // the gap.
      EXPECT_EQ(r.x(), bar.menuBar()->geometry().right() + 1 + 8);
      EXPECT_EQ(r.right() + 1 + 8, bar.layoutButton()->geometry().x());
    }
    EXPECT_EQ(r.height(), TopBar::kCommandBarHeight);
    EXPECT_LE(bar.menuBar()->geometry().right(), r.x());
  }
}

TEST_F(TopBarTest, BuildsTheMenuBarAgainOnlyWhenTheFormChanges) {
  resizeTo(900);
  // A QPointer turns null when its widget is deleted, which tells a kept menu bar from one that
  // was replaced.
  QPointer<QWidget> wideMenus = bar.menuBar();
  resizeTo(800);
  EXPECT_EQ(bar.menuBar(), wideMenus.data());
  resizeTo(759);
  // processEvents leaves deferred deletes in the queue, so they are sent by hand before the old
  // menu bar is expected to be gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(wideMenus.isNull());
  resizeTo(600);
  // Built once at the start (no size yet: wide), once for 759.
  EXPECT_EQ(builtCompact, (QList<bool>{false, true}));
}

TEST_F(TopBarTest, WithoutAMenuBarTheCommandBarFollowsTheMark) {
  bar.setMenuBar(nullptr);
  resizeTo(700);
  EXPECT_EQ(bar.menuBar(), nullptr);
  EXPECT_EQ(command->x(), bar.mark()->geometry().right() + 1 + 8);
}

TEST_F(TopBarTest, HintNamesTheTabAndTheWorkspace) {
  QStringList hints;
  bar.setCommandBar(command, [&](const QString& h) { hints << h; });
  // The callback runs at once with the current hint, so its owner needs no first read of its own.
  EXPECT_EQ(hints, QStringList{"Search files and commands"});

  w.app->fs = testing_support::run(MemoryFs::openIn("my notes", std::make_shared<MemoryStore>(), false));
  // Setting the field tells nobody. Only after notify, and a turn of the event loop, does the bar
  // show the new workspace.
  w.app->notify();
  BarWindow::settle();
  EXPECT_EQ(bar.hint(), "my notes");

  w.app->addFileTab("/w/a.txt", "x");
  w.app->notify();
  BarWindow::settle();
  EXPECT_EQ(bar.hint(), "a.txt — my notes");

  w.app->fs = nullptr;
  w.app->notify();
  BarWindow::settle();
  EXPECT_EQ(bar.hint(), "a.txt");
  EXPECT_EQ(hints, (QStringList{"Search files and commands", "my notes", "a.txt — my notes", "a.txt"}));
}

TEST_F(TopBarTest, LayoutMenuChecksTheShownSides) {
  auto& docks = w.app->layout.docks;
  struct Case {
    const char* what;
    bool leftOpen, bottomOpen, rightOpen;
    std::optional<DockSide> floating;
    // The rows are left, bottom, right, a divider, the terminal, a divider and the reset. The
    // reset row has no mark either, as it stands for no state.
    QList<std::optional<bool>> checks;  // the rows' check marks, dividers as none
    bool iconLit;
  };
  const Case cases[] = {
      {"defaults: left and right open",
       true,
       false,
       true,
       std::nullopt,
       {true, false, true, std::nullopt, false, std::nullopt, std::nullopt},
       true},
      {"everything closed",
       false,
       false,
       false,
       std::nullopt,
       {false, false, false, std::nullopt, false, std::nullopt, std::nullopt},
       false},
      {"a floating left side counts",
       false,
       false,
       false,
       DockSide::left,
       {true, false, false, std::nullopt, false, std::nullopt, std::nullopt},
       true},
      {"bottom only",
       false,
       true,
       false,
       std::nullopt,
       {false, true, false, std::nullopt, false, std::nullopt, std::nullopt},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    docks[DockSide::left].open = c.leftOpen;
    docks[DockSide::bottom].open = c.bottomOpen;
    docks[DockSide::right].open = c.rightOpen;
    // The bar keeps the floating side for its icon, while the menu entries get it as an argument.
    // Both need the same value, or the icon and the marks would disagree.
    bar.setFloatingSide(c.floating);
    const auto entries = layoutMenuEntries(*w.app, w.host, c.floating);
    QList<std::optional<bool>> checks;
    for (const auto& e : entries) checks << (e.isDivider() ? std::nullopt : e.checked);
    EXPECT_EQ(checks, c.checks);
    const TarnColors colors = w.app->colors();
    EXPECT_EQ(bar.layoutIconColor(), c.iconLit ? colors.subtext() : colors.muted());
  }
}

TEST_F(TopBarTest, AnOpenDockWithoutItemsIsNotShown) {
  auto& left = w.app->layout.docks[DockSide::left];
  left.open = true;
  left.root = PaneGroup::make();
  // The open flag alone is not enough: a dock whose group holds no items takes no room and counts
  // as hidden.
  EXPECT_FALSE(sideShown(*w.app, DockSide::left, std::nullopt));
}

TEST_F(TopBarTest, LayoutMenuRowsRunTheirOperations) {
  const auto entries = layoutMenuEntries(*w.app, w.host, std::nullopt);
  QStringList keys;
  for (const auto& e : entries) {
    keys << e.keyText();
    // Dividers have nothing to run but still add an empty key text, hence seven keys and five
    // operations.
    if (!e.isDivider()) e.action();
  }
  EXPECT_EQ(w.host.take(), (QStringList{"toggleSide:left", "toggleSide:bottom", "toggleSide:right",
                                        "toggleTerminal", "resetLayout"}));
  EXPECT_EQ(keys, (QStringList{"Ctrl+B", "Ctrl+J", "Ctrl+Alt+B", "", "Ctrl+`", "", ""}));
}

TEST_F(TopBarTest, TheLayoutButtonOpensItsMenuAtTheEnd) {
  resizeTo(900);
  QTest::mouseClick(bar.layoutButton(), Qt::LeftButton);
  ContextMenuPanel* menu = shownMenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->rows().size(), 7u);
  EXPECT_TRUE(menu->hasCheckColumn());
  menu->close();
}

TEST_F(TopBarTest, FreePartsMoveAndZoomTheWindow) {
  bar.setFrame({.startDrag = [&] { frameCalls << "startDrag"; }, .zoom = [&] { frameCalls << "zoom"; }});
  resizeTo(900);
  // At 900 the command bar is 306 wide and starts at 297, so this point aims for the gap between
  // the menus and the command bar.
  const QPoint free(bar.mark()->geometry().right() + 200, 20);
  QTest::mousePress(&bar, Qt::LeftButton, {}, free);
  // Two moves within one press must give a single startDrag, so the bar has to remember that the
  // drag has begun.
  QTest::mouseMove(&bar, free + QPoint(30, 0));
  QTest::mouseMove(&bar, free + QPoint(60, 0));
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, free + QPoint(60, 0));
  EXPECT_EQ(frameCalls, QStringList{"startDrag"});

  frameCalls.clear();
  QTest::mouseClick(&bar, Qt::LeftButton, {}, free);
  EXPECT_TRUE(frameCalls.isEmpty()) << "a click without a move moves nothing";
  QTest::mouseDClick(&bar, Qt::LeftButton, {}, free);
  EXPECT_EQ(frameCalls, QStringList{"zoom"});

  // A press on the mark is a press on the bar too.
  frameCalls.clear();
  const QPoint onMark = bar.mark()->geometry().center();
  QTest::mouseDClick(&bar, Qt::LeftButton, {}, onMark);
  EXPECT_EQ(frameCalls, QStringList{"zoom"});
}

TEST_F(TopBarTest, CaptionButtonsTouchTheRightEdge) {
  QList<QPair<QRgb, QRgb>> colours;
  bar.setFrame({.captionButtons = [&](QRgb icon, QRgb hover, QWidget* parent) {
    colours.append({icon, hover});
    auto* row = new QLabel("_ □ ×", parent);
    row->setFixedWidth(138);
    return row;
  }});
  resizeTo(900);
  ASSERT_TRUE(bar.captionButtons());
  EXPECT_EQ(bar.captionButtons()->geometry(), QRect(900 - 138, 0, 138, TopBar::kHeight));
  EXPECT_LT(bar.layoutButton()->geometry().right(), 900 - 138);
  const TarnColors colors = w.app->colors();
  // One entry shows that the buttons were built once, although the bar was resized after they were
  // set.
  EXPECT_EQ(colours, (QList<QPair<QRgb, QRgb>>{{colors.subtext(), colors.line()}}));
}

}  // namespace

#include "ui/shell/activity_bar.h"
#include "ui/shell/status_bar.h"

namespace {

// The three bars around an empty middle, in the night and the day scheme, for the eye.
TEST(BarPictures, BothSchemes) {
  for (const char* scheme : {"tesselo-night", "tesselo-day"}) {
    BarWindow w;
    testing_support::run(w.settings.setThemeId(scheme));
    w.app->fs = testing_support::run(MemoryFs::openIn("my notes", std::make_shared<MemoryStore>(), false));
    w.app->addFileTab("/w/main.txt", "one\ntwo\nthree");
    w.app->layout.docks[DockSide::bottom].open = true;
    w.updates.set(UpdateStage::available, "1.5.0");
    w.app->notify();
    const TarnColors colors = w.app->colors();

    auto* inner = new QWidget;
    Sky sky(colors, inner);
    sky.resize(1000, 260);
    auto* top = new TopBar(*w.app, w.host, inner);
    top->setMenuBar([&](bool compact, QWidget* parent) {
      auto* l = new QLabel(compact ? "≡" : "File   Edit   View   Go   Run   Help", parent);
      // The mask drops the alpha and the padding keeps six digits: 0xFF00A0B0 becomes 00a0b0.
      // Without the padding it would be a0b0, which is not the same colour.
      l->setStyleSheet(QString("color: #%1").arg(colors.subtext() & 0xFFFFFF, 6, 16, QChar('0')));
      return l;
    });
    auto* pill = new QLabel(top->hint());
    pill->setAlignment(Qt::AlignCenter);
    pill->setStyleSheet(QString("border: 1px solid #%1; border-radius: 17px; color: #%2")
                            .arg(colors.line() & 0xFFFFFF, 6, 16, QChar('0'))
                            .arg(colors.subtext() & 0xFFFFFF, 6, 16, QChar('0')));
    top->setCommandBar(pill);
    auto* activity = new ActivityBar(*w.app, w.host, inner);
    activity->setSources(
        {.gitStatus =
             [] {
               GitStatus s;
               s.changes = {{"a", ChangeKind::modified, true}, {"b", ChangeKind::added, true}};
               return std::optional(s);
             },
         .problemCount = [] { return 12; }});
    auto* status = new StatusBar(*w.app, w.host, inner);
    status->setSources({.newestRun =
                            [] {
                              return std::optional(NewestRun{false, 2});
                            },
                        .problemCount = [] { return 12; }});
    sky.show();
    top->setGeometry(0, 0, 1000, TopBar::kHeight);
    activity->setGeometry(0, TopBar::kHeight, ActivityBar::kWidth,
                          260 - TopBar::kHeight - StatusBar::kHeight);
    status->setGeometry(0, 260 - StatusBar::kHeight, 1000, StatusBar::kHeight);
    BarWindow::settle();
    gallery::Sheet sheet(QString("bars-") + scheme, colors.chrome());
    sheet.add("bars 1000", gallery::shot(&sky));
    // 700 is below the limit of 760, so the second picture shows the compact form.
    top->setGeometry(0, 0, 700, TopBar::kHeight);
    status->setGeometry(0, 260 - StatusBar::kHeight, 700, StatusBar::kHeight);
    BarWindow::settle();
    sheet.add("bars 700", gallery::shot(&sky));
    std::printf("%s\n", qPrintable(sheet.save()));
  }
}

}  // namespace
