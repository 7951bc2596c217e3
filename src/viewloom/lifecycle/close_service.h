#pragma once
// How views close: two native steps per window, and closing the anchor closes
// every other window first, newest first, one at a time.
#include <QList>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "asynckit/async.h"
#include "viewloom/lifecycle/views_controller.h"
#include "viewloom/window_options.h"

namespace viewloom {

struct ViewCloseDelegate {
  std::function<void(qint64)> disposeView;
  // Whether the id is live: registered (as a window, or with dialogSupports as
  // any view) and present in the engine.
  std::function<bool(qint64, bool dialogSupports)> viewExists;
  std::function<QList<qint64>(qint64 excludingViewId)> anchorCandidates;
  std::function<qint64()> initRealId;
};

class CascadeCloseService {
 public:
  void attachWindow(qint64 id);
  QCoro::Task<bool> waitWindow(qint64 id);
  void completeWindow(qint64 id);
  void detachWindow(qint64 id);
  void abort(qint64 id);
  void abortIds(const QList<qint64>& ids);
  bool isAttached(qint64 id) const;

 private:
  std::shared_ptr<asynckit::SharedCompletion<bool>> find(qint64 id) const;
  std::vector<std::pair<qint64, std::shared_ptr<asynckit::SharedCompletion<bool>>>> waits_;
};

class ViewCloseService {
 public:
  ViewCloseService(LifecycleViewsController& controller, ViewCloseDelegate& delegate, CascadeCloseService& cascade,
                   LifecycleViewsController::CloseHooks hooks)
      : controller_(controller), delegate_(delegate), cascade_(cascade), hooks_(std::move(hooks)) {}

  QCoro::Task<bool> closeView(qint64 id);
  QCoro::Task<void> handeFirstCloseStep(qint64 id);
  QCoro::Task<void> handleLastCloseStep(qint64 id);
  QCoro::Task<void> closeSubtreeByMode(qint64 rootId);
  ViewOwnerBase* ownerFor(qint64 id);
  void removeAllDialogsByParent(qint64 id);
  QCoro::Task<void> destroyPopupsByParent(qint64 id);
  QCoro::Task<void> destroyPopup(qint64 id);

  std::optional<qint64> anchorId;
  CloseMode closeMode = CloseMode::softCascade;

 private:
  QCoro::Task<void> removeViewsCascade(qint64 rootId);
  void abortSubtreeWaits(qint64 rootId);
  void preConfirmCloseCallable(qint64 id);
  void destroyLastWindowIfExist();

  LifecycleViewsController& controller_;
  ViewCloseDelegate& delegate_;
  CascadeCloseService& cascade_;
  LifecycleViewsController::CloseHooks hooks_;
};

}  // namespace viewloom
