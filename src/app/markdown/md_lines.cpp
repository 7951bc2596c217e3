// The line tests of the block parser, by hand: each does what its ECMAScript
// pattern (in the comment above it) does on one line.
#include "markdown/md_lines.h"

#include "markdown/md_text.h"

namespace md {

// For "  ~~~ py x" the indent is 2, the length 3 and the language "py"; what follows the first
// word is checked but not kept.
std::optional<Fence> matchFence(QStringView line) {
  const qsizetype indent = upToThreeSpaces(line);
  // Covers an empty line and one of up to three spaces, where line[indent] would be out of range.
  // With a fourth space, line[indent] is itself a space and fails the next test.
  if (indent >= line.size()) return std::nullopt;
  const QChar ch = line[indent];
  if (ch != u'`' && ch != u'~') return std::nullopt;
  qsizetype i = indent;
  while (i < line.size() && line[i] == ch) ++i;
  // The run is counted whole, so a longer fence reports its full length.
  if (i - indent < 3) return std::nullopt;
  const QStringView rest = line.mid(i);
  // Neither the language word nor what follows it may hold a backtick.
  if (rest.contains(u'`')) return std::nullopt;
  qsizetype a = 0;
  while (a < rest.size() && isBlankOrTab(rest[a].unicode())) ++a;
  // The word ends at ECMAScript white space, which is wider than the blanks skipped before it.
  // Without a word the language is empty and the fence still counts.
  qsizetype b = a;
  while (b < rest.size() && !isJsSpace(rest[b].unicode())) ++b;
  return Fence{indent, ch, i - indent, rest.mid(a, b - a).toString()};
}

// For "## Title ##  " the rest is "Title ##  ": end stops at 8, hashStart at 6, and textEnd moves
// from 6 to 5, which leaves "Title" at level 2.
std::optional<Heading> matchHeading(QStringView line) {
  qsizetype i = upToThreeSpaces(line);
  const qsizetype hashes = i;
  while (i < line.size() && line[i] == u'#') ++i;
  const int level = int(i - hashes);
  // All leading hashes were counted, so seven of them give no heading rather than one of level 6
  // with a hash in its text.
  if (level < 1 || level > 6) return std::nullopt;
  if (i == line.size()) return Heading{level, {}};
  if (!isBlankOrTab(line[i].unicode())) return std::nullopt;
  while (i < line.size() && isBlankOrTab(line[i].unicode())) ++i;
  const QStringView rest = line.mid(i);
  // The pattern's "." can't cross a carriage return, U+2028 or U+2029, so a line holding one after
  // the prefix is no heading.
  if (hasLineTerminator(rest)) return std::nullopt;
  // The text ends where a closing run of hashes, set off by blanks, begins.
  qsizetype end = rest.size();
  while (end > 0 && isBlankOrTab(rest[end - 1].unicode())) --end;
  qsizetype hashStart = end;
  while (hashStart > 0 && rest[hashStart - 1] == u'#') --hashStart;
  // Starts from the full size, not from end: without a closing run the trailing blanks stay in the
  // text, as they do in the pattern's group.
  qsizetype textEnd = rest.size();
  // "# C#" keeps its hash because no blank stands before it, and "# ##" keeps "##" as text because
  // nothing precedes the run.
  if (hashStart < end && hashStart > 0 && isBlankOrTab(rest[hashStart - 1].unicode())) {
    textEnd = hashStart;
    while (textEnd > 0 && isBlankOrTab(rest[textEnd - 1].unicode())) --textEnd;
  }
  return Heading{level, rest.first(textEnd).toString()};
}

// Counts one character across blanks, so "- - -" passes with 3 while "--*" fails at the star.
bool matchRule(QStringView line) {
  qsizetype i = upToThreeSpaces(line);
  if (i >= line.size()) return false;
  const QChar ch = line[i];
  if (ch != u'*' && ch != u'-' && ch != u'_') return false;
  int count = 0;
  for (; i < line.size(); ++i) {
    if (line[i] == ch)
      ++count;
    else if (!isBlankOrTab(line[i].unicode()))
      return false;
  }
  return count >= 3;
}

// The length of the quote marker and its optional blank, or -1.
qsizetype matchQuote(QStringView line) {
  qsizetype i = upToThreeSpaces(line);
  if (i >= line.size() || line[i] != u'>') return -1;
  ++i;
  // At most one blank belongs to the marker; further ones stay in the quoted content. "  > a"
  // gives 4.
  if (i < line.size() && isBlankOrTab(line[i].unicode())) ++i;
  return i;
}

// For "  - a" the result is indent 2, markerEnd 3 and textStart 4. The indentation may be of any
// length here, and a tab counts as one character.
std::optional<ListLine> matchBullet(QStringView line) {
  qsizetype i = 0;
  while (i < line.size() && isBlankOrTab(line[i].unicode())) ++i;
  if (i >= line.size() || (line[i] != u'-' && line[i] != u'*' && line[i] != u'+')) return std::nullopt;
  const qsizetype indent = i++;
  const qsizetype markerEnd = i;
  // "-a" is no item, but a marker that ends the line is an empty one, with textStart equal to
  // markerEnd.
  if (i < line.size() && !isBlankOrTab(line[i].unicode())) return std::nullopt;
  while (i < line.size() && isBlankOrTab(line[i].unicode())) ++i;
  if (hasLineTerminator(line.mid(i))) return std::nullopt;
  return ListLine{indent, markerEnd, i, false};
}

// Works like matchBullet, with digits and a delimiter as the marker: "12) a" gives indent 0,
// markerEnd 3 and textStart 4.
std::optional<ListLine> matchOrdered(QStringView line) {
  qsizetype i = 0;
  while (i < line.size() && isBlankOrTab(line[i].unicode())) ++i;
  const qsizetype indent = i;
  while (i < line.size() && isAsciiDigit(line[i].unicode())) ++i;
  // Refuses a line without digits and a number of ten or more, which keeps the number within the
  // range of a 32-bit int.
  if (i == indent || i - indent > 9) return std::nullopt;
  if (i >= line.size() || (line[i] != u'.' && line[i] != u')')) return std::nullopt;
  const qsizetype markerEnd = ++i;
  if (i < line.size() && !isBlankOrTab(line[i].unicode())) return std::nullopt;
  while (i < line.size() && isBlankOrTab(line[i].unicode())) ++i;
  if (hasLineTerminator(line.mid(i))) return std::nullopt;
  return ListLine{indent, markerEnd, i, true};
}

// "* * *" fits both patterns; the rule wins, so it is not a list item.
bool isBulletItem(QStringView line) { return matchBullet(line) && !matchRule(line); }
bool isListLine(QStringView line) { return isBulletItem(line) || matchOrdered(line); }

// ":?-+:?" from i; the position after it, or -1.
static qsizetype dividerCell(QStringView s, qsizetype i) {
  if (i < s.size() && s[i] == u':') ++i;
  const qsizetype dashes = i;
  while (i < s.size() && s[i] == u'-') ++i;
  // Colons alone make no cell: at least one dash is required.
  if (i == dashes) return -1;
  if (i < s.size() && s[i] == u':') ++i;
  return i;
}

static qsizetype skipJsSpace(QStringView s, qsizetype i) {
  while (i < s.size() && isJsSpace(s[i].unicode())) ++i;
  return i;
}

// Reads a first cell, then one more after each pipe, until the closing pipe or the end. A lone
// "---" without pipes passes too.
bool matchTableDivider(QStringView s) {
  qsizetype i = skipJsSpace(s, 0);
  if (i < s.size() && s[i] == u'|') ++i;
  i = skipJsSpace(s, i);
  i = dividerCell(s, i);
  if (i < 0) return false;
  i = skipJsSpace(s, i);
  while (i < s.size() && s[i] == u'|') {
    const qsizetype next = skipJsSpace(s, i + 1);
    // A colon or dash after the pipe commits to another cell; anything else makes this pipe the
    // closing one, so "--||" fails.
    if (next < s.size() && (s[next] == u':' || s[next] == u'-')) {
      i = dividerCell(s, next);
      if (i < 0) return false;
      i = skipJsSpace(s, i);
    } else {
      // The closing pipe: only white space may follow.
      return next == s.size();
    }
  }
  return i == s.size();
}

static bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool matchHtmlStart(QStringView line) {
  qsizetype i = upToThreeSpaces(line);
  if (i >= line.size() || line[i] != u'<') return false;
  const QStringView rest = line.mid(i + 1);
  if (rest.startsWith(u"!--")) return true;
  qsizetype j = 0;
  if (j < rest.size() && rest[j] == u'/') ++j;
  // One letter settles the match, since the rest of the tag name may be empty in the pattern; "<3"
  // is refused.
  return j < rest.size() && isAsciiLetter(rest[j]);
}

// The setext underline's character, or none.
std::optional<QChar> matchSetext(QStringView line) {
  // A single character is enough. "---" satisfies matchRule as well, so the order in which a
  // caller asks decides between the two.
  qsizetype i = upToThreeSpaces(line);
  if (i >= line.size() || (line[i] != u'=' && line[i] != u'-')) return std::nullopt;
  const QChar ch = line[i];
  while (i < line.size() && line[i] == ch) ++i;
  while (i < line.size() && isBlankOrTab(line[i].unicode())) ++i;
  if (i != line.size()) return std::nullopt;
  return ch;
}

// Compares the raw start of the line: three spaces followed by a tab don't count.
bool startsIndented(QStringView line) { return line.startsWith(u"    ") || line.startsWith(u'\t'); }

// Looser than matchBullet and matchOrdered in its leading white space and number of digits, but
// stricter after the marker, where a blank is required. "- [x] a" gives indent 0, end 6 and task
// true.
std::optional<ListPrefix> listPrefix(QStringView line) {
  int i = 0;
  while (i < line.size() && isJsSpace(line[i].unicode())) ++i;
  const int indent = i;
  bool numbered = false;
  if (i < line.size() && (line[i] == u'-' || line[i] == u'*' || line[i] == u'+')) {
    ++i;
  } else {
    while (i < line.size() && isAsciiDigit(line[i].unicode())) ++i;
    if (i == indent || i >= line.size() || (line[i] != u'.' && line[i] != u')')) return std::nullopt;
    ++i;
    numbered = true;
  }
  const int gap = i;
  while (i < line.size() && isBlankOrTab(line[i].unicode())) ++i;
  if (i == gap) return std::nullopt;
  bool task = false;
  // The box needs a blank after it. "- [x]" is therefore a plain bullet with end 2, its brackets
  // being text.
  if (i + 3 < line.size() && line[i] == u'[' &&
      (line[i + 1] == u' ' || line[i + 1] == u'x' || line[i + 1] == u'X') && line[i + 2] == u']' &&
      isBlankOrTab(line[i + 3].unicode())) {
    i += 3;
    while (i < line.size() && isBlankOrTab(line[i].unicode())) ++i;
    task = true;
  }
  return ListPrefix{indent, i, numbered, task};
}

// "## a" gives {3, 2}, and "##" alone gives {2, 2}.
std::optional<std::pair<int, int>> headingPrefix(QStringView line) {
  int i = int(upToThreeSpaces(line));
  const int hashes = i;
  while (i < line.size() && line[i] == u'#') ++i;
  const int level = i - hashes;
  if (level < 1 || level > 6) return std::nullopt;
  if (i == line.size()) return std::pair{i, level};
  if (!isBlankOrTab(line[i].unicode())) return std::nullopt;
  while (i < line.size() && isBlankOrTab(line[i].unicode())) ++i;
  return std::pair{i, level};
}

int autolinkLength(QStringView rest) {
  if (!rest.startsWith(u'<')) return 0;
  qsizetype j = 1;
  // Schemes are compared in exact case, and the colon is part of each, so "http:" can't match the
  // start of "https:".
  for (const char16_t* scheme : {u"https:", u"http:", u"mailto:", u"ftp:"}) {
    if (rest.mid(1).startsWith(QStringView(scheme))) {
      j += QStringView(scheme).size();
      break;
    }
  }
  if (j == 1) return 0;
  const qsizetype body = j;
  while (j < rest.size() && !isJsSpace(rest[j].unicode()) && rest[j] != u'<' && rest[j] != u'>') ++j;
  // Fails on an empty address and when the scan stopped at white space, "<" or the end instead of
  // ">". "<https:a>" gives 9, both brackets included.
  if (j == body || j >= rest.size() || rest[j] != u'>') return 0;
  return int(j + 1);
}

int bareUrlLength(QStringView rest) {
  qsizetype j;
  if (rest.startsWith(u"https://"))
    j = 8;
  else if (rest.startsWith(u"http://"))
    j = 7;
  else
    return 0;
  const qsizetype body = j;
  auto excluded = [](char16_t c) {
    return isJsSpace(c) || c == '<' || c == '>' || c == '(' || c == ')' || c == '[' || c == ']';
  };
  while (j < rest.size() && !excluded(rest[j].unicode())) ++j;
  static const QString trailing = QStringLiteral(".,;:!?'\"*_~");
  while (j > body && trailing.contains(rest[j - 1])) --j;
  return j > body ? int(j) : 0;
}

qsizetype matchTask(QStringView text) {
  // The size test comes first because it guards the reads up to text[3]; "[x] a" gives 4.
  if (text.size() < 4 || text[0] != u'[' || !(text[1] == u' ' || text[1] == u'x' || text[1] == u'X') ||
      text[2] != u']' || !isBlankOrTab(text[3].unicode()))
    return -1;
  qsizetype after = 3;
  while (after < text.size() && isBlankOrTab(text[after].unicode())) ++after;
  return after;
}

bool isLinkAddress(QStringView text) {
  qsizetype scheme = 0;
  if (text.startsWith(u"http://"))
    scheme = 7;
  else if (text.startsWith(u"https://"))
    scheme = 8;
  else if (text.startsWith(u"mailto:"))
    scheme = 7;
  // A scheme with nothing after it is no address.
  if (scheme == 0 || text.size() == scheme) return false;
  for (qsizetype i = scheme; i < text.size(); ++i)
    if (isJsSpace(text[i].unicode())) return false;
  return true;
}

}  // namespace md
