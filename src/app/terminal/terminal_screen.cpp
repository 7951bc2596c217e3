/*
 * Holds the text a terminal shows, as live cells and as packed history. Writers change rows
 * through the grid in use. A scroll that starts at the top of the primary grid packs the leaving
 * rows into a ring of ScrollLine, which line() and popScrollback() unpack again. Both grids share
 * rows_ and columns_, so every change of size must treat them alike, and unwind() has to run
 * before rows are inserted or erased by plain index. Line numbers in the selection are absolute,
 * dropped_ plus index, so a selection stays on its text while lines scroll or fall off the ring.
 */
#include "terminal/terminal_screen.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

void TerminalRow::clear(int columns, TerminalColor bg) {
  if (bg.value == 0 && cells.size() == size_t(columns)) {
    // A default blank is all zero bits: one memset instead of a store per cell.
    static_assert(std::is_trivially_copyable_v<TerminalCell>);
    std::memset(static_cast<void*>(cells.data()), 0, cells.size() * sizeof(TerminalCell));
  } else {
    TerminalCell blank;
    blank.bg = bg;
    cells.assign(size_t(columns), blank);
  }
  marks.clear();
  wrapped = false;
}

const std::u32string* TerminalRow::marksAt(int column) const {
  for (const auto& [c, m] : marks)
    if (c == column) return &m;
  return nullptr;
}

// Replaces the entry of a column that has one, so a column has at most one entry here and
// marksAt() can stop at its first match.
void TerminalRow::setMarks(int column, std::u32string m) {
  for (auto& [c, existing] : marks)
    if (c == column) {
      existing = std::move(m);
      return;
    }
  marks.emplace_back(column, std::move(m));
}

// The range is half open: a mark at `from` goes, one at `to` stays.
void TerminalRow::dropMarks(int from, int to) {
  if (marks.empty()) return;
  std::erase_if(marks, [&](const auto& m) { return m.first >= from && m.first < to; });
}

namespace {

// Writes one to four bytes and returns the place after them; the caller provides the room. U+20AC
// becomes e2 82 ac. No code point up to U+10FFFF gives a byte of 0xff, which leaves that value
// free to stand for a wide character's tail.
char* putUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = char(c);
  } else if (c < 0x800) {
    *out++ = char(0xc0 | (c >> 6));
    *out++ = char(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    *out++ = char(0xe0 | (c >> 12));
    *out++ = char(0x80 | ((c >> 6) & 0x3f));
    *out++ = char(0x80 | (c & 0x3f));
  } else {
    *out++ = char(0xf0 | (c >> 18));
    *out++ = char(0x80 | ((c >> 12) & 0x3f));
    *out++ = char(0x80 | ((c >> 6) & 0x3f));
    *out++ = char(0x80 | (c & 0x3f));
  }
  return out;
}

}  // namespace

void ScrollLine::pack(const TerminalRow& row) {
  store(row);
  // A slot of the ring keeps its buffers for the next line, but not the room of
  // a line far longer than the one it holds now: the ring's size follows what
  // it holds instead of the longest lines it ever held.
  if (text.capacity() > 2 * text.size() + 32) text.shrink_to_fit();
  // With one run in use, room for up to six is kept; a seventh makes the buffer shrink.
  if (runs.capacity() > 2 * runs.size() + 4) runs.shrink_to_fit();
}

void ScrollLine::store(const TerminalRow& row) {
  text.clear();
  runs.clear();
  // Assigns when either side has marks, so stale ones from the slot's previous line are cleared,
  // and the usual case of none on both sides costs nothing.
  if (!marks.empty() || !row.marks.empty()) marks = row.marks;
  wrapped = row.wrapped;
  const TerminalCell* cells = row.cells.data();
  int end = int(row.cells.size());
  // Trailing cells that were never written and carry no colour take no room.
  while (end > 0) {
    const TerminalCell& c = cells[end - 1];
    // The attributes that show even on a blank. Bold, italic or blink alone do not keep a trailing
    // blank; a wide tail is kept so its character still spans two columns.
    constexpr uint16_t shows = TerminalAttr::underline | TerminalAttr::doubleUnderline |
                               TerminalAttr::reverse | TerminalAttr::strike | TerminalAttr::wideTail;
    if ((c.ch != 0 && c.ch != U' ') || c.bg.value != 0 || (c.attrs & shows) != 0) break;
    --end;
  }
  // A blank line ends here with no text and no runs, but its marks and wrap flag are already set.
  if (end == 0) return;

  // A cell is four words, taken in one load: the character, then its style.
  using Words = uint32_t __attribute__((vector_size(16)));
  static_assert(sizeof(TerminalCell) == sizeof(Words));
  auto load = [&](int i) {
    Words w;
    std::memcpy(&w, &cells[i], sizeof w);
    return w;
  };

  // Most lines are ASCII in one style. They are copied a byte per cell while a
  // branch-free look checks that they are, which gives up at the first change.
  text.resize(size_t(end));
  const TerminalCell& first = cells[0];
  {
    // `seen` gathers the OR of all characters in word 0 and any difference from the first cell's
    // style in the others. A first cell that is a wide tail would match itself, so its bit is
    // seeded here to force the general pass.
    Words style = load(0), seen = {0, 0, 0, first.attrs & TerminalAttr::wideTail};
    style[0] = 0;
    char* out = text.data();
    int i = 0;
    for (; i < end; ++i) {
      seen |= load(i) ^ style;
      const char32_t ch = cells[i].ch;
      out[i] = ch ? char(ch) : ' ';
      // Tested once per 16 cells to keep the loop cheap; the check after the loop covers the
      // remainder. Bytes copied from a line that fails are replaced by the general pass.
      if ((i & 15) == 15 && (seen[0] >= 0x80 || (seen[1] | seen[2] | seen[3]) != 0)) break;
    }
    if (i == end && seen[0] < 0x80 && (seen[1] | seen[2] | seen[3]) == 0) {
      // One run from column 0 covers the whole line; the default style needs none.
      if (first.fg.value != 0 || first.bg.value != 0 || first.attrs != 0)
        runs.push_back({0, uint16_t(first.attrs), first.fg, first.bg});
      return;
    }
  }

  // Any other line in one pass, into buffers that are then copied at their size.
  thread_local std::string bytes;
  thread_local std::vector<Run> changes;
  // Four bytes is the longest UTF-8 form, so putUtf8() cannot run past the end.
  bytes.resize(size_t(end) * 4);
  changes.clear();
  bool styled = false;  // a line all in the default style keeps no runs
  char* out = bytes.data();
  Words before = {};
  for (int i = 0; i < end; ++i) {
    const TerminalCell& c = cells[i];
    const Words cell = load(i);
    const Words diff = cell ^ before;
    // The first cell opens a run even in the default style, so runs[0] starts at column 0 and
    // unpack() finds a style for every column. Styles A A B B B A give runs starting at 0, 2 and
    // 5. The wide and tail bits count as style too, so a wide character splits runs.
    if (i == 0 || (diff[1] | diff[2] | diff[3]) != 0) {
      changes.push_back({uint16_t(i), uint16_t(c.attrs), c.fg, c.bg});
      styled = styled || (cell[1] | cell[2] | cell[3]) != 0;
    }
    before = cell;
    if (c.attrs & TerminalAttr::wideTail)
      *out++ = char(0xff);
    else if (c.ch < 0x80)
      *out++ = c.ch ? char(c.ch) : ' ';
    else
      out = putUtf8(out, c.ch);
  }
  text.assign(bytes.data(), size_t(out - bytes.data()));
  if (styled) runs.assign(changes.begin(), changes.end());  // a fresh line gets room for its runs and no more
}

// Rebuilds a row of exactly `columns` cells: longer text is cut and shorter text leaves default
// blanks. Each stored character or tail byte fills one column. Never-written cells between
// characters were stored as spaces and come back as spaces, while the trimmed ones come back as 0.
void ScrollLine::unpack(TerminalRow& row, int columns) const {
  row.clear(columns, {});
  row.wrapped = wrapped;
  size_t run = 0;
  int column = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end && column < columns) {
    char32_t c;
    // The tail must be tested first, since the last branch would take 0xff for a four-byte lead
    // and swallow the bytes after it.
    if (*p == 0xff) {
      c = 0;
      ++p;
    } else if (*p < 0x80) {
      c = *p++;
    } else if (*p < 0xe0) {
      c = char32_t(p[0] & 0x1f) << 6 | (p[1] & 0x3f);
      p += 2;
    } else if (*p < 0xf0) {
      c = char32_t(p[0] & 0x0f) << 12 | char32_t(p[1] & 0x3f) << 6 | (p[2] & 0x3f);
      p += 3;
    } else {
      c = char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3f) << 12 | char32_t(p[2] & 0x3f) << 6 |
          (p[3] & 0x3f);
      p += 4;
    }
    while (run + 1 < runs.size() && runs[run + 1].start <= column) ++run;
    TerminalCell& cell = row.cells[size_t(column)];
    cell.ch = c;
    // Without runs the cell keeps the default style that clear() gave it.
    if (!runs.empty()) {
      cell.attrs = runs[run].attrs;
      cell.fg = runs[run].fg;
      cell.bg = runs[run].bg;
    }
    ++column;
  }
  // A line stored wider than it comes back loses a wide character its edge cuts.
  if (column == columns && columns > 0 && (row.cells[size_t(columns - 1)].attrs & TerminalAttr::wide)) {
    row.cells[size_t(columns - 1)].ch = 0;
    row.cells[size_t(columns - 1)].attrs &= ~uint32_t(TerminalAttr::wide);
  }
  for (const auto& m : marks)
    if (m.first < columns) row.marks.push_back(m);
}

// Counts capacity rather than size, since a reused slot can hold more room than its line needs.
size_t ScrollLine::bytes() const {
  size_t n = sizeof(ScrollLine);
  if (text.capacity() > 15) n += text.capacity() + 1;  // beyond the short-string buffer
  n += runs.capacity() * sizeof(Run);
  n += marks.capacity() * sizeof(marks[0]);
  for (const auto& m : marks) n += m.second.capacity() * sizeof(char32_t);
  return n;
}

// At least one row and one column exist whatever is asked for; a limit of 0 or less means no
// scroll-back.
TerminalScreen::TerminalScreen(int columns, int rows, int scrollbackLimit)
    : columns_(std::max(1, columns)), rows_(std::max(1, rows)), limit_(std::max(0, scrollbackLimit)) {
  primary_.resize(size_t(rows_));
  for (auto& r : primary_) r.clear(columns_, {});
  altGrid_ = primary_;
  damaged_.assign(size_t(rows_), true);
}

// Appends the newest line. With a limit of 3 and a full ring starting at slot 0, the new line
// overwrites slot 0, first_ becomes 1 and dropped_ grows by one, so the line after the lost one is
// now the oldest.
void TerminalScreen::pushScrollback(const TerminalRow& row) {
  if (limit_ == 0) return;
  if (count_ < limit_) {
    // first_ leaves 0 only once the ring has all limit_ slots, so a slot not yet made is exactly
    // ring_.size() and emplace_back() creates the right one.
    const size_t slot = (first_ + size_t(count_)) % size_t(limit_);
    if (slot >= ring_.size())
      ring_.emplace_back().pack(row);
    else
      ring_[slot].pack(row);  // a slot freed by a pop, its buffers kept
    ++count_;
    return;
  }
  // Full: the oldest line's slot takes the new one, keeping its buffers.
  ring_[first_].pack(row);
  first_ = (first_ + 1) % size_t(limit_);
  ++dropped_;
  // The next slots were last touched a whole ring ago: ask for them before they are needed.
  const size_t ahead = first_ + 1 < size_t(limit_) ? first_ + 1 : 0;
  __builtin_prefetch(&ring_[ahead], 1);
  __builtin_prefetch(ring_[first_].text.data(), 1);
}

// Takes the newest line. dropped_ stays as it is, because the line leaves from the back and the
// absolute numbers of the others do not move.
bool TerminalScreen::popScrollback(TerminalRow& into) {
  if (count_ == 0) return false;
  scrollback(count_ - 1).unpack(into, columns_);
  --count_;
  return true;
}

void TerminalScreen::clearScrollback() {
  dropped_ += count_;
  ring_.clear();
  first_ = 0;
  count_ = 0;
  anyDamage_ = true;
}

// The result may refer to `scratch`, so it holds only until the next call with the same scratch or
// the next change to the screen.
const TerminalRow& TerminalScreen::line(int index, TerminalRow& scratch) const {
  if (index >= count_) return row(index - count_);
  scrollback(index).unpack(scratch, columns_);
  return scratch;
}

void TerminalScreen::damageAll() {
  std::fill(damaged_.begin(), damaged_.end(), true);
  anyDamage_ = true;
}

// Gives the rows in ascending order and resets them. The list can be empty although hasDamage()
// was true, for instance after clearScrollback().
std::vector<int> TerminalScreen::takeDamage() {
  std::vector<int> rows;
  for (int r = 0; r < rows_; ++r)
    if (damaged_[size_t(r)]) {
      rows.push_back(r);
      damaged_[size_t(r)] = false;
    }
  anyDamage_ = false;
  return rows;
}

void TerminalScreen::scroll(int top, int bottom, int n, TerminalColor bg) {
  top = std::clamp(top, 0, rows_);
  bottom = std::clamp(bottom, top, rows_);
  const int height = bottom - top;
  if (n == 0 || height == 0) return;
  const int k = std::min(std::abs(n), height);
  size_t& ringTop = alt_ ? altTop_ : primaryTop_;
  if (n > 0) {
    // Must come before the rows are cleared or swapped. A region that starts at row 0 but ends
    // above the last row feeds the scroll-back as well.
    if (top == 0 && !alt_)
      for (int i = 0; i < k; ++i) pushScrollback(row(i));
    if (height == rows_) {
      // The leaving rows, cleared, come back in at the bottom.
      for (int i = 0; i < k; ++i) row(i).clear(columns_, bg);
      // With 24 rows and k = 1, old row 1 becomes row 0 and the row just cleared is found at row
      // 23.
      ringTop = (ringTop + size_t(k)) % size_t(rows_);
    } else {
      // Within margins: rows move up the region; the last k are left over and cleared.
      for (int i = top; i < bottom - k; ++i) std::swap(row(i), row(i + k));
      for (int i = bottom - k; i < bottom; ++i) row(i).clear(columns_, bg);
    }
  } else {
    if (height == rows_) {
      // Steps the top back by k, so the last k rows turn up at the top. They are cleared below,
      // after the move, as row(i) depends on the new top.
      ringTop = (ringTop + size_t(rows_ - k)) % size_t(rows_);
    } else {
      // Runs from the bottom up so that each row moves by k only once.
      for (int i = bottom - 1; i >= top + k; --i) std::swap(row(i), row(i - k));
    }
    for (int i = top; i < top + k; ++i) row(i).clear(columns_, bg);
  }
  std::fill(damaged_.begin() + top, damaged_.begin() + bottom, true);
  anyDamage_ = true;
}

// Afterwards screen row r is element r of both vectors. It needs rows_ to match the vectors' size,
// so callers run it before changing either.
void TerminalScreen::unwind() {
  std::rotate(primary_.begin(), primary_.begin() + ptrdiff_t(primaryTop_), primary_.end());
  std::rotate(altGrid_.begin(), altGrid_.begin() + ptrdiff_t(altTop_), altGrid_.end());
  primaryTop_ = altTop_ = 0;
}

int TerminalScreen::restoreLines(int n) {
  unwind();
  int done = 0;
  while (done < n && count_ > 0) {
    TerminalRow r;
    popScrollback(r);
    r.cells.resize(size_t(columns_));
    // The newest line is popped first and each next one goes above it: from A B C, two lines come
    // back as B, C on top of the screen.
    primary_.insert(primary_.begin(), std::move(r));
    ++done;
  }
  rows_ += done;
  // The alternate grid grows at the bottom by as many rows, since slot() wraps both grids at
  // rows_; the loop below gives the new rows their cells.
  altGrid_.resize(size_t(rows_));
  for (auto& r : altGrid_)
    if (int(r.cells.size()) != columns_) r.clear(columns_, {});
  damaged_.assign(size_t(rows_), true);
  anyDamage_ = true;
  return done;
}

void TerminalScreen::dropTopRows(int n) {
  // At least one row stays.
  n = std::clamp(n, 0, rows_ - 1);
  if (n == 0) return;
  unwind();
  for (int i = 0; i < n; ++i) pushScrollback(primary_[size_t(i)]);
  primary_.erase(primary_.begin(), primary_.begin() + n);
  // The alternate grid loses the same number of rows from its top, without saving them.
  altGrid_.erase(altGrid_.begin(), altGrid_.begin() + n);
  rows_ -= n;
  damaged_.assign(size_t(rows_), true);
  anyDamage_ = true;
}

// The alternate grid starts blank at each entry; the primary one is left untouched and reappears
// on return.
void TerminalScreen::setAltScreen(bool on) {
  if (alt_ == on) return;
  alt_ = on;
  if (on)
    for (auto& r : altGrid_) r.clear(columns_, {});
  damageAll();
}

void TerminalScreen::eraseAll() {
  for (auto& r : grid()) r.clear(columns_, {});
  damageAll();
}

// Does not reflow: rows are cut or padded at the right, and added or removed at the bottom, with
// nothing sent to the scroll-back. columns_ is set only after the loop, which still compares with
// the old width.
void TerminalScreen::resize(int columns, int rows) {
  columns = std::max(1, columns);
  rows = std::max(1, rows);
  unwind();
  for (auto* g : {&primary_, &altGrid_}) {
    for (auto& r : *g) {
      TerminalCell blank;
      r.cells.resize(size_t(columns), blank);
      // A wide character cut in half at the new edge goes.
      if (!r.cells.empty() && (r.cells.back().attrs & TerminalAttr::wide)) r.cells.back() = blank;
      r.dropMarks(columns, INT32_MAX);
      // At a new width the text no longer meets the edge where it wrapped.
      if (columns != columns_) r.wrapped = false;
    }
    TerminalRow blankRow;
    blankRow.clear(columns, {});
    g->resize(size_t(rows), blankRow);
  }
  columns_ = columns;
  rows_ = rows;
  damaged_.assign(size_t(rows_), true);
  anyDamage_ = true;
}

// lastText is the length of `out` after the last non-blank character and its marks, so the final
// truncate removes only trailing blanks. A row with no text gives an empty string.
QString TerminalScreen::rowText(const TerminalRow& row, int from, int to) {
  QString out;
  to = std::min(to, int(row.cells.size()));
  int lastText = -1;
  for (int c = std::max(0, from); c < to; ++c) {
    const TerminalCell& cell = row.cells[size_t(c)];
    if (cell.attrs & TerminalAttr::wideTail) continue;
    const char32_t ch = cell.ch ? cell.ch : U' ';
    out.append(QString::fromUcs4(&ch, 1));
    if (const auto* m = row.marks.empty() ? nullptr : row.marksAt(c))
      out.append(QString::fromUcs4(m->data(), qsizetype(m->size())));
    if (ch != U' ') lastText = int(out.size());
  }
  out.truncate(std::max(0, lastText));
  return out;
}

// Soft-wrapped rows get a line break here too, unlike in selectionText().
QString TerminalScreen::bufferText() const {
  QString out;
  TerminalRow scratch;
  for (int i = 0; i < lineCount(); ++i) {
    if (i) out.append(u'\n');
    out.append(rowText(line(i, scratch), 0, columns_));
  }
  return out;
}

void TerminalScreen::select(TerminalPoint anchor, TerminalPoint head) {
  anchor_ = anchor;
  head_ = head;
  // Equal ends select nothing, since the end is exclusive.
  selecting_ = anchor != head;
  anyDamage_ = true;
  damageAll();
}

void TerminalScreen::selectLines(int64_t fromLine, int64_t toLine) {
  // The end column is one past the last cell, which takes in the whole last line.
  select({std::min(fromLine, toLine), 0}, {std::max(fromLine, toLine), columns_});
}

void TerminalScreen::selectAll() { selectLines(dropped_, dropped_ + lineCount() - 1); }

bool TerminalScreen::selected(int64_t line, int column) const {
  if (!selecting_) return false;
  const TerminalPoint p{line, column};
  return p >= selectionStart() && p < selectionEnd();
}

QString TerminalScreen::selectionText() const {
  if (!selecting_) return {};
  const TerminalPoint from = selectionStart(), to = selectionEnd();
  QString out;
  TerminalRow scratch;
  // Lines already dropped are skipped; the first one still held is then taken from column 0.
  for (int64_t l = std::max(from.line, dropped_); l <= to.line; ++l) {
    const int64_t index = l - dropped_;
    if (index >= lineCount()) break;
    const TerminalRow& r = line(int(index), scratch);
    const int c0 = l == from.line ? from.column : 0;
    const int c1 = l == to.line ? to.column : columns_;
    // The last line is left to rowText(), which stops at the selection's end column.
    if (r.wrapped && l != to.line) {
      // A soft wrap: the row's text runs on without a break and keeps its blanks.
      QString t;
      for (int c = c0; c < columns_; ++c) {
        const TerminalCell& cell = r.cells[size_t(c)];
        if (cell.attrs & TerminalAttr::wideTail) continue;
        const char32_t ch = cell.ch ? cell.ch : U' ';
        t.append(QString::fromUcs4(&ch, 1));
        if (const auto* m = r.marks.empty() ? nullptr : r.marksAt(c))
          t.append(QString::fromUcs4(m->data(), qsizetype(m->size())));
      }
      out.append(t);
      continue;
    }
    out.append(rowText(r, c0, c1));
    if (l != to.line) out.append(u'\n');
  }
  return out;
}
