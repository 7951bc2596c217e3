#include "main.h"

int appMain(const QStringList& arguments) {
  Q_UNUSED(arguments);
  return 0;
}
