/* The C interface of libptyweave: programs under a pseudo terminal, reported as
 * events posted to a port of the host. Shared by the library and its client;
 * the layouts are part of the interface and fixed for LP64. */
#ifndef PTYWEAVE_H
#define PTYWEAVE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(PTYWEAVE_BUILDING)
#define PTYWEAVE_EXPORT __attribute__((visibility("default")))
#else
#define PTYWEAVE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PtySize {
  int32_t rows;          /* 1..32767 */
  int32_t columns;       /* 1..32767 */
  uint32_t pixel_width;  /* 0..65535 */
  uint32_t pixel_height; /* 0..65535 */
} PtySize;

typedef struct PtySpawnOptions {
  const char* executable;  /* required; searched on the child's PATH when it holds no "/" */
  const char* const* argv; /* the arguments after the program */
  int32_t argc;
  const char* const* envp; /* the child's whole environment, "NAME=value" */
  int32_t envc;
  const char* working_directory; /* null or empty: the application's current folder */
  PtySize size;
  uint64_t input_capacity; /* input bytes queued or being written at once */
  uint64_t output_window;  /* output bytes posted and not yet acknowledged */
  int64_t port;            /* where every event of the session goes */
} PtySpawnOptions;

typedef struct PtyError {
  int32_t domain;
  int32_t kind;
  int64_t code;
  char message[256];
} PtyError;

typedef struct PtySession PtySession;

enum PtyErrorDomain {
  PTY_DOMAIN_NONE = 0,
  PTY_DOMAIN_POSIX = 1, /* code is an errno value */
  PTY_DOMAIN_WIN32 = 2, /* never produced on Linux */
  PTY_DOMAIN_HRESULT = 3,
  PTY_DOMAIN_INTERNAL = 4 /* the library's own condition, described by an errno value or 0 */
};

enum PtyErrorKind {
  PTY_KIND_NONE = 0,
  PTY_KIND_INVALID_ARGUMENT = 1,
  PTY_KIND_NOT_FOUND = 2,
  PTY_KIND_PERMISSION_DENIED = 3,
  PTY_KIND_SPAWN_FAILED = 4,
  PTY_KIND_WORKING_DIRECTORY_FAILED = 5,
  PTY_KIND_IO = 6,
  PTY_KIND_CLOSED = 7,
  PTY_KIND_UNSUPPORTED = 8,
  PTY_KIND_OUT_OF_MEMORY = 9,
  PTY_KIND_INTERNAL = 10
};

/* Field 0 of every posted message. */
enum PtyEventType {
  PTY_EVENT_SPAWNED = 1,      /* int64 pid, int64 capability bits (24) */
  PTY_EVENT_SPAWN_FAILED = 2, /* int32 domain, int32 kind, int64 code, text message */
  PTY_EVENT_OUTPUT = 3,       /* bytes, 1..65536 */
  PTY_EVENT_OUTPUT_CLOSED = 4,
  PTY_EVENT_WRITE_COMPLETE = 5, /* int64 request id */
  PTY_EVENT_WRITABLE = 6,
  PTY_EVENT_INPUT_CLOSED = 7, /* int32 domain, int32 kind, int64 code, text message */
  PTY_EVENT_PROCESS_EXIT = 8, /* int32 exit kind (0 exit code, 1 signal), int64 value */
  PTY_EVENT_ASYNC_ERROR = 9,  /* int32 domain, int32 kind, int64 code, text message */
  PTY_EVENT_SESSION_CLOSED = 10
};

enum PtyExitKind { PTY_EXIT_CODE = 0, PTY_EXIT_SIGNAL = 1 };

enum PtyTryWriteResult {
  PTY_WRITE_ACCEPTED = 0,
  PTY_WRITE_BACK_PRESSURED = 1,
  PTY_WRITE_CLOSED = 2,
  PTY_WRITE_FAILED = 3
};

/* Indexes into the counters of pty_debug_get_stats. */
enum PtyStat {
  PTY_STAT_LIVE_SESSIONS = 0,
  PTY_STAT_READERS = 1,
  PTY_STAT_WRITERS = 2,
  PTY_STAT_EXIT_WAITERS = 3,
  PTY_STAT_CLOSE_THREADS = 4,
  PTY_STAT_CLOSER_THREADS = 5,
  PTY_STAT_INPUT_CHUNKS = 6,
  PTY_STAT_INPUT_QUEUED_BYTES = 7,
  PTY_STAT_INPUT_IN_FLIGHT_BYTES = 8,
  PTY_STAT_CONSOLE_CLOSES = 9, /* master descriptors closed */
  PTY_STAT_CONSOLE_RELEASES = 10,
  PTY_STAT_CLOSER_RUNS = 11,
  PTY_STAT_COUNT = 12
};

enum PtyHostValueType { PTY_VALUE_INT32 = 1, PTY_VALUE_INT64 = 2, PTY_VALUE_TEXT = 3, PTY_VALUE_BYTES = 4 };

/* One element of a posted message. */
typedef struct PtyHostValue {
  int32_t type;
  union {
    int32_t int32;
    int64_t int64;
    const char* text;
    struct {
      const uint8_t* data;
      uint64_t length;
    } bytes;
  } as;
} PtyHostValue;

#define PTYWEAVE_HOST_API_MAJOR 1u
#define PTYWEAVE_HOST_API_MINOR 0u

/* What the host gives the library. post copies the message before it returns,
 * may be called from any thread and returns false for an unknown or closed port.
 * A refused post detaches the session: nothing more is posted for it and it closes
 * without waiting, but the application's reference stays until the application calls
 * pty_session_release or pty_session_abandon, so a handle it is using stays valid. */
typedef struct PtyHostApi {
  uint32_t major;
  uint32_t minor;
  bool (*post)(int64_t port, const PtyHostValue* values, uint64_t count);
} PtyHostApi;

PTYWEAVE_EXPORT int ptyweave_init_host(const PtyHostApi* api);

PTYWEAVE_EXPORT int32_t pty_session_start(const PtySpawnOptions* options, PtySession** out, PtyError* error);
PTYWEAVE_EXPORT int32_t pty_session_try_write(PtySession* session, uint64_t request_id, const uint8_t* bytes,
                                              uint64_t length, PtyError* error);
PTYWEAVE_EXPORT void pty_session_ack_output(PtySession* session, uint64_t bytes);
PTYWEAVE_EXPORT void pty_session_discard_output(PtySession* session);
PTYWEAVE_EXPORT int32_t pty_session_resize(PtySession* session, PtySize size, PtyError* error);
/* Signals the child's process group at once and returns; its other processes are found
 * and killed on a thread of the library. The exit arrives as PTY_EVENT_PROCESS_EXIT. */
PTYWEAVE_EXPORT int32_t pty_session_kill(PtySession* session, PtyError* error);
PTYWEAVE_EXPORT void pty_session_begin_close(PtySession* session);
PTYWEAVE_EXPORT void pty_session_release(PtySession* session);
PTYWEAVE_EXPORT void pty_session_abandon(void* session);
PTYWEAVE_EXPORT int64_t pty_session_pid(PtySession* session);
PTYWEAVE_EXPORT int32_t pty_session_send_signal(PtySession* session, int32_t signal, int64_t value,
                                                PtyError* error);
PTYWEAVE_EXPORT void pty_debug_get_stats(uint64_t* counters);

/* The same functions as pointer types, for a client that resolves them at run time. */
typedef int (*PtyweaveInitHostFn)(const PtyHostApi*);
typedef int32_t (*PtySessionStartFn)(const PtySpawnOptions*, PtySession**, PtyError*);
typedef int32_t (*PtySessionTryWriteFn)(PtySession*, uint64_t, const uint8_t*, uint64_t, PtyError*);
typedef void (*PtySessionAckOutputFn)(PtySession*, uint64_t);
typedef void (*PtySessionDiscardOutputFn)(PtySession*);
typedef int32_t (*PtySessionResizeFn)(PtySession*, PtySize, PtyError*);
typedef int32_t (*PtySessionKillFn)(PtySession*, PtyError*);
typedef void (*PtySessionBeginCloseFn)(PtySession*);
typedef void (*PtySessionReleaseFn)(PtySession*);
typedef void (*PtySessionAbandonFn)(void*);
typedef int64_t (*PtySessionPidFn)(PtySession*);
typedef int32_t (*PtySessionSendSignalFn)(PtySession*, int32_t, int64_t, PtyError*);
typedef void (*PtyDebugGetStatsFn)(uint64_t*);

#ifdef __cplusplus
}
#endif

#endif
