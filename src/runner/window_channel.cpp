/*
 * Turns method names into operations on the window and hands the answers back. invoke() does the
 * work, call() wraps its result in a map, and send() goes the other way by emitting methodCalled.
 */
#include "window_channel.h"

#include <QWindow>

WindowChannel::WindowChannel(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
  setObjectName(QString::fromLatin1(kName));
}

MethodResult WindowChannel::invoke(const QString& method, const QVariant& argument) {
  // The pointer turns null once the window is gone; commands then do nothing yet still answer as
  // implemented.
  QWidget* w = window_;
  // Names are exact and case-sensitive.
  if (method == QLatin1String("startDrag")) {
    // A widget has no window handle before its native window is created, hence the second check.
    if (w && w->windowHandle()) w->windowHandle()->startSystemMove();
    return {};
  }
  if (method == QLatin1String("startResize")) {
    // The top edge is included in each case: "topLeft" gives top and left, while another text or a
    // non-string argument gives top alone.
    Qt::Edges edges = Qt::TopEdge;
    const QString edge = argument.typeId() == QMetaType::QString ? argument.toString() : QString();
    if (edge == QLatin1String("topLeft")) edges |= Qt::LeftEdge;
    else if (edge == QLatin1String("topRight")) edges |= Qt::RightEdge;
    if (w && w->windowHandle()) w->windowHandle()->startSystemResize(edges);
    return {};
  }
  if (method == QLatin1String("zoom") || method == QLatin1String("toggleMaximize")) {
    if (w) {
      if (w->isMaximized()) w->showNormal();
      else w->showMaximized();
    }
    return {};
  }
  if (method == QLatin1String("minimize")) {
    if (w) w->showMinimized();
    return {};
  }
  if (method == QLatin1String("close")) {
    // Through the normal close path, where the multi-window layer takes part.
    if (w) QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
    return {};
  }
  if (method == QLatin1String("isMaximized")) return {true, w && (w->windowState() & Qt::WindowMaximized)};
  if (method == QLatin1String("isFullScreen")) return {true, false};
  return {false, {}};
}

QVariantMap WindowChannel::call(const QString& method, const QVariant& argument) {
  const MethodResult r = invoke(method, argument);
  return {{QStringLiteral("implemented"), r.implemented}, {QStringLiteral("value"), r.value}};
}

void WindowChannel::send(const QString& method, const QVariant& argument) { emit methodCalled(method, argument); }
