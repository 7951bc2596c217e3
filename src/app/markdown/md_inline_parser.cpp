// The inline parser: one left-to-right scan per range, with the ranges of
// links and emphasis scanned in turn from an explicit stack (so deep nesting
// cannot overflow the call stack). The forward searches that would make the
// scan quadratic on hostile text are answered from indexes built once per text:
// maximal backtick runs, bracket and parenthesis partners, and per-range marks
// of where a search for a closing delimiter has already failed.
#include <algorithm>
#include <array>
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

// Maximal runs of backticks in the whole text, with the two searches that the
// code spans and the closing-delimiter search make.
class BacktickRuns {
 public:
  explicit BacktickRuns(QStringView text) {
    for (qsizetype i = 0; i < text.size();) {
      if (text[i] != u'`') {
        ++i;
        continue;
      }
      const qsizetype from = i;
      while (i < text.size() && text[i] == u'`') ++i;
      starts_.push_back(int(from));
      lengths_.push_back(int(i - from));
      byLength_[int(i - from)].push_back(int(from));
    }
    size_ = 1;
    while (size_ < int(lengths_.size())) size_ *= 2;
    tree_.assign(2 * size_, 0);
    for (size_t r = 0; r < lengths_.size(); ++r) tree_[size_ + r] = lengths_[r];
    for (int n = size_ - 1; n >= 1; --n) tree_[n] = std::max(tree_[2 * n], tree_[2 * n + 1]);
  }

  // The start of the first run of exactly n backticks at or after from, or -1.
  int exactRun(int from, int n) const {
    const auto it = byLength_.find(n);
    if (it == byLength_.end()) return -1;
    const auto pos = std::lower_bound(it->second.begin(), it->second.end(), from);
    return pos == it->second.end() ? -1 : *pos;
  }

  // Where n backticks in a row first occur at or after from (from never lies
  // inside a run), or -1.
  int firstOccurrence(int from, int n) const {
    const int index = int(std::lower_bound(starts_.begin(), starts_.end(), from) - starts_.begin());
    const int found = firstAtLeast(1, 0, size_, index, n);
    return found < 0 ? -1 : starts_[found];
  }

  bool empty() const { return starts_.empty(); }

 private:
  int firstAtLeast(int node, int lo, int hi, int from, int n) const {
    if (hi <= from || tree_[node] < n) return -1;
    if (hi - lo == 1) return lo < int(lengths_.size()) ? lo : -1;
    const int mid = (lo + hi) / 2;
    const int left = firstAtLeast(2 * node, lo, mid, from, n);
    return left >= 0 ? left : firstAtLeast(2 * node + 1, mid, hi, from, n);
  }

  std::vector<int> starts_;
  std::vector<int> lengths_;
  std::unordered_map<int, std::vector<int>> byLength_;
  int size_ = 1;
  std::vector<int> tree_;
};

class InlineParser {
 public:
  explicit InlineParser(const QString& text) : text_(text), n_(int(text.size())) {}

  QList<MdRun> parse() {
    frames_.reserve(8);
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
    QList<MdRun> closing;
    int resume = 0;
    // Per delimiter character and length: positions from which a search for
    // the closing delimiter in this range has already run.
    std::array<std::vector<bool>, 9> searched;
    // Bracket partners in this range where backticks move the search.
    std::shared_ptr<const std::vector<int>> brackets;
  };

  // For each opening character that a scan over the whole text takes as one
  // (a backslash hides the next character), its partner, or -1 when none;
  // -2 for a position that scan did not open at.
  std::vector<int> partners(QChar open, QChar close) const {
    std::vector<int> partner(n_, -2);
    std::vector<int> stack;
    for (int i = 0; i < n_; ++i) {
      const QChar c = text_[i];
      if (c == u'\\') {
        ++i;
      } else if (c == open) {
        partner[i] = -1;
        stack.push_back(i);
      } else if (c == close && !stack.empty()) {
        partner[stack.back()] = i;
        stack.pop_back();
      }
    }
    return partner;
  }

  const BacktickRuns& ticks() {
    if (!ticks_) ticks_.emplace(text_);
    return *ticks_;
  }

  int ticksIn(int from, int to) {
    if (ticksBefore_.empty()) {
      ticksBefore_.resize(n_ + 1);
      for (int i = 0; i < n_; ++i) ticksBefore_[i + 1] = ticksBefore_[i] + (text_[i] == u'`');
    }
    return ticksBefore_[to] - ticksBefore_[from];
  }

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

  MdRun run(const QString& text, int start, const Style& style) const {
    MdRun r;
    r.text = text;
    r.start = start;
    r.bold = style.bold;
    r.italic = style.italic;
    r.strike = style.strike;
    r.href = style.href;
    return r;
  }

  MdRun syntax(int from, int to, const Style& style) const {
    MdRun r = run(text_.mid(from, to - from), from, style);
    r.syntax = true;
    return r;
  }

  void flush(Frame& f, int at) {
    if (at > f.pending) out_.append(run(text_.mid(f.pending, at - f.pending), f.pending, f.style));
    f.pending = at;
  }

  void finishFrame() {
    Frame& f = frames_.back();
    flush(f, f.end);
    out_.append(f.closing);
    const int resume = f.resume;
    frames_.pop_back();
    if (!frames_.empty()) {
      frames_.back().i = resume;
      frames_.back().pending = resume;
    }
  }

  // Scans [from, to) with the style, then adds the closing runs and goes on at resume.
  void enter(int from, int to, Style style, QList<MdRun> closing, int resume) {
    if (int(frames_.size()) > kMaxDepth) {
      if (to > from) out_.append(run(text_.mid(from, to - from), from, style));
      out_.append(closing);
      frames_.back().i = resume;
      frames_.back().pending = resume;
      return;
    }
    frames_.push_back(Frame{from, from, to, std::move(style), from, std::move(closing), resume, {}, {}});
  }

  int matching(Frame& f, int o, int end, QChar open) {
    const bool square = open == u'[';
    std::vector<int>& known_ = square ? bracketPartner_ : parenPartner_;
    if (known_.empty()) known_ = partners(open, square ? u']' : u')');
    const int known = known_[o];
    if (known != -2) {
      const int inRange = known >= 0 && known < end ? known : -1;
      // Backticks move a bracket search; without them the whole-text pairing holds.
      if (!square || ticksIn(o, inRange >= 0 ? inRange : end) == 0) return inRange;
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
    std::vector<bool>& searched = f.searched[key];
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
        r.text = text_.mid(i, b);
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
      MdRun code = run(text_.mid(i + n, q - i - n), i + n, f.style);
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
          MdRun alt = run(text_.mid(o + 1, m - o - 1), o + 1, Style{false, false, false, f.style.href});
          alt.image = dest;
          out_.append(alt);
          out_.append(syntax(m, r + 1, f.style));
          f.i = f.pending = r + 1;
        } else {
          out_.append(syntax(i, i + 1, f.style));
          Style inner = f.style;
          inner.href = dest;
          enter(o + 1, m, std::move(inner), {syntax(m, r + 1, f.style)}, r + 1);
        }
        return;
      }
    }

    if (c == u'<') {
      if (const int length = autolink(i, end)) {
        flush(f, i);
        out_.append(syntax(i, i + 1, f.style));
        MdRun address = run(text_.mid(i + 1, length - 2), i + 1, f.style);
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
        MdRun address = run(text_.mid(i, length), i, f.style);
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
          enter(i + k, p, std::move(inner), {syntax(p, p + k, f.style)}, p + k);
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
  // more than text.
  int passText(int j, int end) const {
    while (j < end) {
      const char16_t c = text_[j].unicode();
      if (c == u'h' ? !isAsciiAlnum(text_[j - 1].unicode()) : mayStartMarkup(c)) break;
      ++j;
    }
    return j;
  }

  static bool mayStartMarkup(char16_t c) {
    switch (c) {
      case u'\\':
      case u' ':
      case u'`':
      case u'[':
      case u'!':
      case u'<':
      case u'*':
      case u'_':
      case u'~':
        return true;
      default:
        return false;
    }
  }

  const QString& text_;
  const int n_;
  std::optional<BacktickRuns> ticks_;
  std::vector<int> ticksBefore_;
  std::vector<int> bracketPartner_;
  std::vector<int> parenPartner_;
  std::vector<Frame> frames_;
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
