/*
 * Drives the drag controller, both by direct calls and by hand-made mouse events, and compares
 * what the drop targets, the window link and the chip saw with what is expected. Nest shows a real
 * window with one drop target inside another, and a Recorder behind each of the two turns hook
 * calls into strings whose order can be compared. The controller is reached through
 * DragController::current() and outlives a single test, so a drag begun here is ended by release
 * or cancel, and a link whose lambdas refer to locals is replaced by an empty one before those
 * locals go.
 */
#include "ui/kit/drag_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "support/event_loop.h"
#include "ui/kit/pointer_kind.h"

namespace {

// Records what one target heard.
struct Recorder {
  // Entries read name, verb, item, for example "inner hover view:a", in the order the hooks were
  // called.
  QStringList heard;
  // Read when the accepts hook runs, not copied into it, so a test may change it after the target
  // is registered.
  bool accept = true;
  // The hooks hold this and not a copy, so a Recorder must stay at its address once they are
  // handed out.
  DropTargetHooks hooks(const QString& name) {
    DropTargetHooks h;
    h.accepts = [this](const PaneDrag&, QPoint) { return accept; };
    h.hover = [this, name](const PaneDrag& d, std::optional<QPoint> at) {
      // A position means the drag is over the target; no position tells the target that the drag
      // has left it.
      heard << name + (at ? QStringLiteral(" hover ") : QStringLiteral(" leave ")) + d.item;
    };
    h.drop = [this, name](const PaneDrag& d, QPoint) { heard << name + QStringLiteral(" drop ") + d.item; };
    return h;
  }
};

// A window with an outer target that holds an inner one.
struct Nest {
  // Lives by value and owns both panes through Qt's parent chain, so they go with it and need no
  // delete.
  QWidget window;
  QWidget* outer = new QWidget(&window);
  QWidget* inner = new QWidget(outer);
  Recorder outerHeard, innerHeard;
  Nest() {
    window.setGeometry(100, 100, 300, 200);
    outer->setGeometry(0, 0, 300, 200);
    // Covers 50 to 149 on both axes of the outer pane, leaving room around it that belongs to the
    // outer target alone.
    inner->setGeometry(50, 50, 100, 100);
    addDropTarget(outer, outerHeard.hooks("outer"));
    addDropTarget(inner, innerHeard.hooks("inner"));
    window.show();
    // The tests work with global positions and look up widgets on screen, so the window has to be
    // really shown before the first drag.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
  }
  // Worked out at the call, so the point stays right if the window system placed the window
  // elsewhere than asked. (10, 10) here is (60, 60) in the outer pane.
  QPoint insideInner() const { return inner->mapToGlobal(QPoint(10, 10)); }
  // x 250 is past the inner pane's last column, 149, yet within the 300 wide outer one.
  QPoint outsideInner() const { return outer->mapToGlobal(QPoint(250, 20)); }
};

// An item is plain text whose leading prefix tells its kind: "file:/w/a.txt" gives the path
// "/w/a.txt" and opens as a tab, "folder:/w/src" gives a path but no tab. The prefix counts at the
// start only, so "view:file:/x" has no path.
TEST(PaneDragFiles, ReadsTheItemsPrefix) {
  struct Row {
    const char* what;
    QString item;
    bool folder;
    std::optional<QString> path;
  } rows[] = {
      {"file tab", "file:/w/a.txt", false, QString("/w/a.txt")},
      {"explorer folder", "folder:/w/src", true, QString("/w/src")},
      {"view", "view:search", false, std::nullopt},
      {"terminal", "terminal:1", false, std::nullopt},
      {"prefix only in the middle", "view:file:/x", false, std::nullopt},
  };
  for (const Row& r : rows) {
    const PaneDrag d{r.item};
    EXPECT_EQ(d.isFolder(), r.folder) << r.what;
    EXPECT_EQ(d.opensAsTab(), !r.folder) << r.what;
    EXPECT_EQ(d.fsPath(), r.path) << r.what;
  }
  // The explorer's drag writes the same text that the checks above take apart; its flag chooses
  // the prefix.
  EXPECT_EQ(ExplorerDrag("/w/src", true).item, "folder:/w/src");
  EXPECT_EQ(ExplorerDrag("/w/a", false).item, "file:/w/a");
}

// A target that refuses does not block the one around it: with innerAccepts false, the same point
// gives the outer pane the hover, the leave and the drop, and the inner one nothing. The leave
// comes before the drop, so a target can clear its hover state before it handles the item.
TEST(DragController, InnermostAcceptingTargetTakesTheHoverAndTheDrop) {
  struct Row {
    const char* what;
    bool innerAccepts;
    bool overInner;
    QStringList inner, outer;
  } rows[] = {
      {"inner accepts", true, true, {"inner hover view:a", "inner leave view:a", "inner drop view:a"}, {}},
      {"inner refuses: falls to outer",
       false,
       true,
       {},
       {"outer hover view:a", "outer leave view:a", "outer drop view:a"}},
      {"outside the inner one", true, false, {}, {"outer hover view:a", "outer leave view:a", "outer drop view:a"}},
  };
  for (const Row& r : rows) {
    // A new nest per row starts both records empty.
    Nest n;
    n.innerHeard.accept = r.innerAccepts;
    DragController& c = DragController::current();
    c.begin(PaneDrag{"view:a"}, QPixmap(), nullptr);
    const QPoint at = r.overInner ? n.insideInner() : n.outsideInner();
    c.moveTo(at);
    // True in each row, since the outer pane takes what the inner one refuses or does not cover.
    EXPECT_TRUE(c.release(at)) << r.what;
    EXPECT_EQ(n.innerHeard.heard, r.inner) << r.what;
    EXPECT_EQ(n.outerHeard.heard, r.outer) << r.what;
  }
}

TEST(DragController, MovingToAnotherTargetLeavesTheOldOneFirst) {
  Nest n;
  QStringList order;
  DragController& c = DragController::current();
  c.begin(PaneDrag{"view:a"}, QPixmap(), nullptr);
  c.moveTo(n.insideInner());
  c.moveTo(n.outsideInner());
  // Cancelling gives the target under the pointer a leave and no drop, which is where the outer
  // record ends.
  c.cancel();
  EXPECT_EQ(n.innerHeard.heard, (QStringList{"inner hover view:a", "inner leave view:a"}));
  EXPECT_EQ(n.outerHeard.heard, (QStringList{"outer hover view:a", "outer leave view:a"}));
  EXPECT_FALSE(c.paneDragging());
}

TEST(DragController, ReleaseOutsideEveryWindowGoesToTheWindowLink) {
  Nest n;
  QStringList link;
  DragWindowLink l;
  l.dragStarted = [&](const QString& label, const QString& key) { link << "started " + label + " " + key; };
  l.dragEnded = [&](const QString& item, bool accepted, bool open) {
    // The two flags print as 0 or 1. "0 1" is a drag that no target took and that may open a
    // window; "1 1" shows that the second flag stays set even when a target took the item.
    link << QString("ended %1 %2 %3").arg(item).arg(accepted).arg(open);
  };
  // Gives the key of the window a drag comes from; this is how "main" gets into the "started"
  // entry.
  l.keyOf = [](const QWidget*) { return QStringLiteral("main"); };
  DragController& c = DragController::current();
  c.setWindowLink(l);
  QSignalSpy dragging(&c, &DragController::paneDraggingChanged);

  struct Row {
    const char* what;
    // In order: whether the link is told at all, whether the drag may open a window, and the label
    // that dragStarted receives.
    DragOptions options;
    QPoint at;
    QStringList want;
  } rows[] = {
      {"tab dropped outside", {true, true, "a.txt"}, QPoint(5000, 5000),
       {"started a.txt main", "ended file:/a.txt 0 1"}},
      {"tab dropped on a target", {true, true, "a.txt"}, n.insideInner(),
       {"started a.txt main", "ended file:/a.txt 1 1"}},
      {"explorer file: never opens a window", {true, false, "a.txt"}, QPoint(5000, 5000),
       {"started a.txt main", "ended file:/a.txt 0 0"}},
      {"explorer folder: nobody told", {false, false, "a"}, QPoint(5000, 5000), {}},
  };
  for (const Row& r : rows) {
    // The link and the controller serve all the rows, so both records are emptied before each
    // drag.
    link.clear();
    dragging.clear();
    c.begin(PaneDrag{"file:/a.txt"}, QPixmap(), &n.window, r.options);
    EXPECT_TRUE(c.paneDragging()) << r.what;
    c.moveTo(r.at);
    c.release(r.at);
    EXPECT_EQ(link, r.want) << r.what;
    // One change as the drag begins and one as it ends; the move between them adds none.
    EXPECT_EQ(dragging.size(), 2) << r.what;
    EXPECT_FALSE(c.paneDragging()) << r.what;
  }
  // The lambdas refer to the local list, so the link is taken off before the test returns.
  c.setWindowLink({});
}

TEST(DragController, ChipFollowsThePointerAndGoesAtTheEnd) {
  Nest n;
  QPixmap picture(40, 20);
  picture.fill(Qt::red);
  DragController& c = DragController::current();
  c.begin(PaneDrag{"view:a"}, picture, nullptr);
  // A QPointer turns null when the chip is destroyed, so it can be read after the release, where a
  // plain pointer would dangle.
  QPointer<DragChip> chip = c.chip();
  ASSERT_TRUE(chip);
  EXPECT_TRUE(chip->testAttribute(Qt::WA_TransparentForMouseEvents));
  c.moveTo(n.insideInner());
  // The chip's top left corner sits exactly on the pointer, with no offset.
  EXPECT_EQ(chip->pos(), n.insideInner());
  // The chip lies under the pointer and still the target below it is found.
  EXPECT_EQ(c.targetAt(PaneDrag{"view:a"}, n.insideInner()), n.inner);
  // No event loop runs between this line and the next, so the chip must be destroyed within
  // release itself; a deferred delete would fail the check.
  c.release(n.insideInner());
  EXPECT_FALSE(chip);
}

// A left press that moves far enough starts the drag; the release anywhere ends it.
TEST(DragSource, PressAndMoveStartsTheDragAndTheReleaseDrops) {
  Nest n;
  auto* source = new QWidget(n.outer);
  source->setGeometry(200, 150, 40, 20);
  // A child added to a window that is already visible stays hidden until it is shown.
  source->show();
  // Counts how often the source is asked for its item. It must be asked once, when the drag
  // starts, and not at each move.
  int asked = 0;
  makeDragSource(
      source,
      [&]() -> std::optional<PaneDrag> {
        ++asked;
        return PaneDrag{"view:src"};
      },
      [] { return QPixmap(10, 10); });
  EXPECT_EQ(source->cursor().shape(), Qt::OpenHandCursor);
  DragController& c = DragController::current();
  // Sends straight to the source, as Qt does while a button is held: the pressed widget keeps
  // getting the events wherever the pointer goes. A move names no button of its own, and `buttons`
  // holds what is still down afterwards, so a release passes none.
  const auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(source->mapToGlobal(local)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(source, &e);
  };
  send(QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
  // From (5, 5) this is 2 right and 1 down, 3 in Manhattan length.
  send(QEvent::MouseMove, QPoint(7, 6), Qt::LeftButton);
  EXPECT_FALSE(c.paneDragging()) << "three pixels are not a drag";
  // Negative in the source's coordinates: (60, 60) in the outer pane less the source's corner
  // (200, 150) is (-140, -90).
  const QPoint overInner = source->mapFromGlobal(n.insideInner());
  send(QEvent::MouseMove, overInner, Qt::LeftButton);
  EXPECT_TRUE(c.paneDragging());
  EXPECT_EQ(asked, 1);
  EXPECT_NE(source->graphicsEffect(), nullptr) << "the source is dimmed while dragged";
  send(QEvent::MouseButtonRelease, overInner, Qt::NoButton);
  EXPECT_FALSE(c.paneDragging());
  EXPECT_EQ(source->graphicsEffect(), nullptr);
  EXPECT_EQ(n.innerHeard.heard.last(), "inner drop view:src");
}

// The root coordinates the window system puts in a mouse event can disagree with where Qt
// believes the window is (a window manager that reparented it, unseen): the point under the
// pointer is the one the event names in the widget, so that is where targets are looked for.
TEST(DragSource, TargetsAreFoundFromThePointInTheWidgetNotTheEventsRootCoordinates) {
  Nest n;
  auto* source = new QWidget(n.outer);
  source->setGeometry(200, 150, 40, 20);
  source->show();
  // The picture maker may be null; the drag starts all the same.
  makeDragSource(source, []() -> std::optional<PaneDrag> { return PaneDrag{"view:src"}; }, nullptr);
  const QPoint skew(320, 180);  // the window really stands this much further right and down
  const auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    // The two positions disagree by the skew on purpose. Were the global one used, (60, 60) in the
    // window would become (380, 240), outside its 300 by 200, and the inner target would hear
    // nothing.
    QMouseEvent e(type, QPointF(local), QPointF(source->mapToGlobal(local) + skew),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(source, &e);
  };
  const QPoint overInner = source->mapFromGlobal(n.insideInner());
  send(QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
  send(QEvent::MouseMove, overInner, Qt::LeftButton);
  ASSERT_TRUE(DragController::current().paneDragging());
  send(QEvent::MouseButtonRelease, overInner, Qt::NoButton);
  ASSERT_FALSE(n.innerHeard.heard.isEmpty());
  EXPECT_EQ(n.innerHeard.heard.last(), "inner drop view:src");

  // The same when the events come to the native window first, as the window system sends them.
  n.innerHeard.heard.clear();
  // Events sent to this QWindow pass through Qt's own dispatch to the widgets, which the direct
  // sends above skip.
  QWindow* native = n.window.windowHandle();
  const auto sendNative = [&](QEvent::Type type, QPoint inWindow, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(inWindow), QPointF(n.window.mapToGlobal(inWindow) + skew),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(native, &e);
  };
  // Begun by a direct call, so no press went to the source first.
  DragController::current().begin(PaneDrag{"view:src"}, QPixmap(), source);
  const QPoint innerInWindow = n.window.mapFromGlobal(n.insideInner());
  sendNative(QEvent::MouseMove, innerInWindow, Qt::LeftButton);
  sendNative(QEvent::MouseButtonRelease, innerInWindow, Qt::NoButton);
  ASSERT_FALSE(n.innerHeard.heard.isEmpty());
  EXPECT_EQ(n.innerHeard.heard.last(), "inner drop view:src");
}

// On a touch device a hold starts the drag; a hold that goes nowhere asks for the menu.
TEST(DragSource, TouchHoldDragsAndAHoldThatGoesNowhereAsksForTheMenu) {
  // The rows pin the limit at 12 px: (3, 4) and (0, 11) still count as going nowhere, (0, 12) does
  // not. A drop rules out the menu even at no distance, as the last row ends on the press point
  // itself.
  struct Row {
    const char* what;
    QPoint endOffset;  // from the press
    bool overTarget;
    bool menu;
    bool dropped;
  } rows[] = {
      {"released where it was held", {3, 4}, false, true, false},
      {"released 11 px away", {0, 11}, false, true, false},
      {"released 12 px away", {0, 12}, false, false, false},
      {"released over a target", {0, 0}, true, false, true},
  };
  // Both are settings outside the source, and other tests send mouse events, so they are set
  // before the first source is made; the platform is put back at the end.
  setTouchPlatform(true);
  resetMouseSeenForTest();
  for (const Row& r : rows) {
    Nest n;
    // Placed inside the inner target, so the press point is already over a target and the last row
    // can drop without moving.
    auto* source = new QWidget(n.inner);
    source->setGeometry(10, 10, 40, 20);
    source->show();
    QStringList menus, link;
    DragWindowLink l;
    l.dragEnded = [&](const QString& item, bool, bool) { link << item; };
    DragController& c = DragController::current();
    c.setWindowLink(l);
    makeDragSource(
        source, []() -> std::optional<PaneDrag> { return PaneDrag{"view:touch"}; }, [] { return QPixmap(8, 8); },
        nullptr, true, [&](QPoint at) { menus << QString("%1,%2").arg(at.x()).arg(at.y()); });
    // Both panes must refuse, or the outer one would take the drop and no menu would be asked for.
    if (!r.overTarget) n.innerHeard.accept = n.outerHeard.accept = false;
    const QPoint press = source->mapToGlobal(QPoint(5, 5));
    // Takes global points, unlike the helpers above, since the row's offset is added to a global
    // press point.
    const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
      QMouseEvent e(type, QPointF(source->mapFromGlobal(global)), QPointF(global),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
      QApplication::sendEvent(source, &e);
    };
    send(QEvent::MouseButtonPress, press, Qt::LeftButton);
    EXPECT_EQ(c.lastPressPosition(), press) << r.what;
    EXPECT_FALSE(c.paneDragging()) << r.what << ": not before the hold";
    // No move is sent after the press, so it is the time held that starts the drag; the wait runs
    // the event loop meanwhile.
    ASSERT_TRUE(testing_support::waitUntil([&] { return c.paneDragging(); })) << r.what;
    send(QEvent::MouseButtonRelease, press + r.endOffset, Qt::NoButton);
    EXPECT_FALSE(c.paneDragging()) << r.what;
    EXPECT_EQ(menus.size(), r.menu ? 1 : 0) << r.what;
    if (r.menu) {
      // The menu is asked for at the release point in global coordinates, not at the press: 11 px
      // lower in the second row.
      const QPoint end = press + r.endOffset;
      EXPECT_EQ(menus.first(), QString("%1,%2").arg(end.x()).arg(end.y())) << r.what;
    }
    // last() needs a filled list, and the record stays empty in the rows where the panes refuse.
    EXPECT_EQ(!n.innerHeard.heard.isEmpty() && n.innerHeard.heard.last().contains("drop"), r.dropped) << r.what;
    EXPECT_TRUE(link.isEmpty()) << r.what << ": a touch drag does not tell the window link";
    // The lambda refers to this row's own list, so the link must go before the row does.
    c.setWindowLink({});
  }
  setTouchPlatform(false);
}

}  // namespace
