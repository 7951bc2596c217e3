// Output throughput of a session beside a plain reader of a raw openpty, spawn latency, and
// how long a kill keeps its caller.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "ptyweave.h"

namespace {

// Drives terminal children and times them, through the library in four benchmarks and through a
// bare openpty loop in one. The library calls Host::post, which queues a type and a length; the
// benchmark thread takes them with Host::next and reacts. Each session benchmark calls initHost
// first, then per iteration empties the queue, starts a session, waits for the event that marks
// its milestone and ends with closeSession. The queue does not record which session an event came
// from, so only one session may be alive at a time.
constexpr size_t kFileBytes = 100u << 20;

// 100 MiB of 80-column text lines, made once per run.
const std::string& bigFile() {
  static std::string path = [] {
    char name[] = "/tmp/ptyweave-bench-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    std::string line(79, 'x');
    line += '\n';
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    // The loop stops at 13,108 lines, 1,048,640 bytes; cutting back to exactly 1 MiB makes 100
    // writes add up to kFileBytes.
    block.resize(1u << 20);
    for (size_t written = 0; written < kFileBytes; written += block.size())
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    close(fd);
    std::atexit([] { unlink(bigFile().c_str()); });
    return std::string(name);
  }();
  return path;
}

// The host side: events queued by the library's threads, taken by one consumer thread that
// acknowledges output the way the application's event loop does.
struct Host {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::pair<int32_t, uint64_t>> events;  // type, output length

  // The library is given post as a plain function pointer, so post has to reach the queue through
  // this one shared instance.
  static Host& get() {
    static Host host;
    return host;
  }

  // Runs on the library's threads. values[0] must be present and hold the event type; an event
  // without bytes in values[1] gets length 0. Only the length is kept, so queueing costs the same
  // for any size of output.
  static bool post(int64_t, const PtyHostValue* values, uint64_t count) {
    Host& h = get();
    uint64_t length = count > 1 && values[1].type == PTY_VALUE_BYTES ? values[1].as.bytes.length : 0;
    std::lock_guard<std::mutex> guard(h.lock);
    h.events.emplace_back(values[0].as.int32, length);
    h.changed.notify_all();
    return true;
  }

  // Blocks without a timeout until an event arrives, and hands events out in arrival order, which
  // lets a caller count all output queued ahead of PTY_EVENT_OUTPUT_CLOSED.
  std::pair<int32_t, uint64_t> next() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return !events.empty(); });
    auto event = events.front();
    events.pop_front();
    return event;
  }

  // Called before a session starts, so that an event left by the previous one cannot be mistaken
  // for the new one's.
  void clear() {
    std::lock_guard<std::mutex> guard(lock);
    events.clear();
  }
};

// The static makes the library's initialisation run once per process, whichever benchmark comes
// first; a failure aborts the run.
void initHost() {
  static bool done = [] {
    PtyHostApi api{PTYWEAVE_HOST_API_MAJOR, PTYWEAVE_HOST_API_MINOR, &Host::post};
    return ptyweave_init_host(&api) == 0;
  }();
  if (!done) std::abort();
}

// argv holds the arguments without the program's name, and its strings must outlive the call. The
// environment is fixed, so the caller's own does not sway the results; envc must match the entries
// in envp.
PtySession* startSession(const char* executable, std::vector<const char*> argv) {
  static const char* envp[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", "TERM=xterm-256color"};
  PtySpawnOptions options{};
  options.executable = executable;
  options.argv = argv.empty() ? nullptr : argv.data();
  options.argc = static_cast<int32_t>(argv.size());
  options.envp = envp;
  options.envc = 3;
  options.size = {24, 80, 0, 0};
  options.input_capacity = 1 << 20;
  options.output_window = 256 << 10;  // what the application gives
  options.port = 1;
  PtySession* session = nullptr;
  PtyError error{};
  if (!pty_session_start(&options, &session, &error)) {
    std::fprintf(stderr, "start failed: %s\n", error.message);
    std::abort();
  }
  return session;
}

// Closing is only begun by the first call, so the session is released once its closed event has
// come. Everything queued before that is dropped, output included, so callers must have finished
// counting.
void closeSession(PtySession* session) {
  pty_session_begin_close(session);
  while (Host::get().next().first != PTY_EVENT_SESSION_CLOSED) {
  }
  pty_session_release(session);
}

void BM_SessionCat(benchmark::State& state) {
  initHost();
  const std::string& file = bigFile();
  uint64_t bytes = 0, events = 0;
  for (auto _ : state) {
    Host::get().clear();
    PtySession* session = startSession("cat", {file.c_str()});
    for (;;) {
      auto [type, length] = Host::get().next();
      if (type == PTY_EVENT_OUTPUT) {
        bytes += length;
        ++events;
        pty_session_ack_output(session, length);
      } else if (type == PTY_EVENT_OUTPUT_CLOSED) {
        break;
      }
    }
    state.PauseTiming();
    closeSession(session);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["bytes_per_event"] = events ? static_cast<double>(bytes) / static_cast<double>(events) : 0;
}
// Wall time, because the child and the library's threads do much of the work outside this thread.
BENCHMARK(BM_SessionCat)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same child and terminal settings, read by a plain loop: what the kernel's pty gives.
void BM_RawOpenptyCat(benchmark::State& state) {
  const std::string& file = bigFile();
  static char buffer[65536];
  uint64_t bytes = 0, reads = 0;
  for (auto _ : state) {
    int master = -1, slave = -1;
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) std::abort();
    // Duplicating onto 0, 1 and 2 clears this flag on the copies, so cat holds the terminal
    // through those three alone.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    char* argv[] = {const_cast<char*>("cat"), const_cast<char*>(file.c_str()), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/cat", &actions, &attr, argv, envp) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While this copy stayed open, the read below would wait for more instead of failing once cat
    // has exited, and the loop would not end.
    close(slave);
    for (;;) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        bytes += static_cast<uint64_t>(n);
        ++reads;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO: the child and its terminal are gone
      }
    }
    close(master);
    waitpid(pid, nullptr, 0);
  }
  // Counts bytes as read from the master, where the terminal's default settings have turned "\n"
  // into "\r\n": an 80-byte line counts as 81.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["bytes_per_read"] = reads ? static_cast<double>(bytes) / static_cast<double>(reads) : 0;
}
BENCHMARK(BM_RawOpenptyCat)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// pty_session_start to the spawned event.
void BM_SpawnToSpawnedEvent(benchmark::State& state) {
  initHost();
  for (auto _ : state) {
    Host::get().clear();
    auto begin = std::chrono::steady_clock::now();
    PtySession* session = startSession("/bin/true", {});
    // Events that come before the spawned one are dropped.
    while (Host::get().next().first != PTY_EVENT_SPAWNED) {
    }
    auto end = std::chrono::steady_clock::now();
    // Only this span is reported, so clearing the queue and closing the session cost nothing in
    // the result.
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    closeSession(session);
  }
}
BENCHMARK(BM_SpawnToSpawnedEvent)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

// pty_session_start to the first output of an interactive shell (its prompt).
void BM_SpawnToShellPrompt(benchmark::State& state) {
  initHost();
  for (auto _ : state) {
    Host::get().clear();
    auto begin = std::chrono::steady_clock::now();
    // Skipping the startup files keeps the machine's shell configuration out of the time.
    PtySession* session = startSession("bash", {"--norc", "--noprofile", "-i"});
    for (;;) {
      auto [type, length] = Host::get().next();
      if (type == PTY_EVENT_OUTPUT) break;
    }
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    closeSession(session);
  }
}
BENCHMARK(BM_SpawnToShellPrompt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

// The time pty_session_kill takes on the caller's thread with 300 jobs in the session, each in
// a group of its own (as job control makes them), so only a search of /proc finds them.
void BM_KillWithManyJobs(benchmark::State& state) {
  initHost();
  // "set -m" turns on job control in a shell that is not interactive. "echo ready" follows the
  // loop, so the first output is taken as the sign that all jobs are started, and "wait" keeps the
  // shell alive until the kill.
  const std::string script = "set -m; for i in $(seq " + std::to_string(state.range(0)) +
                             "); do sleep 1000 & done; echo ready; wait";
  for (auto _ : state) {
    Host::get().clear();
    PtySession* session = startSession("bash", {"-c", script.c_str()});
    for (;;) {
      auto [type, length] = Host::get().next();
      if (type != PTY_EVENT_OUTPUT) continue;
      pty_session_ack_output(session, length);
      break;
    }
    PtyError error{};
    auto begin = std::chrono::steady_clock::now();
    if (!pty_session_kill(session, &error)) {
      std::fprintf(stderr, "kill failed: %s\n", error.message);
      std::abort();
    }
    // Taken when the call returns; waiting for the session to end falls to closeSession, outside
    // the span.
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    closeSession(session);
  }
}
BENCHMARK(BM_KillWithManyJobs)->Arg(300)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
