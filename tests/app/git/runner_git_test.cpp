// Git on a runner behind the relay, run for real: the runner's sh and git
// work in a clone of a bare origin, while the workspace here is a scratch
// workspace or a folder.
#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

#include <QJsonObject>

#include <QFileInfo>

#include <QDateTime>

#include "core/credentials.h"
#include "core/log.h"
#include "git/runner_git.h"
#include "git_test_support.h"
#include "remote/runner_service.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/fake_relay.h"
#include "support/stores/memory_store.h"
#include "workspace/fs.h"
#include "workspace/fs_io.h"

using git_test::git;
using testing_support::run;

namespace {

// An account that is signed in from the start. Its address stays empty until the fixture fills in
// the relay's, which is known only once the relay exists.
class RelayAccount : public AccountService {
 public:
  AccountStatus status() const override { return AccountStatus::signedIn; }
  QString serviceUrl() const override { return url; }
  QString url;
};

// A runner service whose selection the test sets.
class ChosenRunner : public RunnerService {
 public:
  using RunnerService::RunnerService;
  std::optional<RunnerInfo> selected() const override { return chosen; }
  std::optional<RunnerInfo> chosen;
};

// Builds a seed repository, a bare origin cloned from it, and a workspace with the same two files,
// then points the process-wide hooks of RunnerGit and GitHubHosts at them. Those hooks are shared,
// so only one of these can be in use at a time.
struct RunnerRepo {
  git_test::GitHome home;
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  RelayAccount account;
  testing_support::FakeRelay relay;
  ChosenRunner runners{account, settings};
  git_test::TestAccount github;
  // This and the probe below are read while the members are built, before the constructor body
  // replaces both, so the destructor has the real values to put back.
  GitHubHosts saved = GitHubHosts::current();
  std::function<QCoro::Task<bool>()> savedProbe = RunnerGit::localGit();
  QString seed;
  QString origin;
  std::shared_ptr<WorkspaceFs> fs;
  QString workspace = QStringLiteral("ws");

  explicit RunnerRepo(bool folder = false) {
    // The log is shared by the whole process. Cleared here, it can't hand a test a warning that an
    // earlier one caused.
    AppLog::instance().clear();
    account.url = relay.baseUrl();
    seed = home.repo("seed", "one\n");
    git_test::write(seed, "dir/b.txt", "bee\n");
    git(seed, {"add", "-A"});
    git(seed, {"commit", "-q", "-m", "second"});
    QDir().mkpath(home.path("origins/owner"));
    // The folders follow the shape of a web address, root/owner/name.git, so the RepoRef
    // owner/name recorded below leads to this clone.
    origin = home.path("origins/owner/name.git");
    git(home.path("origins/owner"), {"clone", "-q", "--bare", seed, origin});
    // Only the web address changes; the API and raw hosts are kept as they were.
    GitHubHosts::set(GitHubHosts{"file://" + home.path("origins"), saved.api, saved.raw});
    RunnerInfo box;
    box.id = "r1";
    box.name = "box";
    box.online = true;
    // Decides whether the GitHub token may go to the runner; one test turns it off.
    box.isOwner = true;
    runners.chosen = box;
    RunnerGit::sharedRunners() = &runners;
    // Reads the member at the time of the call, so a test can change workspace after construction
    // and before backend().
    RunnerGit::workspaceName() = [this] { return std::optional<QString>(workspace); };
    // Answers that this device has no git, whatever the machine running the tests has installed.
    RunnerGit::localGit() = []() -> QCoro::Task<bool> { co_return false; };
    // The folder is for tests that need real files, with links, file times or bytes that aren't
    // text. Either kind starts out equal to the origin's main, so a first status finds no changes.
    if (folder) {
      QDir().mkpath(home.path("local"));
      git_test::write(home.path("local"), "file.txt", "one\n");
      git_test::write(home.path("local"), "dir/b.txt", "bee\n");
      fs = std::make_shared<IoFs>(home.path("local"));
    } else {
      auto scratch = run(MemoryFs::openIn("scratch", std::make_shared<MemoryStore>(), false));
      QList<QPair<QString, QString>> files{{"/file.txt", "one\n"}, {"/dir/b.txt", "bee\n"}};
      run(scratch->putAll(files));
      fs = scratch;
    }
    // This record, saved under the workspace's id, is what says which repository to clone. A
    // workspace without one gets no backend.
    SyncState state;
    state.repo = RepoRef{"owner", "name", std::nullopt};
    state.branch = "main";
    run(state.save(fs->id()));
  }
  // The hooks hold pointers into this object, so they have to be reset before its members go.
  ~RunnerRepo() {
    GitHubHosts::set(saved);
    RunnerGit::sharedRunners() = nullptr;
    RunnerGit::workspaceName() = {};
    RunnerGit::localGit() = savedProbe;
    // Lets work that is still queued finish while the relay, account and runners exist; members
    // are destroyed only after this body.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  std::shared_ptr<GitBackend> backend() { return run(RunnerGit::forWorkspace(fs, GitContext{&github})); }
  // The runner's copy, a real folder on this machine, so tests can look at both sides.
  QString there() const { return relay.workspaceFolder(workspace); }
  QString local(const QString& path) { return run(fs->readText(fs->paths().join(fs->root(), path))); }
  bool localHas(const QString& path) { return run(fs->exists(fs->paths().join(fs->root(), path))); }
  void put(const QString& path, const QString& text) { run(fs->writeText(fs->paths().join(fs->root(), path), text)); }
  // The argument lists of the runs sent so far, each joined by blanks.
  QStringList commands() const {
    QStringList out;
    for (const QJsonObject& open : relay.framesOf("open")) {
      QStringList args;
      for (const QJsonValue& a : open.value("spec").toObject().value("args").toArray()) args.append(a.toString());
      // The first three arguments come before git's own, so what is left reads like "push -q -u
      // origin HEAD".
      out.append(args.mid(3).join(' '));
    }
    return out;
  }
  // Adds a commit to the origin from another clone.
  void pushToOrigin(const QString& path, const QByteArray& bytes) {
    const QString other = home.path("other");
    // Cloned once and then reused without fetching. After a test has moved the origin's main by
    // another way, git would refuse the push below.
    if (!QDir(other).exists()) git(home.path(""), {"clone", "-q", origin, other});
    git_test::write(other, path, bytes);
    git(other, {"add", "-A"});
    git(other, {"commit", "-q", "-m", "upstream"});
    // Names main outright, so the push doesn't depend on the branch the clone has checked out.
    git(other, {"push", "-q", "origin", "HEAD:main"});
  }
};

bool has(const GitStatus& s, const QString& path, ChangeKind kind) {
  for (const GitChange& c : s.changes)
    if (c.path == path && c.kind == kind) return true;
  return false;
}

}  // namespace

TEST(RunnerGit, ServesOnlyWhereItCanCloneOnAnOnlineRunner) {
  RunnerRepo r;
  auto plain = run(MemoryFs::openIn("bare", std::make_shared<MemoryStore>(), false));
  EXPECT_FALSE(run(RunnerGit::forWorkspace(plain, GitContext{&r.github})));  // no clone, no record
  // The record and the runner are there, so being offline is the only reason left for no backend.
  r.runners.chosen->online = false;
  EXPECT_FALSE(r.backend());
  r.runners.chosen->online = true;
  r.workspace.clear();
  // An empty string would still count as a name given, so the hook is replaced by one that gives
  // none.
  RunnerGit::workspaceName() = [] { return std::optional<QString>(); };
  EXPECT_FALSE(r.backend());
}

TEST(RunnerGit, ClonesTheRecordedRepositoryAndMirrorsTheWorkspaceBeforeStatus) {
  RunnerRepo r;
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->label(), "git on box");
  GitStatus s = run(backend->status());
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_TRUE(s.changes.isEmpty());
  // These changes are made only on this side. The status below can see them only if they reach the
  // runner before git looks.
  run(r.fs->delete_("/file.txt"));
  r.put("dir/b.txt", "changed\n");
  r.put("new.txt", "fresh\n");
  s = run(backend->status());
  EXPECT_TRUE(has(s, "file.txt", ChangeKind::deleted));
  EXPECT_TRUE(has(s, "dir/b.txt", ChangeKind::modified));
  EXPECT_TRUE(has(s, "new.txt", ChangeKind::untracked));
  // Looks at the runner's folder itself: the deletion has to be carried out there, not just
  // reported.
  EXPECT_FALSE(QFile::exists(r.there() + "/file.txt"));
  EXPECT_EQ(testing_support::readFile(r.there() + "/dir/b.txt"), "changed\n");
}

// The files each run sent to the runner, by run.
QList<QStringList> sentFiles(const RunnerRepo& r) {
  QList<QStringList> out;
  for (const QJsonObject& open : r.relay.framesOf("open"))
    out.append(open.value("spec").toObject().value("files").toObject().keys());
  return out;
}

TEST(RunnerGit, AMirroredChangeIsNotSentAgainAndOneMadeInTheSameInstantIsStillSeen) {
  RunnerRepo r(true);
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  // The first status clones and sets what later ones compare against, so the next run has a single
  // change to send.
  run(backend->status());
  r.put("dir/b.txt", "changed\n");
  run(backend->status());
  // Changed files travel inside a run's own spec, so the last run shows what this status sent.
  EXPECT_EQ(sentFiles(r).last(), QStringList{"dir/b.txt"});
  // The runner's copy is changed and not in its index: its listing hashes it.
  run(backend->status());
  EXPECT_EQ(sentFiles(r).last(), QStringList{});

  // Written just before a walk, then again at the same size and time of change: only the
  // walk's own clock tells the two apart.
  const QString path = r.home.path("local") + "/dir/b.txt";
  // An ASSERT in a lambda leaves only the lambda: a failed stamp marks the test as failed but the
  // lines after the call still run.
  const auto stamp = [&](const QDateTime& at) {
    QFile f(path);
    // Setting a file's time needs an open file, and read-only leaves the content alone.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_TRUE(f.setFileTime(at, QFileDevice::FileModificationTime));
  };
  // Taken once and used for both stamps, so the two versions carry the very same time.
  const QDateTime at = QDateTime::currentDateTime();
  stamp(at);
  run(backend->status());
  // Eight bytes like "changed\n" before it, so the size gives nothing away either.
  r.put("dir/b.txt", "chanGed\n");
  stamp(at);
  run(backend->status());
  EXPECT_EQ(testing_support::readFile(r.there() + "/dir/b.txt"), "chanGed\n");
}

TEST(RunnerGit, ALocalFileThatIsNotTextStaysHere) {
  RunnerRepo r(true);
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  // The length is given because the zero byte would otherwise end the text early. 0xff can't occur
  // in UTF-8, so this isn't text.
  git_test::write(r.home.path("local"), "file.txt", QByteArray("\xff\xfe\x00x", 4));
  const GitStatus s = run(backend->status());
  // The runner still holds the cloned text, so git there has nothing to report although the two
  // sides differ.
  EXPECT_TRUE(s.changes.isEmpty());
  EXPECT_EQ(testing_support::readFile(r.there() + "/file.txt"), "one\n");
}

TEST(RunnerGit, StagesCommitsAndPushesANewBranchToTheOrigin) {
  RunnerRepo r;
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  run(backend->createBranch("feature"));
  r.put("new.txt", "fresh\n");
  run(backend->stage({"new.txt"}));
  EXPECT_TRUE(run(backend->status()).changes.first().staged);
  run(backend->commit("add new", std::nullopt));
  EXPECT_TRUE(run(backend->status()).changes.isEmpty());
  run(backend->push());
  // The new branch has no upstream yet, so the push has to set one with -u.
  EXPECT_TRUE(r.commands().contains("push -q -u origin HEAD"));
  // Read from the bare origin, which shows the commit got past the runner's clone.
  EXPECT_EQ(git(r.origin, {"show", "feature:new.txt"}), "fresh\n");
  EXPECT_EQ(run(backend->branches()), (QStringList{"feature", "main"}));
  EXPECT_EQ(run(backend->committedText("new.txt")), "fresh\n");
  // A file the commit lacks gives no value, which keeps it apart from an empty file.
  EXPECT_EQ(run(backend->committedText("missing.txt")), std::nullopt);
}

TEST(RunnerGit, UnstagingBeforeTheFirstCommitLeavesTheFileUntracked) {
  RunnerRepo r;
  // Set before backend() is called, so the repository prepared by hand in that folder is the one
  // used.
  r.workspace = "empty";
  QDir().mkpath(r.there());
  // An empty repository has no HEAD to take the index entry back from, so unstaging can't work the
  // way it does after a first commit.
  git(r.there(), {"init", "-q"});
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  run(backend->stage({"file.txt"}));
  EXPECT_TRUE(run(backend->status()).changes.first().staged);
  run(backend->unstage({"file.txt"}));
  EXPECT_TRUE(has(run(backend->status()), "file.txt", ChangeKind::untracked));
}

TEST(RunnerGit, DiscardDeletesANewFileOnBothSidesAndRestoresAChangedOne) {
  RunnerRepo r;
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  r.put("new.txt", "fresh\n");
  run(backend->discard({"new.txt"}));
  EXPECT_FALSE(r.localHas("new.txt"));
  EXPECT_FALSE(QFile::exists(r.there() + "/new.txt"));
  // Git has no committed version of a new file to restore, so discarding it must be a plain
  // delete.
  for (const QString& c : r.commands()) EXPECT_FALSE(c.startsWith("restore")) << c.toStdString();
  r.put("file.txt", "edited\n");
  run(backend->discard({"file.txt"}));
  // The committed text is in the runner's clone, so seeing it here means it was copied back after
  // the restore.
  EXPECT_EQ(r.local("file.txt"), "one\n");
  EXPECT_TRUE(run(backend->status()).changes.isEmpty());
}

TEST(RunnerGit, PullBringsTheOriginsChangesHere) {
  RunnerRepo r;
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  EXPECT_EQ(run(backend->pull()), "Already up to date.");
  r.pushToOrigin("dir/c.txt", "sea\n");
  EXPECT_EQ(run(backend->pull()), "Pulled the latest changes on box.");
  EXPECT_EQ(r.local("dir/c.txt"), "sea\n");
  const std::optional<SyncState> recorded = run(SyncState::load(r.fs->id()));
  ASSERT_TRUE(recorded);
  // The record has to move to the commit just pulled; rev-parse ends its output with a line break,
  // hence the trim.
  EXPECT_EQ(recorded->commit, QString::fromLatin1(git(r.origin, {"rev-parse", "main"}).trimmed()));
  EXPECT_TRUE(recorded->files.find("dir/c.txt"));
}

TEST(RunnerGit, TheGitHubTokenGoesOnlyToARunnerOfTheUsersOwn) {
  for (const bool owner : {true, false}) {
    SCOPED_TRACE(owner ? "own runner" : "shared runner");
    RunnerRepo r;
    r.github.token_ = "gh-secret";
    r.runners.chosen->isOwner = owner;
    auto backend = r.backend();
    ASSERT_TRUE(backend);
    run(backend->branches());
    const QJsonObject env = r.relay.framesOf("open").last().value("spec").toObject().value("env").toObject();
    // Keeps git from asking for a password on a runner where nobody could answer.
    EXPECT_EQ(env.value("GIT_TERMINAL_PROMPT").toString(), "0");
    // The token travels as git configuration in the environment, so a missing value here means
    // that it wasn't sent.
    EXPECT_EQ(env.contains("GIT_CONFIG_VALUE_0"), owner);
    if (owner) {
      // The key names the origin's address, so git adds the header only to requests that go there.
      EXPECT_EQ(env.value("GIT_CONFIG_KEY_0").toString(), "http.file://" + r.home.path("origins") + "/.extraheader");
      // Basic authorization is user:password in base64, with x-access-token as the user and the
      // token as the password.
      EXPECT_EQ(env.value("GIT_CONFIG_VALUE_0").toString(),
                "AUTHORIZATION: basic " + QString::fromLatin1(QByteArray("x-access-token:gh-secret").toBase64()));
    } else {
      const qsizetype before = r.relay.framesOf("open").size();
      EXPECT_EQ(testing_support::failure(backend->push()),
                "box is shared with you, so Velmora won't send it your GitHub sign-in. Push from a runner of your "
                "own, or pick This device.");
      // The same count as before the push: the refusal comes before anything is sent to the
      // runner.
      EXPECT_EQ(r.relay.framesOf("open").size(), before);
    }
  }
}

TEST(RunnerGit, ACommitWithoutAnIdentityTakesTheGitHubAuthorOrFails) {
  RunnerRepo r;
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  testing_support::ScopedEnv noIdentity;
  const QString bare = r.home.path("bare-config");
  // Sets a default branch and no user.name or user.email, which leaves git without a configured
  // author.
  git_test::write(r.home.path(""), "bare-config", "[init]\n\tdefaultBranch = main\n");
  // The runner's git runs on this machine and takes its environment from here, so this replaces
  // the global configuration it reads.
  noIdentity.set("GIT_CONFIG_GLOBAL", bare.toUtf8());
  r.put("file.txt", "two\n");
  EXPECT_EQ(testing_support::failure(backend->commit("x", std::nullopt)),
            "Sign in to GitHub so commits on box have your name.");
  // The failed commit must leave the edit in place, ready for the second try below.
  EXPECT_TRUE(has(run(backend->status()), "file.txt", ChangeKind::modified));
  r.github.token_ = "t";
  r.github.name_ = "Grace";
  r.github.email_ = "grace@example.com";
  run(backend->commit("x", std::nullopt));
  EXPECT_EQ(git(r.there(), {"log", "-1", "--format=%an <%ae>"}).trimmed(), "Grace <grace@example.com>");
}

// What the runner reports is not trusted: a copy-back of anything but a
// plain path inside the workspace writes nothing.
TEST(RunnerGit, AHostileListingAfterACommandWritesNothing) {
  struct Case {
    const char* what;
    QByteArray path;
    // The link row needs a real folder, because the workspace in memory can't hold a link on disk.
    bool folder;
  };
  const QList<Case> cases{
      {"a path out of the root", "../x", false},
      {"an absolute path", "/abs/x", false},
      {"a path into .git", ".git/hooks/post-checkout", false},
      {"a path through a link here", "lnk/evil.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunnerRepo r(c.folder);
    const QString outside = r.home.path("outside");
    QDir().mkpath(outside);
    // "lnk/evil.txt" looks like a plain relative path, but through this link it would land outside
    // the workspace.
    if (c.folder) QFile::link(outside, r.home.path("local/lnk"));
    auto backend = r.backend();
    ASSERT_TRUE(backend);
    int listings = 0;
    r.relay.canned = [&](const QJsonObject& job) -> std::optional<testing_support::FakeRelay::Canned> {
      // The second argument holds the shell script, and ls-files in it marks a listing. Giving no
      // value lets the relay run the job for real.
      if (!job.value("args").toArray().at(1).toString().contains("ls-files")) return std::nullopt;
      // The third listing is the one after the checkout.
      if (++listings != 3) return std::nullopt;
      // A listing has its paths first, then a // line, then the commit. The row's path is
      // therefore reported as a file to copy back.
      return testing_support::FakeRelay::Canned{c.path + "\n//\n" + QByteArray(40, 'a') + "\n", 0};
    };
    const QString error = testing_support::failure(backend->checkout("main"));
    EXPECT_TRUE(error.contains(QString::fromLatin1(c.path))) << error.toStdString();
    EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    EXPECT_FALSE(QFile::exists(r.home.path("x")));
    // The refusal must also leave the files already here as they were.
    EXPECT_EQ(r.local("file.txt"), "one\n");
    EXPECT_EQ(r.commands().filter("base64").size(), 0);
  }
}

TEST(RunnerGit, AnEmptyListingAfterACommandDeletesNothingHere) {
  RunnerRepo r;
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  int listings = 0;
  r.relay.canned = [&](const QJsonObject& job) -> std::optional<testing_support::FakeRelay::Canned> {
    // The count goes up only for listings, because || stops at the first true side; other jobs run
    // for real.
    if (!job.value("args").toArray().at(1).toString().contains("ls-files") || ++listings != 3) return std::nullopt;
    // No paths before the // line. Taken at its word this says the runner has no files left, and
    // copying that back would delete the whole workspace.
    return testing_support::FakeRelay::Canned{"//\n", 0};
  };
  run(backend->checkout("main"));
  EXPECT_EQ(r.local("file.txt"), "one\n");
  EXPECT_EQ(r.local("dir/b.txt"), "bee\n");
}

TEST(RunnerGit, ALocalFileThatDifferedFromTheRunnersIsKeptWhenAPullChangesIt) {
  RunnerRepo r(true);
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  r.pushToOrigin("data.bin", QByteArray("\xff\x01old", 5));
  // Brings bytes that aren't text into a folder workspace and makes them the version both sides
  // agree on.
  run(backend->pull());
  ASSERT_EQ(testing_support::readFile(r.home.path("local/data.bin")), QByteArray("\xff\x01old", 5));
  // Edited here; not text, so it never reaches the runner.
  git_test::write(r.home.path("local"), "data.bin", QByteArray("\xff\x02mine", 6));
  r.pushToOrigin("data.bin", QByteArray("\xff\x03theirs", 8));
  // A second file in the same pull shows that keeping data.bin doesn't stop the rest from
  // arriving.
  r.pushToOrigin("c.txt", "sea\n");
  run(backend->pull());
  EXPECT_EQ(testing_support::readFile(r.home.path("local/data.bin")), QByteArray("\xff\x02mine", 6));
  EXPECT_EQ(r.local("c.txt"), "sea\n");
  bool warned = false;
  for (const LogEntry& e : AppLog::instance().entries()) warned = warned || e.message.contains("data.bin");
  // The user's version is kept without an error, so the log is the one place that names the file
  // left behind.
  EXPECT_TRUE(warned);
}

TEST(RunnerGit, AScratchCopyBackWithAFileThatIsNotTextWritesNone) {
  RunnerRepo r;
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  r.pushToOrigin("a.txt", "text\n");
  // Sorts after a.txt, so writing files one by one would already have left a.txt here when this
  // one fails.
  r.pushToOrigin("z.bin", QByteArray("\xff\xfe", 2));
  EXPECT_FALSE(testing_support::failure(backend->pull()).isEmpty());
  EXPECT_FALSE(r.localHas("a.txt"));
  EXPECT_FALSE(r.localHas("z.bin"));
}

TEST(RunnerGit, OperationsOnOneRunnerWorkspaceRunOneAfterTheOther) {
  RunnerRepo r;
  auto backend = r.backend();
  ASSERT_TRUE(backend);
  const qsizetype before = r.commands().size();
  auto first = std::make_shared<testing_support::Outcome>();
  auto second = std::make_shared<testing_support::Outcome>();
  // Takes the backend as a parameter and captures nothing, so the coroutine keeps its own
  // reference for as long as it runs.
  auto statusTask = [](std::shared_ptr<GitBackend> b) -> QCoro::Task<void> { co_await b->status(); };
  auto branchesTask = [](std::shared_ptr<GitBackend> b) -> QCoro::Task<void> { co_await b->branches(); };
  // Both are started before either is waited for, which run() wouldn't allow as it finishes one
  // task first.
  testing_support::track(statusTask(backend), first);
  testing_support::track(branchesTask(backend), second);
  ASSERT_TRUE(testing_support::waitUntil([&] { return first->done && second->done; }));
  const QStringList ran = r.commands().mid(before);
  ASSERT_FALSE(ran.isEmpty());
  // Branches was asked for second, so its command must come last. If the two were mixed, a run of
  // the status could end the list instead.
  EXPECT_EQ(ran.last(), "branch --format=%(refname:short)") << ran.join(" | ").toStdString();
}
