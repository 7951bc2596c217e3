#pragma once
// The entry of the pseudo-terminal client: starting a program in a pseudo terminal.
#include <QCoro/QCoroTask>
#include <memory>

#include "ptyweave/client/pty_session.h"
#include "ptyweave/client/pty_spawn_options.h"

namespace ptyweave {

class Pty {
 public:
  // Starts the program; fails with PtyInvalidArgument, PtyStateError (library not
  // usable) or PtySpawnException. The library is found through PTYWEAVE_LIBRARY,
  // else beside the program.
  static QCoro::Task<std::shared_ptr<PtySession>> spawn(PtySpawnOptions options);
};

}  // namespace ptyweave
