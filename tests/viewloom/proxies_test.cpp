/*
 * Tests the view proxies against a fake native library, and the registry that tracks windows and
 * their parents. The proxy tests set state through the fake's own functions, call a proxy, then
 * compare the result and the count of native calls, so a refused request must also leave the
 * library untouched. Which ids count as live is decided by two sets in the fixture. The registry
 * tests need no library and work on entries put in by hand.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/event_loop.h"
#include "fake_library.h"
#include "viewloom/lifecycle/view_animation.h"
#include "viewloom/lifecycle/view_registry.h"
#include "viewloom/view_manager/view_proxies.h"

using namespace viewloom;

namespace {

// Members initialise in declaration order, and the later ones are built from the earlier: the host
// needs the bridge, the animator the frames, the proxies the host and animations. The liveness
// callback captures this, so a fixture must stay where it was built. Window 1 is live for every
// call, 9 only for calls that support dialogs.
struct ProxyFixture {
  FakeLibrary fake;
  std::unique_ptr<FfiBridge> bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
  std::set<qint64> windows{1};
  std::set<qint64> dialogs{9};
  ViewNativeHost host{*bridge, [this](qint64 id, bool dialogSupports) {
                        return windows.count(id) || (dialogSupports && dialogs.count(id));
                      }};
  ManualFrameScheduler frames;
  ViewAnimator animator{frames};
  ViewAnimationController animations{ViewAnimationConfig{}, animator};
  ViewManagerProxies proxies{host, animations};
  // Animations and proxies refer to each other, so this half of the link can only be made once
  // both exist.
  ProxyFixture() { animations.bindProxies(&proxies); }
};

TEST(ViewProxies, MaximumSizeIsCappedAndFramesRespectTheLimits) {
  ProxyFixture f;
  auto setMin = f.fake.call<void (*)(double, double)>("fake_set_min");
  auto setMax = f.fake.call<void (*)(double, double)>("fake_set_max");
  // Only the width exceeds the cap of 50000; the height of 900 passes through unchanged.
  setMax(60000, 900);
  EXPECT_EQ(f.proxies.position.getMaximumSize(1), QSizeF(50000, 900));
  EXPECT_EQ(f.proxies.position.getMaximumSize(2), QSizeF(50000, 50000)) << "not live";

  struct Row {
    const char* name;
    QSizeF min, max, size;
    bool accepted;
  };
  // Each axis is checked on its own: a width of 300 fails against a minimum of 320 although the
  // height of 400 is fine, and a maximum of {800, 0} limits the width alone.
  const Row rows[] = {
      {"below the minimum width", {320, 220}, {0, 0}, {300, 400}, false},
      {"below the minimum height", {320, 220}, {0, 0}, {400, 200}, false},
      {"a maximum of 0 sets no limit", {0, 0}, {0, 0}, {40000, 30000}, true},
      {"above the maximum width", {0, 0}, {800, 0}, {801, 100}, false},
      {"a maximum of 10,000,000 sets no limit", {0, 0}, {10000000, 10000000}, {20000, 20000}, true},
      {"inside the limits", {320, 220}, {1000, 1000}, {500, 500}, true},
  };
  for (const Row& r : rows) {
    setMin(r.min.width(), r.min.height());
    setMax(r.max.width(), r.max.height());
    // The fake's counter runs on across rows, so each row compares against its own starting count.
    const int before = f.fake.calls("vlm_set_frame");
    EXPECT_EQ(f.proxies.position.setFrameBounds(1, QRectF(QPointF(0, 0), r.size)), r.accepted) << r.name;
    EXPECT_EQ(f.fake.calls("vlm_set_frame") - before, r.accepted ? 1 : 0) << r.name;
  }
}

TEST(ViewProxies, ClosedViewsAndDialogsGetTheNeutralAnswer) {
  ProxyFixture f;
  f.fake.call<void (*)(double, double, double, double)>("fake_set_frame")(10, 20, 300, 200);
  EXPECT_EQ(f.proxies.position.getBounds(1), QRectF(10, 20, 300, 200));
  EXPECT_EQ(f.proxies.position.getBounds(5), QRectF());
  // View 5 is in neither set, so the count must stay put for it and rise by one for view 1.
  const int moves = f.fake.calls("vlm_set_frame");
  testing_support::run(f.proxies.position.setPosition(5, QPointF(1, 1)));
  EXPECT_EQ(f.fake.calls("vlm_set_frame"), moves) << "a closed view is not moved";
  testing_support::run(f.proxies.position.setPosition(1, QPointF(1, 1)));
  EXPECT_EQ(f.fake.calls("vlm_set_frame"), moves + 1);

  EXPECT_FALSE(f.proxies.windowState.isMaximized(9));
  EXPECT_EQ(f.fake.calls("vlm_is_maximized"), 0) << "no native call for a dialog";
  EXPECT_TRUE(f.proxies.windowState.isMaximized(1));
  f.proxies.windowState.focus(9);
  EXPECT_EQ(f.fake.calls("vlm_focus"), 1) << "focus reaches a dialog";
}

TEST(ViewProxies, TaskbarCallbacksRunOnlyForValidIndexes) {
  ProxyFixture f;
  int ran = 0;
  f.proxies.taskbar.menuCallbacks = {[&] { ran += 1; }, nullptr, [&] { ran += 10; }};
  // -1 and 3 are out of range and 1 holds a null callback, so only 2 and 0 run: 10 + 1 = 11.
  for (qint64 index : {qint64(-1), qint64(3), qint64(1), qint64(2), qint64(0)}) f.proxies.taskbar.invokeMenuCallback(index);
  EXPECT_EQ(ran, 11);
}

TEST(ViewRegistry, KeepsRegistrationOrderAndForgetsDisposedWindows) {
  ViewRegistry r;
  for (qint64 id : {3, 1, 2}) r.windows.put(id, std::make_shared<ViewWindowEntry>());
  EXPECT_EQ(r.windowViewIds(), (QList<qint64>{3, 1, 2}));
  r.windows.remove(1);
  EXPECT_FALSE(r.isWindow(1));
  EXPECT_EQ(r.windowViewIds(), (QList<qint64>{3, 2}));
  // Window 3 is registered without a parent and 7 was never registered; both must get the same
  // empty answers.
  for (qint64 id : {3, 7}) {
    EXPECT_FALSE(r.isDialog(id));
    EXPECT_FALSE(r.isPopup(id));
    EXPECT_FALSE(r.isModalDialog(id));
    EXPECT_FALSE(r.windowParentId(id).has_value());
    EXPECT_TRUE(r.directChildWindowIds(id).isEmpty());
    EXPECT_TRUE(r.descendantWindowIdsDeepestFirst(id).isEmpty());
  }
}

TEST(ViewRegistry, DescendantsDeepestFirst) {
  ViewRegistry r;
  auto child = [](std::optional<qint64> parent) {
    auto e = std::make_shared<ViewWindowEntry>();
    e->parentId = parent;
    return e;
  };
  r.windows.put(1, child(std::nullopt));  // R
  r.windows.put(2, child(1));             // A
  r.windows.put(3, child(1));             // B
  r.windows.put(4, child(2));             // A1
  // 4 sits two levels down and comes first; 2 and 3 share a level and keep the order they were put
  // in.
  EXPECT_EQ(r.descendantWindowIdsDeepestFirst(1), (QList<qint64>{4, 2, 3}));
}

}  // namespace
