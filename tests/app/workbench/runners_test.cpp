/*
 * Checks that a selected runner reaches terminals, git and the language servers through the
 * workbench model. Each test builds a Workbench, whose services record what the model asks of
 * them, and compares those records. Several tests set app.fs directly, so the workspace changes
 * without going through openWorkspace. Effects of select() on git and the servers come later, so
 * the tests that count them wait on the event loop first.
 */
#include <gtest/gtest.h>

#include <QMap>

#include "asynckit/async.h"
#include "core/blob_store.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace/fs_io.h"
#include "support/stores/memory_store.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// The id is what the model keeps as runnerId, so two infos with the same id and different names
// stand for one runner.
RunnerInfo runner(const QString& id, const QString& name = QStringLiteral("box")) {
  RunnerInfo r;
  r.id = id;
  r.name = name;
  r.os = QStringLiteral("linux");
  r.online = true;
  return r;
}

TEST(Runners, TheGitHubSignInIsLinkedToTheModelsAccount) {
  Workbench w;
  ASSERT_NE(w.app->account(), nullptr);
  // Comparing the whole list also catches a second link of the same account.
  EXPECT_EQ(w.github.linked, QList<AccountService*>{w.app->account()});
}

TEST(Runners, TheRunnerWorkspaceIsTheFolderNameMadeSafe) {
  struct Case {
    QString root;
    std::optional<QString> name;
  };
  // The space and both brackets turn into one dash each, which gives my-proj--2-. Punctuation at
  // the front is dropped while a dash at the end stays, so a name of nothing but punctuation
  // leaves no workspace at all.
  const Case cases[] = {
      {"/x/proj", QString("proj")},
      {"/x/my proj (2)", QString("my-proj--2-")},
      {"/x/.hidden_dir", QString("hidden_dir")},
      {"/x/--..__", std::nullopt},
      {"/x/caf\u00e9", QString("caf-")},
  };
  const QString long70(70, QChar('a'));
  Workbench w;
  AppState& app = *w.app;
  EXPECT_EQ(app.runnerWorkspace(), std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root.toStdString());
    app.fs = std::make_shared<IoFs>(c.root);
    EXPECT_EQ(app.runnerWorkspace(), c.name);
  }
  app.fs = std::make_shared<IoFs>("/x/" + long70);
  EXPECT_EQ(app.runnerWorkspace(), QString(64, QChar('a')));
  // A workspace in memory is named by the name it was opened with, and the same replacement
  // applies.
  app.fs = run(MemoryFs::openIn("my notes", std::make_shared<MemoryStore>(), false));
  EXPECT_EQ(app.runnerWorkspace(), QString("my-notes"));
}

TEST(Runners, NewTerminalsAreOfferedAShellOfTheSelectedRunnerInTheRunnerWorkspace) {
  Workbench w;
  AppState& app = *w.app;
  ASSERT_TRUE(w.terminals.remoteShell);
  EXPECT_EQ(w.terminals.remoteShell(), std::nullopt);  // no runner selected
  app.fs = std::make_shared<IoFs>("/x/my proj");
  w.runners->select(runner("r1", "build box"));
  const auto offer = w.terminals.remoteShell();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->label, "build box");
  // Both calls above reach the service. The first was made with no workspace open, so it carries
  // no name.
  const QList<std::optional<QString>> asked{std::nullopt, QString("my-proj")};
  EXPECT_EQ(w.runners->shellWorkspaces, asked);
}

TEST(Runners, GitOnARunnerIsGivenTheRunnerServiceAndTheCurrentWorkspaceName) {
  Workbench w;
  AppState& app = *w.app;
  EXPECT_EQ(w.gitBackends.runners, QList<RunnerService*>{w.runners});
  ASSERT_TRUE(w.gitBackends.workspaceName);
  EXPECT_EQ(w.gitBackends.workspaceName(), std::nullopt);
  app.fs = std::make_shared<IoFs>("/x/one");
  EXPECT_EQ(w.gitBackends.workspaceName(), QString("one"));  // read afresh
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
  // The id decides: a rename keeps r1 and reloads nothing, while going from r1 to none counts as a
  // change. The expected totals are 1, 1, 2, 2, 3.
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
    // The selection must have been delivered before the counts mean anything; a step that expects
    // no reload would otherwise pass before the model had heard of it.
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
  loadPackages(w.host, {languagePackage("lang-c", "c", ".c")});
  FileTab& c = app.addFileTab("/p/a.c", "int x;");
  app.addFileTab("/p/notes", "plain");
  ASSERT_EQ(w.lsp.openedFiles.size(), 2);  // told when they opened
  w.runners->select(runner("r1"));
  // Two entries came from opening the tabs, so entries 2 and 3 are the restart's, in tab order.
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
  // The coroutine reads its captures through this closure after it resumes, so the closure has to
  // stay alive until done is set.
  auto lookup = [&]() -> QCoro::Task<void> {
    co_await app.loadGit();
    done = true;
  };
  // Detached, because run() would wait for the end and the workspace has to change halfway. The
  // pending answer is now "no repository"; accepting it would clear the backend.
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
