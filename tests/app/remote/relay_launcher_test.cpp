// Runs and shells on a runner behind the relay: real sh, a real pty shell.
#include <QJsonArray>
#include <gtest/gtest.h>

#include "remote/relay_launcher.h"
#include "remote_fixture.h"

using testing_support::waitUntil;

namespace {

// The base class is built first, so account.url already names the fake relay when conn is made
// from the account. launcher holds a pointer to conn, so conn must stay declared above it. At the
// end launcher and conn go before the base's destructor body, which then handles pending events
// while account and relay still exist.
struct Runs : RemoteWorld {
  RelayConnection conn{account};
  RelayLauncher launcher{&conn, onlineRunner(), QStringLiteral("proj")};
};

struct Output {
  QString out, err;
};

// The lambdas share ownership of the Output, so the text stays alive as long as the connections
// do. A Qt signal sent before the connect is not seen here, so call this right after the start,
// before the event loop runs again.
std::shared_ptr<Output> collect(RunningProcess& p) {
  auto o = std::make_shared<Output>();
  QObject::connect(&p, &RunningProcess::stdoutText, [o](const QString& t) { o->out += t; });
  QObject::connect(&p, &RunningProcess::stderrText, [o](const QString& t) { o->err += t; });
  return o;
}

LaunchSpec shell(const QString& script) {
  LaunchSpec job;
  job.command = QStringLiteral("sh");
  job.args = QStringList{QStringLiteral("-c"), script};
  return job;
}

}  // namespace

TEST(RelayLauncher, ARunOnTheRunnerGivesItsOutputAndExitCode) {
  Runs r;
  // Each part of the script checks one path: the file from job.files, the two UTF-8 bytes of é on
  // stderr, stdin through the second cat, and the exit code. That second cat ends only when its
  // stdin is closed, so the run finishes only if the end of job.stdin_ reaches the runner.
  LaunchSpec job = shell(QStringLiteral("cat input.txt; printf 'é' >&2; cat; exit 3"));
  job.files.set(QStringLiteral("input.txt"), QStringLiteral("from the workspace\n"));
  job.stdin_ = QStringLiteral("fed\n");
  auto process = testing_support::run(r.launcher.start(job));
  auto got = collect(*process);
  EXPECT_EQ(testing_support::run(process->exitCode()), 3);
  // The texts are compared after outputEnded, so the test does not assume that the last output
  // arrives before the exit code.
  testing_support::run(process->outputEnded());
  EXPECT_EQ(got->out, "from the workspace\nfed\n");
  EXPECT_EQ(got->err, "é");
  EXPECT_TRUE(process->hasEnded());
}

// A workbench run sends its runner's raw arguments: the runner puts in the
// entry's variables in its copy of the workspace, as a scratch run does.
TEST(RelayLauncher, TheRunnerPutsInTheEntrysVariables) {
  struct Case {
    const char* what;
    QStringList args;
    std::optional<QString> cwd;
    QString out;
  };
  // Without a cwd the script prints "in app", the folder of the entry app/main.sh; with
  // ${workspaceFolder} the working folder is proj. The expected texts use only base names and
  // relative paths, so they hold wherever the runner puts its copy.
  const QList<Case> cases = {
      {"the file, run from its folder", {"${file}"}, {}, "in app: main\n"},
      {"names of the file", {"-c", "echo ${fileBasename} ${fileBasenameNoExtension} ${fileExtname} ${relativeFile}"},
       {}, "main.sh main .sh app/main.sh\n"},
      {"the workspace folder as cwd", {"-c", "basename \"$PWD\"; basename ${fileDirname}"}, "${workspaceFolder}",
       "proj\napp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Runs r;
    LaunchSpec job;
    job.command = QStringLiteral("sh");
    job.args = c.args;
    job.cwd = c.cwd;
    job.entry = QStringLiteral("app/main.sh");
    job.files.set(QStringLiteral("app/main.sh"), QStringLiteral("echo in $(basename \"$PWD\"): main\n"));
    auto process = testing_support::run(r.launcher.start(job));
    auto got = collect(*process);
    EXPECT_EQ(testing_support::run(process->exitCode()), 0) << got->err.toStdString();
    testing_support::run(process->outputEnded());
    EXPECT_EQ(got->out, c.out);
  }
}

TEST(RelayLauncher, TheSpecCarriesOnlyWhatTheLaunchHas) {
  struct Case {
    const char* what;
    // An optional that holds QString() still counts as given: the spec then has a stdin key and an
    // eof frame follows. Only an unset stdin_ leaves both out.
    std::optional<QString> cwd, entry, stdin_;
    QStringList keys;
    bool eof;
  };
  const QList<Case> cases{
      {"nothing optional", {}, {}, {}, {"command", "args", "env", "files", "workspace"}, false},
      {"an empty stdin", {}, {}, QString(), {"command", "args", "env", "files", "stdin", "workspace"}, true},
      {"all of them", QString("${workspaceFolder}"), QString("a.py"), QString("x"),
       {"command", "args", "env", "files", "entry", "cwd", "stdin", "workspace"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Runs r;
    // With the fake's runner off, the test itself plays the runner: it reads the open frame and
    // answers with opened. The launch stays pending until that answer, so it goes through start(),
    // which lets the test carry on meanwhile.
    r.relay.runnerOn = false;
    LaunchSpec job = shell("true");
    job.cwd = c.cwd;
    job.entry = c.entry;
    job.stdin_ = c.stdin_;
    auto pending = start(r.launcher.start(job));
    ASSERT_TRUE(waitUntil([&] { return r.relay.framesOf("open").size() == 1; }));
    const QJsonObject open = r.relay.framesOf("open").first();
    EXPECT_EQ(open.value("kind").toString(), "run");
    const QJsonObject sent = open.value("spec").toObject();
    QStringList keys = sent.keys();
    QStringList want = c.keys;
    keys.sort();
    want.sort();
    EXPECT_EQ(keys, want);
    EXPECT_TRUE(sent.value("env").isObject());
    EXPECT_TRUE(sent.value("files").isObject());
    EXPECT_EQ(sent.value("workspace").toString(), "proj");
    r.relay.sendText({{"t", "opened"}, {"s", 1}});
    ASSERT_TRUE(waitUntil([&] { return pending.done(); }));
    // An absent frame cannot be waited for, so the loop gives a wrongly sent eof some rounds to
    // arrive before the count.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(r.relay.framesOf("eof").size(), c.eof ? 1 : 0);
  }
}

TEST(RelayLauncher, ACharacterSplitOverTwoFramesComesOutWhole) {
  Runs r;
  r.relay.runnerOn = false;
  auto pending = start(r.launcher.start(shell("true")));
  ASSERT_TRUE(waitUntil([&] { return r.relay.framesOf("open").size() == 1; }));
  r.relay.sendText({{"t", "opened"}, {"s", 1}});
  ASSERT_TRUE(waitUntil([&] { return pending.done(); }));
  auto process = pending.value();
  QStringList pieces;
  QObject::connect(process.get(), &RunningProcess::stdoutText, [&](const QString& t) { pieces.append(t); });
  const QByteArray euro = QString(QChar(0x20AC)).toUtf8();
  // The euro sign is E2 82 AC in UTF-8. The first frame carries "a" and E2, the second 82 AC and
  // "b", so the decoder has to keep E2 until the next frame; decoding each frame alone would give
  // U+FFFD.
  r.relay.sendData(1, 1, "a" + euro.left(1));
  r.relay.sendData(1, 1, euro.mid(1) + "b");
  r.relay.sendText({{"t", "exit"}, {"s", 1}, {"code", 0}});
  testing_support::run(process->outputEnded());
  EXPECT_EQ(pieces.join(QString()), QString("a") + QChar(0x20AC) + "b");
  EXPECT_FALSE(pieces.join(QString()).contains(QChar(0xFFFD)));
}

TEST(RelayLauncher, AKillThatTheRunnerNeverAnswersEndsOnlyWithTheConnection) {
  Runs r;
  r.relay.runnerOn = false;
  auto pending = start(r.launcher.start(shell("sleep 100")));
  ASSERT_TRUE(waitUntil([&] { return r.relay.framesOf("open").size() == 1; }));
  r.relay.sendText({{"t", "opened"}, {"s", 1}});
  ASSERT_TRUE(waitUntil([&] { return pending.done(); }));
  auto process = pending.value();
  process->kill();
  ASSERT_TRUE(waitUntil([&] { return r.relay.framesOf("signal").size() == 1; }));
  EXPECT_EQ(r.relay.framesOf("signal").first().value("sig").toString(), "kill");
  // The kill has only been sent. Without an exit frame the program may still be running, so the
  // process must not count as ended yet; dropping the connection is what completes exitCode, with
  // -1.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(process->hasEnded());
  r.relay.drop();
  EXPECT_EQ(testing_support::run(process->exitCode()), -1);
}

TEST(RelayLauncher, AKilledRunEndsWithTheSignalsCode) {
  Runs r;
  // exec puts sleep in the place of sh, so no child outlives the killed shell. Waiting for "up"
  // makes sure the script is running before the kill, and 137 is 128 + 9, the number of SIGKILL.
  auto process = testing_support::run(r.launcher.start(shell("echo up; exec sleep 100")));
  auto got = collect(*process);
  ASSERT_TRUE(waitUntil([&] { return got->out == "up\n"; }));
  process->kill();
  EXPECT_EQ(testing_support::run(process->exitCode()), 137);
}

TEST(RelayLauncher, AnOfflineRunnerFailsBeforeAnythingIsSent) {
  Runs r;
  RunnerInfo off = onlineRunner();
  off.online = false;
  RelayLauncher launcher(&r.conn, off, std::nullopt);
  EXPECT_EQ(testing_support::failure(launcher.start(shell("true"))),
            "box is offline. Start it with `velmora-runner start`, or pick another runner.");
  EXPECT_EQ(testing_support::failure(RelayShellProcess::start(&r.conn, off, 80, 24, std::nullopt)), "box is offline.");
  // Zero connections means that the online check comes before connecting, and also that making the
  // RelayConnection in Runs opens nothing by itself.
  EXPECT_EQ(r.relay.connections(), 0);
}

TEST(RelayShell, AShellOnTheRunnerRunsInAPseudoTerminal) {
  Runs r;
  auto shellProcess = testing_support::run(RelayShellProcess::start(&r.conn, onlineRunner(), 100, 30, QStringLiteral("proj")));
  EXPECT_EQ(shellProcess->title(), "box");
  const QJsonObject open = r.relay.framesOf("open").first();
  EXPECT_EQ(open.value("kind").toString(), "shell");
  EXPECT_EQ(open.value("cols").toInteger(), 100);
  EXPECT_EQ(open.value("spec").toObject(), (QJsonObject{{"workspace", "proj"}}));
  QByteArray seen;
  bool done = false;
  shellProcess->listen([&](const QByteArray& b) { seen += b; }, [&] { done = true; });
  // The terminal may echo typed input, so seen can also hold the command line itself. Having the
  // shell work out 6*7 makes tty42 appear only in the command's output, and [ -t 0 ] holds only if
  // stdin is a terminal.
  shellProcess->write(QStringLiteral("[ -t 0 ] && echo tty$((6*7))\n"));
  ASSERT_TRUE(waitUntil([&] { return seen.contains("tty42"); })) << seen.toStdString();
  shellProcess->resize(120, 40);
  ASSERT_TRUE(waitUntil([&] { return r.relay.framesOf("resize").size() == 1; }));
  EXPECT_EQ(r.relay.framesOf("resize").first().value("cols").toInteger(), 120);
  shellProcess->write(QStringLiteral("exit 5\n"));
  EXPECT_EQ(testing_support::run(shellProcess->exitCode()), 5);
  EXPECT_TRUE(waitUntil([&] { return done; }));
}
