#include "git/diff.h"

#include <QHash>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace {

// The table of a middle of m by n lines is bounded by this many cells.
constexpr qint64 kMaxTableCells = 4'000'000;

QStringList splitLines(const QString& text) {
  if (text.isEmpty()) return {};
  return text.split(u'\n', Qt::KeepEmptyParts);
}

// Gives every distinct line of the middle a number, so the table compares
// integers rather than strings.
struct LineIds {
  std::vector<int> oldIds;
  std::vector<int> newIds;
};

LineIds numberLines(const QStringList& oldLines, qsizetype p, qsizetype oldEnd, const QStringList& newLines,
                    qsizetype newEnd) {
  LineIds ids;
  QHash<QStringView, int> seen;
  seen.reserve((oldEnd - p) + (newEnd - p));
  auto idOf = [&seen](QStringView line) {
    auto it = seen.constFind(line);
    if (it == seen.cend()) it = seen.insert(line, int(seen.size()));
    return *it;
  };
  ids.oldIds.reserve(oldEnd - p);
  for (qsizetype k = p; k < oldEnd; ++k) ids.oldIds.push_back(idOf(oldLines[k]));
  ids.newIds.reserve(newEnd - p);
  for (qsizetype k = p; k < newEnd; ++k) ids.newIds.push_back(idOf(newLines[k]));
  return ids;
}

}  // namespace

QList<DiffLine> diffLines(const QString& oldText, const QString& newText) {
  const QStringList oldLines = splitLines(oldText);
  const QStringList newLines = splitLines(newText);
  const qsizetype oldCount = oldLines.size();
  const qsizetype newCount = newLines.size();

  qsizetype p = 0;
  while (p < oldCount && p < newCount && oldLines[p] == newLines[p]) ++p;
  qsizetype oldEnd = oldCount;
  qsizetype newEnd = newCount;
  while (oldEnd > p && newEnd > p && oldLines[oldEnd - 1] == newLines[newEnd - 1]) {
    --oldEnd;
    --newEnd;
  }

  QList<DiffLine> out;
  const qsizetype m = oldEnd - p;
  const qsizetype n = newEnd - p;
  out.reserve(oldCount + n);

  for (qsizetype k = 0; k < p; ++k) out.append({DiffOp::same, oldLines[k], int(k + 1), int(k + 1)});

  auto removed = [&](qsizetype k) { out.append({DiffOp::removed, oldLines[k], int(k + 1), std::nullopt}); };
  auto added = [&](qsizetype k) { out.append({DiffOp::added, newLines[k], std::nullopt, int(k + 1)}); };

  if (m * n <= kMaxTableCells) {
    const LineIds ids = numberLines(oldLines, p, oldEnd, newLines, newEnd);
    // With m * n bounded, min(m, n) <= 2000, so 16 bits hold every length.
    const qsizetype width = n + 1;
    std::vector<std::uint16_t> table(size_t((m + 1) * width), 0);
    auto at = [&](qsizetype i, qsizetype j) -> std::uint16_t& { return table[size_t(i * width + j)]; };
    for (qsizetype i = m - 1; i >= 0; --i) {
      const int oldId = ids.oldIds[size_t(i)];
      std::uint16_t* row = &at(i, 0);
      const std::uint16_t* below = &at(i + 1, 0);
      for (qsizetype j = n - 1; j >= 0; --j) {
        if (oldId == ids.newIds[size_t(j)])
          row[j] = std::uint16_t(below[j + 1] + 1);
        else
          row[j] = std::max(below[j], row[j + 1]);
      }
    }
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < m || j < n) {
      if (i < m && j < n && ids.oldIds[size_t(i)] == ids.newIds[size_t(j)]) {
        out.append({DiffOp::same, oldLines[p + i], int(p + i + 1), int(p + j + 1)});
        ++i;
        ++j;
      } else if (i == m || (j < n && at(i + 1, j) < at(i, j + 1))) {
        added(p + j);
        ++j;
      } else {
        removed(p + i);
        ++i;
      }
    }
  } else {
    for (qsizetype k = p; k < oldEnd; ++k) removed(k);
    for (qsizetype k = p; k < newEnd; ++k) added(k);
  }

  for (qsizetype k = 0; k < oldCount - oldEnd; ++k)
    out.append({DiffOp::same, oldLines[oldEnd + k], int(oldEnd + k + 1), int(newEnd + k + 1)});
  return out;
}
