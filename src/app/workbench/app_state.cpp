/*
 * Sets up the model of one window and ends it, carries its notices and events to listeners, and
 * saves its layout and folder session. The constructor ties the services to the model through
 * callbacks, reads the stored layout and then restores the terminals from it. Notices and other
 * events pass through later(), so they reach listeners in a later loop turn and in posting order.
 * A layout change starts two delayed writes, one for the stored layout and one for the folder
 * session, and both take their text from encodeLayout().
 */
#include "workbench/app_state.h"

#include <QMetaObject>

#include "account/account_service.h"
#include "agents/engine.h"
#include "agents/gate.h"
#include "agents/mcp_server.h"
#include "agents/plans.h"
#include "agents/pocket_inbox.h"
#include "agents/project_map.h"
#include "agents/prompts.h"
#include "agents/readiness_check.h"
#include "agents/safety_net.h"
#include "agents/second_opinion.h"
#include "agents/tasks.h"
#include "agents/usage.h"
#include "asynckit/async.h"
#include "core/log.h"
#include "extensions/extension_host.h"
#include "extensions/language_packs.h"
#include "git/git_backend.h"
#include "git/github_account.h"
#include "lsp/workspace_edit.h"
#include "lsp/lsp_manager.h"
#include "remote/runner_service.h"
#include "state/settings.h"
#include "terminal/terminal_manager.h"
#include "workspace/fs.h"

namespace {
// Any kind other than error and warning is logged as info.
LogLevel levelOf(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::error:
      return LogLevel::error;
    case NoticeKind::warning:
      return LogLevel::warning;
    default:
      return LogLevel::info;
  }
}

// Gives a layout in every case. A missing or null value is passed on as no text without a problem
// noted here, while a value of another type, such as a number, is noted as "not a text" before
// decoding.
WorkbenchLayout storedLayout(Settings& settings, AppLog& log) {
  const auto raw = settings.store().value(QStringLiteral("layout"));
  std::optional<QString> text;
  if (raw && raw->isString()) text = raw->toString();
  QString problem;
  if (raw && !raw->isString() && !raw->isNull()) problem = QStringLiteral("not a text");
  auto layout = WorkbenchLayout::decode(text, &problem);
  if (!problem.isEmpty())
    log.warn(QStringLiteral("layout"),
             QStringLiteral("The saved layout was unreadable (%1); using the default layout.").arg(problem));
  return layout;
}
}  // namespace

// The language-server factory runs first, when settings, extensions and layout are not yet set: it
// may keep the reference it gets but must not read them through it. In the body the order counts
// too: the layout is read before the terminals that depend on it, and the timers are made before
// the terminals are restored, because the save methods use them without a null check.
AppState::AppState(ExtensionHost& extensions, Settings& settings, AppStateServices services, QObject* parent)
    : Notifier(parent),
      ownedLsp_(services.lsp ? services.lsp(*this) : nullptr),
      settings(settings),
      extensions(extensions),
      updates(services.updates),
      lsp(ownedLsp_.get()),
      terminals(services.terminals),
      github(services.github),
      layout(WorkbenchLayout::defaults()),
      gitBackends_(services.gitBackends),
      makeAccount_(std::move(services.account)),
      makeRunners_(std::move(services.runners)),
      log_(services.log ? *services.log : AppLog::instance()),
      timers_(services.timers ? std::move(services.timers) : eventLoopTimers()),
      platformDark_(std::move(services.platformDark)) {
  // Read afresh at each record, so a token set later is kept out too; what
  // the log already kept out (the credential store's values) stays out.
  Settings* s = &settings;
  previousSecrets_ = log_.secrets();
  log_.setSecrets([s, before = previousSecrets_] {
    // The earlier function may be empty, and calling an empty std::function throws.
    QStringList secrets = before ? before() : QStringList();
    for (const QString& v : {s->accountToken(), s->githubToken(), s->remoteRunnerToken()})
      if (!v.isEmpty()) secrets.append(v);
    return secrets;
  });
  connect(&settings, &Settings::changed, this, &AppState::onSettings);
  // Taken before the listener is connected, so the first change of the extensions is measured
  // against the key at the start.
  serverKey_ = languageServerKey();
  connect(&extensions, &ExtensionHost::changed, this, &AppState::onExtensions);
  // Every change of the GitHub sign-in redraws the window.
  if (github) {
    connect(github, &GitHubAccount::changed, this, [this] { notify(); });
    github->linkTo(account());
  }
  if (terminals)
    terminals->setRemoteShell([this]() -> std::optional<RemoteShell> {
      // Asked anew at each call, so the shell belongs to the workspace open at that moment; none
      // without a runner service.
      RunnerService* r = runners();
      return r ? r->shell(runnerWorkspace()) : std::nullopt;
    });
  // The runner service is handed over once and may be null; the workspace name is a callback
  // because the open folder changes.
  if (gitBackends_) gitBackends_->setRunner(runners(), [this] { return runnerWorkspace(); });
  if (RunnerService* r = runners()) connect(r, &RunnerService::changed, this, &AppState::onRunners);
  // Replaces the defaults from the initializer list. It cannot be read there, because log_ is
  // declared after layout and is not bound yet at that point.
  layout = storedLayout(settings, log_);
  languagePacks = std::make_unique<LanguagePacks>(this);
  if (terminals)
    terminals->setPlacedElsewhere(
        [this](const TerminalSession& session) { return layout.contains(session.item()); });
  layoutTimer_ = timers_([this] { writeLayout(); });
  sessionTimer_ = timers_([this] { saveSessionNow(); });
  saveTimer_ = timers_([this] { autoSaveNow(); });
  gitTimer_ = timers_([this] { asynckit::detach(refreshGit(), QStringLiteral("reading the git status")); });
  // Every opened, closed or moved tab notifies; the watches follow.
  connect(this, &Notifier::changed, this, &AppState::syncDiskWatch);
  if (terminals) {
    restoreTerminals();
    // Recorded after restoring and before listening, so the restored list itself does not count as
    // a change.
    terminalsKey_ = writeJson(JsonNode::array(terminals->saved()));
    connect(terminals, &Notifier::changed, this, &AppState::terminalsChanged);
  }
  attachVsCode();
  // The phone approvals follow the sign-in.
  if (AccountService* a = account()) connect(a, &Notifier::changed, this, &AppState::pocketFollow);
}

// Only tests end a model; the log must not call into its settings afterwards.
AppState::~AppState() {
  // The agent components go first, each before what it was made with, and
  // tell this model nothing on their way out.
  for (QObject* component : std::initializer_list<QObject*>{agents_.get(), tasks_.get(), safetyNets_.get(), gate_.get(),
                                                           plans_.get(), prompts_.get(), projectMap_.get(),
                                                           second_.get(), usage_.get(), readiness_.get(),
                                                           pocket_.get()})
    if (component) component->disconnect(this);
  // Components are made on first use, so some may be null here; reset() then does nothing.
  pocket_.reset();
  readiness_.reset();
  usage_.reset();
  second_.reset();
  mcp_.reset();
  projectMap_.reset();
  prompts_.reset();
  plans_.reset();
  gate_.reset();
  safetyNets_.reset();
  tasks_.reset();
  agents_.reset();
  log_.setSecrets(previousSecrets_);
}

// The queued call runs on the model's thread once its event loop comes round, even when posted
// from that thread, and is dropped if the model ends first. Callers capture by value, since their
// arguments are gone by then.
void AppState::later(std::function<void()> emitIt) {
  QMetaObject::invokeMethod(this, std::move(emitIt), Qt::QueuedConnection);
}

void AppState::toast(const QString& text) { notify(Notice(text)); }

void AppState::notify(const Notice& notice) {
  const QString message =
      notice.title() ? *notice.title() + QStringLiteral(": ") + notice.text() : notice.text();
  // Logged at once, although listeners hear of it later. A title "Git" with the text "done" is
  // logged as "Git: done".
  log_.add(levelOf(notice.kind()), QStringLiteral("notice"), message);
  later([this, notice] { emit noticePosted(notice); });
}

void AppState::withdrawNotice(const QString& tag) {
  // Queued like the notices, so it never overtakes the one it takes back.
  later([this, tag] { emit noticeWithdrawn(tag); });
}

void AppState::showMessage(const QString& text, int severity, const std::optional<QString>& source) {
  const NoticeKind kind = severity == 1   ? NoticeKind::error
                          : severity == 2 ? NoticeKind::warning
                                          : NoticeKind::info;
  notify(Notice(text, source, kind));
}

QString AppState::msg(const QString& errorText) {
  QString text = errorText;
  // The longer prefix must go first because it ends in the shorter one: the other way round,
  // "FormatException: bad" would become "Formatbad". Of each prefix the first occurrence is
  // removed, wherever it stands in the text.
  for (const QString& prefix : {QStringLiteral("FormatException: "), QStringLiteral("Exception: ")}) {
    const int at = text.indexOf(prefix);
    if (at >= 0) text.remove(at, prefix.size());
  }
  return text;
}

QString AppState::msg(const std::exception& error) { return msg(QString::fromUtf8(error.what())); }

void AppState::postPermissionProblem(const QString& reason) {
  later([this, reason] { emit permissionProblem(reason); });
}

void AppState::postReveal(const QString& path, int line) {
  later([this, path, line] { emit revealRequested(path, line); });
}

void AppState::postFocusRequest(const QString& windowId) {
  later([this, windowId] { emit focusRequested(windowId); });
}

void AppState::layoutChanged() {
  saveLayout();
  notify();
}

// The folder session holds the layout as well, so a layout change schedules both writes.
void AppState::saveLayout() {
  layoutTimer_->start(kLayoutWriteDelayMs);
  rememberTabs();
}

void AppState::rememberTabs() {
  // While a workspace is opening, the tabs are being swapped, and a write could store a
  // half-restored list.
  if (!opening_) sessionTimer_->start(kSessionWriteDelayMs);
}

void AppState::saveSessionNow() {
  // Cancelled first, so a direct call takes the place of a waiting write and the session is not
  // written twice.
  sessionTimer_->cancel();
  if (opening_ || !fs || fs->id().startsWith(QStringLiteral("webfolder:"))) return;
  // The closing slash makes the prefix test stop at a folder boundary; a root of "/" already has
  // it and gets no second one.
  QString root = fs->root();
  if (!root.endsWith(u'/')) root += u'/';
  // Under the root means inside it: "/x/proj" does not hold "/x/proj2/a.c".
  const auto under = [&](const QString& path) { return path.startsWith(root) || path + u'/' == root; };
  FolderSession session;
  for (const auto& tab : tabs)
    // A dirty tab kept from another workspace is not this one's file.
    if (const auto* file = dynamic_cast<const FileTab*>(tab.get());
        file && (!file->fs || file->fs == fs) && under(file->path))
      session.files.append(file->path);
  // With a page in front, or a file that was left out above, the session names no active file.
  if (const FileTab* file = activeFile(); file && session.files.contains(file->path))
    session.active = file->path;
  session.layout = encodeLayout();
  // The id is read now, so a workspace opened while the write is under way does not change where
  // this session goes.
  asynckit::detach(settings.saveSession(fs->id(), std::move(session)),
                   QStringLiteral("saving the folder session"));
}

QString AppState::encodeLayout() {
  // Updates the layout in memory too, not just the text. Without a terminal manager the terminals
  // read from the store are kept and written back.
  if (terminals) layout.terminals = terminals->saved();
  return layout.encode();
}

void AppState::writeLayout() {
  // Runs from a timer, with no caller to take an exception. After a failure the layout in memory
  // stays as it is, and the next change schedules another write.
  try {
    settings.setLayoutJson(encodeLayout());
  } catch (const std::exception& e) {
    log_.warn(QStringLiteral("layout"), QStringLiteral("Couldn't save the layout"), ErrorValue(e));
  }
}
