/*
 * Takes running sessions through kill, close, release and abandon in many orders and checks that
 * no process, live session or open terminal stays behind. The usual path is to start a shell that
 * prints "ready" once its jobs run, note the processes of its terminal session, apply the row's
 * step, and then wait for those processes to go while events and counters are compared. The
 * counters from stats() are shared by all sessions, so running totals such as terminal closes are
 * compared with a value read beforehand. EnvScope turns on a test switch for a single start or
 * close. The spawned event has to be awaited before the child's pid is used.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "session_fixture.h"

using namespace ptytest;

namespace {

class PtyLifecycle : public SessionTest {};

// Sets an environment variable for one scope (nullptr: unset).
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Unsets the variable instead of restoring an earlier value, so a scope nested in another of the
  // same name would end both.
  ~EnvScope() { unsetenv(name_); }

 private:
  // Only the pointer is kept; the name must outlive the scope, as string literals do.
  const char* name_;
};

// Whether event 10 is posted. The close that comes before an abandon may finish first.
enum Closed { kPosted, kNotPosted, kPostedIfTheCloseWasFirst };

// An empty list counts as gone, so the answer means something only for a list that is known to
// hold processes.
bool allGone(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids)
    if (running(pid)) return false;
  return true;
}

// With set -m each background job gets a process group of its own, so a signal sent to the shell's
// group alone would miss the sleeps.
TEST_F(PtyLifecycle, KillEndsTheShellAndEveryJobItStarted) {
  struct Row {
    const char* name;
    Spawn spawn;
    // Typed into the shell once it has started. The terminal echoes what is typed, so the command
    // is spelled re''ady: the echo does not contain "ready", and only the command's own output
    // ends the wait below.
    std::string input;
    bool kill;  // else the close ends them
  } rows[] = {
      {"jobs with groups of their own",
       {"bash", {"-c", "set -m; sleep 1000 & sleep 1001 | sleep 1002 & echo ready; wait"}},
       "",
       true},
      {"interactive bash",
       {"bash", {"--norc", "--noprofile", "-i"}, std::vector<std::string>{"PATH=/usr/bin:/bin", "PS1=$ "}},
       "sleep 1000 & sleep 1001 | sleep 1002 & echo re''ady\n",
       true},
      {"closed without a kill",
       {"bash", {"-c", "set -m; sleep 1000 & sleep 1001 | sleep 1002 & echo ready; wait"}},
       "",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Started s = start(row.spawn);
    ASSERT_EQ(s.result, 1);
    ASSERT_TRUE(s.waitForType(PTY_EVENT_SPAWNED));
    if (!row.input.empty())
      pty_session_try_write(s.session, 1, reinterpret_cast<const uint8_t*>(row.input.data()),
                            row.input.size(), nullptr);
    ASSERT_TRUE(s.waitForOutput("ready\r\n"));
    pid_t leader = static_cast<pid_t>(pidOf(s));
    std::vector<pid_t> members;
    // Four are the shell and its three sleeps. Each poll stores a fresh list, so members holds the
    // one that passed the test.
    ASSERT_TRUE(waitUntil([&] { return (members = sessionMembers(leader)).size() >= 4; }));
    if (row.kill) {
      PtyError error;
      ASSERT_EQ(pty_session_kill(s.session, &error), 1) << error.message;
      ASSERT_TRUE(s.waitForType(PTY_EVENT_PROCESS_EXIT));
      // The leader must have died of signal 9, not have exited by itself.
      EXPECT_EQ(firstOf(s.events(), PTY_EVENT_PROCESS_EXIT)->ints,
                (std::vector<int64_t>{PTY_EXIT_SIGNAL, 9}));
      // Checked before the close, which ends the jobs as well and would hide a kill that missed
      // one.
      EXPECT_TRUE(waitUntil([&] { return allGone(members); })) << "a job outlived the kill";
      EXPECT_FALSE(has(s.events(), PTY_EVENT_ASYNC_ERROR));
    }
    closeAndRelease(s);
    EXPECT_TRUE(waitUntil([&] { return allGone(members); })) << "a job outlived the close";
    // The leader is reaped once the session is gone.
    EXPECT_TRUE(waitUntil([&] { return !running(leader) && sessionMembers(leader).empty(); }));
    expectNothingLeft();
  }
}

TEST_F(PtyLifecycle, KillReachesEveryOneOfManyJobsWhateverFollowsIt) {
  // Each job has a group of its own, so only the sweep of the session finds them; the calls
  // that follow the kill may come while that sweep still runs.
  constexpr size_t kJobs = 300;
  struct Row {
    const char* name;
    // Runs directly after the kill has returned, on the test's thread.
    void (*after)(Started&);
    bool sessionClosed;
  } rows[] = {
      {"close once the exit is reported",
       [](Started& s) {
         EXPECT_TRUE(s.waitForType(PTY_EVENT_PROCESS_EXIT));
         closeAndRelease(s);
       },
       true},
      {"close and release at once",
       [](Started& s) {
         pty_session_begin_close(s.session);
         // The handle is given up before the last event arrives; the event still comes, because
         // events are read from the port and not through the handle.
         pty_session_release(s.session);
         EXPECT_TRUE(s.waitForType(PTY_EVENT_SESSION_CLOSED, kSettleMs));
       },
       true},
      {"a second kill, then close",
       [](Started& s) {
         // As long as the session is not closed, another kill reports success, even if the first
         // one has already ended everything.
         EXPECT_EQ(pty_session_kill(s.session, nullptr), 1);
         closeAndRelease(s);
       },
       true},
      {"abandon at once", [](Started& s) { pty_session_abandon(s.session); }, false},
  };
  const std::string script =
      "set -m; for i in $(seq " + std::to_string(kJobs) + "); do sleep 1000 & done; echo ready; wait";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Started s = start({"bash", {"-c", script}});
    ASSERT_EQ(s.result, 1);
    ASSERT_TRUE(s.waitForOutput("ready\r\n", kSettleMs));
    ASSERT_TRUE(s.waitForType(PTY_EVENT_SPAWNED));  // output may come first
    pid_t leader = static_cast<pid_t>(pidOf(s));
    std::vector<pid_t> members;
    // More than kJobs, since the shell is a member too: 300 sleeps and the shell make 301. The
    // list must be complete before the kill, or a surviving job might not be on it.
    ASSERT_TRUE(waitUntil([&] { return (members = sessionMembers(leader)).size() > kJobs; }, kSettleMs))
        << members.size() << " processes in the session; output: " << outputOf(s.events());
    PtyError error;
    ASSERT_EQ(pty_session_kill(s.session, &error), 1) << error.message;
    row.after(s);
    EXPECT_TRUE(waitUntil([&] { return allGone(members); }, kSettleMs)) << "a job outlived the kill";
    expectNothingLeft();
    Events events = s.events();
    // An abandoned session posts no closed event; the other rows must see exactly one.
    EXPECT_EQ(countOf(events, PTY_EVENT_SESSION_CLOSED), row.sessionClosed ? 1 : 0);
    if (row.sessionClosed) {
      EXPECT_EQ(events.back().type, PTY_EVENT_SESSION_CLOSED);
    }
    EXPECT_FALSE(has(events, PTY_EVENT_ASYNC_ERROR));
  }
}

TEST_F(PtyLifecycle, EveryOrderOfCloseReleaseAndAbandonLeavesNothing) {
  struct Row {
    const char* name;
    const char* script;
    void (*run)(Started&);
    Closed sessionClosed;  // whether event 10 is posted
  } rows[] = {
      {"close, release after the last event", "sleep 1000 & echo ready; wait",
       [](Started& s) { closeAndRelease(s); }, kPosted},
      {"release right after close", "sleep 1000 & echo ready; wait",
       [](Started& s) {
         pty_session_begin_close(s.session);
         pty_session_release(s.session);
         EXPECT_TRUE(s.waitForType(PTY_EVENT_SESSION_CLOSED));
       },
       kPosted},
      {"close twice", "sleep 1000 & echo ready; wait",
       [](Started& s) {
         pty_session_begin_close(s.session);
         pty_session_begin_close(s.session);
         EXPECT_TRUE(s.waitForType(PTY_EVENT_SESSION_CLOSED));
         // The handle is still held, so a close after the final event is allowed; it must not post
         // that event a second time.
         pty_session_begin_close(s.session);
         pty_session_release(s.session);
       },
       kPosted},
      {"abandon while running", "sleep 1000 & echo ready; wait",
       [](Started& s) { pty_session_abandon(s.session); }, kNotPosted},
      {"abandon after close", "sleep 1000 & echo ready; wait",
       [](Started& s) {
         pty_session_begin_close(s.session);
         pty_session_abandon(s.session);
       },
       kPostedIfTheCloseWasFirst},
      {"close on the caller's thread", "sleep 1000 & echo ready; wait",
       [](Started& s) {
         // Set only now, with the session already running, so that it affects the close and not
         // the start.
         EnvScope force("PTY_TEST_FORCE_CLOSE_THREAD_FAILURE", "1");
         uint64_t closes = stats()[PTY_STAT_CONSOLE_CLOSES];
         pty_session_begin_close(s.session);
         // The waiting close returns only once the terminal is closed.
         EXPECT_EQ(stats()[PTY_STAT_CONSOLE_CLOSES], closes + 1);
         // Read without waiting: the close was done on this thread, so no close thread may be
         // counted.
         EXPECT_EQ(stats()[PTY_STAT_CLOSE_THREADS], 0u);
         EXPECT_TRUE(s.waitForType(PTY_EVENT_SESSION_CLOSED));
         pty_session_release(s.session);
       },
       kPosted},
      {"abandon on the caller's thread", "sleep 1000 & echo ready; wait",
       [](Started& s) {
         EnvScope force("PTY_TEST_FORCE_CLOSE_THREAD_FAILURE", "yes");
         pty_session_abandon(s.session);
       },
       kNotPosted},
      {"release without close after the child ended", "echo ready",
       [](Started& s) {
         EXPECT_TRUE(s.waitForType(PTY_EVENT_OUTPUT_CLOSED));
         // The release alone has to take the session down. The checks after the row's step confirm
         // that the terminal was closed, and that no closed event was posted.
         pty_session_release(s.session);
       },
       kNotPosted},
      {"close after the child ended", "echo ready; exit 0",
       [](Started& s) {
         EXPECT_TRUE(s.waitForType(PTY_EVENT_PROCESS_EXIT));
         closeAndRelease(s);
         Events events = s.events();
         EXPECT_EQ(countOf(events, PTY_EVENT_PROCESS_EXIT), 1);
         EXPECT_EQ(firstOf(events, PTY_EVENT_PROCESS_EXIT)->ints, (std::vector<int64_t>{PTY_EXIT_CODE, 0}));
       },
       kPosted},
      {"a refused post detaches the session", "echo ready; exec sleep 1000",
       [](Started& s) {
         uint64_t closes = stats()[PTY_STAT_CONSOLE_CLOSES];
         // From here on the host refuses posts for this port. The exec in the script left a single
         // process, so the kill leads straight to the exit event.
         TestHost::instance().closePort(s.port);
         // The exit event is refused: the library closes the session by itself...
         EXPECT_EQ(pty_session_kill(s.session, nullptr), 1);
         // Polled, because the library closes the terminal in its own time after the refused post.
         EXPECT_TRUE(waitUntil([&] { return stats()[PTY_STAT_CONSOLE_CLOSES] == closes + 1; }));
         EXPECT_TRUE(waitUntil([] { return stats()[PTY_STAT_CLOSE_THREADS] == 0; }));
         // ...but the handle stays ours until we give it back.
         EXPECT_EQ(stats()[PTY_STAT_LIVE_SESSIONS], 1u);
         // The session is already closed inside, so this kill reports failure, yet the handle is
         // still valid for the call.
         EXPECT_EQ(pty_session_kill(s.session, nullptr), 0);
         pty_session_abandon(s.session);
       },
       kNotPosted},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Read before the start and anew for each row, so that the check at the end counts this
    // session's close alone.
    uint64_t closes = stats()[PTY_STAT_CONSOLE_CLOSES];
    Started s = startShell(row.script);
    ASSERT_EQ(s.result, 1);
    ASSERT_TRUE(s.waitForOutput("ready"));
    ASSERT_TRUE(s.waitForType(PTY_EVENT_SPAWNED));
    pid_t leader = static_cast<pid_t>(pidOf(s));
    std::vector<pid_t> members = sessionMembers(leader);
    row.run(s);
    expectNothingLeft();
    EXPECT_TRUE(waitUntil([&] { return allGone(members) && !running(leader); }));
    Events events = s.events();
    const int closedEvents = countOf(events, PTY_EVENT_SESSION_CLOSED);
    // The close and the abandon race in this row: no event and one event are both right, but two
    // are not.
    if (row.sessionClosed == kPostedIfTheCloseWasFirst)
      EXPECT_LE(closedEvents, 1);
    else
      EXPECT_EQ(closedEvents, row.sessionClosed == kPosted ? 1 : 0);
    // Without a closed event there is no rule for which event comes last.
    if (closedEvents > 0) {
      EXPECT_EQ(events.back().type, PTY_EVENT_SESSION_CLOSED);
    }
    EXPECT_LE(countOf(events, PTY_EVENT_OUTPUT_CLOSED), 1);
    EXPECT_LE(countOf(events, PTY_EVENT_INPUT_CLOSED), 1);
    EXPECT_LE(countOf(events, PTY_EVENT_PROCESS_EXIT), 1);
    EXPECT_FALSE(has(events, PTY_EVENT_ASYNC_ERROR));
    // The terminal of every session is closed exactly once, whatever the path.
    EXPECT_EQ(stats()[PTY_STAT_CONSOLE_CLOSES], closes + 1);
  }
}

TEST_F(PtyLifecycle, CloseDuringTheStart) {
  struct Row {
    // The value for PTY_TEST_BOOTSTRAP_DELAY, which names the point of the start where the
    // bootstrap is held.
    const char* stage;
    bool (*ready)(PtySession*);  // the stage the bootstrap is held at has been reached
    void (*check)(const Events&);
  } rows[] = {
      {"launch:300", nullptr,
       [](const Events& e) {
         // Closed while the child was being launched: no worker ever ran.
         EXPECT_EQ(typesOf(e), (std::vector<int32_t>{PTY_EVENT_SPAWN_FAILED, PTY_EVENT_OUTPUT_CLOSED,
                                                     PTY_EVENT_INPUT_CLOSED, PTY_EVENT_SESSION_CLOSED}));
       }},
      {"start:300", [](PtySession*) { return stats()[PTY_STAT_READERS] == 1; },
       [](const Events& e) {
         // The workers ran and posted their own ends before the start-up failure.
         ASSERT_GE(e.size(), 4u);
         EXPECT_FALSE(has(e, PTY_EVENT_SPAWNED));
         // Second from the end: only the session-closed event may follow the failure. The size
         // check above keeps this index in range.
         EXPECT_EQ(e[e.size() - 2].type, PTY_EVENT_SPAWN_FAILED);
         EXPECT_EQ(countOf(e, PTY_EVENT_OUTPUT_CLOSED), 1);
         EXPECT_EQ(countOf(e, PTY_EVENT_INPUT_CLOSED), 1);
         EXPECT_EQ(countOf(e, PTY_EVENT_SPAWN_FAILED), 1);
       }},
      {"spawned:300", [](PtySession* p) { return pty_session_pid(p) > 0; },
       [](const Events& e) {
         // The close finished while the spawned event was still to come: it still comes first,
         // before the exit of the child the close killed.
         EXPECT_TRUE(has(e, PTY_EVENT_SPAWNED));
         EXPECT_FALSE(has(e, PTY_EVENT_SPAWN_FAILED));
         std::vector<int32_t> types = typesOf(e);
         auto spawned = std::find(types.begin(), types.end(), PTY_EVENT_SPAWNED);
         auto exit = std::find(types.begin(), types.end(), PTY_EVENT_PROCESS_EXIT);
         // Without this check a missing exit would pass the next line, as every found position is
         // less than end().
         EXPECT_NE(exit, types.end());
         EXPECT_LT(spawned, exit);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stage);
    uint64_t closes = stats()[PTY_STAT_CONSOLE_CLOSES];
    Started s;
    {
      // The scope covers the start call only; the session lives on outside it.
      EnvScope delay("PTY_TEST_BOOTSTRAP_DELAY", row.stage);
      s = start({"sleep", {"1000"}});
    }
    ASSERT_EQ(s.result, 1);
    // A row without a condition closes at once, while the launch itself is still held.
    if (row.ready) {
      ASSERT_TRUE(waitUntil([&] { return row.ready(s.session); }));
    }
    pty_session_begin_close(s.session);
    ASSERT_TRUE(s.waitForType(PTY_EVENT_SESSION_CLOSED));
    // Nothing may follow the session-closed event.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Read after the pause, so that a late event would show up behind the session-closed one and
    // fail the check on back().
    Events events = s.events();
    row.check(events);
    EXPECT_EQ(countOf(events, PTY_EVENT_SESSION_CLOSED), 1);
    EXPECT_EQ(events.back().type, PTY_EVENT_SESSION_CLOSED);
    // Applies to the launch and start rows. In the spawned row the child was reported as running,
    // so there is no failure to look at.
    if (const Event* failed = firstOf(events, PTY_EVENT_SPAWN_FAILED)) {
      EXPECT_EQ(failed->ints, (std::vector<int64_t>{PTY_DOMAIN_INTERNAL, PTY_KIND_CLOSED, ECANCELED}));
      EXPECT_EQ(failed->text, "PTY session closed during startup");
    }
    pty_session_release(s.session);
    expectNothingLeft();
    EXPECT_EQ(stats()[PTY_STAT_CONSOLE_CLOSES], closes + 1);
  }
}

// The job ignores HUP, and an ignored signal stays ignored across fork and exec, so sleep survives
// the shell and keeps the terminal open. That separates the end of the process from the end of the
// output.
TEST_F(PtyLifecycle, TheHangUpSwitchEndsTheOutputAtTheExit) {
  struct Row {
    // The rows fix how the switch is read: unset, empty, "0" and "0x" leave it off, "1" and "yes"
    // turn it on.
    const char* value;  // nullptr: unset
    // When true, the terminal is closed as soon as the shell has exited; otherwise it is merely
    // released and the output goes on until the session is closed.
    bool hangUp;
  } rows[] = {{nullptr, false}, {"0", false}, {"", false}, {"0x", false}, {"1", true}, {"yes", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(unset)");
    auto before = stats();
    Started s;
    {
      EnvScope force("PTY_TEST_FORCE_PSEUDO_CONSOLE_CLOSE_WORKER", row.value);
      // A background job that keeps the terminal open after the shell exits.
      s = startShell("trap '' HUP; sleep 1000 & echo ready; exit 0");
    }
    ASSERT_TRUE(s.waitFor(
        [](const Events& e) { return has(e, PTY_EVENT_SPAWNED) && has(e, PTY_EVENT_PROCESS_EXIT); }));
    if (row.hangUp) {
      EXPECT_TRUE(s.waitForType(PTY_EVENT_OUTPUT_CLOSED));
      EXPECT_TRUE(
          waitUntil([&] { return stats()[PTY_STAT_CONSOLE_CLOSES] == before[PTY_STAT_CONSOLE_CLOSES] + 1; }));
      // An exit leads to a close or to a release, not to both.
      EXPECT_EQ(stats()[PTY_STAT_CONSOLE_RELEASES], before[PTY_STAT_CONSOLE_RELEASES]);
    } else {
      EXPECT_TRUE(waitUntil(
          [&] { return stats()[PTY_STAT_CONSOLE_RELEASES] == before[PTY_STAT_CONSOLE_RELEASES] + 1; }));
      // The job still holds the terminal, so its output has not ended.
      EXPECT_FALSE(s.waitForType(PTY_EVENT_OUTPUT_CLOSED, 300));
      // Still the old count: in this branch only closeAndRelease below closes the terminal.
      EXPECT_EQ(stats()[PTY_STAT_CONSOLE_CLOSES], before[PTY_STAT_CONSOLE_CLOSES]);
    }
    closeAndRelease(s);
    expectNothingLeft();
    // Both branches end at one close. After a hang-up the count has already risen, and the later
    // close must not raise it again.
    EXPECT_EQ(stats()[PTY_STAT_CONSOLE_CLOSES], before[PTY_STAT_CONSOLE_CLOSES] + 1);
    EXPECT_EQ(stats()[PTY_STAT_CLOSER_THREADS], 0u);
  }
}

TEST_F(PtyLifecycle, SessionsRunIndependently) {
  Started a = start({"cat"});
  Started b = start({"cat"});
  ASSERT_TRUE(a.waitForType(PTY_EVENT_SPAWNED));
  ASSERT_TRUE(b.waitForType(PTY_EVENT_SPAWNED));
  // Absolute numbers work here only if earlier tests left no session behind.
  EXPECT_EQ(stats()[PTY_STAT_LIVE_SESSIONS], 2u);
  EXPECT_EQ(stats()[PTY_STAT_READERS], 2u);
  const std::string text = "only-a\n";
  pty_session_try_write(a.session, 1, reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr);
  // The line appears twice: once as the terminal's echo of the input and once as the output of
  // cat.
  ASSERT_TRUE(a.waitForOutput("only-a\r\nonly-a\r\n"));
  closeAndRelease(a);
  // Looked at after a has gone, so neither a's input nor its close may have reached b.
  EXPECT_EQ(outputOf(b.events()), "");
  EXPECT_FALSE(has(b.events(), PTY_EVENT_PROCESS_EXIT));
  closeAndRelease(b);
}

}  // namespace
