/*
 * Checks CheckpointGit on real repositories in temporary folders, with plain git commands as the
 * yardstick. Three groups share the fixture: snapshots and their restore, throwaway gate copies of
 * the project, and task worktrees whose diff is applied back. A test fills the folder and commits
 * it, lets CheckpointGit act, and then asks git or the file system what changed. Much of the
 * checking is about what must stay as it was: the person's index, folders, branches and commits.
 * Several tests run both at the repository's top and in a project folder below it, where paths
 * have to stay relative to the project.
 */
#include "agents/checkpoints_io.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "git_fixture.h"
#include "support/event_loop.h"
#include "support/print.h"

using git_fixture::must;
using git_fixture::read;
using git_fixture::sh;
using git_fixture::write;
using testing_support::failure;
using testing_support::run;

namespace {

// The length is given because the first byte is a NUL, at which a plain C string would end: 4
// bytes, 7 for ` binary`, 2 for the line end and 1 more make 14.
const QByteArray kBinary("\x00\x01\xff\xfe binary\r\n\x80", 14);
// Names git quotes or splits on: blanks, a tab, a quote, a line feed.
const QStringList kOddNames{"dir with space/x y.txt", "tab\there.txt", "quote\"d.txt", "new\nline.txt"};

class CheckpointTest : public testing::Test {
 protected:
  // The project's folder: the repository's top, or "app" below it.
  QString project(bool below) const { return below ? dir.path() + "/app" : dir.path(); }

  // Files of every kind, committed.
  void fill(const QString& folder, bool commit = true) {
    write(folder + "/a.txt", "one\ntwo\n");
    write(folder + "/bin.dat", kBinary);
    write(folder + "/run.sh", "#!/bin/sh\necho hi\n");
    QFile::setPermissions(folder + "/run.sh", QFile::permissions(folder + "/run.sh") | QFile::ExeOwner);
    // The target is relative, so the link still points at its own a.txt in a copy or a worktree.
    QFile::link("a.txt", folder + "/link");
    for (const QString& name : kOddNames) write(folder + "/" + name, name.toUtf8());
    // Comes last so that the commit holds the files above, and works on the top folder even when
    // `folder` lies below it.
    git_fixture::init(dir.path(), commit);
  }

  QTemporaryDir dir;
};

// What `git add -A && git write-tree` gives in a copy of the repository.
QString treeOfCopy(const QString& repo) {
  // The work is done in a copy because `git add -A` would change the index under test. `cp -a`
  // with `/.` takes .git, modes and links along. A tree id depends on the names, modes and
  // contents below it, so comparing two ids compares whole trees.
  QTemporaryDir copy;
  must(copy.path(), "cp -a '" + repo + "/.' .");
  return QString::fromUtf8(must(copy.path(), "git add -A && git write-tree")).trimmed();
}

TEST_F(CheckpointTest, SnapshotHoldsTheWorkingTreeAndLeavesTheIndexAlone) {
  struct Case {
    const char* what;
    bool commit;
    bool staged;
    bool headFile;  // a file named HEAD, which git could take for the revision
  };
  for (const Case& c : {Case{"a repository without commits", false, false, false},
                        Case{"staged, changed, deleted and new files", true, true, false},
                        Case{"a file named HEAD", true, false, true},
                        Case{"a file named HEAD without commits", false, false, true}}) {
    SCOPED_TRACE(c.what);
    QTemporaryDir fresh;
    // Gives each case an empty folder; the one used before is deleted when `fresh` goes out of
    // scope at the end of the pass.
    dir.swap(fresh);
    if (c.headFile) write(dir.filePath("HEAD"), "not a revision\n");
    fill(dir.path(), c.commit);
    const QString head = c.commit ? QString::fromUtf8(must(dir.path(), "git rev-parse --verify HEAD")).trimmed() : "";
    // Leaves a.txt with three contents: `one\ntwo\n` in the commit, `staged` in the index and the
    // last text on disk. The snapshot has to hold the one on disk, lack bin.dat and include the
    // untracked file.
    if (c.staged) {
      write(dir.filePath("a.txt"), "staged\n");
      must(dir.path(), "git add a.txt");
      write(dir.filePath("a.txt"), "changed after staging\n");
      QFile::remove(dir.filePath("bin.dat"));
      write(dir.filePath("untracked new.txt"), "new\n");
    }
    const QByteArray status = must(dir.path(), "git status --porcelain -z");
    const QByteArray cached = must(dir.path(), "git diff --cached");
    const QString expected = treeOfCopy(dir.path());

    // Both ways of starting the index must lead to the same tree. The second pass writes the same
    // ref again, and its parent must still be HEAD, not the checkpoint of the first pass.
    for (auto start : {CheckpointGit::IndexStart::copy, CheckpointGit::IndexStart::fresh}) {
      const std::optional<QString> commit =
          run(CheckpointGit::snapshot(dir.path(), "refs/velmora/tasks/t1/1", "checkpoint", start));
      ASSERT_TRUE(commit);
      EXPECT_EQ(QString::fromUtf8(must(dir.path(), "git rev-parse " + *commit + "^{tree}")).trimmed(), expected);
      EXPECT_EQ(QString::fromUtf8(must(dir.path(), "git rev-parse refs/velmora/tasks/t1/1")).trimmed(), *commit);
      // rev-list prints the commit followed by its parents, so without a HEAD the line is the
      // commit's id alone.
      const QString parents = QString::fromUtf8(must(dir.path(), "git rev-list --parents -n1 " + *commit)).trimmed();
      EXPECT_EQ(parents, c.commit ? *commit + " " + head : *commit);
      EXPECT_EQ(must(dir.path(), "git log -1 --format=%an%n%ae " + *commit),
                "Velmora\n" + CheckpointGit::kEmail.toUtf8() + "\n");
    }
    EXPECT_EQ(must(dir.path(), "git status --porcelain -z"), status);
    EXPECT_EQ(must(dir.path(), "git diff --cached"), cached);
    EXPECT_EQ(must(dir.path(), "git branch --show-current"), c.commit ? "main\n" : "main\n");
  }
}

// The flag tells git to trust the index and not look at the file. A snapshot that relied on it
// would store the old blob; the expected id is hashed from the file on disk.
TEST_F(CheckpointTest, AnAssumedUnchangedFileIsStillTakenFromTheWorkingTree) {
  fill(dir.path());
  must(dir.path(), "git update-index --assume-unchanged a.txt");
  write(dir.filePath("a.txt"), "edited\n");
  const QString blob = QString::fromUtf8(must(dir.path(), "git hash-object a.txt")).trimmed();
  const std::optional<QString> commit = run(CheckpointGit::snapshot(dir.path(), "refs/velmora/x", "m"));
  ASSERT_TRUE(commit);
  EXPECT_EQ(QString::fromUtf8(must(dir.path(), "git rev-parse " + *commit + ":a.txt")).trimmed(), blob);
}

TEST_F(CheckpointTest, RestorePutsBackBytesLinksAndModes) {
  for (bool below : {false, true}) {
    SCOPED_TRACE(below ? "a project below the top" : "the repository's top");
    QTemporaryDir fresh;
    dir.swap(fresh);
    const QString p = project(below);
    QDir().mkpath(p);
    fill(p);
    const std::optional<QString> commit = run(CheckpointGit::snapshot(p, "refs/velmora/tasks/t1/1", "m"));
    ASSERT_TRUE(commit);

    QFile::remove(p + "/a.txt");
    write(p + "/bin.dat", "text now");
    // The link is removed first, since a write through it would create a.txt again and leave the
    // link in place.
    QFile::remove(p + "/link");
    write(p + "/link", "a file where the link was");
    QFile::setPermissions(p + "/run.sh", QFile::ReadOwner | QFile::WriteOwner);
    write(p + "/added later/new.txt", "new");
    for (const QString& name : kOddNames) write(p + "/" + name, "changed");

    QStringList paths;
    for (const CheckpointChange& c : run(CheckpointGit::changedSince(p, *commit))) paths.append(c.path);
    QStringList expected{"a.txt", "bin.dat", "link", "run.sh", "added later/new.txt"};
    expected += kOddNames;
    // Compared as sets because the order isn't part of the check. Each of the 9 paths has to
    // appear, including the ones git would quote, and so does run.sh, where just the mode differs.
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()), QSet<QString>(expected.begin(), expected.end()));

    // Paths the commit holds are written back. `added later/new.txt` isn't in it, so restoring
    // that path means deleting it.
    run(CheckpointGit::restore(p, *commit, paths));
    EXPECT_EQ(read(p + "/a.txt"), "one\ntwo\n");
    EXPECT_EQ(read(p + "/bin.dat"), kBinary);
    EXPECT_TRUE(QFileInfo(p + "/link").isSymLink());
    EXPECT_EQ(QFileInfo(p + "/link").symLinkTarget(), QFileInfo(p + "/a.txt").absoluteFilePath());
    EXPECT_TRUE(QFileInfo(p + "/run.sh").permissions() & QFile::ExeOwner);
    EXPECT_FALSE(QFileInfo::exists(p + "/added later/new.txt"));
    for (const QString& name : kOddNames) EXPECT_EQ(read(p + "/" + name), name.toUtf8());
    // An empty status covers the whole repository, so it also shows that the restore left no stray
    // files.
    EXPECT_TRUE(must(p, "git status --porcelain").isEmpty());
  }
}

// A path missing from the commit is deleted on restore, so a listing that fails must not be taken
// for an empty one: a.txt would be lost. The error has to come before a file is touched.
TEST_F(CheckpointTest, RestoreFromACommitGitCannotReadDeletesNothing) {
  fill(dir.path());
  const QString error =
      failure(CheckpointGit::restore(dir.path(), "0123456789abcdef0123456789abcdef01234567", {"a.txt"}));
  EXPECT_TRUE(error.startsWith("git ls-tree: ")) << error.toStdString();
  EXPECT_EQ(read(dir.filePath("a.txt")), "one\ntwo\n");
}

// Without a repository the first two calls give no value and the others return quietly. The
// listing includes hidden entries, so a .git or .velmora folder left behind would show.
TEST_F(CheckpointTest, OutsideARepositoryNothingHappens) {
  write(dir.filePath("a.txt"), "x");
  EXPECT_EQ(run(CheckpointGit::snapshot(dir.path(), "refs/velmora/x", "m")), std::nullopt);
  EXPECT_EQ(run(CheckpointGit::gateCopy(dir.path(), dir.filePath(".velmora/gate/t1"))), std::nullopt);
  run(CheckpointGit::exclude(dir.path(), {"/.velmora/gate/"}));
  run(CheckpointGit::drop(dir.path(), "refs/velmora/tasks/t1/"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"a.txt"});
}

TEST_F(CheckpointTest, ExcludeAddsOnlyMissingLinesBelowTheFoldersPlace) {
  QDir().mkpath(project(true));
  git_fixture::init(dir.path());
  // The last line has no line feed, so one must be added before the next pattern or the two would
  // run together. Patterns with a leading slash are anchored at the top and get the `/app` prefix,
  // which makes `/.velmora/map.md` equal to the line already there; `*.log` matches at any depth
  // and stays as it is.
  write(dir.filePath(".git/info/exclude"), "# mine\n/app/.velmora/map.md");
  run(CheckpointGit::exclude(project(true), {"/.velmora/map.md", "/.velmora/gate/", "*.log"}));
  EXPECT_EQ(read(dir.filePath(".git/info/exclude")), "# mine\n/app/.velmora/map.md\n/app/.velmora/gate/\n*.log\n");
  run(CheckpointGit::exclude(project(true), {"/.velmora/gate/"}));
  EXPECT_EQ(read(dir.filePath(".git/info/exclude")), "# mine\n/app/.velmora/map.md\n/app/.velmora/gate/\n*.log\n");
}

TEST_F(CheckpointTest, AGateCopyBelowTheTopIsNeverRecordedInACheckpoint) {
  const QString p = project(true);
  QDir().mkpath(p + "/node_modules/lib");
  write(p + "/node_modules/lib/index.js", "module");
  // Written before fill(), so node_modules stays out of the commit. The gate copy can't get it
  // from git and has a link to the project's folder instead.
  write(dir.filePath(".gitignore"), "node_modules/\n");
  fill(p);
  run(CheckpointGit::exclude(p, {"/.velmora/gate/"}));
  const std::optional<QString> copy =
      run(CheckpointGit::gateCopy(p, p + "/.velmora/gate/t1", std::nullopt, std::nullopt, {{"a.txt", "draft\n"}}));
  ASSERT_TRUE(copy);
  // The copy holds the whole repository, so the project inside it is one level down, and that is
  // the path returned.
  EXPECT_EQ(*copy, p + "/.velmora/gate/t1/app");
  EXPECT_EQ(read(*copy + "/a.txt"), "draft\n");
  EXPECT_TRUE(QFileInfo(*copy + "/node_modules").isSymLink());

  const std::optional<QString> commit = run(CheckpointGit::snapshot(p, "refs/velmora/tasks/t1/1", "m"));
  ASSERT_TRUE(commit);
  EXPECT_FALSE(must(p, "git ls-tree -r --name-only " + *commit).contains(".velmora"));

  run(CheckpointGit::removeGateCopy(p, p + "/.velmora/gate/t1"));
  EXPECT_FALSE(QFileInfo::exists(p + "/.velmora/gate/t1"));
  // Removing the copy must delete the link itself and not follow it into the real node_modules.
  EXPECT_EQ(read(p + "/node_modules/lib/index.js"), "module");
  EXPECT_FALSE(must(dir.path(), "git worktree list").contains("gate"));
}

// The worktrees git has registered besides the main one.
int otherWorktrees(const QString& repo) {
  // Each entry of the porcelain list opens with a `worktree <path>` line, the main one included,
  // hence the 1 taken off.
  return int(must(repo, "git worktree list --porcelain").count("worktree ")) - 1;
}

TEST_F(CheckpointTest, AGateCopyTakesOverWhatAnEarlierOneLeftAndLeavesNoRegistration) {
  fill(dir.path());
  run(CheckpointGit::exclude(dir.path(), {"/.velmora/gate/"}));
  const QString copy = dir.filePath(".velmora/gate/t1");
  struct Case {
    const char* what;
    std::function<void()> leave;
  };
  // The stray file marks the earlier copy: if it is still there after the next gateCopy(), the old
  // folder was reused and not replaced.
  const auto earlierCopy = [&] {
    ASSERT_TRUE(run(CheckpointGit::gateCopy(dir.path(), copy)));
    write(copy + "/stray.txt", "left\n");
  };
  for (const Case& c : {Case{"nothing", [] {}},
                        Case{"an earlier copy", earlierCopy},
                        Case{"a registered copy whose folder was deleted by hand",
                             [&] {
                               earlierCopy();
                               QDir(copy).removeRecursively();
                             }},
                        Case{"Velmora's copy that git no longer lists", [&] {
                               earlierCopy();
                               // Pruning while the folder is moved away makes git forget it; moved
                               // back, the folder exists without a registration.
                               must(dir.path(), "mv .velmora/gate/t1 moved && git worktree prune && mv moved .velmora/gate/t1");
                             }}}) {
    SCOPED_TRACE(c.what);
    c.leave();
    const std::optional<QString> project =
        run(CheckpointGit::gateCopy(dir.path(), copy, std::nullopt, std::nullopt, {{"a.txt", "draft\n"}}));
    ASSERT_EQ(project, copy);
    EXPECT_EQ(read(copy + "/a.txt"), "draft\n");
    EXPECT_EQ(read(copy + "/run.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_FALSE(QFileInfo::exists(copy + "/stray.txt"));
    // One registration means that the new copy took the place of the old entry and wasn't added
    // beside it.
    EXPECT_EQ(otherWorktrees(dir.path()), 1);
    run(CheckpointGit::removeGateCopy(dir.path(), copy, project));
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(otherWorktrees(dir.path()), 0);
    EXPECT_TRUE(QDir(dir.filePath(".git/worktrees")).isEmpty());
  }
}

// The folder has the very path a gate copy would use. Making a copy there must fail, and removing
// one must leave the folder alone without an error.
TEST_F(CheckpointTest, AFolderVelmoraDidNotMakeIsNeverTakenForAGateCopy) {
  fill(dir.path());
  const QString copy = dir.filePath(".velmora/gate/t1");
  write(copy + "/stray.txt", "the person's\n");
  const QString error = failure(CheckpointGit::gateCopy(dir.path(), copy));
  EXPECT_TRUE(error.contains("is in the way, and Velmora didn't make it")) << error.toStdString();
  run(CheckpointGit::removeGateCopy(dir.path(), copy));
  EXPECT_EQ(read(copy + "/stray.txt"), "the person's\n");
  EXPECT_EQ(otherWorktrees(dir.path()), 0);
}

TEST_F(CheckpointTest, OnlyTheWorktreeAndBranchVelmoraMadeAreRemovedAndNoCommitIsLost) {
  // `kept` is how the returned message must begin, and an empty string means that no message may
  // come. The folder and the branch are judged separately: an agent's commit keeps the branch
  // while the folder still goes.
  struct Case {
    const char* what;
    std::function<void(const QString& tree)> make;
    bool folderGoes;
    bool branchGoes;
    const char* kept;
  };
  const auto byVelmora = [&](const QString& tree) { run(CheckpointGit::addWorktree(dir.path(), tree, "velmora/t1-x")); };
  for (const Case& c : {
           Case{"made by Velmora, nothing committed", byVelmora, true, true, ""},
           Case{"made by Velmora, the agent committed on it",
                [&](const QString& tree) {
                  byVelmora(tree);
                  must(tree, "echo agent > c.txt && git add c.txt && git commit -q -m agent");
                },
                true, false, "Kept the branch velmora/t1-x: it has commits no other branch or tag holds."},
           Case{"made by Velmora, its commit merged elsewhere",
                [&](const QString& tree) {
                  byVelmora(tree);
                  must(tree, "echo agent > c.txt && git add c.txt && git commit -q -m agent");
                  // A second branch now holds the agent's commit, so deleting velmora/t1-x loses
                  // nothing.
                  must(dir.path(), "git branch keep velmora/t1-x");
                },
                true, true, ""},
           Case{"the person's branch with an unmerged commit, checked out there by hand",
                [&](const QString& tree) {
                  // Path and branch name are the ones addWorktree() would use, so the name alone
                  // can't decide who made them.
                  must(dir.path(), "git branch velmora/t1-x && git worktree add -q '" + tree + "' velmora/t1-x");
                  must(tree, "echo mine > c.txt && git add c.txt && git commit -q -m mine");
                },
                false, false, "Kept the folder "},
           Case{"a plain folder and a merged branch of the person's",
                [&](const QString& tree) {
                  must(dir.path(), "git branch velmora/t1-x");
                  write(tree + "/mine.txt", "mine\n");
                },
                false, false, "Kept the folder "},
       }) {
    SCOPED_TRACE(c.what);
    QTemporaryDir fresh;
    // The case functions read `dir` when they are called, so they work in the folder swapped in
    // here.
    dir.swap(fresh);
    fill(dir.path());
    const QString tree = dir.filePath(".velmora/worktrees/t1");
    c.make(tree);
    const QStringList kept = run(CheckpointGit::removeWorktree(dir.path(), tree, "velmora/t1-x"));
    EXPECT_EQ(QFileInfo::exists(tree), !c.folderGoes);
    EXPECT_EQ(must(dir.path(), "git branch --list velmora/t1-x").isEmpty(), c.branchGoes);
    if (*c.kept)
      EXPECT_TRUE(kept.join('\n').startsWith(c.kept)) << kept.join('\n').toStdString();
    else
      EXPECT_EQ(kept, QStringList());
  }
}

TEST_F(CheckpointTest, AGateCopyThatFailsLeavesNothingBehind) {
  fill(dir.path());
  run(CheckpointGit::exclude(dir.path(), {"/.velmora/gate/"}));
  const QString copy = dir.filePath(".velmora/gate/t1");
  struct Case {
    const char* what;
    QString path;
    const char* error;
  };
  // From the copy, `../outside.txt` would land in .velmora/gate beside t1, which is why that place
  // is checked too. The second path needs a folder where a.txt is a file, so the write fails. In
  // both cases the copy and its registration must be gone afterwards.
  for (const Case& c : {Case{"a path outside the project", "../outside.txt", "is outside the project"},
                        Case{"a path through a file", "a.txt/inner.txt", "Couldn't write"}}) {
    SCOPED_TRACE(c.what);
    const QString error =
        failure(CheckpointGit::gateCopy(dir.path(), copy, std::nullopt, std::nullopt, {{c.path, "x\n"}}));
    EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(".velmora/gate/outside.txt")));
    EXPECT_EQ(otherWorktrees(dir.path()), 0);
  }
}

TEST_F(CheckpointTest, AWorktreesDiffAppliesToTheProjectWithNewAndBinaryFiles) {
  for (bool below : {false, true}) {
    SCOPED_TRACE(below ? "a project below the top" : "the repository's top");
    QTemporaryDir fresh;
    dir.swap(fresh);
    const QString p = project(below);
    QDir().mkpath(p);
    fill(p);
    const QString tree = dir.filePath("wt");
    const QString base = run(CheckpointGit::addWorktree(p, tree, "velmora/t1-x"));
    // The worktree checks out the whole repository, so a project below the top is found in its
    // `app` folder.
    const QString inTree = below ? tree + "/app" : tree;
    write(inTree + "/a.txt", "one\ntwo\nthree\n");
    write(inTree + "/new dir/new.bin", kBinary);
    write(inTree + "/" + kOddNames[1], "tab file changed");
    write(inTree + "/latin1.txt", "caf\xe9\n");  // text git diffs as text, not UTF-8
    const QStringList changes = run(CheckpointGit::worktreeChanges(inTree, base));
    EXPECT_EQ(QSet<QString>(changes.begin(), changes.end()),
              QSet<QString>({"a.txt", "new dir/new.bin", kOddNames[1], "latin1.txt"}));
    // The diff has to stay bytes all the way: decoding it as UTF-8 would replace the lone 0xE9 in
    // latin1.txt, and the file would arrive changed.
    run(CheckpointGit::apply(p, run(CheckpointGit::worktreeDiff(inTree, base))));
    EXPECT_EQ(read(p + "/a.txt"), "one\ntwo\nthree\n");
    EXPECT_EQ(read(p + "/new dir/new.bin"), kBinary);
    EXPECT_EQ(read(p + "/" + kOddNames[1]), "tab file changed");
    EXPECT_EQ(read(p + "/latin1.txt"), "caf\xe9\n");
    // The changes in the worktree were never committed. They don't hold up its removal, and the
    // branch goes too since it has no commit of its own.
    run(CheckpointGit::removeWorktree(p, tree, "velmora/t1-x"));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(must(p, "git branch --list velmora/t1-x").isEmpty());
  }
}

TEST_F(CheckpointTest, ApplyRunsNothingForAnEmptyPatchAndReportsGitsRefusal) {
  fill(dir.path());
  // git apply refuses input without a patch, so a blank diff, which a task without changes gives,
  // must not reach it.
  run(CheckpointGit::apply(dir.path(), " \n"));
  const QByteArray patch = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-not there\n+x";
  EXPECT_TRUE(failure(CheckpointGit::apply(dir.path(), patch)).startsWith("git apply: "));
  EXPECT_EQ(read(dir.filePath("a.txt")), "one\ntwo\n");
}

TEST_F(CheckpointTest, DropRemovesOneCardsRefsOnly) {
  fill(dir.path());
  for (const char* ref : {"refs/velmora/tasks/t1/1", "refs/velmora/tasks/t1/2", "refs/velmora/tasks/t11/1"})
    must(dir.path(), QString("git update-ref ") + ref + " HEAD");
  // The trailing slash keeps t11 apart from t1. The call after it finds no refs for t9 and must
  // pass without an error.
  run(CheckpointGit::drop(dir.path(), "refs/velmora/tasks/t1/"));
  run(CheckpointGit::drop(dir.path(), "refs/velmora/tasks/t9/"));
  EXPECT_EQ(must(dir.path(), "git for-each-ref --format='%(refname)' refs/velmora"), "refs/velmora/tasks/t11/1\n");
}

}  // namespace
