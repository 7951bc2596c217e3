#pragma once
// The line tests of the block parser. Each answers what its ECMAScript
// pattern answers on a line (without its line feed), groups included.

#include <QString>
#include <QStringView>
#include <optional>
#include <utility>

namespace md {

struct Fence {
  qsizetype indent = 0;
  QChar ch;
  qsizetype length = 0;
  QString language;
};

struct Heading {
  int level = 0;
  QString text;
};

struct ListLine {
  qsizetype indent = 0;     // characters of indentation
  qsizetype markerEnd = 0;  // after the marker (with an ordered item's delimiter)
  qsizetype textStart = 0;  // after the gap
  bool ordered = false;
};

// ^( {0,3})(`{3,}|~{3,})[ \t]*([^`\s]*)[^`]*$
std::optional<Fence> matchFence(QStringView line);
// ^ {0,3}(#{1,6})(?:[ \t]+|$)(.*?)(?:[ \t]+#+[ \t]*)?$ (text: group 2)
std::optional<Heading> matchHeading(QStringView line);
// ^ {0,3}((\*[ \t]*){3,}|(-[ \t]*){3,}|(_[ \t]*){3,})$
bool matchRule(QStringView line);
// ^ {0,3}>[ \t]? : the match's length, or -1.
qsizetype matchQuote(QStringView line);
// ^([ \t]*)([-*+])([ \t]+|$)(.*)$
std::optional<ListLine> matchBullet(QStringView line);
// ^([ \t]*)(\d{1,9})([.)])([ \t]+|$)(.*)$
std::optional<ListLine> matchOrdered(QStringView line);
bool isBulletItem(QStringView line);
bool isListLine(QStringView line);
// ^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$
bool matchTableDivider(QStringView line);
// ^ {0,3}<(/?[a-zA-Z][a-zA-Z0-9-]*|!--)
bool matchHtmlStart(QStringView line);
// ^ {0,3}(=+|-+)[ \t]*$ : the underline's character.
std::optional<QChar> matchSetext(QStringView line);
bool startsIndented(QStringView line);
// ^\[([ xX])\][ \t]+ on an item's text: the match's length, or -1.
qsizetype matchTask(QStringView text);

struct ListPrefix {
  int indent = 0;
  int end = 0;
  bool numbered = false;
  bool task = false;
};
// ^(\s*)([-*+]|\d+[.)])[ \t]+(\[[ xX]\][ \t]+)?
std::optional<ListPrefix> listPrefix(QStringView line);
// ^ {0,3}#{1,6}[ \t]+|^ {0,3}#{1,6}$ : the prefix's length and its level.
std::optional<std::pair<int, int>> headingPrefix(QStringView line);

// ^<((?:https?|mailto|ftp):[^\s<>]+)> : the match's length, or 0.
int autolinkLength(QStringView rest);
// ^https?:\/\/[^\s<>()\[\]]*[^\s<>()\[\].,;:!?'"*_~] : the match's length, or 0.
int bareUrlLength(QStringView rest);
// ^(https?://|mailto:)\S+$
bool isLinkAddress(QStringView text);

}  // namespace md
