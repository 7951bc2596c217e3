#pragma once
// The plans page: a big change described as a goal, which an agent turns into a plan file of
// small checked steps; the plans of the project below it, each as its card. Also the frame the
// plans and prompts pages share: a scrolling column with a large title and a dimmed sentence,
// and a layout that wraps its items onto more lines.
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "agents/plans.h"
#include "look/colors.h"

class AppState;
class Choice;
class EmptyState;
class FlowLayout;
class PlanCard;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class TarnButton;

// The kinds of plan the page offers, in the order of its choices.
const QList<Playbook>& playbooks();

// The column of an agent page inside its scroll area: title, sentence, then what the page adds.
class AgentPageColumn : public QWidget {
 public:
  AgentPageColumn(const TarnColors& colors, const QString& title, const QString& sentence, QWidget* titleEnd = nullptr,
                  QWidget* parent = nullptr);
  QVBoxLayout* body() const { return body_; }
  QLabel* sentence() const { return sentence_; }
  // A scroll area showing the column, for the page's layout.
  static QScrollArea* scrolling(QWidget* column);

 private:
  QVBoxLayout* body_;
  QLabel* sentence_;
};

class PlansPage : public QWidget {
  Q_OBJECT
 public:
  explicit PlansPage(AppState& app, QWidget* parent = nullptr);

  const Playbook& selected() const;
  void select(const QString& playbookId);
  QLineEdit* goalField() const { return goal_; }
  TarnButton* draftButton() const { return draftButton_; }
  QLabel* agentLine() const { return agentLine_; }
  AgentPageColumn* column() const { return column_; }
  const QList<Choice*>& choices() const { return choices_; }
  const QList<PlanCard*>& cards() const { return cards_; }
  // The placeholder while the project has no plans; none otherwise.
  EmptyState* emptyState() const { return empty_; }

  // Drafts a plan from the selected playbook and the goal, selects its card, shows the agents
  // panel and starts the card. Nothing without a workspace, nor for "Something else" without a
  // goal, nor while a draft is being made.
  QCoro::Task<void> draft();

 private:
  void schedule();
  void refresh();
  // The frame in the scheme's colours, the goal as typed kept.
  void build();
  void refreshChoices();
  void refreshPlans();

  AppState& app_;
  QVBoxLayout* outer_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  AgentPageColumn* column_ = nullptr;
  QString builtFor_;  // the scheme the frame was built in
  QString selected_ = QStringLiteral("typescript");
  bool pending_ = false;
  bool drafting_ = false;
  QString shown_;  // what the plan list was built from
  QLineEdit* goal_ = nullptr;
  TarnButton* draftButton_ = nullptr;
  QLabel* agentLine_ = nullptr;
  QWidget* choiceBox_ = nullptr;
  FlowLayout* choiceRow_ = nullptr;
  QList<Choice*> choices_;
  QVBoxLayout* list_ = nullptr;
  QList<PlanCard*> cards_;
  EmptyState* empty_ = nullptr;
};
