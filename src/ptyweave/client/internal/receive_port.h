#pragma once
// Where the library's threads post a session's messages. Each port is a QObject on the
// application's thread; the post function copies the message into the port's inbox, so
// messages arrive on the event loop one at a time, in the order posted.
#include <QObject>
#include <QVariantList>
#include <cstdint>
#include <deque>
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

  // Called on a library thread with the registry lock held.
  void enqueueLocked(QVariantList message);

 private:
  void unregister();
  bool takeNext(QVariantList* message);

  int64_t id_;
  Handler handler_;
  bool closed_ = false;
  // Under the registry lock. One posted event stands for everything in the inbox, so a
  // session whose messages come faster than the loop takes them costs one wake-up per
  // turn of the loop rather than one per message.
  std::deque<QVariantList> inbox_;
  bool wakePosted_ = false;
};

// The host interface given to ptyweave_init_host.
const PtyHostApi* ptyHostApi();

}  // namespace ptyweave
