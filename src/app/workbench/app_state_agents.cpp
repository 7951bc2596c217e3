// The agent components of a window: each made on its first read and handed
// the workspace, the terminals and git as functions.
#include <QPointer>
#include <QRegularExpression>

#include "agents/engine.h"
#include "agents/gate.h"
#include "agents/mcp_server.h"
#include "agents/merge.h"
#include "agents/plans.h"
#include "agents/project_map.h"
#include "agents/prompts.h"
#include "agents/pocket_inbox.h"
#include "agents/readiness.h"
#include "agents/readiness_check.h"
#include "agents/readiness_scan_io.h"
#include "agents/safety_net.h"
#include "agents/second_opinion.h"
#include "agents/tasks.h"
#include "agents/transport.h"
#include "agents/usage.h"
#include "account/account_platform_io.h"
#include "account/account_service.h"
#include "asynckit/async.h"
#include "core/log.h"
#include "core/user_error.h"
#include "git/git_backend.h"
#include "state/settings.h"
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_manager.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

// The streamed chunks of agentRun() pass through here; line ends that are already "\r\n" come out
// unchanged.
QString crlf(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\n', QStringLiteral("\r\n"));
  return text;
}

}  // namespace

// Makes the engine on the first call, then fills its catalogue, starts detection and loads the
// rules. The other components build on it, so reading any of them creates the engine first.
AgentEngine& AppState::agents() {
  if (agents_) return *agents_;
  AgentEngine::Functions f;
  // The engine has no file or process access through these but the window's own: paths are
  // resolved by agentPath() against the open workspace.
  f.read = [this](QString path) { return agentRead(std::move(path)); };
  f.write = [this](QString path, QString text) { return agentWrite(std::move(path), std::move(text)); };
  f.delete_ = [this](QString path) { return agentDelete(std::move(path)); };
  f.run = [this](QString agentId, QString line) { return agentRun(std::move(agentId), std::move(line)); };
  f.mcp = [this](QString session) { return agentMcp(std::move(session)); };
  // Set before the rest of the setup, because loadAgentRules() below calls agents() itself and has
  // to find the engine already made.
  agents_ = std::make_unique<AgentEngine>(std::move(f));
  AgentEngine& engine = *agents_;
  engine.setReloadTabs([this](QStringList paths) { return reloadTabs(std::move(paths)); });
  if (terminals)
    engine.setCliTerminals([this](AgentInfo agent, CliLaunch launch, QString cwd) {
      return openCliTerminal(std::move(agent), std::move(launch), std::move(cwd));
    });
  // Only the stored choice; detection runs once below, and again when a workspace opens.
  const AgentLaunch launch =
      settings.agentLaunch() == QLatin1String("acp") ? AgentLaunch::acp : AgentLaunch::terminal;
  for (const auto& agent : engine.agents()) agent->launch = launch;
  // Puts the custom agents in at once, without their environment values, so they are listed before
  // the credential store has answered.
  for (const CustomAgent& custom : CustomAgent::decode(settings.customAgents())) engine.putAgent(custom.toInfo());
#ifdef Q_OS_WIN
  engine.windows = true;
#endif
  connect(&engine, &Notifier::changed, this, [this] { notify(); });
  // The environment values of custom agents wait in the credential store.
  QPointer<AppState> self(this);
  // The pointer is handed over as a parameter and not captured: parameters are copied into the
  // coroutine's frame, while this temporary closure is gone as soon as the statement ends.
  asynckit::detach(
      [](QPointer<AppState> self) -> QCoro::Task<void> {
        CustomAgentBook book(self->settings, self->settings.credentials());
        const QList<CustomAgent> stored = co_await book.load();
        if (!self || !self->agents_) co_return;
        // Entries without environment values are complete already; the others are put in a second
        // time, now with the values.
        for (const CustomAgent& custom : stored)
          if (!custom.env.isEmpty()) self->agents_->putAgent(custom.toInfo());
      }(self),
      QStringLiteral("reading the custom agents"));
  // What is on the PATH does not hang on a folder: without one the panel still shows the setup
  // guide or the agents found, not every agent as missing.
  if (fs) engine.setRoot(fs->isScratch() ? QStringLiteral("/") : fs->root());
  asynckit::detach(engine.detect(), QStringLiteral("agent detection"));
  if (fs) asynckit::detach(loadAgentRules(), QStringLiteral("loading the agent rules"));
  return engine;
}

// Makes the board with its access to git and files as functions, then connects it and loads its
// cards. The engine comes first, since the board takes a reference to it.
TaskBoard& AppState::tasks() {
  if (tasks_) return *tasks_;
  AgentEngine& engine = agents();
  TaskBoard::Commit commit = [this](QStringList paths, QString message) -> QCoro::Task<void> {
    // The copy keeps the backend alive through the commit even if the window moves to another
    // workspace. Without git the commit is skipped and no error is raised.
    const std::shared_ptr<GitBackend> backend = gitBackend;
    if (!backend) co_return;
    // This optional is set in every case, so even an empty list reaches commit() as a list and not
    // as "no restriction given".
    const std::optional<QStringList> only = paths;
    QCoro::Task<void> committing = backend->commit(message, only);
    co_await std::move(committing);
  };
  TaskBoard::Read read = [this](QString path) { return agentRead(std::move(path)); };
  // The board's own files (cards, nets, plans) stay out of a scratch workspace.
  TaskBoard::Write write = [this](QString path, QString text) -> QCoro::Task<void> {
    if (!fs || fs->isScratch()) co_return;
    // Between a folder's opening and the board's reload its files are another project's.
    if (!agents_ || agents_->root() != fs->root()) co_return;
    // What is needed from the window is read before the wait; the rest of the frame uses these
    // locals alone.
    const std::shared_ptr<WorkspaceFs> target = fs;
    const QString abs = agentPath(path);
    co_await target->writeText(abs, text);
  };
  tasks_ = std::make_unique<TaskBoard>(engine, std::move(commit), std::move(read), std::move(write));
  // A card's first message points at the project map while agents are given it.
  tasks_->setExtraContext([this]() -> QList<ContextItem> {
    // Tests projectMap_ and not projectMap(), so that starting a card does not create the map.
    // Until the map has data, the card gets no extra context.
    if (!projectMap_ || !projectMap_->giveToAgents || !projectMap_->data()) return {};
    return {ContextItem{ContextKind::map, QStringLiteral("Project map"), ProjectMap::kMapFile, std::nullopt}};
  });
  connect(tasks_.get(), &Notifier::changed, this, [this] { notify(); });
  connect(tasks_.get(), &TaskBoard::noticed, this,
          [this](const QString& text) { notify(Notice(text, std::nullopt, NoticeKind::warning)); });
  // The project's one trust record, beside its agent rules' confirmation.
  tasks_->trust().setStore(
      [this] { return fs ? settings.trustedEntries(fs->id()) : QStringList(); },
      [this](QStringList keys) {
        // The keys are filed under the workspace's id, so trust given in one project does not
        // reach another.
        if (fs) settings.setTrustedEntries(fs->id(), keys);
      });
  // A changed trust record leads to the same question as the held-back agent rules; askTrust()
  // gathers both into one notice.
  connect(&tasks_->trust(), &Notifier::changed, this, [this] { askTrust(); });
  // Last, so the trust store and the connections are in place when the loaded cards arrive.
  if (fs) asynckit::detach(tasks_->load(), QStringLiteral("loading the task cards"));
  return *tasks_;
}

void AppState::buildChecks() {
  // Made together, in this order, whichever is read first: the board runs its
  // gates in the order they joined, so the check gate always comes before the
  // plans' step checks.
  if (gate_) return;
  TaskBoard& board = tasks();
  // A function and not a fixed list: the commands are worked out when asked for, so later rule
  // changes and another workspace count.
  const auto commands = [this]() { return agentCheckCommands(); };
  safetyNets_ = std::make_unique<SafetyNets>(board, commands);
  // Takes a plain pointer to the safety nets, which therefore have to exist by now.
  gate_ = std::make_unique<CheckGate>(board, commands, safetyNets_.get());
  gate_->setOn(settings.agentChecks());
  plans_ = std::make_unique<Plans>(board, *gate_, [this](QString folder) { return listRel(std::move(folder)); });
  // The review gate last: a step sent back by the checks is not also sent back by a review.
  second_ = std::make_unique<SecondOpinion>(board);
  connect(safetyNets_.get(), &Notifier::changed, this, [this] { notify(); });
  connect(plans_.get(), &Notifier::changed, this, [this] { notify(); });
  connect(second_.get(), &Notifier::changed, this, [this] { notify(); });
  // Without a folder there is nothing to load yet; agentsFollowWorkspace() does it when one opens.
  if (fs) {
    asynckit::detach(safetyNets_->load(), QStringLiteral("loading the safety nets"));
    asynckit::detach(plans_->load(), QStringLiteral("loading the plans"));
  }
}

SafetyNets& AppState::safetyNets() {
  buildChecks();
  return *safetyNets_;
}

CheckGate& AppState::gate() {
  buildChecks();
  return *gate_;
}

Plans& AppState::plans() {
  buildChecks();
  return *plans_;
}

SecondOpinion& AppState::second() {
  buildChecks();
  return *second_;
}

// Takes the engine and the board by reference, so both are made first. The limits go in and out as
// text through the two functions, which leave their storage to the settings.
UsageBook& AppState::usage() {
  if (usage_) return *usage_;
  AgentEngine& engine = agents();
  TaskBoard& board = tasks();
  usage_ = std::make_unique<UsageBook>(
      engine, board,
      // Read from the file each time: other window processes write their reports there too.
      [this]() -> std::optional<QString> {
        settings.store().reload();
        return settings.agentLimits();
      },
      [this](QString text) { settings.setAgentLimits(text); });
  connect(usage_.get(), &Notifier::changed, this, [this] { notify(); });
  return *usage_;
}

// The library works through functions for listing, deleting and asking whether the workspace is a
// scratch one. Its saved prompts are loaded here if a folder is open, otherwise when one opens.
PromptLibrary& AppState::prompts() {
  if (prompts_) return *prompts_;
  TaskBoard& board = tasks();
  prompts_ = std::make_unique<PromptLibrary>(
      board, [this](QString folder) { return listRel(std::move(folder)); },
      [this](QString path) -> QCoro::Task<void> {
        if (!fs) co_return;
        const std::shared_ptr<WorkspaceFs> from = fs;
        const QString abs = agentPath(path);
        // A file that is already gone counts as deleted, not as an error.
        if (co_await from->exists(abs)) co_await from->delete_(abs);
      },
      [this] { return fs && fs->isScratch(); });
  connect(prompts_.get(), &Notifier::changed, this, [this] { notify(); });
  if (fs) asynckit::detach(prompts_->load(), QStringLiteral("loading the prompts"));
  return *prompts_;
}

ProjectMap& AppState::projectMap() {
  if (projectMap_) return *projectMap_;
  // The map borrows the board's read and write functions, so the board's limits hold for its file
  // too: nothing is written into a scratch workspace or while the root is changing.
  TaskBoard& board = tasks();
  projectMap_ = std::make_unique<ProjectMap>(
      [this]() -> QCoro::Task<QStringList> {
        if (!fs) co_return QStringList();
        const std::shared_ptr<WorkspaceFs> from = fs;
        const QStringList all = co_await from->allFiles();
        QStringList out;
        out.reserve(all.size());
        // Paths become relative with forward slashes, "src\main.cpp" turning into "src/main.cpp",
        // so they look the same on every platform.
        for (const QString& path : all) out.append(from->relative(path).replace(u'\\', u'/'));
        co_return out;
      },
      [this] { return projectName(); }, board.read(), board.write());
  connect(projectMap_.get(), &Notifier::changed, this, [this] { notify(); });
  // Tells the new map which folder it stands for. A scratch workspace has no project of its own to
  // map, so it is left out.
  if (fs && !fs->isScratch()) projectMap_->changed(fs->paths().basename(fs->root()));
  return *projectMap_;
}

// Only wires the check up; the scan runs when facts are asked for. agentCheckCommands() reuses the
// facts kept here, so one scan serves both.
ReadinessCheck& AppState::readiness() {
  if (readiness_) return *readiness_;
  TaskBoard& board = tasks();
  readiness_ = std::make_unique<ReadinessCheck>(board, [this] { return scanProject(); });
  connect(readiness_.get(), &Notifier::changed, this, [this] { notify(); });
  return *readiness_;
}

PocketInbox& AppState::pocket() {
  if (pocket_) return *pocket_;
  AgentEngine& engine = agents();
  TaskBoard& board = tasks();
  pocket_ = std::make_unique<PocketInbox>(
      engine, board,
      [this]() -> std::shared_ptr<PocketApi> {
        // The account is looked up on each call, so a later sign-in is picked up. Without an
        // account service the result is null.
        AccountService* a = account();
        return a ? RelayPocketApi::forAccount(*a) : nullptr;
      },
      [] { return deviceName(); }, settings.pocketKey(),
      [this]() -> QString {
        // An empty name stands for no open folder. Otherwise a scratch workspace gives its label
        // and a project the last part of its root, "/work/app" giving "app".
        if (!fs) return QString();
        return fs->isScratch() ? fs->label() : fs->paths().basename(fs->root());
      });
  connect(pocket_.get(), &Notifier::changed, this, [this] { notify(); });
  return *pocket_;
}

// Brings the phone approvals in line with the setting and the account: on and signed in starts
// them, off or signed out stops them, and any state between leaves them as they are.
void AppState::pocketFollow() {
  AccountService* a = account();
  // Without an account service the person counts as signed out, which leads to the stop below.
  const AccountStatus status = a ? a->status() : AccountStatus::signedOut;
  const bool on = settings.pocketApprovals();
  if (on && status == AccountStatus::signedIn) {
    // Goes through pocket(), which makes the inbox on first need; the stop below tests the member,
    // so that switching off does not create one.
    pocket().start();
    return;
  }
  // Not settled yet (or signing in): nothing changes.
  if (on && status != AccountStatus::signedOut) return;
  if (pocket_) asynckit::detach(pocket_->stop(), QStringLiteral("stopping the phone approvals"));
}

// Null until agentMcp() has started the server; reading it does not start one.
McpServer* AppState::mcp() const { return mcp_.get(); }

// Moves the components that exist to the workspace now in fs, which must be set. Ones not made yet
// are skipped, as they read fs when they are first created.
void AppState::agentsFollowWorkspace() {
  // Facts and trust state of the old workspace go first, before any load can bring in entries of
  // the new one.
  if (readiness_) readiness_->reset();
  if (tasks_) tasks_->trust().reset();
  // The board and everything on top of it are created through the engine, so without it there is
  // nothing more to move.
  if (!agents_) return;
  // The root has to change before the loads: the board's write function refuses to work while the
  // engine's root differs from the workspace's.
  agents_->setRoot(fs->isScratch() ? QStringLiteral("/") : fs->root());
  asynckit::detach(agents_->detect(), QStringLiteral("agent detection"));
  if (tasks_) asynckit::detach(tasks_->load(), QStringLiteral("loading the task cards"));
  if (safetyNets_) asynckit::detach(safetyNets_->load(), QStringLiteral("loading the safety nets"));
  if (plans_) asynckit::detach(plans_->load(), QStringLiteral("loading the plans"));
  if (prompts_) asynckit::detach(prompts_->load(), QStringLiteral("loading the prompts"));
  if (projectMap_) {
    // Dropped even for a scratch workspace, so the previous project's map is not given to agents
    // there.
    projectMap_->reset();
    if (!fs->isScratch()) projectMap_->changed(fs->paths().basename(fs->root()));
  }
  if (gate_) gate_->setOn(settings.agentChecks());
  asynckit::detach(loadAgentRules(), QStringLiteral("loading the agent rules"));
}

// Turns a path from an agent or a component into an absolute one, or throws. With root
// "/work/app", "src\a.cpp" gives "/work/app/src/a.cpp", while "../b", "/etc/x" and "." are
// refused.
QString AppState::agentPath(const QString& relative) const {
  if (!fs) throw UserError(QStringLiteral("No workspace is open"));
  QString rel = relative;
  rel.replace(u'\\', u'/');
  // Both sides are normalized, so ".." parts are resolved before the comparison and not compared
  // as text.
  const QString root = fs->paths().normalize(fs->root());
  const QString abs = fs->paths().normalize(fs->paths().join(fs->root(), rel));
  // Refuses the root itself as well, since callers write to or delete what they get back. The
  // leading slash is tested separately, because joining could otherwise turn an absolute path into
  // one below the root.
  if (abs == root || !isUnder(abs, root) || QStringView(rel).startsWith(u'/'))
    throw UserError(relative + QStringLiteral(" is outside the project"));
  return abs;
}

// An empty optional means no workspace or no such file; an empty file gives an empty string. A
// path outside the project throws.
QCoro::Task<std::optional<QString>> AppState::agentRead(QString path) {
  if (!fs) co_return std::nullopt;
  const std::shared_ptr<WorkspaceFs> from = fs;
  const QString abs = agentPath(path);
  if (!(co_await from->exists(abs))) co_return std::nullopt;
  const QString text = co_await from->readText(abs);
  co_return text;
}

// Writes to disk first and then brings an open tab in line: a tab without unsaved changes takes
// the text, one with changes gets a merge, and where the two clash the person's text stays with a
// warning.
QCoro::Task<void> AppState::agentWrite(QString path, QString text) {
  if (!fs) co_return;
  const std::shared_ptr<WorkspaceFs> target = fs;
  const QString abs = agentPath(path);
  QPointer<AppState> self(this);
  // The disk watch must not take this write for someone else's meanwhile.
  ++saving_[abs];
  // This is a count and not a flag: two overlapping writes to one path run 1, 2, 1, 0, and the
  // entry goes when the last one ends.
  const auto done = [&] {
    if (self && --saving_[abs] <= 0) saving_.remove(abs);
  };
  try {
    co_await target->writeText(abs, text);
  } catch (...) {
    // A failed write must lower the count too, or the disk watch would go on ignoring changes to
    // this path.
    done();
    throw;
  }
  done();
  if (!self) co_return;
  // Looked up after the write, since the tab may have been opened or closed during the wait.
  FileTab* tab = fileTabAt(abs);
  // A tab of another workspace can have the same path, so its file system has to match. A tab that
  // names none is taken as matching.
  if (!tab || !tab->controller || (tab->fs && tab->fs != target)) co_return;
  CodeController& editor = *tab->controller;
  // One undo step of its own: Ctrl+Z in the editor takes the agent's change back out.
  // The editor tells of the change a loop turn later, when this flag is down again: the
  // revision it reaches marks it as the agent's, so it is never taken for the person typing.
  agentWriting_ = true;
  try {
    if (!tab->dirty()) {
      // Equal text makes no edit, which spares the person an empty undo step; the saved text below
      // is set all the same.
      if (editor.text() != text) {
        // Keeps the caret where it was as far as the new text reaches: position 120 in a text of
        // 80 characters becomes 80.
        const qsizetype base = std::clamp<qsizetype>(editor.selection().base, 0, text.size());
        editor.setValue(EditingValue{text, TextSelection::caret(base), TextRange{}}, EditKind::Command);
        tab->agentRevision_ = editor.revision();
      }
      tab->setSavedText(text);
    } else if (const std::optional<QString> merged = merge3(tab->savedText(), editor.text(), text)) {
      const qsizetype base = std::clamp<qsizetype>(editor.selection().base, 0, merged->size());
      editor.setValue(EditingValue{*merged, TextSelection::caret(base), TextRange{}}, EditKind::Command);
      tab->agentRevision_ = editor.revision();
      // The saved text becomes what is on disk, not the merged text. The person's own changes thus
      // still count as unsaved, and a later merge starts from the right base.
      tab->setSavedText(text);
    } else {
      // The editor is left untouched. The saved text still moves to the new disk content, and the
      // collision flag marks that the two could not be joined.
      tab->setSavedText(text);
      tab->diskCollision = true;
      toast(tab->title() + QStringLiteral(" changed on disk where you have unsaved changes. Save to keep yours, "
                                           "or reopen it."));
    }
  } catch (...) {
    // The flag has to fall on an error as well, or later typing would be taken for the agent's.
    agentWriting_ = false;
    throw;
  }
  agentWriting_ = false;
  notify();
}

// Removes the file on disk and does not touch open tabs. No workspace or no such file ends
// quietly; a path outside the project throws.
QCoro::Task<void> AppState::agentDelete(QString path) {
  if (!fs) co_return;
  const std::shared_ptr<WorkspaceFs> target = fs;
  const QString abs = agentPath(path);
  if (co_await target->exists(abs)) co_await target->delete_(abs);
}

// Starts the command and returns at once. The caller follows the returned run, while the terminal
// tab gets a copy of its output through the two signals connected here.
std::shared_ptr<CommandRun> AppState::agentRun(QString agentId, QString line) {
  AgentEngine& engine = agents();
  // Never the file-system root: a scratch workspace's commands run in a private folder.
  const QString folder = engine.workFolder();
  std::shared_ptr<TerminalSession> tab;
  if (terminals) tab = terminals->agentTerminal(agentId, engine.agent(agentId)->name);
  const auto show = [tab](const QString& text) {
    if (tab && tab->terminal) tab->terminal->write(text);
  };
  // Written before the start, so the command line stands above its first output.
  show(QStringLiteral("\x1b[36m\u276f\x1b[0m ") + line + QStringLiteral("\r\n"));
  std::shared_ptr<CommandRun> run = CommandRun::start(line, folder);
  // The output streams into the tab as it comes; the run's own text is what the agent gets.
  auto shown = std::make_shared<qsizetype>(0);
  // The closures below are stored in the run's own connections. A shared pointer there would make
  // the run keep itself alive, so they hold a plain one.
  CommandRun* raw = run.get();
  // Prints what lies past the shown count: after "ab" has been shown, an output of "abcd" prints
  // "cd". The count is shared because both connections hold a copy of this closure and must
  // advance the same number.
  const auto flush = [raw, shown, show] {
    const QString out = raw->output();
    if (out.size() < *shown) *shown = 0;  // the run dropped its front: go on from its tail
    if (out.size() > *shown) show(crlf(out.mid(*shown)));
    *shown = out.size();
  };
  QObject::connect(raw, &CommandRun::outputAdded, raw, flush);
  // Flushes once more for output that came without a signal of its own, then closes the block with
  // an empty line.
  QObject::connect(raw, &CommandRun::finished, raw, [flush, show] {
    flush();
    show(QStringLiteral("\r\n"));
  });
  return run;
}

// One server answers for all sessions and starts on the first request; each call then gets the
// reference for its own session.
QCoro::Task<std::optional<McpServerRef>> AppState::agentMcp(QString session) {
  QPointer<AppState> self(this);
  if (!mcp_) {
    // Calls that overlap before the server is up wait for the one start.
    if (mcpStarting_) {
      // A copy of its own, because the call that starts the server clears the member before it
      // wakes those waiting.
      const std::shared_ptr<asynckit::SharedCompletion<void>> starting = mcpStarting_;
      co_await starting->wait();
    } else {
      const auto starting = std::make_shared<asynckit::SharedCompletion<void>>();
      // Set before the first wait, so a second call arriving in between joins this start and does
      // not open another server.
      mcpStarting_ = starting;
      try {
        auto handler = std::make_shared<TarnMcp>(agents());
        QCoro::Task<std::unique_ptr<HttpMcp>> listening =
            mcpStarter ? mcpStarter(handler) : startMcpServer(handler);
        std::unique_ptr<HttpMcp> server = co_await std::move(listening);
        if (!self) co_return std::nullopt;
        // The server is in place before complete(), because the woken calls read mcp_ straight
        // away.
        mcp_ = std::move(server);
        mcpStarting_.reset();
        starting->complete();
      } catch (...) {
        // A failed start is not remembered: the next call tries again.
        if (self) mcpStarting_.reset();
        // Calls that were waiting receive the same error as this one.
        starting->fail(std::current_exception());
        throw;
      }
    }
  }
  // Both ways meet here, and the window may have closed while either was waiting.
  if (!self || !mcp_) co_return std::nullopt;
  co_return mcp_->refFor(session);
}

// Scans the project through two functions that hold the file system itself, so a workspace switch
// in the middle does not mix files of two projects.
QCoro::Task<ProjectFacts> AppState::scanProject() {
  if (!fs) throw UserError(QStringLiteral("No workspace is open"));
  const std::shared_ptr<WorkspaceFs> from = fs;
  const QString root = from->isScratch() ? QStringLiteral("/") : from->root();
  const readiness::ListFiles list = [from]() { return from->allFiles(); };
  const readiness::ReadFile read = [from](QString relative) -> QCoro::Task<std::optional<QString>> {
    // The frame may outlive the closure: keep what it needs in the frame.
    const std::shared_ptr<WorkspaceFs> in = from;
    const QString abs = in->paths().join(in->root(), relative);
    // A missing file is an ordinary answer for the scan, not an error.
    if (!(co_await in->exists(abs))) co_return std::nullopt;
    const QString text = co_await in->readText(abs);
    co_return text;
  };
  QCoro::Task<ProjectFacts> scanning = readiness::scan(root, list, read);
  ProjectFacts facts = co_await std::move(scanning);
  co_return facts;
}

// Finds the format, lint and test commands from the project's facts, then lets the agent rules
// replace them one by one. Checks from an unconfirmed rules file are not among those rules, so the
// detected commands stand until it is trusted.
QCoro::Task<ProjectCommands> AppState::agentCheckCommands() {
  QPointer<AppState> self(this);
  // The readiness check keeps the scan: a later check or rescan replaces it.
  ReadinessCheck& check = readiness();
  std::optional<ProjectFacts> facts = check.facts();
  // Scans only if no facts are kept. Without a workspace the detection below runs on empty facts.
  if (!facts && fs) {
    const std::shared_ptr<WorkspaceFs> scanned = fs;
    ProjectFacts fresh = co_await check.currentFacts();
    if (!self) co_return ProjectCommands{};
    // Scanned for a workspace that has gone since: its facts are not this one's.
    if (fs != scanned) {
      // The check has just stored the old workspace's facts; clearing them makes the next call
      // scan the right one.
      readiness_->reset();
      fresh = ProjectFacts{};
    }
    facts = std::move(fresh);
  }
  ProjectCommands commands = detectCommands(facts.value_or(ProjectFacts{}));
  // The first entry of that name decides. " npm test " becomes "npm test", a blank entry switches
  // the check off, and a name not listed leaves the detected command.
  const auto replace = [&](const QString& key, std::optional<QString>& command) {
    for (const auto& [name, text] : agents().rules().checks())
      if (name == key) {
        const QString trimmed = text.trimmed();
        command = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        return;
      }
  };
  replace(QStringLiteral("format"), commands.format);
  replace(QStringLiteral("lint"), commands.lint);
  replace(QStringLiteral("test"), commands.test);
  co_return commands;
}

// Takes the project's name from the first known manifest that exists, "name: shop" giving "shop".
// The result is empty if there is none.
QCoro::Task<std::optional<QString>> AppState::projectName() {
  if (!fs) co_return std::nullopt;
  const std::shared_ptr<WorkspaceFs> from = fs;
  // Static, so the patterns are built once and the pointers in the list below stay valid across
  // the waits. In multiline mode "^" matches at each line's start, so an indented "name:" does not
  // count.
  static const QRegularExpression dartName(QStringLiteral("^name:\\s*(\\S+)"),
                                          QRegularExpression::MultilineOption);
  static const QRegularExpression goMod(QStringLiteral("^module\\s+(\\S+)"), QRegularExpression::MultilineOption);
  const QList<std::pair<QString, const QRegularExpression*>> files{{QStringLiteral("pubspec.yaml"), &dartName},
                                                                   {QStringLiteral("go.mod"), &goMod}};
  for (const auto& [name, pattern] : files) {
    const QString abs = from->paths().join(from->root(), name);
    if (!(co_await from->exists(abs))) continue;
    const QString text = co_await from->readText(abs);
    const QRegularExpressionMatch m = pattern->match(text);
    // A manifest without a name ends the search; the next file is not tried.
    if (!m.hasMatch()) co_return std::nullopt;
    co_return m.captured(1);
  }
  co_return std::nullopt;
}

// Works out the check commands, makes the card for the path and brings it into view. The result is
// null if the window closed during the wait; otherwise it points to a card the caller does not
// own.
QCoro::Task<AgentTask*> AppState::addSafetyNet(QString path) {
  QPointer<AppState> self(this);
  const ProjectCommands commands = co_await agentCheckCommands();
  if (!self) co_return nullptr;
  AgentTask& card = safetyNets().card(path, commands);
  tasks().select(card);
  revealView(QStringLiteral("view:agents"));
  co_return &card;
}

// Reuses the first review tab there is and opens a new one only if none exists. The arguments are
// moved inside the loop, which is sound because that branch returns at once.
void AppState::openReview(std::optional<QString> path, std::optional<QString> taskId) {
  for (const auto& tab : tabs)
    if (auto* review = dynamic_cast<AgentReviewTab*>(tab.get())) {
      review->show(std::move(path), std::move(taskId), false);
      show(*review);
      notify();
      return;
    }
  // The active agent is handed over here alone; a reused tab keeps the one it has.
  openPage(std::make_unique<AgentReviewTab>(std::move(path), std::move(taskId), agents().activeId()));
}
