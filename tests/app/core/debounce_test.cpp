/*
 * Checks that two quick calls to a 30 ms debouncer run its action once, that flush runs a pending
 * call early, and that cancel drops it.
 */
#include "core/debounce.h"

#include <QTest>
#include <gtest/gtest.h>

#include "support/event_loop.h"

using testing_support::waitUntil;

TEST(Debouncer, RunsOnceAfterQuietAndFlushes) {
  int runs = 0;
  Debouncer d(30, [&] { ++runs; });
  d.call();
  d.call();
  EXPECT_TRUE(d.pending());
  EXPECT_TRUE(waitUntil([&] { return runs == 1; }));
  EXPECT_FALSE(d.pending());
  d.call();
  d.flush();
  EXPECT_EQ(runs, 2);
  d.call();
  d.cancel();
  QTest::qWait(60);
  EXPECT_EQ(runs, 2);
  d.flush();  // nothing pending: nothing runs
  EXPECT_EQ(runs, 2);
}
