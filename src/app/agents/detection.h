#pragma once
// Which agents can run here, and the command line that installs a missing one.
#include <QString>
#include <optional>

#include "agents/agent_values.h"

struct InstallPlan {
  QString command;
  bool needsNpm = false;
  bool operator==(const InstallPlan&) const = default;
};

// The vendors' own install scripts for Claude Code's command-line tool.
inline constexpr const char* kClaudeInstallSh = "https://claude.ai/install.sh";
inline constexpr const char* kClaudeInstallPs1 = "https://claude.ai/install.ps1";

// None when the agent cannot be installed (custom agents, the program's own).
std::optional<InstallPlan> installPlan(const AgentInfo& agent, bool brew, bool windows);
