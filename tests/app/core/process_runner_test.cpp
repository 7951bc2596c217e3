/*
 * Runs real shell commands through runProcess and checks what ProcessResult reports for a normal
 * exit, large output, a missing program and a timeout.
 */
#include "core/process_runner.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/event_loop.h"

using testing_support::run;

TEST(ProcessRunner, ExitCodeOutputEnvironmentAndFolder) {
  QTemporaryDir dir;
  ProcessSpec job;
  job.program = "sh";
  // printf writes no line break but pwd does, hence "val:", the folder, "\n", then "in". cat ends
  // only when its input is closed, so the runner must close it after writing.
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
  // Three million bytes overfill a pipe, so the child would block unless its output is read while
  // it runs.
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
