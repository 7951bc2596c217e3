/*
 * Checks how AppState keeps gitStatus in step with its git backend. A refresh stores the status it
 * read and clears the old one when the read fails or no backend is set. An answer is ignored once
 * its backend has been replaced or a later read has decided. The fake backends differ in when they
 * answer: after a loop turn, at once, or when the test says so. Tests run a refresh to its end
 * with run, or detach it and wait with waitUntil when something has to happen while the read is
 * under way.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "asynckit/async.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace/fs_io.h"
#include "workspace_fixture.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Answers its status a loop turn after it is asked, or fails.
class StatusBackend : public FakeGitBackend {
 public:
  // Passing std::nullopt makes each read fail instead of answering.
  explicit StatusBackend(std::optional<GitStatus> answer)
      : FakeGitBackend("test"), answer_(std::move(answer)) {}
  QCoro::Task<GitStatus> status() override {
    // This suspension leaves a gap in which a test can swap the backend while the read is still
    // open.
    co_await asynckit::nextLoopTurn();
    if (!answer_) throw std::runtime_error("not a git repository");
    co_return *answer_;
  }

 private:
  std::optional<GitStatus> answer_;
};

TEST(GitStatus, TheModelKeepsTheLastStatusItCouldRead) {
  struct Case {
    const char* what;
    bool backend;
    std::optional<GitStatus> answer;
    bool kept;
  };
  const GitStatus changed = parsePorcelain(QStringLiteral("## main\n M a.c\n?? b.c\n"));
  const Case cases[] = {
      {"a status read", true, changed, true},
      {"a failed read leaves none", true, std::nullopt, false},
      {"no backend, no status", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Workbench w;
    AppState& app = *w.app;
    // Each row starts from a stale status, so the rows with kept false prove that it is cleared,
    // and the first row that it is replaced.
    app.gitStatus = parsePorcelain(QStringLiteral("## old\n D stale.c\n"));
    if (c.backend) app.gitBackend = std::make_shared<StatusBackend>(c.answer);
    // Counted after the stale status is set, so only what the refresh announces can raise the
    // number.
    const int before = w.settledChanges();
    run(app.refreshGit());
    EXPECT_EQ(app.gitStatus.has_value(), c.kept) << c.what;
    if (c.kept) {
      EXPECT_EQ(app.gitStatus->changes, changed.changes) << c.what;
    }
    EXPECT_GT(w.settledChanges(), before) << c.what << ": listeners hear of it";
  }
}

TEST(GitStatus, AStatusOfAReplacedBackendIsDropped) {
  Workbench w;
  AppState& app = *w.app;
  app.gitBackend = std::make_shared<StatusBackend>(parsePorcelain(QStringLiteral(" M old.c\n")));
  bool done = false;
  // A coroutine lambda reaches its captures through the closure object, so the closure is a named
  // local that is still there when the coroutine resumes, not a temporary.
  auto reading = [&]() -> QCoro::Task<void> {
    co_await app.refreshGit();
    done = true;
  };
  asynckit::detach(reading(), "reading");
  // No loop turn has passed since the read began, so its answer is still outstanding when the
  // backend goes.
  app.gitBackend.reset();
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(app.gitStatus, std::nullopt);
}

TEST(GitStatus, FindingTheBackendReadsItsStatus) {
  Workbench w;
  AppState& app = *w.app;
  // The file system is set directly instead of through openWorkspace, so loadGit alone has to find
  // the backend and read its status before it returns.
  app.fs = std::make_shared<IoFs>("/x/one");
  run(app.loadGit());
  ASSERT_NE(app.gitBackend, nullptr);
  EXPECT_TRUE(app.gitStatus.has_value());

  // A workspace without a repository keeps nothing of the one before.
  Folder folder;
  folder.write("a.txt", "");
  // Set before the workspace opens, because opening it starts the search for a repository.
  w.gitBackends.withoutRepository = {folder.root};
  run(app.openWorkspace(folder.fs()));
  // The search may end after openWorkspace returns, so the test waits both for the folder to be
  // searched and for the old status to go.
  ASSERT_TRUE(waitUntil([&] { return w.gitBackends.searched.contains(folder.root) && !app.gitStatus; }));
  EXPECT_EQ(app.gitBackend, nullptr);
}

// Counts the status reads; each answers at once.
class CountingBackend : public FakeGitBackend {
 public:
  CountingBackend() : FakeGitBackend("test") {}
  QCoro::Task<GitStatus> status() override {
    // Counted as the call begins, so a read shows up even before its result is used.
    ++reads;
    co_return GitStatus();
  }
  int reads = 0;
};

// After a save or a file operation the marks follow 600 ms after the last
// one; the explorer's Refresh reads them at once.
TEST(GitStatus, SavesAndFileOperationsReadTheStatusSoon) {
  struct Row {
    const char* what;
    std::function<void(AppState&, Folder&)> act;
    bool soon;  // false: read at once, nothing pending
  };
  const Row rows[] = {
      {"save",
       [](AppState& app, Folder& f) {
         run(app.openFile(f.path("a.txt")));
         app.activeFile()->controller->replace(0, 0, "x", EditKind::Typing);
         run(app.save(app.activeFile()));
       },
       true},
      {"new file", [](AppState& app, Folder& f) { run(app.newFile("n.txt", f.root)); }, true},
      {"rename", [](AppState& app, Folder& f) { run(app.rename(f.path("a.txt"), "b.txt")); }, true},
      {"move", [](AppState& app, Folder& f) { run(app.movePath(f.path("a.txt"), f.path("sub"))); }, true},
      {"delete", [](AppState& app, Folder& f) { run(app.delete_(f.path("a.txt"))); }, true},
      {"import",
       [](AppState& app, Folder& f) {
         DroppedItem item;
         item.name = "c.txt";
         item.bytes = []() -> QCoro::Task<QByteArray> { co_return QByteArray("c"); };
         run(app.importDropped({item}, f.root));
       },
       true},
      {"three saves in a row",
       [](AppState& app, Folder& f) {
         run(app.openFile(f.path("a.txt")));
         for (int i = 0; i < 3; ++i) {
           app.activeFile()->controller->replace(0, 0, "x", EditKind::Typing);
           run(app.save(app.activeFile()));
         }
       },
       true},
      {"the explorer's refresh", [](AppState& app, Folder&) { run(app.refresh()); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Folder folder;
    folder.write("a.txt", "a");
    // This file makes the folder sub exist, which the move row needs as its target.
    folder.write("sub/keep.txt", "");
    Workbench w;
    AppState& app = *w.app;
    w.gitBackends.withoutRepository = {folder.root};
    run(app.openWorkspace(folder.fs()));
    // The search has to be over before the counting backend goes in, or its late result could
    // replace that backend and the count would mean nothing.
    ASSERT_TRUE(waitUntil([&] { return w.gitBackends.searched.contains(folder.root); }));
    w.settledChanges();
    auto backend = std::make_shared<CountingBackend>();
    app.gitBackend = backend;
    row.act(app, folder);
    w.settledChanges();
    // The explorer's refresh has read once although the timers never moved, so there is no delay
    // to step through.
    if (!row.soon) {
      EXPECT_EQ(backend->reads, 1);
      continue;
    }
    EXPECT_EQ(backend->reads, 0);
    // The clock is the test's own. With a delay of 600 ms it stops at 599, where nothing may have
    // been read, and the next millisecond sets off the read.
    w.timers.advance(AppState::kGitRefreshDelayMs - 1);
    w.settledChanges();
    EXPECT_EQ(backend->reads, 0);
    w.timers.advance(1);
    EXPECT_TRUE(waitUntil([&] { return backend->reads == 1; }));
    // Going far past the delay shows that nothing else was pending: three saves that each kept a
    // timer would end at three reads, not one.
    w.timers.advance(5000);
    w.settledChanges();
    EXPECT_EQ(backend->reads, 1);
  }
}

}  // namespace

namespace {

// Each status read waits until the test answers it.
class HeldBackend : public FakeGitBackend {
 public:
  HeldBackend() : FakeGitBackend("test") {}
  QCoro::Task<GitStatus> status() override {
    asynckit::SharedCompletion<GitStatus> answer;
    // The copy in the list and the local one share their state, so completing the entry in reads
    // resumes the coroutine waiting below.
    reads.push_back(answer);
    co_return co_await answer.wait();
  }
  // In the order the reads began: index 0 is the older, index 1 the newer.
  std::vector<asynckit::SharedCompletion<GitStatus>> reads;
};

// A read started before a commit that finishes after the read started after
// it must not bring the old changes back.
TEST(GitStatus, OfOverlappingReadsTheNewestDecides) {
  struct Case {
    const char* what;
    bool olderLast;  // the older read finishes after the newer one
  };
  const Case cases[] = {{"the older read finishes last", true}, {"the reads finish in order", false}};
  for (const Case& c : cases) {
    Workbench w;
    AppState& app = *w.app;
    auto backend = std::make_shared<HeldBackend>();
    app.gitBackend = backend;
    int done = 0;
    auto reading = [&]() -> QCoro::Task<void> {
      co_await app.refreshGit();
      ++done;
    };
    asynckit::detach(reading(), "older");
    asynckit::detach(reading(), "newer");
    // Both reads must be waiting before either is answered. Reaching two also shows that the
    // second refresh starts a read of its own instead of joining the first.
    ASSERT_TRUE(waitUntil([&] { return backend->reads.size() == 2; })) << c.what;
    // The two answers differ in both things checked at the end: this one has a change and is not
    // ahead, the other is ahead by 1 with no changes.
    const GitStatus before = parsePorcelain(QStringLiteral("## main\n M a.c\n"));
    const GitStatus after = parsePorcelain(QStringLiteral("## main...origin/main [ahead 1]\n"));
    if (c.olderLast) {
      backend->reads[1].complete(after);
      // The first answer has to be handled completely before the second is given, otherwise the
      // finishing order would not be settled.
      ASSERT_TRUE(waitUntil([&] { return done == 1; })) << c.what;
      backend->reads[0].complete(before);
    } else {
      // In this order the later answer must still win, which rules out simply keeping whichever
      // read finishes first.
      backend->reads[0].complete(before);
      ASSERT_TRUE(waitUntil([&] { return done == 1; })) << c.what;
      backend->reads[1].complete(after);
    }
    ASSERT_TRUE(waitUntil([&] { return done == 2; })) << c.what;
    ASSERT_TRUE(app.gitStatus) << c.what;
    EXPECT_EQ(app.gitStatus->ahead, 1) << c.what;
    EXPECT_TRUE(app.gitStatus->changes.isEmpty()) << c.what;
  }
}

}  // namespace
