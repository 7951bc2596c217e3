#pragma once
// Where the library's threads post a session's messages. Each port is a QObject on the
// application's thread; the post function copies the message into a posted event, so
// messages arrive on the event loop one at a time, in the order posted.
#include <QObject>
#include <QVariantList>
#include <cstdint>
#include <functional>

#include "ptyweave/native/ptyweave.h"

namespace ptyweave {

class ReceivePort : public QObject {
 public:
  using Handler = std::function<void(const QVariantList&)>;

  // Registered at once under a process-unique id that is never reused.
  ReceivePort();
  ~ReceivePort() override;

  int64_t id() const { return id_; }
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  // Refuses every later post, drops what is queued and deletes the port later.
  void close();
  bool isClosed() const { return closed_; }

  bool event(QEvent* event) override;

 private:
  void unregister();

  int64_t id_;
  Handler handler_;
  bool closed_ = false;
};

// The host interface given to ptyweave_init_host.
const PtyHostApi* ptyHostApi();

}  // namespace ptyweave
