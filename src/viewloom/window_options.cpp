/*
 * Gives the option enums their text names and computes the ease-in curve by inverting x(s)
 * numerically.
 */
#include "viewloom/window_options.h"

#include <cmath>

namespace viewloom {

QString titleBarStyleName(TitleBarStyle style) {
  return style == TitleBarStyle::hidden ? QStringLiteral("hidden") : QStringLiteral("normal");
}

QString closeModeName(CloseMode) { return QStringLiteral("CloseMode.softCascade"); }

double easeIn(double t) {
  // Cubic Bézier with P1 = (0.42, 0) and P2 = (1, 1): solve x(s) = t, return y(s).
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  auto bx = [](double s) { return 3 * (1 - s) * (1 - s) * s * 0.42 + 3 * (1 - s) * s * s + s * s * s; };
  auto by = [](double s) { return 3 * (1 - s) * s * s + s * s * s; };
  double lo = 0, hi = 1, s = t;
  // Bisection works because x(s) only rises between 0 and 1; 40 halvings narrow s to about 1e-12.
  for (int i = 0; i < 40; ++i) {
    s = (lo + hi) / 2;
    if (bx(s) < t) lo = s;
    else hi = s;
  }
  return by(s);
}

}  // namespace viewloom
