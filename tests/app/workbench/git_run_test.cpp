// One git operation at a time, and what follows it: the toast, the tabs, the
// status. Real repositories with a bare one as the remote where the disk matters.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../git/git_test_support.h"
#include "asynckit/async.h"
#include "core/user_error.h"
#include "git/git_backend.h"
#include "git/git_cli.h"
#include "git/github.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace/fs_io.h"
#include "workspace_fixture.h"

using git_test::git;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// Counts status reads and runs; a run waits until the test lets it end.
class RecordingBackend : public FakeGitBackend {
 public:
  RecordingBackend() : FakeGitBackend("test") {}
  // Answers with an empty status, so a test can tell how often the model asked without needing a
  // repository.
  QCoro::Task<GitStatus> status() override {
    ++reads;
    co_return GitStatus();
  }
  int reads = 0;
};

struct Toasts {
  // The handler keeps a pointer to this object, so it must not be copied or moved while the model
  // can still post.
  explicit Toasts(AppState& app) {
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { texts << n.text(); });
  }
  QStringList texts;
};

TEST(GitRun, TheAnswerTheToastAndTheStatusRead) {
  struct Case {
    const char* what;
    bool backend;
    AppState::GitOperation operation;
    bool answer;
    QStringList toasts;
    int reads;  // status reads afterwards
  };
  // Builds an operation that ends at once with the given sentence. The text lives in the closure,
  // so the table of cases has to outlive the run.
  auto says = [](QString text) {
    return [text](std::shared_ptr<GitBackend>) -> QCoro::Task<std::optional<QString>> { co_return text; };
  };
  auto silent = [](std::shared_ptr<GitBackend>) -> QCoro::Task<std::optional<QString>> {
    co_return std::nullopt;
  };
  auto fails = [](std::shared_ptr<GitBackend>) -> QCoro::Task<std::optional<QString>> {
    // Suspends first, so the error arrives from a resumed coroutine and not during the call that
    // started it.
    co_await asynckit::nextLoopTurn();
    throw UserError("There's nothing to pull from.");
  };
  // A failed operation still leads to one status read, just as a successful one does. Without a
  // backend the answer is false with no toast and no read, so the sentence "ran" must not appear.
  const Case cases[] = {
      {"a sentence is toasted", true, says("Pulled 2 commits."), true, {"Pulled 2 commits."}, 1},
      {"no sentence, no toast", true, silent, true, {}, 1},
      {"a failure is toasted and answers false", true, fails, false, {"There's nothing to pull from."}, 1},
      {"without a backend nothing runs", false, says("ran"), false, {}, 0},
  };
  for (const Case& c : cases) {
    Workbench w;
    AppState& app = *w.app;
    Toasts toasts(app);
    // Created even for the case without a backend, so that its count of zero can still be checked.
    auto backend = std::make_shared<RecordingBackend>();
    if (c.backend) app.gitBackend = backend;
    EXPECT_EQ(run(app.gitRun(c.operation)), c.answer) << c.what;
    w.settledChanges();
    EXPECT_EQ(toasts.texts, c.toasts) << c.what;
    EXPECT_EQ(backend->reads, c.reads) << c.what;
    // The flag has to be cleared after a failure as well, or no later operation could start.
    EXPECT_FALSE(app.gitBusy) << c.what;
  }
}

TEST(GitRun, ASecondOperationWhileOneRunsIsRefused) {
  Workbench w;
  AppState& app = *w.app;
  app.gitBackend = std::make_shared<RecordingBackend>();
  // Holds the first operation open. Once completed it stays completed, so the last run at the end
  // passes the wait without another release.
  asynckit::SharedCompletion<void> release;
  int ran = 0;
  auto held = [&](std::shared_ptr<GitBackend>) -> QCoro::Task<std::optional<QString>> {
    ++ran;
    co_await release.wait();
    co_return std::nullopt;
  };
  // Empty until the first operation ends, which tells "still running" apart from an answer of
  // false.
  std::optional<bool> first;
  auto running = [&]() -> QCoro::Task<void> {
    QCoro::Task<bool> run = app.gitRun(held);
    first = co_await std::move(run);
  };
  // Detached so that the test can go on while the operation is suspended; running it to its end
  // here would block before the release.
  asynckit::detach(running(), "first");
  ASSERT_TRUE(waitUntil([&] { return ran == 1; }));
  EXPECT_TRUE(app.gitBusy);
  // Returns while the first is still held, so the second is turned away and not queued. A queued
  // one would wait for a release that comes only after this line.
  EXPECT_FALSE(run(app.gitRun(held)));
  EXPECT_EQ(ran, 1) << "the second runs nothing";
  release.complete();
  ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
  EXPECT_TRUE(*first);
  EXPECT_FALSE(app.gitBusy);
  EXPECT_TRUE(run(app.gitRun(held))) << "free again once the first is over";
}

// A working copy cloned from a bare remote, opened as the workspace with the
// git program as its backend.
struct ClonedRepo {
  // Comes first because the paths below are built from it, and members are initialised in the
  // order they are declared.
  git_test::GitHome home;
  QString remote = home.path("remote.git");
  QString work = home.path("work");
  QString other = home.path("other");
  Workbench w;
  AppState& app = *w.app;

  // The seed goes into a bare remote, and two working copies are cloned from that. A commit pushed
  // from the second copy puts the first one behind, as a colleague's push would.
  ClonedRepo() {
    const QString seed = home.repo("seed");
    git_test::write(seed, "gone.txt", "gone\n");
    git_test::write(seed, "kept.txt", "kept\n");
    git(seed, {"add", "-A"});
    git(seed, {"commit", "-q", "-m", "more"});
    git(home.path(""), {"clone", "-q", "--bare", seed, remote});
    git(home.path(""), {"clone", "-q", remote, work});
    git(home.path(""), {"clone", "-q", remote, other});
  }
  // A separate call from the constructor, where ASSERT macros can't be used. It also lets a test
  // change the repositories before the workspace opens.
  void open() {
    run(app.openWorkspace(std::make_shared<IoFs>(work)));
    // The fake lookup answers first; the git program takes its place.
    ASSERT_TRUE(waitUntil([&] { return app.gitBackend != nullptr; }));
    app.gitBackend = run(GitCli::forWorkspace(app.fs, GitContext{}));
    ASSERT_NE(app.gitBackend, nullptr);
  }
  // Null when the file has no open tab, which is how the tests see that a tab was closed.
  FileTab* tab(const QString& name) { return dynamic_cast<FileTab*>(app.tabById("file:" + work + "/" + name)); }
};

TEST(GitRun, AfterAPullCleanTabsFollowTheDiskAndDirtyOnesStay) {
  ClonedRepo r;
  // Upstream: gone.txt and file.txt are removed, kept.txt changes.
  git(r.other, {"rm", "-q", "gone.txt", "file.txt"});
  git_test::write(r.other, "kept.txt", "kept, changed upstream\n");
  git(r.other, {"commit", "-q", "-am", "upstream"});
  git(r.other, {"push", "-q"});
  // Opened after the push, but the working copy hasn't fetched yet, so the tabs below still show
  // the old files.
  r.open();
  for (const char* name : {"gone.txt", "kept.txt", "file.txt"}) run(r.app.openFile(r.work + "/" + name));
  r.tab("file.txt")->controller->replace(0, 0, "typed ", EditKind::Typing);
  // Whether a tab is dirty decides its fate after the pull, so the edit has to be registered
  // before the pull starts.
  ASSERT_TRUE(waitUntil([&] { return r.tab("file.txt")->dirty(); }));

  auto pull = [](std::shared_ptr<GitBackend> git) -> QCoro::Task<std::optional<QString>> {
    co_return co_await git->pull();
  };
  ASSERT_TRUE(run(r.app.gitRun(pull)));
  struct Row {
    const char* what;
    const char* name;
    bool open;
    QString text;
  };
  // The seed's file.txt holds "one\n", so typing "typed " at the start gives "typed one\n", a text
  // that survives although the pull removes the file.
  const Row rows[] = {
      {"a clean tab of a deleted file closes", "gone.txt", false, {}},
      {"a clean tab takes the new text", "kept.txt", true, "kept, changed upstream\n"},
      {"a dirty tab of a deleted file stays as typed", "file.txt", true, "typed one\n"},
  };
  for (const Row& row : rows) {
    FileTab* tab = r.tab(row.name);
    EXPECT_EQ(tab != nullptr, row.open) << row.what;
    // The check above doesn't stop the test when it fails, so the pointer is tested again before
    // it is used.
    if (tab && row.open) {
      EXPECT_EQ(tab->controller->text(), row.text) << row.what;
    }
  }
  // The test never refreshes the status itself, so the value read here comes from the refresh that
  // follows an operation.
  ASSERT_TRUE(r.app.gitStatus);
  EXPECT_EQ(r.app.gitStatus->behind, 0);
}

TEST(GitRun, CommitAndPushReachTheRemoteAndTheStatusFollows) {
  ClonedRepo r;
  r.open();
  git_test::write(r.work, "new.txt", "new\n");
  auto commit = [](std::shared_ptr<GitBackend> git) -> QCoro::Task<std::optional<QString>> {
    co_await git->commit("add new");
    co_return std::nullopt;
  };
  ASSERT_TRUE(run(r.app.gitRun(commit)));
  ASSERT_TRUE(r.app.gitStatus);
  // The commit exists only locally, so the branch is one ahead. The new file was untracked before,
  // and the empty change list below shows that the commit took it in.
  EXPECT_EQ(r.app.gitStatus->ahead, 1);
  EXPECT_TRUE(r.app.gitStatus->changes.isEmpty());
  auto push = [](std::shared_ptr<GitBackend> git) -> QCoro::Task<std::optional<QString>> {
    co_await git->push();
    co_return std::nullopt;
  };
  ASSERT_TRUE(run(r.app.gitRun(push)));
  EXPECT_EQ(r.app.gitStatus->ahead, 0);
  // Asks the bare repository itself, so the check doesn't rest on what the working copy believes
  // about its remote.
  EXPECT_EQ(git(r.remote, {"log", "-1", "--format=%s", "main"}).trimmed(), "add new");
}

// Clones go to a loopback-free address: the GitHub web host pointed at a folder of bare repositories.
struct CloneHosts {
  git_test::GitHome home;
  QString hosted = home.path("hosted");
  // Taken before the constructor body changes the hosts, and put back by the destructor, so later
  // tests see the earlier hosts.
  GitHubHosts saved = GitHubHosts::current();
  CloneHosts() {
    GitHubHosts hosts = saved;
    // With this web host, owner/app leads to the bare repository hosted/owner/app.git, and the
    // clone runs without a network.
    hosts.web = "file://" + hosted;
    GitHubHosts::set(hosts);
    QDir().mkpath(hosted + "/owner");
    const QString seed = home.repo("seed");
    // Made before the bare clone, so the hosted repository has a second branch to check out.
    git(seed, {"branch", "side"});
    git(home.path(""), {"clone", "-q", "--bare", seed, hosted + "/owner/app.git"});
  }
  ~CloneHosts() { GitHubHosts::set(saved); }
};

TEST(CloneRepo, IntoTheFirstFreeFolderThenOpened) {
  struct Case {
    const char* what;
    QStringList present;
    RepoRef repo;
    bool answer;
    QString folder;  // the workspace after it, relative to the parent
    QString branch;
    QString toast;
  };
  // The folder takes the first free name, so with app and app-2 present it is app-3. For the
  // refused clone only the start of the toast is given, because git's own words follow it.
  const Case cases[] = {
      {"beside app and app-2 it is app-3", {"app", "app-2"}, {"owner", "app", std::nullopt}, true, "app-3", "main", {}},
      {"a named branch is checked out", {}, {"owner", "app", "side"}, true, "app", "side", {}},
      {"git's refusal is toasted", {}, {"owner", "missing", std::nullopt}, false, {}, {},
       "Couldn't clone owner/missing: "},
  };
  for (const Case& c : cases) {
    CloneHosts hosts;
    Workbench w;
    AppState& app = *w.app;
    Toasts toasts(app);
    const QString parent = hosts.home.path("projects");
    for (const QString& name : c.present) QDir().mkpath(parent + "/" + name);
    // Needed for the cases with nothing present, where the loop above creates no parent folder.
    QDir().mkpath(parent);
    EXPECT_EQ(run(app.cloneRepo(c.repo, {}, parent)), c.answer) << c.what;
    w.settledChanges();
    if (c.answer) {
      ASSERT_TRUE(app.fs) << c.what;
      EXPECT_EQ(app.fs->root(), parent + "/" + c.folder) << c.what;
      EXPECT_EQ(git(app.fs->root(), {"branch", "--show-current"}).trimmed(), c.branch) << c.what;
      EXPECT_TRUE(toasts.texts.isEmpty()) << c.what;
    } else {
      ASSERT_EQ(toasts.texts.size(), 1) << c.what;
      EXPECT_TRUE(toasts.texts[0].startsWith(c.toast)) << c.what << ": " << toasts.texts[0].toStdString();
      // A refused clone must not leave a folder behind, since the next attempt would then take a
      // numbered name.
      EXPECT_FALSE(QFileInfo::exists(parent + "/missing")) << c.what;
    }
  }
}

TEST(CloneRepo, TheCloneFolderSettingIsTheParentWhenNoneIsGiven) {
  CloneHosts hosts;
  Workbench w;
  AppState& app = *w.app;
  const QString parent = hosts.home.path("chosen");
  QDir().mkpath(parent);
  run(w.settings.setCloneFolder(parent));
  // The parent argument is left out, so the folder can only come from the setting.
  ASSERT_TRUE(run(app.cloneRepo({"owner", "app", std::nullopt})));
  EXPECT_EQ(app.fs->root(), parent + "/app");
}

}  // namespace

// The repository's own configuration is data: the reads the window makes by
// itself run none of its commands; what the person asks for runs as git would.
TEST(GitRun, ReadsTheWindowMakesByItselfRunNoCommandTheRepositoryNames) {
  struct Row {
    const char* what;
    std::function<void(AppState&)> act;
    QStringList ran;
  };
  // The first three rows are reads and must leave the record empty. Staging is the contrast: it
  // shows that the repository's commands do work and would be recorded if a read started them.
  const Row rows[] = {
      {"reading the status", [](AppState& app) { run(app.refreshGit()); }, {}},
      {"the diff page's committed texts",
       [](AppState& app) {
         for (const char* path : {"a.txt", "b.cfg", "c.dat", "d.md"})
           EXPECT_EQ(run(app.gitBackend->committedText(path)), "one\n") << path;
       },
       {}},
      {"the branch list",
       [](AppState& app) { EXPECT_EQ(run(app.gitBackend->branches()), QStringList{"main"}); },
       {}},
      {"staging, as asked, runs as git would",
       [](AppState& app) { run(app.gitBackend->stage({"a.txt"})); },
       {"clean", "fsmonitor", "hook-post-index-change"}},
  };
  for (const Row& row : rows) {
    git_test::GitHome home;
    const git_test::ArmedRepo repo = git_test::armedRepo(home, "armed");
    Workbench w;
    AppState& app = *w.app;
    run(app.openWorkspace(std::make_shared<IoFs>(repo.dir)));
    ASSERT_TRUE(waitUntil([&] { return app.gitBackend != nullptr; }));
    // Replaces the backend found on opening with the git program, since only real git would run
    // what the configuration names.
    app.gitBackend = run(GitCli::forWorkspace(app.fs, GitContext{}));
    ASSERT_NE(app.gitBackend, nullptr) << row.what;
    run(app.refreshGit());
    ASSERT_TRUE(app.gitStatus) << row.what;
    // Four listed changes prove that the status was really read; a read that found nothing would
    // leave the record empty as well.
    EXPECT_EQ(app.gitStatus->changes.size(), 4) << row.what << ": every changed file is listed";
    // The record has to be empty before the row acts, so that whatever is found afterwards comes
    // from that action alone.
    EXPECT_EQ(repo.ran(), QStringList{}) << row.what << ": opening the folder";
    row.act(app);
    EXPECT_EQ(repo.ran(), row.ran) << row.what;
  }
}
