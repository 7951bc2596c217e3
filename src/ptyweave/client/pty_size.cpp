/*
 * Checks a terminal size's cell counts, columns before rows, so when both are out of range the
 * exception names columns.
 */
#include "ptyweave/client/pty_size.h"

#include "ptyweave/client/pty_exception.h"

namespace ptyweave {

void PtySize::validate() const {
  const auto check = [](int value, const char* name) {
    if (value < 1 || value > 32767)
      throw PtyInvalidArgument(QLatin1String(name), QStringLiteral("must be between 1 and 32767"),
                               QString::number(value));
  };
  check(columns, "columns");
  check(rows, "rows");
}

}  // namespace ptyweave
