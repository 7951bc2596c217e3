#include "main.h"

#include "core/log.h"
#include "state/settings.h"

#include <QCoro/QCoroTask>
#include <exception>

namespace {
// The services of this window process; they live as long as the process.
LoadedSettings* loadedSettings = nullptr;

// Runs a step that nothing waits for; what escapes it is logged, not lost.
QCoro::Task<void> unawaited(QCoro::Task<void> step) {
  try {
    co_await std::move(step);
  } catch (...) {
    AppLog::instance().error(QStringLiteral("app"), QStringLiteral("Uncaught error"), ErrorValue(std::current_exception()));
  }
}

QCoro::Task<void> startUp(QStringList arguments) {
  Q_UNUSED(arguments);
  AppLog& log = AppLog::instance();
  // Records wait in memory until the file is open.
  unawaited(log.openFile());
  loadedSettings = new LoadedSettings(co_await loadSettings());
  log.info(QStringLiteral("app"), QStringLiteral("Velmora %1 started on linux").arg(QStringLiteral(VELMORA_VERSION)));
}
}  // namespace

int appMain(const QStringList& arguments) {
  unawaited(startUp(arguments));
  return 0;
}
