// Feeds random program output to the terminal emulator in random chunks, with
// resizes, selections, pastes and buffer text in between, and checks after each
// step what the views and the selection rely on: rows as wide as the screen,
// wide characters whole, marks and the cursor on the screen, damage in range,
// and the buffer text with one line per row. A second emulator gets each chunk
// in one write, and the two must show the same screen.
#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "terminal/terminal_emulator.h"

namespace {

void fail(const char* what, int row = -1, int column = -1) {
  std::fprintf(stderr, "terminal grid invariant broken: %s (row %d, column %d)\n", what, row, column);
  std::abort();
}

void checkRow(const TerminalRow& row, int columns, int r) {
  if (int(row.cells.size()) != columns) fail("a row of another width", r);
  for (int c = 0; c < columns; ++c) {
    const uint32_t attrs = row.cells[size_t(c)].attrs;
    if ((attrs & TerminalAttr::wide) &&
        (c + 1 >= columns || !(row.cells[size_t(c + 1)].attrs & TerminalAttr::wideTail)))
      fail("a left half alone", r, c);
    if ((attrs & TerminalAttr::wideTail) &&
        (c == 0 || !(row.cells[size_t(c - 1)].attrs & TerminalAttr::wide)))
      fail("a right half alone", r, c);
  }
  for (const auto& [c, marks] : row.marks)
    if (c < 0 || c >= columns || marks.empty()) fail("a mark off the row", r, c);
}

void check(TerminalEmulator& e) {
  TerminalScreen& s = e.screen();
  const int columns = s.columns(), rows = s.rows();
  if (columns != e.columns() || rows != e.rows()) fail("sizes disagree");
  for (int r = 0; r < rows; ++r) checkRow(s.row(r), columns, r);
  const auto cursor = e.cursor();
  if (cursor.row < 0 || cursor.row >= rows || cursor.column < 0 || cursor.column >= columns)
    fail("the cursor off the screen", cursor.row, cursor.column);
  if (s.scrollbackCount() < 0 || s.scrollbackCount() > s.scrollbackLimit())
    fail("scroll-back past its limit");
  for (int r : s.takeDamage())
    if (r < 0 || r >= rows) fail("damage off the screen", r);
}

// Everything a view shows of the screen, and the scroll-back's text.
void same(const TerminalEmulator& a, const TerminalEmulator& b) {
  const TerminalScreen &s = a.screen(), &t = b.screen();
  if (s.columns() != t.columns() || s.rows() != t.rows() || s.scrollbackCount() != t.scrollbackCount())
    fail("the chunks changed the size or the scroll-back");
  if (a.cursor().row != b.cursor().row || a.cursor().column != b.cursor().column)
    fail("the chunks moved the cursor", a.cursor().row, a.cursor().column);
  for (int r = 0; r < s.rows(); ++r) {
    const TerminalRow &x = s.row(r), &y = t.row(r);
    if (x.wrapped != y.wrapped) fail("the chunks changed a soft wrap", r);
    for (int c = 0; c < s.columns(); ++c) {
      const std::u32string *m = x.marksAt(c), *n = y.marksAt(c);
      if (!(x.cells[size_t(c)] == y.cells[size_t(c)]) || bool(m) != bool(n) || (m && *m != *n))
        fail("the chunks changed a cell", r, c);
    }
  }
  if (a.bufferText() != b.bufferText()) fail("the chunks changed the scroll-back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // At one column a double-width line has no cell at all in libvterm, and where
  // its text goes then depends on libvterm's own runs: the two emulators are
  // compared only on screens of two columns or more.
  const bool compare = in.ConsumeBool();
  const int narrowest = compare ? 2 : 1;
  const int columns = in.ConsumeIntegralInRange(narrowest, 120), rows = in.ConsumeIntegralInRange(1, 40);
  const int scrollback = in.ConsumeIntegralInRange(0, 64);
  TerminalEmulator e(columns, rows, scrollback), whole(columns, rows, scrollback);
  QByteArray answers, wholeAnswers;
  e.onOutput = [&](const QByteArray& b) { answers += b; };
  whole.onOutput = [&](const QByteArray& b) { wholeAnswers += b; };
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 15)) {
      case 0: {
        const int c = in.ConsumeIntegralInRange(narrowest, 160), r = in.ConsumeIntegralInRange(1, 60);
        e.resize(c, r);
        whole.resize(c, r);
        break;
      }
      case 1: {
        // Points as a view makes them: a line on screen or in the scroll-back, a
        // column up to the width; they stay while the screen scrolls and resizes.
        TerminalScreen& s = e.screen();
        const int64_t first = s.absoluteLine(0), last = s.absoluteLine(s.lineCount() - 1);
        const TerminalPoint anchor{in.ConsumeIntegralInRange(first - 2, last + 2),
                                   in.ConsumeIntegralInRange(0, s.columns())};
        const TerminalPoint head{in.ConsumeIntegralInRange(first - 2, last + 2),
                                 in.ConsumeIntegralInRange(0, s.columns())};
        s.select(anchor, head);
        (void)s.selectionText();
        break;
      }
      case 2: {
        const QString text = e.bufferText();
        if (text.count(u'\n') + 1 != e.screen().lineCount()) fail("buffer text without a line per row");
        (void)e.screen().selectionText();
        break;
      }
      case 3: {
        const QString text = QString::fromUtf8(in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 16)));
        e.paste(text);
        whole.paste(text);
        break;
      }
      case 4:
        if (in.ConsumeBool()) {
          e.clearScrollback();
          whole.clearScrollback();
        } else {
          e.clearScreen();
          whole.clearScreen();
        }
        break;
      default: {
        const std::string chunk = in.ConsumeBytesAsString(in.ConsumeIntegralInRange(1, 64));
        whole.write(QByteArrayView(chunk.data(), qsizetype(chunk.size())));
        for (size_t at = 0; at < chunk.size();) {
          const size_t k = std::min(chunk.size() - at, in.ConsumeIntegralInRange<size_t>(1, 8));
          e.write(QByteArrayView(chunk.data() + at, qsizetype(k)));
          at += k;
        }
        break;
      }
    }
    check(e);
    if (compare) {
      same(e, whole);
      if (answers != wholeAnswers) fail("the chunks changed the answers");
    }
  }
  e.screen().selectAll();
  (void)e.screen().selectionText();
  return 0;
}
