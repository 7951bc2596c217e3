#pragma once
// The vocabulary of the agent runtime: sessions, the shared draft's files,
// claims and presence, questions and permissions, transcript items, driver
// events, and the two interfaces between the engine and a driver.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "agents/agent_values.h"
#include "core/insertion_ordered_map.h"

enum class AgentMode { ask, edits, auto_ };
enum class ChangeState { pending, accepted, rejected };
// Drivers map these by position to the protocol's option kinds.
enum class PermissionAnswer { allowOnce, allowAlways, deny };

// A refused read or edit; the message is a sentence for the agent, never a notice.
class EditFailed : public std::runtime_error {
 public:
  explicit EditFailed(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

using LineRange = std::pair<int, int>;  // first and last line, 1-based, inclusive

struct AgentUsage {
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  double cost = 0;
  // limit key -> (utilization 0..1, reset time)
  InsertionOrderedMap<std::pair<double, std::optional<QDateTime>>> limits;
};

struct ProposedUndo {
  std::optional<QString> before;  // none: there was no file
  QString after;
};

// One file of the shared draft.
struct ProposedFile {
  QString path;
  QString base;
  QString draft;
  bool isNew = false;
  ChangeState state = ChangeState::pending;
  QList<std::optional<QString>> lineAuthors;  // one per draft line
  bool conflict = false;
  std::optional<ProposedUndo> undo;

  // The distinct authors, first appearance first.
  QStringList authors() const;
};
using ProposedFilePtr = std::shared_ptr<ProposedFile>;

struct LineClaim {
  QString session;  // or "person"
  QString agent;    // or "person"
  int from = 1;
  int to = 1;
  bool operator==(const LineClaim&) const = default;
};

struct AgentPresence {
  QString agent;
  int line = 1;
  int column = 1;
  QString activity;  // "reading", "editing", "waiting"
  std::optional<LineRange> read;
  std::optional<LineRange> edited;
};

struct AskOption {
  QString label;
  QString description;
  bool operator==(const AskOption&) const = default;
};

struct AskQuestion {
  QString question;
  QString header;
  QList<AskOption> options;
  bool multiSelect = false;
  bool operator==(const AskQuestion&) const = default;

  // The `questions` argument of a tool call.
  static QList<AskQuestion> parse(const QJsonValue& value);
};

struct AskAnswer {
  QList<std::pair<QString, QStringList>> answers;  // question -> chosen labels, in order
  bool skipped() const { return answers.isEmpty(); }
  QString describe() const;
  QList<std::pair<QString, QString>> joined() const;
};

struct ProposedDiff {
  QString path;
  bool operator==(const ProposedDiff&) const = default;
};

struct PermissionRequest {
  QString title;
  std::optional<QString> command;
  QString reason;
  std::optional<QString> kind;
  QStringList paths;
  QList<ProposedDiff> diffs;
};

// ---- Transcript items.

struct AgentItem {
  virtual ~AgentItem();
};
using AgentItemPtr = std::shared_ptr<AgentItem>;

struct UserTurn : AgentItem {
  QString message;
  QStringList context;
};
struct AgentReply : AgentItem {
  QString text;
};
struct AgentStep : AgentItem {
  std::optional<QString> toolId;
  QString icon;
  QString text;
};
struct AgentCommand : AgentItem {
  QString command;
  QStringList output;
  std::optional<int> exitCode;
};
struct AgentPermission : AgentItem {
  QString command;
  QString reason;
  QString title;
  std::optional<QString> kind;
  QList<ProposedDiff> diffs;
  std::optional<bool> allowed;
};
struct AgentQuestion : AgentItem {
  QList<AskQuestion> questions;
  std::optional<AskAnswer> answer;
};
struct AgentChangeSet : AgentItem {
  QList<ProposedFilePtr> files;
};
struct AgentHandOff : AgentItem {
  QString from;
  QString to;
  QString message;
};

// ---- Driver events.

struct AgentIdentity {
  std::optional<QString> version;
  std::optional<QString> account;
  std::optional<QStringList> models;
  std::optional<QString> model;
};
struct MessageChunk {
  QString text;
};
struct ToolStarted {
  QString id;
  QString title;
  std::optional<QString> kind;
  std::optional<QString> path;
  std::optional<int> line;
};
struct ToolUpdated {
  QString id;
  std::optional<QString> title;
  std::optional<QString> path;
  std::optional<int> line;
};
struct ToolFinished {};
struct TurnStarted {
  QString prompt;
};
struct TurnEnded {
  QString stopReason;
};
struct UsageUpdate {
  std::optional<qint64> used;
  std::optional<qint64> size;
  std::optional<double> cost;
  std::optional<QString> currency;
  std::optional<double> utilization;
  std::optional<QString> limit;
  std::optional<QDateTime> resetsAt;
  std::optional<qint64> inputTokens;
  std::optional<qint64> outputTokens;
};
using AgentEvent = std::variant<AgentIdentity, MessageChunk, ToolStarted, ToolUpdated, ToolFinished,
                                TurnStarted, TurnEnded, UsageUpdate>;

class CommandRun;

// Driver to engine, one per session.
class AgentHost {
 public:
  virtual ~AgentHost();
  virtual QCoro::Task<QString> readFile(QString path, std::optional<int> line, std::optional<int> limit) = 0;
  virtual QCoro::Task<void> writeFile(QString path, QString content) = 0;
  virtual QCoro::Task<void> editFile(QString path, QString oldText, QString newText, bool replaceAll) = 0;
  // None: the request was cancelled with the turn.
  virtual QCoro::Task<std::optional<PermissionAnswer>> requestPermission(PermissionRequest request) = 0;
  virtual QCoro::Task<AskAnswer> askPerson(QList<AskQuestion> questions) = 0;
  // Starts a command for the agent; the rules are checked first (EditFailed on deny).
  virtual std::shared_ptr<CommandRun> startCommand(const QString& command, const QStringList& args) = 0;
  // Runs it to its end.
  virtual QCoro::Task<CommandResult> runCommand(QString command, QStringList args) = 0;
  virtual void emit_(const AgentEvent& event) = 0;
  virtual std::optional<RuleAnswer> ruleFor(const PermissionRequest& request) = 0;
  // The agent process ended: the session needs starting again.
  virtual void agentStopped() = 0;
};

// Engine to driver, one per session.
class AgentDriver {
 public:
  virtual ~AgentDriver();
  virtual QCoro::Task<void> start(AgentHost* host, QString cwd, QList<McpServerRef> mcpServers) = 0;
  virtual QCoro::Task<void> prompt(QString message, QList<ContextItem> context) = 0;
  virtual QCoro::Task<void> cancel() = 0;
  virtual QCoro::Task<void> signIn() = 0;
  virtual QCoro::Task<void> setModel(QString model) = 0;
};

namespace asynckit {
template <typename T>
class SharedCompletion;
}

// One conversation with one agent.
struct AgentSession {
  std::optional<QString> cwd;
  bool direct = false;
  std::optional<QString> taskId;
  AgentUsage usage;
  QString name;
  std::shared_ptr<AgentInfo> agent;  // the catalogue's entry, or the pseudo-agent
  std::unique_ptr<AgentDriver> driver;
  QList<AgentItemPtr> items;
  QString status = QStringLiteral("Ready");
  bool busy = false;
  QString model;
  bool started = false;
  std::shared_ptr<AgentChangeSet> changes;
  QString reply;
  QMap<QString, QString> lastRead;
  std::shared_ptr<asynckit::SharedCompletion<void>> turnEnd;
  std::unique_ptr<AgentHost> host;  // the one the driver was started with
};
