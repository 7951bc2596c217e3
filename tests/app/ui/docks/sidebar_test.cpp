/*
 * Checks how a side bar header changes form with the pane around it, and which body a side bar
 * gets for each view. The header sits in a body widget that is either shown alone or placed in a
 * pane that may lend its title; its form is read after the widgets are shown and events have run.
 * The side bar test records the calls to its hook to tell built-in views from those supplied by
 * another area, then compares painted pixels with the theme's colour.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "explorer_support.h"
#include "ui/docks/search_view.h"
#include "ui/kit/panels.h"

namespace {

// The object name is what the tests search for later. The widget has no parent here, so whoever
// receives it has to take it over.
QWidget* action(const QString& name) {
  auto* w = new QWidget;
  w->setObjectName(name);
  w->setFixedSize(24, 24);
  return w;
}

TEST(SidebarHeader, TakesTheFormOfItsPlace) {
  struct Case {
    const char* what;
    bool inPane;
    bool paneTitle;
    bool ownActions;
    SidebarHeader::Form form;
    int height;
    QStringList shownActions;  // the actions inside the header's row, in order
  };
  const Case cases[] = {
      {"outside any pane: title and actions",
       false,
       false,
       true,
       SidebarHeader::Form::standalone,
       40,
       {"mine"}},
      {"a pane that lends its title bar",
       true,
       true,
       true,
       SidebarHeader::Form::paneTitle,
       PaneTitleBar::kHeight,
       {"mine", "pane"}},
      {"a pane with its own tab strip, with actions",
       true,
       false,
       true,
       SidebarHeader::Form::actionsOnly,
       34,
       {"mine"}},
      {"a pane with its own tab strip, no actions", true, false, false, SidebarHeader::Form::none, 0, {}},
  };
  const TarnColors colors;
  for (const Case& c : cases) {
    auto title = std::make_shared<PaneTitle>();
    QStringList wrapped;
    // Hands the text back unchanged and records the call, so the test can tell that the title was
    // wrapped once in the lent form and not at all in the others.
    title->wrap = [&wrapped](QWidget* text) {
      wrapped << "wrapped";
      return text;
    };
    title->actions = [] { return QList<QWidget*>{action("pane")}; };
    auto* body = new QWidget;
    auto* header = new SidebarHeader(
        "Explorer", colors, c.ownActions ? QList<QWidget*>{action("mine")} : QList<QWidget*>{}, body);
    // Declared after title and wrapped, so the widgets are destroyed before the list that the wrap
    // callback writes to.
    std::unique_ptr<QWidget> top;
    if (c.inPane)
      top = std::make_unique<PaneHosted>(c.paneTitle ? title : nullptr, body);
    else
      top.reset(body);
    top->resize(300, 200);
    top->show();
    QApplication::processEvents();
    EXPECT_EQ(header->form(), c.form) << c.what;
    EXPECT_EQ(header->height(), c.height) << c.what;
    QStringList shown;
    // A widget is visible just when its ancestors are too, so this works because top was shown
    // first. The names filter out the header's other child widgets.
    for (QWidget* w : header->findChildren<QWidget*>())
      if ((w->objectName() == "mine" || w->objectName() == "pane") && w->isVisible())
        shown << w->objectName();
    EXPECT_EQ(shown, c.shownActions) << c.what;
    EXPECT_EQ(wrapped.size(), c.form == SidebarHeader::Form::paneTitle ? 1 : 0) << c.what;
  }
}

TEST(SidebarHeader, FollowsThePaneWhenItLendsItsTitleLater) {
  auto* body = new QWidget;
  auto* header = new SidebarHeader("Explorer", TarnColors(), {action("mine")}, body);
  // A null title stands for a pane that keeps its own tab strip.
  PaneHosted pane(nullptr, body);
  pane.resize(300, 200);
  pane.show();
  QApplication::processEvents();
  EXPECT_EQ(header->form(), SidebarHeader::Form::actionsOnly);
  auto title = std::make_shared<PaneTitle>();
  // This title offers no actions of its own, so the header's one action is all there is to look
  // for afterwards.
  title->wrap = [](QWidget* t) { return t; };
  pane.setTitle(title);
  QApplication::processEvents();
  EXPECT_EQ(header->form(), SidebarHeader::Form::paneTitle);
  // The own action survived the rebuild of the row.
  ASSERT_EQ(header->actions().size(), 1);
  EXPECT_TRUE(header->actions()[0]->isVisible());
}

TEST(Sidebar, ShowsTheExplorerOrTheViewAnotherAreaGives) {
  Workbench w;
  SidebarHooks hooks;
  QList<SideView> asked;
  hooks.otherView = [&asked](SideView view, QWidget* parent) -> QWidget* {
    asked << view;
    // A null answer is allowed and leaves the side bar without a body.
    if (view == SideView::run) return nullptr;
    auto* label = new QLabel("other", parent);
    return label;
  };
  Sidebar explorer(*w.app, SideView::explorer, hooks);
  EXPECT_NE(explorer.explorer(), nullptr);
  Sidebar search(*w.app, SideView::search, hooks);
  EXPECT_NE(qobject_cast<SearchView*>(search.body()), nullptr);
  Sidebar git(*w.app, SideView::git, hooks);
  EXPECT_EQ(git.explorer(), nullptr);
  ASSERT_NE(qobject_cast<QLabel*>(git.body()), nullptr);
  // This variable hides the run() helper for the rest of the test, hence the qualified calls
  // below.
  Sidebar run(*w.app, SideView::run, hooks);
  EXPECT_EQ(run.body(), nullptr);
  // The explorer and search views were built without asking the hook.
  EXPECT_EQ(asked, (QList<SideView>{SideView::git, SideView::run}));

  // The side bar's colour follows the scheme.
  // Without glass the side bar is opaque in both schemes.
  testing_support::run(w.settings.setGlassEffect(false));
  w.app->notify();
  QApplication::processEvents();
  run.resize(40, 40);
  // This side bar has no body, so the middle of its 40 by 40 area shows the bare background.
  const QRgb night = run.grab().toImage().pixel(20, 20);
  EXPECT_EQ(night, w.app->colors().sidebar());
  testing_support::run(w.settings.setThemeId(dayScheme().id()));
  w.app->notify();
  QApplication::processEvents();
  const QRgb day = run.grab().toImage().pixel(20, 20);
  EXPECT_NE(day, night);
  EXPECT_EQ(day, w.app->colors().sidebar());
}

}  // namespace
