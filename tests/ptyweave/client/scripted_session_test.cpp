// A session's state machine against a scripted library: the test posts the events.
#include <gtest/gtest.h>

#include "ptyweave/client/internal/ffi_driver.h"
#include "session_fixture.h"

using namespace ptyweave_test;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// The library's try-write answers (its C header stays out of tests of the client).
constexpr int32_t PTY_WRITE_BACK_PRESSURED = 1, PTY_WRITE_CLOSED = 2, PTY_WRITE_FAILED = 3;

enum Counter { kBeginClose, kRelease, kAbandon, kAckedBytes, kDiscard, kTryWrite, kKill, kResize };

struct Script {
  QLibrary library{QStringLiteral(PTYWEAVE_TEST_SCRIPTED_LIBRARY)};
  using PostFn = int (*)(int32_t, int, const int64_t*, int, const char*, const char*, uint64_t);
  PostFn postFn = reinterpret_cast<PostFn>(library.resolve("scripted_post"));
  uint64_t (*counterFn)(int) = reinterpret_cast<uint64_t (*)(int)>(library.resolve("scripted_counter"));
  void (*resetFn)(int32_t) = reinterpret_cast<void (*)(int32_t)>(library.resolve("scripted_reset"));
  void (*refuseControlFn)(int) = reinterpret_cast<void (*)(int)>(library.resolve("scripted_refuse_control"));

  // Posts [type, ints..., text?, bytes?]; wide marks the ints sent as 64-bit. False: refused.
  bool post(int32_t type, std::vector<int64_t> ints = {}, int wide = 0, const char* text = nullptr,
            const QByteArray* bytes = nullptr) {
    const bool accepted = postFn(type, static_cast<int>(ints.size()), ints.data(), wide, text,
                                 bytes ? bytes->constData() : nullptr, bytes ? bytes->size() : 0) != 0;
    settle();
    return accepted;
  }
  uint64_t counter(Counter c) { return counterFn(c); }
  static void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
};

struct SpawnOutcome {
  bool done = false;
  std::shared_ptr<PtySession> session;
  std::exception_ptr error;
};

QCoro::Task<void> trackSpawn(QCoro::Task<std::shared_ptr<PtySession>> task,
                             std::shared_ptr<SpawnOutcome> out) {
  try {
    out->session = co_await std::move(task);
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

QString outcomeText(QCoro::Task<PtyExit> task) {
  try {
    return toString(run(std::move(task)));
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

class ScriptedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("PTYWEAVE_LIBRARY", PTYWEAVE_TEST_SCRIPTED_LIBRARY);
    ASSERT_TRUE(script.postFn && script.counterFn && script.resetFn && script.refuseControlFn)
        << script.library.errorString().toStdString();
    script.resetFn(PTY_OK);
  }
  void TearDown() override { qputenv("PTYWEAVE_LIBRARY", PTYWEAVE_TEST_LIBRARY); }

  std::shared_ptr<SpawnOutcome> startSpawn() {
    auto out = std::make_shared<SpawnOutcome>();
    trackSpawn(driver.spawn(options("/bin/sh", {})), out);
    return out;
  }
  std::shared_ptr<PtySession> spawnRunning() {
    auto out = startSpawn();
    script.post(1, {4242, 24}, 0b11);
    EXPECT_TRUE(waitUntil([&] { return out->done; }));
    return out->session;
  }
  void closeAndFinish(PtySession& session) {
    auto closing = std::make_shared<Outcome>();
    track(session.close(), closing);
    script.post(10);
    EXPECT_TRUE(waitUntil([&] { return closing->done; }));
  }

  static constexpr int32_t PTY_OK = 0;
  Script script;
  FfiPtyDriver driver{QStringList{}};
};

}  // namespace

TEST_F(ScriptedSession, TheExitIsTheFirstOutcomeOnly) {
  struct Event {
    int32_t type;
    std::vector<int64_t> ints;
    int wide;
    const char* text;
  };
  struct Row {
    const char* what;
    std::vector<Event> events;
    const char* expected;
    uint64_t beginCloses;
  };
  const Row rows[] = {
      {"a second exit is ignored",
       {{8, {0, 3}, 0b10, nullptr}, {8, {0, 4}, 0b10, nullptr}},
       "PtyExitCode(3)",
       0},
      {"an exit after an asynchronous error is ignored",
       {{9, {1, 6, 5}, 0b100, "reading PTY output failed"}, {8, {0, 3}, 0b10, nullptr}},
       "PtyIoException: PTY I/O failed",
       1},
      {"a spawn failure after an asynchronous error is ignored",
       {{9, {1, 6, 5}, 0b100, "reading PTY output failed"},
        {2, {1, 4, 8}, 0b100, "creating PTY process failed"}},
       "PtyIoException: PTY I/O failed",
       1},
      {"a malformed message fails the session", {{8, {2, 0}, 0, nullptr}}, "Unknown process exit kind: 2", 1},
      {"a 32-bit code with its top bit set stays positive",
       {{8, {0, static_cast<int32_t>(0x80000000u)}, 0, nullptr}},
       "PtyExitCode(2147483648)",
       0},
      {"a signal", {{8, {1, 9}, 0b10, nullptr}}, "PtySignalExit(9)", 0},
  };
  for (const Row& row : rows) {
    script.resetFn(PTY_OK);
    auto session = spawnRunning();
    ASSERT_TRUE(session) << row.what;
    for (const Event& e : row.events) script.post(e.type, e.ints, e.wide, e.text);
    EXPECT_EQ(outcomeText(session->processExit()).toStdString(), row.expected) << row.what;
    EXPECT_EQ(script.counter(kBeginClose), row.beginCloses) << row.what;
    closeAndFinish(*session);
    EXPECT_EQ(script.counter(kRelease), 1u) << row.what;
  }
}

TEST_F(ScriptedSession, AFailedSpawnIsReportedOnlyAfterTheSessionClosed) {
  auto out = startSpawn();
  script.post(2, {1, 2, 2}, 0b100, "creating PTY process failed");
  EXPECT_FALSE(out->done);
  EXPECT_GE(script.counter(kBeginClose), 1u);
  EXPECT_EQ(script.counter(kRelease), 0u);
  script.post(10);
  ASSERT_TRUE(waitUntil([&] { return out->done; }));
  try {
    std::rethrow_exception(out->error);
  } catch (const PtySpawnException& e) {
    EXPECT_STREQ(e.what(), "PtySpawnException: PTY process failed to spawn");
    ASSERT_TRUE(e.nativeError());
    EXPECT_EQ(e.nativeError()->kind, PtyErrorKind::notFound);
    EXPECT_EQ(e.nativeError()->message, QStringLiteral("creating PTY process failed"));
  }
  EXPECT_EQ(script.counter(kRelease), 1u);
  EXPECT_EQ(script.counter(kAbandon), 0u);
}

TEST_F(ScriptedSession, CloseWaitsForTheLibraryAndReleasesOnce) {
  auto session = spawnRunning();
  script.post(8, {0, 0}, 0b10);  // the process ended by itself: the session stays open
  EXPECT_EQ(outcomeText(session->processExit()), QStringLiteral("PtyExitCode(0)"));
  EXPECT_EQ(script.counter(kBeginClose), 0u);

  script.resetFn(PTY_WRITE_BACK_PRESSURED);
  auto pending = startWrite(*session, "abc");
  auto first = std::make_shared<Outcome>();
  auto second = std::make_shared<Outcome>();
  track(session->close(), first);
  track(session->close(), second);
  EXPECT_THROW(session->kill(), PtyClosedException);
  EXPECT_THROW(session->resize(PtySize{0, 0}), PtyClosedException);
  EXPECT_EQ(script.counter(kKill) + script.counter(kResize), 0u);
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_EQ(pending->errorText(), QStringLiteral("PtyClosedException: PTY session is closed"));
  Script::settle();
  EXPECT_FALSE(first->done);
  EXPECT_EQ(script.counter(kRelease), 0u);

  script.post(10, {0});  // malformed, but it looks like the closing message
  EXPECT_TRUE(waitUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(script.counter(kRelease), 1u);
  EXPECT_FALSE(script.post(10)) << "the port of a closed session still takes messages";
  run(session->close());
  EXPECT_EQ(script.counter(kRelease), 1u);
}

TEST_F(ScriptedSession, WriteAnswersOtherThanAcceptedEndTheInput) {
  struct Row {
    int32_t result;
    const char* expected;
    uint64_t beginCloses;
  };
  const Row rows[] = {
      {PTY_WRITE_CLOSED, "PtyClosedException: PTY session is closed", 0},
      {7, "PtyClosedException: PTY session is closed", 0},
      {PTY_WRITE_FAILED, "PtyIoException: Writing to PTY failed", 1},
  };
  for (const Row& row : rows) {
    script.resetFn(row.result);
    auto session = spawnRunning();
    auto write = startWrite(*session, "abc");
    ASSERT_TRUE(waitUntil([&] { return write->done; }));
    EXPECT_EQ(write->errorText().toStdString(), row.expected) << row.result;
    EXPECT_EQ(script.counter(kBeginClose), row.beginCloses) << row.result;
    closeAndFinish(*session);
  }
}

TEST_F(ScriptedSession, FailuresEndPendingWritesAndOnlyAMalformedMessageEndsTheOutput) {
  struct Row {
    const char* what;
    int32_t type;
    std::vector<int64_t> ints;
    const char* text;
    const char* expected;
    uint64_t beginCloses;
    bool outputEnds;
  };
  const Row rows[] = {
      {"input closed by the library",
       7,
       {1, 7, 32},
       "PTY input closed",
       "PtyIoException: PTY input closed",
       0,
       false},
      {"asynchronous error",
       9,
       {1, 6, 5},
       "reading PTY output failed",
       "PtyIoException: PTY I/O failed",
       1,
       false},
      {"malformed message",
       5,
       {},
       nullptr,
       "Native event type 5 must contain exactly 2 fields; got 1",
       1,
       true},
  };
  const QByteArray queued("queued");
  for (const Row& row : rows) {
    script.resetFn(PTY_WRITE_BACK_PRESSURED);
    auto session = spawnRunning();
    ASSERT_TRUE(session) << row.what;
    script.post(3, {}, 0, nullptr, &queued);  // nobody listens yet
    auto pending = startWrite(*session, "abc");
    Script::settle();
    ASSERT_FALSE(pending->done) << row.what;
    script.post(row.type, row.ints, 0b100, row.text);
    ASSERT_TRUE(waitUntil([&] { return pending->done; })) << row.what;
    EXPECT_EQ(pending->errorText().toStdString(), row.expected) << row.what;
    EXPECT_EQ(script.counter(kBeginClose), row.beginCloses) << row.what;
    auto later = startWrite(*session, "x");
    ASSERT_TRUE(waitUntil([&] { return later->done; })) << row.what;
    EXPECT_EQ(later->errorText(), QStringLiteral("PtyClosedException: PTY session is closed")) << row.what;

    // A malformed message drops and acknowledges the queue and ends the stream; the other
    // failures leave the output to end when the library closes it.
    EXPECT_EQ(script.counter(kAckedBytes), row.outputEnds ? queued.size() : 0u) << row.what;
    EXPECT_EQ(script.counter(kDiscard), row.outputEnds ? 1u : 0u) << row.what;
    QByteArray got;
    bool done = false;
    session->output()->listen([&](const QByteArray& b) { got += b; }, [&] { done = true; });
    EXPECT_EQ(done, row.outputEnds) << row.what;
    EXPECT_EQ(got, row.outputEnds ? QByteArray() : queued) << row.what;
    closeAndFinish(*session);
    EXPECT_EQ(script.counter(kRelease), 1u) << row.what;
  }
}

TEST_F(ScriptedSession, RefusedKillAndResizeAreErrorsAndLeaveTheSessionAsItWas) {
  struct Row {
    const char* what;
    std::function<void(PtySession&)> call;
    Counter counter;
    const char* expected;
  };
  const Row rows[] = {
      {"kill", [](PtySession& s) { s.kill(); }, kKill, "PtyIoException: Killing PTY failed"},
      {"resize",
       [](PtySession& s) {
         s.resize(PtySize{100, 30});
       },
       kResize, "PtyIoException: Resizing PTY failed"},
  };
  for (const Row& row : rows) {
    script.resetFn(PTY_OK);
    auto session = spawnRunning();
    ASSERT_TRUE(session) << row.what;
    script.refuseControlFn(1);
    try {
      row.call(*session);
      ADD_FAILURE() << row.what << ": no error";
    } catch (const PtyIoException& e) {
      EXPECT_STREQ(e.what(), row.expected) << row.what;
      ASSERT_TRUE(e.nativeError()) << row.what;
      EXPECT_EQ(e.nativeError()->kind, PtyErrorKind::closed) << row.what;
      EXPECT_EQ(e.nativeError()->message, QStringLiteral("PTY session is closed")) << row.what;
    }
    script.refuseControlFn(0);
    EXPECT_NO_THROW(row.call(*session)) << row.what;
    EXPECT_EQ(script.counter(row.counter), 2u) << row.what;
    EXPECT_EQ(script.counter(kBeginClose), 0u) << row.what;
    closeAndFinish(*session);
  }
}

TEST_F(ScriptedSession, OutputIsAcknowledgedAsDeliveredAndNeverAfterRelease) {
  auto session = spawnRunning();
  const QByteArray early("early output");
  script.post(3, {}, 0, nullptr, &early);
  EXPECT_EQ(script.counter(kAckedBytes), 0u);  // nobody listens yet
  QByteArray got;
  bool done = false;
  session->output()->listen([&](const QByteArray& b) { got += b; }, [&] { done = true; });
  EXPECT_EQ(got, early);
  EXPECT_EQ(script.counter(kAckedBytes), static_cast<uint64_t>(early.size()));
  const QByteArray more("more");
  script.post(3, {}, 0, nullptr, &more);
  EXPECT_EQ(script.counter(kAckedBytes), static_cast<uint64_t>(early.size() + more.size()));
  script.post(4);
  EXPECT_TRUE(done);
  closeAndFinish(*session);
  EXPECT_EQ(script.counter(kDiscard), 1u);  // closing switches the library to discarding
}

TEST_F(ScriptedSession, ADroppedSessionIsAbandonedOnceNothingHoldsIt) {
  auto session = spawnRunning();
  std::weak_ptr<PtySession> watch = session;
  auto exitWatch = std::make_shared<Outcome>();
  auto exitTask = [](QCoro::Task<PtyExit> t, std::shared_ptr<Outcome> o) -> QCoro::Task<void> {
    co_await std::move(t);
    o->done = true;
  };
  exitTask(session->processExit(), exitWatch);
  session.reset();
  Script::settle();
  EXPECT_FALSE(watch.expired());  // the pending exit holds it
  EXPECT_EQ(script.counter(kAbandon), 0u);
  script.post(8, {0, 1}, 0b10);
  EXPECT_TRUE(waitUntil([&] { return exitWatch->done && watch.expired(); }));
  EXPECT_EQ(script.counter(kAbandon), 1u);
  EXPECT_EQ(script.counter(kRelease), 0u);
  EXPECT_FALSE(script.post(6)) << "an abandoned session's port still takes messages";
}
