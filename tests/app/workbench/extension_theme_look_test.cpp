#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "workbench_fixture.h"

using testing_support::run;

// The chosen scheme of a package follows the package: disabled, the night
// scheme stands in, and the open files and the VS Code host see the change.
TEST(ExtensionThemeLook, TheChosenThemeLeavesWithItsPackage) {
  Workbench w;
  run(w.settings.setThemeId("acme.day"));
  loadPackages(w.host, {{R"({"id":"acme.day","contributes":{"themes":[
                            {"id":"acme.day","label":"Acme Day","type":"light","path":"day.json"}]}})",
                         {{"day.json", R"({"type":"light","colors":{"editor.background":"#fdfdf0"}})"}}}});
  w.settledChanges();
  FileTab& tab = w.app->addFileTab("/a.c", "int x;");
  EXPECT_EQ(w.app->colors().id(), "acme.day");
  EXPECT_FALSE(w.app->darkTheme());
  // Before the packages load the id names nothing, and the night scheme stands in.
  EXPECT_EQ(w.lsp.themeKinds, QList<bool>({true, false}));

  run(w.host.setEnabled("acme.day", false));
  w.settledChanges();
  EXPECT_EQ(w.app->colors().id(), "tesselo-night");
  EXPECT_EQ(tab.controller->theme(), nightScheme().syntax());
  EXPECT_EQ(w.lsp.themeKinds, QList<bool>({true, false, true}));
}
