#pragma once
// What a command-line agent's terminal tab is started with: the program, its
// arguments, the environment added to the user's, and the session files that
// point it at the program's MCP server and hook route.
//
// The hook route's address ends in the session's token, and any local user can
// read a process's command line: so the address never stands on one. The hook
// commands read it from a curl config file in the session folder, named by an
// environment variable; the folder is 0700 and its files 0600.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "agents/agent_values.h"
#include "core/json_writer.h"

// The variable that names the session's curl config file.
inline constexpr const char* kHookConfigVariable = "VELMORA_HOOK_CONFIG";
inline constexpr const char* kHookConfigFile = "hook.curl";

// A shell command that posts the hook's input (its standard input) to the
// hook route, waits up to `seconds` for the reply and prints it.
QString hookCommand(int seconds = 86400);

// Throws std::invalid_argument for an agent without a terminal launch. The
// tool starts in the mode where it asks, with `rules`' denials in its settings.
class AgentRules;
CliLaunch cliLaunch(const AgentInfo& agent, const QString& hookUrl, const QString& mcpUrl,
                    const QString& token, const QString& preamble, bool routed, bool trustHooks,
                    const std::optional<JsonNode>& systemSettings, const AgentRules* rules = nullptr);

// HOME, else USERPROFILE, else the temporary folder.
QString sessionHome();
// Writes the files into a new folder under ~/.velmora/agent-sessions and
// removes folders there untouched for 48 hours; returns the new folder.
QCoro::Task<QString> writeSessionFiles(QString sessionName, QList<std::pair<QString, QString>> files);
// Whether the user or the project already configures Codex hooks.
QCoro::Task<bool> codexHasOtherHooks(QString cwd);
// The Gemini CLI system settings object, or none.
QCoro::Task<std::optional<JsonNode>> geminiSystemSettings();
// The program and arguments to start.
QCoro::Task<std::pair<QString, QStringList>> resolveCli(QString executable, QStringList args);

// The file and process side of the launch, as the driver reaches it.
class CliPlatform {
 public:
  virtual ~CliPlatform() = default;
  virtual QCoro::Task<QString> writeSessionFiles(QString sessionName,
                                                 QList<std::pair<QString, QString>> files) {
    return ::writeSessionFiles(std::move(sessionName), std::move(files));
  }
  virtual QCoro::Task<bool> codexHasOtherHooks(QString cwd) { return ::codexHasOtherHooks(std::move(cwd)); }
  virtual QCoro::Task<std::optional<JsonNode>> geminiSystemSettings() { return ::geminiSystemSettings(); }
};
