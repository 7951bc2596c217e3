// What the project map, project check and agent rules pages share: they follow the colour
// scheme while they stay open.
#include <gtest/gtest.h>

#include <QLabel>

#include "agents/tasks.h"
#include "map_fixture.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/agent_rules_page.h"
#include "ui/agents/project_map_page.h"
#include "ui/agents/readiness_page.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Finds the title by its text among the visible labels, as the page may hold other labels of the
// same type. Gives 0, a fully transparent colour, when none matches, so a caller that polls simply
// tries again.
QRgb titleColor(QWidget* page, const QString& title) {
  for (agent_page::ElidedText* t : page->findChildren<agent_page::ElidedText*>())
    if (t->text() == title && t->isVisibleTo(page)) return t->color();
  return 0;
}

TEST(MapPages, EachPageFollowsTheColourScheme) {
  // One row for each page type. `title` casts to the type that `make` in the same row creates, so
  // the two must be changed together.
  struct Case {
    const char* what;
    std::function<QWidget*(AppState&)> make;
    std::function<QString(QWidget*)> title;
  };
  const Case cases[] = {
      {"project map", [](AppState& a) { return new ProjectMapPage(a); },
       [](QWidget* w) { return static_cast<ProjectMapPage*>(w)->titleText(); }},
      {"project check", [](AppState& a) { return new ReadinessPage(a); },
       [](QWidget* w) { return static_cast<ReadinessPage*>(w)->titleText(); }},
      {"agent rules", [](AppState& a) { return new AgentRulesPage(a); },
       [](QWidget* w) { return static_cast<AgentRulesPage*>(w)->titleText(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageWindow win(PageWindow::Workspace::folder, {{"go.mod", "module m\n"}, {"main.go", "package main\n"}});
    // Set before the page is built: the first check then covers the colour a page starts with, and
    // the second the colour it changes to while open.
    run(win.w.settings.setThemeId(nightScheme().id()));
    win.settle();
    QWidget* page = win.show(c.make(win.app));
    ASSERT_EQ(titleColor(page, c.title(page)), nightScheme().text());
    run(win.w.settings.setThemeId(dayScheme().id()));
    // The title is looked up again at each try, so a page may either recolour its label or replace
    // it.
    ASSERT_TRUE(waitUntil([&] { return titleColor(page, c.title(page)) == dayScheme().text(); }));
  }
}

}  // namespace

namespace {

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// The least that both pages need: a test script for the project and one import from src/app to
// src/core.
const QList<QPair<QString, QString>> kNode = {
    {"package.json", R"({"scripts": {"test": "jest"}})"},
    {"src/app/main.ts", "import { util } from \"../core/util\";\n"},
    {"src/core/util.ts", "export const util = 1;\n"},
};

// The board changes with every card's turn: the pages follow the cards they show and leave
// the rest alone, so a scrolled page does not jump.
TEST(MapPages, ThePagesFollowTheirOwnCardsAndNoOthers) {
  PageWindow win(PageWindow::Workspace::folder, kNode);
  auto* map = win.show(new ProjectMapPage(win.app), {1000, 700});
  // Nothing is selected by hand, so the wait also needs the page to choose a module itself.
  ASSERT_TRUE(waitUntil([&] { return map->detail() && map->detail()->testAction(); }));
  // Kept to compare by address: a rebuilt detail would be another object even if it looked the
  // same.
  ModuleDetail* before = map->detail();
  win.app.tasks().create("Tidy the readme", "user", "Tidy the readme");
  win.settle();
  EXPECT_EQ(map->detail(), before) << "another card changes nothing here";
  click(map->detail()->testAction());
  // The click makes a card for this module, so now the page has to follow: its action turns into
  // one that opens the task. The detail may be replaced on the way and is fetched anew at each
  // try.
  ASSERT_TRUE(waitUntil([&] {
    return map->detail() && map->detail()->testAction() &&
           map->detail()->testAction()->label() == "Open task";
  }));

  // Showing this page deletes the map page, so `map` and `before` are not used from here on.
  auto* check = win.show(new ReadinessPage(win.app), {1000, 900});
  ASSERT_TRUE(waitUntil([&] { return !check->findingRows().isEmpty(); }));
  FindingRow* withFix = nullptr;
  for (FindingRow* row : check->findingRows())
    if (row->action() && row->action()->label() == "Write AGENTS.md") withFix = row;
  ASSERT_TRUE(withFix);
  // A copy of the row pointers; comparing it later shows whether any row was replaced, added or
  // moved.
  const QList<FindingRow*> rows = check->findingRows();
  win.app.tasks().create("Rename a module", "user", "Rename a module");
  win.settle();
  EXPECT_EQ(check->findingRows(), rows) << "another card changes nothing here";
  // This row was found before the unrelated card was made, and can still be clicked because the
  // rows were kept.
  click(withFix->action());
  ASSERT_TRUE(waitUntil([&] {
    for (FindingRow* row : check->findingRows())
      if (row->action() && row->action()->label() == "Review fix") return true;
    return false;
  }));
}

}  // namespace
