#include "ptyweave/client/internal/receive_port.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <atomic>
#include <mutex>

namespace ptyweave {

namespace {
// Asks the port to take what its inbox holds.
class InboxEvent : public QEvent {
 public:
  static QEvent::Type eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  InboxEvent() : QEvent(eventType()) {}
};

// The one lock of the application side: a port leaves the map under it before it goes.
// Both are never destroyed: the threads of a session still open at exit may post while
// static objects are torn down.
std::mutex& registryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
QHash<int64_t, ReceivePort*>& registry() {
  static auto* ports = new QHash<int64_t, ReceivePort*>;
  return *ports;
}
std::atomic<int64_t> nextPortId{1};

// Called on library threads. Copies everything before it returns; false when the port
// is unknown or closed, which makes the library detach the session.
bool postToPort(int64_t port, const PtyHostValue* values, uint64_t count) {
  try {
    QVariantList message;
    message.reserve(static_cast<qsizetype>(count));
    for (uint64_t i = 0; i < count; ++i) {
      const PtyHostValue& v = values[i];
      switch (v.type) {
        case PTY_VALUE_INT32:
          message.append(QVariant::fromValue<int>(v.as.int32));
          break;
        case PTY_VALUE_INT64:
          message.append(QVariant::fromValue<qlonglong>(v.as.int64));
          break;
        case PTY_VALUE_TEXT:
          message.append(QString::fromUtf8(v.as.text ? v.as.text : ""));
          break;
        case PTY_VALUE_BYTES:
          message.append(QByteArray(reinterpret_cast<const char*>(v.as.bytes.data),
                                    static_cast<qsizetype>(v.as.bytes.length)));
          break;
        default:
          message.append(QVariant());
          break;
      }
    }
    std::lock_guard lock(registryLock());
    ReceivePort* receiver = registry().value(port, nullptr);
    if (!receiver) return false;
    receiver->enqueueLocked(std::move(message));
    return true;
  } catch (...) {
    return false;
  }
}

const PtyHostApi kHostApi{PTYWEAVE_HOST_API_MAJOR, PTYWEAVE_HOST_API_MINOR, &postToPort};
}  // namespace

const PtyHostApi* ptyHostApi() { return &kHostApi; }

ReceivePort::ReceivePort() : id_(nextPortId.fetch_add(1)) {
  std::lock_guard lock(registryLock());
  registry().insert(id_, this);
}

ReceivePort::~ReceivePort() { unregister(); }

void ReceivePort::unregister() {
  std::deque<QVariantList> dropped;
  {
    std::lock_guard lock(registryLock());
    registry().remove(id_);
    dropped.swap(inbox_);
    wakePosted_ = false;
  }
  QCoreApplication::removePostedEvents(this, InboxEvent::eventType());
}

void ReceivePort::enqueueLocked(QVariantList message) {
  inbox_.push_back(std::move(message));
  if (wakePosted_) return;
  wakePosted_ = true;
  QCoreApplication::postEvent(this, new InboxEvent);
}

bool ReceivePort::takeNext(QVariantList* message) {
  std::lock_guard lock(registryLock());
  if (inbox_.empty()) return false;
  *message = std::move(inbox_.front());
  inbox_.pop_front();
  // What stays behind gets an event of its own, so that a nested event loop in the
  // handler takes it, in order; otherwise the event finds the inbox already empty.
  if (!inbox_.empty() && !wakePosted_) {
    wakePosted_ = true;
    QCoreApplication::postEvent(this, new InboxEvent);
  }
  return true;
}

void ReceivePort::close() {
  if (closed_) return;
  closed_ = true;
  handler_ = nullptr;
  unregister();
  deleteLater();
}

bool ReceivePort::event(QEvent* event) {
  if (event->type() != InboxEvent::eventType()) return QObject::event(event);
  {
    std::lock_guard lock(registryLock());
    wakePosted_ = false;
  }
  QVariantList message;
  while (!closed_ && takeNext(&message)) {
    if (!handler_) continue;
    Handler handler = handler_;  // the handler may close this port
    try {
      handler(message);
    } catch (const std::exception& e) {
      qWarning("ptyweave: handling a session message failed: %s", e.what());
    } catch (...) {
      qWarning("ptyweave: handling a session message failed");
    }
  }
  return true;
}

}  // namespace ptyweave
