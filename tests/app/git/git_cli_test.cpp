/*
 * Runs the git backend on real repositories in temporary folders, from status and staging to
 * commits, branches, push, pull and clone. The fixture holds a home folder, an account that starts
 * signed out, and a context that points to this account, so a test signs in by filling in the
 * account's fields. A test prepares files with plain git commands, calls the backend, and then
 * checks its status, the files on disk or git's own output. Statuses are compared as sorted
 * strings, by text or by raw bytes, so the order in which changes are reported does not matter.
 */
#include "git/git_cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "core/file_names.h"
#include "core/user_env_io.h"
#include "git/github.h"
#include "git_test_support.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/print.h"
#include "workspace/fs_io.h"

using namespace git_test;
using testing_support::failure;
using testing_support::readFile;
using testing_support::run;

namespace {

QStringList shape(const GitStatus& status) {
  // Indexed by the number of the change kind, so the order here must follow the order of that
  // enum; the same holds for the list in byteShape.
  static const char* kinds[] = {"modified", "added", "deleted", "untracked", "renamed", "conflicted"};
  QStringList out;
  // One string per change, as in "a.txt modified u", where "s" means staged and "u" unstaged. A
  // file with both kinds of change gives two strings.
  for (const auto& c : status.changes)
    out << QStringLiteral("%1 %2 %3").arg(c.path, QLatin1String(kinds[int(c.kind)]), c.staged ? "s" : "u");
  out.sort();
  return out;
}

// Files named by bytes that need not be UTF-8 (Qt's paths are text).
void putBytes(const QString& dir, const QByteArray& name, const QByteArray& data) {
  // The folder goes through Qt's encoding, but the name is appended as it is. Passing it through
  // QString could replace bytes that are not valid UTF-8.
  const QByteArray path = QFile::encodeName(dir) + '/' + name;
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed ASSERT leaves this helper, not the test that called it.
  ASSERT_GE(fd, 0) << path.toStdString();
  ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
  ::close(fd);
}

std::optional<QByteArray> getBytes(const QString& dir, const QByteArray& name) {
  const QByteArray path = QFile::encodeName(dir) + '/' + name;
  const int fd = ::open(path.constData(), O_RDONLY);
  // A file that can't be opened gives no value, which the tests use to see that it was deleted. An
  // empty file gives an empty array instead.
  if (fd < 0) return std::nullopt;
  // One read of at most 4096 bytes, enough for the few bytes the tests write; a longer file would
  // come back cut off.
  QByteArray data(4096, '\0');
  const ssize_t n = ::read(fd, data.data(), size_t(data.size()));
  ::close(fd);
  data.truncate(n < 0 ? 0 : n);
  return data;
}

// The same form as shape, but with the bytes of the name, so two names that look alike as text
// still give different strings.
QList<QByteArray> byteShape(const GitStatus& status) {
  static const char* kinds[] = {"modified", "added", "deleted", "untracked", "renamed", "conflicted"};
  QList<QByteArray> out;
  for (const auto& c : status.changes)
    out << c.pathBytes() + ' ' + kinds[int(c.kind)] + (c.staged ? " s" : " u");
  std::sort(out.begin(), out.end());
  return out;
}

class CliGitTest : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running, so no test has to ask for git itself.
  void SetUp() override {
    if (!run(hasGitProgram())) GTEST_SKIP() << "no git program";
  }
  GitHome home;
  TestAccount account;
  // Holds the address of account, which therefore has to be declared first. Changes to the account
  // after a backend was made still reach it.
  GitContext context{&account};
};

TEST_F(CliGitTest, FactoryServesRepositoriesOnly) {
  const QString repo = home.repo("repo");
  QDir().mkpath(repo + "/sub");
  QDir().mkpath(home.path("plain"));
  auto inside = run(GitCli::forWorkspace(std::make_shared<IoFs>(repo + "/sub"), context));
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->label(), "git");
  EXPECT_FALSE(inside->commitPublishes());
  EXPECT_EQ(static_cast<CliGit*>(inside.get())->root(), repo + "/sub");  // the workspace's, not git's top
  // A folder that is in no repository gives a null backend, not an error.
  EXPECT_FALSE(run(GitCli::forWorkspace(std::make_shared<IoFs>(home.path("plain")), context)));
}

// A workspace below the top level: git names files from the top, the
// workspace by its own names, and nothing outside it is touched.
TEST_F(CliGitTest, AFolderBelowTheTopLevelWorksByItsOwnNames) {
  const QString repo = home.repo("repo");
  write(repo, "sub/a.txt", "a1\n");
  write(repo, "sub/gone.txt", "g\n");
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "sub"});
  write(repo, "sub/a.txt", "a2\n");
  write(repo, "sub/new.txt", "n\n");
  // This file is tracked but lies above the workspace. It is changed on purpose: the status must
  // leave it out and the commit must not take it.
  write(repo, "file.txt", "outside\n");
  const auto backend = run(GitCli::forWorkspace(std::make_shared<IoFs>(repo + "/sub"), context));
  ASSERT_TRUE(backend);
  EXPECT_EQ(shape(run(backend->status())), (QStringList{"a.txt modified u", "new.txt untracked u"}));
  // The text comes from the last commit, not from the disk, where the file already holds "a2".
  EXPECT_EQ(run(backend->committedText("a.txt")), "a1\n");
  run(backend->discard({"new.txt"}));
  EXPECT_FALSE(QFile::exists(repo + "/sub/new.txt"));
  run(backend->commit("the folder's changes"));
  EXPECT_TRUE(run(backend->status()).changes.isEmpty());
  // The change outside the folder is neither committed nor staged.
  EXPECT_EQ(git(repo, {"status", "--porcelain"}), " M file.txt\n");
}

TEST_F(CliGitTest, StatusOfOddNames) {
  const QString repo = home.repo("repo");
  // Quotes, line feeds and tabs would break a reader that goes line by line, and " -> " looks like
  // the arrow git prints for a rename. Four of these names are never changed and must not show up
  // in the status.
  const QStringList odd = {"a b.txt",    "quo\"te.txt",     "new\nline.txt", QString::fromUtf8("été.txt"),
                           "x -> y.txt", "back\\slash.txt", "tab\there.txt"};
  for (const QString& name : odd) write(repo, name, "v1\n");
  write(repo, "gone.txt", "g\n");
  write(repo, "old name.txt", "rename me\n");
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "names"});
  write(repo, "a b.txt", "v2\n");      // modified, unstaged
  write(repo, "quo\"te.txt", "v2\n");  // modified, staged
  git(repo, {"add", "quo\"te.txt"});
  write(repo, "new\nline.txt", "v2\n");  // staged and changed again
  git(repo, {"add", "new\nline.txt"});
  // The index now holds "v2" and the disk "v3", so this file is expected twice, once staged and
  // once unstaged.
  write(repo, "new\nline.txt", "v3\n");
  QFile::remove(repo + "/gone.txt");  // deleted
  git(repo, {"mv", "old name.txt", "new -> name.txt"});
  write(repo, QString::fromUtf8("ünïcode new.txt"), "n\n");  // untracked
  write(repo, "added.txt", "a\n");
  git(repo, {"add", "added.txt"});
  // By default git sums up a new folder as "dir/". The backend has to name the file inside it, or
  // the user could not pick files one by one.
  write(repo, "dir/deep file.txt", "d\n");  // untracked inside a new folder

  CliGit backend(repo, context);
  const GitStatus s = run(backend.status());
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.upstream, std::nullopt);
  QStringList expected = {"a b.txt modified u",
                          "quo\"te.txt modified s",
                          "new\nline.txt modified s",
                          "new\nline.txt modified u",
                          "gone.txt deleted u",
                          "new -> name.txt renamed s",
                          QString::fromUtf8("ünïcode new.txt untracked u"),
                          "added.txt added s",
                          "dir/deep file.txt untracked u"};
  expected.sort();
  EXPECT_EQ(shape(s), expected);
}

TEST_F(CliGitTest, ConflictedAfterMerge) {
  const QString repo = home.repo("repo", "base\n");
  git(repo, {"checkout", "-q", "-b", "other"});
  write(repo, "file.txt", "theirs\n");
  git(repo, {"commit", "-qam", "theirs"});
  git(repo, {"checkout", "-q", "main"});
  write(repo, "file.txt", "ours\n");
  git(repo, {"commit", "-qam", "ours"});
  // Both branches changed the same line since "base", so this merge stops with a conflict and the
  // command does not succeed. The conflict must then show as a single unstaged entry.
  git(repo, {"merge", "other"}, false);
  CliGit backend(repo, context);
  EXPECT_EQ(shape(run(backend.status())), QStringList{"file.txt conflicted u"});
}

TEST_F(CliGitTest, StageUnstageDiscard) {
  const QString repo = home.repo("repo");
  CliGit backend(repo, context);
  write(repo, "file.txt", "changed\n");
  write(repo, "new one.txt", "n\n");
  run(backend.stage({"file.txt", "new one.txt"}));
  EXPECT_EQ(shape(run(backend.status())), (QStringList{"file.txt modified s", "new one.txt added s"}));
  // Unstaging touches the index alone: the edit stays on disk, and the new file goes back to
  // untracked instead of being deleted.
  run(backend.unstage({"file.txt", "new one.txt"}));
  EXPECT_EQ(shape(run(backend.status())), (QStringList{"file.txt modified u", "new one.txt untracked u"}));
  EXPECT_EQ(readFile(repo + "/file.txt"), "changed\n");  // working change kept

  write(repo, "staged new.txt", "s\n");
  git(repo, {"add", "staged new.txt"});
  // One call covers three cases: a changed file returns to its committed text, an untracked file
  // is deleted, and a new file that was staged leaves both the index and the disk.
  run(backend.discard({"file.txt", "new one.txt", "staged new.txt"}));
  EXPECT_EQ(readFile(repo + "/file.txt"), "one\n");
  EXPECT_FALSE(QFile::exists(repo + "/new one.txt"));
  EXPECT_FALSE(QFile::exists(repo + "/staged new.txt"));  // restore removes a staged new file
  EXPECT_TRUE(run(backend.status()).changes.isEmpty());
}

// Names are files, never patterns: an operation on one name leaves the files
// that a glob or pathspec magic in it would also match as they were.
TEST_F(CliGitTest, PathsAreTakenLiterally) {
  struct Row {
    const char* what;
    QString target;
    QStringList neighbours;
  };
  // Read as a pattern, each target would match its neighbours too: "x?.txt" also fits "x1.txt" and
  // "x2.txt".
  const QList<Row> rows = {
      {"glob characters", "x?.txt", {"x1.txt", "x2.txt"}},
      {"brackets and a star", "y[12]*.txt", {"y1.txt", "y2a.txt"}},
      {"pathspec magic", ":(glob)z*", {"z1.txt", "zz.txt"}},
  };
  using Op = std::function<void(CliGit&, const QString&)>;
  const QList<std::pair<const char*, Op>> ops = {
      {"stage", [](CliGit& b, const QString& t) { run(b.stage({t})); }},
      {"unstage", [](CliGit& b, const QString& t) { run(b.unstage({t})); }},
      {"discard", [](CliGit& b, const QString& t) { run(b.discard({t})); }},
      {"commit only", [](CliGit& b, const QString& t) { run(b.commit("one", QStringList{t})); }},
  };
  int n = 0;
  for (const Row& row : rows) {
    for (const auto& [opName, op] : ops) {
      // Each of the 3 * 4 combinations gets its own repository, so no operation sees what an
      // earlier one left behind.
      const QString repo = home.repo(QStringLiteral("repo%1").arg(n++));
      // Not QDir::filePath: Qt reads a name that starts with ":" as a resource.
      const auto put = [&](const QString& name, const QByteArray& bytes) {
        ASSERT_TRUE(testing_support::writeFile(repo + '/' + name, bytes));
      };
      for (const QString& name : row.neighbours + QStringList{row.target}) put(name, "v1\n");
      git(repo, {"add", "-A"});
      git(repo, {"commit", "-q", "-m", "names"});
      // The neighbours are changed as well. If they were clean, an operation that wrongly reached
      // them would leave no trace in the status.
      for (const QString& name : row.neighbours + QStringList{row.target}) put(name, "v2\n");
      const QString op_ = opName;
      // Unstaging needs something staged. With all files in the index, the neighbours must stay
      // staged while the target alone comes out.
      if (op_ == "unstage") git(repo, {"add", "-A"});
      CliGit backend(repo, context);
      op(backend, row.target);

      const char* untouched = op_ == "unstage" ? "modified s" : "modified u";
      QStringList expected;
      for (const QString& name : row.neighbours) expected << name + ' ' + untouched;
      // After a discard or a commit the target has no entry at all, so only staging and unstaging
      // add one here.
      if (op_ == "stage") expected << row.target + " modified s";
      if (op_ == "unstage") expected << row.target + " modified u";
      expected.sort();
      EXPECT_EQ(shape(run(backend.status())), expected) << row.what << ", " << opName;
      const QByteArray target = testing_support::readFile(repo + '/' + row.target);
      EXPECT_EQ(target, op_ == "discard" ? "v1\n" : "v2\n") << row.what << ", " << opName;
    }
  }
}

TEST_F(CliGitTest, DiscardingAnUntrackedNameWithAColonDeletesThatFile) {
  const QString repo = home.repo("repo");
  ASSERT_TRUE(testing_support::writeFile(repo + "/:(glob)u*", "u\n"));
  ASSERT_TRUE(testing_support::writeFile(repo + "/u1.txt", "u\n"));
  CliGit backend(repo, context);
  // As pathspec magic this name would match "u1.txt" too, so that file must still be there
  // afterwards.
  run(backend.discard({":(glob)u*"}));
  EXPECT_EQ(shape(run(backend.status())), QStringList{"u1.txt untracked u"});
}

// Two names that show alike ("bad\xff" and "bad" U+FFFD) stay two files, and
// a name that is not UTF-8 can be staged, committed and discarded.
TEST_F(CliGitTest, NamesThatAreNotUtf8KeepTheirBytes) {
  const QString repo = home.repo("repo");
  // The bytes ef bf bd are U+FFFD, the character that decoders put in place of an invalid byte.
  // Decoded that way, the first two names would become the same text.
  const QByteArray bad = "bad\xff.txt", lookalike = "bad\xef\xbf\xbd.txt", untracked = "un\xfe.txt";
  putBytes(repo, bad, "v1\n");
  putBytes(repo, lookalike, "v1\n");
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "names"});
  putBytes(repo, bad, "v2\n");
  putBytes(repo, lookalike, "v2\n");
  putBytes(repo, untracked, "u\n");
  CliGit backend(repo, context);
  // Reads a fresh status on each call, so the entry passed to an operation describes the file as
  // it is now. If nothing matches, the failure is recorded and an empty change returned, and the
  // test goes on.
  const auto entry = [&](const QByteArray& name, bool staged = false) {
    for (const GitChange& c : run(backend.status()).changes)
      if (c.pathBytes() == name && c.staged == staged) return c;
    ADD_FAILURE() << "no entry for " << name.toStdString();
    return GitChange{};
  };
  // The paths hold the bytes too (core/file_names.h): the two names stay two
  // paths, and a path names its file in the operations on text.
  const GitChange shown = entry(bad);
  EXPECT_EQ(shown.path, nameFromBytes(bad));
  EXPECT_NE(shown.path, entry(lookalike).path);
  EXPECT_EQ(run(backend.committedText(shown.path)), "v1\n");
  QList<QByteArray> all{bad + " modified u", lookalike + " modified u", untracked + " untracked u"};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(byteShape(run(backend.status())), all);

  EXPECT_EQ(run(backend.committedTextOf(entry(bad))), "v1\n");
  run(backend.discardChanges({entry(bad)}));
  EXPECT_EQ(getBytes(repo, bad), "v1\n");
  // Had the two names been mixed up, the discard would have put this file back to "v1" as well.
  EXPECT_EQ(getBytes(repo, lookalike), "v2\n");

  run(backend.stageChanges({entry(untracked)}));
  EXPECT_EQ(byteShape(run(backend.status())),
            (QList<QByteArray>{lookalike + " modified u", untracked + " added s"}));
  // The file is staged by now, so its entry has to be looked up as a staged one; the default would
  // find nothing.
  run(backend.unstageChanges({entry(untracked, true)}));
  EXPECT_EQ(byteShape(run(backend.status())),
            (QList<QByteArray>{lookalike + " modified u", untracked + " untracked u"}));

  run(backend.commitChanges("one", {entry(lookalike)}));
  EXPECT_EQ(byteShape(run(backend.status())), QList<QByteArray>{untracked + " untracked u"});
  run(backend.discardChanges({entry(untracked)}));
  EXPECT_EQ(getBytes(repo, untracked), std::nullopt);
  EXPECT_TRUE(run(backend.status()).changes.isEmpty());
}

TEST_F(CliGitTest, UnstageWithoutCommits) {
  const QString dir = home.path("empty");
  QDir().mkpath(dir);
  git(dir, {"init", "-q"});
  write(dir, "a.txt", "a\n");
  CliGit backend(dir, context);
  run(backend.stage({"a.txt"}));
  EXPECT_EQ(shape(run(backend.status())), QStringList{"a.txt added s"});
  // Before the first commit there is no HEAD to restore the index from, so this is a case of its
  // own. The file must end up untracked, and the branch already has a name.
  run(backend.unstage({"a.txt"}));
  EXPECT_EQ(shape(run(backend.status())), QStringList{"a.txt untracked u"});
  EXPECT_EQ(run(backend.status()).branch, "main");
}

TEST_F(CliGitTest, CommitTakesStagedOrEverythingOrOnly) {
  const QString repo = home.repo("repo");
  CliGit backend(repo, context);
  write(repo, "file.txt", "two\n");
  write(repo, "b.txt", "b\n");
  run(backend.commit("all of it"));  // nothing staged: everything
  EXPECT_TRUE(run(backend.status()).changes.isEmpty());
  EXPECT_EQ(git(repo, {"log", "-1", "--format=%s|%an"}), "all of it|Test Person\n");

  write(repo, "file.txt", "three\n");
  write(repo, "b.txt", "b2\n");
  git(repo, {"add", "b.txt"});
  // Something is staged, so the commit takes just that and leaves the edit of "file.txt" in the
  // working tree.
  run(backend.commit("staged only"));
  EXPECT_EQ(shape(run(backend.status())), QStringList{"file.txt modified u"});

  write(repo, "c.txt", "c\n");
  git(repo, {"add", "c.txt"});
  // A list of names overrides the index: "file.txt" goes in although it was never staged, and
  // "c.txt" stays out although it was.
  run(backend.commit("just file", QStringList{"file.txt"}));
  EXPECT_EQ(git(repo, {"show", "--name-only", "--format=", "HEAD"}), "file.txt\n");
  EXPECT_EQ(shape(run(backend.status())), QStringList{"c.txt added s"});  // still staged

  // Commits the last open change, so the next commit finds nothing to do and has to fail.
  run(backend.commit("c"));
  EXPECT_NE(failure(backend.commit("nothing")), "");  // git's own words
  EXPECT_EQ(run(backend.committedText("file.txt")), "three\n");
  // A file that was never committed gives no value, which is distinct from the empty text of an
  // empty file.
  EXPECT_EQ(run(backend.committedText("missing.txt")), std::nullopt);
}

TEST_F(CliGitTest, IdentityComesFromGitThenGitHubElseFails) {
  GitHome bare(false);  // no identity in this configuration
  const QString repo = bare.repo("repo");
  CliGit backend(repo, context);
  write(repo, "file.txt", "two\n");
  EXPECT_EQ(failure(backend.commit("x")),
            "Set your name and email for git (git config --global user.name and user.email), or sign in to "
            "GitHub.");
  // The backend already exists, but it reaches the account through the pointer in the context, so
  // signing in now is enough. The failed commit left the edit in place, so the next try has
  // something to commit.
  account.token_ = "tok";
  account.name_ = "Octo Cat";
  account.email_ = "42+octo@users.noreply.github.com";
  run(backend.commit("signed"));
  EXPECT_EQ(git(repo, {"log", "-1", "--format=%an <%ae>"}), "Octo Cat <42+octo@users.noreply.github.com>\n");
}

TEST_F(CliGitTest, BranchesCheckoutAndCreate) {
  const QString repo = home.repo("repo");
  CliGit backend(repo, context);
  // Creating a branch also switches to it, as the next status shows; the commit below therefore
  // lands on "feature/x" and leaves main alone.
  run(backend.createBranch("feature/x"));
  EXPECT_EQ(run(backend.status()).branch, "feature/x");
  write(repo, "file.txt", "feature\n");
  run(backend.commit("f"));
  run(backend.checkout("main"));
  EXPECT_EQ(readFile(repo + "/file.txt"), "one\n");
  EXPECT_EQ(run(backend.branches()), (QStringList{"feature/x", "main"}));
  git(repo, {"checkout", "-q", "--detach", "HEAD"});
  // With a detached HEAD, git puts a line of its own before the branches, so the two names become
  // three entries.
  const QStringList detached = run(backend.branches());
  ASSERT_EQ(detached.size(), 3);
  EXPECT_TRUE(detached[0].startsWith("(HEAD detached")) << detached[0].toStdString();
  EXPECT_NE(failure(backend.checkout("no-such-branch")), "");
}

TEST_F(CliGitTest, PushAndPullThroughABareRemote) {
  // A bare repository has no checked-out files. Git by default refuses a push to the branch that
  // is checked out in an ordinary one.
  const QString remote = home.path("remote.git");
  git(home.path(""), {"init", "-q", "--bare", remote});
  const QString mine = home.repo("mine");
  git(mine, {"remote", "add", "origin", remote});
  CliGit backend(mine, context);
  EXPECT_NE(failure(backend.pull()), "");  // no upstream yet: git says so

  run(backend.push());  // sets the upstream
  GitStatus s = run(backend.status());
  EXPECT_EQ(s.upstream, "origin/main");

  // A second clone plays the other person, whose pushes the first repository learns about only
  // when it pulls.
  const QString theirs = home.path("theirs");
  git(home.path(""), {"clone", "-q", remote, theirs});
  write(theirs, "file.txt", "from them\n");
  git(theirs, {"commit", "-qam", "theirs"});
  git(theirs, {"push", "-q"});

  EXPECT_EQ(run(backend.pull()), "Pulled the latest changes.");
  EXPECT_EQ(readFile(mine + "/file.txt"), "from them\n");
  EXPECT_EQ(run(backend.pull()), "Already up to date.");

  // They push again; our own commit is then rejected until we pull.
  write(theirs, "file.txt", "again\n");
  git(theirs, {"commit", "-qam", "again"});
  git(theirs, {"push", "-q"});
  write(mine, "other.txt", "mine\n");
  // Both sides now have a commit that the other lacks, so the push is no fast-forward and the
  // remote refuses it.
  run(backend.commit("mine"));
  const QString rejected = failure(backend.push());
  EXPECT_TRUE(rejected.contains("rejected")) << rejected.toStdString();
  // Ahead is counted against origin/main as last seen. The refused push did not move it, so our
  // one commit is still waiting.
  EXPECT_EQ(run(backend.status()).ahead, 1);
}

TEST_F(CliGitTest, ErrorsCarryGitsWords) {
  QDir().mkpath(home.path("plain"));
  // Built directly, without the factory that would have turned this folder down, so the error
  // comes from git itself when the status is read.
  CliGit notRepo(home.path("plain"), context);
  const QString message = failure(notRepo.status());
  EXPECT_TRUE(message.contains("not a git repository")) << message.toStdString();

  const QString repo = home.repo("repo");
  CliGit backend(repo, context);
  QDir().mkpath(home.path("nobin"));
  // An empty folder as the whole PATH means git can't be found. The repository has to be made
  // before this line, since that takes git too.
  testing_support::ScopedEnv noGit("PATH", home.path("nobin").toUtf8());
  const QString missing = failure(backend.status());
  EXPECT_TRUE(missing.startsWith("Couldn't start git: ")) << missing.toStdString();
  EXPECT_TRUE(missing.endsWith("Is it installed and on your PATH?")) << missing.toStdString();
}

// Opening a folder and reading its status must not run what the repository's
// own configuration names as its file-system monitor.
TEST_F(CliGitTest, AutomaticRunsStartNoMonitorProgram) {
  const QString repo = home.repo("repo");
  const QString marker = home.path("monitor-ran");
  const QString script = home.path("monitor.sh");
  // The script leaves a file behind when it runs, which is the one sign the test looks for. It
  // needs the owner's execute permission below, or git could not start it at all.
  write(home.path(""), "monitor.sh", "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  git(repo, {"config", "core.fsmonitor", script});

  auto backend = run(GitCli::forWorkspace(std::make_shared<IoFs>(repo), context));
  ASSERT_TRUE(backend);
  run(backend->status());
  EXPECT_FALSE(QFile::exists(marker));
  // The cross-check: plain git does start the script, so its absence above is due to the backend
  // and not to a broken setup. It has to come last, because it creates the marker.
  git(repo, {"status"}, false);  // git on its own runs it
  EXPECT_TRUE(QFile::exists(marker));
}

TEST(GitEnv, TokenOnlyAsHeaderForTheWebHost) {
  TestAccount account;
  const EnvVars signedOut = gitEnv(GitContext{&account});
  // Signed out, the one setting keeps git from asking for a password on a terminal, so it fails
  // instead of waiting for an answer.
  EXPECT_EQ(signedOut, (EnvVars{{"GIT_TERMINAL_PROMPT", "0"}}));
  account.token_ = "t0k";
  const EnvVars env = gitEnv(GitContext{&account});
  // The prompt setting plus three variables, through which git takes a count, a key and a value as
  // configuration. The key carries the host's address, so git sends the header to that host alone.
  ASSERT_EQ(env.size(), 4);
  EXPECT_EQ(env[1], (QPair<QString, QString>("GIT_CONFIG_COUNT", "1")));
  EXPECT_EQ(env[2], (QPair<QString, QString>("GIT_CONFIG_KEY_0", "http.https://github.com/.extraheader")));
  // Basic authentication is the Base64 form of "user:password", here with "x-access-token" as the
  // user and the token as the password.
  EXPECT_EQ(env[3].second, "AUTHORIZATION: basic " + QByteArray("x-access-token:t0k").toBase64());
}

TEST_F(CliGitTest, CloneSendsTheTokenToTheWebHostOnly) {
  // Each request is answered with 404, so the clone fails, but the server has recorded the headers
  // by then.
  testing_support::HttpServer server(
      [](const testing_support::HttpRequest&, testing_support::HttpResponse& r) { r.status = 404; });
  const GitHubHosts saved = GitHubHosts::current();
  GitHubHosts hosts = saved;
  // The local server has to be set as the web host before the clone starts, since the header is
  // meant for that host only.
  hosts.web = server.baseUrl();
  GitHubHosts::set(hosts);
  account.token_ = "secret-token";
  const QString dest = home.path("clone");
  const QString error = failure(clone(server.baseUrl() + "/o/r.git", dest, context, std::nullopt));
  // The hosts are shared by the whole process, so they are put back before the first check, where
  // no failed ASSERT can skip it.
  GitHubHosts::set(saved);
  EXPECT_NE(error, "");
  EXPECT_FALSE(error.contains("secret-token"));
  ASSERT_FALSE(server.requests().isEmpty());
  // The very first request already carries the header, so git did not have to be refused once
  // before sending it.
  EXPECT_EQ(server.requests()[0].headers.value("authorization"),
            "basic " + QByteArray("x-access-token:secret-token").toBase64());
}

}  // namespace
