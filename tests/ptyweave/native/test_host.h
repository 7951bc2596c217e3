// A host for the library in tests: ports that record posted messages in order.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ptyweave.h"

namespace ptytest {

// Generous, for a busy machine: the waits end as soon as their state is reached.
constexpr int kSettleMs = 60000;

struct Event {
  int32_t type = 0;
  std::vector<int64_t> ints;  // the integer fields after the type, in order
  std::string text;
  std::string bytes;
};

using Events = std::vector<Event>;

class TestHost {
 public:
  static TestHost& instance();

  int64_t openPort();
  // Later posts to the port are refused.
  void closePort(int64_t port);
  Events events(int64_t port);
  bool waitFor(int64_t port, const std::function<bool(const Events&)>& done, int ms = kSettleMs);

 private:
  static bool post(int64_t port, const PtyHostValue* values, uint64_t count);

  struct Port {
    bool open = true;
    Events events;
  };
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<int64_t, Port> ports_;
  int64_t next_ = 1;
};

std::vector<int32_t> typesOf(const Events& events);
std::string outputOf(const Events& events);
int countOf(const Events& events, int32_t type);
const Event* firstOf(const Events& events, int32_t type);
bool has(const Events& events, int32_t type);

// Counted from /proc/self.
int openDescriptors();
int runningThreads();
bool threadListed(pid_t tid);
// The thread count once it has stopped changing.
int settledThreads();
// Processes of session `sid` that still run (zombies left out).
std::vector<pid_t> sessionMembers(pid_t sid);
bool running(pid_t pid);

std::array<uint64_t, PTY_STAT_COUNT> stats();

bool waitUntil(const std::function<bool()>& done, int ms = kSettleMs);

}  // namespace ptytest
