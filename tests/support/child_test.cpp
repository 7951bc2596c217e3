/*
 * Checks the child process helpers by running this same test executable again. The bodies defined
 * first pass, fail, look at their environment or never end, and a table runs them by name through
 * runChild and compares the outcomes. Two further tests cover a program that does not exist and
 * the executable's list of tests.
 */
#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include "support/child.h"

using testing_support::ChildProcess;
using testing_support::ChildResult;
using testing_support::envWith;
using testing_support::runChild;

VELMORA_TEST_CHILD(Passes) {}

VELMORA_TEST_CHILD(FailsAnExpectation) { EXPECT_EQ(1, 2) << "the child's own message"; }

// Passes only when the parent's variable arrived and the home is the parent's.
VELMORA_TEST_CHILD(SeesItsEnvironment) {
  EXPECT_EQ(qEnvironmentVariable("VELMORA_CHILD_VALUE"), "given");
  EXPECT_EQ(qEnvironmentVariable("HOME"), qEnvironmentVariable("VELMORA_PARENT_HOME"));
}

VELMORA_TEST_CHILD(NeverEnds) {
  // Sleeping keeps the loop from using a processor until the parent kills it.
  for (;;) QThread::sleep(1);
}

TEST(ChildProcess, RunsTheNamedBodyAndReportsHowItEnded) {
  struct Row {
    const char* child;
    int timeoutMs;
    bool ok;
    bool finished;
    int exitCode;
    const char* output;
  };
  const Row rows[] = {
      {"Passes", 60000, true, true, 0, "[  PASSED  ] 1 test"},
      {"FailsAnExpectation", 60000, false, true, 1, "the child's own message"},
      {"SeesItsEnvironment", 60000, true, true, 0, "[  PASSED  ] 1 test"},
      {"NoSuchBody", 60000, false, true, 2, "no child body named NoSuchBody"},
      {"NeverEnds", 300, false, false, -1, ""},  // killed once its time is up
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.child);
    const ChildResult r = runChild(
        row.child,
        envWith({{"VELMORA_CHILD_VALUE", "given"}, {"VELMORA_PARENT_HOME", qEnvironmentVariable("HOME")}}),
        row.timeoutMs);
    // This holds for NoSuchBody too: the executable does start, then ends by itself with code 2.
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.ok(), row.ok) << r.output.toStdString();
    EXPECT_EQ(r.finished, row.finished);
    // A killed child has no exit code of its own, so the -1 in the NeverEnds row is not compared.
    if (row.finished) {
      EXPECT_EQ(r.exitCode, row.exitCode);
    }
    EXPECT_TRUE(r.output.contains(row.output)) << r.output.toStdString();
  }
}

TEST(ChildProcess, AProgramThatCannotStartIsNoSuccess) {
  ChildProcess p("/nonexistent/velmora-no-such-program", {});
  const ChildResult r = p.wait();
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.ok());
  // The program wrote nothing; the text is the error string that wait appends after a failed
  // start.
  EXPECT_FALSE(r.output.isEmpty());
}

TEST(ChildProcess, ChildBodiesAreNoTestsOfTheirOwn) {
  const ChildResult r = ChildProcess(QCoreApplication::applicationFilePath(), {"--gtest_list_tests"}).wait();
  ASSERT_TRUE(r.ok()) << r.output.toStdString();
  // This searches the whole listing, so a real test with "Passes" anywhere in its name would fail
  // it.
  EXPECT_FALSE(r.output.contains("Passes")) << r.output.toStdString();
  EXPECT_TRUE(r.output.contains("RunsTheNamedBodyAndReportsHowItEnded"));
}
