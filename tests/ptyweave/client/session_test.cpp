// Sessions over the real library: shells, exits, floods, input budgets, lifetimes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "session_fixture.h"

using namespace ptyweave_test;
using testing_support::run;
using testing_support::waitUntil;

namespace {
// Before main: every session of this program uses the library just built.
const bool kLibraryChosen = [] { return qputenv("PTYWEAVE_LIBRARY", PTYWEAVE_TEST_LIBRARY); }();

QByteArray printable(qsizetype size) {
  QByteArray out(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return out;
}
}  // namespace

TEST(PtySessionReal, BashAnswersAtItsPrompt) {
  auto session = spawn(options("bash", {"--norc", "--noprofile", "-i"}));
  Collector out;
  out.listen(*session);
  ASSERT_TRUE(out.waitFor("ready> ")) << out.bytes.toStdString();
  run(session->input()->write("echo $((6*7))\n"));
  EXPECT_TRUE(out.waitFor("42\r\n")) << out.bytes.toStdString();
  run(session->input()->write("exit 5\n"));
  EXPECT_EQ(run(session->processExit()), PtyExit(PtyExitCode{5}));
  EXPECT_TRUE(waitUntil([&] { return out.done; }));
  run(session->close());
}

TEST(PtySessionReal, AnInheritedValueReachesTheChildAsItsBytes) {
  // Latin-1 "é" is no UTF-8; the UTF-8 "é" after it must not change either.
  ASSERT_TRUE(qputenv("PTYWEAVE_TEST_BYTES", QByteArray("caf\xe9 \xc3\xa9")));
  auto session = spawn(options("/bin/sh", {"-c", "printf %s \"$PTYWEAVE_TEST_BYTES\" | od -An -tx1"}));
  qunsetenv("PTYWEAVE_TEST_BYTES");
  Collector out;
  out.listen(*session);
  EXPECT_TRUE(waitUntil([&] { return out.done; }));
  EXPECT_EQ(out.bytes.simplified().toStdString(), "63 61 66 e9 20 c3 a9");
  run(session->close());
}

TEST(PtySessionReal, ExitIsReportedOnceWithHowTheProcessEnded) {
  struct Row {
    const char* what;
    QStringList arguments;
    bool killIt;
    PtyExit expected;
  };
  const Row rows[] = {
      {"own exit code", {"-c", "exit 3"}, false, PtyExitCode{3}},
      {"own signal", {"-c", "kill -TERM $$"}, false, PtySignalExit{15}},
      {"killed", {"-c", "echo up; exec sleep 100"}, true, PtySignalExit{9}},
  };
  for (const Row& row : rows) {
    auto session = spawn(options("/bin/sh", row.arguments));
    Collector out;
    out.listen(*session);
    if (row.killIt) {
      ASSERT_TRUE(out.waitFor("up")) << row.what;
      session->kill();
    }
    auto first = run(session->processExit());
    auto second = run(session->processExit());
    EXPECT_EQ(first, row.expected) << row.what << ": " << toString(first).toStdString();
    EXPECT_EQ(second, row.expected) << row.what;
    EXPECT_TRUE(waitUntil([&] { return out.done; })) << row.what;  // output ends by itself
    run(session->close());
  }
}

TEST(PtySessionReal, FailedStartsArriveAsErrorsAfterTheNativeSideClosed) {
  QTemporaryDir dir;
  const uint64_t live = liveNativeSessions();
  struct Row {
    const char* what;
    std::function<void(PtySpawnOptions&)> change;
    const char* expected;
    std::optional<PtyErrorKind> kind;
  };
  const Row rows[] = {
      {"no such program", [](PtySpawnOptions& o) { o.executable = "velmora-no-such-program"; },
       "PtySpawnException: PTY process failed to spawn", PtyErrorKind::notFound},
      {"no such folder", [&](PtySpawnOptions& o) { o.workingDirectory = dir.filePath("missing"); },
       "PtySpawnException: PTY process failed to spawn", PtyErrorKind::workingDirectoryFailed},
      {"refused by the library", [](PtySpawnOptions& o) { o.inputCapacity = 0; },
       "PtySpawnException: Starting PTY session failed", PtyErrorKind::invalidArgument},
      {"refused before the library", [](PtySpawnOptions& o) { o.size.columns = 0; },
       "Invalid argument (columns): must be between 1 and 32767: 0", std::nullopt},
  };
  for (const Row& row : rows) {
    PtySpawnOptions o = options("/bin/true", {});
    row.change(o);
    try {
      spawn(o);
      ADD_FAILURE() << row.what << ": started";
    } catch (const PtyException& e) {
      EXPECT_STREQ(e.what(), row.expected) << row.what;
      ASSERT_TRUE(e.nativeError()) << row.what;
      EXPECT_EQ(e.nativeError()->kind, *row.kind)
          << row.what << ": " << e.nativeError()->toString().toStdString();
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), row.expected) << row.what;
      EXPECT_FALSE(row.kind) << row.what;
    }
    // The error came after the native session reported closed, and it was given back.
    EXPECT_TRUE(waitUntil([&] { return liveNativeSessions() == live; })) << row.what;
  }
}

TEST(PtySessionReal, FiftyMegabytesArriveInOrderWhileTheLoopKeepsTurning) {
  constexpr int kLines = 6500000;  // about 51 MB from seq, more with the terminal's \r
  auto session = spawn(options("seq", {"1", QString::number(kLines)}));

  // A timer on the same loop must keep firing while the output streams. How long the loop
  // may go without turning is measured by the client benchmark, not here.
  int ticks = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();

  // Checked as it streams: each line is the next number.
  qint64 total = 0;
  int next = 1;
  bool inOrder = true;
  QByteArray partial;
  bool done = false;
  int ticksAtEnd = 0;
  qint64 maxChunk = 0;
  auto sub = session->output()->listen(
      [&](const QByteArray& chunk) {
        total += chunk.size();
        maxChunk = std::max<qint64>(maxChunk, chunk.size());
        partial += chunk;
        qsizetype start = 0;
        for (qsizetype nl; (nl = partial.indexOf('\n', start)) >= 0; start = nl + 1) {
          QByteArrayView line(partial.constData() + start, nl - start);
          if (line.endsWith('\r')) line.chop(1);
          if (inOrder && line != QByteArray::number(next)) inOrder = false;
          ++next;
        }
        partial.remove(0, start);
      },
      [&] {
        done = true;
        ticksAtEnd = ticks;
      });

  // Paused, the client acknowledges nothing, so the library stops at its window.
  sub.pause();
  waitUntil([] { return false; }, 300);
  const qint64 beforeResume = total;
  const int ticksAtResume = ticks;
  sub.resume();
  const qint64 queuedWhilePaused = total - beforeResume;
  EXPECT_GT(queuedWhilePaused, 0);
  EXPECT_LE(queuedWhilePaused, 262144);

  ASSERT_TRUE(waitUntil([&] { return done; }, 120000)) << "got " << total << " bytes";
  timer.stop();
  EXPECT_TRUE(inOrder) << "first wrong line near " << next;
  EXPECT_EQ(next - 1, kLines);
  EXPECT_TRUE(partial.isEmpty());
  EXPECT_GE(total, 50 * 1000 * 1000);
  EXPECT_LE(maxChunk, 65536);
  EXPECT_GT(ticksAtEnd - ticksAtResume, 10) << "the event loop did not turn while the output streamed";
  EXPECT_EQ(run(session->processExit()), PtyExit(PtyExitCode{0}));
  run(session->close());
}

TEST(PtySessionReal, WritesBeyondTheInputBudgetWaitAndArriveWhole) {
  QTemporaryDir dir;
  const QString file = dir.filePath("in");
  constexpr qsizetype kSize = 3 * 1024 * 1024;
  const QString gate = dir.filePath("go");
  // Raw, so the terminal passes every byte; the child reads nothing until the test opens
  // the gate, so the input backs up however slow the machine is.
  auto session = spawn(options("/bin/sh", {"-c", QStringLiteral("stty raw -echo -iexten; echo ready; "
                                                                "while [ ! -e '%3' ]; do sleep 0.02; done; "
                                                                "head -c %1 > '%2'; echo written")
                                                     .arg(kSize)
                                                     .arg(file, gate)}));
  Collector out;
  out.listen(*session);
  ASSERT_TRUE(out.waitFor("ready"));
  const QByteArray bytes = printable(kSize);
  auto first = startWrite(*session, bytes.left(kSize / 2));
  auto second = startWrite(*session, bytes.mid(kSize / 2));
  waitUntil([] { return false; }, 300);
  EXPECT_FALSE(first->done);  // waiting, not failed and not lost
  EXPECT_FALSE(second->done);
  QFile opened(gate);
  ASSERT_TRUE(opened.open(QIODevice::WriteOnly));
  opened.close();
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  EXPECT_FALSE(first->error) << first->errorText().toStdString();
  EXPECT_FALSE(second->error) << second->errorText().toStdString();
  ASSERT_TRUE(out.waitFor("written"));
  QFile in(file);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  EXPECT_TRUE(in.readAll() == bytes);
  EXPECT_EQ(run(session->processExit()), PtyExit(PtyExitCode{0}));
  run(session->close());
}

TEST(PtySessionReal, TheFirstSizeAndAResizeReachTheChild) {
  PtySpawnOptions o = options("/bin/sh", {"-c", "stty size; read line; stty size"});
  o.size = PtySize{120, 40};
  auto session = spawn(o);
  Collector out;
  out.listen(*session);
  ASSERT_TRUE(out.waitFor("40 120")) << out.bytes.toStdString();  // rows, then columns
  session->resize(PtySize{100, 30});
  EXPECT_THROW(session->resize(PtySize{0, 30}), PtyInvalidArgument);
  run(session->input()->write("go\n"));
  EXPECT_TRUE(out.waitFor("30 100")) << out.bytes.toStdString();
  run(session->close());
}

TEST(PtySessionReal, TheObjectOutlivesItsClosedSession) {
  auto session = spawn(options("/bin/sh", {"-c", "exec sleep 100"}));
  // The child never reads: this write is still pending when the session closes.
  auto pending = startWrite(*session, printable(2 * 1024 * 1024));
  auto closing = std::make_shared<Outcome>();
  track(session->close(), closing);
  EXPECT_THROW(session->kill(), PtyClosedException);  // while the close still waits
  EXPECT_THROW(session->resize(PtySize{0, 0}), PtyClosedException);
  ASSERT_TRUE(waitUntil([&] { return closing->done && pending->done; }));
  EXPECT_EQ(pending->errorText(), QStringLiteral("PtyClosedException: PTY session is closed"));
  EXPECT_FALSE(closing->error);

  run(session->close());  // again: the same, finished close
  EXPECT_THROW(session->kill(), PtyClosedException);
  auto later = startWrite(*session, "x");
  EXPECT_TRUE(waitUntil([&] { return later->done; }));
  EXPECT_EQ(later->errorText(), QStringLiteral("PtyClosedException: PTY session is closed"));
  bool done = false;
  session->output()->listen([](const QByteArray&) {}, [&] { done = true; });
  EXPECT_TRUE(done);  // the output of a closed session has ended
}

TEST(PtySessionReal, TheSessionOutlivesItsDroppedObject) {
  struct Row {
    const char* what;
    bool listenThenCancel;
  };
  const Row rows[] = {{"never listened", false}, {"listened, then cancelled", true}};
  for (const Row& row : rows) {
    const uint64_t live = liveNativeSessions();
    auto session = spawn(options("yes", {}));  // output without end
    std::weak_ptr<PtySession> watch = session;
    if (row.listenThenCancel) {
      Collector out;
      out.listen(*session);
      ASSERT_TRUE(out.waitFor("y\r\ny\r\n")) << row.what;
      out.subscription.cancel();
    } else {
      waitUntil([] { return false; }, 100);  // let the window fill
    }
    auto input = session->input();
    session.reset();
    // The dropped object goes once nothing holds it; the library ends the rest.
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); })) << row.what;
    EXPECT_TRUE(waitUntil([&] { return liveNativeSessions() == live; })) << row.what;
    auto late = std::make_shared<Outcome>();
    track(input->write("y"), late);
    EXPECT_TRUE(waitUntil([&] { return late->done; })) << row.what;
    EXPECT_EQ(late->errorText(), QStringLiteral("PtyClosedException: PTY session is closed")) << row.what;
    waitUntil([] { return false; }, 100);  // late posts are refused, nothing runs on freed state
  }
}
