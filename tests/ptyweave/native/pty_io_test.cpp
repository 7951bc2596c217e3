/*
 * Drives the library's C interface against real child processes: writing input, reading output
 * within a window, resizing, killing and closing. The calls answer at once with a result code,
 * while starts, completions, exits and ends of streams arrive later as events. A test therefore
 * waits for the events that prove a known state, makes its calls, and then checks a snapshot of
 * what was posted. The wait for the spawned event matters most: before it a write is refused as
 * closed and the process id is -1. Most tests close and release the session before their last
 * checks, so that the closing events can be checked too.
 */
#include <cerrno>
#include <cstring>
#include <thread>

#include "session_fixture.h"

using namespace ptytest;

namespace {

class PtyIo : public SessionTest {};

// Counts the output in the whole snapshot, not in one event, so tests compare it with running
// totals.
uint64_t outputBytes(const Events& events) { return outputOf(events).size(); }

// The id comes back in the write-complete event, which is how a test tells its writes apart. The
// text must not be empty: a write of no bytes is refused as invalid.
int32_t writeText(const Started& s, uint64_t id, const std::string& text, PtyError* error = nullptr) {
  return pty_session_try_write(s.session, id, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                               error);
}

TEST_F(PtyIo, InputReachesCatAndComesBack) {
  Started s = start({"cat"});
  ASSERT_EQ(s.result, 1);
  ASSERT_TRUE(s.waitForType(PTY_EVENT_SPAWNED));
  EXPECT_EQ(writeText(s, 7, "ping\n"), PTY_WRITE_ACCEPTED);
  // The terminal echoes the line, then cat writes it back.
  ASSERT_TRUE(s.waitForOutput("ping\r\nping\r\n"));
  // The completion carries the id given to the write, 7. Until it arrives there is no such event,
  // so the pointer is tested first.
  ASSERT_TRUE(s.waitFor([](const Events& e) {
    const Event* done = firstOf(e, PTY_EVENT_WRITE_COMPLETE);
    return done && done->ints == std::vector<int64_t>{7};
  }));
  // The terminal takes this byte as end of file only at the start of a line; the newline sent
  // before it makes sure of that.
  EXPECT_EQ(writeText(s, 8, "\x04"), PTY_WRITE_ACCEPTED);  // end of file for cat
  // Waiting for the exit before closing makes the exit code checked below cat's own.
  ASSERT_TRUE(s.waitForType(PTY_EVENT_PROCESS_EXIT));
  closeAndRelease(s);
  Events events = s.events();
  EXPECT_EQ(countOf(events, PTY_EVENT_WRITE_COMPLETE), 2);
  EXPECT_EQ(firstOf(events, PTY_EVENT_PROCESS_EXIT)->ints, (std::vector<int64_t>{PTY_EXIT_CODE, 0}));
  // After the exit the input ends without an error.
  const Event* closed = firstOf(events, PTY_EVENT_INPUT_CLOSED);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->ints, (std::vector<int64_t>{PTY_DOMAIN_POSIX, PTY_KIND_CLOSED, EPIPE}));
  EXPECT_EQ(closed->text, "PTY input closed");
}

// The shell's read holds it between the two stty calls, so the second one cannot run before the
// resize has been made.
TEST_F(PtyIo, ResizeIsSeenByTheChild) {
  Started s = startShell("stty size; read x; stty size");
  ASSERT_EQ(s.result, 1);
  ASSERT_TRUE(s.waitForOutput("24 80\r\n"));
  ASSERT_TRUE(s.waitForType(PTY_EVENT_SPAWNED));
  PtyError error;
  // Rows come first here, then columns, so {40, 100} shows up in stty as "40 100". The client's
  // PtySize takes columns first.
  ASSERT_EQ(pty_session_resize(s.session, {40, 100, 800, 600}, &error), 1) << error.message;
  // A successful call fills in the error record as well, with domain 0.
  EXPECT_EQ(error.domain, 0);
  EXPECT_EQ(writeText(s, 1, "\n"), PTY_WRITE_ACCEPTED);
  EXPECT_TRUE(s.waitForOutput("40 100\r\n"));
  closeAndRelease(s);
}

TEST_F(PtyIo, SizeAndStateErrorsOfResizeAndKill) {
  // Rows and columns must lie between 1 and 32767, the other two numbers between 0 and 65535. The
  // invalid rows step just outside these limits or far beyond them, and {1, 32767, 65535, 65535}
  // sits right on them.
  struct SizeRow {
    PtySize size;
    bool valid;
  } sizes[] = {
      {{0, 80, 0, 0}, false},
      {{24, 0, 0, 0}, false},
      {{32768, 80, 0, 0}, false},
      {{24, 32768, 0, 0}, false},
      {{-1, 80, 0, 0}, false},
      {{24, 80, 65536, 0}, false},
      {{24, 80, 0, 0xffffffffu}, false},
      {{1, 32767, 65535, 65535}, true},
      {{24, 80, 0, 0}, true},
  };
  Started s = startShell("echo ready; exec sleep 1000");
  ASSERT_EQ(s.result, 1);
  ASSERT_TRUE(s.waitForOutput("ready"));
  ASSERT_TRUE(s.waitForType(PTY_EVENT_SPAWNED));
  for (const SizeRow& row : sizes) {
    SCOPED_TRACE(testing::Message() << row.size.rows << "x" << row.size.columns);
    PtyError error;
    EXPECT_EQ(pty_session_resize(s.session, row.size, &error), row.valid ? 1 : 0);
    EXPECT_STREQ(error.message, row.valid ? "" : "invalid PTY size");
    // The size is tested before the handle.
    EXPECT_EQ(pty_session_resize(nullptr, row.size, &error), 0);
    EXPECT_STREQ(error.message, row.valid ? "PTY session is closed" : "invalid PTY size");
    // A bad size gives EINVAL even with a null session; only a good size gets as far as the
    // missing session and its EBADF.
    EXPECT_EQ(error.code, row.valid ? EBADF : EINVAL);
  }
  PtyError error;
  EXPECT_EQ(pty_session_kill(nullptr, &error), 0);
  EXPECT_EQ(error.code, EBADF);
  // The close is only begun here. The handle stays usable until the release at the end, but calls
  // on it are now refused with ECANCELED, unlike the EBADF of a null session.
  pty_session_begin_close(s.session);
  struct ClosedRow {
    const char* name;
    // Resize needs a size as well, so its lambda supplies a valid one; otherwise the size check
    // would answer before the closed state.
    int32_t (*call)(PtySession*, PtyError*);
  } closedRows[] = {
      {"kill", [](PtySession* p, PtyError* e) { return pty_session_kill(p, e); }},
      {"resize",
       [](PtySession* p, PtyError* e) {
         return pty_session_resize(p, {24, 80, 0, 0}, e);
       }},
  };
  for (const ClosedRow& row : closedRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(s.session, &error), 0);
    EXPECT_STREQ(error.message, "PTY session is closed");
    EXPECT_EQ(error.domain, PTY_DOMAIN_INTERNAL);
    EXPECT_EQ(error.kind, PTY_KIND_CLOSED);
    EXPECT_EQ(error.code, ECANCELED);
    // The caller may pass no error record; the result stays the same.
    EXPECT_EQ(row.call(s.session, nullptr), 0);
  }
  EXPECT_EQ(writeText(s, 1, "x"), PTY_WRITE_CLOSED);
  // The close was already begun above, so what remains is to wait for its end and then release.
  ASSERT_TRUE(s.waitForType(PTY_EVENT_SESSION_CLOSED));
  pty_session_release(s.session);
}

TEST_F(PtyIo, KillAfterTheExitSucceedsWithoutEffect) {
  Started s = startShell("exit 4");
  // Both events are awaited in one condition, so it does not matter which of them is posted first.
  ASSERT_TRUE(
      s.waitFor([](const Events& e) { return has(e, PTY_EVENT_SPAWNED) && has(e, PTY_EVENT_PROCESS_EXIT); }));
  PtyError error;
  EXPECT_EQ(pty_session_kill(s.session, &error), 1) << error.message;
  closeAndRelease(s);
  Events events = s.events();
  // The late kill must neither add a second exit nor replace the code 4 with a signal.
  EXPECT_EQ(countOf(events, PTY_EVENT_PROCESS_EXIT), 1);
  EXPECT_EQ(firstOf(events, PTY_EVENT_PROCESS_EXIT)->ints, (std::vector<int64_t>{PTY_EXIT_CODE, 4}));
}

TEST_F(PtyIo, InvalidWritesAndWritesBeforeTheStart) {
  // Set only around start(), so that later sessions do not pick it up. The checks down to the wait
  // for the spawned event need a session that has not started yet.
  setenv("PTY_TEST_BOOTSTRAP_DELAY", "launch:300", 1);
  Started s = start({"cat"});
  unsetenv("PTY_TEST_BOOTSTRAP_DELAY");
  ASSERT_EQ(s.result, 1);
  const uint8_t byte = 'x';
  struct Row {
    const char* name;
    PtySession* session;
    const uint8_t* bytes;
    uint64_t length;
    int32_t result;
    const char* message;
  } rows[] = {
      {"null session", nullptr, &byte, 1, PTY_WRITE_FAILED, "invalid PTY input write"},
      {"null bytes", s.session, nullptr, 1, PTY_WRITE_FAILED, "invalid PTY input write"},
      {"no bytes", s.session, &byte, 0, PTY_WRITE_FAILED, "invalid PTY input write"},
      {"not started yet", s.session, &byte, 1, PTY_WRITE_CLOSED, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PtyError error;
    // Filled with a pattern first, so an empty message proves that the call wrote the record, even
    // for the row refused as closed.
    std::memset(&error, 0x5a, sizeof error);
    EXPECT_EQ(pty_session_try_write(row.session, 1, row.bytes, row.length, &error), row.result);
    EXPECT_STREQ(error.message, row.message);
    EXPECT_EQ(pty_session_try_write(row.session, 1, row.bytes, row.length, nullptr), row.result);
  }
  // Until the start there is no process id, and kill fails with EBADF, as it does for a null
  // session.
  EXPECT_EQ(pty_session_pid(s.session), -1);
  PtyError error;
  EXPECT_EQ(pty_session_kill(s.session, &error), 0);
  EXPECT_EQ(error.code, EBADF);
  ASSERT_TRUE(s.waitForType(PTY_EVENT_SPAWNED));
  EXPECT_EQ(pty_session_pid(s.session), pidOf(s));
  EXPECT_EQ(pty_session_pid(nullptr), -1);
  closeAndRelease(s);
}

TEST_F(PtyIo, OutputStopsAtTheWindowAndGoesOnWhenAcknowledged) {
  constexpr uint64_t window = 4096;
  // About 73 windows of output, so the child cannot finish without acknowledgements.
  constexpr uint64_t total = 300000;
  Spawn spawn{"head", {"-c", std::to_string(total), "/dev/zero"}};
  spawn.outputWindow = window;
  Started s = start(spawn);
  ASSERT_EQ(s.result, 1);
  ASSERT_TRUE(
      s.waitFor([&](const Events& e) { return outputBytes(e) == window && has(e, PTY_EVENT_SPAWNED); }));
  // The child keeps writing, but nothing more is read until credit comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(outputBytes(s.events()), window);
  // One byte acknowledged gives room for exactly one more: 4096 + 1 = 4097 in total.
  pty_session_ack_output(s.session, 1);
  ASSERT_TRUE(s.waitFor([&](const Events& e) { return outputBytes(e) == window + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(outputBytes(s.events()), window + 1);
  // Acknowledge as the application does; the largest count only restores the window.
  uint64_t acked = 1;
  uint64_t largestUnacked = 0;
  bool first = true;
  for (;;) {
    Events events = s.events();
    uint64_t posted = outputBytes(events);
    // The unsigned difference cannot wrap: acked is only ever set to a total already posted, and
    // that total never shrinks. Measured before the loop can end, so the last batch counts too.
    largestUnacked = std::max(largestUnacked, posted - acked);
    if (has(events, PTY_EVENT_OUTPUT_CLOSED)) break;
    if (posted > acked) {
      // In the first round 4096 bytes are open, yet UINT64_MAX is acknowledged. If that raised the
      // credit above the window, largestUnacked would later exceed 4096 and fail the check below.
      pty_session_ack_output(s.session, first ? UINT64_MAX : posted - acked);
      first = false;
      // Taken from the same snapshot as the acknowledgement, so bytes posted since then stay open
      // for the next round.
      acked = posted;
    }
    // The second condition is needed when all output is already acknowledged and only the closing
    // event is still to come.
    ASSERT_TRUE(s.waitFor(
        [&](const Events& e) { return outputBytes(e) > acked || has(e, PTY_EVENT_OUTPUT_CLOSED); }));
  }
  Events events = s.events();
  EXPECT_EQ(outputBytes(events), total);
  EXPECT_LE(largestUnacked, window);
  for (const Event& e : events)
    if (e.type == PTY_EVENT_OUTPUT) {
      EXPECT_TRUE(!e.bytes.empty() && e.bytes.size() <= window);
    }
  closeAndRelease(s);
}

TEST_F(PtyIo, DiscardedOutputIsReadButNotPosted) {
  Spawn spawn{"head", {"-c", "2000000", "/dev/zero"}};
  // Nothing is acknowledged in this test, so without the discard the output would stop for good at
  // 1024 bytes.
  spawn.outputWindow = 1024;
  Started s = start(spawn);
  ASSERT_TRUE(s.waitFor([](const Events& e) { return outputBytes(e) == 1024; }));
  pty_session_discard_output(s.session);
  // The child can only finish when its two megabytes are read.
  ASSERT_TRUE(s.waitFor(
      [](const Events& e) { return has(e, PTY_EVENT_PROCESS_EXIT) && has(e, PTY_EVENT_OUTPUT_CLOSED); }));
  // What was posted before the discard stays, and not one byte is added.
  EXPECT_EQ(outputBytes(s.events()), 1024u);
  ASSERT_TRUE(s.waitForType(PTY_EVENT_SPAWNED));
  closeAndRelease(s);
}

TEST_F(PtyIo, InputBackPressureAndWritable) {
  // 1,048,576 bytes: three chunks make 900,000 and fit, a fourth would make 1,200,000 and does
  // not.
  constexpr uint64_t capacity = 1 << 20;
  constexpr uint64_t chunk = 300000;
  // Raw mode without echo passes the bytes on unchanged and keeps them out of the output. The
  // sleep holds off reading, so the checks before the first completion have to be done within that
  // second.
  Spawn spawn{"sh", {"-c", "stty raw -echo; echo ready; sleep 1; exec cat >/dev/null"}};
  spawn.inputCapacity = capacity;
  Started s = start(spawn);
  ASSERT_TRUE(s.waitForOutput("ready"));
  ASSERT_TRUE(s.waitForType(PTY_EVENT_SPAWNED));
  std::string data(chunk, 'x');
  auto offer = [&](uint64_t id, uint64_t length) {
    return pty_session_try_write(s.session, id, reinterpret_cast<const uint8_t*>(data.data()), length,
                                 nullptr);
  };
  EXPECT_EQ(offer(1, chunk), PTY_WRITE_ACCEPTED);
  EXPECT_EQ(offer(2, chunk), PTY_WRITE_ACCEPTED);
  EXPECT_EQ(offer(3, chunk), PTY_WRITE_ACCEPTED);
  // The terminal holds far less than a chunk, so nothing was retired yet: 900,000 bytes are held.
  EXPECT_EQ(offer(4, chunk), PTY_WRITE_BACK_PRESSURED);
  // A chunk above the capacity never fits.
  std::string oversize(capacity + 1, 'y');
  // Offered twice to show that a refusal leaves nothing behind: the second answer is the same, and
  // the counts below still show three chunks.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(pty_session_try_write(s.session, 99, reinterpret_cast<const uint8_t*>(oversize.data()),
                                    oversize.size(), nullptr),
              PTY_WRITE_BACK_PRESSURED);
  auto c = stats();
  EXPECT_EQ(c[PTY_STAT_INPUT_CHUNKS], 3u);
  // The writer may or may not have taken its first chunk by now, so only the sum of both counters
  // is certain.
  EXPECT_EQ(c[PTY_STAT_INPUT_QUEUED_BYTES] + c[PTY_STAT_INPUT_IN_FLIGHT_BYTES], 3 * chunk);
  // The writer takes the first chunk when it is next scheduled, and stays on it
  // while the terminal is full.
  EXPECT_TRUE(waitUntil([&] { return stats()[PTY_STAT_INPUT_IN_FLIGHT_BYTES] == chunk; }));
  EXPECT_EQ(stats()[PTY_STAT_INPUT_QUEUED_BYTES], 2 * chunk);
  // Once cat reads, writable comes when no more than half the capacity is held, once.
  ASSERT_TRUE(s.waitFor([](const Events& e) { return countOf(e, PTY_EVENT_WRITE_COMPLETE) == 3; }));
  std::vector<std::pair<int32_t, int64_t>> seen;
  for (const Event& e : s.events())
    if (e.type == PTY_EVENT_WRITE_COMPLETE || e.type == PTY_EVENT_WRITABLE)
      seen.emplace_back(e.type, e.ints.empty() ? 0 : e.ints[0]);
  // Half the capacity is 524,288. After the first completion 600,000 bytes are still held, after
  // the second 300,000, so writable falls between the second and the third. It carries no id and
  // is recorded as 0.
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int64_t>>{{PTY_EVENT_WRITE_COMPLETE, 1},
                                                            {PTY_EVENT_WRITE_COMPLETE, 2},
                                                            {PTY_EVENT_WRITABLE, 0},
                                                            {PTY_EVENT_WRITE_COMPLETE, 3}}));
  EXPECT_EQ(offer(5, chunk), PTY_WRITE_ACCEPTED);
  ASSERT_TRUE(s.waitFor([](const Events& e) { return countOf(e, PTY_EVENT_WRITE_COMPLETE) == 4; }));
  // The last write was accepted at once and held only 300,000 bytes, below half the capacity, so
  // its completion brings no second writable event.
  EXPECT_EQ(countOf(s.events(), PTY_EVENT_WRITABLE), 1);
  closeAndRelease(s);
}

TEST_F(PtyIo, InputQueuedAtTheCloseIsDroppedWithoutCompletion) {
  Spawn spawn{"sh", {"-c", "stty raw -echo; echo ready; exec sleep 1000"}};
  Started s = start(spawn);
  ASSERT_TRUE(s.waitForOutput("ready"));
  ASSERT_TRUE(s.waitForType(PTY_EVENT_SPAWNED));
  // The child never reads, and 400,000 bytes are more than the terminal takes, so even the first
  // write is unfinished at the close.
  std::string data(400000, 'x');
  for (uint64_t id = 1; id <= 2; ++id)
    EXPECT_EQ(pty_session_try_write(s.session, id, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                    nullptr),
              PTY_WRITE_ACCEPTED);
  closeAndRelease(s);
  Events events = s.events();
  // A write that was accepted but has no completion by the time the input closes did not fully
  // reach the terminal.
  EXPECT_FALSE(has(events, PTY_EVENT_WRITE_COMPLETE));
  const Event* closed = firstOf(events, PTY_EVENT_INPUT_CLOSED);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->text, "PTY input closed");
}

TEST_F(PtyIo, InputThatCanNeverBeReadFailsAndDropsTheQueue) {
  // The child lives on but lets go of the terminal: its input has nowhere to go.
  Started s = startShell("echo ready; exec sleep 1000 </dev/null >/dev/null 2>&1");
  ASSERT_TRUE(s.waitFor(
      [](const Events& e) { return has(e, PTY_EVENT_SPAWNED) && has(e, PTY_EVENT_OUTPUT_CLOSED); }));
  std::string data(300000, 'x');
  // The first write may fail at once or once the terminal's buffer is full; later offers
  // are queued behind it or refused once the input has closed.
  EXPECT_EQ(pty_session_try_write(s.session, 1, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                  nullptr),
            PTY_WRITE_ACCEPTED);
  for (uint64_t id = 2; id <= 3; ++id) {
    int32_t result = pty_session_try_write(s.session, id, reinterpret_cast<const uint8_t*>(data.data()),
                                           data.size(), nullptr);
    // Which answer comes depends on whether the failure of the first write has already closed the
    // input, so both are allowed.
    EXPECT_TRUE(result == PTY_WRITE_ACCEPTED || result == PTY_WRITE_CLOSED) << result;
  }
  ASSERT_TRUE(s.waitForType(PTY_EVENT_INPUT_CLOSED));
  Events events = s.events();
  const Event* closed = firstOf(events, PTY_EVENT_INPUT_CLOSED);
  // A real write failure is reported as EIO with its own text, while the input of a child that has
  // exited ends with EPIPE and "PTY input closed".
  EXPECT_EQ(closed->ints, (std::vector<int64_t>{PTY_DOMAIN_POSIX, PTY_KIND_IO, EIO}));
  EXPECT_EQ(closed->text, "writing PTY input failed");
  EXPECT_FALSE(has(events, PTY_EVENT_WRITE_COMPLETE));
  EXPECT_FALSE(has(events, PTY_EVENT_ASYNC_ERROR));  // the output's end was no error
  // The queue is emptied on the library's side in its own time, so the count is polled instead of
  // read once.
  EXPECT_TRUE(waitUntil([] { return stats()[PTY_STAT_INPUT_CHUNKS] == 0; }));
  EXPECT_EQ(writeText(s, 4, "more"), PTY_WRITE_CLOSED);
  closeAndRelease(s);
  // Closing the session afterwards must not report the end of the input a second time.
  EXPECT_EQ(countOf(s.events(), PTY_EVENT_INPUT_CLOSED), 1);
}

TEST_F(PtyIo, SignalsAreUnsupported) {
  PtyError error{};
  // An arbitrary value that the call has to overwrite.
  error.domain = 77;
  // With a null session the answer is still "unsupported" and not EBADF, so it does not depend on
  // the handle.
  EXPECT_EQ(pty_session_send_signal(nullptr, 2, 0, &error), 0);
  EXPECT_EQ(error.domain, PTY_DOMAIN_INTERNAL);
  EXPECT_EQ(error.kind, PTY_KIND_UNSUPPORTED);
  EXPECT_EQ(error.code, ENOSYS);
  EXPECT_EQ(pty_session_send_signal(nullptr, 2, 0, nullptr), 0);
}

}  // namespace
