/*
 * Runs the agent sessions of a window, from finding or creating one to starting its driver,
 * prompting it and recording the outcome in its transcript and status. A message goes from sendTo
 * through open, which starts the driver if needed, to turn, which runs the hooks around the
 * prompt; ask sends one agent's message to another by the same route. Requests that wait for the
 * person sit in maps keyed by their transcript item until an answer or a cancel completes them.
 * Coroutines here check a QPointer after suspending, because the engine may be gone by then.
 */
#include "agents/engine.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include "agents/acp_driver.h"
#include "agents/agent_host.h"
#include "agents/cli_bridge.h"
#include "core/log.h"
#include "core/user_error.h"

namespace {
const QString kTag = QStringLiteral("agents");
}

const QString AgentEngine::kPreamble = QStringLiteral(
    "You are working inside Velmora, a code editor. Read files with the velmora read_file tool and change "
    "them only "
    "with the velmora edit_file and write_file tools. Your edits go to a shared draft that the person "
    "reviews, and "
    "other agents may be editing the same project, so do not write files with shell commands. When you need "
    "the "
    "person to decide something, ask with the velmora ask_person tool, which shows your choices as buttons, "
    "rather "
    "than asking in text.");

std::optional<JsonNode> agentMeta(const AgentInfo& info, const AgentRules& rules) {
  if (info.id != QLatin1String("claude-code")) return info.meta;
  // Claude Code takes permission rules as disallowed tools, and runs the
  // commands it counts as read-only without asking: the denials go with it.
  const JsonNode denied = rules.claudePermissions()[QStringLiteral("deny")];
  // Without denials the catalogue's meta goes out unchanged, and may be absent.
  if (!denied.isArray() || denied.items().isEmpty()) return info.meta;
  const JsonNode extra = JsonNode::object(
      {{"claudeCode", JsonNode::object({{"options", JsonNode::object({{"disallowedTools", denied}})}})}});
  // An agent without catalogue meta starts from an empty object, so the denials are still sent.
  return mergeSettings(info.meta.value_or(JsonNode::object()), extra);
}

AgentEngine::AgentEngine(Functions functions, QObject* parent)
    : Notifier(parent), functions_(std::move(functions)) {
  for (const AgentInfo& a : builtInAgents()) agents_.append(std::make_shared<AgentInfo>(a));
  personTimer_.setSingleShot(true);
  connect(&personTimer_, &QTimer::timeout, this, &AgentEngine::expireClaims);
}

AgentEngine::~AgentEngine() {
  // Drivers may still hold hosts of these sessions; end them first.
  for (auto& s : sessions_) s->driver.reset();
}

std::shared_ptr<AgentInfo> AgentEngine::agent(const QString& id) const {
  for (const auto& a : agents_)
    if (a->id == id) return a;
  return velmoraAgent();
}

// An unknown id changes nothing: the picker stays as it is and no notification goes out.
void AgentEngine::select(const QString& id) {
  for (const auto& a : agents_)
    if (a->id == id) {
      activeId_ = id;
      pickerOpen_ = false;
      notify();
      return;
    }
}

void AgentEngine::togglePicker() {
  pickerOpen_ = !pickerOpen_;
  notify();
}

void AgentEngine::togglePhone(std::optional<bool> on) {
  phone_ = on.value_or(!phone_);
  notify();
}

void AgentEngine::setMode(AgentMode mode) {
  mode_ = mode;
  notify();
}

void AgentEngine::setRules(AgentRules rules) {
  rules_ = std::move(rules);
  notify();
}

void AgentEngine::setRoot(const QString& root) {
  root_ = root;
  notify();
}

QString AgentEngine::workFolder() const {
  if (root_ != QLatin1String(".") && root_ != QLatin1String("/") && !root_.isEmpty()) return root_;
  // Never the filesystem root or wherever the program started.
  if (!scratch_) {
    // Made on first use and kept, so later calls return the same folder. QTemporaryDir removes it
    // when the engine is destroyed.
    scratch_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velmora-agents-XXXXXX"));
    QFile::setPermissions(scratch_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return scratch_->path();
}

// Works on the text alone: with root "/w/app/", "/w/app/src/a.cpp" becomes "src/a.cpp", and a path
// elsewhere comes back with only its slashes changed and a leading "./" dropped.
QString AgentEngine::rel(const QString& path) const {
  QString p = path;
  p.replace('\\', '/');
  if (root_ != QLatin1String(".")) {
    QString r = root_;
    r.replace('\\', '/');
    while (r.endsWith('/')) r.chop(1);
    // The added slash keeps "/w/app2/x" from matching the root "/w/app".
    if (p.startsWith(r + '/')) p = p.mid(r.size() + 1);
  }
  if (p.startsWith(QLatin1String("./"))) p = p.mid(2);
  return p;
}

QString AgentEngine::inside(const AgentSession& session, const QString& path) const {
  const EditFailed outside(path + QStringLiteral(" is outside the project. Work only on files inside it."));
  const QString base = session.cwd.value_or(workFolder());
  // A relative path starts at the session's own folder, but the limit is the whole work folder
  // unless the session is direct. A session in a subfolder can therefore name files elsewhere in
  // the project.
  const QString top = session.direct ? base : workFolder();
  QString p = path;
  p.replace('\\', '/');
  // The file system ends a name at a NUL, so the rules would judge another path.
  if (p.trimmed().isEmpty() || p.contains(QChar(0))) throw outside;
  const QString full = QDir::cleanPath(QDir::isAbsolutePath(p) ? p : base + '/' + p);
  // Resolve the links of the part that exists, so a link cannot lead out.
  QString existing = full;
  QString rest;
  // Climbs to the nearest ancestor that exists and collects the names passed in rest, since a file
  // about to be created has no canonical path. For "/p/new/a.txt" with only "/p" present, existing
  // ends as "/p" and rest as "new/a.txt".
  while (true) {
    const QFileInfo info(existing);
    // A link whose target is missing reports that it doesn't exist, so the climb would take it for
    // a plain new name and miss where it leads.
    if (info.isSymLink() && !info.exists()) throw outside;
    if (info.exists() || existing == QLatin1String("/")) break;
    rest = rest.isEmpty() ? info.fileName() : info.fileName() + '/' + rest;
    existing = info.path();
  }
  QString resolved = QFileInfo(existing).canonicalFilePath();
  if (!rest.isEmpty()) resolved = (resolved == QLatin1String("/") ? QString() : resolved) + '/' + rest;
  QString rootPath = QFileInfo(top).canonicalFilePath();
  // canonicalFilePath is empty for a folder that doesn't exist, so the cleaned text stands in.
  if (rootPath.isEmpty()) rootPath = QDir::cleanPath(top);
  // The slash rules out siblings such as "/p2" for "/p", and also the folder itself, so the result
  // is never empty.
  if (!resolved.startsWith(rootPath + '/')) throw outside;
  return resolved.mid(rootPath.size() + 1);
}

void AgentEngine::addContext(const ContextItem& item) {
  if (!context_.contains(item)) context_.append(item);
  notify();
}

void AgentEngine::removeContext(const ContextItem& item) {
  context_.removeAll(item);
  notify();
}

QList<ContextItem> AgentEngine::takeContext() { return std::exchange(context_, {}); }

// Without a selection, the newest session of the active agent wins. Sessions tied to a task are
// passed over, and the result is null when none is left.
AgentSession* AgentEngine::session() const {
  if (selected_) return selected_;
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
    if ((*it)->agent->id == activeId_ && !(*it)->taskId) return it->get();
  return nullptr;
}

bool AgentEngine::mayWrite(const AgentSession& session, const QString& relative) const {
  if (rules_.mayWrite(relative)) return true;
  // A grant lifts the write rule for exactly one path, and only if the rules let that path be
  // read. A grant without a value matches nothing.
  return writeGrant_ && rules_.mayRead(relative) && writeGrant_(session) == relative;
}

const QList<AgentItemPtr>& AgentEngine::items() const {
  // The method returns a reference, so the list for "no session" has to outlive the call.
  static const QList<AgentItemPtr> none;
  const AgentSession* s = session();
  return s ? s->items : none;
}

void AgentEngine::setSelected(AgentSession* session) {
  if (selected_ == session) return;
  selected_ = session;
  notify();
}

std::shared_ptr<AgentSession> AgentEngine::shared(const AgentSession* session) const {
  for (const auto& s : sessions_)
    if (s.get() == session) return s;
  return nullptr;
}

void AgentEngine::removeSession(AgentSession* session) {
  // selected_ is a plain pointer and would dangle once the list lets go of the session.
  if (selected_ == session) selected_ = nullptr;
  sessions_.removeIf([session](const std::shared_ptr<AgentSession>& s) { return s.get() == session; });
  notify();
}

// The counter goes up with each call, so removing a session doesn't free its name for the next
// one. The tool server and the command-line hooks are asked for by this name.
QString AgentEngine::nextName() { return QStringLiteral("s") + QString::number(counter_++); }

// Picks in order: the injected factory, then a terminal driver if the agent runs in one and the
// window gave its opener, then the ACP driver. Agent, name and direct must already be set on the
// session.
std::unique_ptr<AgentDriver> AgentEngine::defaultDriver(AgentSession& session) {
  if (driverFactory_) return driverFactory_(*this, session);
  const std::shared_ptr<AgentInfo> info = session.agent;
  const bool direct = session.direct;
  if (info->inTerminal() && cliOpen_) {
    auto driver = std::make_unique<CliDriver>(*info, session.name, cliHooks_, cliOpen_, !direct, kPreamble);
    // The person's rules as they stand when the tool starts, in its own settings.
    if (!direct) {
      QPointer<AgentEngine> guard(this);
      // The rules are fetched when the driver calls this, not copied now. If the engine is gone,
      // the defaults apply.
      driver->setRules([guard] { return guard ? guard->rules() : AgentRules::defaults(); });
    }
    driver->setTranscriptReader([](const QString& agentId, const QString& text) {
      TranscriptUsage read = transcriptUsage(agentId, text);
      AgentUsage usage;
      usage.inputTokens = read.input;
      usage.outputTokens = read.output;
      usage.limits = std::move(read.limits);
      return usage;
    });
    return driver;
  }
  std::optional<QString> preamble;
  // A direct session gets neither the preamble nor the catalogue's meta, environment or rules.
  if (!direct && info->routing == EditRouting::velmoraTools) preamble = kPreamble;
  const std::optional<JsonNode> meta = direct ? std::nullopt : info->meta;
  QPointer<AgentEngine> guard(this);
  AgentSession* s = &session;
  auto spawn = [guard, s, info, direct]() -> QCoro::Task<std::shared_ptr<AgentTransport>> {
    // The folder is worked out when the process is spawned, so a root or cwd set after the driver
    // was made still counts.
    const QString folder = s->cwd ? *s->cwd : (guard ? guard->workFolder() : QDir::tempPath());
    const QMap<QString, QString> env = direct ? QMap<QString, QString>() : info->env;
    co_return co_await spawnAgent(info->command, info->args, folder, env);
  };
  auto driver = std::make_unique<AcpDriver>(spawn, preamble, meta);
  if (!direct)
    driver->setMetaSource([guard, info]() -> std::optional<JsonNode> {
      return agentMeta(*info, guard ? guard->rules() : AgentRules::defaults());
    });
  return driver;
}

// Only creates and lists the session; its driver starts later through open or the first sendTo.
AgentSession* AgentEngine::newSession(const QString& agentId, std::optional<QString> cwd, bool direct,
                                      std::optional<QString> taskId) {
  auto s = std::make_shared<AgentSession>();
  s->agent = agent(agentId);
  s->name = nextName();
  s->cwd = std::move(cwd);
  s->direct = direct;
  s->taskId = std::move(taskId);
  // value(0) gives an empty default when the agent lists no models, where an index would be out of
  // range.
  s->model = s->agent->models.value(0);
  s->driver = defaultDriver(*s);
  sessions_.append(s);
  notify();
  return s.get();
}

// Reuses the newest session of the agent that has no task, and tries again if that one never
// started. A failed start isn't thrown: the reason goes into status and started stays false, so
// callers must check it.
QCoro::Task<AgentSession*> AgentEngine::open(QString agentId, AgentSession* given) {
  QPointer<AgentEngine> guard(this);
  AgentSession* s = given;
  if (!s)
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
      if ((*it)->agent->id == agentId && !(*it)->taskId) {
        s = it->get();
        break;
      }
  if (s && s->started) co_return s;
  if (!s) {
    auto made = std::make_shared<AgentSession>();
    made->agent = agent(agentId);
    made->name = nextName();
    made->model = made->agent->models.value(0);
    made->driver = defaultDriver(*made);
    sessions_.append(made);
    s = made.get();
  }
  const std::shared_ptr<AgentInfo> info = s->agent;
  // The pseudo-agent also stands in for unknown ids, so this test keeps both from being started.
  const bool known = info != velmoraAgent();
  if (known && !info->startCommand().isEmpty()) {
    bool failed = false;
    try {
      const std::optional<McpServerRef> ref = co_await functions_.mcp(s->name);
      if (!guard) co_return nullptr;
      QList<McpServerRef> servers;
      if (ref) servers.append(*ref);
      // The driver gets a raw pointer to the host, so the session has to own it before the start.
      s->host = hostFor(*s);
      const QString folder = s->cwd.value_or(workFolder());
      co_await s->driver->start(s->host.get(), folder, servers);
      if (!guard) co_return nullptr;
      s->started = true;
      info->connection = AgentConnection::connected;
    } catch (const AgentSignInNeeded&) {
      // Needing a sign-in leaves failed unset, so the command isn't looked up as if it were
      // missing.
      info->connection = AgentConnection::signedOut;
      s->status = QStringLiteral("Sign in to ") + info->name;
    } catch (const std::exception& e) {
      QString text = errorText(e);
      static const QRegularExpression lead(QStringLiteral("^\\w*Exception: "));
      // Turns "FooException: no such file\nmore" into "no such file": the type name goes here, and
      // the status takes the first line. The log gets the full error.
      text.remove(lead);
      s->status = info->name + QStringLiteral(" didn't start: ") + text.section('\n', 0, 0);
      AppLog::instance().error(kTag, info->name + QStringLiteral(" didn't start"), ErrorValue(e));
      failed = true;
    }
    // C++ forbids co_await inside a catch handler, so the flag carries the failure out to where
    // the lookup can suspend.
    if (failed) {
      const QString command = info->startCommand();
      const bool found = co_await commandExists(command);
      if (!guard) co_return nullptr;
      if (!found) info->connection = AgentConnection::notInstalled;
    }
  } else {
    s->status = QStringLiteral("Pick an agent to do this: Velmora only proposes its own fixes.");
    AppLog::instance().warn(
        kTag, QStringLiteral("Not starting \"") + info->name + QStringLiteral("\": it isn't an agent"));
  }
  notify();
  co_return s;
}

QCoro::Task<void> AgentEngine::sendTo(AgentSession* s, QString message, QList<ContextItem> context) {
  QPointer<AgentEngine> guard(this);
  // One turn at a time: a second prompt would overwrite the first one's state.
  if (s->busy)
    throw UserError(s->agent->name +
                    QStringLiteral(" is busy with another turn; try again later, or carry on without it."));
  if (!s->started) {
    co_await open(s->agent->id, s);
    if (!guard) co_return;
  }
  // The start failed and status says why. The message is neither sent nor added to the transcript.
  if (!s->started) co_return;
  // Checked again because open suspends, and another turn may have begun on this session
  // meanwhile.
  if (s->busy)
    throw UserError(s->agent->name +
                    QStringLiteral(" is busy with another turn; try again later, or carry on without it."));
  auto turnItem = std::make_shared<UserTurn>();
  turnItem->message = message;
  for (const ContextItem& c : context) turnItem->context.append(c.label);
  s->items.append(turnItem);
  co_await turn(s, message, context);
}

// The caller must have checked busy and added the user's item. Only a prompt that throws clears
// busy and sets a final status here, and the hooks after the turn run in that case too.
QCoro::Task<void> AgentEngine::turn(AgentSession* s, QString message, QList<ContextItem> context) {
  QPointer<AgentEngine> guard(this);
  s->busy = true;
  s->status = QStringLiteral("Thinking");
  s->changes.reset();
  s->reply.clear();
  notify();
  // Iterates over a copy, since the list can be changed while a hook is suspended.
  for (const Hook& hook : QList<Hook>(beforeTurn_)) {
    co_await hook(*s);
    if (!guard) co_return;
  }
  try {
    co_await s->driver->prompt(message, context);
  } catch (const std::exception& e) {
    if (!guard) co_return;
    auto reply = std::make_shared<AgentReply>();
    reply->text = QStringLiteral("Stopped: ") + errorText(e);
    s->items.append(reply);
    s->busy = false;
    s->status = QStringLiteral("Stopped");
    leave(s->agent->id);
    notify();
  }
  if (!guard) co_return;
  for (const Hook& hook : QList<Hook>(afterTurn_)) {
    co_await hook(*s);
    if (!guard) co_return;
  }
  notify();
}

void AgentEngine::startOutsideTurn(AgentSession& session, const QString& prompt) {
  asynckit::detach(outsideTurn(&session, prompt), QStringLiteral("an agent's own turn"));
}

// Mirrors turn for work that no prompt of ours began: it calls no driver and waits for turnEnd to
// be completed instead.
QCoro::Task<void> AgentEngine::outsideTurn(AgentSession* s, QString prompt) {
  QPointer<AgentEngine> guard(this);
  // Shared with the session, so the completion outlives this wait even if the session's pointer is
  // replaced. It is set before the hooks, which may suspend.
  auto end = std::make_shared<asynckit::SharedCompletion<void>>();
  s->turnEnd = end;
  auto turnItem = std::make_shared<UserTurn>();
  turnItem->message = prompt;
  s->items.append(turnItem);
  s->busy = true;
  s->status = QStringLiteral("Thinking");
  s->changes.reset();
  s->reply.clear();
  notify();
  for (const Hook& hook : QList<Hook>(beforeTurn_)) {
    co_await hook(*s);
    if (!guard) co_return;
  }
  co_await end->wait();
  if (!guard) co_return;
  for (const Hook& hook : QList<Hook>(afterTurn_)) {
    co_await hook(*s);
    if (!guard) co_return;
  }
  notify();
}

void AgentEngine::sessionStopped(AgentSession& session) {
  // The next sendTo then starts the driver again in the same session, and the transcript stays.
  session.started = false;
  notify();
}

QCoro::Task<QString> AgentEngine::ask(QString from, QString message, QString to) {
  QPointer<AgentEngine> guard(this);
  AgentSession* asker = nullptr;
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
    if ((*it)->agent->id == from) {
      asker = it->get();
      break;
    }
  auto handOff = std::make_shared<AgentHandOff>();
  handOff->from = from;
  handOff->to = to;
  handOff->message = message;
  // Both transcripts hold the same hand-off object. The asker is the newest session of its agent,
  // with or without a task.
  if (asker) asker->items.append(handOff);
  AgentSession* asked = co_await open(to);
  if (!guard || !asked) co_return QString();
  if (asked->busy)
    throw EditFailed(asked->agent->name +
                     QStringLiteral(" is busy with another turn; try again later, or carry on without it."));
  asked->items.append(handOff);
  if (!asked->started) co_return asked->reply;
  auto turnItem = std::make_shared<UserTurn>();
  turnItem->message = QStringLiteral("Message from ") + agent(from)->name +
                      QStringLiteral(", working in the same project: ") + message;
  asked->items.append(turnItem);
  const QString asking = turnItem->message;
  const QList<ContextItem> none;
  co_await turn(asked, asking, none);
  if (!guard) co_return QString();
  // turn cleared the asked session's changes at its start, so these files come from this exchange
  // alone. Adding them to the asker's set puts them in its review too, each file once.
  if (asker && asked->changes) {
    if (!asker->changes) {
      asker->changes = std::make_shared<AgentChangeSet>();
      asker->items.append(asker->changes);
    }
    for (const ProposedFilePtr& f : asked->changes->files)
      if (!asker->changes->files.contains(f)) asker->changes->files.append(f);
  }
  notify();
  co_return asked->reply;
}

QCoro::Task<void> AgentEngine::cancel(AgentSession* s) {
  // A cancelled turn answers its open permission requests as cancelled.
  for (auto it = permissions_.begin(); it != permissions_.end();) {
    if (it->session != s) {
      ++it;
      continue;
    }
    it.key()->allowed = false;
    // Copied out first, because erasing destroys the entry that holds it. Completing with no value
    // tells a cancel apart from a denial.
    auto done = it->done;
    it = permissions_.erase(it);
    done.complete(std::nullopt);
  }
  notify();
  co_await s->driver->cancel();
}

QCoro::Task<void> AgentEngine::signIn(QString agentId) {
  QPointer<AgentEngine> guard(this);
  AgentSession* s = co_await open(agentId);
  if (!guard || !s) co_return;
  co_await s->driver->signIn();
  if (!guard) co_return;
  // open returns at once for a started session, so the flag must be cleared for the driver to
  // start again after the sign-in.
  s->started = false;
  co_await open(agentId, s);
}

QCoro::Task<void> AgentEngine::setModel(QString model) {
  AgentSession* s = session();
  if (!s) co_return;
  s->model = model;
  notify();
  co_await s->driver->setModel(model);
}

std::unique_ptr<AgentHost> AgentEngine::hostFor(AgentSession& session) {
  return std::make_unique<EngineHost>(*this, session);
}

// An item must be both unanswered and still registered, so old cards in a transcript don't show up
// as waiting.
QList<std::pair<AgentSession*, AgentPermission*>> AgentEngine::waiting() const {
  QList<std::pair<AgentSession*, AgentPermission*>> out;
  for (const auto& s : sessions_)
    for (const AgentItemPtr& item : s->items)
      if (auto* p = dynamic_cast<AgentPermission*>(item.get()); p && !p->allowed && permissions_.contains(p))
        out.append({s.get(), p});
  return out;
}

void AgentEngine::registerPermission(AgentSession* session, AgentPermission* item,
                                     asynckit::SharedCompletion<std::optional<PermissionAnswer>> done) {
  permissions_.insert(item, {session, std::move(done)});
}

void AgentEngine::registerQuestion(AgentQuestion* item, asynckit::SharedCompletion<AskAnswer> done) {
  questions_.insert(item, std::move(done));
}

// Pending permissions record their session, but questions don't, so those are found through the
// transcript.
bool AgentEngine::stillWaits(const AgentSession& session) const {
  for (const auto& p : permissions_)
    if (p.session == &session) return true;
  for (const AgentItemPtr& i : session.items)
    if (auto* q = dynamic_cast<AgentQuestion*>(i.get()); q && questions_.contains(q)) return true;
  return false;
}

void AgentEngine::answer(AgentPermission* item, PermissionAnswer answer) {
  // The first answer is the one the agent got: a second one (the card and the
  // pocket inbox at once, a double click) must not make the card say otherwise.
  if (item->allowed) return;
  // Any answer other than a denial counts as allowed.
  item->allowed = answer != PermissionAnswer::deny;
  const auto it = permissions_.find(item);
  if (it != permissions_.end()) {
    AgentSession* session = it->session;
    auto done = it->done;
    // Erased before stillWaits looks, or this request would count as still open and the status
    // would stay.
    permissions_.erase(it);
    // As with a question: once answered the card no longer waits for the person, whatever the agent does next.
    if (session && session->status == QLatin1String("Waiting for you") && !stillWaits(*session))
      session->status = QStringLiteral("Working");
    // Completed after the status change, so whatever status the resumed agent sets isn't
    // overwritten.
    done.complete(answer);
  }
  notify();
}

void AgentEngine::answerQuestion(AgentQuestion* item, const AskAnswer& answer) {
  // Answered on the card and from the phone at once: the agent got the first, and the card shows it.
  if (item->answer) return;
  item->answer = answer;
  const auto it = questions_.find(item);
  if (it != questions_.end()) {
    auto done = it.value();
    questions_.erase(it);
    done.complete(answer);
  }
  // The question doesn't name its session, so the one whose transcript holds it is looked up here.
  for (const auto& s : sessions_) {
    if (s->status != QLatin1String("Waiting for you")) continue;
    for (const AgentItemPtr& i : s->items)
      if (i.get() == item) s->status = QStringLiteral("Working");
  }
  AppLog::instance().info(
      kTag, answer.skipped() ? QStringLiteral("Question skipped") : QStringLiteral("Question answered"));
  notify();
}
