/*
 * Declares the plan data and the notifier that links it to the task board. A MigrationPlan carries
 * its text beside the parsed steps, and callers address a step by its plan and an index. Plans
 * owns the list, the set of running plans and the table of tries, and works on a board and a check
 * gate that it merely refers to.
 */
#pragma once
// Migration plans: Markdown checklists under .velmora/plans/ whose steps
// become cards; a step's own check runs after each turn, and accepting the
// step's work ticks its box and can start the next step.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "agents/project_facts.h"
#include "agents/trust.h"
#include "core/notify.h"

class TaskBoard;
class CheckGate;
struct AgentTask;

struct PlanStep {
  QString text;
  std::optional<QString> check;
  std::optional<QString> doneWhen;
  QString notes;
  bool done = false;
  int line = 0;
  // Compares the line as well, so the same step moved to another line counts as a different one.
  bool operator==(const PlanStep&) const = default;
};

enum class PlanStepState { todo, working, review, done, paused };

struct MigrationPlan {
  QString path;
  QString title;
  QString intro;
  QList<PlanStep> steps;
  QString text;

  bool finished() const;
  int doneCount() const;
  QString withStep(int index) const;
  static MigrationPlan parse(const QString& path, const QString& text);
  static QString nameOf(const QString& path);
};

struct Playbook {
  QString id;
  QString title;
  QString question;
  QString instructions;
};

class Plans : public Notifier {
  Q_OBJECT
 public:
  using ListRel = std::function<QCoro::Task<QStringList>(QString folder)>;
  static constexpr int kMaxTries = 2;
  static const QString kFolder;

  Plans(TaskBoard& board, CheckGate& gate, ListRel listRel, QObject* parent = nullptr);

  QCoro::Task<void> load();
  // Hands out the live member, not a copy: a caller that suspends must not count on the list being
  // unchanged afterwards.
  const QList<MigrationPlan>& plans() const { return plans_; }
  const QSet<QString>& running() const { return running_; }
  const MigrationPlan* byPath(const QString& path) const;
  AgentTask* cardFor(const MigrationPlan& plan, int index) const;
  PlanStepState stateOf(const MigrationPlan& plan, int index) const;
  std::optional<std::pair<const MigrationPlan*, int>> stepOf(const AgentTask& task) const;
  std::optional<int> nextStep(const MigrationPlan& plan) const;
  std::optional<QString> pausedBecause(const MigrationPlan& plan) const;

  // The reference promises a card to the caller, whereas runRest() returns a pointer and so can
  // report that there is none.
  AgentTask& runStep(const MigrationPlan& plan, int index, const std::optional<QString>& agentId = std::nullopt);
  AgentTask* runRest(const MigrationPlan& plan);
  void stop(const MigrationPlan& plan);
  AgentTask& draft(const Playbook& playbook, const QString& goal, const ProjectCommands& commands);

  static QString stepGoal(const MigrationPlan& plan, int index);
  static QString draftGoal(const Playbook& playbook, const QString& label, const QString& path,
                           const ProjectCommands& commands);
  static QString slug(const QString& text);
  static QString source(const MigrationPlan& plan, int index);

  // A coroutine keeps the reference, not the task, so the card has to outlive the whole check.
  QCoro::Task<bool> check(AgentTask& task);
  static TrustEntry trustEntry(const MigrationPlan& plan, int index);

 private:
  // The marker and the files come by value, so they live in the coroutine's frame across its
  // waits.
  QCoro::Task<void> accepted(AgentTask& task, QString marker, QStringList files);
  void boardChanged();
  // A step's check is the agent's text: the rules judge it when read and before it runs.
  bool allowed(const QString& command) const;

  // References, not owned: the board and the gate must outlive this object.
  TaskBoard& board_;
  CheckGate& gate_;
  ListRel listRel_;
  QList<MigrationPlan> plans_;
  QSet<QString> running_;
  QHash<QString, int> tries_;
};
