// Line claims and presence of the engine.
#include <QPointer>

#include "agents/agent_marks.h"
#include "agents/engine.h"
#include "core/clock.h"

namespace {
// The person's claims use this as both session and agent id, which is how the code below tells
// them from an agent's.
const QString kPerson = QStringLiteral("person");
constexpr int kPersonReach = 2;
constexpr int kGrowWithin = 30;

// Both ends are inclusive: 5–8 and 8–10 overlap, 5–8 and 9–10 do not.
bool overlaps(int aFrom, int aTo, int bFrom, int bTo) { return aTo >= bFrom && bTo >= aFrom; }
}  // namespace

// Gives the claim that stands in the way, or nothing once the lines are held. A refusal leaves the
// session's earlier claim as it was; success replaces it, so claiming leaves a session one range
// per file.
std::optional<LineClaim> AgentEngine::claim(const AgentSession& session, const QString& path, int from,
                                            int to) {
  // Runs before the check, so a person's lapsed claim cannot refuse an agent.
  expireClaims();
  QList<LineClaim>& list = claims_[path];
  for (const LineClaim& c : list)
    if (c.session != session.name && overlaps(c.from, c.to, from, to)) return c;
  list.removeIf([&](const LineClaim& c) { return c.session == session.name; });
  list.append({session.name, session.agent->id, from, to});
  return std::nullopt;
}

void AgentEngine::release(const AgentSession& session, const QString& path) {
  if (auto it = claims_.find(path); it != claims_.end())
    it->removeIf([&](const LineClaim& c) { return c.session == session.name; });
  claimsChanged();
}

QList<LineClaim> AgentEngine::claimsIn(const QString& path) {
  expireClaims();
  return claims_.value(path);
}

void AgentEngine::personTyping(const QString& path, int line) {
  const int from = std::max(1, line - kPersonReach);
  const int to = line + kPersonReach;
  QList<LineClaim>& list = claims_[path];
  // Walks a copy, because removeOne changes the list itself.
  for (const LineClaim& c : QList<LineClaim>(list)) {
    if (c.session == kPerson || !overlaps(c.from, c.to, from, to)) continue;
    list.removeOne(c);
    for (const auto& s : sessions_)
      if (s->name == c.session) {
        auto step = std::make_shared<AgentStep>();
        step->icon = QStringLiteral("hand");
        step->text = QStringLiteral("You took back lines ") + QString::number(c.from) + QStringLiteral("–") +
                     QString::number(c.to) + QStringLiteral(" of ") + path;
        s->items.append(step);
      }
    if (auto it = presence_.find(path); it != presence_.end())
      for (AgentPresence& p : *it)
        if (p.agent == c.agent) p.edited.reset();
  }
  auto mine = std::find_if(list.begin(), list.end(), [](const LineClaim& c) { return c.session == kPerson; });
  if (mine == list.end()) {
    list.append({kPerson, kPerson, from, to});
  } else {
    const int s = mine->from, e = mine->to;
    mine->from = (from < s && s - from < kGrowWithin) ? from : (std::abs(e - from) < kGrowWithin ? s : from);
    mine->to = (to > e && to - e < kGrowWithin) ? to : (std::abs(to - s) < kGrowWithin ? e : to);
  }
  // Replaces the file's earlier expiry, so each keystroke restarts the time. It must be stored
  // before the timer is set, which reads the earliest entry.
  personExpiry_.insert(path, Clock::nowMs() + kPersonClaimMs);
  schedulePersonExpiry();
  claimsChanged();
}

void AgentEngine::schedulePersonExpiry() {
  if (personExpiry_.isEmpty()) {
    personTimer_.stop();
    return;
  }
  const qint64 next = *std::min_element(personExpiry_.begin(), personExpiry_.end());
  // One timer serves all files. An expiry already past would give a negative interval, hence the
  // floor of 0.
  personTimer_.start(int(std::max<qint64>(0, next - Clock::nowMs())));
}

void AgentEngine::expireClaims() {
  const qint64 now = Clock::nowMs();
  bool changed = false;
  for (auto it = personExpiry_.begin(); it != personExpiry_.end();) {
    if (it.value() > now) {
      ++it;
      continue;
    }
    if (auto c = claims_.find(it.key()); c != claims_.end())
      c->removeIf([](const LineClaim& claim) { return claim.session == kPerson; });
    it = personExpiry_.erase(it);
    changed = true;
  }
  // Without a lapse nobody is notified, so callers may run this before every read.
  if (!changed) return;
  schedulePersonExpiry();
  claimsChanged();
}

// Finds or creates the agent's entry. The reference points into the list, so use it before another
// presence is added.
AgentPresence& AgentEngine::presence(const QString& path, const QString& agentId) {
  if (!presenceFiles_.contains(path)) presenceFiles_.append(path);
  QList<AgentPresence>& list = presence_[path];
  for (AgentPresence& p : list)
    if (p.agent == agentId) return p;
  AgentPresence p;
  p.agent = agentId;
  list.append(p);
  return list.last();
}

const AgentPresence* AgentEngine::findPresence(const QString& path, const QString& agentId) const {
  const auto it = presence_.constFind(path);
  if (it == presence_.constEnd()) return nullptr;
  for (const AgentPresence& p : *it)
    if (p.agent == agentId) return &p;
  return nullptr;
}

QList<PresenceMark> AgentEngine::presencesFor(const QString& path, bool dark) const {
  QList<PresenceMark> out;
  const QList<LineClaim> claims = claims_.value(path);
  for (const AgentPresence& p : presence_.value(path)) {
    PresenceMark m;
    m.name = agent(p.agent)->name;
    m.color = agentColor(p.agent, dark);
    m.mark = agentMarkImage(p.agent, dark, 16);
    m.line = p.line;
    m.column = p.column;
    m.activity = p.activity;
    m.readRange = p.read;
    m.editedRange = p.edited;
    // An agent with several sessions can hold several ranges in a file; the mark shows the first.
    for (const LineClaim& c : claims)
      if (c.agent == p.agent) {
        m.claimedRange = LineRange{c.from, c.to};
        break;
      }
    out.append(m);
  }
  return out;
}

// Goes by agent id, so it clears all the agent's sessions in every file.
void AgentEngine::leave(const QString& agentId) {
  for (auto& list : presence_) list.removeIf([&](const AgentPresence& p) { return p.agent == agentId; });
  for (auto& list : claims_) list.removeIf([&](const LineClaim& c) { return c.agent == agentId; });
  claimsChanged();
}

void AgentEngine::claimsChanged() {
  // The list is emptied before anyone is woken, so a waiter that resumes and waits again joins the
  // new list, not the one being walked.
  const auto waiting = std::exchange(waiters_, {});
  for (auto w : waiting) w.complete();
  notify();
}

// Ends on a claim change or after the time, without saying which, so the caller has to look at the
// claims again.
QCoro::Task<void> AgentEngine::claimsChangeOrTimeout(qint64 ms) {
  asynckit::SharedCompletion<void> woken;
  waiters_.append(woken);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [woken]() mutable { woken.complete(); });
  timer.start(int(std::min<qint64>(ms, std::numeric_limits<int>::max())));
  co_await woken.wait();
}
