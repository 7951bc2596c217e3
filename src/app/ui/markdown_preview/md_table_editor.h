#pragma once
// Tables edited in a grid: the written form of a table (padded columns, a divider with the
// alignments, escaped pipes) with where each cell starts, and the grid editor that shows one
// editable cell at a time and reports the whole table after every change.
#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "editor/editing_value.h"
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
  int rows() const { return int(cells_.size()); }
  QString cellText(int row, int column) const;
  const QStringList& aligns() const { return aligns_; }
  MdLiveController* cell(int row, int column) const { return cells_[row][column]; }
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

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  class Grid;
  MdLiveController* makeCell(const QString& text, bool header);
  void changed();
  void rebuild();
  void retire(MdLiveController* cell);

  MdStyles styles_;
  QList<QList<MdLiveController*>> cells_;
  QStringList aligns_;
  std::pair<int, int> current_{0, 0};
  std::optional<MdTableText> lastWritten_;
  Grid* grid_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* toolbar_ = nullptr;
  MdLiveField* field_ = nullptr;
  bool focusedOnce_ = false;
};
