/*
 * Gives each agent id a colour and a small shape, drawn as vectors at whatever size the caller
 * asks for. paintAgentMark picks the shape by id and sets up the painter state that the shape
 * functions draw with. paintAgentGlyph lays a tile under the mark, and agentMarkImage draws the
 * mark into an image; both get the colour from agentColor. Ids are compared as exact strings, and
 * an id without a shape of its own gets a plain disc.
 */
#include "agents/agent_marks.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QtMath>

QColor agentColor(const QString& agentId, bool dark) {
  if (agentId == QLatin1String("claude-code")) return QColor::fromRgba(dark ? 0xFFE39A7F : 0xFFC0613F);
  if (agentId == QLatin1String("codex")) return QColor::fromRgba(dark ? 0xFFD5D9DF : 0xFF30353C);
  if (agentId == QLatin1String("gemini")) return QColor::fromRgba(dark ? 0xFF8DB0F0 : 0xFF4A78C9);
  if (agentId == QLatin1String("velmora")) return QColor::fromRgba(dark ? 0xFF8FA9CF : 0xFF4F6E9A);
  // An unknown id still gets a colour, so callers need no check of their own.
  return QColor::fromRgba(dark ? 0xFFB9A6CF : 0xFF7A64B0);
}

namespace {

// Mixes each channel, alpha included, in a straight line: t = 0 gives `a`, t = 1 gives `b`. Keep t
// within 0..1, or a channel can leave its range.
QColor blend(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t,
                          a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Relies on the caller's brush and on having no pen.
void burst(QPainter& p, QPointF c, qreal r) {
  for (int i = 0; i < 12; ++i) {
    // Rays stand 30 degrees apart. The quarter turn taken off makes ray 0 point up, as y grows
    // downwards.
    const qreal a = i * 2 * M_PI / 12 - M_PI / 2;
    const QPointF u(qCos(a), qSin(a));
    const QPointF side = QPointF(-qSin(a), qCos(a)) * (0.13 * r);
    const QPointF inner = c + u * (0.12 * r);
    const QPointF outer = c + u * ((i % 2 == 0 ? 0.98 : 0.8) * r);
    // Each ray tapers to 35% of its width: with r = 10 the half-width goes from 1.3 to about 0.46.
    const QPointF quad[] = {inner + side, outer + side * 0.35, outer - side * 0.35, inner - side};
    p.drawPolygon(quad, 4);
  }
  // The rays' inner corners lie about 0.18 r from the centre, so this disc hides them.
  p.drawEllipse(c, 0.2 * r, 0.2 * r);
}

// Strokes outlines instead of filling, so it replaces the pen and brush that paintAgentMark set;
// the caller's restore undoes that.
void knot(QPainter& p, QPointF c, qreal r, const QColor& color) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(color, 0.17 * r));
  for (int k = 0; k < 6; ++k) {
    // Without a save and restore in each round the translations and rotations would add up.
    p.save();
    p.translate(c);
    p.rotate(k * 60.0);
    p.drawRoundedRect(QRectF(QPointF(-0.24 * r, -0.86 * r), QPointF(0.24 * r, 0)), 0.24 * r, 0.24 * r);
    p.restore();
  }
}

void sparkle(QPainter& p, QPointF c, qreal r, const QColor& color, bool dark) {
  // Starts at the top point; the four curves then go to the right, bottom, left and back to the
  // top. The centre as control point pulls each side inwards.
  QPainterPath path(QPointF(c.x(), c.y() - r));
  for (int i = 0; i < 4; ++i) {
    const qreal a = i * M_PI / 2;
    path.quadTo(c, c + QPointF(qCos(a), qSin(a)) * r);
  }
  path.closeSubpath();
  QLinearGradient g(c + QPointF(-r, r), c + QPointF(r, -r));
  g.setColorAt(0, color);
  g.setColorAt(1, blend(color, QColor::fromRgba(dark ? 0xFFC3A6E8 : 0xFF8A62C4), 0.7));
  p.fillPath(path, g);
}

}  // namespace

void paintAgentMark(QPainter& p, const QRectF& box, const QString& agentId, const QColor& color, bool dark) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  // Only the width counts, so a box that isn't square gets a mark sized by its width.
  const qreal r = box.width() / 2;
  const QPointF c = box.center();
  if (agentId == QLatin1String("claude-code"))
    burst(p, c, r);
  else if (agentId == QLatin1String("codex"))
    knot(p, c, r, color);
  else if (agentId == QLatin1String("gemini"))
    sparkle(p, c, r, color, dark);
  else
    p.drawEllipse(c, 0.6 * r, 0.6 * r);
  p.restore();
}

void paintAgentGlyph(QPainter& p, const QRectF& box, const QString& agentId, bool dark, bool active,
                     qreal radius) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QColor border = agentColor(agentId, dark);
  border.setAlphaF(0.55);
  if (!active) border = QColor::fromRgba(dark ? 0x24FFFFFF : 0x261E2227);
  p.setPen(QPen(border, 1));
  p.setBrush(QColor::fromRgba(dark ? 0x14FFFFFF : 0x0F1E2227));
  // Half a unit of inset keeps the 1-wide border inside the box.
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  const qreal edge = 0.58 * box.width();
  const QRectF inner(box.center() - QPointF(edge / 2, edge / 2), QSizeF(edge, edge));
  paintAgentMark(p, inner, agentId, agentColor(agentId, dark), dark);
  p.restore();
}

QImage agentMarkImage(const QString& agentId, bool dark, int size, qreal devicePixelRatio) {
  // Rounded up so the mark isn't cut: size 15 at ratio 1.5 needs 22.5, so 23 pixels.
  const int pixels = qCeil(size * devicePixelRatio);
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  // Set before the painter opens, so that drawing below is in units of `size`, not in pixels.
  image.setDevicePixelRatio(devicePixelRatio);
  // A new QImage holds uninitialised memory, so it must be cleared before painting.
  image.fill(Qt::transparent);
  QPainter p(&image);
  paintAgentMark(p, QRectF(0, 0, size, size), agentId, agentColor(agentId, dark), dark);
  return image;
}
