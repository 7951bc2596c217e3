#pragma once
// The library's functions as the client calls them. Its C header names its records as the
// client names its classes, so only internal files that call the library include this.
#include "ptyweave/client/internal/native_library.h"
#include "ptyweave/native/ptyweave.h"

namespace ptyweave {

// The functions the client calls, each bound at its first use and kept.
class PtyweaveBindings {
 public:
  explicit PtyweaveBindings(NativeLibrary& library) : library_(library) {}

  int initHost(const PtyHostApi* api) { return bind(initHost_, "ptyweave_init_host")(api); }
  int32_t start(const ::PtySpawnOptions* options, ::PtySession** out, PtyError* error) {
    return bind(start_, "pty_session_start")(options, out, error);
  }
  int32_t tryWrite(::PtySession* s, uint64_t id, const uint8_t* bytes, uint64_t length, PtyError* error) {
    return bind(tryWrite_, "pty_session_try_write")(s, id, bytes, length, error);
  }
  void ackOutput(::PtySession* s, uint64_t count) { bind(ack_, "pty_session_ack_output")(s, count); }
  void discardOutput(::PtySession* s) { bind(discard_, "pty_session_discard_output")(s); }
  int32_t resize(::PtySession* s, ::PtySize size, PtyError* error) {
    return bind(resize_, "pty_session_resize")(s, size, error);
  }
  int32_t kill(::PtySession* s, PtyError* error) { return bind(kill_, "pty_session_kill")(s, error); }
  void beginClose(::PtySession* s) { bind(beginClose_, "pty_session_begin_close")(s); }
  void release(::PtySession* s) { bind(release_, "pty_session_release")(s); }
  PtySessionAbandonFn abandon() { return bind(abandon_, "pty_session_abandon"); }

  // Binds up front what a running session cannot do without (close must never fail);
  // kill and resize still bind at their first call.
  void bindSessionFunctions() {
    bind(tryWrite_, "pty_session_try_write");
    bind(ack_, "pty_session_ack_output");
    bind(discard_, "pty_session_discard_output");
    bind(beginClose_, "pty_session_begin_close");
    bind(release_, "pty_session_release");
    bind(abandon_, "pty_session_abandon");
  }

 private:
  template <typename Fn>
  Fn bind(Fn& slot, const char* name) {
    if (!slot) slot = reinterpret_cast<Fn>(library_.lookup(name));
    return slot;
  }

  NativeLibrary& library_;
  PtyweaveInitHostFn initHost_ = nullptr;
  PtySessionStartFn start_ = nullptr;
  PtySessionTryWriteFn tryWrite_ = nullptr;
  PtySessionAckOutputFn ack_ = nullptr;
  PtySessionDiscardOutputFn discard_ = nullptr;
  PtySessionResizeFn resize_ = nullptr;
  PtySessionKillFn kill_ = nullptr;
  PtySessionBeginCloseFn beginClose_ = nullptr;
  PtySessionReleaseFn release_ = nullptr;
  PtySessionAbandonFn abandon_ = nullptr;
};

// Reads an error record the library filled. Throws PtyStateError for an unknown number.
PtyNativeError readNativeError(const PtyError& error);

}  // namespace ptyweave
