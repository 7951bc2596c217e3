#pragma once
// The editor's geometry: the width of one character and the height of one visual row of the
// code font, the visual rows each line takes, and the conversions between content heights and
// fractional lines. Content y 0 is the top of the scrolled content; its first line starts 4 px
// down.
#include <QFont>
#include <QHash>
#include <QString>
#include <vector>

class CodeController;

inline constexpr double kContentTopPadding = 4;
inline constexpr double kTextLeftPadding = 8;

// A line is laid out and drawn up to this many characters, then a marker: shaping a line of
// megabytes at every keystroke held the window, and no one reads that far along one row. The
// text, the caret, selection, search and copy keep the whole line.
inline constexpr qsizetype kShownLineChars = 5000;

// How much of a line is laid out: all of it up to the bound, else the bound moved back so that
// no surrogate pair or combining mark is split.
qsizetype shownLength(QStringView text, qsizetype bound = kShownLineChars);

// The code font at a size: JetBrains Mono and its fallbacks.
QFont codeFont(double fontSize);

// Visual rows per line with their running sums. Without wrap every line has one row and no
// list is kept, so a long file costs nothing here.
class RowMap {
 public:
  RowMap() = default;
  static RowMap uniform(qsizetype lines);
  explicit RowMap(std::vector<int> rows);

  qsizetype lineCount() const { return lines_; }
  int rowsOf(qsizetype line) const;
  // Rows of the lines before `line` (clamped to 0 .. lineCount).
  qint64 rowsBefore(qsizetype line) const;
  qint64 totalRows() const { return rowsBefore(lines_); }
  // The line that holds visual row `row` (clamped to the lines).
  qsizetype lineOfRow(qint64 row) const;
  bool uniformRows() const { return sums_.empty(); }
  bool operator==(const RowMap&) const = default;

 private:
  qsizetype lines_ = 0;
  std::vector<qint64> sums_;  // sums_[i]: rows before line i; one more entry at the end
};

// Content y of a 0-based fractional line; the line is clamped to the document.
double topOfLine(const RowMap& rows, double rowHeight, double line);
// The 0-based fractional line at content y: 0 above the first line, the line count below the last.
double lineAtOffset(const RowMap& rows, double rowHeight, double y);

class LineMetrics {
 public:
  // Measures when the size or line height differ from the last measurement; true when it did.
  bool measure(double fontSize, double lineHeight);
  // The fonts of the system changed: the next measure() measures again.
  void forget() { measured_ = false; }

  double charWidth() const { return charWidth_; }
  // The measured row height, else font size x line height.
  double rowHeight() const { return rowHeight_ > 0 ? rowHeight_ : fontSize_ * lineHeight_; }
  const QFont& font() const { return font_; }
  // How many characters of the font one row of `width` holds, at least one.
  int columns(double width) const;

  // Visual rows of every line of the controller at a text width. Only lines longer than a row
  // are laid out, each distinct text once per width.
  RowMap rows(const CodeController& controller, double width, bool wordWrap, int tabSize);
  double wrapWidth() const { return wrapWidth_; }
  // Laid-out lines of one text at a width (at least 1).
  int wrappedRows(const QString& text, double width, int tabSize) const;

 private:
  bool measured_ = false;
  double fontSize_ = 14;
  double lineHeight_ = 1.55;
  double charWidth_ = 8;
  double rowHeight_ = 0;
  QFont font_;
  double wrapWidth_ = 0;
  int wrapTab_ = 0;
  QHash<QString, int> wrapRows_;
};
