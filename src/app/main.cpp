#include "app_entry.h"

#include "asynckit/async.h"
#include "core/credentials.h"
#include "core/log.h"
#include "l10n/l10n.h"
#include "look/colors.h"
#include "look/theme.h"
#include "state/settings.h"
#include "velmora_version.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <exception>

namespace {
// The services of this window process; they live as long as the process.
LoadedSettings* loadedSettings = nullptr;

QCoro::Task<void> startUp(QStringList arguments) {
  Q_UNUSED(arguments);
  AppLog& log = AppLog::instance();
  // Records wait in memory until the file is open.
  asynckit::detach(log.openFile(), QStringLiteral("opening the log file"));
  // Named first: GCC 12 mishandles a co_await inside a new-expression.
  LoadedSettings loaded = co_await loadSettings();
  loadedSettings = new LoadedSettings(std::move(loaded));
  // The stored tokens, and every one set later, never reach a record.
  loadedSettings->credentials->redactIn(log);
  const Settings& settings = *loadedSettings->settings;
  applyLanguage(settings.language());
  loadApplicationFonts();
  const TarnColors& scheme = settings.themeId() == QLatin1String("tesselo-day") ? dayScheme() : nightScheme();
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) applyTheme(*app, scheme.toThemeData());
  log.info(QStringLiteral("app"), QStringLiteral("Velmora %1 started on linux").arg(QStringLiteral(VELMORA_VERSION)));
}

// What a task nobody awaits throws is an error that nothing caught.
void logUncaught(const QString& what, std::exception_ptr error) {
  ErrorValue value(error);
  value.text = what + QStringLiteral(": ") + value.text;
  AppLog::instance().error(QStringLiteral("app"), QStringLiteral("Uncaught error"), value);
}
}  // namespace

int appMain(const QStringList& arguments) {
  asynckit::setFailureSink(&logUncaught);
  asynckit::detach(startUp(arguments), QStringLiteral("start-up"));
  return 0;
}
