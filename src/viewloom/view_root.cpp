/*
 * Runs the life of the application's views from registration to disposal. Registering a window
 * stores its entry, publishes the public ids and triggers a rebuild, which builds content for
 * views that have a host but no content yet; the first paint then releases whoever waits to show
 * the window. Native events enter through onStaticCall and go to the close service, the taskbar or
 * the listeners of a view. Screen changes and destroyed windows are gathered into one later pass
 * that disposes windows whose engine view is gone.
 */
#include "viewloom/view_root.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <map>

#include "asynckit/async.h"
#include "viewloom/engine_views.h"
#include "viewloom/log/vlm_log.h"
#include "viewloom/utils/window_position_calculator.h"
#include "viewloom/view_scope.h"

namespace viewloom {

namespace {
// Set by the root's constructor and cleared by its destructor; null outside that span.
ViewloomRoot* g_root = nullptr;
}  // namespace

namespace {
// Calls `done` once the window has painted for the first time, after that
// frame; a hidden window is shown at opacity 0 so that the platform paints it.
// A window the platform never paints counts as drawn after a short while.
class FirstPaintWatch : public QObject {
 public:
  static constexpr int kFallbackMs = 250;

  // The watch is a child of the content and dies with it. Its pending timers are then dropped and
  // `done` is not called.
  FirstPaintWatch(QWidget* window, QWidget* content, std::function<void()> show, std::function<void()> done)
      : QObject(content), window_(window), content_(content), done_(std::move(done)) {
    content->installEventFilter(this);
    if (window) window->installEventFilter(this);
    // After layout, in a later turn, as the platform would show it.
    QTimer::singleShot(0, this, [this, show = std::move(show)] {
      if (window_ && !window_->isVisible()) show();
      // The fallback counts from the show and not from construction, so a busy start of the event
      // loop does not use it up.
      QTimer::singleShot(kFallbackMs, this, &FirstPaintWatch::finish);
    });
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && (o == window_ || o == content_) && !painted_) {
      // The window and its content can both paint in one frame; only the first of these events
      // queues finish.
      painted_ = true;
      // Once this frame has reached the screen.
      QMetaObject::invokeMethod(this, &FirstPaintWatch::finish, Qt::QueuedConnection);
    }
    // The filter only watches: false lets the event go on to the widget.
    return false;
  }

 private:
  void finish() {
    // The paint and the fallback timer both lead here, and the later one must not call done_ a
    // second time.
    if (finished_) return;
    finished_ = true;
    if (content_) content_->removeEventFilter(this);
    if (window_) window_->removeEventFilter(this);
    done_();
  }

  QPointer<QWidget> window_;
  QPointer<QWidget> content_;
  std::function<void()> done_;
  bool painted_ = false;
  bool finished_ = false;
};
}  // namespace

ViewloomRoot* ViewloomRoot::global() { return g_root; }

ViewloomRoot& globalRootState() {
  if (!g_root)
    throw std::logic_error(
        "The global root state is not initialised: use runMultiApp instead of starting the application yourself.");
  return *g_root;
}

// ---- ViewsManager ----

ViewsManager::ViewsManager(ViewloomRoot& root, MultiAppConfig config, CascadeCloseService& cascade,
                           WindowCommunicatorImpl& communicator, FfiBridge& bridge, FrameScheduler& frames,
                           WindowPositionCalculator& calculator)
    : root_(root),
      config_(std::move(config)),
      cascade_(cascade),
      communicator_(communicator),
      bridge_(bridge),
      animator_(frames),
      animations_(config_.platformParams.animation, animator_),
      calculator_(calculator) {
  bridge_.setMethodCallHandler([this](const QString& m, const QVariantMap& a) { onStaticCall(m, a); });
  closeMode = CloseMode::softCascade;
  delegate_.disposeView = [this](qint64 id) { disposeView(id); };
  delegate_.viewExists = [this](qint64 id, bool dialogs) { return viewExistChecker(id, dialogs); };
  delegate_.anchorCandidates = [this](qint64 excluding) { return anchorCandidates(excluding); };
  delegate_.initRealId = [this] { return initRealId_; };
  // The order of these steps matters: the proxies need the host, the animations are bound to the
  // proxies, and the lifecycle controller takes the delegate, the hooks and the proxies, so it is
  // made last.
  nativeHost_ = std::make_unique<ViewNativeHost>(
      bridge_, [this](qint64 id, bool dialogs) { return viewExistChecker(id, dialogs); });
  proxies_ = std::make_unique<ViewManagerProxies>(*nativeHost_, animations_);
  animations_.bindProxies(proxies_.get());
  LifecycleViewsController::CloseHooks hooks;
  hooks.setDialogResult = [this](qint64 id) { dialogResults_.insert(id, QVariant()); };
  hooks.unregisterPopup = [this](qint64 id) { registry_.popups.remove(id); };
  hooks.beforeForcedClose = [this] { forcedCloseFlag_ = false; };
  lifecycle_ = std::make_unique<LifecycleViewsController>(animations_, cascade_, delegate_, bridge_, std::move(hooks),
                                                          calculator_, *proxies_, registry_);
  lifecycle_->closeService->closeMode = CloseMode::softCascade;
  lifecycle_->closeService->anchorId = anchorId_;
}

ViewsManager::~ViewsManager() {
  for (auto* n : std::as_const(dialogIdNotifiers_)) n->dispose();
  bridge_.closeEventCallback();
}

// The main window is public id 1 whatever number the engine gave it. With a main real id of 5 the
// shift is 4, so 5 gives 1 and 6 gives 2. A main window at real id 0 is mapped on its own, because
// the shift may change after it was registered.
qint64 ViewsManager::realToShifted(qint64 real) const {
  if (registry_.isWindow(0) && real == initRealId_) return 1;
  return real - shift_;
}

// The inverse of realToShifted, with the same special case first. Without it, public id 1 under a
// shift of 5 would give 6 instead of the main window at 0.
qint64 ViewsManager::shiftedToReal(qint64 publicId) const {
  if (registry_.isWindow(0) && publicId == 1) return initRealId_;
  return publicId + shift_;
}

QList<qint64> ViewsManager::allShiftedWindowIds() const {
  QList<qint64> out;
  for (qint64 id : registry_.windowViewIds()) out.append(realToShifted(id));
  return out;
}

// Settles the shift once, when the first secondary window arrives. With the main window at real id
// 0 and that window at 7, the shift becomes 5 and 7 maps to public id 2. The test on the published
// list holds only while the main window stands alone, so this must run before the new window is
// added.
void ViewsManager::updateHotRestartShiftBySecondary(qint64 real) {
  if (real == 2) shiftSettled_ = true;
  if (windowIds_.value() == IdList{1} && real > 2 && !shiftSettled_) {
    shift_ = real - 2;
    shiftSettled_ = true;
  }
}

// The shift, the main id and the anchor are set before addWindowView, because registering
// publishes public ids and building compares against the main id. The options come last, since
// they are meant for a view that is already registered.
void ViewsManager::registerInitialWindow(ViewBuilder builder, qint64 incomingId) {
  shift_ = -1;
  qint64 real = incomingId;
  // When the application started without a native window, the incoming id is dropped and a newly
  // created window becomes the main one.
  if (!root_.hasInitView()) real = createNextMainWindowAfterRestart();
  shift_ = real - 1;
  initRealId_ = real;
  setAnchor(real, true);
  root_.addWindowView(real, std::move(builder));
  applyOptionsToInitialAnchor();
}

qint64 ViewsManager::createNextMainWindowAfterRestart() {
  const WindowOptions& o = config_.mainWindowOptions;
  // A main window without a configured size opens at 800x600, and its position is calculated from
  // that size.
  const QSizeF size = o.size.value_or(QSizeF(800, 600));
  qint64 code;
  try {
    const QPointF position = calculator_.calcWindowPosition(size);
    code = bridge_.createWindow(position, o.title.value_or(QString()),
                                titleBarStyleName(o.titleBarStyle.value_or(TitleBarStyle::normal)), size);
  } catch (const std::exception& e) {
    throw CreateViewException(std::string("Failed to create new window, tokenId: 0000. Error: ") + e.what() +
                              ", stack: ");
  }
  // The bridge returns a real id or an error code in the same number, so it must be tested before
  // it is used as an id.
  if (CreateViewError::isErrorCode(code))
    throw CreateViewException(CreateViewError::message(CreateViewError::fromCode(code)).toStdString());
  return code;
}

void ViewsManager::applyOptionsToInitialAnchor() {
  if (!anchorId_) return;
  const qint64 anchor = *anchorId_;
  applyOptions(anchor, config_.mainWindowOptions);
  // FirstPaintWatch reports through queued calls, so tracking that begins here, after the content
  // was built, is still in time for the first frame.
  lifecycle_->windowOwner.trackUntilFirstFrame(anchor);
  asynckit::detach(showInitialAnchorAfterFirstFrame(anchor), "showing the main window");
}

QCoro::Task<void> ViewsManager::showInitialAnchorAfterFirstFrame(qint64 anchor) {
  co_await lifecycle_->waitFirstFrame(anchor);
  // The window may have been closed during the wait. The registry is asked again so that a window
  // already disposed is not shown.
  if (anchorId_ == anchor && registry_.isWindow(anchor))
    co_await lifecycle_->windowOwner.showAfterFirstFrameOrWaitCompleteShow(anchor);
}

void ViewsManager::registerWindow(qint64 real, ViewBuilder builder) {
  // Comes before addWindow, which publishes the public ids and must already use the settled shift.
  updateHotRestartShiftBySecondary(real);
  auto entry = std::make_shared<ViewWindowEntry>();
  entry->builder = std::move(builder);
  addWindow(real, std::move(entry));
}

void ViewsManager::addWindow(qint64 real, std::shared_ptr<ViewWindowEntry> entry) {
  registry_.windows.put(real, std::move(entry));
  syncWindowIds();
}

void ViewsManager::removeWindow(qint64 real) {
  // The entry leaves the table before its resources are disposed, so a lookup made meanwhile does
  // not find it. An unknown id only publishes the list again.
  if (auto e = registry_.windows.remove(real)) e->disposeEntryResources();
  syncWindowIds();
}

void ViewsManager::syncWindowIds() {
  IdList ids = allShiftedWindowIds();
  // Sorted, so the published list depends on which windows exist and not on the order they were
  // registered in.
  std::sort(ids.begin(), ids.end());
  windowIds_.setValue(ids);
}

// Merges field by field: a value in the new options wins, and the global one fills a gap. A
// request with only a title still gets the global size. The alignment is centred whatever either
// side holds, and a field not named here keeps its default, so a new option has to be added to
// this list.
WindowOptions ViewsManager::compareGlobalAndNewOpts(const WindowOptions& n) const {
  const WindowOptions& g = config_.globalWindowOptions;
  WindowOptions o;
  o.size = n.size ? n.size : g.size;
  o.minimumSize = n.minimumSize ? n.minimumSize : g.minimumSize;
  o.backgroundColor = n.backgroundColor ? n.backgroundColor : g.backgroundColor;
  o.titleBarStyle = n.titleBarStyle ? n.titleBarStyle : g.titleBarStyle;
  o.titleBarStyleFlag = n.titleBarStyleFlag ? n.titleBarStyleFlag : g.titleBarStyleFlag;
  o.title = n.title ? n.title : g.title;
  o.alignment = Alignment::center();
  return o;
}

QCoro::Task<qint64> ViewsManager::createWindow(WindowOptions options, std::function<void(qint64)> onCreated) {
  WindowOptions merged = compareGlobalAndNewOpts(options);
  auto open = lifecycle_->openWindow(std::move(onCreated), std::move(merged));
  co_return co_await std::move(open);
}

QCoro::Task<bool> ViewsManager::closeView(qint64 real) { co_return co_await lifecycle_->closeService->closeView(real); }

QCoro::Task<void> ViewsManager::destroyPopup(qint64 real) { co_await lifecycle_->closeService->destroyPopup(real); }

void ViewsManager::applyOptions(qint64 real, const WindowOptions& options) {
  lifecycle_->optionsApplier.applyWindow(real, options);
}

// The anchor is kept in three places, here, in the close service and behind the bridge, and they
// must change together. Without `force` the call leaves all three alone.
void ViewsManager::setAnchor(qint64 real, bool force) {
  if (!force) return;
  anchorId_ = real;
  lifecycle_->closeService->anchorId = real;
  bridge_.setAnchorViewId(real);
}

void ViewsManager::promoteAnchor() {
  // The anchor stays the main window; candidates exist but nothing installs one.
  setAnchor(anchorId_.value_or(initRealId_), false);
}

void ViewsManager::reconcileAnchor() {
  if (anchorId_ && !engine::hasView(*anchorId_)) promoteAnchor();
}

QList<qint64> ViewsManager::anchorCandidates(qint64 excluding) const {
  QList<qint64> out;
  for (qint64 id : registry_.windowViewIds())
    if (id != excluding && engine::hasView(id)) out.append(id);
  std::sort(out.begin(), out.end());
  return out;
}

// Being registered is not enough: the engine view can be gone while the entry is still listed.
// With `dialogSupports` an id may also belong to a dialog or popup, which is how setTitle reaches
// a dialog but minimize does not.
bool ViewsManager::viewExistChecker(qint64 real, bool dialogSupports) const {
  const bool registered = dialogSupports
                              ? (registry_.isWindow(real) || registry_.isDialog(real) || registry_.isPopup(real))
                              : registry_.isWindow(real);
  return registered && engine::hasView(real);
}

void ViewsManager::firstFrameCbComplete(qint64 real) { lifecycle_->firstFrameCbComplete(real); }

ValueNotifier<PublicDialogList>* ViewsManager::getDialogModalPublicIdsFromRealParentIdNotifier(qint64 real) {
  // One notifier is kept for each parent and handed to later callers too. The manager disposes it
  // with the view, so callers must not.
  if (auto* n = dialogIdNotifiers_.value(real)) return n;
  auto* n = new MappedValueNotifier<DialogList, PublicDialogList>(
      modalState_.getNotifier(real), [this](const DialogList& list) {
        PublicDialogList out;
        for (const DialogRecord& r : list) out.append(DialogRecord{realToShifted(r.id), r.isModal});
        return out;
      });
  dialogIdNotifiers_.insert(real, n);
  return n;
}

// Does nothing for an id that is not registered, so a window that was closed normally and is later
// reported as vanished is not torn down twice.
void ViewsManager::disposeView(qint64 real) {
  if (!registry_.isWindow(real) && !registry_.isDialog(real) && !registry_.isPopup(real)) return;
  // Taken while the window is still registered, because realToShifted asks the registry. With a
  // shift of 5, real id 0 would give -5 instead of 1 after the removal.
  const qint64 publicId = realToShifted(real);
  // The children are looked up before the view's own entry goes. Closing them runs detached, so
  // this method does not wait for it.
  for (qint64 popup : registry_.directPopupChildIds(real))
    asynckit::detach(destroyPopup(popup), "closing a popup");
  modalState_.disposeView(real);
  if (auto* n = dialogIdNotifiers_.take(real)) n->dispose();
  windowListeners_.remove(real);
  registry_.dialogs.remove(real);
  removeWindow(real);
  asynckit::detach(communicator_.disposeViewByShiftedId(publicId), "closing window channels");
  if (anchorId_ == real) promoteAnchor();
  // Last: what waited on its fades carries on from here.
  animations_.endAnimations(real);
}

void ViewsManager::disposeVanished(const QList<qint64>& ids) {
  for (qint64 id : ids) {
    // Disposal comes first: showInitialAnchorAfterFirstFrame, once released by the next line, then
    // finds the window unregistered and does not show it.
    disposeView(id);
    lifecycle_->firstFrameCbComplete(id);
    cascade_.completeWindow(id);
  }
}

void ViewsManager::dispatchViewEvent(qint64 real, const QString& name) {
  // value() returns a copy of the list, so a listener may add or remove listeners while the loop
  // runs. A view without listeners gives an empty list.
  for (const auto& l : windowListeners_.value(real))
    if (l.onEvent) l.onEvent(name);
}

// The root is the timer's context, so a step still pending when the root is destroyed is dropped.
// That matters because the steps hold a plain pointer to the close service.
void ViewsManager::deferCloseServiceStep(std::function<QCoro::Task<void>()> step) {
  // After the current loop turn, so no view changes in the middle of a frame.
  QTimer::singleShot(0, &root_, [step = std::move(step)] { asynckit::detach(step(), "a close step"); });
}

void ViewsManager::macosOnShouldAppTerminate() {
  bridge_.closeEventCallback();
  bridge_.replyToApplicationShouldTerminate(true);
}

void ViewsManager::onStaticCall(const QString& method, const QVariantMap& args) {
  if (method != QLatin1String("onEvent")) return;
  const QString name = args.value(QStringLiteral("eventName")).toString();
  // Presence is tested on its own: a missing viewId converts to 0, which can be a genuine real id.
  const bool hasView = args.contains(QStringLiteral("viewId"));
  const qint64 viewId = args.value(QStringLiteral("viewId")).toLongLong();
  if (name == QLatin1String("viewCreated") || name == QLatin1String("taskbar-callback")) return;
  if (name == QLatin1String("applicationShouldTerminateRequest")) return macosOnShouldAppTerminate();
  if (name == QLatin1String("taskbarMenuItemSelected")) {
    proxies_->taskbar.invokeMenuCallback(args.value(QStringLiteral("id")).toLongLong());
    return;
  }
  // The events above concern the whole application and may come without a view; from here on one
  // is required.
  if (!hasView) return;
  if (name == QLatin1String("popup-closed")) {
    registry_.popups.remove(viewId);
  } else if (name == QLatin1String("preconfirm-close")) {
    auto* service = lifecycle_->closeService.get();
    deferCloseServiceStep([service, viewId] { return service->handeFirstCloseStep(viewId); });
  } else if (name == QLatin1String("confirm-close")) {
    auto* service = lifecycle_->closeService.get();
    deferCloseServiceStep([service, viewId] { return service->handleLastCloseStep(viewId); });
  } else {
    // Close requests and popup closings are handled above and do not reach the listeners; other
    // names are passed on unchanged.
    dispatchViewEvent(viewId, name);
  }
}

// ---- ViewloomRoot ----

ViewloomRoot::ViewloomRoot(AppBuilder builder, MultiAppConfig config, RootDependencies deps)
    : builder_(std::move(builder)) {
  FfiBridge& bridge = deps.bridge ? *deps.bridge : FfiBridge::instance();
  // Must be known before initMainView, because registerInitialWindow uses it to choose between
  // adopting the native window and creating one.
  hasInitView_ = bridge.checkWindowExist();
  if (hasInitView_) bridge.setInitWindowParamsBeforeShow();
  FrameScheduler* frames = deps.frames;
  if (!frames) {
    auto* qtFrames = new QtFrameScheduler;
    // As a child of the root, the scheduler is deleted after the destructor has released the
    // manager, whose animator uses it.
    qtFrames->setParent(this);
    frames = qtFrames;
  }
  WindowPositionCalculator& calculator = deps.calculator ? *deps.calculator : WindowPositionCalculator::instance();
  // Published before the main view is built, so that a builder can already call globalRootState.
  g_root = this;
  manager_ = std::make_unique<ViewsManager>(*this, std::move(config), cascade_, communicator_, bridge, *frames,
                                            calculator);
  // Set before initMainView, where the wait for the main window's first frame begins.
  manager_->lifecycle().firstFrameTimeoutMs = deps.firstFrameTimeoutMs;
  for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
  connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
    watchScreen(s);
    onMetricsChanged();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen* s) {
    disconnect(s, nullptr, this, nullptr);
    onMetricsChanged();
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &ViewloomRoot::onApplicationStateChanged);
  // The state shown to the windows depends on whether any is registered, so each change of the
  // list evaluates the last platform state again.
  connect(&manager_->windowIds(), &ValueNotifierBase::changed, this,
          [this] { onApplicationStateChanged(platformState_); });
  onApplicationStateChanged(QGuiApplication::applicationState());
  // Comes last, since it runs the application's builder, which may use everything set up above.
  initMainView();
}

ViewloomRoot::~ViewloomRoot() {
  // Fades still waiting for a frame end now, while everything they reach lives.
  manager_->endAllAnimations();
  manager_.reset();
  // A newer root may have taken the global place; only the root that still holds it clears it.
  if (g_root == this) g_root = nullptr;
}

void ViewloomRoot::initMainView() {
  QList<qint64> views = engine::viewIds();
  views.removeAll(-1);
  if (views.isEmpty()) return;
  // The entry keeps its own copy of the builder, so replacing builder_ later does not change an
  // entry already registered.
  auto appBuilder = builder_;
  manager_->registerInitialWindow([appBuilder](QWidget* parent, qint64) { return appBuilder(parent, 1); },
                                  views.first());
}

// Later windows are completed from the new configuration. Without a registered main window nothing
// is applied now; replaceMainContent then registers one, which applies these options.
void ViewsManager::adoptConfig(MultiAppConfig config) {
  config_ = std::move(config);
  if (!anchorId_ || !registry_.isWindow(*anchorId_)) return;
  // A window that shows already keeps where it is: placing it again would undo a move made meanwhile.
  const QWidget* shown = engine::window(*anchorId_);
  if (shown && shown->isVisible())
    lifecycle_->optionsApplier.applyWindowLook(*anchorId_, config_.mainWindowOptions);
  else
    applyOptions(*anchorId_, config_.mainWindowOptions);
}

void ViewloomRoot::replaceMainContent(AppBuilder builder, MultiAppConfig config) {
  builder_ = std::move(builder);
  // Precedes initMainView, which reads the main window's options from the adopted configuration.
  manager_->adoptConfig(std::move(config));
  const qint64 main = manager_->initRealId();
  auto entry = manager_->mutableRegistry().windows.find(main);
  if (!entry) {
    initMainView();
    return;
  }
  auto appBuilder = builder_;
  entry->builder = [appBuilder](QWidget* parent, qint64) { return appBuilder(parent, 1); };
  // Taking the content out of contents_ is what makes rebuild build the main view again; the other
  // views keep theirs.
  if (QWidget* old = contents_.take(main)) {
    // Until its deferred delete it would share the host's layout with the new content, which
    // then showed in half the window for the first frame and was laid out again after it.
    old->hide();
    if (QLayout* layout = old->parentWidget() ? old->parentWidget()->layout() : nullptr) layout->removeWidget(old);
    old->deleteLater();
  }
  rebuild();
}

// The brightness is pushed after registration, because the proxy skips a view that the registry
// does not know.
void ViewloomRoot::addWindowView(qint64 real, ViewBuilder builder) {
  manager_->registerWindow(real, std::move(builder));
  rebuild();
  if (auto b = resolveViewShellBrightness(shellRegistry_)) proxies().appearance.setBrightness(real, *b);
}

// May be repeated freely: a view that has content is skipped, and one without a host waits for a
// later call.
void ViewloomRoot::rebuild() {
  // Windows, then dialogs, by real id; the first entry of an id wins.
  std::map<qint64, std::shared_ptr<ViewEntryBase>> entries;
  for (const auto& [id, e] : manager_->windowEntries()) entries.emplace(id, e);
  for (const auto& [id, e] : manager_->dialogEntries()) entries.emplace(id, e);
  for (const auto& [id, entry] : entries) {
    QWidget* host = engine::host(id);
    if (!host) continue;
    // A QPointer reads as null once its widget is destroyed, so such a view is built again.
    if (contents_.value(id)) continue;  // widgets refresh themselves; built once
    build(id, *entry, host);
  }
}

void ViewloomRoot::build(qint64 real, const ViewEntryBase& entry, QWidget* host) {
  ViewScope::attach(host, real);
  QWidget* content = entry.builder ? entry.builder(host, manager_->realToShifted(real)) : nullptr;
  // An empty widget stands in when there is no builder or it returns null. Without it, contents_
  // would hold nothing and each rebuild would try again.
  if (!content) content = new QWidget(host);
  // The layout outlives a replaced content and is reused, since a widget can have only one.
  if (!host->layout()) new QVBoxLayout(host);
  host->layout()->addWidget(content);
  contents_.insert(real, content);
  // The main view feeds the shared shell registry, and the other views take from it with their own
  // overrides.
  if (real == manager_->initRealId()) {
    new MainAppShellCapture(shellRegistry_, content);
  } else {
    new SharedEntryApp(shellRegistry_, entry.shellOverrides, content);
    QPointer<ViewloomRoot> self(this);
    new ViewShellBrightnessSync(
        shellRegistry_, entry.shellOverrides,
        [self, real](Brightness b) {
          if (self) self->proxies().appearance.setBrightness(real, b);
        },
        content);
  }
  QWidget* window = engine::window(real);
  if (window) {
    // The connection is unique because replaceMainContent builds the same window again, which
    // would otherwise connect it twice.
    connect(window, &QObject::destroyed, this, &ViewloomRoot::onMetricsChanged, Qt::UniqueConnection);
    watchWindowScreen(window);
  }
  // The callbacks below can run after the root is gone, so they test this pointer first.
  QPointer<ViewloomRoot> self(this);
  new FirstPaintWatch(
      window, content,
      [self, real] {
        if (!self) return;
        // Opacity goes to 0 before the show; the other way round, unfinished content would flash
        // up. Both calls accept dialogs, so this works for them too.
        self->proxies().appearance.setOpacity(real, 0.0);
        self->proxies().windowState.show(real);
      },
      [self, real] {
        if (self) self->manager_->firstFrameCbComplete(real);
      });
}

// winId() makes Qt create the native window. Before that windowHandle() can be null, and there
// would be nothing to connect to.
void ViewloomRoot::watchWindowScreen(QWidget* window) {
  // A window moved to a screen of another pixel ratio changes the metrics too.
  window->winId();
  if (QWindow* handle = window->windowHandle())
    connect(handle, &QWindow::screenChanged, this, &ViewloomRoot::onMetricsChanged, Qt::UniqueConnection);
}

void ViewloomRoot::watchScreen(QScreen* screen) {
  // Two loops, because these signals carry a rectangle and those below a number, and one
  // initializer list needs a single type.
  for (auto signal : {&QScreen::geometryChanged, &QScreen::availableGeometryChanged})
    connect(screen, signal, this, &ViewloomRoot::onMetricsChanged, Qt::UniqueConnection);
  for (auto signal : {&QScreen::logicalDotsPerInchChanged, &QScreen::physicalDotsPerInchChanged})
    connect(screen, signal, this, &ViewloomRoot::onMetricsChanged, Qt::UniqueConnection);
}

void ViewloomRoot::onApplicationStateChanged(Qt::ApplicationState state) {
  // The state is stored as the platform gave it, before the adjustment below. With two windows
  // open, hidden becomes inactive; when the last one goes, the stored hidden state is evaluated
  // again and comes through.
  platformState_ = state;
  // One hidden window does not hide the application while others are open.
  if (state == Qt::ApplicationHidden && !manager_->allRealWindowIds().isEmpty())
    state = Qt::ApplicationInactive;
  applicationState_.setValue(state);
}

void ViewloomRoot::onMetricsChanged() {
  // Several changes in one turn, such as both geometry signals of a screen, lead to a single pass.
  if (metricsQueued_) return;
  metricsQueued_ = true;
  // A destroyed window is still listed while its destruction runs: look in a later turn.
  QTimer::singleShot(0, this, [this] {
    // Cleared first, so that a change made during this pass queues another one.
    metricsQueued_ = false;
    manager_->reconcileAnchor();
    // The ids are collected before any disposal, because disposing changes the registry being
    // read.
    QList<qint64> gone;
    for (qint64 id : manager_->allRealWindowIds())
      if (!engine::hasView(id)) gone.append(id);
    if (!gone.isEmpty()) {
      for (qint64 id : gone) contents_.remove(id);
      manager_->disposeVanished(gone);
    }
    rebuild();
  });
}

}  // namespace viewloom
