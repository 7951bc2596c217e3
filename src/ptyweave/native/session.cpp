// The running session: bootstrap, reader, writer and exit waiter, the input queue, the
// posting rule, closing and the release of the last reference.
#include "session.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <thread>

namespace ptyweave {

// One counter per PtyStat value, shared by every session of the process. Threads change them
// without a common lock, so they serve as statistics and no decision in this file depends on them.
std::atomic<uint64_t> g_stats[PTY_STAT_COUNT];

namespace {

using PostFn = bool (*)(int64_t, const PtyHostValue*, uint64_t);
// Null until ptyweave_init_host accepts a host. pty_session_start refuses to run while it is null,
// so the threads of a session can count on having a function to post with.
std::atomic<PostFn> g_post{nullptr};

constexpr uint64_t kReadChunk = 65536;
constexpr int64_t kCapabilityBits = 24;

using Lock = std::unique_lock<std::mutex>;

// The acquire pairs with the release store in bootstrapMain, so whoever sees the pointer also sees
// the master, pid and queue filled in before it. It is null until the child has been launched, and
// stays null if that fails, which is why callers test it.
PtyWorkers* workersOf(PtySession* s) { return s->workers.load(std::memory_order_acquire); }

PtyHostValue i32(int32_t v) {
  PtyHostValue value{};
  value.type = PTY_VALUE_INT32;
  value.as.int32 = v;
  return value;
}

PtyHostValue i64(int64_t v) {
  PtyHostValue value{};
  value.type = PTY_VALUE_INT64;
  value.as.int64 = v;
  return value;
}

// Keeps the pointer only. The string must live until the post call returns, which holds for the
// literals and local PtyError objects used here.
PtyHostValue text(const char* v) {
  PtyHostValue value{};
  value.type = PTY_VALUE_TEXT;
  value.as.text = v;
  return value;
}

PtyHostValue bytes(const uint8_t* data, uint64_t length) {
  PtyHostValue value{};
  value.type = PTY_VALUE_BYTES;
  value.as.bytes.data = data;
  value.as.bytes.length = length;
  return value;
}

// Starts a detached thread with every signal blocked, so signals stay with the host's threads.
int spawnThread(void* (*entry)(void*), void* argument) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  // Nobody joins these threads. Their end is tracked by the done flags in PtyWorkers, and the
  // reference each one holds keeps the session alive until its last step.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits the mask of its creator. Blocking here and restoring after
  // pthread_create leaves no moment in which the new thread could take a signal.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  rc = pthread_create(&thread, &attr, entry, argument);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attr);
  return rc;
}

void destroySession(PtySession* s);
void closeSession(PtySession* s, bool wait);

// Relaxed is enough because the caller already holds a reference, so the count cannot reach zero
// meanwhile. Take the reference before starting the thread that will drop it.
void retain(PtySession* s) { s->refs.fetch_add(1, std::memory_order_relaxed); }

void releaseReference(PtySession* s) {
  // The release half publishes this thread's last writes and the acquire half lets the final
  // holder see those of all the others before it destroys the session. The caller must not touch s
  // afterwards.
  if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    countDown(PTY_STAT_LIVE_SESSIONS);
    destroySession(s);
  }
}

void giveBackAppReference(PtySession* s) {
  // A session starts with one reference, the application's. The exchange lets release and abandon
  // both arrive while a worker still holds the session, yet drops that reference once.
  if (!s->appReferenceReturned.exchange(true, std::memory_order_acq_rel)) releaseReference(s);
}

// Nothing more is posted; the first to detach closes the session without waiting.
void detach(PtySession* s) {
  if (s->detached.exchange(1, std::memory_order_acq_rel) == 0) closeSession(s, false);
}

// Posts one event; true when the port refused it (the session is detached then). A refusal
// does not give back the application's reference: the application may be inside a call with
// its handle at that moment, so only its own release or abandon returns it.
bool postEvent(PtySession* s, std::initializer_list<PtyHostValue> values) {
  // Call this without holding w->lock: a refused post goes through detach into closeSession, which
  // takes that lock. An already detached session yields false, the same as a delivered event, so a
  // loop that should end on detachment has to test the flag itself.
  if (s->detached.load(std::memory_order_acquire)) return false;
  PostFn post = g_post.load(std::memory_order_acquire);
  if (post && post(s->port, values.begin(), values.size())) return false;
  detach(s);
  return true;
}

bool postError(PtySession* s, int32_t type, const PtyError& e) {
  return postEvent(s, {i32(type), i32(e.domain), i32(e.kind), i64(e.code), text(e.message)});
}

// Reached from the reader and from the start-up failure paths, so the flag under the lock lets one
// event through. Without a PtyWorkers only the bootstrap thread reports, and no flag is needed.
void reportOutputClosed(PtySession* s) {
  PtyWorkers* w = workersOf(s);
  if (w) {
    Lock lock(w->lock);
    if (w->outputClosedReported) return;
    w->outputClosedReported = true;
  }
  s->outputClosed.store(1);
  postEvent(s, {i32(PTY_EVENT_OUTPUT_CLOSED)});
}

// A null error means an ordinary end and is sent as EPIPE with the closed kind. The writer calls
// this again on its way out after a real failure; the flag drops that second report, so the host
// keeps the first, more precise reason.
void reportInputClosed(PtySession* s, const PtyError* error) {
  PtyWorkers* w = workersOf(s);
  if (w) {
    Lock lock(w->lock);
    if (w->inputClosedReported) return;
    w->inputClosedReported = true;
  }
  s->inputClosed.store(1);
  if (error) {
    postError(s, PTY_EVENT_INPUT_CLOSED, *error);
  } else {
    PtyError closed{};
    setError(&closed, PTY_DOMAIN_POSIX, PTY_KIND_CLOSED, EPIPE, "PTY input closed");
    postError(s, PTY_EVENT_INPUT_CLOSED, closed);
  }
}

bool reportAsyncError(PtySession* s, int32_t kind, int64_t code, const char* message) {
  PtyError e{};
  setError(&e, PTY_DOMAIN_POSIX, kind, code, message);
  return postError(s, PTY_EVENT_ASYNC_ERROR, e);
}

// ---- input queue -------------------------------------------------------------------------

void freeChunk(PtyInputChunk* chunk) {
  std::free(chunk->bytes);
  delete chunk;
}

// Copies the input and appends it, or refuses it whole; a write is never split. One longer than
// the entire capacity is refused before anything is allocated, so the caller has to divide such
// input itself.
int queuePush(PtyInputQueue* q, const uint8_t* data, uint64_t length, uint64_t requestId) {
  if (!q->initialized || !data) return PTY_WRITE_FAILED;
  if (length == 0) return PTY_WRITE_ACCEPTED;
  if (length > q->capacity) return PTY_WRITE_BACK_PRESSURED;
  auto* chunk = new (std::nothrow) PtyInputChunk;
  if (!chunk) return PTY_WRITE_FAILED;
  chunk->bytes = static_cast<uint8_t*>(std::malloc(length));
  if (!chunk->bytes) {
    delete chunk;
    return PTY_WRITE_FAILED;
  }
  std::memcpy(chunk->bytes, data, length);
  chunk->length = length;
  chunk->requestId = requestId;
  std::lock_guard<std::mutex> lock(q->lock);
  uint64_t cap = q->capacity;
  // Written as subtractions so that no sum can overflow. With capacity 100, 40 queued and 30 in
  // flight, 30 more bytes fit and 31 do not. The first two tests keep the later differences from
  // wrapping below zero.
  bool fits = q->queued <= cap && q->inFlight <= cap - q->queued && length <= cap - q->queued - q->inFlight;
  if (!fits) {
    freeChunk(chunk);
    return PTY_WRITE_BACK_PRESSURED;
  }
  if (q->tail)
    q->tail->next = chunk;
  else
    q->head = chunk;
  q->tail = chunk;
  q->queued += length;
  countUp(PTY_STAT_INPUT_CHUNKS);
  countUp(PTY_STAT_INPUT_QUEUED_BYTES, length);
  return PTY_WRITE_ACCEPTED;
}

// Moves the chunk's bytes from queued to in flight, so popping frees no room: the bytes count
// against the capacity until queueRetire. The amount is kept in charge so that retiring takes back
// what was added here.
PtyInputChunk* queuePop(PtyInputQueue* q) {
  std::lock_guard<std::mutex> lock(q->lock);
  PtyInputChunk* chunk = q->head;
  if (!chunk) return nullptr;
  q->head = chunk->next;
  if (!q->head) q->tail = nullptr;
  chunk->next = nullptr;
  uint64_t amount = chunk->length - chunk->start;
  q->queued -= amount;
  q->inFlight += amount;
  chunk->charge = amount;
  countDown(PTY_STAT_INPUT_QUEUED_BYTES, amount);
  countUp(PTY_STAT_INPUT_IN_FLIGHT_BYTES, amount);
  return chunk;
}

// Gives the chunk's room back and frees it. Anything still needed from the chunk, such as its
// request id, must be read before this call.
void queueRetire(PtyInputQueue* q, PtyInputChunk* chunk) {
  {
    std::lock_guard<std::mutex> lock(q->lock);
    uint64_t amount = std::min(chunk->charge, q->inFlight);
    q->inFlight -= amount;
    chunk->charge = 0;
    countDown(PTY_STAT_INPUT_CHUNKS);
    countDown(PTY_STAT_INPUT_IN_FLIGHT_BYTES, amount);
  }
  freeChunk(chunk);
}

// The queue has its own lock, and callers may hold w->lock when they take it. The order is w->lock
// first, then q->lock; the queue functions never take w->lock, which keeps the two from
// deadlocking.
uint64_t queueTotal(PtyInputQueue* q) {
  std::lock_guard<std::mutex> lock(q->lock);
  return q->queued + q->inFlight;
}

uint64_t queueQueued(PtyInputQueue* q) {
  std::lock_guard<std::mutex> lock(q->lock);
  return q->queued;
}

// Input still queued when the writer stopped is freed here without a write-complete event. Runs
// from destroySession, when no thread can push or pop any more.
void queueDestroy(PtyInputQueue* q) {
  std::lock_guard<std::mutex> lock(q->lock);
  while (PtyInputChunk* chunk = q->head) {
    q->head = chunk->next;
    countDown(PTY_STAT_INPUT_CHUNKS);
    countDown(PTY_STAT_INPUT_QUEUED_BYTES, chunk->length - chunk->start);
    freeChunk(chunk);
  }
  q->tail = nullptr;
  q->queued = 0;
  q->initialized = false;
}

void maybeReportWritable(PtySession* s, PtyWorkers* w) {
  {
    Lock lock(w->lock);
    // Reports only after a refused write, and only once queued and in-flight bytes are down to
    // half the capacity: with 100 bytes, at 50 or fewer. Waiting for half spares the host a
    // wake-up for each small gap. The flag is cleared under the lock that pty_session_try_write
    // holds to set it, so a refusal is not lost between the two.
    if (!w->writablePending || queueTotal(&w->queue) > (w->queue.capacity >> 1)) return;
    w->writablePending = false;
  }
  postEvent(s, {i32(PTY_EVENT_WRITABLE)});
}

// ---- stopping and the master's teardown --------------------------------------------------

// Makes every present and later poll of the session's I/O return. Called under the lock.
void signalStopLocked(PtyWorkers* w) {
  // One write is enough, because nothing in this file reads the value back and the descriptor
  // stays readable. That is how a worker that reaches its poll late still sees the stop.
  if (w->stopSignalled || w->stopFd < 0) return;
  w->stopSignalled = true;
  uint64_t one = 1;
  ssize_t ignored = write(w->stopFd, &one, sizeof one);
  (void)ignored;
}

pid_t foregroundGroupLocked(PtyWorkers* w) {
  // Yields -1 when the master is closed or the terminal gives no group. The lock keeps another
  // thread from closing the descriptor during the query.
  if (w->master < 0) return -1;
  return tcgetpgrp(w->master);
}

// Asks the reader and writer to leave and kills the child's processes. It may run several times
// for one session. The reader sleeps on its own condition, so both are notified, and the
// foreground group is read while the master is still open, since it cannot be asked for
// afterwards.
void stopWorkers(PtySession* s) {
  PtyWorkers* w = workersOf(s);
  if (!w) return;
  pid_t foreground;
  {
    Lock lock(w->lock);
    w->stopRequested = true;
    w->cond.notify_all();
    w->readerCond.notify_all();
    foreground = foregroundGroupLocked(w);
    signalStopLocked(w);
  }
  // Done outside the lock so the workers can take it and leave meanwhile. The pid still belongs to
  // this child, because it is reaped only in destroySession.
  if (w->pid > 0) killSession(w->pid, foreground);
}

void markConsoleClosedLocked(PtyWorkers* w) {
  w->consoleState = kConsoleClosed;
  w->consoleClosed = true;
  w->cond.notify_all();
  w->readerCond.notify_all();
}

// Closes the master once, after reader and writer have left their I/O on it, so the
// descriptor number cannot be reused under them. Closing it hangs the terminal up.
void startConsoleClose(PtySession* s) {
  PtyWorkers* w = workersOf(s);
  if (!w) return;
  Lock lock(w->lock);
  w->cond.wait(lock, [w] { return w->consoleState != kConsoleReleasing; });
  if (w->consoleState == kConsoleClosing || w->consoleState == kConsoleClosed) return;
  // The state changes before the wait below gives up the lock. From then on reader and writer
  // refuse to enter their I/O and a second caller returns early, so one thread alone reaches
  // closeMaster.
  w->consoleState = kConsoleClosing;
  w->consoleCloseStarted = true;
  signalStopLocked(w);
  w->cond.wait(lock, [w] { return !w->readerInIo && !w->writerInIo; });
  closeMaster(&w->master);
  markConsoleClosedLocked(w);
}

// startConsoleClose returns at once when another thread is already closing the master. This waits
// for that thread, so after the pair of calls the master is closed whoever did it.
void awaitConsoleClose(PtySession* s) {
  PtyWorkers* w = workersOf(s);
  if (!w) return;
  Lock lock(w->lock);
  w->cond.wait(lock, [w] { return w->consoleState != kConsoleClosing || w->consoleClosed; });
}

void maybeReportSessionClosed(PtySession* s) {
  PtyWorkers* w = workersOf(s);
  if (!w) return;
  {
    Lock lock(w->lock);
    // Every party that finishes calls this, and whichever completes the condition posts the event,
    // so no thread has to wait for the rest. The stop request is part of it: a child that exits by
    // itself leaves the session open until it is closed.
    bool ready = w->stopRequested && w->readerDone && w->writerDone && w->exitWaiterDone && w->closeDone &&
                 w->bootstrapDone && !w->sweepRunning && w->consoleState == kConsoleClosed &&
                 !w->sessionClosedReported;
    if (!ready) return;
    w->sessionClosedReported = true;
  }
  // Stored before the post, so a host that reacts to the event at once already finds the session
  // closed.
  s->lifecycle.store(kClosed);
  postEvent(s, {i32(PTY_EVENT_SESSION_CLOSED)});
}

// The last steps of every worker thread: mark it done, wake whoever waits on it,
// close the session if it was the last, and drop the thread's reference.
void finishWorker(PtySession* s, bool PtyWorkers::*done, int stat) {
  PtyWorkers* w = workersOf(s);
  {
    Lock lock(w->lock);
    w->*done = true;
    w->cond.notify_all();
  }
  countDown(stat);
  maybeReportSessionClosed(s);
  releaseReference(s);
}

// The sweep of a kill: the session's processes that left the leader's group, found in /proc.
// It holds a reference, so the leader stays unreaped and its session id ours while it runs.
void* sweepThreadMain(void* argument) {
  auto* s = static_cast<PtySession*>(argument);
  PtyWorkers* w = workersOf(s);
  for (;;) {
    sweepSession(w->pid);
    Lock lock(w->lock);
    // The test and the clearing of sweepRunning share one lock hold. A kill that arrives meanwhile
    // either has its sweepAgain seen here or finds no sweep running and starts one.
    if (!w->sweepAgain) {
      w->sweepRunning = false;
      w->cond.notify_all();
      break;
    }
    w->sweepAgain = false;
  }
  maybeReportSessionClosed(s);
  releaseReference(s);
  return nullptr;
}

// Stops the workers and closes the master without waiting for the workers to finish. The
// session-closed event then comes from whichever thread is last to be done.
void* closeThreadMain(void* argument) {
  auto* s = static_cast<PtySession*>(argument);
  stopWorkers(s);
  startConsoleClose(s);
  awaitConsoleClose(s);
  finishWorker(s, &PtyWorkers::closeDone, PTY_STAT_CLOSE_THREADS);
  return nullptr;
}

// Starts the closing once, on a thread of its own. During the start it only moves the state to
// closing, and the bootstrap does the work when it next looks. A state of closing goes on to
// closeStarted, because it may have been set in just that way with no close under way yet.
void closeSession(PtySession* s, bool wait) {
  if (!s) return;
  for (;;) {
    int32_t state = s->lifecycle.load();
    if (state == kStarting) {
      if (s->lifecycle.compare_exchange_strong(state, kClosing)) return;  // the bootstrap finds it closing
      continue;
    }
    if (state == kRunning) {
      if (s->lifecycle.compare_exchange_strong(state, kClosing)) break;
      continue;
    }
    if (state == kClosing) break;
    return;
  }
  PtyWorkers* w = workersOf(s);
  if (!w) return;
  {
    Lock lock(w->lock);
    if (w->closeStarted || w->closeDone) return;
    w->closeStarted = true;
  }
  countUp(PTY_STAT_CLOSE_THREADS);
  // One reference is for the close thread, the other guards this call: the thread may finish and
  // drop its own before spawnThread has returned here.
  retain(s);
  retain(s);
  if (!envSwitch("PTY_TEST_FORCE_CLOSE_THREAD_FAILURE") && spawnThread(closeThreadMain, s) == 0) {
    releaseReference(s);
    return;
  }
  // Without a thread the closing happens on the caller's. closeDone is set because no close thread
  // will do it, and maybeReportSessionClosed would otherwise never be satisfied. The caller's own
  // reference keeps s valid here.
  countDown(PTY_STAT_CLOSE_THREADS);
  releaseReference(s);
  releaseReference(s);
  {
    Lock lock(w->lock);
    w->stopRequested = true;
    w->closeDone = true;
  }
  stopWorkers(s);
  // A detaching caller may be one of the session's workers, so it does not wait for the others'
  // I/O. The master is then left for destroySession to close at the latest.
  if (wait) {
    startConsoleClose(s);
    awaitConsoleClose(s);
    maybeReportSessionClosed(s);
  }
}

// Runs when the last reference is gone. Each worker holds one while it runs, so the master can be
// closed here without waiting for reader or writer to leave their I/O.
void destroySession(PtySession* s) {
  if (PtyWorkers* w = workersOf(s)) {
    {
      Lock lock(w->lock);
      w->cond.wait(lock, [w] { return w->consoleState != kConsoleReleasing; });
      if (w->consoleState == kConsoleClosing) {
        w->cond.wait(lock, [w] { return w->consoleClosed; });
      } else if (w->consoleState != kConsoleClosed) {
        w->consoleState = kConsoleClosing;
        w->consoleCloseStarted = true;
        closeMaster(&w->master);
        markConsoleClosedLocked(w);
      }
    }
    // Closed this late because the workers use the stop descriptor in their polls without the
    // lock; an earlier close could free its number for reuse under them.
    if (w->stopFd >= 0) close(w->stopFd);
    // Reaped only now, so its pid, group and session id stayed ours while we might signal them.
    if (w->pid > 0) {
      int status = 0;
      while (waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    queueDestroy(&w->queue);
    delete w;
  }
  delete s;
}

// ---- workers -----------------------------------------------------------------------------

enum class Io { Data, Stopped, Ended, Failed };

// Waits until the master is ready for `events` or the stop descriptor fires.
// Data means ready (its poll flags in *revents); Stopped and Failed as named.
Io waitForMaster(int master, int stopFd, short events, short* revents, int* error) {
  pollfd fds[2] = {{stopFd, POLLIN, 0}, {master, events, 0}};
  // An interrupted poll leaves both revents at zero and so returns Data with no flags. That is
  // harmless: the callers try their read or write again and come back here on EAGAIN.
  if (poll(fds, 2, -1) < 0 && errno != EINTR) {
    *error = errno;
    return Io::Failed;
  }
  // The stop is tested first, so a terminal that is always ready cannot keep a worker from
  // leaving.
  if (fds[0].revents & POLLIN) return Io::Stopped;
  *revents = fds[1].revents;
  return Io::Data;
}

// Reads up to `want` bytes, coalescing what the master has ready into one chunk.
Io readChunk(int master, int stopFd, uint8_t* buffer, uint64_t want, uint64_t* got, int* error) {
  *got = 0;
  // Goes on until the buffer is full or the master has nothing more, and sleeps only while it
  // holds no bytes. Reads of 4000 and 96 bytes followed by EAGAIN come back as one chunk of 4096.
  // This needs a non-blocking master, or the second read could hold back the first.
  for (;;) {
    ssize_t n = read(master, buffer + *got, want - *got);
    if (n > 0) {
      *got += static_cast<uint64_t>(n);
      if (*got == want) return Io::Data;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (*got > 0) return Io::Data;  // the error, if it stays, comes with the next read
    if (n == 0) {
      *error = EIO;
      return Io::Ended;
    }
    if (errno == EIO) return Io::Ended;  // every slave descriptor is closed and the buffer is empty
    if (errno != EAGAIN) {
      *error = errno;
      return Io::Failed;
    }
    short revents = 0;
    if (Io waited = waitForMaster(master, stopFd, POLLIN, &revents, error); waited != Io::Data) return waited;
  }
}

// No process holds the terminal any more. The kernel still takes input then, a little at a
// time as it throws it away, so a write would go on for as long as the child lives.
bool terminalReleased(int master) {
  pollfd fd{master, POLLOUT, 0};
  return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR));
}

Io writeAll(int master, int stopFd, const uint8_t* data, uint64_t length, int* error) {
  uint64_t offset = 0;
  while (offset < length) {
    ssize_t n = write(master, data + offset, length - offset);
    if (n > 0) {
      offset += static_cast<uint64_t>(n);
      // Asked only while bytes remain. A chunk that was taken whole counts as written even if the
      // terminal has been released since.
      if (offset < length && terminalReleased(master)) {
        *error = EIO;
        return Io::Failed;
      }
      continue;
    }
    if (n == 0) {
      *error = EIO;
      return Io::Failed;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      *error = errno;
      return Io::Failed;
    }
    short revents = 0;
    if (Io waited = waitForMaster(master, stopFd, POLLOUT, &revents, error); waited != Io::Data)
      return waited;
    if (revents & (POLLHUP | POLLERR)) {
      *error = EIO;
      return Io::Failed;
    }
  }
  return Io::Data;
}

// Turns output into events while credit lasts. With no credit it stops reading, so the kernel's
// buffer fills and the child's own writes are held back until the host acknowledges.
void* readerMain(void* argument) {
  auto* s = static_cast<PtySession*>(argument);
  PtyWorkers* w = workersOf(s);
  auto* buffer = new (std::nothrow) uint8_t[kReadChunk];
  int failure = buffer ? 0 : ENOMEM;
  while (buffer) {
    uint64_t want;
    int master;
    {
      Lock lock(w->lock);
      w->readerCond.wait(lock, [s, w] {
        return s->credit > 0 || w->discardOutput || w->stopRequested || w->consoleState >= kConsoleClosing;
      });
      if (w->stopRequested || w->consoleState >= kConsoleClosing) break;
      // With a window of 100000 bytes and no acknowledgement, the first read asks for at most
      // 65536 and, if that is filled, the second for 34464. The reader then sleeps. The wait above
      // leaves credit of at least 1 here unless output is discarded, so a read of zero bytes is
      // not asked for.
      want = w->discardOutput ? kReadChunk : std::min(s->credit, kReadChunk);
      master = w->master;
      // Set under the same lock hold that checked the state and copied the descriptor.
      // startConsoleClose waits for this flag, so the copied number stays ours during the read.
      w->readerInIo = true;
    }
    uint64_t got = 0;
    int error = 0;
    Io result = readChunk(master, w->stopFd, buffer, want, &got, &error);
    bool discard;
    {
      Lock lock(w->lock);
      w->readerInIo = false;
      // Only a console close waits for the reader to leave its I/O; waking the other
      // workers after every chunk costs a context switch each.
      if (w->consoleState == kConsoleClosing) w->cond.notify_all();
      // Read again after the I/O, since the host may have asked to discard during it. That chunk
      // is then dropped and takes no credit, because no event will be acknowledged for it.
      discard = w->discardOutput;
      if (result == Io::Data && !discard) s->credit -= std::min(got, s->credit);
    }
    if (result == Io::Stopped || result == Io::Ended) break;
    if (result == Io::Failed) {
      failure = error;
      break;
    }
    if (discard) continue;
    // postEvent gives false for a detached session, so without this test the reader would go on
    // consuming output that nobody receives.
    if (s->detached.load()) break;
    if (postEvent(s, {i32(PTY_EVENT_OUTPUT), bytes(buffer, got)})) break;
  }
  delete[] buffer;
  if (failure != 0) {
    bool expected;
    {
      Lock lock(w->lock);
      expected = w->stopRequested || w->killRequested;
    }
    // A read error that follows a stop, a kill or the child's exit is a consequence of it, and the
    // exit or close events already tell the host.
    if (!expected && !s->exited.load() && !childExited(w->pid))
      reportAsyncError(s, PTY_KIND_IO, failure, "reading PTY output failed");
  }
  reportOutputClosed(s);
  finishWorker(s, &PtyWorkers::readerDone, PTY_STAT_READERS);
  return nullptr;
}

void dropQueuedInput(PtyWorkers* w) {
  // Holding w->lock for the whole loop keeps pty_session_try_write from adding a chunk halfway
  // through. The pending flag goes too, as there is no point in announcing room.
  Lock lock(w->lock);
  while (PtyInputChunk* chunk = queuePop(&w->queue)) queueRetire(&w->queue, chunk);
  w->writablePending = false;
}

// Writes one chunk at a time and confirms each once the master has taken all of it. After the
// child exits it still works through what is queued, since other processes may hold the terminal;
// a stop or a closing master ends it with chunks left over.
void* writerMain(void* argument) {
  auto* s = static_cast<PtySession*>(argument);
  PtyWorkers* w = workersOf(s);
  for (;;) {
    bool stop, exited, hungUp;
    uint64_t queued;
    {
      Lock lock(w->lock);
      w->cond.wait(lock, [s, w] {
        return w->stopRequested || s->exited.load() || w->consoleState >= kConsoleClosing ||
               queueQueued(&w->queue) > 0;
      });
      stop = w->stopRequested;
      exited = s->exited.load();
      hungUp = w->consoleState >= kConsoleClosing;
      queued = queueQueued(&w->queue);
    }
    if (stop || hungUp) break;
    if (exited && queued == 0) break;
    PtyInputChunk* chunk = queuePop(&w->queue);
    if (!chunk) continue;
    // Popping leaves the total unchanged, but a refusal may have come at a low total. With
    // capacity 100 and 40 bytes held, a write of 70 is refused although 40 is already under the
    // half.
    maybeReportWritable(s, w);
    int master;
    {
      Lock lock(w->lock);
      // The lock was free since the check above, so a close may have begun. Entering the I/O now
      // would use a descriptor that is about to be closed.
      if (w->stopRequested || w->consoleState >= kConsoleClosing) {
        lock.unlock();
        queueRetire(&w->queue, chunk);
        break;
      }
      master = w->master;
      w->writerInIo = true;
    }
    int error = 0;
    Io result =
        writeAll(master, w->stopFd, chunk->bytes + chunk->start, chunk->length - chunk->start, &error);
    {
      Lock lock(w->lock);
      w->writerInIo = false;
      w->cond.notify_all();
    }
    if (result == Io::Stopped) {
      queueRetire(&w->queue, chunk);
      break;
    }
    if (result == Io::Failed) {
      // The terminal goes away with its last process: then the input simply ends.
      bool gone = (error == EIO || error == EPIPE) && (s->exited.load() || childExited(w->pid));
      if (!gone) {
        PtyError e{};
        setError(&e, PTY_DOMAIN_POSIX, PTY_KIND_IO, error, "writing PTY input failed");
        reportInputClosed(s, &e);
      }
      dropQueuedInput(w);
      // The chunk in hand is no longer in the queue, so dropQueuedInput does not reach it. Its
      // request gets no completion event, even if part of it was written.
      queueRetire(&w->queue, chunk);
      break;
    }
    uint64_t requestId = chunk->requestId;
    postEvent(s, {i32(PTY_EVENT_WRITE_COMPLETE), i64(static_cast<int64_t>(requestId))});
    queueRetire(&w->queue, chunk);
    maybeReportWritable(s, w);
  }
  reportInputClosed(s, nullptr);
  finishWorker(s, &PtyWorkers::writerDone, PTY_STAT_WRITERS);
  return nullptr;
}

void* exitWaiterMain(void* argument) {
  auto* s = static_cast<PtySession*>(argument);
  PtyWorkers* w = workersOf(s);
  {
    // The child is not started suspended, so its exit could otherwise be reported before
    // the session runs; hold it back until the bootstrap is done. A stop during the start
    // lets it go at once (the start-up paths wait for it), but not once the session runs:
    // then the spawned event is on its way and must come first.
    Lock lock(w->lock);
    w->cond.wait(lock, [w] { return w->bootstrapDone || (w->stopRequested && !w->spawnPending); });
  }
  siginfo_t info{};
  int rc;
  do {
    // WNOWAIT leaves the child a zombie. Its pid therefore cannot be given to another process, and
    // the later kill and sweep calls can keep using it.
    rc = waitid(P_PID, static_cast<id_t>(w->pid), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    // Stored before the lock is taken to notify. The writer tests exited under that lock, so it
    // either sees the new value or is already waiting and gets woken.
    s->exited.store(1);
    {
      Lock lock(w->lock);
      w->cond.notify_all();
    }
    // si_status holds the exit code for CLD_EXITED and the signal number for the other two. An
    // exit with code 3 is sent as kind 0, value 3; a death by SIGKILL as kind 1, value 9.
    if (info.si_code == CLD_EXITED)
      postEvent(s, {i32(PTY_EVENT_PROCESS_EXIT), i32(PTY_EXIT_CODE),
                    i64(static_cast<int64_t>(static_cast<uint32_t>(info.si_status)))});
    else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
      postEvent(s, {i32(PTY_EVENT_PROCESS_EXIT), i32(PTY_EXIT_SIGNAL), i64(info.si_status)});
    else
      reportAsyncError(s, PTY_KIND_IO, EINVAL, "waiting for PTY process returned an invalid status");
    // The output now runs out by itself once the last holder of the slave exits; the
    // test switch hangs the terminal up at once instead.
    Lock lock(w->lock);
    if (w->consoleState == kConsoleOpen) {
      if (w->hasRelease) {
        countUp(PTY_STAT_CONSOLE_RELEASES);
        // The released state leaves the master open, so the reader can still fetch output that the
        // child wrote just before it exited.
        w->consoleState = kConsoleReleased;
        w->cond.notify_all();
      } else {
        // startConsoleClose takes the same lock, which is not recursive.
        lock.unlock();
        startConsoleClose(s);
      }
    }
  } else {
    reportAsyncError(s, PTY_KIND_IO, errno, "waiting for PTY process failed");
    s->exited.store(1);
  }
  finishWorker(s, &PtyWorkers::exitWaiterDone, PTY_STAT_EXIT_WAITERS);
  return nullptr;
}

// ---- bootstrap ---------------------------------------------------------------------------

// PTY_TEST_BOOTSTRAP_DELAY="<stage>:<ms>" holds the bootstrap at one stage (launch, start or
// spawned), so tests can close a session at a chosen moment of its start; it exists only in
// the library's test build.
void readTestSwitches(StartRequest* request) {
  request->forceConsoleCloseWorker = envSwitch("PTY_TEST_FORCE_PSEUDO_CONSOLE_CLOSE_WORKER");
#ifdef PTYWEAVE_TEST_HOOKS
  const char* value = std::getenv("PTY_TEST_BOOTSTRAP_DELAY");
  const char* colon = value ? std::strchr(value, ':') : nullptr;
  // A value of "start:200" gives the stage "start" and 200 ms. Without a colon, or with a stage
  // too long for the buffer, no delay is set.
  if (!colon || static_cast<size_t>(colon - value) >= sizeof request->delayStage) return;
  std::memcpy(request->delayStage, value, static_cast<size_t>(colon - value));
  request->delayMs = std::strtol(colon + 1, nullptr, 10);
#endif
}

#ifdef PTYWEAVE_TEST_HOOKS
void testDelay(const StartRequest* request, const char* stage) {
  if (request->delayMs > 0 && std::strcmp(request->delayStage, stage) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(request->delayMs));
}
#else
void testDelay(const StartRequest*, const char*) {}
#endif

// Call it on the bootstrap thread after the loop that starts the workers, because the started
// flags are set there, and after stopWorkers, or a live child could keep it waiting.
void waitStartedWorkers(PtyWorkers* w) {
  Lock lock(w->lock);
  w->cond.wait(lock, [w] {
    return (!w->readerStarted || w->readerDone) && (!w->writerStarted || w->writerDone) &&
           (!w->exitWaiterStarted || w->exitWaiterDone);
  });
}

void finishBootstrap(PtySession* s, PtyWorkers* w) {
  {
    Lock lock(w->lock);
    // Lets a held-back exit waiter go on and removes the bootstrap's own hold on the
    // session-closed event. Whatever the bootstrap has to post must be posted before.
    w->bootstrapDone = true;
    w->cond.notify_all();
  }
  maybeReportSessionClosed(s);
}

void reportStartupClosed(PtySession* s) {
  PtyError e{};
  setError(&e, PTY_DOMAIN_INTERNAL, PTY_KIND_CLOSED, ECANCELED, "PTY session closed during startup");
  postError(s, PTY_EVENT_SPAWN_FAILED, e);
}

// For a child that was never launched or is already reaped. No PtyWorkers exists, so the closing
// events are posted directly instead of through maybeReportSessionClosed.
void spawnFailedWithoutWorkers(PtySession* s, const PtyError& error) {
  postError(s, PTY_EVENT_SPAWN_FAILED, error);
  reportOutputClosed(s);
  s->lifecycle.store(kClosing);
  s->lifecycle.store(kClosed);
  postEvent(s, {i32(PTY_EVENT_SESSION_CLOSED)});
}

void startupCloseWithoutWorkers(PtySession* s, PtyWorkers* w) {
  // The kill comes before the wait below, which would otherwise last as long as the child chose to
  // run.
  stopWorkers(s);
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(w->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  startConsoleClose(s);
  awaitConsoleClose(s);
  {
    Lock lock(w->lock);
    // No worker will run, so their flags are set by hand. sessionClosedReported is set as well,
    // since this function posts the event itself; a close thread started meanwhile then does not
    // post it again.
    w->readerDone = w->writerDone = w->exitWaiterDone = true;
    w->closeDone = w->sessionClosedReported = w->bootstrapDone = true;
  }
  reportStartupClosed(s);
  reportOutputClosed(s);
  reportInputClosed(s, nullptr);
  s->lifecycle.store(kClosed);
  postEvent(s, {i32(PTY_EVENT_SESSION_CLOSED)});
}

void startupCloseWithWorkers(PtySession* s, PtyWorkers* w) {
  bool ownsClose = false;
  {
    Lock lock(w->lock);
    // Claiming closeStarted stops a later closeSession from starting a thread. If one was started
    // before, closeDone is left to it and the session-closed event waits for that thread.
    if (!w->closeStarted) ownsClose = w->closeStarted = true;
  }
  stopWorkers(s);
  waitStartedWorkers(w);
  startConsoleClose(s);
  awaitConsoleClose(s);
  if (ownsClose) {
    Lock lock(w->lock);
    w->closeDone = true;
  }
  // The workers have finished by now, so their events come before this one, and the session-closed
  // event cannot overtake it while bootstrapDone is false.
  reportStartupClosed(s);
  finishBootstrap(s, w);
}

void failStartup(PtySession* s, PtyWorkers* w, const PtyError& error) {
  bool ownsClose = false;
  {
    Lock lock(w->lock);
    if (!w->closeStarted) ownsClose = w->closeStarted = true;
  }
  stopWorkers(s);
  waitStartedWorkers(w);
  startConsoleClose(s);
  awaitConsoleClose(s);
  {
    Lock lock(w->lock);
    // A worker that never started will not set its own flag, and the session-closed event needs
    // all three.
    if (!w->readerStarted) w->readerDone = true;
    if (!w->writerStarted) w->writerDone = true;
    if (!w->exitWaiterStarted) w->exitWaiterDone = true;
    if (ownsClose) w->closeDone = true;
  }
  s->lifecycle.store(kClosing);
  postError(s, PTY_EVENT_SPAWN_FAILED, error);
  reportOutputClosed(s);
  reportInputClosed(s, nullptr);
  finishBootstrap(s, w);
}

void* bootstrapMain(void* argument) {
  auto* request = static_cast<StartRequest*>(argument);
  PtySession* s = request->session;
  // Everything that lives past a goto is declared here, because C++ does not allow a jump over an
  // initialized variable into its scope. The inner braces further down exist for the same reason.
  PtyError error{};
  LaunchResult launched;
  PtyWorkers* w = nullptr;
  bool running = false;
  testDelay(request, "launch");
  if (!launchChild(*request, &launched, &error)) {
    spawnFailedWithoutWorkers(s, error);
    goto done;
  }
  w = new (std::nothrow) PtyWorkers;
  if (!w) {
    setError(&error, PTY_DOMAIN_INTERNAL, PTY_KIND_OUT_OF_MEMORY, ENOMEM, "allocating PTY session failed");
    // The session has no PtyWorkers yet, so destroySession would find nothing to release. The
    // child is therefore killed and reaped here, and both descriptors are closed.
    killSession(launched.pid, -1);
    closeMaster(&launched.master);
    close(launched.stopFd);
    while (waitpid(launched.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    spawnFailedWithoutWorkers(s, error);
    goto done;
  }
  w->master = launched.master;
  w->stopFd = launched.stopFd;
  w->pid = launched.pid;
  w->hasRelease = !request->forceConsoleCloseWorker;
  w->queue.capacity = s->inputCapacity;
  w->queue.initialized = true;
  s->workers.store(w, std::memory_order_release);

  // A close that came during the launch only changed the state. Looking once the workers are
  // published and before any thread starts allows the simpler teardown.
  if (s->lifecycle.load() == kClosing) {
    startupCloseWithoutWorkers(s, w);
    goto done;
  }
  {
    struct Worker {
      void* (*entry)(void*);
      int stat;
      bool PtyWorkers::*started;
    };
    const Worker workers[] = {{readerMain, PTY_STAT_READERS, &PtyWorkers::readerStarted},
                              {writerMain, PTY_STAT_WRITERS, &PtyWorkers::writerStarted},
                              {exitWaiterMain, PTY_STAT_EXIT_WAITERS, &PtyWorkers::exitWaiterStarted}};
    int firstFailure = 0;
    for (const Worker& worker : workers) {
      // Counted and retained before the start, since the thread may run to its end, count down and
      // drop its reference before spawnThread returns.
      countUp(worker.stat);
      retain(s);
      int rc = spawnThread(worker.entry, s);
      if (rc == 0) {
        Lock lock(w->lock);
        w->*worker.started = true;
      } else {
        countDown(worker.stat);
        releaseReference(s);
        // The loop goes on after a failure and keeps the first error. failStartup waits only for
        // workers whose started flag is set.
        if (firstFailure == 0) firstFailure = rc;
      }
    }
    if (firstFailure != 0) {
      setError(&error, PTY_DOMAIN_INTERNAL, PTY_KIND_INTERNAL, firstFailure, "starting PTY workers failed");
      failStartup(s, w, error);
      goto done;
    }
  }
  testDelay(request, "start");
  {
    // Under the lock, so a stop that follows the switch finds the spawned event pending.
    Lock lock(w->lock);
    int32_t expected = kStarting;
    // Succeeds only if nobody closed the session during the start. From then on closeSession
    // starts a close thread itself and the bootstrap no longer has to look.
    running = s->lifecycle.compare_exchange_strong(expected, kRunning);
    w->spawnPending = running;
  }
  if (!running) {
    startupCloseWithWorkers(s, w);
    goto done;
  }
  testDelay(request, "spawned");
  postEvent(s, {i32(PTY_EVENT_SPAWNED), i64(static_cast<int64_t>(static_cast<uint32_t>(w->pid))),
                i64(kCapabilityBits)});
  finishBootstrap(s, w);
done:
  freeStartRequest(request);
  delete request;
  releaseReference(s);
  return nullptr;
}

bool validSize(const PtySize& size) {
  return size.rows >= 1 && size.rows <= 32767 && size.columns >= 1 && size.columns <= 32767 &&
         size.pixel_width <= 65535 && size.pixel_height <= 65535;
}

void closedError(PtyError* error, int code) {
  setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_CLOSED, code, "PTY session is closed");
}

}  // namespace
}  // namespace ptyweave

using namespace ptyweave;

extern "C" {

int ptyweave_init_host(const PtyHostApi* api) {
  // Only the major number has to match. A rejected table leaves an earlier accepted function in
  // place.
  if (!api || api->major != PTYWEAVE_HOST_API_MAJOR || !api->post) return -1;
  g_post.store(api->post, std::memory_order_release);
  return 0;
}

// Returns 1 once the bootstrap thread runs; whether the program could be started is told by an
// event. The thread may post before this function returns, so the host must expect events before
// it has the handle.
int32_t pty_session_start(const PtySpawnOptions* options, PtySession** out, PtyError* error) {
  clearError(error);
  if (out) *out = nullptr;
  if (!g_post.load(std::memory_order_acquire)) {
    setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_INTERNAL, 0,
             "the PTY host API is unavailable: ptyweave_init_host has not succeeded");
    return 0;
  }
  if (!options || !out || !options->executable || !options->executable[0] || options->argc < 0 ||
      options->envc < 0 || options->input_capacity == 0 || options->output_window == 0 ||
      !validSize(options->size)) {
    setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_INVALID_ARGUMENT, EINVAL, "invalid PTY session options");
    return 0;
  }
  auto* s = new (std::nothrow) PtySession;
  auto* request = new (std::nothrow) StartRequest;
  if (!s || !request) {
    // Plain deletes, since the session is not counted yet. After the countUp below the way out is
    // releaseReference, which takes the count back.
    delete s;
    delete request;
    setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_OUT_OF_MEMORY, ENOMEM, "allocating PTY session failed");
    return 0;
  }
  countUp(PTY_STAT_LIVE_SESSIONS);
  s->port = options->port;
  s->inputCapacity = options->input_capacity;
  s->outputWindow = options->output_window;
  s->credit = options->output_window;
  if (!copyStartRequest(options, request, error)) {
    freeStartRequest(request);
    delete request;
    releaseReference(s);
    return 0;
  }
  request->session = s;
  readTestSwitches(request);
  retain(s);
  if (int rc = spawnThread(bootstrapMain, request); rc != 0) {
    setError(error, PTY_DOMAIN_POSIX, PTY_KIND_INTERNAL, rc, "starting PTY bootstrap failed");
    freeStartRequest(request);
    delete request;
    // Two references go: the one meant for the bootstrap and the application's, which never
    // receives the handle.
    releaseReference(s);
    releaseReference(s);
    return 0;
  }
  *out = s;
  return 1;
}

int32_t pty_session_try_write(PtySession* s, uint64_t requestId, const uint8_t* data, uint64_t length,
                              PtyError* error) {
  clearError(error);
  if (!s || !data || length == 0) {
    setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_INVALID_ARGUMENT, EINVAL, "invalid PTY input write");
    return PTY_WRITE_FAILED;
  }
  PtyWorkers* w = workersOf(s);
  if (!w) return PTY_WRITE_CLOSED;
  Lock lock(w->lock);
  // Tested under the lock in which the push happens, so no input is queued once the end of input
  // has been reported. Before the session runs the answer is closed as well, and in these cases
  // error stays cleared.
  if (w->stopRequested || w->inputClosedReported || s->lifecycle.load() != kRunning) return PTY_WRITE_CLOSED;
  int result = queuePush(&w->queue, data, length, requestId);
  if (result == PTY_WRITE_BACK_PRESSURED) {
    w->writablePending = true;
  } else if (result == PTY_WRITE_FAILED) {
    setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_OUT_OF_MEMORY, ENOMEM, "queueing PTY input failed");
  } else {
    w->cond.notify_all();
  }
  return result;
}

void pty_session_ack_output(PtySession* s, uint64_t count) {
  PtyWorkers* w = s ? workersOf(s) : nullptr;
  if (!w) return;
  Lock lock(w->lock);
  uint64_t window = s->outputWindow;
  // The credit never exceeds the window, and the subtraction avoids overflow. With a window of 100
  // and credit 30, acknowledging 50 gives 80, while 90 is more than the missing 70 and gives 100.
  if (s->credit < window && count <= window - s->credit)
    s->credit += count;
  else
    s->credit = window;
  w->readerCond.notify_one();
}

void pty_session_discard_output(PtySession* s) {
  PtyWorkers* w = s ? workersOf(s) : nullptr;
  if (!w) return;
  Lock lock(w->lock);
  w->discardOutput = true;
  // The window is refilled because bytes that are thrown away will not be acknowledged. The flag
  // is not cleared again, so this lasts for the rest of the session.
  s->credit = s->outputWindow;
  w->readerCond.notify_one();
}

int32_t pty_session_resize(PtySession* s, PtySize size, PtyError* error) {
  clearError(error);
  if (!validSize(size)) {
    setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_INVALID_ARGUMENT, EINVAL, "invalid PTY size");
    return 0;
  }
  PtyWorkers* w = s ? workersOf(s) : nullptr;
  if (!w || s->lifecycle.load() == kStarting) {
    closedError(error, EBADF);
    return 0;
  }
  // Held across the ioctl so that the master cannot be closed and its number reused in between.
  // The ranges from validSize let the casts below keep every value.
  Lock lock(w->lock);
  if (w->stopRequested || s->lifecycle.load() >= kClosing || w->master < 0) {
    closedError(error, ECANCELED);
    return 0;
  }
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(size.rows);
  ws.ws_col = static_cast<unsigned short>(size.columns);
  ws.ws_xpixel = static_cast<unsigned short>(size.pixel_width);
  ws.ws_ypixel = static_cast<unsigned short>(size.pixel_height);
  if (ioctl(w->master, TIOCSWINSZ, &ws) != 0) {
    setError(error, PTY_DOMAIN_POSIX, PTY_KIND_IO, errno, "resizing PTY failed");
    return 0;
  }
  return 1;
}

int32_t pty_session_kill(PtySession* s, PtyError* error) {
  clearError(error);
  PtyWorkers* w = s ? workersOf(s) : nullptr;
  if (!w || w->pid <= 0 || s->lifecycle.load() == kStarting) {
    closedError(error, EBADF);
    return 0;
  }
  pid_t foreground;
  {
    Lock lock(w->lock);
    if (w->stopRequested || s->lifecycle.load() >= kClosing) {
      closedError(error, ECANCELED);
      return 0;
    }
    // A child that has already exited counts as killed, and no sweep is started for what it left
    // behind.
    if (s->exited.load()) return 1;
    // Set before the signals go out, so the reader does not report a read error that the kill
    // itself brings about. It is taken back if the kill fails.
    w->killRequested = true;
    foreground = foregroundGroupLocked(w);
  }
  // The groups are signalled here, so the result is known; the sweep for processes that
  // left them takes milliseconds per pass and runs on a thread of the library.
  int rc = killSessionGroups(w->pid, foreground);
  if (rc != 0 && !childExited(w->pid)) {
    {
      Lock lock(w->lock);
      w->killRequested = false;
    }
    setError(error, PTY_DOMAIN_POSIX, PTY_KIND_IO, rc, "terminating PTY session failed");
    return 0;
  }
  enum { kAsked, kStarted, kNoThread } sweep;
  retain(s);  // the sweep's
  {
    // The thread is started while the lock is held. However fast it finishes its first pass, it
    // cannot clear sweepRunning before it has been set here.
    Lock lock(w->lock);
    if (w->sweepRunning) {
      w->sweepAgain = true;
      sweep = kAsked;
    } else if (spawnThread(sweepThreadMain, s) == 0) {
      w->sweepRunning = true;
      sweep = kStarted;
    } else {
      sweep = kNoThread;
    }
  }
  if (sweep == kStarted) return 1;
  releaseReference(s);                           // the application's own reference remains
  if (sweep == kNoThread) sweepSession(w->pid);  // rather than leave processes running
  return 1;
}

void pty_session_begin_close(PtySession* s) { closeSession(s, true); }

// Gives up the handle without closing the session. The child and the workers go on until they end
// by themselves or a close was begun earlier.
void pty_session_release(PtySession* s) {
  if (s) giveBackAppReference(s);
}

void pty_session_abandon(void* session) {
  if (!session) return;
  auto* s = static_cast<PtySession*>(session);
  detach(s);
  giveBackAppReference(s);
}

int64_t pty_session_pid(PtySession* s) {
  PtyWorkers* w = s ? workersOf(s) : nullptr;
  if (!w || s->lifecycle.load() == kStarting) return -1;
  // The pid does not change after the workers are published, so no lock is needed. It is still
  // returned after the child has exited.
  return static_cast<int64_t>(static_cast<uint32_t>(w->pid));
}

int32_t pty_session_send_signal(PtySession*, int32_t, int64_t, PtyError* error) {
  setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_UNSUPPORTED, ENOSYS, "POSIX signals are unsupported");
  return 0;
}

// The array must have room for PTY_STAT_COUNT values, 12 of 8 bytes each. Each counter is read
// separately, so the values need not belong to the same instant.
void pty_debug_get_stats(uint64_t* counters) {
  if (!counters) return;
  std::memset(counters, 0, sizeof(uint64_t) * PTY_STAT_COUNT);
  for (int i = 0; i < PTY_STAT_COUNT; ++i) counters[i] = g_stats[i].load(std::memory_order_relaxed);
}

}  // extern "C"

// A client may build these structures from fixed offsets. The count fields are padded to 8 bytes,
// so the six leading members take 48; size takes 16 more, and three 8-byte fields bring the total
// to 88.
static_assert(sizeof(PtySpawnOptions) == 88 && offsetof(PtySpawnOptions, size) == 48 &&
              offsetof(PtySpawnOptions, input_capacity) == 64 && offsetof(PtySpawnOptions, port) == 80);
static_assert(sizeof(PtySize) == 16);
static_assert(sizeof(PtyError) == 272 && offsetof(PtyError, message) == 16);
