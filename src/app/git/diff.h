#pragma once
// The line diff of two texts: the merged sequence of kept, added and removed
// lines with their numbers on both sides. Source control, the agents' change
// cards and their merges all read this one sequence, so its order is fixed.
#include <QList>
#include <QString>
#include <optional>
#include <utility>

enum class DiffOp { same, added, removed };

struct DiffLine {
  DiffOp op = DiffOp::same;
  QString text;                // without its line feed
  std::optional<int> oldLine;  // 1-based; none for an added line
  std::optional<int> newLine;  // 1-based; none for a removed line

  bool operator==(const DiffLine&) const = default;
};

// Lines are split at "\n" (a carriage return stays in its line) and the empty
// text has none. After the common prefix and suffix, the middle is compared
// through a longest-common-subsequence table when its two line counts
// multiply to at most 4,000,000. A larger middle is matched on the lines that
// occur once on each side, each stretch between them compared the same way,
// so that a long file edited near both ends still shows its edits; what no
// such line anchors is reported as all its old lines removed, then all its
// new lines added. Within a changed block the removed lines come before the
// added ones.
QList<DiffLine> diffLines(const QString& oldText, const QString& newText);

// The lines added and removed as `git diff --numstat` counts them: a line is
// its text with its line feed, so a last line without one differs from the
// same text with one, and the empty rest after a final line feed is no line.
// A middle beyond the table counts as diffLines reports it.
std::pair<int, int> diffCounts(const QString& oldText, const QString& newText);
