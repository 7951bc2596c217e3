#pragma once
// The process's resident memory, for benchmarks that report what a step holds.
#include <fstream>
#include <string>

namespace bench {

// A line of /proc/self/status ("VmRSS:", "VmHWM:"), in MB.
inline double statusMb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
  return 0;
}

// Starts the high-water mark again from what is resident now.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench
