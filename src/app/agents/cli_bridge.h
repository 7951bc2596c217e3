#pragma once
// What the command-line agents report through their hooks and status lines,
// read into one value family for all three tools, the replies that carry
// permission decisions and answers back, tool descriptions for the
// transcript, and token counts read from the tools' transcript files. All
// pure: nothing here keeps state.
#include <QDateTime>
#include <QString>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "agents/agent_model.h"
#include "core/insertion_ordered_map.h"
#include "core/json_writer.h"

// A report whose fields have the wrong kind; the hook route logs it and replies {}.
class CliHookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// limit name -> (utilization, 1 being 100 %; reset time)
using CliLimits = InsertionOrderedMap<std::pair<double, std::optional<QDateTime>>>;

struct CliReady {};
struct CliTurnStarted {
  QString prompt;
};
struct CliTurnEnded {
  std::optional<QString> message;
  std::optional<QString> transcriptPath;
};
struct CliToolStarted {
  QString id;
  QString tool;
  JsonNode input;  // an object
};
struct CliToolFinished {};
struct CliPermission {
  QString tool;
  JsonNode input;  // an object
  std::optional<QString> description;
  bool viaNotification = false;
};
struct CliStatus {
  CliLimits limits;
  std::optional<qint64> used;
  std::optional<qint64> contextWindowSize;
};
struct CliIgnored {};

using CliHook = std::variant<CliReady, CliTurnStarted, CliTurnEnded, CliToolStarted, CliToolFinished,
                             CliPermission, CliStatus, CliIgnored>;

// One report of the session's agent ("claude-code", "codex" or "gemini");
// throws CliHookError when a field has the wrong kind.
CliHook parseHook(const QString& agentId, const JsonNode& body);

// The reply to a permission decision for the report's event; `allow` states
// an allowing answer outright, `message` is the reason given on refusal.
JsonNode hookAnswer(const QString& event, PermissionAnswer answer, bool allow = false,
                    std::optional<QString> message = std::nullopt);
// The reply that fills the person's answer into Claude Code's question tool.
JsonNode askAnswerHook(const JsonNode& input, const AskAnswer& answer);

struct ToolDescription {
  QString title;
  QString kind;  // execute, read, edit, search, fetch, other
  std::optional<QString> path;
  bool operator==(const ToolDescription&) const = default;
};
ToolDescription describeTool(const QString& tool, const JsonNode& input);
// The tools' own file-editing tools.
bool isOwnEditTool(const QString& tool);
// The program's MCP tools, under any of the names the three tools give them.
bool isVelmoraTool(const QString& tool);

struct TranscriptUsage {
  qint64 input = 0;
  qint64 output = 0;
  CliLimits limits;
};
// Never fails: lines or documents that cannot be read are skipped.
TranscriptUsage transcriptUsage(const QString& agentId, const QString& text);

struct CliReport;
struct CliReply;
// The driver's view of one report (parseHook, and describeTool for a call).
CliReport cliReport(const QString& agentId, const JsonNode& body);
// The output the tool reads for the driver's reply to a report of `event`.
JsonNode cliReplyJson(const QString& event, const CliReply& reply);

// A time from seconds or milliseconds since the epoch, an ISO-8601 text or a
// decimal text; nothing for anything else.
std::optional<QDateTime> cliEpoch(const JsonNode& value);
