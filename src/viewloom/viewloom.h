#pragma once
// The multi-window layer's face towards the application: runMultiApp switches
// it on; a Viewloom handle names one window by its public id (main = 1).
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <QCoro/QCoroTask>
#include <functional>

#include "viewloom/run_multi_app.h"
#include "viewloom/utils/value_notifier.h"
#include "viewloom/window_options.h"

namespace viewloom {

class Viewloom {
 public:
  using Builder = std::function<QWidget*(QWidget* parent, qint64 publicId)>;

  static Viewloom fromId(qint64 publicId);
  static Viewloom main();
  // The public id of the window that `context` lies in; throws outside every view.
  static qint64 getIdByContext(const QWidget* context);
  static ValueNotifier<QList<qint64>>& allWindowIdsNotifier();
  // Creates, registers, shows and fades in a window; its public id.
  static QCoro::Task<qint64> addWindow(Builder builder, WindowOptions options);

  QRectF getBounds() const;
  QCoro::Task<void> setPosition(QPointF topLeft) const;
  void setTitle(const QString& title) const;
  void setBackgroundColor(const QColor& color) const;
  void focus() const;
  void restore() const;
  void minimize() const;
  void maximize() const;
  void unmaximize() const;
  void startDragging() const;
  bool isMinimized() const;
  bool isMaximized() const;
  QCoro::Task<bool> closeWindow() const;

  qint64 realId() const { return realId_; }
  qint64 id() const;  // the public id
  bool operator==(const Viewloom&) const = default;

 private:
  explicit Viewloom(qint64 realId) : realId_(realId) {}
  qint64 realId_;
};

}  // namespace viewloom
