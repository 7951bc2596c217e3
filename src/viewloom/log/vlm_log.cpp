/*
 * Sends log records, each a level letter, an area, a message and details, to the configured sink
 * or else to qDebug. The level methods and the id check all end in write, which drops the record
 * while logging is disabled. Settings and sink live in one shared instance, so a change affects
 * every later record.
 */
#include "viewloom/log/vlm_log.h"

#include <QDebug>
#include <QStringList>

#include "viewloom/ffi/ffi_bridge.h"

namespace viewloom {

VlmLog& VlmLog::instance() {
  static VlmLog log;
  return log;
}

void VlmLog::info(const QString& area, const QString& message, const QVariantMap& details) {
  write(QStringLiteral("I"), area, message, details);
}
void VlmLog::warn(const QString& area, const QString& message, const QVariantMap& details) {
  write(QStringLiteral("W"), area, message, details);
}
void VlmLog::error(const QString& area, const QString& message, const QVariantMap& details) {
  write(QStringLiteral("E"), area, message, details);
}

void VlmLog::ids(const QString& area, const QString& message, qint64 realId, std::optional<qint64> publicId,
                 std::optional<qint64> shift, const QVariantMap& extra) {
  QVariantMap details{{QStringLiteral("realId"), realId}};
  if (publicId) details.insert(QStringLiteral("publicId"), *publicId);
  if (shift) details.insert(QStringLiteral("shift"), *shift);
  // Extra entries go in last and replace an id detail that has the same key.
  for (auto it = extra.begin(); it != extra.end(); ++it) details.insert(it.key(), it.value());
  // Tested before the ranges, so a failed creation is not reported as an invalid id.
  if (CreateViewError::isErrorCode(realId)) {
    error(area, message + QStringLiteral(": native create returned error code"), details);
    return;
  }
  QStringList bad;
  // Real ids may be 0 but public ids start at 1: realId 0 with publicId 0 names only publicId as
  // bad.
  if (realId < 0) bad << QStringLiteral("realId");
  if (publicId && *publicId < 1) bad << QStringLiteral("publicId");
  if (bad.isEmpty()) {
    info(area, message, details);
  } else {
    error(area,
          message + QStringLiteral(": invalid view id (") + bad.join(QStringLiteral(", ")) +
              QStringLiteral("; public ids must be >= 1)"),
          details);
  }
}

void VlmLog::write(const QString& level, const QString& area, const QString& message, const QVariantMap& details) {
  if (!params_.enabled) return;
  if (sink_) {
    sink_(level, area, message, details);
    return;
  }
  qDebug().noquote() << "[viewloom]" << level << area << message << details;
}

}  // namespace viewloom
