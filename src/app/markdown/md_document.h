#pragma once
// The Markdown document model: flat blocks with their source line and offset
// ranges, and inline runs that keep their markup as runs marked as markup.
// Offsets are UTF-16 code units of the parsed text; lines split at "\n" only.
// Neither parser fails: markup it does not take is plain text.

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

enum class MdBlockKind { heading, paragraph, code, quote, list, table, rule, html };

enum class MdAlign { none, left, center, right };

struct MdListItem {
  int depth = 0;
  bool ordered = false;
  // "•" for a bullet; the number and its delimiter as written ("1.", "12)").
  QString marker;
  QString text;
  int line = 0;
  // Absent unless the item is a task.
  std::optional<bool> checked;
  // Offset of the character inside the task box's brackets.
  std::optional<int> checkOffset;

  bool operator==(const MdListItem&) const = default;
};

struct MdBlock;

// A table's body rows as the source lines they came from, each split into its cells when it is
// read: a table of tens of thousands of rows costs an offset and a length a row, not a string a
// cell, and a copy shares them. The lines are kept in runs of a few dozen, so that writing one
// row makes its run alone anew, and a copy made before keeps the rows it had.
class MdTableRows {
 public:
  MdTableRows() = default;
  // The rows of these lines (views into `text`, in order, without their line feeds or a
  // carriage return at the end). The rows share `text` rather than copy it when they are most
  // of it: a QString that is written after detaches from its copies, so what the rows read
  // stays as it was parsed.
  MdTableRows(const QString& text, const QStringView* lines, qsizetype count);

  qsizetype size() const { return size_; }
  bool isEmpty() const { return size_ == 0; }
  // Row r's cells, split from its line as splitTableRow does.
  QStringList operator[](qsizetype r) const;
  QStringList at(qsizetype r) const { return (*this)[r]; }
  // Row r's source line.
  QStringView line(qsizetype r) const;
  void setLine(qsizetype r, QStringView line);
  // Whether row r reads the same as row r of `other` by its line (false past either's end);
  // rows that share their run are not compared.
  bool sameLine(const MdTableRows& other, qsizetype r) const;
  // Whether both have as many rows, each reading the same by its line: cheaper than comparing
  // cells, and false for lines that differ only in spacing.
  bool sameLines(const MdTableRows& other) const;
  // Whether both share every row (a copy that neither changed since).
  bool isSharedWith(const MdTableRows& other) const { return runs_.isSharedWith(other.runs_) && size_ == other.size_; }
  QList<QStringList> toList() const;

  class const_iterator {
   public:
    using value_type = QStringList;
    using difference_type = qsizetype;
    const_iterator(const MdTableRows* rows, qsizetype at) : rows_(rows), at_(at) {}
    QStringList operator*() const { return (*rows_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    const MdTableRows* rows_;
    qsizetype at_;
  };
  using iterator = const_iterator;
  using value_type = QStringList;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // Rows compare by their cells: lines that differ only in spacing around the bars are equal.
  bool operator==(const MdTableRows& other) const;

 private:
  // Line k of a run is [start, start + length) of its text: the parsed text, or for a run made
  // anew the run's own lines.
  struct Run {
    QString text;
    std::vector<std::pair<int, int>> lines;
  };
  static constexpr qsizetype kRunRows = 64;
  static std::shared_ptr<const Run> copiedRun(const QStringView* lines, qsizetype count);
  QList<std::shared_ptr<const Run>> runs_;
  qsizetype size_ = 0;
};

// The blocks inside a quote, parsed on the first read and then kept, shared by
// the copies of the block. They follow from the quote's text, which blocks
// compare, so they take no part in comparing.
class MdQuoteBlocks {
 public:
  MdQuoteBlocks() = default;
  // `lengths`: the lengths of the text's lines, one or more, which it holds joined by line feeds.
  MdQuoteBlocks(QString text, std::vector<int> lengths, int depth);
  const QList<MdBlock>& blocks() const;
  bool operator==(const MdQuoteBlocks&) const { return true; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct MdBlock {
  MdBlockKind kind = MdBlockKind::paragraph;
  int startLine = 0;
  int endLine = 0;  // exclusive
  int start = 0;
  int end = 0;  // before the last line's line feed
  int level = 0;
  QString text;
  QString language;
  QList<MdListItem> items;
  QStringList header;
  QList<MdAlign> aligns;
  MdTableRows rows;

  // A quote's blocks, parsed once from its inner text; empty for every other
  // kind. Offsets are relative to the inner text. Inside 32 nested quotes the
  // rest is one paragraph, so no input makes walking them cost more than 32
  // times its size.
  QList<MdBlock> children() const;
  MdQuoteBlocks quoteBlocks;

  bool operator==(const MdBlock&) const = default;
};

QList<MdBlock> parseMarkdown(const QString& text);

// The blocks of `next` from the blocks `old` of `prev`, equal to parseMarkdown(next): the blocks
// before the change stay, the parse runs from the changed block until a new block starts where
// an old one did past the change, and the old blocks from there on move by the change.
struct MdReparse {
  QList<MdBlock> blocks;
  int head = 0;      // blocks kept from the start
  int parsed = 0;    // blocks parsed anew after them
  int tailFrom = 0;  // old index of the first block moved in after them (old's size for none)
  // The old blocks that the parsed ones took the place of (old indices head..tailFrom).
  QList<MdBlock> replaced;
};
MdReparse reparseMarkdown(const QString& prev, const QList<MdBlock>& old, const QString& next);
// The same on `blocks` itself, the blocks of `prev` on the way in and of `next` on the way out,
// so that the blocks that stay are neither copied nor moved; `blocks` of the answer is empty.
MdReparse reparseMarkdownInPlace(const QString& prev, QList<MdBlock>& blocks, const QString& next);
// What changed between two texts: [start, oldEnd) of the old text became [start, newEnd) of the
// new one, and the new text has `lines` more line feeds. A wider stretch than the edits touched
// is fine; the text outside it must be the same in both.
struct MdTextChange {
  qsizetype start = 0;
  qsizetype oldEnd = 0;
  qsizetype newEnd = 0;
  int lines = 0;

  // This change followed by an edit of the new text: its [start, end) replaced by `inserted`
  // characters with `lines` more line feeds than those they replaced.
  MdTextChange then(qsizetype start, qsizetype end, qsizetype inserted, int lines) const;
};
// The same when the caller knows what changed: `blocks` are those of the old text, and neither
// text is compared, so the cost does not grow with the text.
MdReparse reparseMarkdownInPlace(QList<MdBlock>& blocks, const QString& next, const MdTextChange& change);
QStringList splitTableRow(QStringView line);
// The cells of a table row without making their texts: the length of each cell as splitTableRow
// gives it and the bars in it; and each cell's stretch of the line, trimmed, escapes and all.
struct MdCellSize {
  qsizetype length = 0;
  qsizetype bars = 0;
};
QList<MdCellSize> tableCellSizes(QStringView line);
void tableCellStretches(QStringView line, QList<QStringView>& stretches);

struct MdRun {
  QString text;
  int start = 0;
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool code = false;
  std::optional<QString> href;
  std::optional<QString> image;
  bool syntax = false;
  bool lineBreak = false;

  bool operator==(const MdRun&) const = default;
};
// Moved as bytes when a list of them grows: a paragraph is hundreds of runs.
Q_DECLARE_TYPEINFO(MdRun, Q_RELOCATABLE_TYPE);

QList<MdRun> parseInline(const QString& text);
// The visible text: every run that is not markup.
QString plainInline(const QString& text);

QString toString(MdBlockKind kind);
QString toString(MdAlign align);
QString toString(const MdBlock& block);
QString toString(const MdRun& run);
