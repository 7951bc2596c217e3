/*
 * Closes a departing window's own channel, then each channel linked to it.
 */
#include "viewloom/impl/window_communicator_impl.h"

namespace viewloom {

QCoro::Task<void> WindowCommunicatorImpl::disposeViewByShiftedId(qint64 publicId) {
  if (auto own = ownChannels.take(publicId)) own->close();
  co_await disposeLinkedViewByShiftedId(publicId);
}

QCoro::Task<void> WindowCommunicatorImpl::disposeLinkedViewByShiftedId(qint64 publicId) {
  auto it = linkedChannels.find(publicId);
  if (it == linkedChannels.end()) co_return;
  // Iterates a copy, since close() emits a signal whose slots could change linkedChannels.
  const auto channels = it.value();
  for (const auto& c : channels) c->close();
  linkedChannels.remove(publicId);
}

}  // namespace viewloom
