#include "workbench/workspace_search.h"

#include <algorithm>

namespace {
// Whether matching the whole text at once (line starts and ends as "^" and
// "$") finds every line that matching the line alone would. Anchors at the
// subject's ends, look-arounds, atomic and possessive parts and verbs can see
// past a line's end, so such patterns are matched line by line.
bool scansWholeText(const QString& pattern) {
  static const QRegularExpression unsafe(QStringLiteral(R"(\(\?|\(\*|\\[AzZGK]|[*+?}]\+)"));
  return !unsafe.match(pattern).hasMatch();
}

// The line as a hit shows it, trimmed; of a long line (a minified file's), the
// part around the match, so the hit shows what it found and holds no megabytes.
QString shownText(QStringView line, qsizetype match) {
  constexpr qsizetype kShown = 300;
  constexpr qsizetype kBefore = 40;
  const QStringView trimmed = line.trimmed();
  if (trimmed.size() <= kShown) return trimmed.toString();
  const qsizetype lead = trimmed.data() - line.data();
  qsizetype from = std::clamp<qsizetype>(match - lead - kBefore, 0, trimmed.size() - kShown);
  if (from > 0 && trimmed[from].isLowSurrogate()) ++from;
  qsizetype to = from + kShown;
  if (to < trimmed.size() && trimmed[to].isLowSurrogate()) ++to;
  QString out;
  if (from > 0) out += u'…';
  out += trimmed.sliced(from, to - from);
  if (to < trimmed.size()) out += u'…';
  return out;
}
}  // namespace

std::optional<LineMatcher> LineMatcher::compile(const QString& query, bool caseSensitive, bool regex) {
  const QString pattern = regex ? query : QRegularExpression::escape(query);
  QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
  if (!caseSensitive) options |= QRegularExpression::CaseInsensitiveOption;
  QRegularExpression line(pattern, options);
  if (!line.isValid()) return std::nullopt;
  line.optimize();
  std::optional<QRegularExpression> scan;
  if (!regex || scansWholeText(pattern)) {
    // Line breaks are "\n" alone, as the lines are split.
    QRegularExpression whole(QStringLiteral("(*LF)") + pattern,
                             options | QRegularExpression::MultilineOption);
    if (whole.isValid()) {
      whole.optimize();
      scan = std::move(whole);
    }
  }
  return LineMatcher(std::move(line), std::move(scan));
}

void LineMatcher::addHit(const QString& path, QStringView line, int number, QRegularExpression::MatchOptions options,
                         QList<SearchHit>& out) const {
  const QRegularExpressionMatch m = line_.match(line, 0, QRegularExpression::NormalMatch, options);
  if (!m.hasMatch()) return;
  out.append(SearchHit{path, number, int(m.capturedStart()) + 1, shownText(line, m.capturedStart())});
}

void LineMatcher::collect(const QString& path, const QString& text, QList<SearchHit>& out, int firstLine,
                          qsizetype limit, bool valid) const {
  const QStringView all(text);
  const qsizetype n = all.size();
  // The engine checks the subject's UTF-16 at every call, which for a whole text scanned match
  // by match costs more than the matching: check it once. Lines split at "\n" stay valid.
  const QRegularExpression::MatchOptions options =
      valid || all.isValidUtf16() ? QRegularExpression::DontCheckSubjectStringMatchOption
                                  : QRegularExpression::NoMatchOption;
  qsizetype start = 0;  // of the line numbered `number`
  int number = firstLine;
  while (start <= n && out.size() < limit) {
    if (scan_) {
      const QRegularExpressionMatch m = scan_->match(text, start, QRegularExpression::NormalMatch, options);
      if (!m.hasMatch()) return;
      const qsizetype at = m.capturedStart();
      for (qsizetype nl = all.indexOf(u'\n', start); nl >= 0 && nl < at; nl = all.indexOf(u'\n', start)) {
        start = nl + 1;
        ++number;
      }
    }
    qsizetype end = all.indexOf(u'\n', start);
    if (end < 0) end = n;
    addHit(path, all.sliced(start, end - start), number, options, out);
    start = end + 1;
    ++number;
  }
}
