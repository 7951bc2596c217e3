#include <gtest/gtest.h>

#include "asynckit/async.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace/fs_io.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

RunnerInfo runner(const QString& id, const QString& name = QStringLiteral("box")) {
  return RunnerInfo{id, name, QStringLiteral("linux"), true, QString()};
}

TEST(Runners, TheModelBuildsTheRunnerServiceOverItsAccount) {
  Workbench w;
  ASSERT_NE(w.runners, nullptr);
  EXPECT_EQ(w.app->runners(), w.runners);
  EXPECT_EQ(&w.runners->account, w.app->account());
  EXPECT_EQ(w.app->runnerId, std::nullopt);
}

TEST(Runners, OnlyAnotherSelectedRunnerReloadsGitAndRestartsTheServers) {
  Workbench w;
  AppState& app = *w.app;
  app.fs = std::make_shared<IoFs>("/x/proj");
  struct Step {
    const char* what;
    std::optional<RunnerInfo> selected;
    bool reloads;
  };
  const Step steps[] = {
      {"a first runner", runner("r1"), true}, {"the same runner renamed", runner("r1", "renamed"), false},
      {"no runner", std::nullopt, true},      {"still none", std::nullopt, false},
      {"another runner", runner("r2"), true},
  };
  int reloads = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    w.runners->select(step.selected);
    if (step.reloads) ++reloads;
    ASSERT_TRUE(waitUntil([&] { return !w.runners->notifyPending(); }));
    ASSERT_TRUE(
        waitUntil([&] { return w.lsp.stopsDone == reloads && w.gitBackends.searched.size() == reloads; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(app.runnerId, step.selected ? std::optional<QString>(step.selected->id) : std::nullopt);
    EXPECT_EQ(w.lsp.stopsDone, reloads);
    EXPECT_EQ(w.gitBackends.searched.size(), reloads);
  }
  EXPECT_EQ(w.gitBackends.accounts.value(0), &w.github);
}

TEST(Runners, RestartedServersHearOfEveryOpenFileOnceTheyHaveStopped) {
  Workbench w;
  AppState& app = *w.app;
  w.host.languageByExtension["c"] = "c";
  FileTab& c = app.addFileTab("/p/a.c", "int x;");
  app.addFileTab("/p/notes", "plain");
  ASSERT_EQ(w.lsp.openedFiles.size(), 2);  // told when they opened
  w.runners->select(runner("r1"));
  ASSERT_TRUE(waitUntil([&] { return w.lsp.openedFiles.size() == 4; }));
  const auto& first = w.lsp.openedFiles[2];
  const auto& second = w.lsp.openedFiles[3];
  EXPECT_EQ(first.path, "/p/a.c");
  EXPECT_EQ(first.languageId, QString("c"));
  EXPECT_EQ(first.stopsBefore, 1);
  EXPECT_EQ(second.path, "/p/notes");
  EXPECT_EQ(second.languageId, std::nullopt);
  // The getter reads the editor as it is when asked, and nothing once the tab is gone.
  c.controller->replace(0, 3, "long");
  EXPECT_EQ(first.text(), "long x;");
  ASSERT_TRUE(app.closeTab(0, true));
  EXPECT_EQ(first.text(), QString());
}

TEST(Runners, AGitLookupKeepsItsResultOnlyForTheWorkspaceItSearched) {
  Workbench w;
  AppState& app = *w.app;
  run(app.loadGit());
  EXPECT_TRUE(w.gitBackends.searched.isEmpty());  // no workspace: nothing to look for

  app.fs = std::make_shared<IoFs>("/x/one");
  run(app.loadGit());
  ASSERT_NE(app.gitBackend, nullptr);
  EXPECT_EQ(app.gitBackend->label(), "/x/one");

  // Another workspace opens while the lookup runs: its answer is dropped.
  w.gitBackends.withoutRepository = {"/x/one"};
  bool done = false;
  auto lookup = [&]() -> QCoro::Task<void> {
    co_await app.loadGit();
    done = true;
  };
  asynckit::detach(lookup(), "lookup");
  app.fs = std::make_shared<IoFs>("/x/two");
  ASSERT_TRUE(waitUntil([&] { return done; }));
  ASSERT_NE(app.gitBackend, nullptr);
  EXPECT_EQ(app.gitBackend->label(), "/x/one");

  // A workspace without a repository has no backend.
  app.fs = std::make_shared<IoFs>("/x/one");
  run(app.loadGit());
  EXPECT_EQ(app.gitBackend, nullptr);
}

}  // namespace
