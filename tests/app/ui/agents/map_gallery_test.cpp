// The project map, project check and agent rules pages in both schemes, empty and filled, to
// PNG files for the eye.
#include <gtest/gtest.h>

#include "look/theme.h"
#include "map_fixture.h"
#include "support/gallery.h"
#include "support/workbench/gallery_scheme.h"
#include "ui/agents/agent_rules_page.h"
#include "ui/agents/project_map_page.h"
#include "ui/agents/readiness_page.h"
#include "ui/agents/rule_lists.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// A small project whose relative imports give the map links between folders: src/app imports from
// src/core and src/ui, src/ui imports from src/core, and src/core imports nothing. Its test files
// are in src/ui, and package.json names test, lint and build scripts. A changed path here must be
// matched in the select() calls below.
const QList<QPair<QString, QString>> kProject = {
    {"package.json", R"({"name": "shop", "scripts": {"test": "jest", "lint": "eslint .", "build": "tsc"}})"},
    {"src/app/main.ts", "import { util } from \"../core/util\";\nimport { view } from \"../ui/view\";\n"},
    {"src/app/routes.ts", "import { util } from \"../core/util\";\n"},
    {"src/ui/view.ts", "import { util } from \"../core/util\";\nexport const view = 1;\n"},
    {"src/ui/button.ts", "export const button = 1;\n"},
    {"src/core/util.ts", "export const util = 1;\n"},
    {"src/core/money.ts", "export const money = 1;\n"},
    {"src/ui/view.test.ts", "import { view } from \"./view\";\n"},
    {"src/ui/button.test.ts", "import { button } from \"./button\";\n"},
    {"index.ts", "import { util } from \"./src/core/util\";\n"},
};

// Builds the page, shows it and takes a picture of its host. show() replaces the window's host,
// which deletes the page shown before, so pointers to an earlier page must not be used after this
// call. `ready` first runs after `make`, so it may read a pointer that `make` has set.
template <typename Make>
QImage page(PageWindow& win, Make make, QSize size, const std::function<bool()>& ready, QRgb back) {
  QWidget* p = make();
  win.show(p, size);
  // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
  // timeout the test fails, but the picture is still taken and shows how far the page got.
  EXPECT_TRUE(waitUntil(ready));
  win.settle();
  return gallery::onBack(win.host.get(), back);
}

TEST(MapGallery, EachPageEmptyAndFilledInBothSchemes) {
  for (const bool dark : {true, false}) {
    const auto [scheme, back] = gallery::applyScheme(dark);
    gallery::Sheet sheet(gallery::sheetName("agent-map-pages", dark), back);
    // Settings belong to each window's workbench, so every new window has to be given the scheme
    // again.
    const auto themed = [&](PageWindow& win) { run(win.w.settings.setThemeId(scheme.id())); };

    {
      PageWindow win(PageWindow::Workspace::none);
      themed(win);
      sheet.add("map without a workspace",
                page(
                    win, [&] { return new ProjectMapPage(win.app); }, {900, 420}, [] { return true; }, back));
      sheet.add("check without a workspace",
                page(
                    win, [&] { return new ReadinessPage(win.app); }, {900, 420}, [] { return true; }, back));
      sheet.add("rules without a workspace",
                page(
                    win, [&] { return new AgentRulesPage(win.app); }, {900, 900}, [] { return true; }, back));
    }
    {
      PageWindow win(PageWindow::Workspace::folder, {{"README.md", "# notes\n"}});
      themed(win);
      win.app.projectMap().reset();
      ProjectMapPage* map = nullptr;
      // Waits for the map's data and not for tiles, as the filled map does below: a folder with
      // just a README is the case without sources.
      sheet.add("map without sources", page(
                                           win, [&] { return map = new ProjectMapPage(win.app); }, {900, 520},
                                           [&] { return win.app.projectMap().data().has_value(); }, back));
    }
    {
      PageWindow win(PageWindow::Workspace::folder, kProject);
      themed(win);
      // Written and loaded before a page is built, so the first pictures already have them: a net
      // for src/app with one test, and another with two.
      win.nets(
          R"({"nets": [{"scope": "src/app", "command": "npx jest src/app", "tests": ["src/app/app.test.ts"]},
                            {"scope": "", "command": "npx jest", "tests": ["a.test.ts", "b.test.ts"]}]})");
      ProjectMapPage* map = nullptr;
      sheet.add("map filled", page(
                                  win, [&] { return map = new ProjectMapPage(win.app); }, {1000, 640},
                                  [&] { return map && !map->tiles().isEmpty(); }, back));
      // Selects two modules in turn on the page that is already open, so the second picture also
      // shows the change from one detail to the next.
      for (const char* path : {"src/ui", "src/app"}) {
        map->select(path);
        // The heading adds a slash to the path, so "src/ui" is awaited as "src/ui/". detail() is
        // asked for again at each try, since a selection may replace it.
        EXPECT_TRUE(
            waitUntil([&] { return map->detail() && map->detail()->heading() == QString(path) + '/'; }));
        win.settle();
        sheet.add(QStringLiteral("map selected %1").arg(QString(path).replace('/', '-')),
                  gallery::onBack(win.host.get(), back));
      }
      ReadinessPage* check = nullptr;
      sheet.add("check filled", page(
                                    win, [&] { return check = new ReadinessPage(win.app); }, {1000, 900},
                                    [&] { return check && !check->findingRows().isEmpty(); }, back));
      // Resizes the page already on show and does not build a new one, so the picture shows how a
      // live page adapts.
      win.host->resize(480, 1000);
      win.settle();
      sheet.add("check narrow", gallery::onBack(win.host.get(), back));
      AgentRulesPage* rules = nullptr;
      sheet.add("rules wide", page(
                                  win, [&] { return rules = new AgentRulesPage(win.app); }, {1100, 900},
                                  [&] { return rules && rules->checks()->loaded(); }, back));
      // A list with its field open, and a narrow window where the lists stack.
      rules->commands()->lists()[1]->start();
      // The field belongs to the list just started, so the loop turns before it is typed into.
      win.settle();
      QTest::keyClicks(rules->commands()->lists()[1]->field(), "docker *");
      win.settle();
      sheet.add("rules adding", gallery::onBack(win.host.get(), back));
      // No Enter was sent, so the text is still being typed when the window narrows.
      win.host->resize(480, 1300);
      win.settle();
      sheet.add("rules narrow", gallery::onBack(win.host.get(), back));
    }
    {
      PageWindow win(PageWindow::Workspace::folder,
                     {{"go.mod", "module m\n"}, {"main.go", "package main\n"}});
      // The file is written after the window opened its folder, so the rules are loaded by hand,
      // before the page is built.
      win.folder.write(".velmora/agents.json", R"({"allow": ["*"]})");
      run(win.app.loadAgentRules());
      themed(win);
      AgentRulesPage* rules = nullptr;
      sheet.add("rules of a cloned file",
                page(
                    win, [&] { return rules = new AgentRulesPage(win.app); }, {1000, 700},
                    [&] { return rules && rules->checks()->loaded(); }, back));
    }
    const QString path = sheet.save();
    EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
  }
}

}  // namespace
