// Internal records of a session; nothing here crosses the library boundary.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ptyweave.h"

namespace ptyweave {

extern std::atomic<uint64_t> g_stats[PTY_STAT_COUNT];

inline void countUp(int index, uint64_t by = 1) { g_stats[index].fetch_add(by, std::memory_order_relaxed); }
inline void countDown(int index, uint64_t by = 1) { g_stats[index].fetch_sub(by, std::memory_order_relaxed); }

void clearError(PtyError* error);
void setError(PtyError* error, int32_t domain, int32_t kind, int64_t code, const char* message);

// True when the variable is set to a value whose first character is neither missing nor "0".
bool envSwitch(const char* name);

enum Lifecycle : int32_t { kStarting = 0, kRunning = 1, kClosing = 2, kClosed = 3 };
enum ConsoleState : int {
  kConsoleOpen = 0,
  kConsoleReleased = 1,
  kConsoleReleasing = 2,
  kConsoleClosing = 3,
  kConsoleClosed = 4
};

struct StartRequest {
  PtySession* session = nullptr;
  PtySpawnOptions options{};
  char* executable = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  char* workingDirectory = nullptr;
  // The application's PATH, read on the caller's thread when the session starts; null when unset.
  char* inheritedPath = nullptr;
  // The test switches, read on the caller's thread when the session starts.
  bool forceConsoleCloseWorker = false;
#ifdef PTYWEAVE_TEST_HOOKS
  char delayStage[16] = {};
  long delayMs = 0;
#endif
};

bool copyStartRequest(const PtySpawnOptions* options, StartRequest* request, PtyError* error);
void freeStartRequest(StartRequest* request);
char** copyStringVector(const char* const* array, int32_t count, PtyError* error);
void freeStringVector(char** vector);

struct LaunchResult {
  int master = -1;  // both the input and the output end of the terminal
  int stopFd = -1;  // eventfd: once written, every poll of the session's I/O returns
  pid_t pid = 0;    // also the child's process group and session id
};

bool launchChild(const StartRequest& request, LaunchResult* result, PtyError* error);

// Sends SIGKILL to the group of the session's leader `sid` and to the terminal's foreground
// group when known. Returns 0 or the errno of signalling the leader's group (EINVAL for an
// id of our own).
int killSessionGroups(pid_t sid, pid_t foregroundGroup);
// Sends SIGKILL to every other running process of the session `sid`, found in /proc, until a
// pass finds none (false when they kept coming). Takes milliseconds with many processes.
bool sweepSession(pid_t sid);
// Both of the above, on the calling thread.
int killSession(pid_t sid, pid_t foregroundGroup);

// The child has ended (reaps nothing).
bool childExited(pid_t pid);

void closeMaster(int* master);

struct PtyInputChunk {
  PtyInputChunk* next = nullptr;
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  uint64_t start = 0;
  uint64_t requestId = 0;
  uint64_t charge = 0;
};

struct PtyInputQueue {
  std::mutex lock;
  PtyInputChunk* head = nullptr;
  PtyInputChunk* tail = nullptr;
  uint64_t capacity = 0;
  uint64_t queued = 0;
  uint64_t inFlight = 0;
  bool initialized = false;
};

struct PtyWorkers {
  std::mutex lock;
  std::condition_variable cond;
  // The reader's own wait for output credit, so that an acknowledgement per chunk wakes
  // only the reader. Notified with cond whenever a stop or a hang-up ends that wait.
  std::condition_variable readerCond;
  int master = -1;
  int stopFd = -1;
  bool hasRelease = false;
  int consoleState = kConsoleOpen;
  pid_t pid = 0;

  bool readerStarted = false, writerStarted = false, exitWaiterStarted = false;
  bool readerDone = false, writerDone = false, exitWaiterDone = false;
  bool closeStarted = false, closeDone = false;
  bool consoleCloseStarted = false, consoleClosed = false;
  bool stopRequested = false, killRequested = false;
  bool writablePending = false, discardOutput = false;
  bool outputClosedReported = false, inputClosedReported = false, sessionClosedReported = false;
  // The bootstrap has posted its last event; the exit event and event 10 wait for it.
  bool bootstrapDone = false;
  // The session runs and the bootstrap is about to post the spawned event.
  bool spawnPending = false;
  // Reader and writer are inside poll/read/write on the master: it must stay open.
  bool readerInIo = false, writerInIo = false;
  bool stopSignalled = false;
  // A kill's sweep of the session's processes runs on a thread of its own; a kill while it
  // runs asks it for one more round. The session-closed event waits for it.
  bool sweepRunning = false, sweepAgain = false;

  PtyInputQueue queue;
};

}  // namespace ptyweave

struct PtySession {
  std::atomic<int32_t> refs{1};
  std::atomic<int32_t> lifecycle{ptyweave::kStarting};
  std::atomic<int32_t> exited{0};
  std::atomic<int32_t> outputClosed{0};
  std::atomic<int32_t> inputClosed{0};
  std::atomic<int32_t> detached{0};
  // Release and abandon share it, so the application's reference goes back once.
  std::atomic<bool> appReferenceReturned{false};
  int64_t port = 0;
  uint64_t inputCapacity = 0;
  uint64_t outputWindow = 0;
  uint64_t credit = 0;  // under the worker lock
  std::atomic<ptyweave::PtyWorkers*> workers{nullptr};
};
