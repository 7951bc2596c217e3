#pragma once
// The layer's own logger; switched off in this program, kept for diagnosis.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "viewloom/window_options.h"

namespace viewloom {

class VlmLog {
 public:
  using Sink = std::function<void(const QString& level, const QString& area, const QString& message,
                                  const QVariantMap& details)>;
  static VlmLog& instance();

  void configure(const LogParams& params) { params_ = params; }
  const LogParams& params() const { return params_; }
  // Where records go when logging is on; qDebug by default.
  void setSink(Sink sink) { sink_ = std::move(sink); }

  void info(const QString& area, const QString& message, const QVariantMap& details = {});
  void warn(const QString& area, const QString& message, const QVariantMap& details = {});
  void error(const QString& area, const QString& message, const QVariantMap& details = {});
  void ids(const QString& area, const QString& message, qint64 realId, std::optional<qint64> publicId = {},
           std::optional<qint64> shift = {}, const QVariantMap& extra = {});

 private:
  void write(const QString& level, const QString& area, const QString& message, const QVariantMap& details);
  LogParams params_;
  Sink sink_;
};

}  // namespace viewloom
