/*
 * Checks the File, Edit and View menus that menuBarMenus makes from a host, a small state and a
 * callback for editing commands. The result is plain data, so the tests find rows by label, read
 * their text and flags, and call their actions without showing a widget. A FakeHost supplies the
 * window's state and records the operations the actions ask for. Several tests change the host
 * between building and running, since what a row shows and what its action does are settled at
 * different times.
 */
#include "ui/shell/menu_bar_menus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSet>

#include "fake_host.h"

namespace {

// The labels of a group's rows, dividers as "--".
QStringList rows(const MenuGroup& g) {
  QStringList out;
  for (const MenuEntry& e : g.entries) out << (e.isDivider() ? QStringLiteral("--") : e.label);
  return out;
}

// A set leaves order out of the comparison, and dividers are skipped whatever their enabled flag
// says.
QSet<QString> disabled(const QList<MenuGroup>& groups) {
  QSet<QString> out;
  for (const MenuGroup& g : groups)
    for (const MenuEntry& e : g.entries)
      if (!e.isDivider() && !e.enabled) out << e.label;
  return out;
}

// Returns the first match in menu order, or nullptr. The pointer leads into groups, so the list
// must outlive it; a list built inside the call lasts to the end of that statement, which is
// enough to run the action there.
const MenuEntry* find(const QList<MenuGroup>& groups, const QString& label) {
  for (const MenuGroup& g : groups)
    for (const MenuEntry& e : g.entries)
      if (!e.isDivider() && e.label == label) return &e;
  return nullptr;
}

ActiveFileInfo someFile() { return ActiveFileInfo{"/w/a.txt", QStringLiteral("plaintext"), "a", -1, -1}; }

// Rows that are disabled while no file is active. Save All is not among them, nor are Undo and the
// other editing rows, which stay enabled even when the edit callback is null.
const QSet<QString> kFileOnly = {
    "Save",           "Find",        "Replace",        "Go to Line…", "Toggle Line Comment",
    "Duplicate Line", "Delete Line", "Format Document"};

TEST(MenuBarMenus, GroupsAreFileEditViewAndViewGainsPopOutOnlyInMultiWindowMode) {
  FakeHost host;
  QList<MenuGroup> menus = menuBarMenus(host, {}, nullptr);
  // Asserted, since the lines below index all three groups.
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0].title, "File");
  EXPECT_EQ(menus[1].title, "Edit");
  EXPECT_EQ(menus[2].title, "View");
  // The whole menu is listed, so a new row, a moved divider or a changed order shows up here. The
  // labels end in the single character "…", not in three dots.
  EXPECT_EQ(rows(menus[0]), QStringList({"New File…", "New Window", "--", "Open File…", "Open Folder…",
                                         "Clone from GitHub…", "Open Scratch Workspace", "--", "Save",
                                         "Save All", "--", "Close Tab", "--", "Settings"}));
  EXPECT_EQ(menus[1].entries.size(), 17u);
  const QStringList view = rows(menus[2]);
  // The count includes the 4 dividers, which leaves 26 rows with a label.
  EXPECT_EQ(view.size(), 30);
  EXPECT_EQ(view.count("--"), 4);
  // Compares positions relative to each other. If both labels were missing, indexOf would give -1
  // twice, and -1 against 0 still fails.
  EXPECT_EQ(view.indexOf("Reset Layout"), view.indexOf("Join All Editors") + 1);
  EXPECT_FALSE(view.contains("Open Tab in New Window"));

  host.multi = true;
  const QStringList multi = rows(menuBarMenus(host, {}, nullptr)[2]);
  // One entry more than the 30 above, placed directly after Join All Editors.
  EXPECT_EQ(multi.size(), 31);
  EXPECT_EQ(multi.indexOf("Open Tab in New Window"), multi.indexOf("Join All Editors") + 1);
}

TEST(MenuBarMenus, EnabledRowsFollowTheWindowWhenBuilt) {
  struct Case {
    const char* what;
    bool file;
    bool activeTab;
    int groups;
    bool multi;
    bool focusedItem;
    QSet<QString> disabled;
  };
  // With no tab there is nothing to close, and a single group has no other to join.
  QSet<QString> noTab = kFileOnly;
  noTab << "Close Tab"
        << "Join All Editors";
  // A page is an active tab without a file, so Close Tab stays enabled while the file rows are
  // off.
  QSet<QString> page = kFileOnly;
  page << "Join All Editors";
  // The last two cases differ in focusedItem alone, which ties Open Tab in New Window to the
  // focused group's item and not to the active tab.
  const std::vector<Case> cases = {
      {"no tab open", false, false, 1, false, false, noTab},
      {"a page is active", false, true, 1, false, false, page},
      {"a file is active", true, true, 1, false, false, {"Join All Editors"}},
      {"two editor groups", true, true, 2, false, false, {}},
      {"multi-window, focused group empty", true, true, 2, true, false, {"Open Tab in New Window"}},
      {"multi-window with a focused item", true, true, 2, true, true, {}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    if (c.file) host.file = someFile();
    host.groups = c.groups;
    host.multi = c.multi;
    // The tab and the focused item come in through the state, while the file, group count and
    // window mode are read from the host.
    MenuBarState state;
    state.activeTab = c.activeTab;
    state.focusedItem = c.focusedItem;
    EXPECT_EQ(disabled(menuBarMenus(host, state, nullptr)), c.disabled) << c.what;
  }
}

TEST(MenuBarMenus, EachRowRunsItsOperation) {
  struct Case {
    const char* label;
    QString call;
  };
  // Numbers are made from the enumerators, so reordering an enum does not break the table. Find
  // and Replace share one operation, as do Find in Files and Search.
  const std::vector<Case> cases = {
      {"New File…", "newFile"},
      {"New Window", "window:empty"},
      {"Open File…", "openFile"},
      {"Open Folder…", "openFolder"},
      {"Clone from GitHub…", "clone"},
      {"Open Scratch Workspace", "scratch"},
      {"Save", "save"},
      {"Save All", "saveAll"},
      {"Close Tab", "close"},
      {"Settings", "page:" + QString::number(int(PageKind::settings))},
      {"Find", "find:open"},
      {"Replace", "find:open"},
      {"Find in Files", "toggleView:view:search"},
      {"Go to Line…", "palette::"},
      {"Toggle Line Comment", "lines:" + QString::number(int(LineEdit::toggleComment))},
      {"Duplicate Line", "lines:" + QString::number(int(LineEdit::duplicate))},
      {"Delete Line", "lines:" + QString::number(int(LineEdit::delete_))},
      {"Format Document", "format:"},
      {"Command Palette…", "palette:>"},
      {"Go to File…", "palette:"},
      {"Explorer", "toggleView:view:explorer"},
      {"Search", "toggleView:view:search"},
      {"Source Control", "toggleView:view:git"},
      {"Extensions", "toggleView:view:extensions"},
      {"Output", "reveal:view:output:focus"},
      {"Problems", "reveal:view:problems:focus"},
      {"Logs", "reveal:view:logs:focus"},
      {"Toggle Left Panel", "toggleSide:left"},
      {"Toggle Bottom Panel", "toggleSide:bottom"},
      {"Collapse or Expand Panel", "collapse"},
      {"Toggle Right Panel", "toggleSide:right"},
      {"Split Editor Right", "split:" + QString::number(int(DropEdge::right))},
      {"Split Editor Down", "split:" + QString::number(int(DropEdge::bottom))},
      {"Join All Editors", "join"},
      {"Open Tab in New Window", "popOut"},
      {"Reset Layout", "resetLayout"},
      {"Terminal", "toggleTerminal"},
      {"New Terminal", "newTerminal"},
      {"Next Tab", "nextTab:1"},
      {"Previous Tab", "nextTab:-1"},
  };
  FakeHost host;
  host.file = someFile();
  host.groups = 2;
  // Open Tab in New Window is listed in multi-window mode alone, and Save and Format Document need
  // the file set above to do anything.
  host.multi = true;
  const QList<MenuGroup> menus = menuBarMenus(host, {true, true}, nullptr);
  for (const Case& c : cases) {
    const MenuEntry* e = find(menus, QString::fromUtf8(c.label));
    // Stops the test before a missing row would be dereferenced.
    ASSERT_NE(e, nullptr) << c.label;
    // Called directly, so the row's enabled flag plays no part.
    e->action();
    // Taking the record also empties it for the next row.
    EXPECT_EQ(host.take(), QStringList{c.call}) << c.label;
  }
}

TEST(MenuBarMenus, EditingRowsGoToTheEditTargetAndFileRowsNeedAFileWhenTheyRun) {
  FakeHost host;
  QList<TextEditCommand> sent;
  const QList<MenuGroup> menus = menuBarMenus(host, {}, [&](TextEditCommand c) { sent << c; });
  for (const char* label : {"Undo", "Redo", "Cut", "Copy", "Paste", "Select all"})
    find(menus, label)->action();
  // One ordered list checks that each row sends its own command and sends it once.
  EXPECT_EQ(sent, (QList<TextEditCommand>{TextEditCommand::undo, TextEditCommand::redo, TextEditCommand::cut,
                                          TextEditCommand::copy, TextEditCommand::paste,
                                          TextEditCommand::selectAll}));
  // A menu built while a file was active whose file has gone since saves nothing.
  host.file = someFile();
  const QList<MenuGroup> withFile = menuBarMenus(host, {true, false}, nullptr);
  host.file.reset();
  find(withFile, "Save")->action();
  find(withFile, "Format Document")->action();
  EXPECT_TRUE(host.take().isEmpty());
  // Without an edit target the editing rows do nothing.
  find(menuBarMenus(host, {}, nullptr), "Undo")->action();
}

TEST(MenuBarMenus, ShortcutsAndIconsAreShownAsGiven) {
  FakeHost host;
  const QList<MenuGroup> menus = menuBarMenus(host, {}, nullptr);
  struct Case {
    const char* label;
    const char* keys;
  };
  // An empty string stands for a row without a shortcut. Labels and keys go through fromUtf8
  // because "…" and "↓" are not ASCII.
  const std::vector<Case> cases = {
      {"New Window", "Ctrl+Shift+N"},
      {"Save All", "Ctrl+Alt+S"},
      {"Settings", "Ctrl+,"},
      {"Redo", "Ctrl+Shift+Z"},
      {"Duplicate Line", "Alt+Shift+↓"},
      {"Format Document", "Alt+Shift+F"},
      {"Split Editor Right", "Ctrl+\\"},
      {"Terminal", "Ctrl+`"},
      {"New Terminal", "Ctrl+Shift+`"},
      {"Toggle Word Wrap", "Alt+Z"},
      {"Zoom In", "Ctrl+="},
      {"Previous Tab", "Ctrl+Shift+Tab"},
      {"Toggle Right Panel", "Ctrl+Alt+B"},
      {"Open File…", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find(menus, QString::fromUtf8(c.label))->keyText(), QString::fromUtf8(c.keys)) << c.label;
  // Collected from the first menu to the last, so the comparison covers the order and also proves
  // that no other row has an icon.
  QStringList withIcons;
  for (const MenuGroup& g : menus)
    for (const MenuEntry& e : g.entries)
      if (e.icon) withIcons << e.label;
  EXPECT_EQ(withIcons, QStringList({"Find", "Go to Line…", "Toggle Line Comment", "Command Palette…"}));
}

TEST(MenuBarMenus, ZoomStaysWithinItsBoundsAndResetGivesFourteen) {
  FakeHost host;
  // Builds the menus anew for each run, then gives the event loop a few rounds so that the changed
  // setting can be read back.
  const auto run = [&](const char* label) {
    find(menuBarMenus(host, {}, nullptr), label)->action();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  };
  run("Zoom In");
  EXPECT_EQ(host.settings().fontSize(), 15.0);
  // Thirty steps from 15 would reach 45, so the upper bound of 40 has to stop them.
  for (int i = 0; i < 30; ++i) run("Zoom In");
  EXPECT_EQ(host.settings().fontSize(), 40.0);
  run("Reset Zoom");
  EXPECT_EQ(host.settings().fontSize(), 14.0);
  // Ten steps down from 14 would reach 4, so the lower bound of 8 has to stop them.
  for (int i = 0; i < 10; ++i) run("Zoom Out");
  EXPECT_EQ(host.settings().fontSize(), 8.0);
  // One toggle each must turn word wrap on and the minimap off, so the test relies on defaults of
  // off and on.
  run("Toggle Word Wrap");
  run("Toggle Minimap");
  EXPECT_TRUE(host.settings().wordWrap());
  EXPECT_FALSE(host.settings().minimap());
}

}  // namespace
