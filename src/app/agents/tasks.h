#pragma once
// Agent work as cards: what an agent is asked to do, where it works, the
// checkpoints before its turns and the badges its checks put on it; and the
// board that owns the cards, starts them, hooks into every turn and keeps
// them in the project's tasks file.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "agents/agent_model.h"
#include "agents/agent_values.h"
#include "agents/trust.h"
#include "core/debounce.h"
#include "core/insertion_ordered_map.h"
#include "core/json_writer.h"
#include "core/notify.h"

class AgentEngine;

enum class TaskColumn { todo, working, review, done };
// Where a card's agent works: in the shared draft, or in a worktree of its own.
enum class TaskPlace { live, worktree };
enum class BadgeState { running, pass, fail };

QString taskColumnName(TaskColumn column);
QString taskPlaceName(TaskPlace place);
QString badgeStateName(BadgeState state);

// A tasks file that does not read as the board writes it.
class TaskFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TaskBadge {
  BadgeState state = BadgeState::fail;
  QString detail;
  bool operator==(const TaskBadge&) const = default;

  JsonNode toJson() const;
  static TaskBadge fromJson(const JsonNode& node);
};

// One file of the shared draft as it stood at a checkpoint.
struct DraftSnapshot {
  QString draft;
  QList<std::optional<QString>> lineAuthors;
  ChangeState state = ChangeState::pending;
};

struct Checkpoint {
  QString label;
  QDateTime at;
  std::optional<QString> commit;
  InsertionOrderedMap<DraftSnapshot> snapshots;  // in memory only
  QString summary;                               // in memory only
  // Why git took no commit, when it failed to.
  std::optional<QString> failed;

  JsonNode toJson() const;
  static Checkpoint fromJson(const JsonNode& node);
};

// What the last roll back of a card replaced, kept so it can be put back.
struct RollBackUndo {
  QString ref;     // the commit of the files as they were, under the card's refs
  QString commit;
  QStringList paths;
  QString label;   // the checkpoint rolled back to
  QList<std::pair<ProposedFilePtr, DraftSnapshot>> drafts;  // in memory only: the shared draft as it was

  JsonNode toJson() const;
  static std::optional<RollBackUndo> fromJson(const JsonNode& node);
};

JsonNode contextToJson(const ContextItem& item);
ContextItem contextFromJson(const JsonNode& node);

struct AgentTask {
  AgentTask(QString id, QString title, QString goal, QString agent, QString source, QList<ContextItem> context,
            TaskPlace place, TaskColumn column = TaskColumn::todo, std::optional<QDateTime> created = std::nullopt);

  QString id;
  QString title;
  QString goal;
  QString agent;
  TaskColumn column = TaskColumn::todo;
  QString source;
  QList<ContextItem> context;
  TaskPlace place = TaskPlace::live;
  QDateTime created;
  std::optional<QString> detail;
  // Owned by the engine too; the card keeps it alive when a retry drops it there.
  std::shared_ptr<AgentSession> session;
  QList<Checkpoint> checkpoints;
  int sendBacks = 0;
  InsertionOrderedMap<TaskBadge> badges;
  std::optional<QString> worktree;
  std::optional<QString> branch;
  std::optional<QString> base;
  qint64 tokens = 0;
  double cost = 0;
  int filesChanged = 0;
  int filesAccepted = 0;
  std::optional<QDateTime> rejectedAt;
  std::optional<QString> secondOf;
  QList<ProposedFilePtr> proposed;
  QStringList afterAccept;
  std::optional<RollBackUndo> undo;

  bool byVelmora() const { return agent == QLatin1String("velmora"); }

  JsonNode toJson() const;
  // Throws TaskFileError where the file deviates beyond what reading forgives.
  static AgentTask fromJson(const JsonNode& node);
};

class TaskBoard : public Notifier {
  Q_OBJECT
 public:
  using Read = std::function<QCoro::Task<std::optional<QString>>(QString path)>;
  using Write = std::function<QCoro::Task<void>(QString path, QString text)>;
  using Commit = std::function<QCoro::Task<void>(QStringList paths, QString message)>;
  using AcceptHook = std::function<QCoro::Task<void>(AgentTask& task, QString marker, QStringList paths)>;
  using Gate = std::function<QCoro::Task<bool>(AgentTask& task)>;

  static const QString kFile;
  static constexpr int kSaveDelayMs = 300;

  TaskBoard(AgentEngine& agents, Commit commit, Read read, Write write, QObject* parent = nullptr);
  ~TaskBoard() override;

  AgentEngine& agents() const { return agents_; }
  // The project's file access, for the components working on the cards.
  const Read& read() const { return read_; }
  const Write& write() const { return write_; }
  // The project root: the folder of the board's git work.
  QString root() const;
  // Where the card's files are: its worktree's project folder, else the root.
  QString folderOf(const AgentTask& task) const;

  // ---- Queries.
  const QList<std::shared_ptr<AgentTask>>& tasks() const { return tasks_; }
  AgentTask* selected() const { return selected_.get(); }
  TaskPlace newPlace() const { return newPlace_; }
  int next() const { return next_; }
  bool loaded() const { return loaded_; }
  bool loading() const { return loading_; }
  AgentTask* taskOf(const AgentSession& session) const;
  // The card whose current session this is: a session the card left (handed
  // over to another agent) no longer moves it or takes its checkpoints.
  AgentTask* drivenBy(const AgentSession& session) const;
  AgentTask* byId(const QString& id) const;
  QList<AgentTask*> inColumn(TaskColumn column) const;
  QList<ProposedFilePtr> drafts(const AgentTask& task) const;
  QCoro::Task<QStringList> changedFiles(AgentTask& task);

  // ---- Commands.
  AgentTask& create(const QString& goal, const QString& source, const QString& title,
                    const std::optional<QString>& agentId = std::nullopt, const QList<ContextItem>& context = {},
                    TaskPlace place = TaskPlace::live);
  AgentTask& startNew(const QString& message, const QList<ContextItem>& context = {},
                      const std::optional<QString>& agentId = std::nullopt,
                      const QString& source = QStringLiteral("manual"));
  // A message continues the card's session, carrying `context` along.
  QCoro::Task<void> start(AgentTask& task, std::optional<QString> message = std::nullopt,
                          QList<ContextItem> context = {});
  void select(AgentTask& task);
  // None returns the panel to the board and the composer to a new task.
  void select(AgentTask* task);
  void setNewPlace(TaskPlace place);
  void move(AgentTask& task, TaskColumn column);
  QCoro::Task<void> retry(AgentTask& task, std::optional<QString> agentId = std::nullopt);

  // ---- Finishing work. The checkpoint is an index into the card's list.
  QCoro::Task<void> accept(AgentTask& task, bool andCommit = false);
  QCoro::Task<void> reject(AgentTask& task);
  QCoro::Task<void> remove(AgentTask& task);
  QCoro::Task<void> rollBack(AgentTask& task, int checkpoint);
  // Whether rolling back to the checkpoint would put anything back: its commit,
  // or the shared draft of a card without one of git's own.
  static bool canRollBack(const AgentTask& task, int checkpoint);
  // The files a roll back to the checkpoint would put back whose newer text is
  // not the agent's: the person's own saved edits among them.
  QCoro::Task<QStringList> notTheAgents(AgentTask& task, int checkpoint);
  // Puts back what the card's last roll back replaced.
  QCoro::Task<void> undoRollBack(AgentTask& task);
  QCoro::Task<void> undoTurn(AgentTask& task);

  // ---- The tasks file.
  QCoro::Task<void> load();
  void changed();
  QCoro::Task<void> saveNow();
  // Before the board goes (the window closes, another folder opens): lets an
  // accept, reject, removal or roll back in flight end, then writes what waits.
  QCoro::Task<void> flush();

  // What the project's files ask to run or change, and the person's trust in it.
  ProjectTrust& trust() { return trust_; }
  // A marker of a card that changes git on Accept, as it waits for trust.
  static TrustEntry markerEntry(const AgentTask& task, const QString& marker);

  QList<AcceptHook>& acceptHooks() { return acceptHooks_; }
  QList<Gate>& gates() { return gates_; }
  void setExtraContext(std::function<QList<ContextItem>()> extra) { extraContext_ = std::move(extra); }

  static QString slug(const QString& title);
  static QString refsOf(const QString& id) { return QStringLiteral("refs/velmora/tasks/") + id + u'/'; }
  // Whether the id is one the board gives ("t12").
  static bool ownId(const QString& id);
  std::shared_ptr<AgentTask> keep(const AgentTask& task) const;

 signals:
  // Something the person should know that no card shows: a card of the file refused, a branch kept.
  void noticed(const QString& text);

 private:
  QCoro::Task<void> before(AgentSession& session);
  QCoro::Task<void> after(AgentSession& session);
  void engineChanged();
  void scheduleSave();
  QCoro::Task<void> run(std::shared_ptr<AgentTask> task, std::optional<QString> message,
                        QList<ContextItem> context = {});
  QCoro::Task<void> stopTurn(AgentTask& task);
  // Throws TaskFileError where a card names a worktree or branch that is not its own.
  void holdOwn(const AgentTask& task) const;
  QCoro::Task<void> removeWorktree(AgentTask& task);

  AgentEngine& agents_;
  Commit commit_;
  Read read_;
  Write write_;
  QList<std::shared_ptr<AgentTask>> tasks_;
  std::shared_ptr<AgentTask> selected_;
  TaskPlace newPlace_ = TaskPlace::live;
  int next_ = 1;
  bool loaded_ = false;
  bool loading_ = false;
  // Accepts, rejects, removals and roll backs under way; shared with their frames, which may outlive the board.
  std::shared_ptr<int> finishing_ = std::make_shared<int>(0);
  // The file held entries the board could not read: the next save keeps the original beside it.
  bool backUp_ = false;
  QString prefix_;  // where the root sits in its repository
  QList<AcceptHook> acceptHooks_;
  QList<Gate> gates_;
  std::function<QList<ContextItem>()> extraContext_;
  Debouncer save_;
  ProjectTrust trust_;
};
