/*
 * Feeds byte streams straight into a TerminalEmulator and checks the cells, text, cursor,
 * scroll-back and replies that come out. For the first group tmux is the judge: it gets the same
 * bytes, its capture is written into a second emulator, and the two grids are compared cell by
 * cell for several write sizes. The other tests spell out the expected result, in several places
 * because tmux draws or captures the case differently. The table-driven tests build a new emulator
 * for each case, so no mode, pen or cursor position carries over; only the tmux instance is
 * shared.
 */
#include "terminal/terminal_emulator.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>

#include "tmux_reference.h"

namespace {

// Cuts the bytes without regard to characters or escape sequences, so the emulator has to carry
// half-read ones from write to write. Ten bytes in chunks of 7 go as 7 and 3. `chunk` must be
// above zero or the loop does not end.
void feed(TerminalEmulator& e, const QByteArray& bytes, qsizetype chunk) {
  for (qsizetype i = 0; i < bytes.size(); i += chunk)
    e.write(QByteArrayView(bytes.constData() + i, std::min(chunk, bytes.size() - i)));
}

// A cell with no character reads as a space, so a cell that was never written equals one that
// holds a blank. Marks follow their base character.
QString cellText(const TerminalRow& row, int c) {
  const TerminalCell& cell = row.cells[size_t(c)];
  QString s = cell.ch ? QString::fromUcs4(&cell.ch, 1) : QStringLiteral(" ");
  if (const auto* m = row.marksAt(c)) s += QString::fromUcs4(m->data(), qsizetype(m->size()));
  return s;
}

// "x fg=01000001 bg=0 attrs=1": one cell, enough to see what differs.
std::string describe(const TerminalRow& row, int c) {
  const TerminalCell& cell = row.cells[size_t(c)];
  return QStringLiteral("'%1' fg=%2 bg=%3 attrs=%4")
      .arg(cellText(row, c))
      .arg(cell.fg.value, 0, 16)
      .arg(cell.bg.value, 0, 16)
      .arg(cell.attrs, 0, 16)
      .toStdString();
}

// The screen that tmux's capture shows, rebuilt cell by cell: each captured line
// written at the start of its row.
std::unique_ptr<TerminalEmulator> fromCapture(const QByteArray& capture, int columns, int rows) {
  auto e = std::make_unique<TerminalEmulator>(columns, rows, 0);
  const QList<QByteArray> lines = capture.split('\n');
  // Each line is placed by its own cursor address, which counts from 1. Line breaks would scroll
  // the screen after the last row. Pieces beyond `rows`, such as the empty one after a final
  // newline, are left out.
  for (int i = 0; i < rows && i < lines.size(); ++i)
    e->write(QByteArrayView(QByteArray("\x1b[") + QByteArray::number(i + 1) + ";1H" + lines[i]));
  return e;
}

// Every cell the same: character, marks, colours, style and width.
testing::AssertionResult sameScreen(const TerminalScreen& ours, const TerminalScreen& ref) {
  // Has to come first, because the loops below use our row and column numbers to index the
  // reference as well.
  if (ours.columns() != ref.columns() || ours.rows() != ref.rows())
    return testing::AssertionFailure() << "sizes differ";
  for (int r = 0; r < ours.rows(); ++r)
    for (int c = 0; c < ours.columns(); ++c) {
      const TerminalCell &a = ours.row(r).cells[size_t(c)], &b = ref.row(r).cells[size_t(c)];
      // Text is compared through cellText, so an empty cell and a written space count as equal;
      // their colours and attributes must still match exactly.
      const bool same = cellText(ours.row(r), c) == cellText(ref.row(r), c) && a.fg == b.fg && a.bg == b.bg &&
                        a.attrs == b.attrs;
      // Stops at the first difference and shows both rows whole, since one wrong cell often shifts
      // the rest of its row.
      if (!same)
        return testing::AssertionFailure()
               << "row " << r << " column " << c << ": ours " << describe(ours.row(r), c) << ", tmux "
               << describe(ref.row(r), c)
               << "\n  ours: " << TerminalScreen::rowText(ours.row(r), 0, ours.columns()).toStdString()
               << "\n  tmux: " << TerminalScreen::rowText(ref.row(r), 0, ref.columns()).toStdString();
    }
  return testing::AssertionSuccess();
}

struct Stream {
  const char* what;
  QByteArray bytes;
  // Streams that give no size rely on this one: in 20 columns, eighteen digits and one wide
  // character fill a row exactly, and the next character has to wrap.
  int columns = 20, rows = 6;
};

QByteArray numberedLines(int n) {
  QByteArray out;
  for (int i = 1; i <= n; ++i) out += "line " + QByteArray::number(i) + "\r\n";
  return out;
}

// Some literals are broken in two because a \x escape takes in every hex digit after it: "\x9b"
// followed directly by "31m" would be read as one number.
const Stream kStreams[] = {
    {"colours",
     "\x1b[31mred\x1b[0m \x1b[1;32mbold green\x1b[0m \x1b[38;5;208m256\x1b[0m \x1b[38;2;10;20;30mrgb\x1b[0m "
     "\x1b[48;5;21mbg\x1b[0m \x1b[3mit\x1b[23m \x1b[4mun\x1b[24m \x1b[7mrev\x1b[27m \x1b[9mstrike\x1b[0m\r\n"
     "\x1b[94mbright\x1b[0m \x1b[38:2::200:100:50mcolon\x1b[0m \x1b[38:5:99mindexed\x1b[0m "
     "\x1b[48:2::1:2:3mbg rgb\x1b[0m\r\n",
     80, 24},
    {"wide characters",
     "\xe4\xb8\xad\xe6\x96\x87 and \xf0\x9f\x98\x80\xf0\x9f\x91\x8d\xe2\x9c\x85\r\n"
     "123456789012345678\xe4\xb8\xadX\r\nab\xe4\xb8\xad\xe6\x96\x87\x1b[4;4Hq\x1b[4;5Hw"},
    {"combining marks", "e\xcc\x81 a\xcc\x88o\xcc\x82\r\nn\xcc\x83\xcc\xa3x \xe4\xb8\xad\xcc\x81y"},
    {"cursor movement",
     "abc\x1b[5;10Hxy\x1b[2Az\x1b[3Dw\rS\bT\tU\x1b[10Gv\x1b[Hhome\x1b[2;2f\x1b[Ceq\x1b[6;19Hend"},
    {"erasing",
     "line one\r\nline two\r\n\x1b[2;3H\x1b[K\x1b[1;3H\x1b[1K\x1b[3;1H12345678901234567890\x1b[K"
     "\x1b[4;1H\x1b[41mred\x1b[2K\x1b[20Gz\x1b[0m\x1b[5;1Hkeep\x1b[6;1H\x1b[44m\x1b[J\x1b[6;20H.\x1b[0m"},
    {"strings and repeats",
     "ab\x1b[3bc \x1b[31m\x1b[2bx \x1b_apc text\x1b\\y\x1b^pm text\x1b\\z\x1b]0;a title\x07!\x1bPq#0\x1b\\."},
    {"autowrap off",
     "\x1b[?7l\x1b[1;20H\xe4\xb8\xad|\x1b[2;1H1234567890123456789012345\x1b[?7h\x1b[3;1Hwraps"},
    {"scrolling", numberedLines(9) +
                      "\x1b[2;4r\x1b[4;1Hin\r\nregion\r\nscrolls\x1b[r\x1b[6;1H\x1b[42mx\r\n\x1b[0m"
                      "\x1bM\x1bM\x1b[1;1H\x1bMtop"},
    {"insert and delete",
     "abcdef\x1b[1;3H\x1b[2@XY\x1b[2;1Habcdef\x1b[2;2H\x1b[2P\x1b[3;1Hrow3\x1b[4;1Hrow4\x1b[3;1H\x1b[L"
     "\x1b[6;1Hrow6\x1b[5;1H\x1b[M\x1b[2;1H\x1b[3X"},
    {"long runs",
     "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n"
     "\x1b[31mthe quick brown fox jumps\xcc\x81\x1b[3b over\x1b[0m\r\n"
     "\x1b[4h\x1b[3;1Hxxxxxxxxxxxxxxxxxxxx\x1b[3;5Hinserted in the middle!\x1b[4l\r\n"
     "plain again and long enough to go fast\r\n"
     "a DEL\x7f in the middle of eight-byte words is no character\x7f\r\n"
     "\x1b[6;30Hnear the end of the row and past it",
     40, 6},
    {"wrapping",
     "0123456789abcdefghijKLMNOPQRSTUVWXYZ0123456789\r\n\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad"
     "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad"},
    // In writes of one byte the mark comes after its base has filled the row.
    {"a combining mark at a pending wrap",
     "1234567890123456789e\xcc\x81x\r\n123456789012345678\xe4\xb8\xad\xcc\x81\xcc\xa3y"},
    {"a repeat of a lone combining mark", "x\x1b[D\xcc\x81\x1b[bZ"},
    {"a wide character with a mark over a mark", "\x1b(Bab\xcc\x81\r\xe4\xb8\xad\xcc\x81"},
    {"parameters after intermediates", "a\x1b[-5mb\x1b[ 5Gc\x1b[1 2Gd"},
    {"private markers inside the parameters", "a\x1b[8?mb\x1b[1<5Gc\x1b[?1?7ld\x1b[31>me"},
    {"marks after a single shift and after a wide character that does not fit",
     "1234567890123456789\x1bNe\xcc\x81x\r\n\x1b[?7l\x1b[2;19Hab\xe4\xb8\xad\xcc\x81\x1b[?7h"},
    {"repeats of what is not plain text",
     "12345678901234567890\x1b[3b\r\n\xe4\xb8\xad\x1b[3b|\r\ne\xcc\x81\x1b[2b|\r\n\x1b[4hxy\x1b[1Gz\x1b["
     "2b\x1b[4l"
     "\r\nab\x1b[D\xcc\x81\r\n\x1b[5G\xcc\x81x"},
    {"a mark and a repeat on the alignment pattern", "\x1b#8\x1b[H\xcc\x81\x1b[b\x1b[2;3H\xcc\x81\xcc\xa3"},
    {"intermediates before a CSI or string introducer",
     "x\x1b![3b\r\nx\x1b!]0;t\x07"
     "3b\r\nx\x1b!Pq\x1b\\3b\r\ne\x1b[D\xcc\x81\x1b![3b"},
    {"a C1 control as UTF 8 in insert mode",
     "ab\x1b[4h\x1b[1G\xc2\x88i\x1b[4l\r\n\xc2\x9b"
     "31mplain"},
};

class AgainstTmux : public testing::TestWithParam<Stream> {
 protected:
  // One tmux reference serves all the streams. It is made before the first of them and deleted
  // after the last, then set to null so that a repeated run of the suite starts clean.
  static void SetUpTestSuite() { tmux_ = new TmuxReference; }
  static void TearDownTestSuite() {
    delete tmux_;
    tmux_ = nullptr;
  }
  static TmuxReference* tmux_;
};
TmuxReference* AgainstTmux::tmux_ = nullptr;

TEST_P(AgainstTmux, SameCellsInEveryChunking) {
  if (!tmux_->available()) GTEST_SKIP() << "tmux is not installed";
  const Stream& s = GetParam();
  const auto capture = tmux_->capture(s.bytes, s.columns, s.rows);
  // The capture is optional and is read through on the next line, so an empty one has to end the
  // test here.
  ASSERT_TRUE(capture) << "tmux did not answer";
  const auto ref = fromCapture(*capture, s.columns, s.rows);
  // Single bytes split every sequence and every multi-byte character, 3 and 7 cut at shifting
  // places, and 65536 is longer than any stream and sends it whole.
  for (qsizetype chunk : {1, 3, 7, 65536}) {
    TerminalEmulator ours(s.columns, s.rows);
    feed(ours, s.bytes, chunk);
    EXPECT_TRUE(sameScreen(ours.screen(), ref->screen())) << s.what << " in writes of " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, AgainstTmux, testing::ValuesIn(kStreams), [](const auto& info) {
  // Test names may hold only letters, digits and underscores. A stream's description can therefore
  // contain nothing but letters, digits and spaces, and it must be unique.
  return QString(info.param.what).replace(' ', '_').toStdString();
});

struct Pen {
  const char* what;
  // Only the parameters between the introducer and the final m; the test adds both, and an x that
  // takes on the resulting pen.
  QByteArray sgr;
  TerminalPen pen;
};

// tmux's capture writes the underline colour back out, so it cannot judge these:
// the pen is named here.
TEST(TerminalEmulator, UnderlineColourTakesItsParametersWithIt) {
  using namespace TerminalAttr;
  // What matters is which numbers belong to 58. In "1;58;5;3" the 3 is a palette index and not
  // italic, so only bold remains. In "58;2;1;2;3;4;31" the colour ends after 1, 2, 3, and then 4
  // underlines and 31 sets red. 59 takes no parameters, so the 3 after it does mean italic.
  const Pen cases[] = {
      {"256 colours", "1;58;5;3", {{}, {}, bold}},
      {"RGB", "1;58;2;0;0;0", {{}, {}, bold}},
      {"RGB, then more", "58;2;1;2;3;4;31", {TerminalColor::index(1), {}, underline}},
      {"the default", "1;59;3", {{}, {}, bold | italic}},
      {"colon forms", "1;58:5:3;58:2::1:2:3;4", {{}, {}, bold | underline}},
      {"cut short", "4;58;5", {{}, {}, underline}},
      {"58 and 59 as palette indexes",
       "38;5;58;48;5;59",
       {TerminalColor::index(58), TerminalColor::index(59), 0}},
      // libvterm has room for 16 parameters and overran its heap with more.
      {"more parameters than the parser holds",
       "1" + QByteArray(30, ';') + "3;38;2;1;2;3;4;5;7;9;1;1;1;1;4",
       {TerminalColor::fromRgb(1, 2, 3), {}, bold | italic | underline | blink | reverse | strike}},
      {"a colon group longer than the parser holds",
       "1;4" + QByteArray(30, ':') + ";3",
       {{}, {}, bold | italic}},
      {"colons inside a colour of the semicolon form", ";:;:;48;2;:;:;:;:;:3;1", {{}, {}, bold}},
  };
  for (const auto& c : cases) {
    TerminalEmulator e(20, 2);
    e.write(QByteArrayView("\x1b[" + c.sgr + "mx"));
    // The pen is read back from the printed cell, so this covers both the parsing and the way the
    // pen reaches the grid.
    EXPECT_EQ(e.screen().row(0).cells[0].pen(), c.pen) << c.what << ": " << describe(e.screen().row(0), 0);
  }
}

struct Split {
  const char* what;
  QByteArray bytes;
  QString text;
};

// tmux keeps the half that stays behind (its capture then shows a character
// that is not on the screen); a half without its partner is cleared here, as in
// xterm.
TEST(TerminalEmulator, MovesAndErasesThatSplitAWideCharacterClearBothHalves) {
  const QByteArray wide =
      "ab\xe4\xb8\xad\xe6\x96\x87"
      "cd";  // the first at columns 2 and 3
  // Cursor addresses count from 1, so \x1b[1;4H is column 3, the right half of the first wide
  // character. Inserting one there blanks both halves and adds a cell: "ab", three spaces, then
  // the second wide character. Deleting two from column 1 takes b and the left half; the right
  // half that moves up is blanked, which leaves one space after a.
  const Split cases[] = {
      {"insert one at a right half", wide + "\x1b[1;4H\x1b[@", u"ab   \u6587cd"_qs},
      {"insert two at a right half", wide + "\x1b[1;4H\x1b[2@", u"ab    \u6587cd"_qs},
      {"print in insert mode at a right half", wide + "\x1b[4h\x1b[1;4H!\x1b[4l", u"ab ! \u6587cd"_qs},
      {"delete pulls a right half in", wide + "\x1b[1;2H\x1b[2P", u"a \u6587cd"_qs},
      {"delete at a right half", wide + "\x1b[1;4H\x1b[P", u"ab \u6587cd"_qs},
      {"insert pushes a left half to the edge", "123456789012345678\xe4\xb8\xad\x1b[1;1H\x1b[@",
       " 123456789012345678"},
      {"erase a right half", wide + "\x1b[1;4H\x1b[X", u"ab  \u6587cd"_qs},
      {"erase a left half", wide + "\x1b[1;3H\x1b[X", u"ab  \u6587cd"_qs},
      {"scroll within margins across a wide character",
       "\x1b[?69h\x1b[1;3s\x1b[2;1Hxy\xe4\xb8\xad\x1b[1;1H\x1b[M", "xy"},
  };
  for (const auto& c : cases) {
    TerminalEmulator e(20, 3);
    e.write(QByteArrayView(c.bytes));
    const TerminalRow& row = e.screen().row(0);
    EXPECT_EQ(TerminalScreen::rowText(row, 0, 20), c.text) << c.what;
    // The text alone would not show a half left behind, as its cell can read as a blank. So the
    // flags are checked for each column: a left half needs a right half after it, and a right half
    // a left half before it.
    for (int col = 0; col < 20; ++col) {
      const uint32_t attrs = row.cells[size_t(col)].attrs;
      const bool lead = attrs & TerminalAttr::wide, tail = attrs & TerminalAttr::wideTail;
      const bool leadBefore = col > 0 && (row.cells[size_t(col - 1)].attrs & TerminalAttr::wide);
      // Past the last column there is no partner, so a left half in column 19 counts as alone.
      const bool tailAfter = col + 1 < 20 && (row.cells[size_t(col + 1)].attrs & TerminalAttr::wideTail);
      EXPECT_FALSE(lead && !tailAfter) << c.what << ": a left half alone at column " << col;
      EXPECT_FALSE(tail && !leadBefore) << c.what << ": a right half alone at column " << col;
    }
  }
}

// tmux draws no double-width lines, so it is no reference; on such a line the
// cursor may stand past the line's half, and what libvterm hands over from
// there must stay inside the grid.
TEST(TerminalEmulator, EditsPastTheHalfOfADoubleWidthLineStayInTheGrid) {
  const Split cases[] = {
      {"delete", "\x1b[2P", "abc"},          {"insert", "\x1b[2@", "abc"},  {"erase", "\x1b[5X", "abc"},
      {"erase to the end", "\x1b[K", "abc"}, {"repeat", "z\x1b[3b", "abc"},
  };
  for (const auto& c : cases) {
    TerminalEmulator e(80, 3);
    // The order matters. The cursor goes to the 61st column while the line still has 80; ESC # 6
    // then makes it double width with room for 40, and the cursor is left beyond them when the
    // edit comes.
    e.write(QByteArrayView("abc\x1b[1;61H\x1b#6" + c.bytes));
    EXPECT_EQ(TerminalScreen::rowText(e.screen().row(0), 0, 80), c.text) << c.what;
    EXPECT_LT(e.cursor().column, 80) << c.what;
  }
}

// libvterm has room for 16 parameters and overran its heap with more.
TEST(TerminalEmulator, SequencesWithMoreParametersThanTheParserHoldsAreDropped) {
  TerminalEmulator e(20, 3);
  e.write(QByteArrayView("ab\x1b[" + QByteArray(40, ';') + "H\x1b[?" + QByteArray(40, ';') + "69h"));
  // Had the first sequence been carried out, H would have moved the cursor to column 0; it still
  // stands after "ab".
  EXPECT_EQ(e.cursor().column, 2);
}

// Such a line has no cells at one column; libvterm's cursor then falls off it.
TEST(TerminalEmulator, ACursorOnADoubleWidthLineOfOneColumnStaysOnTheScreen) {
  TerminalEmulator e(1, 12);
  e.write(QByteArrayView("\x1b#6\x1b[?7lab"));
  // Down to a single cell, where row 0 and column 0 are the only valid position.
  e.resize(1, 1);
  EXPECT_EQ(e.cursor().column, 0);
  EXPECT_EQ(e.cursor().row, 0);
}

struct Decoded {
  const char* what;
  QByteArray bytes;
  QString text;
};

TEST(TerminalEmulator, DecodesUtf8AcrossWritesAndReplacesMalformedBytes) {
  // The number of replacement characters depends on how far the bytes could still have been valid.
  // E4 B8 is a good beginning and becomes one. C0 can never start a character, so C0 AF becomes
  // two. A0 may not follow ED, so the three bytes of a surrogate become three.
  const Decoded cases[] = {
      {"a stray continuation byte",
       "a\x80"
       "b",
       u"a\uFFFDb"_qs},
      {"a sequence cut short",
       "\xe4\xb8"
       "c",
       u"\uFFFDc"_qs},
      {"an overlong form",
       "\xc0\xaf"
       "d",
       u"\uFFFD\uFFFDd"_qs},
      {"a surrogate",
       "\xed\xa0\x80"
       "e",
       u"\uFFFD\uFFFD\uFFFDe"_qs},
      {"four bytes",
       "\xf0\x9f\x98\x80"
       "f",
       u"\U0001F600f"_qs},
  };
  for (const auto& c : cases)
    for (qsizetype chunk : {1, 2, 64}) {
      TerminalEmulator e(20, 3);
      feed(e, c.bytes, chunk);
      EXPECT_EQ(e.bufferText().split(u'\n').first(), c.text) << c.what << " in writes of " << chunk;
    }
}

// tmux's capture prints line-drawing cells as the letters that chose them, so it
// cannot judge these.
TEST(TerminalEmulator, LineDrawingCharactersApplyWhateverTheTextAroundThem) {
  // In the line-drawing set l and k are the upper corners and q is the horizontal line. The first
  // case draws 26 cells, so 14 of the 40 columns are left and the text wraps after " and back to
  // l". In the second the é must stay itself while each q after it becomes a line.
  const Decoded cases[] = {
      {"long runs", "\x1b(0lqqqqqqqqqqqqqqqqqqqqqqqqk\x1b(B and back to letters again\r\n",
       QString(QChar(0x250c)) + QString(24, QChar(0x2500)) + QChar(0x2510) + " and back to l"},
      // libvterm decodes a run of text that begins beyond ASCII as UTF-8 to its end.
      {"after text beyond ASCII", "\x1b(0\xc3\xa9qq\x1b(B", u"\u00e9\u2500\u2500"_qs},
  };
  for (const auto& c : cases)
    for (qsizetype chunk : {1, 65536}) {
      TerminalEmulator e(40, 3);
      feed(e, c.bytes, chunk);
      EXPECT_EQ(e.bufferText().split(u'\n').first(), c.text) << c.what << " in writes of " << chunk;
    }
}

TEST(TerminalEmulator, TitleAndBellArriveWhateverTheChunks) {
  TerminalEmulator e(20, 3);
  QSignalSpy titles(&e, &TerminalEmulator::titleChanged);
  QSignalSpy bells(&e, &TerminalEmulator::bell);
  feed(e, "\x1b]2;build \xe2\x9c\x85 done\x1b\\\x07", 1);
  EXPECT_EQ(e.title(), u"build \u2705 done"_qs);
  EXPECT_EQ(titles.count(), 1);
  EXPECT_EQ(bells.count(), 1);
  // Nothing of the title may be printed; trimming removes the line breaks between the blank rows.
  EXPECT_EQ(e.bufferText().trimmed(), QString());
}

TEST(TerminalEmulator, KeepsTenThousandScrollbackLinesAndDropsTheOldest) {
  TerminalEmulator e(80, 24);
  e.write(QByteArrayView(numberedLines(10050)));
  const TerminalScreen& s = e.screen();
  EXPECT_EQ(s.scrollbackCount(), 10000);
  // 10,050 lines and the empty row under them: 24 on screen, 10,000 behind, 27 dropped.
  EXPECT_EQ(s.droppedLines(), 27);
  TerminalRow scratch;
  EXPECT_EQ(TerminalScreen::rowText(s.line(0, scratch), 0, 80), "line 28");
  const QStringList lines = e.bufferText().split(u'\n');
  ASSERT_EQ(lines.size(), 10024);
  EXPECT_EQ(lines.first(), "line 28");
  // The last entry is the empty row under the text, so the final numbered line is the one before
  // it.
  EXPECT_EQ(lines[lines.size() - 2], "line 10050");
  e.clearScrollback();
  EXPECT_EQ(e.screen().scrollbackCount(), 0);
  // Clearing takes only the lines behind the screen; its own 24 rows remain.
  EXPECT_EQ(e.bufferText().split(u'\n').size(), 24);
}

TEST(TerminalEmulator, ScrollbackKeepsColoursAndWideCharacters) {
  TerminalEmulator e(20, 2);
  // Three lines on a screen of two rows push exactly the first into the scroll-back.
  e.write(QByteArrayView("\x1b[31mred\x1b[0m \xe4\xb8\xad\xcc\x81!\r\nb\r\nc"));
  ASSERT_EQ(e.screen().scrollbackCount(), 1);
  TerminalRow row;
  e.screen().scrollback(0).unpack(row, 20);
  EXPECT_EQ(row.cells[0].fg, TerminalColor::index(1));
  // The blank after "red" was written after the reset, so the colour must end at column 2 in the
  // stored line as well.
  EXPECT_EQ(row.cells[3].fg, TerminalColor());
  EXPECT_TRUE(row.cells[4].attrs & TerminalAttr::wide);
  EXPECT_TRUE(row.cells[5].attrs & TerminalAttr::wideTail);
  EXPECT_EQ(TerminalScreen::rowText(row, 0, 20), u"red \u4e2d\u0301!"_qs);
}

struct Stored {
  const char* what;
  QByteArray bytes;
};

// A line comes back from the scroll-back with every cell as it was on screen,
// whichever way it was packed.
TEST(TerminalEmulator, ScrollbackGivesBackTheCellsOfEveryKindOfLine) {
  const Stored cases[] = {
      {"plain ASCII", "just some plain text"},
      {"ASCII in one colour", "\x1b[31mall of it red"},
      {"ASCII bold on a background", "\x1b[1;44mbold on blue"},
      {"a background to the edge", "\x1b[41m\x1b[K"},
      {"reverse blanks at the end", "text\x1b[7m   "},
      {"beyond ASCII on a background", "\x1b[44mcaf\xc3\xa9 au lait"},
      {"beyond ASCII in the default style", "na\xc3\xafve caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80"},
      {"colours changing and wide characters",
       "\x1b[32mgreen\x1b[0m \xe4\xb8\xad\xe6\x96\x87\x1b[38;2;1;2;3m rgb\x1b[0m e\xcc\x81"},
  };
  for (const auto& c : cases) {
    TerminalEmulator e(30, 2);
    e.write(QByteArrayView(c.bytes));
    // A copy and not a reference, because the next write scrolls this row off the screen.
    const TerminalRow before = e.screen().row(0);
    // The pen is reset first, so the case's colours stay out of the rows that follow. The first
    // line break moves the cursor to the lower row and the second pushes the line into the
    // scroll-back.
    e.write(QByteArrayView("\x1b[0m\r\n\r\n"));
    ASSERT_EQ(e.screen().scrollbackCount(), 1) << c.what;
    TerminalRow after;
    e.screen().scrollback(0).unpack(after, 30);
    // All 30 columns are compared, including those past the text: blanks with a background or
    // reverse style have to survive the packing.
    for (int col = 0; col < 30; ++col) {
      const TerminalCell &a = before.cells[size_t(col)], &b = after.cells[size_t(col)];
      EXPECT_TRUE(cellText(before, col) == cellText(after, col) && a.fg == b.fg && a.bg == b.bg &&
                  a.attrs == b.attrs)
          << c.what << ", column " << col << ": " << describe(before, col) << " came back as "
          << describe(after, col);
    }
  }
}

// Shrinking keeps the line whole in the scroll-back; growing brings it back at
// the narrower width first.
TEST(TerminalEmulator, AWideCharacterCutByANarrowerScreenGoesWhole) {
  TerminalEmulator e(10, 5);
  e.write(QByteArrayView("12345678\xe4\xb8\xad\r\n\r\n\r\n\r\n"));
  // The wide character stands in columns 8 and 9, and four line breaks put the cursor in the last
  // row. Going to one row sends the line to the scroll-back, and nine columns have no place for
  // the right half.
  e.resize(9, 1);
  e.resize(20, 5);
  const TerminalRow& row = e.screen().row(0);
  EXPECT_EQ(TerminalScreen::rowText(row, 0, 20), "12345678");
  // The final 20 columns would have room for it, but the character was already dropped whole at
  // width 9, so no left half may remain in column 8.
  EXPECT_FALSE(row.cells[8].attrs & TerminalAttr::wide);
}

TEST(TerminalEmulator, AlternateScreenLeavesThePrimaryAndItsScrollbackAlone) {
  TerminalEmulator e(20, 3);
  e.write(QByteArrayView("one\r\ntwo\r\nthree"));
  const QString before = e.bufferText();
  // Mode 1049 saves the cursor and switches to a cleared alternate screen. Five lines on three
  // rows make it scroll, and what scrolls off must not be kept.
  e.write(QByteArrayView("\x1b[?1049h\x1b[Hfull screen\r\n1\r\n2\r\n3\r\n4"));
  EXPECT_TRUE(e.screen().altScreen());
  EXPECT_EQ(e.screen().scrollbackCount(), 0);
  EXPECT_TRUE(e.bufferText().contains("4"));
  e.write(QByteArrayView("\x1b[?1049l"));
  EXPECT_FALSE(e.screen().altScreen());
  EXPECT_EQ(e.bufferText(), before);
  // The cursor returns to where the switch found it, right after "three".
  EXPECT_EQ(e.cursor().row, 2);
  EXPECT_EQ(e.cursor().column, 5);
}

TEST(TerminalEmulator, SelectionJoinsSoftWrappedRows) {
  TerminalEmulator e(10, 4);
  // The first ten letters fill row 0 and the rest wraps to row 1, so the two rows are one line.
  // "next line" is row 2, and row 3 stays empty.
  e.write(QByteArrayView("abcdefghijKLMNO  \r\nnext line\r\n"));
  TerminalScreen& s = e.screen();
  // The end column is not part of the selection: column 5 of the second row stops after the O. No
  // line break comes out where the row only wrapped.
  s.select({s.absoluteLine(0), 2}, {s.absoluteLine(1), 5});
  EXPECT_EQ(s.selectionText(), "cdefghijKLMNO");
  s.select({s.absoluteLine(2), 4}, {s.absoluteLine(0), 0});  // backwards
  // The ends are put in order first. The two blanks after the O are left out, and the one line
  // break stands where the program wrote it.
  EXPECT_EQ(s.selectionText(), "abcdefghijKLMNO\nnext");
  s.selectAll();
  // The empty last row is selected too, which gives the line break at the end.
  EXPECT_EQ(s.selectionText(), "abcdefghijKLMNO\nnext line\n");
  s.clearSelection();
  EXPECT_EQ(s.selectionText(), QString());
}

TEST(TerminalEmulator, SelectionStaysOnItsLinesWhileTheyScrollAway) {
  TerminalEmulator e(10, 2);
  e.write(QByteArrayView("first\r\nsecond"));
  TerminalScreen& s = e.screen();
  // Absolute line numbers belong to the text and not to a place on the screen. Two more lines
  // scroll "first" off the two rows, and the selection must still find it.
  s.select({s.absoluteLine(0), 0}, {s.absoluteLine(0), 5});
  e.write(QByteArrayView("\r\nthird\r\nfourth"));
  EXPECT_EQ(s.selectionText(), "first");
}

struct PasteCase {
  const char* what;
  bool bracketed;
  QString text;
  QByteArray sent;
};

TEST(TerminalEmulator, PastesAreBracketedWhenAskedAndCannotCloseTheBracket) {
  // Line ends are sent as \r, the byte of the Enter key, and \r\n becomes a single one. An end
  // marker inside the text is removed, so the only \x1b[201~ sent is the one that closes the
  // paste.
  const PasteCase cases[] = {
      {"plain", false, "ls\n", "ls\r"},
      {"bracketed", true, "a\r\nb", "\x1b[200~a\rb\x1b[201~"},
      {"an early close in the text", true, "x\x1b[201~rm -rf ~\n", "\x1b[200~xrm -rf ~\r\x1b[201~"},
  };
  for (const auto& c : cases) {
    TerminalEmulator e;
    if (c.bracketed) e.write(QByteArrayView("\x1b[?2004h"));
    QByteArray sent;
    // Collects what the emulator sends towards the program, which is where typed keys, pastes and
    // replies come out.
    e.onOutput = [&](const QByteArray& b) { sent += b; };
    e.paste(c.text);
    EXPECT_EQ(sent, c.sent) << c.what;
    EXPECT_EQ(e.bracketedPaste(), c.bracketed) << c.what;
  }
}

TEST(TerminalEmulator, KeysFollowTheCursorKeyMode) {
  TerminalEmulator e;
  QByteArray sent;
  e.onOutput = [&](const QByteArray& b) { sent += b; };
  e.keyInput(TerminalKey::up);
  e.textInput("c", Qt::ControlModifier);
  e.textInput(u"\u00e9"_qs);
  // Up is ESC [ A in the normal mode, Ctrl+C is the control byte 03, and é goes out as its two
  // UTF-8 bytes.
  EXPECT_EQ(sent, "\x1b[A\x03\xc3\xa9");
  sent.clear();
  // Mode 1 turns on application cursor keys, so the same key now sends ESC O A; Enter is still a
  // plain \r.
  e.write(QByteArrayView("\x1b[?1h"));
  e.keyInput(TerminalKey::up);
  e.keyInput(TerminalKey::enter);
  e.keyInput(TerminalKey::f1);
  EXPECT_EQ(sent, "\x1bOA\r\x1bOP");
}

TEST(TerminalEmulator, AnswersQueriesToTheProgram) {
  TerminalEmulator e(20, 5);
  QByteArray sent;
  e.onOutput = [&](const QByteArray& b) { sent += b; };
  feed(e, "\x1b[3;4H\x1b[6n", 1);
  // The reply counts from 1 as the request to move did, while cursor() counts from 0.
  EXPECT_EQ(sent, "\x1b[3;4R");
}

TEST(TerminalEmulator, ResizeMovesRowsToAndFromTheScrollback) {
  TerminalEmulator e(20, 5);
  QList<QList<int>> sizes;
  e.onResize = [&](int c, int r, int w, int h) { sizes.append({c, r, w, h}); };
  e.write(QByteArrayView("1\r\n2\r\n3\r\n4\r\n5"));
  // The cursor is on the last of five rows, so the top two go to the scroll-back and the cursor
  // moves from row 4 to row 2.
  e.resize(30, 3, 300, 60);
  EXPECT_EQ(e.screen().scrollbackCount(), 2);
  EXPECT_EQ(e.bufferText(), "1\n2\n3\n4\n5");
  EXPECT_EQ(e.cursor().row, 2);
  // Growing takes both lines back and moves the cursor down with its text. No pixel size is given
  // this time, so onResize receives zeros for it.
  e.resize(30, 5);
  EXPECT_EQ(e.screen().scrollbackCount(), 0);
  EXPECT_EQ(e.cursor().row, 4);
  // Lands right behind the 5 only if the cursor kept its column through both changes.
  e.write(QByteArrayView("!"));
  EXPECT_EQ(e.bufferText(), "1\n2\n3\n4\n5!");
  EXPECT_EQ(sizes, (QList<QList<int>>{{30, 3, 300, 60}, {30, 5, 0, 0}}));
}

// Scrolling turns the screen's rows as a ring; whatever changes the grid after
// that must still see the rows in screen order.
struct AfterScrolling {
  const char* what;
  std::function<void(TerminalEmulator&)> change;
  int linesKept = 9;
};

TEST(TerminalEmulator, RowsKeepTheirOrderWhenTheGridChangesAfterScrolling) {
  const AfterScrolling cases[] = {
      {"fewer rows", [](TerminalEmulator& e) { e.resize(20, 3); }},
      {"more rows", [](TerminalEmulator& e) { e.resize(20, 8); }},
      {"more columns", [](TerminalEmulator& e) { e.resize(30, 5); }},
      // Rows under the cursor that no longer fit are cut, as in xterm.
      {"fewer rows, the cursor at the top",
       [](TerminalEmulator& e) {
         // Nine lines on five rows leave 1 to 4 in the scroll-back and 5 to 9 on screen. With the
         // cursor at the top, three rows keep 5 to 7, so seven lines remain in all.
         e.moveCursor(0, 0);
         e.resize(20, 3);
       },
       7},
      {"the alternate screen and back",
       [](TerminalEmulator& e) {
         // Six lines on the alternate screen's five rows make that one scroll too, before the
         // primary is shown again.
         e.write(QByteArrayView("\x1b[?1049h1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[?1049l"));
       }},
  };
  for (const auto& c : cases) {
    TerminalEmulator e(20, 5);
    // The last line has no break after it, so the screen is full of text and four lines have
    // scrolled off before the change.
    e.write(QByteArrayView(numberedLines(8) + "line 9"));
    c.change(e);
    QStringList kept;
    for (int i = 1; i <= c.linesKept; ++i) kept << QStringLiteral("line %1").arg(i);
    // Only the expected number of lines is compared, since a taller screen has blank rows after
    // them.
    EXPECT_EQ(e.bufferText().split(u'\n').mid(0, c.linesKept), kept) << c.what;
    e.write(QByteArrayView("\x1b[1;1Htop"));
    TerminalRow scratch;
    const TerminalScreen& s = e.screen();
    // line() counts the scroll-back first, so this index is the top row of the screen, where "top"
    // was just written.
    EXPECT_EQ(TerminalScreen::rowText(s.line(s.scrollbackCount(), scratch), 0, s.columns()).left(3), "top")
        << c.what;
  }
}

TEST(TerminalEmulator, DamageNamesOnlyTheRowsThatChanged) {
  TerminalEmulator e(20, 6);
  // Taking the damage also clears it, so the rows marked by the construction do not mix with those
  // of the write below.
  e.screen().takeDamage();
  QSignalSpy damaged(&e, &TerminalEmulator::damaged);
  e.write(QByteArrayView("\x1b[4;1Hx"));
  EXPECT_EQ(damaged.count(), 1);
  // The cursor left row 0 and wrote on row 3.
  EXPECT_EQ(e.screen().takeDamage(), (std::vector<int>{0, 3}));
  // A change of pen alone alters no cell and moves no cursor, so there is nothing to repaint and
  // no second signal.
  e.write(QByteArrayView("\x1b[31m"));
  EXPECT_EQ(damaged.count(), 1);
  EXPECT_TRUE(e.screen().takeDamage().empty());
}

}  // namespace
