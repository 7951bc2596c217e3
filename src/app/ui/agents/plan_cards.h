#pragma once
// How a migration plan shows and runs: its card on the plans page with one row per step, and the
// status-bar item of the plan being worked on. Also the small painted pieces the plans and
// prompts pages share: an icon glyph, an agent's mark, text in runs of their own look and a
// thin progress bar.
#include <QFont>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "agents/plans.h"
#include "look/colors.h"
#include "look/file_icons.h"
#include "ui/kit/glyphs.h"

class AppState;
class Pill;
class QTextLayout;
class TarnIconButton;

// A one-line label of outside text that elides its end rather than widen its row.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QString text, QWidget* parent = nullptr);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QString full_;
};

// Text in runs, each with its font and colour, wrapped to the width; with `maxLines` above 0 the
// last line shown ends in an ellipsis when text is left over. Painted, never read as markup.
class RunText : public QWidget {
 public:
  struct Run {
    QString text;
    QFont font;
    QRgb color = 0;
  };
  explicit RunText(QList<Run> runs, int maxLines = 0, QWidget* parent = nullptr);
  ~RunText() override;
  const QList<Run>& runs() const { return runs_; }
  QString text() const { return text_; }
  // The lines as laid out at a width; an elided last one ends in "…".
  QStringList linesAt(int width) const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Laid;
  const Laid& layOut(int width) const;

  QList<Run> runs_;
  QString text_;
  int maxLines_;
  mutable std::unique_ptr<Laid> laid_;
};

// A bar with rounded ends filled to a fraction.
class ThinProgress : public QWidget {
 public:
  ThinProgress(double fraction, QRgb fill, QRgb track, int height, int width = -1, QWidget* parent = nullptr);
  double fraction() const { return fraction_; }
  QRgb fill() const { return fill_; }
  QSize sizeHint() const override { return {width_ > 0 ? width_ : 60, height_}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double fraction_;
  QRgb fill_;
  QRgb track_;
  int height_;
  int width_;
};

// One step of a plan: its state, text, check and the button that follows its card.
class StepRow : public QWidget {
  Q_OBJECT
 public:
  StepRow(AppState& app, const MigrationPlan& plan, int index, const PlanStep& step, QWidget* parent = nullptr);
  PlanStepState state() const { return state_; }
  TarnGlyph* stateIcon() const { return icon_; }
  QLabel* title() const { return title_; }
  // The "Done when" and "Check" line; none when the step has neither.
  RunText* detail() const { return detail_; }
  // The failing check's output of a paused step; none otherwise.
  QLabel* failure() const { return failure_; }
  // The working card's agent; none otherwise.
  QLabel* agentName() const { return agent_; }
  Pill* button() const { return button_; }

 private:
  PlanStepState state_;
  TarnGlyph* icon_ = nullptr;
  QLabel* title_ = nullptr;
  RunText* detail_ = nullptr;
  QLabel* failure_ = nullptr;
  QLabel* agent_ = nullptr;
  Pill* button_ = nullptr;
};

// The card of one plan: progress, where it stands, what can run next, and its steps.
class PlanCard : public QWidget {
  Q_OBJECT
 public:
  PlanCard(AppState& app, const MigrationPlan& plan, QWidget* parent = nullptr);
  const QString& path() const { return path_; }
  QLabel* title() const { return title_; }
  QLabel* count() const { return count_; }
  QLabel* status() const { return status_; }
  ThinProgress* progress() const { return progress_; }
  TarnIconButton* editButton() const { return edit_; }
  // The pills at the end of the status line, in order.
  const QList<Pill*>& pills() const { return pills_; }
  const QList<StepRow*>& rows() const { return rows_; }
  // The status line as chosen for the plan as it stands.
  static QString statusText(const Plans& plans, const MigrationPlan& plan);

 private:
  QString path_;
  QLabel* title_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* status_ = nullptr;
  ThinProgress* progress_ = nullptr;
  TarnIconButton* edit_ = nullptr;
  QList<Pill*> pills_;
  QList<StepRow*> rows_;
};

// The status-bar item of the plan being worked on: hidden (no room taken) while no plan is under
// way. The bar gives its text font; a click opens the plans page.
class PlanStatusItem : public QWidget {
  Q_OBJECT
 public:
  PlanStatusItem(AppState& app, QFont textFont, QWidget* parent = nullptr);
  // The plan shown, none while hidden.
  const std::optional<QString>& planPath() const { return shown_; }
  QString text() const { return text_; }
  QRgb textColor() const { return textColor_; }
  bool paused() const { return paused_; }
  double fraction() const { return fraction_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Which plan the item shows: the first unfinished one with steps that runs on, has no
  // runnable next step, or is paused.
  static const MigrationPlan* pick(const Plans& plans);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void schedule();
  // Whether the agents are there to follow; connects to the plans and the board once they are.
  bool follow();
  void refresh();

  AppState& app_;
  QFont font_;
  bool following_ = false;
  bool pending_ = false;
  std::optional<QString> shown_;
  QString text_;
  QRgb textColor_ = 0;
  QRgb barColor_ = 0;
  QRgb trackColor_ = 0;
  bool paused_ = false;
  double fraction_ = 0;
};

// The plan item as the status bar places it among the agent items.
QList<QWidget*> planStatusItems(AppState& app, const QFont& textFont);
