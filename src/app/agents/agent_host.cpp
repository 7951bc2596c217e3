/*
 * Carries out an agent's calls on its session's transcript, on the engine's drafts and, for a
 * direct session, on disk. Reads of a session that isn't direct leave their text in lastRead, and
 * the shared write routine checks the draft against it before a whole file is replaced. writeFile
 * and editFile hand that routine a change function, which it applies again to the current draft
 * after each wait for another agent's lines. Permissions and questions become transcript items
 * whose coroutine sleeps on a completion registered with the engine.
 */
#include "agents/agent_host.h"

#include <QPointer>

#include "agents/engine.h"
#include "agents/transport.h"
#include "core/clock.h"

namespace {

// A missing or unknown kind gets the bolt.
QString iconOf(const std::optional<QString>& kind) {
  const QString k = kind.value_or(QString());
  if (k == QLatin1String("read")) return QStringLiteral("document");
  if (k == QLatin1String("search")) return QStringLiteral("magnifier");
  if (k == QLatin1String("edit")) return QStringLiteral("pencil");
  if (k == QLatin1String("execute")) return QStringLiteral("terminal");
  if (k == QLatin1String("fetch")) return QStringLiteral("globe");
  return QStringLiteral("bolt");
}

QString dash(int from, int to) { return QString::number(from) + QStringLiteral("–") + QString::number(to); }

}  // namespace

// Only appends to the transcript; callers notify the engine themselves. A toolId lets a later
// ToolUpdated find this step and change its text.
void EngineHost::step(const QString& icon, const QString& text, std::optional<QString> toolId) {
  auto s = std::make_shared<AgentStep>();
  s->toolId = std::move(toolId);
  s->icon = icon;
  s->text = text;
  session_.items.append(s);
}

// Throws EditFailed, by way of inside, for a path that can't be placed in the session's folder.
QString EngineHost::absolute(const QString& path) const {
  // Direct sessions still stay inside their own folder.
  const QString relative = engine_.inside(session_, path);
  return session_.cwd.value_or(engine_.workFolder()) + '/' + relative;
}

QCoro::Task<QString> EngineHost::readFile(QString path, std::optional<int> line, std::optional<int> limit) {
  // The engine can go away while a read is suspended. The guard is then null, and the engine's
  // references must not be touched.
  QPointer<AgentEngine> guard(&engine_);
  QString text;
  QString relative;
  if (session_.direct) {
    const QString target = absolute(path);
    const std::optional<QString> disk = co_await readFileAbs(target);
    text = disk.value_or(QString());
  } else {
    relative = engine_.inside(session_, path);
    if (!engine_.rules().mayRead(relative))
      throw EditFailed(relative + QStringLiteral(" is hidden from agents by the agent rules."));
    // A draft wins over the disk, so the agent sees proposed changes that nobody has accepted yet.
    if (const ProposedFilePtr* f = engine_.drafts().find(relative)) {
      text = (*f)->draft;
    } else {
      const std::optional<QString> disk = co_await engine_.functions().read(relative);
      if (!guard) co_return QString();
      text = disk.value_or(QString());
    }
    // The whole text is remembered even when only a few lines are returned, because write compares
    // it with the whole draft.
    session_.lastRead.insert(relative, text);
  }
  // Splitting an empty text still gives one empty line, so count is at least 1 and the clamps
  // below have a valid range.
  const QStringList lines = text.split('\n');
  const int count = int(lines.size());
  const int first = std::clamp(line.value_or(1), 1, count);
  const int last = limit ? std::clamp(first + *limit - 1, first, count) : count;
  if (!session_.direct) {
    AgentPresence& p = engine_.presence(relative, session_.agent->id);
    p.read = LineRange{first, last};
    p.edited.reset();
    p.line = first;
    p.column = 1;
    p.activity = QStringLiteral("reading");
    session_.status = QStringLiteral("Reading ") + relative;
    engine_.notify();
  }
  lastRange_ = LineRange{first, last};
  co_return lines.mid(first - 1, last - first + 1).join('\n');
}

QCoro::Task<void> EngineHost::writeFile(QString path, QString content) {
  if (session_.direct) {
    const QString target = absolute(path);
    co_await writeFileAbs(target, content);
    co_return;
  }
  // Ignores the current text, so write gets true for wholeFile and refuses when the agent's
  // knowledge of the draft is out of date.
  const Change whole = [content](const std::optional<QString>&) { return content; };
  co_await write(path, whole, true);
}

QCoro::Task<void> EngineHost::editFile(QString path, QString oldText, QString newText, bool replaceAll) {
  // Captures by copy, since write may call it several times, after suspensions. Throwing here ends
  // the edit before anything is stored.
  const Change change = [=](const std::optional<QString>& current) -> QString {
    if (!current) {
      // An empty old text creates a file that doesn't exist yet.
      if (oldText.isEmpty()) return newText;
      throw EditFailed(path + QStringLiteral(" does not exist. Use write_file to create it."));
    }
    // An empty old text would match at every position, so in an existing file it counts as not
    // found. The count includes overlaps: "aa" is in "aaa" twice, which is refused without
    // replaceAll.
    const qsizetype n = oldText.isEmpty() ? 0 : current->count(oldText);
    if (n == 0)
      throw EditFailed(
          QStringLiteral("old_string was not found in ") + path +
          QStringLiteral(". Read the file again: another agent or the person may have changed it."));
    if (n > 1 && !replaceAll)
      throw EditFailed(QStringLiteral("old_string is in ") + path + ' ' + QString::number(n) +
                       QStringLiteral(" times. Give more context or set replace_all."));
    QString out = *current;
    if (replaceAll) return out.replace(oldText, newText);
    return out.replace(out.indexOf(oldText), oldText.size(), newText);
  };
  if (session_.direct) {
    const QString target = absolute(path);
    const std::optional<QString> disk = co_await readFileAbs(target);
    // The change runs before the file is written, so a failed match leaves the disk as it was.
    const QString result = change(disk);
    co_await writeFileAbs(target, result);
    co_return;
  }
  co_await write(path, change, false);
}

// Each pass fetches the draft, applies the change and tries to claim the lines it touches. It
// stores the result when the claim is granted, and otherwise waits and starts over.
QCoro::Task<void> EngineHost::write(QString path, Change change, bool wholeFile) {
  QPointer<AgentEngine> guard(&engine_);
  const QString relative = engine_.inside(session_, path);
  if (!engine_.mayWrite(session_, relative))
    throw EditFailed(relative + QStringLiteral(" is off-limits to agents by the agent rules."));
  // Set once, outside the loop, so that repeated waits share one time limit.
  const qint64 deadline = Clock::nowMs() + AgentEngine::kWriteWaitMs;
  std::optional<QString> seen;
  std::shared_ptr<AgentStep> waitNote;
  const QString me = session_.agent->id;
  while (true) {
    ProposedFilePtr file = co_await engine_.draft(relative);
    if (!guard) co_return;
    // A whole-file text was composed against the first draft seen, so storing it over a newer one
    // would wipe out the other's work. An edit needs no such check, as its change is matched
    // against the current draft.
    if (wholeFile && seen && file->draft != *seen)
      throw EditFailed(relative +
                       QStringLiteral(" changed while you waited for its lines. Read it again and make "
                                      "your change with edit_file."));
    // First pass only. If the agent has read the file, any difference from that text makes it
    // stale; if it never has, only lines written by another author do.
    if (wholeFile && !seen) {
      bool others = false;
      for (const auto& a : file->lineAuthors)
        if (a && *a != me) others = true;
      const auto last = session_.lastRead.constFind(relative);
      const bool stale = last != session_.lastRead.constEnd() ? *last != file->draft : others;
      if (stale)
        throw EditFailed(relative + QStringLiteral(" has changes you haven't read") +
                         (others ? QStringLiteral(" (another agent is editing it)") : QString()) +
                         QStringLiteral(". Read it again and make your change with edit_file."));
    }
    if (!seen) seen = file->draft;
    std::optional<QString> current = file->draft;
    // A new file that is still empty counts as missing, so editFile can fill it with an empty old
    // text.
    if (file->isNew && file->draft.isEmpty()) current.reset();
    const QString result = change(current);
    const AgentEngine::Credit credit = AgentEngine::credit(*file, result, me);
    std::optional<LineClaim> held;
    // Without a changed range there is nothing to claim. A returned value is the claim of someone
    // else that stands in the way.
    if (credit.first) held = engine_.claim(session_, relative, *credit.first, *credit.last);
    if (!held) {
      if (waitNote) waitNote->text = QStringLiteral("Waited for lines of ") + relative;
      // Nothing suspends between getting the draft and this store, so no other coroutine on this
      // thread can change it in between.
      file->draft = result;
      file->lineAuthors = credit.authors;
      // The agent knows its own result, so its next whole-file write isn't taken for stale.
      session_.lastRead.insert(relative, result);
      AgentPresence& p = engine_.presence(relative, me);
      p.activity = QStringLiteral("editing");
      p.read.reset();
      if (credit.first) {
        p.edited = LineRange{*credit.first, *credit.last};
        p.line = *credit.last;
        // The 1-based column just past the last changed line's end: 12 characters give column 13.
        p.column = int(result.split('\n').value(*credit.last - 1).size()) + 1;
      }
      // The first write of a set puts it into the transcript; later ones add their files to the
      // same item.
      if (!session_.changes) {
        session_.changes = std::make_shared<AgentChangeSet>();
        session_.items.append(session_.changes);
      }
      if (!session_.changes->files.contains(file)) session_.changes->files.append(file);
      session_.status = QStringLiteral("Editing ") + relative;
      if (engine_.mode() == AgentMode::auto_) {
        co_await engine_.decide(file, ChangeState::accepted);
        if (!guard) co_return;
      }
      engine_.notify();
      co_return;
    }
    // Lines held by the person fail at once instead of waiting.
    if (held->agent == QLatin1String("person"))
      throw EditFailed(
          QStringLiteral("The person is typing in lines ") + dash(held->from, held->to) +
          QStringLiteral(" of ") + relative +
          QStringLiteral(". Leave those lines for now: work elsewhere, or read the file again in a little "
                         "while."));
    const QString holder = engine_.agent(held->agent)->name;
    const qint64 left = deadline - Clock::nowMs();
    if (left <= 0)
      throw EditFailed(holder + QStringLiteral(" still holds lines ") + dash(held->from, held->to) +
                       QStringLiteral(" of ") + relative +
                       QStringLiteral(". Work elsewhere, or ask it with ask_agent."));
    // One note serves the whole wait, however many passes it takes; it is reworded once the write
    // goes through.
    if (!waitNote) {
      waitNote = std::make_shared<AgentStep>();
      waitNote->icon = QStringLiteral("hourglass");
      waitNote->text = QStringLiteral("Waiting for ") + holder + QStringLiteral(" on lines ") +
                       dash(held->from, held->to) + QStringLiteral(" of ") + relative;
      session_.items.append(waitNote);
    }
    session_.status = QStringLiteral("Waiting for ") + holder;
    engine_.presence(relative, me).activity = QStringLiteral("waiting");
    engine_.notify();
    // Wakes on a change of claims or when the time is up. Either way the next pass checks
    // everything again, and the deadline is tested only if the lines are still held.
    co_await engine_.claimsChangeOrTimeout(left);
    if (!guard) co_return;
  }
}

// Paths are judged before the command, and one refused path denies the whole request even if its
// command would be allowed. No value means the rules have no verdict.
std::optional<RuleAnswer> EngineHost::ruleFor(const PermissionRequest& request) {
  for (const QString& p : request.paths) {
    QString relative;
    try {
      relative = engine_.inside(session_, p);
    } catch (const EditFailed&) {
      // A path outside the session's folder is a refusal, not an error for the caller.
      return RuleAnswer::deny;
    }
    // Kinds other than "edit" need only the right to read.
    const bool ok = request.kind == QLatin1String("edit") ? engine_.mayWrite(session_, relative)
                                                          : engine_.rules().mayRead(relative);
    if (!ok) return RuleAnswer::deny;
  }
  if (!request.command) return std::nullopt;
  return judge(*request.command);
}

// The callback resolves a file name to its path inside the session's folder, or to none when it
// lies outside.
std::optional<RuleAnswer> EngineHost::judge(const QString& line) const {
  return engine_.rules().forCommand(line, [this](const QString& name) -> std::optional<QString> {
    try {
      return engine_.inside(session_, name);
    } catch (const EditFailed&) {
      return std::nullopt;
    }
  });
}

QCoro::Task<std::optional<PermissionAnswer>> EngineHost::requestPermission(PermissionRequest request) {
  const std::optional<RuleAnswer> rule = ruleFor(request);
  if (rule == RuleAnswer::deny) {
    step(QStringLiteral("blocked"),
         QStringLiteral("Agent rules refused: ") + request.command.value_or(request.title));
    engine_.notify();
    co_return PermissionAnswer::deny;
  }
  // In auto mode a missing verdict is a yes, but a rule that says ask still brings the request to
  // the person.
  if (rule == RuleAnswer::allow || (engine_.mode() == AgentMode::auto_ && rule != RuleAnswer::ask))
    co_return PermissionAnswer::allowOnce;
  auto item = std::make_shared<AgentPermission>();
  item->command = request.command.value_or(request.title);
  item->reason = request.reason;
  item->title = request.title;
  item->kind = request.kind;
  item->diffs = request.diffs;
  session_.items.append(item);
  session_.status = QStringLiteral("Waiting for you");
  asynckit::SharedCompletion<std::optional<PermissionAnswer>> done;
  // Registered before the notification, so an answer given as soon as the item shows finds its
  // completion.
  engine_.registerPermission(&session_, item.get(), done);
  engine_.notify();
  co_return co_await done.wait();
}

QCoro::Task<AskAnswer> EngineHost::askPerson(QList<AskQuestion> questions) {
  // Without questions nothing could be answered, so no item is shown and the caller doesn't wait.
  if (questions.isEmpty()) co_return AskAnswer{};
  auto item = std::make_shared<AgentQuestion>();
  item->questions = questions;
  session_.items.append(item);
  session_.status = QStringLiteral("Waiting for you");
  asynckit::SharedCompletion<AskAnswer> done;
  engine_.registerQuestion(item.get(), done);
  engine_.notify();
  co_return co_await done.wait();
}

std::shared_ptr<CommandRun> EngineHost::startCommand(const QString& command, const QStringList& args) {
  // Each argument stays one word, whatever it holds.
  QStringList words{command};
  for (const QString& a : args) words.append(shellQuote(a));
  // This one line is what the rules judge, the transcript shows and the run gets.
  const QString line = words.join(' ');
  // Asked or not, a denied line never runs.
  if (judge(line) == RuleAnswer::deny) {
    step(QStringLiteral("blocked"), QStringLiteral("Agent rules refused: ") + line);
    engine_.notify();
    throw EditFailed(QStringLiteral("The agent rules refuse to run ") + line + '.');
  }
  auto item = std::make_shared<AgentCommand>();
  item->command = line;
  session_.items.append(item);
  session_.status = QStringLiteral("Running ") + line;
  engine_.notify();
  std::shared_ptr<CommandRun> run = engine_.functions().run(session_.agent->id, line);
  QPointer<AgentEngine> guard(&engine_);
  std::weak_ptr<AgentCommand> weak = item;
  // Holds the run by raw pointer and the item weakly, so the connection keeps neither alive. The
  // run exists whenever this is called, either directly below or from its own signal.
  const auto done = [guard, weak, raw = run.get()] {
    const std::shared_ptr<AgentCommand> command = weak.lock();
    if (!guard || !command) return;
    QString out = raw->output();
    while (!out.isEmpty() && out.back().isSpace()) out.chop(1);
    command->output = out.split('\n');
    command->exitCode = raw->exitCode();
    guard->notify();
  };
  // A run that has already ended may have sent its signal before anything was connected, so its
  // output is collected here.
  if (run->exitCode())
    done();
  else
    QObject::connect(run.get(), &CommandRun::finished, &engine_, done);
  return run;
}

QCoro::Task<CommandResult> EngineHost::runCommand(QString command, QStringList args) {
  // The local pointer keeps the run alive until its result is in.
  std::shared_ptr<CommandRun> run = startCommand(command, args);
  co_return co_await run->result();
}

void EngineHost::emit_(const AgentEvent& event) {
  const QString me = session_.agent->id;
  if (const auto* e = std::get_if<MessageChunk>(&event)) {
    session_.reply += e->text;
    // A chunk extends the last item only if that is a reply. After a tool step it starts a new
    // one, so the transcript keeps the order of text and tools, while session_.reply gathers the
    // whole text.
    if (auto* last =
            session_.items.isEmpty() ? nullptr : dynamic_cast<AgentReply*>(session_.items.last().get()))
      last->text += e->text;
    else {
      auto reply = std::make_shared<AgentReply>();
      reply->text = e->text;
      session_.items.append(reply);
    }
  } else if (const auto* e = std::get_if<ToolStarted>(&event)) {
    step(iconOf(e->kind), e->title, e->id);
    session_.status = e->title;
    if (e->path) {
      try {
        AgentPresence& p = engine_.presence(engine_.inside(session_, *e->path), me);
        if (e->line) p.line = *e->line;
        p.activity = e->kind == QLatin1String("edit") ? QStringLiteral("editing") : QStringLiteral("reading");
      } catch (const EditFailed&) {
      }
    }
  } else if (const auto* e = std::get_if<ToolUpdated>(&event)) {
    // Searches from the newest item back, so the latest step wins if an id occurs twice.
    for (auto it = session_.items.rbegin(); it != session_.items.rend(); ++it)
      if (auto* s = dynamic_cast<AgentStep*>(it->get()); s && s->toolId == e->id) {
        if (e->title) s->text = *e->title;
        break;
      }
    if (e->path) {
      try {
        AgentPresence& p = engine_.presence(engine_.inside(session_, *e->path), me);
        if (e->line) p.line = *e->line;
      } catch (const EditFailed&) {
      }
    }
  } else if (const auto* e = std::get_if<AgentIdentity>(&event)) {
    AgentInfo& a = *session_.agent;
    if (e->version) a.version = e->version;
    if (e->account) a.account = e->account;
    // An empty list keeps the models already known.
    if (e->models && !e->models->isEmpty()) a.models = *e->models;
    if (e->model) session_.model = *e->model;
    a.connection = AgentConnection::connected;
  } else if (const auto* e = std::get_if<UsageUpdate>(&event)) {
    AgentUsage& u = session_.usage;
    // Cost replaces the old value while tokens add up: updates of 100 and 50 input tokens leave
    // 150.
    if (e->cost) u.cost = *e->cost;
    if (e->utilization)
      u.limits.set(e->limit.value_or(QStringLiteral("plan")), {*e->utilization, e->resetsAt});
    u.inputTokens += e->inputTokens.value_or(0);
    u.outputTokens += e->outputTokens.value_or(0);
  } else if (const auto* e = std::get_if<TurnStarted>(&event)) {
    // A turn that begins while the session isn't busy was not started through the engine, which is
    // told to open one.
    if (!session_.busy) engine_.startOutsideTurn(session_, e->prompt);
  } else if (std::get_if<TurnEnded>(&event)) {
    if (session_.turnEnd) {
      // Emptied before completing, so whatever resumes finds no old completion, and a second
      // TurnEnded can't complete it again.
      auto end = std::exchange(session_.turnEnd, nullptr);
      end->complete();
    }
    session_.busy = false;
    bool pending = false;
    for (const AgentItemPtr& i : session_.items)
      if (auto* c = dynamic_cast<AgentChangeSet*>(i.get()))
        for (const ProposedFilePtr& f : c->files)
          if (f->state == ChangeState::pending) pending = true;
    // One undecided file in any change set of the transcript, even from an earlier turn, is enough
    // to ask for a review.
    session_.status = pending ? QStringLiteral("Waiting for review") : QStringLiteral("Done");
    engine_.leave(me);
  }
  engine_.notify();
}

void EngineHost::agentStopped() { engine_.sessionStopped(session_); }
