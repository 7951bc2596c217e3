/*
 * Disposing a window closes and removes the channels filed under its id, and leaves another
 * window's own channel open.
 */
#include "viewloom/impl/window_communicator_impl.h"

#include <gtest/gtest.h>

#include "support/event_loop.h"

using namespace viewloom;

namespace {

TEST(WindowCommunicator, DisposingAWindowClosesItsChannels) {
  WindowCommunicatorImpl c;
  testing_support::run(c.disposeViewByShiftedId(2));
  EXPECT_TRUE(c.ownChannels.isEmpty() && c.linkedChannels.isEmpty()) << "nothing to close is fine";
  auto own = std::make_shared<WindowMessageChannel>();
  auto linked = std::make_shared<WindowMessageChannel>();
  auto other = std::make_shared<WindowMessageChannel>();
  c.ownChannels.insert(2, own);
  c.ownChannels.insert(3, other);
  // Linked channels are keyed twice, so disposing 2 must close what the inner map holds under 3
  // and then drop the whole outer entry.
  c.linkedChannels[2].insert(3, linked);
  testing_support::run(c.disposeViewByShiftedId(2));
  EXPECT_TRUE(own->isClosed());
  EXPECT_TRUE(linked->isClosed());
  EXPECT_FALSE(other->isClosed());
  EXPECT_FALSE(c.ownChannels.contains(2));
  EXPECT_FALSE(c.linkedChannels.contains(2));
}

}  // namespace
