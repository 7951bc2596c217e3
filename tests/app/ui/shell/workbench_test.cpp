/*
 * Tests the workbench window from outside: a test fills the model, shows the window through the
 * ScreenWindow fixture, acts through the host, the model or mouse and key events, and then reads
 * back widgets, layout, store and files on disk. Changes reach the widgets with a delay, so the
 * tests settle or poll with waitUntil before they look. Tables of rows build a fresh window per
 * row, which keeps the layout and tabs of one case out of the next. Some switches belong to the
 * process and not to a window, such as desktop windows, touch platform and application theme, so
 * the tests that depend on them set them before showing the window. The helpers between the tests
 * send drags and keys, find buttons by their label and walk through the command palette.
 */
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "agents/engine.h"
#include "ui/editor/code_editor.h"
#include "look/theme.h"
#include "ui/markdown_preview/md_preview.h"
#include "extensions/language_configuration.h"
#include "run/launcher.h"
#include "run/run_session.h"
#include "screen_fixture.h"
#include "support/event_loop.h"
#include "ui/account/account_ui.h"
#include "ui/agents/agents_view.h"
#include "ui/docks/command_bar.h"
#include "ui/docks/command_palette.h"
#include "ui/docks/explorer_edit.h"
#include "ui/docks/explorer_tree.h"
#include "ui/docks/explorer_view.h"
#include "ui/docks/find_bar.h"
#include "ui/docks/search_view.h"
#include "ui/docks/sidebar.h"
#include "ui/docks/source_control_view.h"
#include "ui/extensions/host_status.h"
#include "ui/git/clone_dialog.h"
#include "ui/git/github_sign_in_dialog.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/inputs.h"
#include "ui/kit/marks.h"
#include "ui/kit/menus.h"
#include "ui/kit/notification_layer.h"
#include "ui/kit/panels.h"
#include "ui/kit/pointer_kind.h"
#include "ui/pages/diff_page.h"
#include "ui/pages/update_card.h"
#include "ui/shell/activity_bar.h"
#include "ui/shell/compact_layout.h"
#include "ui/shell/screen_host.h"
#include "ui/shell/status_bar.h"
#include "ui/shell/wide_layout.h"

namespace {

using testing_support::waitUntil;

// Gives the layout as text, so that a failed EXPECT_STREQ prints "compact" against "medium" where
// comparing the enum itself would print bare numbers.
const char* name(ScreenLayout layout) {
  switch (layout) {
    case ScreenLayout::compact:
      return "compact";
    case ScreenLayout::medium:
      return "medium";
    case ScreenLayout::wide:
      return "wide";
  }
  // Reached only by a value outside the three enumerators. The switch has no default, so a
  // compiler can warn when a new layout is added without a case here.
  return "?";
}

// The rows stand on both sides of two limits: 900 is the first wide width and 600 the last one
// before the kind of device counts. Below 600 the desktop flag decides: 599 gives medium on a
// desktop and compact on a phone.
TEST(WorkbenchScreen, TheWidthPicksTheLayout) {
  struct Row {
    const char* what;
    int width;
    bool desktop;
    ScreenLayout layout;
  };
  const Row rows[] = {
      {"900 is wide", 900, true, ScreenLayout::wide},
      {"899 is medium", 899, true, ScreenLayout::medium},
      {"600 is medium", 600, true, ScreenLayout::medium},
      {"599 on a desktop stays medium", 599, true, ScreenLayout::medium},
      {"599 on a phone is compact", 599, false, ScreenLayout::compact},
      {"600 on a phone is medium", 600, false, ScreenLayout::medium},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    // A static switch, shared by the windows of the process, so each row sets it for itself, and
    // does so before show() lets the window pick its layout.
    Workbench::setDesktopWindowsForTest(row.desktop);
    Workbench& screen = win.show(row.width, 700);
    EXPECT_STREQ(name(screen.shownLayout()), name(row.layout)) << row.what;
    // A layout that is not in use may have no widget at all, hence the null test before
    // isVisible(). The row then demands that the compact widget shows exactly when compact is
    // expected.
    EXPECT_EQ(screen.compactLayout() && screen.compactLayout()->isVisible(),
              row.layout == ScreenLayout::compact)
        << row.what;
    EXPECT_EQ(screen.wideLayout() && screen.wideLayout()->isVisible(), row.layout != ScreenLayout::compact)
        << row.what;
  }
}

// Every change of the model rebuilds the screen; only what it changed may paint again. A
// rebuild that dirtied the whole window cost a full repaint per change (a pop-out's first
// frame waited on one).
TEST(WorkbenchScreen, ARebuildRepaintsTheWholeWindowOnlyForANewScheme) {
  // An event filter that counts paints of the whole widget. It compares the bounding rectangle of
  // the dirty region, so two small dirty patches in opposite corners count as a whole paint too.
  // The cast to QWidget holds because the filter is installed on a widget only.
  struct WholePaints : QObject {
    int count = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint &&
          static_cast<QPaintEvent*>(e)->region().boundingRect() == static_cast<QWidget*>(o)->rect())
        ++count;
      // False lets the paint go on to the widget; true would swallow it and leave the window
      // unpainted.
      return false;
    }
  };
  struct Row {
    const char* what;
    // The change under test, run after the first frames are done. It gets the window fixture, so a
    // row can act on the model or on the settings.
    std::function<void(ScreenWindow&)> change;
    bool whole;
  };
  const Row rows[] = {
      {"a change that shows nothing new", [](ScreenWindow& w) { w.app->notify(); }, false},
      {"a layout change that moves nothing", [](ScreenWindow& w) { w.app->layoutChanged(); }, false},
      {"another scheme", [](ScreenWindow& w) { testing_support::run(w.settings.setThemeId("tesselo-day")); },
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ScreenWindow w;
    w.openFolder({{"a.py", "a"}});
    Workbench& screen = w.show();
    // The background under everything: what the window repaints, it repaints.
    Sky* sky = nullptr;
    // Looks through the direct children only and keeps the first Sky found; the null test stops
    // later ones from replacing it.
    for (QObject* o : screen.children())
      if (!sky) sky = dynamic_cast<Sky*>(o);
    ASSERT_NE(sky, nullptr);
    WholePaints paints;
    sky->installEventFilter(&paints);
    // Showing the window leaves paints of its own behind. Settling and sending the posted update
    // requests gets them done before the counter goes back to zero; otherwise they would be
    // charged to the change.
    w.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    paints.count = 0;
    r.change(w);
    // The two cases need different waits. A paint that must come can be polled for, while a paint
    // that must not come has no event to wait for, so the other branch drives out what is pending
    // and then expects a count of zero.
    if (r.whole) {
      EXPECT_TRUE(waitUntil([&] { return paints.count > 0; }));
    } else {
      w.settle();
      // The frame the change would have asked for.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
      EXPECT_EQ(paints.count, 0);
    }
    // The filter object was declared after the window and is destroyed before it, so it is taken
    // off while both still live.
    sky->removeEventFilter(&paints);
  }
}

// The window as the screen holds it (the backing store), without painting anything again.
QImage onScreen(QWidget& window) {
  // Delivers the waiting update requests now, so that what is dirty gets painted into the backing
  // store before the pixels are read.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  // Reads the pixels the window already has, where QWidget::grab() would render the widget anew
  // and hide a stale area. RGB32 has no alpha, which lets the result be compared with a grab
  // turned into the same format.
  return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts the pixels in which at least one colour channel differs by more than 1, so rounding does
// not count: 100 against 101 is equal, 100 against 102 differs. A pixel adds 1 however many of its
// channels are off.
int differingPixels(const QImage& a, const QImage& b) {
  // Images of different size cannot be compared point by point. The result is one more than the
  // first image has pixels, so it is never 0 and cannot be taken for a match, even for an empty
  // image.
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      n += std::abs(qRed(p) - qRed(q)) > 1 || std::abs(qGreen(p) - qGreen(q)) > 1 ||
           std::abs(qBlue(p) - qBlue(q)) > 1;
    }
  return n;
}

// A slider re-colours the window a step a frame and each step repaints only what it moved (the
// glass panels' corners and tint, the rounded controls): once the steps stopped, the screen
// holds what a paint of the whole window afresh shows.
TEST(WorkbenchScreen, SliderStepsLeaveWhatAFreshPaintShows) {
  struct Row {
    const char* what;
    Settings::Slider slider;
    // The values the slider passes through, in order. More than one step matters, because a later
    // partial paint lies on top of what an earlier one left.
    std::vector<double> steps;
  } rows[] = {
      {"roundness", Settings::Slider::roundness, {0.9, 1.3, 2.0}},
      {"panel opacity", Settings::Slider::panelOpacity, {0.9, 0.7}},
      {"background glow", Settings::Slider::glowStrength, {1.0, 1.6}},
  };
  for (const Row& r : rows) {
    ScreenWindow win;
    win.openFolder({{"a.py", "print(1)\n"}});
    Workbench& screen = win.show(1280, 720);
    // The pixels are read from the window on the screen, so it has to be exposed first. The test
    // gives up here if that does not happen, as the comparison below would then say nothing about
    // the steps.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen, testing_support::kEndStateMs)) << r.what;
    // Paints the first full frame before the slider moves. The steps then repaint parts of an
    // existing picture, which is the case under test; the returned image is not needed.
    onScreen(screen);
    for (double v : r.steps) {
      win.settings.slide(r.slider, v);
      ScreenWindow::settle();
      // Called for its side effect: it paints this step as a frame of its own. Without it the
      // steps could merge into one repaint, and leftovers between steps would not show.
      onScreen(screen);
    }
    // Stands for "not compared yet"; the predicate below overwrites it, and the failure message
    // prints the last count.
    int differing = -1;
    // Each poll takes both pictures again, the held one and a fresh rendering, and is content only
    // with zero differing pixels. The fresh one goes to a pixmap of its own and so does not mend
    // the held one.
    EXPECT_TRUE(waitUntil([&] {
      differing = differingPixels(onScreen(screen), screen.grab().toImage().convertToFormat(QImage::Format_RGB32));
      return differing == 0;
    })) << r.what << ": " << differing << " pixels differ";
  }
}

TEST(WorkbenchScreen, DocksShowTheirSizesWithinTheLimits) {
  struct Row {
    const char* what;
    int height;
    double left, right, bottom;
    int shownLeft, shownRight, shownBottom;
  };
  const Row rows[] = {
      {"too narrow docks widen", 720, 50, 50, 240, 180, 180, 240},
      {"too wide docks narrow", 720, 900, 900, 240, 640, 640, 240},
      {"650 high: the bottom dock at most 0.4 of it", 650, 280, 380, 1000, 280, 380, 260},
      {"700 high: at most 0.75 of it", 700, 280, 380, 1000, 280, 380, 525},
      {"a short bottom dock grows to 100", 720, 280, 380, 20, 280, 380, 100},
      {"150 high: exactly 60 whatever is stored", 150, 280, 380, 20, 280, 380, 60},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    auto& docks = win.app->layout.docks;
    docks[DockSide::left].size = row.left;
    docks[DockSide::right].size = row.right;
    docks[DockSide::bottom].size = row.bottom;
    docks[DockSide::bottom].open = true;
    // Wide enough that the window does not limit the side docks: two docks at their largest, 640
    // each, still leave 520 px for the activity bar, the dividers and the editor.
    Workbench& screen = win.show(1800, row.height);
    WideLayout* wide = screen.wideLayout();
    EXPECT_EQ(wide->dockView(DockSide::left)->width(), row.shownLeft) << row.what;
    EXPECT_EQ(wide->dockView(DockSide::right)->width(), row.shownRight) << row.what;
    EXPECT_EQ(wide->dockView(DockSide::bottom)->height(), row.shownBottom) << row.what;
    // What is stored stays until a drag changes it.
    EXPECT_EQ(docks[DockSide::left].size, row.left) << row.what;
    // The editor area fills what the docks and the 6-px dividers leave.
    EXPECT_EQ(wide->editorArea()->width(), 1800 - WideLayout::kActivityBarWidth - row.shownLeft -
                                               row.shownRight - 2 * Splitter::kThickness)
        << row.what;
  }
}

// Presses, moves once and releases with the left button, sent straight to the target so that each
// event is handled before the next is made. Both points are in the target's coordinates as they
// are before the drag.
void drag(QWidget* target, QPoint from, QPoint to) {
  // Both global points are worked out before the press. A divider moves along while it is dragged,
  // so mapping the end point later would add that movement to the distance.
  const QPoint g0 = target->mapToGlobal(from), g1 = target->mapToGlobal(to);
  QMouseEvent press(QEvent::MouseButtonPress, from, g0, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  // A move carries no button of its own, only the state of the held ones; the release below is the
  // reverse, naming the left button while none is held any more.
  QMouseEvent move(QEvent::MouseMove, to, g1, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, to, g1, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
}

// The sign of the movement depends on the side: left grows with a positive delta (300 + 40 = 340),
// right and bottom with a negative one (300 + 40 for -40, 200 + 50 for -50). The sum is then
// limited: 200 + 300 = 500 becomes 0.4 * 650 = 260 for the bottom dock.
TEST(WorkbenchScreen, DraggingADividerStoresTheSizeWithinTheLimits) {
  struct Row {
    const char* what;
    DockSide side;
    // The drag starts from the size shown and not from the stored one. Stored at 50 the left dock
    // shows at 180, so 10 px more store 190; counting from 50 would give 60 and end at 180.
    double stored;
    int delta;  // along the divider's axis
    double expected;
  };
  const Row rows[] = {
      {"left dock stored at 50, a small drag stores at least 180", DockSide::left, 50, 10, 190},
      {"left dock widens to the right", DockSide::left, 300, 40, 340},
      {"left dock never beyond 640", DockSide::left, 600, 200, 640},
      {"right dock widens to the left", DockSide::right, 300, -40, 340},
      {"right dock never under 180", DockSide::right, 200, 200, 180},
      {"bottom dock grows upwards", DockSide::bottom, 200, -50, 250},
      {"bottom dock at most 0.4 of a 650 high window", DockSide::bottom, 200, -300, 260},
      {"bottom dock at least 100", DockSide::bottom, 200, 300, 100},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    auto& docks = win.app->layout.docks;
    docks[row.side].size = row.stored;
    docks[DockSide::bottom].open = true;
    // The height of 650 is what brings in the limit of 0.4 for the bottom dock that the rows rely
    // on.
    Workbench& screen = win.show(1600, 650);
    Splitter* splitter = screen.wideLayout()->splitter(row.side);
    ASSERT_NE(splitter, nullptr) << row.what;
    // The middle of the divider, which is 6 px thick, so the press hits it whichever way it runs.
    const QPoint at(3, 3);
    // The bottom divider moves up and down, the side ones left and right; the delta goes to that
    // axis alone.
    const QPoint to = row.side == DockSide::bottom ? at + QPoint(0, row.delta) : at + QPoint(row.delta, 0);
    drag(splitter, at, to);
    EXPECT_EQ(docks[row.side].size, row.expected) << row.what;
    // The layout write waits for the end of the drag, and then is scheduled.
    win.timers.advance(AppState::kLayoutWriteDelayMs);
    win.settle();
    EXPECT_TRUE(win.store.value("layout").has_value()) << row.what;
  }
}

// Collapsing is done on the root of the dock, while the dock itself stays open. The dock then has
// a fixed height, given by collapsedHeight(), so there is nothing to drag and no divider is made.
TEST(WorkbenchScreen, ACollapsedBottomDockHasNoDivider) {
  ScreenWindow win;
  auto& bottom = win.app->layout.docks[DockSide::bottom];
  bottom.open = true;
  win.app->layout.setCollapsed(bottom.root, true);
  Workbench& screen = win.show(1280, 720);
  // Stops the test when the root does not count as collapsed, because the height is read out of
  // the optional below.
  ASSERT_TRUE(collapsedHeight(bottom.root).has_value());
  EXPECT_EQ(screen.wideLayout()->splitter(DockSide::bottom), nullptr);
  EXPECT_EQ(screen.wideLayout()->dockView(DockSide::bottom)->height(), int(*collapsedHeight(bottom.root)));
}

// In the medium layout the side dock that shows is held in overlaySide() and not in the dock's
// open flag. The left dock is open in the model from the start and still hidden until toggleSide()
// makes it float.
TEST(WorkbenchScreen, TheMediumLayoutFloatsASideDockOverTheEditor) {
  ScreenWindow win;
  win.app->layout.docks[DockSide::left].size = 500;
  Workbench& screen = win.show(800, 600);
  WideLayout* wide = screen.wideLayout();
  // Open flags do not count here: nothing floats yet.
  EXPECT_TRUE(win.app->layout.docks[DockSide::left].open);
  EXPECT_FALSE(wide->dockView(DockSide::left)->isVisible());
  EXPECT_EQ(wide->editorArea()->width(), 800 - WideLayout::kActivityBarWidth);

  screen.host().toggleSide(DockSide::left);
  win.settle();
  ASSERT_EQ(screen.overlaySide(), DockSide::left);
  QWidget* dock = wide->dockView(DockSide::left);
  EXPECT_TRUE(dock->isVisible());
  // The float lies beside the activity bar and between the top bar and the status bar. It is 300
  // px wide although 500 is stored, and the next check makes sure that showing it narrower does
  // not write the smaller number into the model.
  EXPECT_EQ(dock->geometry(), QRect(WideLayout::kActivityBarWidth, WideLayout::kTopBarHeight, 300,
                                    600 - WideLayout::kTopBarHeight - WideLayout::kStatusBarHeight));
  EXPECT_EQ(win.app->layout.docks[DockSide::left].size, 500);
  EXPECT_TRUE(wide->scrim()->isVisible());
  // The editor keeps its whole width under the float.
  EXPECT_EQ(wide->editorArea()->width(), 800 - WideLayout::kActivityBarWidth);

  // A press on the scrim closes the float and leaves the layout as it was.
  const QString before = win.app->layout.encode();
  // The press goes to the right of the middle, away from the dock that floats at the left.
  QTest::mouseClick(wide->scrim(), Qt::LeftButton, {}, wide->scrim()->rect().center() + QPoint(100, 0));
  win.settle();
  EXPECT_EQ(screen.overlaySide(), std::nullopt);
  EXPECT_FALSE(wide->scrim()->isVisible());
  EXPECT_FALSE(dock->isVisible());
  // Comparing the encoded layouts covers whatever is saved of the layout, not just the flags and
  // sizes this test names.
  EXPECT_EQ(win.app->layout.encode(), before);
}

// The left dock is closed in the model and the right one floats. After widening, each dock must
// follow its flag: the left stays hidden, and the right shows because it is open in the model, not
// because it was floating.
TEST(WorkbenchScreen, WideningDropsTheFloatAndTheDocksFollowTheirOpenFlags) {
  ScreenWindow win;
  win.app->layout.docks[DockSide::left].open = false;
  Workbench& screen = win.show(800, 600);
  screen.host().toggleSide(DockSide::right);
  win.settle();
  ASSERT_EQ(screen.overlaySide(), DockSide::right);
  win.resize(1280, 600);
  EXPECT_EQ(screen.shownLayout(), ScreenLayout::wide);
  EXPECT_EQ(screen.overlaySide(), std::nullopt);
  WideLayout* wide = screen.wideLayout();
  EXPECT_FALSE(wide->scrim()->isVisible());
  EXPECT_FALSE(wide->dockView(DockSide::left)->isVisible());
  EXPECT_TRUE(wide->dockView(DockSide::right)->isVisible());
  // Narrowing again does not bring the float back.
  win.resize(800, 600);
  // The float was forgotten on widening and not merely hidden, so the medium layout starts again
  // with nothing over the editor.
  EXPECT_EQ(screen.overlaySide(), std::nullopt);
}

// The dock floats first and is emptied afterwards. The screen has to notice on its next rebuild
// that there is nothing left to float, and take away the scrim too, which would otherwise go on
// covering the editor.
TEST(WorkbenchScreen, AnEmptyDockNeverFloats) {
  ScreenWindow win;
  Workbench& screen = win.show(800, 600);
  screen.host().toggleSide(DockSide::left);
  win.settle();
  ASSERT_EQ(screen.overlaySide(), DockSide::left);
  for (const QString& view :
       WorkbenchLayout::groupsIn(win.app->layout.docks[DockSide::left].root).first()->items)
    win.app->layout.remove(view);
  // The views were removed on the layout object directly; notify() is what makes the screen look
  // at the model again.
  win.app->notify();
  win.settle();
  EXPECT_EQ(screen.overlaySide(), std::nullopt);
  EXPECT_FALSE(screen.wideLayout()->scrim()->isVisible());
}

// The rail stands in for a closed right dock. It is wanted when the dock is closed and its root is
// a single group with the agents view; an open dock or a split one each rule it out on their own.
TEST(WorkbenchScreen, TheAgentRailShowsForAClosedRightDockOfOneAgentsGroup) {
  struct Row {
    const char* what;
    bool open;
    bool split;
    bool rail;
  };
  const Row rows[] = {
      {"closed, one group with the agents view", false, false, true},
      {"open: the dock itself shows", true, false, false},
      {"closed but split into groups", false, true, false},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    auto& right = win.app->layout.docks[DockSide::right];
    right.open = row.open;
    // Replaces the root with a column of two groups. The agents view is still in the dock, so this
    // row fails the rail for the split alone.
    if (row.split)
      right.root = PaneSplit::make(SplitAxis::column, {PaneGroup::make({ViewIds::agents}, ViewIds::agents),
                                                       PaneGroup::make({ViewIds::logs})});
    win.show(1280, 720);
    EXPECT_EQ(win.screen->wideLayout()->agentRailWanted(), row.rail) << row.what;
  }
}

// Closing belongs to entering the compact layout and to meeting a layout object for the first time
// there, not to each rebuild. The test walks through both and, in between, checks that a dock the
// user opened again survives a resize within compact.
TEST(WorkbenchScreen, EnteringTheCompactLayoutClosesTheBottomDockOncePerLayout) {
  ScreenWindow win;
  Workbench::setDesktopWindowsForTest(false);
  auto& layout = win.app->layout;
  layout.docks[DockSide::bottom].open = true;
  win.show(1280, 720);
  EXPECT_TRUE(layout.docks[DockSide::bottom].open);

  win.resize(500, 720);
  ASSERT_EQ(win.screen->shownLayout(), ScreenLayout::compact);
  EXPECT_FALSE(layout.docks[DockSide::bottom].open);
  // The layout save is scheduled, not done at once.
  EXPECT_FALSE(win.store.value("layout").has_value());
  win.timers.advance(AppState::kLayoutWriteDelayMs);
  win.settle();
  ASSERT_TRUE(win.store.value("layout").has_value());
  // Decodes what was written, so that the closed dock is shown to have reached the store and not
  // just the model in memory.
  EXPECT_FALSE(WorkbenchLayout::decode(win.store.value("layout")->toString()).docks[DockSide::bottom].open);

  // The user may open it again: staying compact keeps it open.
  win.app->toggleDock(DockSide::bottom, true);
  win.settle();
  win.resize(520, 700);
  EXPECT_TRUE(layout.docks[DockSide::bottom].open);

  // A new layout object closes it again.
  win.app->resetLayout();
  // The fresh layout gets its bottom dock opened by hand, so that the next rebuild has something
  // to close. If the screen remembered only "already closed once", the dock would stay open here.
  layout.docks[DockSide::bottom].open = true;
  win.app->notify();
  win.settle();
  EXPECT_FALSE(layout.docks[DockSide::bottom].open);

  // Leaving and entering again closes it again.
  win.app->toggleDock(DockSide::bottom, true);
  win.resize(1280, 720);
  // The wide layout leaves the dock open, which makes sure that the close checked next comes from
  // entering compact again.
  EXPECT_TRUE(layout.docks[DockSide::bottom].open);
  win.resize(500, 720);
  EXPECT_FALSE(layout.docks[DockSide::bottom].open);
}

// Takes one key combination and leaves the rest.
class KeyEater : public QWidget {
 public:
  KeyEater(int key, Qt::KeyboardModifiers modifiers, QWidget* parent)
      : QWidget(parent), key_(key), mods_(modifiers) {
    setFocusPolicy(Qt::StrongFocus);
  }
  int eaten = 0;

 protected:
  // Compares the modifiers exactly: an eater of Ctrl+B leaves Ctrl+Shift+B alone. The counter
  // tells the tests whether the key came here and how often.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == key_ && event->modifiers() == mods_) {
      ++eaten;
      event->accept();
      return;
    }
    // An ignored key goes on to the parent widget, and so up to the workbench and its key map.
    // Accepting it here would make the second row of the next test fail.
    event->ignore();
  }

 private:
  int key_;
  Qt::KeyboardModifiers mods_;
};

// Both rows press Ctrl+B. In the first the focused control takes it and the left dock must stay as
// it is; in the second the control wants Ctrl+X instead, so the key passes it by and toggles the
// dock.
TEST(WorkbenchScreen, KeysGoToTheFocusedControlFirstAndThenToTheKeyMap) {
  struct Row {
    const char* what;
    int eats;  // the key the focused control takes; 0: none
    bool toggled;
  };
  const Row rows[] = {
      {"a control that takes Ctrl+B keeps it", Qt::Key_B, false},
      {"a control that leaves it: the key map toggles the left dock", Qt::Key_X, true},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    Workbench& screen = win.show(1280, 720);
    // Made a child of the editor area, so that a key it ignores climbs through the screen's own
    // widgets as a real control's would.
    auto* control = new KeyEater(row.eats, Qt::ControlModifier, screen.wideLayout()->editorArea());
    control->setGeometry(0, 0, 50, 50);
    control->show();
    control->setFocus();
    // Focus can arrive late. A key sent earlier would still reach the control, but not in the
    // state the test is about.
    ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); })) << row.what;
    const bool before = win.app->layout.docks[DockSide::left].open;
    QTest::keyClick(control, Qt::Key_B, Qt::ControlModifier);
    win.settle();
    EXPECT_EQ(win.app->layout.docks[DockSide::left].open != before, row.toggled) << row.what;
    // Exactly one where the control takes the key, none where the key map did: the same press must
    // not be handled on both sides.
    EXPECT_EQ(control->eaten, row.toggled ? 0 : 1) << row.what;
  }
}

// Ctrl+B toggles the left dock when the focus is in the workbench. Here the focus is in the text
// field of a dialog, and the dock must not move behind the dialog.
TEST(WorkbenchScreen, KeysInsideADialogStayThere) {
  ScreenWindow win;
  Workbench& screen = win.show(1280, 720);
  screen.host().askText("Name", "Create", "hint", [](const QString&) {});
  win.settle();
  auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(field, nullptr);
  // Makes sure that the focused field really lies in a dialog; a line edit elsewhere in the window
  // would make the test meaningless.
  ASSERT_NE(DialogRoute::of(field), nullptr);
  const bool before = win.app->layout.docks[DockSide::left].open;
  QTest::keyClick(field, Qt::Key_B, Qt::ControlModifier);
  win.settle();
  EXPECT_EQ(win.app->layout.docks[DockSide::left].open, before);
}

// terminalKey() is asked directly, with events made by hand. False leaves the key to the terminal,
// as for a plain "b"; true means that the workbench took it and ran its command, which the changed
// dock proves.
TEST(WorkbenchScreen, TerminalsHandOnOnlyTheWorkbenchKeys) {
  ScreenWindow win;
  Workbench& screen = win.show(1280, 720);
  const bool before = win.app->layout.docks[DockSide::left].open;
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
  EXPECT_FALSE(screen.terminalKey(plain));
  QKeyEvent bound(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier);
  EXPECT_TRUE(screen.terminalKey(bound));
  win.settle();
  EXPECT_NE(win.app->layout.docks[DockSide::left].open, before);
}

TEST(WorkbenchScreen, ARevealScrollsALiveEditorAndFocusesIt) {
  ScreenWindow win;
  QByteArray text;
  for (int i = 1; i <= 400; ++i) text += "line " + QByteArray::number(i) + "\n";
  // The last one opened is the one shown; the other's editor is never built.
  win.openFolder({{"other.txt", "x\n"}, {"long.txt", text}});
  Workbench& screen = win.show(1280, 720);
  FileTab* tab = win.tab("long.txt");
  ASSERT_NE(tab, nullptr);
  CodeEditor* editor = nullptr;
  // The editor is looked up again on each poll, since it is null until the screen has built it.
  // The assignment inside the condition keeps the pointer for the rest of the test.
  ASSERT_TRUE(waitUntil([&] { return (editor = screen.editorFor(tab->id())) && editor->isVisible(); }));
  ASSERT_EQ(screen.editorFor(win.tab("other.txt")->id()), nullptr);
  ASSERT_EQ(editor->verticalScroll()->value(), 0);
  // Takes the keyboard away from the editor, so that the focus found there later can only come
  // from the reveal.
  screen.setFocus();

  win.app->postReveal(win.path("long.txt"), 300);
  ASSERT_TRUE(waitUntil([&] { return editor->verticalScroll()->value() > 0; }));
  // The keyboard focus sits on a widget inside the editor, so the test asks for an ancestor and
  // not for hasFocus() on the editor itself.
  EXPECT_TRUE(waitUntil([&] { return editor->isAncestorOf(QApplication::focusWidget()); }));

  // A file whose editor was never built, or that is not open: nothing opens, nothing moves.
  const size_t tabs = win.app->tabs.size();
  const QString active = win.app->activeTab()->id();
  win.app->postReveal(win.path("other.txt"), 1);
  win.app->postReveal(win.path("never-opened.txt"), 1);
  win.settle();
  win.settle();
  // Neither reveal may open a tab or change the active one: a reveal works on editors that are
  // already built. The file that is open but was never shown is as much without effect as the one
  // never opened.
  EXPECT_EQ(win.app->tabs.size(), tabs);
  EXPECT_EQ(win.app->activeTab()->id(), active);
}

// A folder with one C file, opened in a shown window: the file's editor once it shows.
CodeEditor* shownCFile(ScreenWindow& win, Workbench& screen) {
  // Needs a window that is already shown, since an editor is built for a tab on display. Gives
  // null when the editor does not show in time, so callers have to check the result before they
  // use it.
  win.openFolder({{"main.c", "int main() { return 0; }\n"}});
  FileTab* tab = win.tab("main.c");
  CodeEditor* editor = nullptr;
  if (tab) waitUntil([&] { return (editor = screen.editorFor(tab->id())) && editor->isVisible(); });
  // The result of the wait above is not kept, so the state is looked at once more: an editor that
  // was found but never became visible counts as none.
  return editor && editor->isVisible() ? editor : nullptr;
}

// With the keyboard in an editor, a chord the key map binds runs and types nothing (the editor
// types any printable text unless Ctrl or Meta is held); one nothing binds is typed.
TEST(WorkbenchScreen, BoundAltChordsRunFromTheEditorWithoutTypingTheirLetter) {
  ScreenWindow win;
  Workbench& screen = win.show(1280, 720);
  CodeEditor* editor = shownCFile(win, screen);
  ASSERT_NE(editor, nullptr);
  FileTab* tab = win.tab("main.c");
  const QString before = tab->controller->text();
  editor->setFocus();
  // isAncestorOf() is false for the widget itself, hence the second comparison for the case that
  // the editor holds the focus directly.
  ASSERT_TRUE(waitUntil([&] { return editor->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == editor; }));
  QWidget* keys = QApplication::focusWidget();
  const bool wrap = win.settings.wordWrap();
  QTest::keyClick(keys, Qt::Key_Z, Qt::AltModifier);
  EXPECT_TRUE(waitUntil([&] { return win.settings.wordWrap() != wrap; })) << "Alt+Z toggles word wrap";
  // What these two chords run is not checked here, only that their letters F and O stay out of the
  // text.
  QTest::keyClick(keys, Qt::Key_F, Qt::ShiftModifier | Qt::AltModifier);
  QTest::keyClick(keys, Qt::Key_O, Qt::ShiftModifier | Qt::AltModifier);
  ScreenWindow::settle();
  EXPECT_EQ(tab->controller->text(), before) << "bound chords type nothing";
  // The counter-check: Alt+Q is bound to nothing and does get typed. Without it the unchanged text
  // above could also mean that no key reached the editor at all.
  QTest::keyClick(keys, Qt::Key_Q, Qt::AltModifier);
  EXPECT_TRUE(waitUntil([&] { return tab->controller->text() != before; })) << "an unbound chord is typed";
}

TEST(WorkbenchScreen, TheEditorMenuOffersAndRunsWhatTheLanguageServersServe) {
  ScreenWindow win;
  Workbench& screen = win.show(1280, 720);
  CodeEditor* editor = shownCFile(win, screen);
  ASSERT_NE(editor, nullptr);
  FileTab* tab = win.tab("main.c");
  ASSERT_TRUE(editor->params().menuEntries);
  // Calls menuEntries() anew for each lookup, because the entries carry the state of the moment
  // they were made. Gives a copy of the row with that label, or nothing when there is no such row;
  // dividers are passed over.
  const auto entry = [&](const QString& label) -> std::optional<MenuEntry> {
    for (const MenuEntry& e : editor->params().menuEntries())
      if (!e.isDivider() && e.label == label) return e;
    return std::nullopt;
  };
  const QStringList served{"Go to Definition", "Show Hover", "Trigger Suggest"};
  for (const QString& row : served) {
    // With no server running the rows are there but disabled; they are not left out of the menu.
    // The first check guards the access to the optional in the second.
    ASSERT_TRUE(entry(row)) << row.toStdString();
    EXPECT_FALSE(entry(row)->enabled) << row.toStdString();
  }
  win.lsp.definitions = true;
  win.lsp.completes = true;
  win.lsp.runningServers = {"clangd"};
  for (const QString& row : served) EXPECT_TRUE(entry(row)->enabled) << row.toStdString();
  // Offset 6 lies inside the word "main": "int " takes offsets 0 to 3, and 6 is between "ma" and
  // "in".
  tab->controller->setSelection(TextSelection::caret(6));  // as the right-click puts it
  entry("Trigger Suggest")->action();
  ASSERT_TRUE(waitUntil([&] { return win.lsp.completionsAsked > 0; }));
  entry("Show Hover")->action();
  ASSERT_TRUE(waitUntil([&] { return win.lsp.hoversAsked > 0; }));
}

TEST(WorkbenchScreen, TheMinimapShowsOnlyInAWindowAtLeast600Wide) {
  ScreenWindow win;
  Workbench& screen = win.show(560, 720);
  CodeEditor* editor = shownCFile(win, screen);
  ASSERT_NE(editor, nullptr);
  EXPECT_FALSE(editor->params().minimap) << "made in a narrow window";
  // The order makes each step a change: off at 560, on at 900, off at 599, on at 600. It is the
  // same editor throughout, so the setting has to reach a living editor and not just a newly made
  // one.
  for (const auto& [width, minimap] : {std::pair{900, true}, std::pair{599, false}, std::pair{600, true}}) {
    screen.resize(width, 720);
    ScreenWindow::settle();
    EXPECT_EQ(editor->params().minimap, minimap) << width;
  }
}

TEST(WorkbenchScreen, PermissionProblemsBecomeToasts) {
  ScreenWindow win;
  Workbench& screen = win.show(1280, 720);
  // Posted on the model, not on the screen: the window has to be listening for it and turn it into
  // an entry of its notification layer.
  win.app->postPermissionProblem("Velmora may not read /secret.");
  ASSERT_TRUE(waitUntil([&] { return !screen.notifications()->entries().empty(); }));
  EXPECT_EQ(screen.notifications()->entries().front().text, "Velmora may not read /secret.");
}

// Hiding is a flag of the screen that outlives changes of the stage: downloading and ready do not
// bring the card back, while asking for updates by hand does. When the stage says there is nothing
// newer, no card is wanted whatever the flag.
TEST(WorkbenchScreen, TheUpdateCardStaysHiddenUntilAskedForAgain) {
  ScreenWindow win;
  Workbench& screen = win.show(1280, 720);
  EXPECT_FALSE(screen.updateCardWanted());
  win.updates.set(UpdateStage::available, "2.0.0");
  win.settle();
  EXPECT_TRUE(screen.updateCardWanted());
  screen.setUpdateCardHidden(true);
  win.updates.set(UpdateStage::downloading, "2.0.0");
  win.settle();
  win.updates.set(UpdateStage::ready, "2.0.0");
  win.settle();
  EXPECT_FALSE(screen.updateCardWanted());
  screen.host().checkForUpdates();
  win.settle();
  EXPECT_TRUE(screen.updateCardWanted());
  win.updates.set(UpdateStage::upToDate, "2.0.0");
  win.settle();
  EXPECT_FALSE(screen.updateCardWanted());
}

// updateCard() is null while no card is wanted, appears as a child of the notification layer with
// the version in its title, and is null again after "Later", which sets the same hidden flag the
// test before set by hand.
TEST(WorkbenchScreen, TheUpdateCardStandsOnTheLayerUntilLater) {
  ScreenWindow win;
  Workbench& screen = win.show(1280, 720);
  EXPECT_EQ(screen.updateCard(), nullptr);
  win.updates.set(UpdateStage::available, "2.0.0");
  win.settle();
  auto* card = qobject_cast<UpdateCard*>(screen.updateCard());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->parentWidget(), screen.notifications());
  EXPECT_TRUE(card->isVisible());
  EXPECT_TRUE(card->title()->text().contains("2.0.0"));
  QTest::mouseClick(card->laterButton(), Qt::LeftButton, {}, card->laterButton()->rect().center());
  win.settle();
  EXPECT_TRUE(screen.updateCardHidden());
  EXPECT_EQ(screen.updateCard(), nullptr);
}

// The card stands at the bottom right, 8 px in from the column's edge, whether
// alone (as at start-up) or under a toast, and all of it shows: it is wider
// than a toast, and its install button must not be cut off at the edge.
TEST(WorkbenchScreen, TheUpdateCardShowsWholeAtTheBottomRight) {
  struct Row {
    const char* what;
    int width;
    bool toastFirst;
    bool downloadCancelled = false;  // the card drew itself again, taller, then back
  };
  const Row rows[] = {
      {"alone", 1280, false},
      {"under a toast", 1280, true},
      {"in a narrow window", 600, true},
      {"after a download was cancelled", 1280, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScreenWindow win;
    Workbench& screen = win.show(row.width, 720);
    if (row.toastFirst) win.app->toast(QStringLiteral("Velmora 2.0.0 is available."));
    win.updates.set(UpdateStage::available, "2.0.0");
    win.settle();
    // Takes the card through another stage and back, so that it changes its height twice. Its
    // place must be worked out again each time; otherwise it would stand where the taller card
    // stood.
    if (row.downloadCancelled) {
      win.updates.set(UpdateStage::downloading, "2.0.0");
      win.settle();
      win.updates.set(UpdateStage::available, "2.0.0");
      win.settle();
    }
    auto* card = qobject_cast<UpdateCard*>(screen.updateCard());
    ASSERT_NE(card, nullptr);
    // The card's own geometry is relative to the notification layer, so it is mapped into the
    // screen's coordinates before it is measured against the window's edges.
    const QRect placed(card->mapTo(&screen, QPoint()), card->size());
    // QRect::right() is the last pixel inside, hence the + 1. The card ends 14 px before the
    // window's edge: 6 up to the edge of the column and 8 within it, so at 1266 in a window 1280
    // wide.
    EXPECT_EQ(placed.right() + 1, screen.width() - 6 - 8);
    EXPECT_EQ(placed.bottom() + 1, screen.height() - screen.toastOffset());
    QWidget* layer = screen.notifications();
    // A child widget is cut off at its parent's bounds, so the layer has to be large enough for
    // the whole card, which is wider than a toast.
    EXPECT_TRUE(layer->rect().contains(card->geometry()));
    // Beside the column the pointer reaches the views beneath.
    QWidget* hit = screen.childAt(QPoint(100, 300));
    EXPECT_TRUE(hit && hit != layer && !layer->isAncestorOf(hit));
    // Checked button by button: each has to lie within the card and within the window, as a card
    // in the right place could still have a button pushed past its edge.
    for (QWidget* button : {card->notesButton(), card->laterButton(), card->installButton()}) {
      const QRect shown(button->mapTo(&screen, QPoint()), button->size());
      EXPECT_TRUE(placed.contains(shown));
      EXPECT_TRUE(screen.rect().contains(shown));
    }
  }
}

// The offset is the distance kept free at the bottom. Wide and medium share 40, compact needs 84
// for its taller navigation bar. With the keyboard up that bar is gone and 60 is enough; the 300
// px of the keyboard are not part of the figure.
TEST(WorkbenchScreen, ToastsClearTheBarsOfEachLayout) {
  struct Row {
    const char* what;
    int width;
    int inset;
    int offset;
  };
  const Row rows[] = {
      {"wide", 1280, 0, 40},
      {"medium", 700, 0, 40},
      {"compact, over the navigation bar", 400, 0, 84},
      {"compact with the keyboard up", 400, 300, 60},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    Workbench::setDesktopWindowsForTest(false);
    Workbench& screen = win.show(row.width, 800);
    screen.setKeyboardInsetForTest(row.inset);
    EXPECT_EQ(screen.toastOffset(), row.offset) << row.what;
  }
}

TEST(WorkbenchScreen, TheStatusBarCarriesTheExtensionsItems) {
  ScreenWindow win;
  Workbench& screen = win.show(1280, 800);
  // Feeds the notifications in where those of the extension host arrive, so no host has to run.
  // The alignment field decides which of the two item rows takes the item.
  win.app->vscode.onNotification(
      "velmora/statusBar",
      JsonNode::object({{"id", "l"}, {"text", "Left item"}, {"alignment", "left"}, {"visible", true}}));
  win.app->vscode.onNotification(
      "velmora/statusBar",
      JsonNode::object({{"id", "r"}, {"text", "Right item"}, {"alignment", "right"}, {"visible", true}}));
  ScreenWindow::settle();
  // Found by object name, since both rows are of the same class and the type alone could not tell
  // left from right.
  auto* left = dynamic_cast<VsCodeStatusItems*>(screen.findChild<QWidget*>("vscodeStatusLeft"));
  auto* right = dynamic_cast<VsCodeStatusItems*>(screen.findChild<QWidget*>("vscodeStatusRight"));
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(left->shown(), QStringList{"item: Left item"});
  EXPECT_EQ(right->shown(), QStringList{"item: Right item"});
  EXPECT_TRUE(left->isVisible());
}

TEST(WorkbenchScreen, TheBarsFollowTheNewestRunAndTheProblems) {
  ScreenWindow win;
  Workbench& screen = win.show(1280, 800);
  // In the left dock the Problems view has an activity button, which carries the count.
  win.app->dockItem(ViewIds::problems, DockSide::left);
  ScreenWindow::settle();
  auto* status = screen.findChild<StatusBar*>();
  auto* activity = screen.findChild<ActivityBar*>();
  ASSERT_NE(status, nullptr);
  ASSERT_NE(activity, nullptr);
  EXPECT_EQ(status->text(StatusBar::Item::run), "Ready");
  // A language server runs with the window, and the bar does not call that a running program.
  RunSessionOptions serverKind;
  serverKind.kind = SessionKind::languageServer;
  // A session like any other except for its kind. The status bar has to skip it when it looks for
  // the newest run, or it would read "Running" as long as the window is open.
  auto server = std::make_shared<RunSession>(::localLauncher(), RunnerTraits{}, LaunchSpec{}, "clangd", serverKind);
  win.app->addSession(server);
  server->attach(nullptr);
  ScreenWindow::settle();
  EXPECT_EQ(status->text(StatusBar::Item::run), "Ready");
  RunnerTraits traits;
  traits.problemPattern = QStringLiteral("^(?<file>[^:]+):(?<line>\\d+): error");
  auto session = std::make_shared<RunSession>(::localLauncher(), traits, LaunchSpec{}, "build");
  win.app->addSession(session);
  // Attached without a process, the session still counts as running, so the test can write its
  // output and end it by hand.
  session->attach(nullptr);
  ASSERT_TRUE(waitUntil([&] { return status->text(StatusBar::Item::run) == "Running"; }));
  // Two lines that match the pattern in one piece of output: the status bar's count and the badge
  // on the activity button both have to reach 2.
  session->log("src/a.c:3: error: nope\nsrc/b.c:4: error: nope too\n", OutputKind::stderr_);
  ASSERT_TRUE(waitUntil([&] { return status->text(StatusBar::Item::problems) == "2 problems"; }));
  ASSERT_NE(activity->button(ViewIds::problems), nullptr);
  ASSERT_TRUE(waitUntil([&] { return activity->button(ViewIds::problems)->badge() == 2; }));
  // The number is the exit code, and the status bar repeats it as the result of the newest run.
  session->end(2);
  ASSERT_TRUE(waitUntil([&] { return status->text(StatusBar::Item::run) == "Last run exited with 2"; }));
}

// Gives the first visible button with exactly this label, or null. Hidden ones are passed over, so
// polling for the result waits until the question is really on the screen.
TarnButton* buttonLabelled(QWidget* root, const QString& label) {
  for (auto* b : root->findChildren<TarnButton*>())
    if (b->params().label == label && b->isVisible()) return b;
  return nullptr;
}

// Closing with a changed file goes in two steps: the first close() is refused and puts up a
// question, and the answer decides. "Save" writes and closes, "Don't save" closes and leaves the
// disk alone, "Cancel" keeps both the window and the change.
TEST(WorkbenchScreen, ClosingTheWindowAsksAboutChangedFilesAndLosesNothing) {
  struct Row {
    const char* what;
    const char* answer;  // the button pressed
    bool closes;
    QByteArray onDisk;
    bool stillDirty;
  };
  const Row rows[] = {
      {"save: written, then closed", "Save", true, "edited\n", false},
      {"don't save: closed, the file as it was", "Don't save", true, "first\n", true},
      {"cancel: the window stays with the change", "Cancel", false, "first\n", true},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    win.openFolder({{"a.txt", "first\n"}});
    Workbench& screen = win.show(1280, 720);
    FileTab* tab = win.tab("a.txt");
    ASSERT_NE(tab, nullptr) << row.what;
    // Edits through the controller, as typing would, with the caret at the start and nothing being
    // composed. The tab is now dirty while the disk still holds "first".
    tab->controller->setValue(EditingValue{"edited\n", TextSelection::caret(0), TextRange{}});
    win.settle();
    ASSERT_TRUE(tab->dirty()) << row.what;

    // The first request is held while the question is up.
    EXPECT_FALSE(screen.close()) << row.what;
    EXPECT_TRUE(screen.isVisible()) << row.what;
    TarnButton* button = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (button = buttonLabelled(&screen, row.answer)) != nullptr; }))
        << row.what;
    QTest::mouseClick(button, Qt::LeftButton);
    // A close that must come is polled for with the usual limit. That none comes can only be
    // watched for a while, so the other branch waits 300 ms and expects the poll to fail.
    if (row.closes)
      EXPECT_TRUE(waitUntil([&] { return !screen.isVisible(); })) << row.what;
    else
      EXPECT_FALSE(waitUntil([&] { return !screen.isVisible(); }, 300)) << row.what;
    EXPECT_EQ(testing_support::readFile(win.path("a.txt")), row.onDisk) << row.what;
    // The tab lives on with the window, its text whatever was answered.
    ASSERT_NE(win.tab("a.txt"), nullptr) << row.what;
    // After "Don't save" the tab is still dirty although the window has closed: the answer lets
    // the window go but does not put the old text back.
    EXPECT_EQ(win.tab("a.txt")->dirty(), row.stillDirty) << row.what;
    EXPECT_EQ(win.tab("a.txt")->controller->text(), "edited\n") << row.what;
  }
}

// An update ends the window as a close by the user would: the question about
// changed files first, and nothing ends when the user keeps the window.
TEST(WorkbenchScreen, AnUpdateClosesTheWindowThroughItsOwnClosePath) {
  struct Row {
    const char* what;
    const char* answer;
    bool closes;
    QByteArray onDisk;
  };
  const Row rows[] = {
      {"save: written, then closed", "Save", true, "edited\n"},
      {"cancel: the window and the process stay", "Cancel", false, "first\n"},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    win.openFolder({{"a.txt", "first\n"}});
    Workbench& screen = win.show(1280, 720);
    // The window registers its way of closing with the update service when it is shown; without it
    // the update would have nothing to call.
    ASSERT_TRUE(win.updates.closer()) << row.what;
    FileTab* tab = win.tab("a.txt");
    tab->controller->setValue(EditingValue{"edited\n", TextSelection::caret(0), TextRange{}});
    win.settle();
    // Empty until the close has been decided, then true or false, so "no answer yet" and "the
    // window stays" can be told apart. It is shared because the detached coroutine and the test
    // both hold it.
    auto closed = std::make_shared<std::optional<bool>>();
    // The coroutine takes what it needs as parameters and captures nothing. Parameters are copied
    // into the coroutine's frame, while captures would live in the lambda object, which is gone at
    // the end of this statement although the coroutine is still waiting for the answer.
    asynckit::detach([](UpdateService::Closer closer, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
      QCoro::Task<bool> closing = closer();
      *out = co_await std::move(closing);
    }(win.updates.closer(), closed), "closing for an update");
    TarnButton* button = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (button = buttonLabelled(&screen, row.answer)) != nullptr; })) << row.what;
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return closed->has_value(); })) << row.what;
    // Two steps of access: through the shared pointer to the optional, then to its value. The wait
    // above guarantees that there is one.
    EXPECT_EQ(**closed, row.closes) << row.what;
    EXPECT_EQ(waitUntil([&] { return !screen.isVisible(); }, row.closes ? testing_support::kEndStateMs : 300),
              row.closes)
        << row.what;
    EXPECT_EQ(testing_support::readFile(win.path("a.txt")), row.onDisk) << row.what;
  }
}

// The account button depends on the window alone, while the settings section needs the settings
// page to be open. Without an account neither may exist, not even hidden, as findChild() finds
// hidden widgets too.
TEST(WorkbenchScreen, TheAccountButtonAndSectionStandWhereTheWindowHasAnAccount) {
  for (const bool withAccount : {false, true}) {
    ScreenWindow win(withAccount);
    Workbench& screen = win.show(1280, 720);
    EXPECT_EQ(screen.findChild<AccountButton*>() != nullptr, withAccount) << withAccount;
    win.app->openSettings();
    win.settle();
    // The same poll serves both cases: it waits in full for a section that must appear, and 300 ms
    // for one that must not.
    EXPECT_EQ(waitUntil([&] { return screen.findChild<AccountSettings*>() != nullptr; },
                        withAccount ? testing_support::kEndStateMs : 300),
              withAccount)
        << withAccount;
  }
}

// Stands in for the multi-window layer: like it, an application-wide filter
// takes every close of the window it manages and starts its own close there.
class ClosingLayer : public QObject {
 public:
  // Installed on the application, the filter sees events of any widget, and sees them before
  // filters set on the widget itself.
  explicit ClosingLayer(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~ClosingLayer() override { qApp->removeEventFilter(this); }
  int requests = 0;

 protected:
  // Touches nothing but close events of its own window. Ignoring the event keeps the window open,
  // and returning true stops it from going any further, so the count is the number of closes that
  // got as far as the layer.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o != window_ || e->type() != QEvent::Close) return false;
    e->ignore();
    ++requests;
    return true;
  }

 private:
  QWidget* window_;
};

// In the program the screen lies inside the layer's window, and the layer
// closes that window on any close request it sees: the question has to come
// before the layer hears of it, from the caption's button (a widget close)
// and from the window manager (a close of the native window).
TEST(WorkbenchScreen, TheCloseReachesTheWindowLayerOnlyAfterTheAnswer) {
  struct Row {
    const char* what;
    bool byWindowManager;
    const char* answer;
    bool layerTold;
    QByteArray onDisk;
  };
  const Row rows[] = {
      {"caption button, save", false, "Save", true, "edited\n"},
      {"caption button, cancel", false, "Cancel", false, "first\n"},
      {"window manager, save", true, "Save", true, "edited\n"},
      {"window manager, cancel", true, "Cancel", false, "first\n"},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    win.openFolder({{"a.txt", "first\n"}});
    QWidget top;
    top.resize(1280, 720);
    auto* layout = new QVBoxLayout(&top);
    layout->setContentsMargins(0, 0, 0, 0);
    // Here the screen is a child inside another window, so it does not receive the close itself
    // and has to catch the one meant for its parent window.
    auto* screen = new Workbench(*win.app, &top);
    layout->addWidget(screen);
    ClosingLayer layer(&top);
    top.show();
    win.settle();
    FileTab* tab = win.tab("a.txt");
    ASSERT_NE(tab, nullptr) << row.what;
    tab->controller->setValue(EditingValue{"edited\n", TextSelection::caret(0), TextRange{}});
    win.settle();

    // Two ways into the same question: through the native window, as the window manager does it,
    // or through the widget, as the caption's button does it. Both have to be held back.
    if (row.byWindowManager)
      top.windowHandle()->close();
    else
      top.close();
    TarnButton* button = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (button = buttonLabelled(&top, row.answer)) != nullptr; }))
        << row.what << ": no question before the close went on";
    // The question is up and the layer has heard nothing. Were the count 1 here, the layer would
    // be closing the window while the user is still being asked.
    EXPECT_EQ(layer.requests, 0) << row.what;
    QTest::mouseClick(button, Qt::LeftButton);
    // After "Save" the close is sent on once, and the layer must see exactly that one. After
    // "Cancel" it must not see any, which takes a wait of 300 ms to show.
    if (row.layerTold)
      EXPECT_TRUE(waitUntil([&] { return layer.requests == 1; })) << row.what;
    else
      EXPECT_FALSE(waitUntil([&] { return layer.requests > 0; }, 300)) << row.what;
    EXPECT_EQ(testing_support::readFile(win.path("a.txt")), row.onDisk) << row.what;

    // Once answered, the next request asks again.
    if (!row.layerTold) {
      // A cancelled close must not count as an answer for the next one, which has to put up the
      // question again before the layer hears of it.
      top.close();
      EXPECT_TRUE(waitUntil([&] { return buttonLabelled(&top, "Save") != nullptr; })) << row.what;
      EXPECT_EQ(layer.requests, 0) << row.what;
    }
    // Removed while the layer, the outer window and the model are still alive. Deleting a child
    // takes it off its parent's list, so the outer window does not delete it a second time.
    delete screen;
  }
}

TEST(WorkbenchScreen, AWindowWithoutChangesClosesAndWritesWhatIsPending) {
  ScreenWindow win;
  win.openFolder({{"a.txt", "first\n"}});
  Workbench& screen = win.show(1280, 720);
  // Changes the model and schedules the write. The test never moves the timers forward, so the
  // size can reach the store only because closing writes what is pending.
  win.app->layout.docks[DockSide::left].size = 333;
  win.app->layoutChanged();
  // Proves that 333 is not stored yet; otherwise the check after the close would pass without any
  // write. The first operand guards against an empty store.
  ASSERT_FALSE(win.store.value("layout") &&
               WorkbenchLayout::decode(win.store.value("layout")->toString()).docks[DockSide::left].size ==
                   333);
  screen.close();
  ASSERT_TRUE(waitUntil([&] { return !screen.isVisible(); }));
  ASSERT_TRUE(win.store.value("layout").has_value());
  EXPECT_EQ(WorkbenchLayout::decode(win.store.value("layout")->toString()).docks[DockSide::left].size, 333);
}

// The question stays open while the list of tabs changes, so the answer has to be applied to the
// tab it was asked about and not to whatever stands at the index remembered from before.
TEST(WorkbenchScreen, ClosingAChangedTabAsksAndClosesTheRightTab) {
  ScreenWindow win;
  win.openFolder({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  Workbench& screen = win.show(1280, 720);
  FileTab* a = win.tab("a.txt");
  a->controller->setValue(EditingValue{"changed\n", TextSelection::caret(0), TextRange{}});
  win.settle();
  const int index = int(
      std::find_if(win.app->tabs.begin(), win.app->tabs.end(), [&](const auto& t) { return t.get() == a; }) -
      win.app->tabs.begin());
  // The host closes by index and asks first because the file is changed; nothing is closed until
  // the answer is in.
  screen.host().closeTab(index);
  TarnButton* save = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (save = buttonLabelled(&screen, "Save")) != nullptr; }));
  // The other tab goes while the question is up: the indices move.
  win.app->closeTab(int(std::find_if(win.app->tabs.begin(), win.app->tabs.end(),
                                     [&](const auto& t) { return t->id() == win.tab("b.txt")->id(); }) -
                        win.app->tabs.begin()));
  QTest::mouseClick(save, Qt::LeftButton);
  // The changed file's tab is gone and, as the next check shows, its text was written first: the
  // save went to the right tab as well.
  ASSERT_TRUE(waitUntil([&] { return win.tab("a.txt") == nullptr; }));
  EXPECT_EQ(testing_support::readFile(win.path("a.txt")), "changed\n");
}

// Walks through the destinations of the bar in one window, each step starting from where the last
// one ended. Selecting changes the model, and the settle after it lets the widgets catch up before
// they are looked at.
TEST(WorkbenchScreen, TheCompactNavigationBar) {
  ScreenWindow win;
  Workbench::setDesktopWindowsForTest(false);
  Workbench& screen = win.show(400, 800);
  CompactLayout* compact = screen.compactLayout();
  ASSERT_NE(compact, nullptr);
  EXPECT_EQ(compact->switcherText(), "Velmora");
  // With no file open the menu is not empty but holds a single disabled row that says so.
  const auto empty = compact->tabMenu();
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].label, "No open files");
  EXPECT_FALSE(empty[0].enabled);

  // Output twice opens and closes the panel, 48 % of the height.
  compact->select(CompactLayout::output);
  win.settle();
  ASSERT_TRUE(compact->panelOpen());
  EXPECT_EQ(compact->selectedDestination(), CompactLayout::output);
  // 0.48 * 800 = 384; the panel's share is taken from the whole height of the window.
  EXPECT_EQ(compact->panel()->height(), int(0.48 * 800));
  compact->select(CompactLayout::output);
  win.settle();
  EXPECT_FALSE(compact->panelOpen());
  EXPECT_FALSE(compact->panel()->isVisible());

  // Code with only the settings page open closes it: the empty editor shows.
  compact->select(CompactLayout::settings);
  win.settle();
  EXPECT_EQ(compact->selectedDestination(), CompactLayout::settings);
  compact->select(CompactLayout::code);
  win.settle();
  EXPECT_TRUE(win.app->tabs.empty());
  EXPECT_EQ(compact->selectedDestination(), CompactLayout::code);

  // Agent covers the screen with the agents panel; its Hide, or any other destination, clears it.
  compact->select(CompactLayout::agent);
  win.settle();
  EXPECT_EQ(compact->selectedDestination(), CompactLayout::agent);
  ASSERT_NE(compact->agentsPanel(), nullptr);
  EXPECT_TRUE(compact->agentsPanel()->isVisible());
  // The panel covers the body and no more, so the navigation bar stays in reach to leave it by.
  EXPECT_EQ(compact->agentsPanel()->geometry(), compact->body()->geometry());
  auto* agents = compact->agentsPanel()->findChild<AgentsView*>();
  ASSERT_NE(agents, nullptr);
  EXPECT_TRUE(agents->phone());
  compact->select(CompactLayout::output);
  win.settle();
  EXPECT_FALSE(win.app->agents().phone());
  EXPECT_EQ(compact->agentsPanel(), nullptr);
  EXPECT_EQ(compact->selectedDestination(), CompactLayout::output);
  // The panel is open at this point, so selecting output again closes it. Agent is then chosen
  // from a plain code view, and hiding it must lead back to code.
  compact->select(CompactLayout::output);
  compact->select(CompactLayout::agent);
  win.settle();
  ASSERT_NE(compact->agentsPanel(), nullptr);
  win.app->agents().togglePhone(false);  // what the panel's Hide does
  win.settle();
  EXPECT_EQ(compact->agentsPanel(), nullptr);
  EXPECT_EQ(compact->selectedDestination(), CompactLayout::code);

  // With the keyboard up the navigation bar gives way.
  screen.setKeyboardInsetForTest(300);
  EXPECT_FALSE(compact->navigationBar()->isVisible());
  screen.setKeyboardInsetForTest(0);
  EXPECT_TRUE(compact->navigationBar()->isVisible());
}

// A scheme switch while the window runs repaints every open view in the new scheme at once:
// each view's middle is as light as in a window that opened in it.
TEST(WorkbenchScreen, ASchemeSwitchTakesEveryOpenViewAlong) {
  // Mean lightness, 0 to 255, of the middle of a view: from a quarter to three quarters of its
  // width and height, at every third pixel both ways. The whole window is grabbed, so a view that
  // is partly see-through is measured with its background. Gives -1 when the view is too small to
  // hold a sample.
  const auto lightness = [](QWidget* view) {
    QWidget* window = view->window();
    const QImage shot = window->grab().toImage();
    const QRect r(view->mapTo(window, QPoint(0, 0)), view->size());
    long sum = 0, n = 0;
    for (int y = r.top() + r.height() / 4; y < r.bottom() - r.height() / 4; y += 3)
      for (int x = r.left() + r.width() / 4; x < r.right() - r.width() / 4; x += 3) {
        sum += QColor(shot.pixel(x, y)).lightness();
        ++n;
      }
    return n ? int(sum / n) : -1;
  };
  for (const auto& [from, to] : {std::pair{"tesselo-night", "tesselo-day"}, std::pair{"tesselo-day", "tesselo-night"}}) {
    ScreenWindow win;
    testing_support::run(win.settings.setThemeId(from));
    ASSERT_TRUE(waitUntil([&] { return win.app->colors().dark() == (QString(from) == "tesselo-night"); }));
    // The scheme in the settings and the theme of the application are set separately, so the test
    // puts the second in line with the first, here and after the switch.
    applyTheme(*qApp, win.app->colors().toThemeData());
    win.openFolder({{"a.md", "# A\n\nSome text.\n"}});
    Workbench& screen = win.show(1280, 720);
    // As the program's window: its background colour, given once at start, is its palette's.
    QPalette framePalette = screen.window()->palette();
    // Given once and not renewed after the switch, on purpose: a view that lets the window's own
    // background through would keep the old lightness and fail below.
    framePalette.setColor(QPalette::Window, QColor::fromRgba(win.app->colors().dark() ? 0xFF1B1D23 : 0xFFF4F5F7));
    screen.window()->setPalette(framePalette);
    screen.window()->setAutoFillBackground(true);
    // The settings page in a group of its own beside the Markdown file.
    win.app->openSettings();
    win.settle();
    screen.host().splitActive(DropEdge::right);
    win.settle();
    // Looks the views up at each call, since a switch may build them anew. Of several Markdown
    // previews the visible one counts; if none shows, the entry is null and the caller's check
    // reports it.
    const auto views = [&] {
      QList<std::pair<const char*, QWidget*>> out;
      out.append({"settings page", screen.findChild<QWidget*>("settingsPage")});
      out.append({"agents view", screen.findChild<AgentsView*>()});
      MarkdownPreview* preview = nullptr;
      for (auto* p : screen.findChildren<MarkdownPreview*>())
        if (p->isVisible()) preview = p;
      out.append({"Markdown preview", preview});
      return out;
    };
    QList<int> before;
    for (const auto& [what, view] : views()) {
      ASSERT_NE(view, nullptr) << what;
      before.append(lightness(view));
    }
    const bool wasDark = win.app->colors().dark();
    testing_support::run(win.settings.setThemeId(to));
    ASSERT_TRUE(waitUntil([&] { return win.app->colors().dark() != wasDark; }));
    applyTheme(*qApp, win.app->colors().toThemeData());
    win.settle();
    int i = 0;
    for (const auto& [what, view] : views()) {
      const int now = lightness(view);
      // The mean has to move by more than 60 in the right direction. A view at 40 in the dark
      // scheme must come out above 100; a small shift from a few recoloured controls is not
      // enough.
      if (wasDark) EXPECT_GT(now, before[i] + 60) << what << " stays dark: " << before[i] << " -> " << now;
      else EXPECT_LT(now, before[i] - 60) << what << " stays light: " << before[i] << " -> " << now;
      ++i;
    }
  }
  // The theme belongs to the application, which the tests share, so the dark one is put back for
  // those that follow.
  applyTheme(*qApp, TarnThemeData(nightScheme()));
}

// With a file open, "code" brings that file to the front and leaves the settings page open beside
// it: still two tabs. Closing the page is kept for the case that no file is open.
TEST(WorkbenchScreen, CompactCodeActivatesAFileRatherThanClosing) {
  ScreenWindow win;
  Workbench::setDesktopWindowsForTest(false);
  win.openFolder({{"a.txt", "a\n"}});
  Workbench& screen = win.show(400, 800);
  CompactLayout* compact = screen.compactLayout();
  win.tab("a.txt")->controller->setValue(EditingValue{"b\n", TextSelection::caret(0), TextRange{}});
  win.app->openSettings();
  win.settle();
  compact->select(CompactLayout::code);
  win.settle();
  EXPECT_EQ(win.app->activeFile(), win.tab("a.txt"));
  EXPECT_EQ(win.app->tabs.size(), 2u);
  // A changed file shows a dot in the switcher's menu.
  const auto menu = compact->tabMenu();
  ASSERT_EQ(menu.size(), 2u);
  // A changed file's label is its name, two spaces and a bullet. The check mark follows the active
  // tab, so the settings row after it is unchecked.
  EXPECT_EQ(menu[0].label, "a.txt  \u2022");
  EXPECT_EQ(menu[0].checked, true);
  EXPECT_EQ(menu[1].checked, false);
  EXPECT_TRUE(compact->findButton()->isVisible());
}

TEST(WorkbenchScreen, TheDrawerOpensForTheSideViewsOfTheCompactLayout) {
  ScreenWindow win;
  Workbench::setDesktopWindowsForTest(false);
  Workbench& screen = win.show(400, 800);
  CompactLayout* compact = screen.compactLayout();
  EXPECT_FALSE(compact->drawer()->isVisible());
  screen.host().toggleView(ViewIds::search);
  win.settle();
  EXPECT_EQ(win.app->sideView, SideView::search);
  EXPECT_TRUE(compact->drawer()->isVisible());
  EXPECT_EQ(compact->drawer()->width(), CompactLayout::kDrawerWidth);
  // Near the right edge of a window 400 px wide, beside the drawer. It closes at once, so no
  // settle is needed before the check.
  QTest::mouseClick(compact->drawerScrim(), Qt::LeftButton, {}, QPoint(380, 400));
  EXPECT_FALSE(compact->drawer()->isVisible());
  // Widening leaves the drawer behind.
  screen.host().toggleSide(DockSide::left);
  win.settle();
  EXPECT_TRUE(compact->drawer()->isVisible());
  win.resize(1280, 800);
  // The compact layout is taken down altogether, and the drawer with it; nothing of it is left to
  // lie over the wide layout.
  EXPECT_EQ(screen.compactLayout(), nullptr);
  ASSERT_NE(screen.wideLayout(), nullptr);
  EXPECT_TRUE(screen.wideLayout()->isVisible());
}

}  // namespace

namespace {

// Stands in for starting a shell: awaiting it throws, so no process is made, while the session
// itself is still created and can be counted.
QCoro::Task<std::shared_ptr<ShellProcess>> noShell(ShellStart) {
  throw std::runtime_error("no shells in these tests");
  // Never reached, but needed: it makes the function a coroutine. Without it the exception would
  // be thrown at the call itself and not when the task is awaited.
  co_return std::shared_ptr<ShellProcess>();
}

// One command with three outcomes: make a session when there is none, show the view when it is
// hidden, or close the bottom dock when the view shows there. In the editor area nothing can be
// folded away, so the terminal stays and the bottom dock is left alone.
TEST(ScreenHostTest, TerminalToggleShowsCreatesOrHides) {
  struct Row {
    const char* what;
    int sessionsBefore;
    std::optional<DockSide> terminalIn;  // none: the editor area
    bool bottomOpen;
    int sessionsAfter;
    bool showing;
    bool bottomOpenAfter;
  };
  const Row rows[] = {
      {"no terminal: one is made and shown", 0, DockSide::bottom, false, 1, true, true},
      {"hidden: shown, none made", 1, DockSide::bottom, false, 1, true, true},
      {"showing in the bottom dock: the dock closes", 1, DockSide::bottom, true, 1, false, false},
      {"showing in the editor area: it stays, and so does the bottom dock", 1, std::nullopt, true, 1, true,
       true},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    win.terminals.setShellStarter(noShell);
    win.openFolder({{"a.txt", "a\n"}});
    for (int i = 0; i < row.sessionsBefore; ++i) win.terminals.create(win.folder, QString());
    auto& layout = win.app->layout;
    layout.docks[DockSide::bottom].open = row.bottomOpen;
    // Sets the starting place before the window shows. Without a dock the view goes into the first
    // editor group; in an open dock it is revealed, since an open dock alone could have another
    // view in front.
    if (!row.terminalIn)
      layout.add(layout.editorGroups().first(), ViewIds::terminal);
    else if (row.bottomOpen)
      win.app->revealView(ViewIds::terminal);
    Workbench& screen = win.show(1280, 720);
    screen.host().toggleTerminal();
    win.settle();
    EXPECT_EQ(win.terminals.sessions().size(), row.sessionsAfter) << row.what;
    EXPECT_EQ(win.app->isViewShowing(ViewIds::terminal), row.showing) << row.what;
    EXPECT_EQ(layout.docks[DockSide::bottom].open, row.bottomOpenAfter) << row.what;
    if (row.sessionsBefore == 0) {
      // A terminal made by the toggle starts in the open folder.
      EXPECT_EQ(win.terminals.sessions().first()->cwd, win.folder) << row.what;
    }
  }
}

TEST(ScreenHostTest, TerminalsOfAScratchWorkspaceStartAtHome) {
  ScreenWindow win;
  win.terminals.setShellStarter(noShell);
  testing_support::run(win.app->openBrowserWorkspace());
  Workbench& screen = win.show(1280, 720);
  screen.host().newTerminal();
  win.settle();
  ASSERT_EQ(win.terminals.sessions().size(), 1);
  // A scratch workspace has no folder on disk that a shell could start in, so the session carries
  // no directory at all.
  EXPECT_EQ(win.terminals.sessions().first()->cwd, std::nullopt);
  EXPECT_TRUE(win.app->isViewShowing(ViewIds::terminal));
  EXPECT_TRUE(screen.host().terminalActive());
  screen.host().killTerminal();
  win.settle();
  EXPECT_TRUE(win.terminals.sessions().isEmpty());
  EXPECT_FALSE(screen.host().terminalActive());
}

TEST(ScreenHostTest, OpeningAPathFromThePicker) {
  struct Row {
    const char* what;
    bool folder;
    const char* picked;  // relative to the fixture's folder; "" for the folder itself
    int tabs;
  };
  const Row rows[] = {
      {"a folder opens as the workspace", true, "", 0},
      {"a file opens with its folder", false, "a.txt", 1},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    testing_support::writeFile(win.path("a.txt"), "a\n");
    Workbench& screen = win.show(1280, 720);
    QList<bool> asked;
    // Replaces the file dialog: it notes which kind was asked for and answers at once. The answer
    // holds the name, the path, a reader for files known by their bytes and an error text; the
    // last two are not used here.
    screen.host().setPathPicker([&](QWidget*, const PathRequest& request, std::function<void(const ScreenHost::Picked&)> then) {
      const bool folder = request.folder;
      asked.append(folder);
      const QString path = QString(row.picked).isEmpty() ? win.folder : win.path(row.picked);
      then({QFileInfo(path).fileName(), path, nullptr, std::nullopt});
    });
    if (row.folder)
      screen.host().openFolder();
    else
      screen.host().openFile();
    ASSERT_TRUE(waitUntil([&] {
      return win.app->workspaceRoot() == win.folder && int(win.app->tabs.size()) == row.tabs;
    })) << row.what;
    // Comparing the whole list also proves that the picker was called once, and for the right
    // kind.
    EXPECT_EQ(asked, QList<bool>{row.folder}) << row.what;
  }
}

// The program's own picker is a file dialog inside the window (a second window of the process
// over the first painted black without a compositor): what is chosen in it is opened, and a
// cancelled one opens nothing.
TEST(ScreenHostTest, TheFileDialogPicksInsideTheWindow) {
  struct Row {
    const char* what;
    bool choose;
    int tabs;
  };
  const Row rows[] = {
      {"a chosen file opens", true, 1},
      {"a cancelled dialog opens nothing", false, 0},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    testing_support::writeFile(win.path("a.txt"), "a\n");
    testing_support::run(win.app->openFolderPath(win.folder));
    Workbench& screen = win.show(1280, 720);
    screen.host().openFile();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = screen.window()->findChild<QFileDialog*>()) && dialog->isVisible(); }))
        << row.what;
    // isWindow() is false for a plain child widget, which is how the dialog stays inside the
    // window; the next line checks that it also hangs below this one.
    EXPECT_FALSE(dialog->isWindow()) << row.what;
    EXPECT_TRUE(screen.window()->isAncestorOf(dialog)) << row.what;
    if (row.choose) {
      dialog->setDirectory(win.folder);
      dialog->selectFile(win.path("a.txt"));
      // Called by name through the meta-object, because QFileDialog declares accept() as
      // protected.
      QMetaObject::invokeMethod(dialog, "accept");
      ASSERT_TRUE(waitUntil([&] { return win.app->activeFile() && win.app->activeFile()->path == win.path("a.txt"); }))
          << row.what;
    } else {
      dialog->reject();
    }
    // The dialog has to be gone and not merely hidden, both after a choice and after a cancel, so
    // that repeated use leaves no dialogs behind in the window.
    ASSERT_TRUE(waitUntil([&] { return !screen.window()->findChild<QFileDialog*>(); })) << row.what;
    EXPECT_EQ(int(win.app->tabs.size()), row.tabs) << row.what;
  }
}

// The number goes before the last extension: "a.tar.gz" becomes "a.tar-2.gz". Without an extension
// it goes to the end, and a dot at the very start does not begin one, so ".env" becomes ".env-2".
TEST(ScreenHostTest, NumberedCopyNames) {
  const std::tuple<const char*, int, const char*> rows[] = {
      {"notes.txt", 2, "notes-2.txt"}, {"notes.txt", 3, "notes-3.txt"}, {"README", 2, "README-2"},
      {".env", 2, ".env-2"},           {"a.tar.gz", 2, "a.tar-2.gz"},
  };
  for (const auto& [name, counter, expected] : rows) EXPECT_EQ(numberedCopyName(name, counter), expected) << name;
}

// File > Open: a file on disk opens as a tab of the open folder wherever it lies; without a disk
// folder its own folder opens. A file known only by its bytes is copied into the scratch
// workspace under a free name, unless it looks binary.
TEST(ScreenHostTest, OpeningAPickedFile) {
  ScreenWindow win;
  win.openFolder({{"a.txt", "a\n"}});
  QTemporaryDir elsewhereDir;
  const QString elsewhereRoot = QDir::cleanPath(elsewhereDir.path());
  const QString far = elsewhereRoot + "/far.txt";
  testing_support::writeFile(far, "far\n");
  Workbench& screen = win.show(1280, 720);
  // The answer the picker gives next. The picker below holds it by reference, so a step fills it
  // in and then calls openFile().
  ScreenHost::Picked next;
  screen.host().setPathPicker(
      [&](QWidget*, const PathRequest&, std::function<void(const ScreenHost::Picked&)> then) { then(next); });
  // Makes the reader of a file known only by its bytes: a function whose task yields them when
  // awaited, with no path on disk involved.
  const auto bytes = [](QByteArray b) { return [b]() -> QCoro::Task<QByteArray> { co_return b; }; };
  QStringList notices;
  QObject::connect(win.app.get(), &AppState::noticePosted, [&](const Notice& n) { notices << n.text(); });

  next = {"far.txt", far, nullptr, std::nullopt};
  screen.host().openFile();
  ASSERT_TRUE(waitUntil([&] { return win.app->activeFile() && win.app->activeFile()->path == far; }));
  EXPECT_EQ(win.app->workspaceRoot(), win.folder) << "the open folder stays";

  // Bytes only, while a disk folder is open: the window moves to the scratch workspace.
  for (const char* expected : {"/notes.txt", "/notes-2.txt", "/notes-3.txt"}) {
    // The same name three times: the first takes it as it is, the next two find it in use and
    // become notes-2.txt and notes-3.txt. The first pick also moves the window to the scratch
    // workspace, where the others already find themselves.
    next = {"notes.txt", std::nullopt, bytes("hello"), std::nullopt};
    screen.host().openFile();
    ASSERT_TRUE(waitUntil([&] { return win.app->activeFile() && win.app->activeFile()->path == expected; })) << expected;
    EXPECT_TRUE(win.app->fs->isScratch());
    EXPECT_EQ(testing_support::run(win.app->fs->readText(expected)), "hello");
  }
  // The zero byte comes after 8000 ordinary ones and goes unnoticed: the look for binary content
  // covers the beginning of a file. The file opens as text, in contrast to the next pick with a
  // zero as its third byte.
  const QByteArray late = QByteArray(8000, 'x') + QByteArray(1, '\0') + "tail";
  next = {"late.log", std::nullopt, bytes(late), std::nullopt};
  screen.host().openFile();
  ASSERT_TRUE(waitUntil([&] { return win.app->activeFile() && win.app->activeFile()->path == "/late.log"; }));

  // The length is given because the constructor would otherwise stop at the zero byte and leave
  // "ab", which looks like text.
  next = {"data.bin", std::nullopt, bytes(QByteArray("ab\0cd", 5)), std::nullopt};
  screen.host().openFile();
  ASSERT_TRUE(waitUntil([&] { return notices.contains("data.bin looks like a binary file."); }));
  // A refused file must not leave a copy behind in the scratch workspace.
  EXPECT_FALSE(testing_support::run(win.app->fs->exists("/data.bin")));

  // With only the scratch workspace open, a file on disk brings its own folder.
  next = {"far.txt", far, nullptr, std::nullopt};
  screen.host().openFile();
  ASSERT_TRUE(waitUntil([&] { return win.app->workspaceRoot() == elsewhereRoot && win.app->activeFile(); }));

  next = {"", std::nullopt, nullptr, QStringLiteral("no portal")};
  screen.host().openFile();
  ASSERT_TRUE(waitUntil([&] { return notices.contains("Couldn't show the file picker: no portal"); }));

  // Refused for want of permission: the permissions set-up, not the failure notice.
  QStringList problems;
  QObject::connect(win.app.get(), &AppState::permissionProblem, [&](const QString& r) { problems << r; });
  // The words "Permission denied" in the error text send it another way than "no portal" above: to
  // the permissionProblem signal with its own wording. The last check makes sure that the plain
  // notice is not posted as well.
  next = {"", std::nullopt, nullptr, QStringLiteral("org.freedesktop.portal: Permission denied")};
  screen.host().openFile();
  const QString reason = "Your system didn't let Velmora show the file picker. Allow file access below, then try again.";
  ASSERT_TRUE(waitUntil([&] { return problems.contains(reason); }));
  EXPECT_FALSE(notices.contains("Couldn't show the file picker: org.freedesktop.portal: Permission denied"));
}

}  // namespace

namespace {

TEST(CodingKeysTest, ACharacterGoesOverTheSelectionAndOpensItsPair) {
  // Two pairs are known, the round bracket and the double quote. The quote opens and closes with
  // the same character.
  const LanguageConfiguration config(std::nullopt, std::nullopt, {{"(", ")"}, {"\"", "\""}}, std::nullopt);
  struct Row {
    const char* what;
    const char* text;
    int start, end;
    const char* key;
    const char* expected;
    int caret;
  };
  const Row rows[] = {
      {"an opening character brings its partner", "f", 1, 1, "(", "f()", 2},
      {"over a selection it goes alone", "f(x)", 2, 3, "(", "f(()", 3},
      {"a backwards selection is the same range", "abc", 3, 1, "\"", "a\"", 2},
      {"without a selection: at the end", "ab", -1, -1, "(", "ab()", 3},
      {"a character of no pair", "ab", 1, 1, ";", "a;b", 2},
      {"a closing character is no opening one", "ab", 1, 1, ")", "a)b", 2},
  };
  for (const Row& row : rows) {
    // An edit replaces the selection and puts the caret after the typed character; the partner is
    // added only when nothing was selected. "f(x)" with 2 to 3 selected and "(" gives "f(" + "(" +
    // ")" and caret 3. Start 3 and end 1 mean the range 1 to 3, and -1 means the end of the text.
    const CodingKeyEdit edit = codingKeyInsert(row.text, row.start, row.end, row.key, config);
    EXPECT_EQ(edit.text, row.expected) << row.what;
    EXPECT_EQ(edit.caret, row.caret) << row.what;
  }
}

TEST(CodingKeysTest, TheRowShowsOverTheKeyboardForAFileOnly) {
  ScreenWindow win;
  Workbench::setDesktopWindowsForTest(false);
  win.openFolder({{"a.txt", "x\n"}});
  Workbench& screen = win.show(400, 800);
  CompactLayout* compact = screen.compactLayout();
  EXPECT_EQ(compact->codingKeys(), nullptr);
  screen.setKeyboardInsetForTest(300);
  ASSERT_NE(compact->codingKeys(), nullptr);
  // The row sits right on top of the keyboard: it ends at 800 - 300 = 500 and spans the full
  // width.
  EXPECT_EQ(compact->codingKeys()->geometry(),
            QRect(0, 800 - 300 - CodingKeys::kHeight, 400, CodingKeys::kHeight));
  EXPECT_EQ(compact->codingKeys()->keys().size(), 23);
  // A typed key goes into the active file, its pair closed by the fallback configuration.
  FileTab* tab = win.tab("a.txt");
  tab->controller->setSelection(TextSelection::caret(1));
  // The caret stands after "x", so the bracket and its partner go in there and the caret ends
  // between them, at 2, before the line's end.
  compact->codingKeys()->insert("(");
  EXPECT_EQ(tab->controller->text(), "x()\n");
  EXPECT_EQ(tab->controller->selection(), TextSelection::caret(2));
  // A page tab has neither the keys nor the navigation bar.
  win.app->openSettings();
  win.settle();
  EXPECT_EQ(compact->codingKeys(), nullptr);
  EXPECT_FALSE(compact->navigationBar()->isVisible());
}

// Two conditions have to meet: a touch platform and a keyboard that takes room. A keyboard alone
// is not enough, as the row with the mouse shows.
TEST(CodingKeysTest, TouchDevicesGetTheRowUnderTheEditorOfTheWideLayout) {
  struct Row {
    const char* what;
    bool touch;
    int inset;
    bool keys;
  };
  const Row rows[] = {
      {"touch, keyboard up", true, 300, true},
      {"touch, keyboard down", true, 0, false},
      {"mouse, keyboard up", false, 300, false},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    setTouchPlatform(row.touch);
    win.openFolder({{"a.txt", "x\n"}});
    Workbench& screen = win.show(1280, 720);
    // The pointer of the tests before may have shown itself as a mouse.
    resetMouseSeenForTest();
    screen.setKeyboardInsetForTest(row.inset);
    CodingKeys* keys = screen.wideLayout()->codingKeys();
    EXPECT_EQ(keys != nullptr, row.keys) << row.what;
    if (keys) {
      // QRect::bottom() is the last line inside the editor area, so the row starts one below it:
      // no gap and no overlap.
      EXPECT_EQ(keys->geometry().top(), screen.wideLayout()->editorArea()->geometry().bottom() + 1)
          << row.what;
    }
    // The touch switch belongs to the process; left on, it would change how later tests see their
    // windows. There are only EXPECTs before it in the loop, so a failed check does not skip it.
    setTouchPlatform(false);
  }
}

// Edit commands from a menu arrive when the focus may already be elsewhere. The screen therefore
// remembers the last field or editor that had it, and a dialog in front does not change that
// target.
TEST(WorkbenchScreen, EditCommandsReachTheLastFocusedFieldOrEditor) {
  ScreenWindow win;
  win.openFolder({{"a.txt", "one\n"}});
  Workbench& screen = win.show(1280, 720);
  FileTab* tab = win.tab("a.txt");
  // A plain Qt field beside an editor of the workbench: the commands have to work for both kinds.
  // They stand at different heights so that neither covers the other.
  auto* field = new QLineEdit(screen.wideLayout()->editorArea());
  field->setGeometry(0, 0, 200, 30);
  field->show();
  auto* editor = new CodeEditor(tab->controller.get(), nullptr, {}, screen.wideLayout()->editorArea());
  editor->setGeometry(0, 40, 600, 300);
  editor->show();

  field->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
  QTest::keyClicks(field, "abc");
  // A dialog takes the focus; the edit rows still act on the field.
  screen.host().askText("Name", "Create", "hint", [](const QString&) {});
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() && !field->hasFocus(); }));
  // The dialog has the focus, yet the target is still the field. The commands that follow must
  // change the field and not the text in the dialog.
  EXPECT_EQ(screen.editTarget(), field);
  screen.editCommand(TextEditCommand::selectAll);
  EXPECT_TRUE(waitUntil([&] { return field->selectedText() == "abc"; }));
  screen.editCommand(TextEditCommand::undo);
  EXPECT_TRUE(waitUntil([&] { return field->text().isEmpty(); }));

  // Uses the editor's own focus(), which hands the keyboard to the widget inside it; the wait
  // below therefore asks for an ancestor of the focus widget.
  editor->focus();
  ASSERT_TRUE(waitUntil([&] { return editor->isAncestorOf(QApplication::focusWidget()); }));
  tab->controller->setSelection(TextSelection::caret(3));
  QTest::keyClicks(QApplication::focusWidget(), "X");
  ASSERT_EQ(tab->controller->text(), "oneX\n");
  screen.editCommand(TextEditCommand::undo);
  EXPECT_TRUE(waitUntil([&] { return tab->controller->text() == "one\n"; }));
}

// Keys as the window system delivers them: to the window, which hands them to its focus widget.
void press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // Goes through the native window, so the key takes the same way as a real one and lands wherever
  // the focus is. The window has to be shown, or it has no handle.
  QTest::keyClick(window->windowHandle(), key, modifiers);
}
// One key click per character. Nothing here waits for the focus, so callers make sure first that
// the right field has it.
void type(QWidget* window, const std::string& text) {
  for (const char c : text) QTest::keyClick(window->windowHandle(), c);
}

// "View: Split editor right" typed into the command palette and run with Enter.
void splitRightFromThePalette(QWidget* window) {
  press(window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  PaletteOverlay* open = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (open = PaletteOverlay::of(window)) != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return open->palette()->field()->hasFocus(); }));
  type(window, "split editor right");
  // The list follows the typed text with a delay. Return runs the first row, so the test waits
  // until that row is the wanted command. An ASSERT in a helper ends just the helper, which is why
  // callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(waitUntil([&] {
    const auto& items = open->palette()->items();
    return !items.empty() && items[0].id == "splitRight";
  }));
  press(window, Qt::Key_Return);
}

// Ctrl+P, Ctrl+Shift+P and F1 each open the palette with their query; Escape closes it again.
void expectPaletteKeys(QWidget* window, const char* what) {
  struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* query;
  };
  // The query tells the modes apart: empty for files, ">" for commands. F1 and Ctrl+Shift+P are
  // two ways to the same one.
  const Key keys[] = {
      {"Ctrl+P", Qt::Key_P, Qt::ControlModifier, ""},
      {"Ctrl+Shift+P", Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier, ">"},
      {"F1", Qt::Key_F1, Qt::NoModifier, ">"},
  };
  for (const Key& k : keys) {
    press(window, k.key, k.modifiers);
    PaletteOverlay* open = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (open = PaletteOverlay::of(window)) != nullptr; }))
        << what << ": " << k.name;
    EXPECT_EQ(open->palette()->field()->text(), k.query) << what << ": " << k.name;
    ASSERT_TRUE(waitUntil([&] { return open->palette()->field()->hasFocus(); })) << what << ": " << k.name;
    press(window, Qt::Key_Escape);
    // Waits until no overlay is left in the window; otherwise the next key's lookup could find the
    // old one and pass without a new palette having opened.
    ASSERT_TRUE(waitUntil([&] { return window->findChildren<PaletteOverlay*>().isEmpty(); }))
        << what << ": " << k.name;
  }
}

// The keyboard starts in b.txt and goes to the palette. After the pick it has to land in a.txt:
// neither stay with the closing palette nor fall back to the editor that had it before.
TEST(WorkbenchScreen, AFileOpenedFromThePaletteTakesTheKeys) {
  struct Row {
    const char* what;
    bool click;
  };
  const Row rows[] = {
      {"picked with Enter", false},
      {"picked with a click on its row", true},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    win.openFolder({{"a.txt", "aaa\n"}, {"b.txt", "bbb\n"}});
    Workbench& screen = win.showFramed();
    QWidget* window = win.frame.get();
    CodeEditor* b = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (b = screen.editorFor(win.tab("b.txt")->id())) && b->isVisible(); }))
        << row.what;
    b->focus();
    ASSERT_TRUE(waitUntil([&] { return b->isAncestorOf(QApplication::focusWidget()); })) << row.what;

    press(window, Qt::Key_P, Qt::ControlModifier);
    PaletteOverlay* open = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (open = PaletteOverlay::of(window)) != nullptr; })) << row.what;
    ASSERT_TRUE(waitUntil([&] { return open->palette()->field()->hasFocus(); })) << row.what;
    type(window, "a.txt");
    ASSERT_TRUE(waitUntil([&] {
      const auto& items = open->palette()->items();
      return !items.empty() && items[0].id == win.path("a.txt");
    })) << row.what;
    if (row.click) {
      PaletteList* list = open->palette()->list();
      // Item views receive their mouse events on the viewport, and the row's rectangle is in the
      // viewport's coordinates.
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center());
    } else {
      press(window, Qt::Key_Return);
    }
    CodeEditor* a = nullptr;
    // Three things have to be true together: the tab is active, its editor is built and visible,
    // and the palette is gone. The editor of a.txt did not need to exist before, as b.txt was on
    // display.
    ASSERT_TRUE(waitUntil([&] {
      return win.app->activeTab() == win.tab("a.txt") && (a = screen.editorFor(win.tab("a.txt")->id())) &&
             a->isVisible() && window->findChildren<PaletteOverlay*>().isEmpty();
    })) << row.what;
    ASSERT_TRUE(waitUntil([&] { return a->isAncestorOf(QApplication::focusWidget()); })) << row.what;
    // Moves count as much as letters: the caret stands where the text begins.
    press(window, Qt::Key_End);
    type(window, "xyz");
    // End moves the caret behind "aaa", so the letters follow it. If End had been lost the text
    // would read "xyzaaa", and if the keys had gone to the old editor b.txt would have changed.
    EXPECT_EQ(win.tab("a.txt")->controller->text(), "aaaxyz\n") << row.what;
    EXPECT_EQ(win.tab("b.txt")->controller->text(), "bbb\n") << row.what;
    expectPaletteKeys(window, row.what);
  }
}

// The editor that held the keyboard is destroyed with its tab, and no other file takes its place.
// The focus must still end up somewhere in the window from which keys reach the key map.
TEST(WorkbenchScreen, ThePaletteKeysWorkAfterTheLastTabOfAGroupClosedWithoutSaving) {
  ScreenWindow win;
  win.openFolder({{"a.txt", "aaa\n"}});
  Workbench& screen = win.showFramed();
  QWidget* window = win.frame.get();
  CodeEditor* a = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (a = screen.editorFor(win.tab("a.txt")->id())) && a->isVisible(); }));
  a->focus();
  ASSERT_TRUE(waitUntil([&] { return a->isAncestorOf(QApplication::focusWidget()); }));
  type(window, "x");
  ASSERT_TRUE(win.tab("a.txt")->dirty());
  press(window, Qt::Key_W, Qt::ControlModifier);
  TarnButton* dontSave = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dontSave = buttonLabelled(window, "Don't save")) != nullptr; }));
  QTest::mouseClick(dontSave, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return win.tab("a.txt") == nullptr; }));
  win.settle();
  expectPaletteKeys(window, "after Don't save");
  // The typed "x" was thrown away with the tab and never written.
  EXPECT_EQ(testing_support::readFile(win.path("a.txt")), "aaa\n");
}

// A click on the sidebar's header makes the explorer's group the focused one in the layout. The
// command is about the editor, so it must split the editor group all the same and leave the dock
// as it was.
TEST(WorkbenchScreen, SplittingFromThePaletteAfterAClickInTheExplorerSplitsTheEditor) {
  ScreenWindow win;
  win.openFolder({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  Workbench& screen = win.showFramed();
  QWidget* window = win.frame.get();
  SidebarHeader* header = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    header = screen.wideLayout()->dockView(DockSide::left)->findChild<SidebarHeader*>();
    return header && header->isVisible();
  }));
  QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 3, header->height() / 2));
  ASSERT_TRUE(
      waitUntil([&] { return win.app->layout.focused == win.app->layout.groupOf(ViewIds::explorer)->id; }));
  // A copy taken before the split, to compare the dock's items with afterwards.
  const QStringList dockItems = win.app->layout.groupOf(ViewIds::explorer)->items;

  ASSERT_NO_FATAL_FAILURE(splitRightFromThePalette(window));
  ASSERT_TRUE(waitUntil([&] { return win.app->layout.editorGroups().size() == 2; }));
  win.settle();
  EXPECT_EQ(WorkbenchLayout::groupsIn(win.app->layout.docks[DockSide::left].root).size(), 1);
  EXPECT_EQ(win.app->layout.groupOf(ViewIds::explorer)->items, dockItems);
  // b.txt, opened last and so the active one, moved to the new group; a.txt stayed behind alone.
  EXPECT_EQ(win.app->layout.groupOf(win.tab("a.txt")->id())->items, QStringList{win.tab("a.txt")->id()});
  EXPECT_EQ(win.app->layout.groupOf(win.tab("b.txt")->id())->items, QStringList{win.tab("b.txt")->id()});
}

TEST(WorkbenchScreen, AnEditorMovedToANewGroupKeepsTheKeys) {
  ScreenWindow win;
  win.openFolder({{"a.txt", "aaa\n"}, {"b.txt", "bbb\n"}});
  Workbench& screen = win.showFramed();
  QWidget* window = win.frame.get();
  CodeEditor* b = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (b = screen.editorFor(win.tab("b.txt")->id())) && b->isVisible(); }));
  b->focus();
  ASSERT_TRUE(waitUntil([&] { return b->isAncestorOf(QApplication::focusWidget()); }));

  ASSERT_NO_FATAL_FAILURE(splitRightFromThePalette(window));
  ASSERT_TRUE(waitUntil([&] { return win.app->layout.editorGroups().size() == 2; }));
  CodeEditor* moved = nullptr;
  // The split may build a new editor for the tab, so the pointer from before is not used again and
  // the editor is looked up by the tab's id. The same poll waits for the keyboard to arrive in it.
  ASSERT_TRUE(waitUntil([&] {
    return (moved = screen.editorFor(win.tab("b.txt")->id())) && moved->isVisible() &&
           moved->isAncestorOf(QApplication::focusWidget());
  })) << "the keyboard is with "
       << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
  press(window, Qt::Key_End);
  type(window, "xyz");
  EXPECT_EQ(win.tab("b.txt")->controller->text(), "bbbxyz\n");
  EXPECT_EQ(win.tab("a.txt")->controller->text(), "aaa\n");
}

// The setting and the layout decide together. In the compact layout there is no top bar to open
// in, so the floating palette comes up even with the setting on.
TEST(WorkbenchScreen, ThePaletteOpensInTheCommandBarOnlyWhenTheSettingPutsItThere) {
  struct Row {
    const char* what;
    bool inTopBar;
    bool phone;
    int width;
    bool commandBar;
  };
  const Row rows[] = {
      {"the setting off: the floating palette", false, false, 1280, false},
      {"the setting on: the top bar's command bar", true, false, 1280, true},
      {"the setting on, no top bar in the compact layout: the floating palette", true, true, 400, false},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    Workbench::setDesktopWindowsForTest(!row.phone);
    testing_support::run(win.settings.setSearchInTopBar(row.inTopBar));
    win.openFolder({{"a.txt", "a\n"}});
    Workbench& screen = win.show(row.width, 700);
    screen.host().palette(">");
    if (row.commandBar) {
      ASSERT_NE(screen.commandBar(), nullptr) << row.what;
      EXPECT_TRUE(waitUntil([&] { return screen.commandBar()->isOpen(); })) << row.what;
      EXPECT_EQ(screen.commandBar()->field()->text(), ">") << row.what;
    } else {
      EXPECT_TRUE(waitUntil([&] { return PaletteOverlay::of(&screen) != nullptr; })) << row.what;
    }
    win.settle();
    // Checked for both branches after settling: exactly one of the two forms is open, so the
    // command bar must not come with a floating palette as well.
    EXPECT_EQ(PaletteOverlay::of(&screen) != nullptr, !row.commandBar) << row.what;
  }
}

TEST(WorkbenchScreen, OpeningAFileFromAFloatingExplorerClosesTheFloat) {
  struct Row {
    const char* what;
    int width;
    bool floats;
  };
  const Row rows[] = {
      {"medium: the float closes", 800, true},
      {"wide: the docked explorer stays", 1280, false},
  };
  for (const Row& row : rows) {
    ScreenWindow win;
    // The file is written and the folder opened by its path, which leaves the file without a tab,
    // so that the click in the tree is what opens it.
    testing_support::writeFile(win.path("a.txt"), "a\n");
    testing_support::run(win.app->openFolderPath(win.folder));
    Workbench& screen = win.show(row.width, 700);
    if (row.floats) {
      screen.host().toggleSide(DockSide::left);
      win.settle();
      ASSERT_EQ(screen.overlaySide(), DockSide::left) << row.what;
    }
    auto* tree = screen.wideLayout()->dockView(DockSide::left)->findChild<ExplorerTree*>();
    ASSERT_NE(tree, nullptr) << row.what;
    int index = -1;
    // The rows are read from disk with a delay, so the search for the file's row is repeated until
    // it is there and the tree is visible.
    ASSERT_TRUE(waitUntil([&] {
      const auto& rows = tree->rows();
      for (int i = 0; i < int(rows.size()); ++i)
        if (rows[size_t(i)].entry.name == "a.txt") index = i;
      return index >= 0 && tree->isVisible();
    })) << row.what;
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(index).center());
    ASSERT_TRUE(waitUntil([&] { return win.tab("a.txt") != nullptr; })) << row.what;
    win.settle();
    EXPECT_EQ(screen.overlaySide(), std::nullopt) << row.what;
    // The flag stays true in both rows. Closing a float takes the dock off the medium screen
    // without closing it in the layout, so it would show again after widening.
    EXPECT_TRUE(win.app->layout.docks[DockSide::left].open) << row.what;
    EXPECT_EQ(screen.wideLayout()->dockView(DockSide::left)->isVisible(), !row.floats) << row.what;
  }
}

TEST(WorkbenchScreen, TheActivityBarMarksTheFloatingViewInTheMediumLayout) {
  ScreenWindow win;
  Workbench& screen = win.show(800, 600);
  auto* bar = qobject_cast<ActivityBar*>(screen.wideLayout()->activityBar());
  ASSERT_NE(bar, nullptr);
  // Asks the button itself whether it is drawn as active; false also when the bar has no button
  // for the explorer.
  const auto explorerActive = [&] {
    for (auto* button : bar->findChildren<ActivityButton*>())
      if (button->viewId() == ViewIds::explorer) return button->active();
    return false;
  };
  // Docked and open, but nothing floats: not active here.
  EXPECT_FALSE(explorerActive());
  screen.host().toggleView(ViewIds::explorer);
  win.settle();
  ASSERT_EQ(screen.overlaySide(), DockSide::left);
  EXPECT_TRUE(explorerActive());
  win.resize(1280, 600);
  // Wide: active while it shows in its open dock.
  EXPECT_TRUE(explorerActive());
}

// Ctrl+Shift+G shows the source control view; a changed file's row opens its diff page.
TEST(WorkbenchScreen, TheSourceControlKeyShowsTheViewAndAChangeOpensItsDiff) {
  ScreenWindow win;
  win.openFolder({{"a.txt", "a\n"}});
  win.showFramed();
  QWidget* window = win.frame.get();
  press(window, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
  SourceControlView* view = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    view = window->findChild<SourceControlView*>();
    return view && view->isVisible();
  }));
  ASSERT_TRUE(waitUntil([&] { return win.app->gitBackend != nullptr; }));
  // Sets the status by hand in git's porcelain form: a branch line and one file changed in the
  // working tree but not staged, which is what the blank before the M says.
  win.app->gitStatus = parsePorcelain(QStringLiteral("## main\n M a.txt\n"));
  win.app->notify();
  win.settle();
  ChangeList* list = view->changeList();
  // Two rows for one change: a heading and the file. The click therefore goes to row 1.
  ASSERT_EQ(list->rows().size(), 2u);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(1).center() - QPoint(40, 0));
  DiffPage* page = nullptr;
  EXPECT_TRUE(waitUntil([&] {
    page = window->findChild<DiffPage*>();
    return page && page->isVisible();
  }));
  EXPECT_EQ(win.app->activeTab()->id(), "diff:a.txt");
}

// "GitHub: Sign in…" from the palette and the welcome page's clone row open their dialogs in the window.
TEST(WorkbenchScreen, ThePaletteAndTheWelcomePageOpenTheGitHubDialogs) {
  ScreenWindow win;
  win.showFramed();
  QWidget* window = win.frame.get();
  press(window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  PaletteOverlay* open = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (open = PaletteOverlay::of(window)) != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return open->palette()->field()->hasFocus(); }));
  type(window, "github sign in");
  ASSERT_TRUE(waitUntil([&] {
    const auto& items = open->palette()->items();
    return !items.empty() && items[0].id == "ghSignIn";
  }));
  press(window, Qt::Key_Return);
  GitHubSignInDialog* signIn = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (signIn = window->findChild<GitHubSignInDialog*>()) && signIn->isVisible(); }));
  press(window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return window->findChild<GitHubSignInDialog*>() == nullptr; }));

  TarnHoverRow* clone = nullptr;
  // No folder is open, so the window shows the welcome page. Its row is found by object name,
  // because the same row class can serve other entries.
  ASSERT_TRUE(waitUntil([&] { return (clone = window->findChild<TarnHoverRow*>("clone")) && clone->isVisible(); }));
  QTest::mouseClick(clone, Qt::LeftButton, {}, clone->rect().center());
  CloneDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = window->findChild<CloneDialog*>()) && dialog->isVisible(); }));
  EXPECT_TRUE(waitUntil([&] { return dialog->field()->hasFocus(); }));
}

}  // namespace

namespace {

FindBar* findBarOver(CodeEditor* editor) {
  // Searches the editor's direct children only, so a find bar deeper down does not count. Null
  // stands for no editor as well as for no bar, which lets polls use it in both directions.
  return editor ? editor->findChild<FindBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace

// Ctrl+F and Ctrl+H show the find bar over the active file with the keys in its field; Escape
// hides it, clears the highlights and gives the editor the keys back.
TEST(WorkbenchScreen, FindKeysShowTheFindBarOverTheActiveFile) {
  // Both keys have to go through the whole cycle, each in a new window so that the second finds no
  // bar left over from the first.
  for (const Qt::Key letter : {Qt::Key_F, Qt::Key_H}) {
    ScreenWindow win;
    win.openFolder({{"a.txt", "banana\n"}});
    Workbench& screen = win.showFramed();
    QWidget* window = win.frame.get();
    FileTab* tab = win.tab("a.txt");
    CodeEditor* editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = screen.editorFor(tab->id())) && editor->isVisible(); }));
    editor->focus();
    ASSERT_TRUE(waitUntil([&] { return editor->isAncestorOf(QApplication::focusWidget()); }));

    press(window, letter, Qt::ControlModifier);
    FindBar* bar = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (bar = findBarOver(editor)) && bar->queryField()->hasFocus(); }));
    EXPECT_TRUE(screen.findOpen());
    EXPECT_EQ(bar->x() + bar->width(), editor->width() - 16) << "stands at the top right";
    EXPECT_LT(bar->y(), 20);
    type(window, "an");
    // "an" stands twice in "banana", at offsets 1 and 3, and the first one is the current match.
    EXPECT_EQ(bar->countText(), "1 of 2");
    EXPECT_EQ(tab->controller->matches().size(), 2);

    press(window, Qt::Key_Escape);
    // Waits for both effects of Escape: the bar is gone from the editor and the keyboard is back
    // inside it.
    ASSERT_TRUE(waitUntil([&] { return !findBarOver(editor) && editor->isAncestorOf(QApplication::focusWidget()); }));
    EXPECT_FALSE(screen.findOpen());
    EXPECT_TRUE(tab->controller->matches().isEmpty());
  }
}

// The explorer's menu from a right click, New File… in it, a name typed and Enter: the file is
// made and opens. Ctrl+Shift+F then shows the search view with the keys in its field.
TEST(WorkbenchScreen, TheExplorerMenuAndTheSearchViewWorkFromTheWindow) {
  ScreenWindow win;
  win.openFolder({{"a.txt", "needle\n"}});
  win.showFramed();
  QWidget* window = win.frame.get();
  Explorer* explorer = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (explorer = window->findChild<Explorer*>()) && explorer->isVisible(); }));
  ExplorerTree* tree = explorer->tree();
  int row = -1;
  // Reads the rows afresh on each poll, as the tree fills in after the folder has opened.
  ASSERT_TRUE(waitUntil([&] {
    for (int i = 0; i < int(tree->rows().size()); ++i)
      if (tree->rows()[i].entry.name == "a.txt") row = i;
    return row >= 0;
  }));
  QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->rowRect(row).center());
  ContextMenuPanel* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (menu = window->findChild<ContextMenuPanel*>()) && menu->isVisible(); }));
  MenuRow* newFile = nullptr;
  // The menu's entries and their widgets stand in two lists of the same order, so the index of the
  // label gives the widget to click.
  for (size_t i = 0; i < menu->rows().size(); ++i)
    if (menu->rows()[i].label == "New File…") newFile = menu->rowWidgets()[i];
  ASSERT_NE(newFile, nullptr);
  QTest::mouseClick(newFile, Qt::LeftButton);
  // The name is typed into a field inside the explorer. It must hold the keyboard first, or the
  // letters would go to whatever had it before.
  ASSERT_TRUE(waitUntil([&] { return explorer->nameField() && explorer->nameField()->field()->hasFocus(); }));
  type(window, "b.txt");
  press(window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return win.app->activeFile() && win.app->activeFile()->path == win.path("b.txt"); }));

  press(window, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  SearchView* search = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (search = window->findChild<SearchView*>()) && search->field()->hasFocus(); }));
  type(window, "needle");
  press(window, Qt::Key_Return);
  // An empty or half-finished list can exist while the search runs, so the test waits for the end
  // of the search and the one hit together. The new b.txt is empty and adds nothing to the
  // summary.
  ASSERT_TRUE(waitUntil([&] { return !win.app->searching && win.app->searchHits.size() == 1; }));
  EXPECT_EQ(search->summary()->text(), "1 result in 1 file");
}
