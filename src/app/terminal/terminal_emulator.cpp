#include "terminal/terminal_emulator.h"

#include <vterm.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <vector>

namespace {

TerminalColor colorOf(const VTermColor& c, bool background) {
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&c) : VTERM_COLOR_IS_DEFAULT_FG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return TerminalColor::index(c.indexed.idx);
  return TerminalColor::fromRgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

// Output is mostly printable ASCII, so it is looked at eight bytes at a time.
constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;

uint64_t load8(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool allAscii(const unsigned char* p, size_t n) {
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) high |= load8(p + i);
  for (; i < n; ++i) high |= p[i];
  return (high & kHighs) == 0;
}

// The length of the run of printable ASCII (0x20 to 0x7e) at the start of [p, end).
size_t printableRun(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  for (; end - q >= 8; q += 8) {
    // A byte below 0x20 or above 0x7e sets its high bit in one of these. Borrows
    // and carries can mark other bytes too, but only when some byte is a real
    // one; the loop below finds which.
    const uint64_t x = load8(q);
    if ((((x - kOnes * 0x20) & ~x) | (x + kOnes) | x) & kHighs) break;
  }
  while (q < end && *q >= 0x20 && *q < 0x7f) ++q;
  return size_t(q - p);
}

constexpr size_t kMaxSequence = 4096;   // a CSI or escape longer than this is dropped
constexpr size_t kMaxString = 1 << 16;  // OSC and DCS strings beyond this are dropped
constexpr size_t kMaxArgs = 16;         // CSI parameters libvterm has room for

}  // namespace

// Turns the program's bytes into whole UTF-8 characters (malformed ones become
// U+FFFD, as WHATWG decoders do) and whole escape sequences, keeping what is
// unfinished for the next chunk: libvterm loses both when they are split
// between two of its writes.
class TerminalEmulator::Feed {
 public:
  explicit Feed(TerminalEmulator& e) : e_(e) {}

  void write(const unsigned char* p, size_t n) {
    // Output that is all ASCII, with no character left open, needs no decoding copy.
    if (needed_ == 0 && allAscii(p, n)) {
      scan(p, n);
      return;
    }
    out_.clear();
    decode(p, n);
    scan(reinterpret_cast<const unsigned char*>(out_.data()), out_.size());
  }

  bool bracketed = false;

 private:
  void decode(const unsigned char* p, size_t n) {
    const unsigned char* end = p + n;
    while (p < end) {
      if (needed_ == 0) {
        const unsigned char* run = p;
        while (p < end && *p < 0x80) ++p;
        out_.append(reinterpret_cast<const char*>(run), size_t(p - run));
        if (p == end) break;
        const unsigned char b = *p++;
        if (b >= 0xc2 && b <= 0xdf) {
          needed_ = 1;
        } else if (b >= 0xe0 && b <= 0xef) {
          if (b == 0xe0) lower_ = 0xa0;
          if (b == 0xed) upper_ = 0x9f;
          needed_ = 2;
        } else if (b >= 0xf0 && b <= 0xf4) {
          if (b == 0xf0) lower_ = 0x90;
          if (b == 0xf4) upper_ = 0x8f;
          needed_ = 3;
        } else {
          out_.append("\xef\xbf\xbd");
          continue;
        }
        pending_[0] = char(b);
        seen_ = 0;
        continue;
      }
      const unsigned char b = *p;
      if (b < lower_ || b > upper_) {
        // The sequence broke off: one replacement, and the byte starts afresh.
        needed_ = seen_ = 0;
        lower_ = 0x80;
        upper_ = 0xbf;
        out_.append("\xef\xbf\xbd");
        continue;
      }
      ++p;
      lower_ = 0x80;
      upper_ = 0xbf;
      pending_[++seen_] = char(b);
      if (seen_ == needed_) {
        // C1 controls written as UTF-8 are dropped, as tmux does: libvterm would
        // print them with a width of -1 and walk the cursor off the row.
        if (!(needed_ == 1 && pending_[0] == '\xc2' && b < 0xa0)) out_.append(pending_, size_t(needed_ + 1));
        needed_ = seen_ = 0;
      }
    }
  }

  enum class St { ground, escape, csi, string, stringEscape };
  enum class Str { osc, dcs, swallow };

  void scan(const unsigned char* p, size_t n) {
    const unsigned char* end = p + n;
    while (p < end) {
      const unsigned char b = *p;
      switch (st_) {
        case St::ground: {
          if (b >= 0x20 && b != 0x7f) {
            // Text goes on in runs that are all ASCII or all beyond it.
            const unsigned char* run = p;
            const bool ascii = b < 0x80;
            if (ascii)
              p += printableRun(p, end);
            else
              while (p < end && *p >= 0x80) ++p;
            e_.passText(reinterpret_cast<const char*>(run), size_t(p - run), ascii);
            printed_ = true;
            last_ = ascii ? char(p[-1]) : 0;
            continue;
          }
          ++p;
          if (b == 0x1b) {
            begin();
          } else {
            if (b == 0x0e || b == 0x0f) e_.plainRows_ = false;  // another character set
            e_.pass(reinterpret_cast<const char*>(&b), 1);
            printed_ = false;
          }
          continue;
        }
        case St::escape:
          ++p;
          if (control(b)) continue;
          if (b == '[' && seq_.size() == 1) {
            seq_ += char(b);
            st_ = St::csi;
          } else if (seq_.size() == 1 && (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X')) {
            seq_ += char(b);
            str_ = b == ']' ? Str::osc : b == 'P' ? Str::dcs : Str::swallow;
            st_ = St::string;
          } else if (b >= 0x20 && b <= 0x2f) {
            add(b);
          } else if (b >= 0x30 && b <= 0x7e) {
            seq_ += char(b);
            finishEscape();
          } else {
            st_ = St::ground;  // not a sequence after all: read the byte as text
            --p;
          }
          continue;
        case St::csi:
          if (b >= 0x20 && b <= 0x3f) {
            // Parameters and intermediates go on in one piece.
            const unsigned char* run = p;
            while (p < end && *p >= 0x20 && *p <= 0x3f) ++p;
            const size_t k = size_t(p - run);
            if (seq_.size() + k <= kMaxSequence)
              seq_.append(reinterpret_cast<const char*>(run), k);
            else
              overflow_ = true;
            continue;
          }
          ++p;
          if (control(b)) continue;
          if (b >= 0x40 && b <= 0x7e) {
            seq_ += char(b);
            finishCsi();
          } else {
            st_ = St::ground;
            --p;
          }
          continue;
        case St::string:
          ++p;
          if (b == 0x07) {
            finishString("\x07");
          } else if (b == 0x1b) {
            st_ = St::stringEscape;
          } else if (b == 0x18 || b == 0x1a) {
            st_ = St::ground;
          } else if (seq_.size() < kMaxString) {
            seq_ += char(b);
          } else {
            overflow_ = true;
          }
          continue;
        case St::stringEscape:
          if (b == '\\') {
            ++p;
            finishString("\x1b\\");
          } else {
            // ESC inside a string ends it and starts a new sequence.
            st_ = St::ground;
            begin();
          }
          continue;
      }
    }
  }

  void begin() {
    seq_.assign("\x1b");
    overflow_ = false;
    st_ = St::escape;
  }
  void add(unsigned char b) {
    if (seq_.size() < kMaxSequence)
      seq_ += char(b);
    else
      overflow_ = true;
  }
  // A C0 control inside a sequence: ESC restarts it, CAN and SUB cancel it, the rest run at once.
  bool control(unsigned char b) {
    if (b >= 0x20 && b != 0x7f) return false;
    if (b == 0x1b) {
      begin();
    } else if (b == 0x18 || b == 0x1a) {
      st_ = St::ground;
      e_.pass(reinterpret_cast<const char*>(&b), 1);
    } else if (b != 0x7f) {
      e_.pass(reinterpret_cast<const char*>(&b), 1);
    }
    return true;
  }

  void finishEscape() {
    st_ = St::ground;
    printed_ = false;
    if (overflow_) return;
    // libvterm reads these as CSI, OSC and DCS introducers whatever the
    // intermediates before them, and would swallow or obey the text that follows;
    // like tmux, nothing is done for them.
    if (seq_.size() > 2 && std::string_view("[]P").find(seq_.back()) != std::string_view::npos) return;
    // Single shifts are dropped, as tmux does: libvterm decodes the next character
    // on its own, which may be one written here or a mark that goes on one.
    if (seq_ == "\x1bN" || seq_ == "\x1bO") return;
    e_.passSequence(seq_);
    // Character sets and double-size lines change what a printed byte puts where.
    if (seq_.size() >= 2 && std::string_view("()*+-./#").find(seq_[1]) != std::string_view::npos)
      e_.plainRows_ = false;
    if (seq_ ==
        "\x1b"
        "c") {
      e_.flush();
      e_.autowrap_ = true;
      e_.insert_ = false;
      e_.plainRows_ = true;
      bracketed = false;
    }
  }

  void finishString(const char* terminator) {
    st_ = St::ground;
    printed_ = false;
    // APC, PM and SOS strings are nobody's business here; libvterm would print them.
    if (overflow_ || str_ == Str::swallow) return;
    seq_ += terminator;
    e_.passSequence(seq_);
  }

  void finishCsi() {
    st_ = St::ground;
    const bool afterText = printed_;
    printed_ = false;
    if (overflow_) return;
    const char final = seq_.back();
    std::string_view body(seq_.data() + 2, seq_.size() - 3);
    const bool priv = !body.empty() && body[0] >= 0x3c && body[0] <= 0x3f;
    const bool inter = !body.empty() && body.back() >= 0x20 && body.back() <= 0x2f;
    // A parameter after an intermediate, or a private marker after the first
    // byte, makes the sequence void, as in tmux; libvterm would print what follows.
    // libvterm 0.1.4 writes parameters past its array of 16 into its own heap: an
    // SGR with more is split up, anything else dropped, as tmux does.
    size_t separators = 0;
    bool intermediates = false;
    for (size_t i = 0; i < body.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(body[i]);
      if (b <= 0x2f) {
        intermediates = true;
      } else if (intermediates || (b >= 0x3c && i > 0)) {
        return;
      } else if (b == ';' || b == ':') {
        ++separators;
      }
    }
    const bool many = separators >= kMaxArgs;
    if (many && (priv || inter || final != 'm')) return;
    if (!priv && !inter) {
      if (final == 'b' && !afterText) return;  // REP repeats only what was just printed
      if (final == 'K' && (body.empty() || body == "0")) {
        // At a pending wrap the cursor stands past the last column: nothing lies right of it.
        e_.flush();
        if (e_.phantom_) return;
      }
      if (final == 'm' && (many || body.find(':') != std::string_view::npos || namesUnderlineColour(body))) {
        const std::string sgr = sgrForParser(body);
        if (!sgr.empty()) e_.passStyle(sgr);
        return;
      }
      if (final == 'b') {
        repeat(body);
        return;
      }
    }
    if (!priv && !inter && std::string_view("ABCDEFGHIZ`adefrsu").find(final) != std::string_view::npos) {
      // A cursor move ends a pending wrap even when it lands where the cursor was,
      // which libvterm does not report.
      e_.flush();
      e_.passSequence(seq_);
      e_.flush();
      e_.phantom_ = false;
      return;
    }
    if (final == 'm' && !priv && !inter) {
      e_.passStyle(seq_);
      return;
    }
    e_.passSequence(seq_);
    if (priv && body[0] == '?' && (final == 'h' || final == 'l')) {
      size_t i = 1;
      while (i < body.size()) {
        size_t j = body.find(';', i);
        if (j == std::string_view::npos) j = body.size();
        const std::string_view mode = body.substr(i, j - i);
        if (mode == "7") {
          e_.flush();
          e_.autowrap_ = final == 'h';
        } else if (mode == "2004") {
          bracketed = final == 'h';
        } else if (mode == "6" || mode == "69") {
          e_.plainRows_ = false;  // columns relative to margins
        }
        i = j + 1;
      }
    } else if (!priv && !inter && final == 'h' && body == "4") {
      e_.insert_ = true;
    } else if (!priv && !inter && final == 'l' && body == "4") {
      e_.insert_ = false;
    } else if (final == 'p' && body == "!") {
      e_.flush();
      e_.autowrap_ = true;
      e_.insert_ = false;
      bracketed = false;
    }
  }

  // REP as tmux does it: the character just printed when it was plain ASCII, up
  // to the end of the row, nothing at a pending wrap. libvterm's own repeat spins
  // for ever on a character of no width, which a lone mark or the alignment
  // pattern can leave as its last, so it never sees one.
  void repeat(std::string_view body) {
    if (last_ == 0) return;
    int count = 1;
    if (std::from_chars(body.data(), body.data() + body.size(), count).ec == std::errc::result_out_of_range)
      count = INT_MAX;
    e_.flush();
    if (e_.phantom_) return;
    int width = e_.columns();
    if (!e_.plainRows_ && vterm_state_get_lineinfo(e_.state_, e_.cursor_.row)->doublewidth) width /= 2;
    const int n = std::min(std::max(count, 1), width - e_.cursor_.column);
    if (n <= 0) return;
    const std::string text(size_t(n), last_);
    e_.passText(text.data(), text.size(), true);
    printed_ = true;
  }

  // Whether a parameter is 58 or 59, which libvterm does not know: it would read
  // the colour's parameters as attributes of their own.
  static bool namesUnderlineColour(std::string_view body) {
    for (size_t i = body.find('5'); i != std::string_view::npos; i = body.find('5', i + 1))
      if (i + 1 < body.size() && (body[i + 1] == '8' || body[i + 1] == '9') && (i == 0 || body[i - 1] == ';'))
        return true;
    return false;
  }

  // The SGR as libvterm reads it right: "38:2::r:g:b" and "38:2:r:g:b" as
  // "38;2;r;g;b" (it misreads the empty colour space), and the underline colour
  // (58 with its parameters in either form, 59) left out. Empty when nothing is left.
  static std::string sgrForParser(std::string_view body) {
    std::vector<std::string_view> groups;
    for (size_t i = 0; i <= body.size();) {
      size_t j = body.find(';', i);
      if (j == std::string_view::npos) j = body.size();
      groups.push_back(body.substr(i, j - i));
      i = j + 1;
    }
    // Parameters go out in SGRs of at most kMaxArgs each; a colour stays in one.
    std::string out;
    size_t args = 0;
    auto put = [&](std::string_view g) {
      // libvterm counts every piece, between colons too.
      const size_t count =
          size_t(std::count(g.begin(), g.end(), ';') + std::count(g.begin(), g.end(), ':')) + 1;
      if (count > kMaxArgs) return;  // one group with more pieces than libvterm holds
      if (args > 0 && args + count > kMaxArgs) {
        out += 'm';
        args = 0;
      }
      out += args == 0 ? "\x1b[" : ";";
      out += g;
      args += count;
    };
    for (size_t k = 0; k < groups.size(); ++k) {
      const std::string_view group = groups[k];
      if (group.find(':') == std::string_view::npos) {
        if (group != "38" && group != "48" && group != "58") {
          if (group != "59") put(group);
          continue;
        }
        // A colour in the semicolon form: 5 and an index, or 2 and three values.
        const size_t more = k + 1 >= groups.size() ? 0
                            : groups[k + 1] == "5" ? 2
                            : groups[k + 1] == "2" ? 4
                                                   : 0;
        const size_t last = std::min(k + more, groups.size() - 1);
        if (group != "58") {
          std::string colour(group);
          for (size_t i = k + 1; i <= last; ++i) colour.append(";").append(groups[i]);
          put(colour);
        }
        k = last;
        continue;
      }
      std::vector<std::string_view> sub;
      for (size_t a = 0; a <= group.size();) {
        size_t b = group.find(':', a);
        if (b == std::string_view::npos) b = group.size();
        sub.push_back(group.substr(a, b - a));
        a = b + 1;
      }
      if (sub[0] == "58" || sub[0] == "59") continue;
      std::string g(group);
      if ((sub[0] == "38" || sub[0] == "48") && sub.size() >= 2) {
        if (sub[1] == "2" && sub.size() >= 5) {
          const size_t at = sub.size() >= 6 ? 3 : 2;
          g = std::string(sub[0]) + ";2;" + std::string(sub[at]) + ";" + std::string(sub[at + 1]) + ";" +
              std::string(sub[at + 2]);
        } else if (sub[1] == "5" && sub.size() >= 3) {
          g = std::string(sub[0]) + ";5;" + std::string(sub[2]);
        }
      }
      put(g);
    }
    if (args > 0) out += 'm';
    return out;
  }

  TerminalEmulator& e_;
  std::string out_;
  char pending_[4] = {};
  int needed_ = 0, seen_ = 0;
  unsigned char lower_ = 0x80, upper_ = 0xbf;
  St st_ = St::ground;
  Str str_ = Str::osc;
  std::string seq_;
  bool overflow_ = false;
  bool printed_ = false;
  char last_ = 0;  // the last character printed, when it was ASCII
};

struct VtermCallbacks {
  static TerminalEmulator& self(void* user) { return *static_cast<TerminalEmulator*>(user); }

  // The cells a row holds: half the columns on a double-width line. Whatever
  // libvterm hands over is clamped to this; on such a line its cursor can stand
  // past the half, and its rectangles then start past their end.
  static int rowWidth(const TerminalEmulator& e, int row) {
    const int columns = e.screen_.columns();
    if (e.plainRows_ || row < 0 || row >= e.screen_.rows()) return columns;
    const VTermLineInfo* info = vterm_state_get_lineinfo(e.state_, row);
    return info && info->doublewidth ? std::max(1, columns / 2) : columns;
  }

  static void blank(TerminalRow& row, int column) {
    TerminalCell& cell = row.cells[size_t(column)];
    cell.ch = 0;
    cell.attrs &= ~uint32_t(TerminalAttr::wide | TerminalAttr::wideTail);
    row.dropMarks(column, column + 1);
  }

  // Before [from, to) is overwritten: the halves of wide characters it cuts, outside it, go.
  static void clearPartners(TerminalRow& row, int from, int to) {
    const int n = int(row.cells.size());
    if (from > 0 && from < n && (row.cells[size_t(from)].attrs & TerminalAttr::wideTail))
      blank(row, from - 1);
    if (to > 0 && to < n && (row.cells[size_t(to - 1)].attrs & TerminalAttr::wide) &&
        (row.cells[size_t(to)].attrs & TerminalAttr::wideTail))
      blank(row, to);
  }

  static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    TerminalEmulator& e = self(user);
    TerminalScreen& s = e.screen_;
    if (pos.row < 0 || pos.row >= s.rows()) return 1;
    const int rowEnd = rowWidth(e, pos.row);
    if (pos.col < 0 || pos.col >= rowEnd) return 1;
    TerminalRow& row = s.row(pos.row);
    if (info->width == 0) {
      putLoneMarks(e, row, info->chars, pos);
      s.damage(pos.row);
      return 1;
    }
    e.loneRow_ = e.loneColumn_ = -1;
    const int width = std::clamp(info->width, 1, 2);
    if (e.phantom_ && pos.col == 0 && pos.row > 0) s.row(pos.row - 1).wrapped = true;
    const int end = std::min(pos.col + width, rowEnd);
    clearPartners(row, pos.col, end);
    TerminalCell& cell = row.cells[size_t(pos.col)];
    cell.ch = info->chars[0];
    cell.fg = e.pen_.fg;
    cell.bg = e.pen_.bg;
    cell.attrs = e.pen_.attrs;
    if (width == 2 && end == pos.col + 2) {
      cell.attrs |= TerminalAttr::wide;
      TerminalCell& tail = row.cells[size_t(pos.col + 1)];
      tail = cell;
      tail.ch = 0;
      tail.attrs = uint16_t(e.pen_.attrs | TerminalAttr::wideTail);
    }
    // The marks of the cells it covers go, a wide character's right half included.
    if (!row.marks.empty()) row.dropMarks(pos.col, end);
    if (info->chars[0] && info->chars[1]) {
      std::u32string marks;
      for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i]; ++i) marks.push_back(info->chars[i]);
      row.setMarks(pos.col, std::move(marks));
    }
    e.phantom_ = e.autowrap_ && pos.col + width >= rowEnd;
    e.glyphAt_ = pos.col;
    e.glyphRow_ = pos.row;
    s.damage(pos.row);
    return 1;
  }

  // libvterm prints a mark it cannot join to the last character as a character
  // of no width under the cursor, and joins later marks to that one. Like tmux,
  // they go on the cell left of the cursor, or nowhere at the start of a row.
  static void putLoneMarks(TerminalEmulator& e, TerminalRow& row, const uint32_t* chars, VTermPos pos) {
    if (pos.col == 0) return;
    int at = pos.col - 1;
    if (at > 0 && (row.cells[size_t(at)].attrs & TerminalAttr::wideTail)) --at;
    if (e.loneRow_ != pos.row || e.loneColumn_ != pos.col) {
      const std::u32string* had = row.marksAt(at);
      e.loneBase_ = had ? *had : std::u32string();
      e.loneRow_ = pos.row;
      e.loneColumn_ = pos.col;
    }
    std::u32string marks = e.loneBase_;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && chars[i] && marks.size() + 1 < VTERM_MAX_CHARS_PER_CELL;
         ++i)
      marks.push_back(chars[i]);
    row.setMarks(at, std::move(marks));
  }

  static int movecursor(VTermPos pos, VTermPos old, int visible, void* user) {
    TerminalEmulator& e = self(user);
    const TerminalScreen& s = e.screen_;
    e.cursor_.row = std::clamp(pos.row, 0, s.rows() - 1);
    e.cursor_.column = std::clamp(pos.col, 0, rowWidth(e, e.cursor_.row) - 1);
    e.cursor_.visible = visible;
    // libvterm reports the cursor once after a run of text; landing where the
    // last character went keeps the pending wrap.
    if (pos.row != e.glyphRow_ || pos.col != e.glyphAt_) e.phantom_ = false;
    e.screen_.damage(old.row);
    e.screen_.damage(pos.row);
    return 1;
  }

  static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
    TerminalEmulator& e = self(user);
    if (rightward != 0 || rect.start_col != 0 || rect.end_col != e.screen_.columns()) return 0;
    e.screen_.scroll(rect.start_row, rect.end_row, downward, e.pen_.bg);
    return 1;
  }

  static int moverect(VTermRect dest, VTermRect src, void* user) {
    TerminalEmulator& e = self(user);
    TerminalScreen& s = e.screen_;
    // Both rectangles are cut to what lies inside the grid, by the same amount.
    int h = std::min(src.end_row - src.start_row, dest.end_row - dest.start_row);
    int w = std::min(src.end_col - src.start_col, dest.end_col - dest.start_col);
    const int skipRows = std::max({0, -src.start_row, -dest.start_row});
    const int skipCols = std::max({0, -src.start_col, -dest.start_col});
    src.start_row += skipRows, dest.start_row += skipRows, h -= skipRows;
    src.start_col += skipCols, dest.start_col += skipCols, w -= skipCols;
    h = std::min({h, s.rows() - src.start_row, s.rows() - dest.start_row});
    if (h <= 0 || w <= 0) return 1;
    std::vector<TerminalRow> copy(static_cast<size_t>(h));
    for (int r = 0; r < h; ++r) copy[size_t(r)] = s.row(src.start_row + r);
    for (int r = 0; r < h; ++r) {
      const int n = std::min({w, rowWidth(e, src.start_row + r) - src.start_col,
                              rowWidth(e, dest.start_row + r) - dest.start_col});
      if (n <= 0) continue;
      const TerminalRow& from = copy[size_t(r)];
      TerminalRow& to = s.row(dest.start_row + r);
      const int first = dest.start_col, last = dest.start_col + n - 1;
      clearPartners(to, first, last + 1);
      to.dropMarks(first, last + 1);
      for (int c = 0; c < n; ++c) {
        to.cells[size_t(first + c)] = from.cells[size_t(src.start_col + c)];
        if (const auto* m = from.marksAt(src.start_col + c)) to.setMarks(first + c, *m);
      }
      // A wide character cut by the source's edges arrives as one half.
      if (to.cells[size_t(first)].attrs & TerminalAttr::wideTail) blank(to, first);
      if (to.cells[size_t(last)].attrs & TerminalAttr::wide) blank(to, last);
      s.damage(dest.start_row + r);
    }
    return 1;
  }

  static int erase(VTermRect rect, int, void* user) {
    TerminalEmulator& e = self(user);
    TerminalScreen& s = e.screen_;
    TerminalCell empty;
    empty.bg = e.pen_.bg;
    for (int r = std::max(0, rect.start_row); r < std::min(rect.end_row, s.rows()); ++r) {
      const int width = rowWidth(e, r);
      const int from = std::clamp(rect.start_col, 0, width), to = std::clamp(rect.end_col, from, width);
      if (from == to) continue;
      TerminalRow& row = s.row(r);
      clearPartners(row, from, to);
      std::fill(row.cells.begin() + from, row.cells.begin() + to, empty);
      row.dropMarks(from, to);
      if (to >= width) row.wrapped = false;
      s.damage(r);
    }
    return 1;
  }

  static int initpen(void* user) {
    self(user).pen_ = {};
    return 1;
  }

  static void flag(uint16_t& attrs, uint16_t bit, bool on) { attrs = on ? (attrs | bit) : (attrs & ~bit); }

  static int setpenattr(VTermAttr attr, VTermValue* val, void* user) {
    TerminalPen& pen = self(user).pen_;
    switch (attr) {
      case VTERM_ATTR_BOLD:
        flag(pen.attrs, TerminalAttr::bold, val->boolean);
        break;
      case VTERM_ATTR_UNDERLINE:
        flag(pen.attrs, TerminalAttr::underline, val->number == 1 || val->number == 3);
        flag(pen.attrs, TerminalAttr::doubleUnderline, val->number == 2);
        break;
      case VTERM_ATTR_ITALIC:
        flag(pen.attrs, TerminalAttr::italic, val->boolean);
        break;
      case VTERM_ATTR_BLINK:
        flag(pen.attrs, TerminalAttr::blink, val->boolean);
        break;
      case VTERM_ATTR_REVERSE:
        flag(pen.attrs, TerminalAttr::reverse, val->boolean);
        break;
      case VTERM_ATTR_STRIKE:
        flag(pen.attrs, TerminalAttr::strike, val->boolean);
        break;
      case VTERM_ATTR_FOREGROUND:
        pen.fg = colorOf(val->color, false);
        break;
      case VTERM_ATTR_BACKGROUND:
        pen.bg = colorOf(val->color, true);
        break;
      default:
        break;
    }
    return 1;
  }

  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    TerminalEmulator& e = self(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        e.cursor_.visible = val->boolean;
        e.screen_.damage(e.cursor_.row);
        break;
      case VTERM_PROP_ALTSCREEN:
        e.altScreen_ = val->boolean;
        e.screen_.setAltScreen(val->boolean);
        break;
      case VTERM_PROP_TITLE:
        e.title_ = QString::fromUtf8(val->string ? val->string : "");
        e.titlePending_ = true;
        break;
      default:
        break;
    }
    return 1;
  }

  static int bell(void* user) {
    self(user).bellPending_ = true;
    return 1;
  }

  static int resize(int rows, int cols, VTermPos* delta, void* user) {
    TerminalEmulator& e = self(user);
    TerminalScreen& s = e.screen_;
    if (!s.altScreen()) {
      if (rows < s.rows()) {
        // Rows above a cursor that would fall off the bottom go to the scroll-back.
        const int excess = e.cursor_.row - (rows - 1);
        if (excess > 0) {
          s.dropTopRows(excess);
          delta->row -= excess;
        }
      } else if (rows > s.rows()) {
        delta->row += s.restoreLines(rows - s.rows());
      }
    }
    s.resize(cols, rows);
    return 1;
  }

  // A line made double-width loses its right half, as on a VT100; the clamps above
  // then never leave anything there.
  static int setlineinfo(int row, const VTermLineInfo* now, const VTermLineInfo* before, void* user) {
    TerminalEmulator& e = self(user);
    TerminalScreen& s = e.screen_;
    if (row < 0 || row >= s.rows() || !now->doublewidth || before->doublewidth) return 1;
    TerminalRow& r = s.row(row);
    const int half = std::max(1, s.columns() / 2);
    clearPartners(r, half, s.columns());
    std::fill(r.cells.begin() + half, r.cells.end(), TerminalCell{});
    r.dropMarks(half, s.columns());
    r.wrapped = false;
    s.damage(row);
    return 1;
  }

  static void output(const char* s, size_t len, void* user) { self(user).sendOutput(s, len); }

  static constexpr VTermStateCallbacks table = {putglyph, movecursor, scrollrect, moverect,
                                                erase,    initpen,    setpenattr, settermprop,
                                                bell,     resize,     setlineinfo};
};

TerminalEmulator::TerminalEmulator(int columns, int rows, int scrollback, QObject* parent)
    : QObject(parent), screen_(columns, rows, scrollback), feed_(std::make_unique<Feed>(*this)) {
  vt_ = vterm_new(screen_.rows(), screen_.columns());
  vterm_set_utf8(vt_, 1);
  state_ = vterm_obtain_state(vt_);
  vterm_state_set_callbacks(state_, &VtermCallbacks::table, this);
  vterm_output_set_callback(vt_, &VtermCallbacks::output, this);
  vterm_state_set_bold_highbright(state_, 0);
  vterm_state_reset(state_, 1);
  screen_.takeDamage();
  screen_.damageAll();
}

TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

namespace {

char32_t decodeAt(const unsigned char* p, int& len) {
  len = *p < 0x80 ? 1 : *p < 0xe0 ? 2 : *p < 0xf0 ? 3 : 4;
  if (len == 1) return *p;
  if (len == 2) return char32_t(p[0] & 0x1f) << 6 | (p[1] & 0x3f);
  if (len == 3) return char32_t(p[0] & 0x0f) << 12 | char32_t(p[1] & 0x3f) << 6 | (p[2] & 0x3f);
  return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3f) << 12 | char32_t(p[2] & 0x3f) << 6 |
         (p[3] & 0x3f);
}

// The cells libvterm gives a character: 0 when it joins the one before (a
// combining mark), else 1 or 2. Its tables are not exported, so a parser of its
// own is asked once per character: after "a" the cursor moves by the width.
int parserWidth(char32_t c) {
  if (c < 0x300) return 1;  // printable below the combining diacriticals; C1 controls never get here
  struct Probe {
    VTerm* vt = vterm_new(1, 8);
    // Up to the ideographs of plane 3; the rare characters past it are asked each
    // time, so that random output cannot grow a cache.
    std::vector<int8_t> known = std::vector<int8_t>(0x40000, -1);
    Probe() {
      vterm_set_utf8(vt, 1);
      vterm_state_reset(vterm_obtain_state(vt), 1);
    }
    ~Probe() { vterm_free(vt); }
    int ask(char32_t c) {
      char bytes[6] = {'\r', 'a'};
      size_t n = 2;
      if (c < 0x800) {
        bytes[n++] = char(0xc0 | c >> 6);
      } else if (c < 0x10000) {
        bytes[n++] = char(0xe0 | c >> 12);
        bytes[n++] = char(0x80 | (c >> 6 & 0x3f));
      } else {
        bytes[n++] = char(0xf0 | c >> 18);
        bytes[n++] = char(0x80 | (c >> 12 & 0x3f));
        bytes[n++] = char(0x80 | (c >> 6 & 0x3f));
      }
      bytes[n++] = char(0x80 | (c & 0x3f));
      vterm_input_write(vt, bytes, n);
      VTermPos pos;
      vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
      return std::clamp(pos.col - 1, 0, 2);
    }
  };
  thread_local Probe probe;
  if (c >= probe.known.size()) return probe.ask(c);
  int8_t& w = probe.known[c];
  if (w < 0) w = int8_t(probe.ask(c));
  return w;
}

bool joinsPrevious(char32_t c) { return c >= 0x300 && parserWidth(c) == 0; }

}  // namespace

void TerminalEmulator::pass(const char* bytes, size_t n) {
  syncCursor();
  batch_.append(bytes, n);
}

void TerminalEmulator::passSequence(const std::string& seq) {
  syncCursor();
  batch_.append(seq);
}

// An SGR does not depend on where libvterm's cursor is.
void TerminalEmulator::passStyle(const std::string& seq) { batch_.append(seq); }

void TerminalEmulator::syncCursor() {
  if (syncColumn_ < 0) return;
  char move[16] = "\x1b[";
  char* at = std::to_chars(move + 2, move + sizeof move - 1, syncColumn_ + 1).ptr;
  *at++ = 'G';
  batch_.append(move, size_t(at - move));
  syncColumn_ = -1;
}

void TerminalEmulator::passText(const char* bytes, size_t n, bool ascii) {
  for (;;) {
    if (!ascii) attachLeadingMarks(bytes, n);
    const size_t before = n;
    writeDirect(bytes, n, ascii);
    // Stopped at a mark: it goes on what was just written.
    if (n == 0 || n == before || ascii) break;
    int len = 0;
    if (!joinsPrevious(decodeAt(reinterpret_cast<const unsigned char*>(bytes), len))) break;
  }
  if (n == 0) return;
  syncCursor();
  // libvterm decodes a run of text that begins beyond ASCII as UTF-8 to its end,
  // and the ASCII after it would miss the character set in use: a NUL, which it
  // ignores, ends the run.
  if (ascii && !plainRows_ && utf8End_ > 0 && utf8End_ == batch_.size()) batch_ += '\0';
  if (autowrap_) {
    batch_.append(bytes, n);
    if (!ascii) utf8End_ = batch_.size();
    droppedWide_ = false;
    return;
  }
  // Without autowrap a wide character that does not fit is dropped, as xterm and
  // tmux do; libvterm would put it on the next row.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const auto* end = p + n;
  while (p < end) {
    int len = 0;
    const char32_t c = decodeAt(p, len);
    const int width = parserWidth(c);
    if (width == 0 && droppedWide_) {
      // Marks after it go where marks after a cursor move go.
      const char* rest = reinterpret_cast<const char*>(p);
      size_t left = size_t(end - p);
      attachLeadingMarks(rest, left);
      p = reinterpret_cast<const unsigned char*>(rest);
      continue;
    }
    if (width == 2) {
      flush();
      droppedWide_ = cursor_.column >= screen_.columns() - 1;
    } else if (width == 1) {
      droppedWide_ = false;
    }
    if (!droppedWide_) batch_.append(reinterpret_cast<const char*>(p), size_t(len));
    p += len;
  }
  if (!ascii) utf8End_ = batch_.size();
}

// Marks at the start of a run go on a character here, never to libvterm: it
// joins them to the last character it printed only while its cursor stands
// right after it (at a pending wrap it stands on it, and the mark became a
// character of its own on the next row), and it does not know the characters
// written here. As in libvterm they go on the character at a pending wrap;
// otherwise, as in tmux, on the cell left of the cursor, or nowhere at the
// start of a row.
void TerminalEmulator::attachLeadingMarks(const char*& bytes, size_t& n) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const auto* end = p + n;
  int len = 0;
  if (!joinsPrevious(decodeAt(p, len))) return;
  flush();
  const int rows = screen_.rows(), columns = screen_.columns();
  int row = cursor_.row, at = cursor_.column - 1;
  // Without autowrap the cursor stays on a character printed in the last column,
  // unless that one was wide and dropped.
  const bool onGlyph =
      glyphRow_ == cursor_.row && (phantom_ || (!autowrap_ && !droppedWide_ && glyphAt_ == cursor_.column));
  if (onGlyph) at = glyphAt_;
  std::u32string marks;
  if (row >= 0 && row < rows && at >= 0 && at < columns) {
    if (at > 0 && (screen_.row(row).cells[size_t(at)].attrs & TerminalAttr::wideTail)) --at;
    if (const std::u32string* had = screen_.row(row).marksAt(at)) marks = *had;
  } else {
    row = -1;
  }
  while (p < end) {
    const char32_t c = decodeAt(p, len);
    if (!joinsPrevious(c)) break;
    if (marks.size() + 1 < VTERM_MAX_CHARS_PER_CELL) marks.push_back(c);
    p += len;
  }
  if (row >= 0) {
    screen_.row(row).setMarks(at, std::move(marks));
    screen_.damage(row);
  }
  n -= size_t(p - reinterpret_cast<const unsigned char*>(bytes));
  bytes = reinterpret_cast<const char*>(p);
}

// Text goes straight into the row while it stays left of the last column, with
// libvterm's cursor moved after it only when something needs it there. Only a
// character reaching the last column (the pending wrap) is left to libvterm;
// its per-character callbacks cost most of the time otherwise. Stops before a
// mark, which attachLeadingMarks then puts on what was written.
void TerminalEmulator::writeDirect(const char*& bytes, size_t& n, bool ascii) {
  if (n == 0 || insert_ || !plainRows_ || !autowrap_) return;
  flush();  // the pen of what came before
  if (phantom_) return;
  const int row = cursor_.row, column = cursor_.column, columns = screen_.columns();
  if (row < 0 || row >= screen_.rows() || column < 0 || column >= columns - 1) return;
  TerminalRow& r = screen_.row(row);
  // Each cell is the pen with its character put in: four words, stored at once.
  using Words = uint32_t __attribute__((vector_size(16)));
  static_assert(sizeof(TerminalCell) == sizeof(Words));
  const Words pen = {0, pen_.fg.value, pen_.bg.value, pen_.attrs};
  TerminalCell* cells = r.cells.data();
  int at = column, last = column;
  size_t used = 0;
  if (ascii) {
    const int k = int(std::min(n, size_t(columns - 1 - column)));
    VtermCallbacks::clearPartners(r, column, column + k);
    for (int i = 0; i < k; ++i) {
      const Words cell = pen | Words{static_cast<unsigned char>(bytes[i]), 0, 0, 0};
      std::memcpy(static_cast<void*>(cells + column + i), &cell, sizeof cell);
    }
    used = size_t(k);
    at = column + k;
    last = at - 1;
  } else {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const auto* end = p + n;
    const Words wide = {0, 0, 0, TerminalAttr::wide}, tail = {0, 0, 0, TerminalAttr::wideTail};
    while (p < end) {
      int len = 0;
      const char32_t c = decodeAt(p, len);
      const int width = parserWidth(c);
      if (width == 0 || at + width >= columns) break;
      VtermCallbacks::clearPartners(r, at, at + width);
      const Words cell = pen | Words{uint32_t(c), 0, 0, 0};
      if (width == 1) {
        std::memcpy(static_cast<void*>(cells + at), &cell, sizeof cell);
      } else {
        const Words lead = cell | wide, right = pen | tail;
        std::memcpy(static_cast<void*>(cells + at), &lead, sizeof lead);
        std::memcpy(static_cast<void*>(cells + at + 1), &right, sizeof right);
      }
      last = at;
      at += width;
      p += len;
    }
    used = size_t(p - reinterpret_cast<const unsigned char*>(bytes));
  }
  if (used == 0) return;
  if (!r.marks.empty()) r.dropMarks(column, at);
  screen_.damage(row);
  cursor_.column = at;
  syncColumn_ = at;
  glyphRow_ = row;
  glyphAt_ = last;
  loneRow_ = loneColumn_ = -1;
  droppedWide_ = false;
  bytes += used;
  n -= used;
}

void TerminalEmulator::flush() {
  if (batch_.empty()) return;
  // The parser may call back into us (answers for the program); take the batch first.
  scratch_.swap(batch_);
  batch_.clear();
  utf8End_ = 0;
  vterm_input_write(vt_, scratch_.data(), scratch_.size());
  scratch_.clear();
}

void TerminalEmulator::write(QByteArrayView bytes) {
  feed_->write(reinterpret_cast<const unsigned char*>(bytes.data()), size_t(bytes.size()));
  flush();
  emitDamage();
}

void TerminalEmulator::emitDamage() {
  if (titlePending_) {
    titlePending_ = false;
    emit titleChanged(title_);
  }
  if (bellPending_) {
    bellPending_ = false;
    emit bell();
  }
  if (screen_.hasDamage()) emit damaged();
}

void TerminalEmulator::resize(int columns, int rows, int pixelWidth, int pixelHeight) {
  columns = std::clamp(columns, 1, 1000);
  rows = std::clamp(rows, 1, 1000);
  if (columns != screen_.columns() || rows != screen_.rows()) {
    syncCursor();
    flush();
    vterm_set_size(vt_, rows, columns);
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    // libvterm can leave its own cursor off the screen here (column -1 was seen).
    cursor_.row = std::clamp(pos.row, 0, screen_.rows() - 1);
    cursor_.column = std::clamp(pos.col, 0, screen_.columns() - 1);
    phantom_ = false;
    emitDamage();
  }
  if (onResize) onResize(columns, rows, pixelWidth, pixelHeight);
}

void TerminalEmulator::sendOutput(const char* bytes, size_t n) {
  if (onOutput && n) onOutput(QByteArray(bytes, qsizetype(n)));
}

bool TerminalEmulator::bracketedPaste() const { return feed_->bracketed; }

namespace {
VTermModifier modifiersOf(Qt::KeyboardModifiers m) {
  int v = VTERM_MOD_NONE;
  if (m & Qt::ShiftModifier) v |= VTERM_MOD_SHIFT;
  if (m & Qt::AltModifier) v |= VTERM_MOD_ALT;
  if (m & Qt::ControlModifier) v |= VTERM_MOD_CTRL;
  return VTermModifier(v);
}
}  // namespace

void TerminalEmulator::keyInput(TerminalKey key, Qt::KeyboardModifiers modifiers) {
  static constexpr VTermKey keys[] = {
      VTERM_KEY_ENTER, VTERM_KEY_TAB,  VTERM_KEY_BACKSPACE, VTERM_KEY_ESCAPE,   VTERM_KEY_UP,
      VTERM_KEY_DOWN,  VTERM_KEY_LEFT, VTERM_KEY_RIGHT,     VTERM_KEY_INS,      VTERM_KEY_DEL,
      VTERM_KEY_HOME,  VTERM_KEY_END,  VTERM_KEY_PAGEUP,    VTERM_KEY_PAGEDOWN,
  };
  const int k = int(key);
  const VTermKey vk =
      k < int(std::size(keys)) ? keys[k] : VTermKey(VTERM_KEY_FUNCTION(k - int(TerminalKey::f1) + 1));
  vterm_keyboard_key(vt_, vk, modifiersOf(modifiers));
}

void TerminalEmulator::textInput(const QString& text, Qt::KeyboardModifiers modifiers) {
  const VTermModifier mod = modifiersOf(modifiers & ~Qt::ShiftModifier);
  for (char32_t c : text.toUcs4()) vterm_keyboard_unichar(vt_, uint32_t(c), mod);
}

void TerminalEmulator::paste(const QString& text) {
  QString body = text;
  body.remove(QStringLiteral("\x1b[200~")).remove(QStringLiteral("\x1b[201~"));
  // Line ends are typed as Enter, which sends a carriage return.
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\r")).replace(u'\n', u'\r');
  vterm_keyboard_start_paste(vt_);
  const QByteArray bytes = body.toUtf8();
  sendOutput(bytes.constData(), size_t(bytes.size()));
  vterm_keyboard_end_paste(vt_);
}

void TerminalEmulator::clearScreen() { write(QByteArrayView("\x1b[H\x1b[2J")); }

void TerminalEmulator::moveCursor(int row, int column) {
  write(QString::asprintf("\x1b[%d;%dH", row + 1, column + 1));
}
