#pragma once
// The page of a diff tab: the file's committed text against its current one
// (the open tab's text when it has one), every line listed with both numbers.
#include <QAbstractScrollArea>
#include <QPointer>
#include <optional>

#include "ui/editor/line_metrics.h"
#include "git/diff.h"
#include "look/colors.h"

class AppState;
class DiffTab;
class QLabel;
class QStackedLayout;

// The listing: rows painted with their wrapped heights, only those in view,
// and a selection of whole lines that copies their texts.
class DiffListing : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kSide = 8;
  static constexpr int kNumber = 44;
  static constexpr int kSign = 20;
  static constexpr double kLineHeight = 1.45;

  DiffListing(const TarnColors& colors, double fontSize, QWidget* parent = nullptr);
  void setLines(QList<DiffLine> lines);
  const QList<DiffLine>& lines() const { return lines_; }
  const RowMap& rowMap() const { return rows_; }
  double rowHeight() const { return metrics_.rowHeight(); }
  double textWidth() const;
  // The selected lines [first, last], or none.
  std::optional<std::pair<int, int>> selection() const;
  void select(int first, int last);
  QString selectedText() const;
  int lineAt(QPoint viewportPos) const;
  int paintedLines() const { return painted_; }
  // Lines measured with a text layout since the lines were set.
  int measuredLines() const { return measured_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void layoutRows();
  TarnColors colors_;
  LineMetrics metrics_;
  QList<DiffLine> lines_;
  RowMap rows_;
  double laidWidth_ = -1;
  std::optional<int> anchor_;
  std::optional<int> focus_;
  int painted_ = 0;
  int measured_ = 0;
};

class DiffPage : public QWidget {
  Q_OBJECT
 public:
  enum class Shows { loading, failed, listing };
  DiffPage(AppState& app, const DiffTab& tab, QWidget* parent = nullptr);
  // Compares again; the spinner shows until the answer.
  void load();
  Shows shows() const { return shows_; }
  QString failure() const;
  DiffListing* listing() const { return listing_; }
  QWidget* header() const { return header_; }

 private:
  void showResult(quint64 generation, std::optional<QList<DiffLine>> lines, QString error);
  // What the git status says of the file (its branch, how far ahead, its change records).
  QString gitStamp() const;

  AppState& app_;
  QString path_;
  Shows shows_ = Shows::loading;
  QStackedLayout* stack_ = nullptr;
  QWidget* spinner_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* listed_ = nullptr;
  QWidget* header_ = nullptr;
  DiffListing* listing_ = nullptr;
  quint64 generation_ = 0;
  QString gitStamp_;
};
