#pragma once
// A running pseudo-terminal session: its output, input, size, end and close.
#include <QCoro/QCoroTask>
#include <memory>

#include "ptyweave/client/pty_exit.h"
#include "ptyweave/client/pty_input.h"
#include "ptyweave/client/pty_output.h"
#include "ptyweave/client/pty_size.h"

namespace ptyweave {

// One process in a pseudo terminal. The owner must close() it; a session dropped
// unclosed is abandoned (the library ends it in the background).
class PtySession {
 public:
  virtual ~PtySession() = default;

  virtual std::shared_ptr<PtyOutput> output() = 0;
  virtual std::shared_ptr<PtyInput> input() = 0;
  // The process's end; the session stays alive while this is awaited.
  virtual QCoro::Task<PtyExit> processExit() = 0;
  // Ends the process (its whole session). Throws PtyClosedException after close(),
  // PtyIoException when the library refuses.
  virtual void kill() = 0;
  virtual void resize(PtySize size) = 0;
  // Idempotent, never fails; completes when the library has closed the session.
  virtual QCoro::Task<void> close() = 0;
};

}  // namespace ptyweave
