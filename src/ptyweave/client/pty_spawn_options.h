#pragma once
// What Pty::spawn starts: program, arguments, folder, environment, size and flow budgets.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include "ptyweave/client/pty_environment.h"
#include "ptyweave/client/pty_size.h"

namespace ptyweave {

// What to start in a pseudo terminal.
struct PtySpawnOptions {
  QString executable;
  QStringList arguments;  // after the program
  std::optional<QString> workingDirectory;
  std::shared_ptr<const PtyEnvironment> environment = std::make_shared<PtyInheritedEnvironment>();
  PtySize size;
  uint64_t inputCapacity = 1048576;
  uint64_t outputWindow = 262144;

  // Throws PtyInvalidArgument for the first problem found.
  void validate() const;
};

}  // namespace ptyweave
