/*
 * Turns Markdown files in the plans folder into migration plans and works through their steps as
 * cards on the task board. load() parses the files into plans_, and a step's state is worked out
 * on demand from its tick in the file and the last card whose source names it. runStep() creates
 * and starts such a card, check() runs the step's command as a board gate, and accepted() ticks
 * the step, reloads, and starts the next one while the plan is in running_. Pointers from byPath()
 * and stepOf() point into plans_, so they don't outlive a load().
 */
#include "agents/plans.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>

#include "agents/engine.h"
#include "agents/gate.h"
#include "agents/tasks.h"
#include "asynckit/async.h"
#include "core/log.h"

namespace {

const QString kTag = QStringLiteral("agents");
// The badge key that check() writes and stateOf() reads; a failed badge under it is what turns a
// card in review into a paused step.
const QString kDoneCheck = QStringLiteral("done check");

const QRegularExpression& re(const char* pattern, bool ignoreCase = false) {
  // Each pattern is compiled once; the callers pass literals, and map nodes never move.
  static std::map<std::pair<const char*, bool>, QRegularExpression> cache;
  // The key is the pointer, not the characters behind it, so a pattern built at run time could hit
  // an entry left by another string at the same address.
  auto it = cache.find({pattern, ignoreCase});
  if (it == cache.end())
    it = cache
             .emplace(std::pair{pattern, ignoreCase},
                      QRegularExpression(QString::fromUtf8(pattern), ignoreCase
                                                                         ? QRegularExpression::CaseInsensitiveOption
                                                                         : QRegularExpression::NoPatternOption))
             .first;
  return it->second;
}

}  // namespace

const QString Plans::kFolder = QStringLiteral(".velmora/plans");

// Counts only the ticks in the file, not cards. The empty test is needed because all_of is true
// for an empty list, which would make a plan without steps finished.
bool MigrationPlan::finished() const {
  return !steps.isEmpty() && std::all_of(steps.cbegin(), steps.cend(), [](const PlanStep& s) { return s.done; });
}

int MigrationPlan::doneCount() const {
  return int(std::count_if(steps.cbegin(), steps.cend(), [](const PlanStep& s) { return s.done; }));
}

// Returns the whole text with one step ticked and leaves the plan itself unchanged. An index or
// line out of range gives the text back as it was.
QString MigrationPlan::withStep(int index) const {
  QStringList lines = text.split(u'\n');
  if (index < 0 || index >= steps.size()) return text;
  const int line = steps[index].line;
  if (line < 0 || line >= lines.size()) return text;
  // The first bracket pair on the line is the step's own checkbox, since parse() allows only a
  // list marker before it. Exactly three characters are swapped, so the rest of the line stays as
  // written.
  const QRegularExpressionMatch m = re("\\[( |x|X)\\]").match(lines[line]);
  if (m.hasMatch()) lines[line].replace(m.capturedStart(), 3, QStringLiteral("[x]"));
  return lines.join(u'\n');
}

// Makes a title from the file name for plans without a heading: "a/move-to_qt6.md" becomes "Move
// to qt6". The empty case must return before name[0] is touched.
QString MigrationPlan::nameOf(const QString& path) {
  QString name = path.section(u'/', -1);
  if (name.endsWith(QLatin1String(".md"))) name.chop(3);
  name.replace(re("[-_]+"), QStringLiteral(" "));
  if (name.isEmpty()) return QStringLiteral("Plan");
  name[0] = name[0].toUpper();
  return name;
}

// Reads the text in one pass, line by line, where the order of the tests decides what a line is:
// title, heading, step, detail of the open step, blank, then intro. Each step remembers its line
// index, which withStep() later uses to tick it.
MigrationPlan MigrationPlan::parse(const QString& path, const QString& text) {
  MigrationPlan plan;
  plan.path = path;
  plan.text = text;
  std::optional<QString> title;
  QString intro;
  bool section = false;
  // Points at the step that indented lines belong to. Appending to plan.steps may move the
  // elements, so it is set again after each append.
  PlanStep* current = nullptr;
  const QStringList lines = text.split(u'\n');
  for (int i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    // A single-hash heading counts as the title only before the first step and outside a steps
    // section; if several qualify, the last one wins.
    if (const auto m = re("^#\\s+(.+?)\\s*$").match(line); m.hasMatch() && plan.steps.isEmpty() && !section) {
      title = m.captured(1);
      continue;
    }
    if (re("^#{2,}\\s").match(line).hasMatch()) {
      current = nullptr;
      section = re("^#{2,}\\s+steps\\b", true).match(line).hasMatch();
      continue;
    }
    // Up to three spaces may precede the marker, so "- [ ] Port the parser" and "2) [x] Port the
    // parser" are both steps, while a checkbox indented by four falls through to the notes of the
    // step above. A checkbox also counts without a steps heading before it.
    if (const auto m = re("^\\s{0,3}(?:[-*+]|\\d+[.)])\\s+\\[( |x|X)\\]\\s+(.+?)\\s*$").match(line); m.hasMatch()) {
      plan.steps.append(PlanStep{m.captured(2), std::nullopt, std::nullopt, QString(), m.captured(1) != u' ', i});
      current = &plan.steps.last();
      section = true;
      continue;
    }
    if (current && !line.trimmed().isEmpty() && line.at(0).isSpace()) {
      if (const auto m = re("^\\s+(check|done when)\\s*:\\s*(.*?)\\s*$", true).match(line); m.hasMatch()) {
        QString value = m.captured(2);
        if (m.captured(1).toLower() == QLatin1String("check")) {
          // Backticks around the command are Markdown, not part of it: "Check: `make test`" stores
          // make test. A value left empty counts as no check at all.
          if (const auto q = re("^`+(.*?)`+$").match(value); q.hasMatch()) value = q.captured(1);
          value = value.trimmed();
          current->check = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
        } else {
          current->doneWhen = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
        }
      } else {
        current->notes += (current->notes.isEmpty() ? QString() : QStringLiteral("\n")) + line.trimmed();
      }
      continue;
    }
    // A blank line closes the step, so indented text after it is no longer added to its notes.
    if (line.trimmed().isEmpty()) {
      current = nullptr;
      continue;
    }
    if (plan.steps.isEmpty() && !section) intro += line + u'\n';
  }
  plan.title = title.value_or(nameOf(path));
  plan.intro = intro.trimmed();
  return plan;
}

Plans::Plans(TaskBoard& board, CheckGate& gate, ListRel listRel, QObject* parent)
    : Notifier(parent), board_(board), gate_(gate), listRel_(std::move(listRel)) {
  // The board keeps these callbacks, and they may run after this object is gone; the guarded
  // pointer turns them into no-ops then, with the gate answering true.
  QPointer<Plans> self(this);
  board_.acceptHooks().append([self](AgentTask& task, QString marker, QStringList files) -> QCoro::Task<void> {
    if (self) co_await self->accepted(task, marker, files);
  });
  board_.gates().append([self](AgentTask& task) -> QCoro::Task<bool> {
    if (!self) co_return true;
    co_return co_await self->check(task);
  });
  connect(&board_, &Notifier::changed, this, &Plans::boardChanged);
}

// Only an explicit deny blocks a command; every other answer of the rules lets it through here.
// load() and check() both ask, so a rule that changes after loading still counts.
bool Plans::allowed(const QString& command) const {
  if (board_.agents().rules().forCommand(command) != RuleAnswer::deny) return true;
  AppLog::instance().warn(kTag, QStringLiteral("The agent rules deny the plan step check \"") + command +
                                    QStringLiteral("\"; it is not run"));
  return false;
}

QCoro::Task<void> Plans::load() {
  QPointer<Plans> self(this);
  QList<MigrationPlan> found;
  try {
    QStringList paths = co_await listRel_(kFolder);
    if (!self) co_return;
    // Sorted by path so that the order of the plans doesn't depend on how the folder was listed.
    std::sort(paths.begin(), paths.end());
    for (const QString& path : paths) {
      if (!path.endsWith(QLatin1String(".md"))) continue;
      const std::optional<QString> text = co_await board_.read()(path);
      if (!self) co_return;
      if (!text) continue;
      MigrationPlan plan = MigrationPlan::parse(path, *text);
      // A denied check is dropped from the loaded step, so stepGoal() doesn't promise the agent a
      // run and check() finds no command. The file text in plan.text keeps it.
      for (PlanStep& step : plan.steps)
        if (step.check && !allowed(*step.check)) step.check.reset();
      for (int i = 0; i < plan.steps.size(); ++i)
        if (plan.steps[i].check) board_.trust().trusted(trustEntry(plan, i));
      found.append(std::move(plan));
    }
  } catch (const std::exception&) {
    // Fewer plans, without a message.
  }
  // The new list replaces the old one in a single step after all reads, so nobody sees it half
  // filled. If reading threw, the plans collected up to then are still used.
  if (!self) co_return;
  plans_ = std::move(found);
  // Plans that are gone must not stay marked as running. The loop walks a copy because it removes
  // from the set itself.
  for (const QString& path : QSet<QString>(running_))
    if (!byPath(path)) running_.remove(path);
  notify();
}

// The pointer is valid only until load() replaces plans_; look the plan up again after any wait.
const MigrationPlan* Plans::byPath(const QString& path) const {
  for (const MigrationPlan& p : plans_)
    if (p.path == path) return &p;
  return nullptr;
}

// The string that ties a card to its step, such as "plan:.velmora/plans/qt6.md#2" for the third
// step. The index counts from 0, and stepOf() takes the string apart again.
QString Plans::source(const MigrationPlan& plan, int index) {
  return QStringLiteral("plan:") + plan.path + u'#' + QString::number(index);
}

// A step that was run again has several cards with the same source; the last one in board order
// speaks for it, so an earlier rejected card no longer counts.
AgentTask* Plans::cardFor(const MigrationPlan& plan, int index) const {
  const QString s = source(plan, index);
  AgentTask* last = nullptr;
  for (const auto& t : board_.tasks())
    if (t->source == s) last = t.get();
  return last;
}

// A tick in the file outranks any card. Without one, the card decides, and a rejection is tested
// before the column so that it pauses the step wherever the card stands.
PlanStepState Plans::stateOf(const MigrationPlan& plan, int index) const {
  if (plan.steps.value(index).done) return PlanStepState::done;
  const AgentTask* task = cardFor(plan, index);
  if (!task) return PlanStepState::todo;
  if (task->rejectedAt) return PlanStepState::paused;
  switch (task->column) {
    case TaskColumn::todo: return PlanStepState::todo;
    case TaskColumn::working: return PlanStepState::working;
    case TaskColumn::review: {
      // A card in review whose check failed is paused rather than ready to be accepted; without a
      // badge, or with one that is running or passed, it is plainly in review.
      const TaskBadge* b = task->badges.find(kDoneCheck);
      return b && b->state == BadgeState::fail ? PlanStepState::paused : PlanStepState::review;
    }
    case TaskColumn::done: return PlanStepState::done;
  }
  return PlanStepState::todo;
}

// The inverse of source(). It gives nothing for cards from elsewhere, for a plan that is no longer
// loaded, and for an index past the end after the file lost steps.
std::optional<std::pair<const MigrationPlan*, int>> Plans::stepOf(const AgentTask& task) const {
  if (!task.source.startsWith(QLatin1String("plan:"))) return std::nullopt;
  const QString rest = task.source.mid(5);
  // The last hash is the separator, because the path may contain one too.
  const qsizetype hash = rest.lastIndexOf(u'#');
  if (hash < 0) return std::nullopt;
  const MigrationPlan* plan = byPath(rest.left(hash));
  bool ok = false;
  const int index = rest.mid(hash + 1).toInt(&ok);
  if (!plan || !ok || index < 0 || index >= plan->steps.size()) return std::nullopt;
  return std::pair{plan, index};
}

std::optional<int> Plans::nextStep(const MigrationPlan& plan) const {
  for (int i = 0; i < plan.steps.size(); ++i) {
    switch (stateOf(plan, i)) {
      case PlanStepState::done: continue;
      case PlanStepState::todo: return i;
      case PlanStepState::paused: {
        const AgentTask* task = cardFor(plan, i);
        // A rejected step may be run again with a new card, but one whose check fails still has a
        // card waiting in review, so nothing is started past it.
        return task && task->rejectedAt ? std::optional<int>(i) : std::nullopt;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<QString> Plans::pausedBecause(const MigrationPlan& plan) const {
  for (int i = 0; i < plan.steps.size(); ++i) {
    if (stateOf(plan, i) != PlanStepState::paused) continue;
    const AgentTask* task = cardFor(plan, i);
    // People see steps counted from 1, while the code counts from 0.
    const QString n = QString::number(i + 1);
    if (task && task->rejectedAt)
      return QStringLiteral("Step ") + n + QStringLiteral(" was rejected. Edit the step or run it again.");
    return QStringLiteral("Step ") + n + QStringLiteral("'s check still fails. Look at its card, or edit the step.");
  }
  return std::nullopt;
}

// Builds the whole prompt for one step. The index must be valid, as steps[index] is read without a
// test. The list of finished steps follows the ticks in the file, not the state of the cards.
QString Plans::stepGoal(const MigrationPlan& plan, int index) {
  const PlanStep& step = plan.steps[index];
  QString out = QStringLiteral("This is step ") + QString::number(index + 1) + QStringLiteral(" of ") +
                QString::number(plan.steps.size()) + QStringLiteral(" of the migration plan \"") + plan.title +
                QStringLiteral("\" (") + plan.path + QStringLiteral(").\n");
  if (!plan.intro.isEmpty()) out += QStringLiteral("\nThe plan as a whole: ") + plan.intro + u'\n';
  QStringList done;
  for (int i = 0; i < plan.steps.size(); ++i)
    if (plan.steps[i].done) done.append(QString::number(i + 1) + QStringLiteral(". ") + plan.steps[i].text);
  if (!done.isEmpty()) out += QStringLiteral("\nAlready done:\n") + done.join(u'\n') + u'\n';
  out += QStringLiteral("\nDo only this step: ") + step.text + u'\n';
  if (!step.notes.isEmpty()) out += step.notes + u'\n';
  if (step.doneWhen) out += QStringLiteral("Done when: ") + *step.doneWhen + u'\n';
  if (step.check)
    out += QStringLiteral("After your turn Velmora runs `") + *step.check +
           QStringLiteral("` from the project folder; the step is done when it passes.\n");
  out += QStringLiteral("\nDon't start later steps and don't edit the plan file; the person ticks steps off by "
                        "accepting your work.");
  return out;
}

// Creates a fresh card even if the step had one before. Both the source and the afterAccept marker
// carry the step's string: the first lets cardFor() find the card, the second brings accepted() to
// it.
AgentTask& Plans::runStep(const MigrationPlan& plan, int index, const std::optional<QString>& agentId) {
  const QString s = source(plan, index);
  AgentTask& task = board_.create(stepGoal(plan, index), s, plan.steps[index].text, agentId, {}, board_.newPlace());
  task.afterAccept.append(s);
  // A new run starts with a full set of tries.
  tries_.remove(task.id);
  board_.changed();
  notify();
  // Starting is not waited for, so the card is returned while the agent may still be getting under
  // way.
  asynckit::detach(board_.start(task), QStringLiteral("starting a plan step"));
  return task;
}

// Marks the plan as running even when no step can start now. With a step in work it returns null,
// and accepting that step then carries the plan on through accepted().
AgentTask* Plans::runRest(const MigrationPlan& plan) {
  running_.insert(plan.path);
  notify();
  const std::optional<int> next = nextStep(plan);
  return next ? &runStep(plan, *next) : nullptr;
}

// Only keeps accepted() from starting further steps; a card already in work goes on.
void Plans::stop(const MigrationPlan& plan) {
  running_.remove(plan.path);
  notify();
}

// Makes a file name of at most 40 characters from a to z, digits and single hyphens: "Move to Qt
// 6!" becomes "move-to-qt-6". Text without any such letter or digit gives "plan".
QString Plans::slug(const QString& text) {
  QString s = text.toLower().replace(re("[^a-z0-9]+"), QStringLiteral("-"));
  while (s.startsWith(u'-')) s.remove(0, 1);
  while (s.endsWith(u'-')) s.chop(1);
  if (s.isEmpty()) return QStringLiteral("plan");
  if (s.size() > 40) {
    // The cut can land right after a word and leave a hyphen at the end, so the trimming is
    // repeated.
    s = s.left(40);
    while (s.endsWith(u'-')) s.chop(1);
  }
  return s;
}

QString Plans::draftGoal(const Playbook& playbook, const QString& label, const QString& path,
                         const ProjectCommands& commands) {
  QStringList list;
  for (const auto& [name, command] :
       {std::pair{"build", commands.build}, std::pair{"test", commands.test}, std::pair{"lint", commands.lint}})
    if (command) list.append(QString::fromLatin1(name) + QStringLiteral(": `") + *command + u'`');
  // This layout must stay in line with parse(): the title, the intro before the steps heading, the
  // checkbox lines, and the indented Check and Done when lines are what it looks for.
  const QStringList format{"```",
                           "# <short title>",
                           "",
                           "<two or three lines on the goal and the approach>",
                           "",
                           "## Steps",
                           "",
                           "- [ ] <step>",
                           "  Check: `<command that passes once the step is done>`",
                           "  Done when: <the same in words>",
                           "  <optional notes for the agent doing it>",
                           "```"};
  QString out = QStringLiteral("Write a migration plan for: ") + label + QStringLiteral("\n\n") + playbook.instructions +
                QStringLiteral("\n\nLook at the project first, then write the plan to `") + path +
                QStringLiteral("` and change nothing else. Use this format exactly, with 4 to 15 small steps, each one "
                               "an agent can finish in one go with the project still building after it:\n\n") +
                format.join(u'\n') + QStringLiteral("\n\n");
  if (!list.isEmpty()) out += QStringLiteral("The project's commands: ") + list.join(QStringLiteral(", ")) + QStringLiteral(".\n");
  return out + QStringLiteral("Every check must be a command that runs from the project folder without prompting, and "
                              "fails until the step is done.");
}

// Creates a card that asks an agent to write the plan file; unlike runStep(), it doesn't start the
// card. An empty goal falls back to the playbook's title for both label and file name.
AgentTask& Plans::draft(const Playbook& playbook, const QString& goal, const ProjectCommands& commands) {
  const QString trimmed = goal.trimmed();
  const QString label = trimmed.isEmpty() ? playbook.title : playbook.title + QStringLiteral(": ") + trimmed;
  const QString path = kFolder + u'/' + slug(trimmed.isEmpty() ? playbook.title : trimmed) + QStringLiteral(".md");
  AgentTask& task = board_.create(draftGoal(playbook, label, path, commands), QStringLiteral("planfile"),
                                  QStringLiteral("Plan: ") + label);
  // Carries the path to accepted(), which loads the new file once the card is accepted. The source
  // "planfile" lacks the "plan:" prefix, so stepOf() doesn't take this card for a step.
  task.afterAccept.append(QStringLiteral("planfile:") + path);
  board_.changed();
  return task;
}

// Returns false only after sending the work back to the agent. Every other way out returns true,
// even a failed check, whose badge then shows the failure.
QCoro::Task<bool> Plans::check(AgentTask& card) {
  if (card.session && card.session->busy) co_return true;
  // Holds the card through the waits below, so its badges can still be set if the board drops it
  // meanwhile.
  std::shared_ptr<AgentTask> task = board_.keep(card);
  if (!task) co_return true;
  const auto at = stepOf(*task);
  if (!at) co_return true;
  // The command is copied out of the plan, because a load() during the waits below would leave the
  // plan pointer dangling.
  const std::optional<QString> command = at->first->steps[at->second].check;
  if (!command || !allowed(*command)) co_return true;
  // An untrusted command is not run and gets no badge, so the card goes on unchecked and only the
  // log says why.
  if (!board_.trust().trusted(trustEntry(*at->first, at->second))) {
    AppLog::instance().info(kTag, QStringLiteral("The check of step ") + QString::number(at->second + 1) +
                                      QStringLiteral(" of ") + at->first->path +
                                      QStringLiteral(" waits until you trust this project's files"));
    co_return true;
  }
  QPointer<Plans> self(this);
  // Replaces the badge of an earlier run, so a previous failure stops counting as a pause while
  // the check is running.
  task->badges.set(kDoneCheck, TaskBadge{BadgeState::running, QStringLiteral("Running the step's check…")});
  board_.changed();
  const QStringList changed = co_await board_.changedFiles(*task);
  if (!self) co_return true;
  const QList<GateStep> steps{GateStep{QStringLiteral("done"), QStringLiteral("Done check"), *command}};
  const std::optional<QList<GateResult>> results = co_await gate_.run(*task, steps, changed, false);
  if (!self) co_return true;
  // No result means the command never ran. That is shown as a failure but uses up no try, since
  // sending it back wouldn't help.
  if (!results || results->isEmpty()) {
    task->badges.set(kDoneCheck, TaskBadge{BadgeState::fail, QStringLiteral("The check needs a git repository to "
                                                                            "run apart from your files")});
    board_.changed();
    co_return true;
  }
  if (results->first().passed) {
    tries_.remove(task->id);
    task->badges.set(kDoneCheck, TaskBadge{BadgeState::pass, QStringLiteral("The step's check passed")});
    board_.changed();
    co_return true;
  }
  // The count goes up before the message is sent. With a limit of 3, three failures go back as "1
  // of 3" to "3 of 3", and the fourth ends in the final badge below. Without a session there is no
  // one to send it to.
  if (task->session && tries_.value(task->id) < kMaxTries) {
    const int n = ++tries_[task->id];
    task->badges.set(kDoneCheck, TaskBadge{BadgeState::fail, QStringLiteral("The step's check failed. Sent back to ") +
                                                                 task->session->agent->name + QStringLiteral(" (") +
                                                                 QString::number(n) + QStringLiteral(" of ") +
                                                                 QString::number(kMaxTries) + u')'});
    board_.changed();
    const QString message = QStringLiteral("The step isn't done yet: `") + *command + QStringLiteral("` fails.\n\n```\n") +
                            CheckGate::tail(results->first().output) +
                            QStringLiteral("\n```\n\nFinish the step, then stop; Velmora runs the check again after your turn.");
    // Sent without waiting, so the gate can answer false at once instead of lasting through the
    // agent's next turn.
    asynckit::detach(board_.agents().sendTo(task->session.get(), message), QStringLiteral("sending a plan step back"));
    co_return false;
  }
  task->badges.set(kDoneCheck, TaskBadge{BadgeState::fail, QStringLiteral("The step's check still fails after ") +
                                                               QString::number(kMaxTries) + QStringLiteral(" tries")});
  board_.changed();
  co_return true;
}

// Names one check by plan path, step and command text. load(), check() and accepted() all build it
// here, so that they ask about the same entry.
TrustEntry Plans::trustEntry(const MigrationPlan& plan, int index) {
  return TrustEntry{plan.path, QStringLiteral("the check of step ") + QString::number(index + 1) + QStringLiteral(" in ") + plan.path,
                    plan.steps[index].check.value_or(QString())};
}

// Handles the two kinds of marker: "planfile:" for a newly written plan and "plan:" for a finished
// step. Other markers are ignored.
QCoro::Task<void> Plans::accepted(AgentTask& task, QString marker, QStringList) {
  QPointer<Plans> self(this);
  if (marker.startsWith(QLatin1String("planfile:"))) {
    // The accepted file must be loaded before its checks can be looked up.
    co_await load();
    if (!self) co_return;
    // The person accepted the plan with its checks.
    if (const MigrationPlan* plan = byPath(marker.mid(9)))
      for (int i = 0; i < plan->steps.size(); ++i)
        if (plan->steps[i].check) board_.trust().own(trustEntry(*plan, i));
    co_return;
  }
  if (!marker.startsWith(QLatin1String("plan:"))) co_return;
  const auto at = stepOf(task);
  if (!at) co_return;
  // Path, index and text are copied now, as the plan they come from may be replaced during the
  // waits.
  const QString path = at->first->path;
  const int index = at->second;
  QString text = at->first->text;
  // Reads the file again so that edits made since the last load survive the write; the loaded text
  // serves only if the read gives nothing.
  if (const std::optional<QString> fresh = co_await board_.read()(path)) text = *fresh;
  if (!self) co_return;
  const MigrationPlan reread = MigrationPlan::parse(path, text);
  // If the file has become shorter than this step's index, nothing is ticked or written.
  if (index < reread.steps.size()) {
    const QString ticked = reread.withStep(index);
    co_await board_.write()(path, ticked);
    if (!self) co_return;
  }
  // Brings the new tick into plans_, so that nextStep() below moves past this step.
  co_await load();
  if (!self) co_return;
  if (const MigrationPlan* plan = byPath(path); plan && running_.contains(path)) {
    if (const std::optional<int> next = nextStep(*plan)) {
      // After this hook returns, while the board finishes its accept.
      const QString agent = task.agent;
      QTimer::singleShot(0, this, [this, path, n = *next, agent] {
        // The plan is looked up again by path, since another load may have replaced the list
        // before the timer fires. The next step goes to the same agent as the accepted one.
        if (const MigrationPlan* p = byPath(path); p && n < p->steps.size()) runStep(*p, n, agent);
      });
    } else if (plan->finished()) {
      running_.remove(path);
    }
  }
  notify();
}

// A pause takes the plan out of running_, so it doesn't carry on by itself once the cause is
// cleared; runRest() has to mark it again.
void Plans::boardChanged() {
  for (const QString& path : QSet<QString>(running_))
    if (const MigrationPlan* plan = byPath(path); plan && pausedBecause(*plan)) running_.remove(path);
  notify();
}
