// Starting sessions through the C interface, and the check that a test leaves nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_host.h"

namespace ptytest {

// Gives the native tests a short way to start a session and to check that it is gone again. A
// description of the child process and its limits is turned into the C options, a fresh host port
// is opened for its events, and the returned record pairs the session with that port, so waits
// look only at its own messages. The fixture notes descriptor and thread counts before a test and
// compares them afterwards, so a test has to close and release its sessions before it ends.
struct Spawn {
  Spawn() = default;
  Spawn(std::string executable_, std::vector<std::string> args_ = {},
        std::optional<std::vector<std::string>> env_ = {}, std::optional<std::string> workingDirectory_ = {})
      : executable(std::move(executable_)),
        args(std::move(args_)),
        env(std::move(env_)),
        workingDirectory(std::move(workingDirectory_)) {}

  std::string executable;
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> env;  // default: a small PATH-only environment
  std::optional<std::string> workingDirectory;
  PtySize size{24, 80, 0, 0};
  uint64_t inputCapacity = 1 << 20;
  uint64_t outputWindow = 1 << 20;
};

struct Started {
  int32_t result = 0;
  PtySession* session = nullptr;
  int64_t port = 0;
  PtyError error{};

  Events events() const { return TestHost::instance().events(port); }
  bool waitFor(const std::function<bool(const Events&)>& done, int ms = 10000) const {
    return TestHost::instance().waitFor(port, done, ms);
  }
  bool waitForType(int32_t type, int ms = 10000) const {
    return waitFor([type](const Events& e) { return has(e, type); }, ms);
  }
  // The output events are joined before the search, so text split over two of them is still found:
  // "hel" and "lo" match "hello".
  bool waitForOutput(const std::string& text, int ms = 10000) const {
    return waitFor([&](const Events& e) { return outputOf(e).find(text) != std::string::npos; }, ms);
  }
};

inline Started start(const Spawn& spawn) {
  std::vector<const char*> argv, envp;
  for (const auto& a : spawn.args) argv.push_back(a.c_str());
  // envp points into this local copy, so it has to live until the start call returns. An unset env
  // gives the two default entries, while a set but empty one gives a null envp and a count of 0.
  std::vector<std::string> env =
      spawn.env.value_or(std::vector<std::string>{"PATH=/usr/bin:/bin", "LC_ALL=C"});
  for (const auto& e : env) envp.push_back(e.c_str());
  PtySpawnOptions options{};
  options.executable = spawn.executable.c_str();
  options.argv = argv.empty() ? nullptr : argv.data();
  options.argc = static_cast<int32_t>(argv.size());
  options.envp = envp.empty() ? nullptr : envp.data();
  options.envc = static_cast<int32_t>(envp.size());
  options.working_directory = spawn.workingDirectory ? spawn.workingDirectory->c_str() : nullptr;
  options.size = spawn.size;
  options.input_capacity = spawn.inputCapacity;
  options.output_window = spawn.outputWindow;
  Started started;
  // The port is opened before the session starts, because the host refuses posts to a port it does
  // not know and early events would be lost.
  started.port = TestHost::instance().openPort();
  options.port = started.port;
  started.result = pty_session_start(&options, &started.session, &started.error);
  return started;
}

inline Started startShell(const std::string& script, Spawn spawn = {}) {
  spawn.executable = "sh";
  spawn.args = {"-c", script};
  return start(spawn);
}

// The usual end of a session: close, wait for the last event, give the reference back.
inline void closeAndRelease(const Started& s) {
  pty_session_begin_close(s.session);
  // A missing event is a non-fatal failure, so the release below still runs.
  EXPECT_TRUE(s.waitForType(PTY_EVENT_SESSION_CLOSED)) << "no session-closed event";
  pty_session_release(s.session);
}

inline int64_t pidOf(const Started& s) {
  // The copy stays in a local because firstOf returns a pointer into it.
  Events events = s.events();
  const Event* spawned = firstOf(events, PTY_EVENT_SPAWNED);
  return spawned ? spawned->ints.at(0) : -1;
}

class SessionTest : public testing::Test {
 protected:
  void SetUp() override {
    // Creating the host initialises the library and runs a short thread, so it has to come before
    // the counts below.
    TestHost::instance();
    ASSERT_TRUE(waitUntil(libraryIdle, kSettleMs)) << "a session of an earlier test is still running";
    descriptors_ = openDescriptors();
    threads_ = settledThreads();
  }

  void TearDown() override { expectNothingLeft(); }

  // No session, worker, queued input, descriptor or thread of the library is left.
  void expectNothingLeft() {
    // Worker threads end after their last count goes down: wait for the end state itself.
    waitUntil(
        [&] { return libraryIdle() && runningThreads() == threads_ && openDescriptors() == descriptors_; },
        kSettleMs);
    auto c = stats();
    EXPECT_EQ(c[PTY_STAT_LIVE_SESSIONS], 0u);
    EXPECT_EQ(c[PTY_STAT_READERS], 0u);
    EXPECT_EQ(c[PTY_STAT_WRITERS], 0u);
    EXPECT_EQ(c[PTY_STAT_EXIT_WAITERS], 0u);
    EXPECT_EQ(c[PTY_STAT_CLOSE_THREADS], 0u);
    EXPECT_EQ(c[PTY_STAT_INPUT_CHUNKS], 0u);
    EXPECT_EQ(c[PTY_STAT_INPUT_QUEUED_BYTES], 0u);
    EXPECT_EQ(c[PTY_STAT_INPUT_IN_FLIGHT_BYTES], 0u);
    EXPECT_EQ(runningThreads(), threads_);
    EXPECT_EQ(openDescriptors(), descriptors_);
  }

  static bool libraryIdle() {
    auto c = stats();
    // Relies on the enum placing these counters next to each other, from live sessions to bytes in
    // flight.
    for (int i = PTY_STAT_LIVE_SESSIONS; i <= PTY_STAT_INPUT_IN_FLIGHT_BYTES; ++i)
      if (c[i] != 0) return false;
    return true;
  }

  int descriptors_ = 0;
  int threads_ = 0;
};

}  // namespace ptytest
