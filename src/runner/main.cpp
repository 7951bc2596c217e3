#include <QCoreApplication>

#include "app_entry.h"
#include "runner.h"

namespace {
// The interface scale is read before the QApplication exists; every window
// process reads it again, whatever it inherited.
void beforeApplication() {
  QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
  QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
  applyInterfaceScale();
  setRootRunner(&runRoot);
}
}  // namespace

int main(int argc, char** argv) { return runProgram(argc, argv, &appMain, &beforeApplication); }
