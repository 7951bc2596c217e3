/*
 * Checks what PaneHooks answers for an item id: whether it exists, what its tab shows, which body
 * and header buttons it gets, and what closing it does. HooksTest joins a model over a real
 * temporary folder to fake terminals and a fake host that records calls, with a PaneTreeView on
 * screen. Tests change the model, let events run through settle or waitUntil, and then look at the
 * widgets. Bodies and buttons requested straight from the hooks are deleted by the test, while
 * those in the tree are only looked at. Closing a changed file spans several steps: closeItem
 * returns with a dialog open, and answer finishes it.
 */
#include "ui/shell/pane_hooks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "agents/engine.h"
#include "core/credentials.h"
#include "ui/editor/code_editor.h"
#include "git/git.h"
#include "run/launcher.h"
#include "run/run_session.h"
#include "fake_host.h"
#include "ui/markdown_preview/md_preview.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/workbench/fake_services.h"
#include "ui/terminal/terminal_view.h"
#include "ui/agents/agents_view.h"
#include "ui/agents/review_page.h"
#include "ui/agents/task_board_page.h"
#include "ui/agents/agent_rules_page.h"
#include "ui/agents/project_map_page.h"
#include "ui/agents/readiness_page.h"
#include "ui/docks/pane_header.h"
#include "ui/docks/pane_tree_view.h"
#include "ui/docks/tab_strip.h"
#include "ui/extensions/extension_page.h"
#include "ui/extensions/vscode_views.h"
#include "ui/pages/welcome_page.h"
#include "ui/markdown/md_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/inputs.h"
#include "ui/kit/empty_state.h"
#include "ui/pages/error_view.h"
#include "ui/pages/logs_view.h"
#include "ui/pages/settings_page.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Lets the fixture set one service inside a member initializer, where statements cannot stand.
// Only the pointer is stored, so the manager has to outlive the AppState built from it.
AppStateServices withTerminals(TerminalManager* terminals) {
  AppStateServices s;
  s.terminals = terminals;
  return s;
}

// A window: the model over a real folder, the hooks, and the editor area on screen.
struct HooksTest : ::testing::Test {
  // The order of these members matters, as each is built from earlier ones and destruction runs
  // backwards: the window with its tree goes first, then the hooks, then the model, and the folder
  // last.
  QTemporaryDir dir;
  QString root = QDir::cleanPath(dir.path());
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost extensions;
  FakeTerminalManager terminals;
  AppState app{extensions, settings, withTerminals(&terminals)};
  FakeHost host;
  // Ids the view factory below has built, in order, which tells its views from those the hooks
  // build themselves.
  QStringList madeViews;
  QString failingView;  // a view whose build throws
  PaneHooks hooks{app, host, options()};
  QWidget window;
  // Owned by the window through its layout; set in the constructor.
  PaneTreeView* tree = nullptr;

  // Called while hooks is being initialized, before window exists. That works because the lambdas
  // only capture this and touch the members when they are called later.
  PaneHookOptions options() {
    PaneHookOptions o;
    o.views = [this](const QString& id, QWidget*) -> QWidget* {
      if (id == failingView) throw std::runtime_error("the index is gone");
      // A null result means the factory has nothing for this id, and the hooks go on to their own
      // choice: ViewIds::logs, for one, still ends up as a LogsView.
      if (id != ViewIds::explorer) return nullptr;
      madeViews.append(id);
      return new QLabel("explorer");
    };
    o.mainContext = [this] { return &window; };
    return o;
  }

  // The workspace is the work subfolder, which keeps preferences.json, one level up, out of the
  // opened folder. The files are written before it opens.
  HooksTest() {
    QDir(root).mkpath("work");
    testing_support::writeFile(root + "/work/a.cpp", "int a;\n");
    testing_support::writeFile(root + "/work/b.md", "# b\n");
    run(app.openWorkspace(std::make_shared<IoFs>(root + "/work")));
    window.resize(900, 600);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    tree = new PaneTreeView(hooks.paneHost(), app, [this] { return app.layout.editor; });
    column->addWidget(tree);
    window.show();
  }
  ~HooksTest() override {
    // Work the close prompt left suspended ends with its dialog.
    for (auto* route : window.findChildren<DialogRoute*>()) route->dismiss();
    // The destructor's body runs before any member is destroyed, so code that was waiting on a
    // dialog resumes here while the model, the hooks and the window still exist.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Opens a file by its path below work and lets the tree build its body. The reference is good
  // only while the tab stays open; a test that closes it keeps the id instead.
  FileTab& open(const QString& name) {
    run(app.openFile(root + "/work/" + name));
    settle();
    return *app.activeFile();
  }
  // Inserts at the very start and removes nothing: "// x\n" typed into "int a;\n" gives "// x\nint
  // a;\n".
  static void type(FileTab& tab, const QString& text) {
    tab.controller->replace(0, 0, text, EditKind::Typing);
  }
  // Several passes, since handling one event may post another. This suits work that is already
  // queued; for results that take an unknown time the tests use waitUntil.
  void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  // Looks the group up on each call, as an item can change groups. The item has to be in the
  // layout, because the group found is dereferenced, and the tree covers only app.layout.editor,
  // not a pop-out window.
  PaneGroupView* groupOf(const QString& item) { return tree->groupView(app.layout.groupOf(item)->id); }
  // The widget the hooks built for the item, taken out of the holder the tree wraps it in, or null
  // when the group has no hosted body. It reads the group's present body, so the item should be
  // the selected one.
  QWidget* shownBody(const QString& item) {
    PaneHosted* hosted = groupOf(item)->itemBody();
    return hosted ? hosted->child() : nullptr;
  }
  // Searches the main window only, so a question asked in another window reads as null here.
  DialogRoute* dialog() { return window.findChild<DialogRoute*>(); }
  // Returns the first button whose label matches exactly, or null if there is none.
  TarnButton* button(QWidget* in, const QString& label) {
    for (auto* b : in->findChildren<TarnButton*>())
      if (b->params().label == label) return b;
    return nullptr;
  }
  // Waits for the button, clicks it, waits until the dialog is gone and then lets the suspended
  // close run on, so the outcome can be checked right after the call. A failed ASSERT leaves this
  // helper only; the calling test continues.
  void answer(const QString& label) {
    ASSERT_TRUE(waitUntil([&] { return dialog() && button(dialog(), label); }));
    TarnButton* b = button(dialog(), label);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !dialog(); }));
    settle();
  }
  // Asks the model's tabs, not the layout, so it holds for files and pages but not for views.
  bool isOpen(const QString& item) const { return app.tabById(item) != nullptr; }
};

}  // namespace

TEST_F(HooksTest, TellsWhichItemsExistAndWhatTheirTabsShow) {
  FileTab& file = open("a.cpp");
  app.openSettings();
  app.openPage(std::make_unique<ExtensionTab>("acme.rust-tools"));
  const auto session = terminals.agentTerminal("agent-1", "Agent shell");
  struct Case {
    QString item;
    bool exists;
    QString title;
  };
  // The last two rows are the negative cases. b.md lies on disk but has no tab, so it is no item
  // yet; for an unknown item the title falls back to the id itself, and an icon is still expected.
  const Case cases[] = {
      {ViewIds::explorer, true, "Explorer"},
      {ViewIds::git, true, "Source Control"},
      {ViewIds::agents, true, "Agents"},
      {file.id(), true, "a.cpp"},
      {"settings", true, "Settings"},
      {"ext:acme.rust-tools", true, "Extension: rust-tools"},
      {session->item(), true, "Agent shell"},
      {"view:nothing", false, "view:nothing"},
      {"file:" + root + "/work/b.md", false, "file:" + root + "/work/b.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hooks.exists(c.item), c.exists) << qPrintable(c.item);
    const PaneTabInfo info = hooks.info(c.item);
    EXPECT_EQ(info.title, c.title) << qPrintable(c.item);
    EXPECT_TRUE(info.icon) << qPrintable(c.item);
    EXPECT_FALSE(info.dirty) << qPrintable(c.item);
  }
  // Kept until after the loop, which expects every row to be clean.
  type(file, "x");
  settle();
  EXPECT_TRUE(hooks.info(file.id()).dirty);
}

// A view's tab counts what its activity-bar badge and the status bar count.
TEST_F(HooksTest, ViewTabsCountTheirProblemsAndChanges) {
  EXPECT_EQ(hooks.info(ViewIds::problems).count, 0);
  EXPECT_EQ(hooks.info(ViewIds::git).count, 0);
  GitStatus status;
  // Three changes over two paths: b.md appears twice but counts once, so the tab is expected to
  // show 2.
  status.changes = {GitChange{.path = "a.cpp"}, GitChange{.path = "b.md"}, GitChange{.path = "b.md"}};
  app.gitStatus = status;
  RunnerTraits traits;
  traits.problemPattern = QStringLiteral("^(?<file>[^:]+):(?<line>\\d+): error");
  auto session = std::make_shared<RunSession>(localLauncher(), traits, LaunchSpec{}, "build");
  app.addSession(session);
  // Null is attached in place of a launched process; the output is logged by hand and the session
  // is ended by hand at the bottom.
  session->attach(nullptr);
  session->log("a.cpp:1: error: one\na.cpp:2: error: two\n", OutputKind::stderr_);
  // The problems are not assumed to be there as soon as log returns, so the counts are read only
  // after the model has both.
  ASSERT_TRUE(waitUntil([&] { return app.problemCount() == 2; }));
  const struct {
    QString item;
    int count;
  } rows[] = {{ViewIds::problems, 2}, {ViewIds::git, 2}, {ViewIds::extensions, 0}, {ViewIds::explorer, 0}};
  for (const auto& row : rows) EXPECT_EQ(hooks.info(row.item).count, row.count) << qPrintable(row.item);
  session->end(1);
}

TEST_F(HooksTest, GivesEachKindOfItemItsBody) {
  FileTab& code = open("a.cpp");
  FileTab& markdown = open("b.md");
  app.openSettings();
  const auto session = terminals.agentTerminal("agent-1", "Agent shell");
  const auto group = app.layout.editorGroups().first();

  // Asks the hooks directly, outside the tree, so the widget belongs to this test and is deleted
  // below.
  auto* editor = qobject_cast<CodeEditor*>(hooks.body(code.id(), group));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->controller(), code.controller.get());
  EXPECT_TRUE(editor->params().minimap);
  EXPECT_FALSE(editor->params().wordWrap);
  // Building a body also makes its editor known to the hooks: editorFor answers with the very
  // widget just made.
  EXPECT_EQ(hooks.editorFor(code.id()), editor);
  delete editor;

  // Markdown: the editor beside its preview, always wrapped, never a minimap.
  auto* view = qobject_cast<MarkdownWorkspace*>(hooks.body(markdown.id(), group));
  ASSERT_NE(view, nullptr);
  CodeEditor* md = view->editor();
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(hooks.editorFor(markdown.id()), md);
  EXPECT_EQ(view->preview()->source(), markdown.controller.get());
  EXPECT_TRUE(md->params().wordWrap);
  EXPECT_FALSE(md->params().minimap);
  delete view;

  std::unique_ptr<QWidget> explorer(hooks.body(ViewIds::explorer, group));
  // The exact list shows that the explorer came from the fixture's factory and was built once.
  EXPECT_EQ(madeViews, QStringList{ViewIds::explorer});
  std::unique_ptr<QWidget> logs(hooks.body(ViewIds::logs, group));
  EXPECT_NE(qobject_cast<LogsView*>(logs.get()), nullptr);
  std::unique_ptr<QWidget> terminal(hooks.body(session->item(), group));
  // findChild looks at descendants only, so the terminal view is expected inside the body, not as
  // the body itself.
  EXPECT_NE(terminal->findChild<TerminalView*>(), nullptr);
  // The settings tab shows the settings page.
  std::unique_ptr<QWidget> settingsBody(hooks.body(QStringLiteral("settings"), group));
  EXPECT_NE(dynamic_cast<SettingsPage*>(settingsBody.get()), nullptr);
  // The review tab shows the review page.
  app.openReview();
  std::unique_ptr<QWidget> reviewBody(hooks.body(QStringLiteral("agent-review"), group));
  EXPECT_NE(dynamic_cast<AgentReviewPage*>(reviewBody.get()), nullptr);
  // The Tasks tab shows the task board.
  app.openPage(std::make_unique<TaskBoardTab>());
  std::unique_ptr<QWidget> board(hooks.body(QStringLiteral("agent-board"), group));
  EXPECT_NE(qobject_cast<TaskBoardPage*>(board.get()), nullptr);
  // An extension's tab shows its page; the extensions' views have their panel.
  app.openPage(std::make_unique<ExtensionTab>(QStringLiteral("core")));
  std::unique_ptr<QWidget> extension(hooks.body(QStringLiteral("ext:core"), group));
  ASSERT_NE(dynamic_cast<ExtensionPage*>(extension.get()), nullptr);
  EXPECT_EQ(static_cast<ExtensionPage*>(extension.get())->id(), "core");
  std::unique_ptr<QWidget> vscodeViews(hooks.body(ViewIds::vscode, group));
  EXPECT_NE(dynamic_cast<VsCodeViewsPanel*>(vscodeViews.get()), nullptr);
  // The agents view is the agents panel.
  std::unique_ptr<QWidget> agentsBody(hooks.body(ViewIds::agents, group));
  EXPECT_NE(dynamic_cast<AgentsView*>(agentsBody.get()), nullptr);
  // The project map, project check and agent rules tabs show their pages.
  app.openPage(std::make_unique<ProjectMapTab>());
  app.openPage(std::make_unique<ReadinessTab>());
  app.openPage(std::make_unique<AgentRulesTab>());
  std::unique_ptr<QWidget> mapBody(hooks.body(QStringLiteral("agent-map"), group));
  EXPECT_NE(dynamic_cast<ProjectMapPage*>(mapBody.get()), nullptr);
  std::unique_ptr<QWidget> checkBody(hooks.body(QStringLiteral("agent-readiness"), group));
  EXPECT_NE(dynamic_cast<ReadinessPage*>(checkBody.get()), nullptr);
  std::unique_ptr<QWidget> rulesBody(hooks.body(QStringLiteral("agent-rules"), group));
  EXPECT_NE(dynamic_cast<AgentRulesPage*>(rulesBody.get()), nullptr);
  // Views and pages that are not built yet: a placeholder with their name.
  for (const QString& item : {ViewIds::problems}) {
    std::unique_ptr<QWidget> body(hooks.body(item, group));
    auto* placeholder = dynamic_cast<EmptyState*>(body.get());
    ASSERT_NE(placeholder, nullptr) << qPrintable(item);
    // The placeholder takes its heading from the same title the tab shows, so the two cannot drift
    // apart unnoticed.
    EXPECT_EQ(placeholder->titleLabel()->text(), hooks.info(item).title) << qPrintable(item);
  }
  // The welcome tab: the welcome page, whose rows reach the shell.
  app.openPage(std::make_unique<WelcomeTab>());
  std::unique_ptr<QWidget> welcome(hooks.body(QStringLiteral("welcome"), group));
  auto* page = qobject_cast<WelcomePage*>(welcome.get());
  ASSERT_NE(page, nullptr);
  // Drops whatever was recorded earlier, so the list compared at the end holds the clicks alone.
  host.calls.clear();
  for (const char* row : {"openFolder", "openFile", "clone", "signIn", "palette", "newWindow"}) {
    auto* hover = page->findChild<TarnHoverRow*>(row);
    ASSERT_NE(hover, nullptr) << row;
    // The page has no parent to size it. It is resized and shown so that its rows have a real
    // centre to click.
    page->resize(800, 700);
    page->show();
    QTest::mouseClick(hover, Qt::LeftButton, {}, hover->rect().center());
  }
  // Calls are compared in click order, and some differ from the row's name: signIn arrives as
  // githubSignIn, palette as "palette:>" and newWindow as "window:empty".
  EXPECT_EQ(host.calls, (QStringList{"openFolder", "openFile", "clone", "githubSignIn", "palette:>", "window:empty"}));
}

// A body whose build throws stands as the error view in its own place; the window and the
// other items go on, and the error is reported once.
TEST_F(HooksTest, ABodyThatFailsToBuildShowsTheErrorViewInItsPlace) {
  QList<ViewErrorRecord> heard;
  // The hook is shared by all views and captures the local list by reference, so the former one is
  // kept and put back.
  const ViewErrorHook before = setViewErrorHook([&](const ViewErrorRecord& r) { heard.append(r); });
  failingView = ViewIds::search;
  FileTab& code = open("a.cpp");
  const auto group = app.layout.editorGroups().first();
  QWidget* direct = nullptr;
  // The exception must stop inside body: the caller gets a widget, not a throw.
  ASSERT_NO_THROW(direct = hooks.body(ViewIds::search, group));
  delete direct;
  // The direct build above may have reported too. Clearing here makes the single report expected
  // below stand for the tree's build alone.
  heard.clear();

  // Shown by the tree as the model changes, beside a file that builds.
  app.layout.add(group, ViewIds::search, true);
  // The layout was changed directly, so the model has to be told by hand before the tree follows.
  app.notify();
  settle();
  auto* error = qobject_cast<ErrorView*>(shownBody(ViewIds::search));
  // Restored ahead of the asserts that follow, since a failing one leaves the test and the list
  // the hook refers to with it.
  setViewErrorHook(before);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->record().error, "the index is gone");
  EXPECT_TRUE(error->isVisible());
  ASSERT_EQ(heard.size(), 1);
  EXPECT_EQ(heard[0].component, ViewIds::search);
  // Going back to the file shows that the failed view has not harmed the group it shares.
  app.selectItem(group, code.id());
  settle();
  EXPECT_NE(qobject_cast<CodeEditor*>(shownBody(code.id())), nullptr);
}

TEST_F(HooksTest, ANarrowWindowShowsNoMinimap) {
  FileTab& code = open("a.cpp");
  auto* editor = qobject_cast<CodeEditor*>(shownBody(code.id()));
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->params().minimap);
  // The fixture's window is 900 wide and shows the minimap; at 599 it has to go. The editor
  // pointer from before the resize is read again, so the new setting must reach the existing
  // widget.
  window.resize(599, 600);
  app.notify();
  settle();
  EXPECT_FALSE(editor->params().minimap);
}

// Where an agent is at work in a file reaches that file's editor, and leaves it with the agent.
TEST_F(HooksTest, AnAgentsPresenceAndClaimReachTheEditorOfItsFile) {
  FileTab& code = open("a.cpp");
  auto* editor = qobject_cast<CodeEditor*>(shownBody(code.id()));
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->params().presences.empty());
  AgentEngine& engine = app.agents();
  AgentSession* session = engine.newSession("claude-code", std::nullopt, false, std::nullopt);
  ASSERT_NE(session, nullptr);
  // The engine knows the file by its path inside the workspace, "a.cpp", while the tab's id
  // carries the full path; the hooks have to bring the two together.
  AgentPresence& presence = engine.presence("a.cpp", "claude-code");
  presence.line = 1;
  presence.column = 4;
  presence.activity = "editing";
  presence.edited = LineRange{1, 1};
  // A claim that succeeds returns nothing, hence the ASSERT_FALSE.
  ASSERT_FALSE(engine.claim(*session, "a.cpp", 1, 1));
  // The presence was filled in through a reference, which tells nobody, so the listeners are
  // notified by hand.
  engine.notify();
  ASSERT_TRUE(waitUntil([&] { return editor->params().presences.size() == 1; }));
  const EditorPresence& shown = editor->params().presences.front();
  // The editor is given the agent's name as the engine lists it, not the id "claude-code".
  EXPECT_EQ(shown.name, engine.agent("claude-code")->name);
  EXPECT_EQ(shown.column, 4);
  EXPECT_EQ(shown.activity, QString("editing"));
  EXPECT_EQ(shown.claimedRange, (EditorPresence::Lines{1, 1}));
  EXPECT_TRUE(shown.mark);
  engine.leave("claude-code");
  ASSERT_TRUE(waitUntil([&] { return editor->params().presences.empty(); }));
}

TEST_F(HooksTest, HeaderButtonsByKind) {
  FileTab& code = open("a.cpp");
  const auto session = terminals.agentTerminal("agent-1", "Agent shell");
  EXPECT_TRUE(hooks.actions("settings").isEmpty());
  const QList<QWidget*> logs = hooks.actions(ViewIds::logs);
  EXPECT_FALSE(logs.isEmpty());
  // The buttons come without an owner, so each list fetched here is deleted by the test.
  qDeleteAll(logs);

  // A terminal: clear and kill.
  const QList<QWidget*> shell = hooks.actions(session->item());
  ASSERT_EQ(shell.size(), 2);
  EXPECT_EQ(shell[1]->toolTip(), "Kill terminal");
  // The session ends during this click while the test still holds the button, so a header button
  // has to survive the end of the terminal it served.
  QTest::mouseClick(shell[1], Qt::LeftButton, {}, shell[1]->rect().center());
  EXPECT_FALSE(terminals.byItem(session->item()));
  qDeleteAll(shell);

  // A file: the format button, which first makes its tab the active one.
  open("b.md");
  // Set while b.md is active. The first request for a.cpp therefore gives the format button alone;
  // clicking it activates a.cpp, and the second request adds the run button.
  host.runners = {{"node", "Node", "run"}};
  QList<QWidget*> file = hooks.actions(code.id());
  ASSERT_EQ(file.size(), 1) << "runners are known for the active file only";
  QTest::mouseClick(file[0], Qt::LeftButton, {}, file[0]->rect().center());
  EXPECT_EQ(app.activeFile(), &code);
  EXPECT_EQ(host.calls, QStringList{"format:"});
  qDeleteAll(file);
  file = hooks.actions(code.id());
  ASSERT_EQ(file.size(), 2);
  EXPECT_NE(qobject_cast<CoralButton*>(file[1]), nullptr);
  qDeleteAll(file);
}

// The header's clear is the one clear: the screen emptied, the cursor home, the shell prompted.
TEST_F(HooksTest, ATerminalsHeaderClearHomesTheCursorAndPromptsTheShell) {
  const auto session = terminals.create(std::nullopt, QString());
  // The session exists before its shell does, and the clear below has to have a shell to write to.
  ASSERT_TRUE(waitUntil([&] { return bool(session->shell); }));
  // Thirty lines and an unfinished one move the cursor off row 0 and column 0, so finding it there
  // later proves that the clear moved it.
  for (int i = 0; i < 30; ++i) session->terminal->write(QStringLiteral("line %1\r\n").arg(i));
  session->terminal->write(QStringLiteral("$ partial"));
  const QList<QWidget*> buttons = hooks.actions(session->item());
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_EQ(buttons[0]->toolTip(), "Clear terminal");
  QTest::mouseClick(buttons[0], Qt::LeftButton, {}, buttons[0]->rect().center());
  EXPECT_EQ(session->terminal->screen().bufferText().trimmed(), QString());
  EXPECT_EQ(session->terminal->cursor().row, 0);
  EXPECT_EQ(session->terminal->cursor().column, 0);
  // Byte 0x0c is form feed, what Ctrl+L sends. It goes to the shell as input, so that the shell
  // draws its prompt again on the emptied screen.
  EXPECT_EQ(terminals.shells.last()->written, "\x0c");
  qDeleteAll(buttons);
}

TEST_F(HooksTest, ClosingItemsByKind) {
  FileTab& code = open("a.cpp");
  const QString id = code.id();
  const auto session = terminals.agentTerminal("agent-1", "Agent shell");
  app.revealView(ViewIds::logs);
  ASSERT_TRUE(app.layout.contains(ViewIds::logs));
  // Closing depends on the kind of item: a view only leaves the layout, whereas closing a
  // terminal's item also ends its session.
  hooks.closeItem(ViewIds::logs);
  EXPECT_FALSE(app.layout.contains(ViewIds::logs));
  hooks.closeItem(session->item());
  EXPECT_FALSE(terminals.byItem(session->item()));
  // A clean file closes without asking, and its editor goes with it.
  QPointer<QWidget> editor = shownBody(id);
  ASSERT_TRUE(editor);
  hooks.closeItem(id);
  EXPECT_FALSE(isOpen(id));
  // Checked before any events run, so the editor has to be deleted as part of the close and not in
  // some later pass.
  EXPECT_TRUE(editor.isNull()) << "an editor left over its closed document";
  settle();
  EXPECT_FALSE(dialog());
  // An unknown id and an index beyond the open tabs must both be ignored; returning normally is
  // the whole check.
  hooks.closeItem("nothing");
  run(hooks.closeTab(7));
}

TEST_F(HooksTest, AChangedFileAsksBeforeItCloses) {
  struct Case {
    const char* what;
    const char* answer;
    bool open;
    QByteArray onDisk;
  };
  const Case cases[] = {
      {"cancel keeps the tab and its text", "Cancel", true, "int a;\n"},
      {"don't save closes it and leaves the file", "Don't save", false, "int a;\n"},
      {"save writes the file, then closes", "Save", false, "// x\nint a;\n"},
  };
  for (const Case& c : cases) {
    // Written anew for each case, so that every row starts from the same text whatever the
    // previous answer did to the file.
    testing_support::writeFile(root + "/work/a.cpp", "int a;\n");
    FileTab& file = open("a.cpp");
    const QString id = file.id();
    type(file, "// x\n");
    settle();
    hooks.closeItem(id);
    settle();
    ASSERT_TRUE(dialog()) << c.what;
    EXPECT_TRUE(isOpen(id)) << c.what << ": nothing closes while it asks";
    answer(c.answer);
    EXPECT_EQ(isOpen(id), c.open) << c.what;
    if (c.open) {
      EXPECT_EQ(static_cast<FileTab*>(app.tabById(id))->controller->text(), "// x\nint a;\n") << c.what;
    }
    EXPECT_EQ(testing_support::readFile(root + "/work/a.cpp"), c.onDisk) << c.what;
    // Cancel leaves the changed tab open. It is forced shut without a question, or the next case
    // would type into the old text instead of a fresh "int a;\n".
    if (c.open) app.closeTab(app.active(), true);
    settle();
  }
}

TEST_F(HooksTest, ASaveThatFailsKeepsTheTabAndItsChanges) {
  QDir(root).mkpath("work/sub");
  testing_support::writeFile(root + "/work/sub/c.txt", "c\n");
  FileTab& file = open("sub/c.txt");
  const QString id = file.id();
  type(file, "changed ");
  settle();
  // The file's folder is replaced by a file: the write cannot succeed.
  QDir(root + "/work/sub").removeRecursively();
  // With a plain file named sub, the path sub/c.txt can be neither opened nor created, whatever
  // rights the test runs with.
  testing_support::writeFile(root + "/work/sub", "in the way");
  hooks.closeItem(id);
  answer("Save");
  // The dialog has gone by now, yet the close must stop at the failed write: the tab, its dirty
  // mark and the typed text all have to remain, as they hold the only copy.
  ASSERT_TRUE(isOpen(id));
  auto* kept = static_cast<FileTab*>(app.tabById(id));
  EXPECT_TRUE(kept->dirty());
  EXPECT_EQ(kept->controller->text(), "changed c\n");
}

TEST_F(HooksTest, TheRightTabClosesWhenTabsMovedWhileAsking) {
  FileTab& file = open("b.md");
  const QString id = file.id();
  type(file, "more ");
  settle();
  hooks.closeItem(id);
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  // The tabs change order meanwhile, so the changed tab's index moves.
  open("a.cpp");
  const QString other = app.activeFile()->id();
  // Exchanges the two tabs' indices behind the dialog's back. A close that had remembered b.md's
  // index would now hit a.cpp, so the tab has to be found again by its id once the answer is in.
  std::swap(app.tabs[0], app.tabs[1]);
  answer("Don't save");
  EXPECT_FALSE(isOpen(id));
  EXPECT_TRUE(isOpen(other));
}

TEST_F(HooksTest, AMiddleClickOnAChangedTabAsksFirst) {
  FileTab& file = open("a.cpp");
  const QString id = file.id();
  type(file, "x");
  settle();
  QWidget* tab = groupOf(id)->tabHeader()->strip()->tab(id);
  ASSERT_NE(tab, nullptr);
  // Goes through the tab widget and not through hooks.closeItem, which shows that the strip's own
  // way of closing ends in the same question.
  QTest::mouseClick(tab, Qt::MiddleButton, {}, QPoint(8, 8));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  EXPECT_TRUE(isOpen(id));
  answer("Cancel");
  EXPECT_TRUE(isOpen(id));
  EXPECT_EQ(static_cast<FileTab*>(app.tabById(id))->controller->text(), "xint a;\n");
}

TEST_F(HooksTest, AnEmptyEditorGroupShowsWhatToDoNext) {
  // The group is empty, so there is no item to find it by; its id is used instead.
  PaneGroupView* group = tree->groupView(app.layout.editorGroups().first()->id);
  ASSERT_NE(group->body(), nullptr);
  // A folder is open: find a file or make one.
  EXPECT_NE(group->body()->findChild<QWidget*>("noFileIsOpen"), nullptr);
  QWidget* goTo = button(group->body(), "Go to File…");
  ASSERT_NE(goTo, nullptr);
  QTest::mouseClick(goTo, Qt::LeftButton, {}, goTo->rect().center());
  QWidget* newFile = button(group->body(), "New file");
  ASSERT_NE(newFile, nullptr);
  QTest::mouseClick(newFile, Qt::LeftButton, {}, newFile->rect().center());
  EXPECT_EQ(host.calls, (QStringList{"palette:", "newFile"}));

  // While the folder of the start is on its way: no welcome page made only to go.
  app.fs.reset();
  // No workspace is open now, but one is expected. This flag is what separates that state from
  // having none at all, which is tested next.
  app.folderAtStart = true;
  app.notify();
  settle();
  EXPECT_EQ(group->body()->findChild<WelcomePage*>("welcome"), nullptr);

  // Without a workspace: the welcome, which opens a folder.
  app.folderAtStart = false;
  app.notify();
  settle();
  // The same group view is used throughout, so its empty body has to change with the model on
  // notify.
  auto* welcome = group->body()->findChild<WelcomePage*>("welcome");
  ASSERT_NE(welcome, nullptr);
  host.calls.clear();
  auto* openFolder = welcome->findChild<TarnHoverRow*>("openFolder");
  ASSERT_NE(openFolder, nullptr);
  QTest::mouseClick(openFolder, Qt::LeftButton, {}, openFolder->rect().center());
  EXPECT_EQ(host.calls, QStringList{"openFolder"});
}

TEST_F(HooksTest, AChangedFileInAPopOutWindowAsksThere) {
  // A second file stays behind, so the main window still has a tab when b.md moves out.
  open("a.cpp");
  FileTab& file = open("b.md");
  const QString id = file.id();
  app.popOutItem(id);
  const auto popOut = app.layout.windowOf(app.layout.groupOf(id));
  ASSERT_TRUE(popOut);
  QWidget other;
  other.resize(500, 400);
  auto* column = new QVBoxLayout(&other);
  // The layout only describes the pop-out; the test provides its window, with a tree over that
  // window's root. The dialog has to find its way to the window that shows the item.
  column->addWidget(new PaneTreeView(hooks.paneHost(), app, [popOut] { return popOut->root; }));
  other.show();
  settle();
  type(file, "more ");
  settle();
  hooks.closeItem(id);
  ASSERT_TRUE(waitUntil([&] { return other.findChild<DialogRoute*>() != nullptr; }));
  EXPECT_EQ(dialog(), nullptr) << "the main window asked instead";
  // Dismissing gives no answer, which must count as cancel: the tab stays open.
  other.findChild<DialogRoute*>()->dismiss();
  settle();
  EXPECT_TRUE(isOpen(id));
}
