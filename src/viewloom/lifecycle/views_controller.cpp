/*
 * Takes a view from native creation to the screen and back out: an owner makes the window, applies
 * options, mounts the content, waits for the first frame and fades it in. Owners share the same
 * steps and differ in animation policy and type, while the controller holds what they share. Its
 * pendingCreates map links the two sides of the wait: track adds a completer, the frame callback
 * completes and removes it, and waiters suspend on it. Tracking must come before waiting, because
 * an untracked id counts as already drawn.
 */
#include "viewloom/lifecycle/views_controller.h"

#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "viewloom/lifecycle/close_service.h"
#include "viewloom/utils/window_position_calculator.h"
#include "viewloom/view_manager/view_proxies.h"

namespace viewloom {

namespace {
// A type that is not one of the three create types comes back unchanged.
ViewAnimationType closeTypeFor(ViewAnimationType t) {
  switch (t) {
    case ViewAnimationType::createWindow:
      return ViewAnimationType::closeWindow;
    case ViewAnimationType::createDialog:
      return ViewAnimationType::closeDialog;
    case ViewAnimationType::createPopup:
      return ViewAnimationType::closePopup;
    default:
      return t;
  }
}
}  // namespace

// ---- options ----

void ViewOptionsApplier::applyWindow(qint64 id, const WindowOptions& o, std::optional<QPointF> placedAt) {
  if (o.size) bridge_.setSize(id, *o.size);
  // A known position is applied as it is; without one the bridge aligns the window through the
  // calculator, after any size has been set above.
  if (placedAt)
    bridge_.setPosition(id, *placedAt);
  else
    bridge_.setAlignment(id, calculator_);
  applyWindowLook(id, o);
}

void ViewOptionsApplier::applyWindowLook(qint64 id, const WindowOptions& o) {
  // The colour is set even when not given, as opaque white. The options below leave the window as
  // it is when unset.
  bridge_.setBackgroundColor(id, o.backgroundColor.value_or(QColor(255, 255, 255, 255)));
  if (o.minimumSize) bridge_.setMinSize(id, *o.minimumSize);
  if (o.title) bridge_.setTitle(id, *o.title);
  // The flag counts only together with a style; given alone it is ignored.
  if (o.titleBarStyle) bridge_.setTitleBarStyle(id, titleBarStyleName(*o.titleBarStyle), o.titleBarStyleFlag.value_or(false));
}

// ---- owners ----

WindowOwner::WindowOwner(LifecycleViewsController& c)
    : ViewOwnerBase(c, c.animations.config().windowPolicy, ViewAnimationType::createWindow) {}
ChildWindowOwner::ChildWindowOwner(LifecycleViewsController& c)
    : ViewOwnerBase(c, c.animations.config().windowPolicy, ViewAnimationType::createWindow) {}
DialogOwner::DialogOwner(LifecycleViewsController& c)
    : ViewOwnerBase(c, c.animations.config().windowPolicy, ViewAnimationType::createDialog) {}
ModelessDialogOwner::ModelessDialogOwner(LifecycleViewsController& c)
    : ViewOwnerBase(c, c.animations.config().windowPolicy, ViewAnimationType::createDialog), dialogOwner_(c) {}
// The one owner that takes modalDialogPolicy instead of windowPolicy.
ModalDialogOwner::ModalDialogOwner(LifecycleViewsController& c)
    : ViewOwnerBase(c, c.animations.config().modalDialogPolicy, ViewAnimationType::createDialog) {}
PopupOwner::PopupOwner(LifecycleViewsController& c)
    : ViewOwnerBase(c, c.animations.config().windowPolicy, ViewAnimationType::createPopup) {}

// The fade needs a living popup, so destruction comes second. The base close only fades and leaves
// destruction to its caller.
QCoro::Task<void> PopupOwner::close(qint64 id) {
  co_await fadeOut(id);
  co_await controller_.closeService->destroyPopup(id);
}

// The place is computed for the same size the window is made with, 800 by 600 where none is given.
// A native error throws here, so open never mounts content on a failed id.
std::pair<qint64, QPointF> ViewOwnerBase::createNativeWindow(const WindowOptions& o) {
  const QSizeF size(o.size ? o.size->width() : 800, o.size ? o.size->height() : 600);
  const QPointF position = controller_.positionCalculator.calcWindowPosition(size);
  const qint64 code = controller_.bridge.createWindow(
      position, o.title.value_or(QString()), titleBarStyleName(o.titleBarStyle.value_or(TitleBarStyle::normal)), size);
  throwIfNativeError(code);
  return {code, position};
}

void ViewOwnerBase::throwIfNativeError(qint64 code) {
  if (CreateViewError::isErrorCode(code)) throw CreateViewException(CreateViewError::message(CreateViewError::fromCode(code)).toStdString());
}

QCoro::Task<qint64> ViewOwnerBase::open(std::function<void(qint64)> mount, WindowOptions options) {
  const std::pair<qint64, QPointF> made = createNativeWindow(options);
  const qint64 id = made.first;
  // Made at its place for the size it is given (or the default one).
  controller_.applyWindowOptions(id, options, made.second);
  mount(id);
  // Without this entry waitFirstFrame would return at once and the fade-in would start before a
  // frame exists.
  trackUntilFirstFrame(id);
  co_await showAfterFirstFrameOrWaitCompleteShow(id);
  co_return id;
}

void ViewOwnerBase::trackUntilFirstFrame(qint64 id) { controller_.track(id); }

QCoro::Task<std::optional<qint64>> ViewOwnerBase::waitFirstFrame(qint64 id) {
  co_return co_await controller_.waitFirstFrame(id);
}

// The wait's result is not looked at, so a window whose frame timed out is shown as well.
QCoro::Task<void> ViewOwnerBase::showAfterFirstFrameOrWaitCompleteShow(qint64 id) {
  co_await waitFirstFrame(id);
  co_await showWithFadeIn(id);
}

QCoro::Task<void> ViewOwnerBase::showWithFadeIn(qint64 id) {
  co_await controller_.animations.animateOpen(id, policy_, type_);
}

QCoro::Task<void> ViewOwnerBase::fadeOut(qint64 id) {
  co_await controller_.animations.animateClose(id, policy_, closeTypeFor(type_));
}

// ---- controller ----

LifecycleViewsController::LifecycleViewsController(ViewAnimationController& animations, CascadeCloseService& cascade,
                                                   ViewCloseDelegate& delegate, FfiBridge& bridge, CloseHooks hooks,
                                                   WindowPositionCalculator& calculator, ViewManagerProxies& proxies,
                                                   ViewRegistry& registry)
    : registry(registry),
      proxies(proxies),
      bridge(bridge),
      animations(animations),
      positionCalculator(calculator),
      optionsApplier(bridge, calculator),
      windowOwner(*this),
      childWindowOwner(*this),
      modelessDialogOwner(*this),
      modalDialogOwner(*this),
      popupOwner(*this) {
  // Owners are built before this service exists; they may reach it only when a close runs, not in
  // their constructors.
  closeService = std::make_unique<ViewCloseService>(*this, delegate, cascade, std::move(hooks));
}

LifecycleViewsController::~LifecycleViewsController() {
  // Waits that outlive the layer end with its failure in a later turn instead
  // of hanging on a frame that no window will draw.
  for (const auto& [id, completer] : pendingCreates) {
    if (completer->isPending())
      completer->fail(std::make_exception_ptr(std::runtime_error("the multi-window layer has ended")));
  }
}

QCoro::Task<qint64> LifecycleViewsController::openWindow(std::function<void(qint64)> mount, WindowOptions options) {
  auto open = windowOwner.open(std::move(mount), std::move(options));
  co_return co_await std::move(open);
}

// Unknown ids and repeated calls do nothing. A frame that comes after the time-out only removes
// the entry, as its completer is already done.
void LifecycleViewsController::firstFrameCbComplete(qint64 id) {
  auto it = pendingCreates.find(id);
  if (it == pendingCreates.end()) return;
  if (it->second->isPending()) it->second->complete(std::nullopt);
  pendingCreates.erase(it);
}

QCoro::Task<std::optional<qint64>> LifecycleViewsController::waitFirstFrame(qint64 id) {
  auto it = pendingCreates.find(id);
  if (it == pendingCreates.end()) co_return std::nullopt;
  // This shared copy keeps the completer alive while suspended, since the frame callback erases
  // the map entry.
  std::shared_ptr<ViewCreateCompleter> completer = it->second;
  if (completer->isPending()) {
    std::weak_ptr<ViewCreateCompleter> weak = completer;
    // Each waiter starts a timer, but they share one completer: if a second waiter joins after 4
    // s, the first timer ends both waits at 10 s. The weak pointer makes a late timer harmless
    // once the completer is gone.
    QTimer::singleShot(firstFrameTimeoutMs, QCoreApplication::instance(), [weak] {
      if (auto c = weak.lock(); c && c->isPending()) c->complete(qint64(-1));
    });
  }
  // Taken before suspending, because the controller may be destroyed by the time this resumes and
  // its members must not be touched then.
  const std::weak_ptr<int> alive = alive_;
  const std::optional<qint64> result = co_await completer->result().wait();
  if (alive.expired()) throw std::runtime_error("the multi-window layer has ended");
  co_return result;
}

// An entry alone proves no wait: a time-out completes the completer but leaves it in the map.
bool LifecycleViewsController::hasPendingCreates() const {
  return std::any_of(pendingCreates.begin(), pendingCreates.end(), [](const auto& kv) { return kv.second->isPending(); });
}

QCoro::Task<void> LifecycleViewsController::waitAllCreatingViews() {
  if (!hasPendingCreates()) co_return;
  // The ids are copied because the map can change during each await. Views tracked after this
  // point are not waited for, and each id is looked up again before its turn.
  std::vector<qint64> ids;
  for (const auto& kv : pendingCreates) ids.push_back(kv.first);  // std::map: ascending
  for (qint64 id : ids) {
    auto it = pendingCreates.find(id);
    if (it == pendingCreates.end() || !it->second->isPending()) continue;
    std::shared_ptr<ViewCreateCompleter> c = it->second;
    const std::weak_ptr<int> alive = alive_;
    co_await c->result().wait();
    if (alive.expired()) throw std::runtime_error("the multi-window layer has ended");
  }
}

}  // namespace viewloom
