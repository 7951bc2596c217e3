/*
 * Tests prompt templates from saving and loading through filling in placeholders to export as
 * command files and running as tasks. The fixture gives the library callbacks that work on a real
 * temporary folder, so results are checked by reading files. Exported files are parsed by Python
 * instead of the project's own code, so an escaping mistake can't cancel itself out. Slugs,
 * parsing and filling need no fixture and are tested directly.
 */
#include "agents/prompts.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "agents/tasks.h"
#include "support/event_loop.h"
#include "support/print.h"
#include "tasks_fixture.h"

using git_fixture::read;
using git_fixture::write;
using testing_support::failure;
using testing_support::run;
using testing_support::waitUntil;

namespace {

class PromptsTest : public TasksFixture {
 protected:
  // Dereferences board while the fixture is being constructed, so the base class must have it
  // ready in its constructor; SetUp would be too late.
  PromptsTest() { makeLibrary(); }
  void makeLibrary() {
    library = std::make_unique<PromptLibrary>(
        *board,
        [this](QString folder) -> QCoro::Task<QStringList> {
          // entryList gives bare names, so the folder is put back in front to make paths relative
          // to the project. A folder that doesn't exist yields an empty list. The parameter hides
          // the fixture's member of the same name, hence this->folder.
          QStringList out;
          for (const QString& name : QDir(this->folder + "/" + folder).entryList(QDir::Files))
            out.append(folder + "/" + name);
          co_return out;
        },
        [this](QString path) -> QCoro::Task<void> {
          QFile::remove(this->folder + "/" + path);
          co_return;
        },
        [this] { return scratch; });
  }
  // Read through a callback at each call, so a test can switch it after the library has been
  // built.
  bool scratch = false;
  std::unique_ptr<PromptLibrary> library;
};

// What python3 reads from the file: the description and the prompt.
QString readBack(const QString& file, const QString& format) {
  // Any format but "toml" is read as YAML front matter. The second split stops after two cuts, so
  // a later --- line stays part of the prompt. The script needs tomllib, which came with Python
  // 3.11, and PyYAML. Printing JSON keeps control characters and newlines intact on the way back.
  const QString script =
      format == "toml"
          ? "import sys, tomllib, json\nd = tomllib.load(open(sys.argv[1], 'rb'))\n"
            "print(json.dumps([d['description'], d['prompt']]))"
          : "import sys, yaml, json\ntext = open(sys.argv[1]).read()\nhead = text.split('---\\n')[1]\n"
            "print(json.dumps([yaml.safe_load(head)['description'], text.split('---\\n', 2)[2]]))";
  QProcess p;
  p.start("python3", {"-c", script, file});
  p.waitForFinished(30000);
  // ASSERT can't be used in a function that returns a value, so after a failure the caller goes on
  // and compares against whatever was printed.
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST_F(PromptsTest, ExportedCommandFilesReadBackAsWritten) {
  struct Case {
    const char* what;
    QString name;
    QString body;
  };
  // Each case would break a naive writer: three quotes end a multi-line TOML string, a bare yes is
  // a YAML boolean, a leading # starts a comment, and raw control characters are not allowed in
  // TOML strings.
  for (const Case& c : {
           Case{"a quote and a backslash", "a\"b\\c", "Match \\d+ in C:\\x, say \"hi\""},
           Case{"three quotes in the body", "Quotes", "before \"\"\" after"},
           Case{"YAML's own signs in the name", "yes", "x"},
           Case{"a colon and a hash", "#1: [draft] 'x'", "x"},
           Case{"a control character", "bell\x07", "tab\there\x01"},
       }) {
    SCOPED_TRACE(c.what);
    // The added {file} shows the placeholder being translated for each tool: {{args}} in the TOML
    // file and $ARGUMENTS in the Markdown one.
    const auto [claude, gemini] = run(library->export_(PromptTemplate{c.name, c.body + " {file}", {}, {}, false}));
    const QString toml = readBack(dir.filePath(gemini), "toml");
    const QJsonArray t = QJsonDocument::fromJson(toml.toUtf8()).array();
    EXPECT_EQ(t.at(0).toString(), c.name);
    EXPECT_EQ(t.at(1).toString(), c.body + " {{args}}\n");
    const QJsonArray y = QJsonDocument::fromJson(readBack(dir.filePath(claude), "yaml").toUtf8()).array();
    EXPECT_EQ(y.at(0).toString(), c.name);
    EXPECT_EQ(y.at(1).toString(), c.body + " $ARGUMENTS\n");
  }
}

TEST_F(PromptsTest, SavingAndExportingInAScratchWorkspaceFail) {
  scratch = true;
  EXPECT_FALSE(failure(library->save("Mine", "body")).isEmpty());
  EXPECT_FALSE(failure(library->export_(PromptLibrary::builtIns()[0])).isEmpty());
  // Failing isn't enough: neither call may leave a folder behind.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(".velmora")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(".claude")));
}

TEST_F(PromptsTest, SavedTemplatesLoadBackAndHideBuiltInsOfTheirName) {
  EXPECT_EQ(run(library->save("fix THIS error", "Mine {line}", QString("custom:x"))),
            ".velmora/prompts/fix-this-error.md");
  EXPECT_EQ(read(dir.filePath(".velmora/prompts/fix-this-error.md")),
            "---\nname: fix THIS error\nagent: custom:x\n---\nMine {line}\n");
  run(library->save("No agent", "b"));
  EXPECT_EQ(read(dir.filePath(".velmora/prompts/no-agent.md")), "---\nname: No agent\n---\nb\n");
  write(dir.filePath(".velmora/prompts/review-checklist.md"), "Check it.\n");
  write(dir.filePath(".velmora/prompts/blank.md"), "  \n");
  run(library->load());
  QStringList names;
  for (const PromptTemplate& t : library->all()) names.append(t.name);
  // Saved templates come first, then the built-ins that no saved one hides. review-checklist.md
  // has no header, so its name comes from the file name, and blank.md, holding nothing but spaces,
  // is skipped.
  EXPECT_EQ(names, (QStringList{"fix THIS error", "No agent", "review checklist", "Add tests for this",
                                "Explain this change for review", "Find where this is used and why", "Tidy this up"}));
  // templates() holds just the saved ones, so index 1 is "No agent". The list shrinks from three
  // to two without another load().
  run(library->delete_(library->templates()[1]));
  EXPECT_EQ(library->templates().size(), 2);
}

TEST(PromptText, FillingPlaceholders) {
  struct Case {
    const char* what;
    PromptVars vars;
    QString body;
    QString filled;
  };
  PromptVars some;
  some.line = 42;
  some.file = "src/a.ts";
  some.selection = "one\ntwo";
  // An unknown value is replaced by words that still read well, so {line} becomes "the current
  // line". A selection of several lines is likewise described instead of pasted in, and a
  // placeholder the code doesn't know stays as it is.
  for (const Case& c : {
           Case{"nothing known", {}, PromptLibrary::builtIns()[3].body,
                "Fix the error at line the current line of the open file. Find the cause rather than hiding the "
                "symptom, and run the project's tests afterwards."},
           Case{"a line, a file and a two-line selection", some, "{line} {file} {selection} {other}",
                "42 src/a.ts the selected code {other}"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((PromptTemplate{"n", c.body, {}, {}, false}.fill(c.vars)), c.filled);
  }
  // A name without usable characters still needs a file name, and a long one is cut to 40
  // characters.
  EXPECT_EQ(PromptLibrary::slug("!!!"), "prompt");
  EXPECT_EQ(PromptLibrary::slug(QString(45, 'a')), QString(40, 'a'));
  // The header has no name entry, so the file name serves, with hyphens and underscores turned
  // into spaces.
  EXPECT_EQ(PromptTemplate::parse(".velmora/prompts/fix-flaky_tests.md", "---  \nother: x\n---\n body ").name,
            "fix flaky tests");
}

TEST_F(PromptsTest, ATemplateWhoseAgentIsUnknownRunsWithTheActiveAgent) {
  const QString fake = fakeAgent({});
  engine->select(fake);
  // No agent is called custom:gone, so the selected one takes the task. With no variables given,
  // {file} becomes "the open file" in the goal.
  AgentTask& task = library->run(PromptTemplate{"n", "Do {file}", QString("custom:gone"), {}, false}, {}, {});
  EXPECT_EQ(task.agent, fake);
  EXPECT_EQ(task.source, "template");
  EXPECT_EQ(task.goal, "Do the open file");
  // Lets the started run reach review before the fixture is taken down.
  ASSERT_TRUE(waitUntil([&] { return task.column == TaskColumn::review; }));
}

}  // namespace
