#pragma once
// The check gate: after every turn of a card, the project's format, lint and
// test commands and the covering safety nets run in a throw-away copy that
// holds the card's changes; new failures go back to the agent, twice at most.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "agents/agent_values.h"
#include "agents/project_facts.h"

class TaskBoard;
class SafetyNets;
struct AgentTask;

struct GateStep {
  QString key;  // "format", "lint", "test" or "safety"
  QString label;
  QString command;
  bool operator==(const GateStep&) const = default;
};

struct GateResult {
  GateStep step;
  bool passed = false;
  QString output;
  QStringList changed;  // files the formatter rewrote
  bool failedBefore = false;
};

class CheckGate : public QObject {
  Q_OBJECT
 public:
  using Commands = std::function<QCoro::Task<ProjectCommands>()>;
  using RunCommand = std::function<QCoro::Task<CommandResult>(QString command, QString folder, int timeoutMs)>;
  using GateCopy = std::function<QCoro::Task<std::optional<QString>>(
      QString folder, QString copy, std::optional<QString> commit, std::optional<QString> deps,
      QMap<QString, QString> files)>;
  // `project` is what gate copy gave, when it gave one.
  using RemoveCopy = std::function<QCoro::Task<void>(QString folder, QString copy, std::optional<QString> project)>;
  using ReadFile = std::function<QCoro::Task<std::optional<QString>>(QString path)>;

  static constexpr int kSendBackLimit = 2;
  static constexpr int kTimeoutMs = 600 * 1000;

  CheckGate(TaskBoard& board, Commands commands, SafetyNets* safetyNets, QObject* parent = nullptr);

  bool enabled() const { return enabled_; }
  void setOn(bool on) { enabled_ = on; }
  // Seams for tests and for the plans' step checks.
  RunCommand runCommand;
  GateCopy gateCopy;
  RemoveCopy removeGateCopy;
  ReadFile readFile;

  QCoro::Task<bool> check(AgentTask& task);
  static QList<GateStep> steps(const ProjectCommands& commands);
  // None when no copy could be made.
  QCoro::Task<std::optional<QList<GateResult>>> run(AgentTask& task, QList<GateStep> steps, QStringList changedFiles,
                                                    bool baseline = true);
  static QString report(const QList<GateResult>& failures, int count);
  static QString tail(const QString& output);
  static QString list(const QStringList& names);

 private:
  QCoro::Task<GateResult> step(GateStep step, QString copy, QStringList changedFiles);
  QCoro::Task<bool> failedBefore(AgentTask& task, GateStep step, QString folder, QString copy, QString root);

  TaskBoard& board_;
  Commands commands_;
  SafetyNets* safetyNets_;
  bool enabled_ = true;
  QHash<QString, QHash<QString, bool>> failedBefore_;  // task id -> "<key>:<command>" -> answer
};
