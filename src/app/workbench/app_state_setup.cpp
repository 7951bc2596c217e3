// Setup scripts of extensions, formatting a file, the placeholder values of
// prompt templates and the update check.
#include <QPointer>
#include <QRegularExpression>

#include "asynckit/async.h"
#include "core/log.h"
#include "agents/engine.h"
#include "agents/gate.h"
#include "agents/prompts.h"
#include "extensions/extension_host.h"
#include "extensions/script_file_io.h"
#include "editor/code_controller.h"
#include "l10n/gen/app_localizations.h"
#include "lsp/lsp_manager.h"
#include "lsp/workspace_edit.h"
#include "remote/runner_service.h"
#include "run/formatter.h"
#include "state/settings.h"
#include "update/update_service.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

QString lastSegment(const QString& path) { return path.section(u'/', -1); }

}  // namespace

// Where a setup script would run: the selected runner, or this computer when none is selected. The
// const_cast is needed because runners() may build the service on its first call.
SetupTarget AppState::setupTarget() const {
  const auto& l10n = AppLocalizations::current();
  const RunnerService* r = const_cast<AppState*>(this)->runners();
  const std::optional<RunnerInfo> selected = r ? r->selected() : std::nullopt;
  if (!selected)
    return SetupTarget{QStringLiteral("local"), l10n.thisComputer(), QStringLiteral("linux"), ::localLauncher(),
                       std::nullopt};
  SetupTarget target{selected->id, selected->name, selected->os,
                     const_cast<AppState*>(this)->runners()->launcherFor(*selected, runnerWorkspace()), std::nullopt};
  if (!selected->online) target.reason = l10n.isOfflineStartItWithVelmora2(selected->name);
  // Checked after the offline case, so for a docker runner that is also offline this reason
  // replaces the other one. A reason is only noted here; the launcher stays set.
  if (selected->docker()) target.reason = l10n.runsEachProgramInAFresh(selected->name);
  return target;
}

// Builds the launch, wraps it in a RunSession listed with the others, and waits for its start.
// What follows the run (removing the script, recording the setup, the notices) happens in onDone,
// which may be called when the model is already gone.
QCoro::Task<void> AppState::runSetup(PackagePtr package, SetupScript script, SetupTarget target,
                                     std::function<void(bool)> onFinished) {
  const auto& l10n = AppLocalizations::current();
  if (!package) co_return;
  if (!target.launcher) {
    toast(launcherProblem());
    if (onFinished) onFinished(false);
    co_return;
  }
  QPointer<AppState> self(this);
  LaunchSpec launch;
  try {
    QCoro::Task<LaunchSpec> building = setupLaunchSpec(package, script, target);
    launch = co_await std::move(building);
  } catch (const std::exception& e) {
    if (self) toast(l10n.couldntRun(script.fileName(), msg(e)));
    co_return;
  }
  // A script written to this computer's disk goes when its run ends.
  std::optional<QString> written;
  // Without an entry, the last argument is the path of the script on disk. It is noted here
  // because launch is moved into the session further down.
  if (!launch.entry && !launch.args.isEmpty()) written = launch.args.last();
  if (!self) {
    // The model went while the launch was being built. No session will run, so no onDone would
    // remove the script.
    if (written) removeScriptFile(*written);
    co_return;
  }
  const QString name = package->manifest.name.isEmpty() ? package->id() : package->manifest.name;
  const bool install = script.action == SetupAction::install;
  const QString title = install ? l10n.installToolsOn(name, target.label) : l10n.uninstallToolsOn(name, target.label);
  RunnerContribution runner;
  runner.id = package->id() + QStringLiteral(".setup");
  runner.label = lastSegment(script.path) + QStringLiteral(" (") + name + u')';
  RunSession::Options options;
  options.kind = SessionKind::setup;
  const QString id = package->id();
  const QString version = package->manifest.version;
  const QString file = script.fileName();
  // Everything is captured by value, since the callback can outlast this frame and the model.
  options.onDone = [self, onFinished, install, id, version, name, file, written, key = target.key,
                    label = target.label](std::optional<int> code) {
    // Removing the script and calling onFinished come before the check of self, so both happen
    // even when the window's model is gone.
    if (written) removeScriptFile(*written);
    const auto& l10n = AppLocalizations::current();
    // A run without an exit code counts as failed, since an empty optional never equals 0. Code 2
    // fails as well, but its number is added to the notice below.
    if (onFinished) onFinished(code == 0);
    if (!self) return;
    if (code == 0) {
      // An install records the package's version; an uninstall records no version for that target.
      asynckit::detach(self->extensions.recordSetup(id, key, install ? std::optional(version) : std::nullopt),
                       QStringLiteral("recording a setup"));
      self->notify(Notice(install ? l10n.isSetUpOn(name, label) : l10n.removedSToolsFrom(name, label),
                          std::nullopt, NoticeKind::success));
      // The servers are started anew so that they can pick up the tools just installed.
      if (install) asynckit::detach(self->restartLanguageServers(), QStringLiteral("restarting the language servers"));
      return;
    }
    const QString detail = code ? QStringLiteral(" ") + l10n.exitCodeInBrackets(*code) : QString();
    // The notice's button may be pressed long after this callback has returned, so it holds its
    // own guarded pointer and does nothing once the model is gone.
    QPointer<AppState> model = self;
    self->notify(Notice(l10n.forFailed(file, name, detail), std::nullopt, NoticeKind::error,
                        NoticeAction(l10n.showOutput(), [model] {
                          if (model) model->revealView(QStringLiteral("view:output"));
                        })));
  };
  auto session =
      std::make_shared<RunSession>(target.launcher, runner.traits(), std::move(launch), title, std::move(options));
  // The session is listed and the output view opened before the start, so the run can be followed
  // from its first line.
  appendSession(session);
  revealView(QStringLiteral("view:output"));
  QCoro::Task<void> running = session->start();
  co_await std::move(running);
}

// Picks the formatter in this order: the one passed in, the first that extensions offer for the
// language, then the language server. save() awaits this with saving set before it takes the text
// to write; the flag silences the notices about a missing formatter and about a failed language
// server.
QCoro::Task<void> AppState::format(FileTab* tab, bool saving, std::optional<FormatterContribution> using_) {
  if (!tab || !tab->controller) co_return;
  const auto& l10n = AppLocalizations::current();
  std::optional<FormatterContribution> formatter = std::move(using_);
  if (!formatter) {
    const QList<FormatterContribution> found =
        extensions.formattersFor(tab->language ? std::optional(tab->language->id) : std::nullopt);
    if (!found.isEmpty()) formatter = found.first();
  }
  QPointer<AppState> self(this);
  QPointer<CodeController> editor(tab->controller.get());
  if (!formatter && lsp && lsp->canFormat(tab->path)) {
    // The server formats the text it holds, which is the tab's text of now.
    const QString before = editor->text();
    // The edits that come back are positions in the text of this moment. Revision and text are
    // both kept, to tell after the wait whether those positions still fit.
    const quint64 revision = editor->revision();
    const QString where = tab->path;
    const QString title = tab->title();
    try {
      QCoro::Task<std::optional<QJsonArray>> asking = lsp->formatEdits(where, int(settings.tabSize()));
      const std::optional<QJsonArray> edits = co_await std::move(asking);
      // A server that answers without edits leaves the text as it is.
      if (!self || !editor || !edits) co_return;
      if (editor->revision() != revision || editor->text() != before) {
        log_.info(QStringLiteral("format"), QStringLiteral("The language server's formatting of ") + title +
                                                QStringLiteral(" came after it changed; it is dropped"));
        co_return;
      }
      // The tab is looked up again by its path, as the pointer from before the wait may be stale.
      // It must still hold the same controller; another tab opened on that path is left alone.
      if (FileTab* now = fileTabAt(where); now && now->controller.get() == editor)
        replaceText(*now, applyLspEdits(before, *edits));
    } catch (const std::exception& e) {
      if (self && !saving) toast(l10n.formattingFailed(msg(e)));
    }
    co_return;
  }
  if (!formatter) {
    // Saving a file of a language without a formatter is ordinary, so only a format asked for by
    // hand says so.
    if (!saving) toast(l10n.noFormatterFor(tab->language ? tab->language->label() : l10n.thisFile()));
    co_return;
  }
  const QString path = tab->path;
  const QString label = formatter->label;
  try {
    const RunVariables v = vars(*tab);
    const FormatService::ArgumentMapper mapper = [v](const QString& arg) { return substituteVariables(arg, v); };
    // A built-in formatter is never treated as one that rewrites the file, whatever its mode says.
    const bool inPlace = formatter->mode == QLatin1String("inPlace") && !formatter->builtin;
    QString text = editor->text();
    if (inPlace) {
      // The formatter rewrites the file: it must hold what the tab holds.
      if (const std::shared_ptr<WorkspaceFs> target = tab->fs ? tab->fs : fs) {
        QCoro::Task<void> writing = target->writeText(path, text);
        co_await std::move(writing);
        if (!self || !editor) co_return;
        // The disk now holds exactly this text, so it becomes the saved text even if the formatter
        // fails afterwards.
        tab->setSavedText(text);
      }
    }
    // What the formatter is given; a result for any other text is stale.
    const quint64 revision = editor->revision();
    // A tab kept from a scratch workspace still formats there, and a disk file on this computer.
    const std::shared_ptr<WorkspaceFs> home = tab->fs ? tab->fs : fs;
    const bool scratch = home && home->isScratch();
    // A scratch workspace uses the model's own launcher; any other file is formatted by a program
    // on this computer, even while a remote runner is selected.
    std::shared_ptr<Launcher> where = scratch ? launcher() : std::shared_ptr<Launcher>(::localLauncher());
    std::optional<QString> executable;
    // The tool's path is looked up only for launchers other than a WorkspaceLauncher. Where no
    // lookup is made, executable stays empty and the service gets the formatter's description
    // alone.
    if (formatter->command && !dynamic_cast<const WorkspaceLauncher*>(where.get()))
      if (std::optional<ToolContribution> tool = extensions.toolFor(*formatter->command)) {
        QCoro::Task<std::optional<QString>> resolving =
            toolPath(*tool, path, [self](const QString& message) {
              if (self) self->toast(message);
            });
        executable = co_await std::move(resolving);
        if (!self || !editor) co_return;
      }
    // With no workspace open the formatter is given no working folder.
    const std::optional<QString> cwd = fs ? std::optional(folderOfFile(path)) : std::nullopt;
    // The service lives in this frame: its format reads it after the start.
    const FormatService service;
    QCoro::Task<std::optional<QString>> formatting = service.format(
        executable, cwd, formatter->asFormatter(), where, mapper, int(settings.tabSize()), text);
    const std::optional<QString> result = co_await std::move(formatting);
    if (!self || !editor) co_return;
    // Typing during the run wins: applying the result now would undo what was typed since.
    if (editor->revision() != revision || editor->text() != text) {
      log_.info(QStringLiteral("format"), label + QStringLiteral(" finished after ") + tab->title() +
                                              QStringLiteral(" changed; its result is dropped"));
      co_return;
    }
    // No returned text means that the result is in the file, so the tab takes it from there.
    // reloadFromDisk() also sets the saved text.
    if (!result) {
      QCoro::Task<void> reloading = reloadFromDisk(tab);
      co_await std::move(reloading);
      co_return;
    }
    // An already formatted file ends here, without a new edit in the history and without moving
    // the caret.
    if (*result == text) co_return;
    // The caret keeps its offset, not its place in the code: 120 in a result of 100 characters
    // becomes 100. A selection longer than a caret is collapsed.
    const qsizetype base = std::clamp<qsizetype>(editor->selection().base, 0, result->size());
    // The saved text is not touched here, so the result still has to be written; during a save,
    // save() does that next.
    editor->setValue(EditingValue{*result, TextSelection::caret(base), TextRange{}}, EditKind::Command);
    notify();
  } catch (const std::exception& e) {
    // Shown during a save too. The exception ends here, so save() goes on and writes the text as
    // it stands.
    if (self) toast(l10n.commandFailed(label, msg(e)));
  }
}

// Only finding the project's commands has to be waited for; the rest is read afterwards in
// promptVarsWith(), so the file and selection are those of the moment the commands are known. If
// the model goes meanwhile, the pair is empty.
QCoro::Task<std::pair<PromptVars, QList<ContextItem>>> AppState::promptVars() {
  QPointer<AppState> self(this);
  const ProjectCommands commands = co_await agentCheckCommands();
  if (!self) co_return std::pair<PromptVars, QList<ContextItem>>{};
  const std::pair<PromptVars, QList<ContextItem>> values = promptVarsWith(commands);
  co_return values;
}

// Takes the active file or, when the active tab is not a file, the last file tab in tab order.
// File, selection, line and symbol need an open workspace as well; the language needs only the
// tab, and the commands neither.
std::pair<PromptVars, QList<ContextItem>> AppState::promptVarsWith(const ProjectCommands& commands) const {
  const FileTab* tab = activeFile();
  if (!tab)
    for (auto it = tabs.rbegin(); it != tabs.rend() && !tab; ++it) tab = dynamic_cast<const FileTab*>(it->get());
  PromptVars vars;
  QList<ContextItem> context;
  if (tab && fs) {
    QString file = fs->relative(tab->path);
    file.replace(u'\\', u'/');
    vars.file = file;
    if (tab->controller) {
      const QString& text = tab->controller->text();
      const TextSelection sel = tab->controller->selection();
      if (sel.isValid()) {
        // Clamped because the base is used below to count lines and to find the symbol, and must
        // lie within the text.
        const qsizetype base = std::clamp<qsizetype>(sel.base, 0, text.size());
        const QString selected = text.mid(sel.start(), sel.end() - sel.start());
        vars.selection = selected.trimmed();
        vars.line = int(QStringView(text).left(base).count(u'\n')) + 1;
        static const QRegularExpression word(QStringLiteral("[A-Za-z_$][A-Za-z0-9_$]*"));
        // Finds the identifier that touches the base, its end included: in "foo bar" base 3 gives
        // "foo" and base 4 gives "bar". Matches come in text order, so the first one starting
        // after the base ends the search without a symbol.
        for (auto it = word.globalMatch(text); it.hasNext();) {
          const auto m = it.next();
          if (m.capturedStart() > base) break;
          if (m.capturedEnd() >= base) {
            vars.symbol = m.captured();
            break;
          }
        }
        // Only a selection that spans lines becomes a context item, and it keeps its outer spaces.
        // A shorter one is found in vars.selection alone, which is trimmed.
        if (selected.contains(u'\n'))
          context.append(ContextItem{ContextKind::selection, QStringLiteral("Selection in ") + file, file, selected});
      }
    }
    // Put in front, so the file comes before the selection taken from it.
    context.prepend(ContextItem{ContextKind::file, file.section(u'/', -1), file, std::nullopt});
  }
  if (tab && tab->language) vars.language = tab->language->label();
  vars.test = commands.test;
  vars.build = commands.build;
  vars.lint = commands.lint;
  if (fs) {
    const auto* scratch = dynamic_cast<const MemoryFs*>(fs.get());
    // A scratch workspace has a name of its own; any other is called after its root folder.
    vars.project = scratch ? scratch->name() : fs->paths().basename(fs->root());
  }
  return {vars, context};
}

// Runs the template as given if it has a body, otherwise the library's template of the same name
// in any letter case. The result is null when no such name exists or the model went during the
// wait; otherwise it points to the task that the library's run() returned, which the caller does
// not own.
QCoro::Task<AgentTask*> AppState::runPrompt(PromptTemplate prompt) {
  QPointer<AppState> self(this);
  PromptLibrary& library = prompts();
  // A template named only: the library's own of that name.
  if (prompt.body.isEmpty()) {
    const QList<PromptTemplate> all = library.all();
    const auto found = std::find_if(all.cbegin(), all.cend(), [&](const PromptTemplate& t) {
      return t.name.compare(prompt.name, Qt::CaseInsensitive) == 0;
    });
    if (found == all.cend()) {
      toast(QStringLiteral("There is no prompt named ") + prompt.name + u'.');
      co_return nullptr;
    }
    // Copied out of the list, which ends with this block, while the template is still needed after
    // the wait below.
    prompt = *found;
  }
  QCoro::Task<std::pair<PromptVars, QList<ContextItem>>> gathering = promptVars();
  const std::pair<PromptVars, QList<ContextItem>> values = co_await std::move(gathering);
  if (!self) co_return nullptr;
  AgentTask& task = prompts().run(prompt, values.first, values.second);
  revealView(QStringLiteral("view:agents"));
  co_return &task;
}

QCoro::Task<void> AppState::checkForUpdates() {
  if (!updates) co_return;
  const auto& l10n = AppLocalizations::current();
  QPointer<AppState> self(this);
  // The update service is guarded apart from the model, as either may go while the check runs and
  // both are used afterwards.
  QPointer<UpdateService> service(updates);
  std::optional<UpdateInfo> found;
  try {
    QCoro::Task<std::optional<UpdateInfo>> checking = updates->check(settings.includePrereleases());
    found = co_await std::move(checking);
  } catch (const std::exception& e) {
    if (self) notify(Notice(msg(e), std::nullopt, NoticeKind::error));
    co_return;
  }
  // The outcomes are tried in order: a found version, then being up to date, then the service's
  // own error. If none applies, nothing is shown.
  if (!self || !service) co_return;
  if (found) {
    notify(Notice(l10n.velmoraIsAvailable(found->version), std::nullopt, NoticeKind::info));
  } else if (service->stage() == UpdateStage::upToDate) {
    notify(Notice(l10n.velmoraIsTheNewestVersion(service->runningVersion()), std::nullopt, NoticeKind::success));
  } else if (const std::optional<QString> error = service->error()) {
    notify(Notice(*error, std::nullopt, NoticeKind::error));
  }
}

// A running agent engine knows the current choice; the stored setting counts only before there is
// one. Any stored value other than "acp" means the terminal.
AgentLaunch AppState::agentLaunch() const {
  if (agents_) return agents_->launch();
  return settings.agentLaunch() == QLatin1String("acp") ? AgentLaunch::acp : AgentLaunch::terminal;
}

void AppState::setAgentLaunch(AgentLaunch launch) {
  asynckit::detach(settings.setAgentLaunch(launch == AgentLaunch::acp ? QStringLiteral("acp")
                                                                     : QStringLiteral("terminal")),
                   QStringLiteral("saving how agents start"));
  // agentLaunch() asks the engine first, so without this step it would go on reporting the old
  // choice.
  if (agents_) agents_->setLaunch(launch);
  notify();
}

void AppState::setAgentChecks(bool on) {
  asynckit::detach(settings.setAgentChecks(on), QStringLiteral("saving the agent checks"));
  // The gate is switched directly and does not wait for the setting to be saved.
  gate().setOn(on);
  notify();
}

void AppState::setPocketApprovals(bool on) {
  // The save runs detached, so pocketFollow() and the notification do not wait for it to finish.
  asynckit::detach(settings.setPocketApprovals(on), QStringLiteral("saving the phone approvals"));
  pocketFollow();
  notify();
}
