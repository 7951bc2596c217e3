#pragma once
// Searching a document as a find field does: a typed ECMAScript pattern (or a literal text)
// with the flags "gm", and "i" unless case matters, on PCRE2. Offsets are UTF-16 units, as in
// ECMAScript's non-Unicode mode: a surrogate pair is two characters, "." takes one of them.
#include <QList>
#include <QString>
#include <memory>
#include <optional>

struct FindSpan {
  qsizetype start = 0;
  qsizetype end = 0;  // exclusive
  bool operator==(const FindSpan&) const = default;
};

struct TextFindData;

class TextFind {
 public:
  ~TextFind();
  TextFind(TextFind&&) noexcept;
  TextFind& operator=(TextFind&&) noexcept;

  // None when the pattern does not compile. A literal query matches its characters as they
  // are; case is compared as ECMAScript does, by each character's upper case.
  static std::optional<TextFind> compile(const QString& query, bool regex, bool matchCase);

  // The non-empty matches from the start of `text`, in order, each search going on where the
  // last match ended (one unit further after an empty match). With `cap`, collection stops
  // once the list holds more than `cap` ranges. None when the search ran over its budget:
  // a typed pattern may backtrack without end, and the document is searched on the UI thread.
  std::optional<QList<FindSpan>> matches(const QString& text, std::optional<qsizetype> cap = std::nullopt) const;

  // What PCRE2 was given (for tests and diagnostics).
  const QString& translated() const { return translated_; }

  // The budget of one search over a document.
  static constexpr qint64 kBudgetMs = 3000;

 private:
  TextFind() = default;
  QString translated_;
  std::unique_ptr<TextFindData> data_;
};

// The ECMAScript source of a literal search for `text`.
QString escapeForFind(const QString& text);
// ECMAScript's case-insensitive key of one UTF-16 unit (non-Unicode mode): its upper case when
// that is one unit and not ASCII for a non-ASCII unit, else the unit itself.
char16_t findCaseKey(char16_t unit);
