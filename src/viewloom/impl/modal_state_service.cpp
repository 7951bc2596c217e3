/*
 * Creates a window's dialog-list notifier on first request; the raw pointer handed out lasts only
 * until disposeView.
 */
#include "viewloom/impl/modal_state_service.h"

namespace viewloom {

ValueNotifier<DialogList>* ModalStateService::getNotifier(qint64 id) {
  auto& slot = lists_[id];
  if (!slot) slot = std::make_shared<ValueNotifier<DialogList>>();
  return slot.get();
}

void ModalStateService::disposeView(qint64 id) { lists_.remove(id); }

}  // namespace viewloom
