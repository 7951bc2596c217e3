#pragma once
// The problems view: every current problem of the window in one painted list, the
// newest run's first, then the language servers'. Rows open their place on a tap or
// Enter; the message or the whole problem as JSON can be copied. Only the rows on
// screen are drawn, so a refresh over tens of thousands of diagnostics stays cheap.
#include <QAbstractScrollArea>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "look/colors.h"
#include "run/run_session.h"

class QStackedLayout;
class RunViewModel;

// The message, or "Error" when it is empty.
QString problemMessageText(const Problem& problem);
QString problemJsonText(const Problem& problem);
// What keeps a selection across recomputed lists.
QString problemKey(const Problem& problem);

class ProblemList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 42;
  ProblemList(RunViewModel& model, QWidget* parent = nullptr);

  void setProblems(QList<Problem> problems, const TarnColors& colors);
  const QList<Problem>& problems() const { return problems_; }
  const std::optional<QString>& selectedKey() const { return selected_; }
  // The row of the selected key, -1 when it names none.
  int selectedRow() const;
  int hoveredRow() const { return hovered_; }
  // The copy and JSON buttons of a row, in viewport coordinates.
  QRect copyButton(int row) const;
  QRect jsonButton(int row) const;
  QRect rowRect(int row) const;
  bool showsCopied(int row) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  int rowAt(QPoint pos) const;
  void select(int row);
  void menu(int row, QPoint global);
  void copy(int row, const QString& text);
  void ensureVisible(int row);
  void relayout();

  RunViewModel& model_;
  TarnColors colors_;
  QList<Problem> problems_;
  std::optional<QString> selected_;
  int hovered_ = -1;
  std::optional<QString> copiedKey_;  // the row showing "Copied"
  QTimer copiedTimer_;
};

class ProblemsView : public QWidget {
  Q_OBJECT
 public:
  ProblemsView(RunViewModel& model, QWidget* parent = nullptr);
  ProblemList* list() const { return list_; }
  bool showsEmptyState() const;
  QString emptyMessage() const { return emptyMessage_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();

  RunViewModel& model_;
  QStackedLayout* stack_;
  QWidget* empty_ = nullptr;
  QString emptyMessage_;
  ProblemList* list_;
  TarnColors colors_;
};
