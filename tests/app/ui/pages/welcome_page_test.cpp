/*
 * Checks the welcome page: how stored recent entries are named, which action rows appear and what
 * a click on each kind of row does. The fixture builds the page as a child of a test window whose
 * settings, sign-in state and app the tests change directly. Clicks on the hook rows are recorded
 * in a list, while the recent, scratch and extensions rows are judged by their effect on the
 * settings or the app. Removing entries and opening folders finish later, so those tests poll
 * until the result is there.
 */
#include "ui/pages/welcome_page.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>

#include "page_fixture.h"
#include "ui/kit/inputs.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

TEST(WelcomeRecents, WhatARowNames) {
  struct Case {
    const char* what;
    QString entry;
    bool scratch;
    QString name;
  };
  const Case cases[] = {
      {"a folder", "/home/ada/work/app", false, "app"},
      {"a trailing separator", "/home/ada/work/app/", false, "app"},
      {"backslashes and a trailing one", "C:\\work\\tool\\", false, "tool"},
      {"mixed separators", "/srv\\data/site", false, "site"},
      {"a scratch workspace", "browser:notes", true, "notes"},
      {"a capital B is a folder path", "Browser:notes", false, "Browser:notes"},
      {"only separators", "//", false, "//"},
      {"a scratch name with a slash", "browser:a/b", true, "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WelcomePage::isScratchEntry(c.entry), c.scratch);
    EXPECT_EQ(WelcomePage::recentName(c.entry), c.name);
  }
}

class WelcomeTest : public ::testing::Test {
 public:
  PageWindow w;
  QStringList calls;
  // The window is the parent and so owns the page. A test that builds several pages has to delete
  // each one itself.
  WelcomePage* make(WelcomeHooks hooks = {}) {
    auto* page = new WelcomePage(
        *w.app, [this] { calls << "openFolder"; }, [this] { calls << "palette"; }, std::move(hooks), &w.window);
    page->resize(w.window.size());
    page->show();
    return page;
  }
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

TEST_F(WelcomeTest, RecentRowsShowNamesAndDetailsAsStored) {
  run(w.settings.addRecent("/home/ada/older"));
  run(w.settings.addRecent("browser:sketch"));
  // The name has markup characters and the path a trailing slash, so this row tests plain text and
  // trimming together.
  run(w.settings.addRecent("/home/ada/<i>x/"));
  WelcomePage* page = make();
  EXPECT_NE(page->findChild<QWidget*>("recentCaption"), nullptr);
  QStringList names, details;
  for (TarnHoverRow* row : page->findChildren<TarnHoverRow*>("recentRow")) {
    names << row->findChild<QLabel*>("recentName")->text();
    auto* detail = row->findChild<QLabel*>("recentDetail");
    // The complete detail is read from a property and not from the text that the label displays.
    details << detail->property("fullText").toString();
    // Outside text is never markup.
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
  }
  // Newest first, as stored.
  EXPECT_EQ(names, (QStringList{"<i>x", "sketch", "older"}));
  // Stops the test here if rows are missing, since the indexing below would run past the end.
  ASSERT_EQ(details.size(), 3);
  EXPECT_EQ(details[1], "in this browser");
  EXPECT_EQ(details[2], "/home/ada/older");
}

TEST_F(WelcomeTest, RemovingAnEntryRedrawsWithoutItAndLeavesTheFolder) {
  QTemporaryDir folder;
  // Entries are compared as strings, so the path is normalised before it is stored.
  const QString path = QDir::cleanPath(folder.path());
  run(w.settings.addRecent(path));
  run(w.settings.addRecent("browser:sketch"));
  WelcomePage* page = make();
  ASSERT_EQ(page->findChildren<TarnHoverRow*>("recentRow").size(), 2);
  // The scratch entry was added last and is therefore the first row.
  TarnHoverRow* scratch = page->findChildren<TarnHoverRow*>("recentRow").first();
  ASSERT_EQ(scratch->property("entry").toString(), "browser:sketch");
  click(scratch->findChild<TarnIconButton*>("removeRecent"));
  // The click only starts the removal, so the page is polled until its list has changed.
  ASSERT_TRUE(waitUntil([&] { return page->recents() == QStringList{path}; }));
  EXPECT_EQ(w.settings.recentFolders(), QStringList{path});
  EXPECT_EQ(page->findChildren<TarnHoverRow*>("recentRow").size(), 1);
  // The rows are looked up again because the redraw may have replaced the earlier widgets, and a
  // kept pointer could dangle.
  click(page->findChildren<TarnHoverRow*>("recentRow").first()->findChild<TarnIconButton*>("removeRecent"));
  ASSERT_TRUE(waitUntil([&] { return page->recents().isEmpty(); }));
  settle();
  // The last one gone: no caption either.
  EXPECT_EQ(page->findChild<QWidget*>("recentCaption"), nullptr);
  EXPECT_TRUE(QDir(path).exists());
}

// Kept hidden in its group while a tab shows, the page catches up on what changed meanwhile
// once it shows again.
TEST_F(WelcomeTest, AHiddenPageShowsWhatChangedWhileHidden) {
  run(w.settings.addRecent("/home/ada/older"));
  // The page is hidden through this parent, the way a tab group would do it, and not by a call on
  // the page itself.
  auto* holder = new QWidget(&w.window);
  holder->resize(w.window.size());
  auto* page = new WelcomePage(*w.app, [] {}, [] {}, {}, holder);
  page->resize(w.window.size());
  ASSERT_EQ(page->recents(), QStringList{"/home/ada/older"});
  holder->hide();
  run(w.settings.addRecent("/home/ada/newer"));
  w.app->notify();
  settle();
  holder->show();
  // No events are processed after show(), so the page must have caught up during the show itself.
  EXPECT_EQ(page->recents(), (QStringList{"/home/ada/newer", "/home/ada/older"}));
  EXPECT_EQ(page->findChildren<TarnHoverRow*>("recentRow").size(), 2);
}

TEST_F(WelcomeTest, WithoutRecentsThereIsNoRecentCaption) {
  WelcomePage* page = make();
  EXPECT_EQ(page->findChild<QWidget*>("recentCaption"), nullptr);
  EXPECT_TRUE(page->findChildren<TarnHoverRow*>("recentRow").isEmpty());
}

TEST_F(WelcomeTest, ATappedRecentOpensThatFolder) {
  QTemporaryDir folder;
  const QString path = QDir::cleanPath(folder.path());
  run(w.settings.addRecent(path));
  WelcomePage* page = make();
  click(page->findChild<TarnHoverRow*>("recentRow"));
  ASSERT_TRUE(waitUntil([&] { return w.app->workspaceRoot() == path; }));
}

TEST_F(WelcomeTest, ActionRowsFollowTheHooksAndTheSignIn) {
  struct Case {
    const char* what;
    bool hooks;
    bool signedIn;
    QStringList rows;
  };
  // A row that needs a hook is left out when the hook is empty, and "signIn" also needs the user
  // to be signed out. The other four rows are there in each case.
  const Case cases[] = {
      {"no hooks", false, false, {"openFolder", "scratch", "palette", "extensions"}},
      {"every hook, signed out",
       true,
       false,
       {"openFolder", "openFile", "clone", "scratch", "signIn", "palette", "newWindow", "extensions"}},
      {"every hook, signed in",
       true,
       true,
       {"openFolder", "openFile", "clone", "scratch", "palette", "newWindow", "extensions"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w.github.setSignedIn(c.signedIn);
    WelcomeHooks hooks;
    if (c.hooks) {
      hooks.openFile = [this] { calls << "openFile"; };
      hooks.clone = [this] { calls << "clone"; };
      hooks.signIn = [this] { calls << "signIn"; };
      hooks.newWindow = [this] { calls << "newWindow"; };
    }
    WelcomePage* page = make(std::move(hooks));
    QStringList rows;
    // The children are listed in the order they were added, so the comparison covers the order of
    // the rows as well as their presence.
    for (TarnHoverRow* row : page->findChildren<TarnHoverRow*>())
      if (row->objectName() != "recentRow") rows << row->objectName();
    EXPECT_EQ(rows, c.rows);
    // Without this the page of the next case would be stacked on top of this one in the same
    // window.
    delete page;
  }
}

TEST_F(WelcomeTest, SigningInDropsTheRowOnTheNextDraw) {
  WelcomeHooks hooks;
  hooks.signIn = [this] { calls << "signIn"; };
  WelcomePage* page = make(std::move(hooks));
  ASSERT_NE(page->findChild<TarnHoverRow*>("signIn"), nullptr);
  w.github.setSignedIn(true);
  w.app->notify();
  ASSERT_TRUE(waitUntil([&] { return page->findChild<TarnHoverRow*>("signIn") == nullptr; }));
}

TEST_F(WelcomeTest, RowsRunTheirActions) {
  WelcomeHooks hooks;
  hooks.openFile = [this] { calls << "openFile"; };
  hooks.newWindow = [this] { calls << "newWindow"; };
  WelcomePage* page = make(std::move(hooks));
  for (const char* name : {"openFolder", "openFile", "palette", "newWindow"})
    click(page->findChild<TarnHoverRow*>(name));
  EXPECT_EQ(calls, (QStringList{"openFolder", "openFile", "palette", "newWindow"}));
  // Closed first, so that the view showing afterwards can only come from the click.
  w.app->closeView(QStringLiteral("view:extensions"));
  click(page->findChild<TarnHoverRow*>("extensions"));
  EXPECT_TRUE(w.app->isViewShowing(QStringLiteral("view:extensions")));
  click(page->findChild<TarnHoverRow*>("scratch"));
  // The workspace opens some time after the click. Before that the root is empty, as no folder was
  // opened in this test.
  ASSERT_TRUE(waitUntil([&] { return w.app->workspaceRoot().has_value(); }));
  EXPECT_TRUE(w.app->fs && w.app->fs->isScratch());
}

}  // namespace
