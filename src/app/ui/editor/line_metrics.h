#pragma once
// The editor's geometry: the width of one character and the height of one visual row of the
// code font, the visual rows each line takes, and the conversions between content heights and
// fractional lines. Content y 0 is the top of the scrolled content; its first line starts 4 px
// down.
#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QString>
#include <array>
#include <vector>

class QPainter;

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
// list is kept, so a long file costs nothing here. Otherwise the counts stand in chunks of a
// few hundred lines, each with its own running sums, and the chunks' totals in Fenwick trees:
// an edit changes its lines in time of those lines and log n, wherever they are in the text.
// A count may be an estimate (of a line not measured since the width changed), which the view
// replaces by the measure as the line comes near.
class RowMap {
 public:
  RowMap() = default;
  static RowMap uniform(qsizetype lines);
  // A count per line: positive measured, negative an estimate of that many rows, 0 one row.
  explicit RowMap(const std::vector<int>& rows);

  qsizetype lineCount() const { return lines_; }
  int rowsOf(qsizetype line) const;
  // The line's count is an estimate.
  bool estimated(qsizetype line) const;
  qsizetype estimatedLines() const { return estimated_; }
  // Rows of the lines before `line` (clamped to 0 .. lineCount).
  qint64 rowsBefore(qsizetype line) const;
  qint64 totalRows() const;
  // The line that holds visual row `row` (clamped to the lines).
  qsizetype lineOfRow(qint64 row) const;
  bool uniformRows() const { return totalRows() == lines_; }

  // Lines [first, first + removed) become as many lines as `rows` has, with those counts: a
  // positive count is measured, a negative one an estimate of that many rows.
  void replace(qsizetype first, qsizetype removed, const std::vector<int>& rows);
  // One line's count, measured (positive) or estimated (negative).
  void set(qsizetype line, int rows);
  // The first estimated line at or after `line`, else the first one above it; -1 when none is.
  qsizetype nextEstimated(qsizetype line) const;
  // Changes whenever a count or the number of lines does; an edit that leaves its line's rows
  // as they were leaves it too.
  quint64 version() const { return version_; }
  // The same lines with the same counts, measured or estimated alike.
  bool operator==(const RowMap& other) const;

 private:
  struct Chunk {
    std::vector<int> rows;    // negative: an estimate
    std::vector<int> before;  // before[i]: rows of the chunk's lines before i; one more at the end
    int estimated = 0;
    void sum();
    int total() const { return before.back(); }
  };
  // Prefix sums over the chunks that a point change updates in log n.
  struct Fenwick {
    std::vector<qint64> tree;  // 1-based
    void build(const std::vector<qint64>& values);
    void add(size_t index, qint64 delta);
    qint64 prefix(size_t count) const;
    // The most leading items whose sum is at most `value`, and what is left of it past them.
    size_t find(qint64 value, qint64* rest) const;
  };
  static constexpr size_t kChunk = 256;
  // Chunk and offset in it of a line (a line past the last: the end of the last chunk).
  std::pair<size_t, qsizetype> locate(qsizetype line) const;
  void materialize();
  void rebuild();
  void touch();

  qsizetype lines_ = 0;
  qsizetype estimated_ = 0;
  std::vector<Chunk> chunks_;  // empty: every line one row
  Fenwick lineTree_;
  Fenwick rowTree_;
  quint64 version_ = 0;
};

// Content y of a 0-based fractional line; the line is clamped to the document.
double topOfLine(const RowMap& rows, double rowHeight, double line);
// The 0-based fractional line at content y: 0 above the first line, the line count below the last.
double lineAtOffset(const RowMap& rows, double rowHeight, double y);

// Numbers drawn from their digits' glyphs, shaped once for a font: the gutter draws a page of
// numbers at each scrolled frame, and shaping each as text was a tenth of the frame.
class NumberGlyphs {
 public:
  // Draws `number` in the painter's pen, right-aligned in `box` and centred in its height as a
  // code row centres its line; false when the font's digits do not lay out one glyph each (the
  // caller draws the text then).
  bool draw(QPainter& p, const QFont& font, const QRectF& box, int number);

 private:
  bool prepare(const QFont& font);
  QFont font_;
  bool prepared_ = false;
  bool usable_ = false;
  QRawFont raw_;
  std::array<quint32, 10> glyphs_{};
  std::array<double, 10> advances_{};
  double baseline_ = 0;
  double height_ = 0;
};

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

  // Visual rows of every line of the controller at a text width, all measured. Only lines
  // longer than a row are laid out, each distinct text once per width.
  RowMap rows(const CodeController& controller, double width, bool wordWrap, int tabSize);
  // The same with the lines longer than a row estimated from their length, which costs no
  // layout: the view measures them as they come near.
  RowMap estimatedRows(const CodeController& controller, double width, int tabSize);
  // The count of one line as rows() has it, and as estimatedRows() has it (negative when it is
  // an estimate).
  int measuredRows(const QString& line, double width, int tabSize);
  int estimatedRows(const QString& line, double width) const;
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
  void wrapAt(double width, int tabSize);
};
