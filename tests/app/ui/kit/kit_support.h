#pragma once
// Shared bits of the kit tests: the fonts, schemes by name and synthetic pointer events.
#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>

#include "look/colors.h"
#include "look/theme.h"

namespace kit_test {

inline void loadFonts() {
  static const bool loaded = loadApplicationFonts();
  (void)loaded;
}

// The scheme with its glass look turned off, as the settings do it (opaque fills).
inline TarnColors opaque(const TarnColors& c) {
  return c.customised(std::nullopt, false, c.frost(), c.glow(), c.roundness());
}

inline void send(QWidget* w, QEvent::Type type, QPointF local, Qt::MouseButton button,
                 Qt::MouseButtons buttons, QPointF global = {-1, -1}) {
  if (global == QPointF(-1, -1)) global = w->mapToGlobal(local);
  QMouseEvent e(type, local, global, button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
inline void press(QWidget* w, QPointF at, QPointF global = {-1, -1}) {
  send(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, global);
}
inline void moveTo(QWidget* w, QPointF at, QPointF global = {-1, -1},
                   Qt::MouseButtons held = Qt::LeftButton) {
  send(w, QEvent::MouseMove, at, Qt::NoButton, held, global);
}
inline void release(QWidget* w, QPointF at, QPointF global = {-1, -1}) {
  send(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, global);
}
inline void click(QWidget* w, QPointF at) {
  press(w, at);
  release(w, at);
}
inline void enter(QWidget* w) {
  QEnterEvent e(QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)), w->mapToGlobal(QPointF(1, 1)));
  QApplication::sendEvent(w, &e);
}
inline void leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

// Channels within `tolerance` of each other.
inline bool near(QRgb a, QRgb b, int tolerance = 3) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

}  // namespace kit_test
