#pragma once
// What the window uses of the agents' task cards and of the components that
// work on them. Each is built over the board and the functions the window
// hands it.
#include <QList>
#include <QString>
#include <optional>

#include "agents/agent_values.h"
#include "agents/project_facts.h"

struct ProposedFile;

enum class TaskColumn { todo, working, review, done };

// Where a card's agent works: in the shared draft, or in a worktree of its own.
enum class TaskPlace { live, worktree };

// A card of the board; the fields the window sets.
struct AgentTask {
  QString agent;  // the id of the agent doing the work
  TaskColumn column = TaskColumn::todo;
  QList<ProposedFile*> proposed;
  int filesChanged = 0;
};

class TaskBoard {
 public:
  virtual ~TaskBoard();
  virtual AgentTask& create(const QString& goal, const QString& source, const QString& title,
                            const std::optional<QString>& agentId = std::nullopt,
                            const QList<ContextItem>& context = {},
                            std::optional<TaskPlace> place = std::nullopt) = 0;
  virtual void select(AgentTask& task) = 0;
  // Tells the board's listeners that a card changed.
  virtual void changed() = 0;
};

class CheckGate {
 public:
  virtual ~CheckGate();
  virtual void setOn(bool on) = 0;
};

class SafetyNets {
 public:
  virtual ~SafetyNets();
  // The card that puts a safety net under the path.
  virtual AgentTask& card(const QString& path, const ProjectCommands& commands) = 0;
};

// The window only builds these; their work reaches it through the board.
class Plans {
 public:
  virtual ~Plans();
};

class SecondOpinion {
 public:
  virtual ~SecondOpinion();
};

class UsageBook {
 public:
  virtual ~UsageBook();
};
