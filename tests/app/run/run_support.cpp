/*
 * Gathers a started process's text and exit code in one shared Collected, and counts what is left
 * of a process group. runToEnd starts a program, passes it to collect and turns the event loop
 * until the exit code is there. The signal handlers and the detached coroutine share ownership of
 * the Collected, so it outlives the call that made it.
 */
#include "run_support.h"

#include <gtest/gtest.h>

#include "asynckit/async.h"

namespace run_testing {

// Output and exit code of a started process, filled as they arrive.
std::shared_ptr<Collected> collect(const std::shared_ptr<RunningProcess>& process) {
  auto c = std::make_shared<Collected>();
  QObject::connect(process.get(), &RunningProcess::stdoutText, process.get(),
                   [c](const QString& t) { c->out += t; });
  QObject::connect(process.get(), &RunningProcess::stderrText, process.get(),
                   [c](const QString& t) { c->err += t; });
  // Process and result come in as arguments because a coroutine keeps its parameters in its own
  // frame; captures would be gone with the lambda when collect returns.
  auto waitExit = [](std::shared_ptr<RunningProcess> p, std::shared_ptr<Collected> c) -> QCoro::Task<void> {
    auto exiting = p->exitCode();
    const int code = co_await std::move(exiting);
    auto draining = p->outputEnded();
    co_await std::move(draining);
    // Set last, after the output has ended, so whoever sees a code also has the whole of out and
    // err.
    c->code = code;
  };
  asynckit::detach(waitExit(process, c), QStringLiteral("test exit"));
  return c;
}

Collected runToEnd(const std::shared_ptr<Launcher>& launcher, LaunchSpec launch) {
  auto starting = launcher->start(std::move(launch));
  auto process = testing_support::run(std::move(starting));
  auto c = collect(process);
  EXPECT_TRUE(testing_support::waitUntil([&] { return c->code.has_value(); }));
  // The expectation above doesn't stop the function: after a timeout the caller gets what had
  // arrived so far, with no code.
  return *c;
}

// Processes of the group that are still alive (zombies are not).
int livingInGroup(long group) {
  int count = 0;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& pid : entries) {
    bool ok = false;
    pid.toLong(&ok);
    if (!ok) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself hold blanks and `)`, so the split starts after the last
    // one: `12 (a) b) S 1 9` gives S, 1 and 9, and the group is 9.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: state, ppid, pgrp.
    if (fields.size() > 2 && fields[2].toLong() == group && fields[0] != "Z") ++count;
  }
  return count;
}

}  // namespace run_testing
