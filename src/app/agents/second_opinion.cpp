/*
 * Opens rival and review cards for a card and brings their results back to it. A new card is tied
 * to its first card by a prefix in its source and by secondOf, and firstOf(), rivalOf() and
 * reviewsOf() follow those links. askReview() puts the card's diff into the reviewer's goal; after
 * the reviewer's turn the gate set up in the constructor calls check(), which reads the verdict
 * from the last reply and sets the badge on the first card. sendBack() can then pass the findings
 * on, and keep() settles a race.
 */
#include "agents/second_opinion.h"

#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <memory>

#include "agents/checkpoints_io.h"
#include "agents/engine.h"
#include "agents/tasks.h"
#include "asynckit/async.h"
#include "git/diff.h"

namespace {

// Prefixes of a card's source, followed by the first card's id. Cards saved with these strings are
// recognised by them, so changing either one would cut existing races or reviews loose.
const QString kRace = QStringLiteral("second:race:");
const QString kReview = QStringLiteral("second:review:");
// Unchanged lines shown on each side of a change in draftDiff().
constexpr int kContext = 3;

// Searches from the newest item back and skips whatever is not an agent's reply. Without a session
// or a reply the result is empty, in which verdictOf() finds no verdict.
QString lastReply(const AgentTask& task) {
  if (!task.session) return {};
  const QList<AgentItemPtr>& items = task.session->items;
  for (auto it = items.crbegin(); it != items.crend(); ++it)
    if (const auto* reply = dynamic_cast<const AgentReply*>(it->get())) return reply->text;
  return {};
}

}  // namespace

const QString SecondOpinion::kBadge = QStringLiteral("second opinion");

SecondOpinion::SecondOpinion(TaskBoard& board, QObject* parent) : Notifier(parent), board_(board) {
  QPointer<SecondOpinion> self(this);
  // Nothing here takes the gate off the board's list, so it may outlive this object; it then
  // answers true, as check() does, and holds no card up.
  board_.gates().append([self](AgentTask& task) -> QCoro::Task<bool> {
    if (!self) co_return true;
    co_return co_await self->check(task);
  });
}

bool SecondOpinion::isRace(const AgentTask& task) { return task.source.startsWith(kRace); }

bool SecondOpinion::isReview(const AgentTask& task) { return task.source.startsWith(kReview); }

// Null when the card has no link or the board doesn't find the linked card, so callers must test
// the result.
AgentTask* SecondOpinion::firstOf(const AgentTask& task) const {
  return task.secondOf ? board_.byId(*task.secondOf) : nullptr;
}

AgentTask* SecondOpinion::rivalOf(const AgentTask& task) const {
  if (isRace(task)) return firstOf(task);
  AgentTask* rival = nullptr;
  // There is no break, so a later match replaces an earlier one. isRace() is needed because review
  // cards set secondOf as well.
  for (const auto& t : board_.tasks())
    if (t->secondOf == task.id && isRace(*t) && !t->rejectedAt) rival = t.get();
  return rival;
}

QList<AgentTask*> SecondOpinion::reviewsOf(const AgentTask& task) const {
  QList<AgentTask*> out;
  for (const auto& t : board_.tasks())
    if (t->secondOf == task.id && isReview(*t)) out.append(t.get());
  return out;
}

QString SecondOpinion::nameOf(const QString& agentId) const { return board_.agents().agent(agentId)->name; }

AgentTask& SecondOpinion::startRace(AgentTask& task, const QString& agentId) {
  AgentTask& rival =
      board_.create(task.goal, kRace + task.id, task.title, agentId, task.context, TaskPlace::worktree);
  // Linked before changed() and start(), so whoever looks at the board from then on can tell whose
  // rival this is.
  rival.secondOf = task.id;
  board_.changed();
  notify();
  asynckit::detach(board_.start(rival), QStringLiteral("starting a race card"));
  return rival;
}

QCoro::Task<AgentTask*> SecondOpinion::askReview(AgentTask& card, QString agentId) {
  // The shared pointer keeps the card alive while diffOf() is suspended; the reference passed in
  // could not promise that.
  std::shared_ptr<AgentTask> task = board_.keep(card);
  if (!task) co_return nullptr;
  QPointer<SecondOpinion> self(this);
  QString diff = co_await diffOf(*task);
  if (!self) co_return nullptr;
  // The limit counts UTF-16 units, not bytes, and the notice is added on top of it.
  if (diff.size() > kDiffLimit)
    diff = diff.left(kDiffLimit) + QStringLiteral("\n… (the rest of the diff is cut; read the files for more)");
  AgentTask& review = board_.create(reviewGoal(*task, nameOf(task->agent), diff), kReview + task->id,
                                    QStringLiteral("Review: ") + task->title, agentId, task->context);
  review.secondOf = task->id;
  // check() sets the same badge key when the review's turn ends, which replaces this running
  // state.
  task->badges.set(kBadge, TaskBadge{BadgeState::running, nameOf(agentId) + QStringLiteral(" is reviewing")});
  board_.changed();
  notify();
  asynckit::detach(board_.start(review), QStringLiteral("starting a review card"));
  co_return &review;
}

// The two verdict phrases in the text are the ones verdictOf() searches for, so they must change
// together.
QString SecondOpinion::reviewGoal(const AgentTask& task, const QString& name, const QString& diff) {
  return QStringLiteral("Review another agent's work. ") + name + QStringLiteral(" was asked to do this task:\n\n") +
         task.goal + QStringLiteral("\n\nIts changes, not yet accepted:\n\n```diff\n") + diff +
         QStringLiteral(
             "```\n\nRead the files around the changes if you need to, but don't edit anything. Look for bugs, "
             "missed cases, things the task asked for that are missing, and changes it didn't ask for. Be brief: "
             "a short list of findings, most important first, each with the file and what to do about it. End "
             "with one line: `Verdict: looks good` or `Verdict: needs changes`.");
}

QCoro::Task<QString> SecondOpinion::diffOf(AgentTask& card) {
  std::shared_ptr<AgentTask> task = board_.keep(card);
  if (!task) co_return QString();
  // A worktree card without a recorded base has nothing to compare with and falls through to its
  // drafts, as a live card does.
  if (task->place == TaskPlace::worktree && task->worktree && task->base) {
    // Bytes that are not UTF-8 (a Latin-1 or binary file) become U+FFFD: the text is for reading only.
    const QByteArray patch = co_await CheckpointGit::worktreeDiff(board_.folderOf(*task), *task->base);
    co_return QString::fromUtf8(patch);
  }
  co_return draftDiff(board_.drafts(*task));
}

QString SecondOpinion::draftDiff(const QList<ProposedFilePtr>& drafts) {
  QString out;
  for (const ProposedFilePtr& file : drafts) {
    if (file->state == ChangeState::rejected) continue;
    out += QStringLiteral("--- ") + (file->isNew ? QStringLiteral("/dev/null") : QStringLiteral("a/") + file->path) +
           u'\n';
    out += QStringLiteral("+++ b/") + file->path + u'\n';
    const QList<DiffLine> lines = diffLines(file->base, file->draft);
    const int n = int(lines.size());
    QList<bool> shown(n, false);
    // Each change marks itself and up to three lines either side. Changes at 10 and 15 mark 7 to
    // 13 and 12 to 18, which overlap and come out as one block from 7 to 18.
    for (int i = 0; i < n; ++i) {
      if (lines[i].op == DiffOp::same) continue;
      for (int k = std::max(0, i - kContext); k <= std::min(n - 1, i + kContext); ++k) shown[k] = true;
    }
    for (int i = 0; i < n; ++i) {
      if (!shown[i]) continue;
      const DiffLine& line = lines[i];
      // A block starts where the line before it is not shown. Its header carries a single line
      // number, so the text is for reading and not for applying as a patch.
      if (i == 0 || !shown[i - 1]) {
        // The new file's number comes first; a line without one, such as a removed line, falls
        // back to its old number.
        const int at = line.newLine ? *line.newLine : line.oldLine ? *line.oldLine : i + 1;
        out += QStringLiteral("@@ line ") + QString::number(at) + QStringLiteral(" @@\n");
      }
      const QChar mark = line.op == DiffOp::removed ? u'-' : line.op == DiffOp::added ? u'+' : u' ';
      out += mark + line.text + u'\n';
    }
  }
  return out;
}

std::optional<Verdict> SecondOpinion::verdictOf(const QString& reply) {
  // The optional asterisks let Markdown bold through: "Verdict: **Needs changes**" is read as
  // changes. When several verdicts appear, the last one counts.
  static const QRegularExpression verdict(QStringLiteral("Verdict:\\s*\\**\\s*(looks good|needs changes)"),
                                          QRegularExpression::CaseInsensitiveOption);
  QString words;
  for (auto it = verdict.globalMatch(reply); it.hasNext();) words = it.next().captured(1);
  if (words.isEmpty()) return std::nullopt;
  return words.toLower().startsWith(QLatin1String("looks")) ? Verdict::good : Verdict::changes;
}

QString SecondOpinion::findings(const AgentTask& review) {
  // Without the multiline option "$" stands for the end of the text and "." stops at a newline, so
  // only a verdict on the last line is cut. "- a.cpp: leak\n\nVerdict: needs changes" leaves "-
  // a.cpp: leak".
  static const QRegularExpression verdictLine(QStringLiteral("\\n?\\s*Verdict:.*$"),
                                              QRegularExpression::CaseInsensitiveOption);
  QString text = lastReply(review).trimmed();
  text.remove(verdictLine);
  return text.trimmed();
}

QString SecondOpinion::firstFinding(const QString& findings) {
  // Strips bullets and numbering, so "1. - a.cpp: leak" becomes "a.cpp: leak", while a line
  // holding just "3." becomes empty and is passed over.
  static const QRegularExpression marks(QStringLiteral("^[-*\\d.)\\s]+"));
  for (QString line : findings.split(u'\n')) {
    line.remove(marks);
    line = line.trimmed();
    if (!line.isEmpty()) return line;
  }
  return {};
}

QCoro::Task<void> SecondOpinion::keep(AgentTask& card) {
  std::shared_ptr<AgentTask> task = board_.keep(card);
  if (!task) co_return;
  QPointer<SecondOpinion> self(this);
  // rivalOf() works from either side of the race, so the same code keeps the first card or its
  // rival. The rejection is awaited first, so accepting starts only after it has finished.
  if (AgentTask* other = rivalOf(*task); other && other->column != TaskColumn::done) {
    co_await board_.reject(*other);
    if (!self) co_return;
  }
  co_await board_.accept(*task);
  if (!self) co_return;
  notify();
}

QCoro::Task<void> SecondOpinion::sendBack(AgentTask& review) {
  AgentTask* first = firstOf(review);
  if (!first) co_return;
  const QString message = nameOf(review.agent) + QStringLiteral(" reviewed your changes and found:\n\n") +
                          findings(review) +
                          QStringLiteral("\n\nFix what you agree with, and say briefly why you left anything.");
  co_await board_.start(*first, message);
}

QCoro::Task<bool> SecondOpinion::check(AgentTask& card) {
  if (!isReview(card)) co_return true;
  // The turn is still going on, so the running badge stays until a later call.
  if (card.session && card.session->busy) co_return true;
  const QString reviewer = nameOf(card.agent);
  // A turn that failed ends with the engine's "Stopped: …" reply, which holds no verdict: not a pass.
  const bool stopped = card.session && card.session->status == QLatin1String("Stopped");
  if (AgentTask* first = firstOf(card)) {
    const std::optional<Verdict> verdict = verdictOf(lastReply(card));
    // This badge stands when the reply holds no verdict line. The stopped case has to be tested
    // before the verdicts, or a broken-off review would keep it.
    TaskBadge badge{BadgeState::pass, reviewer + QStringLiteral(" reviewed it")};
    if (stopped) {
      badge = {BadgeState::fail, reviewer + QStringLiteral(" stopped before finishing the review")};
    } else if (verdict == Verdict::good) {
      badge.detail = reviewer + QStringLiteral(" reviewed it: looks good");
    } else if (verdict == Verdict::changes) {
      const QString finding = firstFinding(findings(card));
      badge = {BadgeState::fail,
               reviewer + QStringLiteral(": ") + (finding.isEmpty() ? QStringLiteral("needs changes") : finding)};
    }
    first->badges.set(kBadge, badge);
  }
  bool pending = false;
  for (const ProposedFilePtr& f : board_.drafts(card))
    if (f->state == ChangeState::pending) pending = true;
  // A review that proposed no edits needs no review of its own.
  if (!pending && !stopped && card.place == TaskPlace::live) card.column = TaskColumn::done;
  board_.changed();
  notify();
  co_return true;
}
