#pragma once
// What the kit's tests share: the two schemes, a shown host window, pointer and key helpers that
// go through the window system, and pixel probes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <string>

#include "core/clock.h"
#include "look/colors.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "ui/kit/motion.h"

namespace kit_test {

inline std::string hex(QRgb c) {
  return "0x" + QStringLiteral("%1").arg(c, 8, 16, QLatin1Char('0')).toUpper().toStdString();
}

inline void loadFontsOnce() {
  static const bool loaded = loadApplicationFonts();
  ASSERT_TRUE(loaded);
}

// The opaque page colour a window of the scheme shows (glass schemes leave the chrome clear).
inline QRgb pageColor(const TarnColors& c) {
  return qAlpha(c.chrome()) == 255 ? c.chrome() : tarn_fallback::chrome(c.dark());
}

// A shown top-level window of a fixed size, painted in the scheme's chrome colour.
class Host : public QWidget {
 public:
  explicit Host(const TarnColors& colors = nightScheme(), QSize size = QSize(800, 600)) {
    setProperty(kTarnColorsProperty, QVariant::fromValue(colors));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(pageColor(colors)));
    setPalette(pal);
    resize(size);
    show();
    (void)QTest::qWaitForWindowExposed(this, testing_support::kEndStateMs);
  }
};

// Moves time and runs every kit animation to it.
inline void advance(ManualClock& clock, qint64 ms) {
  clock.advance(ms);
  FrameTicker::tickAll();
  QCoreApplication::processEvents();
}

inline void hover(QWidget* w, QPoint at = QPoint(-1, -1)) {
  if (at.x() < 0) at = w->rect().center();
  QEnterEvent ev(at, w->mapTo(w->window(), at), w->mapToGlobal(at));
  QApplication::sendEvent(w, &ev);
  QTest::mouseMove(w, at);
}

inline QImage grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// `over` painted on `under` (both ARGB), as a QPainter blends them.
inline QRgb over(QRgb top, QRgb under) {
  const double a = qAlpha(top) / 255.0;
  auto mix = [a](int t, int u) { return static_cast<int>(t * a + u * (1 - a) + 0.5); };
  return qRgb(mix(qRed(top), qRed(under)), mix(qGreen(top), qGreen(under)), mix(qBlue(top), qBlue(under)));
}

inline bool near(QRgb a, QRgb b, int tolerance = 3) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

}  // namespace kit_test
