#include "lsp/fuzzy_score.h"

namespace {

// Unit by unit, so that indices of the query and the candidate keep their meaning.
bool sameIgnoringCase(QChar a, QChar b) { return a == b || a.toLower() == b.toLower(); }

}  // namespace

std::optional<int> fuzzyScore(QStringView query, QStringView candidate) {
  if (query.isEmpty()) return 0;
  if (candidate.size() >= query.size()) {
    bool prefix = true;
    for (qsizetype i = 0; i < query.size() && prefix; ++i) prefix = sameIgnoringCase(query[i], candidate[i]);
    if (prefix) return candidate.startsWith(query) ? 0 : 1;
  }
  if (candidate.isEmpty() || !sameIgnoringCase(candidate[0], query[0])) return std::nullopt;
  qsizetype next = 0;
  int gaps = 0;  // the walk stops at the last query character, so later ones never count
  for (qsizetype i = 0; i < candidate.size() && next < query.size(); ++i) {
    if (sameIgnoringCase(candidate[i], query[next]))
      ++next;
    else
      ++gaps;
  }
  if (next < query.size()) return std::nullopt;
  return 2 + gaps;
}
