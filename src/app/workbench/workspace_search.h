#pragma once
// The matching of the workspace search: the first match of each line of a text.
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <limits>
#include <optional>

// One matching line.
struct SearchHit {
  QString path;
  int line = 1;    // 1-based
  int column = 1;  // 1-based start of the line's first match
  QString text;    // the line, trimmed; of a long line, the part around the match
  bool operator==(const SearchHit&) const = default;
};

class LineMatcher {
 public:
  // None when the pattern does not compile. A literal query matches its
  // characters as they are.
  static std::optional<LineMatcher> compile(const QString& query, bool caseSensitive, bool regex);

  // Appends a hit for each line ("\n"-separated) holding a match, numbering
  // the text's lines from `firstLine`, until `out` holds `limit` hits. A text
  // decoded from bytes is `valid` UTF-16 as it stands (the decoders never make
  // a lone surrogate); any other is checked once.
  void collect(const QString& path, const QString& text, QList<SearchHit>& out, int firstLine = 1,
               qsizetype limit = std::numeric_limits<qsizetype>::max(), bool valid = false) const;

 private:
  LineMatcher(QRegularExpression line, std::optional<QRegularExpression> scan)
      : line_(std::move(line)), scan_(std::move(scan)) {}
  void addHit(const QString& path, QStringView line, int number, QRegularExpression::MatchOptions options,
              QList<SearchHit>& out) const;
  // Matches one line as a subject of its own: what decides a hit.
  QRegularExpression line_;
  // When the pattern cannot tell a line from the whole text, the whole text
  // is scanned at once to find the lines worth matching.
  std::optional<QRegularExpression> scan_;
};
