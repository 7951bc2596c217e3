// Reading what the user typed or pasted into the clone dialog as a repository.
#include <gtest/gtest.h>

#include "remote/runner_git.h"

namespace {

TEST(RepoRefParse, Table) {
  struct Case {
    const char* what;
    QString text;
    std::optional<RepoRef> ref;
  };
  // Without a third argument the expected branch is nullopt, which is what an address that names
  // no branch must give.
  const auto ref = [](QString owner, QString name, std::optional<QString> branch = std::nullopt) {
    return std::optional<RepoRef>(RepoRef{std::move(owner), std::move(name), std::move(branch)});
  };
  // Names are checked after one .git is dropped: "...git" becomes ".." and is refused, while
  // "repo.git.git" becomes "repo.git" and is kept. Without a scheme the first two segments are
  // taken and the rest ignored, so "gitlab.com/octo/hello" gives the owner gitlab.com. With a
  // scheme the host must match.
  const Case cases[] = {
      {"owner and name", "octo/hello", ref("octo", "hello")},
      {"blanks around", "  octo/hello \n", ref("octo", "hello")},
      {"one .git dropped", "owner/repo.git", ref("owner", "repo")},
      {"only one .git dropped", "owner/repo.git.git", ref("owner", "repo.git")},
      {"web address", "https://github.com/octo/hello", ref("octo", "hello")},
      {"plain http and www", "http://www.github.com/octo/hello.git", ref("octo", "hello")},
      {"host without scheme", "github.com/octo/hello", ref("octo", "hello")},
      {"a branch", "https://github.com/octo/hello/tree/dev", ref("octo", "hello", "dev")},
      {"a branch with a slash", "https://github.com/octo/hello/tree/feature/x", ref("octo", "hello", "feature/x")},
      {"a file names no branch", "https://github.com/octo/hello/blob/main/README.md", ref("octo", "hello")},
      {"tree without a branch", "https://github.com/octo/hello/tree", ref("octo", "hello")},
      {"SSH address", "git@github.com:octo/hello.git", ref("octo", "hello")},
      {"empty segments dropped", "owner//repo/", ref("owner", "repo")},
      {"dots inside a name", "a.b/c..d", ref("a.b", "c..d")},
      {"another host without scheme reads as owner", "gitlab.com/octo/hello", ref("gitlab.com", "octo")},
      {"another host with a scheme", "https://gitlab.com/octo/hello", std::nullopt},
      {"the host's name in another host", "https://notgithub.com/octo/hello", std::nullopt},
      {"SSH to another host", "git@gitlab.com:octo/hello.git", std::nullopt},
      {"the host match is case-sensitive", "https://GitHub.com/octo/hello", std::nullopt},
      {"one segment", "octo", std::nullopt},
      {"empty", "   ", std::nullopt},
      {"a blank in the name", "octo/hello world", std::nullopt},
      {"a query", "octo/hello?x=1", std::nullopt},
      {"owner ..", "../hello", std::nullopt},
      {"name ..", "octo/..", std::nullopt},
      {"name .", "octo/.", std::nullopt},
      {"owner . on the host", "https://github.com/./hello", std::nullopt},
      {"name that is only .git", "octo/.git", std::nullopt},
      {"name .. once .git is dropped", "octo/...git", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<RepoRef> got = RepoRef::parse(c.text);
    // Compared on its own first, so a wrongly accepted or refused text is reported even though the
    // fields below are then skipped.
    EXPECT_EQ(got.has_value(), c.ref.has_value()) << c.what;
    // Both sides must hold a value before they are read; the refused rows have none.
    if (got && c.ref) {
      EXPECT_EQ(got->owner, c.ref->owner) << c.what;
      EXPECT_EQ(got->name, c.ref->name) << c.what;
      EXPECT_EQ(got->branch, c.ref->branch) << c.what;
    }
  }
}

TEST(RepoRefParse, TheHostIsTheOneGiven) {
  // The second argument is matched together with its port, as a local test server needs.
  EXPECT_EQ(RepoRef::parse("http://127.0.0.1:8123/octo/hello", "127.0.0.1:8123"),
            (RepoRef{"octo", "hello", std::nullopt}));
  // A given host takes the place of github.com and isn't added to it, so the usual address is
  // refused here.
  EXPECT_EQ(RepoRef::parse("https://github.com/octo/hello", "127.0.0.1:8123"), std::nullopt);
}

}  // namespace
