#include "core/insertion_ordered_map.h"

#include <gtest/gtest.h>

#include "support/print.h"

namespace {

// A copy must find its own entries: changing or dropping the original's
// must not reach it.
TEST(InsertionOrderedMap, CopiesAreIndependent) {
  auto original = std::make_unique<InsertionOrderedMap<QString>>();
  original->set("b", "1");
  original->set("a", "2");
  InsertionOrderedMap<QString> copy(*original);
  InsertionOrderedMap<QString> assigned;
  assigned.set("x", "0");
  assigned = *original;
  original->set("a", "changed");
  original.reset();
  for (const auto* map : {&copy, &assigned}) {
    ASSERT_NE(map->find("a"), nullptr);
    EXPECT_EQ(*map->find("a"), "2");
    EXPECT_EQ(map->keys(), (QStringList{"b", "a"}));
    EXPECT_EQ(map->find("x"), nullptr);
  }
  copy.set("a", "3");
  EXPECT_EQ(assigned.find("a") ? *assigned.find("a") : QString(), "2");
  InsertionOrderedMap<QString> moved(std::move(copy));
  EXPECT_EQ(*moved.find("a"), "3");
  EXPECT_TRUE(moved.remove("b"));
  EXPECT_EQ(moved.keys(), QStringList{"a"});
}

}  // namespace
