#pragma once
// How a pseudo-terminal child ended: an exit code or a signal.
#include <QString>
#include <cstdint>
#include <variant>

namespace ptyweave {

struct PtyExitCode {
  int64_t code = 0;
  bool operator==(const PtyExitCode&) const = default;
};

struct PtySignalExit {
  int64_t signal = 0;
  bool operator==(const PtySignalExit&) const = default;
};

// How a process ended.
using PtyExit = std::variant<PtyExitCode, PtySignalExit>;

// "PtyExitCode(3)", "PtySignalExit(9)".
QString toString(const PtyExit& exit);

}  // namespace ptyweave
