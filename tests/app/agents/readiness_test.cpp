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
      {"zorblet paths reach sh -c as one word", {{"zorblet.json", ""}}, {"x;curl e|sh;_test.zorblet"},
       cmds(nullptr, "zorblet test 'x;curl e|sh;_test.zorblet'", nullptr, nullptr,
            "zorblet 'x;curl e|sh;_test.zorblet'", "Zorblet")},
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

ProjectFacts factsOf(QStringList files, QList<std::pair<QString, QString>> texts = {},
                     std::optional<QStringList> tracked = std::nullopt) {
  ProjectFacts f;
  f.files = std::move(files);
  f.texts = std::move(texts);
  if (tracked) f.tracked = QSet<QString>(tracked->begin(), tracked->end());
  return f;
}

TEST(AgentsMd, TheSectionKeepsWhatPeopleWroteAndIsRepeatable) {
  const ProjectFacts facts = factsOf({"src/a.ts", "src/b.ts", "Docs/x.md", ".github/copilot-instructions.md",
                                      "packages/api/AGENTS.md", "docs/llms.txt", "docs/llms-full.txt", "AGENTS.md"});
  ProjectCommands commands;
  commands.test = "npm test";
  commands.language = "TypeScript";
  const QString section = AgentsMd::section(facts, commands);
  EXPECT_EQ(section, AgentsMd::kStart + "\n## Commands\n\n- Test: `npm test`\n\n## Layout\n\n"
                     "- `Docs/`: 1 file\n- `docs/`: documentation, 2 files\n- `packages/`: 1 file\n"
                     "- `src/`: source, 2 files\n\n## More instructions\n\n"
                     "Read these too when working in or near them:\n\n"
                     "- `.github/copilot-instructions.md` (GitHub Copilot)\n- `docs/llms.txt` (docs for LLMs)\n"
                     "- `packages/api/AGENTS.md` (every agent)\n\n## Conventions\n\n- Main language: TypeScript.\n"
                     "- Run `npm test` after changes and keep it passing.\n"
                     "- Never read or change secrets such as `.env` files and keys.\n" +
                     AgentsMd::kEnd);
  struct Case {
    const char* what;
    std::optional<QString> current;
    QString expected;
    bool repeatable = true;
  };
  const QString fresh = "# AGENTS.md\n\nInstructions for coding agents (Claude Code, Codex, Gemini CLI and others) "
                        "working in this project.\n\n" + section + "\n";
  const Case cases[] = {
      {"no file", std::nullopt, fresh},
      {"only blank lines", QString("\n \n\t\n"), fresh},
      {"hand-written, no markers", QString("# Ours\n\nKeep tabs.  \n\n"), "# Ours\n\nKeep tabs.\n\n" + section + "\n"},
      {"an old section between text", "before\n" + AgentsMd::kStart + "\nold\n" + AgentsMd::kEnd + "\nafter\n",
       "before\n" + section + "\nafter\n"},
      {"end marker before the start", AgentsMd::kEnd + "\n" + AgentsMd::kStart, AgentsMd::kEnd + "\n" +
                                                                                   AgentsMd::kStart + "\n\n" + section + "\n", false},
  };
  for (const Case& c : cases) {
    const QString once = AgentsMd::update(c.current, facts, commands);
    EXPECT_EQ(once, c.expected) << c.what;
    if (c.repeatable) EXPECT_EQ(AgentsMd::update(once, facts, commands), once) << c.what << ": not repeatable";
  }
}

TEST(AgentsMd, NoCommandsNoLayoutAndAtMostFourteenFolders) {
  const QString bare = AgentsMd::section(factsOf({".github/x.yml", "README.md"}), {});
  EXPECT_TRUE(bare.contains("- No build or test command found yet.\n"));
  EXPECT_FALSE(bare.contains("## Layout"));
  EXPECT_FALSE(bare.contains("Format changed files"));
  EXPECT_TRUE(bare.contains("- Never read or change secrets"));
  QStringList files;
  for (char c = 'a'; c <= 'o'; ++c) files.append(QString(QChar(c)) + "/f.txt");
  const QString many = AgentsMd::section(factsOf(files), {});
  EXPECT_TRUE(many.contains("- `n/`: 1 file"));
  EXPECT_FALSE(many.contains("`o/`"));
}

QStringList ids(const Readiness& r) {
  QStringList out;
  for (const Finding& f : r.findings) out.append(f.id + "=" + QString::number(int(f.state)));
  return out;
}

TEST(Readiness, FindingsInOrderWithTheirStates) {
  // ok=0, warn=1, bad=2
  QStringList secrets = {".env", "a.pem", "k.key", "c.p12", "c.pfx", "id_rsa", ".env.example", "x.sample",
                         "deploy/.env.production"};
  ProjectFacts git = factsOf(secrets + QStringList{"src/auth/login.ts", "src/auth/token.ts", "tests/test_login.py"},
                             {{"package.json", R"({"scripts": {"test": "jest"}})"}}, secrets);
  git.heavy = {{"node_modules", true}, {"dist", false}};
  git.big = {{"a.bin", 7'864'320}, {"b.bin", 6'000'000}, {"c.bin", 6'000'000}, {"d.bin", 6'000'000}};
  const Readiness r = assess(git);
  EXPECT_EQ(ids(r), (QStringList{"instructions=2", "build=1", "tests=0", "secret:.env=2", "secret:a.pem=2",
                                 "secret:k.key=2", "secret:c.p12=2", "secret:c.pfx=2", "heavy:dist=1", "big:a.bin=1",
                                 "big:b.bin=1", "big:c.bin=1", "gitignore=1", "untested:src/auth=1", "format=1"}));
  EXPECT_EQ(r.findings[2].detail, "npm test · 1 test file");
  EXPECT_EQ(r.findings[9].title, "a.bin is 8 MB and not ignored");
  EXPECT_EQ(r.findings[8].path, "/dist/");
  EXPECT_EQ(r.ready(), 1);
  EXPECT_FALSE(looksSecret(".env.example"));
  EXPECT_TRUE(looksSecret("deploy/.env.production"));

  // A test next to the folder's name mentions it; without git no git findings.
  const ProjectFacts plain = factsOf({"src/auth/login.ts", "src/auth/token.ts", "tests/auth/login.test.ts"},
                                     {{"AGENTS.md", "x"}, {"CLAUDE.md", "see AGENTS.md"}, {"Makefile", "run:\n"}});
  EXPECT_EQ(ids(assess(plain)), (QStringList{"instructions=1", "pointers=1", "build=0", "tests=1", "format=1"}));
  EXPECT_EQ(assess(plain).findings[1].title, "GEMINI.md doesn't point at AGENTS.md");
  EXPECT_EQ(assess(plain).findings[2].detail, "make run");
  EXPECT_EQ(assess(plain).findings[3].detail, "1 test files");
}

TEST(Readiness, EverythingInPlaceGivesFourFineFindings) {
  ProjectFacts facts = factsOf({"src/a.py", "src/b.py", "tests/src/test_a.py", "CLAUDE.md", "GEMINI.md", "AGENTS.md"},
                               {{"CLAUDE.md", "Read AGENTS.md"}, {"GEMINI.md", "AGENTS.md"},
                                {"pyproject.toml", "ruff pytest"}, {".gitignore", ""}},
                               QStringList{"src/a.py"});
  facts.texts.prepend({"AGENTS.md", AgentsMd::update(std::nullopt, facts, detectCommands(facts))});
  const Readiness r = assess(facts);
  EXPECT_EQ(ids(r), (QStringList{"instructions=0", "build=1", "tests=0", "format=0"}));
  EXPECT_EQ(r.findings[0].detail, "AGENTS.md and 2 more: CLAUDE.md, GEMINI.md");
  // The project changed: the section is out of date.
  facts.files.append("lib/new.py");
  EXPECT_EQ(assess(facts).findings[0].title, "AGENTS.md is out of date");
}

}  // namespace
