#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "app_entry.h"
#include "runner.h"
#include "state/preference_store.h"

namespace {
// Qt takes the scale factor only at start, so the interface scale is read from
// the preference store before the QApplication exists; a change applies at the
// next start. Every window process reads it again, whatever it inherited.
void applyInterfaceScale() {
  QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
  QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
  // A factor that an earlier window process set from its settings is ours to
  // drop; one the user set in the environment is left alone.
  if (qEnvironmentVariable("VELMORA_SCALE_FROM_SETTINGS") == QLatin1String("1")) {
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("VELMORA_SCALE_FROM_SETTINGS");
  }
  QFile file(PreferenceStore::defaultPath());
  if (!file.open(QIODevice::ReadOnly)) return;
  const QJsonValue scale = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("uiScale"));
  if (!scale.isDouble()) return;
  qputenv("QT_SCALE_FACTOR", QByteArray::number(std::clamp(scale.toDouble(), 0.85, 1.3)));
  qputenv("VELMORA_SCALE_FROM_SETTINGS", "1");
}
}  // namespace

int main(int argc, char** argv) { return runProgram(argc, argv, &appMain, &applyInterfaceScale); }
