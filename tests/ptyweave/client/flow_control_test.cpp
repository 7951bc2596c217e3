// The two flow budgets against a scripted library side.
#include <gtest/gtest.h>

#include <deque>

#include "ptyweave/client/internal/input_flow_controller.h"
#include "ptyweave/client/internal/output_flow_controller.h"
#include "ptyweave/client/pty_exception.h"
#include "support/event_loop.h"

using namespace ptyweave;
using testing_support::waitUntil;

namespace {

using testing_support::Outcome;
using testing_support::track;

std::shared_ptr<Outcome> start(InputFlowController& input, QByteArray bytes) {
  auto outcome = std::make_shared<Outcome>();
  track(input.write(std::move(bytes)), outcome);
  return outcome;
}

// Every byte names its own offset (mod 251), so a chunk shows where it was cut.
QByteArray pattern(qsizetype size) {
  QByteArray out(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

struct Offer {
  uint64_t id;
  QByteArray chunk;
};

// The library side of the input: records each offer and answers from a script.
struct FakeWriter {
  std::vector<Offer> offers;
  std::deque<PtyWriteResult> script;  // empty: accept
  std::function<void()> throwOnOffer;
  InputFlowController::TryWrite fn() {
    return [this](uint64_t id, const QByteArray& chunk) {
      offers.push_back({id, chunk});
      if (throwOnOffer) throwOnOffer();
      if (script.empty()) return PtyWriteResult::accepted;
      auto r = script.front();
      script.pop_front();
      return r;
    };
  }
};

void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

}  // namespace

TEST(InputFlow, LargeWriteStreamsInChunksWithinTheBudget) {
  FakeWriter writer;
  auto input = std::make_shared<InputFlowController>(writer.fn());
  const QByteArray bytes = pattern(3 * 1024 * 1024);
  auto outcome = start(*input, bytes);

  ASSERT_EQ(writer.offers.size(), 16u);  // 1 MiB unconfirmed, then it waits
  EXPECT_EQ(input->inFlight(), 1048576u);
  size_t confirmed = 0;
  QByteArray received;
  while (confirmed < writer.offers.size()) {
    EXPECT_LE(writer.offers.size() - confirmed, 16u);
    EXPECT_FALSE(outcome->done);
    input->handleWriteComplete(writer.offers[confirmed++].id);
  }
  for (const Offer& o : writer.offers) {
    EXPECT_EQ(o.chunk.size(), 65536);
    received += o.chunk;
  }
  EXPECT_EQ(writer.offers.size(), 48u);
  EXPECT_EQ(received, bytes);
  EXPECT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_FALSE(outcome->error);
  EXPECT_EQ(writer.offers.back().id, 48u);
}

TEST(InputFlow, WritesGoOneAfterAnother) {
  FakeWriter writer;
  auto input = std::make_shared<InputFlowController>(writer.fn());
  auto first = start(*input, QByteArray(100, 'a'));
  auto second = start(*input, QByteArray(100, 'b'));
  ASSERT_EQ(writer.offers.size(), 1u);
  EXPECT_EQ(writer.offers[0].id, 1u);
  input->handleWriteComplete(99);  // not pending: ignored
  EXPECT_EQ(writer.offers.size(), 1u);
  input->handleWriteComplete(1);
  ASSERT_EQ(writer.offers.size(), 2u);
  EXPECT_EQ(writer.offers[1].id, 2u);
  EXPECT_EQ(writer.offers[1].chunk, QByteArray(100, 'b'));
  EXPECT_TRUE(waitUntil([&] { return first->done; }));
  EXPECT_FALSE(second->done);
  input->handleWriteComplete(2);
  EXPECT_TRUE(waitUntil([&] { return second->done; }));
}

TEST(InputFlow, BackPressureResumesFromTheSameOffsetUnderTheSameId) {
  FakeWriter writer;
  writer.script = {PtyWriteResult::accepted, PtyWriteResult::backpressured};
  auto input = std::make_shared<InputFlowController>(writer.fn());
  const QByteArray bytes = pattern(200000);
  auto outcome = start(*input, bytes);
  ASSERT_EQ(writer.offers.size(), 2u);
  input->handleWriteComplete(1);  // room again, but still waiting for writable
  EXPECT_EQ(writer.offers.size(), 2u);
  input->handleWritable();
  ASSERT_GE(writer.offers.size(), 3u);
  EXPECT_EQ(writer.offers[2].id, writer.offers[1].id);
  EXPECT_EQ(writer.offers[2].chunk, writer.offers[1].chunk);
  EXPECT_EQ(writer.offers[2].chunk, bytes.mid(65536, 65536));
  const size_t offered = writer.offers.size();
  input->handleWritable();  // nothing waits: only pumps again
  EXPECT_EQ(writer.offers.size(), offered);
  for (size_t i = 2; i < writer.offers.size(); ++i) input->handleWriteComplete(writer.offers[i].id);
  EXPECT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_FALSE(outcome->error);
}

TEST(InputFlow, RefusalsFailEveryUnfinishedWrite) {
  struct Row {
    const char* what;
    std::function<PtyWriteResult()> answerAfterWritable;
    const char* expected;
  };
  const Row rows[] = {
      {"closed", [] { return PtyWriteResult::closed; }, "PtyClosedException: PTY session is closed"},
      {"failed", []() -> PtyWriteResult { throw PtyIoException(QStringLiteral("Writing to PTY failed")); },
       "PtyIoException: Writing to PTY failed"},
  };
  for (const Row& row : rows) {
    FakeWriter writer;
    writer.script = {PtyWriteResult::accepted, PtyWriteResult::backpressured};
    auto input = std::make_shared<InputFlowController>(writer.fn());
    auto first = start(*input, pattern(100000));
    auto queued = start(*input, QByteArray(10, 'x'));  // waits for the first
    ASSERT_EQ(writer.offers.size(), 2u) << row.what;
    writer.throwOnOffer = [&] {
      if (row.answerAfterWritable() == PtyWriteResult::closed) writer.script = {PtyWriteResult::closed};
    };
    input->handleWritable();
    EXPECT_TRUE(input->isClosed()) << row.what;
    EXPECT_TRUE(waitUntil([&] { return first->done && queued->done; })) << row.what;
    EXPECT_EQ(first->errorText().toStdString(), row.expected) << row.what;
    EXPECT_EQ(queued->errorText().toStdString(), row.expected) << row.what;
    input->handleWriteComplete(1);  // the accepted chunk's late report changes nothing
    auto later = start(*input, QByteArray());
    EXPECT_TRUE(waitUntil([&] { return later->done; }));
    EXPECT_EQ(later->errorText().toStdString(), "PtyClosedException: PTY session is closed") << row.what;
  }
}

TEST(InputFlow, EmptyWriteCompletesAtOnceAndTheOwnerIsHeldOnlyWhileBusy) {
  FakeWriter writer;
  auto input = std::make_shared<InputFlowController>(writer.fn());
  auto owner = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owner;
  input->setOwner(owner);
  owner.reset();
  EXPECT_TRUE(watch.expired());  // idle: held weakly only

  owner = std::make_shared<int>(2);
  watch = owner;
  input->setOwner(owner);
  auto empty = start(*input, QByteArray());
  EXPECT_TRUE(waitUntil([&] { return empty->done; }));
  EXPECT_TRUE(writer.offers.empty());

  auto busy = start(*input, QByteArray(10, 'x'));
  owner.reset();
  settle();
  EXPECT_FALSE(watch.expired());  // a write in flight keeps it
  input->handleWriteComplete(writer.offers.at(0).id);
  EXPECT_TRUE(waitUntil([&] { return busy->done && watch.expired(); }));
}

namespace {
struct FakeReader {
  std::vector<uint64_t> acks;
  int discards = 0;
  int drained = 0;
  std::shared_ptr<OutputFlowController> make() {
    return std::make_shared<OutputFlowController>([this](uint64_t n) { acks.push_back(n); },
                                                  [this] { ++discards; }, [this] { ++drained; });
  }
};
}  // namespace

TEST(OutputFlow, QueuedUntilListenedAndAcknowledgedOnDelivery) {
  FakeReader reader;
  auto output = reader.make();
  output->addNativeOutput("one");
  output->addNativeOutput("three");
  EXPECT_TRUE(reader.acks.empty());
  QByteArray got;
  std::vector<uint64_t> acksSeenInListener;
  auto sub = output->listen(
      [&](const QByteArray& b) {
        got += b;
        acksSeenInListener.push_back(reader.acks.size());
      },
      {});
  EXPECT_EQ(got, "onethree");
  EXPECT_EQ(reader.acks, (std::vector<uint64_t>{3, 5}));
  EXPECT_EQ(acksSeenInListener, (std::vector<uint64_t>{0, 1}));  // acknowledged after the listener returned

  sub.pause();
  output->addNativeOutput("ab");
  output->addNativeOutput("cde");
  EXPECT_EQ(reader.acks.size(), 2u);
  sub.resume();
  EXPECT_EQ(got, "onethreeabcde");
  EXPECT_EQ(reader.acks, (std::vector<uint64_t>{3, 5, 2, 3}));
  EXPECT_THROW(output->listen([](const QByteArray&) {}, {}), PtyStateError);
}

TEST(OutputFlow, CancelAcknowledgesTheQueueAndDiscards) {
  FakeReader reader;
  auto output = reader.make();
  QByteArray got;
  bool done = false;
  auto sub = output->listen([&](const QByteArray& b) { got += b; }, [&] { done = true; });
  sub.pause();
  output->addNativeOutput("1234");
  output->addNativeOutput("56");
  sub.cancel();
  EXPECT_EQ(reader.acks, (std::vector<uint64_t>{4, 2}));
  EXPECT_EQ(reader.discards, 1);
  output->addNativeOutput("789");
  EXPECT_EQ(reader.acks, (std::vector<uint64_t>{4, 2, 3}));
  sub.cancel();
  EXPECT_EQ(reader.discards, 1);
  EXPECT_TRUE(got.isEmpty());
  output->handleNativeClosed();
  EXPECT_FALSE(done);  // a cancelled listener hears nothing more
  EXPECT_EQ(reader.drained, 1);
}

TEST(OutputFlow, EndsAfterTheQueueOnceTheNativeOutputClosed) {
  FakeReader reader;
  auto output = reader.make();
  output->addNativeOutput("abc");
  output->handleNativeClosed();
  output->addNativeOutput("late");
  EXPECT_EQ(reader.acks, (std::vector<uint64_t>{4}));  // dropped at once
  EXPECT_EQ(reader.drained, 0);
  QByteArray got;
  bool done = false;
  output->listen([&](const QByteArray& b) { got += b; }, [&] { done = true; });
  EXPECT_EQ(got, "abc");
  EXPECT_TRUE(done);
  EXPECT_EQ(reader.drained, 1);
  EXPECT_EQ(reader.acks, (std::vector<uint64_t>{4, 3}));
}

TEST(OutputFlow, NothingReachesTheLibraryAfterCloseAndDiscard) {
  FakeReader reader;
  auto output = reader.make();
  bool done = false;
  auto sub = output->listen([](const QByteArray&) {}, [&] { done = true; });
  sub.pause();
  output->addNativeOutput("queued");
  output->closeAndDiscard();
  EXPECT_EQ(reader.acks, (std::vector<uint64_t>{6}));
  EXPECT_EQ(reader.discards, 1);
  EXPECT_TRUE(done);
  output->addNativeOutput("more");
  sub.cancel();
  output->closeAndDiscard();
  EXPECT_EQ(reader.acks.size(), 1u);
  EXPECT_EQ(reader.discards, 1);
}
