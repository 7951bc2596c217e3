/*
 * Builds fonts, places icons, breaks text into lines and splits repaints into bands, for other
 * painting code to call. The functions keep no state between calls: each works from its arguments
 * and, where it draws, on the painter it is given.
 */
#include "ui/kit/kit_paint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "look/file_icons.h"
#include "look/theme.h"
#include "ui/kit/surface.h"

namespace kitdraw {

QFont font(const QString& family, double px, int weight, double letterSpacing) {
  QFont f(reportedFontFamily(family));
  f.setFamilies({reportedFontFamily(family)});
  if (px == std::floor(px)) {
    f.setPixelSize(int(px));
  } else {
    // Pixel sizes are whole; points at 96 per inch carry the fraction.
    f.setPointSizeF(px * 72.0 / 96.0);
  }
  f.setWeight(QFont::Weight(weight));
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

QFont uiFont(double px, int weight) {
  QFont f(reportedFontFamily(QStringLiteral("NunitoSans")));
  // Halves round up, so 12.5 gives 13; the floor of 1 is there because Qt rejects a pixel size of
  // zero.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

QFont codeFont(double px, int weight) {
  QFont f = font(QStringLiteral("JetBrainsMono"), px, weight);
  // Replaces the single-family list that font() set; Qt tries these in order, and the style hint
  // guides the choice if none is installed.
  f.setFamilies({reportedFontFamily(QStringLiteral("JetBrainsMono")), QStringLiteral("Menlo"),
                 QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                 QStringLiteral("Roboto Mono"), QStringLiteral("monospace")});
  f.setStyleHint(QFont::Monospace);
  return f;
}

void icon(QPainter& p, const QRectF& box, const MaterialGlyph& glyph, double size, QRgb color) {
  FileIconDef def;
  def.glyph = glyph;
  def.color = color;
  // The square is centred on the box and is not limited by it, so a larger size spills over
  // evenly.
  const QRectF square(box.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
  paintFileIcon(p, square, def, color);
}

QStringList wrapLines(const QString& text, const QFont& font, double width, int maxLines) {
  QStringList lines;
  if (text.isEmpty() || width <= 0) return lines;
  QTextLayout layout(text, font);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The last allowed line takes all the remaining text, not just its own share, so that
    // elidedText sees there is more and adds the dots. simplified() turns line breaks in that rest
    // into spaces.
    if (static_cast<int>(lines.size()) == maxLines - 1) {
      const QString rest = text.mid(line.textStart());
      lines << QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

QPainterPath rounded(const QRectF& r, double radius) { return roundedPath(r, allCorners(radius)); }

void inBands(QPainter& p, const QRegion& region, const std::function<void()>& draw) {
  // Device pixels per painter unit, from both the screen's ratio and the painter's own vertical
  // scale.
  const double scale = p.device() ? p.device()->devicePixelRatioF() * p.transform().m22() : 1;
  if (scale <= 0 || std::abs(scale - std::round(scale)) > 1e-9 || p.transform().type() > QTransform::TxScale) {
    p.setClipRegion(region);
    draw();
    p.setClipping(false);
    return;
  }
  // At scale 2 a band is 32 units, which is 64 device rows; a rectangle 70 units high is drawn as
  // 32, 32 and 6. `draw` therefore has to give the same picture however often it is called.
  const int rows = std::max(1, int(kRowsPerFill / std::round(scale)));
  for (const QRect& r : region) {
    for (int y = r.top(); y <= r.bottom(); y += rows) {
      p.setClipRect(QRect(r.left(), y, r.width(), std::min(rows, r.bottom() + 1 - y)));
      draw();
    }
  }
  p.setClipping(false);
}

}  // namespace kitdraw
