#pragma once
// Character classes of the Markdown parsers and edit commands. The line tests
// are written by hand rather than with QRegularExpression, whose "\s", "." and
// "$" differ from the ECMAScript meaning these tests are defined with.

#include <QString>
#include <QStringView>

namespace md {

// The white space that trimming and blank lines go by.
inline bool isTrimSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// ECMAScript "\s": the same set without U+0085.
inline bool isJsSpace(char16_t c) { return c != 0x85 && isTrimSpace(c); }

// What ECMAScript "." does not match.
inline bool isLineTerminator(char16_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

inline bool isBlankOrTab(char16_t c) { return c == ' ' || c == '\t'; }
inline bool isAsciiDigit(char16_t c) { return c >= '0' && c <= '9'; }
inline bool isAsciiAlnum(char16_t c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool hasLineTerminator(QStringView s) {
  for (QChar c : s)
    if (isLineTerminator(c.unicode())) return true;
  return false;
}

inline QStringView trimmedView(QStringView s) {
  qsizetype a = 0, b = s.size();
  while (a < b && isTrimSpace(s[a].unicode())) ++a;
  while (b > a && isTrimSpace(s[b - 1].unicode())) --b;
  return s.mid(a, b - a);
}
inline QString trimmed(QStringView s) { return trimmedView(s).toString(); }

inline QStringView trimmedLeft(QStringView s) {
  qsizetype a = 0;
  while (a < s.size() && isTrimSpace(s[a].unicode())) ++a;
  return s.mid(a);
}

inline bool isBlank(QStringView s) { return trimmedView(s).isEmpty(); }

// Up to three spaces at the start of a line.
inline qsizetype upToThreeSpaces(QStringView s) {
  qsizetype i = 0;
  while (i < 3 && i < s.size() && s[i] == u' ') ++i;
  return i;
}

}  // namespace md
