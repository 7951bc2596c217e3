#pragma once
// The values that pass between the agent runtime, its work components and
// the window: agents of the catalogue, how they start, and what a prompt
// carries along.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "core/json_writer.h"

// The agent rules' verdict on a command line.
enum class RuleAnswer { allow, ask, deny };

// How agents are started: their own command-line tool in a terminal tab, or
// the Agent Client Protocol adapter.
enum class AgentLaunch { acp, terminal };

enum class AgentConnection { connected, installed, signedOut, notInstalled };

// Where an agent's edits go: the program's own tools, or the protocol's file requests.
enum class EditRouting { velmoraTools, clientFs };

// One entry of the agent catalogue.
struct AgentInfo {
  QString id;
  QString name;
  QString vendor;
  QString command;  // the protocol adapter
  QStringList args;
  std::optional<QString> package;
  QMap<QString, QString> env;
  std::optional<JsonNode> meta;  // sent as _meta when a session is made
  EditRouting routing = EditRouting::velmoraTools;
  AgentLaunch launch = AgentLaunch::terminal;
  AgentConnection connection = AgentConnection::notInstalled;
  std::optional<QString> version;
  std::optional<QString> account;
  QStringList models{QStringLiteral("Default")};

  // Runs as its own command-line tool in a terminal.
  bool inTerminal() const;
  QString startCommand() const;

  bool operator==(const AgentInfo&) const = default;
};

// The built-in catalogue, in the picker's order.
QList<AgentInfo> builtInAgents();
// The program's own pseudo-agent, author of its own proposals; never started.
std::shared_ptr<AgentInfo> velmoraAgent();

// What starts a command-line agent: `files` are the session files, name to
// content, in the order they are written.
struct CliLaunch {
  QString executable;
  QStringList args;
  QMap<QString, QString> env;  // added to, and overriding, the user's environment
  QList<std::pair<QString, QString>> files;
  // The tool takes no system prompt, so the first prompt carries the preamble.
  bool preambleInPrompt = false;

  // A copy with the session folder in place of every "{dir}" of the
  // arguments and environment values.
  CliLaunch inDir(const QString& dir) const;

  bool operator==(const CliLaunch&) const = default;
};

// How an agent session reaches the program's MCP server.
struct McpServerRef {
  QString name;
  QString url;
  QList<std::pair<QString, QString>> headers;  // in order

  bool operator==(const McpServerRef&) const = default;
};

enum class ContextKind { file, folder, selection, terminal, map, text };
QString contextKindName(ContextKind kind);

// An attachment sent along with a prompt.
struct ContextItem {
  ContextKind kind = ContextKind::file;
  QString label;
  std::optional<QString> path;  // workspace-relative
  std::optional<QString> text;

  bool operator==(const ContextItem&) const = default;
};

// What a command run gives: stdout and stderr merged in arrival order.
struct CommandResult {
  QString output;
  int exitCode = 0;

  bool operator==(const CommandResult&) const = default;
};
