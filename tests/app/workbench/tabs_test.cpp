/*
 * Drives the window model's editor tabs through opening, typing, activating and closing, and
 * checks that the tab list, the layout's groups and the active id still agree afterwards. Closing
 * and activating take an index into app.tabs, while the layout and activeId hold ids such as
 * "file:/a", so a close shifts the indexes behind it but leaves the ids valid. Tests that count
 * notifications go through settledChanges(), which turns the event loop first, because changes are
 * reported later than the call that causes them.
 */
#include <gtest/gtest.h>

#include "workbench_fixture.h"

namespace {
// Typed at the caret (the text's end before the first selection), as a user types.
void type(FileTab& tab, const QString& text) {
  CodeController& c = *tab.controller;
  // The extent is the moving end of a selection, so after a backward selection the text goes in at
  // its front.
  const qsizetype at = c.selection().isValid() ? c.selection().extent : c.length();
  // Equal start and end make this a pure insertion: selected text is not replaced. Moving the
  // caret behind the new text lets calls follow each other, so "x" and then "y" turn "one" into
  // "onexy".
  c.replace(at, at, text, EditKind::Typing, TextSelection::caret(at + text.size()));
}
// Answers -1 for an unknown id. closeTab(-1) returns true without closing anything, so a misspelt
// id shows up only in the checks that follow.
int indexOfTab(const AppState& app, const QString& id) {
  for (int i = 0; i < int(app.tabs.size()); ++i)
    if (app.tabs[i]->id() == id) return i;
  return -1;
}
QStringList ids(const AppState& app) {
  QStringList out;
  for (const auto& t : app.tabs) out << t->id();
  return out;
}
}  // namespace

TEST(Tabs, ADirtyFileTabClosesOnlyWithForce) {
  Workbench w;
  AppState& app = *w.app;
  FileTab& tab = app.addFileTab("/p/a.c", "int x;");
  type(tab, "// ");
  EXPECT_FALSE(app.closeTab(0));
  ASSERT_EQ(app.tabs.size(), 1u);
  EXPECT_EQ(app.tabs[0]->id(), "file:/p/a.c");
  // A refused close must not reach the language server, which would otherwise drop a document that
  // is still being edited.
  EXPECT_TRUE(w.lsp.closedPaths.isEmpty());
  EXPECT_TRUE(app.closeTab(0, true));
  EXPECT_TRUE(app.tabs.empty());
  EXPECT_FALSE(app.layout.contains("file:/p/a.c"));
  EXPECT_EQ(w.lsp.closedPaths, QStringList{"/p/a.c"});
  EXPECT_EQ(app.activeId, std::nullopt);
}

TEST(Tabs, ACleanTabClosesAndAnIndexOutsideIsAnsweredTrue) {
  Workbench w;
  AppState& app = *w.app;
  app.addFileTab("/p/a.c", "x");
  // True means that no open tab stands in the way, so an index with no tab behind it counts as
  // closed. The size check shows that neither call took the real tab instead.
  EXPECT_TRUE(app.closeTab(5));
  EXPECT_TRUE(app.closeTab(-1));
  EXPECT_EQ(app.tabs.size(), 1u);
  EXPECT_TRUE(app.closeTab(0));
  EXPECT_TRUE(app.tabs.empty());
}

TEST(Tabs, Titles) {
  struct Row {
    std::shared_ptr<EditorTab> tab;
    QString title;
  };
  Workbench w;
  auto file = [&](const QString& path) {
    return std::shared_ptr<EditorTab>(
        std::make_shared<FileTab>(path, std::make_unique<CodeController>("", SyntaxTheme(), 2)));
  };
  // A file's title is the last part of its path, with either slash as separator. The extension
  // page's title is fixed and does not carry the package id.
  const Row rows[] = {
      {file("/home/me/proj/src/main.c"), "main.c"},
      {file("C:\\proj\\include\\x.h"), "x.h"},
      {file("/notes.md"), "notes.md"},
      {std::make_shared<DiffTab>("src/lib/a.c"), "a.c (changes)"},
      {std::make_shared<DiffTab>("top.txt"), "top.txt (changes)"},
      {std::make_shared<SettingsTab>(), "Settings"},
      {std::make_shared<WelcomeTab>(), "Welcome"},
      {std::make_shared<ExtensionTab>("acme.rust"), "Extension"},
      {std::make_shared<TaskBoardTab>(), "Tasks"},
      {std::make_shared<ReadinessTab>(), "Project check"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.tab->title(), row.title) << row.tab->id().toStdString();
}

TEST(Tabs, TheFolderIsAddedWhenTwoOpenFilesShareAName) {
  Workbench w;
  AppState& app = *w.app;
  FileTab& a = app.addFileTab("/p/a/util.h", "");
  FileTab& b = app.addFileTab("/p/b/util.h", "");
  FileTab& c = app.addFileTab("/p/main.c", "");
  // The diff page is for a third util.h, but its own title already differs, so it neither gets a
  // folder nor changes the labels of the file tabs.
  app.openPage(std::make_unique<DiffTab>("c/util.h"));
  EXPECT_EQ(app.tabLabel(a), "util.h \u2014 a");
  EXPECT_EQ(app.tabLabel(b), "util.h \u2014 b");
  EXPECT_EQ(app.tabLabel(c), "main.c");
  EXPECT_EQ(app.tabLabel(*app.tabById("diff:c/util.h")), "util.h (changes)");
  // The strip's form, with the titles counted once, says the same.
  for (const auto& tab : app.tabs) EXPECT_EQ(app.tabLabel(*tab, app.fileTitleCounts()), app.tabLabel(*tab));
  // The ids are copied because b must not be used once its tab is closed.
  const QString bId = b.id();
  const QString cId = c.id();
  // Looking c up while it stands at index 2 matters: the close moves it to index 1, and a
  // remembered position would then be wrong.
  ASSERT_EQ(app.tabById(cId), &c);
  app.closeTab(1, true);
  EXPECT_EQ(app.tabLabel(a), "util.h");
  EXPECT_EQ(app.tabLabel(a, app.fileTitleCounts()), "util.h");
  // Look-ups made before the close find the tabs where they are now.
  EXPECT_EQ(app.tabById(bId), nullptr);
  EXPECT_EQ(app.tabById(cId), &c);
}

TEST(Tabs, NextTabWrapsWithinTheFocusedGroup) {
  struct Row {
    QString from;
    int delta;
    QString to;
  };
  // Positions wrap modulo three in both directions. From /a, 0 + 4 gives 1, which is /b. From /b,
  // 1 - 5 gives -4, which must become 2, /c; C++'s plain remainder would give -1.
  const Row rows[] = {
      {"file:/a", -1, "file:/c"}, {"file:/c", 1, "file:/a"}, {"file:/a", 4, "file:/b"},
      {"file:/b", -5, "file:/c"}, {"file:/b", 0, "file:/b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.from.toStdString() + " " + std::to_string(row.delta));
    Workbench w;
    AppState& app = *w.app;
    for (const char* p : {"/a", "/b", "/c"}) app.addFileTab(p, "");
    app.activate(indexOfTab(app, row.from));
    app.nextTab(row.delta);
    EXPECT_EQ(app.layout.focusedGroup()->active, row.to);
    EXPECT_EQ(app.activeId, row.to);
  }
}

TEST(Tabs, NextTabOnAnEmptyGroupDoesNothing) {
  Workbench w;
  const QString before = w.app->layout.encode();
  w.settledChanges();
  w.app->nextTab(1);
  EXPECT_EQ(w.app->layout.encode(), before);
  // The count runs from the building of the window, so zero also says that the setup raised no
  // notification.
  EXPECT_EQ(w.settledChanges(), 0);
}

TEST(Tabs, OneSettingsTab) {
  Workbench w;
  AppState& app = *w.app;
  app.openSettings();
  app.addFileTab("/a", "");
  app.openSettings();
  EXPECT_EQ(ids(app), QStringList({"settings", "file:/a"}));
  EXPECT_EQ(app.activeId, "settings");
  EXPECT_EQ(app.layout.editorGroups().first()->items, QStringList({"settings", "file:/a"}));
}

TEST(Tabs, AnExtensionTabReplacesThePreviousOneInPlace) {
  Workbench w;
  AppState& app = *w.app;
  app.openPage(std::make_unique<ExtensionTab>("acme.one"));
  app.addFileTab("/a", "");
  // The first extension page stands in a group of its own beside the editor.
  const auto first = app.layout.editorGroups().first();
  const auto side = app.layout.place("ext:acme.one", first, DropEdge::right);
  side->active = "ext:acme.one";
  app.addFileTab("/b", "");
  // The second item in the side group makes "in place" visible: the new page has to take the old
  // one's first position there, not be appended after /b.
  app.layout.add(side, "file:/b", false);
  app.openPage(std::make_unique<ExtensionTab>("acme.two"));
  // The replacement has to happen in the tab list, in the group's items and in both active ids, or
  // the layout would name a tab that no longer exists.
  EXPECT_EQ(ids(app), QStringList({"ext:acme.two", "file:/a", "file:/b"}));
  EXPECT_EQ(side->items, QStringList({"ext:acme.two", "file:/b"}));
  EXPECT_EQ(side->active, "ext:acme.two");
  EXPECT_EQ(app.activeId, "ext:acme.two");
  EXPECT_FALSE(app.layout.contains("ext:acme.one"));
}

TEST(Tabs, ClosingTheActiveTabPicksTheNext) {
  Workbench w;
  AppState& app = *w.app;
  app.addFileTab("/a", "");
  app.addFileTab("/b", "");
  app.addFileTab("/c", "");
  const auto main = app.layout.editorGroups().first();
  // Closing the active tab of a group that keeps others: the item before it, with focus.
  app.activate(1);
  EXPECT_TRUE(app.closeTab(1));
  EXPECT_EQ(app.activeId, "file:/a");
  EXPECT_EQ(main->active, "file:/a");
  EXPECT_EQ(app.layout.focused, main->id);
  // Closing a tab that is not the active one leaves the active one.
  EXPECT_TRUE(app.closeTab(1));  // "/c"
  EXPECT_EQ(app.activeId, "file:/a");
  // The only tab of a second group: the editor target's active item, focus unmoved.
  app.addFileTab("/d", "");
  app.activate(0);
  app.layout.place("file:/d", main, DropEdge::right);
  const auto side = app.layout.groupOf("file:/d");
  app.selectItem(side, "file:/d");
  // Focus and active id are set apart by hand: /d is active in the side group while main holds the
  // focus. Closing /d empties its group, so there is no neighbour to choose and main's active item
  // /a takes over.
  app.layout.focus(main);
  app.activeId = "file:/d";
  EXPECT_TRUE(app.closeTab(indexOfTab(app, "file:/d")));
  EXPECT_EQ(app.activeId, "file:/a");
  EXPECT_EQ(app.layout.focused, main->id);
}

TEST(Tabs, ActiveIsNoneWhenTheActiveIdNamesNoTab) {
  Workbench w;
  AppState& app = *w.app;
  app.addFileTab("/a", "");
  app.activeId = "file:/gone";
  EXPECT_EQ(app.active(), -1);
  EXPECT_EQ(app.activeTab(), nullptr);
  EXPECT_EQ(app.activeFile(), nullptr);
  app.activeId = "file:/a";
  EXPECT_EQ(app.activeFile(), app.tabs[0].get());
}

TEST(Tabs, EachTabsDirtyMarkerNotifiesOnItsOwnFlips) {
  Workbench w;
  AppState& app = *w.app;
  FileTab& a = app.addFileTab("/a", "one");
  FileTab& b = app.addFileTab("/b", "two");
  // Lets the notifications from adding the two tabs arrive now, so that the first step does not
  // count them.
  w.settledChanges();
  struct Step {
    const char* what;
    std::function<void()> act;
    int notifications;
  };
  // The steps run in order and build on each other's state. One undo takes back both "x" and "y",
  // since typing in a row forms a single undo step.
  const Step steps[] = {
      {"A turns dirty", [&] { type(a, "x"); }, 1},
      {"A stays dirty", [&] { type(a, "y"); }, 0},
      {"B turns dirty while A is dirty", [&] { type(b, "z"); }, 1},
      {"A back to its saved text", [&] { a.controller->undo(); }, 1},
      {"B saved",
       [&] {
         // Setting the saved text makes the tab clean without a notification, and the caret move
         // that follows must not report it late. The next edit then has to count as a flip from
         // clean to dirty again.
         b.setSavedText(b.controller->text());
         b.controller->setSelection(TextSelection::caret(0));
       },
       0},
      {"B edited after its save", [&] { type(b, "q"); }, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const int before = w.settledChanges();
    s.act();
    EXPECT_EQ(w.settledChanges() - before, s.notifications);
  }
  EXPECT_FALSE(a.dirty());
  EXPECT_TRUE(b.dirty());
}
