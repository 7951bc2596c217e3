/*
 * Exercises the core helpers with a real event loop, real files and real child processes: change
 * signals gathered per loop turn, delayed calls, results shared between coroutines, ordered JSON,
 * atomic file replacement and running programs. Coroutine results are driven to completion by the
 * test support's `run`. The failed-write check starts this same binary again with a test filter
 * and hands over path, limit and size in environment variables, because a file-size limit applies
 * to a whole process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>

#include "core/async.h"
#include "core/atomic_file.h"
#include "core/debounce.h"
#include "core/json_writer.h"
#include "core/notify.h"
#include "core/process_runner.h"
#include "support/event_loop.h"

using testing_support::run;
using testing_support::waitUntil;

TEST(Notifier, CoalescesToOneChangePerLoopTurn) {
  Notifier n;
  int count = 0;
  QObject::connect(&n, &Notifier::changed, [&] { ++count; });
  n.notify();
  n.notify();
  n.notify();
  EXPECT_EQ(count, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(count, 1);
  n.notify();
  // notifyNow emits before it returns and uses up the notification queued just above. The count
  // goes from 1 to 2 here and must not reach 3 in the next loop turn.
  n.notifyNow();
  EXPECT_EQ(count, 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(count, 2);  // the pending one was taken by notifyNow
}

TEST(Debouncer, RunsOnceAfterQuietAndFlushes) {
  int runs = 0;
  Debouncer d(30, [&] { ++runs; });
  d.call();
  d.call();
  EXPECT_TRUE(d.pending());
  EXPECT_TRUE(waitUntil([&] { return runs == 1; }, 2000));
  EXPECT_FALSE(d.pending());
  d.call();
  d.flush();
  EXPECT_EQ(runs, 2);
  d.call();
  d.cancel();
  // Waits twice the 30 ms delay, so a call that survived cancel() would have run by now.
  QTest::qWait(60);
  EXPECT_EQ(runs, 2);
  d.flush();  // nothing pending: nothing runs
  EXPECT_EQ(runs, 2);
}

namespace {
// The completion is taken by value so the suspended coroutine owns its copy. Copies share one
// state: complete() on the caller's object resumes this one. `log` is a plain pointer and must
// outlive the task.
QCoro::Task<int> awaitIt(SharedCompletion<int> c, QList<int>* log, int id) {
  const int v = co_await c.wait();
  log->append(id);
  co_return v;
}
}  // namespace

TEST(SharedCompletion, ResumesEveryWaiterInALaterTurn) {
  SharedCompletion<int> c;
  QList<int> log;
  // QCoro tasks start running when called, so both are already suspended in wait() when complete()
  // comes. The logged ids then show that they resume in the order they began waiting.
  auto t1 = awaitIt(c, &log, 1);
  auto t2 = awaitIt(c, &log, 2);
  c.complete(42);
  EXPECT_TRUE(log.isEmpty());  // not resumed inside complete()
  EXPECT_EQ(run(std::move(t1)), 42);
  EXPECT_EQ(run(std::move(t2)), 42);
  EXPECT_EQ(log, (QList<int>{1, 2}));
  // A waiter that comes after completion gets the value at once.
  EXPECT_EQ(run(awaitIt(c, &log, 3)), 42);
  c.complete(7);  // a second completion is ignored
  EXPECT_EQ(run(awaitIt(c, &log, 4)), 42);
}

TEST(SharedCompletion, FailureReachesEveryWaiter) {
  SharedCompletion<int> c;
  QList<int> log;
  // One waiter is suspended before the failure and another arrives after it. Both must see the
  // stored exception rethrown from co_await.
  auto t1 = awaitIt(c, &log, 1);
  c.fail(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_THROW(run(std::move(t1)), std::runtime_error);
  EXPECT_THROW(run(awaitIt(c, &log, 2)), std::runtime_error);
  EXPECT_TRUE(c.hasError());
}

TEST(JsonWriter, KeepsOrderAndIndents) {
  JsonNode o = JsonNode::object();
  o.set("z", 1);
  o.set("a", JsonNode::array({JsonNode(true), JsonNode(), JsonNode(1.5), JsonNode("x\"y\n")}));
  o.set("m", JsonNode::object());
  o.set("z", 2);  // replaces in place
  EXPECT_EQ(writeJson(o), R"({"z":2,"a":[true,null,1.5,"x\"y\n"],"m":{}})");
  EXPECT_EQ(
      writeJson(o, {2}),
      "{\n  \"z\": 2,\n  \"a\": [\n    true,\n    null,\n    1.5,\n    \"x\\\"y\\n\"\n  ],\n  \"m\": {}\n}");
  EXPECT_EQ(writeJsonAscii(JsonNode(QString::fromUtf8("é\x01"))), "\"\\u00e9\\u0001\"");
  EXPECT_EQ(writeJson(JsonNode(QString::fromUtf8("é"))), QString::fromUtf8("\"é\""));
  EXPECT_EQ(writeJson(JsonNode(0.1)), "0.1");
  // 2^40 must come out as whole digits, with no exponent.
  EXPECT_EQ(writeJson(JsonNode(qint64(1) << 40)), "1099511627776");
}

TEST(JsonReader, KeepsOrderAndRejectsGarbage) {
  auto v = parseJsonOrdered(R"( {"b": [1, 2.5e1, "s\u0041"], "a": {"y": null, "x": false}} )");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members().size(), 2);
  EXPECT_EQ(v->members()[0].first, "b");
  EXPECT_EQ((*v)["b"].items()[1].toDouble(), 25.0);
  EXPECT_EQ((*v)["b"].items()[2].toString(), "sA");
  EXPECT_EQ((*v)["a"].members()[0].first, "y");
  EXPECT_EQ(writeJson(*v), R"({"b":[1,25,"sA"],"a":{"y":null,"x":false}})");
  // These cover unclosed and misspelt values, a trailing comma, a missing colon, a leading zero,
  // an unknown escape, text after the value and a raw newline inside a string.
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "\"\\x\"", "nul", "[1] 2", "\"a\nb\""}) {
    EXPECT_FALSE(parseJsonOrdered(QString::fromUtf8(bad))) << bad;
  }
  // A reader that recursed once per bracket without a limit would run out of stack here, so what
  // counts is that the call returns at all.
  QString deep(100000, u'[');
  EXPECT_FALSE(parseJsonOrdered(deep));  // no stack overflow
}

TEST(JsonReader, ReadsNumbersExactly) {
  struct Row {
    const char* text;
    bool integral;  // read as an integer
    qint64 integer;
    double real;
    const char* written;
  };
  // As doubles, 9223372036854775807 and 9223372036854775808 are the same number, 2^63. The integer
  // check and the written text are what catch a reader that goes through double. `integer` is
  // compared just in rows marked integral.
  const Row rows[] = {
      {"0", true, 0, 0, "0"},
      {"-12", true, -12, -12, "-12"},
      {"9223372036854775807", true, INT64_MAX, 9223372036854775807.0, "9223372036854775807"},
      {"-9223372036854775808", true, INT64_MIN, -9223372036854775808.0, "-9223372036854775808"},
      {"9223372036854775808", false, 0, 9223372036854775808.0, "9223372036854775808"},  // beyond qint64
      {"1.5", false, 1, 1.5, "1.5"},
      {"-0.000125", false, 0, -0.000125, "-0.000125"},
      {"25e-1", false, 2, 2.5, "2.5"},
      {"2.5E+1", false, 25, 25, "25"},
      {"0.1000000000000000000000000000000000000000000000000000000000000000001", false, 0, 0.1, "0.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto v = parseJsonOrdered(QString::fromLatin1(row.text));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->isNumber());
    EXPECT_EQ(v->toDouble(), row.real);
    if (row.integral) {
      EXPECT_EQ(v->toInteger(), row.integer);
    }
    EXPECT_EQ(writeJson(*v), QString::fromLatin1(row.written));
  }
  // Values no integer holds: no undefined conversion, and the writer says null.
  for (double d : {qQNaN(), qInf(), -qInf(), 1e300}) {
    EXPECT_EQ(JsonNode(d).toInteger(-7), -7) << d;
  }
  EXPECT_EQ(writeJson(JsonNode::array({JsonNode(qQNaN()), JsonNode(qInf())})), "[null,null]");
}

// Objects past a dozen members are looked up through an index: it must agree
// with the members after every kind of change, at any size.
TEST(JsonReader, LargeObjectsFindEveryMemberAfterChanges) {
  // The counts start at 3 because k0, k1 and k2 must all exist: set("k2") has to replace a member,
  // or the size check after the changes would not hold.
  for (int count : {3, 15, 16, 17, 40, 5000}) {
    SCOPED_TRACE(count);
    QString text = "{";
    // The comma after each member is valid because the two repeated names follow. With 3 members
    // the text is k0, k1, k2, k1, k0, which must parse to three members.
    for (int i = 0; i < count; ++i) text += QString("\"k%1\":%1,").arg(i);
    // A repeated name keeps its first place and takes the last value.
    text += "\"k1\":\"last\",\"k0\":\"again\"}";
    auto parsed = parseJsonOrdered(text);
    ASSERT_TRUE(parsed);
    JsonNode o = *parsed;
    ASSERT_EQ(o.size(), count);
    EXPECT_EQ(o.members().at(0).first, "k0");
    EXPECT_EQ(o["k0"].toString(), "again");
    EXPECT_EQ(o.members().at(1).first, "k1");
    EXPECT_EQ(o["k1"].toString(), "last");
    // The fallback -1 equals no expected value, so a failed lookup cannot pass. ASSERT stops at
    // the first miss instead of reporting thousands.
    for (int i = 2; i < count; ++i) ASSERT_EQ(o[QString("k%1").arg(i)].toInteger(-1), i) << i;
    EXPECT_FALSE(o.contains("k-absent"));

    const JsonNode before = o;  // copies share until one changes
    o.set("k2", "replaced");
    o.set("fresh", true);
    // Removing the first member moves every later one down a place, so an index that stores
    // positions must follow. With 40 members, k39 moves from place 39 to 38.
    o.remove("k0");
    EXPECT_EQ(before.size(), count);
    EXPECT_EQ(before["k0"].toString(), "again");
    EXPECT_EQ(before["k2"].toInteger(-1), count > 2 ? 2 : -1);
    EXPECT_FALSE(before.contains("fresh"));

    ASSERT_EQ(o.size(), count);  // one removed, one added
    EXPECT_FALSE(o.contains("k0"));
    EXPECT_EQ(o.members().at(0).first, "k1");
    EXPECT_EQ(o.members().last().first, "fresh");
    EXPECT_EQ(o["k1"].toString(), "last");
    if (count > 2) {
      EXPECT_EQ(o["k2"].toString(), "replaced");
    }
    for (int i = 3; i < count; ++i) ASSERT_EQ(o[QString("k%1").arg(i)].toInteger(-1), i) << i;
    EXPECT_TRUE(o["fresh"].toBool());
    o.set("k0", 0);  // back, at the end now
    EXPECT_EQ(o.members().last().first, "k0");
    EXPECT_EQ(o["fresh"].toBool(), true);
    EXPECT_EQ(*parseJsonOrdered(writeJson(o)), o);  // what is written reads back the same
  }
  // A list with a repeated name: lookups and set() reach its first place.
  QList<JsonNode::Member> members;
  // i % 18 repeats two names: places 18 and 19 are again m0 and m1. Unlike the parser, this list
  // keeps both copies, so m1 stands at places 1 and 19, and set() changes the first alone.
  for (int i = 0; i < 20; ++i) members.append({QString("m%1").arg(i % 18), JsonNode(i)});
  JsonNode o = JsonNode::object(members);
  EXPECT_EQ(o["m1"].toInteger(), 1);
  o.set("m1", 100);
  EXPECT_EQ(o.members().at(1).second.toInteger(), 100);
  EXPECT_EQ(o.members().at(19).second.toInteger(), 19);
}

TEST(AtomicFile, ReplacesContentAndKeepsPermissions) {
  QTemporaryDir dir;
  const QString path = dir.filePath("f.sh");
  ASSERT_TRUE(writeFileAtomic(path, "one"));
  // The execute bit is not something a newly created file gets by default, so it is lost if the
  // replacement does not copy the old file's permissions.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_TRUE(writeFileAtomic(path, "two"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "two");
  // 0x7000 masks the three owner bits, so the group, other and current-user bits play no part in
  // the comparison.
  EXPECT_EQ(QFile::permissions(path) & 0x7000, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left
  QString error;
  EXPECT_FALSE(writeFileAtomic(dir.filePath("missing/x"), "x", &error));
  EXPECT_FALSE(error.isEmpty());
}

// Run as a child process by the test below: writes under a file-size limit
// (as a full disk would refuse) and prints the error.
TEST(AtomicFileChild, WriteUnderASizeLimit) {
  const QString path = qEnvironmentVariable("VELMORA_ATOMIC_CHILD");
  // An ordinary run must stop here, because the limit set below would stay in force for the tests
  // that follow in the same process.
  if (path.isEmpty()) GTEST_SKIP() << "only run as a child of ReportsWhyAWriteFailed";
  // The default action of SIGXFSZ ends the process, and then no error could be printed for the
  // parent.
  std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  const rlim_t limit = qEnvironmentVariableIntValue("VELMORA_ATOMIC_LIMIT");
  const rlimit r{limit, limit};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
  QString error;
  EXPECT_FALSE(
      writeFileAtomic(path, QByteArray(qEnvironmentVariableIntValue("VELMORA_ATOMIC_SIZE"), 'x'), &error));
  std::printf("error: %s\n", qPrintable(error));
}

TEST(AtomicFile, ReportsWhyAWriteFailed) {
  struct Row {
    int limit;
    int size;  // below and above the device's write buffer
  };
  // Both sizes exceed their limit. The 100 bytes can wait in the buffer, so their failure may show
  // only when it is flushed, while the 200000 bytes reach the file during the write itself.
  const Row rows[] = {{10, 100}, {1000, 200000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    QTemporaryDir dir;
    const QString path = dir.filePath("f.json");
    ASSERT_TRUE(writeFileAtomic(path, "old"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_ATOMIC_CHILD", path);
    env.insert("VELMORA_ATOMIC_LIMIT", QString::number(row.limit));
    env.insert("VELMORA_ATOMIC_SIZE", QString::number(row.size));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AtomicFileChild.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    // A skipped child also exits with 0, so the error text checked next is what proves the write
    // was tried.
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("error: " + QString::fromLocal8Bit(std::strerror(EFBIG))))
        << output.toStdString();
    // The target must still hold its old content, with no partial temporary file beside it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.json"});
  }
}

TEST(ProcessRunner, ExitCodeOutputEnvironmentAndFolder) {
  QTemporaryDir dir;
  ProcessSpec job;
  job.program = "sh";
  // One script covers variable, folder, input, error stream and exit code. `cat` ends only at end
  // of input, so the runner must close the child's stdin after sending "in".
  job.arguments = {"-c", "printf \"$V:\"; pwd; cat; echo err >&2; exit 3"};
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("V", "val");
  job.environment = env;
  job.workingDirectory = dir.path();
  job.input = "in";
  const ProcessResult r = run(runProcess(job));
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(r.ok());
  // The canonical path is used because the temporary folder may lie behind a symbolic link that
  // `pwd` reports resolved.
  EXPECT_EQ(r.stdOut, "val:" + QDir(dir.path()).canonicalPath().toUtf8() + "\nin");
  EXPECT_EQ(r.stdErr, "err\n");
}

TEST(ProcessRunner, CapturesLargeOutputWhole) {
  ProcessSpec job;
  job.program = "sh";
  // Three million bytes are far more than a pipe normally holds, so the runner must read while the
  // child is still writing, or `head` would block.
  job.arguments = {"-c", "head -c 3000000 /dev/zero"};
  const ProcessResult r = run(runProcess(job));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.stdOut.size(), 3000000);
}

TEST(ProcessRunner, MissingProgramAndTimeout) {
  ProcessSpec none;
  none.program = "velmora-no-such-program";
  const ProcessResult missing = run(runProcess(none));
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.isEmpty());
  ProcessSpec slow;
  slow.program = "sleep";
  slow.arguments = {"10"};
  // 100 ms against a ten-second sleep, so the result can come only from the timeout. Unlike the
  // missing program above, this one did start, and timedOut tells the two failures apart.
  slow.timeoutMs = 100;
  const ProcessResult r = run(runProcess(slow));
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.ok());
}
