// The picker, its button, the bar and phone header that carry it, and the rail: what each shows
// for the catalogue's states, and what their controls call.
#include <gtest/gtest.h>

#include "agent_picker_fixture.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/agent_picker.h"
#include "ui/agents/custom_agent_dialog.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"

namespace {

using testing_support::waitUntil;

// Returns null when the picker has no row for the id, so callers either assert on the result or,
// where the agent was just put in the catalogue, use it directly.
PickerRow* rowOf(AgentPicker& picker, const QString& id) {
  for (PickerRow* row : picker.rows())
    if (row->agentId() == id) return row;
  return nullptr;
}

// Keeps the order in which the row lists its pills, so comparing with a QStringList checks their
// order as well as their text.
QStringList pillLabels(const PickerRow& row) {
  QStringList out;
  for (Pill* p : row.pills()) out << p->label();
  return out;
}

TEST(AgentPicker, RowsShowEachStateWithItsControls) {
  const struct {
    const char* what;
    const char* id;
    AgentConnection state;
    std::optional<QString> version, account;
    bool active;
    const char* status;
    QStringList pills;
    bool check, remove, green;
  } cases[] = {
      {"connected with an account", "codex", AgentConnection::connected, "0.4.1", "me@example.com", false,
       "codex 0.4.1 \u00b7 me@example.com", {}, false, false, true},
      {"connected without one", "codex", AgentConnection::connected, std::nullopt, std::nullopt, false,
       "codex \u00b7 signed in", {}, false, false, true},
      {"installed in a terminal", "gemini", AgentConnection::installed, "1.2", std::nullopt, false,
       "gemini 1.2 \u00b7 ready", {}, false, false, false},
      {"signed out", "codex", AgentConnection::signedOut, "0.4.1", std::nullopt, false,
       "codex 0.4.1 \u00b7 not signed in", {"Sign in"}, false, false, false},
      {"not installed, with a plan", "claude-code", AgentConnection::notInstalled, std::nullopt, std::nullopt, false,
       "curl -fsSL https://claude.ai/install.sh | bash", {"Install"}, false, false, false},
      {"the active one signed out", "codex", AgentConnection::signedOut, std::nullopt, std::nullopt, true,
       "codex \u00b7 not signed in", {}, true, false, false},
      {"the active one not installed", "gemini", AgentConnection::notInstalled, std::nullopt, std::nullopt, true,
       "npm install -g @google/gemini-cli", {}, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PickerWindow win;
    win.state(c.id, c.state, c.version, c.account);
    // The row under test must be active only where the case says so, because the active row trades
    // its pill for a check mark. The other cases therefore select a different agent: gemini when
    // codex is tested, codex for the rest, so the claude-code case runs with codex active.
    if (c.active) win.engine().select(c.id);
    else win.engine().select(QString::fromLatin1(c.id) == "codex" ? "gemini" : "codex");
    // Built after the state and the selection are set, so the row can be read straight away
    // without waiting for an update.
    AgentPicker picker(win.app);
    PickerRow* row = rowOf(picker, c.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->status(), QString::fromUtf8(c.status));
    EXPECT_EQ(pillLabels(*row), c.pills);
    EXPECT_EQ(row->checked(), c.check);
    // No case here expects a remove button, since these are all catalogue agents; the next test
    // covers the user's own.
    EXPECT_EQ(row->removeButton() != nullptr, c.remove);
    EXPECT_EQ(row->connected(), c.green);
  }
}

TEST(AgentPicker, OwnAgentsHaveNoPlanAndARemoveButtonUnlessActive) {
  PickerWindow win;
  // The id comes from the name: "My Local" becomes "custom:my-local", which the row and the
  // selection below rely on.
  win.addCustom("My Local", "mylocal acp");
  {
    // This picker lives in its own block, so it is gone before the selection changes and the
    // second one starts from the new active agent.
    AgentPicker picker(win.app);
    // Three catalogue agents plus the added one, which comes last.
    ASSERT_EQ(picker.rows().size(), 4);
    EXPECT_EQ(picker.rows().last()->agentId(), "custom:my-local");
    PickerRow* row = picker.rows().last();
    EXPECT_EQ(row->status(), "Not installed");
    EXPECT_TRUE(row->pills().isEmpty());
    ASSERT_NE(row->removeButton(), nullptr);
    EXPECT_EQ(row->removeButton()->toolTip(), "Remove My Local");
  }
  // Making the agent active must take its remove button away, although it is still an own agent
  // and still not installed.
  win.engine().select("custom:my-local");
  AgentPicker picker(win.app);
  EXPECT_TRUE(picker.rows().last()->checked());
  EXPECT_EQ(picker.rows().last()->removeButton(), nullptr);
}

TEST(AgentPicker, TappingARowSelectsItAndClosesThePicker) {
  PickerWindow win;
  // The picker is marked open first; otherwise the closed state checked after the tap would prove
  // nothing.
  win.engine().togglePicker();
  AgentPicker picker(win.app);
  picker.resize(360, 400);
  picker.show();
  PickerRow* row = rowOf(picker, "gemini");
  ASSERT_NE(row, nullptr);
  tap(row->tapTarget());
  EXPECT_EQ(win.engine().activeId(), "gemini");
  EXPECT_FALSE(win.engine().pickerOpen());
  // A not-installed agent becomes active all the same; the button then says so.
  PickerButton button(win.app, false);
  EXPECT_EQ(button.name(), "Gemini CLI");
  EXPECT_EQ(button.status(), "Not installed");
}

TEST(AgentPicker, ThePillsCallTheEngineAndTheWindow) {
  PickerWindow win;
  win.addCustom("Gone", "gone acp");
  AgentPicker picker(win.app);
  picker.resize(360, 400);
  picker.show();
  // Remove takes the agent out of the stored list and the catalogue.
  tap(rowOf(picker, "custom:gone")->removeButton());
  // Removal finishes some time after the tap, so the test waits for the catalogue to fall back
  // from four agents to three.
  ASSERT_TRUE(waitUntil([&] { return win.engine().agents().size() == 3; }));

  // Settings opens the settings page.
  tap(picker.settingsPill());
  // The message after << names the tab that was active instead, and copes with there being no
  // active tab at all.
  EXPECT_TRUE(win.app.activeTab() && win.app.activeTab()->id() == "settings") << (win.app.activeTab() ? win.app.activeTab()->id().toStdString() : "none");
}

// Starts at once; its sign-in fails the way a CLI's error reaches the engine.
class FailingSignIn : public AgentDriver {
 public:
  // A lone co_return makes each of these a coroutine that has finished by the time the caller gets
  // its task.
  QCoro::Task<void> start(AgentHost*, QString, QList<McpServerRef>) override { co_return; }
  QCoro::Task<void> prompt(QString, QList<ContextItem>) override { co_return; }
  QCoro::Task<void> cancel() override { co_return; }
  QCoro::Task<void> signIn() override {
    throw std::runtime_error("Exception: codex login failed: no browser");
    // Unreachable, yet needed: without a co_return the body would be a plain function that throws
    // at the call, instead of a coroutine whose exception is kept in the task and rethrown to
    // whoever awaits it.
    co_return;
  }
  QCoro::Task<void> setModel(QString) override { co_return; }
};

TEST(AgentPicker, InstallRunsTheAgentsInstallPlan) {
  PickerWindow win;
  QStringList ran;
  // A local stand-in: tests never reach the vendors' servers.
  win.app.installRunner = [&](QString command, QString) -> QCoro::Task<CommandResult> {
    ran << command;
    // Puts the command on the pretended PATH while the install runs, so the look-up that follows
    // finds claude and the agent ends up installed.
    win.onPath << "claude";
    co_return CommandResult{QStringLiteral("installed\n"), 0};
  };
  // An active agent that isn't installed shows a check mark and no pill, so another agent has to
  // be active for claude-code to offer Install.
  win.engine().select("codex");
  AgentPicker picker(win.app);
  picker.resize(360, 400);
  picker.show();
  PickerRow* row = rowOf(picker, "claude-code");
  ASSERT_EQ(pillLabels(*row), QStringList{"Install"});
  tap(row->pills()[0]);
  // The tap only starts the install, so its results are read after the closing notice has
  // appeared; on a timeout the notices that did arrive are printed.
  ASSERT_TRUE(waitUntil([&] { return win.texts().contains("Claude Code is installed. Sign in from the agent picker."); }))
      << win.texts().join("|").toStdString();
  EXPECT_EQ(ran, QStringList{"curl -fsSL https://claude.ai/install.sh | bash"});
  // Installed, not connected: signing in is a separate step, as the notice tells the user.
  EXPECT_EQ(win.agent("claude-code").connection, AgentConnection::installed);
}

TEST(AgentPicker, AFailingSignInIsANoticeWithoutItsPrefix) {
  PickerWindow win;
  // The factory is replaced before the tap, so the session that the sign-in uses gets the failing
  // driver.
  win.engine().setDriverFactory([](AgentEngine&, AgentSession&) { return std::make_unique<FailingSignIn>(); });
  // Signed out and not active is the combination that gives the row its single "Sign in" pill.
  win.state("codex", AgentConnection::signedOut);
  AgentPicker picker(win.app);
  picker.resize(360, 400);
  picker.show();
  PickerRow* row = rowOf(picker, "codex");
  ASSERT_EQ(row->pills().size(), 1);
  tap(row->pills()[0]);
  // The driver threw "Exception: codex login failed: no browser"; the notice must hold the rest of
  // that text without the leading "Exception: ".
  ASSERT_TRUE(waitUntil([&] { return win.texts().contains("codex login failed: no browser"); }))
      << win.texts().join("|").toStdString();
}

TEST(AgentPicker, TheFooterFollowsTheLaunchMode) {
  PickerWindow win;
  EXPECT_EQ(AgentPicker(win.app).note(),
            "Agents run your own signed-in CLI, on your plan. Velmora never sees your keys.");
  // Every agent is switched to the ACP launch, and a new temporary picker then reads the note
  // again, so the two expectations compare two pickers over the same engine.
  for (const auto& a : win.engine().agents()) a->launch = AgentLaunch::acp;
  EXPECT_EQ(AgentPicker(win.app).note(), "Agents run the CLI's ACP mode with your API key. Velmora never sees it.");
}

TEST(AgentPicker, TheOtherRowOpensTheDialog) {
  PickerWindow win;
  QWidget window;
  window.resize(900, 700);
  // The window owns the picker through its parent link. The window is declared after the fixture,
  // so it and its children are destroyed while the app state they refer to still exists.
  auto* picker = new AgentPicker(win.app, &window);
  picker->setGeometry(10, 82, 360, 400);
  window.show();
  tap(picker->otherRow());
  // The form is looked up under the window, so this also shows that the dialog opens inside the
  // window the picker belongs to.
  ASSERT_TRUE(waitUntil([&] { return window.findChild<CustomAgentForm*>() != nullptr; }));
  DialogRoute::of(window.findChild<CustomAgentForm*>())->dismiss();
  // Dismissing doesn't have to remove the form at once, so its disappearance is waited for.
  ASSERT_TRUE(waitUntil([&] { return window.findChild<CustomAgentForm*>() == nullptr; }));
}

TEST(PickerButton, StatusFollowsTheActiveAgent) {
  // While connected the button shows the model, then the account or, without one, "Connected".
  // With no model known the first part reads "Default". In the other states the status is a single
  // phrase with no model.
  const struct {
    const char* what;
    AgentConnection state;
    std::optional<QString> account;
    const char* status;
  } cases[] = {
      {"connected with an account", AgentConnection::connected, "Pro plan", "Default \u00b7 Pro plan"},
      {"connected without one", AgentConnection::connected, std::nullopt, "Default \u00b7 Connected"},
      {"installed", AgentConnection::installed, std::nullopt, "Ready"},
      {"signed out", AgentConnection::signedOut, std::nullopt, "Not signed in"},
      {"not installed", AgentConnection::notInstalled, std::nullopt, "Not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PickerWindow win;
    // No agent is selected here, so this relies on claude-code being the active one from the
    // start. The version "2.0" is passed in but must not show up in the button's status.
    win.state("claude-code", c.state, "2.0", c.account);
    PickerButton button(win.app, false);
    EXPECT_EQ(button.name(), "Claude Code");
    EXPECT_EQ(button.status(), QString::fromUtf8(c.status));
    EXPECT_EQ(button.connected(), c.state == AgentConnection::connected);
  }
}

TEST(PickerButton, TheModelIsTheSelectedSessions) {
  PickerWindow win;
  win.state("claude-code", AgentConnection::connected);
  // With no session selected, the first model in the agent's list counts as the current one, hence
  // "opus".
  win.agent("claude-code").models = {"opus", "sonnet"};
  EXPECT_EQ(currentModel(win.engine()), "opus");
  AgentSession* session = win.engine().newSession("claude-code", std::nullopt, false, std::nullopt);
  // The session's own model takes over once the session is selected, so the button moves from
  // "opus" to "sonnet" while the agent's list stays as it was.
  session->model = "sonnet";
  win.engine().setSelected(session);
  EXPECT_EQ(PickerButton(win.app, false).status(), "sonnet \u00b7 Connected");
}

TEST(PickerButton, ATapFlipsThePicker) {
  PickerWindow win;
  AgentBar bar(win.app);
  bar.resize(360, 48);
  bar.show();
  tap(bar.button());
  EXPECT_TRUE(win.engine().pickerOpen());
  tap(bar.button());
  EXPECT_FALSE(win.engine().pickerOpen());
}

TEST(AgentBar, PlacesTheModeChipAtItsRight) {
  PickerWindow win;
  // Without a maker a bar has no chip, so this has to be checked before one is set.
  EXPECT_EQ(AgentBar(win.app).modeChip(), nullptr);
  AgentBar::setModeChipMaker([](AppState&, QWidget* parent) {
    auto* chip = new QWidget(parent);
    chip->setFixedSize(60, 24);
    return chip;
  });
  AgentBar bar(win.app);
  // The maker is static and so shared by every bar. The bar above already made its chip while
  // being constructed, so clearing the maker here leaves that chip in place and keeps later tests
  // unaffected.
  AgentBar::setModeChipMaker(nullptr);
  bar.resize(400, 48);
  bar.show();
  ASSERT_NE(bar.modeChip(), nullptr);
  // QRect::right() is left + width - 1. In a 400 wide bar with a margin of 10 the chip's last
  // pixel is at 389, so the 60 wide chip starts at 330.
  EXPECT_EQ(bar.modeChip()->geometry().right(), 400 - 10 - 1);
  EXPECT_LT(bar.button()->geometry().right(), bar.modeChip()->geometry().left());
  EXPECT_EQ(bar.button()->geometry().left(), 8);
}

TEST(PhoneHeader, NewTaskClearsTheSelectionAndHideHides) {
  PickerWindow win;
  AgentTask& t = win.task("Fix it", "claude-code", TaskColumn::todo);
  // Something must be selected first, so that the null selections after the tap are a real change.
  win.board().select(t);
  int hidden = 0;
  PhoneHeader header(win.app, [&] { ++hidden; });
  header.resize(390, PhoneHeader::kHeight);
  header.show();
  EXPECT_EQ(header.height(), 56);
  EXPECT_EQ(header.newTaskButton()->toolTip(), "New task");
  EXPECT_EQ(header.hideButton()->toolTip(), "Hide");
  tap(header.newTaskButton());
  EXPECT_EQ(win.board().selected(), nullptr);
  // The board and the engine each hold a selection, and a new task has to clear both.
  EXPECT_EQ(win.engine().selected(), nullptr);
  tap(header.hideButton());
  EXPECT_EQ(hidden, 1);
}

TEST(AgentRail, CountsWorkingAndReviewTasks) {
  PickerWindow win;
  int taps = 0;
  AgentRail rail(win.app, [&] { ++taps; });
  rail.resize(AgentRail::kWidth, 300);
  rail.show();
  EXPECT_EQ(rail.width(), 44);
  // The rail shows an agent's face only once some agent is installed.
  EXPECT_FALSE(rail.showsAgent());  // nothing installed: the robot
  EXPECT_FALSE(rail.tile()->spinning());
  EXPECT_EQ(rail.tile()->badge(), 0);
  EXPECT_EQ(rail.tile()->toolTip(), "Show agents");

  win.state("codex", AgentConnection::installed);
  AgentTask& working = win.task("Working", "codex", TaskColumn::working);
  // A task counts as working when it is in the working column and has a busy session; the "Idle"
  // task below shares the column but has no session and is left out.
  working.session = win.engine().shared(win.engine().newSession("codex", std::nullopt, false, working.id));
  working.session->busy = true;
  win.task("Idle", "codex", TaskColumn::working);  // no session: not working
  win.task("Check me", "codex", TaskColumn::review);
  win.task("And me", "codex", TaskColumn::review);
  // The busy flag is written straight into the session, which tells nobody, so the engine is asked
  // to notify and the rail counts again.
  win.engine().notify();
  ASSERT_TRUE(waitUntil([&] { return rail.toReview() == 2; }));
  EXPECT_EQ(rail.working(), 1);
  EXPECT_TRUE(rail.showsAgent());
  // The rail names the active agent, claude-code, even though codex is the one that was installed
  // and is working.
  EXPECT_EQ(rail.agentId(), "claude-code");
  EXPECT_TRUE(rail.tile()->spinning());
  // The badge counts the two tasks to review, not the working one; that one shows as the spinning
  // tile and in the tooltip.
  EXPECT_EQ(rail.tile()->badge(), 2);
  EXPECT_EQ(rail.tile()->toolTip(), "Show agents \u00b7 1 working \u00b7 2 to review");
  tap(rail.tile());
  EXPECT_EQ(taps, 1);
}

TEST(AgentRail, ReadsNothingUntilItShows) {
  Workbench bare;
  AgentRail rail(*bare.app, [] {});
  // Constructing the rail must not create the window's agents; they come into being when it is
  // first shown. The order of these two checks around show() is the whole test.
  EXPECT_FALSE(bare.app->hasAgents());
  rail.show();
  EXPECT_TRUE(bare.app->hasAgents());
}

}  // namespace
