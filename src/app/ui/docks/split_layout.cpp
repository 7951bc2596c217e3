/*
 * Turns stored weights into offsets and extents along a split, and turns a divider drag back into
 * weights. layoutSplit first normalises the weights, then shares out what is left after gaps and
 * folded children. The placement it returns carries the room, weight sum and divider flags that
 * dragDivider needs, so a drag must use the placement of the current layout.
 */
#include "ui/docks/split_layout.h"

#include <algorithm>
#include <cmath>

namespace {

// Stored weights can be anything a file held: keep the sound ones and share
// the rest out so that they add up to 1.
QList<double> soundWeights(const QList<double>& weights, int n) {
  QList<double> out;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double w = weights.value(i, 0);
    out.append(std::isfinite(w) && w > 0 ? w : 0);
    sum += out.last();
  }
  // With no usable weight at all, the children share equally.
  for (double& w : out) w = sum > 0 ? w / sum : 1.0 / n;
  return out;
}

}  // namespace

SplitPlacement layoutSplit(const QList<double>& weights, double extent,
                           const QList<std::optional<double>>& collapsed) {
  SplitPlacement p;
  const int n = int(weights.size());
  if (n == 0) return p;
  const QList<double> w = soundWeights(weights, n);
  const auto folded = [&](int i) { return i < collapsed.size() && collapsed[i].has_value(); };
  const bool folds =
      std::any_of(collapsed.begin(), collapsed.end(), [](const auto& c) { return c.has_value(); });
  const double gaps = kSplitGap * (n - 1);

  QList<double> sizes;
  if (!folds) {
    p.room = std::max(1.0, extent - gaps);
    double left = p.room;
    for (int i = 0; i < n; ++i) {
      // The last child takes the remainder, so rounding leaves no sliver. Weights 1 and 3 in an
      // extent of 406 give a room of 400, sizes 100 and 300, offsets 0 and 106.
      const double size = i == n - 1 ? left : std::clamp(w[i] * p.room, 0.0, left);
      sizes.append(std::max(0.0, size));
      left -= sizes.last();
    }
    for (int i = 0; i + 1 < n; ++i) p.dividers.append(true);
  } else {
    double heights = 0;
    double shares = 0;
    p.weightSum = 0;
    for (int i = 0; i < n; ++i) {
      if (folded(i)) {
        heights += std::max(0.0, *collapsed[i]);
      } else {
        // At least 1, so an open child of weight 0 still gets some room and the division by shares
        // below is never by zero.
        shares += std::max(1.0, std::round(w[i] * 10000));
        p.weightSum += w[i];
      }
    }
    p.room = std::max(1.0, extent - (heights + gaps));
    for (int i = 0; i < n; ++i)
      sizes.append(folded(i) ? std::max(0.0, *collapsed[i])
                             : p.room * std::max(1.0, std::round(w[i] * 10000)) / shares);
    for (int i = 0; i + 1 < n; ++i) p.dividers.append(!folded(i) && !folded(i + 1));
  }
  double at = 0;
  for (int i = 0; i < n; ++i) {
    p.offsets.append(at);
    p.extents.append(sizes[i]);
    at += sizes[i] + kSplitGap;
  }
  return p;
}

double minimumWeight(double room, double weightSum) {
  // A room of 1000 gives 0.14 for a weight sum of 1. A room of 200 would give 0.7, which two
  // neighbours could not both keep, so the cap makes it 0.45.
  return std::clamp(kSplitMinExtent / room * weightSum, 0.0, kSplitMaxMinWeight * weightSum);
}

bool dragDivider(QList<double>& weights, int index, double delta, const SplitPlacement& placement) {
  if (index < 0 || index + 1 >= weights.size() || !placement.dividers.value(index)) return false;
  // Pixels become weight: 40 px in a room of 400 with a weight sum of 0.5 is 0.05.
  const double d = delta / placement.room * placement.weightSum;
  const double m = minimumWeight(placement.room, placement.weightSum);
  const double a = weights[index] + d;
  const double b = weights[index + 1] - d;
  if (a < m || b < m) return false;
  weights[index] = a;
  weights[index + 1] = b;
  return true;
}
