#pragma once
// The conversation's column of entries, scrolled, anchored at its bottom while it is there.
// Only the rows near what shows have a view: each is made when it comes near, its height kept
// once measured (a guess from its item before), and it goes again when it leaves, unless it
// holds what the user did (kept rows) or the focus. So ten thousand tool calls cost the rows on
// screen, and a change to one entry remakes that row alone.
#include <QAbstractScrollArea>
#include <QList>
#include <QPointer>
#include <functional>

class ConversationList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  struct Row {
    // Stays the same while the entry does.
    quintptr key = 0;
    std::function<QWidget*()> make;
    // The height before the view is measured.
    double guess = 20;
    // Its view keeps state of its own (a typed answer, a parsed reply): once made it stays.
    bool keep = false;
    // Told, each time the view is placed, which stretch of it the viewport shows (its own
    // coordinates); returns how much the view grew above that stretch's top in answer.
    std::function<double(QWidget* view, double top, double bottom)> placed;
  };

  ConversationList(int side, int gap, QWidget* parent = nullptr);
  ~ConversationList() override;

  qsizetype count() const { return rows_.size(); }
  quintptr keyAt(qsizetype i) const { return rows_[i].spec.key; }
  // The view of row i when it has one.
  QWidget* viewAt(qsizetype i) const { return rows_[i].view; }
  // Replaces the rows from `at` on; a row whose key was there before keeps its view and height.
  void replaceFrom(qsizetype at, QList<Row> rows);
  // Row i shows something else now: its view is made again, its old height the guess meanwhile.
  void remake(qsizetype i, std::function<QWidget*()> make);
  // The rows' tops in the column, and the column's height.
  double topOf(qsizetype i);
  double contentHeight();
  // Scrolls so that row i shows whole (or its top, when it is taller than the viewport).
  void reveal(qsizetype i);
  bool stuckToBottom() const { return stuck_; }
  // Lays out now what a scheduled pass would.
  void layoutNow();
  // Views made since the list was built.
  qint64 viewsMade() const { return made_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  struct Data {
    Row spec;
    QPointer<QWidget> view;
    double height = -1;
    bool measured = false;
  };
  void schedule();
  void ensureTops();
  qsizetype rowAtY(double y);
  QWidget* make(qsizetype i);
  double measure(QWidget* view, int width) const;
  void revealFocus();
  void dropView(Data& d);
  double columnWidth() const;
  // Where the column's top stands in the viewport at scroll value 0: below the empty room
  // while the entries do not fill it.
  double lead();

  int side_;
  int gap_;
  QList<Data> rows_;
  QList<double> tops_;
  qsizetype topsFrom_ = 0;
  double total_ = 0;
  QList<QPointer<QWidget>> shown_;
  bool scheduled_ = false;
  bool laying_ = false;
  // A view's hints changed: the rows that show are measured again.
  bool remeasure_ = false;
  bool stuck_ = true;
  int laidWidth_ = -1;
  qint64 made_ = 0;
};
