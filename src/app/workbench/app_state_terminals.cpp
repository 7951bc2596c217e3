// The window model's terminals: opening and showing them, taking a placed one
// back into the terminal view, keeping the layout's items and saved list in
// step with the sessions, and the tabs agent tools run in.
#include <QPointer>

#include "agents/cli_driver.h"
#include "agents/cli_launch.h"
#include "core/log.h"
#include "core/user_error.h"
#include "state/settings.h"
#include "terminal/terminal_manager.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

namespace {

// An agent tool's tab as the agent engine drives it.
class CliTab : public CliTerminal {
 public:
  CliTab(AppState& app, std::shared_ptr<TerminalSession> session) : app_(&app), session_(std::move(session)) {}

  void write(const QString& text) override { session_->send(text); }

  void reveal() override {
    // A closed tab stays closed: the agent cannot bring it back.
    if (app_ && app_->terminals && app_->terminals->sessions().contains(session_))
      app_->showTerminalSession(session_);
  }

  asynckit::SharedCompletion<int> exitCode() const override { return session_->exit; }

 private:
  QPointer<AppState> app_;
  std::shared_ptr<TerminalSession> session_;
};

}  // namespace

std::optional<QString> AppState::terminalFolder() const {
  if (!fs || fs->isScratch()) return std::nullopt;
  return fs->root();
}

void AppState::newTerminal() {
  if (!terminals) return;
  terminals->create(terminalFolder(), settings.terminalShell());
  showTerminal(false);
}

void AppState::openTerminalAt(const QString& folder) {
  if (!terminals) return;
  terminals->create(folder, settings.terminalShell());
  showTerminal(false);
}

void AppState::showTerminal(bool create) {
  if (!terminals) return;
  if (create && terminals->sessions().isEmpty()) terminals->create(terminalFolder(), settings.terminalShell());
  revealView(ViewIds::terminal, true);
  terminals->focusActive();
}

void AppState::toggleTerminal() {
  if (!terminals) return;
  if (!isViewShowing(ViewIds::terminal)) {
    showTerminal();
    return;
  }
  const PaneGroupPtr group = layout.groupOf(ViewIds::terminal);
  // Shown in the editor area or a pop-out window, the view has no dock to close.
  if (const std::optional<DockSide> side = group ? layout.sideOf(group) : std::nullopt)
    toggleDock(*side, false);
}

void AppState::returnTerminal(const TerminalSessionPtr& session, const TerminalSessionPtr& before) {
  if (!terminals || !session) return;
  layout.remove(session->item());
  terminals->reorder(session, before);
  terminals->activateSession(session);
  revealView(ViewIds::terminal, true);
  terminals->focusActive();
}

void AppState::showTerminalSession(const TerminalSessionPtr& session) {
  if (!terminals || !session) return;
  terminals->activateSession(session);
  const PaneGroupPtr group = layout.groupOf(session->item());
  if (!group) {
    revealView(ViewIds::terminal, false);
    return;
  }
  if (const std::optional<DockSide> side = layout.sideOf(group)) layout.docks[*side].open = true;
  selectItem(group, session->item());
  if (const PopOutWindowPtr window = layout.windowOf(group)) postFocusRequest(window->id);
}

QCoro::Task<std::shared_ptr<CliTerminal>> AppState::openCliTerminal(AgentInfo agent, CliLaunch launch,
                                                                    QString folder) {
  if (!terminals) throw UserError("This window has no terminals");
  QPointer<AppState> self(this);
  QCoro::Task<std::pair<QString, QStringList>> resolving = resolveCli(launch.executable, launch.args);
  const auto [program, args] = co_await std::move(resolving);
  if (!self || !terminals) throw UserError("The window is gone");
  // The arguments can carry the hook address with its bearer token: the log
  // gets how many there are, not what they say.
  log_.info(QStringLiteral("agents"), QStringLiteral("Starting %1: %2 (%3 arguments) in %4")
                                          .arg(agent.name, program)
                                          .arg(args.size())
                                          .arg(folder));
  // The shell's environment is the user's; these go over it in this tab only.
  QList<QPair<QString, QString>> env;
  for (auto it = launch.env.cbegin(); it != launch.env.cend(); ++it) env.append({it.key(), it.value()});
  std::shared_ptr<TerminalSession> tab = terminals->agentProcess(agent.id, agent.name, program, args, folder, env);
  co_return std::make_shared<CliTab>(*this, std::move(tab));
}

void AppState::restoreTerminals() {
  if (!terminals) return;
  terminals->restore(layout.terminals, terminalFolder(), settings.terminalShell());
  dropClosedTerminals();
}

bool AppState::dropClosedTerminals() {
  if (!terminals) return false;
  QStringList gone;
  for (const PaneGroupPtr& group : layout.allGroups())
    for (const QString& item : group->items)
      if (TerminalLook::isItem(item) && !terminals->byItem(item)) gone.append(item);
  for (const QString& item : gone) layout.remove(item);
  return !gone.isEmpty();
}

void AppState::terminalsChanged() {
  const bool dropped = dropClosedTerminals();
  const QString key = writeJson(JsonNode::array(terminals->saved()));
  if (key != terminalsKey_) {
    terminalsKey_ = key;
    saveLayout();
  }
  if (dropped) notify();
}
