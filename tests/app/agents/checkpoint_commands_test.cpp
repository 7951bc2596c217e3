// The agents' reads of a repository run nothing its configuration names: its
// filters, textconv, external diffs, monitor and hooks stay data.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "../git/git_test_support.h"
#include "agents/checkpoints_io.h"
#include "agents/readiness_scan_io.h"
#include "support/event_loop.h"
#include "support/files.h"

using testing_support::run;

namespace {

// Runs each row against a repository of its own and then asks ran() which of the configured
// commands were started; the list must be empty. The rows also check a result, since an action
// that gave up early would start nothing either and pass unnoticed.
TEST(CheckpointCommands, NoReadOfTheAgentsRunsACommandTheRepositoryNames) {
  struct Row {
    const char* what;
    std::function<void(const git_test::ArmedRepo&)> act;
  };
  const Row rows[] = {
      {"a checkpoint from a copy of the index",
       [](const git_test::ArmedRepo& r) {
         EXPECT_TRUE(run(CheckpointGit::snapshot(r.dir, "refs/velmora/tasks/t1/1", "turn")));
       }},
      {"a checkpoint from a fresh index",
       [](const git_test::ArmedRepo& r) {
         EXPECT_TRUE(run(CheckpointGit::snapshot(r.dir, "refs/velmora/tasks/t1/1", "turn",
                                                 CheckpointGit::IndexStart::fresh)));
       }},
      {"the files changed since a checkpoint",
       [](const git_test::ArmedRepo& r) {
         const QString head = QString::fromUtf8(git_test::git(r.dir, {"rev-parse", "HEAD"})).trimmed();
         EXPECT_EQ(run(CheckpointGit::changedSince(r.dir, head)).size(), 4);
       }},
      {"a task's worktree, its changes and its diff",
       [](const git_test::ArmedRepo& r) {
         // The worktree lies beside the repository, not in it, so its files can't show up there as
         // untracked.
         const QString tree = r.dir + "-tree";
         const QString base = run(CheckpointGit::addWorktree(r.dir, tree, "velmora/t1-x"));
         git_test::write(tree, "a.txt", "agent\n");
         git_test::write(tree, "d.md", "agent\n");
         EXPECT_EQ(run(CheckpointGit::worktreeChanges(tree, base)), (QStringList{"a.txt", "d.md"}));
         EXPECT_TRUE(run(CheckpointGit::worktreeDiff(tree, base)).contains("+agent"));
         // Read from the base commit, so the agent's change to a.txt in the worktree doesn't show.
         EXPECT_EQ(run(CheckpointGit::fileAt(r.dir, base, "a.txt")), "one\n");
       }},
      {"a check's copy of the project",
       [](const git_test::ArmedRepo& r) {
         const QString copy = r.dir + "-gate";
         EXPECT_EQ(run(CheckpointGit::gateCopy(r.dir, copy)), copy);
         EXPECT_EQ(testing_support::readFile(copy + "/b.cfg"), "two, changed\n");
         run(CheckpointGit::removeGateCopy(r.dir, copy, copy));
       }},
      {"the readiness scan",
       [](const git_test::ArmedRepo& r) {
         const auto nothing = []() -> QCoro::Task<QStringList> { co_return QStringList{}; };
         const auto none = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
         EXPECT_TRUE(run(readiness::scan(r.dir, nothing, none)).tracked.has_value());
       }},
  };
  for (const Row& row : rows) {
    // Made anew for each row, so a command started by one row can't be blamed on the next. The
    // home is declared first and therefore outlives the repository set up in it.
    git_test::GitHome home;
    const git_test::ArmedRepo repo = git_test::armedRepo(home, "armed");
    row.act(repo);
    EXPECT_EQ(repo.ran(), QStringList{}) << row.what;
  }
}

}  // namespace
