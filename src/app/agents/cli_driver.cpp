/*
 * Runs an agent's command-line tool in a terminal and turns its hook reports into host events.
 * start() puts a handler into the shared hook table under the session name, then opens the
 * terminal. prompt() waits for the tool to be ready, types the text and waits on turn_, which
 * onHook() or cancel() completes and exited() fails. Reports come back through onHook(), where
 * tool calls and permission requests may wait for the person before the reply goes out. The driver
 * can be destroyed during a wait, so code that goes on to use its members first checks a QPointer
 * taken beforehand.
 */
#include "agents/cli_driver.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>
#include <chrono>

#include "agents/transport.h"
#include "core/log.h"
#include "core/user_error.h"
#include "terminal/terminal_manager.h"

namespace {

const QString kEsc = QStringLiteral("\x1b");

// Escape sequences go before single control characters: dropping the ESC first would leave "[31m"
// behind as plain text. "a", ESC "[31m", "b\r\nc" becomes "ab\nc". An ESC that the pattern leaves,
// or that a removal brings together with other text, still falls to the loop below.
QString sanitized(QString text) {
  // CSI, OSC (to BEL or ST), the string controls DCS, SOS, PM and APC (to
  // ST), then any other two-character escape.
  static const QRegularExpression escapes(
      QStringLiteral("\\x1b\\[[\\x30-\\x3f]*[\\x20-\\x2f]*[\\x40-\\x7e]?"
                     "|\\x1b\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\)?"
                     "|\\x1b[PX^_][^\\x1b]*(?:\\x1b\\\\)?"
                     "|\\x1b[\\x20-\\x7e]?"));
  // The pair is replaced before the lone carriage return, or each Windows line end would become
  // two line feeds.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  text.remove(escapes);
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // The range 0x80 to 0x9f holds the one-character forms of the escape introducers, such as 0x9b
    // for CSI, which the pattern above doesn't match.
    const bool control = (u < 0x20 && u != u'\n' && u != u'\t') || u == 0x7f || (u >= 0x80 && u <= 0x9f);
    if (!control) out += c;
  }
  return out;
}

// A command may be one string or a list of words: ["git", "status"] gives "git status". The words
// are joined without quoting, and input without either form gives nothing.
std::optional<QString> commandOf(const QJsonObject& input) {
  const QJsonValue c = input.value(QStringLiteral("command"));
  if (c.isString()) return c.toString();
  if (c.isArray()) {
    QStringList words;
    for (const QJsonValue& w : c.toArray()) words.append(w.toString());
    return words.join(QLatin1Char(' '));
  }
  return std::nullopt;
}

CliReply decision(PermissionAnswer answer, bool allow = false,
                  std::optional<QString> message = std::nullopt) {
  CliReply r;
  r.kind = CliReply::Kind::decision;
  r.answer = answer;
  r.allow = allow;
  r.message = std::move(message);
  return r;
}

// The answer to a request that was pending when the person pressed Stop.
CliReply stopped() {
  // The stop flag sets this apart from a plain refusal: the tool is to end its turn, not just skip
  // the call.
  CliReply r = decision(PermissionAnswer::deny, false, QStringLiteral("The person stopped this turn in Velmora."));
  r.stop = true;
  return r;
}

}  // namespace

CliTerminal::~CliTerminal() = default;

// Since sanitized() leaves no ESC in the text, the end marker written here is the only one the
// tool sees. No Enter is included; callers send it separately.
QString pasteKeys(const QString& text) {
  return kEsc + QStringLiteral("[200~") + sanitized(text) + kEsc + QStringLiteral("[201~");
}

// An item's text wins over its path: it is quoted in full, with the path only in its heading.
// Without text, a folder or file is just named, so a file "a.cpp" becomes a line telling the tool
// to read it with read_file. An item with neither adds nothing.
QString cliMessage(const QString& message, const QList<ContextItem>& context) {
  if (context.isEmpty()) return message;
  QString out = message + QStringLiteral("\n\nContext:");
  for (const ContextItem& item : context) {
    if (item.text) {
      out += QStringLiteral("\n\n") + item.label;
      if (item.path) out += QStringLiteral(" (") + *item.path + QLatin1Char(')');
      out += QStringLiteral(":\n```\n") + *item.text + QStringLiteral("\n```");
    } else if (item.path && item.kind == ContextKind::folder) {
      out += QStringLiteral("\n- ") + *item.path + QStringLiteral("/ (a folder in the project)");
    } else if (item.path) {
      out += QStringLiteral("\n- ") + *item.path + QStringLiteral(" (read it with Velmora's read_file)");
    }
  }
  return out;
}

// A null platform is replaced by a default CliPlatform, so start() can use platform_ without a
// check.
CliDriver::CliDriver(AgentInfo info, QString sessionName, std::shared_ptr<CliHookTable> hooks,
                     OpenTerminal openTerminal, bool routed, QString preamble,
                     std::shared_ptr<CliPlatform> platform)
    : info_(std::move(info)),
      sessionName_(std::move(sessionName)),
      hooks_(std::move(hooks)),
      openTerminal_(std::move(openTerminal)),
      routed_(routed),
      preamble_(std::move(preamble)),
      platform_(platform ? std::move(platform) : std::make_shared<CliPlatform>()) {}

// The table is shared and can outlive the driver, so the session's entry has to be taken out here.
CliDriver::~CliDriver() {
  if (hooks_) hooks_->remove(sessionName_);
}

// Starts a new process for the session and returns once its terminal is open, not once the tool is
// ready; prompt() does that waiting. Only the first MCP server is used, and an empty list throws.
// The host is kept as a plain pointer, so it must stay valid for as long as the driver can emit to
// it.
QCoro::Task<void> CliDriver::start(AgentHost* host, QString cwd, QList<McpServerRef> mcpServers) {
  QPointer<CliDriver> guard(this);
  host_ = host;
  if (mcpServers.isEmpty()) throw UserError("Velmora's MCP server isn't running");
  const McpServerRef ref = mcpServers.first();
  QString token;
  for (const auto& [name, value] : ref.headers)
    if (name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0) {
      // The hook address needs the bare token: "Bearer abc" becomes "abc".
      token = value;
      if (token.startsWith(QLatin1String("Bearer "))) token = token.mid(7);
      break;
    }
  QString hookUrl = ref.url;
  // The hook route sits beside the MCP endpoint, so a URL ending in "/mcp" with the token "abc"
  // ends in "/hook/abc" instead.
  if (hookUrl.endsWith(QLatin1String("/mcp"))) hookUrl.chop(4);
  hookUrl += QStringLiteral("/hook/") + token;

  bool trustHooks = false;
  std::optional<JsonNode> system;
  if (info_.id == QLatin1String("codex")) {
    const bool others = co_await platform_->codexHasOtherHooks(cwd);
    if (!guard) co_return;
    // Trust is given only for Codex, and only when the platform finds no hooks besides ours for
    // this folder.
    trustHooks = !others;
  } else if (info_.id == QLatin1String("gemini")) {
    system = co_await platform_->geminiSystemSettings();
    if (!guard) co_return;
  }
  // The rules are fetched anew at each start. The local copy keeps the pointer passed to
  // cliLaunch() valid during the call.
  const std::optional<AgentRules> rules = rules_ ? std::optional(rules_()) : std::nullopt;
  const CliLaunch launch = cliLaunch(info_, hookUrl, ref.url, token, routed_ ? preamble_ : QString(), routed_,
                                     trustHooks, system, rules ? &*rules : nullptr);

  // A new process: everything of an earlier one starts over.
  ready_ = asynckit::SharedCompletion<void>();
  turn_.reset();
  exited_ = false;
  preambleSent_ = false;
  sendPreamble_ = launch.preambleInPrompt && routed_;
  // Transcript totals are compared with these counts, so a new process has to begin from zero.
  inputSoFar_ = outputSoFar_ = 0;
  approved_.clear();

  QString folder;
  if (!launch.files.isEmpty()) {
    folder = co_await platform_->writeSessionFiles(sessionName_, launch.files);
    if (!guard) co_return;
  }
  (*hooks_)[sessionName_] = [guard](CliReport report) -> QCoro::Task<CliReply> {
    // A report can arrive when the driver is already gone; the empty reply lets the tool go on as
    // it would.
    if (!guard) co_return CliReply{};
    QCoro::Task<CliReply> handling = guard->onHook(std::move(report));
    CliReply reply = co_await std::move(handling);
    co_return reply;
  };
  // The handler is in the table by now, so a report sent while the terminal is still opening
  // already finds it.
  const CliLaunch placed = launch.inDir(folder);
  std::shared_ptr<CliTerminal> terminal;
  try {
    QCoro::Task<std::shared_ptr<CliTerminal>> opening = openTerminal_(info_, placed, cwd);
    terminal = co_await std::move(opening);
  } catch (...) {
    // No tool will report for this session.
    if (guard) hooks_->remove(sessionName_);
    throw;
  }
  if (!guard) co_return;
  terminal_ = terminal;
  const asynckit::SharedCompletion<int> exit = terminal->exitCode();
  // The lambda takes its values as parameters rather than captures: a coroutine copies parameters
  // into its own frame, while captures would vanish with the lambda object when start() returns.
  auto watch = [](QPointer<CliDriver> guard, std::shared_ptr<CliTerminal> terminal,
                  asynckit::SharedCompletion<int> exit) -> QCoro::Task<void> {
    const int code = co_await exit.wait();
    // After a restart terminal_ is a different object, so the late exit of an earlier process
    // doesn't end the new one.
    if (guard && guard->terminal_ == terminal) guard->exited(code);
  };
  asynckit::detach(watch(guard, terminal, exit), QStringLiteral("watching a command-line agent"));
}

// Settles whatever still waits on the process: a prompt() waiting for readiness or for the end of
// its turn gets an exception instead of hanging. The host hears of the ended turn before it is
// told that the agent stopped.
void CliDriver::exited(int code) {
  exited_ = true;
  hooks_->remove(sessionName_);
  if (!ready_.isDone())
    ready_.fail(std::make_exception_ptr(
        UserError(info_.name + QStringLiteral(" exited (code ") + QString::number(code) + QLatin1Char(')'))));
  if (turn_) {
    if (host_) host_->emit_(TurnEnded{QStringLiteral("exited")});
    turn_->fail(std::make_exception_ptr(UserError(info_.name + QStringLiteral(" exited"))));
    turn_.reset();
  }
  AppLog::instance().info(QStringLiteral("agents"),
                          info_.name + QStringLiteral(" ended with code ") + QString::number(code));
  // The session has to be started again for its next turn.
  if (host_) host_->agentStopped();
}

// Types one prompt and returns when its turn ends, whether normally or through cancel(); it throws
// if the tool isn't running, is busy, or exits meanwhile.
QCoro::Task<void> CliDriver::prompt(QString message, QList<ContextItem> context) {
  QPointer<CliDriver> guard(this);
  if (!terminal_ || exited_) throw UserError(info_.name + QStringLiteral(" isn't running"));
  if (turn_ && !turn_->isDone())
    throw UserError(info_.name +
                    QStringLiteral(" is busy with another turn; try again later, or carry on without it."));
  if (!ready_.isDone()) {
    // Wait quietly for a while; then bring the terminal forward, where the
    // tool may be asking something of the person (a sign-in, a trust prompt).
    asynckit::SharedCompletion<void> gate;
    // start() replaces ready_, so this copy ties the wait to the process that was running when the
    // prompt came.
    const asynckit::SharedCompletion<void> ready = ready_;
    // The relay swallows a failure because the gate only says that the wait is over; the error
    // itself is rethrown from `ready` further down.
    auto relay = [](asynckit::SharedCompletion<void> ready,
                    asynckit::SharedCompletion<void> gate) -> QCoro::Task<void> {
      try {
        co_await ready.wait();
      } catch (...) {
      }
      gate.complete();
    };
    asynckit::detach(relay(ready, gate), QStringLiteral("waiting for a command-line agent"));
    // Both the relay and this timer complete the gate, so complete() has to accept being called a
    // second time.
    QTimer::singleShot(readyTimeoutMs_, this, [gate]() mutable { gate.complete(); });
    co_await gate.wait();
    if (!guard) co_return;
    // From here the wait has no time limit. It shows in the transcript as a running tool until the
    // tool reports or exits.
    if (!ready.isDone()) {
      reveal();
      host_->emit_(
          ToolStarted{QStringLiteral("ready"),
                      QStringLiteral("Waiting for ") + info_.name + QStringLiteral(" in its terminal"),
                      std::nullopt, std::nullopt, std::nullopt});
      try {
        co_await ready.wait();
      } catch (...) {
        // The transcript entry opened above is closed on failure too, or it would stay running.
        if (guard && host_) host_->emit_(ToolFinished{});
        throw;
      }
      if (!guard) co_return;
      host_->emit_(ToolFinished{});
    } else {
      co_await ready.wait();  // rethrows when the tool exited first
    }
    if (!guard) co_return;
  }
  // Checked again because the process may have ended during the wait for readiness.
  if (!terminal_ || exited_) throw UserError(info_.name + QStringLiteral(" isn't running"));
  QString text = cliMessage(message, context);
  // The preamble goes out once per process: the first prompt is the preamble, a blank line and the
  // text, and later ones are the text alone.
  if (sendPreamble_ && !preambleSent_) text = preamble_ + QStringLiteral("\n\n") + text;
  preambleSent_ = true;
  asynckit::SharedCompletion<void> turn;
  // Set before anything is typed, so the tool's turnStarted report isn't taken for a turn the
  // person began. The local copy stays usable after turn_ is reset.
  turn_ = turn;
  stopping_ = false;
  const std::shared_ptr<CliTerminal> terminal = terminal_;
  terminal->write(pasteKeys(text));
  // Without the pause, some tools take the Enter as part of the paste.
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(kEnterDelayMs);
  co_await timer;
  if (!guard) co_return;
  // If the tool exited during the pause, exited() has already failed the turn, and the wait below
  // throws.
  if (!exited_) terminal->write(QStringLiteral("\r"));
  co_await turn.wait();
}

QCoro::Task<void> CliDriver::cancel() {
  if (!terminal_) co_return;
  // The hook answers that were waiting have told the tool to stop; the
  // Escape interrupts whatever it does without a hook. The turn ends here,
  // whether or not the tool reports its end.
  terminal_->write(kEsc);
  if (turn_) {
    // Makes onHook() drop the tool's own late report of this turn's end, which would otherwise
    // give the host a second TurnEnded.
    stopping_ = true;
    if (host_) host_->emit_(TurnEnded{QStringLiteral("cancelled")});
    turn_->complete();
    turn_.reset();
  }
}

// Signing in happens inside the tool itself, so this only brings its terminal forward and doesn't
// wait for the result.
QCoro::Task<void> CliDriver::signIn() {
  reveal();
  co_return;
}

// The model is changed by typing the tool's own command, such as "/model small". "Default" types
// nothing and so leaves the tool's current model alone.
QCoro::Task<void> CliDriver::setModel(QString model) {
  if (model == QLatin1String("Default") || !terminal_) co_return;
  terminal_->write(pasteKeys(QStringLiteral("/model ") + model));
  terminal_->write(QStringLiteral("\r"));
}

void CliDriver::reveal() {
  if (terminal_) terminal_->reveal();
}

// Handles one report and returns what the tool should be told. The reply can take as long as the
// person needs to answer, and before start() has set a host it is always empty.
QCoro::Task<CliReply> CliDriver::onHook(CliReport report) {
  QPointer<CliDriver> guard(this);
  if (!host_) co_return CliReply{};
  switch (report.kind) {
    case CliReport::Kind::ready:
      ready_.complete();
      co_return CliReply{};
    case CliReport::Kind::turnStarted:
      // A tool that begins a turn must be ready, so prompt() is released even if no ready report
      // came.
      ready_.complete();
      // A turn the person began in the terminal.
      if (!turn_) host_->emit_(TurnStarted{report.prompt});
      co_return CliReply{};
    case CliReport::Kind::turnEnded: {
      // The flag is cleared whatever happens, so it swallows one report at most. After cancel()
      // the old turn's end is dropped, and the end of a later turn begun in the terminal goes
      // through.
      if (std::exchange(stopping_, false) && !turn_) co_return CliReply{};
      if (report.message && !report.message->isEmpty()) host_->emit_(MessageChunk{*report.message});
      if (report.transcriptPath) {
        // Tokens are counted before TurnEnded is emitted, so the usage reaches the host while the
        // turn is still open.
        co_await countTokens(*report.transcriptPath);
        if (!guard) co_return CliReply{};
      }
      host_->emit_(TurnEnded{QStringLiteral("end_turn")});
      // turn_ is empty for a turn begun in the terminal; then only the events are sent, as no
      // prompt() is waiting.
      if (turn_) {
        turn_->complete();
        turn_.reset();
      }
      co_return CliReply{};
    }
    case CliReport::Kind::toolFinished:
      host_->emit_(ToolFinished{});
      co_return CliReply{};
    case CliReport::Kind::status: {
      emitLimits(report.limits);
      if (report.used || report.contextWindowSize) {
        UsageUpdate u;
        u.used = report.used;
        u.size = report.contextWindowSize;
        host_->emit_(u);
      }
      CliReply r;
      r.kind = CliReply::Kind::statusText;
      co_return r;
    }
    case CliReport::Kind::toolStarted: {
      QCoro::Task<CliReply> handling = preTool(std::move(report));
      CliReply reply = co_await std::move(handling);
      co_return reply;
    }
    case CliReport::Kind::permission: {
      QCoro::Task<CliReply> handling = permission(std::move(report));
      CliReply reply = co_await std::move(handling);
      co_return reply;
    }
    case CliReport::Kind::ignored:
      break;
  }
  co_return CliReply{};
}

// Identifies a call by its tool and input, so that an approval in preTool() can be matched with
// the permission report that follows. Tool "Bash" with command "ls" gives: Bash {"command":"ls"}.
// QJsonObject keeps its keys sorted, so their order in the report doesn't matter.
QString CliDriver::callKey(const CliReport& report) {
  return report.tool + QLatin1Char(' ') +
         QString::fromUtf8(QJsonDocument(report.input).toJson(QJsonDocument::Compact));
}

PermissionRequest CliDriver::requestFor(const CliReport& report, const QString& reason) const {
  PermissionRequest r;
  r.title = report.title;
  r.kind = report.toolKind;
  r.command = commandOf(report.input);
  r.reason = reason;
  if (report.path) r.paths = {*report.path};
  return r;
}

// Decides on a call before it runs. The order matters: questions for the person come first, then
// the ban on the tool's own edits in routed sessions, then the project's rules. An empty reply
// neither allows nor refuses, so the tool may still ask through permission().
QCoro::Task<CliReply> CliDriver::preTool(CliReport report) {
  QPointer<CliDriver> guard(this);
  if (report.tool == QLatin1String("AskUserQuestion") && report.event == QLatin1String("PreToolUse")) {
    const QList<AskQuestion> questions = AskQuestion::parse(report.input.value(QStringLiteral("questions")));
    // Without readable questions there is nothing to ask here, and the tool carries on with its
    // own handling.
    if (questions.isEmpty()) co_return CliReply{};
    QCoro::Task<AskAnswer> asking = host_->askPerson(questions);
    // No member is used after this wait, so no guard check follows it.
    AskAnswer answer = co_await std::move(asking);
    CliReply r;
    r.kind = CliReply::Kind::askAnswer;
    r.ask = std::move(answer);
    r.input = report.input;
    co_return r;
  }
  if (routed_ && report.ownEditTool)
    co_return decision(
        PermissionAnswer::deny, false,
        QStringLiteral("Edit files with Velmora's edit_file and write_file tools, so the edit goes to "
                       "the shared draft for review."));
  const PermissionRequest request = requestFor(report, QString());
  // The program's own MCP tools skip the rules, and a call without a rule falls through to the
  // plain announcement below.
  const std::optional<RuleAnswer> rule = report.velmoraTool ? std::nullopt : host_->ruleFor(request);
  if (rule == RuleAnswer::deny) {
    // A refused call is announced too, so the transcript shows what was stopped.
    host_->emit_(ToolStarted{report.id, QStringLiteral("Agent rules refused: ") + report.title,
                             report.toolKind, std::nullopt, std::nullopt});
    co_return decision(PermissionAnswer::deny, false,
                       QStringLiteral("The project's agent rules (.velmora/agents.json) don't allow this."));
  }
  if (rule == RuleAnswer::ask) {
    const std::optional<PermissionAnswer> answer = co_await host_->requestPermission(request);
    if (!guard) co_return CliReply{};
    // No answer means that the request was still pending when the turn was stopped, which differs
    // from a plain no.
    if (!answer) co_return stopped();
    if (*answer == PermissionAnswer::deny)
      co_return decision(PermissionAnswer::deny, false, QStringLiteral("The person said no in Velmora."));
    // Remembered so that the tool's own permission request for the same call doesn't ask the
    // person twice.
    approved_.insert(callKey(report));
    host_->emit_(ToolStarted{report.id, report.title, report.toolKind, report.path, std::nullopt});
    co_return decision(*answer, true);
  }
  std::optional<int> line;
  const QJsonValue offset = report.input.value(QStringLiteral("offset"));
  if (offset.isDouble()) line = int(offset.toDouble());
  host_->emit_(ToolStarted{report.id, report.title, report.toolKind, report.path, line});
  co_return CliReply{};
}

// Answers the tool's own permission request. The person is asked only if the call isn't one of the
// program's tools, wasn't just approved in preTool() and isn't an own edit in a routed session.
QCoro::Task<CliReply> CliDriver::permission(CliReport report) {
  QPointer<CliDriver> guard(this);
  PermissionAnswer answer = PermissionAnswer::deny;
  const QString key = callKey(report);
  if (report.velmoraTool || approved_.remove(key)) {
    answer = PermissionAnswer::allowOnce;  // one approval serves one request
  } else if (routed_ && report.ownEditTool) {
    answer = PermissionAnswer::deny;
  } else {
    const PermissionRequest request = requestFor(report, report.description.value_or(QString()));
    const std::optional<PermissionAnswer> given = co_await host_->requestPermission(request);
    if (!guard) co_return CliReply{};
    // A notification's reply can't carry the stop flag, so there a missing answer becomes a
    // refusal and is sent as Escape below.
    if (!given && !report.viaNotification) co_return stopped();
    answer = given.value_or(PermissionAnswer::deny);
  }
  if (report.viaNotification) {
    // A notification is answered by typing into the tool's dialog: "1" allows once, "2" allows
    // always and Escape refuses. The hook's reply itself stays empty.
    if (terminal_)
      terminal_->write(answer == PermissionAnswer::allowOnce     ? QStringLiteral("1")
                       : answer == PermissionAnswer::allowAlways ? QStringLiteral("2")
                                                                 : kEsc);
    co_return CliReply{};
  }
  std::optional<QString> message;
  if (routed_ && report.ownEditTool) message = QStringLiteral("Edit with Velmora's edit_file tool instead.");
  co_return decision(answer, false, message);
}

void CliDriver::emitLimits(const InsertionOrderedMap<std::pair<double, std::optional<QDateTime>>>& limits) {
  for (const auto& [name, limit] : limits) {
    UsageUpdate u;
    u.utilization = limit.first;
    u.limit = name;
    u.resetsAt = limit.second;
    host_->emit_(u);
  }
}

// The transcript gives totals while the host gets the growth since the last count: totals of 1000
// in and 200 out after 700 and 150 are reported as 300 and 50.
QCoro::Task<void> CliDriver::countTokens(QString path) {
  QPointer<CliDriver> guard(this);
  if (!transcripts_) co_return;
  try {
    const std::optional<QString> text = co_await readFileAbs(path);
    if (!guard || !text) co_return;
    const AgentUsage totals = transcripts_(info_.id, *text);
    // If either total has shrunk, no difference is sent and the old counts stay, so a negative
    // usage is never reported.
    if (totals.inputTokens >= inputSoFar_ && totals.outputTokens >= outputSoFar_) {
      UsageUpdate u;
      u.inputTokens = totals.inputTokens - inputSoFar_;
      u.outputTokens = totals.outputTokens - outputSoFar_;
      host_->emit_(u);
      inputSoFar_ = totals.inputTokens;
      outputSoFar_ = totals.outputTokens;
    }
    emitLimits(totals.limits);
  } catch (const std::exception& e) {
    // An unreadable transcript costs only the usage figures; the exception stops here so that
    // onHook() can still end the turn.
    AppLog::instance().debug(QStringLiteral("agents"), QStringLiteral("No usage from ") + path,
                             ErrorValue(e));
  }
}

TerminalTabCli::TerminalTabCli(TerminalManager& manager, std::shared_ptr<TerminalSession> session)
    : manager_(&manager), session_(std::move(session)) {}

void TerminalTabCli::write(const QString& text) { session_->send(text); }

// The manager is held weakly and the tab may already be closed; in either case nothing happens.
void TerminalTabCli::reveal() {
  if (manager_ && !session_->disposed) manager_->activateSession(session_);
}

asynckit::SharedCompletion<int> TerminalTabCli::exitCode() const { return session_->exit; }

CliDriver::OpenTerminal terminalOpener(TerminalManager& manager) {
  QPointer<TerminalManager> guard(&manager);
  return [guard](AgentInfo agent, CliLaunch launch,
                 QString cwd) -> QCoro::Task<std::shared_ptr<CliTerminal>> {
    const std::pair<QString, QStringList> resolved = co_await resolveCli(launch.executable, launch.args);
    const auto& [program, args] = resolved;
    // The manager may have gone away while the program was being looked up. The exception makes
    // start() take the session's hook handler out again.
    if (!guard) throw UserError("The terminal is gone");
    QList<QPair<QString, QString>> env;
    for (auto it = launch.env.cbegin(); it != launch.env.cend(); ++it) env.append({it.key(), it.value()});
    std::shared_ptr<TerminalSession> tab = guard->agentProcess(agent.id, agent.name, program, args, cwd, env);
    co_return std::make_shared<TerminalTabCli>(*guard, tab);
  };
}
