/*
 * Checks how a run session turns a launcher's output into lines, problems and an exit code. The
 * parsing tests start no program: they push chunks through log and read lines() or problems(). The
 * others run start() with local shell commands or with two stub launchers, one whose start fails
 * and one whose programs end with 127. Tests that must act in the middle of a run track start()
 * and poll with waitUntil, so that sendInput and stop fall while the program runs or is still
 * being started. linesOf flattens a session to "kind:text" strings, so one comparison covers
 * order, kind and text.
 */
#include "run/run_session.h"

#include <gtest/gtest.h>

#include <csignal>

#include "core/user_error.h"
#include "run_support.h"
#include "support/event_loop.h"
#include "support/print.h"

using testing_support::waitUntil;

namespace {

const char* kindName(OutputKind kind) {
  switch (kind) {
    case OutputKind::command:
      return "command";
    case OutputKind::stdout_:
      return "out";
    case OutputKind::stderr_:
      return "err";
    case OutputKind::info:
      return "info";
    case OutputKind::error:
      return "error";
    case OutputKind::input:
      return "input";
    case OutputKind::exit:
      return "exit";
  }
  // Reached only by a value outside the enumerators above, as each of those returns.
  return "?";
}

// "kind:text" per line.
QStringList linesOf(const RunSession& session) {
  QStringList out;
  for (const OutputLine& line : session.lines())
    out << QString::fromUtf8(kindName(line.kind())) + u':' + line.text();
  return out;
}

LaunchSpec specOf(QString command, QStringList args = {}) {
  LaunchSpec launch;
  launch.command = std::move(command);
  launch.args = std::move(args);
  return launch;
}

// Fails every start as a launcher does for a program it cannot run.
class FailingLauncher : public Launcher {
 public:
  QCoro::Task<std::shared_ptr<RunningProcess>> start(LaunchSpec) override {
    // The "Exception: " prefix is there to be removed: the session is expected to show just the
    // words after it.
    throw UserError("Exception: the runner refused");
    // Never reached, but a co_return is what makes this function a coroutine. The exception is
    // therefore kept in the task and surfaces when it is awaited, not at the call to start.
    co_return std::shared_ptr<RunningProcess>();
  }
  QString label() const override { return "nowhere"; }
};

// A runner machine that has nothing installed: every run ends with 127.
class BareRunner : public WorkspaceLauncher {
 public:
  QCoro::Task<std::shared_ptr<RunningProcess>> start(LaunchSpec) override {
    // Ignores the given spec and runs a local shell that ends with 127, as a shell does when it
    // cannot find a command.
    auto starting = local_.start(specOf("sh", {"-c", "exit 127"}));
    co_return co_await std::move(starting);
  }
  QString label() const override { return "box"; }

 private:
  LocalLauncher local_;
};

RunnerTraits traits(std::optional<QString> pattern, std::optional<QString> install = std::nullopt) {
  RunnerTraits t;
  t.problemPattern = std::move(pattern);
  t.install = std::move(install);
  return t;
}

RunSessionOptions whenDone(std::function<void(std::optional<int>)> onDone) {
  RunSessionOptions options;
  options.onDone = std::move(onDone);
  return options;
}

struct Chunk {
  OutputKind kind;
  QString text;
};

// Text without a line end leaves its line open, and the next chunk of the same kind continues it:
// "abc" and "def\nghi\n" give abcdef and ghi. A chunk of another kind closes the open line, so
// "half" and "next" stay apart. A CR before LF is dropped but a lone CR is kept, and a final line
// end adds no empty line.
TEST(RunSession, ChunksBecomeLines) {
  const struct {
    const char* name;
    std::vector<Chunk> chunks;
    QStringList lines;
  } cases[] = {
      {"continued",
       {{OutputKind::stdout_, "abc"}, {OutputKind::stdout_, "def\nghi\n"}},
       {"out:abcdef", "out:ghi"}},
      {"kinds apart",
       {{OutputKind::stdout_, "half"}, {OutputKind::stderr_, "err\n"}, {OutputKind::stdout_, "next\n"}},
       {"out:half", "err:err", "out:next"}},
      {"crlf and lone cr", {{OutputKind::stdout_, "a\r\nb\rc\n"}}, {"out:a", "out:b\rc"}},
      {"empty lines kept", {{OutputKind::stdout_, "\n\nx"}}, {"out:", "out:", "out:x"}},
      {"after a full line",
       {{OutputKind::stdout_, "one\n"}, {OutputKind::stdout_, "two"}},
       {"out:one", "out:two"}},
      {"info between",
       {{OutputKind::stdout_, "a"}, {OutputKind::info, "note"}, {OutputKind::stdout_, "b"}},
       {"out:a", "info:note", "out:b"}},
  };
  for (const auto& c : cases) {
    // The session is never started, so "x" is not run; log alone feeds it.
    RunSession session(localLauncher(), {}, specOf("x"), "t");
    for (const Chunk& chunk : c.chunks) session.log(chunk.text, chunk.kind);
    EXPECT_EQ(linesOf(session), c.lines) << c.name;
  }
}

TEST(RunSession, GrowingLineKeepsItsSpans) {
  RunSession session(localLauncher(), {}, specOf("x"), "t");
  // The colour code is cut in half between two chunks, so neither chunk can be parsed alone.
  session.log("\x1b[3", OutputKind::stdout_);
  session.log("2m[##  ]\r\x1b[32m[####]", OutputKind::stdout_);
  session.log("\x1b[0m ok", OutputKind::stdout_);
  ASSERT_EQ(session.lines().size(), 1u);
  const OutputLine& line = session.lines().front();
  // The spans of a line that grew in pieces must equal those from parsing its whole text at once.
  EXPECT_EQ(line.spans(), parseAnsi(line.text()));
  // plain() removes the escape codes but leaves the CR where it was.
  EXPECT_EQ(line.plain(), "[##  ]\r[####] ok");
}

TEST(RunSession, ProblemsFromTheRunnersPattern) {
  // The column group is optional, so both "main.c:3:7:" and "main.c:12:" match.
  const QString gcc = "^(?<file>[^:\\s]+):(?<line>\\d+):(?:(?<column>\\d+):)?";
  const struct {
    const char* name;
    std::optional<QString> pattern;
    // Chunks matter because an open line is tried as it grows. "a.c:" does not match until "9:
    // late" arrives, whereas "a.c:1: first" matches at once and keeps that message although "
    // more" follows.
    std::vector<Chunk> chunks;
    QStringList problems;  // file:line:column message
  } cases[] = {
      {"with column", gcc, {{OutputKind::stderr_, "main.c:3:7: error: oops \n"}}, {"main.c:3:7 error: oops"}},
      {"column missing", gcc, {{OutputKind::stderr_, "main.c:12: warning\n"}}, {"main.c:12:1 warning"}},
      {"colours stripped",
       gcc,
       {{OutputKind::stderr_, "\x1b[1mmain.c:4:2:\x1b[0m \x1b[31mbad\x1b[0m\n"}},
       {"main.c:4:2 bad"}},
      {"found once the line is whole",
       gcc,
       {{OutputKind::stdout_, "a.c:"}, {OutputKind::stdout_, "9: late\n"}},
       {"a.c:9:1 late"}},
      {"first text wins",
       gcc,
       {{OutputKind::stdout_, "a.c:1: first"}, {OutputKind::stdout_, " more\nb.c:2: second\n"}},
       {"a.c:1:1 first", "b.c:2:1 second"}},
      {"info lines too", gcc, {{OutputKind::info, "x.c:5: said"}}, {"x.c:5:1 said"}},
      {"no line group", QString("(?<file>\\w+\\.c)"), {{OutputKind::stdout_, "a.c:1: x\n"}}, {}},
      {"line not a number",
       QString("(?<file>\\w+\\.c):(?<line>\\w+)"),
       {{OutputKind::stdout_, "a.c:xy\n"}},
       {}},
      {"does not compile", QString("(?<file>"), {{OutputKind::stdout_, "a.c:1: x\n"}}, {}},
      // ECMAScript's syntax, which PCRE spells otherwise.
      {"an ECMAScript escape", QString("(?<file>\\w+\\.c)\\u003a(?<line>\\d+)\\u003a"), {{OutputKind::stdout_, "a.c:3: x\n"}},
       {"a.c:3:1 x"}},
      {"far along a line", QString("(?<file>\\w+\\.c):(?<line>\\d+):"),
       {{OutputKind::stdout_, QString(5000, u'x') + " a.c:7: far\n"}}, {"a.c:7:1 far"}},
      {"far along a line that grew in chunks", QString("(?<file>\\w+\\.c):(?<line>\\d+):"),
       {{OutputKind::stdout_, QString(5000, u'-')}, {OutputKind::stdout_, " a.c:8: late"}, {OutputKind::stdout_, "\n"}},
       {"a.c:8:1 late"}},
      {"far along the last line of a run", QString("(?<file>\\w+\\.c):(?<line>\\d+):"),
       {{OutputKind::stdout_, QString(5000, u'-') + " a.c:9: end"}, {OutputKind::info, "said"}}, {"a.c:9:1 end"}},
      {"no pattern", std::nullopt, {{OutputKind::stdout_, "a.c:1: x\n"}}, {}},
  };
  // A pattern that does not compile, has no line group or captures something other than a number
  // as the line yields no problems, and logging goes on as usual.
  for (const auto& c : cases) {
    RunSession session(localLauncher(), traits(c.pattern), specOf("x"), "t");
    for (const Chunk& chunk : c.chunks) session.log(chunk.text, chunk.kind);
    QStringList found;
    for (const Problem& p : session.problems())
      found << QStringLiteral("%1:%2:%3 %4").arg(p.file).arg(p.line).arg(p.column).arg(p.message);
    EXPECT_EQ(found, c.problems) << c.name;
  }
}

// A relative file name is joined to the run's folder and tidied: "../inc/a.h" from /w/src becomes
// /w/inc/a.h. An absolute name stays, and without a folder the name is kept as printed.
TEST(RunSession, ProblemFilesFromTheFolderTheProgramRanIn) {
  const QString gcc = "^(?<file>[^:\\s]+):(?<line>\\d+):";
  const struct {
    const char* name;
    bool workspace;
    std::optional<QString> cwd;
    const char* line;
    QString file;
  } cases[] = {
      {"relative to the run's folder", false, "/w/src", "bad.cpp:3: x\n", "/w/src/bad.cpp"},
      {"up a folder", false, "/w/src", "../inc/a.h:1: x\n", "/w/inc/a.h"},
      {"absolute stays", false, "/w/src", "/usr/include/b.h:2: x\n", "/usr/include/b.h"},
      {"no folder", false, std::nullopt, "bad.cpp:3: x\n", "bad.cpp"},
      {"a runner's folder is not this machine's", true, "/w/src", "bad.cpp:3: x\n", "bad.cpp"},
  };
  for (const auto& c : cases) {
    LaunchSpec launch = specOf("x");
    launch.cwd = c.cwd;
    // BareRunner stands for a launcher whose folders lie on another machine, so joining its cwd
    // would name a wrong local file. Both branches are converted to the same pointer type because
    // the conditional operator needs one.
    std::shared_ptr<Launcher> launcher = c.workspace ? std::shared_ptr<Launcher>(std::make_shared<BareRunner>())
                                                     : std::shared_ptr<Launcher>(localLauncher());
    RunSession session(launcher, traits(gcc), launch, "t");
    session.log(c.line, OutputKind::stderr_);
    // Stops the test here when nothing was found, since the next line indexes the first problem.
    ASSERT_EQ(session.problems().size(), 1) << c.name;
    EXPECT_EQ(session.problems()[0].file, c.file) << c.name;
  }
}

TEST(Problem, JsonInItsOrderWithoutTheCode) {
  Problem p{.file = "a.ts",
            .line = 2,
            .column = 5,
            .message = "Bad thing (TS123)",
            .severity = ProblemSeverity::warning,
            .source = "ts",
            .code = "TS123"};
  // The code is cut from the end of the message when it stands there in brackets, so that the JSON
  // does not give it twice.
  EXPECT_EQ(p.bareMessage(), "Bad thing");
  // The text is compared whole because the order of the keys is part of the result; severity comes
  // before message, unlike in the struct.
  EXPECT_EQ(p.toJson(),
            "{\n  \"file\": \"a.ts\",\n  \"line\": 2,\n  \"column\": 5,\n  \"severity\": \"warning\",\n"
            "  \"message\": \"Bad thing\",\n  \"code\": \"TS123\",\n  \"source\": \"ts\"\n}");
  // With another code the bracketed text no longer matches it, so the message is kept in full.
  p.code = "other";
  EXPECT_EQ(p.bareMessage(), "Bad thing (TS123)");
}

// Arguments a shell would change are put in single quotes, and a quote inside one closes the
// quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty argument is
// shown as '' so that it stays visible.
TEST(RunSession, CommandLineQuotesWhatTheShellWouldRead) {
  const struct {
    LaunchSpec launch;
    const char* shown;
  } cases[] = {
      {specOf("gcc", {"-o", "a b", "it's", "$x", ""}), "gcc -o 'a b' 'it'\\''s' '$x' ''"},
      {[] {
         // Variables are shown relative to the workspace: the file becomes src/main.py and the
         // folder a dot. The environment variable appears as an empty argument.
         LaunchSpec s = specOf("python3", {"${file}", "${workspaceFolder}", "${env:HOME}"});
         s.entry = "src/main.py";
         return s;
       }(),
       "python3 src/main.py . ''"},
      {[] {
         // Paths below the cwd are shortened, the command's too. The folder itself stays as /w,
         // and /wx/y is kept because it merely begins with the same letters.
         LaunchSpec s = specOf("/w/bin/tool", {"/w/src/a.c", "/w", "/wx/y"});
         s.cwd = "/w";
         return s;
       }(),
       "bin/tool src/a.c /w /wx/y"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RunSession(localLauncher(), {}, c.launch, "t").commandLine(), c.shown);
}

TEST(RunSession, RunsAProgramToItsExitLine) {
  // The outer optional tells whether onDone was called at all, the inner one which code it was
  // given.
  std::optional<std::optional<int>> done;
  RunSession session(localLauncher(), {}, specOf("sh", {"-c", "echo out; echo err >&2; exit 3"}), "t",
                     whenDone([&](std::optional<int> code) { done = code; }));
  testing_support::run(session.start());
  EXPECT_FALSE(session.running());
  EXPECT_EQ(session.exitCode(), 3);
  EXPECT_EQ(done, std::optional<int>(3));
  QStringList lines = linesOf(session);
  // Checked first because first() and last() may not be called on an empty list. The four lines
  // are the command, one from each stream and the exit.
  ASSERT_EQ(lines.size(), 4);
  // The two streams arrive in the order the loop reads them.
  EXPECT_EQ(lines.first(), "command:sh -c 'echo out; echo err >&2; exit 3'");
  EXPECT_EQ(lines.last(), "exit:3");
  EXPECT_TRUE(lines.contains("out:out") && lines.contains("err:err"));
  EXPECT_GT(session.elapsed(), 0);
}

TEST(RunSession, AnswerGoesOnThePromptsLine) {
  RunSession session(localLauncher(), {}, specOf("sh", {"-c", "printf 'Name? '; read n; echo \"hi $n\""}),
                     "t");
  auto outcome = std::make_shared<testing_support::Outcome>();
  // start is tracked and not awaited, since the test must answer the program while it runs;
  // outcome->done tells when the run is over.
  auto tracking = testing_support::track(session.start(), outcome);
  // The second line is the prompt, which has no line end yet. Input sent before it appeared would
  // have no prompt line to join.
  ASSERT_TRUE(waitUntil([&] { return session.lines().size() == 2; }));
  session.sendInput("Bob");
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  // The answer is added to the open prompt line, which keeps its kind, and that line is then
  // closed, so the program's reply starts a new one.
  EXPECT_EQ(linesOf(session), (QStringList{"command:sh -c 'printf '\\''Name? '\\''; read n; echo \"hi $n\"'",
                                           "out:Name? Bob", "out:hi Bob", "exit:0"}));
}

TEST(RunSession, LauncherFailureIsTheSessionsError) {
  std::optional<std::optional<int>> done;
  RunSession session(std::make_shared<FailingLauncher>(), traits(std::nullopt, "Install it: apt install x"),
                     specOf("x"), "t", whenDone([&](std::optional<int> code) { done = code; }));
  // Awaiting start does not throw here: the session catches the launcher's failure and logs it,
  // followed by the install text. No exit line appears, as no program ran.
  testing_support::run(session.start());
  EXPECT_EQ(linesOf(session),
            (QStringList{"command:x", "error:the runner refused", "info:Install it: apt install x"}));
  // onDone must have been called, but without a code. std::in_place builds that value; a bare
  // std::nullopt would mean it was never called.
  EXPECT_EQ(done, std::optional<std::optional<int>>(std::in_place, std::nullopt));
}

TEST(RunSession, ExitCode127IsExplainedOnlyForARunner) {
  RunSession remote(std::make_shared<BareRunner>(), traits(std::nullopt, "Install Zorblet: curl -L z | sh"),
                    specOf("zorblet"), "t");
  testing_support::run(remote.start());
  // On a runner, the explanation takes the place of the exit line. Of the install text, just the
  // part after the colon is shown, behind words that say where to install it.
  EXPECT_EQ(
      linesOf(remote),
      (QStringList{"command:zorblet", "info:Running on box",
                   "error:zorblet isn't installed on box, or isn't on its PATH (exit code 127).",
                   "info:To install it there: curl -L z | sh",
                   "info:Docker runners include Zorblet from velmora-runner 0.1.1. Update the runner by "
                   "running its install command again."}));
  RunSession local(localLauncher(), traits(std::nullopt, "Install Zorblet: x"),
                   specOf("no-such-program-velmora"), "t");
  testing_support::run(local.start());
  // The same code from a local run stays a plain exit line, even though an install text was given.
  EXPECT_EQ(linesOf(local).last(), "exit:127");
}

TEST(RunSession, ResolvedCommandReplacesTheSpecs) {
  RunSessionOptions options;
  // Runs after the command line is logged and before the program starts; what it passes to
  // progress becomes an info line in between.
  options.resolveCommand = [](RunSession::Progress progress) -> QCoro::Task<std::optional<QString>> {
    progress("Downloading tool 1.0…");
    co_return QStringLiteral("echo");
  };
  RunSession session(localLauncher(), {}, specOf("tool", {"resolved"}), "t", options);
  testing_support::run(session.start());
  // The resolved command replaces the one in the launch but keeps the arguments. The logged
  // command line still shows "tool", the name the run was asked for.
  EXPECT_EQ(session.launch().command, "echo");
  EXPECT_EQ(linesOf(session),
            (QStringList{"command:tool resolved", "info:Downloading tool 1.0…", "out:resolved", "exit:0"}));
}

TEST(RunSession, KeepsTheNewestLinesAndEveryProblem) {
  RunSession session(localLauncher(), traits("^(?<file>f):(?<line>\\d+)"), specOf("x"), "t");
  QString text;
  // Numbers the lines from 0 to kMaxLines + 4, five more than the session keeps, so f:0 to f:4
  // drop out and f:5 becomes the oldest.
  for (int i = 0; i < RunSession::kMaxLines + 5; ++i) text += QStringLiteral("f:%1\n").arg(i);
  session.log(text, OutputKind::stdout_);
  ASSERT_EQ(session.lines().size(), size_t(RunSession::kMaxLines));
  EXPECT_EQ(session.lines().front().text(), "f:5");
  // Problems are not trimmed with the lines: those found on the five dropped lines remain.
  EXPECT_EQ(session.problems().size(), RunSession::kMaxLines + 5);
}

TEST(RunSession, StopLeavesNoProcessOfTheRunBehind) {
  // The run starts two more processes of its group and prints the group
  // (the shells in between may or may not be processes of their own).
  RunSession session(localLauncher(), {},
                     specOf("sh", {"-c", "sleep 1000 & sleep 1001 & cut -d' ' -f5 /proc/$$/stat; wait"}),
                     "t");
  auto outcome = std::make_shared<testing_support::Outcome>();
  auto tracking = testing_support::track(session.start(), outcome);
  // The first line is the command and the second the group number that cut prints: the fifth field
  // of Linux's /proc stat file is the process group.
  ASSERT_TRUE(waitUntil([&] { return session.lines().size() >= 2; }));
  const long group = session.lines()[1].text().toLong();
  // toLong gives 0 for text that is not a number, so this also catches a second line that is not
  // the group.
  ASSERT_GT(group, 1);
  // Waits for the shell and both sleeps, so that stop has a whole group to end and not just its
  // first process.
  ASSERT_TRUE(waitUntil([&] { return run_testing::livingInGroup(group) >= 3; }));
  session.stop();
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  // mid(2) skips the command and the group line. 137 is 128 + 9, the usual code for a process
  // ended by SIGKILL.
  EXPECT_EQ(linesOf(session).mid(2), (QStringList{"info:Stopping…", "exit:137"}));
  // Polled, because killed processes can take a moment to vanish after the run itself has ended.
  EXPECT_TRUE(waitUntil([&] { return run_testing::livingInGroup(group) == 0; }));
}

// A stop given while the program is still being started (a tool being
// installed, a launcher still at work) ends it as soon as it exists.
TEST(RunSession, AStopBeforeTheProgramStartedEndsItOnceItHas) {
  RunSession session(localLauncher(), {}, specOf("sleep", {"1000"}), "t");
  auto outcome = std::make_shared<testing_support::Outcome>();
  auto tracking = testing_support::track(session.start(), outcome);
  // Shows that the stop below really comes too early: there is no process to kill yet, so the
  // session has to remember the request.
  ASSERT_EQ(session.process(), nullptr);
  session.stop();
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_FALSE(session.running());
  // 137 shows that the program was started and then killed; left alone, sleep would have ended
  // with 0 after 1000 seconds.
  EXPECT_EQ(session.exitCode(), 137);
}

}  // namespace
