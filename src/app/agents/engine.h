#pragma once
// The hub of the coding agents in one window: the catalogue, the sessions
// with their transcripts and turns, the shared draft of unreviewed edits, the
// line claims and presence of agents in files, the waiting permissions and
// questions, and the agent rules in force.
#include <QColor>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include "agents/agent_model.h"
#include "agents/cli_driver.h"
#include "agents/detection.h"
#include "agents/rules.h"
#include "agents/transport.h"
#include "asynckit/async.h"
#include "core/insertion_ordered_map.h"
#include "core/notify.h"

// A presence band for the editor.
struct PresenceMark {
  QString name;
  QColor color;
  QImage mark;
  int line = 1;
  int column = 1;
  QString activity;
  std::optional<LineRange> readRange;
  std::optional<LineRange> editedRange;
  std::optional<LineRange> claimedRange;
};

// The catalogue's `_meta` for an ACP session of `info`, with the person's
// denials in the agent's own terms where it takes them.
std::optional<JsonNode> agentMeta(const AgentInfo& info, const AgentRules& rules);

class AgentEngine : public Notifier {
  Q_OBJECT
 public:
  // What the window gives the engine; paths are workspace-relative.
  struct Functions {
    std::function<QCoro::Task<std::optional<QString>>(QString path)> read;
    std::function<QCoro::Task<void>(QString path, QString text)> write;
    std::function<QCoro::Task<void>(QString path)> delete_;
    // Starts a command line for an agent (shown in its terminal tab).
    std::function<std::shared_ptr<CommandRun>(QString agentId, QString line)> run;
    // None: no MCP server is offered.
    std::function<QCoro::Task<std::optional<McpServerRef>>(QString session)> mcp;
  };
  using DriverFactory =
      std::function<std::unique_ptr<AgentDriver>(AgentEngine& engine, AgentSession& session)>;
  using Hook = std::function<QCoro::Task<void>(AgentSession& session)>;

  static const QString kPreamble;
  static constexpr qint64 kPersonClaimMs = 20000;
  static constexpr qint64 kWriteWaitMs = 90000;

  explicit AgentEngine(Functions functions, QObject* parent = nullptr);
  ~AgentEngine() override;

  // ---- Catalogue and selection.
  QList<std::shared_ptr<AgentInfo>>& agents() { return agents_; }
  // Any id outside the catalogue gives the pseudo-agent.
  std::shared_ptr<AgentInfo> agent(const QString& id) const;
  std::shared_ptr<AgentInfo> active() const { return agent(activeId_); }
  const QString& activeId() const { return activeId_; }
  void select(const QString& id);
  AgentMode mode() const { return mode_; }
  void setMode(AgentMode mode);
  // Whether the agent picker floats over the agents panel, and whether the panel takes the
  // compact layout's whole window.
  bool pickerOpen() const { return pickerOpen_; }
  void togglePicker();
  bool phone() const { return phone_; }
  // Sets the flag to `on`, or flips it without one.
  void togglePhone(std::optional<bool> on = std::nullopt);
  const AgentRules& rules() const { return rules_; }
  // A path the rules keep read-only that one session may still write: the
  // plan file its card drafts.
  using WriteGrant = std::function<std::optional<QString>(const AgentSession& session)>;
  void setWriteGrant(WriteGrant grant) { writeGrant_ = std::move(grant); }
  bool mayWrite(const AgentSession& session, const QString& relative) const;
  void setRules(AgentRules rules);
  void setDriverFactory(DriverFactory factory) { driverFactory_ = std::move(factory); }
  // Command-line agents under terminal launch run in terminal tabs once the
  // window hands over its opener; until then they go through their adapters.
  void setCliTerminals(CliDriver::OpenTerminal open) { cliOpen_ = std::move(open); }
  // The hook handlers of the sessions' command-line agents, by session name;
  // the drivers register here and the MCP server's hook route looks them up.
  const std::shared_ptr<CliHookTable>& cliHooks() const { return cliHooks_; }
  // Re-reads the open editor tabs of these paths from disk.
  using ReloadTabs = std::function<QCoro::Task<void>(QStringList paths)>;
  void setReloadTabs(ReloadTabs reload) { reloadTabs_ = std::move(reload); }
  QCoro::Task<void> reloadFromDisk(QStringList paths);
  QList<Hook>& beforeTurn() { return beforeTurn_; }
  QList<Hook>& afterTurn() { return afterTurn_; }

  // Adds an agent of the person's own after the others, or replaces the entry
  // of its id in place; the catalogue's launch mode holds for it too.
  void putAgent(const AgentInfo& info);
  void removeAgent(const QString& id);

  // ---- Which agents this machine has (detection.cpp).
  AgentLaunch launch() const;
  // Resets every agent that is not running and detects again, in the background.
  void setLaunch(AgentLaunch launch);
  QCoro::Task<void> detect();
  bool anyInstalled() const;
  std::optional<InstallPlan> installPlanFor(const AgentInfo& agent) const;
  // How detection looks a program up on the user's search path.
  using Lookup = std::function<QCoro::Task<bool>(QString command)>;
  void setLookup(Lookup lookup) { lookup_ = std::move(lookup); }
  bool hasBrew = false;
  bool hasNpm = false;
  bool windows = false;
  bool detected = false;

  // ---- The project folder. Without a real one (none open yet, or a scratch
  // workspace) agents work in a private temporary folder instead.
  void setRoot(const QString& root);
  const QString& root() const { return root_; }
  // The absolute folder agents and their commands work in.
  QString workFolder() const;
  QString rel(const QString& path) const;
  // The workspace-relative form of a path an agent named, held inside the
  // folder of the session; throws EditFailed otherwise.
  QString inside(const AgentSession& session, const QString& path) const;

  // ---- Context of the composer.
  const QList<ContextItem>& context() const { return context_; }
  void addContext(const ContextItem& item);
  void removeContext(const ContextItem& item);
  // Empties the pending list for a message that takes it along; the send's own change redraws.
  QList<ContextItem> takeContext();

  // ---- Sessions and turns.
  const QList<std::shared_ptr<AgentSession>>& sessions() const { return sessions_; }
  // The board's selected session, else the active agent's general session.
  AgentSession* session() const;
  // That session's transcript.
  const QList<AgentItemPtr>& items() const;
  AgentSession* selected() const { return selected_; }
  void setSelected(AgentSession* session);
  std::shared_ptr<AgentSession> shared(const AgentSession* session) const;
  // Takes a session that never started off the list (a retry with a new agent).
  void removeSession(AgentSession* session);
  AgentSession* newSession(const QString& agentId, std::optional<QString> cwd, bool direct,
                           std::optional<QString> taskId);
  QCoro::Task<AgentSession*> open(QString agentId, AgentSession* session = nullptr);
  // Throws UserError when the session is busy with a turn.
  QCoro::Task<void> sendTo(AgentSession* session, QString message, QList<ContextItem> context = {});
  QCoro::Task<QString> ask(QString from, QString message, QString to);
  // Cancelled permission requests of the session are answered as such.
  QCoro::Task<void> cancel(AgentSession* session);
  QCoro::Task<void> signIn(QString agentId);
  QCoro::Task<void> setModel(QString model);
  std::unique_ptr<AgentHost> hostFor(AgentSession& session);

  // ---- Waiting items.
  QList<std::pair<AgentSession*, AgentPermission*>> waiting() const;
  void answer(AgentPermission* item, PermissionAnswer answer);
  void answerQuestion(AgentQuestion* item, const AskAnswer& answer);

  // ---- The shared draft.
  InsertionOrderedMap<ProposedFilePtr>& drafts() { return drafts_; }
  QCoro::Task<ProposedFilePtr> draft(QString path);
  QCoro::Task<ProposedFilePtr> propose(QString path, QString text);
  struct Credit {
    QList<std::optional<QString>> authors;
    std::optional<int> first;
    std::optional<int> last;
  };
  static Credit credit(const ProposedFile& file, const QString& text, const QString& author);
  QCoro::Task<void> decide(ProposedFilePtr file, ChangeState state, bool force = false);
  QCoro::Task<void> decideHunk(ProposedFilePtr file, int from, int to, ChangeState state);
  QCoro::Task<bool> undoDecision(ProposedFilePtr file);

  // ---- Claims and presence.
  std::optional<LineClaim> claim(const AgentSession& session, const QString& path, int from, int to);
  void release(const AgentSession& session, const QString& path);
  QList<LineClaim> claimsIn(const QString& path);
  void personTyping(const QString& path, int line);
  // Ends the person's claims whose time is up on the clock; a timer calls it too.
  void expireClaims();
  QList<PresenceMark> presencesFor(const QString& path, bool dark) const;
  AgentPresence& presence(const QString& path, const QString& agentId);
  const AgentPresence* findPresence(const QString& path, const QString& agentId) const;
  QList<AgentPresence> presenceIn(const QString& path) const { return presence_.value(path); }
  void leave(const QString& agentId);
  void claimsChanged();
  // Resumes when the claims change or after `ms`, whichever comes first.
  QCoro::Task<void> claimsChangeOrTimeout(qint64 ms);

  // The engine's parts that a host uses.
  Functions& functions() { return functions_; }
  void registerPermission(AgentSession* session, AgentPermission* item,
                          asynckit::SharedCompletion<std::optional<PermissionAnswer>> done);
  void registerQuestion(AgentQuestion* item, asynckit::SharedCompletion<AskAnswer> done);
  void startOutsideTurn(AgentSession& session, const QString& prompt);
  void sessionStopped(AgentSession& session);

 private:
  QString nextName();
  std::unique_ptr<AgentDriver> defaultDriver(AgentSession& session);
  QCoro::Task<void> turn(AgentSession* session, QString message, QList<ContextItem> context);
  QCoro::Task<void> outsideTurn(AgentSession* session, QString prompt);
  void finishDecision(const ProposedFilePtr& file);
  void schedulePersonExpiry();

  Functions functions_;
  DriverFactory driverFactory_;
  Lookup lookup_;
  WriteGrant writeGrant_;
  CliDriver::OpenTerminal cliOpen_;
  std::shared_ptr<CliHookTable> cliHooks_ = std::make_shared<CliHookTable>();
  ReloadTabs reloadTabs_;
  QList<std::shared_ptr<AgentInfo>> agents_;
  QList<std::shared_ptr<AgentSession>> sessions_;
  AgentSession* selected_ = nullptr;
  int counter_ = 1;
  QString activeId_ = QStringLiteral("claude-code");
  AgentMode mode_ = AgentMode::edits;
  // The defaults hold until the workbench hands over the project's rules.
  AgentRules rules_ = AgentRules::defaults();
  QString root_ = QStringLiteral(".");
  mutable std::unique_ptr<QTemporaryDir> scratch_;
  QList<ContextItem> context_;
  bool pickerOpen_ = false;
  bool phone_ = false;
  QList<Hook> beforeTurn_, afterTurn_;

  // A permission or question of this session still waits for the person.
  bool stillWaits(const AgentSession& session) const;

  struct PendingPermission {
    AgentSession* session;
    asynckit::SharedCompletion<std::optional<PermissionAnswer>> done;
  };
  QHash<AgentPermission*, PendingPermission> permissions_;
  QHash<AgentQuestion*, asynckit::SharedCompletion<AskAnswer>> questions_;

  InsertionOrderedMap<ProposedFilePtr> drafts_;
  QHash<QString, QList<LineClaim>> claims_;
  QHash<QString, qint64> personExpiry_;  // path -> end of the person's claim, on the clock
  QTimer personTimer_;
  QList<asynckit::SharedCompletion<void>> waiters_;
  QStringList presenceFiles_;
  QHash<QString, QList<AgentPresence>> presence_;
};
