/*
 * Runs a project's commands against a throw-away copy of a card's work and turns the outcome into
 * badges and messages. The constructor hooks check into the board; check collects the changed
 * files and commands, orders the steps and hands them to run. That makes the copy, calls step for
 * each command, asks failedBefore about a failing one, and removes the copy. New failures of the
 * project's checks can be sent back to the agent, while a failing safety net only sets a badge.
 * The gate may be destroyed while a coroutine is suspended, so check, run and failedBefore return
 * early once their QPointer is null.
 */
#include "agents/gate.h"

#include <QPointer>

#include "agents/checkpoints_io.h"
#include "agents/engine.h"
#include "agents/safety_net.h"
#include "agents/tasks.h"
#include "agents/transport.h"
#include "asynckit/async.h"
#include "core/log.h"

namespace {

const QString kTag = QStringLiteral("agents");

void setBadge(AgentTask& task, const QString& key, BadgeState state, const QString& detail) {
  task.badges.set(key, TaskBadge{state, detail});
}

}  // namespace

CheckGate::CheckGate(TaskBoard& board, Commands commands, SafetyNets* safetyNets, QObject* parent)
    : QObject(parent), board_(board), commands_(std::move(commands)), safetyNets_(safetyNets) {
  runCommand = [](QString command, QString folder, int timeoutMs) {
    return runAgentCommand(command, folder, timeoutMs);
  };
  gateCopy = [](QString folder, QString copy, std::optional<QString> commit, std::optional<QString> deps,
                QMap<QString, QString> files) {
    return CheckpointGit::gateCopy(folder, copy, commit, deps, files);
  };
  removeGateCopy = [](QString folder, QString copy, std::optional<QString> project) {
    return CheckpointGit::removeGateCopy(folder, copy, project);
  };
  readFile = [](QString path) { return readFileAbs(path); };
  // The lambda stays in the board's list and may be called after the gate is destroyed, so it
  // holds a QPointer and then answers true without checking.
  QPointer<CheckGate> self(this);
  board_.gates().append([self](AgentTask& task) -> QCoro::Task<bool> {
    if (!self) co_return true;
    co_return co_await self->check(task);
  });
}

// Joins names for a sentence: one name stays as it is, two give "a and b", three give "a, b and
// c". An empty list gives an empty string.
QString CheckGate::list(const QStringList& names) {
  if (names.size() < 2) return names.value(0);
  return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

// A command that isn't set gives no step, so an empty list means the project has nothing to run.
// The order matters, because run executes the steps one after another in the same copy.
QList<GateStep> CheckGate::steps(const ProjectCommands& commands) {
  QList<GateStep> out;
  if (commands.format) out.append({QStringLiteral("format"), QStringLiteral("Format"), *commands.format});
  if (commands.lint) out.append({QStringLiteral("lint"), QStringLiteral("Lint"), *commands.lint});
  if (commands.test) out.append({QStringLiteral("test"), QStringLiteral("Tests"), *commands.test});
  return out;
}

// Gives false only when failures were sent back to the agent. Each other way out gives true, also
// when the gate is off, no copy could be made or the send-backs are used up.
QCoro::Task<bool> CheckGate::check(AgentTask& card) {
  if (!enabled_) co_return true;
  // The shared pointer keeps the task alive across the awaits below, which the reference alone
  // can't do.
  std::shared_ptr<AgentTask> task = board_.keep(card);
  if (!task) co_return true;
  QPointer<CheckGate> self(this);
  const QStringList changed = co_await board_.changedFiles(*task);
  if (!self) co_return true;
  // Named first: GCC 12 may free a value awaited inside an argument list too early.
  const ProjectCommands commands = co_await commands_();
  if (!self) co_return true;
  const QList<GateStep> checks = steps(commands);
  QList<GateStep> safety;
  // A card with such an entry runs no safety nets, but its format, lint and test steps still run.
  const bool writesANet = std::any_of(task->afterAccept.cbegin(), task->afterAccept.cend(),
                                      [](const QString& m) { return m.startsWith(QLatin1String("safetynet:")); });
  if (!writesANet && safetyNets_)
    for (const SafetyNetEntry& net : safetyNets_->covering(changed)) {
      // The command came from an agent's reply: the rules judge it before every run.
      if (!safetyNets_->allowed(net.command) || !safetyNets_->trusted(net)) continue;
      // The label ends up inside the badge's sentence: scope "src" reads as "src/", an empty scope
      // as "the project".
      safety.append({QStringLiteral("safety"), net.scope.isEmpty() ? QStringLiteral("the project") : net.scope + u'/',
                     net.command});
    }
  // Badges left from an earlier turn are removed when their kind of step doesn't run this time.
  if (changed.isEmpty() || checks.isEmpty()) task->badges.remove(QStringLiteral("checks"));
  if (safety.isEmpty()) task->badges.remove(QStringLiteral("safety net"));
  if (changed.isEmpty() || (checks.isEmpty() && safety.isEmpty())) {
    board_.changed();
    co_return true;
  }
  if (!checks.isEmpty()) {
    QStringList labels;
    for (const GateStep& s : checks) labels.append(s.label.toLower());
    setBadge(*task, QStringLiteral("checks"), BadgeState::running,
             QStringLiteral("Running ") + labels.join(QStringLiteral(", ")) + QStringLiteral("…"));
  }
  if (!safety.isEmpty())
    setBadge(*task, QStringLiteral("safety net"), BadgeState::running, QStringLiteral("Running the safety net…"));
  board_.changed();

  const std::optional<QList<GateResult>> results = co_await run(*task, checks + safety, changed);
  if (!self) co_return true;
  // Without a copy nothing ran, so the running badges set above have to go, or they would stay on
  // the card.
  if (!results) {
    task->badges.remove(QStringLiteral("checks"));
    task->badges.remove(QStringLiteral("safety net"));
    board_.changed();
    co_return true;
  }
  // Results come back in the order of the steps, so position alone tells the two kinds apart. With
  // 3 checks and 2 nets, results 0 to 2 are checks and 3 to 4 are nets.
  const QList<GateResult> checkResults = results->mid(0, checks.size());
  const QList<GateResult> safetyResults = results->mid(checks.size());

  if (!safety.isEmpty()) {
    QStringList fresh, all;
    for (const GateResult& r : safetyResults) {
      all.append(r.step.label);
      // A net that failed at the base too isn't counted as changed behaviour, so on its own it
      // leaves the badge at pass.
      if (!r.passed && !r.failedBefore) fresh.append(r.step.label);
    }
    if (!fresh.isEmpty())
      setBadge(*task, QStringLiteral("safety net"), BadgeState::fail,
               QStringLiteral("Behaviour changed in ") + list(fresh) +
                   QStringLiteral(": the safety net's tests fail. Check that was meant."));
    else
      setBadge(*task, QStringLiteral("safety net"), BadgeState::pass,
               QStringLiteral("Behaviour pinned by the safety net for ") + list(all) + QStringLiteral(" is unchanged"));
  }

  if (!checks.isEmpty()) {
    QList<GateResult> fresh;
    QStringList old, all;
    for (const GateResult& r : checkResults) {
      all.append(r.step.label);
      if (r.passed) continue;
      if (r.failedBefore)
        old.append(r.step.label);
      else
        fresh.append(r);
    }
    if (!fresh.isEmpty()) {
      QStringList names;
      for (const GateResult& r : fresh) names.append(r.step.label);
      // The first new failure makes sendBacks 1, the second makes it 2, and the third finds the
      // limit reached and only sets the badge. Without a session there is no agent to send to.
      if (task->session && task->sendBacks < kSendBackLimit) {
        ++task->sendBacks;
        setBadge(*task, QStringLiteral("checks"), BadgeState::fail,
                 list(names) + QStringLiteral(" failed. Sent back to ") + task->session->agent->name + QStringLiteral(" (") +
                     QString::number(task->sendBacks) + QStringLiteral(" of 2)"));
        // This path returns before the last changed() call, so the board is told here.
        board_.changed();
        // Detached, so the gate doesn't wait for the sending to end. sendBacks is already raised,
        // and the report counts with the new value.
        asynckit::detach(board_.agents().sendTo(task->session.get(), report(fresh, task->sendBacks)),
                         QStringLiteral("sending failed checks back"));
        co_return false;
      }
      setBadge(*task, QStringLiteral("checks"), BadgeState::fail,
               list(names) + QStringLiteral(" still failing after 2 tries"));
    } else {
      // With no new failures the count starts again, so a later breakage gets its full number of
      // send-backs. Failures that were there before the card don't use any up.
      task->sendBacks = 0;
      if (!old.isEmpty())
        setBadge(*task, QStringLiteral("checks"), BadgeState::fail,
                 list(old) + QStringLiteral(" already failed before this card started"));
      else
        setBadge(*task, QStringLiteral("checks"), BadgeState::pass, list(all) + QStringLiteral(" passed"));
    }
  }
  board_.changed();
  co_return true;
}

// Runs the steps in order in one copy, so lint and tests see what the formatter rewrote. With
// baseline false, failures aren't compared with the card's starting point.
QCoro::Task<std::optional<QList<GateResult>>> CheckGate::run(AgentTask& card, QList<GateStep> steps,
                                                              QStringList changedFiles, bool baseline) {
  std::shared_ptr<AgentTask> task = board_.keep(card);
  if (!task) co_return std::nullopt;
  QPointer<CheckGate> self(this);
  const QString root = board_.root();
  const QString folder = board_.folderOf(*task);
  const QString copy = root + QStringLiteral("/.velmora/gate/") + task->id;
  QMap<QString, QString> files;
  // A card without a worktree has its pending drafts laid into the copy by path. A worktree card
  // passes no extra files.
  if (!task->worktree)
    for (const ProposedFilePtr& f : board_.drafts(*task))
      if (f->state == ChangeState::pending) files.insert(f->path, f->draft);
  std::optional<QString> project;
  try {
    project = co_await gateCopy(folder, copy, std::nullopt, root, files);
  } catch (const std::exception& e) {
    AppLog::instance().warn(kTag, QStringLiteral("No copy for the checks of ") + task->id, ErrorValue(e));
  }
  if (!self || !project) co_return std::nullopt;
  QList<GateResult> results;
  std::exception_ptr failure;
  try {
    for (const GateStep& s : steps) {
      GateResult r = co_await step(s, *project, changedFiles);
      if (!self) co_return std::nullopt;
      // Asked only for a failing step, since the answer may cost a second copy and another run of
      // the command.
      if (!r.passed && baseline && co_await failedBefore(*task, s, folder, copy, root)) r.failedBefore = true;
      if (!self) co_return std::nullopt;
      results.append(r);
    }
  } catch (...) {
    // C++ allows no co_await inside a catch block, so the exception is kept, the copy removed, and
    // the exception thrown again afterwards.
    failure = std::current_exception();
  }
  co_await removeGateCopy(folder, copy, project);
  if (failure) std::rethrow_exception(failure);
  co_return results;
}

// Lint, test and safety steps pass on exit code 0. A format step must also leave the card's
// changed files as they were; rewrites of other files aren't looked at.
QCoro::Task<GateResult> CheckGate::step(GateStep s, QString copy, QStringList changedFiles) {
  GateResult r{s, false, {}, {}, false};
  if (s.key == QLatin1String("format")) {
    QList<std::optional<QString>> before;
    // Read before the command runs, because the formatter rewrites files in place. A file that
    // gives no content both before and after counts as unchanged.
    for (const QString& f : changedFiles) before.append(co_await readFile(copy + u'/' + f));
    const CommandResult ran = co_await runCommand(s.command, copy, kTimeoutMs);
    if (ran.exitCode != 0) {
      r.output = ran.output;
      co_return r;
    }
    for (int i = 0; i < changedFiles.size(); ++i)
      if (co_await readFile(copy + u'/' + changedFiles[i]) != before[i]) r.changed.append(changedFiles[i]);
    r.passed = r.changed.isEmpty();
    co_return r;
  }
  const CommandResult ran = co_await runCommand(s.command, copy, kTimeoutMs);
  r.passed = ran.exitCode == 0;
  r.output = ran.output;
  co_return r;
}

// Tells whether the step's command already failed at the commit the card started from. A format
// step isn't tried there, so its failures count as new.
QCoro::Task<bool> CheckGate::failedBefore(AgentTask& task, GateStep s, QString folder, QString copy, QString root) {
  if (s.key == QLatin1String("format")) co_return false;
  // The command is part of the key, so a changed command is run at the base afresh instead of
  // taking the old answer.
  const QString key = s.key + u':' + s.command;
  if (const auto it = failedBefore_.constFind(task.id); it != failedBefore_.cend() && it->contains(key))
    co_return it->value(key);
  // The base is the worktree's own, or else the commit of the first checkpoint. With neither, the
  // failure counts as new.
  const std::optional<QString> base =
      task.worktree ? task.base : (task.checkpoints.isEmpty() ? std::nullopt : task.checkpoints.first().commit);
  if (!base) co_return false;
  QPointer<CheckGate> self(this);
  const QString id = task.id;
  const QString before = copy + QStringLiteral("-before");
  bool answer = false;
  std::optional<QString> project;
  try {
    project = co_await gateCopy(folder, before, base, root, {});
    if (project) {
      const CommandResult ran = co_await runCommand(s.command, *project, kTimeoutMs);
      answer = ran.exitCode != 0;
    }
  } catch (const std::exception& e) {
    AppLog::instance().warn(kTag, QStringLiteral("Couldn't run a check at the base of ") + id, ErrorValue(e));
    answer = false;
  }
  try {
    // Errors while removing the copy are dropped, so they can't cost the answer already found.
    co_await removeGateCopy(folder, before, project);
  } catch (const std::exception&) {
  }
  if (!self) co_return false;
  failedBefore_[id].insert(key, answer);
  co_return answer;
}

// Builds the message to the agent. A failure with changed files lists them; others, also a
// formatter that exited with an error, show the end of their output. With count 1 the last line
// reads "(Check 2.)".
QString CheckGate::report(const QList<GateResult>& failures, int count) {
  QStringList lines{QStringLiteral("Velmora ran the project's checks on your changes and some failed. Fix them, "
                                   "then stop; Velmora runs the checks again after your turn.")};
  for (const GateResult& f : failures) {
    lines.append(QString());
    lines.append(QStringLiteral("### ") + f.step.label + QStringLiteral(": `") + f.step.command + u'`');
    if (!f.changed.isEmpty()) {
      lines.append(QStringLiteral("These files aren't formatted the way the project's formatter wants: ") +
                   f.changed.join(QStringLiteral(", ")) + QStringLiteral(". Run the formatter on them."));
    } else {
      lines.append(QStringLiteral("```"));
      lines.append(tail(f.output));
      lines.append(QStringLiteral("```"));
    }
  }
  lines.append(QString());
  lines.append(QStringLiteral("(Check ") + QString::number(count + 1) + QStringLiteral(".)"));
  return lines.join(u'\n');
}

// Keeps the end of the output. Trailing white space goes first, so blank lines don't use up the
// 60. Of 100 lines, 40 are dropped and a line saying so is put on top.
QString CheckGate::tail(const QString& output) {
  QString text = output;
  while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
  QStringList lines = text.split(u'\n');
  if (lines.size() > 60) {
    const qsizetype dropped = lines.size() - 60;
    lines = lines.mid(dropped);
    lines.prepend(QStringLiteral("… ") + QString::number(dropped) + QStringLiteral(" lines before"));
  }
  QString out = lines.join(u'\n');
  // Applied after the line limit, so a few very long lines are cut as well; the cut can take the
  // "lines before" note with it.
  if (out.size() > 4000) out = QStringLiteral("…") + out.right(4000);
  return out;
}
