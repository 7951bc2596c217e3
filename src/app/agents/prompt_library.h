#pragma once
// What the window uses of the prompt library: running a template as a card.
#include <QList>
#include <QString>
#include <optional>

#include "agents/agent_values.h"

struct AgentTask;

struct PromptTemplate {
  QString name;
  QString body;                  // with placeholders
  std::optional<QString> agent;  // the agent that should run it
  std::optional<QString> path;   // project-relative; none for a built-in one
  bool builtIn = false;

  bool operator==(const PromptTemplate&) const = default;
};

// The values of a template's placeholders.
struct PromptVars {
  std::optional<QString> selection;
  std::optional<QString> file;  // project-relative, "/" separators
  std::optional<QString> symbol;
  std::optional<int> line;
  std::optional<QString> language;
  std::optional<QString> test;
  std::optional<QString> build;
  std::optional<QString> lint;
  std::optional<QString> project;

  bool operator==(const PromptVars&) const = default;
};

class PromptLibrary {
 public:
  virtual ~PromptLibrary();
  virtual AgentTask& run(const PromptTemplate& prompt, const PromptVars& vars,
                         const QList<ContextItem>& context) = 0;
};
