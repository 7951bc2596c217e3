/*
 * Pins down how one shared result, a value or an exception, reaches several coroutines waiting on
 * it, both those suspended before it arrives and those that come later.
 */
#include "core/async.h"

#include <gtest/gtest.h>
#include <stdexcept>

#include "support/event_loop.h"

using testing_support::run;

namespace {
// Takes the completion by value, so the test also shows that copies share one state. The log must
// outlive the task, because it is written after resumption.
QCoro::Task<int> awaitIt(SharedCompletion<int> c, QList<int>* log, int id) {
  const int v = co_await c.wait();
  log->append(id);
  co_return v;
}
}  // namespace

TEST(SharedCompletion, ResumesEveryWaiterInALaterTurn) {
  SharedCompletion<int> c;
  QList<int> log;
  // A QCoro task runs at once up to its first suspension, so both waiters are already parked when
  // the value arrives.
  auto t1 = awaitIt(c, &log, 1);
  auto t2 = awaitIt(c, &log, 2);
  c.complete(42);
  EXPECT_TRUE(log.isEmpty());  // not resumed inside complete()
  EXPECT_EQ(run(std::move(t1)), 42);
  EXPECT_EQ(run(std::move(t2)), 42);
  EXPECT_EQ(log, (QList<int>{1, 2}));
  // A waiter that comes after completion gets the value at once.
  EXPECT_EQ(run(awaitIt(c, &log, 3)), 42);
  c.complete(7);  // a second completion is ignored
  EXPECT_EQ(run(awaitIt(c, &log, 4)), 42);
}

TEST(SharedCompletion, FailureReachesEveryWaiter) {
  SharedCompletion<int> c;
  QList<int> log;
  auto t1 = awaitIt(c, &log, 1);
  c.fail(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_THROW(run(std::move(t1)), std::runtime_error);
  EXPECT_THROW(run(awaitIt(c, &log, 2)), std::runtime_error);
  EXPECT_TRUE(c.hasError());
}
