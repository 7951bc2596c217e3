#pragma once
// The project check page: what a coding agent would trip on in the open project, as findings
// with a score and a fix each, the commands agents are told about, and the project's safety
// nets. Every fix is a card or a proposal, so nothing changes without the user's look.
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include "agents/readiness.h"
#include "look/colors.h"

class AppState;
namespace agent_page {
class ElidedText;
}
class Pill;
class QLabel;
struct AgentTask;

// The ring that counts the ready findings: green when all are (also with none), the accent
// colour otherwise; beside it "of N ready".
class Score : public QWidget {
  Q_OBJECT
 public:
  Score(const TarnColors& colors, int ready, int total, QWidget* parent = nullptr);
  // How far the ring is filled, 0 to 1.
  double fraction() const { return total_ > 0 ? double(ready_) / total_ : 0; }
  QRgb ringColor() const;
  QString caption() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  int ready_;
  int total_;
};

// One finding: its state icon, title and detail, and the action that fixes it or the card
// already made for it.
class FindingRow : public QWidget {
  Q_OBJECT
 public:
  FindingRow(AppState& app, const Finding& finding, QWidget* parent = nullptr);
  // The action's pill; none when the finding offers nothing.
  Pill* action() const { return action_; }
  QRgb iconColor() const { return iconColor_; }
  bool detailMonospace() const { return detailMono_; }
  // A proposal of the program's own agent opens in the review; any other card is selected on
  // the board with the agents panel shown.
  static void showTask(AppState& app, AgentTask& task);

 private:
  Pill* action_ = nullptr;
  QRgb iconColor_ = 0;
  bool detailMono_ = false;
};

class ReadinessPage : public QWidget {
  Q_OBJECT
 public:
  explicit ReadinessPage(AppState& app, QWidget* parent = nullptr);
  QString titleText() const;
  Pill* checkPill() const { return check_; }
  Score* score() const { return score_; }
  QList<FindingRow*> findingRows() const;
  // The texts of the command tags, in their order ("Build  make" ...).
  QStringList commandTags() const { return tags_; }
  // The safety-net rows' texts: the scope line and the tests line of each.
  QStringList netTexts() const { return nets_; }
  bool showsSpinner() const { return spinner_; }
  bool showsNoNets() const { return noNets_; }

 private:
  void rebuild();
  QString boardKey() const;
  AppState& app_;
  QString boardKey_;
  TarnColors colors_;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> content_;
  agent_page::ElidedText* title_ = nullptr;
  Pill* check_ = nullptr;
  Score* score_ = nullptr;
  QStringList tags_;
  QStringList nets_;
  bool spinner_ = false;
  bool noNets_ = false;
  QTimer rebuildSoon_;
};
