#pragma once
// The values that pass between the agent runtime, its work components and
// the window: agents of the catalogue, how they start, and what a prompt
// carries along.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// How agents are started: their own command-line tool in a terminal tab, or
// the Agent Client Protocol adapter.
enum class AgentLaunch { terminal, acp };

enum class AgentConnection { notInstalled, installed, signedOut, connected };

// One entry of the agent catalogue.
struct AgentInfo {
  QString id;
  QString name;
  AgentConnection connection = AgentConnection::notInstalled;

  bool operator==(const AgentInfo&) const = default;
};

// What starts a command-line agent: `files` are the session files, name to
// content, in the order they are written.
struct CliLaunch {
  QString executable;
  QStringList args;
  QMap<QString, QString> env;  // added to, and overriding, the user's environment
  QList<std::pair<QString, QString>> files;

  bool operator==(const CliLaunch&) const = default;
};

// How an agent session reaches the program's MCP server.
struct McpServerRef {
  QString name;
  QString url;
  QMap<QString, QString> headers;

  bool operator==(const McpServerRef&) const = default;
};

enum class ContextKind { file, folder, selection, terminal, map, text };

// An attachment sent along with a prompt.
struct ContextItem {
  ContextKind kind = ContextKind::file;
  QString label;
  std::optional<QString> path;  // workspace-relative
  std::optional<QString> text;

  bool operator==(const ContextItem&) const = default;
};
