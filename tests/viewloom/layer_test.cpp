// The layer over our real native library, on the offscreen platform, with
// frames driven by the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLibrary>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <map>

#include "fake_library.h"
#include "asynckit/async.h"
#include "support/event_loop.h"
#include "viewloom/engine_views.h"
#include "viewloom/utils/window_position_calculator.h"
#include "viewloom/view_root.h"
#include "viewloom/view_scope.h"
#include "viewloom/viewloom.h"

using namespace viewloom;
using testing_support::waitUntil;

namespace {

// Counts the calls of the library's quit callback. A plain function pointer carries no state, so
// the count is global and SetUp sets it back to 0.
int g_quits = 0;

// The offscreen platform reports every opacity step it cannot show.
QtMessageHandler g_previousHandler = nullptr;
// Drops the two messages by their text and hands everything else to the handler that was installed
// before.
void quietOpacity(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("does not support setting window opacity")) ||
      message.contains(QLatin1String("does not support propagateSizeHints")))
    return;
  if (g_previousHandler) g_previousHandler(type, context, message);
}
// Lets a close whose result does not matter be passed to detach. The task is taken by value, so it
// lives in this coroutine's frame until it is done.
QCoro::Task<void> ignoreResult(QCoro::Task<bool> task) { co_await std::move(task); }
void countQuit() { ++g_quits; }

// Frames by hand, telling the test when a fade asks for one.
class RecordingFrames : public ManualFrameScheduler {
 public:
  std::function<void()> onRequest;
  // The hook runs before the callback is queued, so a test sees the state at the moment the frame
  // is asked for.
  void requestFrame(AfterFrame callback) override {
    if (onRequest) onRequest();
    ManualFrameScheduler::requestFrame(std::move(callback));
  }
};

// Each test starts with a fresh main view of real id 0 in the native library, but with no layer
// over it: start() builds that, so a test can first prepare the engine. Events run in pump() or
// waitUntil(), and the layer's own frames come only from ticks, which keeps fades under the test's
// control.
class Layer : public ::testing::Test {
 protected:
  QLibrary lib{QStringLiteral(VIEWLOOM_PLUGIN_PATH)};
  std::unique_ptr<FfiBridge> bridge;
  RecordingFrames frames;
  // A fixed display, so the expected window positions do not depend on the screen that the
  // platform reports.
  WindowPositionCalculator calc{[] {
    viewloom::Display d;
    d.id = QStringLiteral("test");
    d.size = QSizeF(1920, 1080);
    d.visiblePosition = QPointF(0, 0);
    d.visibleSize = QSizeF(1920, 1040);
    return d;
  }};
  QWidget* mainWindow = nullptr;
  // Owned by the fixture and deleted in TearDown, so a test that deletes it itself must also set
  // it to null.
  ViewloomRoot* root = nullptr;
  std::map<qint64, qint64> builtWith;  // real id -> public id given to the builder

  template <typename F>
  F fn(const char* name) {
    auto f = reinterpret_cast<F>(lib.resolve(name));
    if (!f) qFatal("no %s", name);
    return f;
  }

  void SetUp() override {
    // The static makes this happen once per process. Installed again for every test, the filter
    // would get itself back as the previous handler and call itself without end.
    static bool quiet = (g_previousHandler = qInstallMessageHandler(quietOpacity), true);
    Q_UNUSED(quiet);
    ASSERT_TRUE(lib.load()) << qPrintable(lib.errorString());
    // Clears the views of earlier tests, which share the loaded library; the check below needs the
    // main view to get id 0 again.
    fn<void (*)()>("ViewloomResetWindows")();
    fn<void (*)(void (*)())>("ViewloomSetQuitCallback")(&countQuit);
    g_quits = 0;
    // The same path as lib, so the bridge and the functions resolved directly act on one engine.
    bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_PLUGIN_PATH));
    mainWindow = new QWidget;
    const auto create = fn<int64_t (*)(void*, int, int, void (*)(void*), void*)>("ViewloomCreateMainView");
    ASSERT_EQ(create(mainWindow, 1280, 720, nullptr, nullptr), 0);
  }

  void TearDown() override {
    // The layer goes first, while its bridge, its frame source and the main window still exist.
    // The deferred deletions are then run here, so that none reaches the next test.
    delete root;
    fn<void (*)()>("ViewloomResetWindows")();
    fn<void (*)(void (*)())>("ViewloomSetQuitCallback")(nullptr);
    delete mainWindow;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  void start() {
    root =
        new ViewloomRoot([](QWidget* parent, qint64) { return new QLabel(QStringLiteral("main"), parent); },
                         MultiAppConfig(), RootDependencies{bridge.get(), &frames, &calc, 300});
  }

  // Lets the loop run and draws frames until `pred` holds.
  bool pump(const std::function<bool()>& pred, int maxFrames = 400) {
    // The condition is checked before each turn, so one that already holds draws no frame.
    // Deletions are delivered between two rounds of events because they may post more. A condition
    // that stays false just runs the given number of turns: 3 of them are 48 ms of frame time.
    for (int i = 0; i < maxFrames; ++i) {
      if (pred()) return true;
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
      frames.tick(16);
    }
    return pred();
  }

  // Opens a window through the public API and waits until it is fully shown.
  qint64 open(WindowOptions options = {}) {
    std::optional<qint64> id;
    // The coroutine gets everything as parameters, which are copied into its frame. Captures would
    // live in the lambda object, which is gone once this statement ends, while the coroutine may
    // still be waiting.
    asynckit::detach(
        [](Layer* self, WindowOptions o, std::optional<qint64>* out) -> QCoro::Task<void> {
          Viewloom::Builder builder = [self](QWidget* parent, qint64 publicId) {
            QWidget* w = new QLabel(QStringLiteral("window %1").arg(publicId), parent);
            // The builder is given only the public id; the real one is read from the scope
            // attached to the parent, which has to be in place before the builder runs.
            self->builtWith[ViewScope::of(parent).realId] = publicId;
            return w;
          };
          auto add = Viewloom::addWindow(std::move(builder), std::move(o));
          *out = co_await std::move(add);
        }(this, options, &id),
        "opening a window");
    EXPECT_TRUE(pump([&] { return id.has_value(); }));
    return id.value_or(-1);
  }

  double opacity(qint64 real) {
    // A missing window gives -1, so it cannot be mistaken for one that is fully transparent at 0.
    QWidget* w = engine::window(real);
    return w ? w->windowOpacity() : -1;
  }
};

TEST_F(Layer, NormalStartGivesPublicIdsFromOneAndShowsTheMainWindow) {
  start();
  EXPECT_EQ(Viewloom::allWindowIdsNotifier().value(), (QList<qint64>{1}));
  EXPECT_EQ(Viewloom::main().realId(), 0);
  EXPECT_EQ(Viewloom::fromId(1), Viewloom::main());
  EXPECT_EQ(root->manager().anchorId(), 0);
  ASSERT_TRUE(pump([&] { return mainWindow->isVisible() && mainWindow->windowOpacity() == 1.0; }));
  EXPECT_EQ(Viewloom::main().getBounds().size(), QSizeF(1280, 720));
  EXPECT_EQ(open(), 2);
  EXPECT_EQ(open(), 3);
  // The main view has real id 0 and public id 1, so here each public id is one above its real id:
  // real 1 and 2 are built as 2 and 3.
  EXPECT_EQ(builtWith, (std::map<qint64, qint64>{{1, 2}, {2, 3}}));
  EXPECT_EQ(Viewloom::allWindowIdsNotifier().value(), (QList<qint64>{1, 2, 3}));
}

TEST_F(Layer, PublicIdsStayDenseWhenTheEngineHandsOutHigherIds) {
  // Views that the engine made before the layer started (as after a restart of
  // the application inside a running engine) push the next real ids up.
  for (int i = 0; i < 7; ++i) ASSERT_GE(bridge->createWindow(std::nullopt, "", "normal", QSizeF(100, 100)), 1);
  start();
  EXPECT_EQ(Viewloom::main().realId(), 0);
  EXPECT_EQ(open(), 2);
  EXPECT_EQ(open(), 3);
  // The seven views made beforehand took the real ids 1 to 7, so the new windows get 8 and 9,
  // while the public ids go on from 2 without a gap.
  EXPECT_EQ(builtWith, (std::map<qint64, qint64>{{8, 2}, {9, 3}}));
  EXPECT_EQ(Viewloom::fromId(2).realId(), 8);
  EXPECT_EQ(Viewloom::fromId(1), Viewloom::main());
}

TEST_F(Layer, ANewWindowWaitsForItsFirstFrameAndFadesInOverItsFrames) {
  start();
  // The main window's own fade has to be over, so that the ticks counted below belong to the new
  // window alone.
  ASSERT_TRUE(pump([&] { return mainWindow->windowOpacity() == 1.0 && !frames.hasPending(); }));
  std::optional<qint64> id;
  asynckit::detach(
      [](std::optional<qint64>* out) -> QCoro::Task<void> {
        Viewloom::Builder b = [](QWidget* parent, qint64) { return new QWidget(parent); };
        auto add = Viewloom::addWindow(std::move(b), WindowOptions{});
        *out = co_await std::move(add);
      }(&id),
      "opening");
  // Registered at once, before its first frame; not shown yet.
  EXPECT_EQ(Viewloom::allWindowIdsNotifier().value(), (QList<qint64>{1, 2}));
  QWidget* w = engine::window(1);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->isVisible());
  // (1920 - 800) / 2 = 560 and (1040 - 600) / 2 = 220; the height is that of the work area, not of
  // the whole 1080 screen.
  EXPECT_EQ(w->geometry(), QRect(560, 220, 800, 600)) << "800x600 by default, centred in the work area";
  EXPECT_EQ(w->windowTitle(), QString());
  EXPECT_EQ(w->palette().color(QPalette::Window), QColor(Qt::white));

  // waitUntil draws none of the layer's frames, so the window becomes visible but its fade cannot
  // take a step, and the opacity is still exactly 0.
  ASSERT_TRUE(waitUntil([&] { return w->isVisible(); }));
  EXPECT_EQ(w->windowOpacity(), 0.0);
  QList<double> seen;
  int ticks = 0;
  while (!id && ticks < 100) {
    frames.tick(16);
    ++ticks;
    seen << w->windowOpacity();
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, 2);
  EXPECT_EQ(w->windowOpacity(), 1.0);
  // 150 / 16 is a little over 9, so the fade cannot end before the tenth frame; the upper bound
  // leaves a few more for starting it and for resuming the waiting coroutine.
  EXPECT_GE(ticks, 10) << "150 ms of 16 ms frames";
  EXPECT_LE(ticks, 13);
  for (int i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
}

// The work area is 1920 x 1040 at the origin.
TEST_F(Layer, ANewWindowIsCentredInTheWorkAreaForTheSizeItIsGiven) {
  start();
  ASSERT_TRUE(pump([&] { return mainWindow->windowOpacity() == 1.0 && !frames.hasPending(); }));
  struct Row {
    const char* what;
    std::optional<QSizeF> size;
    QRect expected;
  };
  // Each position is half of what the size leaves free: for 900 x 640 that is 1020 / 2 = 510 and
  // 400 / 2 = 200, for 100 x 100 it is 1820 / 2 = 910 and 940 / 2 = 470.
  const Row rows[] = {
      {"no size: 800 x 600", std::nullopt, QRect(560, 220, 800, 600)},
      {"its own size", QSizeF(900, 640), QRect(510, 200, 900, 640)},
      {"a small one", QSizeF(100, 100), QRect(910, 470, 100, 100)},
  };
  for (const Row& r : rows) {
    WindowOptions options;
    options.size = r.size;
    const qint64 id = open(options);
    // open() returns a public id but the engine looks windows up by real id, so it is translated
    // first.
    QWidget* w = engine::window(Viewloom::fromId(id).realId());
    ASSERT_NE(w, nullptr) << r.what;
    EXPECT_EQ(w->geometry(), r.expected) << r.what;
  }
}

TEST_F(Layer, ANewWindowCountsAsDrawnOnlyOnceItsContentHasPainted) {
  start();
  ASSERT_TRUE(pump(
      [&] { return mainWindow->isVisible() && mainWindow->windowOpacity() == 1.0 && !frames.hasPending(); }));
  struct Painted : QWidget {
    int* count;
    Painted(QWidget* parent, int* count) : QWidget(parent), count(count) {}
    void paintEvent(QPaintEvent*) override { ++*count; }
  };
  int paints = 0;
  asynckit::detach(
      [](int* paints) -> QCoro::Task<void> {
        Viewloom::Builder b = [paints](QWidget* parent, qint64) { return new Painted(parent, paints); };
        auto add = Viewloom::addWindow(std::move(b), WindowOptions{});
        co_await std::move(add);
      }(&paints),
      "opening");
  ASSERT_TRUE(root->manager().lifecycle().hasPendingCreates());
  std::optional<int> paintsAtFadeIn;
  // With the main window's fade finished and no frame pending, the next request can only come from
  // the new window's fade-in. Only the first one is kept, as the later steps ask for frames too.
  frames.onRequest = [&] {
    if (!paintsAtFadeIn) paintsAtFadeIn = paints;
  };
  // No frame is ticked while waiting, which is why the opacity must still be 0 when the request
  // comes.
  ASSERT_TRUE(waitUntil([&] { return paintsAtFadeIn.has_value(); }));
  // The hook refers to local variables and has to be cleared before they go out of scope.
  frames.onRequest = nullptr;
  EXPECT_GT(*paintsAtFadeIn, 0) << "the fade-in waits for a real paint";
  EXPECT_EQ(opacity(1), 0.0) << "painted while still transparent";
}

TEST_F(Layer, ScreenAndPixelRatioChangesDisposeOfVanishedWindows) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  struct Row {
    const char* name;
    std::function<void()> before;  // runs before the window vanishes
    std::function<void(QWidget* other)> change;
    bool disposes;
  };
  // The first row is the control: with no signal the vanished window stays listed, so in the other
  // rows it is the signal that removes it. The signals are emitted by hand and the screen itself
  // does not change.
  const Row rows[] = {
      {"nothing changes", {}, [](QWidget*) {}, false},
      {"a screen is added", {}, [screen](QWidget*) { emit qApp->screenAdded(screen); }, true},
      {"a screen is removed", {}, [screen](QWidget*) { emit qApp->screenRemoved(screen); }, true},
      {"the screen's geometry",
       {},
       [screen](QWidget*) { emit screen->geometryChanged(screen->geometry()); },
       true},
      {"the work area",
       {},
       [screen](QWidget*) { emit screen->availableGeometryChanged(QRect(0, 0, 800, 500)); },
       true},
      {"the logical dots per inch",
       {},
       [screen](QWidget*) { emit screen->logicalDotsPerInchChanged(144); },
       true},
      {"the physical dots per inch",
       {},
       [screen](QWidget*) { emit screen->physicalDotsPerInchChanged(190); },
       true},
      {"a window moves to another screen",
       {},
       [screen](QWidget* other) { emit other->windowHandle()->screenChanged(screen); },
       true},
      {"a screen added later",
       [screen] {
         // Takes the screen away and announces it again, so the later signal is noticed only if
         // the layer also connects to screens that are added after its start.
         emit qApp->screenRemoved(screen);
         emit qApp->screenAdded(screen);
       },
       [screen](QWidget*) { emit screen->logicalDotsPerInchChanged(144); }, true},
  };
  for (const Row& r : rows) {
    TearDown();
    SetUp();
    // TearDown deletes the layer but keeps the pointer, so it is cleared before the next one is
    // built.
    root = nullptr;
    start();
    open();
    open();
    if (r.before) r.before();
    // Lets the work set off by the earlier signals finish while the window still exists; otherwise
    // that work, and not the change under test, could remove it.
    pump([] { return false; }, 3);
    QWidget* victim = engine::window(1);
    QWidget* other = engine::window(2);
    ASSERT_TRUE(victim && other) << r.name;
    // Gone from the engine without a close or a destruction.
    victim->setProperty("viewloomClosed", true);
    pump([] { return false; }, 3);
    // The mark alone must remove nothing yet, or the rows that expect removal would prove nothing.
    ASSERT_EQ(Viewloom::allWindowIdsNotifier().value(), (QList<qint64>{1, 2, 3})) << r.name;
    r.change(other);
    pump([] { return false; }, 3);
    // The vanished window has real id 1, which is public id 2, so 1 and 3 remain.
    const QList<qint64> expected = r.disposes ? QList<qint64>{1, 3} : QList<qint64>{1, 2, 3};
    EXPECT_EQ(Viewloom::allWindowIdsNotifier().value(), expected) << r.name;
    victim->setProperty("viewloomClosed", QVariant());
  }
}

TEST_F(Layer, AHiddenApplicationIsReportedInactiveWhileAWindowIsRegistered) {
  start();
  ValueNotifier<Qt::ApplicationState>& reported = root->applicationState();
  struct Row {
    Qt::ApplicationState platform;
    Qt::ApplicationState expected;
  };
  const Row rows[] = {
      {Qt::ApplicationActive, Qt::ApplicationActive},
      {Qt::ApplicationHidden, Qt::ApplicationInactive},
      {Qt::ApplicationInactive, Qt::ApplicationInactive},
      {Qt::ApplicationSuspended, Qt::ApplicationSuspended},
      {Qt::ApplicationHidden, Qt::ApplicationInactive},
  };
  for (const Row& r : rows) {
    // The signal is emitted directly, which feeds the layer each state in turn without changing
    // the application's real one.
    emit qApp->applicationStateChanged(r.platform);
    EXPECT_EQ(reported.value(), r.expected) << r.platform;
  }
  // With the last window gone, hidden is what it is.
  root->manager().disposeView(0);
  ASSERT_TRUE(Viewloom::allWindowIdsNotifier().value().isEmpty());
  // The last state from the platform was hidden, reported until now as inactive. No new signal
  // follows, so the removal of the last window must itself bring the reported state up to date.
  EXPECT_EQ(reported.value(), Qt::ApplicationHidden);
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(reported.value(), Qt::ApplicationActive);
}

TEST_F(Layer, AFadeEndsWhenItsWindowGoesOrTheLayerEnds) {
  struct Row {
    const char* name;
    bool endLayer;  // else the window is destroyed natively
  };
  const Row rows[] = {{"the window is destroyed", false}, {"the layer ends", true}};
  for (const Row& r : rows) {
    TearDown();
    SetUp();
    root = nullptr;
    start();
    open();
    // Belongs to the layer, so neither this reference nor the pointer in the coroutine may be used
    // once the root has been deleted.
    ViewAnimationController& a = root->manager().lifecycle().animations;
    bool ended = false;
    asynckit::detach(
        [](ViewAnimationController* a, bool* ended) -> QCoro::Task<void> {
          co_await a->animateOpen(1, a->config().windowPolicy, ViewAnimationType::createWindow);
          *ended = true;
        }(&a, &ended),
        "fade in");
    frames.tick(16);
    frames.tick(16);
    ASSERT_GT(opacity(1), 0.0) << r.name;
    ASSERT_FALSE(ended) << r.name;
    if (r.endLayer) {
      // No events are run between this and the check, so the layer's destructor has to resume the
      // waiting fade itself.
      delete root;
      root = nullptr;
    } else {
      fn<void (*)(int64_t)>("vlm_destroy_window")(1);
      // Only events are run here and no frame is ticked, so it is the destruction of the window
      // that must end the fade.
      for (int i = 0; i < 10 && !ended; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
      }
    }
    EXPECT_TRUE(ended) << r.name << ": without another frame";
    frames.tick(16);  // the frame it waited for finds nothing to resume
  }
}

TEST_F(Layer, FirstFrameWaitTimesOutWithMinusOne) {
  start();
  LifecycleViewsController& lc = root->manager().lifecycle();
  // The id 77 belongs to no window, so no first frame can arrive for it by itself. An untracked id
  // answers at once with no value, whereas a tracked one that times out answers -1.
  EXPECT_EQ(testing_support::run(lc.waitFirstFrame(77)), std::nullopt) << "never tracked";
  lc.track(77);
  EXPECT_TRUE(lc.hasPendingCreates());
  EXPECT_EQ(testing_support::run(lc.waitFirstFrame(77)), std::optional<qint64>(-1));
  // A first frame reported after the time-out must neither fail nor bring the entry back, so the
  // next wait again gives no value.
  lc.firstFrameCbComplete(77);
  EXPECT_EQ(testing_support::run(lc.waitFirstFrame(77)), std::nullopt) << "the entry is gone";
}

TEST_F(Layer, AFirstFrameWaitThatOutlivesTheLayerFailsInsteadOfReturning) {
  start();
  LifecycleViewsController& lc = root->manager().lifecycle();
  lc.track(77);
  bool returned = false;
  std::optional<std::string> error;
  asynckit::detach(
      [](LifecycleViewsController* lc, bool* returned,
         std::optional<std::string>* error) -> QCoro::Task<void> {
        try {
          // The wait starts while the layer lives and ends after it. A normal return would let the
          // caller go on using lc, which by then points to a deleted object, so the wait has to
          // throw.
          auto wait = lc->waitFirstFrame(77);
          co_await std::move(wait);
          *returned = true;
        } catch (const std::exception& e) {
          *error = e.what();
        }
      }(&lc, &returned, &error),
      "waiting");
  delete root;
  // Cleared so that TearDown does not delete the layer a second time.
  root = nullptr;
  // The time-out completes the wait after the layer has gone.
  ASSERT_TRUE(waitUntil([&] { return returned || error.has_value(); }));
  EXPECT_FALSE(returned) << "its callers would go on with a controller that no longer exists";
  EXPECT_EQ(error, std::optional<std::string>("the multi-window layer has ended"));
}

TEST_F(Layer, AFadeOutSupersedesARunningFadeIn) {
  start();
  open();
  ViewAnimationController& a = root->manager().lifecycle().animations;
  const ViewOpenCloseAnimationPolicy policy = a.config().windowPolicy;
  asynckit::detach(a.animateOpen(1, policy, ViewAnimationType::createWindow), "fade in");
  frames.tick(16);
  frames.tick(16);
  frames.tick(16);
  // Three ticks are 48 ms of a fade that takes 150 ms, so the opacity has to be strictly between
  // its ends.
  const double midway = opacity(1);
  EXPECT_GT(midway, 0.0);
  EXPECT_LT(midway, 1.0);
  bool closed = false;
  asynckit::detach(
      [](ViewAnimationController* a, ViewOpenCloseAnimationPolicy p, bool* done) -> QCoro::Task<void> {
        co_await a->animateClose(1, p, ViewAnimationType::closeWindow);
        *done = true;
      }(&a, policy, &closed),
      "fade out");
  // Holds before any further tick: detach runs the coroutine up to its first wait, and by then the
  // opacity has been set from midway to 1.
  EXPECT_EQ(opacity(1), 1.0) << "the fade-out starts from full opacity";
  double last = 1.0;
  for (int i = 0; i < 30 && !closed; ++i) {
    frames.tick(16);
    // If both fades were still running, a step of the fade-in would raise the value above the last
    // one at some tick.
    EXPECT_LE(opacity(1), last) << "the fade-in no longer raises it";
    last = opacity(1);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(opacity(1), 0.0);
}

TEST_F(Layer, ClosingAWindowThatIsNotTheAnchorClosesOnlyIt) {
  start();
  const qint64 a = open();
  open();
  std::optional<bool> result;
  asynckit::detach(
      [](qint64 id, std::optional<bool>* out) -> QCoro::Task<void> {
        auto close = Viewloom::fromId(id).closeWindow();
        *out = co_await std::move(close);
      }(a, &result),
      "closing");
  ASSERT_TRUE(pump([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  // The window closed is public 2 with real id 1. Public ids are not moved up afterwards, so the
  // other window is still 3.
  EXPECT_EQ(Viewloom::allWindowIdsNotifier().value(), (QList<qint64>{1, 3}));
  EXPECT_FALSE(engine::hasView(1));
  EXPECT_TRUE(engine::hasView(2));
  EXPECT_TRUE(mainWindow->isVisible());
  EXPECT_EQ(g_quits, 0);
  // A public id whose window has gone can still be asked to close; the answer is false and not an
  // exception.
  EXPECT_FALSE(testing_support::run(Viewloom::fromId(a).closeWindow())) << "already closed";
}

TEST_F(Layer, CloseEventsNeedAViewAndRunTheirStepAfterTheCurrentTurn) {
  start();
  open();
  ViewsManager& m = root->manager();
  auto event = [&](const char* name, std::optional<qint64> view) {
    QVariantMap args{{"eventName", QString::fromLatin1(name)}};
    if (view) args.insert("viewId", *view);
    m.onStaticCall(QStringLiteral("onEvent"), args);
  };
  // None of these calls may act: the four events carry no view id, and the one after them is
  // complete but comes under another method name.
  for (const char* name : {"preconfirm-close", "confirm-close", "popup-closed", "move"}) event(name, std::nullopt);
  m.onStaticCall(QStringLiteral("somethingElse"), {{"eventName", "confirm-close"}, {"viewId", qint64(1)}});
  pump([] { return false; }, 20);
  EXPECT_EQ(Viewloom::allWindowIdsNotifier().value(), (QList<qint64>{1, 2})) << "nothing closed";
  EXPECT_EQ(opacity(1), 1.0);

  // With no frame pending beforehand, a pending one later can only mean that the fade-out has
  // begun.
  ASSERT_FALSE(frames.hasPending());
  // The event carries the real id, here 1, which is the window with public id 2.
  event("confirm-close", 1);
  EXPECT_FALSE(frames.hasPending()) << "the fade-out does not begin inside the event";
  QCoreApplication::processEvents();
  EXPECT_TRUE(frames.hasPending()) << "but on the next loop turn";
  EXPECT_TRUE(pump([&] { return !engine::hasView(1); }));
  EXPECT_EQ(Viewloom::allWindowIdsNotifier().value(), (QList<qint64>{1}));
  EXPECT_EQ(g_quits, 0);
}

TEST_F(Layer, ClosingTheAnchorClosesTheOthersNewestFirstThenEndsTheProgram) {
  start();
  for (int i = 0; i < 3; ++i) open();
  QList<qint64> destroyed;
  // Real ids again: the three opened windows are 1 to 3, and the main view, 0, is not watched
  // because the fixture owns it.
  for (qint64 id : {1, 2, 3})
    QObject::connect(engine::window(id), &QObject::destroyed, [&destroyed, id] { destroyed << id; });
  std::optional<bool> result;
  asynckit::detach(
      [](std::optional<bool>* out) -> QCoro::Task<void> {
        auto close = Viewloom::main().closeWindow();
        *out = co_await std::move(close);
      }(&result),
      "closing the main window");
  // One at a time: a window starts fading only after every newer one is gone.
  ASSERT_TRUE(pump([&] {
    for (qint64 id : {1, 2, 3}) {
      // Tested on every turn of the pump. The view is looked up before its window is used, since
      // the windows disappear one after another during this loop.
      if (engine::hasView(id) && engine::window(id)->windowOpacity() < 1.0) {
        for (qint64 newer = id + 1; newer <= 3; ++newer) EXPECT_FALSE(engine::hasView(newer)) << id;
      }
    }
    return g_quits > 0 && result.has_value();
  }));
  // The last window may still be waiting for its deferred deletion when the condition comes true,
  // so that is delivered before the order is compared.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(destroyed, (QList<qint64>{3, 2, 1}));
  EXPECT_TRUE(*result);
  EXPECT_EQ(g_quits, 1);
  EXPECT_TRUE(Viewloom::allWindowIdsNotifier().value().isEmpty());
  EXPECT_TRUE(mainWindow->property("viewloomClosed").toBool()) << "closed natively once the last window went";
}

TEST_F(Layer, ClosingTheAnchorAgainTakesOverTheRunningCascade) {
  start();
  for (int i = 0; i < 3; ++i) open();
  QList<qint64> destroyed;
  for (qint64 id : {1, 2, 3})
    QObject::connect(engine::window(id), &QObject::destroyed, [&destroyed, id] { destroyed << id; });
  std::optional<bool> first, second;
  auto closeMain = [](std::optional<bool>* out) -> QCoro::Task<void> {
    auto close = Viewloom::main().closeWindow();
    *out = co_await std::move(close);
  };
  asynckit::detach(closeMain(&first), "first close");
  // Halfway through the newest window's fade-out, so the second close finds the cascade running
  // and not finished.
  ASSERT_TRUE(pump([&] { return engine::hasView(3) && opacity(3) < 1.0; })) << "the cascade waits on the newest";
  asynckit::detach(closeMain(&second), "second close");
  // Both callers must get an answer. If the second close took over and left the first one waiting,
  // this would run out of frames.
  ASSERT_TRUE(pump([&] { return g_quits > 0 && first.has_value() && second.has_value(); }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The same order, with each window once, shows that the second close neither restarted the
  // cascade nor closed a window twice.
  EXPECT_EQ(destroyed, (QList<qint64>{3, 2, 1}));
  EXPECT_EQ(g_quits, 1);
  EXPECT_TRUE(Viewloom::allWindowIdsNotifier().value().isEmpty());
}

TEST_F(Layer, AWindowThatVanishesMidCascadeDoesNotHangIt) {
  struct Row {
    const char* name;
    bool unanswering;  // the victim ignores close requests until it vanishes
  };
  const Row rows[] = {
      {"a window the cascade has not reached yet", false},
      {"the window the cascade waits on", true},
  };
  for (const Row& r : rows) {
    TearDown();
    SetUp();
    root = nullptr;
    start();
    open();  // real 1: the victim
    open();  // real 2: closed first
    // Makes window 1 refuse to close, so the cascade reaches it and then stays there.
    if (r.unanswering) fn<void (*)(int64_t, int32_t)>("vlm_set_closable")(1, 0);
    asynckit::detach(ignoreResult(Viewloom::main().closeWindow()), "closing the main window");
    if (r.unanswering) {
      // Window 2 is the newer one and goes first; once it has gone, the cascade has reached the
      // victim.
      ASSERT_TRUE(pump([&] { return !engine::hasView(2); })) << r.name;
      // Twenty more frames, longer than a whole fade, to show that the cascade is really held up
      // and not just slow.
      for (int i = 0; i < 20; ++i) pump([] { return false; }, 1);
      EXPECT_TRUE(engine::hasView(1)) << r.name;
      EXPECT_EQ(g_quits, 0) << r.name << ": the cascade waits on the window";
    } else {
      // An opacity strictly between 0 and 1 means that window 2 is still fading, so the cascade
      // has yet to come to the victim.
      ASSERT_TRUE(pump([&] { return engine::hasView(2) && opacity(2) < 1.0 && opacity(2) > 0; })) << r.name;
    }
    // Destroys the window natively without a close request, so the cascade can learn of it only
    // from the window's disappearance.
    fn<void (*)(int64_t)>("vlm_destroy_window")(1);
    EXPECT_TRUE(pump([&] { return g_quits == 1; })) << r.name;
    EXPECT_TRUE(Viewloom::allWindowIdsNotifier().value().isEmpty()) << r.name;
  }
}

TEST_F(Layer, AWindowOpenedDuringTheCascadeKeepsTheProgramRunningUntilItCloses) {
  start();
  ASSERT_TRUE(pump([&] { return mainWindow->windowOpacity() == 1.0; }));
  std::optional<bool> mainClosed;
  asynckit::detach(
      [](std::optional<bool>* out) -> QCoro::Task<void> {
        auto close = Viewloom::main().closeWindow();
        *out = co_await std::move(close);
      }(&mainClosed),
      "closing the main window");
  ASSERT_TRUE(pump([&] { return mainWindow->windowOpacity() < 1.0; })) << "the main window fades out";
  // Opened after the main window has begun to close, so it was not there when the cascade started.
  // The close of the main window must then end in hiding it, because its native close ends the
  // program.
  const qint64 late = open();
  ASSERT_TRUE(pump([&] { return mainClosed.has_value(); }));
  EXPECT_TRUE(*mainClosed);
  EXPECT_FALSE(mainWindow->isVisible()) << "hidden";
  // Either the widget attribute or the window flag will do; what matters is that the hidden window
  // takes no mouse input.
  EXPECT_TRUE(mainWindow->testAttribute(Qt::WA_TransparentForMouseEvents) ||
              (mainWindow->windowFlags() & Qt::WindowTransparentForInput))
      << "and click-through";
  EXPECT_FALSE(mainWindow->property("viewloomClosed").toBool()) << "but not closed while a window lives";
  EXPECT_EQ(g_quits, 0);
  asynckit::detach(ignoreResult(Viewloom::fromId(late).closeWindow()), "closing the late window");
  EXPECT_TRUE(pump([&] { return g_quits == 1; })) << "the last window's close ends the program";
  EXPECT_TRUE(mainWindow->property("viewloomClosed").toBool());
}

TEST_F(Layer, SecondaryWindowsFollowTheMainWindowsLook) {
  start();
  open();
  QWidget* content = root->contentOf(0);
  ASSERT_NE(content, nullptr);
  QPalette dark = content->palette();
  dark.setColor(QPalette::Window, QColor(20, 20, 24));
  // Changes only the main window's content. The other window has to pick the colour up from the
  // look captured there, so a few turns are allowed for it.
  content->setPalette(dark);
  ASSERT_TRUE(
      pump([&] { return root->contentOf(1)->palette().color(QPalette::Window) == QColor(20, 20, 24); }));
  int notified = 0;
  QObject::connect(&root->appShellRegistry(), &ValueNotifierBase::changed, [&] { ++notified; });
  content->setPalette(dark);
  // Asks for a repaint even though the palette is equal, so there is an occasion to capture the
  // look again and find it unchanged.
  content->update();
  pump([] { return false; }, 5);
  EXPECT_EQ(notified, 0) << "the same look again notifies nothing";
}

TEST_F(Layer, ASecondaryWindowsFrameFollowsTheDesktopsSchemeNotTheCapturedLook) {
  // The application's palette is shared by every test in the process, so it is kept here and put
  // back at the end.
  const QPalette original = QGuiApplication::palette();
  auto withWindow = [&](QColor c) {
    QPalette p = original;
    p.setColor(QPalette::Window, c);
    return p;
  };
  QApplication::setPalette(withWindow(QColor(240, 240, 240)));
  start();
  open();
  open();
  auto brightness = [](qint64 real) {
    return engine::window(real)->property("viewloomBrightness").toString();
  };
  ASSERT_TRUE(pump([&] { return brightness(1) == "light" && brightness(2) == "light"; }));
  // The main window keeps a light look of its own; the desktop turns dark.
  root->contentOf(0)->setPalette(withWindow(QColor(250, 250, 250)));
  pump([] { return false; }, 3);
  // The desktop turns dark while the main content keeps its own light palette, so frames that
  // followed the captured look would stay light here.
  QApplication::setPalette(withWindow(QColor(20, 20, 24)));
  EXPECT_TRUE(pump([&] { return brightness(1) == "dark" && brightness(2) == "dark"; }));
  QApplication::setPalette(withWindow(QColor(240, 240, 240)));
  EXPECT_TRUE(pump([&] { return brightness(1) == "light" && brightness(2) == "light"; }));
  QApplication::setPalette(original);
}

TEST_F(Layer, TheApplicationTakesOverAMainWindowTheProgramStarted) {
  RootDependencies deps{bridge.get(), &frames, &calc, 300};
  ViewloomRoot& first = runMultiApp(
      MultiAppConfig(), [](QWidget* p, qint64) { return new QLabel(QStringLiteral("placeholder"), p); }, deps);
  // The root made by runMultiApp is handed to the fixture, so TearDown deletes it like any other.
  root = &first;
  ASSERT_TRUE(pump([&] { return qobject_cast<QLabel*>(first.contentOf(0)) != nullptr; }));
  QPointer<QWidget> placeholder = first.contentOf(0);
  ASSERT_EQ(mainWindow->palette().color(QPalette::Window), QColor(Qt::white));
  // Shown with the placeholder, the window was moved and sized (by its user or
  // the window manager) before the application took over; it stays there.
  ASSERT_TRUE(pump([&] { return mainWindow->isVisible(); }));
  const QRect moved(5, 7, 900, 600);
  // The new position and size differ from the ones the window was created with, so placing it
  // again on takeover would show in the last check.
  mainWindow->setGeometry(moved);
  qint64 builtFor = 0;
  WindowOptions options;
  options.backgroundColor = QColor(0x1b, 0x1d, 0x23);
  // The second call gets other options and another builder but must reuse the existing root,
  // replacing only the content and the main window's settings.
  ViewloomRoot& second = runMultiApp(
      MultiAppConfig(options),
      [&builtFor](QWidget* p, qint64 id) {
        builtFor = id;
        return new QLabel(QStringLiteral("application"), p);
      },
      deps);
  EXPECT_EQ(&second, &first) << "one root per process";
  // Before the placeholder's deferred delete: the window's next frame shows the application alone.
  auto* taken = qobject_cast<QLabel*>(first.contentOf(0));
  ASSERT_NE(taken, nullptr);
  ASSERT_FALSE(placeholder.isNull());
  EXPECT_FALSE(placeholder->isVisible());
  // The old label still exists at this point. If it stayed in the layout, it would share the space
  // with the new content until its deletion.
  EXPECT_EQ(taken->parentWidget()->layout()->indexOf(placeholder), -1) << "it takes no share of the window";
  pump([&] { return placeholder.isNull(); });
  auto* label = qobject_cast<QLabel*>(first.contentOf(0));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("application"));
  // The builder is given the public id, which is 1 for the main window although its real id is 0.
  EXPECT_EQ(builtFor, 1);
  EXPECT_TRUE(placeholder.isNull());
  EXPECT_EQ(mainWindow->palette().color(QPalette::Window), QColor(0x1b, 0x1d, 0x23))
      << "the application's main window options apply";
  EXPECT_EQ(root->manager().config().mainWindowOptions.backgroundColor, QColor(0x1b, 0x1d, 0x23));
  EXPECT_EQ(Viewloom::allWindowIdsNotifier().value(), (QList<qint64>{1}));
  EXPECT_EQ(mainWindow->geometry(), moved) << "a shown window is not placed again";
}

TEST_F(Layer, TheFrameClockAnswersAfterAFrameWithItsTimeStamp) {
  mainWindow->show();
  qint64 now = 5000;
  QtFrameScheduler clock([&now] { return now; });
  QList<qint64> got;
  clock.requestFrame([&](qint64 ts) { got << ts; });
  clock.requestFrame([&](qint64 ts) { got << ts; });
  EXPECT_TRUE(got.isEmpty()) << "never inside the request";
  // The clock moves between the request and the frame, so 6000 in the result shows that the time
  // is read at the frame; a time taken at the request would be 5000.
  now = 6000;
  ASSERT_TRUE(waitUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got, (QList<qint64>{6000, 6000})) << "one frame answers both, with the frame's time";
  clock.requestFrame([&](qint64 ts) { got << ts; });
  now = 7000;
  ASSERT_TRUE(waitUntil([&] { return got.size() == 3; }));
  EXPECT_EQ(got.last(), 7000);
}

TEST_F(Layer, AFrameOfTheClockRepaintsNoWindow) {
  // A fade steps on every frame: a frame that repainted the main window cost a whole repaint of
  // it per step.
  struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } count;
  mainWindow->installEventFilter(&count);
  mainWindow->show();
  ASSERT_TRUE(waitUntil([&] { return count.paints > 0; })) << "its first frame";
  // The first paints belong to showing the window and are not counted; from here on any paint
  // would come from the clock's frames.
  count.paints = 0;
  QtFrameScheduler clock;
  // Hides the fixture's member of the same name, which plays no part here: this clock brings its
  // frames without ticks.
  int frames = 0;
  for (int i = 0; i < 3; ++i) {
    clock.requestFrame([&](qint64) { ++frames; });
    ASSERT_TRUE(waitUntil([&] { return frames == i + 1; }));
  }
  mainWindow->removeEventFilter(&count);
  EXPECT_EQ(count.paints, 0);
}

TEST_F(Layer, AWindowTheLibraryCannotCreateIsNotRegistered) {
  fn<void (*)()>("ViewloomResetWindows")();
  FakeLibrary fake;
  // Comes after FakeLibrary, whose constructor sets it back to 1, and before the root, which must
  // find no main window; otherwise the list of ids would not be empty below.
  fake.call<void (*)(int32_t)>("fake_set_exists")(0);
  auto partial = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
  root = new ViewloomRoot([](QWidget* p, qint64) { return new QWidget(p); }, MultiAppConfig(),
                          RootDependencies{partial.get(), &frames, &calc, 300});
  struct Row {
    qint64 code;
    const char* message;
  };
  // The code that the fake returns decides the message: -1 is a time-out and -2 a forced close,
  // and in both cases the id list must stay empty.
  const Row rows[] = {{-1, "Failed to create view, tokenId: 0. Error: timeout"},
                      {-2, "Failed to create view, tokenId: 0. Error: force close"}};
  for (const Row& r : rows) {
    fake.call<void (*)(int64_t)>("fake_set_create_result")(r.code);
    try {
      Viewloom::Builder b = [](QWidget* p, qint64) { return new QWidget(p); };
      testing_support::run(Viewloom::addWindow(std::move(b), WindowOptions{}));
      ADD_FAILURE() << r.message;
    } catch (const CreateViewException& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
    EXPECT_TRUE(Viewloom::allWindowIdsNotifier().value().isEmpty());
  }
  // The root holds a pointer to the local bridge, so it has to go before the end of the test and
  // cannot be left to TearDown.
  delete root;
  root = nullptr;
}

TEST_F(Layer, WithoutEngineViewsNothingIsRegistered) {
  fn<void (*)()>("ViewloomResetWindows")();
  auto none = FfiBridge::open(QStringLiteral("/nonexistent/libviewloom_plugin.so"));
  root = new ViewloomRoot([](QWidget* p, qint64) { return new QWidget(p); }, MultiAppConfig(),
                          RootDependencies{none.get(), &frames, &calc, 300});
  EXPECT_TRUE(Viewloom::allWindowIdsNotifier().value().isEmpty());
  // Public id 4 was never given out; its handle still answers with neutral values, so callers need
  // no check of their own.
  EXPECT_EQ(Viewloom::fromId(4).getBounds(), QRectF());
  EXPECT_FALSE(Viewloom::fromId(4).isMinimized());
  EXPECT_NO_THROW(Viewloom::fromId(4).focus());
  // Deleted here because the bridge is local, and because the last check needs the layer gone:
  // without a root, main() throws instead of returning a handle.
  delete root;
  root = nullptr;
  EXPECT_THROW(Viewloom::main(), std::logic_error) << "no root, no layer";
}

}  // namespace
