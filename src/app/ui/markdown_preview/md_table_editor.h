#pragma once
// Tables edited in a grid: the written form of a table (padded columns, a divider with the
// alignments, escaped pipes) with where each cell starts, and the grid editor that shows one
// editable cell at a time, paints the cells in view, and reports the whole table after every
// change.
#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "editor/editing_value.h"
#include "markdown/md_document.h"
#include "ui/markdown_preview/md_styles.h"

class MdLiveController;
class MdLiveField;
class QScrollArea;

struct MdTableText {
  QString text;
  // Per row (the header first, the divider left out): where each cell's written form begins.
  QList<QList<int>> cellStarts;

  // aligns: "", "left", "center" or "right" per column.
  static MdTableText write(const QStringList& header, const QStringList& aligns, const QList<QStringList>& rows);
  // The (row, column) of the cell that holds a caret offset; the divider counts as the header.
  static std::pair<int, int> cellAt(const QString& source, int offset);
  // An offset that cellAt maps to (row, column): the start of that cell's text in its line
  // (the line's end when the line has fewer cells).
  static int offsetOfCell(const QString& source, int row, int column);
};

// Where offset `k` of a cell's own text lands in its written form: past the blanks trimming
// removed, one further for each escaped pipe before it, within the written length.
int mdWrittenOffset(const QString& cell, int k);

class MdTableEditor : public QWidget {
  Q_OBJECT
 public:
  MdTableEditor(const QString& source, MdStyles styles, int caret, QWidget* parent = nullptr);
  ~MdTableEditor() override;

  std::function<void(const QString&)> onChanged;

  // The current cell's selection in the current table text.
  TextSelection selectionInSource() const;
  std::pair<int, int> current() const { return current_; }
  int columns() const { return int(aligns_.size()); }
  int rows() const { return int(rows_.size()); }
  QString cellText(int row, int column) const;
  const QStringList& aligns() const { return aligns_; }
  // The controller of the cell being edited, the current one; the others have none.
  MdLiveController* cell(int row, int column) const {
    return std::pair(row, column) == current_ ? cell_ : nullptr;
  }
  MdLiveField* field() const { return field_; }
  QWidget* toolbar() const { return toolbar_; }

  void select(int row, int column);
  void step(int by);
  void next();
  void insertRow(bool below = true);
  void deleteRow();
  void insertColumn();
  void deleteColumn();
  void align(const QString& alignment);
  void wrapFocused(const QString& marker);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 signals:
  // Rows or columns came or went: the preview lays the editor out again.
  void heightChanged();
  // Another cell is current, its field placed: the preview brings it into view.
  void cellMoved();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  class Grid;
  MdLiveController* makeCell(const QString& text, bool header);
  void changed();
  void rebuild();
  void retire(MdLiveController* cell);

  // A row of the grid (the header first): one of the source's body lines, its cells read from it
  // when asked for, until a cell of it is written; then its own cells. A table of tens of
  // thousands of rows opens without a string a cell.
  struct Row {
    int line = -1;
    QStringList cells;
  };
  // The longest of a column's cells and how many are that long, by the length of their text
  // (the grid's weights) and of their written form (the written table's widths).
  struct Longest {
    qsizetype length = 0;
    int count = 0;
  };
  struct Sizes {
    qsizetype length = 0;
    qsizetype written = 0;
  };
  Sizes sizesOf(int row, int column) const;
  void setCellText(int row, int column, const QString& text);
  // The row's cells of its own, read from its line first.
  QStringList& ownCells(int row);
  void count(int row, int delta);
  // Counts a cell in (delta 1) or out (-1); true when the column was measured again from the
  // cells as they are, as its longest cell went.
  bool count(int column, const Sizes& sizes, int delta);
  void recount(int column);
  // The written table: all of it anew, or after a cell of `row` changed while the widths stayed.
  void writeAll();
  // Writes the row's line at `out`, writtenLineLength() characters; returns their end.
  QChar* writeRowLine(QChar* out, int row) const;
  qsizetype writtenLineLength() const;
  // Reports the written table when it differs from the last one reported.
  void report();

  MdStyles styles_;
  MdTableRows body_;
  QList<Row> rows_;
  // Per column: the column of the source's lines that it reads, or -1 for one added since.
  QList<int> sourceColumn_;
  QList<Longest> longest_;
  QList<Longest> widest_;
  MdLiveController* cell_ = nullptr;
  // The last body line split, as painting and counting read a row's cells in turn.
  mutable int splitLine_ = -1;
  mutable QStringList splitCells_;
  // The stretches of the line being written, kept for the next.
  mutable QList<QStringView> stretches_;
  QStringList aligns_;
  std::pair<int, int> current_{0, 0};
  // The written table and its columns' widths: every line is as long, so a line's place
  // follows from its row.
  QString written_;
  QList<int> writtenWidths_;
  bool writtenOnce_ = false;
  QString reported_;
  Grid* grid_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* toolbar_ = nullptr;
  MdLiveField* field_ = nullptr;
  bool focusedOnce_ = false;
};
