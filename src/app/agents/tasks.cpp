/*
 * Keeps the agents' task cards, drives the engine session behind each started card, and stores the
 * cards as JSON. A card goes from create() through run() into a session; the engine then calls
 * before() ahead of a turn to take a checkpoint and after() behind it to run the gates and move
 * the card to review. From there accept(), reject(), remove() and rollBack() settle its work,
 * through git for a worktree and through the engine's drafts for the shared place. Methods that
 * wait hold the card by the shared pointer from keep() and test a QPointer to the board after
 * waiting, since either may go meanwhile. load() has to run before changes are saved, and a card's
 * id, checkpoint refs, worktree folder and branch must stay in step.
 */
#include "agents/tasks.h"

#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "agents/checkpoints_io.h"
#include "agents/engine.h"
#include "asynckit/async.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/user_error.h"

namespace {

const QString kTag = QStringLiteral("agents");

// An unknown name gives nothing instead of failing, so each caller picks its own default with
// value_or.
template <typename E>
std::optional<E> byName(const QString& name, std::initializer_list<std::pair<const char*, E>> names) {
  for (const auto& [n, e] : names)
    if (name == QLatin1String(n)) return e;
  return std::nullopt;
}

// Local time in ISO form carries no UTC offset, so parseTime reads the text back in the zone of
// the machine that loads it.
QString timeText(const QDateTime& t) { return t.toLocalTime().toString(Qt::ISODateWithMs); }

// Times are read leniently: a value that is no string or no valid date counts as absent, and the
// caller decides what stands in for it.
std::optional<QDateTime> parseTime(const JsonNode& node) {
  if (!node.isString()) return std::nullopt;
  QDateTime t = QDateTime::fromString(node.string(), Qt::ISODateWithMs);
  if (!t.isValid()) return std::nullopt;
  return t;
}

// A value in its text form: a string as it is, anything else as JSON.
QString textOf(const JsonNode& node) { return node.isString() ? node.string() : writeJson(node); }

// The fallback replaces null alone. An empty string stays empty, and a number 12 comes back as the
// text "12".
QString textOr(const JsonNode& node, const QString& fallback) { return node.isNull() ? fallback : textOf(node); }

// Stricter than textOr: null means the field is absent, but a wrong type throws, which makes
// load() skip the card and keep a copy of the file.
std::optional<QString> optionalText(const JsonNode& node, const char* key) {
  if (node.isNull()) return std::nullopt;
  if (!node.isString()) throw TaskFileError(std::string("\"") + key + "\" is not a string");
  return node.string();
}

// A null value counts as zero; any other type than a number throws and costs the card its place on
// the board.
double numberOr0(const JsonNode& node, const char* key) {
  if (node.isNull()) return 0;
  if (!node.isNumber()) throw TaskFileError(std::string("\"") + key + "\" is not a number");
  return node.toDouble();
}

// Null reads as an empty list, so a card may leave the field out. What the elements are is left
// for the caller to check.
QList<JsonNode> arrayOrNone(const JsonNode& node, const char* key) {
  if (node.isNull()) return {};
  if (!node.isArray()) throw TaskFileError(std::string("\"") + key + "\" is not an array");
  return node.items();
}

// The number of an id the board gave ("t12" is 12).
std::optional<int> idNumber(const QString& id) {
  // ownId() allows at most nine digits, so the largest number is 999999999, which fits an int.
  if (!TaskBoard::ownId(id)) return std::nullopt;
  bool ok = false;
  const int n = id.mid(1).toInt(&ok);
  return ok && n > 0 ? std::optional<int>(n) : std::nullopt;
}

// A commit as git names it: never an option or a revision expression.
bool objectId(const QString& text) {
  // Full lowercase ids of 40 hex digits (SHA-1) or 64 (SHA-256); short ids and branch names don't
  // match.
  static const QRegularExpression id(QStringLiteral("^[0-9a-f]{40}([0-9a-f]{24})?$"));
  return id.match(text).hasMatch();
}

QString summaryOf(const QString& reply) {
  const QString text = reply.trimmed();
  // The limit counts the ellipsis: a reply of 91 characters is cut to 89 plus one, which makes 90.
  return text.size() > 90 ? text.left(89) + QStringLiteral("…") : text;
}

}  // namespace

QString taskColumnName(TaskColumn column) {
  switch (column) {
    case TaskColumn::todo: return QStringLiteral("todo");
    case TaskColumn::working: return QStringLiteral("working");
    case TaskColumn::review: return QStringLiteral("review");
    case TaskColumn::done: return QStringLiteral("done");
  }
  // Reached by a value outside the enum alone; the switch has no default, so the compiler can warn
  // when a new column lacks a name.
  return {};
}

QString taskPlaceName(TaskPlace place) {
  return place == TaskPlace::worktree ? QStringLiteral("worktree") : QStringLiteral("live");
}

QString badgeStateName(BadgeState state) {
  switch (state) {
    case BadgeState::running: return QStringLiteral("running");
    case BadgeState::pass: return QStringLiteral("pass");
    case BadgeState::fail: return QStringLiteral("fail");
  }
  return {};
}

// ---- Cards and their parts in the tasks file.

JsonNode TaskBadge::toJson() const {
  return JsonNode::object({{"state", badgeStateName(state)}, {"detail", detail}});
}

TaskBadge TaskBadge::fromJson(const JsonNode& node) {
  TaskBadge badge;
  // A state that can't be read counts as a failure, so a damaged badge doesn't show a check as
  // passed.
  badge.state = byName<BadgeState>(textOr(node["state"], {}), {{"running", BadgeState::running},
                                                                {"pass", BadgeState::pass},
                                                                {"fail", BadgeState::fail}})
                    .value_or(BadgeState::fail);
  badge.detail = textOr(node["detail"], {});
  return badge;
}

// The draft snapshots and the summary aren't written, so a checkpoint read back from the file can
// restore what its commit holds but has no earlier drafts.
JsonNode Checkpoint::toJson() const {
  JsonNode o = JsonNode::object({{"label", label}, {"at", timeText(at)}});
  if (commit) o.set("commit", *commit);
  if (failed) o.set("failed", *failed);
  return o;
}

Checkpoint Checkpoint::fromJson(const JsonNode& node) {
  Checkpoint c;
  c.label = textOf(node["label"]);
  // A checkpoint with an unreadable time stays usable: the time is replaced by the moment of
  // loading, while a malformed commit throws.
  c.at = parseTime(node["at"]).value_or(Clock::now());
  c.commit = optionalText(node["commit"], "commit");
  // This text is handed to git as a revision when the card is rolled back, so nothing but a full
  // object id gets through.
  if (c.commit && !objectId(*c.commit)) throw TaskFileError("a checkpoint's \"commit\" is not a commit id");
  if (!node["failed"].isNull()) c.failed = textOf(node["failed"]);
  return c;
}

// The kept drafts point to live objects of the engine and aren't written. After a restart an undo
// puts back the files of the commit and nothing more.
JsonNode RollBackUndo::toJson() const {
  JsonNode list = JsonNode::array();
  for (const QString& p : paths) list.append(p);
  return JsonNode::object({{"ref", ref}, {"commit", commit}, {"paths", list}, {"label", label}});
}

// Null means there is nothing to undo. An object must name a full commit id, because
// undoRollBack() restores files from it; the check against the card's refs follows in
// AgentTask::fromJson, where the id is known.
std::optional<RollBackUndo> RollBackUndo::fromJson(const JsonNode& node) {
  if (node.isNull()) return std::nullopt;
  if (!node.isObject()) throw TaskFileError("its \"undo\" is not an object");
  RollBackUndo undo;
  undo.ref = textOr(node["ref"], {});
  undo.commit = textOr(node["commit"], {});
  undo.label = textOr(node["label"], {});
  for (const JsonNode& p : arrayOrNone(node["paths"], "paths")) undo.paths.append(textOf(p));
  if (!objectId(undo.commit)) throw TaskFileError("its \"undo\" names no commit");
  return undo;
}

JsonNode contextToJson(const ContextItem& item) {
  JsonNode o = JsonNode::object({{"kind", contextKindName(item.kind)}, {"label", item.label}});
  if (item.path) o.set("path", *item.path);
  if (item.text) o.set("text", *item.text);
  return o;
}

ContextItem contextFromJson(const JsonNode& node) {
  ContextItem item;
  const QString kind = textOr(node["kind"], {});
  // An unknown kind matches none of these, so the item keeps the kind it was constructed with and
  // is not dropped.
  for (ContextKind k : {ContextKind::file, ContextKind::folder, ContextKind::selection, ContextKind::terminal,
                        ContextKind::map, ContextKind::text})
    if (contextKindName(k) == kind) item.kind = k;
  item.label = textOr(node["label"], {});
  if (!node["path"].isNull()) item.path = textOf(node["path"]);
  if (!node["text"].isNull()) item.text = textOf(node["text"]);
  return item;
}

// Without a creation time the card is dated now; fromJson passes the stored one, so loading
// doesn't make old cards look new.
AgentTask::AgentTask(QString id_, QString title_, QString goal_, QString agent_, QString source_,
                     QList<ContextItem> context_, TaskPlace place_, TaskColumn column_,
                     std::optional<QDateTime> created_)
    : id(std::move(id_)),
      title(std::move(title_)),
      goal(std::move(goal_)),
      agent(std::move(agent_)),
      column(column_),
      source(std::move(source_)),
      context(std::move(context_)),
      place(place_),
      created(created_.value_or(Clock::now())) {}

// Writes what fromJson can read back. The session and the proposed drafts are not included, so
// they end with the running program.
JsonNode AgentTask::toJson() const {
  JsonNode contextItems = JsonNode::array();
  for (const ContextItem& c : context) contextItems.append(contextToJson(c));
  JsonNode points = JsonNode::array();
  for (const Checkpoint& c : checkpoints) points.append(c.toJson());
  JsonNode badgeObject = JsonNode::object();
  for (const auto& [key, badge] : badges) badgeObject.set(key, badge.toJson());
  JsonNode o = JsonNode::object({{"id", id},
                                 {"title", title},
                                 {"goal", goal},
                                 {"agent", agent},
                                 {"column", taskColumnName(column)},
                                 {"source", source},
                                 {"context", contextItems},
                                 {"place", taskPlaceName(place)},
                                 {"created", timeText(created)},
                                 {"checkpoints", points},
                                 {"badges", badgeObject}});
  // Optional fields are left out when unset, and reading gives them back as unset; an empty
  // worktree text would instead count as a worktree.
  if (worktree) o.set("worktree", *worktree);
  if (branch) o.set("branch", *branch);
  if (base) o.set("base", *base);
  o.set("tokens", tokens);
  o.set("cost", cost);
  o.set("filesChanged", filesChanged);
  o.set("filesAccepted", filesAccepted);
  if (rejectedAt) o.set("rejectedAt", timeText(*rejectedAt));
  if (secondOf) o.set("secondOf", *secondOf);
  // An undo without a commit comes from a roll back of drafts alone. RollBackUndo::fromJson would
  // throw on its empty commit and the whole card would be skipped at the next load, so it stays in
  // memory.
  if (undo && !undo->commit.isEmpty()) o.set("undo", undo->toJson());
  if (!afterAccept.isEmpty()) {
    JsonNode markers = JsonNode::array();
    for (const QString& m : afterAccept) markers.append(m);
    o.set("afterAccept", markers);
  }
  return o;
}

// Builds a card from one entry of the file. Wrong types in the strict fields, an id of another
// form, a malformed commit or a foreign undo ref throw TaskFileError, which load() turns into a
// skipped card; unknown names and unreadable times fall back to defaults.
AgentTask AgentTask::fromJson(const JsonNode& node) {
  if (!node.isObject()) throw TaskFileError("a card is not an object");
  const QString column = textOr(node["column"], {});
  TaskColumn col = byName<TaskColumn>(column, {{"todo", TaskColumn::todo},
                                               {"working", TaskColumn::review},  // no session survives a restart
                                               {"review", TaskColumn::review},
                                               {"done", TaskColumn::done}})
                       .value_or(TaskColumn::todo);
  QList<ContextItem> context;
  for (const JsonNode& c : arrayOrNone(node["context"], "context"))
    if (c.isObject()) context.append(contextFromJson(c));
  // A null id becomes the text "null" here and is turned down by the ownId() test further down.
  AgentTask task(textOf(node["id"]), textOf(node["title"]), textOr(node["goal"], {}), textOf(node["agent"]),
                 textOr(node["source"], QStringLiteral("manual")), context,
                 textOr(node["place"], {}) == QLatin1String("worktree") ? TaskPlace::worktree : TaskPlace::live, col,
                 parseTime(node["created"]).value_or(Clock::now()));
  for (const JsonNode& c : arrayOrNone(node["checkpoints"], "checkpoints"))
    if (c.isObject()) task.checkpoints.append(Checkpoint::fromJson(c));
  if (const JsonNode& b = node["badges"]; b.isObject())
    for (const auto& [key, value] : b.members())
      if (value.isObject()) task.badges.set(key, TaskBadge::fromJson(value));
  // The id names the card's refs, worktree and copy folders: only the board's own form goes.
  if (!TaskBoard::ownId(task.id))
    throw TaskFileError("its id \"" + task.id.left(80).toStdString() + "\" is not one Velmora gives");
  task.worktree = optionalText(node["worktree"], "worktree");
  task.branch = optionalText(node["branch"], "branch");
  task.base = optionalText(node["base"], "base");
  // The base is the commit that changedFiles() and accept() compare the worktree with, so it has
  // to be an id git can take as it is.
  if (task.base && !objectId(*task.base)) throw TaskFileError("its \"base\" is not a commit id");
  task.secondOf = optionalText(node["secondOf"], "secondOf");
  // Numbers come through a double, which is exact for whole counts up to 2^53.
  task.tokens = qint64(numberOr0(node["tokens"], "tokens"));
  task.filesChanged = int(numberOr0(node["filesChanged"], "filesChanged"));
  task.filesAccepted = int(numberOr0(node["filesAccepted"], "filesAccepted"));
  task.cost = numberOr0(node["cost"], "cost");
  task.rejectedAt = parseTime(node["rejectedAt"]);
  for (const JsonNode& m : arrayOrNone(node["afterAccept"], "afterAccept")) task.afterAccept.append(textOf(m));
  // Read after the id was tested, because the ref comparison that follows builds its prefix from
  // that id.
  task.undo = RollBackUndo::fromJson(node["undo"]);
  // Its ref is the card's own: a removal drops it with the others.
  if (task.undo && !task.undo->ref.startsWith(TaskBoard::refsOf(task.id)))
    throw TaskFileError("its \"undo\" is not under the card's refs");
  return task;
}

// ---- The board.

const QString TaskBoard::kFile = QStringLiteral(".velmora/tasks.json");

// mid(8) cuts off the eight characters of "untrack:", so "untrack:build/out" shows "build/out".
// The last part joins id and marker, so trust given for one card and path doesn't cover another
// card or another path.
TrustEntry TaskBoard::markerEntry(const AgentTask& task, const QString& marker) {
  return TrustEntry{kFile, QStringLiteral("card \"") + task.title + QStringLiteral("\" stops git tracking ") + marker.mid(8),
                    task.id + u'\n' + marker};
}

// "t1" to "t999999999" pass; "t0", "t01" and "x5" don't. Leading zeros are refused so that one
// number has one spelling, and the narrow form keeps slashes and dots out of the folder and ref
// names built from the id.
bool TaskBoard::ownId(const QString& id) {
  static const QRegularExpression own(QStringLiteral("^t[1-9][0-9]{0,8}$"));
  return own.match(id).hasMatch();
}

// Checks a loaded card against the names run() would have given it. removeWorktree() later deletes
// the folder and branch named here, so an entry pointing elsewhere in the file must not reach the
// board. Needs an id that ownId() already accepted.
void TaskBoard::holdOwn(const AgentTask& task) const {
  if (task.worktree && *task.worktree != root() + QStringLiteral("/.velmora/worktrees/") + task.id)
    throw TaskFileError("its worktree is not the card's own folder under .velmora/worktrees");
  static const QRegularExpression branch(QStringLiteral("^velmora/(t[0-9]+)-[a-z0-9-]{0,30}$"));
  // A card without a branch is matched against an empty text, which fails, but the test of
  // task.branch lets it pass. For card t12, "velmora/t12-fix-login" fits and
  // "velmora/t13-fix-login" doesn't, as the captured id must be the card's own.
  if (const QRegularExpressionMatch m = branch.match(task.branch.value_or(QString()));
      task.branch && (!m.hasMatch() || m.captured(1) != task.id))
    throw TaskFileError("its branch \"" + task.branch->left(80).toStdString() + "\" is not one Velmora makes for it");
}

TaskBoard::TaskBoard(AgentEngine& agents, Commit commit, Read read, Write write, QObject* parent)
    : Notifier(parent),
      agents_(agents),
      commit_(std::move(commit)),
      read_(std::move(read)),
      write_(std::move(write)),
      save_(kSaveDelayMs, [this] { asynckit::detach(saveNow(), QStringLiteral("saving the task cards")); }) {
  // The engine keeps these callbacks and may call them after the board is gone; the QPointer turns
  // null then and they do nothing.
  QPointer<TaskBoard> self(this);
  agents_.beforeTurn().append([self](AgentSession& s) -> QCoro::Task<void> {
    if (self) co_await self->before(s);
  });
  agents_.afterTurn().append([self](AgentSession& s) -> QCoro::Task<void> {
    if (self) co_await self->after(s);
  });
  // The engine reports usage while a turn runs, and engineChanged() copies it to the cards between
  // the two turn hooks.
  connect(&agents_, &Notifier::changed, this, &TaskBoard::engineChanged);
  // The rules keep .velmora read-only; a card drafting a plan may write that one plan file.
  agents_.setWriteGrant([self](const AgentSession& s) -> std::optional<QString> {
    // Goes by taskOf(), not drivenBy(): a session that names the card gets the grant even when it
    // isn't the one driving it.
    const AgentTask* task = self ? self->taskOf(s) : nullptr;
    if (!task) return std::nullopt;
    // One file directly in the plans folder and ending in .md: ".velmora/plans/login.md" fits,
    // ".velmora/plans/a/b.md" doesn't.
    static const QRegularExpression planFile(QStringLiteral("^\\.velmora/plans/[^/]+\\.md$"));
    for (const QString& marker : task->afterAccept)
      if (marker.startsWith(QLatin1String("planfile:"))) {
        // mid(9) drops "planfile:". A marker whose path doesn't fit is passed over and the search
        // goes on, so the first fitting path is the one granted.
        const QString path = marker.mid(9);
        if (planFile.match(path).hasMatch() && !path.contains(QLatin1String(".."))) return path;
      }
    return std::nullopt;
  });
}

TaskBoard::~TaskBoard() = default;

QString TaskBoard::root() const {
  // An engine without a real folder reports an empty root or "."; both become "/", so the paths
  // built on it start at the root and don't depend on the working directory.
  const QString r = agents_.root();
  return r.isEmpty() || r == QLatin1String(".") ? QStringLiteral("/") : r;
}

// A worktree checks out the whole repository, while the project may be a folder inside it. With
// the prefix "app/" the slash is chopped and the card works in "<worktree>/app". prefix_ must be
// set before this is called for a worktree card; run() and load() do that.
QString TaskBoard::folderOf(const AgentTask& task) const {
  if (!task.worktree) return root();
  return prefix_.isEmpty() ? *task.worktree : *task.worktree + u'/' + prefix_.chopped(1);
}

// Turns a caller's reference into shared ownership, so the card outlives a removal while a
// coroutine waits. A card that is neither on the board nor selected gives null, and callers then
// leave without doing anything.
std::shared_ptr<AgentTask> TaskBoard::keep(const AgentTask& task) const {
  for (const auto& t : tasks_)
    if (t.get() == &task) return t;
  // A card taken off the board meanwhile lives on with its caller only.
  if (selected_.get() == &task) return selected_;
  return nullptr;
}

AgentTask* TaskBoard::taskOf(const AgentSession& session) const {
  if (!session.taskId) return nullptr;
  return byId(*session.taskId);
}

// Several sessions can carry the same task id, but one of them is the card's own. Checkpoints,
// usage and gates follow that one, so a helper session doesn't add checkpoints or finish the card.
AgentTask* TaskBoard::drivenBy(const AgentSession& session) const {
  AgentTask* task = taskOf(session);
  return task && task->session.get() == &session ? task : nullptr;
}

AgentTask* TaskBoard::byId(const QString& id) const {
  for (const auto& t : tasks_)
    if (t->id == id) return t.get();
  return nullptr;
}

// Cards for which byVelmora() holds are left out, so the columns can show fewer cards than tasks_
// holds.
QList<AgentTask*> TaskBoard::inColumn(TaskColumn column) const {
  QList<AgentTask*> out;
  for (const auto& t : tasks_)
    if (t->column == column && !t->byVelmora()) out.append(t.get());
  return out;
}

// Joins the files proposed on the card with those in its session's change sets, in that order.
// Duplicates are told by pointer, so two drafts of the same path both stay; changedFiles() narrows
// them to paths.
QList<ProposedFilePtr> TaskBoard::drafts(const AgentTask& task) const {
  QList<ProposedFilePtr> out = task.proposed;
  if (task.session)
    for (const AgentItemPtr& item : task.session->items)
      if (const auto* set = dynamic_cast<const AgentChangeSet*>(item.get()))
        for (const ProposedFilePtr& f : set->files)
          if (!out.contains(f)) out.append(f);
  return out;
}

// With a worktree and a base, git tells what changed, as the agent writes there directly.
// Otherwise the answer comes from the drafts: rejected ones don't count and each path appears
// once. The caller must keep the card alive while this waits.
QCoro::Task<QStringList> TaskBoard::changedFiles(AgentTask& task) {
  if (task.place == TaskPlace::worktree && task.worktree && task.base)
    co_return co_await CheckpointGit::worktreeChanges(folderOf(task), *task.base);
  QStringList out;
  for (const ProposedFilePtr& f : drafts(task))
    if (f->state != ChangeState::rejected && !out.contains(f->path)) out.append(f->path);
  co_return out;
}

AgentTask& TaskBoard::create(const QString& goal, const QString& source, const QString& title,
                             const std::optional<QString>& agentId, const QList<ContextItem>& context,
                             TaskPlace place) {
  // The number is used up even if the card is removed later, so its id and refs aren't given to
  // another card. Without an agent id the engine's active agent gets the work.
  auto task = std::make_shared<AgentTask>(QStringLiteral("t") + QString::number(next_++), title, goal,
                                          agentId.value_or(agents_.activeId()), source, context, place);
  tasks_.append(task);
  changed();
  // The list holds shared pointers, so the reference stays valid when more cards are added, until
  // the card itself is removed.
  return *task;
}

AgentTask& TaskBoard::startNew(const QString& message, const QList<ContextItem>& context,
                               const std::optional<QString>& agentId, const QString& source) {
  // The title is the first line of the message, cut to 80 characters with the ellipsis; the whole
  // message stays as the goal, which is what run() sends to the agent.
  QString title = message.trimmed().section(u'\n', 0, 0);
  if (title.size() > 80) title = title.left(79) + QStringLiteral("…");
  AgentTask& task = create(message, source, title, agentId, context, newPlace_);
  select(task);
  // Not awaited: the caller gets the card back while the worktree and the session may still be in
  // the making. The pointer from keep() holds the card for that time.
  asynckit::detach(run(keep(task), std::nullopt), QStringLiteral("starting a task card"));
  return task;
}

QCoro::Task<void> TaskBoard::start(AgentTask& task, std::optional<QString> message, QList<ContextItem> context) {
  co_await run(keep(task), std::move(message), std::move(context));
}

// Makes the worktree and session on the first run and reuses them later. Without a message it
// sends the goal with the card's context; with one it sends a follow-up and the context given for
// it. Takes a shared pointer because the card can be removed during the waits.
QCoro::Task<void> TaskBoard::run(std::shared_ptr<AgentTask> task, std::optional<QString> message,
                                 QList<ContextItem> followUp) {
  if (!task) co_return;
  QPointer<TaskBoard> self(this);
  task->sendBacks = 0;
  if (!task->session) {
    if (task->place == TaskPlace::worktree && !task->worktree) {
      const QString path = root() + QStringLiteral("/.velmora/worktrees/") + task->id;
      task->branch = QStringLiteral("velmora/") + task->id + u'-' + slug(task->title);
      try {
        // No repository is turned into an exception so that it takes the same way out as a failing
        // git: the card falls back to the shared draft and still runs.
        const std::optional<CheckpointGit::Place> at = co_await CheckpointGit::place(root());
        if (!at) throw std::runtime_error("not in a git repository");
        const QString base = co_await CheckpointGit::addWorktree(root(), path, *task->branch);
        if (!self) co_return;
        // Worktree and base are set after git has made the folder, since other methods take a set
        // worktree as one that exists. The prefix is needed by folderOf() just below.
        prefix_ = at->prefix;
        task->base = base;
        task->worktree = path;
      } catch (const std::exception& e) {
        // An exception can also arrive after the board is gone, so the test is repeated here
        // before members are used.
        if (!self) co_return;
        AppLog::instance().info(kTag, QStringLiteral("Card ") + task->id +
                                          QStringLiteral(" works in the shared draft: no worktree (") +
                                          QString::fromUtf8(e.what()) + u')');
        // The branch was named before git was asked; cleared here, so the card doesn't carry the
        // name of a branch it doesn't use.
        task->branch.reset();
        task->place = TaskPlace::live;
      }
    }
    const bool direct = task->place == TaskPlace::worktree;
    // The card's id ties the session to it; taskOf() and the turn hooks find the card by it. In
    // the shared place no folder is passed and the session doesn't write directly.
    AgentSession* s = agents_.newSession(task->agent, direct ? std::optional<QString>(folderOf(*task)) : std::nullopt,
                                         direct, task->id);
    task->session = agents_.shared(s);
  }
  // startNew() selects the card before it has a session, so the engine's selection has to catch up
  // here.
  if (selected_ == task) agents_.setSelected(task->session.get());
  task->column = TaskColumn::working;
  task->detail.reset();
  changed();
  // Held separately, because retry() or a removal can reset the card's session while sendTo() is
  // waiting, and its state is read afterwards.
  std::shared_ptr<AgentSession> session = task->session;
  if (message) {
    co_await agents_.sendTo(session.get(), *message, followUp);
  } else {
    // Works on a copy: the extra items go along with this turn and aren't saved on the card. Items
    // the card already has aren't added again.
    QList<ContextItem> context = task->context;
    if (extraContext_)
      for (const ContextItem& item : extraContext_())
        if (!task->context.contains(item)) context.append(item);
    co_await agents_.sendTo(session.get(), task->goal, context);
  }
  if (!self) co_return;
  if (!session->started) {
    task->detail = session->status;
    task->column = TaskColumn::todo;
    changed();
  }
}

QString TaskBoard::slug(const QString& title) {
  static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
  // Runs of other characters become one hyphen and hyphens at the ends go: "Fix: the Login!" gives
  // "fix-the-login".
  QString s = title.toLower().replace(other, QStringLiteral("-"));
  while (s.startsWith(u'-')) s.remove(0, 1);
  while (s.endsWith(u'-')) s.chop(1);
  // The limit of 30 matches the branch pattern in holdOwn(); a longer slug would get the card
  // skipped at the next load. A title without Latin letters or digits gives an empty slug, which
  // the pattern also accepts.
  return s.left(30);
}

void TaskBoard::select(AgentTask& task) {
  selected_ = keep(task);
  // A card may be selected before its first run; the engine then gets no session, and run() passes
  // it on once there is one.
  agents_.setSelected(selected_ && selected_->session ? selected_->session.get() : nullptr);
  if (selected_) agents_.select(selected_->agent);
  notify();
}

void TaskBoard::select(AgentTask* task) {
  // A null card clears the selection. With nothing selected it returns early, so listeners aren't
  // told of a change that didn't happen.
  if (task) return select(*task);
  if (!selected_) return;
  selected_.reset();
  agents_.setSelected(nullptr);
  notify();
}

void TaskBoard::setNewPlace(TaskPlace place) {
  // Read by startNew() for the cards to come; existing cards keep their place, and the choice
  // isn't written to the tasks file.
  newPlace_ = place;
  notify();
}

void TaskBoard::move(AgentTask& task, TaskColumn column) {
  task.column = column;
  changed();
}

QCoro::Task<void> TaskBoard::retry(AgentTask& task, std::optional<QString> agentId) {
  std::shared_ptr<AgentTask> card = keep(task);
  if (!card) co_return;
  // A session that never started is taken out, so run() makes a fresh one, with the new agent if
  // one was given. A started session stays and gets the goal once more.
  if (card->session && !card->session->started) {
    agents_.removeSession(card->session.get());
    card->session.reset();
  }
  if (agentId) card->agent = *agentId;
  co_await run(card, std::nullopt);
}

// Runs ahead of a turn and records where it can be rolled back to: a git commit of the card's
// folder plus a copy of the engine's drafts. Sessions that don't drive a card are let through
// without a checkpoint.
QCoro::Task<void> TaskBoard::before(AgentSession& session) {
  std::shared_ptr<AgentTask> task;
  if (AgentTask* t = drivenBy(session)) task = keep(*t);
  if (!task) co_return;
  QPointer<TaskBoard> self(this);
  // The checkpoint at index i has the ref number i + 1: with two checkpoints present the new one
  // is 3. rollBack() relies on this when it drops refs.
  const int n = int(task->checkpoints.size()) + 1;
  const QString label = n == 1 ? QStringLiteral("Before ") + session.agent->name + QStringLiteral(" started")
                               : QStringLiteral("Before turn ") + QString::number(n);
  std::optional<QString> commit, failed;
  try {
    commit = co_await CheckpointGit::snapshot(folderOf(*task), refsOf(task->id) + QString::number(n),
                                              QStringLiteral("Velmora checkpoint: ") + task->title +
                                                  QStringLiteral(" (") + label + u')');
  } catch (const std::exception& e) {
    // A failed checkpoint doesn't stop the turn. The reason is kept on the checkpoint, and
    // canRollBack() refuses it later.
    AppLog::instance().warn(kTag, QStringLiteral("No git checkpoint for ") + task->id, ErrorValue(e));
    failed = QString::fromUtf8(e.what());
  }
  if (!self) co_return;
  Checkpoint point;
  point.label = label;
  point.at = Clock::now();
  point.commit = commit;
  point.failed = failed;
  // Covers the drafts of the whole engine, not just this card's, because rollBack() rejects drafts
  // it finds no snapshot for.
  for (const auto& [path, file] : agents_.drafts())
    point.snapshots.set(path, DraftSnapshot{file->draft, file->lineAuthors, file->state});
  task->checkpoints.append(std::move(point));
  changed();
}

// Closes a turn: stores the reply's summary and the usage, counts the changed files, runs the
// gates, and moves the card to review if they all pass.
QCoro::Task<void> TaskBoard::after(AgentSession& session) {
  std::shared_ptr<AgentTask> task;
  if (AgentTask* t = drivenBy(session)) task = keep(*t);
  if (!task) co_return;
  QPointer<TaskBoard> self(this);
  const QString reply = session.reply.trimmed();
  if (!task->checkpoints.isEmpty() && !reply.isEmpty()) task->checkpoints.last().summary = summaryOf(reply);
  // Assigned, not added: engineChanged() sets the same fields from the same session totals, and
  // adding would count them twice.
  task->tokens = session.usage.inputTokens + session.usage.outputTokens;
  task->cost = session.usage.cost;
  task->filesChanged = int((co_await changedFiles(*task)).size());
  if (!self) co_return;
  bool passed = true;
  // Goes over a copy, since the list could change while a gate is awaited. A failed gate doesn't
  // end the loop, so the later ones still run and can report.
  for (const Gate& gate : QList<Gate>(gates_)) {
    const bool ok = co_await gate(*task);
    if (!self) co_return;
    passed = passed && ok;
  }
  if (task->session && task->session->busy) co_return;  // a gate started the next turn
  // A card moved to another column meanwhile stays there, and one with a failed gate stays in
  // working.
  if (task->column == TaskColumn::working && passed) task->column = TaskColumn::review;
  changed();
}

// The engine signals often, so a card is touched only when its token count differs. It notifies
// without scheduling a save; the numbers reach the file with the next one.
void TaskBoard::engineChanged() {
  bool any = false;
  for (const auto& t : tasks_) {
    if (!t->session) continue;
    const qint64 tokens = t->session->usage.inputTokens + t->session->usage.outputTokens;
    if (tokens == t->tokens) continue;
    t->tokens = tokens;
    t->cost = t->session->usage.cost;
    any = true;
  }
  if (any) notify();
}

// ---- The tasks file.

QCoro::Task<void> TaskBoard::load() {
  QPointer<TaskBoard> self(this);
  // A save meanwhile would write the half-read board over the file being read.
  save_.cancel();
  // While this is set, scheduleSave() and saveNow() do nothing. The guard clears it on every way
  // out, early returns and exceptions included, and checks that the board still exists.
  loading_ = true;
  struct Loaded {
    QPointer<TaskBoard> board;
    ~Loaded() {
      if (board) board->loading_ = false;
    }
  } loaded{self};
  tasks_.clear();
  selected_.reset();
  agents_.setSelected(nullptr);
  // Until this is set scheduleSave() does nothing, so a board that hasn't read its file doesn't
  // replace it with an empty list.
  loaded_ = true;
  backUp_ = false;
  const std::optional<QString> text = co_await read_(kFile);
  if (!self) co_return;
  if (text) {
    int highest = 0;
    std::optional<int> next;
    bool faulty = false;
    if (const std::optional<JsonNode> doc = parseJsonOrdered(*text); doc && doc->isObject()) {
      // A "next" of the wrong type marks the file as faulty but doesn't stop the loading; the
      // number is then worked out from the cards.
      if (const JsonNode& n = (*doc)["next"]; n.isNumber())
        next = int(n.toInteger());
      else if (!n.isNull())
        faulty = true;
      const JsonNode& list = (*doc)["tasks"];
      if (!list.isNull() && !list.isArray()) faulty = true;
      int at = 0;
      for (const JsonNode& entry : list.isArray() ? list.items() : QList<JsonNode>{}) {
        ++at;
        try {
          auto task = std::make_shared<AgentTask>(AgentTask::fromJson(entry));
          // Comes after fromJson, which has made sure of the id that the folder and branch are
          // compared with. Of two cards with the same id the first stays.
          holdOwn(*task);
          if (byId(task->id)) throw TaskFileError("another card has its id");
          tasks_.append(std::move(task));
          highest = std::max(highest, idNumber(tasks_.last()->id).value_or(0));
        } catch (const TaskFileError& e) {
          // One bad card must not take the others with it at the next save.
          faulty = true;
          const QString text = QStringLiteral("Skipped card ") + QString::number(at) + QStringLiteral(" of ") + kFile +
                               QStringLiteral(": ") + QString::fromUtf8(e.what()) +
                               QStringLiteral(". The file is kept as ") + kFile + QStringLiteral(".bak.");
          AppLog::instance().warn(kTag, text);
          emit noticed(text);
        }
      }
      // A first guess that the maximum below corrects: the cards t2 and t9 give 3 here, but 9 + 1
      // makes the next id at least 10.
      if (!next) next = int(tasks_.size()) + 1;
    } else {
      faulty = true;
      AppLog::instance().warn(kTag, QStringLiteral("The tasks file isn't a JSON object; it is kept as ") + kFile +
                                        QStringLiteral(".bak at the next save"));
    }
    // A card of the file that changes git on Accept waits for the person's trust.
    for (const auto& t : tasks_)
      for (const QString& marker : t->afterAccept)
        if (marker.startsWith(QLatin1String("untrack:"))) trust_.trusted(markerEntry(*t, marker));
    // Reused ids would share checkpoint refs, and dropping one card would delete the other's.
    next_ = std::max({next.value_or(0), highest + 1, next_});
    // Makes the next saveNow() copy the file as it was found, because that save writes the
    // accepted cards alone.
    backUp_ = faulty;
  }
  const QDateTime now = Clock::now();
  // Clears cards rejected more than 86400 seconds, one day, ago. It walks a copy because cards are
  // taken out of tasks_ inside the loop.
  for (const auto& t : QList<std::shared_ptr<AgentTask>>(tasks_)) {
    // A card holding what a roll back replaced stays until the person removes it.
    if (!t->rejectedAt || t->rejectedAt->secsTo(now) <= 86400 || t->undo) continue;
    // The refs go first: if git fails here, the card is still on the board with the id needed to
    // find them.
    co_await CheckpointGit::drop(root(), refsOf(t->id));
    if (!self) co_return;
    tasks_.removeOne(t);
  }
  // Loaded worktree cards don't pass through the part of run() that sets the prefix, so it is set
  // here for folderOf().
  if (const auto at = co_await CheckpointGit::place(root())) {
    if (!self) co_return;
    prefix_ = at->prefix;
    const QStringList privateFiles{"/.velmora/tasks.json", "/.velmora/worktrees/", "/.velmora/gate/",
                                   "/.velmora/map.md"};
    // Keeping these paths out of git is a convenience; when it fails, the board is loaded all the
    // same.
    try {
      co_await CheckpointGit::exclude(root(), privateFiles);
    } catch (const std::exception& e) {
      AppLog::instance().warn(kTag, QStringLiteral("Couldn't keep Velmora's files out of git"), ErrorValue(e));
    }
  }
  if (!self) co_return;
  notify();
}

// For changes that belong in the file. Changes of the selection or the display call notify()
// alone, so they cause no write.
void TaskBoard::changed() {
  scheduleSave();
  notify();
}

void TaskBoard::scheduleSave() {
  // Calls close together are gathered by the delay into one write of the whole board.
  if (loaded_ && !loading_) save_.call();
}

// Waits for accepts, rejects, removals and roll backs under way, looking every 20 ms for up to
// 10000 ms, which is 500 rounds. Then it writes if a delayed save is still pending.
QCoro::Task<void> TaskBoard::flush() {
  QPointer<TaskBoard> self(this);
  // Bounded: a git that hangs must not hold the window open.
  for (int waited = 0; self && *finishing_ > 0 && waited < 10000; waited += 20)
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
  if (self && save_.pending()) co_await saveNow();
}

QCoro::Task<void> TaskBoard::saveNow() {
  // This write covers what the pending one would have written, so the timer is stopped first.
  save_.cancel();
  if (loading_) co_return;
  QPointer<TaskBoard> self(this);
  if (backUp_) {
    // Cleared before the first wait, so a second save that starts meanwhile doesn't make the copy
    // again.
    backUp_ = false;
    if (const std::optional<QString> original = co_await read_(kFile)) co_await write_(kFile + ".bak", *original);
    if (!self) co_return;
  }
  JsonNode list = JsonNode::array();
  for (const auto& t : tasks_) list.append(t->toJson());
  // The counter is stored beside the cards because the highest remaining id isn't enough: after t9
  // is removed, its number must still count as used.
  const JsonNode doc = JsonNode::object({{"next", next_}, {"tasks", list}});
  JsonWriteOptions options;
  options.indent = 2;
  options.pointInFloats = true;
  co_await write_(kFile, writeJson(doc, options));
}

// ---- Finishing work.

namespace {

// Counts an operation as under way for as long as it runs.
struct Finishing {
  // The count is shared, not a reference into the board, so the destructor can still lower it when
  // the board goes before the coroutine ends.
  explicit Finishing(std::shared_ptr<int> n) : count(std::move(n)) { ++*count; }
  ~Finishing() { --*count; }
  std::shared_ptr<int> count;
};

}  // namespace

// Git's messages on what it kept are logged and shown to the person. The worktree field is reset
// after git has finished, so a failure leaves the card pointing at its folder. The caller must
// hold the card's shared pointer.
QCoro::Task<void> TaskBoard::removeWorktree(AgentTask& task) {
  QPointer<TaskBoard> self(this);
  const QString path = task.worktree.value_or(QString());
  const QStringList kept = co_await CheckpointGit::removeWorktree(root(), path, task.branch.value_or(QString()));
  if (!self) co_return;
  for (const QString& text : kept) {
    AppLog::instance().info(kTag, text);
    emit noticed(text);
  }
  task.worktree.reset();
}

// Does nothing for a card without a running turn, so callers needn't test for one.
QCoro::Task<void> TaskBoard::stopTurn(AgentTask& task) {
  if (task.session && task.session->busy) co_await agents_.cancel(task.session.get());
}

// Brings the card's work into the project: a worktree's diff is applied to the root, shared drafts
// are accepted one by one. Then the markers are carried out, the files committed if asked, the
// checkpoints dropped and the card set to done. Each step can throw, and the card is marked done
// after the last.
QCoro::Task<void> TaskBoard::accept(AgentTask& card, bool andCommit) {
  const Finishing under(finishing_);
  std::shared_ptr<AgentTask> task = keep(card);
  if (!task) co_return;
  // Deleted by hand: git would only say it cannot change into it.
  if (task->place == TaskPlace::worktree && task->worktree && !QFileInfo(*task->worktree).isDir())
    throw UserError(QStringLiteral("This task's worktree %1 is gone, so there is nothing to accept. Reject the "
                                   "card to clear it.")
                        .arg(*task->worktree));
  QPointer<TaskBoard> self(this);
  // Collected before the worktree is removed, as git couldn't list the changes afterwards. The
  // engine's reload, the hooks and the commit use this list.
  const QStringList paths = co_await changedFiles(*task);
  if (!self) co_return;
  if (task->place == TaskPlace::worktree && task->worktree && task->base) {
    const QByteArray patch = co_await CheckpointGit::worktreeDiff(folderOf(*task), *task->base);
    co_await CheckpointGit::apply(root(), patch);  // a failure leaves card and worktree
    co_await removeWorktree(*task);
    if (!self) co_return;
    co_await agents_.reloadFromDisk(paths);
  } else {
    for (const ProposedFilePtr& f : drafts(*task))
      if (f->state == ChangeState::pending) co_await agents_.decide(f, ChangeState::accepted);
    if (!self) co_return;
    // A draft still pending with a conflict after the decision needs the person. The card keeps
    // its column and checkpoints, the drafts already accepted stay accepted, and markers and
    // commit wait for another accept.
    for (const ProposedFilePtr& f : drafts(*task))
      if (f->state == ChangeState::pending && f->conflict) {
        changed();
        co_return;
      }
  }
  if (!self) co_return;
  task->filesAccepted = task->filesChanged = int(paths.size());
  // Markers with "untrack:" are handled here, since they change what git tracks, and need the
  // person's trust; without it the marker is reported and the accept goes on. Other markers are
  // offered to each hook.
  for (const QString& marker : QStringList(task->afterAccept)) {
    if (marker.startsWith(QLatin1String("untrack:"))) {
      if (trust_.trusted(markerEntry(*task, marker))) {
        co_await CheckpointGit::untrack(root(), marker.mid(8));
      } else {
        const QString text = QStringLiteral("Didn't stop git tracking ") + marker.mid(8) +
                             QStringLiteral(": the card \"") + task->title + QStringLiteral("\" of ") + kFile +
                             QStringLiteral(" asks it, and you haven't trusted this project's files.");
        AppLog::instance().warn(kTag, text);
        emit noticed(text);
      }
    } else {
      for (const AcceptHook& hook : QList<AcceptHook>(acceptHooks_)) co_await hook(*task, marker, paths);
    }
    if (!self) co_return;
  }
  // With no changed files there is nothing to commit, so the call is left out even when a commit
  // was asked for.
  if (andCommit && !paths.isEmpty()) co_await commit_(paths, task->title);
  // The card stays: so does what "Undo roll back" needs.
  const QStringList keepRefs = task->undo ? QStringList{task->undo->ref} : QStringList();
  co_await CheckpointGit::drop(root(), refsOf(task->id), keepRefs);
  if (!self) co_return;
  // Their refs were just dropped, so the checkpoints have nothing left to restore. The next turn
  // numbers from 1 again.
  task->checkpoints.clear();
  task->column = TaskColumn::done;
  changed();
}

QCoro::Task<void> TaskBoard::reject(AgentTask& card) {
  const Finishing under(finishing_);
  std::shared_ptr<AgentTask> task = keep(card);
  if (!task) co_return;
  QPointer<TaskBoard> self(this);
  // The turn is stopped first, so the agent doesn't write into a folder being removed or propose
  // more files after the decision.
  co_await stopTurn(*task);
  if (!self) co_return;
  if (task->place == TaskPlace::worktree && task->worktree) {
    co_await removeWorktree(*task);
    if (!self) co_return;
  } else {
    // Drafts already accepted are left as they are; rejecting the card decides the pending ones.
    for (const ProposedFilePtr& f : drafts(*task))
      if (f->state == ChangeState::pending) co_await agents_.decide(f, ChangeState::rejected);
    if (!self) co_return;
  }
  // Starts the one-day period after which load() removes the card and its refs. Until then the
  // checkpoints stay.
  task->rejectedAt = Clock::now();
  task->column = TaskColumn::done;
  changed();
}

QCoro::Task<void> TaskBoard::remove(AgentTask& card) {
  const Finishing under(finishing_);
  std::shared_ptr<AgentTask> task = keep(card);
  if (!task) co_return;
  QPointer<TaskBoard> self(this);
  co_await stopTurn(*task);
  if (!self) co_return;
  // Goes by the worktree field alone, because reject() and accept() may already have removed the
  // folder and reset it.
  if (task->worktree) co_await removeWorktree(*task);
  if (!self) co_return;
  co_await CheckpointGit::drop(root(), refsOf(task->id));
  if (!self) co_return;
  // The card leaves the board after git is done, so a failure above keeps it there for another
  // try.
  tasks_.removeOne(task);
  if (selected_ == task) {
    selected_.reset();
    agents_.setSelected(nullptr);
  }
  changed();
}

bool TaskBoard::canRollBack(const AgentTask& task, int index) {
  if (index < 0 || index >= task.checkpoints.size()) return false;
  const Checkpoint& point = task.checkpoints[index];
  // A commit is always enough. Without one, a card in the shared place can still get its drafts
  // back, unless taking the checkpoint failed; a worktree card can't, as its agent writes files,
  // not drafts.
  return point.commit || (!task.worktree && !point.failed);
}

// Returns drafts and files to a checkpoint and keeps what it replaces for undoRollBack(). The
// order matters: stop the turn, remember the drafts, put back the old ones, copy the current files
// to a ref, restore, then drop the later checkpoints.
QCoro::Task<void> TaskBoard::rollBack(AgentTask& card, int index) {
  const Finishing under(finishing_);
  std::shared_ptr<AgentTask> task = keep(card);
  if (!task || index < 0 || index >= task->checkpoints.size()) co_return;
  if (!canRollBack(*task, index)) {
    // Putting back the drafts alone would leave every file as it is and look like a roll back.
    emit noticed(QStringLiteral("Can't roll back to \"") + task->checkpoints[index].label +
                 QStringLiteral("\": git couldn't take that checkpoint."));
    co_return;
  }
  QPointer<TaskBoard> self(this);
  co_await stopTurn(*task);
  if (!self) co_return;
  // Copies, because the checkpoint list belongs to the card and can change during the waits that
  // follow.
  const InsertionOrderedMap<DraftSnapshot> snapshots = task->checkpoints[index].snapshots;
  const std::optional<QString> commit = task->checkpoints[index].commit;
  RollBackUndo undo;
  undo.label = task->checkpoints[index].label;
  for (const auto& [path, file] : agents_.drafts())
    undo.drafts.append({file, DraftSnapshot{file->draft, file->lineAuthors, file->state}});
  // Walks a copy of the keys, since the loop removes drafts from the map.
  for (const QString& path : agents_.drafts().keys()) {
    const ProposedFilePtr file = *agents_.drafts().find(path);
    if (const DraftSnapshot* snap = snapshots.find(path)) {
      file->draft = snap->draft;
      file->lineAuthors = snap->lineAuthors;
      file->state = snap->state;
    } else {
      // No snapshot means the draft came after the checkpoint. It is rejected and taken out, and
      // each session lets go of the path.
      file->state = ChangeState::rejected;
      agents_.drafts().remove(path);
      for (const auto& s : agents_.sessions()) agents_.release(*s, path);
    }
  }
  if (commit) {
    const QString folder = folderOf(*task);
    // What the rollback overwrites (the person's own saved edits among it) stays reachable.
    // Each roll back its own ref: an earlier one's stays until the card goes.
    int n = int(task->checkpoints.size());
    // Takes the number after the last hyphen of the earlier undo ref and goes one past it: with 3
    // checkpoints and an earlier "undo-3" the new ref ends in "undo-4". Reusing the name would
    // move the ref off the earlier copy.
    if (task->undo) n = std::max(n, task->undo->ref.section(u'-', -1).toInt() + 1);
    const QString ref = refsOf(task->id) + QStringLiteral("undo-") + QString::number(n);
    const std::optional<QString> kept = co_await CheckpointGit::snapshot(
        folder, ref, QStringLiteral("Velmora: before rolling back ") + task->title);
    if (!self) co_return;
    // Without a copy of what it replaces, the roll back would lose it.
    if (!kept) throw UserError(QStringLiteral("Couldn't keep a copy of the files before rolling back."));
    AppLog::instance().info(kTag, QStringLiteral("Rolling back ") + task->id +
                                      QStringLiteral("; the files it replaces are kept in commit ") + *kept);
    // The files under .velmora/ are left out, so a roll back doesn't replace the board's own tasks
    // file with an old one.
    QStringList paths;
    for (const CheckpointChange& c : co_await CheckpointGit::changedSince(folder, *commit))
      if (!c.path.startsWith(QLatin1String(".velmora/"))) paths.append(c.path);
    undo.ref = ref;
    undo.commit = *kept;
    undo.paths = paths;
    // Set before the restore, so that a restore failing halfway can still be undone.
    task->undo = undo;
    co_await CheckpointGit::restore(folder, *commit, paths);
    co_await agents_.reloadFromDisk(paths);
    if (!self) co_return;
  } else {
    task->undo = undo;
  }
  // Index 1 of 5 checkpoints drops the refs 5, 4 and 3 and keeps 1 and 2. The next turn then takes
  // number 3 again, in step with the shortened list.
  for (int k = int(task->checkpoints.size()); k > index + 1; --k) {
    co_await CheckpointGit::drop(root(), refsOf(task->id) + QString::number(k));
    if (!self) co_return;
  }
  while (task->checkpoints.size() > index + 1) task->checkpoints.removeLast();
  task->checkpoints[index].label += QStringLiteral(" (rolled back here)");
  task->filesChanged = int((co_await changedFiles(*task)).size());
  if (!self) co_return;
  // The drafts were changed here directly, past the engine's own methods, so its listeners have to
  // be told.
  agents_.notify();
  changed();
}

// Lists the files a roll back would replace although their present content isn't the agent's, so
// the person can be warned. Empty when the checkpoint can't be used or has no commit.
QCoro::Task<QStringList> TaskBoard::notTheAgents(AgentTask& card, int index) {
  std::shared_ptr<AgentTask> task = keep(card);
  QStringList out;
  if (!task || !canRollBack(*task, index) || !task->checkpoints[index].commit) co_return out;
  // A worktree holds the agent's work alone.
  if (task->worktree) co_return out;
  QPointer<TaskBoard> self(this);
  const QList<CheckpointChange> changes =
      co_await CheckpointGit::changedSince(folderOf(*task), *task->checkpoints[index].commit);
  if (!self) co_return out;
  const QList<ProposedFilePtr> mine = drafts(*task);
  for (const CheckpointChange& c : changes) {
    if (c.path.startsWith(QLatin1String(".velmora/"))) continue;
    const std::optional<QString> now = co_await read_(c.path);
    if (!self) co_return out;
    // A file counts as the agent's when its content equals a draft that wasn't rejected. One
    // edited after the agent wrote it differs and is listed, and so is one that can't be read.
    const bool agents = std::any_of(mine.cbegin(), mine.cend(), [&](const ProposedFilePtr& f) {
      return f->path == c.path && f->state != ChangeState::rejected && now && *now == f->draft;
    });
    if (!agents) out.append(c.path);
  }
  co_return out;
}

QCoro::Task<void> TaskBoard::undoRollBack(AgentTask& card) {
  const Finishing under(finishing_);
  std::shared_ptr<AgentTask> task = keep(card);
  if (!task || !task->undo) co_return;
  QPointer<TaskBoard> self(this);
  // A copy, because the card's own undo can be replaced or cleared during the waits.
  const RollBackUndo undo = *task->undo;
  if (!undo.commit.isEmpty()) {
    co_await CheckpointGit::restore(folderOf(*task), undo.commit, undo.paths);
    co_await agents_.reloadFromDisk(undo.paths);
    if (!self) co_return;
  }
  // Drafts come after the files, so their kept content and state are what remains when the reload
  // is done. After a restart this list is empty.
  for (const auto& [file, snap] : undo.drafts) {
    file->draft = snap.draft;
    file->lineAuthors = snap.lineAuthors;
    file->state = snap.state;
    // The roll back took drafts newer than its checkpoint out of the engine's map; they go back in
    // here.
    if (!agents_.drafts().find(file->path)) agents_.drafts().set(file->path, file);
  }
  task->undo.reset();
  // Takes the mark off again. The checkpoints the roll back dropped don't return; their refs are
  // gone.
  for (Checkpoint& point : task->checkpoints) point.label.remove(QStringLiteral(" (rolled back here)"));
  task->filesChanged = int((co_await changedFiles(*task)).size());
  if (!self) co_return;
  agents_.notify();
  changed();
}

QCoro::Task<void> TaskBoard::undoTurn(AgentTask& task) {
  if (task.checkpoints.isEmpty()) co_return;
  // The last checkpoint was taken just before the latest turn, so going back to it takes away that
  // turn and no earlier one.
  co_await rollBack(task, int(task.checkpoints.size()) - 1);
}
