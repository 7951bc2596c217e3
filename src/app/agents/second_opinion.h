#pragma once
// A second agent on a card's work: a rival that does the same task in a
// worktree of its own, or a reviewer that reads the card's changes and
// answers with findings and a verdict. Every link lives on the cards (their
// source and secondOf), so races and reviews survive a restart with the
// tasks file; this object keeps nothing of its own.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "agents/agent_model.h"
#include "core/notify.h"

class TaskBoard;
struct AgentTask;

enum class Verdict { good, changes };

class SecondOpinion : public Notifier {
  Q_OBJECT
 public:
  static const QString kBadge;
  static constexpr int kDiffLimit = 60000;

  // Appends the review gate to the board's after-turn gates.
  explicit SecondOpinion(TaskBoard& board, QObject* parent = nullptr);

  static bool isRace(const AgentTask& task);
  static bool isReview(const AgentTask& task);
  AgentTask* firstOf(const AgentTask& task) const;
  // For a race card its first card; for any other, its latest rival that was not rejected.
  AgentTask* rivalOf(const AgentTask& task) const;
  QList<AgentTask*> reviewsOf(const AgentTask& task) const;

  // Both make the new card and start it without waiting for its turn. The
  // card passed in must be on the board.
  AgentTask& startRace(AgentTask& task, const QString& agentId);
  QCoro::Task<AgentTask*> askReview(AgentTask& task, QString agentId);

  static QString reviewGoal(const AgentTask& task, const QString& name, const QString& diff);
  QCoro::Task<QString> diffOf(AgentTask& task);
  // The unified diff of drafts against their base texts, rejected ones left out.
  static QString draftDiff(const QList<ProposedFilePtr>& drafts);
  static std::optional<Verdict> verdictOf(const QString& reply);
  static QString findings(const AgentTask& review);
  // The first line of the findings that holds more than list marks; "" when none does.
  static QString firstFinding(const QString& findings);

  // Keeps this side of a race: the other side is rejected unless it is done, this one accepted.
  QCoro::Task<void> keep(AgentTask& task);
  // Starts a turn of the reviewed card with the review's findings and waits for it.
  QCoro::Task<void> sendBack(AgentTask& review);
  // The after-turn gate: writes a finished review's verdict on the reviewed card. Always true.
  QCoro::Task<bool> check(AgentTask& task);

 private:
  QString nameOf(const QString& agentId) const;

  TaskBoard& board_;
};
