#pragma once
// The spine of the layer: the views manager keeps the registered windows by
// their engine view id, translates ids, holds the anchor and receives every
// native event; the root builds each registered view's content.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "viewloom/app_shell/app_shell.h"
#include "viewloom/ffi/ffi_bridge.h"
#include "viewloom/impl/modal_state_service.h"
#include "viewloom/impl/window_communicator_impl.h"
#include "viewloom/lifecycle/close_service.h"
#include "viewloom/lifecycle/view_animation.h"
#include "viewloom/lifecycle/view_registry.h"
#include "viewloom/lifecycle/views_controller.h"
#include "viewloom/utils/mapped_value_notifier.h"
#include "viewloom/utils/value_notifier.h"
#include "viewloom/view_manager/view_proxies.h"
#include "viewloom/window_options.h"

namespace viewloom {

class ViewloomRoot;
class WindowPositionCalculator;

using IdList = QList<qint64>;
using PublicDialogList = QList<DialogRecord>;

struct WindowListenerCallbacks {
  std::function<void(const QString& eventName)> onEvent;
};

class ViewsManager {
 public:
  ViewsManager(ViewloomRoot& root, MultiAppConfig config, CascadeCloseService& cascade,
               WindowCommunicatorImpl& communicator, FfiBridge& bridge, FrameScheduler& frames,
               WindowPositionCalculator& calculator);
  ~ViewsManager();

  void registerInitialWindow(ViewBuilder builder, qint64 incomingId);
  void registerWindow(qint64 realId, ViewBuilder builder);
  QCoro::Task<qint64> createWindow(WindowOptions options, std::function<void(qint64)> onCreated);
  QCoro::Task<bool> closeView(qint64 realId);
  QCoro::Task<void> destroyPopup(qint64 realId);
  void applyOptions(qint64 realId, const WindowOptions& options);
  void reconcileAnchor();
  void firstFrameCbComplete(qint64 realId);
  ValueNotifier<PublicDialogList>* getDialogModalPublicIdsFromRealParentIdNotifier(qint64 realWindowId);

  QList<qint64> allRealWindowIds() const { return registry_.windowViewIds(); }
  QList<qint64> allShiftedWindowIds() const;
  const ViewRegistry& registry() const { return registry_; }
  // The registry's window and dialog maps, as (real id, entry) pairs.
  const std::vector<OrderedTable<ViewWindowEntry>::Row>& windowEntries() const { return registry_.windows.rows(); }
  const std::vector<OrderedTable<ViewDialogEntry>::Row>& dialogEntries() const { return registry_.dialogs.rows(); }

  qint64 realToShifted(qint64 real) const;
  qint64 shiftedToReal(qint64 publicId) const;
  bool viewExistChecker(qint64 realId, bool dialogSupports) const;
  QList<qint64> anchorCandidates(qint64 excludingViewId) const;
  void disposeView(qint64 realId);
  // Ends every fade that still waits for a frame; for the end of the layer.
  void endAllAnimations() { animator_.endAll(); }
  // Windows whose engine view went away without a close: disposed, and any
  // close that waited on them counts them as closed.
  void disposeVanished(const QList<qint64>& realIds);

  void onStaticCall(const QString& method, const QVariantMap& arguments);

  ValueNotifier<IdList>& windowIds() { return windowIds_; }
  ViewRegistry& mutableRegistry() { return registry_; }
  ViewManagerProxies& proxies() { return *proxies_; }
  LifecycleViewsController& lifecycle() { return *lifecycle_; }
  FfiBridge& bridge() { return bridge_; }
  std::optional<qint64> anchorId() const { return anchorId_; }
  qint64 initRealId() const { return initRealId_; }
  qint64 shift() const { return shift_; }
  const MultiAppConfig& config() const { return config_; }
  // A configuration handed over after the start: its main window options are
  // applied to the main window.
  void adoptConfig(MultiAppConfig config);
  void addWindowListener(qint64 realId, WindowListenerCallbacks callbacks) { windowListeners_[realId].append(callbacks); }

  CloseMode closeMode = CloseMode::softCascade;

 private:
  void updateHotRestartShiftBySecondary(qint64 real);
  void addWindow(qint64 real, std::shared_ptr<ViewWindowEntry> entry);
  void removeWindow(qint64 real);
  void syncWindowIds();
  void setAnchor(qint64 real, bool force);
  void promoteAnchor();
  qint64 createNextMainWindowAfterRestart();
  void applyOptionsToInitialAnchor();
  QCoro::Task<void> showInitialAnchorAfterFirstFrame(qint64 anchor);
  void dispatchViewEvent(qint64 realId, const QString& eventName);
  void deferCloseServiceStep(std::function<QCoro::Task<void>()> step);
  void macosOnShouldAppTerminate();
  WindowOptions compareGlobalAndNewOpts(const WindowOptions& options) const;

  ViewloomRoot& root_;
  MultiAppConfig config_;
  CascadeCloseService& cascade_;
  WindowCommunicatorImpl& communicator_;
  ModalStateService modalState_;
  FfiBridge& bridge_;
  ViewRegistry registry_;
  ViewCloseDelegate delegate_;
  ViewAnimator animator_;
  ViewAnimationController animations_;
  WindowPositionCalculator& calculator_;
  std::unique_ptr<ViewNativeHost> nativeHost_;
  std::unique_ptr<ViewManagerProxies> proxies_;
  std::unique_ptr<LifecycleViewsController> lifecycle_;

  std::optional<qint64> anchorId_;
  qint64 initRealId_ = 0;
  qint64 shift_ = 0;
  bool shiftSettled_ = false;
  bool forcedCloseFlag_ = false;
  QHash<qint64, MappedValueNotifier<DialogList, PublicDialogList>*> dialogIdNotifiers_;
  QHash<qint64, QList<WindowListenerCallbacks>> windowListeners_;
  ValueNotifier<IdList> windowIds_;
  QHash<qint64, QVariant> dialogResults_;
};

// What a root is made with; tests pass their own bridge, frames and placement.
struct RootDependencies {
  FfiBridge* bridge = nullptr;
  FrameScheduler* frames = nullptr;
  WindowPositionCalculator* calculator = nullptr;
  int firstFrameTimeoutMs = 10000;
};

class ViewloomRoot : public QObject {
 public:
  using AppBuilder = std::function<QWidget*(QWidget* parent, qint64 publicId)>;

  ViewloomRoot(AppBuilder builder, MultiAppConfig config, RootDependencies deps = {});
  ~ViewloomRoot() override;

  // Registers a window inside a rebuild and pushes the known brightness to it.
  void addWindowView(qint64 realId, ViewBuilder builder);
  ViewManagerProxies& proxies() { return manager_->proxies(); }
  ValueNotifier<IdList>& windowsIdsNotif() { return manager_->windowIds(); }
  // The application's lifecycle state as the windows see it: hidden only when
  // no window is registered, inactive while one is.
  ValueNotifier<Qt::ApplicationState>& applicationState() { return applicationState_; }
  ViewsManager& manager() { return *manager_; }
  AppShellRegistry& appShellRegistry() { return shellRegistry_; }
  bool hasInitView() const { return hasInitView_; }
  // The built content of a view, when it has one.
  QWidget* contentOf(qint64 realId) const { return contents_.value(realId); }

  void rebuild();
  void onMetricsChanged();
  // The main window shows what `builder` returns from now on, and takes the
  // options of `config`, which every later window is completed from.
  void replaceMainContent(AppBuilder builder, MultiAppConfig config);

  static ViewloomRoot* global();

 private:
  void initMainView();
  void build(qint64 realId, const ViewEntryBase& entry, QWidget* host);
  void watchScreen(QScreen* screen);
  void watchWindowScreen(QWidget* window);
  void onApplicationStateChanged(Qt::ApplicationState state);

  AppBuilder builder_;
  std::unique_ptr<FrameScheduler> ownedFrames_;
  CascadeCloseService cascade_;
  WindowCommunicatorImpl communicator_;
  AppShellRegistry shellRegistry_;
  std::unique_ptr<ViewsManager> manager_;
  QHash<qint64, QPointer<QWidget>> contents_;
  bool hasInitView_ = false;
  bool metricsQueued_ = false;
  Qt::ApplicationState platformState_ = Qt::ApplicationInactive;
  ValueNotifier<Qt::ApplicationState> applicationState_{Qt::ApplicationInactive};
};

// Throws std::logic_error when runMultiApp has not created the root.
ViewloomRoot& globalRootState();

}  // namespace viewloom
