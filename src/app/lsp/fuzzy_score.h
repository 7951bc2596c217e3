#pragma once

#include <QStringView>
#include <optional>

// How well a typed query matches a candidate (lower is better): 0 for a prefix of the same
// letter case, 1 for a prefix in another case, else 2 plus the characters skipped to take the
// query's characters in order from the candidate's first one. None when it does not match.
std::optional<int> fuzzyScore(QStringView query, QStringView candidate);
