/*
 * Plays the embedding program for the library under test and reads the process state the tests
 * compare. The library posts messages to a numbered port; each accepted one is copied into an
 * event, appended under one mutex and announced to the waiting tests, which look at the port's
 * list again. The other helpers search such lists, or read /proc for descriptors, threads and
 * processes. Since /proc can lag behind a thread's end, those checks are polled rather than read
 * once.
 */
#include "test_host.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ptytest {

TestHost& TestHost::instance() {
  // Built once, on first use, and not deleted, so the mutex and the ports are still there for a
  // post that arrives while the process shuts down.
  static TestHost* host = [] {
    // Runtimes such as ThreadSanitizer start a thread of their own with the first thread;
    // let that happen before any test counts threads. A joined thread can stay listed in
    // /proc/self/task for a moment, so wait until this one is gone.
    pid_t tid = 0;
    std::thread([&tid] { tid = gettid(); }).join();
    if (!waitUntil([tid] { return !threadListed(tid); }, kSettleMs)) std::abort();
    auto* h = new TestHost;
    PtyHostApi api{PTYWEAVE_HOST_API_MAJOR, PTYWEAVE_HOST_API_MINOR, &TestHost::post};
    if (ptyweave_init_host(&api) != 0) std::abort();
    return h;
  }();
  return *host;
}

int64_t TestHost::openPort() {
  std::lock_guard<std::mutex> lock(lock_);
  int64_t id = next_++;
  ports_[id] = Port{};
  return id;
}

void TestHost::closePort(int64_t port) {
  std::lock_guard<std::mutex> lock(lock_);
  // Only new posts are refused; the events recorded so far can still be read.
  ports_[port].open = false;
}

Events TestHost::events(int64_t port) {
  std::lock_guard<std::mutex> lock(lock_);
  return ports_[port].events;
}

bool TestHost::waitFor(int64_t port, const std::function<bool(const Events&)>& done, int ms) {
  std::unique_lock<std::mutex> lock(lock_);
  // The condition runs with lock_ held, so it must not call back into the host: the mutex is not
  // recursive. On a timeout the result is the condition's last answer.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done(ports_[port].events); });
}

bool TestHost::post(int64_t port, const PtyHostValue* values, uint64_t count) {
  TestHost& host = instance();
  std::lock_guard<std::mutex> lock(host.lock_);
  auto it = host.ports_.find(port);
  if (it == host.ports_.end() || !it->second.open || count == 0 || values[0].type != PTY_VALUE_INT32)
    return false;
  // Filled as a local and appended at the end, so a message with a value of an unsupported type is
  // refused whole and leaves no partial event.
  Event event;
  event.type = values[0].as.int32;
  for (uint64_t i = 1; i < count; ++i) {
    const PtyHostValue& v = values[i];
    switch (v.type) {
      case PTY_VALUE_INT32:
        event.ints.push_back(v.as.int32);
        break;
      case PTY_VALUE_INT64:
        event.ints.push_back(v.as.int64);
        break;
      case PTY_VALUE_TEXT:
        event.text = v.as.text;
        break;
      case PTY_VALUE_BYTES:
        event.bytes.assign(reinterpret_cast<const char*>(v.as.bytes.data), v.as.bytes.length);
        break;
      default:
        return false;
    }
  }
  it->second.events.push_back(std::move(event));
  // Waiters on different ports share this condition variable; waking just one could pick a test
  // whose port has not changed.
  host.changed_.notify_all();
  return true;
}

std::vector<int32_t> typesOf(const Events& events) {
  std::vector<int32_t> types;
  for (const Event& e : events) types.push_back(e.type);
  return types;
}

std::string outputOf(const Events& events) {
  std::string out;
  for (const Event& e : events)
    if (e.type == PTY_EVENT_OUTPUT) out += e.bytes;
  return out;
}

int countOf(const Events& events, int32_t type) {
  int n = 0;
  for (const Event& e : events) n += e.type == type;
  return n;
}

const Event* firstOf(const Events& events, int32_t type) {
  for (const Event& e : events)
    if (e.type == type) return &e;
  return nullptr;
}

bool has(const Events& events, int32_t type) { return firstOf(events, type) != nullptr; }

namespace {
// Names starting with a dot are skipped. For /proc/self/fd the count includes the descriptor
// opendir holds, which cancels out when two counts are compared. A directory that cannot be opened
// gives -1.
int countEntries(const char* path) {
  DIR* dir = opendir(path);
  if (!dir) return -1;
  int n = 0;
  while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
  closedir(dir);
  return n;
}

bool readStat(pid_t pid, char* state, long* session) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char buffer[512] = {};
  size_t got = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[got] = '\0';
  // The command name stands in parentheses and may itself hold spaces or parentheses, so parsing
  // starts after the last one. "42 (a) b) S 1 42 42" leaves " S 1 42 42": state S, parent 1, group
  // 42, session 42.
  char* tail = std::strrchr(buffer, ')');
  long ppid = 0, pgrp = 0;
  return tail && std::sscanf(tail + 1, " %c %ld %ld %ld", state, &ppid, &pgrp, session) == 4;
}
}  // namespace

int openDescriptors() { return countEntries("/proc/self/fd"); }
int runningThreads() { return countEntries("/proc/self/task"); }

bool threadListed(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d", tid);
  return access(path, F_OK) == 0;
}

int settledThreads() {
  // A thread that has just ended may still be listed; the count is taken once it holds
  // still for a while, however long the machine takes to let the thread go.
  constexpr int kSteadyReads = 10;
  int last = runningThreads();
  int steady = 0;
  waitUntil(
      [&] {
        int now = runningThreads();
        // A changed count starts the run again: reads of 5, 5, 4 give 1, 2, 0 if the first read
        // was 5, and ten more reads of 4 are then needed.
        steady = now == last ? steady + 1 : 0;
        last = now;
        return steady >= kSteadyReads;
      },
      kSettleMs);
  return last;
}

std::vector<pid_t> sessionMembers(pid_t sid) {
  std::vector<pid_t> members;
  DIR* dir = opendir("/proc");
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    // Entries that are not process numbers become 0 and are skipped; a process that ends during
    // the scan fails in readStat and is left out too.
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    char state = 0;
    long session = 0;
    if (pid > 0 && readStat(pid, &state, &session) && session == sid && state != 'Z' && state != 'X')
      members.push_back(pid);
  }
  if (dir) closedir(dir);
  return members;
}

bool running(pid_t pid) {
  char state = 0;
  long session = 0;
  return readStat(pid, &state, &session) && state != 'Z' && state != 'X';
}

std::array<uint64_t, PTY_STAT_COUNT> stats() {
  std::array<uint64_t, PTY_STAT_COUNT> counters{};
  pty_debug_get_stats(counters.data());
  return counters;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the deadline, so it is tried at least once, and a state reached
  // during the last sleep still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace ptytest
