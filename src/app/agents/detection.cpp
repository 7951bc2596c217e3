/*
 * Finds out which agents' commands exist on this machine and chooses the command line that
 * installs a missing one. detect looks up Homebrew and npm, then each agent's start command, and
 * records the results in the engine's flags and the agents' connection states. anyInstalled and
 * installPlanFor answer from those, so their answers are as fresh as the last detection. setLaunch
 * changes how the agents start and sets off a new one.
 */
#include "agents/detection.h"

#include <QPointer>

#include "agents/engine.h"
#include "agents/transport.h"
#include "core/log.h"

namespace {

QString connectionName(AgentConnection c) {
  switch (c) {
    case AgentConnection::connected:
      return QStringLiteral("connected");
    case AgentConnection::installed:
      return QStringLiteral("installed");
    case AgentConnection::signedOut:
      return QStringLiteral("signedOut");
    case AgentConnection::notInstalled:
      return QStringLiteral("notInstalled");
  }
  return {};
}

// The npm packages of the agents' own command-line tools.
QString cliPackage(const QString& id) {
  if (id == QLatin1String("claude-code")) return QStringLiteral("@anthropic-ai/claude-code");
  if (id == QLatin1String("codex")) return QStringLiteral("@openai/codex");
  if (id == QLatin1String("gemini")) return QStringLiteral("@google/gemini-cli");
  return {};
}

}  // namespace

// In a terminal the vendor's own tool is installed, otherwise the agent's package. Codex with
// Homebrew outside Windows gives "brew install --cask codex" without npm; without Homebrew it is
// "npm install -g @openai/codex", marked as needing npm.
std::optional<InstallPlan> installPlan(const AgentInfo& agent, bool brew, bool windows) {
  if (agent.inTerminal()) {
    if (agent.id == QLatin1String("claude-code")) {
      if (windows)
        return InstallPlan{QStringLiteral("powershell -NoProfile -ExecutionPolicy Bypass -Command \"irm ") +
                               QLatin1String(kClaudeInstallPs1) + QStringLiteral(" | iex\""),
                           false};
      return InstallPlan{
          QStringLiteral("curl -fsSL ") + QLatin1String(kClaudeInstallSh) + QStringLiteral(" | bash"), false};
    }
    if (agent.id == QLatin1String("codex") && brew && !windows)
      return InstallPlan{QStringLiteral("brew install --cask codex"), false};
    return InstallPlan{QStringLiteral("npm install -g ") + cliPackage(agent.id), true};
  }
  if (!agent.package || agent.package->isEmpty()) return std::nullopt;
  return InstallPlan{QStringLiteral("npm install -g ") + *agent.package, true};
}

// The first agent speaks for all, since setLaunch and putAgent keep the kind equal across the
// list.
AgentLaunch AgentEngine::launch() const {
  return agents_.isEmpty() ? AgentLaunch::terminal : agents_.first()->launch;
}

void AgentEngine::setLaunch(AgentLaunch launch) {
  for (const auto& a : agents_) {
    a->launch = launch;
    // Signed-out agents are reset too, because detect skips that state and would not look them up
    // again. Connected ones keep theirs.
    if (a->connection != AgentConnection::connected) a->connection = AgentConnection::notInstalled;
  }
  notify();
  asynckit::detach(detect(), QStringLiteral("agent detection"));
}

QCoro::Task<void> AgentEngine::detect() {
  // The engine can be destroyed while a lookup is awaited, so the guard is checked after each wait
  // before a member is touched.
  QPointer<AgentEngine> guard(this);
  const Lookup lookup = lookup_ ? lookup_ : Lookup(commandExists);
  // A failed lookup counts as not found.
  auto found = [lookup](QString command) -> QCoro::Task<bool> {
    try {
      co_return co_await lookup(command);
    } catch (const std::exception&) {
      co_return false;
    }
  };
  const bool brew = co_await found(QStringLiteral("brew"));
  if (!guard) co_return;
  const bool npm = co_await found(QStringLiteral("npm"));
  if (!guard) co_return;
  hasBrew = brew;
  hasNpm = npm;
  // A copy, because agents can be added or removed during the waits; the shared pointers keep the
  // entries alive for the loop and the log line.
  const QList<std::shared_ptr<AgentInfo>> entries = agents_;
  for (const auto& a : entries) {
    if (a->connection == AgentConnection::connected || a->connection == AgentConnection::signedOut) continue;
    const bool here = co_await found(a->startCommand());
    if (!guard) co_return;
    // The state may have moved on while the lookup ran.
    if (a->connection == AgentConnection::connected || a->connection == AgentConnection::signedOut) continue;
    a->connection = here ? AgentConnection::installed : AgentConnection::notInstalled;
  }
  detected = true;
  QStringList parts;
  for (const auto& a : entries) parts.append(a->name + QLatin1Char(' ') + connectionName(a->connection));
  QString line = QStringLiteral("Agents found: ") + parts.join(QStringLiteral(", "));
  if (!hasNpm) line += QStringLiteral(" (no npm)");
  if (hasBrew) line += QStringLiteral(", Homebrew");
  AppLog::instance().info(QStringLiteral("agents"), line);
  notify();
}

// A signed-out agent counts as installed.
bool AgentEngine::anyInstalled() const {
  for (const auto& a : agents_)
    if (a->connection != AgentConnection::notInstalled) return true;
  return false;
}

std::optional<InstallPlan> AgentEngine::installPlanFor(const AgentInfo& agent) const {
  return installPlan(agent, hasBrew, windows);
}
