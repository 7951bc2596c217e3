#pragma once
// The engine's side of one session: reads come from the draft and writes go
// into it, both held to the agent rules; writes take line claims; the
// transcript, status and presence follow the agent's work.
#include <functional>

#include "agents/agent_model.h"

class AgentEngine;

class EngineHost : public AgentHost {
 public:
  EngineHost(AgentEngine& engine, AgentSession& session) : engine_(engine), session_(session) {}

  QCoro::Task<QString> readFile(QString path, std::optional<int> line, std::optional<int> limit) override;
  QCoro::Task<void> writeFile(QString path, QString content) override;
  QCoro::Task<void> editFile(QString path, QString oldText, QString newText, bool replaceAll) override;
  QCoro::Task<std::optional<PermissionAnswer>> requestPermission(PermissionRequest request) override;
  QCoro::Task<AskAnswer> askPerson(QList<AskQuestion> questions) override;
  std::shared_ptr<CommandRun> startCommand(const QString& command, const QStringList& args) override;
  QCoro::Task<CommandResult> runCommand(QString command, QStringList args) override;
  void emit_(const AgentEvent& event) override;
  std::optional<RuleAnswer> ruleFor(const PermissionRequest& request) override;
  void agentStopped() override;
  // The lines the last readFile returned, after clamping to the file.
  std::optional<LineRange> lastRange() const { return lastRange_; }

  // A change of the current text (none: no file yet); throws EditFailed.
  using Change = std::function<QString(const std::optional<QString>& current)>;

 private:
  QCoro::Task<void> write(QString path, Change change, bool wholeFile);
  QString absolute(const QString& path) const;
  // The rules' verdict on a command line, whose redirections are held inside
  // this session's folder.
  std::optional<RuleAnswer> judge(const QString& line) const;
  void step(const QString& icon, const QString& text, std::optional<QString> toolId = std::nullopt);

  AgentEngine& engine_;
  AgentSession& session_;
  std::optional<LineRange> lastRange_;
};
