// The model's glue to the account, the remote runners, git and the language servers.
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include "account/account_service.h"
#include "asynckit/async.h"
#include "core/log.h"
#include "editor/code_controller.h"
#include "git/git_backend.h"
#include "lsp/lsp_manager.h"
#include "remote/runner_service.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

// Built by makeAccount_ on the first call and kept from then on. With no factory set the result is
// null, which runners() checks before it goes on.
AccountService* AppState::account() {
  if (!account_ && makeAccount_) account_ = makeAccount_();
  return account_.get();
}

// The runner service is built on top of the account, so the account is made first. While either is
// lacking this returns null and keeps nothing, so a later call tries again.
RunnerService* AppState::runners() {
  if (!runners_ && makeRunners_)
    if (AccountService* a = account()) runners_ = makeRunners_(*a);
  return runners_.get();
}

// Turns the workspace's name into one of at most 64 plain characters that starts with a letter or
// digit. "My App (2)" becomes "My-App--2-" and ".config" becomes "config"; a name with nothing
// usable, such as "___", gives no value.
std::optional<QString> AppState::runnerWorkspace() const {
  if (!fs) return std::nullopt;
  const auto* scratch = dynamic_cast<const MemoryFs*>(fs.get());
  QString name = scratch ? scratch->name() : QFileInfo(fs->root()).fileName();
  static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
  static const QRegularExpression leading(QStringLiteral("^[^A-Za-z0-9]+"));
  name.replace(unsafe, QStringLiteral("-"));
  name.remove(leading);
  name.truncate(64);
  if (name.isEmpty()) return std::nullopt;
  return name;
}

void AppState::onRunners() {
  const auto selected = runners()->selected();
  const std::optional<QString> id = selected ? std::optional<QString>(selected->id) : std::nullopt;
  // A change that leaves the same runner selected stops here, as going on would restart the
  // language servers for nothing.
  if (id == runnerId) return;
  runnerId = id;
  asynckit::detach(loadGit(), QStringLiteral("looking up git for the runner"));
  asynckit::detach(restartLanguageServers(), QStringLiteral("restarting the language servers"));
}

void AppState::diagnosticsChanged(const std::optional<QString>& path) {
  for (const auto& tab : tabs)
    if (auto* file = dynamic_cast<FileTab*>(tab.get()); file && (!path || file->path == *path)) showDiagnostics(*file);
  notify();
}

void AppState::showDiagnostics(FileTab& tab) {
  if (!lsp || !tab.controller) return;
  const TarnColors scheme = colors();
  QList<EditorDiagnostic> shown;
  const QList<LspDiagnostic> all = lsp->diagnosticsFor(tab.path);
  for (const LspDiagnostic* each : shownDiagnostics(all, kShownDiagnosticsPerFile)) {
    const LspDiagnostic& d = *each;
    QColor colour;
    switch (d.severity) {
      case ProblemSeverity::error:
        colour = QColor::fromRgba(scheme.error());
        break;
      case ProblemSeverity::warning:
        colour = QColor::fromRgba(0xFFE5A33B);
        break;
      case ProblemSeverity::info:
        colour = QColor::fromRgba(scheme.accent());
        break;
      case ProblemSeverity::hint:
        // This continues the loop over the diagnostics, not just the switch: a hint gets no mark
        // in the editor.
        continue;
    }
    shown.append(tab.controller->diagnosticFromLsp(d.start, d.end, colour, d.message, d.source));
  }
  tab.controller->setDiagnostics(shown);
}

QCoro::Task<void> AppState::restartLanguageServers() {
  if (!lsp) co_return;
  QPointer<AppState> self(this);
  co_await lsp->stopAll();
  if (!self) co_return;
  // Telling a server of a file may reach back into the model: work from a
  // copy, skipping a tab gone meanwhile (its controller goes with it).
  std::vector<std::pair<FileTab*, QPointer<CodeController>>> open;
  for (const auto& tab : tabs)
    if (auto* file = dynamic_cast<FileTab*>(tab.get())) open.emplace_back(file, file->controller.get());
  // Opening one file may close another tab, so each controller is checked right before its tab is
  // used.
  for (const auto& [file, controller] : open)
    if (controller) openInLanguageServers(*file);
  // Cleared before tellVsCodeEditor() below, as what was told earlier went to servers that are now
  // stopped.
  toldEditorPath_.reset();
  if (vscode.startsWithWorkspace()) {
    QCoro::Task<bool> starting = lsp->startVsCodeHost();
    co_await std::move(starting);
    if (!self) co_return;
  }
  tellVsCodeEditor();
}
