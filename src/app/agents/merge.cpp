/*
 * Merges two edited texts against their common base, line by line. Each side is diffed against the
 * base into hunks, which are then compared: separate ones are applied together, identical ones
 * once, and any other overlap ends the merge without a result.
 */
#include "agents/merge.h"

#include <QList>
#include <QStringList>
#include <algorithm>

#include "git/diff.h"

namespace {

// Base lines from start up to but not including end are replaced by lines; start equal to end is a
// pure insertion.
struct Hunk {
  int start = 0;
  int end = 0;
  QStringList lines;
};

// Neighbouring removals and additions share one hunk until an unchanged line closes it: base a, b,
// c against a, X, c gives start 1, end 2 and the line X.
QList<Hunk> hunks(const QString& base, const QString& other) {
  QList<Hunk> out;
  std::optional<Hunk> open;
  int index = 0;
  for (const DiffLine& d : diffLines(base, other)) {
    if (d.op == DiffOp::same) {
      if (open) out.append(*std::exchange(open, std::nullopt));
      ++index;
    } else if (d.op == DiffOp::removed) {
      if (!open) open = Hunk{index, index, {}};
      open->end = index + 1;
      ++index;
    } else {
      if (!open) open = Hunk{index, index, {}};
      open->lines.append(d.text);
    }
  }
  if (open) out.append(*open);
  return out;
}

bool overlap(const Hunk& a, const Hunk& b) {
  const bool aInsert = a.start == a.end, bInsert = b.start == b.end;
  // An insertion covers no base line, so the range test misses two at one position, or one at the
  // start of another hunk; equal starts therefore count as a clash.
  if (aInsert || bInsert) return a.start == b.start || (a.start < b.end && b.start < a.end);
  return a.start < b.end && b.start < a.end;
}

}  // namespace

std::optional<QString> merge3(const QString& base, const QString& ours, const QString& theirs) {
  if (ours == base) return theirs;
  if (theirs == base) return ours;
  if (ours == theirs) return ours;
  const QList<Hunk> mine = hunks(base, ours);
  QList<Hunk> merged = mine;
  for (const Hunk& h : hunks(base, theirs)) {
    QList<const Hunk*> hits;
    for (const Hunk& m : mine)
      if (overlap(m, h)) hits.append(&m);
    if (hits.isEmpty()) {
      merged.append(h);
      continue;
    }
    const Hunk& m = *hits.first();
    if (hits.size() == 1 && m.start == h.start && m.end == h.end && m.lines.join('\n') == h.lines.join('\n'))
      continue;
    return std::nullopt;
  }
  std::stable_sort(merged.begin(), merged.end(), [](const Hunk& a, const Hunk& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  const QStringList lines = base.isEmpty() ? QStringList() : base.split('\n');
  QStringList out;
  int at = 0;
  for (const Hunk& h : merged) {
    for (; at < h.start; ++at) out.append(lines[at]);
    out.append(h.lines);
    at = std::max(at, h.end);
  }
  for (; at < lines.size(); ++at) out.append(lines[at]);
  return out.join('\n');
}
