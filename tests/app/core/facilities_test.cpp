#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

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
  QTest::qWait(60);
  EXPECT_EQ(runs, 2);
  d.flush();  // nothing pending: nothing runs
  EXPECT_EQ(runs, 2);
}

TEST(JsonWriter, KeepsOrderAndIndents) {
  JsonNode o = JsonNode::object();
  o.set("z", 1);
  o.set("a", JsonNode::array({JsonNode(true), JsonNode(), JsonNode(1.5), JsonNode("x\"y\n")}));
  o.set("m", JsonNode::object());
  o.set("z", 2);  // replaces in place
  EXPECT_EQ(writeJson(o), R"({"z":2,"a":[true,null,1.5,"x\"y\n"],"m":{}})");
  EXPECT_EQ(writeJson(o, {2}),
            "{\n  \"z\": 2,\n  \"a\": [\n    true,\n    null,\n    1.5,\n    \"x\\\"y\\n\"\n  ],\n  \"m\": {}\n}");
  EXPECT_EQ(writeJsonAscii(JsonNode(QString::fromUtf8("é\x01"))), "\"\\u00e9\\u0001\"");
  EXPECT_EQ(writeJson(JsonNode(QString::fromUtf8("é"))), QString::fromUtf8("\"é\""));
  EXPECT_EQ(writeJson(JsonNode(0.1)), "0.1");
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
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "\"\\x\"", "nul", "[1] 2", "\"a\nb\""}) {
    EXPECT_FALSE(parseJsonOrdered(QString::fromUtf8(bad))) << bad;
  }
  QString deep(100000, u'[');
  EXPECT_FALSE(parseJsonOrdered(deep));  // no stack overflow
}

TEST(AtomicFile, ReplacesContentAndKeepsPermissions) {
  QTemporaryDir dir;
  const QString path = dir.filePath("f.sh");
  ASSERT_TRUE(writeFileAtomic(path, "one"));
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_TRUE(writeFileAtomic(path, "two"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "two");
  EXPECT_EQ(QFile::permissions(path) & 0x7000, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left
  QString error;
  EXPECT_FALSE(writeFileAtomic(dir.filePath("missing/x"), "x", &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(ProcessRunner, ExitCodeOutputEnvironmentAndFolder) {
  QTemporaryDir dir;
  ProcessSpec job;
  job.program = "sh";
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
  EXPECT_EQ(r.stdOut, "val:" + QDir(dir.path()).canonicalPath().toUtf8() + "\nin");
  EXPECT_EQ(r.stdErr, "err\n");
}

TEST(ProcessRunner, CapturesLargeOutputWhole) {
  ProcessSpec job;
  job.program = "sh";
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
  slow.timeoutMs = 100;
  const ProcessResult r = run(runProcess(slow));
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.ok());
}
