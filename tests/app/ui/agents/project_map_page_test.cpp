// The project map page over the window's real project map: mapping on first open, the module
// chosen first, the tiles, the module detail with its links, tests and safety net, and the
// switch that gives the map to agents.
#include "ui/agents/project_map_page.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include "agents/tasks.h"
#include "map_fixture.h"
#include "ui/agents/agent_parts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/spinner.h"
#include "ui/kit/switches.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

MapModule module(QString path, int files, int tests, QStringList usedBy = {}, QStringList uses = {}) {
  MapModule m;
  m.path = path;
  const QString folder = path == u'.' ? QString() : path + u'/';
  for (int i = 0; i < files; ++i) m.files << folder + QStringLiteral("f%1.ts").arg(i);
  for (int i = 0; i < tests; ++i) m.tests << QStringLiteral("test/") + QStringLiteral("t%1.test.ts").arg(i);
  m.usedBy = std::move(usedBy);
  m.uses = std::move(uses);
  return m;
}

// Aims at the middle of the widget, so give the widget a size before calling it.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// Makes three modules. src/core is used by src/app and src/ui and has no tests, src/ui is used by
// src/app and has one test, and src/app is used by nothing. The tests below rely on these counts,
// so a new import or file here can change which module comes first.
const QList<QPair<QString, QString>> kProject = {
    {"src/app/main.ts", "import { util } from \"../core/util\";\nimport { view } from \"../ui/view\";\n"},
    {"src/ui/view.ts", "import { util } from \"../core/util\";\nexport const view = 1;\n"},
    {"src/core/util.ts", "export const util = 1;\n"},
    {"src/ui/view.test.ts", "import { view } from \"./view\";\n"},
};

TEST(ProjectMapPage, TheFirstModuleShownIsTheMostUsedOneWithoutTests) {
  struct Case {
    const char* what;
    QList<MapModule> modules;
    std::optional<QString> selected;
    std::optional<QString> shown;
  };
  // In the first case b wins with three users against one. In the second, a has two users but also
  // tests, so it drops out of the ranking; b has no tests but no users either, so it does not
  // rank. The choice then falls to the first module other than ".", which happens to be a again.
  const Case cases[] = {
      {"three users beat one",
       {module("a", 1, 0, {"x"}), module("b", 1, 0, {"x", "y", "z"}), module("c", 1, 0)},
       std::nullopt,
       "b"},
      {"tested modules do not count",
       {module(".", 1, 0), module("a", 1, 2, {"b", "c"}), module("b", 1, 0)},
       std::nullopt,
       "a"},
      {"else the first that is not the top level",
       {module(".", 2, 0), module("lib", 1, 0)},
       std::nullopt,
       "lib"},
      {"a project of the top level alone shows it", {module(".", 3, 0)}, std::nullopt, "."},
      {"the selected path wins", {module("a", 1, 0, {"x"}), module("b", 1, 0)}, "b", "b"},
      {"a selected path gone after a refresh falls back",
       {module("a", 1, 0, {"x"}), module("b", 1, 0)},
       "gone",
       "a"},
      {"no modules, none", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProjectMapData data;
    data.modules = c.modules;
    const MapModule* shown = pickModule(data, c.selected);
    // A null result, as for an empty map, becomes nullopt so that it can be compared with the
    // expected value.
    EXPECT_EQ(shown ? std::optional<QString>(shown->path) : std::nullopt, c.shown);
  }
}

TEST(ProjectMapPage, TilesNameTheModuleAndCountItsFilesAndTests) {
  PageWindow win;
  struct Case {
    const char* what;
    MapModule module;
    const char *name, *files, *tests;
    // Decides the colour expected for the test count: the error colour without tests, green with
    // them.
    bool missing;
  };
  const Case cases[] = {
      {"top level, one file, no tests", module(".", 1, 0), "top level", "1 file", "no tests", true},
      {"a folder with one test", module("src/core", 3, 1), "src/core", "3 files", "1 test", false},
      {"a folder with tests", module("lib", 2, 4), "lib", "2 files", "4 tests", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int taps = 0;
    ModuleTile tile(win.app, c.module, false, [&] { ++taps; });
    EXPECT_EQ(tile.nameText(), c.name);
    EXPECT_EQ(tile.filesText(), c.files);
    EXPECT_EQ(tile.testsText(), c.tests);
    EXPECT_EQ(tile.testsColor(), c.missing ? win.app.colors().error() : win.app.colors().green());
    // The tile is not shown or laid out here, so it is sized by hand to give the click a middle to
    // land on.
    tile.resize(240, 44);
    click(&tile);
    EXPECT_EQ(taps, 1);
  }
}

TEST(ProjectMapPage, TheDetailListsFilesTestsAndTheSafetyNet) {
  PageWindow win;
  // A net counts for a module when its scope equals the module's path. The one on lib therefore
  // covers lib but not lib/deep, as the last case checks.
  win.nets(R"({"nets": [{"scope": "src/covered", "command": "npm test", "tests": ["a.test.ts"]},
                        {"scope": "lib", "command": "npm test", "tests": ["b.test.ts"]}]})");
  struct Case {
    const char* what;
    MapModule module;
    const char* sentence;
    // For 41 files and 1 test, 40 files and the test make 41 lines. For 1 file and 25 tests, the
    // file and the first 20 tests make 21.
    int fileLines;  // files, entry points and tests shown
    // Counts the files left out, not the tests: with 25 tests, five are missing from the list and
    // this stays empty.
    const char* more;
    const char* action;  // none: ""
  };
  const Case cases[] = {
      {"41 files list 40 and one more", module("a", 41, 1), "1 test file", 41, "and 1 more", ""},
      {"40 files list all", module("a", 40, 2), "2 test files", 42, "", ""},
      {"25 tests list the first 20", module("a", 1, 25), "25 test files", 21, "", ""},
      {"the top level without tests offers no task", module(".", 2, 0),
       "No tests. An agent changing this has nothing to tell it what broke.", 2, "", ""},
      {"a folder without tests offers a safety net", module("src/bare", 1, 0),
       "No tests. An agent changing this has nothing to tell it what broke.", 1, "",
       "Create task: add a safety net"},
      {"a net on exactly its path covers it", module("src/covered", 1, 0),
       "No tests of its own, but a safety net covers it.", 1, "", ""},
      {"tests and a net", module("lib", 1, 3), "3 test files, and a safety net", 4, "", ""},
      {"a net on a parent folder does not count", module("lib/deep", 1, 1), "1 test file", 2, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleDetail detail(win.app, c.module, [](QString) {});
    EXPECT_EQ(detail.testSentence(), c.sentence);
    EXPECT_EQ(detail.fileLines().size(), c.fileLines);
    EXPECT_EQ(detail.moreText(), c.more);
    // The detail has no button at all when there is nothing to offer, so a null is read as an
    // empty label.
    EXPECT_EQ(detail.testAction() ? detail.testAction()->label() : QString(), c.action);
    if (detail.testAction()) EXPECT_TRUE(detail.testAction()->primary());
  }
}

TEST(ProjectMapPage, TheLinksListWhatUsesTheModuleAndPickIt) {
  PageWindow win;
  QStringList picked;
  // The modules come in unsorted. The chips are ordered by path, where "." precedes letters, and
  // named afterwards. Sorting by label would put "top level" last, after "lib" and "src/util".
  ModuleDetail detail(win.app, module("src/core", 1, 0, {}, {"src/util", ".", "lib"}),
                      [&](QString path) { picked << path; });
  EXPECT_EQ(detail.heading(), "src/core/");
  const QStringList labels = labelTexts(&detail);
  EXPECT_TRUE(labels.contains("nothing")) << "nothing uses it";
  QStringList chips;
  for (Choice* chip : detail.findChildren<Choice*>()) chips << chip->label();
  EXPECT_EQ(chips, QStringList({"top level", "lib", "src/util"})) << "sorted, the top level named";
  detail.resize(600, 500);
  detail.show();
  for (Choice* chip : detail.findChildren<Choice*>())
    if (chip->label() == "top level") click(chip);
  // The callback gets the path "." and not the words on the chip, so its receiver can look the
  // module up.
  EXPECT_EQ(picked, QStringList({"."}));
  ModuleDetail top(win.app, module(".", 1, 0), [](QString) {});
  EXPECT_EQ(top.heading(), "Top level");
}

TEST(ProjectMapPage, ASafetyNetTaskIsMadeOnceAndThenOpened) {
  PageWindow win({}, {{"package.json", R"({"scripts": {"test": "jest"}})"}});
  ModuleDetail first(win.app, module("src/bare", 1, 0), [](QString) {});
  ASSERT_TRUE(first.testAction());
  first.resize(600, 400);
  first.show();
  click(first.testAction());
  // The card is made after the click returns, and being selected is the sign that it is ready.
  ASSERT_TRUE(waitUntil([&] { return win.app.tasks().selected() != nullptr; }));
  AgentTask* made = win.app.tasks().selected();
  EXPECT_TRUE(made->afterAccept.contains("safetynet:src/bare"));
  EXPECT_TRUE(win.app.isViewShowing("view:agents"));

  // A second detail for the same module stands for coming back later. It must find the card that
  // exists and offer to open it, as a plain button, so that no second card is made.
  ModuleDetail again(win.app, module("src/bare", 1, 0), [](QString) {});
  ASSERT_TRUE(again.testAction());
  EXPECT_EQ(again.testAction()->label(), "Open task");
  EXPECT_FALSE(again.testAction()->primary());
  EXPECT_EQ(ModuleDetail::openNetTask(win.app, "src/bare"), made);
  // A done card is no open task.
  made->column = TaskColumn::done;
  // The column was changed directly on the task with no signal sent, so the lookup has to read the
  // current state on each call.
  EXPECT_EQ(ModuleDetail::openNetTask(win.app, "src/bare"), nullptr);
}

TEST(ProjectMapPage, AFreshPageMapsOnceAndShowsTheModules) {
  // The slow folder keeps the mapping under way long enough for the busy state to be checked.
  PageWindow win(PageWindow::Workspace::slowFolder, kProject);
  ProjectMap& map = win.app.projectMap();
  // Drops a map the window may already hold, so that the page is what starts the mapping.
  map.reset();
  auto* page = new ProjectMapPage(win.app);
  EXPECT_TRUE(map.busy()) << "the page starts mapping";
  EXPECT_EQ(page->refreshButton()->params().label, QString::fromUtf8("Mapping\u2026"));
  // Refresh is off while mapping runs, so a click cannot ask for another run on top of it.
  EXPECT_FALSE(page->refreshButton()->acts());
  EXPECT_TRUE(page->body()->findChild<TarnSpinner*>());
  win.show(page);
  ASSERT_TRUE(waitUntil([&] { return !page->tiles().isEmpty(); }));
  EXPECT_EQ(page->refreshButton()->params().label, "Refresh");
  EXPECT_TRUE(page->refreshButton()->acts());
  EXPECT_EQ(page->titleText(), QString::fromUtf8("Project map \u00b7 3 modules"));
  ASSERT_TRUE(page->detail());
  EXPECT_EQ(page->detail()->heading(), "src/core/") << "used by two, no tests";
  int selectedTiles = 0;
  // Adds up true values as ones, so the sum is the number of highlighted tiles.
  for (ModuleTile* t : page->tiles()) selectedTiles += t->selected();
  EXPECT_EQ(selectedTiles, 1);

  // A link of the detail moves the selection and the highlighted tile.
  Choice* appLink = nullptr;
  for (Choice* chip : page->detail()->findChildren<Choice*>())
    if (chip->label() == "src/app") appLink = chip;
  ASSERT_TRUE(appLink);
  // Clicked after the search loop has ended, because the click makes the page show another detail
  // and the chips belong to the old one.
  click(appLink);
  // The heading is reached through detail() anew on each try, with a null check, since the detail
  // may be replaced while this waits.
  ASSERT_TRUE(waitUntil([&] { return page->detail() && page->detail()->heading() == "src/app/"; }));
  for (ModuleTile* t : page->tiles())
    EXPECT_EQ(t->selected(), t->path() == "src/app") << t->path().toStdString();
  // And a tile does too.
  for (ModuleTile* t : page->tiles())
    if (t->path() == "src/ui") click(t);
  ASSERT_TRUE(waitUntil([&] { return page->detail() && page->detail()->heading() == "src/ui/"; }));

  // A second page over the map that exists does not map again.
  int refreshes = 0;
  // Adds one for each change announced while the map is busy. Asking busy() at the end would miss
  // a mapping that had started and finished by then.
  QObject::connect(&map, &Notifier::changed, [&] { refreshes += map.busy(); });
  ProjectMapPage second(win.app);
  win.settle();
  EXPECT_FALSE(map.busy());
  EXPECT_EQ(refreshes, 0);
  EXPECT_FALSE(second.tiles().isEmpty());
}

TEST(ProjectMapPage, AProjectWithoutSourcesSaysSo) {
  PageWindow win(PageWindow::Workspace::folder, {{"README.md", "# hi\n"}});
  win.app.projectMap().reset();
  auto* page = win.show(new ProjectMapPage(win.app));
  // The body is a different widget while mapping runs, so its type is tested until the empty state
  // is there. That test is what allows the static_cast below.
  ASSERT_TRUE(waitUntil([&] { return dynamic_cast<EmptyState*>(page->body()) != nullptr; }));
  auto* empty = static_cast<EmptyState*>(page->body());
  EXPECT_EQ(empty->titleLabel()->text(), "No source files found");
  EXPECT_EQ(page->titleText(), QString::fromUtf8("Project map \u00b7 0 modules"));
}

TEST(ProjectMapPage, OneModuleIsCountedInTheSingular) {
  PageWindow win(PageWindow::Workspace::folder, {{"src/core/util.ts", "export const util = 1;\n"}});
  win.app.projectMap().reset();
  auto* page = win.show(new ProjectMapPage(win.app));
  ASSERT_TRUE(waitUntil([&] { return page->tiles().size() == 1; }));
  EXPECT_EQ(page->titleText(), QString::fromUtf8("Project map \u00b7 1 module"));
}

TEST(ProjectMapPage, WithoutAWorkspaceNothingIsMappedAndRefreshIsOff) {
  PageWindow win(PageWindow::Workspace::none);
  ProjectMapPage page(win.app);
  win.settle();
  EXPECT_FALSE(win.app.projectMap().busy());
  EXPECT_FALSE(page.refreshButton()->acts());
  // Without a map there is no count in the title, unlike the "0 modules" of a project that was
  // mapped and had no sources.
  EXPECT_EQ(page.titleText(), "Project map");
}

TEST(ProjectMapPage, TheSwitchDecidesWhetherAgentsGetTheMap) {
  PageWindow win(PageWindow::Workspace::folder, kProject);
  auto* page = win.show(new ProjectMapPage(win.app));
  ASSERT_TRUE(waitUntil([&] { return !page->tiles().isEmpty(); }));
  ProjectMap& map = win.app.projectMap();
  // Giving the map to agents is on from the start, so the first click turns it off.
  EXPECT_TRUE(page->giveSwitch()->value());
  QTest::mouseClick(page->giveSwitch(), Qt::LeftButton);
  // Read straight after the click: the switch must write through to the map at once.
  EXPECT_FALSE(map.giveToAgents);
  EXPECT_FALSE(page->giveSwitch()->value());
  QTest::mouseClick(page->giveSwitch(), Qt::LeftButton);
  EXPECT_TRUE(map.giveToAgents);
}

}  // namespace

namespace {

TEST(ProjectMapPage, OutsideNamesAreShownAsText) {
  PageWindow win;
  // Carries markup and U+202E, a character that reverses the direction of the text after it. File
  // names come from the project, so a label that guessed its format could render this as rich
  // text.
  const QString hostile = QString::fromUtf8("<img src=http://example.invalid/x.png><b>src</b>\u202Egnp.ts");
  MapModule m = module("<b>lib</b>", 0, 0, {"<i>app</i>"});
  m.files << hostile;
  m.entryPoints << hostile;
  ModuleDetail detail(win.app, m, [](QString) {});
  ModuleTile tile(win.app, m, true, [] {});
  // The labels inside both widgets must be set to plain text explicitly, since a QLabel left at
  // its default detects markup by itself.
  for (const QWidget* w : {static_cast<const QWidget*>(&detail), static_cast<const QWidget*>(&tile)})
    for (const QLabel* label : w->findChildren<QLabel*>())
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  QStringList shown;
  // The elided texts are collected by their own type and must hold the name unchanged, character
  // for character.
  for (const agent_page::ElidedText* t : detail.findChildren<agent_page::ElidedText*>()) shown << t->text();
  EXPECT_TRUE(shown.contains(hostile));
  EXPECT_TRUE(shown.contains("<b>lib</b>/"));
}

}  // namespace

namespace {

TEST(ProjectMapPage, AFileLineOpensItsFile) {
  PageWindow win(PageWindow::Workspace::folder, {{"src/core/util.ts", "export const util = 1;\n"}});
  FileLine line(win.app, "src/core/util.ts", kit_glyph::file());
  line.resize(300, 24);
  line.show();
  QTest::mouseClick(&line, Qt::LeftButton, {}, line.rect().center());
  ASSERT_TRUE(waitUntil([&] { return win.app.activeFile() != nullptr; }));
  // The line is given a path relative to the workspace, while the opened file carries the full
  // one.
  EXPECT_EQ(win.app.activeFile()->path, win.folder.path("src/core/util.ts"));
}

}  // namespace

namespace {

TEST(ProjectMapPage, TheKeyboardMovesTheSelectionAndStaysOnItsTile) {
  PageWindow win(PageWindow::Workspace::folder, kProject);
  auto* page = win.show(new ProjectMapPage(win.app));
  ASSERT_TRUE(waitUntil([&] { return page->tiles().size() == 3; }));
  // Good until the key press below. The selection rebuilds the list, so this pointer must not be
  // used after that.
  ModuleTile* ui = nullptr;
  for (ModuleTile* t : page->tiles())
    if (t->path() == "src/ui") ui = t;
  ASSERT_TRUE(ui);
  ui->setFocus(Qt::TabFocusReason);
  QTest::keyClick(ui, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return page->detail() && page->detail()->heading() == "src/ui/"; }));
  // Asks the application who has the focus, because the tile focused earlier may be gone. The cast
  // gives null if the focus went to some other kind of widget.
  auto* focused = qobject_cast<ModuleTile*>(QApplication::focusWidget());
  ASSERT_TRUE(focused) << "the rebuilt list keeps the keyboard";
  EXPECT_EQ(focused->path(), "src/ui");
  EXPECT_TRUE(focused->selected());
}

}  // namespace
