#pragma once
// The pump that moves a session's native messages onto the Qt event loop.
#include <QPointer>
#include <memory>

#include "ptyweave/client/internal/native_event.h"
#include "ptyweave/client/internal/receive_port.h"

namespace ptyweave {

// What the pump hands its events to (the session's state).
class NativeEventSink {
 public:
  virtual ~NativeEventSink() = default;
  virtual void handleNativeEvent(const NativeEvent& event) = 0;
  virtual void handleProtocolError(const QString& message, bool looksLikeSessionClosed) = 0;
};

// Reads one session's port: parses each message and hands it on, one at a time.
class NativeEventPump : public std::enable_shared_from_this<NativeEventPump> {
 public:
  explicit NativeEventPump(ReceivePort* port) : port_(port) {}
  ~NativeEventPump();

  // Throws PtyStateError when already attached or closed.
  void attach(std::shared_ptr<NativeEventSink> sink);
  // Idempotent: from here no message reaches the sink, and the port is closed.
  void close();
  bool isClosed() const { return closed_; }

  void handleMessage(const QVariantList& message);

 private:
  QPointer<ReceivePort> port_;
  std::shared_ptr<NativeEventSink> sink_;
  bool attached_ = false;
  bool closed_ = false;
};

}  // namespace ptyweave
