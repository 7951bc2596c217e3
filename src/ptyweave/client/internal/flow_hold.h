#pragma once
// Releasing the holds that keep a session alive while its flow controllers still run.
#include <QCoreApplication>
#include <QMetaObject>
#include <memory>

namespace ptyweave {

// Drops a strong hold in a later loop turn: dropping the last one may destroy the
// session, and with it the controller that is still running.
inline void releaseLater(std::shared_ptr<void>& hold) {
  if (!hold) return;
  auto* app = QCoreApplication::instance();
  if (!app) {
    hold.reset();
    return;
  }
  QMetaObject::invokeMethod(
      app, [h = std::move(hold)]() mutable { h.reset(); }, Qt::QueuedConnection);
  hold.reset();
}

}  // namespace ptyweave
