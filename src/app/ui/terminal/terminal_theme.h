#pragma once
// Terminal colours, font and the card behind terminal-like views, all taken from
// the window's colour scheme and computed anew at each paint.
#include <QColor>
#include <QFont>
#include <QList>
#include <QWidget>

#include "look/colors.h"

class Settings;

struct TerminalTheme {
  QColor cursor, selection, foreground, background;
  QColor ansi[16];  // black, red, green, yellow, blue, magenta, cyan, white, then the bright ones
  QColor searchHitBackground, currentSearchHitBackground, searchHitForeground;
};

TerminalTheme terminalThemeFor(const TarnColors& colors);
QList<QColor> ansiPalette(const TarnColors& colors);
QColor terminalBackground(const TarnColors& colors);
// The setting "fontSize" less 1.5, between 9 and 32.
double terminalFontSize(double fontSizeSetting);
double terminalFontSize(const Settings& settings);
// The code font at `size`, with its fallbacks; lines are 1.25 times the size.
QFont terminalFont(double size);
constexpr double kTerminalLineHeight = 1.25;

// A card with a small margin, filled with the terminal background, bordered in
// the scheme's line colour, its child clipped to the rounded corners.
class TerminalSurface : public QWidget {
  Q_OBJECT
 public:
  TerminalSurface(const TarnColors& colors, QWidget* child, QWidget* parent = nullptr);
  void setColors(const TarnColors& colors);
  QWidget* child() const { return child_; }
  static constexpr int kMargin = 4;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  double radius() const;
  TarnColors colors_;
  QWidget* child_;
};
