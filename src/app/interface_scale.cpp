#include "app_entry.h"

#include "state/preference_store.h"
#include "state/settings.h"

#include <QByteArray>
#include <exception>

namespace {
// Set beside a factor that came from the settings, so that a child window
// process, which inherits the environment, tells it from the user's own.
constexpr char kFromSettings[] = "VELMORA_SCALE_FROM_SETTINGS";
constexpr char kScaleFactor[] = "QT_SCALE_FACTOR";
}  // namespace

void applyInterfaceScale(const QString& preferencePath) {
  if (qEnvironmentVariable(kFromSettings) == QLatin1String("1")) {
    qunsetenv(kScaleFactor);
    qunsetenv(kFromSettings);
  }
  if (qEnvironmentVariableIsSet(kScaleFactor)) return;
  PreferenceStore store(preferencePath.isEmpty() ? PreferenceStore::defaultPath() : preferencePath);
  try {
    store.reload();
  } catch (const std::exception&) {
    return;  // the application reports an unreadable file once it runs
  }
  const std::optional<JsonNode> scale = store.value(QStringLiteral("uiScale"));
  if (!scale || !scale->isNumber()) return;
  qputenv(kScaleFactor, QByteArray::number(Settings::uiScaleInRange(scale->toDouble(1.0))));
  qputenv(kFromSettings, "1");
}
