/*
 * Checks the context menus for tabs, terminals and the text editor: which rows they offer, which
 * are enabled, and what choosing one does. Each test fills a real window model with files, pages,
 * views and terminals, builds the menu's entries from it, and compares their labels or runs a
 * row's action directly. Effects are then read from the model's layout, from the lines a fake host
 * records, or from hooks the test installs. Two tests open the menu on a real widget to cover its
 * position, its clicks and the handover to a terminal's own menu. Entries reflect the state at the
 * moment they are built, so tests build them again after each change.
 */
#include "ui/shell/item_menus.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "fake_host.h"
#include "support/event_loop.h"
#include "support/workbench/fake_services.h"
#include "ui/kit/menus.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

namespace {

// Keeps every divider as "--", including any at the start or end, so this is the list as built.
QStringList rows(const std::vector<MenuEntry>& entries) {
  QStringList out;
  for (const MenuEntry& e : entries) out << (e.isDivider() ? QStringLiteral("--") : e.label);
  return out;
}

// The rows a panel shows: dividers trimmed as the menu draws them.
QStringList shown(const std::vector<MenuEntry>& entries) { return rows(trimDividers(entries)); }

// A set, so tests compare which rows are disabled without fixing their order.
QSet<QString> disabled(const std::vector<MenuEntry>& entries) {
  QSet<QString> out;
  for (const MenuEntry& e : entries)
    if (!e.isDivider() && !e.enabled) out << e.label;
  return out;
}

// The pointer leads into the caller's list. With a menu built in the call itself, it is valid only
// until that statement ends, so tests run the action in the same expression. A missing label gives
// null, so running an action relies on the row being there.
const MenuEntry* find(const std::vector<MenuEntry>& entries, const QString& label) {
  for (const MenuEntry& e : entries)
    if (!e.isDivider() && e.label == label) return &e;
  return nullptr;
}

// One window's model over its own preferences, with terminals that run nothing.
struct Model {
  // The app is declared last and so destroyed first, while the terminals, extensions and settings
  // it was built over still exist.
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost extensions;
  FakeTerminalManager terminals;
  std::unique_ptr<AppState> app;
  Model() {
    AppStateServices services;
    // Passed by address: the model keeps owning the fake, and tests reach the same object through
    // the fixture.
    services.terminals = &terminals;
    app = std::make_unique<AppState>(extensions, settings, std::move(services));
  }
  // Runs before any member is destroyed. Cutting the connections from the app's signals first
  // keeps the event passes from setting off more work through them, and the passes let events
  // already queued run while everything they may touch still exists.
  ~Model() {
    QObject::disconnect(app.get(), nullptr, nullptr, nullptr);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
};

class ItemMenuTest : public ::testing::Test {
 protected:
  // The default hook only notes the id. Nothing leaves the layout, so a test can run several close
  // rows over the same tabs.
  ItemMenuTest() {
    fresh();
    hooks.closeItem = [this](const QString& id) { closed << id; };
  }
  ~ItemMenuTest() override {
    // A test may end with its menu still open. It is closed here, while the model, host and hooks
    // its rows were built with are still alive.
    if (shownMenu()) shownMenu()->close();
    QCoreApplication::processEvents();
  }
  // A new window model in place of the last.
  void fresh() {
    // Clearing first destroys the old model before the new one is built. A plain assignment would
    // build the new one while the old still existed. Tab ids, pointers and layout from before the
    // call no longer apply, but the host, the hooks and the agents counter carry over.
    model = nullptr;
    model = std::make_unique<Model>();
    app = model->app.get();
    terminals = &model->terminals;
  }

  // Opens a tab without writing anything to disk. For a dirty tab it types at the start of the
  // text through the controller, so the tab becomes unsaved by a real edit. The id is "file:"
  // followed by the path.
  QString file(const QString& path, bool dirty = false) {
    FileTab& tab = app->addFileTab(path, "text");
    if (dirty) tab.controller->replace(0, 0, "typed ", EditKind::Typing);
    return tab.id();
  }
  QString terminal(bool inEditor = true) {
    // The counter makes each key new, "agent1" then "agent2", so every call asks for a separate
    // session.
    auto session = terminals->agentTerminal(QString("agent%1").arg(++agents), "Agent");
    // Otherwise the session exists but has no place in the editor's layout.
    if (inEditor) app->layout.add(app->layout.editorTarget(), session->item());
    return session->item();
  }
  // The settings page stands for any tab that is neither a file, a view nor a terminal. Its item
  // id is this fixed word.
  QString page() {
    app->openSettings();
    return QStringLiteral("settings");
  }
  void view(const QString& id) { app->layout.add(app->layout.editorTarget(), id); }
  // Builds the menu anew on each call, so it shows any change made to the model, host or hooks
  // since the last one.
  std::vector<MenuEntry> tabMenu(const QString& item) { return tabMenuEntries(*app, host, hooks, item); }

  std::unique_ptr<Model> model;
  AppState* app = nullptr;
  FakeTerminalManager* terminals = nullptr;
  FakeHost host;
  ItemMenuHooks hooks;
  QStringList closed;
  int agents = 0;
};

TEST_F(ItemMenuTest, TabMenuRowsAreEnabledByTheGroupsShape) {
  // What is disabled while a tab is alone in its group: there is nothing else to close, and a
  // split would have no tab to leave behind.
  const QSet<QString> single = {"Close Others", "Close to the Right", "Split Right", "Split Down"};
  const QString a = file("/w/a.txt");
  EXPECT_EQ(shown(tabMenu(a)), QStringList({"Close", "Close Others", "Close to the Right", "Close Saved",
                                            "Close All", "--", "Split Right", "Split Down", "--", "Copy Path",
                                            "Copy Relative Path", "Reveal in Explorer"}));
  EXPECT_EQ(disabled(tabMenu(a)), single);
  const QString s = page();
  // A page has no path, so the copy and reveal rows are absent rather than disabled, and their
  // divider goes with them.
  EXPECT_EQ(shown(tabMenu(s)), QStringList({"Close", "Close Others", "Close to the Right", "Close Saved",
                                            "Close All", "--", "Split Right", "Split Down"}));
  // The page opened to the right of the file. It is last, so it has nothing to its right, while
  // the file before it now has every row enabled.
  EXPECT_EQ(disabled(tabMenu(s)), QSet<QString>{"Close to the Right"});
  EXPECT_TRUE(disabled(tabMenu(a)).isEmpty());
  // An item the model doesn't know gets no rows at all.
  EXPECT_TRUE(tabMenu("file:/nowhere.txt").empty());
}

TEST_F(ItemMenuTest, CloseRowsCloseTheirItemsLastFirst) {
  // The order of these calls sets the tab order the cases rely on: explorer, dirty, clean,
  // terminal.
  view(ViewIds::explorer);
  const QString dirty = file("/w/dirty.txt", true);
  const QString clean = file("/w/clean.txt");
  const QString term = terminal();
  // The close rows work on one group, so the expected lists hold only if all the tabs share it.
  ASSERT_EQ(app->layout.groupOf(term), app->layout.groupOf(dirty));
  struct Case {
    const char* row;
    QString on;
    QStringList closed;
  };
  // Each list runs from right to left. To the right of the dirty file are the clean file and the
  // terminal, so that row closes the terminal first and then the clean file.
  const std::vector<Case> cases = {
      {"Close", clean, {clean}},
      // Views and unsaved files stay; a terminal and a clean file go.
      {"Close Saved", clean, {term, clean}},
      {"Close All", dirty, {term, clean, dirty, ViewIds::explorer}},
      {"Close to the Right", dirty, {term, clean}},
      {"Close Others", clean, {term, dirty, ViewIds::explorer}},
  };
  // The hook removes nothing, so every case starts from the same four tabs.
  for (const Case& c : cases) {
    closed.clear();
    find(tabMenu(c.on), c.row)->action();
    EXPECT_EQ(closed, c.closed) << c.row;
  }
}

TEST_F(ItemMenuTest, WithoutTheWindowsCloseNothingUnsavedIsClosed) {
  // With no hook the menu closes items in the model itself, so the checks read the layout, the
  // tabs and the terminals instead of a recorded list.
  hooks.closeItem = nullptr;
  view(ViewIds::explorer);
  const QString dirty = file("/w/dirty.txt", true);
  const QString clean = file("/w/clean.txt");
  const QString term = terminal();
  find(tabMenu(clean), "Close All")->action();
  // The unsaved file keeps both its place in the layout and its tab, though Close All was chosen.
  EXPECT_TRUE(app->layout.contains(dirty));
  EXPECT_NE(app->tabById(dirty), nullptr);
  EXPECT_EQ(app->tabById(clean), nullptr);
  EXPECT_EQ(terminals->byItem(term), nullptr);
  EXPECT_FALSE(app->layout.contains(ViewIds::explorer));
}

TEST_F(ItemMenuTest, WindowRowsFollowMultiWindowModeAndWhereTheGroupLives) {
  struct Case {
    const char* what;
    bool multi;
    bool poppedOut;
    bool secondTabThere;
    bool openInNew;
    bool moveToMain;
  };
  const std::vector<Case> cases = {
      {"single window", false, false, false, false, false},
      {"single window, item in a pop-out", false, true, false, false, false},
      {"main window", true, false, false, true, false},
      {"pop-out with one tab", true, true, false, false, true},
      {"pop-out with two tabs", true, true, true, true, true},
  };
  for (const Case& c : cases) {
    // Each case needs an untouched layout. The host isn't replaced with the model, so its mode is
    // set again each time.
    fresh();
    host.multi = c.multi;
    const QString a = file("/w/a.txt");
    const QString b = file("/w/b.txt");
    if (c.poppedOut) {
      // The file leaves the main window. The second file stays behind unless the case moves it
      // into the same pop-out group.
      app->popOutItem(a);
      if (c.secondTabThere) app->layout.add(app->layout.groupOf(a), b);
      // A group in the main window has a null window here, so this confirms that the pop-out
      // really happened before the rows are judged.
      ASSERT_NE(app->layout.windowOf(app->layout.groupOf(a)), nullptr) << c.what;
    }
    const QStringList r = rows(tabMenu(a));
    EXPECT_EQ(r.contains("Open in New Window"), c.openInNew) << c.what;
    EXPECT_EQ(r.contains("Move to Main Window"), c.moveToMain) << c.what;
  }
  // Moving back puts a file into the main window's editor area and a view on its home side.
  host.multi = true;
  // Works on what the last case left: this file in a pop-out with a second tab. The loop's own
  // variable is gone, so the id is spelled out.
  const QString a = "file:/w/a.txt";
  find(tabMenu(a), "Move to Main Window")->action();
  EXPECT_EQ(app->layout.windowOf(app->layout.groupOf(a)), nullptr);
  EXPECT_TRUE(app->layout.isEditorGroup(app->layout.groupOf(a)));
  app->popOutItem(ViewIds::search);
  find(tabMenu(ViewIds::search), "Move to Main Window")->action();
  // A view returns to the side it belongs to, not to the editor area.
  EXPECT_EQ(app->layout.sideOf(app->layout.groupOf(ViewIds::search)), ViewIds::home(ViewIds::search));
}

TEST_F(ItemMenuTest, OtherWindowsAreOfferedForItemsThatCanMove) {
  QList<std::pair<qint64, QString>> moved;
  // The second window has no name, and its row reads "Move to Empty Window".
  hooks.peers = [] { return QList<PeerWindow>{{41, "proj"}, {42, ""}}; };
  hooks.moveToWindow = [&](const PeerWindow& p, const QString& item) { moved.append({p.pid, item}); };
  const QString s = page();
  view(ViewIds::logs);
  // Without a workspace a file is a scratch file: it cannot be handed over.
  const QString scratch = file("/w/a.txt");
  struct Case {
    QString item;
    QStringList moves;
  };
  const std::vector<Case> cases = {
      {s, {"Move to proj Window", "Move to Empty Window"}},
      {ViewIds::logs, {}},
      {scratch, {}},
  };
  for (const Case& c : cases) {
    QStringList moves;
    // The main window's row starts with the same words but isn't a move to another process, so it
    // is left out.
    for (const QString& r : rows(tabMenu(c.item)))
      if (r.startsWith("Move to") && r != "Move to Main Window") moves << r;
    EXPECT_EQ(moves, c.moves) << c.item.toStdString();
  }
  // The hook must receive the window that belongs to the chosen row, here process 42, together
  // with the item's id.
  find(tabMenu(s), "Move to Empty Window")->action();
  EXPECT_EQ(moved, (QList<std::pair<qint64, QString>>{{42, s}}));
  // The other windows are still listed, but without a way to move anything their rows disappear.
  hooks.moveToWindow = nullptr;
  EXPECT_FALSE(rows(tabMenu(s)).contains("Move to proj Window"));
}

TEST_F(ItemMenuTest, FileRowsCopyPathsAndRevealTheFile) {
  QTemporaryDir root;
  QDir(root.path()).mkpath("src");
  // Cleaned in the same way as the root given to the file system below, so that the root is an
  // exact prefix of the path and "src/a.txt" is what remains.
  const QString path = QDir::cleanPath(root.path()) + "/src/a.txt";
  const QString a = file(path);
  find(tabMenu(a), "Copy Relative Path")->action();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), path);  // no workspace: the path itself
  // Giving the app a file system is what makes it have a workspace. The same row now copies a
  // relative path.
  app->fs = std::make_shared<IoFs>(QDir::cleanPath(root.path()));
  find(tabMenu(a), "Copy Relative Path")->action();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "src/a.txt");
  find(tabMenu(a), "Copy Path")->action();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), path);

  // The explorer is toggled into view only when it is not showing.
  app->revealView(ViewIds::explorer);
  ASSERT_TRUE(app->isViewShowing(ViewIds::explorer));
  find(tabMenu(a), "Reveal in Explorer")->action();
  // The explorer is already showing, and a toggle would hide it, so the host must not be asked.
  EXPECT_TRUE(host.take().isEmpty());
  app->toggleDock(DockSide::left, false);
  ASSERT_FALSE(app->isViewShowing(ViewIds::explorer));
  find(tabMenu(a), "Reveal in Explorer")->action();
  // The fake host only records the toggle, so the explorer stays hidden and the folder check below
  // doesn't depend on it being shown.
  EXPECT_EQ(host.take(), QStringList{"toggleView:view:explorer"});
  // Gives any queued part of the reveal its turn before the expanded folders are read.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(app->expanded.contains(QDir::cleanPath(root.path()) + "/src"));
}

TEST_F(ItemMenuTest, TerminalRowsFollowItsGroupAndWindow) {
  struct Case {
    const char* what;
    bool multi;
    bool inEditor;
    bool withAnotherTab;
    bool poppedOut;
    QStringList rows;
  };
  // Rows that don't apply are left out here, while the tab menu keeps its split rows and disables
  // them. A terminal alone in its group has no split rows, and one that is only in the panel can
  // still open in a new window.
  const std::vector<Case> cases = {
      {"only in the panel", false, false, false, false, {}},
      {"only in the panel, multi-window", true, false, false, false, {"Open in New Window"}},
      {"alone in an editor group", false, true, false, false, {}},
      {"beside a tab", false, true, true, false, {"Split Right", "Split Down"}},
      {"beside a tab, multi-window",
       true,
       true,
       true,
       false,
       {"Split Right", "Split Down", "Open in New Window"}},
      {"alone in a pop-out", true, true, false, true, {"Move to Main Window"}},
  };
  for (const Case& c : cases) {
    fresh();
    host.multi = c.multi;
    // Added before the terminal, so the terminal joins a group that already has a tab and can be
    // split.
    if (c.withAnotherTab) file(QString("/w/%1.txt").arg(agents));
    const QString t = terminal(c.inEditor);
    if (c.poppedOut) app->popOutItem(t);
    // Compared with the dividers kept, so this also shows that the extra rows come without any.
    EXPECT_EQ(rows(terminalMenuExtras(*app, host, t)), c.rows) << c.what;
  }
}

TEST_F(ItemMenuTest, TabMenuOfATerminalIsTheTerminalsMenuWithTheWindowsRows) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  // The menu's position is worked out from the window's place on screen, so the window must be up
  // first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
  file("/w/a.txt");
  const QString t = terminal();
  std::shared_ptr<TerminalSession> got;
  QPoint at;
  QStringList extra;
  // Keeps what the terminal's menu would be opened with: the session, the position and the rows
  // the window adds.
  hooks.terminalMenu = [&](QWidget*, std::shared_ptr<TerminalSession> s, QPoint p, std::vector<MenuEntry> e) {
    got = std::move(s);
    at = p;
    extra = rows(e);
  };
  showTabMenu(*app, host, hooks, &window, t, window.mapToGlobal(QPoint(30, 40)));
  EXPECT_EQ(got, terminals->byItem(t));
  // The position went in as a screen point and arrives relative to the window, as 30, 40 again.
  EXPECT_EQ(at, QPoint(30, 40));
  EXPECT_EQ(extra, QStringList({"Split Right", "Split Down"}));
  // The terminal's menu took over, so no second menu may open beside it.
  EXPECT_EQ(shownMenu(), nullptr);
  // Without the terminal's own menu the window's rows show by themselves.
  hooks.terminalMenu = nullptr;
  showTabMenu(*app, host, hooks, &window, t, window.mapToGlobal(QPoint(30, 40)));
  ASSERT_NE(shownMenu(), nullptr);
  EXPECT_EQ(rows(shownMenu()->rows()), QStringList({"Split Right", "Split Down"}));
}

TEST_F(ItemMenuTest, ChoosingATabMenuRowClosesTheMenuThenRunsIt) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
  const QString a = file("/w/a.txt");
  // Starts true, so the last check passes only if the hook ran and found no menu open.
  bool openWhenRun = true;
  hooks.closeItem = [&](const QString& id) {
    closed << id;
    openWhenRun = shownMenu() != nullptr;
  };
  // An item without rows must open nothing, not an empty panel.
  showTabMenu(*app, host, hooks, &window, "file:/nowhere.txt", window.mapToGlobal(QPoint(50, 50)));
  EXPECT_EQ(shownMenu(), nullptr);
  showTabMenu(*app, host, hooks, &window, a, window.mapToGlobal(QPoint(50, 50)));
  ContextMenuPanel* m = shownMenu();
  ASSERT_NE(m, nullptr);
  // The panel's left edge is at the point asked for, measured inside the window.
  EXPECT_EQ(m->panelRect().left(), 50);
  MenuRow* close = m->rowWidgets()[0];
  // The rows are taken by position, so this makes sure the click below lands on Close.
  ASSERT_EQ(close->entry().label, "Close");
  EXPECT_EQ(close->keyText(), "Ctrl+W");
  QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
  EXPECT_EQ(closed, QStringList{a});
  EXPECT_FALSE(openWhenRun);
}

TEST_F(ItemMenuTest, EditorRowsAreEnabledByTheLanguageServices) {
  const QString a = file("/w/a.txt");
  const FileTab& tab = *dynamic_cast<FileTab*>(app->tabById(a));
  const QSet<QString> language = {"Go to Definition", "Show Hover",    "Trigger Suggest",
                                  "Quick Fix…",       "Rename Symbol", "Find All References"};
  // With no service granted exactly these six are off, which also proves that the remaining rows
  // don't need a language service.
  EXPECT_EQ(disabled(editorMenu(*app, host, hooks, tab)), language);
  struct Case {
    const char* enabledRow;
    std::function<void()> grant;
  };
  // Each grant must enable its own row and no other. The definition check also compares the path,
  // so it fails if the menu asks about anything but the tab's file.
  const std::vector<Case> cases = {
      {"Go to Definition",
       [&] { hooks.canFindDefinition = [](const QString& p) { return p == "/w/a.txt"; }; }},
      {"Show Hover", [&] { hooks.languageServersRunning = [] { return true; }; }},
      {"Trigger Suggest", [&] { hooks.canComplete = [](const QString&) { return true; }; }},
      {"Quick Fix…", [&] { host.codeActions = true; }},
      {"Rename Symbol", [&] { host.renames = true; }},
      {"Find All References", [&] { host.references = true; }},
  };
  // Grants add up from case to case, so the set shrinks from six to five after the first and is
  // empty after the last.
  QSet<QString> left = language;
  for (const Case& c : cases) {
    c.grant();
    left.remove(QString::fromUtf8(c.enabledRow));
    EXPECT_EQ(disabled(editorMenu(*app, host, hooks, tab)), left) << c.enabledRow;
  }
}

TEST_F(ItemMenuTest, EditorPromptsNeedAWorkspaceAndShowTheFirstFive) {
  const QString a = file("/w/a.txt");
  const FileTab& tab = *dynamic_cast<FileTab*>(app->tabById(a));
  host.prompts = {"one", "two", "three", "four", "five", "six", "seven"};
  const QStringList plain = {"Run File",
                             "Format Document",
                             "--",
                             "Go to Definition",
                             "Show Hover",
                             "Trigger Suggest",
                             "Quick Fix…",
                             "Rename Symbol",
                             "Find All References",
                             "--",
                             "Toggle Line Comment",
                             "Find",
                             "Go to Line…",
                             "--",
                             "Command Palette…"};
  // Prompts are set but there is no workspace yet, so none may show.
  EXPECT_EQ(rows(editorMenu(*app, host, hooks, tab)), plain);
  app->fs = std::make_shared<IoFs>("/w");
  QStringList withPrompts = plain;
  const QStringList prompts = {"--",        "Ask: one",  "Ask: two",     "Ask: three",
                               "Ask: four", "Ask: five", "More prompts…"};
  // Index 9 is the divider after "Find All References". The seven rows go in at 9 to 15 and push
  // that divider to 16, so the prompts form a section of their own.
  for (int i = 0; i < prompts.size(); ++i) withPrompts.insert(9 + i, prompts[i]);
  const auto entries = editorMenu(*app, host, hooks, tab);
  EXPECT_EQ(rows(entries), withPrompts);
  // Five of the seven prompts have rows. The other two are reached through the last row, which
  // opens the prompts page.
  find(entries, "Ask: three")->action();
  find(entries, "More prompts…")->action();
  EXPECT_EQ(host.take(), QStringList({"prompt:three", "page:" + QString::number(int(PageKind::prompts))}));
}

TEST_F(ItemMenuTest, ExtensionEntriesTakeTheirEnablementAndSingleKeyBindings) {
  const QString a = file("/w/a.txt");
  const FileTab& tab = *dynamic_cast<FileTab*>(app->tabById(a));
  QList<WhenContext> asked;
  // Records the context too, so the test can check what the menu says about the editor.
  hooks.editorContextItems = [&](const WhenContext& c) {
    asked << c;
    return QList<ExtensionMenuItem>{{"ext.on", "Sort Lines", QString("canSort")},
                                    {"ext.off", "Reverse", QString("never")},
                                    {"ext.always", "Count", std::nullopt}};
  };
  // One clause holds, "never" doesn't, and the third item has no clause. This covers enabled,
  // disabled and enabled by default.
  host.holding = {"canSort"};
  host.file = ActiveFileInfo{"/w/a.txt", std::nullopt, "text", -1, -1};
  // Covers three kinds of binding: a chord alone, a single key alone, and a chord listed before a
  // single key for the same command. In the last the chord must be passed over and the later
  // Alt+F9 found.
  host.keybindings = {
      {"ext.off",
       std::nullopt,
       std::nullopt,
       {{Qt::Key_K, Qt::ControlModifier}, {Qt::Key_R, Qt::ControlModifier}}},
      {"ext.on", std::nullopt, std::nullopt, {{Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier}}},
      {"ext.always",
       std::nullopt,
       std::nullopt,
       {{Qt::Key_K, Qt::ControlModifier}, {Qt::Key_C, Qt::NoModifier}}},
      {"ext.always", std::nullopt, std::nullopt, {{Qt::Key_F9, Qt::AltModifier}}},
  };
  const auto entries = editorMenu(*app, host, hooks, tab);
  const QStringList r = rows(entries);
  const qsizetype at = r.indexOf("Sort Lines");
  // A missing row would give -1. The check also leaves room for the step back to the divider on
  // the next line.
  ASSERT_GT(at, 0);
  EXPECT_EQ(r.mid(at - 1, 4), QStringList({"--", "Sort Lines", "Reverse", "Count"}));
  ASSERT_EQ(asked.size(), 1);
  ASSERT_NE(asked[0].find("editorFocus"), nullptr);
  // The menu belongs to the editor, so the context says it has focus even though the fake host's
  // own flag is false.
  EXPECT_EQ(*asked[0].find("editorFocus"), QVariant(true));
  EXPECT_TRUE(disabled(entries).contains("Reverse"));
  EXPECT_FALSE(disabled(entries).contains("Sort Lines"));
  EXPECT_FALSE(disabled(entries).contains("Count"));
  EXPECT_EQ(find(entries, "Sort Lines")->keyText(), "Ctrl+Shift+Y");
  EXPECT_EQ(find(entries, "Reverse")->keyText(), "");  // a chord gives no hint
  EXPECT_EQ(find(entries, "Count")->keyText(), "Alt+F9");
  // Run on the editor's file, as VS Code passes it.
  find(entries, "Sort Lines")->action();
  EXPECT_EQ(host.take(), QStringList{"ext:ext.on:/w/a.txt"});

  // An empty list from the hook must leave no extension rows behind.
  hooks.editorContextItems = [](const WhenContext&) { return QList<ExtensionMenuItem>(); };
  EXPECT_FALSE(rows(editorMenu(*app, host, hooks, tab)).contains("Sort Lines"));
}

TEST_F(ItemMenuTest, EditorLanguageActionsReachOnlyTheTabsOwnEditor) {
  const QString a = file("/w/a.txt");
  const FileTab& tab = *dynamic_cast<FileTab*>(app->tabById(a));
  // Builds the menu again for each row, so every run sees the current host and hooks. The action
  // is called directly, so it runs even if the row is disabled, as the language rows are here.
  const auto run = [&](const char* row) { find(editorMenu(*app, host, hooks, tab), row)->action(); };
  // Through the host while the tab's file is the active one, and nowhere else.
  host.file = ActiveFileInfo{"/w/a.txt", std::nullopt, "text", -1, -1};
  run("Go to Definition");
  EXPECT_EQ(host.take(), QStringList{"editor:" + QString::number(int(EditorAction::goToDefinition))});
  // Another file is active now. Sending the action through the host would reach the wrong editor,
  // so nothing may be recorded.
  host.file->path = "/w/other.txt";
  run("Trigger Suggest");
  EXPECT_TRUE(host.take().isEmpty());
  QStringList reached;
  // With this hook the action goes to the tab's own path, although the other file is still the
  // active one.
  hooks.editorAction = [&](const QString& path, EditorAction action) {
    reached << path + ":" + QString::number(int(action));
    return true;
  };
  run("Show Hover");
  EXPECT_EQ(reached, QStringList{"/w/a.txt:" + QString::number(int(EditorAction::showHover))});
  run("Quick Fix…");
  run("Find All References");
  // These two host calls take a path, so they work for this tab whichever file is active.
  EXPECT_EQ(host.take(), QStringList({"quickFix:/w/a.txt", "references:/w/a.txt"}));
}

}  // namespace
