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
  explicit StatusBackend(std::optional<GitStatus> answer)
      : FakeGitBackend("test"), answer_(std::move(answer)) {}
  QCoro::Task<GitStatus> status() override {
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
    app.gitStatus = parsePorcelain(QStringLiteral("## old\n D stale.c\n"));
    if (c.backend) app.gitBackend = std::make_shared<StatusBackend>(c.answer);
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
  auto reading = [&]() -> QCoro::Task<void> {
    co_await app.refreshGit();
    done = true;
  };
  asynckit::detach(reading(), "reading");
  app.gitBackend.reset();
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(app.gitStatus, std::nullopt);
}

TEST(GitStatus, FindingTheBackendReadsItsStatus) {
  Workbench w;
  AppState& app = *w.app;
  app.fs = std::make_shared<IoFs>("/x/one");
  run(app.loadGit());
  ASSERT_NE(app.gitBackend, nullptr);
  EXPECT_TRUE(app.gitStatus.has_value());

  // A workspace without a repository keeps nothing of the one before.
  Folder folder;
  folder.write("a.txt", "");
  w.gitBackends.withoutRepository = {folder.root};
  run(app.openWorkspace(folder.fs()));
  ASSERT_TRUE(waitUntil([&] { return w.gitBackends.searched.contains(folder.root) && !app.gitStatus; }));
  EXPECT_EQ(app.gitBackend, nullptr);
}

}  // namespace
