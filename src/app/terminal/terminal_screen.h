#pragma once
// The cells a terminal shows: the primary and alternate grids, the scroll-back
// ring of compact lines, per-row damage and the selection with its text. The
// emulator writes into it; views read it.
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

// A colour as a cell keeps it: the default, a palette index or an RGB value.
struct TerminalColor {
  enum Kind : uint8_t { standard = 0, indexed = 1, rgb = 2 };
  uint32_t value = 0;  // kind in the top byte, index or 0xRRGGBB below

  static TerminalColor index(int i) { return {uint32_t(indexed) << 24 | uint32_t(i & 0xff)}; }
  static TerminalColor fromRgb(uint8_t r, uint8_t g, uint8_t b) {
    return {uint32_t(rgb) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b};
  }
  Kind kind() const { return Kind(value >> 24); }
  int paletteIndex() const { return int(value & 0xff); }
  uint32_t rgbValue() const { return value & 0xffffff; }
  bool operator==(const TerminalColor&) const = default;
};

namespace TerminalAttr {
enum : uint16_t {
  bold = 1 << 0,
  italic = 1 << 1,
  underline = 1 << 2,
  doubleUnderline = 1 << 3,
  blink = 1 << 4,
  reverse = 1 << 5,
  strike = 1 << 6,
  wide = 1 << 8,      // the left half of a double-width character
  wideTail = 1 << 9,  // the right half; holds no character of its own
};
constexpr uint16_t styleMask = 0xff;
}  // namespace TerminalAttr

struct TerminalPen {
  TerminalColor fg, bg;
  uint16_t attrs = 0;
  bool operator==(const TerminalPen&) const = default;
};

struct TerminalCell {
  char32_t ch = 0;  // 0 for a blank that was never written
  TerminalColor fg, bg;
  uint32_t attrs = 0;  // 32 bits: a cell of four words is filled and copied in whole stores

  TerminalPen pen() const { return {fg, bg, uint16_t(attrs & TerminalAttr::styleMask)}; }
  bool operator==(const TerminalCell&) const = default;
};

// One screen row. Combining marks are rare, so they sit beside the cells.
struct TerminalRow {
  std::vector<TerminalCell> cells;
  std::vector<std::pair<int, std::u32string>> marks;  // (column, marks after its character)
  bool wrapped = false;                               // continues on the next row (a soft wrap)

  void clear(int columns, TerminalColor bg);
  const std::u32string* marksAt(int column) const;
  void setMarks(int column, std::u32string marks);
  void dropMarks(int from, int to);
};

// A row as the scroll-back stores it: the characters as UTF-8 (a wide
// character's tail as 0xFF), style runs (none when every cell has the default
// style), marks, and no trailing blanks.
struct ScrollLine {
  struct Run {
    uint16_t start;
    uint16_t attrs;
    TerminalColor fg, bg;
  };
  std::string text;
  std::vector<Run> runs;
  std::vector<std::pair<int, std::u32string>> marks;
  bool wrapped = false;

  void pack(const TerminalRow& row);
  void unpack(TerminalRow& row, int columns) const;
  size_t bytes() const;  // heap and inline bytes this line holds

 private:
  void store(const TerminalRow& row);
};

struct TerminalPoint {
  int64_t line = 0;  // counts every line the buffer ever held, dropped ones included
  int column = 0;
  auto operator<=>(const TerminalPoint&) const = default;
};

class TerminalScreen {
 public:
  TerminalScreen(int columns, int rows, int scrollbackLimit);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  bool altScreen() const { return alt_; }
  int scrollbackLimit() const { return limit_; }

  // The rows on screen, of the grid in use.
  TerminalRow& row(int r) { return grid()[slot(r)]; }
  const TerminalRow& row(int r) const { return grid()[slot(r)]; }
  TerminalCell& cell(int r, int c) { return row(r).cells[size_t(c)]; }

  // Scroll-back, oldest first; only the primary grid feeds it.
  int scrollbackCount() const { return count_; }
  const ScrollLine& scrollback(int i) const { return ring_[(first_ + size_t(i)) % size_t(limit_)]; }
  void pushScrollback(const TerminalRow& row);
  bool popScrollback(TerminalRow& into);
  void clearScrollback();
  // Lines dropped from the front of the ring since the start.
  int64_t droppedLines() const { return dropped_; }

  // Every line: scroll-back first, then the screen. A scroll-back line is unpacked into `scratch`.
  int lineCount() const { return count_ + rows_; }
  const TerminalRow& line(int index, TerminalRow& scratch) const;

  // Damage of screen rows since the last take.
  void damage(int row) {
    if (row >= 0 && row < rows_) damaged_[row] = true;
    anyDamage_ = true;
  }
  void damageAll();
  bool hasDamage() const { return anyDamage_; }
  std::vector<int> takeDamage();

  // Rows [top, bottom) move up by n (down for n < 0); rows that come in are blank
  // with `bg`. Rows leaving the top of the primary screen go to the scroll-back.
  void scroll(int top, int bottom, int n, TerminalColor bg);
  // Takes up to n lines back from the scroll-back onto the top of the screen,
  // which grows by them; gives how many.
  int restoreLines(int n);
  // Pushes the first n rows to the scroll-back (primary screen) and removes them.
  void dropTopRows(int n);

  void setAltScreen(bool on);
  void resize(int columns, int rows);
  void eraseAll();

  // Screen and scroll-back lines joined by "\n", trailing blanks of each line left out.
  QString bufferText() const;
  // The text of one line between columns [from, to), trailing blanks left out.
  static QString rowText(const TerminalRow& row, int from, int to);

  // The selection from `anchor` to `head` in the order they were given; columns are cells.
  bool hasSelection() const { return selecting_; }
  void select(TerminalPoint anchor, TerminalPoint head);
  void selectLines(int64_t fromLine, int64_t toLine);
  void selectAll();
  void clearSelection() { selecting_ = false; }
  TerminalPoint selectionStart() const { return std::min(anchor_, head_); }
  TerminalPoint selectionEnd() const { return std::max(anchor_, head_); }
  bool selected(int64_t line, int column) const;
  // Rows that continue on the next (soft wraps) join without a line break.
  QString selectionText() const;
  // The absolute line of a line index (see line()).
  int64_t absoluteLine(int index) const { return dropped_ + index; }

 private:
  std::vector<TerminalRow>& grid() { return alt_ ? altGrid_ : primary_; }
  const std::vector<TerminalRow>& grid() const { return alt_ ? altGrid_ : primary_; }
  // Each grid is a ring: screen row 0 sits at `top`, so a scroll of the whole
  // screen moves the index instead of the rows.
  size_t slot(int r) const {
    const size_t i = (alt_ ? altTop_ : primaryTop_) + size_t(r);
    return i < size_t(rows_) ? i : i - size_t(rows_);
  }
  // Puts both grids back in screen order, for the changes that insert or drop rows.
  void unwind();

  int columns_, rows_, limit_;
  bool alt_ = false;
  std::vector<TerminalRow> primary_, altGrid_;
  size_t primaryTop_ = 0, altTop_ = 0;
  std::vector<ScrollLine> ring_;
  size_t first_ = 0;
  int count_ = 0;
  int64_t dropped_ = 0;
  std::vector<bool> damaged_;
  bool anyDamage_ = true;
  bool selecting_ = false;
  TerminalPoint anchor_, head_;
};
