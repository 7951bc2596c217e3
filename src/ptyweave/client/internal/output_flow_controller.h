#pragma once
// The client's half of the output window: every byte the library posts is acknowledged
// exactly once, when the listener has had it or when it is dropped.
#include <QByteArray>
#include <deque>
#include <functional>
#include <memory>

#include "ptyweave/client/pty_output.h"

namespace ptyweave {

class OutputFlowController : public PtyOutput, public std::enable_shared_from_this<OutputFlowController> {
 public:
  using Acknowledge = std::function<void(uint64_t)>;
  using Callback = std::function<void()>;

  OutputFlowController(Acknowledge acknowledge, Callback discard, Callback drained)
      : acknowledge_(std::move(acknowledge)), discard_(std::move(discard)), drained_(std::move(drained)) {}

  PtyOutputSubscription listen(std::function<void(const QByteArray&)> onData,
                               std::function<void()> onDone) override;

  void addNativeOutput(const QByteArray& bytes);
  void handleNativeClosed();
  // Drops everything, switches the library to discarding and ends the stream; from here
  // on nothing reaches the library through this controller.
  void closeAndDiscard();
  // The same without the discard call, for a session whose handle is being abandoned.
  void detachNative();
  void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  bool holdsOwner() const { return static_cast<bool>(strongOwner_); }
  bool isStreamClosed() const { return streamClosed_; }
  size_t queuedChunks() const { return queue_.size(); }

 protected:
  void pause() override;
  void resume() override;
  void cancel() override;
  bool isPaused() const override { return paused_; }

 private:
  void drain();
  void deliver(const QByteArray& bytes);
  void notifyDrained();
  void closeStream();
  void ackAndDropQueue();

  Acknowledge acknowledge_;
  Callback discard_;
  Callback drained_;
  std::function<void(const QByteArray&)> onData_;
  std::function<void()> onDone_;
  std::weak_ptr<void> owner_;
  std::shared_ptr<void> strongOwner_;
  std::deque<QByteArray> queue_;
  bool listenedTo_ = false;
  bool listening_ = false;
  bool paused_ = false;
  bool cancelled_ = false;
  bool cancelledByListener_ = false;
  bool nativeClosed_ = false;
  bool drainedReported_ = false;
  bool streamClosed_ = false;
};

}  // namespace ptyweave
