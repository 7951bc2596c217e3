#pragma once
// The output view: the current run session's lines with their ANSI colours, problems
// that open on a click, an input row for the program's standard input and the exit
// footer. Only the rows on screen are drawn; new lines are painted once per loop turn,
// however many arrive in it.
#include <QAbstractScrollArea>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "look/colors.h"
#include "look/file_icons.h"
#include "run/run_session.h"

class QLineEdit;
class QStackedLayout;
class RunViewModel;
class TerminalSurface;

// One piece of a line as it is drawn.
struct OutputRun {
  QString text;
  QRgb color = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool operator==(const OutputRun&) const = default;
};

// The runs of a line: its kind's prefix and base style, then one run per ANSI span, of the
// first `limit` visible characters after the prefix.
QList<OutputRun> lineSpan(const OutputLine& line, const TarnColors& colors,
                          qsizetype limit = std::numeric_limits<qsizetype>::max());
// The error colour softened towards the secondary text: standard error and failed exits.
QRgb softenedError(const TarnColors& colors);
// A run time in milliseconds as the footer shows it: "999 ms", "1.23 s", "12.3 s".
QString runTimeText(qint64 ms);

struct ExitStatus {
  QString text;
  QRgb color = 0;
  MaterialGlyph icon;
};
// The footer's status for an exit line's text.
ExitStatus exitStatus(const QString& exitText, const TarnColors& colors);

// The painted list of one session's lines, with the input row after them while the
// program runs.
class OutputList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  OutputList(RunViewModel& model, QWidget* parent = nullptr);

  void setColors(const TarnColors& colors, double fontSize);
  // Reads the session again: rows, the follow and focus rules, the input row.
  void setSession(std::shared_ptr<RunSession> session);
  const std::shared_ptr<RunSession>& session() const { return session_; }

  QLineEdit* input() const { return input_; }
  int lineHeight() const { return lineHeight_; }
  // Lines drawn as rows (the prompt line, when it stands before the input, is not one).
  int rowCount() const { return int(tops_.size()) - 1; }
  int contentHeight() const;
  int distanceFromEnd() const;
  // The row under a viewport y, -1 outside the rows.
  int rowAt(int y) const;
  QString selectedText() const;
  void selectAll();
  // The prompt shown before the input field (empty when there is none), cut as a row is.
  QString promptText() const;

 signals:
  void problemOpened(const Problem& problem);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Spot {
    qint64 line = 0;  // counted from the session's first line ever
    int column = 0;
    auto operator<=>(const Spot&) const = default;
  };
  const OutputLine* lineOfRow(int row) const;
  QString displayText(const OutputLine& line) const;
  qsizetype displaySize(const OutputLine& line) const;
  // What a row shows of its line: the first characters of a long one, before the marker.
  QString shownText(const OutputLine& line) const;
  bool isCut(const OutputLine& line) const;
  // Draws the line's shown runs, and the marker where it is cut; the x where it ended.
  double paintText(QPainter& p, const OutputLine& line, double baseline);
  int textLeft() const;
  Spot spotAt(QPoint viewportPos) const;
  qint64 firstLineNumber() const;
  void relayout();
  void placeInput();
  void follow(bool wasNearEnd);
  void focusRule();
  void send();
  void paintRow(QPainter& p, int row, int y);
  void paintFooter(QPainter& p, const OutputLine& line, int y);
  bool hasSelection() const { return selStart_ != selEnd_; }
  void copy() const;

  RunViewModel& model_;
  TarnColors colors_;
  QFont font_;
  double fontSize_ = 0;
  int lineHeight_ = 18;
  double charWidth_ = 8;
  std::shared_ptr<RunSession> session_;
  std::vector<int> tops_{0};  // top of each row, then the end of the last one
  qint64 followCount_ = 0;
  const RunSession* focused_ = nullptr;
  int widestColumns_ = 0;
  qint64 measuredUpTo_ = 0;  // lines measured for the widest, counted as Spot::line
  QLineEdit* input_;
  Spot selStart_, selEnd_;
  std::optional<Spot> dragAnchor_;
  QPoint pressPos_;
  bool dragged_ = false;
};

class OutputView : public QWidget {
  Q_OBJECT
 public:
  OutputView(RunViewModel& model, QWidget* parent = nullptr);
  OutputList* list() const { return list_; }
  bool showsEmptyState() const;
  QString title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();

  RunViewModel& model_;
  QStackedLayout* stack_;
  QWidget* empty_ = nullptr;
  QWidget* page_;
  QWidget* titleBar_;
  TerminalSurface* surface_;
  OutputList* list_;
  QString title_;
  TarnColors colors_;
};

// The output view's header buttons for the current session: run again or restart,
// stop, clear output; none without a session.
QList<QWidget*> outputActions(RunViewModel& model);

// The buttons of outputActions in one row that follows the current session: a pane
// header makes its buttons once per item, while these change as runs start and end.
class OutputActionsBar : public QWidget {
  Q_OBJECT
 public:
  explicit OutputActionsBar(RunViewModel& model, QWidget* parent = nullptr);
  QList<QWidget*> buttons() const;
  QSize sizeHint() const override;

 private:
  void refresh();
  RunViewModel& model_;
  QString key_;
};
