// The port the library's threads post to: every message arrives once, in order, however
// fast they come and whatever the handler does meanwhile.
#include "ptyweave/client/internal/receive_port.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <thread>

#include "support/event_loop.h"

using testing_support::waitUntil;

namespace {

bool postOutput(int64_t port, const QByteArray& bytes) {
  PtyHostValue values[2] = {};
  values[0].type = PTY_VALUE_INT32;
  values[0].as.int32 = PTY_EVENT_OUTPUT;
  values[1].type = PTY_VALUE_BYTES;
  values[1].as.bytes.data = reinterpret_cast<const uint8_t*>(bytes.constData());
  values[1].as.bytes.length = static_cast<uint64_t>(bytes.size());
  return ptyweave::ptyHostApi()->post(port, values, 2);
}

QByteArray payloadOf(const QVariantList& message) { return message.value(1).toByteArray(); }

}  // namespace

TEST(ReceivePort, MessagesFromAnotherThreadArriveOnceAndInOrder) {
  // The loop takes messages while the thread keeps posting, and also after a pause in
  // which the loop ran dry: a lost wake-up leaves the rest waiting for ever.
  constexpr int kMessages = 20000;
  auto* port = new ptyweave::ReceivePort;
  QByteArrayList got;
  port->setHandler([&](const QVariantList& message) { got.append(payloadOf(message)); });
  std::atomic<int> refused{0};
  std::thread poster([id = port->id(), &refused] {
    for (int i = 0; i < kMessages; ++i) {
      if (!postOutput(id, QByteArray::number(i))) ++refused;
      if (i % 1000 == 0) std::this_thread::yield();
    }
  });
  const bool all = waitUntil([&] { return got.size() >= kMessages; });
  poster.join();
  port->close();
  ASSERT_TRUE(all) << "got " << got.size();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(got.size(), kMessages);
  for (int i = 0; i < got.size(); ++i) {
    if (got[i] != QByteArray::number(i)) {
      ADD_FAILURE() << "message " << i << " is " << got[i].toStdString();
      break;
    }
  }
}

TEST(ReceivePort, AHandlersNestedLoopGetsTheLaterMessages) {
  // A handler may wait on a nested loop for something a later message brings; the
  // messages already in the port must reach it there, in order, and not after it returns.
  QPointer<ptyweave::ReceivePort> port = new ptyweave::ReceivePort;
  QByteArrayList got;
  bool sawLaterInside = false;
  port->setHandler([&](const QVariantList& message) {
    got.append(payloadOf(message));
    if (got.size() == 1) sawLaterInside = waitUntil([&] { return got.size() == 3; });
  });
  for (const char* text : {"first", "second", "third"}) ASSERT_TRUE(postOutput(port->id(), text));
  ASSERT_TRUE(waitUntil([&] { return got.size() == 3; }));
  EXPECT_TRUE(sawLaterInside);
  EXPECT_EQ(got, (QByteArrayList{"first", "second", "third"}));

  // Closed, the port refuses new messages and drops those it holds.
  ASSERT_TRUE(postOutput(port->id(), "held"));
  const int64_t id = port->id();
  port->close();
  EXPECT_FALSE(postOutput(id, "late"));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(got.size(), 3);
}
