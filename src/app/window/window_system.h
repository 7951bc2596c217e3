#pragma once
// The process's native windows through the multi-window layer, in the bus's
// screen units (logical pixels times the process's own scale factor). Every
// call does nothing (or gives none) in single-window mode, and errors of the
// layer are swallowed.
#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

class WindowSystem : public QObject {
  Q_OBJECT
 public:
  // The environment variable that keeps a process in single-window mode (the test main sets it).
  static constexpr const char* kSingleWindowVariable = "VELMORA_SINGLE_WINDOW";
  static constexpr double kMinWidth = 320, kMinHeight = 220;

  using Builder = std::function<QWidget*(QWidget* parent)>;

  explicit WindowSystem(QObject* parent = nullptr) : QObject(parent) {}
  // The process's windows over the multi-window layer.
  static WindowSystem& process();
  // The factor between the bus's units and this process's logical pixels (QT_SCALE_FACTOR).
  static double scaleFactor();

  virtual bool multiWindow() const { return false; }
  virtual QCoro::Task<std::optional<qint64>> open(QString title, QSizeF size, QColor background, Builder builder);
  virtual std::optional<QRectF> boundsOf(qint64) const { return std::nullopt; }
  virtual std::optional<QRectF> mainBounds() const { return std::nullopt; }
  virtual void focus(qint64) {}
  virtual void focusMain() {}
  virtual void setTitle(qint64, const QString&) {}
  virtual void setBackground(qint64, const QColor&) {}
  virtual void close(qint64) {}
  virtual void moveTo(qint64, QPointF) {}
  virtual bool isMaximized(qint64) const { return false; }
  virtual void toggleMaximize(qint64) {}
  virtual void minimize(qint64) {}
  virtual void startDrag(qint64) {}
  virtual std::optional<QPointF> cursor() const { return std::nullopt; }
  // The native window of a widget, when it is one this process opened.
  virtual std::optional<qint64> idOf(const QWidget*) const { return std::nullopt; }
  // Those opened here that are still open.
  virtual QList<qint64> openIds() const { return {}; }

 signals:
  void openChanged();
};

// Switches the process's windows into multi-window mode, unless the
// single-window variable is set; the program calls it as it hands its root
// view to the layer.
void startMultiWindow();
