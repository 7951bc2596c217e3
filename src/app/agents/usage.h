#pragma once
// The usage book: how much of each agent's plan windows (five hours, a week,
// a spend limit) its sessions last reported, kept across restarts in one
// per-user setting; which limit is tightest, whether the agent is near it, and
// which other agent could take a task over; and the week's tokens and cost.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "agents/agent_values.h"
#include "core/debounce.h"
#include "core/insertion_ordered_map.h"
#include "core/json_writer.h"
#include "core/notify.h"

class AgentEngine;
class TaskBoard;
struct AgentTask;

// The last known state of one usage window of one agent.
struct PlanLimit {
  double used = 0;                    // share of the window, 0 to 1
  std::optional<QDateTime> resetsAt;  // none when not reported
  QDateTime seen;                     // when it was last reported

  JsonNode toJson() const;
  // None when the value is not an object with a numeric "used".
  static std::optional<PlanLimit> fromJson(const JsonNode& node);
  bool operator==(const PlanLimit&) const = default;
};

using PlanLimits = InsertionOrderedMap<PlanLimit>;  // limit key -> limit

// One row of the week's task list.
struct TaskUsage {
  AgentTask* task = nullptr;
  qint64 tokens = 0;
  double cost = 0;
  std::optional<double> acceptRate;
};

// The display label of a limit key ("five_hour" is "5-hour limit").
QString windowLabel(const QString& key);

class UsageBook : public Notifier {
  Q_OBJECT
 public:
  // The setting's text, or none; load is called again before every write,
  // so it must give what the store holds now, other windows' writes included.
  using Load = std::function<std::optional<QString>()>;
  using Save = std::function<void(QString text)>;

  static constexpr int kSaveDelayMs = 2000;
  static constexpr double kNear = 0.85;
  static constexpr qint64 kWeekSecs = 604800;

  UsageBook(AgentEngine& agents, TaskBoard& tasks, Load load, Save save, QObject* parent = nullptr);
  // A report still waiting for its timer is written: a window closed within
  // two seconds of it would lose it otherwise.
  ~UsageBook() override;

  // The agent's limits that have not reset yet, in stored order.
  PlanLimits limitsOf(const QString& agentId) const;
  std::optional<std::pair<QString, PlanLimit>> tightest(const QString& agentId) const;
  std::optional<std::pair<QString, PlanLimit>> near(const QString& agentId) const;
  // Another installed agent with room left to take the task over, or none.
  std::shared_ptr<AgentInfo> switchTo(const AgentTask& task) const;
  // Moves the task to the agent (cancelling a running turn) and starts it
  // there; the card must be on the board. Failures reach the caller.
  QCoro::Task<void> handOver(AgentTask& task, QString agentId);
  void keepOn(const AgentTask& task);
  QList<TaskUsage> byTask() const;
  // agent id -> (tokens, cost), agents in the order they first appear.
  InsertionOrderedMap<std::pair<qint64, double>> byAgent() const;

  // Writes a pending change now, as the timer would.
  void flush() { saveTimer_.flush(); }
  bool savePending() const { return saveTimer_.pending(); }

  // The setting's text read into limits; expired ones are left out.
  static InsertionOrderedMap<PlanLimits> decode(const std::optional<QString>& text);
  static QString encode(const InsertionOrderedMap<PlanLimits>& limits);

 private:
  void engineChanged();
  void save();

  AgentEngine& agents_;
  TaskBoard& tasks_;
  Load load_;
  Save store_;
  InsertionOrderedMap<PlanLimits> limits_;  // agent id -> its limits
  QSet<QString> keptOn_;                    // task ids; this run only
  Debouncer saveTimer_;
};
