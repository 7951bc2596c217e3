/*
 * Renders a child's end as text, testing for an exit code first and otherwise reading the signal.
 */
#include "ptyweave/client/pty_exit.h"

namespace ptyweave {

QString toString(const PtyExit& exit) {
  if (const auto* code = std::get_if<PtyExitCode>(&exit))
    return QStringLiteral("PtyExitCode(%1)").arg(code->code);
  return QStringLiteral("PtySignalExit(%1)").arg(std::get<PtySignalExit>(exit).signal);
}

}  // namespace ptyweave
