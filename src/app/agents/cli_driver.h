#pragma once
// The driver that runs an agent's own command-line tool (Claude Code, Codex,
// Gemini CLI) interactively in a terminal tab: prompts are typed in as a
// bracketed paste, and what the tool does arrives only as its hook reports,
// which the hook route reads and hands to the driver as CliReports. The
// driver answers each with a CliReply, which the route turns into the hook's
// output for that tool.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "agents/agent_model.h"
#include "agents/cli_launch.h"
#include "agents/rules.h"
#include "asynckit/async.h"
#include "core/insertion_ordered_map.h"

class TerminalManager;
class TerminalSession;

// The terminal tab the driver types into.
class CliTerminal {
 public:
  virtual ~CliTerminal();
  // Sends the text to the program's input, as if typed.
  virtual void write(const QString& text) = 0;
  // Brings the tab to the front while it is open.
  virtual void reveal() = 0;
  // Completes once with the program's exit code.
  virtual asynckit::SharedCompletion<int> exitCode() const = 0;
};

// One hook report of the tool, as read by the hook route.
struct CliReport {
  enum class Kind { ready, turnStarted, turnEnded, toolStarted, toolFinished, permission, status, ignored };
  Kind kind = Kind::ignored;
  QString event;  // the hook's own event name ("PreToolUse", "BeforeTool", ...)

  QString prompt;                         // turnStarted
  std::optional<QString> message;         // turnEnded
  std::optional<QString> transcriptPath;  // turnEnded

  // toolStarted and permission: the call, and what the reader knows of the tool.
  QString id;
  QString tool;
  QJsonObject input;
  QString title;
  QString toolKind;
  std::optional<QString> path;
  bool ownEditTool = false;  // one of the tool's own file-editing tools
  bool velmoraTool = false;  // one of the program's MCP tools
  std::optional<QString> description;
  bool viaNotification = false;  // asked as a notification, answered with a keystroke

  // status
  InsertionOrderedMap<std::pair<double, std::optional<QDateTime>>> limits;
  std::optional<qint64> used;
  std::optional<qint64> contextWindowSize;
};

// What the driver answers to one report.
struct CliReply {
  enum class Kind {
    empty,       // nothing to say: the tool goes on as it would
    decision,    // a permission decision
    askAnswer,   // the person's answers to the tool's question
    statusText,  // the status line's text (always empty)
  };
  Kind kind = Kind::empty;
  PermissionAnswer answer = PermissionAnswer::allowOnce;
  bool allow = false;              // an allowing decision is stated explicitly
  std::optional<QString> message;  // the reason given to the tool on refusal
  bool stop = false;               // the refusal also ends the tool's turn
  AskAnswer ask;
  QJsonObject input;  // the call's input the answers go into
};

using CliHookHandler = std::function<QCoro::Task<CliReply>(CliReport)>;
// Session name to handler; shared by the engine and the hook route.
using CliHookTable = QHash<QString, CliHookHandler>;

// The bracketed paste of `text`. Escape sequences and control characters are
// taken out first (line feeds and tabs stay, a carriage return becomes a line
// feed): outside text in a prompt must not end the paste and type keys.
QString pasteKeys(const QString& text);
// The prompt text with its context items.
QString cliMessage(const QString& message, const QList<ContextItem>& context);

class CliDriver : public QObject, public AgentDriver {
  Q_OBJECT
 public:
  using OpenTerminal = std::function<QCoro::Task<std::shared_ptr<CliTerminal>>(
      AgentInfo agent, CliLaunch launch, QString cwd)>;
  // The totals of a transcript file's text, for the tool of `agentId`.
  using TranscriptReader = std::function<AgentUsage(const QString& agentId, const QString& text)>;

  CliDriver(AgentInfo info, QString sessionName, std::shared_ptr<CliHookTable> hooks,
            OpenTerminal openTerminal, bool routed, QString preamble,
            std::shared_ptr<CliPlatform> platform = nullptr);
  ~CliDriver() override;

  QCoro::Task<void> start(AgentHost* host, QString cwd, QList<McpServerRef> mcpServers) override;
  QCoro::Task<void> prompt(QString message, QList<ContextItem> context) override;
  QCoro::Task<void> cancel() override;
  QCoro::Task<void> signIn() override;
  QCoro::Task<void> setModel(QString model) override;
  void reveal();

  // The hook handler; the route calls it through the hook table.
  QCoro::Task<CliReply> onHook(CliReport report);

  void setTranscriptReader(TranscriptReader reader) { transcripts_ = std::move(reader); }
  // The person's agent rules, handed to the tool's own settings at each start.
  void setRules(std::function<AgentRules()> rules) { rules_ = std::move(rules); }
  void setReadyTimeoutMs(int ms) { readyTimeoutMs_ = ms; }

  static constexpr int kReadyTimeoutMs = 8000;
  static constexpr int kEnterDelayMs = 120;

 private:
  QCoro::Task<CliReply> preTool(CliReport report);
  QCoro::Task<CliReply> permission(CliReport report);
  QCoro::Task<void> countTokens(QString path);
  void emitLimits(const InsertionOrderedMap<std::pair<double, std::optional<QDateTime>>>& limits);
  void exited(int code);
  PermissionRequest requestFor(const CliReport& report, const QString& reason) const;
  static QString callKey(const CliReport& report);

  AgentInfo info_;
  QString sessionName_;
  std::shared_ptr<CliHookTable> hooks_;
  OpenTerminal openTerminal_;
  bool routed_;
  QString preamble_;
  std::shared_ptr<CliPlatform> platform_;
  TranscriptReader transcripts_;
  std::function<AgentRules()> rules_;
  // Stop was pressed: the tool's own end of that turn is not a turn of its own.
  bool stopping_ = false;
  int readyTimeoutMs_ = kReadyTimeoutMs;

  AgentHost* host_ = nullptr;
  std::shared_ptr<CliTerminal> terminal_;
  asynckit::SharedCompletion<void> ready_;
  std::optional<asynckit::SharedCompletion<void>> turn_;
  bool preambleSent_ = false;
  bool sendPreamble_ = false;
  bool exited_ = false;
  qint64 inputSoFar_ = 0;
  qint64 outputSoFar_ = 0;
  QSet<QString> approved_;
};

// A CliTerminal over a tab of the terminal manager.
class TerminalTabCli : public CliTerminal {
 public:
  TerminalTabCli(TerminalManager& manager, std::shared_ptr<TerminalSession> session);
  void write(const QString& text) override;
  void reveal() override;
  asynckit::SharedCompletion<int> exitCode() const override;
  const std::shared_ptr<TerminalSession>& session() const { return session_; }

 private:
  QPointer<TerminalManager> manager_;
  std::shared_ptr<TerminalSession> session_;
};

// The opener that starts the tool in a new agent tab of `manager`, the
// program looked up on the user's search path.
CliDriver::OpenTerminal terminalOpener(TerminalManager& manager);
