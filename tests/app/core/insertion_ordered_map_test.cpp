#include "core/insertion_ordered_map.h"

#include <gtest/gtest.h>

namespace {

// A copy (made by construction or by assignment) must stand on its own: its
// lookups find its own values, whatever later happens to the original.
TEST(InsertionOrderedMap, ACopyIsIndependentOfItsOriginal) {
  for (const bool assigned : {false, true}) {
    SCOPED_TRACE(assigned ? "assigned" : "constructed");
    auto original = std::make_unique<InsertionOrderedMap<QString>>();
    original->set("a", "1");
    original->set("b", "2");
    InsertionOrderedMap<QString> copy;
    if (assigned) {
      copy.set("stale", "x");
      copy = *original;
    } else {
      InsertionOrderedMap<QString> made(*original);
      copy = std::move(made);
    }
    original->set("a", "changed");
    original->remove("b");
    original.reset();
    ASSERT_NE(copy.find("a"), nullptr);
    EXPECT_EQ(*copy.find("a"), "1");
    EXPECT_EQ(*copy.find("b"), "2");
    EXPECT_FALSE(copy.contains("stale"));
    copy.set("b", "3");
    EXPECT_TRUE(copy.remove("a"));
    EXPECT_EQ(copy.keys(), QStringList{"b"});
    EXPECT_EQ(*copy.find("b"), "3");
  }
}

}  // namespace
