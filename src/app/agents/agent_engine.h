#pragma once
// What the window uses of the agent runtime. The engine is built over the
// window's workspace functions (read, write, delete, run and the MCP
// address); the window sets the rest afterwards.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "agents/agent_values.h"

// Defined with the runtime.
class AgentRules;
class AgentSession;
class ProposedFile;

// A terminal tab that a command-line agent driver types into; the window implements it.
class CliTerminal {
 public:
  virtual ~CliTerminal();
  virtual void write(const QString& text) = 0;
  virtual void reveal() = 0;
  // None while the tool runs.
  virtual std::optional<int> exitCode() const = 0;
};

class AgentEngine {
 public:
  // Re-reads the open, clean tabs of these workspace-relative paths.
  using ReloadTabs = std::function<QCoro::Task<void>(QStringList paths)>;
  // Starts an agent's command-line tool in a terminal tab in the folder.
  using OpenCliTerminal = std::function<QCoro::Task<std::shared_ptr<CliTerminal>>(
      AgentInfo agent, CliLaunch launch, std::optional<QString> folder)>;
  struct InstallPlan {
    QString command;
    bool needsNpm = false;
  };

  virtual ~AgentEngine();

  virtual void setReloadTabs(ReloadTabs hook) = 0;
  virtual void setCliTerminalOpener(OpenCliTerminal opener) = 0;
  virtual AgentLaunch launch() const = 0;
  virtual void setLaunch(AgentLaunch launch) = 0;
  // The built-in agents first; the window adds and removes custom ones.
  virtual QList<AgentInfo>& catalogue() = 0;
  // Install plans take the Windows form.
  virtual void setWindows(bool windows) = 0;
  virtual const AgentRules& rules() const = 0;
  virtual void setRules(const AgentRules& rules) = 0;
  virtual std::optional<QString> activeId() const = 0;
  virtual void setActiveId(const std::optional<QString>& id) = 0;

  // Looks again which agents are installed and signed in.
  virtual QCoro::Task<void> detect() = 0;
  virtual void select(const QString& id) = 0;
  virtual AgentInfo* agent(const QString& id) = 0;
  virtual std::optional<InstallPlan> installPlanFor(const AgentInfo& info) const = 0;
  // Whether the last detection found npm.
  virtual bool npmFound() const = 0;
  // Puts a new text for the file into the shared draft, not on disk.
  virtual ProposedFile* propose(const QString& path, const QString& text) = 0;
  // The person typed on that 1-based line of a workspace-relative path.
  virtual void personTyping(const QString& relativePath, int line) = 0;
  virtual QString rel(const QString& path) const = 0;
  virtual QList<AgentSession*> sessions() const = 0;
};
