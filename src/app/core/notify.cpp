/*
 * Queues one changed() while pending_ is set and clears it before emitting, so a slot may notify
 * again.
 */
#include "core/notify.h"

#include <QMetaObject>

void Notifier::notify() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!pending_) return;
        pending_ = false;
        emit changed();
      },
      Qt::QueuedConnection);
}

void Notifier::notifyNow() {
  pending_ = false;
  emit changed();
}
