/*
 * Starts programs on pseudo-terminals through the session API and checks the events that come
 * back, from the spawn or its failure to the session's close. Most tests are tables: a row
 * describes a start, a loop runs it, and the collected events are compared with the row. runToEnd
 * carries a successful session from start to release; failed launches and refused options have
 * loops of their own, because such sessions end by themselves or never exist. Some tests change
 * the test process's own environment around the start, so the order of setenv, start and unsetenv
 * matters. The last test needs a process without a registered host and gets it from a death test.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "session_fixture.h"

using namespace ptytest;

namespace {

class PtyLaunch : public SessionTest {};

// Builds the text for failure messages. An event of type 7 with the values 0 and 3 and no text
// comes out as "7 0 3; ".
std::string describe(const Events& events) {
  std::string out;
  for (const Event& e : events) {
    out += std::to_string(e.type);
    for (int64_t v : e.ints) out += " " + std::to_string(v);
    if (!e.text.empty()) out += " \"" + e.text + "\"";
    out += "; ";
  }
  return out;
}

// Runs to the child's exit and the end of its output, then closes.
Events runToEnd(const Started& s) {
  // A failed start is only recorded here, because the ASSERT macros need a function that returns
  // void.
  EXPECT_EQ(s.result, 1) << s.error.message;
  // Without a suspended start the child may end before the session runs; a close in between
  // would be a close during the start.
  EXPECT_TRUE(s.waitFor([](const Events& e) {
    // The three events are looked for together, so it does not matter whether the exit or the end
    // of the output is posted first.
    return has(e, PTY_EVENT_SPAWNED) && has(e, PTY_EVENT_PROCESS_EXIT) && has(e, PTY_EVENT_OUTPUT_CLOSED);
  }));
  closeAndRelease(s);
  return s.events();
}

TEST_F(PtyLaunch, ReportsOutputAndHowTheProgramEnded) {
  struct Row {
    const char* script;
    // The text as the terminal delivers it, not as the script wrote it: each \n arrives as \r\n,
    // so "a\nb" is expected as "a\r\nb".
    std::string output;
    int64_t exitKind;
    // The exit code or the signal number, depending on exitKind. A shell that sends itself TERM is
    // expected as signal 15, not as the code 143 another shell would show for it.
    int64_t exitValue;
  } rows[] = {
      {"printf hi; exit 3", "hi", PTY_EXIT_CODE, 3},
      {"exit 0", "", PTY_EXIT_CODE, 0},
      {"printf 'a\\nb'; exit 255", "a\r\nb", PTY_EXIT_CODE, 255},
      {"kill -TERM $$", "", PTY_EXIT_SIGNAL, 15},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    Started s = startShell(row.script);
    Events events = runToEnd(s);
    EXPECT_EQ(outputOf(events), row.output);
    const Event* exit = firstOf(events, PTY_EVENT_PROCESS_EXIT);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->ints, (std::vector<int64_t>{row.exitKind, row.exitValue}));
    EXPECT_EQ(countOf(events, PTY_EVENT_PROCESS_EXIT), 1);
    EXPECT_EQ(countOf(events, PTY_EVENT_SPAWNED), 1) << describe(events);
    EXPECT_EQ(countOf(events, PTY_EVENT_OUTPUT_CLOSED), 1);
    EXPECT_EQ(countOf(events, PTY_EVENT_INPUT_CLOSED), 1);
    EXPECT_FALSE(has(events, PTY_EVENT_ASYNC_ERROR));
    // back() needs a list that is not empty; the exit event asserted above guarantees that.
    EXPECT_EQ(events.back().type, PTY_EVENT_SESSION_CLOSED);
    EXPECT_EQ(countOf(events, PTY_EVENT_SESSION_CLOSED), 1);
    const Event* spawned = firstOf(events, PTY_EVENT_SPAWNED);
    ASSERT_NE(spawned, nullptr);
    EXPECT_GT(spawned->ints.at(0), 1);
    EXPECT_EQ(spawned->ints.at(1), 24);
  }
}

TEST_F(PtyLaunch, TheExitIsReportedOnlyAfterTheSpawn) {
  Started s;
  {
    // The child ends while the bootstrap is held before the session runs.
    setenv("PTY_TEST_BOOTSTRAP_DELAY", "start:200", 1);
    // The delay has to be in the environment only across this call. Removing it right afterwards
    // keeps it away from sessions started later.
    s = startShell("exit 5");
    unsetenv("PTY_TEST_BOOTSTRAP_DELAY");
  }
  ASSERT_TRUE(s.waitForType(PTY_EVENT_PROCESS_EXIT));
  std::vector<int32_t> types = typesOf(s.events());
  auto spawned = std::find(types.begin(), types.end(), PTY_EVENT_SPAWNED);
  auto exit = std::find(types.begin(), types.end(), PTY_EVENT_PROCESS_EXIT);
  // A missing spawn fails here too: find then gives end(), which is not less than the position of
  // the exit.
  EXPECT_LT(spawned, exit) << describe(s.events());
  closeAndRelease(s);
}

TEST_F(PtyLaunch, ArgumentsEnvironmentAndFolderReachTheChild) {
  struct Row {
    const char* name;
    // Program, arguments, environment and working folder, in that order. The explicit empty vector
    // asks for an environment without entries, which env shows by printing nothing.
    Spawn spawn;
    std::string output;
  } rows[] = {
      {"arguments unchanged", {"printf", {"%s|", "a", "b c", "", "$HOME", "*"}, {}, {}}, "a|b c||$HOME|*|"},
      {"no environment at all", {"/usr/bin/env", {}, std::vector<std::string>{}, {}}, ""},
      {"environment in the given order",
       {"/usr/bin/env", {}, std::vector<std::string>{"B=2", "A=1", "a=3"}, {}},
       "B=2\r\nA=1\r\na=3\r\n"},
      {"working folder", {"pwd", {}, {}, std::string("/tmp")}, "/tmp\r\n"},
      {"empty working folder is ours", {"pwd", {}, {}, std::string("")}, ""},
      {"program found on the child's PATH",
       {"true", {}, std::vector<std::string>{"PATH=/nonexistent:/bin"}, {}},
       ""},
  };
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Row 4 is the one with the empty working folder; its output is known only at run time. The
  // index goes by position, so a row added above it means changing the number here.
  rows[4].output = std::string(cwd) + "\r\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Events events = runToEnd(start(row.spawn));
    EXPECT_EQ(outputOf(events), row.output);
    const Event* exit = firstOf(events, PTY_EVENT_PROCESS_EXIT);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->ints, (std::vector<int64_t>{PTY_EXIT_CODE, 0}));
  }
}

TEST_F(PtyLaunch, SpawnFailuresHaveTheirOwnKinds) {
  // A writable array, because mkdtemp replaces the X's in place.
  char folder[] = "/tmp/ptyweave-launch-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string dir = folder;
  std::string plain = dir + "/plain";
  // Mode 0644 leaves out the execute bit. This one file serves four rows: as a path component that
  // is no folder, as a program without permission, as the only match on PATH, and as a working
  // folder that is a file.
  int fd = open(plain.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "#!/bin/sh\n", 10), 10);
  close(fd);

  struct Row {
    const char* name;
    Spawn spawn;
    int32_t kind;
    // The errno behind the failure. It does not decide the kind alone: ENOENT means "not found"
    // for a program but "working directory failed" for the folder.
    int64_t code;
    const char* message;
  } rows[] = {
      {"unknown name on PATH",
       {"no-such-program-ptyweave"},
       PTY_KIND_NOT_FOUND,
       ENOENT,
       "creating PTY process failed"},
      {"missing path", {dir + "/missing"}, PTY_KIND_NOT_FOUND, ENOENT, "creating PTY process failed"},
      {"path through a file", {plain + "/x"}, PTY_KIND_NOT_FOUND, ENOTDIR, "creating PTY process failed"},
      {"file without execute permission",
       {plain},
       PTY_KIND_PERMISSION_DENIED,
       EACCES,
       "creating PTY process failed"},
      {"only a non-executable match on PATH",
       {"plain", {}, std::vector<std::string>{"PATH=" + dir}},
       PTY_KIND_PERMISSION_DENIED,
       EACCES,
       "creating PTY process failed"},
      {"a folder as the program", {dir}, PTY_KIND_PERMISSION_DENIED, EACCES, "creating PTY process failed"},
      {"missing working folder, checked before the program is looked for",
       {"no-such-program-ptyweave", {}, {}, dir + "/missing"},
       PTY_KIND_WORKING_DIRECTORY_FAILED,
       ENOENT,
       "checking PTY working directory failed"},
      {"working folder is a file",
       {"true", {}, {}, plain},
       PTY_KIND_WORKING_DIRECTORY_FAILED,
       ENOTDIR,
       "PTY working directory is not a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Started s = start(row.spawn);
    // The start itself succeeds even for a program that does not exist; the failure arrives later
    // as an event.
    ASSERT_EQ(s.result, 1) << s.error.message;
    ASSERT_TRUE(s.waitForType(PTY_EVENT_SESSION_CLOSED));
    Events events = s.events();
    // The whole sequence is compared, so a spawned, exit or input-closed event on this path would
    // fail the test.
    EXPECT_EQ(typesOf(events), (std::vector<int32_t>{PTY_EVENT_SPAWN_FAILED, PTY_EVENT_OUTPUT_CLOSED,
                                                     PTY_EVENT_SESSION_CLOSED}));
    EXPECT_EQ(events[0].ints, (std::vector<int64_t>{PTY_DOMAIN_POSIX, row.kind, row.code}));
    EXPECT_EQ(events[0].text, row.message);
    // The session closed itself; a close now does nothing.
    pty_session_begin_close(s.session);
    pty_session_release(s.session);
  }
  // The file goes first, since rmdir removes only empty folders.
  unlink(plain.c_str());
  rmdir(folder);
}

TEST_F(PtyLaunch, RelativePathEntriesAreSearchedFromTheWorkingFolder) {
  // The program runs in its working folder, so "." or an empty PATH entry means that folder,
  // not the application's.
  char folder[] = "/tmp/ptyweave-relative-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string dir = folder;
  std::string tool = dir + "/ptyweave-tool";
  int fd = open(tool.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
  ASSERT_GE(fd, 0);
  const std::string script = "#!/bin/sh\necho found\n";
  ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  // The script must be closed before it is run: Linux refuses to execute a file that is still open
  // for writing.
  close(fd);
  // A leading or trailing colon makes an empty entry: ":/usr/bin:/bin" splits into "", "/usr/bin"
  // and "/bin". In the last row the empty entry comes after both system folders, so the search has
  // to go on to the end.
  for (const char* path : {"PATH=.:/usr/bin:/bin", "PATH=:/usr/bin:/bin", "PATH=/usr/bin:/bin:"}) {
    SCOPED_TRACE(path);
    Events events = runToEnd(start({"ptyweave-tool", {}, std::vector<std::string>{path}, dir}));
    EXPECT_EQ(outputOf(events), "found\r\n");
    EXPECT_FALSE(has(events, PTY_EVENT_SPAWN_FAILED)) << describe(events);
  }
  unlink(tool.c_str());
  rmdir(folder);
}

TEST_F(PtyLaunch, WithoutAPathOfItsOwnTheChildIsSearchedOnTheApplicationsPathAtTheStart) {
  // The search runs later, on a thread of the library; a PATH the application sets after the
  // start returned must not be what it reads.
  char folder[] = "/tmp/ptyweave-apppath-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string dir = folder;
  std::string tool = dir + "/ptyweave-app-tool";
  int fd = open(tool.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
  ASSERT_GE(fd, 0);
  const std::string script = "#!/bin/sh\necho found\n";
  ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  close(fd);
  // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  // Holds the launch back until PATH has been changed again below. Without the delay, a search
  // that read PATH too late could still find the tool by luck.
  setenv("PTY_TEST_BOOTSTRAP_DELAY", "launch:300", 1);
  // The child's environment has an entry but no PATH, which is what makes the application's PATH
  // count.
  Started s = start({"ptyweave-app-tool", {}, std::vector<std::string>{"LC_ALL=C"}});
  unsetenv("PTY_TEST_BOOTSTRAP_DELAY");
  // This PATH lacks the tool's folder, so a search that used it would end in a spawn failure.
  setenv("PATH", "/usr/bin:/bin", 1);
  Events events = runToEnd(s);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(outputOf(events), "found\r\n");
  EXPECT_FALSE(has(events, PTY_EVENT_SPAWN_FAILED)) << describe(events);
  unlink(tool.c_str());
  rmdir(folder);
}

TEST_F(PtyLaunch, RefusesInvalidOptionsBeforeStarting) {
  struct Row {
    const char* name;
    // Changes one aspect of otherwise ordinary options, so the refusal can be traced to it.
    // Lambdas without captures convert to this plain function pointer.
    void (*change)(PtySpawnOptions&);
    const char* message;
  } rows[] = {
      {"no executable", [](PtySpawnOptions& o) { o.executable = nullptr; }, "invalid PTY session options"},
      {"empty executable", [](PtySpawnOptions& o) { o.executable = ""; }, "invalid PTY session options"},
      {"negative argc", [](PtySpawnOptions& o) { o.argc = -1; }, "invalid PTY session options"},
      {"negative envc", [](PtySpawnOptions& o) { o.envc = -1; }, "invalid PTY session options"},
      {"no input capacity", [](PtySpawnOptions& o) { o.input_capacity = 0; }, "invalid PTY session options"},
      {"no output window", [](PtySpawnOptions& o) { o.output_window = 0; }, "invalid PTY session options"},
      {"zero rows", [](PtySpawnOptions& o) { o.size.rows = 0; }, "invalid PTY session options"},
      {"columns too many", [](PtySpawnOptions& o) { o.size.columns = 32768; }, "invalid PTY session options"},
      {"pixel width too wide", [](PtySpawnOptions& o) { o.size.pixel_width = 65536; },
       "invalid PTY session options"},
      {"negative pixel height", [](PtySpawnOptions& o) { o.size.pixel_height = static_cast<uint32_t>(-1); },
       "invalid PTY session options"},
      {"argv with a null entry",
       [](PtySpawnOptions& o) {
         // Static, because the options keep a pointer to the array and are used after the lambda
         // has returned.
         static const char* argv[] = {"-c", nullptr};
         o.argv = argv;
         // Counts the null as an entry instead of as the end of the list.
         o.argc = 2;
       },
       "string vector contains a null entry"},
      {"envp missing with envc above 0",
       [](PtySpawnOptions& o) {
         o.envp = nullptr;
         o.envc = 1;
       },
       "string vector contains a null entry"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PtySpawnOptions options{};
    options.executable = "true";
    options.size = {24, 80, 0, 0};
    options.input_capacity = 1024;
    options.output_window = 1024;
    options.port = TestHost::instance().openPort();
    row.change(options);
    // A value that is neither null nor a real session, so the check below proves that a refused
    // start overwrites it.
    PtySession* session = reinterpret_cast<PtySession*>(0x1);
    PtyError error;
    // Filled with a pattern so that a field the library leaves unwritten cannot pass as a zero.
    std::memset(&error, 0x5a, sizeof error);
    EXPECT_EQ(pty_session_start(&options, &session, &error), 0);
    EXPECT_EQ(session, nullptr);
    EXPECT_STREQ(error.message, row.message);
    EXPECT_EQ(error.domain, PTY_DOMAIN_INTERNAL);
    EXPECT_EQ(error.kind, PTY_KIND_INVALID_ARGUMENT);
    EXPECT_EQ(error.code, EINVAL);
    EXPECT_TRUE(TestHost::instance().events(options.port).empty());
    // The error pointer is optional: the same refusal must work without one.
    EXPECT_EQ(pty_session_start(&options, &session, nullptr), 0);
  }
  PtySession* session = nullptr;
  EXPECT_EQ(pty_session_start(nullptr, &session, nullptr), 0);
}

TEST_F(PtyLaunch, TheLargestSizesAreValid) {
  Spawn spawn{"stty", {"size"}};
  // Rows, columns, pixel width and pixel height. These are the last accepted values: 32768 columns
  // and a pixel width of 65536 are refused in the test above. stty prints rows before columns.
  spawn.size = {1, 32767, 65535, 65535};
  Events events = runToEnd(start(spawn));
  EXPECT_EQ(outputOf(events), "1 32767\r\n");
}

}  // namespace

namespace {

// Run in a fresh process, before any host was given to the library.
bool startWithoutHost() {
  PtyHostApi wrongMajor{PTYWEAVE_HOST_API_MAJOR + 1, 0,
                        [](int64_t, const PtyHostValue*, uint64_t) { return true; }};
  PtyHostApi noPost{PTYWEAVE_HOST_API_MAJOR, 0, nullptr};
  // All three must be refused, otherwise the start below would find a host and prove nothing.
  bool refused = ptyweave_init_host(nullptr) == -1 && ptyweave_init_host(&wrongMajor) == -1 &&
                 ptyweave_init_host(&noPost) == -1;
  PtySpawnOptions options{};
  options.executable = "true";
  options.size = {24, 80, 0, 0};
  options.input_capacity = 1024;
  options.output_window = 1024;
  PtySession* session = nullptr;
  PtyError error{};
  // The code is 0 because no system call failed; the message must still say something.
  bool failed = pty_session_start(&options, &session, &error) == 0 && session == nullptr &&
                error.domain == PTY_DOMAIN_INTERNAL && error.kind == PTY_KIND_INTERNAL && error.code == 0 &&
                std::strlen(error.message) > 0;
  return refused && failed;
}

// A plain TEST, so no fixture code runs in the child process before the statement under test.
TEST(PtyHostLink, StartNeedsTheHostFirst) {
  // This style runs the test binary anew for the child. A mere fork would inherit a host that an
  // earlier test had registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The result has to travel as the exit code, since the statement runs in another process.
  EXPECT_EXIT(std::exit(startWithoutHost() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
