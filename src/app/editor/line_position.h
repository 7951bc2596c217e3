#pragma once
#include <QString>
#include <QStringView>

// Offsets and line positions in a document's text. Lines and columns count from 1, lines are
// separated by "\n". In a CR LF document the "\r" before a "\n" is part of the break: a
// column past a line's end stops before it, so no offset given out splits a CR LF.

struct LineColumn {
  int line = 1;
  int column = 1;
  friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

// The offset of (line, column). A line past the text's last gives the text's length; the
// column is clamped to the line, so 0 gives the line start and a large one its end.
qsizetype offsetOfLine(QStringView text, int line, int column);

// The line and column of an offset; a negative offset gives (1, 1), one past the text its end.
LineColumn lineColumnOf(QStringView text, qsizetype offset);

// Where the line holding the offset starts (the offset clamped to the text first).
qsizetype lineStartOf(QStringView text, qsizetype offset);
