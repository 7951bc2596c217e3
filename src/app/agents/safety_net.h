#pragma once
// Safety nets: characterisation tests an agent wrote for one folder, recorded
// with the command that runs them, so every later turn that changes the
// folder runs them in the check gate's copy.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "agents/project_facts.h"
#include "agents/trust.h"
#include "core/json_writer.h"
#include "core/notify.h"

class TaskBoard;
struct AgentTask;

struct SafetyNetEntry {
  QString scope;  // workspace-relative folder without a trailing "/"; "" for the whole project
  QString command;
  QStringList tests;
  QDateTime at;

  bool covers(const QString& path) const;
  JsonNode toJson() const;
  // None for an element that is not a net; throws when its tests are not a list.
  static std::optional<SafetyNetEntry> fromJson(const JsonNode& node);
  bool operator==(const SafetyNetEntry&) const = default;
};

class SafetyNets : public Notifier {
  Q_OBJECT
 public:
  using Commands = std::function<QCoro::Task<ProjectCommands>()>;
  static const QString kFile;

  SafetyNets(TaskBoard& board, Commands commands, QObject* parent = nullptr);

  QCoro::Task<void> load();
  const QList<SafetyNetEntry>& nets() const { return nets_; }
  QList<SafetyNetEntry> covering(const QStringList& files) const;
  AgentTask& card(const QString& scope, const ProjectCommands& commands);
  static QString goal(const QString& where, const ProjectCommands& commands);
  static std::optional<QString> commandFrom(const QString& reply);
  QCoro::Task<void> remove(SafetyNetEntry entry);
  // Whether the agent rules let a net's command run; a denied one is logged.
  bool allowed(const QString& command) const;
  // Whether the person trusts the net's command: Velmora recorded it, or they said yes.
  bool trusted(const SafetyNetEntry& net);
  static TrustEntry trustEntry(const SafetyNetEntry& net);

 private:
  QCoro::Task<void> accepted(AgentTask& task, QString marker, QStringList files);
  QCoro::Task<void> save();

  TaskBoard& board_;
  Commands commands_;
  QList<SafetyNetEntry> nets_;
  // The file held entries that could not be read: the next save keeps the original beside it.
  bool backUp_ = false;
};
