/*
 * Checks the options in a fixed order: program, arguments, folder, size, environment. The first
 * problem throws, and the size and the environment check themselves.
 */
#include "ptyweave/client/pty_spawn_options.h"

#include "ptyweave/client/pty_exception.h"

namespace ptyweave {

void PtySpawnOptions::validate() const {
  const QString nul = QStringLiteral("cannot contain NUL bytes");
  if (executable.isEmpty())
    throw PtyInvalidArgument(QStringLiteral("executable"), QStringLiteral("cannot be empty"), executable);
  // A QString can hold a NUL, but a C string ends at it, so the text would be cut short.
  if (executable.contains(QChar(0))) throw PtyInvalidArgument(QStringLiteral("executable"), nul, executable);
  for (const QString& argument : arguments)
    if (argument.contains(QChar(0))) throw PtyInvalidArgument(QStringLiteral("arguments"), nul, argument);
  // An unset folder passes, and so does an empty one.
  if (workingDirectory && workingDirectory->contains(QChar(0)))
    throw PtyInvalidArgument(QStringLiteral("workingDirectory"), nul, *workingDirectory);
  size.validate();
  if (!environment)
    throw PtyInvalidArgument(QStringLiteral("environment"), QStringLiteral("must not be null"), QString());
  environment->validate();
}

}  // namespace ptyweave
