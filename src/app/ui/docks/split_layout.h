#pragma once
// The arithmetic of a split of panes: where each child goes along the split,
// which gaps hold a divider, and how a divider drag moves the weights.
#include <QList>
#include <optional>

inline constexpr double kSplitGap = 6;
// A divider never leaves a child narrower than this (as a share of the room).
inline constexpr double kSplitMinExtent = 140;
inline constexpr double kSplitMaxMinWeight = 0.45;

struct SplitPlacement {
  QList<double> offsets;  // from the split's start
  QList<double> extents;
  // dividers[i]: whether the gap after child i holds a draggable divider.
  QList<bool> dividers;
  // The extent shared by the open children.
  double room = 1;
  // The weight sum a divider drag is measured against (1 unless folding).
  double weightSum = 1;
};

// Lays out children of the given weights in `extent`. `collapsed` (one entry
// per child, or empty) gives a child's folded height; with one or more folded
// children the split folds: they keep their height and the open children share
// the rest. Only column splits of a dock fold, so callers pass nothing for rows.
// Broken weights (negative, not finite) count as 0; no extent is negative.
SplitPlacement layoutSplit(const QList<double>& weights, double extent,
                           const QList<std::optional<double>>& collapsed = {});

// The smallest weight a drag may leave a child.
double minimumWeight(double room, double weightSum = 1);

// Moves the divider after child `index` by `delta` px: both neighbours change
// or, when either would fall under the minimum, neither does. True when moved.
bool dragDivider(QList<double>& weights, int index, double delta, const SplitPlacement& placement);
