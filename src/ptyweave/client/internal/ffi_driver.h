#pragma once
// The driver behind Pty::spawn: the bound library and the sessions it starts.
#include <memory>

#include "ptyweave/client/internal/native_library.h"
#include "ptyweave/client/pty_session.h"
#include "ptyweave/client/pty_spawn_options.h"

namespace ptyweave {

// Opens the library, links it to this process once, and starts sessions.
class PtyweaveBindings;

class FfiPtyDriver {
 public:
  static FfiPtyDriver& instance();
  explicit FfiPtyDriver(QStringList bundledLibraryPaths = defaultBundledLibraryPaths());
  ~FfiPtyDriver();

  QCoro::Task<std::shared_ptr<PtySession>> spawn(PtySpawnOptions options);

 private:
  void ensureInitialized();

  NativeLibrary library_;
  std::unique_ptr<PtyweaveBindings> bindings_;
  bool initialized_ = false;
};

}  // namespace ptyweave
