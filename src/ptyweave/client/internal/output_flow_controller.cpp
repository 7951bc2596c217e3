/*
 * Passes native output to a single listener and acknowledges each chunk after delivery or when it
 * is dropped. Chunks that arrive before listen or during a pause wait unacknowledged in queue_,
 * and drain sends them on. The stream ends only when the native side has closed and the queue is
 * empty, so late listeners still get what was buffered. Cancelling or discarding acknowledges the
 * queue and tells the library to discard the rest.
 */
#include "ptyweave/client/internal/output_flow_controller.h"

#include <QtGlobal>

#include "ptyweave/client/internal/flow_hold.h"
#include "ptyweave/client/pty_exception.h"

namespace ptyweave {

PtyOutputSubscription OutputFlowController::listen(std::function<void(const QByteArray&)> onData,
                                                   std::function<void()> onDone) {
  if (listenedTo_) throw PtyStateError(QStringLiteral("Stream has already been listened to."));
  listenedTo_ = true;
  onData_ = std::move(onData);
  onDone_ = std::move(onDone);
  PtyOutputSubscription subscription{std::weak_ptr<PtyOutput>(shared_from_this())};
  if (streamClosed_) {
    // A listener that comes after the end gets only onDone, at once, and takes no hold on the
    // owner.
    if (auto done = std::move(onDone_)) done();
    return subscription;
  }
  if (auto owner = owner_.lock()) strongOwner_ = std::move(owner);
  listening_ = true;
  drain();
  return subscription;
}

void OutputFlowController::deliver(const QByteArray& bytes) {
  if (!onData_) return;
  try {
    onData_(bytes);
  } catch (const std::exception& e) {
    qWarning("ptyweave: output listener failed: %s", e.what());
  } catch (...) {
    qWarning("ptyweave: output listener failed");
  }
}

void OutputFlowController::addNativeOutput(const QByteArray& bytes) {
  const auto length = static_cast<uint64_t>(bytes.size());
  // Nobody will read these bytes, but they still count against the library's window, so they are
  // acknowledged unread.
  if (cancelled_ || nativeClosed_) {
    acknowledge_(length);
  } else if (!listening_ || paused_) {
    queue_.push_back(bytes);
  } else {
    auto self = shared_from_this();  // the listener may drop the session
    deliver(bytes);
    acknowledge_(length);
  }
}

void OutputFlowController::drain() {
  auto self = shared_from_this();
  // The flags are tested again on each pass because the listener may pause or cancel during
  // deliver. If it pauses in the first of three chunks, that one is acknowledged and two stay
  // queued for resume.
  while (listening_ && !paused_ && !cancelled_ && !queue_.empty()) {
    QByteArray chunk = std::move(queue_.front());
    queue_.pop_front();
    deliver(chunk);
    acknowledge_(static_cast<uint64_t>(chunk.size()));
  }
  notifyDrained();
  if (nativeClosed_ && queue_.empty()) closeStream();
}

void OutputFlowController::pause() {
  if (listening_ && !cancelled_) paused_ = true;
}

void OutputFlowController::resume() {
  if (!paused_) return;
  paused_ = false;
  drain();
}

void OutputFlowController::cancel() {
  if (!listening_ || cancelledByListener_) return;
  cancelledByListener_ = true;
  listening_ = false;
  onData_ = nullptr;
  onDone_ = nullptr;
  if (cancelled_) return;  // already closed and discarded
  cancelled_ = true;
  releaseLater(strongOwner_);
  ackAndDropQueue();
  discard_();
  notifyDrained();
}

void OutputFlowController::ackAndDropQueue() {
  while (!queue_.empty()) {
    const auto length = static_cast<uint64_t>(queue_.front().size());
    queue_.pop_front();
    acknowledge_(length);
  }
}

void OutputFlowController::handleNativeClosed() {
  nativeClosed_ = true;
  drain();
}

void OutputFlowController::notifyDrained() {
  // The flag makes the drained callback fire once, though several paths lead here.
  if (nativeClosed_ && queue_.empty() && !drainedReported_) {
    drainedReported_ = true;
    if (drained_) drained_();
  }
}

void OutputFlowController::closeStream() {
  if (streamClosed_) return;
  streamClosed_ = true;
  releaseLater(strongOwner_);
  if (listening_ && !cancelledByListener_) {
    listening_ = false;
    onData_ = nullptr;
    if (auto done = std::move(onDone_)) done();
  }
}

void OutputFlowController::closeAndDiscard() {
  auto self = shared_from_this();
  cancelled_ = true;
  releaseLater(strongOwner_);
  ackAndDropQueue();
  // Acknowledge and discard must come before detachNative, which replaces both callbacks with
  // empty ones.
  discard_();
  detachNative();
}

void OutputFlowController::detachNative() {
  cancelled_ = true;
  acknowledge_ = [](uint64_t) {};
  discard_ = [] {};
  // Chunks still queued are dropped without acknowledgement, as the handle may no longer be
  // called.
  queue_.clear();
  nativeClosed_ = true;
  notifyDrained();
  closeStream();
}

}  // namespace ptyweave
