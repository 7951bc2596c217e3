// The inline parser: one left-to-right scan per range, with the ranges of
// links and emphasis scanned in turn from an explicit stack (so deep nesting
// cannot overflow the call stack). The forward searches that would make the
// scan quadratic on hostile text are answered from indexes built once per text:
// maximal backtick runs, bracket and parenthesis partners, and per-range marks
// of where a search for a closing delimiter has already failed.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "markdown/md_document.h"
#include "markdown/md_lines.h"
#include "markdown/md_text.h"

using namespace md;

namespace {

// Nesting of links and emphasis deeper than this is shown as plain text in the
// style it would have had; no real document comes near it, and it bounds the
// memory of the per-range marks.
constexpr int kMaxDepth = 32;

struct Style {
  bool bold = false;
  bool italic = false;
  bool strike = false;
  std::optional<QString> href;
};

bool isAsciiPunctuation(char16_t c) { return c > 0x20 && c < 0x7F && !isAsciiAlnum(c); }

// The first place at or after i, before n, that holds a, b or c; n when none.
// Eight units at a time where the processor allows: the whole-text scans run
// over every paragraph that holds a link.
int findAny(const char16_t* s, int i, int n, char16_t a, char16_t b, char16_t c) {
  // The next unit first: in a text dense with them, loading eight costs more.
  if (i < n && (s[i] == a || s[i] == b || s[i] == c)) return i;
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi16(short(a)), vb = _mm_set1_epi16(short(b)), vc = _mm_set1_epi16(short(c));
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)),
                                     _mm_cmpeq_epi16(v, vc));
    if (const int mask = _mm_movemask_epi8(hit)) return i + std::countr_zero(unsigned(mask)) / 2;
  }
#endif
  for (; i < n; ++i)
    if (s[i] == a || s[i] == b || s[i] == c) return i;
  return n;
}

// Maximal runs of backticks in the whole text, with the two searches that the
// code spans and the closing-delimiter search make. The indexes for searches
// that a short look ahead does not settle are built on first use: most code
// spans close at the next run.
class BacktickRuns {
 public:
  explicit BacktickRuns(QStringView text) {
    const char16_t* s = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = text.indexOf(u'`'); i >= 0; i = text.indexOf(u'`', i)) {
      const qsizetype from = i;
      while (i < n && s[i] == u'`') ++i;
      runs_.push_back({int(from), int(i - from)});
    }
  }

  // The start of the first run of exactly n backticks at or after from, or -1.
  int exactRun(int from, int n) {
    const size_t first = firstRunAt(from);
    for (size_t r = first; r < runs_.size() && r < first + kLookAhead; ++r)
      if (runs_[r].length == n) return runs_[r].start;
    if (runs_.size() <= first + kLookAhead) return -1;
    if (byLength_.empty()) {
      byLength_.reserve(runs_.size());
      for (const Run& r : runs_) byLength_.push_back({r.length, r.start});
      std::sort(byLength_.begin(), byLength_.end());
    }
    const auto pos = std::lower_bound(byLength_.begin(), byLength_.end(), std::pair{n, from});
    return pos == byLength_.end() || pos->first != n ? -1 : pos->second;
  }

  // Where n backticks in a row first occur at or after from (from never lies
  // inside a run), or -1.
  int firstOccurrence(int from, int n) {
    const size_t first = firstRunAt(from);
    for (size_t r = first; r < runs_.size() && r < first + kLookAhead; ++r)
      if (runs_[r].length >= n) return runs_[r].start;
    if (runs_.size() <= first + kLookAhead) return -1;
    if (tree_.empty()) {
      while (size_ < int(runs_.size())) size_ *= 2;
      tree_.assign(2 * size_, 0);
      for (size_t r = 0; r < runs_.size(); ++r) tree_[size_ + r] = runs_[r].length;
      for (int k = size_ - 1; k >= 1; --k) tree_[k] = std::max(tree_[2 * k], tree_[2 * k + 1]);
    }
    const int found = firstAtLeast(1, 0, size_, int(first), n);
    return found < 0 ? -1 : runs_[found].start;
  }

  bool empty() const { return runs_.empty(); }
  // Whether a run starts in [from, to).
  bool anyIn(int from, int to) const {
    const size_t first = firstRunAt(from);
    return first < runs_.size() && runs_[first].start < to;
  }

 private:
  static constexpr size_t kLookAhead = 8;
  struct Run {
    int start;
    int length;
  };

  // The first run starting at or after from. The scan asks mostly a little
  // further on each time, so a few steps from the last answer usually find
  // it; else a binary search.
  size_t firstRunAt(int from) const {
    size_t r = last_;
    if (r <= runs_.size() && (r == 0 || runs_[r - 1].start < from)) {
      for (size_t steps = 0; steps < kLookAhead; ++steps, ++r)
        if (r == runs_.size() || runs_[r].start >= from) return last_ = r;
    }
    return last_ = size_t(std::lower_bound(runs_.begin(), runs_.end(), from,
                                           [](const Run& run, int at) { return run.start < at; }) -
                          runs_.begin());
  }

  int firstAtLeast(int node, int lo, int hi, int from, int n) const {
    if (hi <= from || tree_[node] < n) return -1;
    if (hi - lo == 1) return lo < int(runs_.size()) ? lo : -1;
    const int mid = (lo + hi) / 2;
    const int left = firstAtLeast(2 * node, lo, mid, from, n);
    return left >= 0 ? left : firstAtLeast(2 * node + 1, mid, hi, from, n);
  }

  std::vector<Run> runs_;
  mutable size_t last_ = 0;
  // (length, start), sorted.
  std::vector<std::pair<int, int>> byLength_;
  int size_ = 1;
  std::vector<int> tree_;
};

class InlineParser {
 public:
  explicit InlineParser(const QString& text)
      : text_(text), s_(reinterpret_cast<const char16_t*>(text.utf16())), n_(int(text.size())) {
    // The frames' storage of the thread's last parse: a document is
    // thousands of short texts, each of which would allocate its own.
    frames_.swap(spareFrames());
    frames_.clear();
  }
  ~InlineParser() {
    frames_.clear();
    if (frames_.capacity() <= 64) frames_.swap(spareFrames());
  }
  InlineParser(const InlineParser&) = delete;
  InlineParser& operator=(const InlineParser&) = delete;

  QList<MdRun> parse() {
    // About what a text of this size gives (a run in 16 characters), so the
    // list seldom grows; past that it grows as usual.
    out_.reserve(std::min(n_ / 16 + 1, 256));
    if (frames_.capacity() < 8) frames_.reserve(8);
    frames_.push_back(Frame{0, 0, n_, Style{}, 0, {}, 0, {}, {}});
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.i >= f.end) {
        finishFrame();
        continue;
      }
      step(f);
    }
    return std::move(out_);
  }

 private:
  struct Frame {
    int a = 0;  // range start
    int i = 0;
    int end = 0;
    Style style;
    // The pending text run is the text from here to i: every rule that puts
    // characters into it takes them in order, so it is never copied by hand.
    int pending = 0;
    // The closing markup the enclosing range adds after this one, and where
    // it goes on.
    std::optional<MdRun> closing;
    int resume = 0;
    // Per delimiter character and length: positions from which a search for
    // the closing delimiter in this range has already run.
    // Made on the first search: most ranges have none.
    std::unique_ptr<std::array<std::vector<bool>, 9>> searched;
    // Bracket partners in this range where backticks move the search.
    std::shared_ptr<const std::vector<int>> brackets;
  };

  // Each opening character that a scan over the whole text takes as one (a
  // backslash hides the next character), with its partner or -1 when none.
  // Kept for the openings only, as most texts hold few; a text of many is
  // given a table by position, so that no text makes the lookups cost more
  // than a step each.
  struct Partners {
    std::vector<std::pair<int, int>> openings;  // in order
    std::vector<int> byPosition;                // -2 where no opening is
  };
  Partners partners(char16_t open, char16_t close) const {
    Partners out;
    auto& partner = out.openings;
    std::vector<int> stack;
    const char16_t* s = s_;
    for (int i = findAny(s, 0, n_, u'\\', open, close); i < n_; i = findAny(s, i + 1, n_, u'\\', open, close)) {
      const char16_t c = s[i];
      if (c == u'\\') {
        ++i;
      } else if (c == open) {
        stack.push_back(int(partner.size()));
        partner.push_back({i, -1});
      } else if (c == close && !stack.empty()) {
        partner[stack.back()].second = i;
        stack.pop_back();
      }
    }
    if (partner.size() > kFewOpenings) {
      out.byPosition.assign(size_t(n_), -2);
      for (const auto& [at, to] : partner) out.byPosition[size_t(at)] = to;
    }
    return out;
  }
  static constexpr size_t kFewOpenings = 32;

  // The partner of the opening at o, -2 when the whole-text scan did not open there.
  static int partnerOf(const Partners& partners, int o) {
    if (!partners.byPosition.empty()) return partners.byPosition[size_t(o)];
    const auto& openings = partners.openings;
    const auto it = std::lower_bound(openings.begin(), openings.end(), o,
                                     [](const std::pair<int, int>& p, int at) { return p.first < at; });
    return it != openings.end() && it->first == o ? it->second : -2;
  }

  BacktickRuns& ticks() {
    if (!ticks_) ticks_.emplace(text_);
    return *ticks_;
  }

  // Whether backticks lie in [from, to), from not inside a run of them.
  bool ticksIn(int from, int to) { return ticks().anyIn(from, to); }

  // The bracket search of a range with backticks, for every start at once. A
  // search steps from position to position (over an escaped character, from a
  // backtick to after the next one in the range) whatever its start, so the
  // steps form a forest; with T(j), the bracket depth from after j to the
  // range's end, a search from "[" at o ends at the first x on its path where
  // T(x) exceeds T(o), found through pointers built from right to left.
  std::vector<int> bracketWalk(int a, int end) {
    const int size = end - a;
    std::vector<int> s(size + 1, 0), t(size + 1, 0), up(size + 1, end);
    int nextTick = -1;  // the first backtick after j, or -1
    for (int j = end - 1; j >= a; --j) {
      const QChar c = text_[j];
      int next = j + 1;
      if (c == u'\\')
        next = std::min(j + 2, end);
      else if (c == u'`' && nextTick >= 0)
        next = nextTick + 1;
      const int value = c == u'[' ? 1 : c == u']' ? -1 : 0;
      s[j - a] = value + s[next - a];
      t[j - a] = s[next - a];
      int z = next;
      while (z != end && t[z - a] <= t[j - a]) z = up[z - a];
      up[j - a] = z;
      if (c == u'`') nextTick = j;
    }
    std::vector<int> partner(size, -1);
    for (int j = a; j < end; ++j)
      if (text_[j] == u'[' && up[j - a] != end) partner[j - a] = up[j - a];
    return partner;
  }

  int runLength(int j, int end, QChar ch) const {
    int k = j;
    while (k < end && text_[k] == ch) ++k;
    return k - j;
  }

  // The text of a run. Markup and the short texts between it ("**", "`",
  // ", ") repeat throughout a document; they come from a small table of
  // shared copies, which costs no allocation once met.
  QString piece(int from, int length) const {
    if (length > kSharedLength || length == n_) return text_.mid(from, length);
    const char16_t* s = s_ + from;
    size_t h = size_t(length);
    for (int k = 0; k < length; ++k) h = h * 31 + s[k];
    thread_local std::array<QString, kSharedSlots> shared;
    QString& slot = shared[(h ^ (h >> 7)) % kSharedSlots];
    if (slot.size() != length || std::memcmp(slot.constData(), s, size_t(length) * 2) != 0)
      slot = QString(reinterpret_cast<const QChar*>(s), length);
    return slot;
  }
  static constexpr int kSharedLength = 4;
  static constexpr size_t kSharedSlots = 256;

  MdRun run(QString text, int start, const Style& style) const {
    MdRun r;
    r.text = std::move(text);
    r.start = start;
    r.bold = style.bold;
    r.italic = style.italic;
    r.strike = style.strike;
    r.href = style.href;
    return r;
  }

  MdRun syntax(int from, int to, const Style& style) const {
    MdRun r = run(piece(from, to - from), from, style);
    r.syntax = true;
    return r;
  }

  void flush(Frame& f, int at) {
    if (at > f.pending) out_.append(run(piece(f.pending, at - f.pending), f.pending, f.style));
    f.pending = at;
  }

  void finishFrame() {
    Frame& f = frames_.back();
    flush(f, f.end);
    if (f.closing) out_.append(std::move(*f.closing));
    const int resume = f.resume;
    frames_.pop_back();
    if (!frames_.empty()) {
      frames_.back().i = resume;
      frames_.back().pending = resume;
    }
  }

  // Scans [from, to) with the style, then adds the closing run and goes on at resume.
  void enter(int from, int to, Style style, MdRun closing, int resume) {
    if (int(frames_.size()) > kMaxDepth) {
      if (to > from) out_.append(run(piece(from, to - from), from, style));
      out_.append(std::move(closing));
      frames_.back().i = resume;
      frames_.back().pending = resume;
      return;
    }
    frames_.push_back(Frame{from, from, to, std::move(style), from, std::move(closing), resume, {}, {}});
  }

  int matching(Frame& f, int o, int end, QChar open) {
    const bool square = open == u'[';
    std::optional<Partners>& pairs = square ? bracketPartner_ : parenPartner_;
    if (!pairs) pairs = partners(open.unicode(), square ? u']' : u')');
    const int known = partnerOf(*pairs, o);
    if (known != -2) {
      const int inRange = known >= 0 && known < end ? known : -1;
      // Backticks move a bracket search; without them the whole-text pairing holds.
      if (!square || !ticksIn(o, inRange >= 0 ? inRange : end)) return inRange;
    }
    if (square) {
      // Most searches end within a few steps; only a long one takes the
      // range's walk, built once, so that no text makes them quadratic.
      int depth = 0;
      const int limit = std::min(end, o + 64);
      for (int j = o; j < limit; ++j) {
        const QChar c = text_[j];
        if (c == u'\\') {
          ++j;
        } else if (c == u'`') {
          const qsizetype next = text_.indexOf(u'`', j + 1);
          if (next < 0 || next >= end) continue;
          if (next >= limit) break;
          j = int(next);
        } else if (c == u'[') {
          ++depth;
        } else if (c == u']') {
          if (depth == 1) return j;
          --depth;
        }
        if (j + 1 >= end) return -1;
      }
      if (end == f.end) {
        if (!f.brackets) f.brackets = std::make_shared<const std::vector<int>>(bracketWalk(f.a, f.end));
        return (*f.brackets)[o - f.a];
      }
      return bracketWalk(o, end)[0];
    }
    // A parenthesis the whole-text scan skipped as escaped: search from it.
    int depth = 0;
    for (int j = o; j < end; ++j) {
      const QChar c = text_[j];
      if (c == u'\\') {
        ++j;
      } else if (c == u'(') {
        ++depth;
      } else if (c == u')') {
        if (depth == 1) return j;
        --depth;
      }
    }
    return -1;
  }

  int closing(Frame& f, int s, QChar ch, int k) {
    const int end = f.end;
    int j = s;
    // A run at the start position has no content before it.
    if (j < end && text_[j] == ch) j += runLength(j, end, ch);
    const int key = (ch == u'*' ? 0 : ch == u'_' ? 1 : 2) * 3 + (k - 1);
    if (!f.searched) f.searched = std::make_unique<std::array<std::vector<bool>, 9>>();
    std::vector<bool>& searched = (*f.searched)[key];
    if (searched.empty()) searched.assign(size_t(end - f.a), false);
    while (j < end) {
      // Where an earlier search of this range went on, it found nothing;
      // a search that succeeded is never crossed again by a later one.
      if (searched[j - f.a]) return -1;
      searched[j - f.a] = true;
      const QChar c = text_[j];
      if (c == u'\\') {
        j += 2;
      } else if (c == u'`') {
        const int n = runLength(j, end, c);
        const int q = ticks().firstOccurrence(j + n, n);
        j = q >= 0 && q + n <= end ? q + n : j + n;
      } else if (c == ch) {
        const int m = runLength(j, end, ch);
        const bool closes = !isTrimSpace(text_[j - 1].unicode()) &&
                            (ch != u'_' || j + m >= n_ || !isAsciiAlnum(text_[j + m].unicode())) && m >= k &&
                            !(k == 1 && m == 2);
        if (closes) return j + m - k;
        j += m;
      } else {
        ++j;
      }
    }
    return -1;
  }

  static bool titled(QStringView d, qsizetype& destinationEnd) {
    qsizetype a = 0;
    while (a < d.size() && !isJsSpace(d[a].unicode())) ++a;
    if (a == 0) return false;
    qsizetype b = a;
    while (b < d.size() && isJsSpace(d[b].unicode())) ++b;
    if (b == a) return false;
    const QStringView title = d.mid(b);
    if (title.size() < 2) return false;
    const QChar first = title.front(), last = title.back();
    if (!((first == u'"' && last == u'"') || (first == u'\'' && last == u'\'') ||
          (first == u'(' && last == u')')))
      return false;
    destinationEnd = a;
    return true;
  }

  QString destination(int from, int to) const {
    QStringView d = trimmedView(QStringView(text_).mid(from, to - from));
    qsizetype cut = 0;
    if (titled(d, cut)) d = d.first(cut);
    if (d.size() >= 2 && d.startsWith(u'<') && d.endsWith(u'>')) d = d.mid(1, d.size() - 2);
    return d.toString();
  }

  int autolink(int i, int end) const { return autolinkLength(QStringView(text_).mid(i, end - i)); }
  int bareUrl(int i, int end) const { return bareUrlLength(QStringView(text_).mid(i, end - i)); }

  void step(Frame& f) {
    const int i = f.i, end = f.end;
    const QChar c = text_[i];

    if (c == u'\\' && i + 1 < end) {
      const QChar next = text_[i + 1];
      if (next == u'\n') {
        flush(f, i);
        MdRun r;
        r.text = QStringLiteral("\\");
        r.start = i;
        r.syntax = r.lineBreak = true;
        out_.append(r);
        f.i = f.pending = i + 1;
        return;
      }
      if (isAsciiPunctuation(next.unicode())) {
        flush(f, i);
        out_.append(syntax(i, i + 1, f.style));
        f.pending = i + 1;
        f.i = i + 2;
        return;
      }
    }

    if (c == u' ') {
      int b = 0;
      while (i + b < end && text_[i + b] == u' ') ++b;
      if (b >= 2 && i + b < end && text_[i + b] == u'\n') {
        flush(f, i);
        MdRun r;
        r.text = piece(i, b);
        r.start = i;
        r.syntax = r.lineBreak = true;
        out_.append(r);
        f.i = f.pending = i + b;
      } else {
        // Blanks not ending a line stay text, every one of the run alike.
        f.i = passText(i + b, end);
      }
      return;
    }

    if (c == u'`') {
      const int n = runLength(i, end, c);
      const int q = ticks().exactRun(i + n, n);
      if (q < 0 || q + n > end) {
        f.i = i + n;
        return;
      }
      flush(f, i);
      out_.append(syntax(i, i + n, f.style));
      MdRun code = run(piece(i + n, q - i - n), i + n, f.style);
      code.strike = false;
      code.code = true;
      out_.append(code);
      out_.append(syntax(q, q + n, f.style));
      f.i = f.pending = q + n;
      return;
    }

    if (c == u'[' || (c == u'!' && i + 1 < end && text_[i + 1] == u'[')) {
      const int o = c == u'[' ? i : i + 1;
      const int m = matching(f, o, end, u'[');
      const int r = m >= 0 && m + 1 < end && text_[m + 1] == u'(' ? matching(f, m + 1, end, u'(') : -1;
      if (r >= 0) {
        const QString dest = destination(m + 2, r);
        flush(f, i);
        if (c == u'!') {
          out_.append(syntax(i, o + 1, f.style));
          MdRun alt = run(piece(o + 1, m - o - 1), o + 1, Style{false, false, false, f.style.href});
          alt.image = dest;
          out_.append(alt);
          out_.append(syntax(m, r + 1, f.style));
          f.i = f.pending = r + 1;
        } else {
          out_.append(syntax(i, i + 1, f.style));
          Style inner = f.style;
          inner.href = dest;
          enter(o + 1, m, std::move(inner), syntax(m, r + 1, f.style), r + 1);
        }
        return;
      }
    }

    if (c == u'<') {
      if (const int length = autolink(i, end)) {
        flush(f, i);
        out_.append(syntax(i, i + 1, f.style));
        MdRun address = run(piece(i + 1, length - 2), i + 1, f.style);
        address.href = address.text;
        address.strike = false;
        out_.append(address);
        out_.append(syntax(i + length - 1, i + length, f.style));
        f.i = f.pending = i + length;
        return;
      }
    }

    if (c == u'h' && !f.style.href && (i == f.a || !isAsciiAlnum(text_[i - 1].unicode()))) {
      if (const int length = bareUrl(i, end)) {
        flush(f, i);
        MdRun address = run(piece(i, length), i, f.style);
        address.href = address.text;
        out_.append(address);
        f.i = f.pending = i + length;
        return;
      }
    }

    if (c == u'*' || c == u'_' || c == u'~') {
      const int n = runLength(i, end, c);
      const char16_t before = i == 0 ? u' ' : text_[i - 1].unicode();
      const char16_t after = i + n < end ? text_[i + n].unicode() : u' ';
      const bool opens = !isTrimSpace(after) && (c != u'_' || !isAsciiAlnum(before)) && (c != u'~' || n == 2);
      if (opens) {
        const int k = c == u'~' ? 2 : std::min(n, 3);
        const int p = closing(f, i + k, c, k);
        if (p >= 0) {
          flush(f, i);
          out_.append(syntax(i, i + k, f.style));
          Style inner = f.style;
          if (c == u'~')
            inner.strike = true;
          else if (k == 3)
            inner.bold = inner.italic = true;
          else if (k == 2)
            inner.bold = true;
          else
            inner.italic = true;
          enter(i + k, p, std::move(inner), syntax(p, p + k, f.style), p + k);
          return;
        }
      }
      f.i = i + n;
      return;
    }

    // Every other character only joins the pending text: pass over the run
    // of them at once rather than a step for each.
    f.i = passText(i + 1, end);
  }

  // The first place at or after j, before end, where a rule of step may take
  // more than text. A run of blanks is passed over here unless it could end
  // a line as a break, so plain words cost no step each.
  int passText(int j, int end) const {
    const char16_t* s = s_;
    while (j < end) {
      j = nextCandidate(s, j, end);
      if (j >= end) break;
      const char16_t c = s[j];
      if (c < 128 && kMayStartMarkup[c]) {
        if (c == u' ') {
          int k = j + 1;
          while (k < end && s[k] == u' ') ++k;
          if (k - j >= 2 && k < end && s[k] == u'\n') break;
          j = k;
          continue;
        }
        if (c != u'h' || !isAsciiAlnum(s[j - 1])) break;
      }
      ++j;
    }
    return j;
  }

  // The first place at or after j, before end, that passText must look at:
  // a character of kMayStartMarkup, but a blank only when another follows.
  // Eight units at a time where the processor allows, as most of a text is
  // words.
  static int nextCandidate(const char16_t* s, int j, int end) {
    if (j < end && isCandidate(s, j, end)) return j;
#ifdef __SSE2__
    for (; j + 9 <= end; j += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j + 1));
      const auto is = [&](char16_t c) { return _mm_cmpeq_epi16(v, _mm_set1_epi16(short(c))); };
      const __m128i blank = _mm_set1_epi16(short(u' '));
      __m128i hit = _mm_and_si128(_mm_cmpeq_epi16(v, blank), _mm_cmpeq_epi16(next, blank));
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(is(u'\\'), is(u'`')), _mm_or_si128(is(u'['), is(u'!'))));
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(is(u'<'), is(u'*')), _mm_or_si128(is(u'_'), is(u'~'))));
      hit = _mm_or_si128(hit, is(u'h'));
      if (const int mask = _mm_movemask_epi8(hit)) return j + std::countr_zero(unsigned(mask)) / 2;
    }
#endif
    for (; j < end; ++j)
      if (isCandidate(s, j, end)) return j;
    return end;
  }
  static bool isCandidate(const char16_t* s, int j, int end) {
    const char16_t c = s[j];
    return c < 128 && kMayStartMarkup[c] && (c != u' ' || (j + 1 < end && s[j + 1] == u' '));
  }

  static constexpr std::array<bool, 128> kMayStartMarkup = [] {
    std::array<bool, 128> table{};
    for (char16_t c : u"\\ `[!<*_~h") table[c] = true;
    table[0] = false;
    return table;
  }();

  const QString& text_;
  const char16_t* const s_;
  const int n_;
  std::optional<BacktickRuns> ticks_;
  std::optional<Partners> bracketPartner_;
  std::optional<Partners> parenPartner_;
  std::vector<Frame> frames_;
  static std::vector<Frame>& spareFrames() {
    thread_local std::vector<Frame> frames;
    return frames;
  }
  QList<MdRun> out_;
};

}  // namespace

QList<MdRun> parseInline(const QString& text) { return InlineParser(text).parse(); }

QString plainInline(const QString& text) {
  QString out;
  for (const MdRun& run : parseInline(text))
    if (!run.syntax) out += run.text;
  return out;
}

QString toString(const MdRun& run) {
  QString s;
  if (run.syntax) s += u'~';
  s += u'"' + run.text + u'"';
  if (run.bold) s += u'B';
  if (run.italic) s += u'I';
  if (run.strike) s += u'S';
  if (run.code) s += u'C';
  if (run.href) s += QStringLiteral("->") + *run.href;
  if (run.image) s += QStringLiteral("img:") + *run.image;
  return s;
}
