#include "ui/terminal/terminal_theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "look/theme.h"
#include "state/settings.h"

namespace {
constexpr QRgb kDarkAnsi[16] = {0x2A2E35, 0xD7828A, 0x9BBF8A, 0xD9C08C, 0x8FA9CF, 0xB99AD0,
                                0x88BFC4, 0xC9CDD3, 0x5C636E, 0xE59AA1, 0xAED19E, 0xE6CF9E,
                                0xA9BEDD, 0xCBB1DE, 0xA0D0D4, 0xE8EAED};
constexpr QRgb kLightAnsi[16] = {0x2B2F36, 0xB04A4A, 0x4E7A3E, 0x8A6A1E, 0x4F6E9A, 0x7D5A99,
                                 0x3D7F86, 0x9CA1A9, 0x6B727D, 0xC25E5E, 0x5E8F4C, 0xA07D2A,
                                 0x6584B0, 0x9070AD, 0x4F959C, 0x3A3F47};

QColor withOpacity(QRgb rgb, double opacity) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(float(opacity));
  return c;
}
}  // namespace

TerminalTheme terminalThemeFor(const TarnColors& colors) {
  TerminalTheme t;
  t.cursor = withOpacity(colors.accent(), 0.75);
  t.selection = QColor::fromRgba(colors.selection());
  t.foreground = QColor::fromRgba(colors.subtext());
  t.background = QColor::fromRgba(colors.panel());
  const QRgb* table = colors.dark() ? kDarkAnsi : kLightAnsi;
  for (int i = 0; i < 16; ++i) t.ansi[i] = QColor::fromRgb(table[i]);
  t.searchHitBackground = withOpacity(colors.accent(), 0.3);
  t.currentSearchHitBackground = withOpacity(colors.accent(), 0.55);
  t.searchHitForeground = QColor::fromRgba(colors.text());
  return t;
}

QList<QColor> ansiPalette(const TarnColors& colors) {
  const TerminalTheme t = terminalThemeFor(colors);
  return QList<QColor>(std::begin(t.ansi), std::end(t.ansi));
}

QColor terminalBackground(const TarnColors& colors) {
  const QColor panel = QColor::fromRgba(colors.panel());
  if (panel.alphaF() > 0.9) {
    const double toward = colors.dark() ? 0 : 255;
    auto mix = [&](int v) { return int(std::lround(v + (toward - v) * 0.25)); };
    return QColor(mix(panel.red()), mix(panel.green()), mix(panel.blue()));
  }
  return colors.dark() ? QColor(0x0B, 0x0D, 0x10, 0x8C) : QColor(255, 255, 255, 0xB3);
}

double terminalFontSize(double fontSizeSetting) { return std::clamp(fontSizeSetting - 1.5, 9.0, 32.0); }

double terminalFontSize(const Settings& settings) { return terminalFontSize(settings.fontSize()); }

QFont terminalFont(double size) {
  QFont f(reportedFontFamily(QStringLiteral("JetBrainsMono")));
  f.setFamilies({reportedFontFamily(QStringLiteral("JetBrainsMono")), QStringLiteral("Menlo"),
                 QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                 QStringLiteral("Roboto Mono"), QStringLiteral("monospace")});
  f.setStyleHint(QFont::Monospace);
  f.setPointSizeF(size);
  return f;
}

TerminalSurface::TerminalSurface(const TarnColors& colors, QWidget* child, QWidget* parent)
    : QWidget(parent), colors_(colors), child_(child) {
  child_->setParent(this);
  setColors(colors);
}

double TerminalSurface::radius() const { return 8 * std::clamp(colors_.roundness(), 0.0, 2.0); }

void TerminalSurface::setColors(const TarnColors& colors) {
  colors_ = colors;
  resizeEvent(nullptr);
  update();
}

void TerminalSurface::resizeEvent(QResizeEvent*) {
  const QRect card = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
  child_->setGeometry(card.adjusted(1, 1, -1, -1));
  // The child is clipped to the card's rounded corners.
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, card.width() - 2, card.height() - 2), radius(), radius());
  child_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TerminalSurface::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QColor background = terminalBackground(colors_);
  const QRectF card = QRectF(rect()).adjusted(kMargin + 0.5, kMargin + 0.5, -kMargin - 0.5, -kMargin - 0.5);
  const auto drawCard = [&](const QRectF& shape) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(colors_.line()), 1));
    p.setBrush(background);
    p.drawRoundedRect(shape, radius(), radius());
  };
  // At a fractional scale a logical pixel is no whole number of device pixels, and pieces
  // laid one by one could leave a seam between them: the card goes in one piece there.
  const double scale = p.deviceTransform().m11();
  if (scale != std::floor(scale)) {
    drawCard(card);
    return;
  }
  // The view over the card is see-through, so each row it repaints repaints the card under
  // it: away from the border and the rounded corners the card is its plain fill, laid
  // without building and rasterising the rounded outline.
  const QRect inside = rect().adjusted(kMargin + 1, kMargin + 1, -kMargin - 1, -kMargin - 1);
  const int corner = int(std::ceil(radius())) + 1;
  const QRegion plain = QRegion(inside.adjusted(0, corner, 0, -corner)) + inside.adjusted(corner, 0, -corner, 0);
  const QRegion dirty = event->region();
  for (const QRect& r : dirty & plain) p.fillRect(r, background);
  QRegion edge = dirty - plain;
  if (edge.isEmpty()) return;
  // Rasterising an outline costs as much as the shape is big, whatever the clip: the ends of a
  // first or last row take the corner of a small box of the same radius, which lays the same
  // pixels there as the whole card.
  const int square = kMargin + 1 + corner;
  // Its far corners start past the square.
  const double reach = square + corner + 2;
  const QSizeF box(std::min(card.width(), reach), std::min(card.height(), reach));
  for (const bool right : {false, true})
    for (const bool bottom : {false, true}) {
      const QRect at(right ? width() - square : 0, bottom ? height() - square : 0, square, square);
      const QRegion piece = edge & at;
      if (piece.isEmpty()) continue;
      edge -= piece;
      const QPointF from(right ? card.right() - box.width() : card.left(),
                         bottom ? card.bottom() - box.height() : card.top());
      p.setClipRegion(piece);
      drawCard(QRectF(from, box));
    }
  if (edge.isEmpty()) return;
  p.setClipRegion(edge);
  drawCard(card);
}
