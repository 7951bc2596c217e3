// Custom agents, installing the agents' tools, and the project's agent rules
// with what they propose to the agent tools' own settings.
#include <QCryptographicHash>
#include <QPointer>
#include <QTimer>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "agents/transport.h"
#include "asynckit/async.h"
#include "core/log.h"
#include "core/user_error.h"
#include "state/settings.h"
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_manager.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

// The path is relative to the workspace root. Loading, confirming and saving each join it to the
// root of the workspace they started with.
const QString AppState::kAgentRulesFile = QStringLiteral(".velmora/agents.json");

namespace {

const char* const kNodeSite = "https://nodejs.org/en/download";
// Changes to the trust state that come within this many milliseconds of the first one share a
// single notice; see askTrust.
constexpr int kTrustAskDelayMs = 300;

// Existing "\r\n" pairs are reduced to "\n" first, otherwise the second pass would double their
// carriage return: "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n". A terminal needs the "\r" to
// start the next line at the left edge.
QString crlf(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\n', QStringLiteral("\r\n"));
  return text;
}

// Keeps the order of the first list and appends what it lacks: [a, b] with [b, c] gives [a, b, c].
// Nothing is taken out, which is what lets an unconfirmed rules file extend the defaults without
// weakening them.
QStringList unionOf(QStringList first, const QStringList& more) {
  for (const QString& item : more)
    if (!first.contains(item)) first.append(item);
  return first;
}

// A settings file of an agent tool as an object; anything else counts as empty.
QCoro::Task<JsonNode> settingsObject(std::shared_ptr<WorkspaceFs> from, QString abs) {
  try {
    if (!(co_await from->exists(abs))) co_return JsonNode::object();
    const QString text = co_await from->readText(abs);
    const std::optional<JsonNode> doc = parseJsonOrdered(text);
    if (doc && doc->isObject()) {
      const JsonNode object = *doc;
      co_return object;
    }
  } catch (const std::exception&) {
  }
  co_return JsonNode::object();
}

}  // namespace

// Decodes the stored list anew on every call, so the result is a snapshot that does not follow
// later additions or removals.
QList<CustomAgent> AppState::customAgents() const { return CustomAgent::decode(settings.customAgents()); }

// Stores the agent first, then puts it in the engine's catalogue and looks for its command. The
// caller expects a value, so a window that closes during a wait ends in a UserError and not in an
// empty result.
QCoro::Task<AgentInfo> AppState::addCustomAgent(CustomAgent agent) {
  // Turns null when this object is destroyed. Each co_await can let that happen, so members are
  // touched again only after a check.
  QPointer<AppState> self(this);
  CustomAgentBook book(settings, settings.credentials());
  QCoro::Task<QList<CustomAgent>> adding = book.add(agent);
  co_await std::move(adding);
  if (!self) throw UserError(QStringLiteral("The window is gone"));
  AgentEngine& engine = agents();
  const QString id = agent.id();
  // An entry already under this id goes first, so the new one starts from toInfo() alone.
  engine.removeAgent(id);
  engine.putAgent(agent.toInfo());
  log_.info(QStringLiteral("agents"), QStringLiteral("Added ") + agent.name + QStringLiteral(": ") + agent.command);
  co_await engine.detect();
  if (!self) throw UserError(QStringLiteral("The window is gone"));
  const std::shared_ptr<AgentInfo> entry = engine.agent(id);
  // An agent whose command was not found stays in the catalogue, but the person's current agent
  // remains selected.
  if (entry->connection != AgentConnection::notInstalled) engine.select(id);
  notify();
  // A copy: the coroutine's return takes its value over, and the entry stays in the catalogue.
  const AgentInfo added = *entry;
  co_return added;
}

QCoro::Task<void> AppState::removeCustomAgent(QString id) {
  QPointer<AppState> self(this);
  CustomAgentBook book(settings, settings.credentials());
  QCoro::Task<QList<CustomAgent>> removing = book.remove(id);
  co_await std::move(removing);
  if (!self) co_return;
  AgentEngine& engine = agents();
  // Has to be read before removeAgent(), after which the active id may no longer tell.
  const bool wasActive = engine.activeId() == id;
  engine.removeAgent(id);
  // The choice moves to the first agent that is left; with an empty catalogue nothing is selected.
  if (wasActive && !engine.agents().isEmpty()) engine.select(engine.agents().first()->id);
  asynckit::detach(engine.detect(), QStringLiteral("agent detection"));
  notify();
}

// Detects, picks a plan, runs its command and detects again, telling of the progress in the
// agent's terminal tab. Without a plan for this agent it ends silently, before any tab or dock is
// opened.
QCoro::Task<void> AppState::installAgent(AgentInfo info) {
  QPointer<AppState> self(this);
  AgentEngine& engine = agents();
  // The engine is held by reference across the waits, so it gets a guard of its own beside the
  // window's.
  QPointer<AgentEngine> guard(&engine);
  // Refreshes what the engine knows of the machine, such as hasNpm, before the plan is chosen and
  // tested against it.
  co_await engine.detect();
  if (!self || !guard) co_return;
  const std::optional<InstallPlan> plan = engine.installPlanFor(info);
  if (!plan) co_return;
  std::shared_ptr<TerminalSession> tab;
  if (terminals) tab = terminals->agentTerminal(info.id, info.name);
  toggleDock(DockSide::bottom, true);
  // The closure shares ownership of the session, which keeps it alive for the whole install.
  // Without a terminal manager the tab is null and this writes nothing; the log and the toast
  // still report.
  const auto show = [tab](const QString& text) {
    if (tab && tab->terminal) tab->terminal->write(text);
  };
  // Stops before the command runs, since an npm plan could end only in a shell error that says
  // less than this text.
  if (plan->needsNpm && !engine.hasNpm) {
    const QString needs = QStringLiteral("needs Node.js (npm), which isn't installed or isn't on your PATH");
    show(QStringLiteral("\x1b[33m") + info.name + u' ' + needs + QStringLiteral(".\x1b[0m\r\n"));
    show(QStringLiteral("Install Node.js from ") + QLatin1String(kNodeSite) +
         QStringLiteral(" (or with Homebrew: brew install node), then press Install again.\r\n"));
    log_.warn(QStringLiteral("agents"), QStringLiteral("Not installing ") + info.name + QStringLiteral(": it ") + needs);
    toast(info.name + u' ' + needs + QStringLiteral(". Install Node.js from ") + QLatin1String(kNodeSite) +
          QStringLiteral(", then try again."));
    co_return;
  }
  log_.info(QStringLiteral("agents"), QStringLiteral("Installing ") + info.name + QStringLiteral(": ") + plan->command);
  show(QStringLiteral("\x1b[36m\u276f\x1b[0m ") + plan->command + QStringLiteral("\r\n"));
  // Never the file-system root: a scratch workspace installs from a private folder.
  const QString folder = engine.workFolder();
  // A runner set from outside takes the place of runAgentCommand; both get the same command and
  // folder.
  QCoro::Task<CommandResult> installing =
      installRunner ? installRunner(plan->command, folder) : runAgentCommand(plan->command, folder);
  const CommandResult result = co_await std::move(installing);
  if (!self || !guard) co_return;
  // The output appears in one piece after the command has ended, unlike in agentRun(), which
  // streams it.
  show(crlf(result.output) + QStringLiteral("\r\n"));
  const QString ended =
      QStringLiteral("Installing ") + info.name + QStringLiteral(" exited with code ") + QString::number(result.exitCode);
  if (result.exitCode != 0)
    log_.error(QStringLiteral("agents"), ended);
  else
    log_.info(QStringLiteral("agents"), ended);
  // Clears the earlier state, so the connection shown afterwards comes from the detection that
  // follows and not from before the install.
  engine.agent(info.id)->connection = AgentConnection::notInstalled;
  co_await engine.detect();
  if (!self) co_return;
  toast(result.exitCode != 0 ? info.name + QStringLiteral(" didn't install. See the terminal.")
                             : info.name + QStringLiteral(" is installed. Sign in from the agent picker."));
}

// SHA-256 of the UTF-8 bytes as 64 hex digits. A single changed space gives another hash, so an
// edited rules file counts as unconfirmed again.
QString AppState::rulesHash(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The confirmation belongs to a workspace and a text together: the same rules in another project
// have to be confirmed there too. Without a workspace the answer is no.
bool AppState::rulesConfirmed(const QString& text) const {
  return fs && settings.agentRulesConfirmed(fs->id(), rulesHash(text));
}

void AppState::rememberRulesConfirmed(const QString& text) {
  if (fs) settings.confirmAgentRules(fs->id(), rulesHash(text));
}

// Begins with the default rules and lets the project's file change them as far as it is confirmed.
// Results gather in locals and reach the members after the last wait, so a load given up halfway
// leaves the current rules and flags alone.
QCoro::Task<void> AppState::loadAgentRules() {
  QPointer<AppState> self(this);
  AgentEngine& engine = agents();
  AgentRules rules = AgentRules::defaults();
  bool fromFile = false, unconfirmed = false, broken = false, heldBack = false;
  if (fs) {
    // Keeps the file system alive during the reads and serves as the mark to compare with: if fs
    // differs afterwards, another workspace has opened and this result must not land in it.
    const std::shared_ptr<WorkspaceFs> from = fs;
    const QString abs = from->paths().join(from->root(), kAgentRulesFile);
    try {
      if (co_await from->exists(abs)) {
        const QString text = co_await from->readText(abs);
        if (!self || fs != from) co_return;
        // A parse error leaves for the catch below before fromFile is set, so an unreadable file
        // is recorded as broken and not as present.
        const AgentRules parsed = AgentRules::parse(text);
        fromFile = true;
        if (rulesConfirmed(text)) {
          rules = parsed;
        } else {
          // Until the person says yes to this text, the file may only add
          // protection: its allow list and its check commands wait.
          const AgentRules base = AgentRules::defaults();
          unconfirmed = true;
          // Says whether something is really waiting for a yes. A file with nothing but a deny
          // list is unconfirmed, yet it is fully in force, so it raises no question.
          heldBack = !parsed.allow().isEmpty() || !parsed.checks().isEmpty();
          // With default ask [a] and a file that has ask [a, b] and allow [c], the result asks for
          // a and b, while c is left out. The file's checks are not passed on either.
          rules = AgentRules(base.allow(), unionOf(base.ask(), parsed.ask()), unionOf(base.deny(), parsed.deny()),
                             unionOf(base.hidden(), parsed.hidden()), unionOf(base.readOnly(), parsed.readOnly()));
        }
      }
    } catch (const std::exception&) {
      // Errors from the lookup, the read and the parse all arrive here, possibly after a wait, so
      // the same workspace test is needed before anything is shown.
      if (!self || fs != from) co_return;
      broken = true;
      toast(QStringLiteral(".velmora/agents.json isn't valid JSON: using the default agent rules."));
    }
  }
  hasAgentRulesFile = fromFile;
  agentRulesUnconfirmed = unconfirmed;
  agentRulesBroken_ = broken;
  // The engine gets the rules before notify(), so listeners that read them back see the new ones.
  engine.setRules(rules);
  notify();
  // When the held-back state flips, the remembered question no longer fits and may be asked again.
  // If it stays the same, a reload does not repeat a notice already shown.
  if (heldBack != agentRulesHeldBack_) trustAsked_.clear();
  agentRulesHeldBack_ = heldBack;
  askTrust();
}

// Called after each finished rules load and on each change of the trust record. The first call
// starts the timer and later ones return until it fires; the timer then reads the state of that
// moment.
void AppState::askTrust() {
  if (trustAskPending_) return;
  trustAskPending_ = true;
  // A moment later: the files that load together are asked about together.
  QTimer::singleShot(kTrustAskDelayMs, this, [this] {
    // Lowered first, so a change caused by what follows can start a timer of its own.
    trustAskPending_ = false;
    // Reads tasks_ and not tasks(), because asking must not create the board.
    const QList<TrustEntry> waiting = tasks_ ? tasks_->trust().waiting() : QList<TrustEntry>();
    QStringList whats;
    // Shows the last line of an entry's text: "a\nb" appears as `b`, after what it is and its
    // file.
    for (const TrustEntry& e : waiting) whats.append(e.what + QStringLiteral(" (") + e.file + QStringLiteral(": `") +
                                                     e.text.section(u'\n', -1) + QStringLiteral("`)"));
    // This string identifies the question. It is compared with the last one asked, so an unchanged
    // set of waiting items is not brought up twice.
    const QString asked = (agentRulesHeldBack_ ? QStringLiteral("rules\n") : QString()) + whats.join(u'\n');
    // With nothing left to ask the memory is cleared, so the same items can be asked about if they
    // come back.
    if (!agentRulesHeldBack_ && waiting.isEmpty()) {
      trustAsked_.clear();
      return;
    }
    if (asked == trustAsked_) return;
    trustAsked_ = asked;
    QString text;
    // Past the early return above, an empty list means that the agent rules alone are waiting.
    if (waiting.isEmpty()) {
      text = QStringLiteral(".velmora/agents.json of this project lets commands run without asking or sets the "
                            "check commands. They apply once you trust the file.");
    } else {
      QStringList parts;
      if (agentRulesHeldBack_) parts.append(QStringLiteral("its agent rules (.velmora/agents.json) let commands run "
                                                           "without asking or set the check commands"));
      parts.append(whats.join(QStringLiteral("; ")));
      text = QStringLiteral("This project's files name commands for Velmora to run or git changes to make: ") +
             parts.join(QStringLiteral("; ")) + QStringLiteral(". They apply once you trust the files.");
    }
    // The notice can outlive the window, hence the guarded pointer. The list is captured by value:
    // the button covers the entries named in the notice, not ones that arrived later.
    QPointer<AppState> model(this);
    const bool rules = agentRulesHeldBack_;
    notify(Notice(text, std::nullopt, NoticeKind::warning, NoticeAction(QStringLiteral("Trust"), [model, rules, waiting] {
                    if (!model) return;
                    if (model->tasks_) model->tasks_->trust().trust(waiting);
                    if (rules) asynckit::detach(model->confirmAgentRules(), QStringLiteral("trusting the agent rules"));
                  })));
  });
}

// Remembers the file's current text as confirmed and loads again. That load finds the hash, takes
// the allow list and the checks as well, and lowers the held-back flag.
QCoro::Task<void> AppState::confirmAgentRules() {
  if (!fs) co_return;
  QPointer<AppState> self(this);
  const std::shared_ptr<WorkspaceFs> from = fs;
  const QString abs = from->paths().join(from->root(), kAgentRulesFile);
  if (!(co_await from->exists(abs))) co_return;
  const QString text = co_await from->readText(abs);
  if (!self || fs != from) co_return;
  rememberRulesConfirmed(text);
  co_await loadAgentRules();
}

// Writes the engine's rules to the project file and confirms that text at once, since it comes
// from the app itself. A scratch workspace gets no file.
QCoro::Task<void> AppState::saveAgentRules() {
  if (!fs || fs->isScratch()) co_return;
  QPointer<AppState> self(this);
  AgentEngine& engine = agents();
  const std::shared_ptr<WorkspaceFs> target = fs;
  const QString abs = target->paths().join(target->root(), kAgentRulesFile);
  // A file that did not load is somebody's hand-edited rules: keep it beside the new one.
  if (agentRulesBroken_ && co_await target->exists(abs)) {
    // Copied as bytes, so the backup is exact even where the content is not valid text.
    const QByteArray old = co_await target->readBytes(abs);
    const QString backup = abs + QStringLiteral(".bak");
    // The backup comes before the overwrite: if it fails, the exception leaves with the old file
    // still in place.
    co_await target->writeBytes(backup, old);
    if (!self) co_return;
  }
  const QString text = engine.rules().toJson();
  co_await target->writeText(abs, text);
  if (!self) co_return;
  // The flags describe the workspace open now. If another one opened during the write, the file is
  // saved but its state is not carried over.
  if (fs == target) {
    rememberRulesConfirmed(text);
    hasAgentRulesFile = true;
    agentRulesUnconfirmed = false;
    agentRulesBroken_ = false;
  }
  engine.notify();
  notify();
}

// Merges the rules into both tools' settings and proposes the results on a task card in the review
// column. The returned pointer gives the caller no share in the card's ownership.
QCoro::Task<AgentTask*> AppState::applyAgentRulesToClis() {
  if (!fs) throw UserError(QStringLiteral("No workspace is open"));
  QPointer<AppState> self(this);
  AgentEngine& engine = agents();
  TaskBoard& board = tasks();
  const std::shared_ptr<WorkspaceFs> from = fs;
  const QString claudePath = QStringLiteral(".claude/settings.json");
  const QString geminiPath = QStringLiteral(".gemini/settings.json");
  const QString claudeAbs = from->paths().join(from->root(), claudePath);
  const QString geminiAbs = from->paths().join(from->root(), geminiPath);
  QCoro::Task<JsonNode> readingClaude = settingsObject(from, claudeAbs);
  JsonNode claude = co_await std::move(readingClaude);
  QCoro::Task<JsonNode> readingGemini = settingsObject(from, geminiAbs);
  const JsonNode gemini = co_await std::move(readingGemini);
  if (!self) throw UserError(QStringLiteral("The window is gone"));
  // A reference into the document. It is last read while the merge's arguments are evaluated,
  // before set() replaces the node it points to.
  const JsonNode& permissions = claude[QStringLiteral("permissions")];
  // A missing or null entry counts as an empty object below. Any other type, such as a list, stops
  // here before a card exists, because merging would discard it.
  if (!permissions.isNull() && !permissions.isObject())
    throw UserError(QStringLiteral("The \"permissions\" of .claude/settings.json is not an object"));
  claude.set(QStringLiteral("permissions"),
             mergeSettings(permissions.isObject() ? permissions : JsonNode::object(), engine.rules().claudePermissions()));
  // Here the whole document is merged, while above only the "permissions" key is.
  const JsonNode geminiNext = mergeSettings(gemini, engine.rules().geminiSettings());
  AgentTask& card = board.create(
      QStringLiteral("Velmora wrote the project's agent rules into Claude Code's and Gemini CLI's own project "
                     "settings, so they hold outside Velmora too. Codex has no project setting for commands; "
                     "Velmora applies the rules to it while it drives it."),
      QStringLiteral("rules"), QStringLiteral("Apply the agent rules to each CLI"));
  // Shared ownership keeps the card valid over the two waits below, whatever the board does with
  // its list meanwhile.
  const std::shared_ptr<AgentTask> kept = board.keep(card);
  const QString claudeText = writeJson(claude, {.indent = 2}) + u'\n';
  const QString geminiText = writeJson(geminiNext, {.indent = 2}) + u'\n';
  QCoro::Task<ProposedFilePtr> proposingClaude = engine.propose(claudePath, claudeText);
  ProposedFilePtr first = co_await std::move(proposingClaude);
  if (!self) throw UserError(QStringLiteral("The window is gone"));
  QCoro::Task<ProposedFilePtr> proposingGemini = engine.propose(geminiPath, geminiText);
  ProposedFilePtr second = co_await std::move(proposingGemini);
  if (!self) throw UserError(QStringLiteral("The window is gone"));
  // Both proposals exist by now, so the card receives them together.
  kept->proposed.append(first);
  kept->proposed.append(second);
  kept->agent = QStringLiteral("velmora");
  kept->filesChanged = 2;
  board.move(*kept, TaskColumn::review);
  board.changed();
  co_return kept.get();
}
