/*
 * Checks the arithmetic that places the children of a split and moves the dividers between them,
 * without creating a widget. Weights and an extent go into layoutSplit(), and the placement it
 * returns is both compared as text and passed on to dragDivider(), which needs its room and weight
 * sum to turn pixels into weight. Children are 6 px apart, and a folded child has a fixed extent
 * that is taken off the room before the open ones share it.
 */
#include "ui/docks/split_layout.h"

#include <gtest/gtest.h>

namespace {

// Writes each child as offset+extent, with "|" for a gap that holds a divider and "_" for one that
// does not. Numbers are cut to six significant digits, so 470 / 3 reads 156.667.
QString picture(const SplitPlacement& p) {
  QStringList parts;
  for (int i = 0; i < p.extents.size(); ++i) {
    parts.append(QString::number(p.offsets[i], 'g', 6) + "+" + QString::number(p.extents[i], 'g', 6));
    if (i < p.dividers.size()) parts.append(p.dividers[i] ? "|" : "_");
  }
  return parts.join(' ');
}

}  // namespace

TEST(SplitLayout, PlacesChildrenByWeight) {
  struct Case {
    const char* what;
    QList<double> weights;
    double extent;
    // A value is the fixed extent of a folded child; no value means open, as does an empty list.
    QList<std::optional<double>> collapsed;
    const char* expected;
    double room;
  };
  // In the seventh row 512 less two gaps and the folded 30 leaves 470. The open weights 0.2 and
  // 0.4 sum to 0.6, so the first child gets 470 × 0.2 / 0.6 = 156.667 and the third 313.333.
  const Case cases[] = {
      {"three children, two 6 px gaps", {0.5, 0.25, 0.25}, 1012, {}, "0+500 | 506+250 | 762+250", 1000},
      {"the last child takes what is left", {0.3, 0.3, 0.4}, 112, {}, "0+30 | 36+30 | 72+40", 100},
      {"no room at all still gives 1 px", {0.5, 0.5}, 3, {}, "0+0.5 | 6.5+0.5", 1},
      {"a broken weight counts as 0", {-1, 2}, 106, {}, "0+0 | 6+100", 100},
      {"weights that are all broken share equally", {-1, std::nan("")}, 106, {}, "0+50 | 56+50", 100},
      {"a folded lower child keeps its height", {0.5, 0.5}, 400, {std::nullopt, 30.0}, "0+364 _ 370+30", 364},
      {"open children share by their weights",
       {0.2, 0.4, 0.4},
       512,
       {std::nullopt, 30.0, std::nullopt},
       "0+156.667 _ 162.667+30 _ 198.667+313.333",
       470},
      {"only open neighbours hold a divider",
       {0.4, 0.4, 0.2},
       512,
       {std::nullopt, std::nullopt, 30.0},
       "0+235 | 241+235 _ 482+30",
       470},
  };
  for (const auto& c : cases) {
    const auto p = layoutSplit(c.weights, c.extent, c.collapsed);
    EXPECT_EQ(picture(p), c.expected) << c.what;
    EXPECT_DOUBLE_EQ(p.room, c.room) << c.what;
  }
}

TEST(SplitLayout, MinimumWeightFollowsTheRoom) {
  // 140 px of 300 would be 0.467, which is capped at 0.45; of 1400 it is 0.1.
  EXPECT_DOUBLE_EQ(minimumWeight(300), 0.45);
  EXPECT_DOUBLE_EQ(minimumWeight(1400), 0.1);
  // In a folding split the minimum is a share of the open children's weights.
  EXPECT_DOUBLE_EQ(minimumWeight(1400, 0.5), 0.05);
  // 140 / 200 is above the cap, so the result is 0.45 × 0.5.
  EXPECT_DOUBLE_EQ(minimumWeight(200, 0.5), 0.225);
}

TEST(SplitLayout, DividerDragsMoveBothNeighboursOrNeither) {
  struct Case {
    const char* what;
    QList<double> weights;
    QList<std::optional<double>> collapsed;
    int divider;
    double delta;
    QList<double> expected;
  };
  // 566 px of two children: room 560, minimum 0.25.
  const Case cases[] = {
      {"a move within bounds", {0.5, 0.5}, {}, 0, 70, {0.625, 0.375}},
      {"a move to exactly the minimum", {0.5, 0.5}, {}, 0, 140, {0.75, 0.25}},
      {"a move past the right neighbour's minimum is ignored", {0.5, 0.5}, {}, 0, 141, {0.5, 0.5}},
      {"a move past the left neighbour's minimum is ignored", {0.5, 0.5}, {}, 0, -141, {0.5, 0.5}},
      {"no divider after the last child", {0.5, 0.5}, {}, 1, 10, {0.5, 0.5}},
      {"no divider next to a folded child", {0.5, 0.5}, {std::nullopt, 30.0}, 0, 10, {0.5, 0.5}},
  };
  for (const auto& c : cases) {
    // dragDivider() changes the list in place, so each row works on a copy.
    auto weights = c.weights;
    const auto p = layoutSplit(weights, 566, c.collapsed);
    const bool moved = dragDivider(weights, c.divider, c.delta, p);
    // The return value must be true exactly when the weights are expected to change.
    EXPECT_EQ(moved, c.weights != c.expected) << c.what;
    ASSERT_EQ(weights.size(), c.expected.size()) << c.what;
    for (int i = 0; i < weights.size(); ++i) EXPECT_NEAR(weights[i], c.expected[i], 1e-12) << c.what;
  }
}

TEST(SplitLayout, FoldingDragsScaleByTheOpenWeights) {
  // Two open children of weights 0.25 each beside a folded one: the pixels are
  // measured against their sum, so 50 px of 500 moves 0.05.
  QList<double> weights{0.25, 0.25, 0.5};
  // Two gaps of 6 px and the folded 30 px come off again, which leaves a room of 500.
  const auto p = layoutSplit(weights, 500 + 12 + 30 + 0, {std::nullopt, std::nullopt, 30.0});
  EXPECT_DOUBLE_EQ(p.room, 500);
  EXPECT_DOUBLE_EQ(p.weightSum, 0.5);
  ASSERT_TRUE(dragDivider(weights, 0, 50, p));
  EXPECT_NEAR(weights[0], 0.3, 1e-12);
  EXPECT_NEAR(weights[1], 0.2, 1e-12);
  // The folded child takes no part in the drag and keeps its weight.
  EXPECT_DOUBLE_EQ(weights[2], 0.5);
  // The minimum is 140 / 500 × 0.5 = 0.14: 0.2 cannot go to 0.13.
  EXPECT_FALSE(dragDivider(weights, 0, 70, p));
}
