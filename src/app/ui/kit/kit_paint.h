#pragma once
// Small painting helpers the chrome, marks and pictures share: fonts by our own family names,
// icon glyphs of the bundled icon font, and rounded shapes.
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <functional>

#include "look/file_icons.h"

class QPainter;

namespace kitdraw {

// Code points of the bundled Material Icons font.
namespace glyph {
inline constexpr char32_t search = 0xe8b6;
inline constexpr char32_t close = 0xe5cd;
inline constexpr char32_t copy = 0xe14d;
inline constexpr char32_t folderOpen = 0xe2c8;
inline constexpr char32_t sweep = 0xf0ff;  // cleaning_services
inline constexpr char32_t expandMore = 0xe5cf;
inline constexpr char32_t expandLess = 0xe5ce;
}  // namespace glyph

// A font of one of our family names ("NunitoSans", "JetBrainsMono") at a size in logical
// pixels, which may be fractional.
QFont font(const QString& family, double px, int weight = QFont::Normal, double letterSpacing = 0);
// The interface font at a whole pixel size (`px` rounded), as the controls draw their labels.
QFont uiFont(double px, int weight = QFont::Normal);
// The code font with its fallbacks.
QFont codeFont(double px, int weight = QFont::Normal);
// Draws an icon-font glyph centred in `box` at `size` logical pixels, from the bundled font.
void icon(QPainter& p, const QRectF& box, const MaterialGlyph& glyph, double size, QRgb color);
inline void icon(QPainter& p, const QRectF& box, char32_t codePoint, double size, QRgb color) {
  icon(p, box, MaterialGlyph{QString(), codePoint, false}, size, color);
}
// Lines of `text` in `font` within `width`, at most `maxLines`, the last one elided.
QStringList wrapLines(const QString& text, const QFont& font, double width, int maxLines);
QPainterPath rounded(const QRectF& r, double radius);

// Rows a fill covers in one call. The raster engine hands a fill of more rows than about a
// hundred (or a picture copied under any clip but a rectangle) to its thread pool in slices, and
// waking the pool and waiting for it costs more than the fill: a millisecond and more a repaint
// on a busy machine.
constexpr int kRowsPerFill = 64;
// Calls `draw` once for each band of at most kRowsPerFill device rows of each rectangle of
// `region` (in the painter's coordinates, which must be a whole-number scale of the device's),
// with the painter clipped to that band; the clip is off afterwards. At a fractional scale the
// bands would overlap by a row, so `draw` runs once clipped to `region`.
void inBands(QPainter& p, const QRegion& region, const std::function<void()>& draw);

}  // namespace kitdraw
