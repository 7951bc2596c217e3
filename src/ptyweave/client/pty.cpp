/*
 * Forwards a spawn request, options moved along, to the driver that FfiPtyDriver::instance()
 * returns.
 */
#include "ptyweave/client/pty.h"

#include "ptyweave/client/internal/ffi_driver.h"

namespace ptyweave {

QCoro::Task<std::shared_ptr<PtySession>> Pty::spawn(PtySpawnOptions options) {
  return FfiPtyDriver::instance().spawn(std::move(options));
}

}  // namespace ptyweave
