/*
 * Drives a window's close from a soft request to its teardown. closeView attaches a wait in the
 * cascade service, asks the bridge for a soft close and suspends. handeFirstCloseStep takes down
 * other windows and descendants before pre-confirming the window itself; handleLastCloseStep tears
 * it down and completes the wait. A wait has to be attached before the soft close is requested, or
 * a completion arriving at once would find nothing to complete.
 */
#include "viewloom/lifecycle/close_service.h"

#include <algorithm>

namespace viewloom {

// ---- waits ----

std::shared_ptr<asynckit::SharedCompletion<bool>> CascadeCloseService::find(qint64 id) const {
  for (const auto& [k, c] : waits_)
    if (k == id) return c;
  return nullptr;
}

bool CascadeCloseService::isAttached(qint64 id) const { return find(id) != nullptr; }

void CascadeCloseService::attachWindow(qint64 id) {
  // An existing wait is kept, so a second caller closing the same id shares its outcome.
  if (!find(id)) waits_.emplace_back(id, std::make_shared<asynckit::SharedCompletion<bool>>());
}

QCoro::Task<bool> CascadeCloseService::waitWindow(qint64 id) {
  // Stays true when no wait is attached, so the call then returns without suspending.
  bool result = true;
  if (auto c = find(id)) {
    result = co_await c->wait();
    // Only our own entry goes: a newer close may have attached a new one.
    if (find(id) == c) detachWindow(id);
  }
  co_return result;
}

void CascadeCloseService::completeWindow(qint64 id) {
  if (auto c = find(id)) c->complete(true);
}

void CascadeCloseService::detachWindow(qint64 id) {
  waits_.erase(std::remove_if(waits_.begin(), waits_.end(), [id](const auto& kv) { return kv.first == id; }),
               waits_.end());
}

void CascadeCloseService::abort(qint64 id) {
  auto c = find(id);
  // Detached before completing with false, so the resumed waiter finds no entry of its own and
  // leaves a newer one alone.
  detachWindow(id);
  if (c && !c->isDone()) c->complete(false);
}

void CascadeCloseService::abortIds(const QList<qint64>& ids) {
  for (qint64 id : ids) abort(id);
}

// ---- the close service ----

QCoro::Task<bool> ViewCloseService::closeView(qint64 id) {
  const bool dialog = controller_.registry.isDialog(id);
  // Runs ahead of the existence check, so the hook is called even for a dialog that has already
  // left the engine.
  if (dialog && hooks_.setDialogResult) hooks_.setDialogResult(id);
  if (!delegate_.viewExists(id, dialog)) co_return false;
  cascade_.attachWindow(id);
  controller_.bridge.softCloseWindow(id);
  co_return co_await cascade_.waitWindow(id);
}

QCoro::Task<void> ViewCloseService::handeFirstCloseStep(qint64 id) {
  QList<qint64> others = delegate_.anchorCandidates(id);
  // Sorted ascending and walked backwards: candidates 2, 5, 3 close as 5, 3, 2.
  std::sort(others.begin(), others.end());
  if (anchorId && id == *anchorId && !others.isEmpty()) {
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
      const qint64 w = *it;
      // Releases a waiter left from an earlier close with false, so this round starts on a fresh
      // wait.
      cascade_.abort(w);
      // A window that left since the list was made counts as closed.
      if (!delegate_.viewExists(w, false)) continue;
      cascade_.attachWindow(w);
      co_await closeSubtreeByMode(w);
      const bool closed = co_await cascade_.waitWindow(w);
      // A refused close ends the whole run here, leaving the remaining windows and the anchor
      // open.
      if (!closed) co_return;
    }
  }
  co_await closeSubtreeByMode(id);
}

QCoro::Task<void> ViewCloseService::closeSubtreeByMode(qint64 root) {
  // Views still being created could otherwise be missed when the descendants are listed.
  if (controller_.hasPendingCreates()) co_await controller_.waitAllCreatingViews();
  co_await removeViewsCascade(root);
}

QCoro::Task<void> ViewCloseService::removeViewsCascade(qint64 root) {
  QList<qint64> order = controller_.registry.descendantWindowIdsDeepestFirst(root);
  // Replaces the deepest-first order by descending id: descendants 5, 2, 3 close as 5, 3, 2.
  std::sort(order.begin(), order.end());
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const qint64 d = *it;
    if (!delegate_.viewExists(d, false)) {
      abortSubtreeWaits(root);
      co_return;
    }
    cascade_.attachWindow(d);
    controller_.bridge.softCloseWindow(d);
    if (!co_await cascade_.waitWindow(d)) {
      abortSubtreeWaits(root);
      co_return;
    }
  }
  // Listed afresh because a child may have been opened during the awaits above; the root stays
  // open while it has descendants.
  if (!controller_.registry.descendantWindowIdsDeepestFirst(root).isEmpty()) {
    abortSubtreeWaits(root);
    co_return;
  }
  if (delegate_.viewExists(root, true)) preConfirmCloseCallable(root);
}

void ViewCloseService::abortSubtreeWaits(qint64 root) {
  cascade_.abort(root);
  cascade_.abortIds(controller_.registry.descendantWindowIdsDeepestFirst(root));
}

void ViewCloseService::preConfirmCloseCallable(qint64 id) {
  // Set before the soft close, so that the flag is already in place when the request is handled.
  controller_.bridge.setPreConfirmClose(id, true);
  controller_.bridge.softCloseWindow(id);
}

ViewOwnerBase* ViewCloseService::ownerFor(qint64 id) {
  ViewRegistry& r = controller_.registry;
  if (r.isPopup(id)) return &controller_.popupOwner;
  if (r.isDialog(id)) {
    if (r.isModalDialog(id)) return &controller_.modalDialogOwner;
    return &controller_.modelessDialogOwner;
  }
  if (r.isWindow(id)) {
    if (r.windowParentId(id)) return &controller_.childWindowOwner;
    return &controller_.windowOwner;
  }
  return nullptr;
}

QCoro::Task<void> ViewCloseService::handleLastCloseStep(qint64 id) {
  // The owner is chosen from the registry tables, so this has to come before disposeView.
  if (ViewOwnerBase* owner = ownerFor(id)) co_await owner->close(id);
  co_await destroyPopupsByParent(id);
  removeAllDialogsByParent(id);
  delegate_.disposeView(id);
  controller_.bridge.setConfirmClose(id, true);
  if (id == delegate_.initRealId()) {
    // The initial view is only hidden and made transparent to the mouse; destroyLastWindowIfExist
    // force-closes it once the window table is empty.
    controller_.bridge.hide(id);
    controller_.bridge.setIgnoreMouseEvents(id, true);
  } else {
    controller_.bridge.forceCloseView(id);
  }
  if (controller_.registry.windows.empty()) destroyLastWindowIfExist();
  // Completed last, so a waiter resumes only after the teardown.
  cascade_.completeWindow(id);
}

void ViewCloseService::destroyLastWindowIfExist() {
  // An exception escaping from here would skip completeWindow and leave the waiter suspended.
  try {
    if (hooks_.beforeForcedClose) hooks_.beforeForcedClose();
    controller_.bridge.forceCloseView(delegate_.initRealId());
  } catch (...) {
  }
}

void ViewCloseService::removeAllDialogsByParent(qint64 id) {
  QList<qint64> dialogs = controller_.registry.directDialogChildIds(id);
  std::sort(dialogs.begin(), dialogs.end());
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
    controller_.bridge.destroyModalDialog(*it);
    delegate_.disposeView(*it);
  }
}

QCoro::Task<void> ViewCloseService::destroyPopupsByParent(qint64 id) {
  // A list of its own, since unregistering a popup may change the table during the loop.
  const QList<qint64> popups = controller_.registry.directPopupChildIds(id);
  for (qint64 p : popups) co_await destroyPopup(p);
}

QCoro::Task<void> ViewCloseService::destroyPopup(qint64 id) {
  if (!controller_.registry.isPopup(id)) co_return;
  // Outdates a running fade, which then stops setting opacity on a popup about to go.
  controller_.animations.clearOverrides(id);
  if (delegate_.viewExists(id, true)) controller_.bridge.destroyModalDialog(id);
  // Comes after the viewExists test, which counts only registered views as live.
  if (hooks_.unregisterPopup) hooks_.unregisterPopup(id);
}

}  // namespace viewloom
