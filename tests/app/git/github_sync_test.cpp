/*
 * Runs the in-app GitHub backend against a fake GitHub, over real folders and in-memory scratch
 * workspaces. A clone writes the tree's files and saves a SyncState: the commit, a blob id and
 * mode per path, the skipped paths and the picked ones. Status compares the workspace with that
 * state, staging edits its picks, and commit, pull and checkout move it to another commit. Tests
 * commit on the fake, call open() on the Sync fixture, edit files and check both sides. The last
 * test covers how the registry chooses a backend.
 */
#include "git/github_sync.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/blob_store.h"
#include "core/net_log.h"
#include "support/github/fake_github.h"
#include "git_test_support.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/print.h"
#include "workspace/fs.h"
#include "workspace/fs_io.h"
#include "support/stores/memory_store.h"

using namespace git_test;
using testing_support::failure;
using testing_support::readFile;
using testing_support::run;

namespace {

QStringList shape(const QList<GitChange>& changes) {
  // The position of a name is the numeric value of its change kind, so reordering either side
  // mislabels the results.
  static const char* kinds[] = {"modified", "added", "deleted", "untracked", "renamed", "conflicted"};
  QStringList out;
  for (const auto& c : changes)
    out << QStringLiteral("%1 %2 %3").arg(c.path, QLatin1String(kinds[int(c.kind)]), c.staged ? "s" : "u");
  return out;
}

// root is read from dir while the members are being built, so dir has to stay above it. The
// context holds a pointer to account, so what a test changes there later reaches the backend.
struct Sync {
  FakeGitHub fake;
  QTemporaryDir dir;
  QString root = dir.path();
  TestAccount account;
  GitContext context{&account};
  LoggingClient client{"github"};

  Sync() {
    account.token_ = "good-token";
    account.login_ = "octo";
    account.name_ = "Octo";
    account.email_ = "octo@example.com";
  }
  // Reads the token at the time of the call, so clearing account.token_ first gives an API object
  // without a sign-in.
  GitHubApi api() { return GitHubApi(account.token_, &client); }
  // Clones the fake's main branch into the folder and opens its backend.
  std::shared_ptr<GitHubSync> open(std::shared_ptr<WorkspaceFs> fs = nullptr) {
    if (!fs) fs = std::make_shared<IoFs>(root);
    run(cloneWithApi(api(), RepoRef{"o", "r", std::nullopt}, fs));
    // The clone has to come first, because it saves the SyncState the backend works from.
    auto backend = run(GitHubSync::forWorkspace(fs, context));
    // The cast is unchecked and relies on forWorkspace handing out a GitHubSync. An empty pointer
    // stays empty, which is why some tests assert on the result.
    return std::static_pointer_cast<GitHubSync>(backend);
  }
  QString file(const QString& path) const { return QString::fromUtf8(readFile(QDir(root).filePath(path))); }
};

// b.txt is added before a.txt, so both the stored text and the decoded list show that insertion
// order is kept rather than sorted.
TEST(SyncStateTest, StoredFormRoundTripsAndRejectsBadShapes) {
  SyncState s;
  s.repo = RepoRef{"o", "r", std::nullopt};
  s.branch = "main";
  s.commit = "c1";
  s.tree = "t1";
  s.files.set("b.txt", {"s2", "100644"});
  s.files.set("a.txt", {"s1", "100755"});
  s.skipped.add("link");
  s.picked.add("b.txt");
  EXPECT_EQ(
      s.encode(),
      R"({"owner":"o","name":"r","branch":"main","commit":"c1","tree":"t1","files":{"b.txt":["s2","100644"],"a.txt":["s1","100755"]},"skipped":["link"],"picked":["b.txt"]})");
  const auto back = SyncState::decode(s.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files.paths(), (QStringList{"b.txt", "a.txt"}));
  EXPECT_EQ(back->picked.items(), QStringList{"b.txt"});

  // skipped and picked may be absent and then read as empty. The shapes refused below have missing
  // fields, a number as the tree, or a file entry with a blob id but no mode.
  const auto bare =
      SyncState::decode(R"({"owner":"o","name":"r","branch":"b","commit":"c","tree":"t","files":{}})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->skipped.isEmpty());
  EXPECT_TRUE(bare->picked.isEmpty());
  for (const char* bad :
       {"not json", R"({"owner":"o"})",
        R"({"owner":"o","name":"r","branch":"b","commit":"c","tree":1,"files":{}})",
        R"({"owner":"o","name":"r","branch":"b","commit":"c","tree":"t","files":{"a":["s"]}})"})
    EXPECT_FALSE(SyncState::decode(bad)) << bad;
}

// Paths are judged segment by segment: an empty, . or .. segment is refused, and so is .git, also
// as .GIT inside a folder. a..b and .github/x merely contain those characters and pass.
TEST(SafeTreePath, RefusesWhatWouldLeaveTheWorkspace) {
  for (const char* ok : {"a", "a/b.txt", "dir/.gitignore", ".github/x", "a..b"})
    EXPECT_TRUE(isSafeTreePath(ok)) << ok;
  for (const char* bad :
       {"", "/etc/passwd", "../x", "a/../../x", "a//b", "./a", ".git/config", "sub/.GIT/hooks/x", "a/"})
    EXPECT_FALSE(isSafeTreePath(bad)) << bad;
}

TEST(CloneWithApi, NestedTreeIntoAFolder) {
  Sync s;
  QByteArray big(3 * 1024 * 1024, 'x');
  // The explicit size keeps the NUL and the byte after it in the content.
  QByteArray binary("a\0b", 3);
  s.fake.commitFiles("main",
                     {{"top.txt", "top\n"},
                      {"src/deep/inner.cpp", "int x;\n"},
                      {"src/a b.txt", "spaced\n"},
                      {"big.txt", big},
                      {"bin.dat", binary},
                      {"lnk", "top.txt"},
                      {"../escape.txt", "no\n"},
                      {".git/hooks/post-checkout", "evil\n"}},
                     {{"lnk", "120000"}});
  // A submodule entry names a commit of another repository, so there is no content to hand to
  // commitFiles. The entry is added to a copy of the head tree, which is then committed as a
  // whole.
  FakeGitHub::Tree tree = s.fake.headTree("main");
  tree["vendor/sub"] = FakeEntry{"0123456789012345678901234567890123456789", "160000"};
  s.fake.commitTree("main", tree);

  QList<QPair<int, int>> progress;
  auto fs = std::make_shared<IoFs>(s.root);
  const int skipped =
      run(cloneWithApi(s.api(), RepoRef{"o", "r", std::nullopt}, fs, [&](int done, int total) {
        progress.append({done, total});
      }));
  EXPECT_EQ(skipped, 4);  // the link, the submodule and the two unsafe paths
  EXPECT_EQ(s.file("top.txt"), "top\n");
  EXPECT_EQ(s.file("src/deep/inner.cpp"), "int x;\n");
  EXPECT_EQ(s.file("src/a b.txt"), "spaced\n");
  EXPECT_EQ(readFile(s.root + "/big.txt").size(), big.size());  // 3 MB fits a folder
  EXPECT_EQ(readFile(s.root + "/bin.dat"), binary);
  EXPECT_FALSE(QFileInfo::exists(s.root + "/lnk"));
  EXPECT_FALSE(QFileInfo::exists(s.root + "/vendor/sub"));
  EXPECT_FALSE(QFileInfo::exists(s.root + "/.git"));
  EXPECT_FALSE(QFileInfo::exists(QDir(s.root).filePath("../escape.txt")));
  ASSERT_FALSE(progress.isEmpty());
  // Skipped entries count towards progress too: five files written and four skipped make nine of
  // nine.
  EXPECT_EQ(progress.last(), (QPair<int, int>(9, 9)));

  const auto state = run(SyncState::load(fs->id()));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->branch, "main");
  // All nine tree entries are recorded, written or not. The skipped list marks those without a
  // file on disk, which keeps status from reporting them as deleted.
  EXPECT_EQ(state->files.size(), 9);
  EXPECT_TRUE(state->skipped.contains("lnk"));
  EXPECT_TRUE(state->skipped.contains("vendor/sub"));
  EXPECT_EQ(state->files.find("vendor/sub")->mode, "160000");
}

// Two of the five files are kept. big.txt is 3 MB, which a folder takes but a scratch workspace
// does not, bad.txt is not valid UTF-8, and zero.txt contains a NUL.
TEST(CloneWithApi, ScratchWorkspaceIsSavedOnce) {
  Sync s;
  s.account.token_.clear();  // a public repository: contents from the raw host
  s.fake.defaultBranch.reset();
  QByteArray big(3 * 1024 * 1024, 'x');
  s.fake.commitFiles("main", {{"a.txt", "a\n"},
                              {"d/e/f.txt", "f\n"},
                              {"big.txt", big},
                              {"bad.txt", "\xff\xfe"},
                              {"zero.txt", QByteArray("z\0z", 3)}});
  auto store = std::make_shared<MemoryStore>();
  auto fs = run(MemoryFs::openIn("clone", store, false));
  // Read after opening, so a write made by openIn stays out of the difference. Saving once per
  // file would show at least 2, for a.txt and d/e/f.txt.
  const int writesBefore = store->writes;
  const int skipped = run(cloneWithApi(s.api(), RepoRef{"o", "r", std::nullopt}, fs));
  EXPECT_EQ(skipped, 3);
  EXPECT_EQ(store->writes - writesBefore, 1);
  EXPECT_EQ(run(fs->readText("/d/e/f.txt")), "f\n");
  EXPECT_FALSE(run(fs->exists("/big.txt")));
  EXPECT_TRUE(s.fake.requestsTo("GET", "/api/repos/o/r/git/blobs").isEmpty());
  EXPECT_FALSE(s.fake.requestsTo("GET", "/raw/o/r/").isEmpty());
  const auto state = run(SyncState::load(fs->id()));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->branch, "main");  // no default branch given
}

// GitHub marks a tree listing as truncated when it leaves entries out. A clone made from it would
// lack files without saying so, so it is refused before the first write, and no state is saved
// either.
TEST(CloneWithApi, TruncatedTreeWritesNothing) {
  Sync s;
  s.fake.commitFiles("main", {{"a.txt", "a\n"}});
  s.fake.truncated = true;
  auto fs = std::make_shared<IoFs>(s.root);
  EXPECT_EQ(failure(cloneWithApi(s.api(), RepoRef{"o", "r", std::nullopt}, fs)),
            "o/r is too big to open in the app. Clone it with git on desktop, or through a runner.");
  EXPECT_TRUE(QDir(s.root).isEmpty());
  EXPECT_FALSE(run(SyncState::load(fs->id())));
}

TEST(GitHubSyncTest, StatusFindsChangesByBlobId) {
  Sync s;
  s.fake.commitFiles("main",
                     {{"keep.txt", "k\n"}, {"edit.txt", "e\n"}, {"gone.txt", "g\n"}, {"lnk", "keep.txt"}},
                     {{"lnk", "120000"}});
  auto sync = s.open();
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->label(), "GitHub (in app)");
  EXPECT_TRUE(sync->commitPublishes());
  // lnk is missing on disk, yet the status is clean, because the clone recorded it as skipped.
  GitStatus clean = run(sync->status());
  EXPECT_EQ(clean.branch, "main");
  EXPECT_EQ(clean.upstream, "origin/main");
  EXPECT_TRUE(clean.changes.isEmpty()) << shape(clean.changes).join(", ").toStdString();

  write(s.root, "edit.txt", "changed\n");
  QFile::remove(s.root + "/gone.txt");
  write(s.root, "new/file.txt", "n\n");
  write(s.root, ".git/config", "x\n");
  write(s.root, "sub/.git/HEAD", "x\n");
  // A link to a folder outside is neither followed nor listed.
  QTemporaryDir outside;
  write(outside.path(), "secret.txt", "s\n");
  QFile::link(outside.path(), s.root + "/outside");
  // Staging notes the paths as picks in the SyncState. new/file.txt is not picked and so stays
  // unstaged, and this backend reports a new file as added, not as untracked.
  run(sync->stage({"edit.txt", "gone.txt"}));
  EXPECT_EQ(shape(run(sync->status()).changes),
            (QStringList{"edit.txt modified s", "gone.txt deleted s", "new/file.txt added u"}));

  // Undoing a picked change drops the pick.
  write(s.root, "edit.txt", "e\n");
  // Needed although its result is unused: the pick is dropped during the walk, once the blob id of
  // edit.txt matches the commit again.
  run(sync->status());
  EXPECT_FALSE(sync->state().picked.contains("edit.txt"));
  run(sync->unstage({"gone.txt"}));
  EXPECT_EQ(shape(run(sync->status()).changes), (QStringList{"gone.txt deleted u", "new/file.txt added u"}));
}

TEST(GitHubSyncTest, StatusHashesOnlyWhatChanged) {
  Sync s;
  s.fake.commitFiles("main", {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"c.txt", "c\n"}});
  auto sync = s.open();
  // Stamped well before the walk, as files are that nobody is editing.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    const QByteArray path = QFile::encodeName(s.root + "/" + name);
    struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.constData(), times, 0), 0);
  }
  run(sync->status());
  EXPECT_EQ(sync->hashedLastTime(), 3);
  // Nothing has touched the files since the first walk, so their known blob ids are reused and
  // none is hashed.
  run(sync->status());
  EXPECT_EQ(sync->hashedLastTime(), 0);

  // b and B have the same length, so the size cannot give the change away and the new stamp has
  // to.
  write(s.root, "b.txt", "B\n");  // same size, stamped now
  EXPECT_EQ(shape(run(sync->status()).changes), QStringList{"b.txt modified u"});
  EXPECT_EQ(sync->hashedLastTime(), 1);
  // Stamped in the future: no later stamp could tell a change, so it is hashed every time.
  const QByteArray path = QFile::encodeName(s.root + "/b.txt");
  struct timespec future[2] = {{4'000'000'000, 0}, {4'000'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.constData(), future, 0), 0);
  run(sync->status());
  // The count covers the latest walk alone, hence two calls: the second must hash b.txt again
  // though nothing changed after the first. a.txt and c.txt are still reused.
  run(sync->status());
  EXPECT_EQ(sync->hashedLastTime(), 1);
}

// Commit takes an explicit list if it gets one, otherwise the picks, otherwise all changes. The
// three commits here go through picks, list and everything in turn.
TEST(GitHubSyncTest, CommitBuildsATreeAndMovesTheBranch) {
  Sync s;
  s.fake.commitFiles("main", {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"c.txt", "c\n"}});
  auto sync = s.open();
  write(s.root, "a.txt", "A\n");
  QFile::remove(s.root + "/b.txt");
  write(s.root, "new.txt", "n\n");
  write(s.root, "c.txt", "C\n");
  run(sync->stage({"c.txt"}));

  run(sync->commit("only picked"));  // the pick: c.txt alone
  EXPECT_EQ(s.fake.blobs.value(s.fake.headTree("main").value("c.txt").sha), "C\n");
  EXPECT_EQ(shape(run(sync->status()).changes),
            (QStringList{"a.txt modified u", "b.txt deleted u", "new.txt added u"}));

  run(sync->stage({"a.txt"}));
  run(sync->commit("exactly", QStringList{"new.txt"}));
  EXPECT_TRUE(s.fake.headTree("main").contains("new.txt"));
  EXPECT_TRUE(sync->state().picked.contains("a.txt"));  // other picks stay
  // With a.txt still picked, the next commit would take it alone and leave the deletion of b.txt
  // behind.
  run(sync->unstage({"a.txt"}));

  run(sync->commit("the rest"));  // nothing picked: everything
  const auto& tree = s.fake.headTree("main");
  EXPECT_FALSE(tree.contains("b.txt"));
  EXPECT_EQ(s.fake.blobs.value(tree.value("a.txt").sha), "A\n");
  EXPECT_TRUE(run(sync->status()).changes.isEmpty());
  EXPECT_EQ(sync->state().commit, s.fake.heads["main"]);

  const auto trees = s.fake.requestsTo("POST", "/api/repos/o/r/git/trees");
  const QJsonObject last = QJsonDocument::fromJson(trees.last().body).object();
  bool nullSha = false;
  // The trees API removes a path whose sha is null, so the deletion of b.txt has to be sent as an
  // explicit JSON null.
  for (const QJsonValue item : last["tree"].toArray())
    if (item["path"] == "b.txt") nullSha = item.toObject().contains("sha") && item["sha"].isNull();
  EXPECT_TRUE(nullSha);
  const QJsonObject commitBody = s.fake.commitBodies.value(s.fake.heads["main"]);
  EXPECT_EQ(commitBody["author"]["name"], "Octo");
  EXPECT_EQ(commitBody["parents"].toArray().size(), 1);

  EXPECT_EQ(failure(sync->commit("nothing")), "There are no changes to commit.");
  // The folder path serves as the id of an IoFs, so root finds the state saved by the backend. It
  // must name the newest commit, or a reopened workspace would be compared with an old one.
  const auto saved = run(SyncState::load(s.root));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->commit, sync->state().commit);
}

TEST(GitHubSyncTest, CommitRefusals) {
  Sync s;
  s.fake.commitFiles("main", {{"a.txt", "a\n"}});
  auto sync = s.open();
  write(s.root, "a.txt", "mine\n");

  // The author is filled in from the account, and without a stored login the field is left out of
  // the request.
  s.account.login_.clear();
  // The commit object is created before the branch is moved, so a refused move leaves a commit on
  // the fake that main does not point to.
  s.fake.refMoveStatus = 422;
  EXPECT_EQ(failure(sync->commit("x")), "main has new commits on GitHub. Pull them first, then commit.");
  EXPECT_FALSE(s.fake.commitBodies.isEmpty());
  EXPECT_FALSE(s.fake.commitBodies.begin()->contains("author"));  // no login stored
  const QString before = sync->state().commit;
  EXPECT_EQ(sync->state().commit, before);

  s.fake.refMoveStatus = 200;
  // This time the branch really moves ahead, so the refusal comes without a forced status. The
  // stored commit must not advance: taking over the new one without its files would let the next
  // commit undo their change.
  s.fake.commitFiles("main", {{"a.txt", "theirs\n"}});
  EXPECT_EQ(failure(sync->commit("x")), "main has new commits on GitHub. Pull them first, then commit.");
  EXPECT_EQ(sync->state().commit, before);

  // Cleared after open(), so the backend has to ask the account again on each call instead of
  // keeping the first token.
  s.account.token_.clear();
  EXPECT_EQ(failure(sync->commit("x")), "Sign in to GitHub to commit.");
  EXPECT_EQ(failure(sync->createBranch("b")), "Sign in to GitHub to commit.");
}

TEST(GitHubSyncTest, PullKeepsLocalEdits) {
  Sync s;
  s.fake.commitFiles("main", {{"remote.txt", "r\n"},
                              {"local.txt", "l\n"},
                              {"both.txt", "b\n"},
                              {"del.txt", "d\n"},
                              {"deledit.txt", "x\n"},
                              {"same.txt", "s\n"}});
  auto sync = s.open();
  EXPECT_EQ(run(sync->pull()), "Already up to date.");
  write(s.root, "local.txt", "mine\n");
  write(s.root, "both.txt", "mine\n");
  write(s.root, "deledit.txt", "mine\n");
  // The list is the complete new tree, so del.txt and deledit.txt are deleted on GitHub by being
  // absent.
  s.fake.commitFiles("main", {{"remote.txt", "R\n"},
                              {"local.txt", "l\n"},
                              {"both.txt", "theirs\n"},
                              {"same.txt", "s\n"},
                              {"added.txt", "a\n"}});
  // The three updates are remote.txt, added.txt and the removal of del.txt. local.txt changed only
  // here and is kept without mention, while both.txt and deledit.txt changed on both sides since
  // the cloned commit.
  EXPECT_EQ(run(sync->pull()),
            "Pulled main: 3 files updated. 2 changed both here and on GitHub kept your version: both.txt, "
            "deledit.txt");
  EXPECT_EQ(s.file("remote.txt"), "R\n");
  EXPECT_EQ(s.file("added.txt"), "a\n");
  EXPECT_EQ(s.file("local.txt"), "mine\n");
  EXPECT_EQ(s.file("both.txt"), "mine\n");
  EXPECT_FALSE(QFile::exists(s.root + "/del.txt"));
  EXPECT_EQ(s.file("deledit.txt"), "mine\n");
  // Status now compares with the pulled commit. deledit.txt is no longer in that tree, so the kept
  // copy counts as added.
  EXPECT_EQ(shape(run(sync->status()).changes),
            (QStringList{"both.txt modified u", "deledit.txt added u", "local.txt modified u"}));
  // The pull moved the stored commit forward, so this one builds on their version and the branch
  // can move to it.
  run(sync->commit("mine wins", QStringList{"both.txt"}));
  EXPECT_EQ(s.fake.blobs.value(s.fake.headTree("main").value("both.txt").sha), "mine\n");
}

TEST(GitHubSyncTest, PullListsThreeConflictsThenAnEllipsis) {
  Sync s;
  QMap<QString, QByteArray> files;
  for (int k = 1; k <= 5; ++k) files.insert(QStringLiteral("f%1.txt").arg(k), "base\n");
  s.fake.commitFiles("main", files);
  auto sync = s.open();
  for (int k = 1; k <= 5; ++k) {
    write(s.root, QStringLiteral("f%1.txt").arg(k), "mine\n");
    // Both sides move away from base, so all five files conflict and none is updated. The message
    // still counts five although it names three.
    files[QStringLiteral("f%1.txt").arg(k)] = "theirs\n";
  }
  s.fake.commitFiles("main", files);
  EXPECT_EQ(
      run(sync->pull()),
      "Pulled main: 0 files updated. 5 changed both here and on GitHub kept your version: f1.txt, f2.txt, "
      "f3.txt\u2026");
}

TEST(GitHubSyncTest, BranchesCheckoutCreateAndCommittedText) {
  Sync s;
  s.fake.commitFiles("main", {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"only-main.txt", "m\n"}});
  auto sync = s.open();
  // Committed after the clone, so the branch list has to come from GitHub and not from the saved
  // state.
  s.fake.commitFiles("dev", {{"a.txt", "a\n"}, {"b.txt", "B on dev\n"}, {"only-dev.txt", "d\n"}});
  EXPECT_EQ(run(sync->branches()), (QStringList{"dev", "main"}));

  // a.txt is the same on both branches, yet editing it blocks the switch: one uncommitted change
  // is enough, whether or not checkout would touch that file.
  write(s.root, "a.txt", "dirty\n");
  EXPECT_EQ(failure(sync->checkout("dev")), "Commit or discard your changes before switching branch.");
  run(sync->discard({"a.txt"}));
  EXPECT_EQ(s.file("a.txt"), "a\n");

  // Counted after the discard, which may fetch a blob of its own. a.txt has the same blob id on
  // both branches, so the checkout does not download it again.
  const qsizetype blobsBefore = s.fake.requestsTo("GET", "/api/repos/o/r/git/blobs").size();
  run(sync->checkout("dev"));
  EXPECT_EQ(s.fake.requestsTo("GET", "/api/repos/o/r/git/blobs").size() - blobsBefore,
            2);  // b.txt, only-dev.txt
  EXPECT_EQ(s.file("b.txt"), "B on dev\n");
  EXPECT_FALSE(QFile::exists(s.root + "/only-main.txt"));
  EXPECT_EQ(run(sync->status()).branch, "dev");
  EXPECT_TRUE(run(sync->status()).changes.isEmpty());

  // The new branch starts at the commit dev points to and becomes the current one without a
  // separate checkout.
  run(sync->createBranch("feature/x"));
  EXPECT_EQ(s.fake.heads.value("feature/x"), s.fake.heads.value("dev"));
  EXPECT_EQ(run(sync->status()).branch, "feature/x");
  EXPECT_EQ(run(sync->committedText("b.txt")), "B on dev\n");
  EXPECT_EQ(run(sync->committedText("nope.txt")), std::nullopt);

  write(s.root, "fresh.txt", "f\n");
  // fresh.txt has no committed version to return to, so discarding it deletes the file.
  run(sync->discard({"fresh.txt"}));
  EXPECT_FALSE(QFile::exists(s.root + "/fresh.txt"));
}

TEST(GitHubSyncTest, ScratchWorkspaceStatusAndCommit) {
  Sync s;
  // bin.dat is not valid UTF-8 and is skipped by the clone, so the clean status below depends on
  // it being recorded as skipped rather than missing.
  s.fake.commitFiles("main", {{"a.txt", "a\n"}, {"d/b.txt", "b\n"}, {"bin.dat", "\xff\xfe"}});
  auto store = std::make_shared<MemoryStore>();
  std::shared_ptr<WorkspaceFs> fs = run(MemoryFs::openIn("scratch", store, false));
  auto sync = s.open(fs);
  ASSERT_TRUE(sync);
  EXPECT_TRUE(run(sync->status()).changes.isEmpty());
  // Workspace paths start with a slash, while status and tree paths do not: /d/b.txt here is
  // d/b.txt there.
  run(fs->writeText("/d/b.txt", "B\n"));
  run(fs->writeText("/new.txt", "n\n"));
  run(fs->delete_("/a.txt"));
  EXPECT_EQ(shape(run(sync->status()).changes),
            (QStringList{"a.txt deleted u", "d/b.txt modified u", "new.txt added u"}));
  run(sync->commit("from the scratch workspace"));
  const auto& tree = s.fake.headTree("main");
  EXPECT_EQ(s.fake.blobs.value(tree.value("d/b.txt").sha), "B\n");
  EXPECT_TRUE(tree.contains("new.txt"));
  EXPECT_FALSE(tree.contains("a.txt"));
  EXPECT_TRUE(run(sync->status()).changes.isEmpty());
  // Text is all a scratch workspace holds.
  EXPECT_EQ(failure(sync->discard({"bin.dat"})), "bin.dat looks like a binary file.");
  // A refused discard must leave nothing behind, not even an empty file.
  EXPECT_FALSE(run(fs->exists("/bin.dat")));
}

TEST(GitBackendRegistryTest, FirstBackendThatServesWins) {
  // Implements just enough of GitBackend to be constructed. label() returns the name by which the
  // test tells which factory won.
  struct Named : GitBackend {
    explicit Named(QString n) : name(std::move(n)) {}
    QString label() const override { return name; }
    QCoro::Task<GitStatus> status() override { co_return GitStatus(); }
    QCoro::Task<void> stage(QStringList) override { co_return; }
    QCoro::Task<void> unstage(QStringList) override { co_return; }
    QCoro::Task<void> discard(QStringList) override { co_return; }
    QCoro::Task<void> commit(QString, std::optional<QStringList>) override { co_return; }
    QCoro::Task<void> push() override { co_return; }
    QCoro::Task<QString> pull() override { co_return QString(); }
    QCoro::Task<QStringList> branches() override { co_return QStringList(); }
    QCoro::Task<void> checkout(QString) override { co_return; }
    QCoro::Task<void> createBranch(QString) override { co_return; }
    QCoro::Task<std::optional<QString>> committedText(QString) override { co_return std::nullopt; }
    bool commitPublishes() const override { return false; }
    QString name;
  };
  QStringList asked;
  // who is copied because the factory runs after this call has returned, while asked is shared to
  // record the order. The captures live in the lambda and not in the coroutine, so a factory has
  // to outlive the task it returned.
  auto none = [&](QString who) -> GitBackendFactory {
    return
        [&asked, who](std::shared_ptr<WorkspaceFs>, GitContext) -> QCoro::Task<std::shared_ptr<GitBackend>> {
          asked << who;
          co_return std::shared_ptr<GitBackend>();
        };
  };
  auto throws = [&](QString who) -> GitBackendFactory {
    return
        [&asked, who](std::shared_ptr<WorkspaceFs>, GitContext) -> QCoro::Task<std::shared_ptr<GitBackend>> {
          asked << who;
          throw std::runtime_error("broken");
          // Not reached, but co_return is what makes the lambda a coroutine. Without it the
          // exception would leave the call itself instead of arriving through the task.
          co_return std::shared_ptr<GitBackend>();
        };
  };
  auto serves = [&](QString who) -> GitBackendFactory {
    return
        [&asked, who](std::shared_ptr<WorkspaceFs>, GitContext) -> QCoro::Task<std::shared_ptr<GitBackend>> {
          asked << who;
          co_return std::make_shared<Named>(who);
        };
  };
  QTemporaryDir dir;
  auto fs = std::make_shared<IoFs>(dir.path());
  GitBackendRegistry registry;
  registry.register_(none("sync"));
  registry.register_(throws("cli"));
  // An empty answer and a thrown error both count as not serving, so the search goes on to the
  // next factory and ends empty when none is left.
  EXPECT_FALSE(run(registry.find(fs, nullptr)));
  EXPECT_EQ(asked, (QStringList{"sync", "cli"}));
  registry.register_(serves("last"));
  // The flag puts this factory ahead of those registered earlier. As runner serves, the search
  // stops there and the other three are not asked.
  registry.register_(serves("runner"), true);
  asked.clear();
  EXPECT_EQ(run(registry.find(fs, nullptr))->label(), "runner");
  EXPECT_EQ(asked, QStringList{"runner"});
}

}  // namespace
