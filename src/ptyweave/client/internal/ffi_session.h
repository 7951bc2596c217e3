#pragma once
// A session over the native library: its state, its event handling and its public face.
#include <memory>
#include <optional>

#include "asynckit/async.h"
#include "ptyweave/client/internal/input_flow_controller.h"
#include "ptyweave/client/internal/native_event_pump.h"
#include "ptyweave/client/internal/native_symbols.h"
#include "ptyweave/client/internal/output_flow_controller.h"
#include "ptyweave/client/pty_capabilities.h"
#include "ptyweave/client/pty_session.h"

namespace ptyweave {

// What a session's events drive. Lives as long as the session or a message in hand.
class FfiPtySessionState : public NativeEventSink, public std::enable_shared_from_this<FfiPtySessionState> {
 public:
  static std::shared_ptr<FfiPtySessionState> create(PtyweaveBindings* bindings, ::PtySession* handle);

  void handleNativeEvent(const NativeEvent& event) override;
  void handleProtocolError(const QString& message, bool looksLikeSessionClosed) override;
  // The handle goes back to the library: nothing is called on it from now on.
  void detachNative();

  PtyWriteResult tryWrite(uint64_t requestId, const QByteArray& chunk);

  std::shared_ptr<InputFlowController> input;
  std::shared_ptr<OutputFlowController> output;
  asynckit::SharedCompletion<void> spawned;
  asynckit::SharedCompletion<PtyExit> exit;
  asynckit::SharedCompletion<PtyExit> finished;
  asynckit::SharedCompletion<void> closed;
  std::optional<PtyExit> exitValue;
  std::optional<PtyCapabilities> capabilities;

 private:
  FfiPtySessionState(PtyweaveBindings* bindings, ::PtySession* handle)
      : bindings_(bindings), handle_(handle) {}
  void failLifecycle(std::exception_ptr error);
  void checkFinished();
  void beginClose();

  PtyweaveBindings* bindings_;
  ::PtySession* handle_;
  bool nativeDetached_ = false;
  bool outputClosed_ = false;
  bool outputDrained_ = false;
  bool protocolFailed_ = false;
  bool lifecycleFailed_ = false;
};

class FfiPtySession : public PtySession, public std::enable_shared_from_this<FfiPtySession> {
 public:
  FfiPtySession(PtyweaveBindings* bindings, PtySessionAbandonFn finalizer, ::PtySession* handle,
                ReceivePort* port);
  // Unclosed: the library closes the native side in the background and posts nothing more.
  ~FfiPtySession() override;

  void attach();
  QCoro::Task<void> waitForSpawn();

  std::shared_ptr<PtyOutput> output() override;
  std::shared_ptr<PtyInput> input() override;
  QCoro::Task<PtyExit> processExit() override;
  void kill() override;
  void resize(PtySize size) override;
  QCoro::Task<void> close() override;

  const std::optional<PtyCapabilities>& capabilities() const { return state_->capabilities; }

 private:
  static QCoro::Task<void> runClose(std::shared_ptr<FfiPtySession> self);

  PtyweaveBindings* bindings_;
  PtySessionAbandonFn finalizer_;
  ::PtySession* handle_;
  std::shared_ptr<FfiPtySessionState> state_;
  std::shared_ptr<NativeEventPump> pump_;
  bool closed_ = false;
  bool released_ = false;
  bool closeStarted_ = false;
  asynckit::SharedCompletion<void> closeDone_;
};

}  // namespace ptyweave
