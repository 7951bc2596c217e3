/*
 * Takes each message from the port, parses it and passes the event, or the parse failure, to the
 * sink. A session-closed event closes the pump after the sink has seen it; a malformed message
 * leaves it open.
 */
#include "ptyweave/client/internal/native_event_pump.h"

namespace ptyweave {

NativeEventPump::~NativeEventPump() { close(); }

void NativeEventPump::attach(std::shared_ptr<NativeEventSink> sink) {
  if (attached_ || closed_) throw PtyStateError(QStringLiteral("Native event pump is already attached"));
  attached_ = true;
  sink_ = std::move(sink);
  // The port's handler holds the pump weakly, so the port doesn't keep it alive.
  if (port_)
    port_->setHandler([weak = weak_from_this()](const QVariantList& message) {
      if (auto pump = weak.lock()) pump->handleMessage(message);
    });
}

void NativeEventPump::handleMessage(const QVariantList& message) {
  auto self = shared_from_this();
  auto sink = sink_;  // the sink may drop the session, and the session this pump
  if (!sink) return;
  NativeEvent event;
  try {
    event = NativeEvent::parse(message);
  } catch (const NativeEventFormatError& error) {
    // A type 10 message with an extra field fails to parse, yet the sink still learns that the
    // session looks closed.
    const bool looksClosed =
        !message.isEmpty() &&
        (message[0].typeId() == QMetaType::Int || message[0].typeId() == QMetaType::LongLong) &&
        message[0].toLongLong() == 10;
    sink->handleProtocolError(error.message(), looksClosed);
    return;
  }
  sink->handleNativeEvent(event);
  if (std::holds_alternative<NativeSessionClosed>(event)) close();
}

void NativeEventPump::close() {
  if (closed_) return;
  closed_ = true;
  sink_.reset();
  if (port_) port_->close();
}

}  // namespace ptyweave
