// Running the active file, the list of run sessions, where programs and
// language servers run, and the workspace snapshot that remote runs carry.
#include <QPointer>
#include <QProcessEnvironment>

#include "asynckit/async.h"
#include "core/log.h"
#include "core/net_log.h"
#include "extensions/extension_host.h"
#include "extensions/language_packs.h"
#include "l10n/gen/app_localizations.h"
#include "remote/runner_service.h"
#include "run/remote_launcher.h"
#include "state/settings.h"
#include "run/toolchain.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

// Without a kind every runner of the language counts. The order is the one `extensions` gives, and
// it matters, since run() takes the first.
QList<RunnerContribution> AppState::runnersForActive(const std::optional<QString>& kind) const {
  const FileTab* tab = activeFile();
  if (!tab || !tab->language) return {};
  QList<RunnerContribution> out;
  for (const RunnerContribution& r : extensions.runnersFor(tab->language->id))
    if (!kind || r.kind == *kind) out.append(r);
  return out;
}

// The key is the session's address, so an entry must go when its session leaves the list;
// otherwise a later session at the same address could inherit the runner. Sessions that came
// through addSession have no entry from here and give none.
std::optional<RunnerContribution> AppState::runnerOf(const RunSession& session) const {
  const auto it = sessionRunners_.constFind(&session);
  return it == sessionRunners_.cend() ? std::nullopt : std::optional(*it);
}

void AppState::clearSessions() {
  // A running session stays: it is the only way to see and stop its program.
  for (qsizetype i = sessions.size() - 1; i >= 0; --i) {
    if (sessions[i]->running()) continue;
    // May be the last owner: it keeps the session alive while its runner entry and its connections
    // are removed.
    const std::shared_ptr<RunSession> gone = sessions.takeAt(i);
    sessionRunners_.remove(gone.get());
    disconnect(gone.get(), nullptr, this, nullptr);
  }
  sessionsMoved();
}

// The end of the list is the current session. appendSession and showSession put theirs there,
// while addSession puts its own at the front.
RunSession* AppState::session() const { return sessions.isEmpty() ? nullptr : sessions.last().get(); }

void AppState::stop() {
  if (RunSession* s = session()) s->stop();
}

void AppState::watchSession(RunSession& session) {
  // Output streams at every chunk: the run views follow `sessionsChanged`, and
  // the window as a whole only hears of what it shows (running or not, the exit
  // code, the problem count), so a chatty program does not rebuild it per turn.
  struct Shown {
    bool running;
    std::optional<int> exitCode;
    qsizetype problems;
    bool operator==(const Shown&) const = default;
  };
  const auto shown = [](const RunSession& s) { return Shown{s.running(), s.exitCode(), s.problems().size()}; };
  // The lambda keeps the last shown state in its own copy, hence `mutable`. 500 chunks of output
  // that change neither state nor problem count emit sessionsChanged 500 times and never call
  // notify(). The raw pointer is enough because the session is the sender; a shared one would let
  // the connection keep its own sender alive.
  connect(&session, &Notifier::changed, this, [this, s = &session, last = shown(session), shown]() mutable {
    emit sessionsChanged();
    const Shown now = shown(*s);
    if (now == last) return;
    last = now;
    notify();
  });
}

void AppState::sessionsMoved() {
  emit sessionsChanged();
  notify();
}

// Makes the session the current one by putting it at the end. The raw pointer is taken first,
// because the move empties `session`, and trimSessions needs it to spare the newcomer.
void AppState::appendSession(std::shared_ptr<RunSession> session) {
  watchSession(*session);
  const RunSession* added = session.get();
  sessions.append(std::move(session));
  trimSessions(added);
  sessionsMoved();
}

// Goes to the front, so the session joins the list without becoming the current one, unless the
// list was empty. A null session is ignored.
void AppState::addSession(std::shared_ptr<RunSession> session) {
  if (!session) return;
  watchSession(*session);
  const RunSession* added = session.get();
  sessions.prepend(std::move(session));
  trimSessions(added);
  sessionsMoved();
}

void AppState::trimSessions(const RunSession* added) {
  // A running session is never dropped: it would take the only way to see
  // and stop its program with it. Nor is the one just added, which has not
  // started yet.
  while (sessions.size() > kMaxSessions) {
    qsizetype at = -1;
    for (qsizetype i = 0; i < sessions.size(); ++i)
      if (sessions[i].get() != added && !sessions[i]->running()) {
        at = i;
        break;
      }
    // Nothing can go, so the list stays above the limit; without this return the loop would not
    // end.
    if (at < 0) return;
    const std::shared_ptr<RunSession> gone = sessions.takeAt(at);
    sessionRunners_.remove(gone.get());
    disconnect(gone.get(), nullptr, this, nullptr);
  }
}

// Moving the session to the end makes it the one session() returns. A pointer that isn't in the
// list changes no order, but the output view still opens.
void AppState::showSession(RunSession* session) {
  for (qsizetype i = 0; i < sessions.size(); ++i)
    if (sessions[i].get() == session) {
      sessions.move(i, sessions.size() - 1);
      break;
    }
  revealView(QStringLiteral("view:output"));
  sessionsMoved();
}

// One launcher is reused while address and token stay the same. A change to either makes a new
// one, and an empty address drops it. A run that already holds the old launcher keeps it through
// its own shared pointer.
std::shared_ptr<Launcher> AppState::remoteLauncher() const {
  const QString url = settings.remoteRunnerUrl();
  if (url.isEmpty()) {
    remote_.reset();
    return nullptr;
  }
  std::pair<QString, QString> key{url, settings.remoteRunnerToken()};
  if (!remote_ || key != remoteKey_) {
    remote_ = std::make_shared<RemoteLauncher>(key.first, key.second);
    remoteKey_ = std::move(key);
  }
  return remote_;
}

// The remote launcher wins when the settings prefer it or when the device offers none. So with no
// folder open but an address set, the remote one is returned; with neither, the result is null.
std::shared_ptr<Launcher> AppState::localLauncher() const {
  std::shared_ptr<Launcher> device;
  // The `::` in the last branch names the free function; without it the method would call itself.
  if (!fs)
    device = nullptr;
  else if (const auto* scratch = dynamic_cast<const MemoryFs*>(fs.get()))
    device = scratchLauncher(scratch->name());
  else
    device = ::localLauncher();
  std::shared_ptr<Launcher> remote = remoteLauncher();
  if (remote && (settings.preferRemoteRunner() || !device)) return remote;
  return device;
}

// A launcher from the runner service comes before the device and the addressed runner.
std::shared_ptr<Launcher> AppState::launcher() const {
  RunnerService* r = const_cast<AppState*>(this)->runners();
  if (std::shared_ptr<RelayLauncher> relay = r ? r->launcher(runnerWorkspace()) : nullptr) return relay;
  return localLauncher();
}

QString AppState::launcherProblem() { return AppLocalizations::current().velmoraCantStartProgramsOnThis(); }

// Describes where language servers run: on the selected runner if there is one, else wherever
// localLauncher() leads. An offline runner still gives a target, but with a reason set. No
// launcher at all gives no target.
std::optional<SetupTarget> AppState::lspTarget() const {
  const RunnerService* r = const_cast<AppState*>(this)->runners();
  const std::optional<RunnerInfo> selected = r ? r->selected() : std::nullopt;
  if (!selected) {
    std::shared_ptr<Launcher> here = localLauncher();
    if (!here) return std::nullopt;
    // Setup records are kept per target: the addressed runner is a place of its own.
    if (dynamic_cast<const RemoteLauncher*>(here.get()))
      return SetupTarget{QStringLiteral("server:") + settings.remoteRunnerUrl(), here->label(), QString(), here,
                         std::nullopt};
    return SetupTarget{QStringLiteral("local"), here->label(), QStringLiteral("linux"), here, std::nullopt};
  }
  SetupTarget target{selected->id, selected->name, selected->os,
                     const_cast<AppState*>(this)->runners()->launcherFor(*selected, runnerWorkspace()), std::nullopt};
  if (!selected->online) target.reason = AppLocalizations::current().isOffline(selected->name);
  return target;
}

// Collects the workspace as relative path and text. An open tab gives its editor text, unsaved
// edits included; other files are read, and unreadable ones are left out. The number of files, the
// size of one file and the total are bounded, and sizes count QString characters, not bytes.
QCoro::Task<InsertionOrderedMap<QString>> AppState::workspaceSnapshot() {
  InsertionOrderedMap<QString> files;
  if (!fs) co_return files;
  const std::shared_ptr<WorkspaceFs> source = fs;
  QPointer<AppState> self(this);
  const QStringList paths = co_await source->allFiles(kSnapshotFiles);
  qsizetype total = 0;
  for (const QString& path : paths) {
    // The model may go during a read, and fileTabAt below is its member; what was gathered so far
    // is returned.
    if (!self) co_return files;
    // Tested before each file: the last one taken may carry the total past the bound.
    if (total > kSnapshotChars) break;
    QString text;
    if (const FileTab* tab = fileTabAt(path); tab && tab->controller) {
      text = tab->controller->text();
    } else {
      try {
        text = co_await source->readText(path);
      } catch (const std::exception&) {
        continue;
      }
    }
    // A file over its own limit adds nothing to the total, so smaller ones after it still get
    // their turn.
    if (text.size() > kSnapshotFileChars) continue;
    // "src\main.c" becomes "src/main.c", the same form run() gives the entry file.
    QString key = source->relative(path);
    key.replace(u'\\', u'/');
    total += text.size();
    files.set(key, std::move(text));
  }
  co_return files;
}

// Picks a runner, saves if the runner asks for it, builds the launch, records the session and
// awaits its start. `kind` is only a preference: when the active file has no runner of that kind,
// the first of any kind is taken.
QCoro::Task<void> AppState::run(std::optional<RunnerContribution> runner, QString kind, QStringList extraArgs) {
  const auto& l10n = AppLocalizations::current();
  FileTab* tab = activeFile();
  if (!tab) {
    toast(l10n.openAFileToRunIt());
    co_return;
  }
  if (!runner) {
    QList<RunnerContribution> found = runnersForActive(kind);
    if (found.isEmpty()) found = runnersForActive();
    if (!found.isEmpty()) runner = found.first();
  }
  if (!runner) {
    toast(l10n.noRunnerForAddOneWith(tab->language ? tab->language->label() : l10n.thisFile()));
    co_return;
  }
  std::shared_ptr<Launcher> where = launcher();
  if (!where || !runner->command) {
    toast(launcherProblem());
    co_return;
  }
  QPointer<AppState> self(this);
  // Saving suspends, and the tab may be closed meanwhile, which would leave the pointer dangling.
  // The id lets it be looked up again afterwards.
  const QString tabId = tab->id();
  if (runner->saveFirst) {
    QCoro::Task<void> saving = saveAll();
    co_await std::move(saving);
    if (!self) co_return;
    tab = dynamic_cast<FileTab*>(tabById(tabId));
    if (!tab) co_return;
  }
  // Title and path are copied here, because taking the snapshot suspends again and the tab isn't
  // touched after that.
  const QString title = runner->label + QStringLiteral(": ") + tab->title();
  const QString path = tab->path;
  LaunchSpec launch;
  const bool workspace = dynamic_cast<const WorkspaceLauncher*>(where.get()) != nullptr;
  if (workspace) {
    // The launcher resolves the variables in its own copy of the workspace.
    launch.command = *runner->command;
    launch.args = runner->args + extraArgs;
    launch.cwd = runner->cwd;
    launch.env = runner->env;
    QString entry = fs ? fs->relative(path) : path;
    entry.replace(u'\\', u'/');
    launch.entry = entry;
    QCoro::Task<InsertionOrderedMap<QString>> snapshot = workspaceSnapshot();
    launch.files = co_await std::move(snapshot);
    if (!self) co_return;
  } else {
    // Here the variables are replaced before the launch, in the command, the runner's arguments,
    // the environment values and the working folder. Without a folder of its own the runner starts
    // beside the file: "/work/app/main.py" runs in "/work/app".
    const RunVariables v = vars(*tab);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto sub = [&](const QString& text) { return substituteVariables(text, v, env); };
    launch.command = sub(*runner->command);
    for (const QString& a : runner->args) launch.args.append(sub(a));
    // Arguments given with the run are passed as they are.
    launch.args += extraArgs;
    for (auto it = runner->env.cbegin(); it != runner->env.cend(); ++it) launch.env.insert(it.key(), sub(it.value()));
    launch.cwd = runner->cwd ? sub(*runner->cwd) : folderOfFile(path);
  }
  RunSession::Options options;
  options.kind = SessionKind::run;
  if (!workspace)
    if (std::optional<ToolContribution> tool = extensions.toolFor(*runner->command)) {
      // The session may ask for this after the window has closed, so it holds a QPointer and its
      // own tool and path, and gives no path once the model is gone.
      options.resolveCommand = [self, tool = *tool, path](RunSession::Progress progress)
          -> QCoro::Task<std::optional<QString>> {
        if (!self) co_return std::nullopt;
        QCoro::Task<std::optional<QString>> resolving = self->toolPath(tool, path, progress);
        co_return co_await std::move(resolving);
      };
    }
  auto session = std::make_shared<RunSession>(where, runner->traits(), std::move(launch), title, std::move(options));
  // Recorded before appendSession, which emits signals, so a listener that asks runnerOf already
  // finds the entry.
  sessionRunners_.insert(session.get(), *runner);
  appendSession(session);
  revealView(QStringLiteral("view:output"));
  QCoro::Task<void> running = session->start();
  co_await std::move(running);
}

RunVariables AppState::vars(const FileTab& tab) const {
  if (!fs) return {};
  FileVariableOptions options;
  if (tab.controller) {
    const QString& text = tab.controller->text();
    const TextSelection sel = tab.controller->selection();
    if (sel.isValid()) {
      const qsizetype base = std::min<qsizetype>(sel.base, text.size());
      options.lineNumber = int(QStringView(text).left(base).count(u'\n')) + 1;
      options.selectedText = text.mid(sel.start(), sel.end() - sel.start());
    }
  }
  const QString root = fs->isScratch() ? QStringLiteral("/") : fs->root();
  return fileVariables(tab.path, QStringLiteral("/"), root, options);
}

// Searches from the file's folder up to the workspace root, and the nearest version file decides.
// With the root "/work/app", "/work/app/src/main.c" looks in "/work/app/src", then in "/work/app",
// and stops. A file that is found ends the search whatever its key yields.
QCoro::Task<std::optional<QString>> AppState::versionPin(ToolContribution tool, QString path) {
  if (!fs || !tool.versionFile || !tool.versionKey) co_return std::nullopt;
  const std::shared_ptr<WorkspaceFs> source = fs;
  const PathRules& rules = source->paths();
  const QString root = rules.normalize(source->root());
  QPointer<AppState> self(this);
  QString folder = rules.dirname(rules.normalize(path));
  for (;;) {
    // A path outside the workspace gets no pin.
    if (!isUnder(folder, root)) co_return std::nullopt;
    const QString file = rules.join(folder, *tool.versionFile);
    std::optional<QString> text;
    if (const FileTab* tab = fileTabAt(file)) {
      // The saved text, so an edit to the version file counts only once it is saved.
      text = tab->savedText();
    } else {
      // An unreadable file counts as absent, and the search goes on one folder up.
      try {
        if (co_await source->exists(file)) text = co_await source->readText(file);
      } catch (const std::exception&) {
      }
      if (!self) co_return std::nullopt;
    }
    if (text) co_return readVersionPin(*text, *tool.versionKey);
    const QString parent = rules.dirname(folder);
    // The second test ends the loop where a folder is its own parent, as at the top of a file
    // system.
    if (folder == root || parent == folder) co_return std::nullopt;
    folder = parent;
  }
}

// Lays the languages of each tool's pack, at the version the workspace pins, over the package that
// brought the tool. The tools are gathered into a list first, so the loop that suspends doesn't
// walk the live packages.
QCoro::Task<void> AppState::refreshLanguagePacks() {
  if (!fs || !languagePacks) co_return;
  QPointer<AppState> self(this);
  const quint64 generation = openGeneration_;
  // A load that another workspace overtook leaves the overlays to it.
  const auto overtaken = [&] { return !self || openGeneration_ != generation; };
  QList<ToolContribution> tools;
  for (const PackagePtr& package : extensions.active())
    for (const ToolContribution& tool : package->manifest.tools)
      if (LanguagePackSource::fromJson(tool.languagePack)) tools.append(tool);
  const QString root = fs->paths().normalize(fs->root());
  // The pin asked for a file at the root: its search starts in the root.
  const QString inRoot = fs->paths().join(root, QStringLiteral("file"));
  for (const ToolContribution& tool : std::as_const(tools)) {
    const QString id = tool.extensionId;
    try {
      QCoro::Task<std::optional<QString>> pinning = versionPin(tool, inRoot);
      const std::optional<QString> pin = co_await std::move(pinning);
      if (overtaken()) co_return;
      QCoro::Task<std::optional<std::pair<QString, VsCodeImport>>> loading = languagePacks->load(tool, pin);
      const std::optional<std::pair<QString, VsCodeImport>> loaded = co_await std::move(loading);
      if (overtaken()) co_return;
      const PackagePtr base = extensions.baseById(id);
      // Without a pack or a base package, an overlay left by an earlier workspace must go too.
      if (!loaded || !base) {
        extensions.removeOverlay(id);
        continue;
      }
      // The label names source and version. If the overlay in place carries the same one, its
      // languages are already there, and setting it again is skipped.
      const QString label = tool.github + u' ' + loaded->first;
      const PackagePtr current = extensions.overlayFor(id);
      if (current && current->manifest.raw[QStringLiteral("languagesFrom")].toString() == label) continue;
      extensions.setOverlay(id, std::make_shared<const ExtensionPackage>(withLanguagePack(*base, loaded->second, label)));
    } catch (const std::exception& e) {
      // One tool's failure costs only its own overlay, and the loop goes on with the next. An
      // overtaken load ends without a notice.
      if (overtaken()) co_return;
      extensions.removeOverlay(id);
      notify(Notice(tool.label.value_or(tool.command) + QStringLiteral(" highlighting: ") + msg(e), std::nullopt,
                    NoticeKind::error));
    }
  }
}

// Looks up the pin for the file first, then lets the installer find the tool at that version. The
// installer is made on first use and kept for later calls; errors go to the caller.
QCoro::Task<std::optional<QString>> AppState::toolPath(ToolContribution tool, QString path,
                                                       std::function<void(const QString&)> onProgress) {
  QPointer<AppState> self(this);
  QCoro::Task<std::optional<QString>> pinning = versionPin(tool, path);
  const std::optional<QString> pin = co_await std::move(pinning);
  if (!self) co_return std::nullopt;
  if (!toolInstaller) toolInstaller = createInstaller(new LoggingClient(QStringLiteral("tools"), this));
  QCoro::Task<std::optional<QString>> resolving = toolInstaller->resolve(tool.asTool(), std::move(onProgress), pin);
  co_return co_await std::move(resolving);
}

// Finds a tool by its command name and drops the progress reports. An unknown command and a failed
// lookup both give no path, but only the failure is logged.
QCoro::Task<std::optional<QString>> AppState::toolPathFor(QString command, QString path) {
  const std::optional<ToolContribution> tool = extensions.toolFor(command);
  if (!tool) co_return std::nullopt;
  try {
    // The await stands inside the try, because the task's errors surface there and not at the
    // call.
    QCoro::Task<std::optional<QString>> resolving = toolPath(*tool, path, [](const QString&) {});
    co_return co_await std::move(resolving);
  } catch (const std::exception& e) {
    AppLog::instance().warn(QStringLiteral("tools"), QStringLiteral("Couldn't find ") + command, ErrorValue(e));
    co_return std::nullopt;
  }
}
