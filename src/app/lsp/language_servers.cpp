/*
 * Starts language servers on demand and keeps their documents and diagnostics in step with the
 * editor. A document passed to opened() finds or starts one server per contribution id, waits for
 * its ready completion and is then sent as didOpen; later edits go through changed() and flush(),
 * which reads the text through a stored getter. Membership in servers_ is what makes a server
 * current: stopping or restarting takes it out first, and coroutines check that after their waits.
 * Published and pulled diagnostics meet in diagnostics_, while JSON documents are also checked by
 * a built-in service that fills jsonDiagnostics_. Ids in stopped_ aren't started again until
 * restart() or stopAll() clears them.
 */
#include "lsp/language_servers.h"
#include "lsp/language_servers_p.h"

#include <algorithm>

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include "core/log.h"
#include "core/user_error.h"
#include "l10n/l10n.h"
#include <climits>
#include "run/launcher.h"
#include "run/variables.h"

LspWindow::~LspWindow() = default;

namespace {

const QString kTag = QStringLiteral("lsp");

// Printed by the wrapper on a POSIX runner, so the manager learns the folder.
const QString kRootScript = QStringLiteral(R"(printf "\nVELMORA_ROOT=%s\n" "$PWD" >&2; exec "$0" "$@")");

// Rethrows the stored exception to learn its type, so the pointer must not be null. The first
// "Exception: " is cut out wherever it stands, 11 characters with its space: "Exception: no such
// file" becomes "no such file".
QString errorMessage(const std::exception_ptr& error) {
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = errorText(e);
  } catch (...) {
    text = QStringLiteral("unknown error");
  }
  const qsizetype at = text.indexOf(QLatin1String("Exception: "));
  if (at >= 0) text.remove(at, 11);
  return text;
}

bool isLanguageJson(const QString& id) { return id == QLatin1String("json") || id == QLatin1String("jsonc"); }

JsonNode textDocument(const QString& uri) { return JsonNode::object({{QStringLiteral("uri"), uri}}); }

// The path with "." and ".." resolved; none when ".." climbs above its start.
std::optional<QStringList> cleanSegments(const QStringList& parts) {
  // Works as a stack: a name is pushed and ".." pops one. The parts a, ., b, .., c give a, c,
  // while a, .., .. finds the stack empty at the second ".." and gives none. Empty parts, as a
  // leading or doubled slash makes them, are skipped.
  QStringList out;
  for (const QString& part : parts) {
    if (part.isEmpty() || part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (out.isEmpty()) return std::nullopt;
      out.removeLast();
      continue;
    }
    out.append(part);
  }
  return out;
}

}  // namespace

LanguageServers::LanguageServers(LspWindow& window, JsonServiceFactory json, QObject* parent)
    : Notifier(parent), window_(window), makeJson_(std::move(json)) {}

// Takes over the window. window_ is a reference to the object ownedWindow_ holds, so ownedWindow_
// has to be initialised before window_.
LanguageServers::LanguageServers(std::unique_ptr<LspWindow> window, JsonServiceFactory json, QObject* parent)
    : Notifier(parent), ownedWindow_(std::move(window)), window_(*ownedWindow_), makeJson_(std::move(json)) {}

LanguageServers::~LanguageServers() {
  // The window is closing: no server outlives it, whatever it was doing.
  for (const ServerPtr& server : servers_) {
    // The timers are children of this object, but a coroutine may still hold the Server
    // afterwards. Deleting them here and clearing the map leaves it no dangling pointers.
    for (QTimer* timer : std::as_const(server->timers)) delete timer;
    server->timers.clear();
    // A destructor can't wait for the protocol's shutdown exchange, so the process is killed
    // directly.
    if (server->process) server->process->kill();
  }
  qDeleteAll(jsonTimers_);
}

// ---- Servers and their lifecycle ----

QList<LanguageServerContribution> LanguageServers::contributionsFor(const QString& languageId) const {
  // The window's own contributions come first and the extension host last. The host joins when its
  // list names the language or holds "*".
  QList<LanguageServerContribution> out = window_.languageServersFor(languageId);
  if (vscode_)
    if (std::optional<LanguageServerContribution> host = vscode_->server())
      if (host->languages.contains(languageId) || host->languages.contains(QStringLiteral("*"))) out.append(*host);
  return out;
}

// The registry's lookup. Besides finding a server it tells whether one is still current: start()
// and exited() compare the result with the server they hold, and a different pointer or null means
// theirs was stopped or replaced.
LanguageServers::ServerPtr LanguageServers::registered(const QString& id) const {
  for (const ServerPtr& server : servers_)
    if (server->contribution.id == id) return server;
  return nullptr;
}

// Taking the server out of servers_ is what a start still waiting notices, and deleting its timers
// keeps a delayed change from being sent to it.
void LanguageServers::unregister(const ServerPtr& server) {
  servers_.removeAll(server);
  for (QTimer* timer : std::as_const(server->timers)) delete timer;
  server->timers.clear();
}

QStringList LanguageServers::running() const {
  QStringList out;
  for (const ServerPtr& server : servers_)
    if (server->live()) out.append(server->contribution.label);
  return out;
}

std::optional<JsonNode> LanguageServers::capabilitiesOf(const QString& contributionId) const {
  const ServerPtr server = registered(contributionId);
  // Capabilities are filled in by the initialize answer, so before isReady there is nothing
  // meaningful to return.
  if (!server || !server->isReady) return std::nullopt;
  return server->capabilities;
}

// Returns at once with a server that may still be starting, so callers must wait on its ready
// completion before sending to it. The path only helps start() find the tool, which means the
// first document that asks settles it for the server's lifetime.
LanguageServers::ServerPtr LanguageServers::serverFor(const LanguageServerContribution& contribution,
                                                     const QString& path) {
  if (ServerPtr server = registered(contribution.id)) return server;
  // A server that failed or exited isn't brought back by the next opened document, which would
  // otherwise repeat a crash over and over. restart() lifts this.
  if (stopped_.contains(contribution.id)) return nullptr;
  const std::optional<LspWorkspace> workspace = window_.workspace();
  if (!workspace) return nullptr;
  // The extension host runs its scripts here, whatever runner the others use.
  const std::optional<SetupTarget> target =
      contribution.id == kVsCodeHostId
          ? std::optional(SetupTarget{QStringLiteral("local"), AppLocalizations::current().thisComputer(),
                                      QStringLiteral("linux"), localLauncher(), std::nullopt})
          : window_.lspTarget();
  // Nothing is recorded in stopped_ here, so a later document tries again once the target has
  // become usable.
  if (!target || target->reason || !target->launcher) return nullptr;

  RunnerTraits traits;
  traits.install = contribution.install;
  LaunchSpec nominal;
  nominal.command = contribution.command;
  nominal.args = contribution.args;
  RunSession::Options options;
  options.kind = SessionKind::languageServer;
  // The session keeps this callback and may outlive the manager, hence a guarded pointer instead
  // of this.
  QPointer<LanguageServers> self(this);
  const QString id = contribution.id;
  options.onRerun = [self, id] {
    if (self) asynckit::detach(self->restart(id), QStringLiteral("restarting a language server"));
  };
  auto server = std::make_shared<Server>();
  server->contribution = contribution;
  server->session =
      std::make_shared<RunSession>(target->launcher, traits, nominal,
                                   AppLocalizations::current().languageServer(contribution.label), options);
  // Must come before start(), which runs up to its first wait right away and would take an
  // unregistered server for one already stopped.
  servers_.append(server);
  window_.addSession(server->session);
  asynckit::detach(start(self, server, *workspace, *target, path), QStringLiteral("starting a language server"));
  notify();
  return server;
}

// Runs one server from launch to the end of the handshake, and completes ready with true or false
// on both ways out. The parameters are values so the coroutine frame keeps them across waits.
// After a wait the manager may be gone or the server replaced, so gone() has to be asked before
// self is used again or the server's state is advanced.
QCoro::Task<bool> LanguageServers::start(QPointer<LanguageServers> self, ServerPtr server, LspWorkspace workspace,
                                         SetupTarget target, QString path) {
  const LanguageServerContribution& c = server->contribution;
  const AppLocalizations& l10n = AppLocalizations::current();
  server->windows = target.windows();
  // remote follows from the launcher's type. It decides whether paths are translated between the
  // workspace folder and server->root, which rootUri(), uri() and pathOf() rely on later.
  server->remote = dynamic_cast<WorkspaceLauncher*>(target.launcher.get()) != nullptr;
  // Each Windows variant replaces its general counterpart independently: a contribution with only
  // windowsCommand still uses the general args.
  const QString command = server->windows && c.windowsCommand ? *c.windowsCommand : c.command;
  const QStringList args = server->windows && c.windowsArgs ? *c.windowsArgs : c.args;
  // Kept for exited(), which names the command when the exit code says it wasn't found.
  server->command = command;
  // Stopped, restarted or the window gone while this start waited.
  const auto gone = [&] { return !self || self->registered(c.id) != server; };
  try {
    LaunchSpec launch;
    bool awaitRoot = false;
    std::optional<JsonNode> initializationOptions = c.initializationOptions;
    if (c.id == kVsCodeHostId) {
      QPointer<VsCodeBridge> bridge = self->vscode_;
      if (!bridge) throw UserError(l10n.vsCodeExtensionsArentRunning());
      // The log callback holds the server weakly, so it doesn't keep a stopped server alive.
      const std::weak_ptr<Server> weak = server;
      QCoro::Task<LaunchSpec> making = bridge->launchSpec([weak](const QString& line) {
        if (ServerPtr s = weak.lock()) s->session->log(line, OutputKind::info);
      });
      launch = co_await std::move(making);
      if (gone() || !bridge) throw LspStopped();
      // Read only after launchSpec() has finished and the bridge is known to have survived the
      // wait. It replaces the contribution's own options.
      initializationOptions = bridge->initializationOptions();
    } else if (server->remote) {
      QString program = command;
      if (dynamic_cast<LocalWorkspaceLauncher*>(target.launcher.get())) {
        QCoro::Task<std::optional<QString>> finding = self->window_.toolPathFor(command, path);
        const std::optional<QString> tool = co_await std::move(finding);
        if (gone()) throw LspStopped();
        if (tool) program = *tool;
      }
      // The server needs its folder as the runner sees it. On Windows a separate command asks for
      // it before the launch; elsewhere the sh wrapper reports it while starting the server
      // itself.
      if (server->windows) {
        QCoro::Task<std::optional<QString>> probing = probeWindowsRoot(target.launcher);
        const std::optional<QString> root = co_await std::move(probing);
        if (gone()) throw LspStopped();
        if (!root) throw UserError(l10n.couldntFindTheProjectsFolderOn(target.label));
        server->root = root;
        launch.command = program;
        launch.args = args;
      } else {
        launch.command = QStringLiteral("sh");
        // With sh -c the argument after the script becomes $0 and the rest "$@", so program srv
        // with --stdio ends in exec "srv" "--stdio". The folder is printed to stderr because
        // stdout carries the protocol, and exec lets the server take over the shell's process and
        // pipes.
        launch.args = QStringList{QStringLiteral("-c"), kRootScript, program} + args;
        awaitRoot = true;
      }
      // Left as a placeholder, since the folder on the runner isn't the workspace's local path.
      // Args and environment are also passed on unsubstituted in this branch, unlike in the local
      // one below.
      launch.cwd = QStringLiteral("${workspaceFolder}");
      launch.env = c.env;
      QCoro::Task<InsertionOrderedMap<QString>> snapshotting = self->window_.workspaceSnapshot();
      InsertionOrderedMap<QString> files = co_await std::move(snapshotting);
      if (gone()) throw LspStopped();
      launch.files = std::move(files);
    } else {
      const QString root = workspace.folder.value_or(QStringLiteral("/"));
      const RunVariables vars = fileVariables(path, QStringLiteral("/"), root);
      QCoro::Task<std::optional<QString>> finding = self->window_.toolPathFor(command, path);
      const std::optional<QString> tool = co_await std::move(finding);
      if (gone()) throw LspStopped();
      // A tool path found for the document wins over the contributed command, whose variables are
      // replaced only when none was found.
      launch.command = tool ? *tool : substituteVariables(command, vars);
      for (const QString& arg : args) launch.args.append(substituteVariables(arg, vars));
      for (auto it = c.env.begin(); it != c.env.end(); ++it) launch.env.insert(it.key(), substituteVariables(it.value(), vars));
      launch.cwd = root;
    }
    server->session->log((QStringList{launch.command} + launch.args).join(u' '), OutputKind::command);
    if (server->remote) server->session->log(l10n.runningOn(target.launcher->label()), OutputKind::info);

    // A host or server that dies, even by SIGKILL, takes what it started along.
    launch.endGroupOnExit = true;
    QCoro::Task<std::shared_ptr<RunningProcess>> starting = target.launcher->start(launch);
    std::shared_ptr<RunningProcess> process = co_await std::move(starting);
    // Stopped while the process was being started. server->process isn't set yet, so stop()
    // couldn't have reached this process and it has to be killed here.
    if (gone()) {
      process->kill();
      throw LspStopped();
    }
    server->process = process;
    server->session->attach(process);
    // Set before stderr is connected, because stderrText() would otherwise log the root line as
    // ordinary output and the wait for the folder would run into its timeout.
    server->awaitingRoot = awaitRoot;
    // The server owns the process and the client, and their callbacks lead back to the server. A
    // strong pointer in them would make a cycle that keeps all of them alive.
    const std::weak_ptr<Server> weak = server;
    connect(process.get(), &RunningProcess::stderrText, self, [self, weak](const QString& text) {
      if (ServerPtr s = weak.lock(); s && self) self->stderrText(s, text);
    });
    // Takes what it needs as parameters instead of captures: parameters are copied into the
    // coroutine frame, while captures would die with the lambda object when start() ends.
    auto watchExit = [](QPointer<LanguageServers> self, ServerPtr server,
                        std::shared_ptr<RunningProcess> process) -> QCoro::Task<void> {
      QCoro::Task<int> waiting = process->exitCode();
      const int code = co_await std::move(waiting);
      server->awaitingRoot = false;
      // Releases a start() that still waits for the folder. The completion is fed from three
      // places, the root line, the exit and the timeout, and the first of them settles the result.
      server->rootFound.complete(std::nullopt);
      if (self) self->exited(server, code);
    };
    asynckit::detach(watchExit(self, server, process), QStringLiteral("following a language server"));
    server->client = std::make_unique<LspClient>(
        process,
        [self, weak](const QString& method, const JsonNode& params) {
          if (ServerPtr s = weak.lock(); s && self) self->serverNotification(s, method, params);
        },
        [self, weak](QString method, JsonNode params) -> QCoro::Task<JsonNode> {
          ServerPtr s = weak.lock();
          if (!s || !self) co_return JsonNode();
          QCoro::Task<JsonNode> answering = self->serverRequest(s, method, params);
          co_return co_await std::move(answering);
        });
    server->client->setMessageTimeout(self->messageTimeoutMs_);
    // Stuck in the middle of a message, it answers nothing more: it ends, and
    // is then stopped as after a crash.
    connect(server->client.get(), &LspClient::messageStalled, self, [self, weak] {
      ServerPtr s = weak.lock();
      if (!s || !self || !s->process) return;
      const QString text = QStringLiteral("%1 sent a message that didn't arrive whole within %2 s, so it was stopped.")
                               .arg(s->contribution.label)
                               .arg(self->messageTimeoutMs_ / 1000.0);
      self->window_.log().warn(kTag, text);
      s->session->log(text, OutputKind::error);
      // Killing is enough: the exit reaches watchExit, and exited() then does the same cleaning up
      // as after a crash.
      s->process->kill();
    });

    if (awaitRoot) {
      asynckit::SharedCompletion<std::optional<QString>> found = server->rootFound;
      // The lambda holds its own copy of the shared completion, so it stays valid even if the
      // server is gone when the timer fires.
      QTimer::singleShot(kRootTimeoutMs, self, [found]() mutable { found.complete(std::nullopt); });
      const std::optional<QString> root = co_await found.wait();
      if (gone()) throw LspStopped();
      if (!root) throw UserError(l10n.didntStartOn(c.label, target.launcher->label()));
      server->root = root;
    }

    // Needs server->root, which both remote branches have set by now. Without it rootUri() falls
    // back to the workspace's local folder, which means nothing on another machine.
    const QString rootUri = self->rootUri(*server);
    const std::optional<QString> rootPath = uriPath(rootUri, server->windows);
    JsonNode params = JsonNode::object({
        {QStringLiteral("processId"), JsonNode()},
        {QStringLiteral("clientInfo"), JsonNode::object({{QStringLiteral("name"), QStringLiteral("Velmora")}})},
        {QStringLiteral("rootUri"), rootUri},
        {QStringLiteral("rootPath"), rootPath ? JsonNode(*rootPath) : JsonNode()},
        {QStringLiteral("workspaceFolders"), self->workspaceFolders(*server)},
        {QStringLiteral("initializationOptions"), initializationOptions.value_or(JsonNode())},
        {QStringLiteral("capabilities"), clientCapabilities()},
    });
    // The protocol demands initialize as the first request, with initialized after its answer.
    // Documents hold back meanwhile because openInOne() waits on ready, which completes only at
    // the end.
    QCoro::Task<JsonNode> initializing =
        server->client->request(QStringLiteral("initialize"), std::move(params), kInitializeTimeoutMs);
    const JsonNode answer = co_await std::move(initializing);
    if (gone()) throw LspStopped();
    const JsonNode& capabilities = answer[QStringLiteral("capabilities")];
    // Anything but an object is stored as an empty object, so later lookups find no capability
    // instead of a wrong type.
    server->capabilities = capabilities.isObject() ? capabilities : JsonNode::object();
    server->client->notify(QStringLiteral("initialized"), JsonNode::object());
    // Pushed once for servers that expect their settings this way; those that ask get them from
    // serverRequest() through workspace/configuration.
    if (c.settings)
      server->client->notify(QStringLiteral("workspace/didChangeConfiguration"),
                             JsonNode::object({{QStringLiteral("settings"), *c.settings}}));
    const JsonNode& info = answer[QStringLiteral("serverInfo")];
    const JsonNode& infoName = info[QStringLiteral("name")];
    const QString name = infoName.isString() ? infoName.string() : c.label;
    const JsonNode& version = info[QStringLiteral("version")];
    server->session->log(l10n.isReady(name, version.isString() ? u' ' + version.string() : QString()),
                         OutputKind::info);
    self->window_.log().info(kTag, c.label + QStringLiteral(" started") +
                                       (version.isString() ? QStringLiteral(" (") + version.string() + u')' : QString()));
    // Set before listeners are notified and before ready completes, so that whoever wakes up finds
    // capabilitiesOf() answering.
    server->isReady = true;
    self->notify();
    server->ready.complete(true);
    co_return true;
  } catch (...) {
    // A server that is still current failed by itself and is reported. One that was replaced or
    // stopped only needs its client shut down, and that is detached because co_await isn't allowed
    // inside a handler.
    const std::exception_ptr error = std::current_exception();
    if (!gone()) {
      self->startFailed(server, error);
    } else if (server->client) {
      // Whoever stopped it already ended its session.
      asynckit::detach(server->client->shutdown(), QStringLiteral("stopping a language server"));
    }
  }
  // Documents waiting in openInOne() must be released on failure too, or their coroutines would
  // hang for good.
  server->ready.complete(false);
  co_return false;
}

// Reports a failed start but leaves the server in servers_. Documents opened later still find it,
// get false from ready and are noted in its asked list, so restart() can open them all in the next
// attempt.
void LanguageServers::startFailed(const ServerPtr& server, const std::exception_ptr& error) {
  const LanguageServerContribution& c = server->contribution;
  const QString message = errorMessage(error);
  stopped_.insert(c.id);
  window_.log().error(kTag, c.label + QStringLiteral(" couldn't start"), ErrorValue(error));
  server->session->end(std::nullopt, AppLocalizations::current().couldntStart(c.label, message));
  if (c.install) server->session->log(*c.install, OutputKind::info);
  if (server->client) asynckit::detach(server->client->shutdown(), QStringLiteral("stopping a language server"));
  notify();
}

// Learns the folder by running cd without arguments, which makes cmd print the current directory;
// /d keeps AutoRun commands from adding output. A timeout, an empty output or a failed launch all
// give none, and start() turns that into a message for the user.
QCoro::Task<std::optional<QString>> LanguageServers::probeWindowsRoot(std::shared_ptr<Launcher> launcher) {
  LaunchSpec launch;
  launch.command = QStringLiteral("cmd");
  launch.args = {QStringLiteral("/d"), QStringLiteral("/c"), QStringLiteral("cd")};
  launch.cwd = QStringLiteral("${workspaceFolder}");
  try {
    QCoro::Task<std::shared_ptr<RunningProcess>> starting = launcher->start(launch);
    std::shared_ptr<RunningProcess> process = co_await std::move(starting);
    // Shared with the slot, which belongs to the process and can outlive this coroutine's frame.
    auto out = std::make_shared<QString>();
    QObject::connect(process.get(), &RunningProcess::stdoutText, process.get(),
                     [out](const QString& text) { *out += text; });
    QCoro::Task<bool> ending = outputEndsWithin(process, kProbeTimeoutMs);
    const bool ended = co_await std::move(ending);
    if (!ended) {
      process->kill();
      co_return std::nullopt;
    }
    const QStringList lines = out->trimmed().split(u'\n');
    // Only the last line counts, so a banner printed earlier does no harm:
    // "Hello\r\nC:\Work\P\r\n" gives C:\Work\P. The second trim takes off a carriage return.
    const QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
    if (last.isEmpty()) co_return std::nullopt;
    co_return last;
  } catch (...) {
    co_return std::nullopt;
  }
}

// While the folder is awaited, stderr is collected instead of logged, because the marker may
// arrive in pieces: "VELMORA_RO" and then "OT=/srv/p\nready" match only once joined, giving the
// root /srv/p and leaving "ready" for the log. The pattern requires the closing newline, so a
// half-received path isn't taken for the whole.
void LanguageServers::stderrText(const ServerPtr& server, const QString& text) {
  if (!server->awaitingRoot) {
    server->session->log(text, OutputKind::stderr_);
    return;
  }
  server->rootBuffer += text;
  static const QRegularExpression rootLine(QStringLiteral("VELMORA_ROOT=([^\n]*)\n"));
  const QRegularExpressionMatch match = rootLine.match(server->rootBuffer);
  if (!match.hasMatch()) return;
  // The mode is switched off and the buffer emptied before the completion wakes start(), so what
  // the server prints from then on goes straight to the log.
  server->awaitingRoot = false;
  const QString rest = server->rootBuffer.mid(match.capturedEnd());
  server->rootBuffer.clear();
  server->rootFound.complete(match.captured(1).trimmed());
  if (!rest.isEmpty()) server->session->log(rest, OutputKind::stderr_);
}

// Handles only an exit nobody asked for. stopAll() and restart() take the server out of servers_
// before ending it, so its exit fails this first check and disturbs neither the state nor a
// successor with the same id.
void LanguageServers::exited(const ServerPtr& server, int code) {
  if (registered(server->contribution.id) != server) return;
  const LanguageServerContribution& c = server->contribution;
  window_.log().warn(kTag, c.label + QStringLiteral(" stopped with exit code ") + QString::number(code));
  server->session->end(code);
  // A POSIX shell ends with 127 and cmd with 9009 when the command isn't found, so the user gets
  // the install hint instead of a bare number.
  if (code == 127 || code == 9009) {
    server->session->log(AppLocalizations::current().isntInstalledInstallItFromThe(
                             server->command, server->remote ? QStringLiteral(" there") : QString()),
                         OutputKind::error);
    if (c.install) server->session->log(*c.install, OutputKind::info);
  }
  unregister(server);
  // Without this the next opened document would start the server again at once.
  stopped_.insert(c.id);
  if (isHost(*server) && vscode_) vscode_->stopped();
  // A restart from the session brings these back.
  exitedDocuments_.insert(c.id, server->asked);
  // versions holds the documents open in this server. Their reports would otherwise stay on view
  // with nobody left to update them.
  for (auto it = server->versions.begin(); it != server->versions.end(); ++it)
    diagnostics_.removeIf([&](const auto& entry) { return entry.first == it.key(); });
  // No path is given because several files may have changed at once.
  window_.diagnosticsChanged(std::nullopt);
  notify();
}

// Ends a server without unregistering it; callers take it out of servers_ first so that exited()
// ignores the exit. With neither client nor process yet, nothing is left to end here: the pending
// start() sees at its next check that it is gone and cleans up after itself.
QCoro::Task<void> LanguageServers::stop(ServerPtr server) {
  for (QTimer* timer : std::as_const(server->timers)) delete timer;
  server->timers.clear();
  if (server->client) {
    QCoro::Task<void> stopping = server->client->shutdown();
    co_await std::move(stopping);
  } else if (server->process) {
    server->process->kill();
  }
  server->session->end(std::nullopt);
}

QCoro::Task<void> LanguageServers::stopAll() {
  QPointer<LanguageServers> self(this);
  // Emptying servers_ first makes every pending start and every coming exit see its server as
  // gone. It also lets documents opened during the waits below start fresh servers that this call
  // doesn't touch.
  const QList<ServerPtr> servers = std::exchange(servers_, {});
  stopped_.clear();
  exitedDocuments_.clear();
  diagnostics_.clear();
  qDeleteAll(jsonTimers_);
  jsonTimers_.clear();
  // With the getters dropped, JSON checks already running discard their results, since checkJson()
  // looks the getter up again after its wait.
  jsonTexts_.clear();
  jsonDiagnostics_.clear();
  if (json_) json_->forget(std::nullopt);
  window_.diagnosticsChanged(std::nullopt);
  notify();
  for (const ServerPtr& server : servers)
    if (isHost(*server) && vscode_) vscode_->stopped();
  // All at once: each stop may wait seconds for an unanswered shutdown.
  std::vector<QCoro::Task<void>> stopping;
  // These tasks start running when they are called, so the shutdowns overlap and the loop after
  // this one only collects their ends. Members of this object aren't used from here on, because
  // the manager may be destroyed during a wait.
  for (const ServerPtr& server : servers) stopping.push_back(stop(server));
  for (QCoro::Task<void>& task : stopping) co_await std::move(task);
}

// Ends the server if there is one and opens its documents again, which is what starts the new one.
// With no documents kept nothing starts here; the id has left stopped_, though, so the next opened
// document will do it.
QCoro::Task<void> LanguageServers::restart(QString contributionId) {
  QPointer<LanguageServers> self(this);
  const ServerPtr server = registered(contributionId);
  // Taken out before it is stopped, so that exited() doesn't treat this exit as a crash and put
  // the id back into stopped_.
  if (server) servers_.removeAll(server);
  stopped_.remove(contributionId);
  // A server that ended by itself is gone already; its documents were kept.
  QList<std::pair<QString, std::function<QString()>>> documents = exitedDocuments_.take(contributionId);
  if (server) {
    // asked also holds documents that were still waiting for the server to become ready, so a
    // restart during a slow or failed start loses none of them.
    documents = server->asked;
    if (isHost(*server) && vscode_) vscode_->stopped();
    QCoro::Task<void> stopping = stop(server);
    co_await std::move(stopping);
    if (!self) co_return;
  }
  for (const auto& [path, text] : documents)
    diagnostics_.removeIf([&](const auto& entry) { return entry.first == path; });
  window_.diagnosticsChanged(std::nullopt);
  for (const auto& [path, text] : documents) {
    if (!self) co_return;
    const std::optional<QString> language = window_.languageForPath(path);
    // The reopen waits for the new server, one document after the other.
    QCoro::Task<void> opening =
        openIn(self, language ? contributionsFor(*language) : QList<LanguageServerContribution>{}, path,
               language.value_or(QString()), text, closes_.value(path));
    co_await std::move(opening);
  }
}

QCoro::Task<QString> LanguageServers::readFile(QString path) {
  if (!window_.workspace()) throw UserError(AppLocalizations::current().noFolderIsOpen());
  QCoro::Task<QString> reading = window_.readFile(path);
  co_return co_await std::move(reading);
}

// ---- The servers' requests and notifications ----

std::optional<JsonNode> LanguageServers::setting(const std::optional<JsonNode>& settings,
                                                 const std::optional<QString>& section) {
  // Looks for the whole section as one literal key first, then walks it step by step. For "a.b",
  // an entry "a.b": 1 wins over "a": {"b": 2}; without that entry the walk gives 2. No section at
  // all means all settings, and a missing step gives none.
  if (!settings) return std::nullopt;
  if (!section || section->isEmpty()) return settings;
  if (settings->isObject() && settings->contains(*section)) return (*settings)[*section];
  JsonNode at = *settings;
  for (const QString& step : section->split(u'.')) {
    if (!at.isObject() || !at.contains(step)) return std::nullopt;
    // Copied out before the assignment, because the value lies inside the node that is about to be
    // overwritten.
    const JsonNode next = at[step];
    at = next;
  }
  return at;
}

// Answers a request the server sends to the editor. Configuration and workspace folders are
// handled here for the extension host as well; its other requests go to the bridge. A method
// nobody knows gets null, so the server isn't left waiting.
QCoro::Task<JsonNode> LanguageServers::serverRequest(ServerPtr server, QString method, JsonNode params) {
  if (method == QLatin1String("workspace/configuration")) {
    JsonNode answer = JsonNode::array();
    const JsonNode& items = params[QStringLiteral("items")];
    for (const JsonNode& item : items.isArray() ? items.items() : QList<JsonNode>()) {
      const JsonNode& section = item[QStringLiteral("section")];
      const std::optional<JsonNode> value = setting(
          server->contribution.settings, section.isString() ? std::optional(section.string()) : std::nullopt);
      // The answer must have one entry per item in the same order, so an unknown section adds a
      // null instead of being left out.
      answer.append(value.value_or(JsonNode()));
    }
    co_return answer;
  }
  if (method == QLatin1String("workspace/workspaceFolders")) {
    if (!window_.workspace()) co_return JsonNode();
    co_return workspaceFolders(*server);
  }
  if (isHost(*server)) {
    QPointer<VsCodeBridge> bridge = vscode_;
    if (!bridge) co_return JsonNode();
    QCoro::Task<JsonNode> answering = bridge->onRequest(method, params);
    co_return co_await std::move(answering);
  }
  if (method == QLatin1String("workspace/applyEdit")) {
    const JsonNode& edit = params[QStringLiteral("edit")];
    QCoro::Task<bool> applying =
        applyServerEdit(server, edit.isObject() ? edit.toJson().toObject() : QJsonObject(), {});
    const bool applied = co_await std::move(applying);
    co_return JsonNode::object({{QStringLiteral("applied"), applied}});
  }
  co_return JsonNode();
}

// The order of the checks matters: diagnostics are treated alike for all servers, then the host's
// own capability message is taken out, and the rest of the host's traffic goes to the bridge
// except for its log messages. A showMessage from the host therefore reaches the bridge and not
// the session log.
void LanguageServers::serverNotification(const ServerPtr& server, const QString& method, const JsonNode& params) {
  if (method == QLatin1String("textDocument/publishDiagnostics")) {
    if (!params.isObject()) return;
    const JsonNode& uriValue = params[QStringLiteral("uri")];
    const std::optional<QString> path =
        pathOf(*server, uriValue.isString() ? uriValue.string() : writeJson(uriValue));
    // A URI outside the workspace has no path here, and its diagnostics are dropped.
    if (!path) return;
    takeDiagnostics(*path, params[QStringLiteral("diagnostics")]);
    return;
  }
  if (isHost(*server) && method == QLatin1String("velmora/capabilities")) {
    hostCapabilities(server, params);
    return;
  }
  if (isHost(*server) && method != QLatin1String("window/logMessage")) {
    if (vscode_) vscode_->onNotification(method, params);
    return;
  }
  if (method == QLatin1String("window/logMessage") || method == QLatin1String("window/showMessage")) {
    const JsonNode& message = params[QStringLiteral("message")];
    if (!message.isString()) return;
    const JsonNode& type = params[QStringLiteral("type")];
    // Type 1 is an error in the protocol and is shown as stderr. A missing or non-numeric type
    // counts as 4, a plain log message.
    const qint64 kind = type.isNumber() ? type.toInteger(4) : 4;
    QString text = message.string();
    // Messages may come without a line end, and without one here consecutive messages would run
    // together in the log.
    if (!text.endsWith(u'\n')) text += u'\n';
    server->session->log(text, kind == 1 ? OutputKind::stderr_ : OutputKind::stdout_);
  }
}

// Logs a failed request without bothering the user. The exception is rethrown to sort it by type:
// timeouts and the codes below stay silent, and all other errors go to the session and the debug
// log.
void LanguageServers::quietLog(const Server& server, const QString& what, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const LspError& e) {
    // These are the protocol's codes for a cancelled request, for content modified meanwhile and
    // for a cancellation by the server. They are ordinary while someone is typing.
    if (e.code == -32800 || e.code == -32801 || e.code == -32802) return;
  } catch (const LspTimeout&) {
    return;
  } catch (...) {
  }
  const QString text = errorMessage(error);
  server.session->log(what + QStringLiteral(" failed: ") + text, OutputKind::info);
  window_.log().debug(kTag, server.contribution.label + QStringLiteral(": ") + what + QStringLiteral(" failed"),
                      ErrorValue(error));
}

// ---- Paths and URIs ----

QString LanguageServers::fileUri(const QString& path, bool windows) {
  if (!windows) return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
  // C:\Work\P becomes file:///C:/Work/P, each segment encoded.
  QStringList parts = QString(path).replace(u'\\', u'/').split(u'/');
  // The colon is exempt so that the drive stays "C:" instead of becoming "C%3A"; a segment such as
  // "My P" becomes "My%20P".
  for (QString& part : parts) part = QString::fromLatin1(QUrl::toPercentEncoding(part, ":"));
  QString joined = parts.join(u'/');
  if (!joined.startsWith(u'/')) joined.prepend(u'/');
  return QStringLiteral("file://") + joined;
}

std::optional<QString> LanguageServers::uriPath(const QString& uri, bool windows) {
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("file")) return std::nullopt;
  if (!windows) return url.toLocalFile();
  QString path = url.path(QUrl::FullyDecoded);
  static const QRegularExpression drive(QStringLiteral("^/[A-Za-z]:"));
  if (drive.match(path).hasMatch()) path.remove(0, 1);
  if (!url.host().isEmpty()) path = QStringLiteral("//") + url.host() + path;
  return path.replace(u'/', u'\\');
}

QString LanguageServers::rootUri(const Server& server) const {
  // windows counts only together with a remote root; the workspace's own folder is encoded as a
  // POSIX path.
  if (server.remote && server.root) return fileUri(*server.root, server.windows);
  const std::optional<LspWorkspace> workspace = window_.workspace();
  return fileUri(workspace && workspace->folder ? *workspace->folder : QStringLiteral("/"), false);
}

JsonNode LanguageServers::workspaceFolders(const Server& server) const {
  const std::optional<LspWorkspace> workspace = window_.workspace();
  const QString rootUriText = rootUri(server);
  const QString name = workspace ? workspace->name : QString();
  return JsonNode::array({JsonNode::object({{QStringLiteral("uri"), rootUriText}, {QStringLiteral("name"), name}})});
}

QString LanguageServers::uri(const Server& server, const QString& path) const {
  if (!server.remote || !server.root) return fileUri(path, false);
  const std::optional<LspWorkspace> workspace = window_.workspace();
  const QString base = workspace && workspace->folder ? *workspace->folder : QStringLiteral("/");
  QString relative = path;
  if (relative.startsWith(base)) relative = relative.mid(base.size());
  relative.replace(u'\\', u'/');
  const QString sep = server.windows ? QStringLiteral("\\") : QStringLiteral("/");
  QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
  const QString rest = parts.join(sep);
  QString root = *server.root;
  // Added only if missing, so a root that already ends in a separator doesn't get two.
  if (!root.endsWith(sep)) root += sep;
  return fileUri(root + rest, server.windows);
}

// The counterpart of uri(): turns a server's URI back into a workspace path, or none when it isn't
// a file URI, lies outside the root or no workspace is open.
std::optional<QString> LanguageServers::pathOf(const Server& server, const QString& uriText) const {
  const std::optional<LspWorkspace> workspace = window_.workspace();
  if (!workspace) return std::nullopt;
  const bool remote = server.remote && server.root;
  const std::optional<QString> filePath = uriPath(uriText, remote && server.windows);
  if (!filePath) return std::nullopt;
  return workspacePath(*filePath, remote ? server.root : std::nullopt, server.windows,
                       workspace->folder.value_or(QStringLiteral("/")));
}

std::optional<QString> LanguageServers::workspacePath(const QString& filePath, const std::optional<QString>& serverRoot,
                                                      bool windows, const QString& workspaceRoot) {
  const QString localRoot = QDir::cleanPath(workspaceRoot);
  QStringList rest;
  if (!serverRoot) {
    // Local servers too are held inside the workspace: a URI elsewhere
    // names nothing of it.
    if (!filePath.startsWith(u'/')) return std::nullopt;
    // The root "/" becomes an empty prefix, since the slash is added again for the comparison and
    // "//" would match nothing.
    const QString rootPrefix = localRoot == QLatin1String("/") ? QString() : localRoot;
    // Compared with a slash after the root, so that /w/pq/a.cpp doesn't pass as lying inside /w/p.
    if (filePath != rootPrefix && !filePath.startsWith(rootPrefix + u'/')) return std::nullopt;
    rest = filePath.mid(rootPrefix.size()).split(u'/');
  } else {
    const QString sep = windows ? QStringLiteral("\\") : QStringLiteral("/");
    QString root = *serverRoot;
    while (root.size() > 1 && root.endsWith(sep)) root.chop(1);
    // Windows paths ignore case, and a server may well spell the drive or folder differently from
    // the probe's answer.
    const Qt::CaseSensitivity cs = windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (filePath.compare(root, cs) != 0 && !filePath.startsWith(root + sep, cs)) return std::nullopt;
    QString tail = filePath.mid(root.size());
    while (tail.startsWith(u'/') || tail.startsWith(u'\\')) tail.remove(0, 1);
    // For the root C:\Work\P and the file c:\work\p\src\..\a.cpp the tail is src\..\a.cpp, which
    // cleans to a.cpp and ends up directly under the local root.
    rest = tail.split(sep);
  }
  // ".." may not climb out of the root either.
  const std::optional<QStringList> clean = cleanSegments(rest);
  if (!clean) return std::nullopt;
  if (clean->isEmpty()) return localRoot;
  // The result uses forward slashes whatever the server's system is, because it names a file in
  // the workspace.
  return (localRoot == QLatin1String("/") ? QString() : localRoot) + u'/' + clean->join(u'/');
}

// ---- Client capabilities ----

JsonNode LanguageServers::clientCapabilities() {
  using J = JsonNode;
  // What is declared here is a promise that servers act on, so an entry may be changed only
  // together with the code that handles it. With dynamicRegistration off where it is listed, those
  // features are to be read from the initialize answer, the one start() stores.
  const auto list = [](std::initializer_list<const char*> names) {
    J out = J::array();
    for (const char* n : names) out.append(J(n));
    return out;
  };
  const J formats = list({"markdown", "plaintext"});
  J textDocument = J::object({
      {"synchronization", J::object({{"didSave", true}, {"dynamicRegistration", false}, {"willSave", false}})},
      {"completion", J::object({{"contextSupport", true},
                                {"completionItem", J::object({{"snippetSupport", false},
                                                              {"documentationFormat", formats},
                                                              {"insertReplaceSupport", false}})}})},
      {"hover", J::object({{"contentFormat", formats}})},
      {"definition", J::object({{"linkSupport", true}})},
      {"codeAction",
       J::object({{"codeActionLiteralSupport",
                   J::object({{"codeActionKind",
                               J::object({{"valueSet", list({"", "quickfix", "refactor", "refactor.extract",
                                                             "refactor.inline", "refactor.rewrite", "source",
                                                             "source.organizeImports", "source.fixAll"})}})}})},
                  {"isPreferredSupport", true},
                  {"disabledSupport", true},
                  {"dataSupport", true},
                  {"resolveSupport", J::object({{"properties", list({"edit"})}})}})},
      {"rename", J::object({{"prepareSupport", true}})},
      {"references", J::object()},
      {"signatureHelp",
       J::object({{"contextSupport", true},
                  {"signatureInformation",
                   J::object({{"documentationFormat", formats},
                              {"parameterInformation", J::object({{"labelOffsetSupport", true}})},
                              {"activeParameterSupport", true}})}})},
      {"semanticTokens",
       J::object({{"dynamicRegistration", false},
                  {"requests", J::object({{"full", true}, {"range", false}})},
                  {"tokenTypes", list({"namespace", "type", "class", "enum", "interface", "struct", "typeParameter",
                                       "parameter", "variable", "property", "enumMember", "event", "function",
                                       "method", "macro", "keyword", "modifier", "comment", "string", "number",
                                       "regexp", "operator", "decorator", "label"})},
                  {"tokenModifiers", list({"declaration", "definition", "readonly", "static", "deprecated",
                                           "abstract", "async", "modification", "documentation", "defaultLibrary"})},
                  {"formats", list({"relative"})},
                  {"overlappingTokenSupport", false},
                  {"multilineTokenSupport", false}})},
      {"publishDiagnostics", J::object({{"relatedInformation", false}, {"versionSupport", false}})},
      {"diagnostic", J::object({{"dynamicRegistration", false}, {"relatedDocumentSupport", false}})},
  });
  // UTF-16 positions match how QString counts characters, so offsets need no conversion for text
  // beyond ASCII. configuration and workspaceFolders are the requests serverRequest() answers, and
  // applyEdit leads to applyServerEdit().
  return J::object({
      {"general", J::object({{"positionEncodings", list({"utf-16"})}})},
      {"textDocument", textDocument},
      {"workspace", J::object({{"applyEdit", true},
                               {"workspaceEdit", J::object({{"documentChanges", true},
                                                            {"resourceOperations", list({"create", "rename", "delete"})}})},
                               {"configuration", true},
                               {"workspaceFolders", true},
                               {"didChangeConfiguration", J::object({{"dynamicRegistration", false}})}})},
      {"window", J::object({{"workDoneProgress", false}, {"showMessage", J::object()}})},
  });
}

// ---- Document synchronisation ----

void LanguageServers::opened(const QString& path, const std::optional<QString>& languageId,
                             std::function<QString()> text) {
  // The built-in check comes in addition to servers: the document is still offered to whatever
  // contributions exist for its language.
  if (languageId && isLanguageJson(*languageId)) {
    jsonTexts_.insert(path, text);
    asynckit::detach(checkJson(QPointer<LanguageServers>(this), path), QStringLiteral("checking a JSON document"));
  }
  // A file of no known language is plain text: VS Code extensions read every open document.
  const QString language = languageId.value_or(QStringLiteral("plaintext"));
  // The close count is taken now, at the time of opening, so openInOne() can tell after its wait
  // whether the document was closed in between.
  asynckit::detach(openIn(QPointer<LanguageServers>(this), contributionsFor(language), path, language,
                          std::move(text), closes_.value(path)),
                   QStringLiteral("opening a document in its language servers"));
}

QCoro::Task<void> LanguageServers::openIn(QPointer<LanguageServers> self, QList<LanguageServerContribution> contributions,
                                          QString path, QString languageId, std::function<QString()> text,
                                          quint64 closesBefore) {
  // Side by side: a server that is slow to start keeps the others, the
  // extension host among them, from the document no longer than itself.
  std::vector<QCoro::Task<void>> openings;
  for (const LanguageServerContribution& contribution : contributions)
    openings.push_back(openInOne(self, contribution, path, languageId, text, closesBefore));
  for (QCoro::Task<void>& opening : openings) co_await std::move(opening);
}

QCoro::Task<void> LanguageServers::openInOne(QPointer<LanguageServers> self, LanguageServerContribution contribution,
                                             QString path, QString languageId, std::function<QString()> text,
                                             quint64 closesBefore) {
  if (!self) co_return;
  const ServerPtr server = self->serverFor(contribution, path);
  if (!server) co_return;
  // Replaces an older entry for the path, so a document is listed once and with its latest getter.
  // This happens before the wait so that a crash or restart during the start still knows the
  // document.
  server->asked.removeIf([&](const auto& entry) { return entry.first == path; });
  server->asked.append({path, text});
  const asynckit::SharedCompletion<bool> ready = server->ready;
  const bool ok = co_await ready.wait();
  if (!self) co_return;
  // Closed while its server started: nothing to open any more.
  if (self->closes_.value(path) != closesBefore) co_return;
  // Two calls for the same path may have waited together; the later one finds the version already
  // there, and a second didOpen without a didClose would break the protocol.
  if (!ok || server->versions.contains(path) || self->registered(contribution.id) != server) co_return;
  // An entry in versions means that the document is open in this server; the other methods test
  // for it before they send anything about the path.
  server->versions.insert(path, 1);
  server->texts.insert(path, text);
  server->openOrder.removeAll(path);
  server->openOrder.append(path);
  QString sentId = languageId;
  const QString lower = path.toLower();
  // The first matching suffix decides which language id is sent, so more specific suffixes have to
  // stand earlier in the list.
  for (const auto& [suffix, id] : contribution.languageIds)
    if (lower.endsWith(suffix.toLower())) {
      sentId = id;
      break;
    }
  // Read after the wait, so edits made while the server started are already in it. It is stored as
  // the sent text for flush() to compare against.
  const QString opening = text ? text() : QString();
  server->sentTexts.insert(path, opening);
  if (server->live())
    server->client->notify(QStringLiteral("textDocument/didOpen"),
                           JsonNode::object({{QStringLiteral("textDocument"),
                                              JsonNode::object({{QStringLiteral("uri"), self->uri(*server, path)},
                                                                {QStringLiteral("languageId"), sentId},
                                                                {QStringLiteral("version"), 1},
                                                                {QStringLiteral("text"), opening}})}}));
  self->pull(server, path);
}

// Restarts the pause for every server that has the document open, so a run of keystrokes ends in
// one didChange. The text isn't read until flush(). A server still starting is skipped, since its
// didOpen will carry the current text.
void LanguageServers::changed(const QString& path) {
  if (jsonTexts_.contains(path)) checkJsonSoon(path);
  for (const ServerPtr& server : servers_) {
    if (!server->versions.contains(path)) continue;
    cancelTimer(*server, path);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // A coarse timer may fire a few percent early; the pause is the point.
    timer->setTimerType(Qt::PreciseTimer);
    const std::weak_ptr<Server> weak = server;
    connect(timer, &QTimer::timeout, this, [this, weak, path] {
      if (ServerPtr s = weak.lock()) flush(s, path);
    });
    server->timers.insert(path, timer);
    timer->start(kChangeDelayMs);
  }
}

// Uses deleteLater() because flush() is also called from this very timer's timeout, and an object
// must not be deleted while it is emitting.
void LanguageServers::cancelTimer(Server& server, const QString& path) {
  if (QTimer* timer = server.timers.take(path)) {
    timer->stop();
    timer->deleteLater();
  }
}

// Sends pending text now, whether the pause has ended or something needs the server up to date
// first. Cancelling the timer keeps it from firing again for the same edit.
void LanguageServers::flush(const ServerPtr& server, const QString& path) {
  cancelTimer(*server, path);
  if (!server->versions.contains(path) || !server->texts.value(path) || !server->live()) return;
  // The window tells of an edit a loop turn after it, so a request made
  // meanwhile sends it first; once sent, the late notice changes nothing and
  // bumps no version (an edit the server made for it still applies).
  const QString text = server->texts.value(path)();
  if (text == server->sentTexts.value(path)) return;
  // didOpen sent version 1, so the first real change is 2. It is stored before sending, which also
  // makes pullNow() discard reports asked for under the older version.
  const int version = server->versions.value(path) + 1;
  server->versions.insert(path, version);
  server->sentTexts.insert(path, text);
  // A content change without a range replaces the whole document, so no edit positions have to be
  // tracked.
  server->client->notify(
      QStringLiteral("textDocument/didChange"),
      JsonNode::object({{QStringLiteral("textDocument"),
                         JsonNode::object({{QStringLiteral("uri"), uri(*server, path)}, {QStringLiteral("version"), version}})},
                        {QStringLiteral("contentChanges"),
                         JsonNode::array({JsonNode::object({{QStringLiteral("text"), text}})})}}));
  pull(server, path);
}

void LanguageServers::saved(const QString& path) {
  // Checked at once; checkJson() also cancels a delayed check that is still pending.
  if (jsonTexts_.contains(path))
    asynckit::detach(checkJson(QPointer<LanguageServers>(this), path), QStringLiteral("checking a JSON document"));
  const QList<ServerPtr> servers = servers_;
  for (const ServerPtr& server : servers) {
    if (!server->versions.contains(path)) continue;
    // The server must know the latest text before it hears of the save, or it would check an older
    // one.
    flush(server, path);
    if (server->live()) {
      JsonNode params = JsonNode::object({{QStringLiteral("textDocument"), textDocument(uri(*server, path))}});
      if (const auto& text = server->texts.value(path)) params.set(QStringLiteral("text"), text());
      server->client->notify(QStringLiteral("textDocument/didSave"), params);
    }
    // Asked even if the text is unchanged, because saving may change what a server reports, for
    // instance when it reads files from disk.
    pull(server, path);
  }
}

void LanguageServers::closed(const QString& path) {
  // Raised first, so that every opening still waiting for a server finds a different count and
  // stops.
  closes_[path] += 1;
  // Otherwise restarting a crashed server would open a document the user has closed.
  for (auto& documents : exitedDocuments_)
    documents.removeIf([&](const auto& entry) { return entry.first == path; });
  if (jsonTexts_.remove(path)) {
    if (QTimer* timer = jsonTimers_.take(path)) delete timer;
    if (json_) json_->forget(path);
    const qsizetype before = jsonDiagnostics_.size();
    jsonDiagnostics_.removeIf([&](const auto& entry) { return entry.first == path; });
    if (jsonDiagnostics_.size() != before) window_.diagnosticsChanged(path);
  }
  for (const ServerPtr& server : servers_) {
    // Removed before the check below, because a document may have been asked for while the server
    // was starting and so have no version yet.
    server->asked.removeIf([&](const auto& entry) { return entry.first == path; });
    if (!server->versions.remove(path)) continue;
    cancelTimer(*server, path);
    server->texts.remove(path);
    server->sentTexts.remove(path);
    server->openOrder.removeAll(path);
    server->asked.removeIf([&](const auto& entry) { return entry.first == path; });
    if (server->live())
      server->client->notify(QStringLiteral("textDocument/didClose"),
                             JsonNode::object({{QStringLiteral("textDocument"), textDocument(uri(*server, path))}}));
  }
}

void LanguageServers::pull(const ServerPtr& server, const QString& path) {
  // Servers without this capability publish diagnostics by themselves, and a pull request to them
  // would only fail.
  if (!server->has(QStringLiteral("diagnosticProvider"))) return;
  asynckit::detach(pullNow(QPointer<LanguageServers>(this), server, path), QStringLiteral("pulling diagnostics"));
}

QCoro::Task<void> LanguageServers::pullNow(QPointer<LanguageServers> self, ServerPtr server, QString path) {
  // A path that isn't open gives -1, which the check after the answer refuses even when it hasn't
  // changed.
  const int version = server->versions.value(path, -1);
  if (!server->live()) co_return;
  try {
    QCoro::Task<JsonNode> asking = server->client->request(
        QStringLiteral("textDocument/diagnostic"),
        JsonNode::object({{QStringLiteral("textDocument"), textDocument(self->uri(*server, path))}}), kPullTimeoutMs);
    const JsonNode answer = co_await std::move(asking);
    if (!self) co_return;
    // The document moved on (or closed) meanwhile: this report is stale.
    if (server->versions.value(path, -1) != version || version < 0) co_return;
    // Only a full report replaces the list; an "unchanged" one leaves the stored diagnostics as
    // they are.
    if (!answer.isObject() || answer[QStringLiteral("kind")].toString() != QLatin1String("full")) co_return;
    self->takeDiagnostics(path, answer[QStringLiteral("items")]);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (self) self->quietLog(*server, QStringLiteral("diagnostics"), error);
  }
}

void LanguageServers::setDiagnostics(QList<std::pair<QString, QList<LspDiagnostic>>>& table, const QString& path,
                                     QList<LspDiagnostic> list) {
  // Keeps at most one entry per path and no empty ones. A new list takes the old one's place, so
  // files keep their order in the problem list, and an empty list removes the entry.
  for (qsizetype i = 0; i < table.size(); ++i) {
    if (table[i].first != path) continue;
    if (list.isEmpty())
      table.removeAt(i);
    else
      table[i].second = std::move(list);
    return;
  }
  if (!list.isEmpty()) table.append({path, std::move(list)});
}

// The report replaces what was stored for the path. Entries that can't be parsed are skipped, and
// anything but an array counts as an empty list and so clears the file.
void LanguageServers::takeDiagnostics(const QString& path, const JsonNode& items) {
  QList<LspDiagnostic> list;
  for (const JsonNode& item : items.isArray() ? items.items() : QList<JsonNode>())
    if (std::optional<LspDiagnostic> d = LspDiagnostic::fromJson(item)) list.append(std::move(*d));
  setDiagnostics(diagnostics_, path, std::move(list));
  window_.diagnosticsChanged(path);
}

QList<LspDiagnostic> LanguageServers::diagnosticsFor(const QString& path) const {
  QList<LspDiagnostic> out;
  // A JSON file can have entries in both tables, one from a server and one from the built-in
  // check, and both are returned.
  for (const auto& [p, list] : diagnostics_)
    if (p == path) out += list;
  for (const auto& [p, list] : jsonDiagnostics_)
    if (p == path) out += list;
  return out;
}

QList<Problem> LanguageServers::problems() const {
  QList<Problem> out;
  for (const auto* table : {&diagnostics_, &jsonDiagnostics_})
    for (const auto& [path, list] : *table) {
      qsizetype hidden = 0;
      // At most kShownDiagnosticsPerFile are listed for each file and table. The number left out
      // comes back in hidden and gets one extra row, so a long list isn't cut silently.
      for (const LspDiagnostic* d : shownDiagnostics(list, kShownDiagnosticsPerFile, &hidden)) {
        Problem p;
        p.file = path;
        p.line = d->start.line + 1;
        p.column = d->start.character + 1;
        p.message = d->code ? d->message + QStringLiteral(" (") + *d->code + u')' : d->message;
        p.severity = d->severity;
        p.source = d->source;
        p.code = d->code;
        out.append(std::move(p));
      }
      if (hidden > 0) {
        Problem more;
        more.file = path;
        // The text takes an int, so a larger count is capped before the conversion instead of
        // overflowing.
        more.message = AppLocalizations::current().moreProblemsNotShown(int(std::min<qsizetype>(hidden, INT_MAX)));
        more.severity = ProblemSeverity::info;
        out.append(std::move(more));
      }
    }
  return out;
}

// Counts the complete lists without hints, so the number can be larger than the rows problems()
// returns for a file over the limit.
int LanguageServers::problemCount() const {
  int count = 0;
  for (const auto* table : {&diagnostics_, &jsonDiagnostics_})
    for (const auto& [path, list] : *table)
      count += int(std::count_if(list.begin(), list.end(),
                                 [](const LspDiagnostic& d) { return d.severity != ProblemSeverity::hint; }));
  return count;
}

// ---- JSON documents ----

JsonLanguageService* LanguageServers::json() {
  // Created on first use, so nothing is built until a JSON document is checked. Without a factory
  // the result is null, and checkJson() then does nothing.
  if (!json_ && makeJson_) json_ = makeJson_(*this);
  return json_.get();
}

void LanguageServers::checkJsonSoon(const QString& path) {
  // The former timer goes, so only the last change within the pause triggers a check.
  if (QTimer* timer = jsonTimers_.take(path)) delete timer;
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  connect(timer, &QTimer::timeout, this, [this, path] {
    asynckit::detach(checkJson(QPointer<LanguageServers>(this), path), QStringLiteral("checking a JSON document"));
  });
  jsonTimers_.insert(path, timer);
  timer->start(kChangeDelayMs);
}

QCoro::Task<void> LanguageServers::checkJson(QPointer<LanguageServers> self, QString path) {
  // Reached from this timer's own timeout as well, hence deleteLater(). self is used without a
  // check because the callers create it from a live object and this part runs before the first
  // wait.
  if (QTimer* timer = self->jsonTimers_.take(path)) {
    timer->stop();
    timer->deleteLater();
  }
  const std::function<QString()> getter = self->jsonTexts_.value(path);
  if (!getter) co_return;
  JsonLanguageService* service = self->json();
  if (!service) co_return;
  const QString text = getter();
  QCoro::Task<std::shared_ptr<const JsonAnalysis>> analyzing = service->analyze(path, text);
  const std::shared_ptr<const JsonAnalysis> analysis = co_await std::move(analyzing);
  const QList<JsonProblem> found = analysis ? analysis->problems : QList<JsonProblem>();
  if (!self) co_return;
  const std::function<QString()> now = self->jsonTexts_.value(path);
  // JSON documents have no version number here, so the text itself shows whether the result still
  // applies. After a close the getter is missing; after an edit changed() has already planned
  // another check.
  if (!now || now() != text) co_return;
  QList<LspDiagnostic> list;
  for (const JsonProblem& p : found) {
    LspDiagnostic d;
    // Offsets are turned into lines and characters with the same text that was analysed; another
    // text would put the marks in the wrong place.
    d.start = positionOf(text, p.start);
    d.end = positionOf(text, p.end);
    d.message = p.message;
    d.source = p.source;
    d.severity = p.isError ? ProblemSeverity::error : ProblemSeverity::warning;
    list.append(std::move(d));
  }
  // Asked before setDiagnostics() changes the table. The window must hear of problems that have
  // just vanished as well as of new ones, but not of a document that had none and still has none.
  const bool had = std::any_of(self->jsonDiagnostics_.begin(), self->jsonDiagnostics_.end(),
                               [&](const auto& entry) { return entry.first == path; });
  const bool has = !list.isEmpty();
  self->setDiagnostics(self->jsonDiagnostics_, path, std::move(list));
  if (has || had) self->window_.diagnosticsChanged(path);
}
