#pragma once
// An optional parent of a view; every view the root builds leaves it unset.
#include <optional>

namespace viewloom {

struct ParentWindowScope {
  std::optional<qint64> parentRealId;
};

}  // namespace viewloom
