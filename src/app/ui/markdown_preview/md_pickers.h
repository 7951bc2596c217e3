#pragma once
// The two pickers behind the Markdown toolbar's inserting tools: one project file from a
// folder tree with a search field, and a range of lines of one file's coloured text. Both are
// modal dialogs that read nothing from disk themselves.
#include <QAbstractScrollArea>
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTextLayout>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "look/colors.h"

class Grammar;
class QLineEdit;

// The file picker's search test: a substring of the path, a fuzzy match of the last segment,
// or, with "/" in the query, each part found in a later segment than the one before.
bool pathMatches(const QString& path, const QString& query);

// Shows the file picker over `context`'s window; `files` is started once and its root-relative
// "/" paths fill the tree when they arrive. None when closed without a choice.
QCoro::Task<std::optional<QString>> pickProjectFile(QWidget* context, TarnColors colors,
                                                    std::function<QCoro::Task<QStringList>()> files, QString hint,
                                                    QString title);
// Shows the line picker; the chosen 1-based first and last line, or none.
QCoro::Task<std::optional<std::pair<int, int>>> pickLines(QWidget* context, TarnColors colors,
                                                          std::shared_ptr<Grammar> grammar, QString path, QString text,
                                                          double fontSize);

// The file picker's body: the search field over the rows.
class MdFilePicker : public QWidget {
  Q_OBJECT
 public:
  struct Row {
    QString path;
    QString name;
    int depth = 0;
    bool isDir = false;
    bool expanded = false;
  };
  static constexpr int kRowHeight = 30;
  static constexpr int kSearchLimit = 400;

  MdFilePicker(TarnColors colors, QWidget* parent = nullptr);
  // The pending list arrived.
  void setFiles(QStringList files);
  bool pending() const { return !all_; }
  const QList<Row>& rows() const { return rows_; }
  int selected() const { return selected_; }
  QLineEdit* query() const { return query_; }
  QAbstractScrollArea* list() const { return list_; }
  void activate(int row);
  // A file row's path when one was chosen.
  std::function<void(const QString&)> onChosen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool searching() const;
  void rebuild(bool resetSelection);
  void move(int by);
  void left();
  void right();
  void toggle(int row, std::optional<bool> open);
  void reveal();

  TarnColors colors_;
  QLineEdit* query_ = nullptr;
  QAbstractScrollArea* list_ = nullptr;
  std::optional<QStringList> all_;
  QList<Row> rows_;
  QSet<QString> expanded_;
  int selected_ = 0;
  int hover_ = -1;
  friend class MdFileRows;
};

// The line picker's body: every line, numbered, chosen by clicks, shift-clicks or a drag over
// the numbers.
class MdLinePicker : public QAbstractScrollArea {
  Q_OBJECT
 public:
  MdLinePicker(TarnColors colors, std::shared_ptr<Grammar> grammar, const QString& text, double fontSize,
               QWidget* parent = nullptr);
  int rowHeight() const { return rowHeight_; }
  double gutterWidth() const;
  int lineCount() const { return int(lines_.size()); }
  // The 1-based first and last line chosen; none before a choice.
  std::optional<std::pair<int, int>> range() const;
  // The 0-based line at a y of the viewport.
  int lineAt(double y) const;
  std::function<void()> onRangeChanged;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  struct Line {
    QString text;
    QList<QTextLayout::FormatRange> formats;
  };
  void tap(int line, bool shift);
  void updateScroll();

  TarnColors colors_;
  double fontSize_;
  int rowHeight_;
  QFont mono_;
  QList<Line> lines_;
  std::optional<int> anchor_;
  std::optional<int> end_;
  bool rangeComplete_ = true;
  QPointF pressAt_;
  bool dragging_ = false;
  bool dragSelects_ = false;
  double dragLastY_ = 0;
};
