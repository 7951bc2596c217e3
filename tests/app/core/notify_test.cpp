/*
 * Checks that repeated notify calls fold into one changed signal on the next turn of the event
 * loop, while notifyNow emits at once.
 */
#include "core/notify.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

TEST(Notifier, CoalescesToOneChangePerLoopTurn) {
  Notifier n;
  int count = 0;
  QObject::connect(&n, &Notifier::changed, [&] { ++count; });
  n.notify();
  n.notify();
  n.notify();
  EXPECT_EQ(count, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(count, 1);
  n.notify();
  n.notifyNow();
  EXPECT_EQ(count, 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(count, 2);  // the pending one was taken by notifyNow
}
