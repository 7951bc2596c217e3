// The block parser: one pass over the lines, each tested in a fixed order.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "markdown/md_document.h"
#include "markdown/md_lines.h"
#include "markdown/md_text.h"

using namespace md;

namespace {

// Quotes nested deeper than this hold their text as one paragraph, as inline
// nesting past its bound stays text: each level's block keeps the text inside
// it, so an unbounded depth costs the square of a line of ">".
constexpr int kMaxQuoteDepth = 32;

class BlockParser {
 public:
  // Parses from `from`, a line start that is line `baseLine` of the text. Lines are split as
  // the parse reaches them, so a parse that stops early costs only what it read.
  BlockParser(const QString& text, int depth, qsizetype from = 0, int baseLine = 0)
      : text_(text), depth_(depth), next_(from), baseLine_(baseLine) {}
  // A quote's inner text, whose lines the quote already measured: taken as views, not searched
  // for line feeds again at every level of a deep quote.
  BlockParser(const QString& text, const std::vector<int>& lengths, int depth)
      : text_(text), depth_(depth), next_(-1), baseLine_(0) {
    starts_.reserve(lengths.size());
    lengths_ = lengths;
    lines_.reserve(lengths.size());
    int at = 0;
    for (const int length : lengths) {
      starts_.push_back(at);
      lines_.push_back(lineView(at, length));
      at += length + 1;
    }
  }

  // The main loop's line: where the next block's search begins.
  int position() const { return j_; }
  // Every line from the first non-blank one to the last as one paragraph.
  QList<MdBlock> whole() {
    splitAll();
    int first = 0, last = lineCount() - 1;
    while (first <= last && isBlank(lines_[first])) ++first;
    while (last >= first && isBlank(lines_[last])) --last;
    if (first > last) return {};
    QList<QStringView> lines;
    for (int m = first; m <= last; ++m) lines.append(trimmedLeft(lines_[m]));
    return {make(MdBlockKind::paragraph, first, last + 1, joined(lines))};
  }

  QList<MdBlock> parse() {
    QList<MdBlock> blocks;
    while (std::optional<MdBlock> block = next()) blocks.append(std::move(*block));
    return blocks;
  }

  // The next block, none at the end of the text.
  std::optional<MdBlock> next() {
    while (has(j_) && isBlank(lines_[j_])) ++j_;
    if (!has(j_)) return std::nullopt;
    const int j = j_;
    const QStringView line = lines_[j];
    MdBlock block;
    if (auto fence = matchFence(line))
      block = fencedCode(j, *fence);
    else if (auto heading = matchHeading(line))
      block = make(MdBlockKind::heading, j, j + 1, trimmed(heading->text), heading->level);
    else if (matchRule(line))
      block = make(MdBlockKind::rule, j, j + 1);
    else if (matchQuote(line) >= 0)
      block = quote(j);
    else if (isListLine(line))
      block = list(j);
    else if (line.contains(u'|') && has(j + 1) && matchTableDivider(lines_[j + 1]) && lines_[j + 1].contains(u'-'))
      block = table(j);
    else if (matchHtmlStart(line))
      block = html(j);
    else if (startsIndented(line))
      block = indentedCode(j);
    else
      block = paragraph(j);
    j_ = block.endLine - baseLine_;
    return block;
  }

 private:
  // Whether line k exists, splitting the text up to it.
  bool has(int k) {
    while (k >= int(lines_.size()) && next_ >= 0) splitOne();
    return k < int(lines_.size());
  }
  void splitAll() {
    while (next_ >= 0) splitOne();
  }
  void splitOne() {
    const qsizetype lf = text_.indexOf(u'\n', next_);
    const qsizetype end = lf < 0 ? text_.size() : lf;
    starts_.push_back(int(next_));
    lengths_.push_back(int(end - next_));
    lines_.push_back(lineView(next_, end - next_));
    next_ = lf < 0 ? -1 : lf + 1;
  }
  // The line tests see the line without one trailing carriage return, so
  // CR LF files parse like LF ones; offsets still count the whole line.
  QStringView lineView(qsizetype start, qsizetype length) const {
    QStringView line = QStringView(text_).mid(start, length);
    if (line.endsWith(u'\r')) line.chop(1);
    return line;
  }
  // Every line: only the parts that run to the end of the text ask for it.
  int lineCount() {
    splitAll();
    return int(lines_.size());
  }

  // s and e are indices into lines_; the block gets the text's line numbers.
  MdBlock make(MdBlockKind kind, int s, int e, QString text = {}, int level = 0) const {
    MdBlock b;
    b.kind = kind;
    b.startLine = s + baseLine_;
    b.endLine = e + baseLine_;
    b.start = starts_[s];
    b.end = starts_[e - 1] + lengths_[e - 1];
    b.level = level;
    b.text = std::move(text);
    return b;
  }

  static QString joined(const QList<QStringView>& parts, std::vector<int>* lengths = nullptr) {
    qsizetype size = parts.isEmpty() ? 0 : parts.size() - 1;
    for (const auto& p : parts) size += p.size();
    QString out;
    out.reserve(size);
    if (lengths) lengths->reserve(parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
      if (i) out += u'\n';
      out += parts[i];
      if (lengths) lengths->push_back(int(parts[i].size()));
    }
    return out;
  }

  MdBlock fencedCode(int j, const Fence& fence) {
    QList<QStringView> body;
    int k = j + 1;
    bool closed = false;
    for (; has(k); ++k) {
      const QStringView line = lines_[k];
      const QStringView stripped = trimmedLeft(line);
      if (stripped.size() >= fence.length && std::all_of(stripped.begin(), stripped.begin() + fence.length,
                                                         [&](QChar c) { return c == fence.ch; })) {
        bool onlySpace = true;
        for (QChar c : stripped)
          if (c != fence.ch && !isTrimSpace(c.unicode())) {
            onlySpace = false;
            break;
          }
        if (onlySpace) {
          closed = true;
          break;
        }
      }
      qsizetype cut = 0;
      while (cut < fence.indent && cut < line.size() && line[cut] == u' ') ++cut;
      body.append(line.mid(cut));
    }
    MdBlock b = make(MdBlockKind::code, j, closed ? k + 1 : k, joined(body));
    b.language = fence.language;
    return b;
  }

  MdBlock quote(int j) {
    QList<QStringView> inner;
    int k = j;
    for (; has(k); ++k) {
      const QStringView line = lines_[k];
      if (isBlank(line)) break;
      const qsizetype marker = matchQuote(line);
      if (marker >= 0) {
        inner.append(line.mid(marker));
        continue;
      }
      if (isBulletItem(line) || matchOrdered(line) || matchHeading(line) || matchFence(line)) break;
      inner.append(line);
    }
    std::vector<int> lengths;
    MdBlock b = make(MdBlockKind::quote, j, k, joined(inner, &lengths));
    // The inner blocks read the block's own text, shared, not a copy.
    b.quoteBlocks = MdQuoteBlocks(b.text, std::move(lengths), depth_ + 1);
    return b;
  }

  MdBlock list(int j) {
    QList<MdListItem> items;
    std::vector<int> widths;
    int lastNonBlank = j;
    int k = j;
    for (; has(k); ++k) {
      const QStringView line = lines_[k];
      if (isBlank(line)) {
        if (!has(k + 1)) break;
        const QStringView next = lines_[k + 1];
        if (isListLine(next)) continue;
        if (next.startsWith(u"  ") && !isBlank(next)) continue;
        break;
      }
      std::optional<ListLine> item;
      if (!matchRule(line)) {
        item = matchBullet(line);
        if (!item) item = matchOrdered(line);
      }
      if (!item) {
        if (matchHeading(line) || matchFence(line) || matchRule(line) ||
            (matchQuote(line) >= 0 && !line.startsWith(u"  ")))
          break;
        // A continuation line of the item above.
        QString& text = items.last().text;
        text += u'\n';
        text += trimmedView(line);
        lastNonBlank = k;
        continue;
      }
      int width = 0;
      for (qsizetype c = 0; c < item->indent; ++c) width += line[c] == u'\t' ? 4 : 1;
      while (!widths.empty() && widths.back() > width) widths.pop_back();
      if (widths.empty() || width > widths.back() + 1) widths.push_back(width);

      MdListItem it;
      it.depth = int(widths.size()) - 1;
      it.ordered = item->ordered;
      it.marker = item->ordered ? line.mid(item->indent, item->markerEnd - item->indent).toString()
                                : QStringLiteral("•");
      it.line = k + baseLine_;
      QStringView text = line.mid(item->textStart);
      if (const qsizetype box = matchTask(text); box > 0) {
        it.checked = text[1] != u' ';
        it.checkOffset = starts_[k] + int(item->textStart) + 1;
        text = text.mid(box);
      }
      it.text = text.toString();
      items.append(std::move(it));
      lastNonBlank = k;
    }
    MdBlock b = make(MdBlockKind::list, j, lastNonBlank + 1);
    b.items = std::move(items);
    return b;
  }

  MdBlock table(int j) {
    MdBlock b;
    int k = j + 2;
    while (has(k) && !isBlank(lines_[k]) && lines_[k].contains(u'|')) ++k;
    b = make(MdBlockKind::table, j, k);
    b.header = splitTableRow(lines_[j]);
    for (const QString& cell : splitTableRow(lines_[j + 1])) {
      const bool left = cell.startsWith(u':');
      const bool right = cell.endsWith(u':');
      b.aligns.append(left && right ? MdAlign::center
                      : right       ? MdAlign::right
                      : left        ? MdAlign::left
                                    : MdAlign::none);
    }
    b.rows = MdTableRows(text_, lines_.data() + j + 2, k - j - 2);
    return b;
  }

  MdBlock html(int j) {
    QList<QStringView> lines;
    int k = j;
    while (has(k) && !isBlank(lines_[k])) lines.append(lines_[k++]);
    return make(MdBlockKind::html, j, k, joined(lines));
  }

  MdBlock indentedCode(int j) {
    QList<QStringView> lines;
    int k = j;
    for (; has(k); ++k) {
      const QStringView line = lines_[k];
      if (!startsIndented(line)) {
        if (!isBlank(line) || !has(k + 1) || !startsIndented(lines_[k + 1])) break;
      }
      if (line.startsWith(u'\t'))
        lines.append(line.mid(1));
      else if (line.size() < 4)
        lines.append(QStringView());
      else
        lines.append(line.mid(4));
    }
    return make(MdBlockKind::code, j, k, joined(lines));
  }

  MdBlock paragraph(int j) {
    int k = j + 1;
    for (; has(k); ++k) {
      const QStringView line = lines_[k];
      if (isBlank(line)) break;
      if (auto underline = matchSetext(line)) {
        QString text;
        for (int m = j; m < k; ++m) {
          if (m > j) text += u' ';
          text += trimmedView(lines_[m]);
        }
        return make(MdBlockKind::heading, j, k + 1, text, *underline == u'=' ? 1 : 2);
      }
      if (matchHeading(line) || matchFence(line) || matchRule(line) || matchQuote(line) >= 0) break;
      if (isBulletItem(line)) break;
      if (matchHtmlStart(line)) break;
    }
    QList<QStringView> lines;
    for (int m = j; m < k; ++m) lines.append(trimmedLeft(lines_[m]));
    return make(MdBlockKind::paragraph, j, k, joined(lines));
  }

  const QString& text_;
  const int depth_;
  qsizetype next_;  // where the next unsplit line starts; -1 after the last
  const int baseLine_;
  int j_ = 0;
  std::vector<int> starts_;
  std::vector<int> lengths_;
  std::vector<QStringView> lines_;
};

}  // namespace

QList<MdBlock> parseMarkdown(const QString& text) { return BlockParser(text, 0).parse(); }

namespace {

void moveBlock(MdBlock& b, int delta, int lines) {
  b.start += delta;
  b.end += delta;
  b.startLine += lines;
  b.endLine += lines;
  // Only lists have items; the kind sits beside the offsets, so the other blocks of a long tail
  // cost one cache line each.
  if (b.kind != MdBlockKind::list || b.items.isEmpty()) return;
  for (MdListItem& item : b.items) {
    item.line += lines;
    if (item.checkOffset) *item.checkOffset += delta;
  }
}

}  // namespace

namespace {

// Where two texts first differ; memcmp runs over the long equal stretches.
qsizetype commonPrefix(const QString& a, const QString& b) {
  const qsizetype n = std::min(a.size(), b.size());
  constexpr qsizetype chunk = 256;
  qsizetype i = 0;
  while (i + chunk <= n && std::memcmp(a.constData() + i, b.constData() + i, chunk * sizeof(QChar)) == 0) i += chunk;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

qsizetype commonSuffix(const QString& a, const QString& b, qsizetype limit) {
  constexpr qsizetype chunk = 256;
  qsizetype i = 0;
  while (i + chunk <= limit && std::memcmp(a.constData() + a.size() - i - chunk, b.constData() + b.size() - i - chunk,
                                           chunk * sizeof(QChar)) == 0)
    i += chunk;
  while (i < limit && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

}  // namespace

MdReparse reparseMarkdownInPlace(const QString& prev, QList<MdBlock>& blocks, const QString& next) {
  if (prev == next) {
    MdReparse out;
    out.head = int(blocks.size());
    out.tailFrom = int(blocks.size());
    return out;
  }
  // The changed stretch: [a, oldEnd) of prev became [a, newEnd) of next.
  const qsizetype a = commonPrefix(prev, next);
  const qsizetype suffix = commonSuffix(prev, next, std::min(prev.size(), next.size()) - a);
  const qsizetype oldEnd = prev.size() - suffix, newEnd = next.size() - suffix;
  const int lines = int(QStringView(next).mid(a, newEnd - a).count(u'\n') -
                        QStringView(prev).mid(a, oldEnd - a).count(u'\n'));
  return reparseMarkdownInPlace(blocks, next, MdTextChange{a, oldEnd, newEnd, lines});
}

MdReparse reparseMarkdownInPlace(QList<MdBlock>& blocks, const QString& next, const MdTextChange& change) {
  MdReparse out;
  const QList<MdBlock>& old = blocks;
  const qsizetype a = change.start, oldEnd = change.oldEnd, newEnd = change.newEnd;
  const int delta = int(newEnd - oldEnd);
  const int lines = change.lines;

  // The line of the change, counted from the last block that starts before it.
  const auto before = std::upper_bound(old.begin(), old.end(), a, [](qsizetype at, const MdBlock& b) {
    return at < b.start;
  });
  int changedLine = 0;
  if (before != old.begin()) {
    const MdBlock& b = *(before - 1);
    changedLine = b.startLine + int(QStringView(next).mid(b.start, a - b.start).count(u'\n'));
  } else {
    changedLine = int(QStringView(next).left(a).count(u'\n'));
  }
  // A block reads at most the line after its last one (a list or indented code looks past a
  // blank line); one line more keeps a margin. Blocks that read only lines above the change stay.
  int head = int(std::distance(old.begin(), before));
  while (head > 0 && old[head - 1].endLine + 2 >= changedLine) --head;
  const qsizetype from = head == 0 ? 0 : old[head - 1].end + 1;
  const int fromLine = head == 0 ? 0 : old[head - 1].endLine;

  out.head = head;
  QList<MdBlock> middle;
  BlockParser parser(next, 0, from, fromLine);
  int tail = head;
  bool met = false;
  while (std::optional<MdBlock> block = parser.next()) {
    if (block->start >= newEnd) {
      // Past the change, the text from a line start on is the old text from there on: a block
      // that starts where an old one did is followed by the old blocks.
      const qsizetype was = block->start - delta;
      while (tail < old.size() && old[tail].start < was) ++tail;
      if (tail < old.size() && old[tail].start == was) {
        met = true;
        break;
      }
    }
    middle.append(std::move(*block));
  }
  if (!met) tail = int(old.size());
  out.tailFrom = tail;
  out.parsed = int(middle.size());
  out.replaced = old.mid(head, tail - head);
  // The middle goes in place of the old one; the tail moves by the change.
  const int common = std::min(int(middle.size()), tail - head);
  for (int k = 0; k < common; ++k) blocks[head + k] = std::move(middle[k]);
  for (qsizetype k = common; k < middle.size(); ++k) blocks.insert(head + k, std::move(middle[k]));
  if (tail - head > common)
    blocks.remove(head + common, tail - head - common);
  for (qsizetype k = head + middle.size(); k < blocks.size(); ++k) moveBlock(blocks[k], delta, lines);
  return out;
}

MdTextChange MdTextChange::then(qsizetype at, qsizetype end, qsizetype inserted, int more) const {
  // The text after newEnd is the old text after oldEnd; an edit reaching past newEnd widens the
  // stretch on both sides by as much.
  const qsizetype reach = std::max(newEnd, end);
  MdTextChange out;
  out.start = std::min(start, at);
  out.oldEnd = oldEnd + (reach - newEnd);
  out.newEnd = reach + inserted - (end - at);
  out.lines = lines + more;
  return out;
}

MdReparse reparseMarkdown(const QString& prev, const QList<MdBlock>& old, const QString& next) {
  QList<MdBlock> blocks = old;
  MdReparse out = reparseMarkdownInPlace(prev, blocks, next);
  out.blocks = std::move(blocks);
  return out;
}

struct MdQuoteBlocks::State {
  QString text;
  std::vector<int> lengths;
  int depth = 0;
  std::once_flag parsed;
  QList<MdBlock> blocks;
};

MdQuoteBlocks::MdQuoteBlocks(QString text, std::vector<int> lengths, int depth) : state_(std::make_shared<State>()) {
  state_->text = std::move(text);
  state_->lengths = std::move(lengths);
  state_->depth = depth;
}

const QList<MdBlock>& MdQuoteBlocks::blocks() const {
  static const QList<MdBlock> none;
  if (!state_) return none;
  std::call_once(state_->parsed, [s = state_.get()] {
    BlockParser parser(s->text, s->lengths, s->depth);
    s->blocks = s->depth < kMaxQuoteDepth ? parser.parse() : parser.whole();
    s->text.clear();
    s->lengths = {};
  });
  return state_->blocks;
}

QList<MdBlock> MdBlock::children() const {
  if (kind != MdBlockKind::quote) return {};
  return quoteBlocks.blocks();
}

MdTableRows::MdTableRows(const QString& text, const QStringView* lines, qsizetype count) : size_(count) {
  runs_.reserve((count + kRunRows - 1) / kRunRows);
  // A text without data of its own (a literal, raw data) may not outlive the rows, and a table
  // that is a small part of its text would keep much more than itself once the text is
  // edited: the lines are copied then.
  const qsizetype span = count == 0 ? 0 : lines[count - 1].data() + lines[count - 1].size() - lines[0].data();
  const bool share = text.data_ptr().isMutable() && span * 2 >= text.size();
  for (qsizetype at = 0; at < count; at += kRunRows) {
    const qsizetype n = std::min(kRunRows, count - at);
    if (!share) {
      runs_.append(copiedRun(lines + at, n));
      continue;
    }
    auto run = std::make_shared<Run>();
    run->text = text;
    run->lines.reserve(size_t(n));
    for (qsizetype k = 0; k < n; ++k)
      run->lines.emplace_back(int(lines[at + k].data() - text.constData()), int(lines[at + k].size()));
    runs_.append(std::move(run));
  }
}

std::shared_ptr<const MdTableRows::Run> MdTableRows::copiedRun(const QStringView* lines, qsizetype count) {
  auto run = std::make_shared<Run>();
  qsizetype size = 0;
  for (qsizetype k = 0; k < count; ++k) size += lines[k].size();
  run->text.reserve(size);
  run->lines.reserve(size_t(count));
  for (qsizetype k = 0; k < count; ++k) {
    run->lines.emplace_back(int(run->text.size()), int(lines[k].size()));
    run->text += lines[k];
  }
  return run;
}

QStringView MdTableRows::line(qsizetype r) const {
  if (r < 0 || r >= size_) return {};
  const Run& run = *runs_[r / kRunRows];
  const auto [start, length] = run.lines[size_t(r % kRunRows)];
  return QStringView(run.text).mid(start, length);
}

QStringList MdTableRows::operator[](qsizetype r) const { return splitTableRow(line(r)); }

void MdTableRows::setLine(qsizetype r, QStringView line) {
  if (r < 0 || r >= size_) return;
  const qsizetype first = r - r % kRunRows;
  const qsizetype count = std::min(kRunRows, size_ - first);
  // The run is made anew, so copies that share the old one keep their rows.
  std::vector<QStringView> lines;
  lines.reserve(count);
  for (qsizetype k = 0; k < count; ++k) lines.push_back(first + k == r ? line : this->line(first + k));
  runs_[r / kRunRows] = copiedRun(lines.data(), count);
}

bool MdTableRows::sameLine(const MdTableRows& other, qsizetype r) const {
  if (r < 0 || r >= size_ || r >= other.size_) return false;
  return runs_[r / kRunRows] == other.runs_[r / kRunRows] || line(r) == other.line(r);
}

bool MdTableRows::sameLines(const MdTableRows& other) const {
  if (size_ != other.size_) return false;
  for (qsizetype r = 0; r < size_; ++r)
    if (!sameLine(other, r)) return false;
  return true;
}

QList<QStringList> MdTableRows::toList() const {
  QList<QStringList> out;
  out.reserve(size_);
  for (qsizetype r = 0; r < size_; ++r) out.append((*this)[r]);
  return out;
}

bool MdTableRows::operator==(const MdTableRows& other) const {
  if (size_ != other.size_) return false;
  for (qsizetype r = 0; r < size_; ++r)
    if (!sameLine(other, r) && (*this)[r] != other[r]) return false;
  return true;
}

namespace {

// The row's cells as stretches of its line between the bars that divide them (not those escaped
// or inside code), each trimmed.
template <typename Each>
void eachTableCell(QStringView line, Each&& each) {
  QStringView s = trimmedView(line);
  if (s.startsWith(u'|')) s = s.mid(1);
  if (s.endsWith(u'|') && !(s.size() >= 2 && s[s.size() - 2] == u'\\')) s.chop(1);
  bool inCode = false;
  qsizetype from = 0;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == u'\\' && i + 1 < s.size() && s[i + 1] == u'|') {
      ++i;
    } else if (c == u'`') {
      inCode = !inCode;
    } else if (c == u'|' && !inCode) {
      each(trimmedView(s.mid(from, i - from)));
      from = i + 1;
    }
  }
  each(trimmedView(s.mid(from)));
}

}  // namespace

QStringList splitTableRow(QStringView line) {
  QStringList cells;
  eachTableCell(line, [&cells](QStringView stretch) {
    // An escaped bar is a bar of the cell's text.
    QString cell;
    cell.reserve(stretch.size());
    for (qsizetype i = 0; i < stretch.size(); ++i) {
      if (stretch[i] == u'\\' && i + 1 < stretch.size() && stretch[i + 1] == u'|') ++i;
      cell += stretch[i];
    }
    cells.append(std::move(cell));
  });
  return cells;
}

QList<MdCellSize> tableCellSizes(QStringView line) {
  QList<MdCellSize> sizes;
  eachTableCell(line, [&sizes](QStringView stretch) {
    MdCellSize size;
    for (qsizetype i = 0; i < stretch.size(); ++i) {
      if (stretch[i] == u'\\' && i + 1 < stretch.size() && stretch[i + 1] == u'|') ++i;
      ++size.length;
      if (stretch[i] == u'|') ++size.bars;
    }
    sizes.append(size);
  });
  return sizes;
}

void tableCellStretches(QStringView line, QList<QStringView>& stretches) {
  // Cleared, not freed: a caller writing many rows keeps one list's room.
  stretches.clear();
  eachTableCell(line, [&stretches](QStringView stretch) { stretches.append(stretch); });
}

QString toString(MdBlockKind kind) {
  static const char* const names[] = {"heading", "paragraph", "code", "quote",
                                      "list",    "table",     "rule", "html"};
  return QStringLiteral("MdBlockKind.") + QLatin1String(names[int(kind)]);
}

QString toString(MdAlign align) {
  static const char* const names[] = {"none", "left", "center", "right"};
  return QStringLiteral("MdAlign.") + QLatin1String(names[int(align)]);
}

QString toString(const MdBlock& block) {
  return QStringLiteral("MdBlock(%1, lines %2-%3)")
      .arg(toString(block.kind))
      .arg(block.startLine)
      .arg(block.endLine);
}
