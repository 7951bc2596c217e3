#pragma once
// A view's life between the views manager and the native library: creation,
// options, the wait for the first frame, the fades, and who closes what.
#include <QCoro/QCoroTask>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "asynckit/async.h"
#include "viewloom/ffi/ffi_bridge.h"
#include "viewloom/lifecycle/view_animation.h"
#include "viewloom/lifecycle/view_registry.h"
#include "viewloom/window_options.h"

namespace viewloom {

class ViewManagerProxies;
class WindowPositionCalculator;
class ViewCloseService;
class CascadeCloseService;
struct ViewCloseDelegate;

class CreateViewException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first-frame wait of one creation: no value when the frame came, -1 on time-out.
class ViewCreateCompleter {
 public:
  bool isPending() const { return !result_.isDone(); }
  void complete(std::optional<qint64> value) { result_.complete(value); }
  void fail(std::exception_ptr error) { result_.fail(std::move(error)); }
  asynckit::SharedCompletion<std::optional<qint64>>& result() { return result_; }

 private:
  asynckit::SharedCompletion<std::optional<qint64>> result_;
};

class ViewOptionsApplier {
 public:
  ViewOptionsApplier(FfiBridge& bridge, const WindowPositionCalculator& calculator)
      : bridge_(bridge), calculator_(calculator) {}
  // `placedAt`: where the window was made for its size, so the displays need no second look.
  void applyWindow(qint64 realId, const WindowOptions& options,
                   std::optional<QPointF> placedAt = std::nullopt);
  // The look alone (colour, minimum size, title, title bar): for a window already on screen, which
  // its user or the window manager may have moved and sized.
  void applyWindowLook(qint64 realId, const WindowOptions& options);

 private:
  FfiBridge& bridge_;
  const WindowPositionCalculator& calculator_;
};

class LifecycleViewsController;

class ViewOwnerBase {
 public:
  ViewOwnerBase(LifecycleViewsController& controller, ViewOpenCloseAnimationPolicy policy, ViewAnimationType type)
      : controller_(controller), policy_(policy), type_(type) {}
  virtual ~ViewOwnerBase() = default;

  virtual QCoro::Task<qint64> open(std::function<void(qint64)> mount, WindowOptions options);
  virtual QCoro::Task<void> close(qint64 realId) { co_await fadeOut(realId); }
  // The window and the place it was made at.
  std::pair<qint64, QPointF> createNativeWindow(const WindowOptions& options);
  static void throwIfNativeError(qint64 code);
  void trackUntilFirstFrame(qint64 realId);
  QCoro::Task<std::optional<qint64>> waitFirstFrame(qint64 realId);
  QCoro::Task<void> showAfterFirstFrameOrWaitCompleteShow(qint64 realId);
  QCoro::Task<void> showWithFadeIn(qint64 realId);
  QCoro::Task<void> fadeOut(qint64 realId);

 protected:
  LifecycleViewsController& controller_;
  ViewOpenCloseAnimationPolicy policy_;
  ViewAnimationType type_;
};

class WindowOwner : public ViewOwnerBase {
 public:
  explicit WindowOwner(LifecycleViewsController& c);
};
class ChildWindowOwner : public ViewOwnerBase {
 public:
  explicit ChildWindowOwner(LifecycleViewsController& c);
};
class DialogOwner : public ViewOwnerBase {
 public:
  explicit DialogOwner(LifecycleViewsController& c);
};
class ModelessDialogOwner : public ViewOwnerBase {
 public:
  explicit ModelessDialogOwner(LifecycleViewsController& c);
  QCoro::Task<void> close(qint64 realId) override { co_await dialogOwner_.close(realId); }

 private:
  DialogOwner dialogOwner_;
};
class ModalDialogOwner : public ViewOwnerBase {
 public:
  explicit ModalDialogOwner(LifecycleViewsController& c);
};
class PopupOwner : public ViewOwnerBase {
 public:
  explicit PopupOwner(LifecycleViewsController& c);
  QCoro::Task<void> close(qint64 realId) override;
};

class LifecycleViewsController {
 public:
  struct CloseHooks {
    std::function<void(qint64 dialogId)> setDialogResult;
    std::function<void(qint64 popupId)> unregisterPopup;
    std::function<void()> beforeForcedClose;
  };

  LifecycleViewsController(ViewAnimationController& animations, CascadeCloseService& cascade,
                           ViewCloseDelegate& delegate, FfiBridge& bridge, CloseHooks hooks,
                           WindowPositionCalculator& calculator, ViewManagerProxies& proxies, ViewRegistry& registry);
  ~LifecycleViewsController();

  QCoro::Task<qint64> openWindow(std::function<void(qint64)> mount, WindowOptions options);
  void applyWindowOptions(qint64 realId, const WindowOptions& options,
                          std::optional<QPointF> placedAt = std::nullopt) {
    optionsApplier.applyWindow(realId, options, placedAt);
  }
  QCoro::Task<std::optional<qint64>> waitFirstFrame(qint64 realId);
  void firstFrameCbComplete(qint64 realId);
  bool hasPendingCreates() const;
  QCoro::Task<void> waitAllCreatingViews();
  void track(qint64 realId) { pendingCreates[realId] = std::make_shared<ViewCreateCompleter>(); }

  // Ten seconds; tests shorten it.
  int firstFrameTimeoutMs = 10000;

  ViewRegistry& registry;
  ViewManagerProxies& proxies;
  FfiBridge& bridge;
  ViewAnimationController& animations;
  WindowPositionCalculator& positionCalculator;
  std::map<qint64, std::shared_ptr<ViewCreateCompleter>> pendingCreates;
  ViewOptionsApplier optionsApplier;
  std::unique_ptr<ViewCloseService> closeService;
  WindowOwner windowOwner;
  ChildWindowOwner childWindowOwner;
  ModelessDialogOwner modelessDialogOwner;
  ModalDialogOwner modalDialogOwner;
  PopupOwner popupOwner;

 private:
  // Gone with the controller: a wait that resumes after the layer ended throws
  // instead of handing its callers a controller that no longer exists.
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace viewloom
