#include "agents/readiness.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

#include "agents/readiness_scan_io.h"
#include "../git/git_test_support.h"
#include "support/event_loop.h"
#include "support/print.h"

namespace {

using git_test::git;
using git_test::write;

struct CommandsCase {
  const char* what;
  QList<std::pair<QString, QString>> texts;
  QStringList files;
  ProjectCommands expected;
};

std::optional<QString> o(const char* v) { return v ? std::optional<QString>(QString::fromUtf8(v)) : std::nullopt; }
ProjectCommands cmds(const char* build, const char* test, const char* lint, const char* format, const char* run,
                     const char* language) {
  return {o(build), o(test), o(lint), o(format), o(run), o(language)};
}

TEST(DetectCommands, FromManifestsAndTheFileList) {
  const QString scripts = R"({"scripts": {"test:unit": "x", "test": "x", "start": "x", "dev": "x", "lint": "x"}})";
  const CommandsCase cases[] = {
      {"package.json wins over Cargo.toml", {{"package.json", "{}"}, {"Cargo.toml", ""}}, {"index.js"},
       cmds(nullptr, nullptr, nullptr, nullptr, nullptr, "JavaScript")},
      {"list order decides, not the file's; dev over start", {{"package.json", scripts}}, {"a.js"},
       cmds(nullptr, "npm test", "npm run lint", nullptr, "npm run dev", "JavaScript")},
      {"start alone", {{"package.json", R"({"scripts": {"start": "node ."}})"}}, {},
       cmds(nullptr, nullptr, nullptr, nullptr, "npm start", "JavaScript")},
      {"broken JSON keeps the prettier format and the language",
       {{"package.json", "{nope"}, {".prettierrc", ""}}, {"src/types.d.ts"},
       cmds(nullptr, nullptr, nullptr, "npx prettier --write .", nullptr, "TypeScript")},
      {"scripts not an object", {{"package.json", R"({"scripts": ["build"]})"}}, {},
       cmds(nullptr, nullptr, nullptr, nullptr, nullptr, "JavaScript")},
      {"only a top-level lock file picks the manager", {{"package.json", R"({"scripts": {"build": "x"}})"}},
       {"sub/yarn.lock", "pnpm-lock.yaml"}, cmds("pnpm run build", nullptr, nullptr, nullptr, nullptr, "JavaScript")},
      {"yarn", {{"package.json", R"({"scripts": {"start": "x"}})"}}, {"sub/pnpm-lock.yaml", "yarn.lock"},
       cmds(nullptr, nullptr, nullptr, nullptr, "yarn start", "JavaScript")},
      {"bun", {{"package.json", R"({"scripts": {"compile": "x"}})"}}, {"bun.lock"},
       cmds("bun run compile", nullptr, nullptr, nullptr, nullptr, "JavaScript")},
      {"flutter", {{"pubspec.yaml", "name: a\ndependencies:\n  flutter:\n    sdk: flutter\n"}}, {},
       cmds("flutter build", "flutter test", "flutter analyze", "dart format .", "flutter run", "Dart (Flutter)")},
      {"sdk line at column 0 is plain dart", {{"pubspec.yaml", "sdk: flutter\n"}}, {},
       cmds("dart compile exe", "dart test", "dart analyze", "dart format .", "dart run", "Dart")},
      {"rust", {{"Cargo.toml", ""}}, {},
       cmds("cargo build", "cargo test", "cargo clippy", "cargo fmt", "cargo run", "Rust")},
      {"go", {{"go.mod", ""}, {"Makefile", "build:\n"}}, {},
       cmds("go build ./...", "go test ./...", "go vet ./...", "gofmt -w .", "go run .", "Go")},
      {"requirements with a test file in a folder", {{"requirements.txt", "requests\n"}}, {"tests/test_api.py"},
       cmds(nullptr, "pytest", nullptr, nullptr, nullptr, "Python")},
      {"ruff before black, poetry prefix", {{"pyproject.toml", "[tool.poetry]\n[tool.ruff]\nblack\n"}}, {},
       cmds(nullptr, nullptr, "poetry run ruff check .", "poetry run ruff format .", nullptr, "Python")},
      {"uv prefix, black, a _test file", {{"pyproject.toml", "black"}}, {"uv.lock", "pkg/x_test.py"},
       cmds(nullptr, "uv run pytest", nullptr, "uv run black .", nullptr, "Python")},
      {"test_ in a folder name only is no test file", {{"requirements.txt", ""}}, {"test_dir/x.py"},
       cmds(nullptr, nullptr, nullptr, nullptr, nullptr, "Python")},
      {"zorblet", {{"zorblet.json", ""}}, {"a_test.zorblet", "main.zorblet"},
       cmds(nullptr, "zorblet test a_test.zorblet", nullptr, nullptr, "zorblet a_test.zorblet", "Zorblet")},
      {"make targets: .PHONY names none, all for build, check for test",
       {{"Makefile", ".PHONY: build test\nall: deps\ncheck:\nfmt:\n"}}, {},
       cmds("make all", "make check", nullptr, "make fmt", nullptr, nullptr)},
      {"unreadable Makefile still wins over pom.xml", {{"Makefile", ""}, {"pom.xml", "<project/>"}}, {},
       cmds(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)},
      {"maven", {{"pom.xml", ""}}, {}, cmds("mvn package", "mvn test", nullptr, nullptr, nullptr, "Java")},
      {"gradle kts", {{"build.gradle.kts", ""}}, {},
       cmds("./gradlew build", "./gradlew test", nullptr, nullptr, nullptr, "Java/Kotlin")},
      {"nothing known", {{"Gemfile", ""}, {"deno.json", ""}}, {"x.rb"}, {}},
  };
  for (const CommandsCase& c : cases) {
    ProjectFacts facts;
    facts.texts = c.texts;
    facts.files = c.files;
    EXPECT_EQ(detectCommands(facts), c.expected) << c.what;
  }
}

QCoro::Task<QStringList> noListing() { co_return QStringList{}; }

// Reads through the disk, as the workspace would.
readiness::ReadFile diskReader(const QString& root) {
  return [root](QString relative) -> QCoro::Task<std::optional<QString>> {
    QFile f(QDir(root).filePath(relative));
    if (!f.exists()) co_return std::nullopt;
    if (!f.open(QIODevice::ReadOnly)) co_return QString();
    co_return QString::fromUtf8(f.readAll());
  };
}

void sparse(const QString& path, qint64 size) {
  QFile f(path);
  QDir().mkpath(QFileInfo(path).path());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(size));
}

TEST(ReadinessScan, ARepositoryWithHeavyFoldersBigFilesAndWatchedTexts) {
  git_test::GitHome home;
  const QString dir = home.repo("project");
  write(dir, ".gitignore", "/node_modules/\n*.log\npackage.json\n");
  write(dir, "node_modules/x/index.js", "");
  write(dir, "build/out.o", "");
  write(dir, "deep/node_modules/kept.js", "");
  write(dir, "grüße.txt", "");
  write(dir, "package.json", R"({"scripts": {"test": "x"}})");
  write(dir, "ignored.log", "");
  sparse(QDir(dir).filePath("exact.bin"), readiness::kBigFileBytes);
  sparse(QDir(dir).filePath("over.bin"), readiness::kBigFileBytes + 1);
  sparse(QDir(dir).filePath("build/huge.bin"), readiness::kBigFileBytes + 2);
  git(dir, {"add", ".gitignore", "exact.bin", "over.bin", "grüße.txt"});
  git(dir, {"add", "-f", "build/huge.bin"});
  git(dir, {"commit", "-q", "-m", "more"});

  const ProjectFacts facts = testing_support::run(readiness::scan(dir, noListing, diskReader(dir)));
  ASSERT_TRUE(facts.tracked.has_value());
  EXPECT_TRUE(facts.tracked->contains("grüße.txt"));
  EXPECT_TRUE(facts.tracked->contains("build/huge.bin"));
  EXPECT_FALSE(facts.tracked->contains("deep/node_modules/kept.js"));
  // Untracked but not ignored files are listed; heavy folders' files are not.
  EXPECT_TRUE(facts.files.contains("deep/node_modules/kept.js"));
  EXPECT_FALSE(facts.files.contains("build/out.o"));
  EXPECT_FALSE(facts.files.contains("build/huge.bin"));
  EXPECT_FALSE(facts.files.contains("ignored.log"));
  EXPECT_FALSE(facts.files.contains("package.json"));
  EXPECT_EQ(facts.heavy, (QList<std::pair<QString, bool>>{{"node_modules", true}, {"build", false}}));
  // In git's order; exactly the limit is not big.
  EXPECT_EQ(facts.big, (QList<std::pair<QString, qint64>>{{"build/huge.bin", readiness::kBigFileBytes + 2},
                                                          {"over.bin", readiness::kBigFileBytes + 1}}));
  // package.json is ignored by git yet read: the disk has it.
  EXPECT_EQ(facts.texts, (QList<std::pair<QString, QString>>{
                             {".gitignore", "/node_modules/\n*.log\npackage.json\n"},
                             {"package.json", R"({"scripts": {"test": "x"}})"}}));
  EXPECT_EQ(detectCommands(facts).test, "npm test");
}

TEST(ReadinessScan, WithoutGitTheWorkspaceListingMadeRelative) {
  git_test::GitHome home;
  QTemporaryDir dir;
  write(dir.path(), "Makefile", "");
  write(dir.path(), "node_modules/a.js", "");
  const QString root = dir.path();
  const auto listing = [root]() -> QCoro::Task<QStringList> {
    co_return QStringList{root + "/Makefile", root + "/src/a.c", root + "/node_modules/a.js", "/elsewhere/b"};
  };
  // A watched file that exists but cannot be read counts, with an empty text.
  const auto reader = [](QString) -> QCoro::Task<std::optional<QString>> {
    throw std::runtime_error("binary");
    co_return std::nullopt;
  };
  const ProjectFacts facts = testing_support::run(readiness::scan(root, listing, reader));
  EXPECT_FALSE(facts.tracked.has_value());
  EXPECT_TRUE(facts.heavy.isEmpty());
  EXPECT_TRUE(facts.big.isEmpty());
  EXPECT_EQ(facts.files, (QStringList{"Makefile", "src/a.c", "/elsewhere/b"}));
  EXPECT_EQ(facts.texts, (QList<std::pair<QString, QString>>{{"Makefile", ""}}));
}

TEST(ReadinessScan, AFailingListingReachesTheCaller) {
  QTemporaryDir dir;
  const auto listing = []() -> QCoro::Task<QStringList> {
    throw std::runtime_error("no workspace");
    co_return QStringList{};
  };
  EXPECT_THROW(testing_support::run(readiness::scan(dir.path(), listing, diskReader(dir.path()))), std::runtime_error);
}

}  // namespace
