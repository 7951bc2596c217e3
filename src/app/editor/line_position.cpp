/*
 * Converts between offsets and line and column pairs by searching the text for "\n" on each call,
 * with no line index kept between calls.
 */
#include "editor/line_position.h"

#include <algorithm>

namespace {

// The end of the line that starts at `start`, before its "\n" or "\r\n".
qsizetype contentEnd(QStringView text, qsizetype start) {
  const qsizetype lf = text.indexOf(u'\n', start);
  if (lf < 0) return text.size();
  return lf > start && text[lf - 1] == u'\r' ? lf - 1 : lf;
}

}  // namespace

qsizetype offsetOfLine(QStringView text, int line, int column) {
  qsizetype start = 0;
  for (int i = 1; i < line; ++i) {
    const qsizetype lf = text.indexOf(u'\n', start);
    if (lf < 0) return text.size();
    start = lf + 1;
  }
  const qsizetype length = contentEnd(text, start) - start;
  return start + std::clamp<qsizetype>(qsizetype(column) - 1, 0, length);
}

LineColumn lineColumnOf(QStringView text, qsizetype offset) {
  if (offset < 0) return {};
  offset = std::min(offset, text.size());
  const QStringView head = text.first(offset);
  const qsizetype lastBreak = offset > 0 ? head.lastIndexOf(u'\n') : -1;
  return {int(head.count(u'\n')) + 1, int(offset - lastBreak)};
}

qsizetype lineStartOf(QStringView text, qsizetype offset) {
  offset = std::clamp<qsizetype>(offset, 0, text.size());
  // A search from -1 would start at the last character, so offset 0 returns first.
  if (offset == 0) return 0;
  return text.lastIndexOf(u'\n', offset - 1) + 1;
}
