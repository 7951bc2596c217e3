/*
 * Gathers the plan limits that agent sessions report, keeps them as JSON and answers from them
 * which agent is close to a limit and which could take over its task. Each engine signal is
 * compared with the limits in memory, and a difference starts the delayed save, which merges in
 * the stored limits before it writes. Queries leave out windows whose reset time has passed, so
 * expired entries may stay in memory. Weekly sums are worked out from the board's tasks at each
 * call.
 */
#include "agents/usage.h"

#include <QPointer>
#include <algorithm>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "core/clock.h"
#include "core/log.h"

namespace {

const QString kTag = QStringLiteral("agents");

std::optional<QDateTime> timeOf(const JsonNode& node) {
  if (!node.isString()) return std::nullopt;
  QDateTime t = QDateTime::fromString(node.string(), Qt::ISODateWithMs);
  if (!t.isValid()) return std::nullopt;
  return t;
}

// A local time without a zone, a UTC one with "Z".
QString timeText(const QDateTime& t) { return t.toString(Qt::ISODateWithMs); }

}  // namespace

JsonNode PlanLimit::toJson() const {
  JsonNode out = JsonNode::object({{"used", used}});
  if (resetsAt) out.set("resetsAt", timeText(*resetsAt));
  out.set("seen", timeText(seen));
  return out;
}

std::optional<PlanLimit> PlanLimit::fromJson(const JsonNode& node) {
  if (!node.isObject() || !node["used"].isNumber()) return std::nullopt;
  PlanLimit limit;
  limit.used = node["used"].toDouble();
  // An unreadable reset time becomes none, and a limit without one never counts as expired.
  limit.resetsAt = timeOf(node["resetsAt"]);
  // With no readable time the entry counts as seen now, so it wins over older reports when save()
  // merges.
  limit.seen = timeOf(node["seen"]).value_or(Clock::now());
  return limit;
}

QString windowLabel(const QString& key) {
  if (key == QLatin1String("five_hour")) return QStringLiteral("5-hour limit");
  if (key == QLatin1String("seven_day")) return QStringLiteral("weekly limit");
  if (key == QLatin1String("spend_limit")) return QStringLiteral("spend limit");
  // Unknown keys still get a label: "daily" gives "daily limit".
  return key + QStringLiteral(" limit");
}

UsageBook::UsageBook(AgentEngine& agents, TaskBoard& tasks, Load load, Save save, QObject* parent)
    : Notifier(parent),
      agents_(agents),
      tasks_(tasks),
      load_(std::move(load)),
      store_(std::move(save)),
      saveTimer_(kSaveDelayMs, [this] { this->save(); }) {
  // A load that fails leaves the book empty but usable, and new reports still fill it.
  try {
    limits_ = decode(load_ ? load_() : std::nullopt);
  } catch (const std::exception& e) {
    AppLog::instance().warn(kTag, QStringLiteral("The agents' plan limits could not be read"), ErrorValue(e));
  }
  connect(&agents_, &Notifier::changed, this, &UsageBook::engineChanged);
}

// Flushing in the destructor body lets save() run while the limits and the store function still
// exist.
UsageBook::~UsageBook() { saveTimer_.flush(); }

InsertionOrderedMap<PlanLimits> UsageBook::decode(const std::optional<QString>& text) {
  InsertionOrderedMap<PlanLimits> out;
  if (!text) return out;
  const std::optional<JsonNode> root = parseJsonOrdered(*text);
  if (!root || !root->isObject()) return out;
  const QDateTime now = Clock::now();
  for (const auto& [agent, value] : root->members()) {
    if (!value.isObject()) continue;
    PlanLimits limits;
    for (const auto& [key, entry] : value.members()) {
      std::optional<PlanLimit> limit = PlanLimit::fromJson(entry);
      if (!limit || (limit->resetsAt && *limit->resetsAt < now)) continue;
      limits.set(key, std::move(*limit));
    }
    // An agent whose limits have all expired gets no entry at all.
    if (limits.size() > 0) out.set(agent, std::move(limits));
  }
  return out;
}

QString UsageBook::encode(const InsertionOrderedMap<PlanLimits>& limits) {
  JsonNode root = JsonNode::object();
  for (const auto& [agent, entries] : limits) {
    JsonNode of = JsonNode::object();
    for (const auto& [key, limit] : entries) of.set(key, limit.toJson());
    root.set(agent, of);
  }
  return writeJson(root);
}

void UsageBook::engineChanged() {
  bool stored = false;
  for (const auto& session : agents_.sessions()) {
    const QString agent = session->agent->id;
    for (const auto& [key, report] : session->usage.limits) {
      const PlanLimits* known = limits_.find(agent);
      const PlanLimit* limit = known ? known->find(key) : nullptr;
      // Unchanged values are skipped, so `seen` is the time they last changed here, not the time
      // of the latest signal.
      if (limit && limit->used == report.first && limit->resetsAt == report.second) continue;
      // The agent's limits are copied, changed and put back whole, which keeps its other keys.
      PlanLimits changed = known ? *known : PlanLimits();
      changed.set(key, PlanLimit{report.first, report.second, Clock::now()});
      limits_.set(agent, std::move(changed));
      stored = true;
    }
  }
  // Engine signals that bring no new limit end here, without a save or a notification.
  if (!stored) return;
  saveTimer_.call();
  notify();
}

void UsageBook::save() {
  // Every window process writes the whole map: take in what the others wrote
  // since, keeping per agent and key the report seen last.
  // Runs from a timer: failures are logged, and the next change tries again.
  InsertionOrderedMap<PlanLimits> stored;
  try {
    stored = decode(load_ ? load_() : std::nullopt);
  } catch (const std::exception& e) {
    // Writing without what the others wrote would erase it.
    AppLog::instance().warn(kTag, QStringLiteral("The agents' plan limits were not saved: the setting could not be read"),
                            ErrorValue(e));
    return;
  }
  // The merge works on a copy, so limits_ does not take in what other windows stored.
  InsertionOrderedMap<PlanLimits> merged = limits_;
  for (const auto& [agent, theirs] : stored) {
    PlanLimits mine = merged.find(agent) ? *merged.find(agent) : PlanLimits();
    for (const auto& [key, limit] : theirs) {
      const PlanLimit* own = mine.find(key);
      // If this window saw 0.6 at 10:00 and the store has 0.7 from 10:05, 0.7 is written. On equal
      // times this window's own value stays.
      if (!own || limit.seen > own->seen) mine.set(key, limit);
    }
    merged.set(agent, std::move(mine));
  }
  try {
    if (store_) store_(encode(merged));
  } catch (const std::exception& e) {
    AppLog::instance().warn(kTag, QStringLiteral("The agents' plan limits were not saved"), ErrorValue(e));
  }
}

PlanLimits UsageBook::limitsOf(const QString& agentId) const {
  PlanLimits out;
  const PlanLimits* stored = limits_.find(agentId);
  if (!stored) return out;
  const QDateTime now = Clock::now();
  for (const auto& [key, limit] : *stored)
    if (!limit.resetsAt || *limit.resetsAt >= now) out.set(key, limit);
  return out;
}

std::optional<std::pair<QString, PlanLimit>> UsageBook::tightest(const QString& agentId) const {
  std::optional<std::pair<QString, PlanLimit>> best;
  // Only a strictly higher share replaces the best, so a tie goes to the limit stored first.
  for (const auto& [key, limit] : limitsOf(agentId))
    if (!best || limit.used > best->second.used) best = std::pair{key, limit};
  return best;
}

std::optional<std::pair<QString, PlanLimit>> UsageBook::near(const QString& agentId) const {
  auto pair = tightest(agentId);
  // The threshold itself counts: 0.85 is near, 0.84 is not.
  if (!pair || pair->second.used < kNear) return std::nullopt;
  return pair;
}

std::shared_ptr<AgentInfo> UsageBook::switchTo(const AgentTask& task) const {
  if (!near(task.agent) || keptOn_.contains(task.id)) return nullptr;
  std::shared_ptr<AgentInfo> best;
  // A candidate must have more room than an agent just at the threshold, that is, over 0.15. With
  // tightest limits of 0.9, 0.5 and 0.3, the headrooms are 0.1, 0.5 and 0.7, and the third agent
  // is chosen. An agent with no known limit counts as wholly free.
  double room = 1 - kNear;
  for (const auto& agent : agents_.agents()) {
    if (agent->id == task.agent || agent->connection == AgentConnection::notInstalled) continue;
    const auto tight = tightest(agent->id);
    const double headroom = 1 - (tight ? tight->second.used : 0);
    if (headroom > room) {
      room = headroom;
      best = agent;
    }
  }
  return best;
}

QCoro::Task<void> UsageBook::handOver(AgentTask& card, QString agentId) {
  // The shared pointer keeps the task alive across the waits below, which the reference alone
  // could not do.
  std::shared_ptr<AgentTask> task = tasks_.keep(card);
  if (!task) co_return;
  QPointer<UsageBook> self(this);
  // The old agent's name is needed for the message, so it is read before the task's agent is
  // overwritten.
  const QString from = agents_.agent(task->agent)->name;
  if (std::shared_ptr<AgentSession> session = task->session) {
    if (session->busy) {
      co_await agents_.cancel(session.get());
      // The book may have been destroyed during the wait, and tasks_ is reached through it.
      if (!self) co_return;
    }
    // The drafts go into the task's own list before the session is dropped below, and none is
    // added twice.
    for (const ProposedFilePtr& f : tasks_.drafts(*task))
      if (!task->proposed.contains(f)) task->proposed.append(f);
  }
  task->agent = agentId;
  task->session.reset();
  tasks_.changed();
  notify();
  QStringList pending;
  for (const ProposedFilePtr& f : tasks_.drafts(*task))
    if (f->state == ChangeState::pending) pending.append(f->path);
  QString message = from +
                    QStringLiteral(" started this task and stopped near its plan's limit; carry on from where it got "
                                   "to.\n\nThe task:\n") +
                    task->goal + QStringLiteral("\n\n");
  if (!pending.isEmpty())
    message += QStringLiteral("Its changes so far, waiting for review: ") + pending.join(QStringLiteral(", ")) +
               QStringLiteral(". Read them first and build on them.\n\n");
  message += QStringLiteral("Finish the task, then stop.");
  co_await tasks_.start(*task, message);
}

void UsageBook::keepOn(const AgentTask& task) {
  // From now on switchTo() suggests no other agent for this task.
  keptOn_.insert(task.id);
  notify();
}

QList<TaskUsage> UsageBook::byTask() const {
  const QDateTime cutoff = Clock::now().addSecs(-kWeekSecs);
  QList<TaskUsage> out;
  for (const auto& t : tasks_.tasks()) {
    if (t->created < cutoff || t->tokens <= 0) continue;
    // The row points to the task without owning it, so it must not be used after the task is gone.
    TaskUsage row{t.get(), t->tokens, t->cost, std::nullopt};
    if (t->column == TaskColumn::done && t->filesChanged > 0)
      row.acceptRate = t->rejectedAt ? 0.0 : double(t->filesAccepted) / t->filesChanged;
    out.append(row);
  }
  // The stable sort keeps tasks with equal tokens in board order.
  std::stable_sort(out.begin(), out.end(), [](const TaskUsage& a, const TaskUsage& b) { return a.tokens > b.tokens; });
  return out;
}

InsertionOrderedMap<std::pair<qint64, double>> UsageBook::byAgent() const {
  const QDateTime cutoff = Clock::now().addSecs(-kWeekSecs);
  InsertionOrderedMap<std::pair<qint64, double>> out;
  for (const auto& t : tasks_.tasks()) {
    if (t->created < cutoff) continue;
    // The sums go to the agent the task has now, even if another one started it.
    std::pair<qint64, double> sum = out.find(t->agent) ? *out.find(t->agent) : std::pair<qint64, double>{0, 0.0};
    sum.first += t->tokens;
    sum.second += t->cost;
    out.set(t->agent, sum);
  }
  return out;
}
