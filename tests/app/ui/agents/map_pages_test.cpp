// What the project map, project check and agent rules pages share: they follow the colour
// scheme while they stay open.
#include <gtest/gtest.h>

#include <QLabel>

#include "map_fixture.h"
#include "ui/agents/agent_rules_page.h"
#include "ui/agents/project_map_page.h"
#include "ui/agents/readiness_page.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

QRgb titleColor(QWidget* page, const QString& title) {
  for (QLabel* label : page->findChildren<QLabel*>())
    if (label->text() == title && label->isVisibleTo(page)) return label->palette().color(QPalette::WindowText).rgba();
  return 0;
}

TEST(MapPages, EachPageFollowsTheColourScheme) {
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
    run(win.w.settings.setThemeId(nightScheme().id()));
    win.settle();
    QWidget* page = win.show(c.make(win.app));
    ASSERT_EQ(titleColor(page, c.title(page)), nightScheme().text());
    run(win.w.settings.setThemeId(dayScheme().id()));
    ASSERT_TRUE(waitUntil([&] { return titleColor(page, c.title(page)) == dayScheme().text(); }));
  }
}

}  // namespace
