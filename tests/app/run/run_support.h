#pragma once
// Helpers for tests of program runs: collecting a process's output and
// finding what is left of a process group.
#include <QDir>
#include <QFile>
#include <QString>
#include <memory>

#include "run/launcher.h"
#include "support/event_loop.h"

namespace run_testing {

struct Collected {
  QString out;
  QString err;
  std::optional<int> code;
};

// Output and exit code of a started process, filled as they arrive.
std::shared_ptr<Collected> collect(const std::shared_ptr<RunningProcess>& process);
Collected runToEnd(const std::shared_ptr<Launcher>& launcher, LaunchSpec launch);
// Processes of the group that are still alive (zombies are not).
int livingInGroup(long group);

}  // namespace run_testing
