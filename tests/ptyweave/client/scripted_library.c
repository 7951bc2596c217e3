/* A stand-in for libptyweave whose events the test posts itself, and which counts the
 * calls the client makes: the session's state machine without a real child. */
#include <stdlib.h>
#include <string.h>

#include "ptyweave.h"

#define EXPORT __attribute__((visibility("default")))

static PtyHostApi host;
static int64_t lastPort;
static uint64_t counters[8];
static int32_t writeResult;
static int refuseControl;

enum { BEGIN_CLOSE, RELEASE, ABANDON, ACKED_BYTES, DISCARD, TRY_WRITE, KILL, RESIZE };

EXPORT int ptyweave_init_host(const PtyHostApi* api) {
  host = *api;
  return 0;
}

EXPORT int32_t pty_session_start(const PtySpawnOptions* options, PtySession** out, PtyError* error) {
  (void)error;
  lastPort = options->port;
  *out = (PtySession*)malloc(1); /* freed by release or abandon: a second one is a double free */
  return 1;
}

EXPORT int32_t pty_session_try_write(PtySession* s, uint64_t id, const uint8_t* b, uint64_t n, PtyError* e) {
  (void)s, (void)id, (void)b, (void)n;
  ++counters[TRY_WRITE];
  if (writeResult == PTY_WRITE_FAILED) {
    e->domain = PTY_DOMAIN_POSIX;
    e->kind = PTY_KIND_IO;
    e->code = 5;
    strcpy(e->message, "writing PTY input failed");
  }
  return writeResult;
}

EXPORT void pty_session_ack_output(PtySession* s, uint64_t n) { (void)s, counters[ACKED_BYTES] += n; }
EXPORT void pty_session_discard_output(PtySession* s) { (void)s, ++counters[DISCARD]; }
/* Kill and resize refuse, as the library does once it is closing. */
static int32_t control(int which, PtyError* e) {
  ++counters[which];
  if (!refuseControl) return 1;
  e->domain = PTY_DOMAIN_INTERNAL;
  e->kind = PTY_KIND_CLOSED;
  e->code = 32;
  strcpy(e->message, "PTY session is closed");
  return 0;
}
EXPORT int32_t pty_session_resize(PtySession* s, PtySize z, PtyError* e) {
  return (void)s, (void)z, control(RESIZE, e);
}
EXPORT int32_t pty_session_kill(PtySession* s, PtyError* e) { return (void)s, control(KILL, e); }
EXPORT void pty_session_begin_close(PtySession* s) { (void)s, ++counters[BEGIN_CLOSE]; }
EXPORT void pty_session_release(PtySession* s) {
  ++counters[RELEASE];
  free(s);
}
EXPORT void pty_session_abandon(void* s) {
  ++counters[ABANDON];
  free(s);
}

/* The test's side. */
EXPORT void scripted_reset(int32_t result) {
  memset(counters, 0, sizeof counters);
  writeResult = result;
  refuseControl = 0;
}
EXPORT void scripted_refuse_control(int refuse) { refuseControl = refuse; }
EXPORT uint64_t scripted_counter(int which) { return counters[which]; }

/* Posts [type, a, b, ...]: ints are int32 unless wide; text and bytes optional. */
EXPORT int scripted_post(int32_t type, int count, const int64_t* ints, int wide, const char* text, const char* bytes,
                         uint64_t length) {
  PtyHostValue values[8];
  int n = 0;
  values[n].type = PTY_VALUE_INT32;
  values[n++].as.int32 = type;
  for (int i = 0; i < count && n < 6; ++i) {
    if (wide & (1 << i)) {
      values[n].type = PTY_VALUE_INT64;
      values[n++].as.int64 = ints[i];
    } else {
      values[n].type = PTY_VALUE_INT32;
      values[n++].as.int32 = (int32_t)ints[i];
    }
  }
  if (text) {
    values[n].type = PTY_VALUE_TEXT;
    values[n++].as.text = text;
  }
  if (bytes) {
    values[n].type = PTY_VALUE_BYTES;
    values[n].as.bytes.data = (const uint8_t*)bytes;
    values[n++].as.bytes.length = length;
  }
  return host.post(lastPort, values, (uint64_t)n) ? 1 : 0;
}
