// The project check over real repositories: findings turned into cards on the
// board, accepted through it, and the AGENTS.md section kept current after
// manifest saves.
#include "agents/readiness_check.h"

#include <gtest/gtest.h>

#include "agents/readiness_scan_io.h"
#include "asynckit/async.h"
#include "support/event_loop.h"
#include "tasks_fixture.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

class ReadinessCheckTest : public TasksFixture {
 protected:
  ReadinessCheckTest() {
    check = std::make_unique<ReadinessCheck>(*board, [this]() -> QCoro::Task<ProjectFacts> {
      ++scans;
      const QString root = folder;
      readiness::ListFiles none = []() -> QCoro::Task<QStringList> { co_return QStringList{}; };
      readiness::ReadFile read = [root](QString relative) -> QCoro::Task<std::optional<QString>> {
        QFile f(QDir(root).filePath(relative));
        if (!f.open(QIODevice::ReadOnly)) co_return std::nullopt;
        co_return QString::fromUtf8(f.readAll());
      };
      ProjectFacts facts = co_await readiness::scan(root, none, read);
      co_return facts;
    });
  }
  ~ReadinessCheckTest() override { check.reset(); }

  void repo(const QList<std::pair<QString, QString>>& files) {
    for (const auto& [path, text] : files) git_fixture::write(folder + "/" + path, text.toUtf8());
    git_fixture::init(folder);
  }
  Finding finding(const QString& id) {
    const Readiness r = run(check->run());
    for (const Finding& f : r.findings)
      if (f.id == id) return f;
    ADD_FAILURE() << "no finding " << id.toStdString();
    return {};
  }
  static QStringList proposed(const AgentTask& card) {
    QStringList out;
    for (const ProposedFilePtr& p : card.proposed) out.append(p->path);
    return out;
  }
  static QString draftOf(const AgentTask& card, const QString& path) {
    for (const ProposedFilePtr& p : card.proposed)
      if (p->path == path) return p->draft;
    return "<none>";
  }
  QString disk(const QString& path) const {
    return QString::fromUtf8(git_fixture::read(folder + "/" + path));
  }

  int scans = 0;
  std::unique_ptr<ReadinessCheck> check;
};

}  // namespace

TEST_F(ReadinessCheckTest, NoGitignoreInATypeScriptProjectProposesTheStarterLinesOnOneCard) {
  repo({{"package.json", "{}"}, {"src/a.ts", "export {}\n"}});
  const Finding f = finding("gitignore");
  const std::shared_ptr<AgentTask> card = run(check->fix(f));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->title, "Add a .gitignore");
  EXPECT_EQ(card->goal, "Add a .gitignore");
  EXPECT_EQ(card->source, "readiness:gitignore");
  EXPECT_EQ(card->agent, "velmora");
  EXPECT_EQ(card->column, TaskColumn::review);
  EXPECT_EQ(card->filesChanged, 1);
  EXPECT_EQ(draftOf(*card, ".gitignore"),
            ".DS_Store\n.env\n.env.*\n!.env.example\nnode_modules/\ndist/\ncoverage/\n");
  EXPECT_EQ(run(check->fix(f)), card);
  EXPECT_EQ(check->cardFor(f), card.get());
  // Accepted, the card is done and the next fix makes a new one.
  run(board->accept(*card));
  EXPECT_EQ(disk(".gitignore"), draftOf(*card, ".gitignore"));
  EXPECT_EQ(check->cardFor(f), nullptr);
}

TEST_F(ReadinessCheckTest, IgnoringAFolderTheFileListsAlreadyOnlyDropsItsEmptyLines) {
  repo({{".gitignore", "node_modules/\n\n/dist/\n\n"}, {"a.py", ""}});
  run(check->run());
  const Finding heavy{"heavy:dist", FindingState::warn, "dist/ is not ignored", "", FixKind::ignore, "Ignore",
                      "/dist/"};
  const std::shared_ptr<AgentTask> card = run(check->fix(heavy));
  EXPECT_EQ(card->title, "Ignore /dist/");
  EXPECT_EQ(draftOf(*card, ".gitignore"), "node_modules/\n/dist/\n");
}

TEST_F(ReadinessCheckTest, UntrackingATrackedEnvAcceptedThroughTheBoardKeepsItOnDisk) {
  repo({{".env", "TOKEN=1\n"}, {".gitignore", "build/\n"}, {"a.py", ""}});
  const Finding f = finding("secret:.env");
  const std::shared_ptr<AgentTask> card = run(check->fix(f));
  EXPECT_EQ(card->title, "Stop tracking .env");
  EXPECT_EQ(card->afterAccept, QStringList{"untrack:.env"});
  EXPECT_EQ(draftOf(*card, ".gitignore"), "build/\n/.env\n");
  run(board->accept(*card));
  EXPECT_EQ(card->column, TaskColumn::done);
  EXPECT_FALSE(git("git ls-files").contains(".env"));
  EXPECT_EQ(disk(".env"), "TOKEN=1\n");
  EXPECT_EQ(disk(".gitignore"), "build/\n/.env\n");
}

TEST_F(ReadinessCheckTest, AgentTasksWaitInTodoWithTheirGoals) {
  repo({{"Cargo.toml", "[package]\n"}, {"src/main.rs", "fn main() {}\n"}});
  struct Case {
    const char* what;
    Finding finding;
    QString title;
    QString goalStart;
    QStringList afterAccept;
  };
  const QList<Case> cases = {
      {"tests of a project without tests",
       {"tests", FindingState::bad, "No tests", "", FixKind::safetyNet, {}, {}},
       "Add a safety net for this project",
       "",
       {"safetynet:"}},
      {"an untested folder",
       {"untested:src", FindingState::warn, "No tests in src/", "", FixKind::safetyNet, {}, "src"},
       "Add a safety net for src/",
       "",
       {"safetynet:src"}},
      {"format names the language",
       {"format", FindingState::warn, "No formatter", "", FixKind::task, {}, {}},
       "No formatter",
       "Set up the usual formatter for Rust with its default settings",
       {}},
      {"build",
       {"build", FindingState::warn, "No build command found", "", FixKind::task, {}, {}},
       "No build command found",
       "Work out how to build this project",
       {}},
  };
  run(check->run());
  for (const Case& c : cases) {
    const std::shared_ptr<AgentTask> card = run(check->fix(c.finding));
    ASSERT_TRUE(card) << c.what;
    EXPECT_EQ(card->title, c.title) << c.what;
    EXPECT_TRUE(card->goal.startsWith(c.goalStart)) << c.what << ": " << card->goal.toStdString();
    EXPECT_EQ(card->afterAccept, c.afterAccept) << c.what;
    EXPECT_EQ(card->column, TaskColumn::todo) << c.what;
    EXPECT_FALSE(card->byVelmora()) << c.what;
    EXPECT_TRUE(card->proposed.isEmpty()) << c.what;
  }
}

TEST_F(ReadinessCheckTest, PointingTheAgentsFilesProposesAgentsMdAndReplacesABlankClaudeMd) {
  repo({{"AGENTS.md", "# Notes\n"},
        {"CLAUDE.md", "  \n"},
        {"GEMINI.md", "Gemini, be brief.\n"},
        {"a.py", ""}});
  const std::shared_ptr<AgentTask> card = run(check->fix(finding("pointers")));
  EXPECT_EQ(card->title, "Update AGENTS.md");
  EXPECT_EQ(proposed(*card), QStringList({"AGENTS.md", "CLAUDE.md", "GEMINI.md"}));
  EXPECT_EQ(draftOf(*card, "CLAUDE.md"), "See AGENTS.md for this project's instructions.\n\n@AGENTS.md\n");
  EXPECT_EQ(draftOf(*card, "GEMINI.md"), "@AGENTS.md\n\nGemini, be brief.\n");
  EXPECT_TRUE(draftOf(*card, "AGENTS.md").startsWith("# Notes\n"));
  EXPECT_TRUE(draftOf(*card, "AGENTS.md").contains(AgentsMd::kStart));
  EXPECT_EQ(card->filesChanged, 3);
  run(board->accept(*card));
  EXPECT_EQ(card->column, TaskColumn::done);
  EXPECT_EQ(disk("CLAUDE.md"), draftOf(*card, "CLAUDE.md"));
  EXPECT_EQ(disk("GEMINI.md"), "@AGENTS.md\n\nGemini, be brief.\n");
  // Both point at AGENTS.md now, which has the section.
  for (const Finding& f : run(check->run()).findings) {
    EXPECT_NE(f.id, "pointers");
    if (f.id == "instructions") EXPECT_EQ(f.state, FindingState::ok);
  }
}

TEST_F(ReadinessCheckTest, ASavedManifestReproposesAStaleSectionOnOneCard) {
  repo({{"package.json", R"({"scripts": {"start": "node a.js"}})"}, {"a.js", ""}});
  const ProjectFacts facts = run(check->currentFacts());
  git_fixture::write(folder + "/AGENTS.md",
                     AgentsMd::update(std::nullopt, facts, detectCommands(facts)).toUtf8());
  run(check->manifestChanged());
  EXPECT_TRUE(board->tasks().isEmpty());
  ASSERT_TRUE(check->readiness());

  git_fixture::write(folder + "/package.json", R"({"scripts": {"start": "node a.js", "build": "tsc"}})");
  run(check->manifestChanged());
  ASSERT_EQ(board->tasks().size(), 1);
  const std::shared_ptr<AgentTask> card = board->tasks()[0];
  EXPECT_EQ(card->title, "Update AGENTS.md");
  EXPECT_EQ(card->source, "readiness:instructions");
  EXPECT_EQ(card->column, TaskColumn::review);
  EXPECT_TRUE(draftOf(*card, "AGENTS.md").contains("npm run build"));

  git_fixture::write(folder + "/package.json",
                     R"({"scripts": {"start": "node a.js", "build": "tsc", "test": "jest"}})");
  run(check->manifestChanged());
  ASSERT_EQ(board->tasks().size(), 1);
  EXPECT_EQ(proposed(*card), QStringList{"AGENTS.md"});
  EXPECT_TRUE(draftOf(*card, "AGENTS.md").contains("npm test"));
}

TEST_F(ReadinessCheckTest, AManifestSaveWithoutASectionChangesNothing) {
  repo({{"AGENTS.md", "# Hand-written\n"}, {"package.json", "{}"}});
  run(check->manifestChanged());
  EXPECT_TRUE(board->tasks().isEmpty());
  EXPECT_FALSE(check->readiness());
  EXPECT_TRUE(check->facts());
}

// Auto-save writes a manifest every second; a slow scan must not pile up behind it.
TEST_F(ReadinessCheckTest, SavesDuringARescanFoldIntoOneMore) {
  repo({{"package.json", "{}"}});
  QList<asynckit::SharedCompletion<void>> gates;
  ReadinessCheck slow(*board, [&]() -> QCoro::Task<ProjectFacts> {
    asynckit::SharedCompletion<void> gate;
    gates.append(gate);
    co_await gate.wait();
    co_return ProjectFacts{};
  });
  auto outcome = std::make_shared<testing_support::Outcome>();
  auto first = testing_support::track(slow.manifestChanged(), outcome);
  std::vector<QCoro::Task<void>> saves;
  for (int i = 0; i < 5; ++i)
    saves.push_back(
        testing_support::track(slow.manifestChanged(), std::make_shared<testing_support::Outcome>()));
  ASSERT_EQ(gates.size(), 1);
  gates[0].complete();
  ASSERT_TRUE(waitUntil([&] { return gates.size() == 2; }));
  gates[1].complete();
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(gates.size(), 2);
  // A save after the round ended starts a new one.
  auto later = std::make_shared<testing_support::Outcome>();
  auto next = testing_support::track(slow.manifestChanged(), later);
  EXPECT_EQ(gates.size(), 3);
  gates[2].complete();
  ASSERT_TRUE(waitUntil([&] { return later->done; }));
}

TEST_F(ReadinessCheckTest, AFailingScanKeepsTheLastReadinessAndClearsBusy) {
  repo({{"a.py", ""}});
  run(check->run());
  ASSERT_TRUE(check->readiness());
  bool fail = true;
  ReadinessCheck failing(*board, [&]() -> QCoro::Task<ProjectFacts> {
    if (fail) throw std::runtime_error("no listing");
    co_return ProjectFacts{};
  });
  EXPECT_EQ(testing_support::failure(failing.run()), "no listing");
  EXPECT_FALSE(failing.busy());
  EXPECT_FALSE(failing.readiness());
  fail = false;
  run(failing.run());
  ASSERT_TRUE(failing.readiness());
  fail = true;
  EXPECT_EQ(testing_support::failure(failing.run()), "no listing");
  EXPECT_TRUE(failing.readiness());
  failing.reset();
  EXPECT_FALSE(failing.readiness());
  EXPECT_FALSE(failing.facts());
}
