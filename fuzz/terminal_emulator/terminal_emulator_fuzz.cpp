// Feeds random program output to the terminal emulator in random chunks, with
// resizes, selections, pastes and buffer text in between, and checks after each
// step what the views and the selection rely on: rows as wide as the screen,
// wide characters whole, marks and the cursor on the screen, damage in range,
// and the buffer text with one line per row.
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int columns = in.ConsumeIntegralInRange(1, 120), rows = in.ConsumeIntegralInRange(1, 40);
  TerminalEmulator e(columns, rows, in.ConsumeIntegralInRange(0, 64));
  QByteArray answers;
  e.onOutput = [&](const QByteArray& b) { answers += b; };
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 15)) {
      case 0:
        e.resize(in.ConsumeIntegralInRange(1, 160), in.ConsumeIntegralInRange(1, 60));
        break;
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
      case 3:
        e.paste(QString::fromUtf8(in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 16))));
        break;
      case 4:
        in.ConsumeBool() ? e.clearScrollback() : e.clearScreen();
        break;
      default: {
        const std::string chunk = in.ConsumeBytesAsString(in.ConsumeIntegralInRange(1, 64));
        e.write(QByteArrayView(chunk.data(), qsizetype(chunk.size())));
        break;
      }
    }
    check(e);
  }
  e.screen().selectAll();
  (void)e.screen().selectionText();
  return 0;
}
