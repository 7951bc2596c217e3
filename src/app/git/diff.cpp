#include "git/diff.h"

#include <QHash>
#include <QStringView>
#include <algorithm>
#include <cstdint>
#include <unordered_map>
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

template <typename Lines>
LineIds numberLines(const Lines& oldLines, qsizetype p, qsizetype oldEnd, const Lines& newLines, qsizetype newEnd) {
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

// The lengths L[i][j] of the longest common subsequences of the suffixes
// old[i..] and new[j..], kept as one bit row per i (Hyyro's bit-parallel
// LCS over the reversed lines): the table walk reads L at two cells a step,
// and the rows cost m * n / 64 words instead of m * n lengths.
class LcsRows {
 public:
  LcsRows(const std::vector<int>& oldIds, const std::vector<int>& newIds)
      : m_(qsizetype(oldIds.size())), n_(qsizetype(newIds.size())), words_((n_ + 63) / 64) {
    // Bit t of a line's mask: the new line n-1-t is that line.
    QHash<int, qsizetype> maskOf;
    for (int id : oldIds) maskOf.insert(id, -1);
    std::vector<std::uint64_t> masks;
    for (qsizetype t = 0; t < n_; ++t) {
      const auto it = maskOf.find(newIds[size_t(n_ - 1 - t)]);
      if (it == maskOf.end()) continue;
      if (*it < 0) {
        *it = qsizetype(masks.size()) / std::max<qsizetype>(words_, 1);
        masks.resize(masks.size() + size_t(words_), 0);
      }
      masks[size_t(*it * words_ + t / 64)] |= std::uint64_t(1) << (t % 64);
    }
    rows_.assign(size_t((m_ + 1) * words_), ~std::uint64_t(0));
    if (words_ == 0) return;  // no new lines: the walk asks nothing
    // Row k has seen the last k old lines.
    for (qsizetype k = 1; k <= m_; ++k) {
      const qsizetype mask = maskOf.value(oldIds[size_t(m_ - k)], -1);
      const std::uint64_t* prev = &rows_[size_t((k - 1) * words_)];
      std::uint64_t* row = &rows_[size_t(k * words_)];
      if (mask < 0) {
        std::copy(prev, prev + words_, row);
        continue;
      }
      const std::uint64_t* match = &masks[size_t(mask * words_)];
      unsigned carry = 0;
      for (qsizetype w = 0; w < words_; ++w) {
        const std::uint64_t v = prev[w];
        const std::uint64_t u = v & match[w];
        std::uint64_t sum;
        unsigned c1 = __builtin_add_overflow(v, u, &sum);
        unsigned c2 = __builtin_add_overflow(sum, std::uint64_t(carry), &sum);
        carry = c1 | c2;
        row[w] = sum | (v & ~match[w]);
      }
    }
  }

  // L[0][0]: the length of the longest common subsequence of the whole.
  qsizetype length() const { return words_ == 0 ? 0 : zeros(m_, n_); }

  // L[i+1][j] < L[i][j+1], for i < m and j < n. Steps along one i are
  // answered from the previous step's counts.
  bool belowLessThanRight(qsizetype i, qsizetype j) const {
    if (i != atI_ || j != atJ_ + 1) {
      below_ = zeros(m_ - i - 1, n_ - j);
      right_ = zeros(m_ - i, n_ - j - 1);
    } else {
      // One column further right: each count loses its highest bit.
      below_ -= zeroAt(m_ - i - 1, n_ - j);
      right_ -= zeroAt(m_ - i, n_ - j - 1);
    }
    atI_ = i;
    atJ_ = j;
    return below_ < right_;
  }

 private:
  // L of the row's suffix pair is the number of zero bits below `count`.
  qsizetype zeros(qsizetype row, qsizetype count) const {
    const std::uint64_t* r = &rows_[size_t(row * words_)];
    qsizetype total = 0;
    const qsizetype full = count / 64;
    for (qsizetype w = 0; w < full; ++w) total += __builtin_popcountll(~r[w]);
    if (count % 64) total += __builtin_popcountll(~r[full] & ((std::uint64_t(1) << (count % 64)) - 1));
    return total;
  }
  qsizetype zeroAt(qsizetype row, qsizetype pos) const {
    return ((rows_[size_t(row * words_ + pos / 64)] >> (pos % 64)) & 1) ? 0 : 1;
  }

  qsizetype m_;
  qsizetype n_;
  qsizetype words_;
  std::vector<std::uint64_t> rows_;
  mutable qsizetype atI_ = -1;
  mutable qsizetype atJ_ = -2;
  mutable qsizetype below_ = 0;
  mutable qsizetype right_ = 0;
};

enum class Step : char { same, removed, added };

// A middle of unique-line anchors is taken apart this many times at most.
constexpr int kMaxAnchorDepth = 32;

void matchMiddle(const int* a, qsizetype m, const int* b, qsizetype n, std::vector<Step>& out, int depth);

// The walk of the table: an equal pair is kept, and of a removal and an
// addition that keep as much in common the removal comes first.
void walkTable(const int* a, qsizetype m, const int* b, qsizetype n, std::vector<Step>& out) {
  const LcsRows lcs(std::vector<int>(a, a + m), std::vector<int>(b, b + n));
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < m || j < n) {
    if (i < m && j < n && a[i] == b[j]) {
      out.push_back(Step::same);
      ++i;
      ++j;
    } else if (i == m || (j < n && lcs.belowLessThanRight(i, j))) {
      out.push_back(Step::added);
      ++j;
    } else {
      out.push_back(Step::removed);
      ++i;
    }
  }
}

// A middle too large for the table, matched on the lines that occur once on
// each side (kept in the order both sides share, the longest such run), and
// each stretch between two of them matched again. False when no line anchors.
bool matchOnAnchors(const int* a, qsizetype m, const int* b, qsizetype n, std::vector<Step>& out, int depth) {
  if (depth >= kMaxAnchorDepth) return false;
  struct Seen {
    qsizetype inOld = 0;
    qsizetype inNew = 0;
    qsizetype newAt = 0;
  };
  std::unordered_map<int, Seen> seen;
  seen.reserve(size_t(m + n));
  for (qsizetype i = 0; i < m; ++i) ++seen[a[i]].inOld;
  for (qsizetype j = 0; j < n; ++j) {
    Seen& s = seen[b[j]];
    ++s.inNew;
    s.newAt = j;
  }
  // Candidates in old order; their longest run increasing in new order, by patience sorting.
  std::vector<std::pair<qsizetype, qsizetype>> candidates;
  for (qsizetype i = 0; i < m; ++i) {
    const Seen& s = seen[a[i]];
    if (s.inOld == 1 && s.inNew == 1) candidates.emplace_back(i, s.newAt);
  }
  if (candidates.empty()) return false;
  std::vector<qsizetype> tops;  // index into candidates of the smallest end of each run length
  std::vector<qsizetype> before(candidates.size(), -1);
  for (qsizetype k = 0; k < qsizetype(candidates.size()); ++k) {
    const auto pile = std::lower_bound(tops.begin(), tops.end(), candidates[size_t(k)].second,
                                       [&](qsizetype top, qsizetype at) { return candidates[size_t(top)].second < at; });
    if (pile != tops.begin()) before[size_t(k)] = *(pile - 1);
    if (pile == tops.end()) tops.push_back(k);
    else *pile = k;
  }
  std::vector<std::pair<qsizetype, qsizetype>> anchors;
  for (qsizetype k = tops.back(); k >= 0; k = before[size_t(k)]) anchors.push_back(candidates[size_t(k)]);
  std::reverse(anchors.begin(), anchors.end());
  qsizetype i = 0;
  qsizetype j = 0;
  for (const auto& [oldAt, newAt] : anchors) {
    matchMiddle(a + i, oldAt - i, b + j, newAt - j, out, depth + 1);
    out.push_back(Step::same);
    i = oldAt + 1;
    j = newAt + 1;
  }
  matchMiddle(a + i, m - i, b + j, n - j, out, depth + 1);
  return true;
}

// The steps that turn a[0..m) into b[0..n): through the table when it fits,
// else on anchors, else all removed then all added.
void matchMiddle(const int* a, qsizetype m, const int* b, qsizetype n, std::vector<Step>& out, int depth) {
  qsizetype prefix = 0;
  while (prefix < m && prefix < n && a[prefix] == b[prefix]) ++prefix;
  qsizetype suffix = 0;
  while (suffix < m - prefix && suffix < n - prefix && a[m - 1 - suffix] == b[n - 1 - suffix]) ++suffix;
  out.insert(out.end(), size_t(prefix), Step::same);
  a += prefix;
  b += prefix;
  m -= prefix + suffix;
  n -= prefix + suffix;
  if (m * n <= kMaxTableCells) {
    walkTable(a, m, b, n, out);
  } else if (!matchOnAnchors(a, m, b, n, out, depth)) {
    out.insert(out.end(), size_t(m), Step::removed);
    out.insert(out.end(), size_t(n), Step::added);
  }
  out.insert(out.end(), size_t(suffix), Step::same);
}

std::vector<Step> matchLines(const LineIds& ids) {
  std::vector<Step> steps;
  steps.reserve(ids.oldIds.size() + ids.newIds.size());
  matchMiddle(ids.oldIds.data(), qsizetype(ids.oldIds.size()), ids.newIds.data(), qsizetype(ids.newIds.size()),
              steps, 0);
  return steps;
}

// Each line with its line feed; a last line without one stays without.
QList<QStringView> terminatedLines(const QString& text) {
  QList<QStringView> out;
  qsizetype start = 0;
  while (start < text.size()) {
    const qsizetype feed = text.indexOf(u'\n', start);
    const qsizetype end = feed < 0 ? text.size() : feed + 1;
    out.append(QStringView(text).mid(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace

std::pair<int, int> diffCounts(const QString& oldText, const QString& newText) {
  const QList<QStringView> oldLines = terminatedLines(oldText);
  const QList<QStringView> newLines = terminatedLines(newText);
  qsizetype p = 0;
  while (p < oldLines.size() && p < newLines.size() && oldLines[p] == newLines[p]) ++p;
  qsizetype oldEnd = oldLines.size();
  qsizetype newEnd = newLines.size();
  while (oldEnd > p && newEnd > p && oldLines[oldEnd - 1] == newLines[newEnd - 1]) {
    --oldEnd;
    --newEnd;
  }
  const LineIds ids = numberLines(oldLines, p, oldEnd, newLines, newEnd);
  int added = 0;
  int removed = 0;
  for (const Step step : matchLines(ids)) {
    added += step == Step::added;
    removed += step == Step::removed;
  }
  return {added, removed};
}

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
  const qsizetype n = newEnd - p;
  out.reserve(oldCount + n);

  for (qsizetype k = 0; k < p; ++k) out.append({DiffOp::same, oldLines[k], int(k + 1), int(k + 1)});

  auto removed = [&](qsizetype k) { out.append({DiffOp::removed, oldLines[k], int(k + 1), std::nullopt}); };
  auto added = [&](qsizetype k) { out.append({DiffOp::added, newLines[k], std::nullopt, int(k + 1)}); };

  qsizetype i = p;
  qsizetype j = p;
  for (const Step step : matchLines(numberLines(oldLines, p, oldEnd, newLines, newEnd))) {
    if (step == Step::same) {
      out.append({DiffOp::same, oldLines[i], int(i + 1), int(j + 1)});
      ++i;
      ++j;
    } else if (step == Step::added) {
      added(j++);
    } else {
      removed(i++);
    }
  }

  for (qsizetype k = 0; k < oldCount - oldEnd; ++k)
    out.append({DiffOp::same, oldLines[oldEnd + k], int(oldEnd + k + 1), int(newEnd + k + 1)});
  return out;
}
