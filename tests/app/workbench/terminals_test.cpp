// The window model's terminals: showing and toggling the terminal view, the
// layout kept in step with the sessions, restoring saved tabs and the tabs
// agent tools run in.
#include <gtest/gtest.h>

#include <QDir>

#include "agents/agent_values.h"
#include "agents/cli_driver.h"
#include "core/json_writer.h"
#include "support/event_loop.h"
#include "terminal/shell_process_io.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

using Session = TerminalManager::Session;

// The group that shows the terminal view, and whether it is the focused one.
bool terminalViewFocused(const AppState& app) {
  const PaneGroupPtr group = app.layout.groupOf(ViewIds::terminal);
  // The group is null when the layout does not hold the view. Being active in the focused group
  // does not yet mean being on screen, because the dock may be closed or the group collapsed, so
  // the model is asked as well.
  return group && group->active == ViewIds::terminal && app.layout.focusedGroup() == group &&
         app.isViewShowing(ViewIds::terminal);
}

// Makes the content of a preference file whose layout is the default one after the given edit. The
// encoded layout goes in as a string value, not as a nested object, which is the form
// storedLayout() accepts too. It is passed to the Workbench constructor because the file has to be
// there before the model is built.
QByteArray preferencesWithLayout(const std::function<void(WorkbenchLayout&)>& edit) {
  WorkbenchLayout layout = WorkbenchLayout::defaults();
  edit(layout);
  return writeJson(JsonNode::object({{QStringLiteral("layout"), JsonNode(layout.encode())}})).toUtf8();
}

TEST(Terminals, ShowTerminalMakesOneOnlyWhenThereIsNone) {
  struct Row {
    const char* what;
    enum { none, folder, scratch } workspace;
    int before;
    bool made;
  };
  // The last row opens its terminal in /elsewhere, not in the workspace folder: one terminal
  // anywhere is enough to keep a second from being made.
  const Row rows[] = {
      {"no workspace: the home folder", Row::none, 0, true},
      {"a folder: the folder", Row::folder, 0, true},
      {"a scratch workspace: the home folder", Row::scratch, 0, true},
      {"a terminal already open", Row::folder, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Folder folder;
    Workbench w;
    AppState& app = *w.app;
    if (row.workspace == Row::folder) run(app.openWorkspace(folder.fs()));
    if (row.workspace == Row::scratch) run(app.openFolderPath("browser:notes"));
    for (int i = 0; i < row.before; ++i) w.terminals.create(QStringLiteral("/elsewhere"), QString());
    app.showTerminal();
    ASSERT_EQ(w.terminals.sessions().size(), row.before + (row.made ? 1 : 0));
    if (row.made) {
      // An empty cwd stands for the home folder. A scratch workspace gives no folder on disk to
      // start in, so it expects the same as having no workspace.
      const std::optional<QString> expected =
          row.workspace == Row::folder ? std::optional(folder.root) : std::nullopt;
      EXPECT_EQ(w.terminals.sessions().last()->cwd, expected);
    }
    EXPECT_TRUE(terminalViewFocused(app));
  }
}

TEST(Terminals, ShowTerminalGivesTheActiveViewTheKeyboardAfterTheFrame) {
  Workbench w;
  int focused = 0;
  const Session s = w.terminals.create(std::nullopt, QString());
  // The callback takes the place of a real view's grab for the keyboard and only counts how often
  // it is asked.
  s->setFocusHandle(&focused, [&] { ++focused; });
  w.app->showTerminal();
  EXPECT_EQ(focused, 0);  // a view made for this change is not on screen yet
  ASSERT_TRUE(waitUntil([&] { return focused == 1; }));
}

TEST(Terminals, ToggleTerminalClosesOnlyADockThatShowsIt) {
  struct Row {
    const char* what;
    std::function<void(AppState&)> setUp;
    enum { closesDock, shows, nothing } expect;
  };
  const auto shown = [](AppState& app) { app.revealView(ViewIds::terminal, true); };
  // The setups differ in one condition each. Only the first leaves the terminal view in plain
  // sight in a dock, so only there may the toggle close something.
  const Row rows[] = {
      {"the visible active item of its dock", shown, Row::closesDock},
      {"its dock hidden",
       [&](AppState& app) {
         shown(app);
         app.toggleDock(*app.layout.sideOf(app.layout.groupOf(ViewIds::terminal)), false);
       },
       Row::shows},
      {"its group collapsed",
       [&](AppState& app) {
         shown(app);
         app.toggleCollapsed(app.layout.groupOf(ViewIds::terminal), true);
       },
       Row::shows},
      {"another item active in its group",
       [&](AppState& app) {
         shown(app);
         // The row depends on both views sharing a group. If output stood elsewhere, revealing it
         // would leave the terminal active and the row would repeat the first one.
         ASSERT_TRUE(app.layout.groupOf(ViewIds::terminal)->items.contains(ViewIds::output));
         app.revealView(ViewIds::output);
       },
       Row::shows},
      {"in an editor group", [](AppState& app) { app.dockItem(ViewIds::terminal, std::nullopt); }, Row::nothing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Workbench w;
    AppState& app = *w.app;
    row.setUp(app);
    // Compared as a shape, with generated group ids blanked, so only a real change of arrangement
    // counts.
    const QString before = layoutShape(app.layout);
    app.toggleTerminal();
    switch (row.expect) {
      case Row::closesDock: {
        // sideOf() gives no value for a group outside the docks, hence the check before it is used
        // as an index.
        const auto side = app.layout.sideOf(app.layout.groupOf(ViewIds::terminal));
        ASSERT_TRUE(side);
        EXPECT_FALSE(app.layout.docks[*side].open);
        EXPECT_TRUE(w.terminals.sessions().isEmpty());
        break;
      }
      case Row::shows:
        EXPECT_TRUE(terminalViewFocused(app));
        // No terminal existed before, so showing the view also has to start one; the closing and
        // the idle case must not.
        EXPECT_EQ(w.terminals.sessions().size(), 1);
        break;
      case Row::nothing:
        // An editor group has no dock to close, so the toggle leaves the view where it is and the
        // layout unchanged.
        EXPECT_EQ(layoutShape(app.layout), before);
        EXPECT_TRUE(w.terminals.sessions().isEmpty());
        break;
    }
  }
}

TEST(Terminals, ClosingAPlacedTerminalDropsItsItemAndNotifies) {
  Workbench w;
  AppState& app = *w.app;
  const Session placed = w.terminals.create(std::nullopt, QString());
  const Session other = w.terminals.create(std::nullopt, QString());
  // Without a dock side the item goes to the editor area, which gives this terminal a place of its
  // own in the layout. The other one has no item there and is shown inside the terminal view.
  app.dockItem(placed->item(), std::nullopt);
  ASSERT_TRUE(app.layout.isEditorGroup(app.layout.groupOf(placed->item())));
  const int before = w.settledChanges();
  w.terminals.close(placed);
  // Asks for more, not for exactly one, because the close may be reported in more than one loop
  // turn.
  EXPECT_GT(w.settledChanges(), before);
  EXPECT_FALSE(app.layout.contains(placed->item()));
  // A change that leaves every item standing does not notify the model.
  const int after = w.settledChanges();
  w.terminals.activateSession(other);
  EXPECT_EQ(w.settledChanges(), after);
}

TEST(Terminals, ALookChangeSchedulesALayoutWriteAndAnUnchangedListNone) {
  Workbench w;
  const Session a = w.terminals.create(std::nullopt, QString());
  const Session b = w.terminals.create(std::nullopt, QString());
  // Creating the sessions has itself scheduled a layout write. It is driven to its end here, so
  // that a timer pending later can only come from the change under test.
  w.settledChanges();
  w.timers.advance(AppState::kLayoutWriteDelayMs);
  ASSERT_EQ(w.timers.pendingCount(), 0);

  w.terminals.activateSession(a);  // the saved list stays as it was
  w.settledChanges();
  EXPECT_EQ(w.timers.pendingCount(), 0);

  struct Row {
    const char* what;
    std::function<void()> change;
    const char* field;
    JsonNode value;
  };
  const Row rows[] = {
      {"renamed", [&] { w.terminals.setLook(b, QStringLiteral("server")); }, "name", JsonNode("server")},
      {"recoloured", [&] { w.terminals.setLook(b, std::nullopt, QStringLiteral("green")); }, "color",
       JsonNode("green")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.change();
    w.settledChanges();
    EXPECT_GT(w.timers.pendingCount(), 0);
    w.timers.advance(AppState::kLayoutWriteDelayMs);
    // storedLayout() reads the file again through a new store, so this proves that the write
    // reached the disk and not just the model's memory. Entry 1 is b, the second session created.
    const QList<JsonNode> saved = WorkbenchLayout::decode(w.storedLayout()).terminals;
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[1][QString::fromLatin1(row.field)], row.value);
  }
}

TEST(Terminals, SavedTabsComeBackWithTheirLooksAndKeepTheirPlace) {
  // Two tabs are saved, one with a full look and one with only its key. The editor group names k1
  // and also "gone", for which no saved tab exists.
  Workbench w(preferencesWithLayout([](WorkbenchLayout& layout) {
    layout.terminals = {JsonNode::object({{QStringLiteral("key"), JsonNode("k1")},
                                          {QStringLiteral("name"), JsonNode("build")},
                                          {QStringLiteral("color"), JsonNode("red")},
                                          {QStringLiteral("icon"), JsonNode("bug")}}),
                        JsonNode::object({{QStringLiteral("key"), JsonNode("k2")}})};
    layout.add(layout.editorTarget(), QStringLiteral("terminal:k1"));
    layout.add(layout.editorTarget(), QStringLiteral("terminal:gone"));
  }));
  const auto& sessions = w.terminals.sessions();
  ASSERT_EQ(sessions.size(), 2);
  EXPECT_EQ(sessions[0]->key(), "k1");
  EXPECT_EQ(sessions[0]->label(), "build");
  EXPECT_EQ(sessions[0]->color, "red");
  EXPECT_EQ(sessions[0]->icon, "bug");
  EXPECT_EQ(sessions[1]->key(), "k2");
  EXPECT_EQ(w.terminals.shells.size(), 2);  // each started its shell
  EXPECT_TRUE(w.app->layout.contains("terminal:k1"));
  // An item without a saved tab is dropped from the layout; kept, it would be a place with no
  // session behind it.
  EXPECT_FALSE(w.app->layout.contains("terminal:gone"));
  // docked() lists the sessions without a place of their own. k1 stands in the editor group, so
  // only k2 remains.
  EXPECT_EQ(w.terminals.docked(), QList<Session>{sessions[1]});
}

TEST(Terminals, OpeningAFolderMovesIdleTerminalsThereAndRestoresItsOwn) {
  Folder first, second;
  Workbench w;
  AppState& app = *w.app;
  run(app.openWorkspace(first.fs()));
  const Session idle = w.terminals.create(app.terminalFolder(), QString());
  // The shell does not start within create(), so the test waits for it; the move to the other
  // folder is meant for a terminal that already runs.
  ASSERT_TRUE(waitUntil([&] { return bool(idle->shell); }));
  // The second folder's session brings a layout with a saved tab.
  WorkbenchLayout saved = WorkbenchLayout::defaults();
  saved.terminals = {JsonNode::object({{QStringLiteral("key"), JsonNode("kept")},
                                       {QStringLiteral("name"), JsonNode("logs")}})};
  FolderSession session;
  session.layout = saved.encode();
  // Stored under the second folder's id before that folder is opened, since opening it is what
  // reads the session.
  run(app.settings.saveSession(second.fs()->id(), session));
  run(app.openWorkspace(second.fs()));
  QStringList labels;
  // Joins look and folder in one string per tab, so a single comparison covers the number of tabs,
  // the restored name and the new working folder. A tab without a folder would show as "-".
  for (const Session& s : w.terminals.sessions()) labels.append(s->label() + u'@' + s->cwd.value_or("-"));
  // The idle tab took the saved key and look: one shell, in the new folder.
  EXPECT_EQ(labels, QStringList{"logs@" + second.root});
}

TEST(Terminals, ReturnTerminalTakesAPlacedTabBackInFrontOfAnother) {
  Workbench w;
  AppState& app = *w.app;
  const Session a = w.terminals.create(std::nullopt, QString());
  const Session b = w.terminals.create(std::nullopt, QString());
  const Session c = w.terminals.create(std::nullopt, QString());
  app.dockItem(c->item(), std::nullopt);
  // c was created last and now goes in front of a, so the order changes from a, b, c to c, a, b.
  // Its item leaves the editor group at the same time, or the tab would stand in two places.
  app.returnTerminal(c, a);
  EXPECT_FALSE(app.layout.contains(c->item()));
  EXPECT_EQ(w.terminals.sessions(), (QList<Session>{c, a, b}));
  EXPECT_EQ(w.terminals.activeSession(), c);
  EXPECT_TRUE(terminalViewFocused(app));
}

TEST(Terminals, ShowTerminalSessionShowsATabWhereItStands) {
  Workbench w;
  AppState& app = *w.app;
  const Session docked = w.terminals.create(std::nullopt, QString());
  const Session placed = w.terminals.create(std::nullopt, QString());
  // Three things now hide the placed tab: another session may be the active one, explorer is the
  // active item of the group, and the dock is closed. Showing it has to undo each of them.
  app.dockItem(placed->item(), DockSide::right);
  app.dockItem(ViewIds::explorer, DockSide::right);  // the placed tab is not the active item
  app.toggleDock(DockSide::right, false);
  app.showTerminalSession(placed);
  EXPECT_EQ(w.terminals.activeSession(), placed);
  EXPECT_TRUE(app.layout.docks[DockSide::right].open);
  EXPECT_EQ(app.layout.groupOf(placed->item())->active, placed->item());

  // This session has no item of its own in the layout, so the terminal view that contains it is
  // brought up instead.
  app.showTerminalSession(docked);
  EXPECT_EQ(w.terminals.activeSession(), docked);
  EXPECT_TRUE(app.isViewShowing(ViewIds::terminal));
}

// Every agent made here has the same display name whatever its id, and the log check below looks
// for that name.
AgentInfo agentNamed(const QString& id) {
  AgentInfo agent;
  agent.id = id;
  agent.name = QStringLiteral("Probe");
  return agent;
}

TEST(Terminals, ARevealedCliTabShowsAndAClosedOneStaysClosed) {
  Workbench w;
  AppState& app = *w.app;
  CliLaunch launch;
  launch.executable = QStringLiteral("sh");
  const std::shared_ptr<CliTerminal> cli = run(app.openCliTerminal(agentNamed("probe"), launch, "/tmp"));
  ASSERT_EQ(w.terminals.sessions().size(), 1);
  const Session tab = w.terminals.sessions().first();
  EXPECT_EQ(tab->agentId, "probe");
  // A newer terminal takes over as the active one, so the reveal has something to change.
  const Session other = w.terminals.create(std::nullopt, QString());
  ASSERT_EQ(w.terminals.activeSession(), other);
  cli->reveal();
  EXPECT_EQ(w.terminals.activeSession(), tab);

  // With the other tab active before the close, whatever differs after the next reveal comes from
  // the reveal. The layout's shape is also taken only after the close, for the same reason.
  w.terminals.activateSession(other);
  w.terminals.close(tab);
  const QString before = layoutShape(app.layout);
  // The handle outlives its tab. Revealing it must not open the tab again, move the focus or touch
  // the layout.
  cli->reveal();
  EXPECT_EQ(w.terminals.activeSession(), other);
  EXPECT_EQ(w.terminals.sessions(), QList<Session>{other});
  EXPECT_EQ(layoutShape(app.layout), before);
}

TEST(Terminals, AnAgentLaunchesVariablesOverrideTheUsersInItsTabOnly) {
  Workbench w;
  AppState& app = *w.app;
  // Real shells are needed here, because the fake ones would not run the command that prints the
  // variables.
  w.terminals.setShellStarter(startShell);
  const QByteArray home = qgetenv("HOME");
  // The full stop ends the value, so "/tmp/probe-home." cannot match a longer path. An unset
  // variable prints as nothing, which is why the second tab expects "V= "; the test's own
  // environment must not define VELMORA_PROBE.
  const QString probe = QStringLiteral("printf 'V=%s H=%s.\\n' \"$VELMORA_PROBE\" \"$HOME\"");
  CliLaunch launch;
  launch.executable = QStringLiteral("sh");
  launch.args = {QStringLiteral("-c"), probe};
  launch.env = {{QStringLiteral("HOME"), QStringLiteral("/tmp/probe-home")},
                {QStringLiteral("VELMORA_PROBE"), QStringLiteral("on")}};
  const auto withEnv = run(app.openCliTerminal(agentNamed("a"), launch, QDir::tempPath()));
  // The second launch differs only in having no variables, so a value left behind by the first
  // would show in its output.
  launch.env.clear();
  const auto without = run(app.openCliTerminal(agentNamed("b"), launch, QDir::tempPath()));
  const auto& sessions = w.terminals.sessions();
  ASSERT_EQ(sessions.size(), 2);
  // The exit can come before the last output: wait for the text itself.
  const auto shows = [&](int i, const QString& text) {
    return waitUntil([&] { return sessions[i]->terminal->screen().bufferText().contains(text); });
  };
  EXPECT_TRUE(shows(0, "V=on H=/tmp/probe-home.")) << sessions[0]->terminal->screen().bufferText().toStdString();
  EXPECT_TRUE(shows(1, "V= H=" + QString::fromLocal8Bit(home) + "."))
      << sessions[1]->terminal->screen().bufferText().toStdString();
  // The override must be handed to the child alone; setting it in this process would change HOME
  // for later shells too.
  EXPECT_EQ(qgetenv("HOME"), home);
  // The log says what started where, but not the arguments, which can hold a hook's token.
  const QList<LogEntry> log = w.logFrom("agents");
  ASSERT_EQ(log.size(), 2);
  EXPECT_TRUE(log[0].message.startsWith("Starting Probe: ")) << log[0].message.toStdString();
  EXPECT_FALSE(log[0].message.contains("printf"));
  Q_UNUSED(withEnv);
  Q_UNUSED(without);
}

}  // namespace
