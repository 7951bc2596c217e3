#pragma once
// The Material glyphs the kit's controls draw, and drawing one centred in a box.
#include <QRectF>
#include <QRgb>

#include "look/file_icons.h"

class QPainter;

namespace kit_glyph {
MaterialGlyph close();
MaterialGlyph play();
MaterialGlyph expandMore();
MaterialGlyph add();
MaterialGlyph remove();
MaterialGlyph check();
MaterialGlyph info();         // outlined circle
MaterialGlyph checkCircle();  // outlined circle
MaterialGlyph warning();
MaterialGlyph error();  // outlined circle
MaterialGlyph folder();
MaterialGlyph file();
MaterialGlyph copy();
MaterialGlyph trash();
MaterialGlyph edit();
MaterialGlyph search();
MaterialGlyph settings();
}  // namespace kit_glyph

// Draws `glyph` at `pixelSize`, centred in `box`, in `color`.
void paintGlyph(QPainter& p, const MaterialGlyph& glyph, const QRectF& box, double pixelSize, QRgb color);
