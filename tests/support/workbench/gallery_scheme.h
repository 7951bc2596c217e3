#pragma once
// The colour scheme a gallery test draws in: the night or the day scheme applied to the
// application, the bundled fonts loaded first, and the window colour the pictures lie on.
#include <QApplication>

#include "look/colors.h"
#include "look/theme.h"
#include "support/gallery.h"

namespace gallery {

struct Scheme {
  TarnColors colors;
  QRgb back;
};

inline Scheme applyScheme(bool dark) {
  static const bool fonts = loadApplicationFonts();
  (void)fonts;
  const TarnColors colors = dark ? nightScheme() : dayScheme();
  applyTheme(*qApp, TarnThemeData(colors));
  return {colors, windowColor(dark)};
}

}  // namespace gallery
