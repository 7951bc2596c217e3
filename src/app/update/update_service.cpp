/*
 * Gives each update stage a fixed text and holds the service's destructor.
 */
#include "update/update_service.h"

QString updateStageText(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::idle: return QStringLiteral("UpdateStage.idle");
    case UpdateStage::checking: return QStringLiteral("UpdateStage.checking");
    case UpdateStage::upToDate: return QStringLiteral("UpdateStage.upToDate");
    case UpdateStage::available: return QStringLiteral("UpdateStage.available");
    case UpdateStage::downloading: return QStringLiteral("UpdateStage.downloading");
    case UpdateStage::ready: return QStringLiteral("UpdateStage.ready");
    case UpdateStage::failed: return QStringLiteral("UpdateStage.failed");
  }
  // Reached only by a value outside the enum. Having no default case lets compilers warn when a
  // new stage isn't handled above.
  return {};
}

UpdateService::~UpdateService() = default;
