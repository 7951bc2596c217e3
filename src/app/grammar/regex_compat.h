#pragma once
// The pattern engine of TextMate grammars: Oniguruma patterns run on PCRE2.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

// TextMate grammars are written for Oniguruma; we match them with PCRE2 (16-bit, no UTF mode,
// so one UTF-16 unit is one character and offsets are QString indices).

struct CompatPattern {
  QString pattern;
  bool caseSensitive = true;
};

// Offsets of one match: group 0 is the whole match; a group that did not take part is -1..-1.
class RegexMatch {
 public:
  qsizetype start(int group = 0) const { return offsets_[2 * group]; }
  qsizetype end(int group = 0) const { return offsets_[2 * group + 1]; }
  bool matched(int group) const {
    return group >= 0 && 2 * group + 1 < qsizetype(offsets_.size()) && offsets_[2 * group] >= 0;
  }
  bool isEmpty() const { return start() == end(); }
  // Number of groups the pattern has, not counting group 0.
  int groupCount() const { return int(offsets_.size() / 2) - 1; }

 private:
  friend class CompiledPattern;
  friend class EcmaPattern;
  std::vector<qsizetype> offsets_;
};

struct CompiledPatternData;

// A translated and compiled pattern. Shared and immutable: threads may search it at once.
class CompiledPattern {
 public:
  ~CompiledPattern();
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  // The Oniguruma source this was compiled from (the cache key).
  const QString& source() const { return source_; }
  // The text actually handed to PCRE2.
  const QString& translated() const { return translated_; }
  int groupCount() const { return groupCount_; }
  bool usesStartAnchor() const { return usesStartAnchor_; }

  // First match found by searching the whole line from `position`, so lookbehind sees the
  // text before it. "\G" matches at `position`; "\A" only at the start of the line and only
  // when it is the start of the document. A search that runs over the engine's limits counts
  // as no match.
  std::optional<RegexMatch> firstMatch(const QString& line, qsizetype position,
                                       bool documentStart = true) const;
  // The same search into `out`, whose storage is reused; false (and `out` unspecified) when
  // there is no match.
  bool firstMatchInto(const QString& line, qsizetype position, bool documentStart, RegexMatch& out) const;
  // The same pattern with "\G" matching nowhere, for searches that do not start where the
  // grammar's anchor is (itself when the pattern has no "\G"; none if it cannot compile).
  const CompiledPattern* withoutStartAnchor() const;

  // The tokenizer's memo of this pattern's last search within one line (see MatchMemo in
  // textmate.cpp); `pass` tells whose line it belongs to. Each thread has its own, for one line
  // at a time; a memo stays where it is while the thread lives.
  struct SearchMemo {
    quint64 pass = 0;
    qsizetype from = 0;
    bool found = false;
    RegexMatch match;  // when found
  };
  SearchMemo& memo() const { return memo(false); }
  SearchMemo& anchoredMemo() const { return memo(true); }

  // `withVariant` false leaves out the pattern without "\G" (for that variant itself).
  static std::shared_ptr<const CompiledPattern> compile(const QString& source, const QString& translated,
                                                        bool caseSensitive, bool withVariant = true);

 private:
  CompiledPattern() = default;
  SearchMemo& memo(bool anchored) const;
  quint32 id_ = 0;
  QString source_;
  QString translated_;
  int groupCount_ = 0;
  bool usesStartAnchor_ = false;
  bool caseSensitive_ = true;
  std::shared_ptr<const CompiledPattern> withoutStartAnchor_;
  std::unique_ptr<CompiledPatternData> data_;
};

using PatternPtr = std::shared_ptr<const CompiledPattern>;

// The ECMAScript-style translation: nested classes become literal brackets, \p any letter, and
// an "i" flag anywhere makes the whole pattern case-insensitive.
CompatPattern convertOniguruma(const QString& source);

// The compiled pattern for an Oniguruma source, or none when PCRE2 rejects the translation.
// The translation is PCRE2's own: it keeps what PCRE2 reads alike (atomic groups, possessive
// and scoped flags) and rewrites repeats of repeats, classes inside classes and "&&", code
// points above U+FFFF (as surrogate pairs) and Oniguruma's property names.
// Cached per source for the life of the process, failures too.
PatternPtr compileOniguruma(const QString& source);

bool endsQuantifier(const QString& source, qsizetype index);
QString stripExtended(const QString& source);

// What the translated ECMAScript text means, spelt for PCRE2: "\uHHHH" becomes "\x{HHHH}" and
// any other "\u" a plain "u", as in ECMAScript's non-Unicode mode.
QString adaptForPcre2(const QString& pattern);

// PCRE2 wants every branch of a lookbehind to have one fixed length. Spreads each bounded
// variable-length lookbehind into one branch per length ("(?<=(?:a|bc)d?)" becomes
// "(?<=a|ad|bc|bcd)"); lookbehinds that hold capture groups stay as they are, and so do those
// with unbounded repeats unless `repeatBound` is given: then such a repeat inside a lookbehind
// takes at most that many ("(?<=a\s+)" with 2 becomes "(?<=a\s|a\s{2})").
QString spreadLookbehinds(const QString& pattern, int repeatBound = 0);

// The most an unbounded repeat inside a lookbehind takes when the pattern has no other spelling
// for PCRE2: longer runs no longer satisfy a positive lookbehind, nor block a negative one.
inline constexpr int kLookbehindRepeatBound = 32;

// Number of distinct sources the process-wide cache holds (for benchmarks and diagnostics).
qsizetype compiledPatternCacheSize();

// ECMAScript's "\s" and "\S", and the "\u" escapes, spelt for PCRE2 (the Unicode form also
// "\u{H...}" and property escapes); none when that form names a property ECMAScript lacks.
std::optional<QString> ecmaSourceForPcre2(const QString& source, bool unicode);

// An ECMAScript pattern (as JSON schemas write them) on PCRE2: "$" only at the end, "[^]" any
// character, "\uHHHH" and, in the Unicode form, "\u{H...}" as code points. Tried first in
// UTF mode (code points, lone surrogates in the text allowed), then as UTF-16 units.
class EcmaPattern {
 public:
  enum class Verdict { Match, NoMatch, GaveUp };

  ~EcmaPattern();
  EcmaPattern(const EcmaPattern&) = delete;
  EcmaPattern& operator=(const EcmaPattern&) = delete;

  // Searches the whole text. A pattern that backtracks past the engine's small budget gives
  // up instead of holding the caller: patterns come from downloaded files.
  Verdict search(const QString& text) const;
  bool unicode() const { return unicode_; }
  // The first match anywhere in `text` with each group's offsets (group 0 the whole match,
  // -1..-1 for a group that took no part); none without a match or when the search gives up.
  std::optional<RegexMatch> firstMatch(const QString& text) const;
  // The number of the group of that name, or -1.
  int groupNumber(const QString& name) const;

  // A regular-expression literal's "i", "m" and "s" flags.
  struct Flags {
    bool ignoreCase = false;
    bool multiline = false;
    bool dotAll = false;
    int bits() const { return int(ignoreCase) | int(multiline) << 1 | int(dotAll) << 2; }
  };
  // None when neither form compiles. Cached per source and flags for the life of the process.
  static std::shared_ptr<const EcmaPattern> compile(const QString& source, Flags flags);
  static std::shared_ptr<const EcmaPattern> compile(const QString& source);

 private:
  EcmaPattern() = default;
  bool unicode_ = false;
  bool jit_ = false;
  // "^text" and "^text$" of plain characters, the most common schema
  // patterns, are answered without the engine.
  enum class Literal : quint8 { None, Prefix, Whole } literal_ = Literal::None;
  QString literalText_;
  std::unique_ptr<CompiledPatternData> data_;
};
