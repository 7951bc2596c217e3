/*
 * Runs the readiness assessment on what the scanner returns and turns its findings into cards on
 * the task board, with proposed file changes where the fix can be written directly. run() rescans
 * and assesses, fix() creates or reuses a card for one finding, and manifestChanged() repeats
 * refreshAgentsMd() to keep the AGENTS.md section current. They share the last facts and the last
 * assessment. Scans and proposals suspend, and this object may be destroyed meanwhile, so code
 * that touches members afterwards first checks a QPointer to it.
 */
#include "agents/readiness_check.h"

#include <QPointer>

#include "agents/engine.h"
#include "agents/safety_net.h"
#include "agents/tasks.h"

namespace {

const QString kAgentsMd = QStringLiteral("AGENTS.md");

const QString* textOf(const ProjectFacts& facts, const QString& name) {
  for (const auto& [file, text] : facts.texts)
    if (file == name) return &text;
  return nullptr;
}

// Copies the text and keeps a missing file apart from an empty one, in the form that
// AgentsMd::update takes.
std::optional<QString> optionalText(const ProjectFacts& facts, const QString& name) {
  const QString* t = textOf(facts, name);
  return t ? std::optional<QString>(*t) : std::nullopt;
}

}  // namespace

ReadinessCheck::ReadinessCheck(TaskBoard& tasks, Scanner scanner, QObject* parent)
    : Notifier(parent), tasks_(tasks), scanner_(std::move(scanner)) {}

ReadinessCheck::~ReadinessCheck() = default;

// Stores the facts and tells listeners, but doesn't assess them; the last assessment stays until
// run() or a refresh replaces it.
void ReadinessCheck::setFacts(ProjectFacts facts) {
  facts_ = std::move(facts);
  notify();
}

// Scans just when no facts are stored. If this object is gone after the scan, the caller still
// gets the facts, but nothing is stored.
QCoro::Task<ProjectFacts> ReadinessCheck::currentFacts() {
  if (facts_) co_return *facts_;
  QPointer<ReadinessCheck> self(this);
  ProjectFacts facts = co_await scanner_();
  if (self) setFacts(facts);
  co_return facts;
}

// Scans again even when facts are stored. Listeners are told twice, once when the check becomes
// busy and once when it ends.
QCoro::Task<Readiness> ReadinessCheck::run() {
  QPointer<ReadinessCheck> self(this);
  busy_ = true;
  notify();
  std::optional<Readiness> result;
  // The error is held back so that busy_ is cleared and listeners are told before it reaches the
  // caller; otherwise the check would stay busy after a failed scan.
  std::exception_ptr failure;
  try {
    ProjectFacts facts = co_await scanner_();
    if (self) {
      facts_ = facts;
      result = assess(facts);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // No member may be touched here. The caller gets the scan's own error if there was one, and
  // otherwise this one, as there is no result to return.
  if (!self) {
    if (failure) std::rethrow_exception(failure);
    throw std::runtime_error("The project check ended with its window");
  }
  busy_ = false;
  // After a failed scan the previous assessment stays in place.
  if (result) readiness_ = result;
  notify();
  if (failure) std::rethrow_exception(failure);
  // The result is set here: a failure was rethrown above, and a destroyed object has already left
  // the function.
  Readiness out = *result;
  co_return out;
}

// A card belongs to a finding through its source text. Finished cards are passed over, so a
// finding that comes back gets a new card. The pointer is not owning, so callers take a shared one
// with keep() before they suspend.
AgentTask* ReadinessCheck::cardFor(const Finding& finding) const {
  const QString source = QStringLiteral("readiness:") + finding.id;
  for (const std::shared_ptr<AgentTask>& task : tasks_.tasks())
    if (task->source == source && task->column != TaskColumn::done) return task.get();
  return nullptr;
}

// The source must be built just as in cardFor(), or the card would never be found again. An empty
// goal is replaced by the title.
AgentTask& ReadinessCheck::_card(const Finding& finding, const QString& title, const QString& goal) {
  return tasks_.create(goal.isEmpty() ? title : goal, QStringLiteral("readiness:") + finding.id, title);
}

// Sends a card straight to review, as its changes are already written. Call it after the last
// proposal, because the number of changed files is taken from the list at this point.
std::shared_ptr<AgentTask> ReadinessCheck::_ready(AgentTask& card) {
  card.agent = QStringLiteral("velmora");
  card.column = TaskColumn::review;
  card.filesChanged = int(card.proposed.size());
  tasks_.changed();
  return tasks_.keep(card);
}

// Holds the card by shared pointer, so it survives the wait, and touches no member of this object
// afterwards.
QCoro::Task<void> ReadinessCheck::propose(std::shared_ptr<AgentTask> card, QString path, QString text) {
  ProposedFilePtr file = co_await tasks_.agents().propose(path, text);
  card->proposed.append(file);
}

QStringList ReadinessCheck::_defaultIgnores(const std::optional<QString>& language) {
  // The order matters: in a .gitignore a later pattern wins, so the exception for .env.example
  // must follow ".env.*".
  QStringList lines = {".DS_Store", ".env", ".env.*", "!.env.example"};
  // The names compared below must be spelled as detectCommands() returns them. An unset or other
  // language gets the general build folders.
  const QString l = language.value_or(QString());
  if (l == QLatin1String("TypeScript") || l == QLatin1String("JavaScript"))
    lines << "node_modules/"
          << "dist/"
          << "coverage/";
  else if (l == QLatin1String("Dart") || l == QLatin1String("Dart (Flutter)"))
    lines << ".dart_tool/"
          << "build/";
  else if (l == QLatin1String("Python"))
    lines << "__pycache__/"
          << ".venv/"
          << "*.pyc";
  else if (l == QLatin1String("Rust"))
    lines << "target/";
  else if (l == QLatin1String("Go"))
    lines << "/bin/";
  else
    lines << "build/"
          << "dist/";
  return lines;
}

// An open card for the finding is returned as it is, so asking twice doesn't create a duplicate.
// The result is null when this object disappears during the scan.
QCoro::Task<std::shared_ptr<AgentTask>> ReadinessCheck::fix(Finding finding) {
  if (AgentTask* open = cardFor(finding)) co_return tasks_.keep(*open);
  QPointer<ReadinessCheck> self(this);
  std::optional<ProjectFacts> stored = facts_;
  if (!stored) {
    ProjectFacts scanned = co_await scanner_();
    if (!self) co_return std::shared_ptr<AgentTask>();
    stored = std::move(scanned);
  }
  // Works on a copy, since facts_ can be replaced or reset while the proposals below are awaited.
  const ProjectFacts facts = *stored;
  const ProjectCommands commands = detectCommands(facts);

  switch (finding.fix) {
    case FixKind::writeInstructions: {
      const std::optional<QString> agents = optionalText(facts, kAgentsMd);
      std::shared_ptr<AgentTask> card = tasks_.keep(
          _card(finding, agents ? QStringLiteral("Update AGENTS.md") : QStringLiteral("Write AGENTS.md"),
                QStringLiteral(
                    "Velmora wrote the commands, folders and conventions it found. Edit the hand-written "
                    "parts freely; Velmora only keeps its own section up to date.")));
      const QString updated = AgentsMd::update(agents, facts, commands);
      {
        QCoro::Task<void> step = propose(card, kAgentsMd, updated);
        co_await std::move(step);
      }
      if (!self) co_return card;
      for (const QString name : {QStringLiteral("CLAUDE.md"), QStringLiteral("GEMINI.md")}) {
        const QString* old = textOf(facts, name);
        // A file that already mentions AGENTS.md is left alone. Other text is kept below an
        // "@AGENTS.md" import line, and a missing or blank file gets a short pointer.
        if (old && old->contains(kAgentsMd)) continue;
        const QString text =
            old && !old->trimmed().isEmpty()
                ? QStringLiteral("@AGENTS.md\n\n") + *old
                : QStringLiteral("See AGENTS.md for this project's instructions.\n\n@AGENTS.md\n");
        {
          QCoro::Task<void> step = propose(card, name, text);
          co_await std::move(step);
        }
        if (!self) co_return card;
      }
      co_return _ready(*card);
    }
    case FixKind::safetyNet: {
      // "src/agents" becomes "src/agents/"; without a path the safety net is for the whole
      // project.
      const QString place = finding.path ? *finding.path + u'/' : QStringLiteral("this project");
      AgentTask& card =
          _card(finding, QStringLiteral("Add a safety net for ") + place, SafetyNets::goal(place, commands));
      card.afterAccept.append(QStringLiteral("safetynet:") + finding.path.value_or(QString()));
      tasks_.changed();
      co_return tasks_.keep(card);
    }
    case FixKind::task:
    case FixKind::none: {
      // The ids are those that assess() gives its findings; for others the title serves as the
      // goal.
      QString goal;
      if (finding.id == QLatin1String("build"))
        goal = QStringLiteral(
            "Work out how to build this project and add the command to the commands in AGENTS.md (outside "
            "Velmora's section).");
      else if (finding.id == QLatin1String("tests"))
        goal = QStringLiteral(
            "Work out how to run this project's tests and add the command to AGENTS.md (outside Velmora's "
            "section).");
      else if (finding.id == QLatin1String("format"))
        goal = QStringLiteral("Set up the usual formatter for ") +
               commands.language.value_or("this project") +
               QStringLiteral(
                   " with its default settings, and add the command to AGENTS.md. Don't reformat "
                   "existing files yet.");
      else
        goal = finding.title;
      AgentTask& card = _card(finding, finding.title, goal);
      tasks_.changed();
      co_return tasks_.keep(card);
    }
    case FixKind::ignore:
    case FixKind::untrack: {
      const bool untrack = finding.fix == FixKind::untrack;
      const QString path = finding.path.value_or(QString());
      const QString title = untrack           ? QStringLiteral("Stop tracking ") + path
                            : !path.isEmpty() ? QStringLiteral("Ignore ") + path
                                              : QStringLiteral("Add a .gitignore");
      std::shared_ptr<AgentTask> card = tasks_.keep(_card(finding, title, QString()));
      const QString* ignore = textOf(facts, QStringLiteral(".gitignore"));
      // The defaults are used just when there is no .gitignore; an existing one keeps its entries.
      QStringList lines = ignore ? ignore->split(u'\n') : _defaultIgnores(commands.language);
      // Splitting a text that ends in a newline leaves an empty last item, which would put a blank
      // line before the new entry.
      lines.removeAll(QString());
      // An untrack finding carries a plain path and an ignore finding a finished pattern:
      // "config/.env" becomes "/config/.env", while "/build/" is used as it is.
      const QString entry = untrack ? u'/' + path : path;
      if (!entry.isEmpty() && !lines.contains(entry)) lines.append(entry);
      {
        QCoro::Task<void> step = propose(card, QStringLiteral(".gitignore"), lines.join(u'\n') + u'\n');
        co_await std::move(step);
      }
      if (!self) co_return card;
      // An ignore entry has no effect on a file git already tracks, so the card also carries a
      // marker naming the path to untrack.
      if (untrack) {
        card->afterAccept.append(QStringLiteral("untrack:") + path);
        tasks_.trust().own(TaskBoard::markerEntry(*card, card->afterAccept.last()));
      }
      co_return _ready(*card);
    }
  }
  co_return std::shared_ptr<AgentTask>();
}

// Calls that arrive during a refresh don't start a second one but ask for one more round: three
// saves during one scan lead to a single further scan.
QCoro::Task<void> ReadinessCheck::manifestChanged() {
  if (manifestRunning_) {
    manifestAgain_ = true;
    co_return;
  }
  QPointer<ReadinessCheck> self(this);
  manifestRunning_ = true;
  // A failing rescan ends the round; the next save starts a new one.
  struct Done {
    // Clears both flags on every way out, exceptions included, and holds a QPointer because the
    // object may be gone by then.
    QPointer<ReadinessCheck> check;
    ~Done() {
      if (check) check->manifestRunning_ = check->manifestAgain_ = false;
    }
  } done{self};
  do {
    // Cleared before the wait, so that a call made during the refresh is noticed by the loop
    // condition.
    manifestAgain_ = false;
    co_await refreshAgentsMd();
    if (!self) co_return;
  } while (manifestAgain_);
}

QCoro::Task<void> ReadinessCheck::refreshAgentsMd() {
  QPointer<ReadinessCheck> self(this);
  ProjectFacts facts = co_await scanner_();
  if (!self) co_return;
  facts_ = facts;
  const std::optional<QString> current = optionalText(facts, kAgentsMd);
  // A project without the section is not given one unasked; just the stored facts are renewed.
  if (!current || !current->contains(AgentsMd::kStart)) {
    notify();
    co_return;
  }
  const QString updated = AgentsMd::update(current, facts, detectCommands(facts));
  readiness_ = assess(facts);
  notify();
  if (updated == *current) co_return;
  // The id alone is enough for cardFor() and _card(); the loop fills in the rest when the
  // assessment has such a finding.
  Finding instructions;
  instructions.id = QStringLiteral("instructions");
  for (const Finding& f : readiness_->findings)
    if (f.id == instructions.id) instructions = f;
  if (AgentTask* open = cardFor(instructions)) {
    std::shared_ptr<AgentTask> card = tasks_.keep(*open);
    // Replaces the open card's earlier AGENTS.md proposal instead of adding a second, and leaves
    // its proposals for other files alone.
    card->proposed.removeIf([](const ProposedFilePtr& p) { return p->path == kAgentsMd; });
    {
      QCoro::Task<void> step = propose(card, kAgentsMd, updated);
      co_await std::move(step);
    }
    if (!self) co_return;
    tasks_.changed();
    co_return;
  }
  std::shared_ptr<AgentTask> card = tasks_.keep(
      _card(instructions, QStringLiteral("Update AGENTS.md"),
            QStringLiteral(
                "The project's commands or folders changed, so Velmora updated its section of AGENTS.md.")));
  {
    QCoro::Task<void> step = propose(card, kAgentsMd, updated);
    co_await std::move(step);
  }
  if (!self) co_return;
  _ready(*card);
}

// Dropping the facts makes the next currentFacts() or fix() that needs them scan again.
void ReadinessCheck::reset() {
  readiness_.reset();
  facts_.reset();
  notify();
}
