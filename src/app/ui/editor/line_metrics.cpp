/*
 * Counts the visual rows each line of a text takes and converts between lines and vertical pixel
 * offsets. LineMetrics::measure() sets the font, character width and row height that the row
 * counts rest on, so it comes before them. LineMetrics then fills a RowMap with exact counts, or
 * with estimates stored as negative numbers that can be replaced by exact ones later. RowMap keeps
 * the counts in chunks under two Fenwick trees, one over lines and one over rows, so that lookups
 * and small edits need not walk the whole text; topOfLine() and lineAtOffset() read it.
 * NumberGlyphs separately draws numbers from ten digit glyphs shaped once per font.
 */
#include "ui/editor/line_metrics.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "editor/code_controller.h"
#include "look/theme.h"

QFont codeFont(double fontSize) {
  QFont font;
  font.setFamilies({reportedFontFamily(QStringLiteral("JetBrainsMono")), QStringLiteral("Menlo"),
                    QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                    QStringLiteral("Roboto Mono"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  // Rounded to whole pixels, so 14.4 gives 14; the floor of 1 is there because Qt rejects a pixel
  // size of zero or less.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize))));
  // Fractional advances: a column is the average of many characters, and drawing must agree.
  font.setHintingPreference(QFont::PreferNoHinting);
  // Kerning would make an advance depend on the neighbouring character, and the column width is a
  // single average.
  font.setKerning(false);
  return font;
}

namespace {

// Every state of every map has its own number, so that a view can tell a map it has seen.
std::atomic<quint64> mapVersions{0};

// The sign only marks an estimate: -3 is an estimated three rows and counts as 3. Zero counts as
// 1, since a line always takes at least one row.
int countOf(int stored) { return std::max(std::abs(stored), 1); }

}  // namespace

// Rebuilds the running totals after `rows` changed. `before` has one entry more than `rows`, the
// last being the chunk's total: rows {1, -3, 2} give before {0, 1, 4, 6} and one estimate.
void RowMap::Chunk::sum() {
  before.resize(rows.size() + 1);
  before[0] = 0;
  estimated = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    before[i + 1] = before[i] + countOf(rows[i]);
    estimated += rows[i] < 0;
  }
}

// Builds the tree in one pass: each node is complete when reached, because its children have lower
// indices, and then adds itself to its parent.
void RowMap::Fenwick::build(const std::vector<qint64>& values) {
  tree.assign(values.size() + 1, 0);
  for (size_t i = 1; i <= values.size(); ++i) {
    tree[i] += values[i - 1];
    // `i & (~i + 1)` is the lowest set bit of i: for 6 it is 2, so node 6 adds to node 8.
    const size_t up = i + (i & (~i + 1));
    if (up <= values.size()) tree[up] += tree[i];
  }
}

// Adds to one value by updating each node whose range covers it; `index` counts from 0 while the
// tree counts from 1.
void RowMap::Fenwick::add(size_t index, qint64 delta) {
  for (size_t i = index + 1; i < tree.size(); i += i & (~i + 1)) tree[i] += delta;
}

// Sum of the first `count` values, with `count` clamped to what the tree holds.
qint64 RowMap::Fenwick::prefix(size_t count) const {
  if (tree.empty()) return 0;
  qint64 sum = 0;
  for (size_t i = std::min(count, tree.size() - 1); i > 0; i -= i & (~i + 1)) sum += tree[i];
  return sum;
}

// Finds how many leading values fit into `value` and leaves the remainder in `rest`, by halving
// steps down the tree. This needs values that are not negative. With {3, 2, 4} and 4, the step of
// 2 fails (5 > 4), the step of 1 takes 3, and the result is index 1 with rest 1.
size_t RowMap::Fenwick::find(qint64 value, qint64* rest) const {
  const size_t n = tree.empty() ? 0 : tree.size() - 1;
  size_t step = 1;
  while (step * 2 <= n) step *= 2;
  size_t at = 0;
  for (; step > 0; step /= 2) {
    if (at + step <= n && tree[at + step] <= value) {
      at += step;
      value -= tree[at];
    }
  }
  *rest = value;
  return at;
}

// A map without chunks stands for one row per line, so an unwrapped file costs no memory per line.
// The methods below treat empty `chunks_` as that case.
RowMap RowMap::uniform(qsizetype lines) {
  RowMap m;
  m.lines_ = std::max<qsizetype>(lines, 0);
  m.version_ = ++mapVersions;
  return m;
}

RowMap::RowMap(const std::vector<int>& rows) : lines_(static_cast<qsizetype>(rows.size())) {
  for (size_t i = 0; i < rows.size(); i += kChunk) {
    Chunk c;
    c.rows.reserve(kChunk);
    for (size_t k = i; k < std::min(rows.size(), i + kChunk); ++k)
      c.rows.push_back(rows[k] < 0 ? -countOf(rows[k]) : countOf(rows[k]));
    c.sum();
    chunks_.push_back(std::move(c));
  }
  rebuild();
}

// Makes both trees and the estimate count anew from the chunks. Each chunk's sum() must have run
// before, as its total and estimate count are taken as they stand.
void RowMap::rebuild() {
  std::vector<qint64> lines;
  std::vector<qint64> rows;
  lines.reserve(chunks_.size());
  rows.reserve(chunks_.size());
  estimated_ = 0;
  for (const Chunk& c : chunks_) {
    lines.push_back(qint64(c.rows.size()));
    rows.push_back(c.total());
    estimated_ += c.estimated;
  }
  lineTree_.build(lines);
  rowTree_.build(rows);
  touch();
}

void RowMap::touch() { version_ = ++mapVersions; }

// Turns the chunkless form into real chunks of ones before an edit. A map of no lines stays
// without chunks, which replace() handles itself.
void RowMap::materialize() {
  if (!chunks_.empty() || lines_ == 0) return;
  *this = RowMap(std::vector<int>(size_t(lines_), 1));
}

// Gives the chunk and the offset in it. A line at or past the end gives the place just after the
// last count, which lets replace() append there; callers that read a count must rule that case out
// first. Needs at least one chunk.
std::pair<size_t, qsizetype> RowMap::locate(qsizetype line) const {
  if (line >= lines_) return {chunks_.size() - 1, qsizetype(chunks_.back().rows.size())};
  qint64 rest = 0;
  const size_t c = lineTree_.find(std::max<qsizetype>(line, 0), &rest);
  return {c, rest};
}

int RowMap::rowsOf(qsizetype line) const {
  if (line < 0 || line >= lines_ || chunks_.empty()) return 1;
  const auto [c, o] = locate(line);
  return countOf(chunks_[c].rows[size_t(o)]);
}

bool RowMap::estimated(qsizetype line) const {
  if (line < 0 || line >= lines_ || estimated_ == 0) return false;
  const auto [c, o] = locate(line);
  return chunks_[c].rows[size_t(o)] < 0;
}

// `line` may equal the line count, which gives the total number of rows.
qint64 RowMap::rowsBefore(qsizetype line) const {
  line = std::clamp<qsizetype>(line, 0, lines_);
  if (chunks_.empty()) return line;
  if (line == lines_) return totalRows();
  const auto [c, o] = locate(line);
  return rowTree_.prefix(c) + chunks_[c].before[size_t(o)];
}

qint64 RowMap::totalRows() const { return chunks_.empty() ? lines_ : rowTree_.prefix(chunks_.size()); }

// Rows outside the text clamp to the first or last line. Within a chunk with before {0, 1, 4, 6},
// a rest of 3 lands on the chunk's second line, which covers rows 1 to 3. The search leaves out
// the final total, as no line starts there.
qsizetype RowMap::lineOfRow(qint64 row) const {
  if (lines_ == 0) return 0;
  if (row <= 0) return 0;
  if (chunks_.empty()) return std::min<qsizetype>(row, lines_ - 1);
  if (row >= totalRows()) return lines_ - 1;
  qint64 rest = 0;
  const size_t c = rowTree_.find(row, &rest);
  const std::vector<int>& before = chunks_[c].before;
  // The last line of the chunk whose first row is at or above the rest.
  const auto it = std::upper_bound(before.begin(), before.end() - 1, int(rest));
  return qsizetype(lineTree_.prefix(c)) + qsizetype(it - before.begin()) - 1;
}

// Searches from `line` to the end and then wraps round to the lines before it, skipping chunks
// without estimates by their count. Gives -1 when nothing is estimated; a line out of range starts
// the search at 0.
qsizetype RowMap::nextEstimated(qsizetype line) const {
  if (estimated_ == 0 || lines_ == 0) return -1;
  const auto [c, o] = locate(line < 0 || line >= lines_ ? 0 : line);
  const auto scan = [&](size_t i, qsizetype from, qsizetype to) -> qsizetype {
    const Chunk& chunk = chunks_[i];
    if (chunk.estimated == 0) return -1;
    for (qsizetype k = from; k < to; ++k)
      if (chunk.rows[size_t(k)] < 0) return qsizetype(lineTree_.prefix(i)) + k;
    return -1;
  };
  if (const qsizetype at = scan(c, o, qsizetype(chunks_[c].rows.size())); at >= 0) return at;
  for (size_t k = 1; k < chunks_.size(); ++k) {
    const size_t i = (c + k) % chunks_.size();
    if (const qsizetype at = scan(i, 0, qsizetype(chunks_[i].rows.size())); at >= 0) return at;
  }
  return scan(c, 0, o);
}

// Compares stored counts with their signs, so an estimated 2 differs from a measured 2, while a
// chunkless map equals one that spells out its ones. Versions play no part.
bool RowMap::operator==(const RowMap& other) const {
  if (lines_ != other.lines_) return false;
  const auto flat = [](const RowMap& m) {
    std::vector<int> rows;
    rows.reserve(size_t(m.lines_));
    if (m.chunks_.empty()) rows.assign(size_t(m.lines_), 1);
    for (const Chunk& c : m.chunks_) rows.insert(rows.end(), c.rows.begin(), c.rows.end());
    return rows;
  };
  return flat(*this) == flat(other);
}

// Changes one line's count in place. Going from -2 to 3 adds one row and takes away one estimate;
// going from -2 to 2 moves no row, yet still gives a new version because the line is now measured.
void RowMap::set(qsizetype line, int rows) {
  if (line < 0 || line >= lines_) return;
  rows = rows < 0 ? -countOf(rows) : countOf(rows);
  if (chunks_.empty()) {
    // Writing a 1 into a chunkless map changes nothing, so the map stays in its compact form.
    if (rows == 1) return;
    materialize();
  }
  const auto [c, o] = locate(line);
  Chunk& chunk = chunks_[c];
  int& stored = chunk.rows[size_t(o)];
  if (stored == rows) return;
  const int delta = countOf(rows) - countOf(stored);
  estimated_ += (rows < 0) - (stored < 0);
  chunk.estimated += (rows < 0) - (stored < 0);
  stored = rows;
  if (delta != 0) {
    for (size_t i = size_t(o) + 1; i < chunk.before.size(); ++i) chunk.before[i] += delta;
    rowTree_.add(c, delta);
  }
  touch();
}

// Replaces `removed` counts from `first` on with `rows`, as an edit does with lines. The removal
// may run over several chunks, but the new counts all go into the first one touched. If that
// leaves a chunk empty or too large, the chunks are regrouped and the trees rebuilt; otherwise
// only the touched chunks' entries change.
void RowMap::replace(qsizetype first, qsizetype removed, const std::vector<int>& rows) {
  first = std::clamp<qsizetype>(first, 0, lines_);
  removed = std::clamp<qsizetype>(removed, 0, lines_ - first);
  if (removed == 0 && rows.empty()) return;
  materialize();
  // An empty text has no chunk to insert into. The trees do not know this new one, which the size
  // check below detects and answers with a rebuild.
  if (chunks_.empty()) chunks_.push_back(Chunk{{}, {0}, 0});
  auto [c, o] = locate(first);
  // What the chunks held before, for the trees' point updates when no chunk comes or goes.
  size_t last = c;
  struct Was {
    qint64 lines;
    qint64 rows;
    int estimated;
  };
  std::vector<Was> old;
  const auto remember = [&](size_t i) {
    old.push_back({qint64(chunks_[i].rows.size()), chunks_[i].total(), chunks_[i].estimated});
  };
  remember(c);
  // Starts true only if as many counts come as go, which also keeps the index into `rows` within
  // bounds in the loop below.
  bool same = removed == qsizetype(rows.size());
  {
    qsizetype left = removed;
    size_t i = c;
    qsizetype at = o;
    size_t next = 0;  // into `rows`, to tell whether the text's counts stayed
    while (left > 0) {
      Chunk& chunk = chunks_[i];
      const qsizetype k = std::min(left, qsizetype(chunk.rows.size()) - at);
      for (qsizetype j = 0; j < k && same; ++j) same = chunk.rows[size_t(at + j)] == rows[next++];
      if (i == c) {
        chunk.rows.erase(chunk.rows.begin() + at, chunk.rows.begin() + at + k);
      } else {
        chunk.rows.erase(chunk.rows.begin(), chunk.rows.begin() + k);
      }
      left -= k;
      if (left > 0) {
        ++i;
        at = 0;
        remember(i);
        last = i;
      }
    }
  }
  Chunk& target = chunks_[c];
  std::vector<int> counts;
  counts.reserve(rows.size());
  for (int r : rows) counts.push_back(r < 0 ? -countOf(r) : countOf(r));
  target.rows.insert(target.rows.begin() + o, counts.begin(), counts.end());
  lines_ += qsizetype(rows.size()) - removed;
  // A chunk may grow to twice kChunk before it is split into pieces of kChunk, so repeated inserts
  // at one place do not rebuild the trees each time.
  bool structural = target.rows.size() > 2 * kChunk || lineTree_.tree.size() != chunks_.size() + 1;
  for (size_t i = c; i <= last; ++i) {
    chunks_[i].sum();
    structural = structural || chunks_[i].rows.empty();
  }
  if (same && last == c) {
    // The same counts again in one chunk (a keystroke that kept its rows): nothing moved.
    return;
  }
  if (structural) {
    std::vector<Chunk> kept;
    kept.reserve(chunks_.size() + target.rows.size() / kChunk);
    for (Chunk& chunk : chunks_) {
      if (chunk.rows.empty()) continue;
      if (chunk.rows.size() <= 2 * kChunk) {
        kept.push_back(std::move(chunk));
        continue;
      }
      for (size_t i = 0; i < chunk.rows.size(); i += kChunk) {
        Chunk part;
        part.rows.assign(chunk.rows.begin() + qsizetype(i),
                         chunk.rows.begin() + qsizetype(std::min(chunk.rows.size(), i + kChunk)));
        part.sum();
        kept.push_back(std::move(part));
      }
    }
    chunks_ = std::move(kept);
    rebuild();
    return;
  }
  // The trees still hold the old totals, so each touched chunk adds its difference from what was
  // remembered, at the same index relative to `c`.
  for (size_t i = c; i <= last; ++i) {
    const Was& was = old[i - c];
    lineTree_.add(i, qint64(chunks_[i].rows.size()) - was.lines);
    rowTree_.add(i, chunks_[i].total() - was.rows);
    estimated_ += chunks_[i].estimated - was.estimated;
  }
  touch();
}
// The fraction of `line` is a share of that line's whole height. If two one-row lines stand above
// a two-row line, 2.5 lies three rows below the top padding. A line equal to the count gives the
// bottom of the text.
double topOfLine(const RowMap& rows, double rowHeight, double line) {
  line = std::clamp(line, 0.0, double(rows.lineCount()));
  const qsizetype n = static_cast<qsizetype>(std::clamp(std::floor(line), 0.0, double(rows.lineCount())));
  const double y = kContentTopPadding + double(rows.rowsBefore(n)) * rowHeight;
  if (n == rows.lineCount()) return y;
  return y + (line - double(n)) * rows.rowsOf(n) * rowHeight;
}

double lineAtOffset(const RowMap& rows, double rowHeight, double y) {
  const qsizetype count = rows.lineCount();
  if (count == 0 || rowHeight <= 0) return 0;
  if (y < kContentTopPadding) return 0;
  const double row = (y - kContentTopPadding) / rowHeight;
  if (row >= double(rows.totalRows())) return double(count);
  const qsizetype line = rows.lineOfRow(static_cast<qint64>(std::floor(row)));
  const double top = double(rows.rowsBefore(line));
  return double(line) + std::clamp((row - top) / rows.rowsOf(line), 0.0, 1.0);
}

// Returns true only when the size or line height changed and everything was measured again, so a
// caller can tell whether its rows are stale.
bool LineMetrics::measure(double fontSize, double lineHeight) {
  if (measured_ && fontSize == fontSize_ && lineHeight == lineHeight_) return false;
  measured_ = true;
  fontSize_ = fontSize;
  lineHeight_ = lineHeight;
  font_ = codeFont(fontSize);
  // The average advance over a hundred characters does not drift over long lines.
  QTextLayout layout(QString(100, u'M'), font_);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  const double width = line.isValid() ? line.naturalTextWidth() / 100.0 : 0;
  // The fallback keeps the width above zero, because columns() divides by it.
  charWidth_ = width > 0 && std::isfinite(width) ? width : 8.0;
  // Rows are drawn at a fixed pitch (a forced strut), whatever glyphs they hold.
  const double row = fontSize * lineHeight;
  rowHeight_ = row > 0 && std::isfinite(row) ? row : 0;
  // Cached wraps were made with the former font.
  wrapRows_.clear();
  return true;
}

// The bound is moved back while the first character left out is a low surrogate or a combining
// mark, so that the cut splits neither a surrogate pair nor a letter from its accents. If
// text[bound] is a low surrogate, the cut falls one earlier, before its high half.
qsizetype shownLength(QStringView text, qsizetype bound) {
  if (text.size() <= bound) return text.size();
  qsizetype cut = bound;
  while (cut > 0 && (text[cut].isLowSurrogate() || text[cut].isMark())) --cut;
  return cut;
}

// Only whole columns count, and at least one: a width of 100 at 8 per character gives 12.
int LineMetrics::columns(double width) const {
  return std::max(1, static_cast<int>(std::floor(width / charWidth_)));
}

int LineMetrics::wrappedRows(const QString& text, double width, int tabSize) const {
  QTextLayout layout(text, font_);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTabStopDistance(std::max(1, tabSize) * charWidth_);
  layout.setTextOption(option);
  layout.beginLayout();
  int rows = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width has to be set before the next createLine(), since it decides where the following
    // row begins.
    line.setLineWidth(width);
    ++rows;
  }
  layout.endLayout();
  return std::max(rows, 1);
}

void LineMetrics::wrapAt(double width, int tabSize) {
  // Edits and measures between frames leave many texts behind: the cache keeps a few thousand.
  constexpr qsizetype kKeptTexts = 4096;
  // The cache is keyed by text alone, so it must be emptied whenever the width or tab size its
  // counts depend on changes.
  if (width != wrapWidth_ || tabSize != wrapTab_ || wrapRows_.size() > kKeptTexts) {
    wrapRows_.clear();
    wrapWidth_ = width;
    wrapTab_ = tabSize;
  }
}

// The exact count, always positive. Texts with no more characters than columns return at once,
// without a layout or a cache entry.
int LineMetrics::measuredRows(const QString& whole, double width, int tabSize) {
  if (whole.size() <= columns(width)) return 1;
  wrapAt(width, tabSize);
  // A long line wraps as far as it is drawn.
  const QString text = whole.left(shownLength(whole));
  auto it = wrapRows_.constFind(text);
  if (it == wrapRows_.constEnd()) it = wrapRows_.insert(text, wrappedRows(text, width, tabSize));
  return *it;
}

// A cheap guess from the length alone, negative to mark it as one: 250 characters in 80 columns
// give -4, if all of them are shown. A text that fits the columns returns 1, the same as
// measuredRows(), and so needs no later measuring.
int LineMetrics::estimatedRows(const QString& whole, double width) const {
  const qsizetype cols = columns(width);
  if (whole.size() <= cols) return 1;
  // As many rows as the characters fill, at least two: breaks at words only add rows.
  const qsizetype shown = shownLength(whole);
  return -static_cast<int>(std::max<qsizetype>(2, (shown + cols - 1) / cols));
}

// Measures every line when wrapping, which lays out each long text not yet cached; estimatedRows()
// below avoids that cost for a first map.
RowMap LineMetrics::rows(const CodeController& controller, double width, bool wordWrap, int tabSize) {
  const qsizetype count = controller.lineCount();
  if (!wordWrap) return RowMap::uniform(count);
  std::vector<int> rows(static_cast<size_t>(count), 1);
  for (qsizetype i = 0; i < count; ++i) rows[size_t(i)] = measuredRows(controller.lineText(i), width, tabSize);
  return RowMap(rows);
}

RowMap LineMetrics::estimatedRows(const CodeController& controller, double width, int tabSize) {
  wrapAt(width, tabSize);
  const qsizetype count = controller.lineCount();
  std::vector<int> rows(static_cast<size_t>(count), 1);
  for (qsizetype i = 0; i < count; ++i) rows[size_t(i)] = estimatedRows(controller.lineText(i), width);
  return RowMap(rows);
}

// Shapes the ten digits once per font and remembers the outcome, including a failure, so an
// unsuitable font is not tried again on each draw.
bool NumberGlyphs::prepare(const QFont& font) {
  if (prepared_ && font == font_) return usable_;
  prepared_ = true;
  usable_ = false;
  font_ = font;
  QTextLayout layout(QStringLiteral("0123456789"), font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  const QList<QGlyphRun> runs = line.glyphRuns();
  // Anything but one run of ten glyphs means that digits came from several fonts or were merged,
  // and then a digit cannot be drawn by its own glyph.
  if (runs.size() != 1 || runs[0].glyphIndexes().size() != 10 || runs[0].positions().size() != 10)
    return false;
  const QList<quint32> glyphs = runs[0].glyphIndexes();
  const QList<QPointF> positions = runs[0].positions();
  for (int k = 0; k < 10; ++k) {
    glyphs_[size_t(k)] = glyphs[k];
    // An advance is the distance to the next digit; the last digit has none after it, so the
    // line's full width stands in.
    advances_[size_t(k)] = (k < 9 ? positions[k + 1].x() : line.naturalTextWidth()) - positions[k].x();
    // A font whose digits differ in height or kern between themselves lays numbers out otherwise.
    if (positions[k].y() != positions[0].y()) return false;
  }
  raw_ = runs[0].rawFont();
  baseline_ = positions[0].y();
  // What a code row centres (QTextLine::height() is rounded up).
  height_ = line.ascent() + line.descent();
  usable_ = true;
  return true;
}

// Draws the number against the right edge of `box` in the painter's pen. On false nothing was
// painted, and the caller has to draw the number another way.
bool NumberGlyphs::draw(QPainter& p, const QFont& font, const QRectF& box, int number) {
  if (number < 0 || !prepare(font)) return false;
  // Twelve places are enough, as the largest 32-bit int has ten digits.
  std::array<quint32, 12> glyphs{};
  std::array<QPointF, 12> positions{};
  std::array<int, 12> digits{};
  int count = 0;
  // Takes digits from the lowest up, so 120 is stored as 0, 2, 1 and read backwards below. The
  // `count == 0` test makes 0 itself yield one digit.
  for (int n = number; count == 0 || n > 0; n /= 10) digits[size_t(count++)] = n % 10;
  // Placed as the code's rows place their glyphs: the line in the middle of the row (at a
  // position in 64ths of a pixel, as a laid-out line holds it), so that a number stands on the
  // baseline of its line's text.
  const double y = std::round((box.height() - height_) / 2 * 64) / 64 + baseline_;
  double x = 0;
  for (int i = 0; i < count; ++i) {
    const int d = digits[size_t(count - 1 - i)];
    glyphs[size_t(i)] = glyphs_[size_t(d)];
    positions[size_t(i)] = QPointF(x, y);
    x += advances_[size_t(d)];
  }
  QGlyphRun run;
  run.setRawFont(raw_);
  // setRawData() keeps pointers instead of copying, so both arrays must live until the run is
  // drawn.
  run.setRawData(glyphs.data(), positions.data(), count);
  // After the loop `x` is the number's full width, so starting that far left of the edge aligns it
  // right.
  p.drawGlyphRun(QPointF(box.right() - x, box.top()), run);
  return true;
}
