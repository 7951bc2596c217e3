/*
 * Checks how tabs travel between the main window, its pop-out windows and the windows of other
 * processes, and how pop-outs open, close and repaint. Linked joins the real hooks, pop-outs, bus
 * and link to a fake window system whose bounds and pointer the tests set by hand. A test usually
 * opens files, pops one out, starts a drag, places the pointer and ends the drag, then reads the
 * layout or what the fake recorded. Much of this runs through coroutines and posted events, so
 * tests settle or wait first. The hover state is shared by the whole process and has to be cleared
 * after use.
 */
#include "ui/shell/window_link.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include "fake_host.h"
#include "screen_fixture.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "ui/docks/pane_tree_view.h"
#include "ui/kit/marks.h"
#include "ui/kit/notification_layer.h"
#include "ui/kit/panels.h"
#include "ui/shell/pane_hooks.h"
#include "ui/shell/pop_out_windows.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Native windows that a test moves by hand: each opened view sits in a
// top-level widget of its own.
class FakeWindows : public WindowSystem {
 public:
  // Two ways to get no window: without multi the system has no second windows at all, while
  // failOpen lets it claim them and then fail on opening.
  bool multi = true;
  bool failOpen = false;
  // Ids only count up, so the id of a closed window never comes to name a later one.
  qint64 next = 2;
  std::optional<QRectF> main = QRectF(0, 0, 1000, 800);
  std::optional<QPointF> pointer;
  QMap<qint64, QRectF> bounds;
  // The map owns the frames, and each view is a child of its frame, so removing an entry destroys
  // the view at once.
  QMap<qint64, std::shared_ptr<QWidget>> frames;
  QMap<qint64, QSizeF> sizes;
  QMap<qint64, QString> titles;
  // Counts the calls and not the colours, so a test can tell a single update from a repeated one.
  QMap<qint64, int> backgrounds;
  QMap<qint64, QPointF> moved;
  QList<qint64> focused;
  int mainFocused = 0;
  QList<qint64> open_;

  bool multiWindow() const override { return multi; }
  // The frame is built but not shown. A test that needs resize or paint events shows it itself,
  // and so decides when the first frame comes.
  QCoro::Task<std::optional<qint64>> open(QString title, QSizeF size, QColor, Builder builder) override {
    if (!multi || failOpen) co_return std::nullopt;
    const qint64 id = next++;
    auto frame = std::make_shared<QWidget>();
    frame->resize(size.toSize());
    QWidget* view = builder(frame.get());
    view->setGeometry(frame->rect());
    frames.insert(id, frame);
    sizes.insert(id, size);
    titles.insert(id, title);
    // The first window has id 2 and lands at x 2200. The main window ends at 1000, which leaves a
    // stretch between them that counts as desktop.
    bounds.insert(id, QRectF(2000 + 100 * id, 0, size.width(), size.height()));
    open_.append(id);
    // The records are complete before the signal, because its listeners run before the caller has
    // received the id.
    emit openChanged();
    co_return id;
  }
  std::optional<QRectF> boundsOf(qint64 id) const override {
    return bounds.contains(id) ? std::optional(bounds.value(id)) : std::nullopt;
  }
  std::optional<QRectF> mainBounds() const override { return main; }
  void focus(qint64 id) override { focused.append(id); }
  void focusMain() override { ++mainFocused; }
  void setTitle(qint64 id, const QString& title) override { titles.insert(id, title); }
  void setBackground(qint64 id, const QColor&) override { backgrounds[id]++; }
  // Closing from the program takes the same path as closing by the user, so both end in the same
  // signal.
  void close(qint64 id) override { userCloses(id); }
  void moveTo(qint64 id, QPointF point) override {
    moved.insert(id, point);
    // The bounds follow the move, so a later look for the window under the pointer finds it in its
    // new place.
    if (bounds.contains(id)) bounds[id].moveTopLeft(point);
  }
  std::optional<QPointF> cursor() const override { return pointer; }
  std::optional<qint64> idOf(const QWidget* context) const override {
    // Widgets inside a frame are found through their top-level window. A widget outside the
    // frames, such as one in the main window, has no id here.
    if (!context) return std::nullopt;
    for (auto it = frames.begin(); it != frames.end(); ++it)
      if (it.value().get() == context->window()) return it.key();
    return std::nullopt;
  }
  QList<qint64> openIds() const override { return open_; }
  // The system closes a window (its close button, wmctrl -c).
  void userCloses(qint64 id) {
    // The records and the frame go before the signal, so listeners already see the window as
    // closed.
    open_.removeAll(id);
    frames.remove(id);
    bounds.remove(id);
    emit openChanged();
  }
};

// A process of ours that lives as long as the test: a peer's bus needs a live pid.
struct Sleeper {
  QProcess process;
  Sleeper() {
    process.start("sleep", {"600"});
    // The process id is valid only once the process has started, and the tests pass it to a bus
    // straight away.
    process.waitForStarted();
  }
  ~Sleeper() {
    // The kill is followed by a wait, as a QProcess must not be destroyed while its process is
    // running.
    process.kill();
    process.waitForFinished();
  }
};

// Another process's window, as far as the bus shows it: it takes tabs after `delayMs`.
struct PeerHost : BusHost {
  bool answer = true;
  int delayMs = 0;
  // Runs after the tab has arrived and before the answer goes back, which lets a test change the
  // tab in the middle of a hand-over.
  std::function<void()> meanwhile;
  QList<QJsonObject> taken;
  QList<BusView> views() const override { return {BusView{0, "main", QRectF(1200, 0, 600, 600), 0, {}}}; }
  qint64 active() const override { return 1; }
  void hover(const std::optional<QString>&, const std::optional<QString>&) override {}
  QCoro::Task<bool> take(QString, QJsonObject tab, std::function<bool()>) override {
    taken.append(tab);
    if (meanwhile) meanwhile();
    if (delayMs > 0) {
      QCoro::Task<void> waiting = QCoro::sleepFor(std::chrono::milliseconds(delayMs));
      co_await std::move(waiting);
    }
    co_return answer;
  }
};

// The members further down refer to those above them: the hooks to the app, the pop-outs to the
// app and the system, the link to the pop-outs and the bus. Keep that order when adding one.
struct Linked {
  ScreenWindow window;
  QTemporaryDir busDir;
  FakeWindows system;
  // The bus gets a folder of its own for each Linked, so windows of a running program or of
  // another test do not show up among the views.
  WindowBus bus{busDir.filePath("windows"), QCoreApplication::applicationPid()};
  AppState& app = *window.app;
  FakeHost fakeHost;
  QWidget mainWindow;
  std::unique_ptr<PaneHooks> hooks;
  std::unique_ptr<PopOutWindows> popOuts;
  std::unique_ptr<WindowLink> link;

  Linked() {
    PaneHookOptions options;
    options.mainContext = [this] { return &mainWindow; };
    hooks = std::make_unique<PaneHooks>(app, fakeHost, std::move(options));
    PaneHost& host = hooks->paneHost();
    // Runs once for each pop-out that opens, long after this constructor has returned. It captures
    // this, so a Linked must stay where it was built.
    popOuts = std::make_unique<PopOutWindows>(
        [this](const QString& id, QWidget* parent) -> QWidget* {
          PopOutViewParts parts;
          parts.tree = [this](std::function<PaneNodePtr()> root, QWidget* p) {
            return new PaneTreeView(hooks->paneHost(), app, std::move(root), p);
          };
          parts.mainWindow = [this] { return &mainWindow; };
          return new PopOutView(app, id, hooks->paneHost(), system, std::move(parts), parent);
        },
        app, system);
    // The host is set and the link exists before start, so that a window opening from then on
    // finds everything in place.
    popOuts->setHost(&host);
    link = std::make_unique<WindowLink>(*popOuts, app, bus, system);
    popOuts->start();
    run(link->start());
  }
  ~Linked() {
    // The link goes first because it refers to the pop-outs, and the bus stops last, when nothing
    // here uses it any more.
    link.reset();
    popOuts.reset();
    // The pop-outs' views go before the hooks they reach.
    system.frames.clear();
    run(bus.stop());
  }
  // The layout knows a file by this id, the prefix with the full path, and not by its bare name.
  QString item(const QString& name) const { return "file:" + window.path(name); }
  // A pop-out window holding the item, open natively; its native id.
  qint64 popOut(const QString& name) {
    app.popOutItem(item(name));
    ScreenWindow::settle();
    // -1 when none opened: the checks after it fail instead of crashing.
    if (!waitUntil([&] { return !popOuts->openWindows().isEmpty(); })) return -1;
    return popOuts->openWindows().last();
  }
  // The views are collected asynchronously after the start. A drop before they are there would
  // have no windows to choose from, so the wait is part of starting a drag. A failed assertion
  // here leaves only this helper, not the test that called it.
  void drag(const QString& name, const QString& sourceKey = "main") {
    link->dragStarted(name, sourceKey);
    ASSERT_TRUE(waitUntil([&] { return link->dragViews().has_value(); }));
  }
};


TEST(WindowLink, TargetAtSkipsTheSourceAndWhatLiesBehindIt) {
  Linked l;
  const qint64 me = QCoreApplication::applicationPid();
  // The fourth value orders the windows, and a higher one is further in front. The point 300,300
  // lies in both squares, so the source at 10 covers the window at 5 and there is no target, while
  // the window at 20 wins. At 600,600 the source has ended and the window at 5 is reached.
  const BusView source{me, "main", QRectF(0, 0, 500, 500), 10, {}};
  const BusView behind{42, "main", QRectF(200, 200, 500, 500), 5, {}};
  const BusView over{43, "main", QRectF(200, 200, 500, 500), 20, {}};
  struct Row {
    const char* what;
    QList<BusView> views;
    QPointF point;
    std::optional<qint64> pid;
  };
  const Row rows[] = {
      {"over the source alone", {source}, {100, 100}, std::nullopt},
      {"over the desktop", {source, behind}, {900, 900}, std::nullopt},
      {"a window behind the source, pointer still over the source", {source, behind}, {300, 300}, std::nullopt},
      {"the same window past the source's edge", {source, behind}, {600, 600}, 42},
      {"a window in front of the source", {source, over}, {300, 300}, 43},
      {"no source among the views", {behind}, {300, 300}, 42},
  };
  for (const Row& r : rows) {
    const auto got = l.link->targetAt(r.views, r.point);
    EXPECT_EQ(got ? std::optional(got->pid) : std::nullopt, r.pid) << r.what;
  }
}

TEST(WindowLink, ItsViewsAreTheMainWindowAndTheOpenPopOuts) {
  Linked l;
  l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}});
  const qint64 native = l.popOut("a.py");
  const QList<BusView> views = l.link->views();
  // The main window comes first under its fixed key. A pop-out goes by its id in the layout and
  // not by its native id.
  ASSERT_EQ(views.size(), 2);
  EXPECT_EQ(views[0].key, "main");
  EXPECT_EQ(views[0].bounds, QRectF(0, 0, 1000, 800));
  EXPECT_EQ(views[1].key, l.app.layout.windows.first()->id);
  EXPECT_EQ(views[1].bounds, l.system.bounds.value(native));
  // Main windows of a window without bounds are left out.
  l.system.main.reset();
  // Without bounds no point can be tested against the main window, so only the pop-out remains.
  EXPECT_EQ(l.link->views().size(), 1);
}

TEST(WindowLink, ADropDecidesWhereTheTabGoes) {
  enum class Drop { ownPopOut, ownMain, desktop, desktopNoOpen, accepted, onlyTabToDesktop };
  struct Row {
    const char* what;
    Drop drop;
  };
  const Row rows[] = {
      {"onto our own pop-out window", Drop::ownPopOut},
      {"onto the main window from a pop-out", Drop::ownMain},
      {"onto the desktop: a pop-out at the pointer", Drop::desktop},
      {"a file from the explorer onto the desktop", Drop::desktopNoOpen},
      {"taken inside the window", Drop::accepted},
      {"the only tab of a pop-out onto the desktop", Drop::onlyTabToDesktop},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Built anew for each row, because a drop changes the layout that the next row would start
    // from.
    Linked l;
    l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}, {"c.py", "c"}});
    const qint64 native = l.popOut("a.py");
    const QString windowId = l.app.layout.windows.first()->id;
    const QRectF popOutBounds = l.system.bounds.value(native);
    const int windowsBefore = int(l.app.layout.windows.size());
    switch (r.drop) {
      case Drop::ownPopOut:
        l.drag("b.py");
        // dragEnded takes no position but asks the system for the pointer, so the pointer has to
        // be placed before the call.
        l.system.pointer = popOutBounds.center();
        run(l.link->dragEnded(l.item("b.py"), false));
        EXPECT_EQ(l.app.layout.windowOf(l.app.layout.groupOf(l.item("b.py")))->id, windowId);
        break;
      case Drop::ownMain:
        // The source key is the pop-out's here. With "main" the main window would be the source
        // and could not be the target.
        l.drag("a.py", windowId);
        l.system.pointer = QPointF(100, 100);
        run(l.link->dragEnded(l.item("a.py"), false));
        EXPECT_TRUE(l.app.layout.isEditorGroup(l.app.layout.groupOf(l.item("a.py"))));
        // The window that receives the tab is also brought to the front, here exactly once.
        EXPECT_EQ(l.system.mainFocused, 1);
        break;
      case Drop::desktop:
        l.drag("b.py");
        l.system.pointer = QPointF(1500, 1500);
        run(l.link->dragEnded(l.item("b.py"), false));
        ScreenWindow::settle();
        ASSERT_TRUE(waitUntil([&] { return l.popOuts->openWindows().size() == 2; }));
        // The new window is set 60 to the left of the pointer and 16 above it: 1500 - 60 is 1440
        // and 1500 - 16 is 1484.
        EXPECT_EQ(l.system.moved.value(l.popOuts->openWindows().value(l.app.layout.windows.last()->id)),
                  QPointF(1440, 1484));
        break;
      case Drop::desktopNoOpen:
        l.drag("b.py");
        l.system.pointer = QPointF(1500, 1500);
        // The third argument is false for something that may not become a window, so a drop on the
        // desktop leaves the number of pop-outs as it was.
        run(l.link->dragEnded(l.item("b.py"), false, false));
        ScreenWindow::settle();
        EXPECT_EQ(l.app.layout.windows.size(), windowsBefore);
        break;
      case Drop::accepted:
        l.drag("b.py");
        // The pointer is over the pop-out on purpose. A drop that was already accepted is not
        // handled a second time, so the tab stays with the editors.
        l.system.pointer = popOutBounds.center();
        run(l.link->dragEnded(l.item("b.py"), true));
        EXPECT_TRUE(l.app.layout.isEditorGroup(l.app.layout.groupOf(l.item("b.py"))));
        break;
      case Drop::onlyTabToDesktop:
        l.drag("a.py", windowId);
        l.system.pointer = QPointF(1500, 1500);
        run(l.link->dragEnded(l.item("a.py"), false));
        ScreenWindow::settle();
        // A pop-out with a single tab is moved as it is, by the same offset, instead of being
        // closed and opened anew.
        EXPECT_EQ(l.app.layout.windows.size(), windowsBefore);
        EXPECT_EQ(l.system.moved.value(native), QPointF(1440, 1484));
        break;
    }
    // However the drag ends, the collected views are dropped, so the next drag starts with fresh
    // ones.
    EXPECT_FALSE(l.link->dragViews().has_value());
  }
}

TEST(WindowLink, KeyOfNamesThePopOutThatHoldsAWidget) {
  Linked l;
  l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}});
  const qint64 native = l.popOut("a.py");
  QWidget* inside = l.system.frames.value(native)->findChild<PopOutView*>();
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(l.link->keyOf(inside), l.app.layout.windows.first()->id);
  QWidget stray;
  // A widget outside the pop-outs counts as part of the main window, and so does no widget at all.
  EXPECT_EQ(l.link->keyOf(&stray), "main");
  EXPECT_EQ(l.link->keyOf(nullptr), "main");
}

TEST(WindowLink, TakeOpensTheTabInTheWindowItWasDroppedOn) {
  Linked l;
  l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}});
  const qint64 native = l.popOut("a.py");
  const QString windowId = l.app.layout.windows.first()->id;
  // A hover is set beforehand so that the test can see take remove it; otherwise the overlay would
  // stay after the drop.
  IncomingTab::instance().set(std::make_pair(windowId, QStringLiteral("b.py")));
  testing_support::writeFile(l.window.path("c.py"), "c");
  // The file on disk holds "c" while the record holds "typed". The text in the record has to win,
  // or edits not yet saved would be lost in the move.
  const QJsonObject record{{"kind", "file"}, {"path", l.window.path("c.py")}, {"text", "typed"}};
  QStringList focusRequests;
  QObject::connect(&l.app, &AppState::focusRequested, [&](const QString& id) { focusRequests.append(id); });
  EXPECT_TRUE(run(l.link->take(windowId, record, [] { return true; })));
  EXPECT_FALSE(IncomingTab::instance().value().has_value());
  EXPECT_EQ(l.app.layout.windowOf(l.app.layout.groupOf(l.item("c.py")))->id, windowId);
  EXPECT_EQ(l.window.tab("c.py")->controller->text(), "typed");
  ScreenWindow::settle();
  // Two steps bring the window forward: the app asks for the focus by layout id, and the native
  // window is focused by its own id.
  EXPECT_TRUE(focusRequests.contains(windowId));
  EXPECT_TRUE(l.system.focused.contains(native));
}

TEST(WindowLink, AHandOverToAnotherProcess) {
  enum class Peer { takes, refuses, takesWhileTyped, cannotMove };
  struct Row {
    const char* what;
    Peer peer;
    bool tabStays;
    const char* toast;
  };
  const Row rows[] = {
      {"taken", Peer::takes, false, nullptr},
      {"refused", Peer::refuses, true, "The other window couldn't open this tab"},
      {"typed into while the other window took it", Peer::takesWhileTyped, true, nullptr},
      {"a tab that cannot move", Peer::cannotMove, true, "This tab can't move to another window"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Linked l;
    QStringList toasts;
    QObject::connect(&l.app, &AppState::noticePosted, [&](const Notice& n) { toasts << n.text(); });
    l.window.openFolder({{"a.py", "a"}});
    // The second bus needs the id of a process that is alive and is not this one.
    Sleeper other;
    PeerHost peerHost;
    // Both buses work in the same folder, which is how they find each other.
    WindowBus peerBus(l.bus.folder(), other.process.processId());
    run(peerBus.start(&peerHost));
    peerHost.answer = r.peer != Peer::refuses;
    // The copy already sent holds "a". The letter typed now exists only here, so closing the tab
    // afterwards would lose it.
    if (r.peer == Peer::takesWhileTyped)
      peerHost.meanwhile = [&] { l.window.tab("a.py")->controller->replace(0, 0, "x", EditKind::Typing); };
    const QString item = r.peer == Peer::cannotMove ? QStringLiteral("view:explorer") : l.item("a.py");
    // The target is named by process and key. Its empty bounds do not matter, as no point is
    // looked up here.
    const BusView target{other.process.processId(), "main", {}, 0, {}};
    // The result tells whether the other window took the tab, not whether it left this one. In the
    // typed row it is true although the tab stays; in the refused row and the one that cannot move
    // it is false.
    EXPECT_EQ(run(l.link->moveTo(target, item)), !r.tabStays || r.peer == Peer::takesWhileTyped);
    ScreenWindow::settle();
    if (r.peer != Peer::cannotMove) {
      EXPECT_EQ(l.window.tab("a.py") != nullptr, r.tabStays);
    }
    if (r.peer == Peer::takesWhileTyped) {
      ASSERT_NE(l.window.tab("a.py"), nullptr);
      EXPECT_EQ(l.window.tab("a.py")->controller->text(), "xa");
    }
    if (r.toast) {
      EXPECT_TRUE(waitUntil([&] { return toasts.contains(QString::fromUtf8(r.toast)); }))
          << toasts.join("|").toStdString();
    } else {
      EXPECT_TRUE(toasts.isEmpty()) << toasts.join("|").toStdString();
    }
    // Stopped before the host and the process behind it go out of scope at the end of the row.
    run(peerBus.stop());
  }
}

TEST(WindowLink, TheHoverShowsTheOverlayOfThatWindowOnly) {
  Linked l;
  QWidget frame;
  frame.resize(400, 300);
  auto* main = new IncomingTabOverlay("main", l.app.colors(), &frame);
  // An overlay compares the hover only with the key it was given, so "w9" works without a pop-out
  // of that name.
  auto* other = new IncomingTabOverlay("w9", l.app.colors(), &frame);
  l.link->hover(QStringLiteral("main"), QStringLiteral("a.py"));
  ASSERT_TRUE(waitUntil([&] { return main->opacity() == 1; }));
  EXPECT_EQ(other->opacity(), 0);
  EXPECT_EQ(main->label(), "a.py");
  // One change of the hover fades the first overlay out and the second in. A hover without a name
  // leaves the label empty.
  l.link->hover(QStringLiteral("w9"), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return main->opacity() == 0 && other->opacity() == 1; }));
  EXPECT_EQ(other->label(), "");
  // Clears the shared state, which would otherwise reach the overlays of the next test.
  l.link->hover(std::nullopt, std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return other->opacity() == 0; }));
}

// The overlay repaints for a new scheme only while it shows; shown, it takes the new accent.
TEST(WindowLink, TheShownOverlayTakesANewAccent) {
  Linked l;
  QWidget frame;
  frame.resize(400, 300);
  auto* overlay = new IncomingTabOverlay("main", l.app.colors(), &frame);
  overlay->setGeometry(frame.rect());
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame, testing_support::kEndStateMs));
  l.link->hover(QStringLiteral("main"), QStringLiteral("a.py"));
  ASSERT_TRUE(waitUntil([&] { return overlay->opacity() == 1; }));
  // Reads what is really on the screen, whereas grab paints the widget anew. The two agree only if
  // the overlay repainted itself after the change. The posted updates are sent first so that a
  // pending repaint is not missed, and a common format keeps alpha out of the comparison.
  auto onScreen = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    return frame.screen()->grabWindow(frame.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const QImage before = onScreen();
  overlay->setColors(l.app.colors().copyWith({.accent = 0xFFD9A08A}));
  EXPECT_TRUE(waitUntil([&] {
    return onScreen() == frame.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }));
  // Without this the test would also pass if the new accent changed nothing in the picture.
  EXPECT_NE(onScreen(), before);
  l.link->hover(std::nullopt, std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return overlay->opacity() == 0; }));
}

// Following a drag over two of our windows: one hover notice per change.
TEST(WindowLink, TrackingTellsEachWindowOnceAsThePointerMoves) {
  Linked l;
  l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}});
  const qint64 native = l.popOut("a.py");
  const QString windowId = l.app.layout.windows.first()->id;
  QList<IncomingTab::Value> seen;
  // The notifier outlives the test: the connection goes with `seen`, or a later test's hover
  // writes into this frame long gone.
  QObject scope;
  QObject::connect(&IncomingTab::instance(), &IncomingTab::changed, &scope,
                   [&] { seen.append(IncomingTab::instance().value()); });
  l.drag("b.py");
  l.system.pointer = QPointF(10, 10);  // over the source: nobody
  l.link->track();
  l.system.pointer = l.system.bounds.value(native).center();
  // The second call finds the pointer over the same window and must stay silent. Of the four calls
  // only two change the hover: onto the pop-out, and off it to the desktop.
  l.link->track();
  l.link->track();
  l.system.pointer = QPointF(5000, 5000);
  l.link->track();
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen[0], (IncomingTab::Value{{windowId, QStringLiteral("b.py")}}));
  EXPECT_EQ(seen[1], IncomingTab::Value{});
  // Ends the drag as already accepted, so the tab stays where it is.
  run(l.link->dragEnded(l.item("b.py"), true));
}

TEST(PopOutWindows, ANativeWindowOpensForEachPopOutWithinItsLimits) {
  struct Row {
    double w, h;
    QSizeF expected;
  };
  // Width is kept within 320 and 4000, height within 220 and 3000, each on its own: 100 by 5000
  // opens as 320 by 3000. Sizes in between are left alone.
  const Row rows[] = {{100, 5000, {320, 3000}}, {9000, 100, {4000, 220}}, {900, 640, {900, 640}}};
  for (const Row& r : rows) {
    auto window = PopOutWindow::make(PaneGroup::make({"file:/a"}), r.w, r.h);
    EXPECT_EQ(PopOutWindows::openingSize(*window), r.expected) << r.w << "x" << r.h;
  }
  Linked l;
  l.window.openFolder({{"main.py", "m"}, {"b.py", "b"}});
  l.app.layout.windows.clear();
  const qint64 native = l.popOut("main.py");
  // The title joins the item's name and the folder's name with a dash.
  EXPECT_EQ(l.system.titles.value(native),
            QStringLiteral("main.py \u2014 ") + QFileInfo(l.window.folder).fileName());
}

TEST(PopOutWindows, TitlesFallBackToTheProgramsName) {
  Linked l;
  // No workspace, no item: nothing to name.
  l.app.layout.windows.append(PopOutWindow::make(PaneGroup::make()));
  // The window was put into the layout directly, so sync is called by hand to have it opened.
  l.popOuts->sync();
  ASSERT_TRUE(waitUntil([&] { return !l.popOuts->openWindows().isEmpty(); }));
  EXPECT_EQ(l.system.titles.value(l.popOuts->openWindows().first()), "Velmora");
}

TEST(PopOutWindows, AWindowClosedByTheSystemGivesItsItemsBack) {
  Linked l;
  l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}});
  const qint64 native = l.popOut("a.py");
  l.system.userCloses(native);
  // The item goes back to the editors through the event loop, so the layout is read only after it
  // has settled.
  ScreenWindow::settle();
  EXPECT_TRUE(l.app.layout.windows.isEmpty());
  EXPECT_TRUE(l.app.layout.isEditorGroup(l.app.layout.groupOf(l.item("a.py"))));
  EXPECT_TRUE(l.popOuts->openWindows().isEmpty());
}

TEST(PopOutWindows, AWindowThatCannotOpenDocksAtOnce) {
  Linked l;
  l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}});
  // Windows are supported here, so the pop-out is tried and fails. Its item has to return to the
  // editors, or it would sit in a window nobody can see.
  l.system.failOpen = true;
  l.app.popOutItem(l.item("a.py"));
  ASSERT_TRUE(waitUntil([&] { return l.app.layout.windows.isEmpty(); }));
  EXPECT_TRUE(l.app.layout.isEditorGroup(l.app.layout.groupOf(l.item("a.py"))));
}

TEST(PopOutWindows, ANewSchemeReachesEveryWindowOnce) {
  Linked l;
  l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}, {"c.py", "c"}});
  const qint64 first = l.popOut("a.py");
  const qint64 second = l.popOut("b.py");
  // Opening may set a background too, so the counts start again before the scheme changes.
  l.system.backgrounds.clear();
  run(l.app.settings.setThemeId("tesselo-day"));
  ScreenWindow::settle();
  // A notice without a new scheme must not set the background again, so the count stays at 1.
  l.app.notify();
  ScreenWindow::settle();
  EXPECT_EQ(l.system.backgrounds.value(first), 1);
  EXPECT_EQ(l.system.backgrounds.value(second), 1);
}

TEST(PopOutWindows, SingleWindowModeDocksEveryPopOut) {
  Linked l;
  l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}});
  l.system.multi = false;
  l.app.popOutItem(l.item("a.py"));
  ScreenWindow::settle();
  EXPECT_TRUE(l.app.layout.windows.isEmpty());
  // No frame was ever built: the item docks again without an attempt to open a window.
  EXPECT_TRUE(l.system.frames.isEmpty());
}

TEST(PopOutWindows, TheViewReportsItsSizeInTheProcesssUnits) {
  const QByteArray before = qgetenv("QT_SCALE_FACTOR");
  // Set before Linked is built and read while the test runs. Qt takes its own scale when the
  // application starts, so the widgets here keep their plain pixels.
  qputenv("QT_SCALE_FACTOR", "1.3");
  {
    Linked l;
    l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}});
    const qint64 native = l.popOut("a.py");
    auto* view = l.system.frames.value(native)->findChild<PopOutView*>();
    ASSERT_NE(view, nullptr);
    // A hidden view would not get its resize event, and the size would not be reported.
    l.system.frames.value(native)->show();
    view->resize(1000, 500);
    ScreenWindow::settle();
    ASSERT_EQ(l.app.layout.windows.size(), 1) << "the pop-out docked";
    const PopOutWindowPtr window = l.app.layout.windows.first();
    // 1000 times 1.3 is 1300 and 500 times 1.3 is 650, compared with a tolerance because 1.3 has
    // no exact binary form.
    EXPECT_DOUBLE_EQ(window->width, 1300);
    EXPECT_DOUBLE_EQ(window->height, 650);
  }
  // An unset variable reads as empty, so it is removed again instead of being left behind as an
  // empty one.
  if (before.isEmpty())
    qunsetenv("QT_SCALE_FACTOR");
  else
    qputenv("QT_SCALE_FACTOR", before);
}

// The first frame may not wait for the glass's blur nor for a background drawn anew; once settled
// the window is what it was: the blur over the sky of its size and scheme.
TEST(PopOutWindows, TheFirstFrameTintsTheGlassAndTheSettledWindowIsBlurredOverItsSky) {
  struct Paints : QObject {
    QList<int> blursBefore;  // the panel's blur count as each of its paints began
    int viewPaints = 0;
    GlassPanel* panel = nullptr;
    QWidget* view = nullptr;
    // The filter sees a paint before the widget does. It returns false, so the widget still
    // paints.
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint && o == panel) blursBefore.append(panel->blurCount());
      if (e->type() == QEvent::Paint && o == view) ++viewPaints;
      return false;
    }
  } paints;
  Linked l;
  l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}});
  const qint64 native = l.popOut("a.py");
  ASSERT_TRUE(l.system.frames.contains(native));
  QWidget* frame = l.system.frames.value(native).get();
  auto* view = frame->findChild<PopOutView*>();
  const QList<GlassPanel*> panels = frame->findChildren<GlassPanel*>();
  ASSERT_EQ(panels.size(), 1) << "the group's glass";
  paints.panel = panels.first();
  paints.view = view;
  // The filters are in place before the frame is shown, or the first paint would be missed.
  paints.panel->installEventFilter(&paints);
  view->installEventFilter(&paints);
  frame->show();
  ASSERT_TRUE(waitUntil([&] { return paints.panel->blurCount() == 1; })) << "the blur never came";
  ASSERT_GE(paints.blursBefore.size(), 2);
  // The count is taken as a paint begins. A blur made during the first paint would show as 1 at
  // the start of the second, so 0 there means the first frame went out without it.
  EXPECT_EQ(paints.blursBefore[1], 0) << "the first frame waited for the blur";

  // The background as the view paints it, along its left inset where nothing lies over it.
  const auto inset = [&] {
    return frame->grab(QRect(view->mapTo(frame, QPoint(0, 0)), QSize(8, view->height()))).toImage();
  };
  // The expected background, drawn directly at the view's current size and in the current scheme.
  // Both are read on every call, so it stays right after a resize or a new scheme.
  const auto sky = [&] {
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    Sky::paintBackground(p, view->size(), l.app.colors(), nullptr);
    p.end();
    return image.copy(0, 0, 8, view->height()).convertToFormat(QImage::Format_RGB32);
  };
  const QImage settled = frame->grab().toImage();
  // Throws the finished blur away, so the next grab has to make it at once. The same picture shows
  // that the delayed blur lost nothing, and the count of 2 that it was really made again.
  paints.panel->invalidateBackdrop();
  EXPECT_EQ(frame->grab().toImage(), settled) << "settled, the glass is the blur made at once";
  EXPECT_EQ(paints.panel->blurCount(), 2);

  struct Row {
    const char* what;
    std::function<void()> change;
    bool paintsAgain;
  };
  const Row rows[] = {
      {"its first size", [] {}, false},
      {"resized", [&] { frame->resize(700, 520); view->setGeometry(frame->rect()); }, true},
      {"another scheme", [&] { run(l.app.settings.setThemeId("tesselo-day")); }, true},
  };
  // The rows run on the same window one after the other, so the new scheme is checked at the size
  // the row before it set.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    paints.viewPaints = 0;
    r.change();
    ScreenWindow::settle();
    // The first row changes nothing, so there is no paint to wait for.
    if (r.paintsAgain) EXPECT_TRUE(waitUntil([&] { return paints.viewPaints > 0; }));
    EXPECT_EQ(inset().convertToFormat(QImage::Format_RGB32), sky());
  }
  paints.panel->removeEventFilter(&paints);
  view->removeEventFilter(&paints);
}

// What the main window repaints as the tab leaves waits for the pop-out's first frame, and is
// painted whatever becomes of the pop-out.
TEST(PopOutWindows, TheMainWindowRepaintsWhatTheTabLeftAfterThePopOutsFirstFrame) {
  struct Paints : QObject {
    QObject* left = nullptr;  // what the tab left in the main window
    QObject* view = nullptr;
    QStringList seen;
    // Writes down the order of the paints by name, which is what the test compares.
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint) seen.append(o == left ? "main" : o == view ? "pop-out" : "other");
      return false;
    }
  };
  enum class Then { paints, neverPaints, goes };
  struct Row {
    const char* what;
    Then then;
  };
  const Row rows[] = {
      {"the pop-out paints", Then::paints},
      {"the pop-out never paints", Then::neverPaints},
      {"the pop-out goes before it paints", Then::goes},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Linked l;
    l.window.openFolder({{"a.py", "a"}, {"b.py", "b"}});
    auto* left = new QWidget(&l.mainWindow);
    left->setGeometry(0, 0, 100, 100);
    l.mainWindow.resize(300, 200);
    Paints paints;
    paints.left = left;
    left->installEventFilter(&paints);
    l.mainWindow.show();
    ASSERT_TRUE(waitUntil([&] { return paints.seen.contains("main"); })) << "the main window's first frame";
    paints.seen.clear();

    // Leaves a repaint waiting. The event loop runs while the tab is popped out, so without the
    // hold it would be painted there, before the new window has appeared.
    left->update();
    const qint64 native = l.popOut("a.py");
    ASSERT_TRUE(l.system.frames.contains(native));
    QWidget* frame = l.system.frames.value(native).get();
    paints.view = frame->findChild<PopOutView*>();
    // The fake opens its frames hidden, so no paint of the view can have been missed before this.
    paints.view->installEventFilter(&paints);
    EXPECT_FALSE(paints.seen.contains("main")) << "the main window painted before the pop-out";
    // For a pop-out that never paints nothing is done: its frame stays hidden, and the main window
    // must still get its paint.
    if (r.then == Then::paints) frame->show();
    if (r.then == Then::goes) l.system.userCloses(native);
    EXPECT_TRUE(waitUntil([&] { return paints.seen.contains("main"); })) << "the main window never repainted";
    if (r.then == Then::paints) {
      ASSERT_TRUE(paints.seen.contains("pop-out"));
      // indexOf gives the first paint of each, so later repaints do not disturb the comparison.
      EXPECT_LT(paints.seen.indexOf("pop-out"), paints.seen.indexOf("main"))
          << paints.seen.join(", ").toStdString();
    }
    left->removeEventFilter(&paints);
    // A closed pop-out has taken its view with it, so the pointer may be used only while the frame
    // is still listed.
    if (l.system.frames.contains(native)) paints.view->removeEventFilter(&paints);
  }
}

TEST(PopOutGallery, APopOutAndTheIncomingTabOverlay) {
  gallery::Sheet sheet("pop-outs", 0xFF303030);
  for (const char* theme : {"tesselo-night", "tesselo-day"}) {
    Linked l;
    // The scheme is set before the pop-out opens, so its first frame is already drawn in it.
    run(l.app.settings.setThemeId(theme));
    l.window.openFolder({{"main.py", "print('hi')\n"}, {"b.py", "b"}});
    const qint64 native = l.popOut("main.py");
    ASSERT_TRUE(waitUntil([&] { return !l.app.layout.windows.isEmpty() && l.system.frames.contains(native); }));
    QWidget* frame = l.system.frames.value(native).get();
    frame->resize(640, 420);
    frame->findChild<PopOutView*>()->setGeometry(frame->rect());
    frame->show();
    ScreenWindow::settle();
    sheet.add(QStringLiteral("%1 pop-out").arg(theme), gallery::shot(frame));
    l.link->hover(l.app.layout.windows.first()->id, QStringLiteral("notes.md"));
    auto* overlay = frame->findChild<IncomingTabOverlay*>();
    // The overlay fades in, so the picture is taken only at full opacity.
    ASSERT_TRUE(waitUntil([&] { return overlay->opacity() == 1; }));
    sheet.add(QStringLiteral("%1 incoming").arg(theme), gallery::shot(frame));
    // Clears the shared hover before the next scheme builds its own windows.
    l.link->hover(std::nullopt, std::nullopt);
  }
  sheet.save();
}

}  // namespace
